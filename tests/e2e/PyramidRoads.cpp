// Pyramid raster roads of the assembled program: a ".pyimg" opened through the open dialog lands
// in the active map beneath its vector layer, shows in the map window's image, and comes back
// with a project.
#include "ProgramFixture.h"

#include "layers/RasterGeoLayer.h"
#include "mapview/RasterMapLayer.h"
#include "raster/PyimgWriter.h"
#include "raster/RasterWeb.h"

#include <QFileDialog>
#include <QLineEdit>

using namespace e2e;
using namespace Qt::StringLiterals;

namespace {

class PyramidRoads : public ProgramTest {};

constexpr uint32_t kColour = 0xC81E28;

}  // namespace

TEST_F(PyramidRoads, PyramidOpenedIntoTheActiveMapDrawsAndComesBackWithAProject)
{
    ASSERT_TRUE(start());
    const QString base = folder() + u"/parcels"_s;
    WriteLayer(gis(), base, {{0, 0, 100, 0, 100, 80, 0, 80}});
    // Three levels of 32-pixel PNG tiles over the square x -60..580, y -490..150.
    CPyimgWriter w;
    w.m_levels = 3;
    w.m_tileLog = 5;
    w.m_tileType = CRasterWeb::TILE_PNG;
    w.m_x0 = -60;
    w.m_y0 = 150;
    w.m_side = 640;
    w.Fill([](int, int, int) { return kColour; }, "png");
    const QString pyimg = folder() + u"/ortho.pyimg"_s;
    {
        QFile f(pyimg);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(w.Bytes());
    }
    openWithDialog(base + u".geoind"_s);
    CPlainMap* map = activeMap();
    ASSERT_TRUE(map);

    openWithDialog(pyimg);
    ASSERT_EQ(frame()->GetChildren().size(), 1) << "no second map";
    ASSERT_EQ(activeMap(), map);
    ASSERT_EQ(map->GetLayersCount(), 2);
    auto* entry = dynamic_cast<CRasterMapLayer*>(map->GetLayer(0));
    ASSERT_TRUE(entry) << "the raster entry is the bottom one";
    ASSERT_TRUE(entry->m_rasterLayer);
    EXPECT_EQ(entry->m_rasterLayer->GetSourceFileName(), pyimg);
    auto* reader = dynamic_cast<CRasterWeb*>(entry->m_rasterLayer->GetRaster());
    ASSERT_TRUE(reader) << "the pyramid reader opened it";
    EXPECT_EQ(reader->GetXSize(), 128u);
    Spin(100);

    // Pixel probes: the parcel over the raster, the raster beside it.
    const auto probe = [&](CPlainMap* m) {
        const QImage shown = m->GetBackBuffer().copy(0, 0, m->GetTargetWidth(), m->GetTargetHeight());
        const QPoint centre = windowPoint(m, 50, 40);
        EXPECT_TRUE(shown.rect().contains(centre));
        EXPECT_EQ(shown.pixel(centre), 0xFF2050A0u) << "the parcel is drawn above the raster";
        int beside = 0;
        for (const QPoint p : {QPoint(3, 3), QPoint(shown.width() - 4, shown.height() - 4)}) {
            const CVectorPoint at = mapPoint(m, p.x() + 0.5, p.y() + 0.5);
            if (at.x >= 0 && at.x <= 100 && at.y >= 0 && at.y <= 80) continue;
            EXPECT_TRUE(at.x > -60 && at.x < 580 && at.y > -490 && at.y < 150) << at.x << "," << at.y;
            EXPECT_EQ(shown.pixel(p), 0xFF000000u | kColour) << "the pyramid shows beside the parcel";
            ++beside;
        }
        EXPECT_EQ(beside, 2);
    };
    probe(map);

    // Saved in a project, closed and opened again: the pyramid entry draws again.
    ASSERT_TRUE(saveCloseAndReopenProject()) << "the project is saved, the windows closed and the project opened";
    Spin(50);
    CPlainMap* reopened = activeMap();
    ASSERT_TRUE(reopened);
    ASSERT_EQ(reopened->GetLayersCount(), 2);
    auto* back = dynamic_cast<CRasterMapLayer*>(reopened->GetLayer(0));
    ASSERT_TRUE(back && back->m_rasterLayer);
    EXPECT_TRUE(dynamic_cast<CRasterWeb*>(back->m_rasterLayer->GetRaster()));
    probe(reopened);
}
