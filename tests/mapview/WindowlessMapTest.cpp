// The map without a window: entries in list order within their scale ranges, the extent
// widened to the image, and the layout page under the layers.
#include "core/settings/MapSettings.h"
#include "mapview/MapLayer.h"
#include "mapview/WindowlessMap.h"
#include "model/ObjectTestSupport.h"
#include "model/objects/VectorObject.h"
#include "model/proj/VectorTransformer.h"
#include "render/VectorRendererGDIPlus.h"

#include <gtest/gtest.h>

namespace {

// Draws small maps into an image and reads single pixels to see what lies where. AddSquare makes
// one layer with one filled polygon and adds an entry for it; the tests then set the view, draw,
// and change the returned entry before drawing again. The fixture owns the layers, while the map
// is a local of the test and is gone before TearDown clears them.
class WindowlessMapTest : public EngineTest {
protected:
    std::vector<std::unique_ptr<CVectorGeoLayer>> m_layers;
    // The layers go before the engine that owns their cache.
    void TearDown() override
    {
        m_layers.clear();
        EngineTest::TearDown();
    }
    CVectorMapLayer* AddSquare(CWindowlessMap& map, uint32_t colour, double x0, double y0, double x1, double y1)
    {
        // Growing the vector moves only the owning pointers, so entries made earlier keep valid
        // layers.
        m_layers.push_back(MakeLayer(true, false));
        CVectorGeoLayer* layer = m_layers.back().get();
        layer->m_type = CGeoLayer::TYPE_VECTOR;
        CVectorObject* o = layer->CreateNewObject(1, nullptr, 1);
        CVectorPrimitive p;
        p.Initialize(CVectorPrimitive::TYPE_POLYGON, 4, 1);
        p.m_points = {{x0, y0, 0, 0}, {x1, y0, 0, 0}, {x1, y1, 0, 0}, {x0, y1, 0, 0}};
        o->m_primitives.push_back(std::move(p));
        o->m_style.SetPolyFillStyleSolid(colour);
        o->m_style.SetPolyLineStyleNone();
        // The bounds come from the points, so this must follow the primitive's insertion.
        o->m_entry->CalcMinMax();
        CVectorMapLayer* entry = CVectorMapLayer::sCreate(layer);
        map.AddEntry(entry);
        return entry;
    }
};

}  // namespace

TEST_F(WindowlessMapTest, EntriesInOrderWithinTheirScaleRanges)
{
    CWindowlessMap map(m_gis.get());
    ASSERT_EQ(map.SetTargetSize(200, 100), nullptr);
    map.GetMapSettings()->VectorRenderingQuality = 0;
    CVectorMapLayer* bottom = AddSquare(map, 0xFFFF0000, 0, 0, 60, 100);
    CVectorMapLayer* top = AddSquare(map, 0xFF0000FF, 40, 0, 100, 100);
    // A square extent on a 2:1 image is widened about its centre: -50..150 across.
    map.ShowExtent(0, 0, 100, 100);
    EXPECT_DOUBLE_EQ(map.GetTransformer()->GetViewX(), -50);
    EXPECT_DOUBLE_EQ(map.GetTransformer()->GetViewY(), 100);
    EXPECT_DOUBLE_EQ(map.GetZoom(), 1);
    ASSERT_EQ(map.Draw(), nullptr);
    // Pixel x is map x plus 50: pixel 60 is map 10, red only; 95 is 45, inside the overlap from 40
    // to 60; 120 is 70, blue only; 20 is -30, outside both.
    auto px = [&](int x) { return map.GetRenderer()->GetPixel(x, 50); };
    EXPECT_EQ(px(60), 0xFFFF0000u);
    EXPECT_EQ(px(120), 0xFF0000FFu);
    EXPECT_EQ(px(95), 0xFF0000FFu) << "the second entry lies above the first";
    EXPECT_EQ(px(20), 0xFFFFFFFFu) << "background";
    EXPECT_GE(map.GetLastDrawTime(), 0.0);
    // Scale denominator at zoom 1 and 96 DPI: 3779.5. Out of range or hidden: not drawn.
    top->m_minimalDisplayScale = 5000;
    bottom->m_show = false;
    ASSERT_EQ(map.Draw(), nullptr);
    EXPECT_EQ(px(60), 0xFFFFFFFFu);
    EXPECT_EQ(px(120), 0xFFFFFFFFu);
    EXPECT_FALSE(top->m_visibleInLastDraw);
    EXPECT_FALSE(bottom->m_visibleInLastDraw);
    top->m_minimalDisplayScale = 3000;
    top->m_maximalDisplayScale = 4000;
    ASSERT_EQ(map.Draw(), nullptr);
    EXPECT_TRUE(top->m_visibleInLastDraw);
    EXPECT_EQ(px(120), 0xFF0000FFu);
    // Folders are never drawn.
    map.AddEntry(CGroupMapLayer::sCreate());
    EXPECT_EQ(map.Draw(), nullptr);
}

TEST_F(WindowlessMapTest, LayoutPageUnderTheLayers)
{
    CWindowlessMap map(m_gis.get());
    ASSERT_EQ(map.SetTargetSize(100, 100), nullptr);
    CMapSettings* s = map.GetMapSettings();
    s->VectorRenderingQuality = 0;
    s->Layout = true;
    s->WorkArea = C2DPoint{0.1, 0.1};
    // At 500 pixels per unit the image spans 0.2 units. Pixel 2 is at (-0.046, 0.046), off the
    // page; 35 is at (0.02, -0.02), on it; 50 is at (0.05, -0.05), the middle of the 0.1 page.
    map.SetViewPosition(-0.05, 0.05, 500);
    ASSERT_EQ(map.Draw(), nullptr);
    EXPECT_EQ(map.GetRenderer()->GetPixel(2, 2), s->LayoutBackgroundColor);
    EXPECT_EQ(map.GetRenderer()->GetPixel(35, 35), s->BackgroundColor) << "the work area";
    EXPECT_NE(map.GetRenderer()->GetPixel(50, 50), s->BackgroundColor) << "its page number";
}
