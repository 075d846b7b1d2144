// The raster page of the layer properties in the real program: a double click on a raster's
// name in the layers panel opens the dialog on its raster page; the sliders darken the preview
// only, a colour picked from the preview becomes the transparent colour, and OK gives the map's
// raster entry its new adjustment, which the map window then draws.
#include "ProgramFixture.h"

#include "foundation/controls/ColorControl.h"
#include "foundation/controls/SliderConrol.h"
#include "mapview/RasterMapLayer.h"
#include "panels/layers/LayersControlTree.h"

#include <QComboBox>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <functional>

using namespace e2e;
using namespace Qt::StringLiterals;

namespace {

class RasterPageRoads : public ProgramTest {
protected:
    // A north-up RGB GeoTIFF of one colour: 0..200 by 0..100 in 1 m pixels.
    bool writeGeoTiff(const QString& path)
    {
        const QString script = u"import sys\nfrom osgeo import gdal, osr\n"
                               "ds = gdal.GetDriverByName('GTiff').Create(sys.argv[1], 200, 100, 3)\n"
                               "ds.SetGeoTransform((0, 1, 0, 100, 0, -1))\n"
                               "s = osr.SpatialReference(); s.ImportFromEPSG(32637); ds.SetProjection(s.ExportToWkt())\n"
                               "for i, v in enumerate((200, 100, 50)): ds.GetRasterBand(i + 1).Fill(v)\n"
                               "ds = None\n"_s;
        QProcess p;
        p.start(u"/usr/bin/python3"_s, {u"-c"_s, script, path});
        return p.waitForFinished(60000) && p.exitCode() == 0;
    }
    QTreeWidgetItem* rowOf(QTreeWidget* tree, const CMapLayer* entry)
    {
        QTreeWidgetItem* row = nullptr;
        std::function<void(QTreeWidgetItem*)> walk = [&](QTreeWidgetItem* item) {
            if (!row && CLayersControlTree::GetItemLayer(item) == entry) row = item;
            for (int i = 0; i < item->childCount(); ++i) walk(item->child(i));
        };
        for (int i = 0; i < tree->topLevelItemCount(); ++i) walk(tree->topLevelItem(i));
        return row;
    }
};

}  // namespace

TEST_F(RasterPageRoads, TheLayersPanelOpensTheRasterPageAndOkAdjustsTheMapsRaster)
{
    ASSERT_TRUE(start());
    const QString tif = folder() + u"/ortho.tif"_s;
    ASSERT_TRUE(writeGeoTiff(tif));
    openWithDialog(tif);
    CPlainMap* map = activeMap();
    ASSERT_TRUE(map);
    auto* raster = dynamic_cast<CRasterMapLayer*>(map->GetLayer(0));
    ASSERT_TRUE(raster);
    Spin(50);
    const QPoint centre = windowPoint(map, 100, 50);
    const QRgb before = map->GetBackBuffer().pixel(centre);
    EXPECT_EQ(before, 0xFFC86432u);

    auto* tree = dynamic_cast<CLayersControlTree*>(frame()->GetPanel(CMainFrame::ID_LAYERS_BAR));
    ASSERT_TRUE(tree);
    QTreeWidgetItem* row = rowOf(tree, raster);
    ASSERT_TRUE(row);
    const QRect name = tree->GetSubItemRect(row, CLayersControlTree::SUB_RASTER_NAME);
    ASSERT_TRUE(name.isValid());

    bool shown = false;
    WhenModalNamed(u"10160"_s, [&](QWidget* d) {
        shown = true;
        auto* tabs = d->findChild<QTabWidget*>(u"11158"_s);
        ASSERT_TRUE(tabs);
        EXPECT_EQ(tabs->currentIndex(), 1) << "a raster opens on the raster page";
        auto* brightness = d->findChild<CSliderConrol*>(u"11200"_s);
        ASSERT_TRUE(brightness && brightness->isVisible());
        QTest::keyClick(brightness, Qt::Key_Home);
        EXPECT_DOUBLE_EQ(brightness->GetValue(), -256);
        EXPECT_EQ(map->GetBackBuffer().pixel(centre), before) << "the map waits for OK";

        // A pick from the preview takes the raster's own colour.
        QWidget* preview = d->findChild<QWidget*>(u"11203"_s);
        ASSERT_TRUE(preview);
        const QPointF at = preview->mapToGlobal(QPointF(preview->rect().center()));
        d->findChild<QPushButton*>(u"11207"_s)->click();
        QMouseEvent press(QEvent::MouseButtonPress, d->mapFromGlobal(at), at, Qt::LeftButton, Qt::LeftButton, {});
        QApplication::sendEvent(d, &press);
        auto* colour = d->findChild<CColorControl*>(u"11206"_s);
        ASSERT_TRUE(colour);
        EXPECT_EQ(colour->GetColor(), 0xFFC86432u);
        EXPECT_EQ(d->findChild<QComboBox*>(u"11078"_s)->currentIndex(), 1) << "the key colour type";
        // No key colour after all: the darkening alone goes to the map.
        auto* type = d->findChild<QComboBox*>(u"11078"_s);
        type->setCurrentIndex(0);
        emit type->activated(0);
        d->findChild<QPushButton*>(u"1"_s)->click();
    });
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, name.center());
    Spin(20);
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, name.center());
    Spin(100);
    ASSERT_TRUE(shown) << "the double click opened the layer properties";
    double b = 0, c = 0, a = 0;
    raster->GetRValues(b, c, a);
    EXPECT_NEAR(b, -256, 0.5);
    EXPECT_EQ(raster->m_transparencyType, 0u);
    EXPECT_EQ(raster->m_transparentColor, 0x000000C800640032ull);
    EXPECT_EQ(map->GetBackBuffer().pixel(centre) & 0xFFFFFFu, 0u) << "the map draws the darkened raster";
}
