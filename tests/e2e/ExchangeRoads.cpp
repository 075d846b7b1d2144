// The exchange road of the assembled program: a MIF, a shapefile and a TAB table written by
// ogr2ogr are each imported through "Импорт векторных данных..." (the file dialog, then the
// import dialog's OK) and exported again in the same format through "Экспорт..." (the layer
// chooser, then the export dialog); ogrinfo reads the export with the source's features.
#include "ProgramFixture.h"

#include "exchange/ExchangeTestSupport.h"

#include <QComboBox>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QTreeWidget>

using namespace e2e;
using namespace Qt::StringLiterals;

namespace {

const QByteArray kSource =
    R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"name":"north","n":7},"geometry":{"type":"Polygon","coordinates":[[[0,0],[10,0],[10,10],[0,10],[0,0]]]}},
{"type":"Feature","properties":{"name":"south","n":8},"geometry":{"type":"Polygon","coordinates":[[[20,0],[30,0],[30,12],[20,0]]]}}]})";

// Handles every modal window that comes up while it lives, each once, by its object name.
class ModalDriver {
public:
    explicit ModalDriver(std::function<void(QWidget*)> handle) : m_handle(std::move(handle))
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            QWidget* w = QApplication::activeModalWidget();
            // The fixture answers the slow-converter question itself.
            if (!w || !w->isVisible() || m_done.contains(w) || SlowConverterQuestion()) return;
            m_done.append(w);
            m_seen << w->objectName();
            m_handle(w);
        });
        m_timer.start();
    }
    QStringList m_seen;

private:
    QTimer m_timer;
    QList<QPointer<QWidget>> m_done;
    std::function<void(QWidget*)> m_handle;
};

struct SOgr {
    int features = -1;
    QString extent;
    QStringList values;  // "name=north", "n=7", in feature order
};

SOgr Ogr(const QString& path)
{
    QProcess p;
    p.start(u"ogrinfo"_s, {u"-ro"_s, u"-al"_s, path});
    EXPECT_TRUE(p.waitForFinished(60000));
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    EXPECT_EQ(p.exitCode(), 0) << path.toStdString() << p.readAllStandardError().toStdString();
    SOgr r;
    static const QRegularExpression count(u"Feature Count: (\\d+)"_s), extent(u"Extent: (.*)"_s),
        field(u"^\\s+(name|n) \\([A-Za-z0-9]+(?:\\([0-9.]+\\))?\\) = (.*)$"_s, QRegularExpression::MultilineOption);
    if (auto m = count.match(out); m.hasMatch()) r.features = m.captured(1).toInt();
    if (auto m = extent.match(out); m.hasMatch()) r.extent = m.captured(1).trimmed();
    for (auto it = field.globalMatch(out); it.hasNext();) {
        const auto m = it.next();
        // Numbers as numbers: a shapefile keeps integers in number fields with decimals.
        QString value = m.captured(2).trimmed();
        bool number = false;
        const double v = value.toDouble(&number);
        if (number) value = QString::number(v);
        r.values << m.captured(1) + u'=' + value;
    }
    return r;
}

// The one file of the folder with that extension.
QString OnlyFile(const QString& folder, const QString& extension)
{
    const QStringList files = QDir(folder).entryList({u"*"_s + extension}, QDir::Files);
    EXPECT_EQ(files.size(), 1) << folder.toStdString() << " " << files.join(u' ').toStdString();
    return files.isEmpty() ? QString() : folder + u'/' + files.front();
}

class EndToEnd : public ProgramTest {
protected:
    // The File menu's item of the command, chosen as a user chooses it.
    void chooseFromMenu(UINT id)
    {
        std::function<QAction*(const QList<QAction*>&)> find = [&](const QList<QAction*>& actions) -> QAction* {
            for (QAction* a : actions) {
                if (QAction* inner = a->menu() ? find(a->menu()->actions()) : nullptr) return inner;
                if (!a->menu() && a->data().toUInt() == id) return a;
            }
            return nullptr;
        };
        QAction* action = find(frame()->menuBar()->actions());
        ASSERT_TRUE(action) << id;
        ASSERT_TRUE(action->isEnabled()) << id;
        action->trigger();
    }
};

TEST_F(EndToEnd, ImportThenExport)
{
    ASSERT_TRUE(start());
    const QString geojson = folder() + u"/source.geojson"_s;
    {
        QFile f(geojson);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(kSource);
    }
    struct {
        const char* kind;
        QStringList ogr2ogr;  // driver and options
        QString extension;
        int format;
    } rows[] = {
        {"mif", {u"-f"_s, u"MapInfo File"_s, u"-dsco"_s, u"FORMAT=MIF"_s}, u".mif"_s, 1},
        {"shp", {u"-f"_s, u"ESRI Shapefile"_s}, u".shp"_s, 3},
        {"tab", {u"-f"_s, u"MapInfo File"_s}, u".tab"_s, 2},
    };
    for (const auto& r : rows) {
        const QString kind = QString::fromLatin1(r.kind);
        SCOPED_TRACE(r.kind);
        // The TAB roads run the program tree's converter, which other tests replace for a while.
        std::unique_ptr<ProgramTreeLock> lock;
        if (r.format == 2) lock = std::make_unique<ProgramTreeLock>();
        const QString sourceFolder = folder() + u"/src_"_s + kind;
        QDir().mkpath(sourceFolder);
        const QString source = sourceFolder + u"/parcels"_s + r.extension;
        QProcess convert;
        convert.start(u"ogr2ogr"_s, r.ogr2ogr + QStringList{source, geojson});
        ASSERT_TRUE(convert.waitForFinished(60000));
        ASSERT_EQ(convert.exitCode(), 0) << convert.readAllStandardError().toStdString();
        const SOgr expected = Ogr(source);
        ASSERT_EQ(expected.features, 2);

        // Import: the file dialog, then the import dialog with its own target.
        const QString layerName = u"imported_"_s + kind;
        bool imported = false;
        {
            ModalDriver driver([&](QWidget* w) {
                if (auto* files = qobject_cast<QFileDialog*>(w)) {
                    auto* name = files->findChild<QLineEdit*>(u"fileNameEdit"_s);
                    ASSERT_TRUE(name);
                    name->setText(source);
                    QTest::keyClick(name, Qt::Key_Return);
                } else if (w->objectName() == u"10192"_s) {
                    imported = true;
                    auto* target = w->findChild<QLineEdit*>(u"11482"_s);
                    EXPECT_EQ(target->text(), sourceFolder + u"/parcels"_s);
                    target->setText(folder() + u'/' + layerName);
                    w->findChild<QAbstractButton*>(u"1"_s)->click();
                } else {
                    ADD_FAILURE() << "unexpected window " << w->objectName().toStdString();
                    w->close();
                }
            });
            chooseFromMenu(5071);
            Spin(30);
        }
        ASSERT_TRUE(imported);
        auto* layer = dynamic_cast<CVectorGeoLayer*>(gis()->GetLayerByName(layerName));
        ASSERT_TRUE(layer) << layerName.toStdString();
        EXPECT_EQ(LiveObjects(layer), 2);

        // Export: the chooser (when there is a choice), then the export dialog in the same format.
        const QString outFolder = folder() + u"/out_"_s + kind;
        QDir().mkpath(outFolder);
        bool exported = false;
        QStringList exportWindows;
        {
            ModalDriver driver([&](QWidget* w) {
                if (w->objectName() == u"10109"_s) {
                    auto* list = w->findChild<QTreeWidget*>(u"11088"_s);
                    ASSERT_TRUE(list);
                    list->clearSelection();
                    for (int i = 0; i < list->topLevelItemCount(); ++i)
                        if (list->topLevelItem(i)->text(0).contains(layerName)) list->topLevelItem(i)->setSelected(true);
                    w->findChild<QAbstractButton*>(u"1"_s)->click();
                } else if (w->objectName() == u"11394"_s) {
                    exported = true;
                    auto* format = w->findChild<QComboBox*>(u"11512"_s);
                    const int index = format->findData(r.format);
                    format->setCurrentIndex(index);
                    emit format->activated(index);
                    w->findChild<QLineEdit*>(u"11506"_s)->setText(outFolder + u"/parcels"_s + r.extension);
                    w->findChild<QAbstractButton*>(u"1"_s)->click();
                } else {
                    ADD_FAILURE() << "unexpected window " << w->objectName().toStdString();
                    w->close();
                }
            });
            ASSERT_TRUE(enabled(5073));
            chooseFromMenu(5073);
            Spin(30);
            exportWindows = driver.m_seen;
        }
        // The chooser asks once there is more than one layer to choose from.
        EXPECT_EQ(exportWindows.contains(u"10109"_s), gis()->GetLayersCount() > 1) << exportWindows.join(u' ').toStdString();
        ASSERT_TRUE(exported);
        const QString written = OnlyFile(outFolder, r.extension);
        ASSERT_FALSE(written.isEmpty());
        const SOgr got = Ogr(written);
        EXPECT_EQ(got.features, expected.features);
        EXPECT_EQ(got.extent, expected.extent);
        EXPECT_EQ(got.values, expected.values) << got.values.join(u' ').toStdString();
        EXPECT_EQ(expected.values, (QStringList{u"name=north"_s, u"n=7"_s, u"name=south"_s, u"n=8"_s}));
        focus(nullptr);
    }
}

}  // namespace
