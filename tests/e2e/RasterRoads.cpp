// Raster roads of the assembled program: a GeoTIFF opened through the open dialog into the
// active map lies beneath its vector layer and shows in the map window's image; Add layer and a
// project keep a raster entry with its adjustment.
#include "ProgramFixture.h"

#include "layers/RasterGeoLayer.h"
#include "mapview/RasterMapLayer.h"
#include "panels/chooser/ChooseLayerDialog.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QLineEdit>
#include <QProcess>
#include <QTreeWidget>

using namespace e2e;
using namespace Qt::StringLiterals;

namespace {

class RasterRoads : public ProgramTest {
protected:
    // A north-up RGB GeoTIFF of one colour with GDAL: x0..x0 + w, y0 - h..y0 in 1 m pixels.
    bool writeGeoTiff(const QString& path, int x0, int y0, int w, int h, int r, int g, int b)
    {
        const QString script = QStringLiteral(
                                   "import sys\n"
                                   "from osgeo import gdal, osr\n"
                                   "ds = gdal.GetDriverByName('GTiff').Create(sys.argv[1], %1, %2, 3, gdal.GDT_Byte, "
                                   "['TILED=YES', 'COMPRESS=LZW'])\n"
                                   "ds.SetGeoTransform((%3, 1, 0, %4, 0, -1))\n"
                                   "s = osr.SpatialReference(); s.ImportFromEPSG(32637); ds.SetProjection(s.ExportToWkt())\n"
                                   "for i, v in enumerate((%5, %6, %7)): ds.GetRasterBand(i + 1).Fill(v)\n"
                                   "ds = None\n")
                                   .arg(w)
                                   .arg(h)
                                   .arg(x0)
                                   .arg(y0)
                                   .arg(r)
                                   .arg(g)
                                   .arg(b);
        QProcess p;
        p.start(u"/usr/bin/python3"_s, {u"-c"_s, script, path});
        return p.waitForFinished(60000) && p.exitCode() == 0;
    }
};

}  // namespace

TEST_F(RasterRoads, GeoTiffOpenedIntoTheActiveMapLiesBeneathTheVectorLayer)
{
    ASSERT_TRUE(start());
    const QString base = folder() + u"/parcels"_s;
    WriteLayer(gis(), base, {{0, 0, 100, 0, 100, 80, 0, 80}});
    const QString tif = folder() + u"/ortho.tif"_s;
    ASSERT_TRUE(writeGeoTiff(tif, -60, 150, 400, 260, 200, 30, 40));
    openWithDialog(base + u".geoind"_s);
    CPlainMap* map = activeMap();
    ASSERT_TRUE(map);
    ASSERT_EQ(map->GetLayersCount(), 1);

    // The raster goes into the same map, under the vector entry, and the map is drawn again.
    openWithDialog(tif);
    ASSERT_EQ(frame()->GetChildren().size(), 1) << "no second map";
    ASSERT_EQ(activeMap(), map);
    ASSERT_EQ(map->GetLayersCount(), 2);
    auto* raster = dynamic_cast<CRasterMapLayer*>(map->GetLayer(0));
    ASSERT_TRUE(raster) << "the raster entry is the bottom one";
    EXPECT_EQ(raster->m_kind, CMapLayer::KIND_RASTER);
    ASSERT_TRUE(raster->m_rasterLayer);
    EXPECT_EQ(raster->m_rasterLayer->GetSourceFileName(), tif);
    EXPECT_EQ(map->GetLayer(1)->m_layer->m_name, u"parcels"_s);
    Spin(100);

    // Pixel probes of the window's image: the parcel over the raster, the raster in the window's
    // corners around it.
    const QImage shown = map->GetBackBuffer().copy(0, 0, map->GetTargetWidth(), map->GetTargetHeight());
    const QPoint centre = windowPoint(map, 50, 40);
    ASSERT_TRUE(shown.rect().contains(centre));
    EXPECT_EQ(shown.pixel(centre), 0xFF2050A0u) << "the parcel is drawn above the raster";
    int corners = 0;
    for (const QPoint p : {QPoint(3, 3), QPoint(shown.width() - 4, shown.height() - 4)}) {
        const CVectorPoint m = mapPoint(map, p.x() + 0.5, p.y() + 0.5);
        if (m.x >= 0 && m.x <= 100 && m.y >= 0 && m.y <= 80) continue;
        ASSERT_TRUE(m.x > -60 && m.x < 340 && m.y > -110 && m.y < 150) << m.x << "," << m.y;
        EXPECT_EQ(shown.pixel(p), 0xFFC81E28u) << "the raster shows beside the parcel";
        ++corners;
    }
    EXPECT_EQ(corners, 2);
}

// Add layer inserts an opened raster under the vector entry; its adjustment goes into the
// project and comes back with it, and the reopened map draws the adjusted raster.
TEST_F(RasterRoads, AddLayerAndAProjectKeepTheRasterEntryAndItsAdjustment)
{
    ASSERT_TRUE(start());
    const QString base = folder() + u"/parcels"_s;
    WriteLayer(gis(), base, {{0, 0, 100, 0, 100, 80, 0, 80}});
    const QString tif = folder() + u"/ortho.tif"_s;
    ASSERT_TRUE(writeGeoTiff(tif, -60, 150, 400, 260, 200, 30, 40));
    openWithDialog(base + u".geoind"_s);
    CPlainMap* map = activeMap();
    ASSERT_TRUE(map);
    CRasterGeoLayer* layer = nullptr;
    ASSERT_EQ(gis()->OpenRasterLayer(tif, &layer), nullptr);
    WhenModal<QDialog>([](QDialog* d) {
        auto* list = d->findChild<QTreeWidget*>(QString::number(CChooseLayerDialog::IDC_LIST));
        ASSERT_TRUE(list);
        list->clearSelection();
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            if (list->topLevelItem(i)->text(0).contains(u"ortho"_s)) list->topLevelItem(i)->setSelected(true);
        d->findChild<QAbstractButton*>(QString::number(plat::IDOK))->click();
    });
    command(40017);
    Spin(50);
    ASSERT_EQ(map->GetLayersCount(), 2);
    auto* raster = dynamic_cast<CRasterMapLayer*>(map->GetLayer(0));
    ASSERT_TRUE(raster) << "Add layer puts the raster at the bottom";
    // Opacity one half over the white background: (200, 30, 40) becomes about (227, 142, 147).
    raster->SetAllValues(0, 1, 0.5);
    map->FullRedraw();
    Spin(50);
    const QImage before = map->GetBackBuffer().copy();
    const QRgb corner = before.pixel(3, 3);
    EXPECT_NEAR(qRed(corner), 227, 2);
    EXPECT_NEAR(qGreen(corner), 142, 2);
    EXPECT_NEAR(qBlue(corner), 147, 2);

    ASSERT_TRUE(saveCloseAndReopenProject()) << "the project is saved, the windows closed and the project opened";
    CPlainMap* reopened = activeMap();
    ASSERT_TRUE(reopened);
    ASSERT_EQ(reopened->GetLayersCount(), 2);
    auto* back = dynamic_cast<CRasterMapLayer*>(reopened->GetLayer(0));
    ASSERT_TRUE(back);
    double b = 0, c = 0, a = 0;
    back->GetRValues(b, c, a);
    EXPECT_NEAR(a, 0.5, 1e-3);
    EXPECT_NEAR(c, 1, 1e-3);
    const QRgb again = reopened->GetBackBuffer().pixel(3, 3);
    EXPECT_NEAR(qRed(again), 227, 2);
    EXPECT_NEAR(qGreen(again), 142, 2);
}
