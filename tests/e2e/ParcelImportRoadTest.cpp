// The parcel import road of the assembled program: "Импорт текстовых файлов..." with the sample
// template that start-up copied, a new layer made from the dialog, a cadastral extract imported
// by the real worker, the log window, the layer shown in a new map and the run taken back by one
// undo.
#include "ProgramFixture.h"

#include "mapview/MapLayer.h"

#include <QDialog>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

using namespace e2e;
using namespace Qt::StringLiterals;

namespace {

class ParcelRoads : public ProgramTest {
protected:
    // Types the path into the next file dialog and presses Enter.
    static void answerFileDialog(const QString& path)
    {
        WhenModal<QFileDialog>([path](QFileDialog* dlg) {
            auto* name = dlg->findChild<QLineEdit*>(u"fileNameEdit"_s);
            ASSERT_TRUE(name);
            name->setText(path);
            QTest::keyClick(name, Qt::Key_Return);
        });
    }
    static void write(const QString& path, const QByteArray& bytes)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
};

}  // namespace

TEST_F(ParcelRoads, CadastralExtractImportedThroughTheDialogIntoANewLayerShownInAMap)
{
    ASSERT_TRUE(start());
    const QString extract = folder() + u"/extract.xml"_s;
    write(extract,
          "<?xml version=\"1.0\" encoding=\"utf-8\"?><Extract>"
          "<Parcel CadastralNumber=\"50:01:0001:1\" Category=\"003002000000\"><Area>100</Area><Contours><Contour>"
          "<Point x=\"0\" y=\"0\"/><Point x=\"10\" y=\"0\"/><Point x=\"10\" y=\"10\"/><Point x=\"0\" y=\"0\"/>"
          "</Contour></Contours></Parcel>"
          "<Parcel CadastralNumber=\"50:01:0001:2\"><Contours><Contour>"
          "<Point x=\"20\" y=\"0\"/><Point x=\"30\" y=\"0\"/><Point x=\"30\" y=\"10\"/><Point x=\"20\" y=\"0\"/>"
          "</Contour></Contours></Parcel></Extract>");
    const QString base = folder() + u"/parcels"_s;
    EXPECT_TRUE(enabled(5086));

    bool shown = false;
    QString logText;
    WhenModal<QDialog>([&](QDialog* d) {
        shown = true;
        // The sample template was found: XML documents can be chosen, and are.
        auto* xml = d->findChild<QRadioButton*>(u"11583"_s);
        ASSERT_TRUE(xml);
        EXPECT_TRUE(xml->isEnabled());
        EXPECT_TRUE(xml->isChecked());
        EXPECT_TRUE(d->findChild<QLineEdit*>(u"11600"_s)->text().endsWith(u"rosreestr/template.xml"_s));
        answerFileDialog(base + u".geoind"_s);
        d->findChild<QPushButton*>(u"11589"_s)->click();
        EXPECT_FALSE(d->findChild<QLineEdit*>(u"11588"_s)->text().isEmpty());
        answerFileDialog(extract);
        d->findChild<QPushButton*>(u"11592"_s)->click();
        EXPECT_EQ(d->findChild<QListWidget*>(u"11591"_s)->count(), 1);
        // The log window comes after the import.
        auto* timer = new QTimer;
        timer->setInterval(10);
        QObject::connect(timer, &QTimer::timeout, [timer, &logText] {
            QWidget* w = QApplication::activeModalWidget();
            if (!w || !w->isVisible() || !w->findChild<QWidget*>(u"11598"_s)) return;
            timer->stop();
            timer->deleteLater();
            logText = w->findChild<QWidget*>(u"11598"_s)->property("plainText").toString();
            w->close();
        });
        timer->start();
        d->findChild<QPushButton*>(u"1"_s)->click();
        if (d->isVisible()) {
            ADD_FAILURE() << "the dialog stayed open";
            d->reject();
        }
    });
    command(5086);
    Spin(50);
    ASSERT_TRUE(shown);
    EXPECT_TRUE(logText.contains(extract + u" - OK"_s)) << logText.toStdString();

    auto* layer = dynamic_cast<CVectorGeoLayer*>(gis()->GetLayerByName(u"parcels"_s));
    ASSERT_TRUE(layer);
    QStringList numbers;
    layer->ForEachEntry([&](CVectorObjIndex* e) {
        if (e->HasGeometry()) numbers << layer->AttrGetAsString(e, layer->GetAttrColumnNumberByName(u"КН"_s));
    });
    EXPECT_EQ(numbers, (QStringList{u"50:01:0001:1"_s, u"50:01:0001:2"_s}));
    // Shown in the new map.
    CPlainMap* map = activeMap();
    ASSERT_TRUE(map);
    bool inMap = false;
    for (CMapLayer* l : map->GetLayersList()) inMap = inMap || l->m_layer == layer;
    EXPECT_TRUE(inMap);
    // One undo step takes both parcels back.
    EXPECT_TRUE(enabled(57643));
    command(57643);
    int left = 0;
    layer->ForEachEntry([&](CVectorObjIndex* e) { left += e->HasGeometry() ? 1 : 0; });
    EXPECT_EQ(left, 0);
}
