// The public cadastral map road of the assembled program: "Импорт сведений из публичной
// кадастровой карты ..." refused without an active map and for a map without a system, then
// run for a map in UTM 37N against a stand-in service on 127.0.0.1: the picture lands in the
// map as a temporary raster layer drawn over the view, and closing it deletes its file.
#include "ProgramFixture.h"

#include "core/settings/GisSettings.h"
#include "core/settings/MapSettings.h"
#include "layers/RasterGeoLayer.h"
#include "mapview/RasterMapLayer.h"

#include <QBuffer>
#include <QImage>
#include <QAbstractButton>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>

using namespace e2e;
using namespace Qt::StringLiterals;

namespace {

class CadastralMapRoads : public ProgramTest {
protected:
    QProcess m_server;
    void TearDown() override
    {
        ProgramTest::TearDown();
        m_server.kill();
        m_server.waitForFinished(3000);
    }
    static void write(const QString& path, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // The menu bar's action of the command, triggered as a click on the menu item would.
    bool triggerMenu(UINT id)
    {
        std::function<QAction*(const QList<QAction*>&)> find = [&](const QList<QAction*>& actions) -> QAction* {
            for (QAction* a : actions) {
                if (QAction* hit = a->menu() ? find(a->menu()->actions()) : a->data().toUInt() == id ? a : nullptr)
                    return hit;
            }
            return nullptr;
        };
        QAction* action = find(frame()->menuBar()->actions());
        if (!action) return false;
        action->trigger();
        return true;
    }
    // The text of the next message box, closed with OK.
    static void expectMessage(QString* text)
    {
        WhenModal<QMessageBox>([text](QMessageBox* box) {
            *text = box->text();
            ASSERT_EQ(box->buttons().size(), 1);
            box->buttons().front()->click();
        });
    }
};

}  // namespace

TEST_F(CadastralMapRoads, PictureOfTheViewLandsInTheMapAsATemporaryRaster)
{
    ASSERT_TRUE(start());
    EXPECT_TRUE(menuOffers(5113)) << "the File menu offers the command";
    EXPECT_TRUE(enabled(5113));
    QString message;
    expectMessage(&message);
    command(5113);
    Spin(50);
    EXPECT_EQ(message, u"Требуется активная карта"_s);

    const QString base = folder() + u"/parcels"_s;
    WriteLayer(gis(), base, {{410000, 6178000, 410100, 6178000, 410100, 6178080, 410000, 6178080}});
    openWithDialog(base + u".geoind"_s);
    CPlainMap* map = activeMap();
    ASSERT_TRUE(map);
    map->GetMapSettings()->MapProjection = CGeoProjectionNamed();
    message.clear();
    expectMessage(&message);
    command(5113);
    Spin(50);
    EXPECT_EQ(message, u"У активной карты не задана координатная система"_s);

    // The stand-in service: the answer names an opaque red picture over the whole region.
    const QString site = folder() + u"/site"_s;
    QImage red(8, 8, QImage::Format_ARGB32);
    red.fill(QColor(255, 0, 0));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    red.save(&buffer, "PNG");
    write(site + u"/img.png"_s, png);
    m_server.setProgram(u"/usr/bin/python3"_s);
    m_server.setArguments({QStringLiteral(VELTA_TEST_DATA "/pkk/standin_server.py"), site, u"120"_s});
    m_server.start();
    ASSERT_TRUE(m_server.waitForReadyRead(10000));
    const int port = m_server.readLine().trimmed().toInt();
    ASSERT_GT(port, 0);
    gis()->GetSettings()->PublicCadastralMapServer = u"http://127.0.0.1:%1"_s.arg(port);
    // A temporary folder of this run alone (the engine's default one is shared by processes).
    QDir().mkpath(folder() + u"/tmp"_s);
    gis()->GetSettings()->TemporaryPath = folder() + u"/tmp/"_s;
    write(site + u"/arcgis/rest/services/PKK6/CadastreObjects/MapServer/export"_s,
          u"{\"href\" : \"http://127.0.0.1:%1/img.png\", \"width\" : 8, \"height\" : 8,\n"
          " \"extent\" : {\"xmin\" : 3900000, \"ymin\" : 7200000, \"xmax\" : 4500000, \"ymax\" : 7800000,"
          " \"spatialReference\" : {\"wkid\" : 102100}}, \"scale\" : 1}"_s.arg(port).toUtf8());

    CGeoProjectionNamed utm;
    utm.m_type = CGeoProjection::eTransverseMercator;
    utm.m_ellipsoid = CGeoProjection::kWGS84;
    utm.m_centralMeridian = 39.0 * M_PI / 180.0;
    utm.m_falseEasting = 500000;
    map->GetMapSettings()->MapProjection = utm;
    map->FullRedraw();
    Spin(50);
    const QRgb before = map->GetBackBuffer().pixel(3, 3);
    ASSERT_EQ(before, 0xFFFFFFFFu) << "white background beside the parcel";
    const size_t entries = map->GetLayersList().size();

    bool shown = false;
    WhenModalNamed(u"10206"_s, [&](QWidget* d) {
        shown = true;
        EXPECT_FALSE(d->findChild<QWidget*>(u"11670"_s)->isEnabled()) << "no selection";
        d->findChild<QPushButton*>(u"1"_s)->click();
    });
    ASSERT_TRUE(triggerMenu(5113));
    Spin(100);
    ASSERT_TRUE(shown);
    ASSERT_EQ(map->GetLayersList().size(), entries + 1);
    auto* entry = dynamic_cast<CRasterMapLayer*>(map->GetLayersList().back());
    ASSERT_TRUE(entry && entry->m_rasterLayer);
    EXPECT_EQ(entry->m_rasterLayer->m_name, u"ПКК_кад.деление_1"_s);
    const QString file = gis()->GetSettings()->TemporaryPath + u"ПКК_кад.деление_1.png"_s;
    EXPECT_TRUE(QFile::exists(file));
    // Half opaque red over white.
    const QRgb after = map->GetBackBuffer().pixel(3, 3);
    EXPECT_NEAR(qRed(after), 255, 3);
    EXPECT_NEAR(qGreen(after), 128, 4);
    EXPECT_NEAR(qBlue(after), 128, 4);

    // A project saved now keeps the parcels and leaves the temporary picture out.
    const QString project = folder() + u"/work.geoProject"_s;
    ASSERT_TRUE(frame()->SaveWorkspace(project, false));
    QFile saved(project);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray bytes = saved.readAll();
    const QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
    EXPECT_TRUE(text.contains(u"parcels"_s));
    EXPECT_FALSE(text.contains(u"ПКК"_s));
    EXPECT_FALSE(text.contains(u"CTempRasterMapLayer"_s));

    // Closing the layer deletes its picture.
    CGeoLayersArray one;
    one.push_back(entry->m_rasterLayer);
    gis()->DoCloseLayers(&one, false);
    Spin(50);
    EXPECT_FALSE(QFile::exists(file));
}
