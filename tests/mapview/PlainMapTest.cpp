// The map frame: view fitting, target sizes and their strips, modes, digitised points, the
// drawing pipeline (scale ranges, pans, target set, data changes, layouts) and the displayed
// scale of spherical Mercator.
#include "core/GisMain.h"
#include "core/plugins/PluginInfo2.h"
#include "core/settings/MapSettings.h"
#include "layers/VectorGeoLayer.h"
#include "mapview/MapLayer.h"
#include "mapview/PlainMap.h"
#include "mapview/PlainMapWindow.h"
#include "model/ObjectTestSupport.h"
#include "model/index/VectorObjIndex.h"
#include "model/objects/VectorObject.h"
#include "render/VectorRendererGDIPlus.h"

#include <QApplication>
#include <QWidget>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// Records every drawing the pipeline asks for.
class CProbeMap : public CPlainMap {
public:
    // An empty entry stands for a full drawing (null rectangle). Strips are stored by value, so
    // they stay readable after the caller's rectangle is gone.
    std::vector<std::optional<RECT>> m_draws;
    CProbeMap(CGisMain* gis, CMapSettings* s) : CPlainMap(gis, s, u"Карта"_s) {}
    // Recording comes before the base call, so a drawing that returns an error is counted too. The
    // real drawing still runs, which lets the tests check pixels as well as calls.
    CGisError* InternalDraw(const RECT* rect, bool refreshOverlay) override
    {
        m_draws.push_back(rect ? std::optional<RECT>(*rect) : std::nullopt);
        return CPlainMap::InternalDraw(rect, refreshOverlay);
    }
    // Writes the view fields directly and requests no drawing. A test that looks at pixels has to
    // call FullRedraw or InternalDraw afterwards.
    void SetView(double x, double y, double zoom)
    {
        m_viewX = x;
        m_viewY = y;
        m_viewScale = zoom;
    }
};

// A plug-in whose answer to the partial redraw question is set by the test, and which counts the
// point results it receives.
class CProbePlugin : public CPluginInfo2 {
public:
    int m_answer = 0;
    int m_pointResults = 0;
    // Starts as a non-null marker that is never dereferenced. After a call it holds the delivered
    // pointer, so a delivered null differs from no delivery at all.
    const CVectorPoint* m_lastPoints = reinterpret_cast<const CVectorPoint*>(1);
    explicit CProbePlugin(CGisMain* gis) : CPluginInfo2(gis, nullptr) {}
    EPartialRedraw AllowMapPartialRedraw(int, void*) override { return EPartialRedraw(m_answer); }
    void OnPluginObtainPointsResult(CPlainMap*, const CVectorPoint* points, int count) override
    {
        ++m_pointResults;
        m_lastPoints = points;
        EXPECT_EQ(count, 0);
    }
};

// The hook is a free function with no object to keep state in, so the count lives at file level.
// Tests set it to zero again just before the step they measure.
int g_fullOverlays = 0;
void CountOverlays(CPlainMap*, QPainter*, const RECT* rect)
{
    // Overlay calls with a rectangle belong to a strip and are left out. What remains is the
    // number of times the whole overlay set was requested.
    if (!rect) ++g_fullOverlays;
}

bool SameRect(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Gives each test a 100 x 100 map, a registered plug-in and the overlay counter. With the view at
// (0, 100) and zoom 1, window pixel (x, y) shows map point (x, 100 - y), which is the setting most
// pixel and strip numbers below rely on.
class PlainMapTest : public EngineTest {
protected:
    std::unique_ptr<CProbeMap> m_map;
    std::unique_ptr<CProbePlugin> m_plugin;

    void SetUp() override
    {
        // The base set-up has to run first, because the lines below already use m_gis.
        EngineTest::SetUp();
        m_gis->CreateStandardStyleCatalog();
        m_map = std::make_unique<CProbeMap>(m_gis.get(), new CMapSettings);
        m_map->GetMapSettings()->VectorRenderingQuality = 0;
        // A null CGisError pointer means success throughout these tests. This size is the starting
        // point for the strip rectangles expected later.
        ASSERT_EQ(m_map->SetTargetSize(100, 100, false), nullptr);
        m_plugin = std::make_unique<CProbePlugin>(m_gis.get());
        // The engine gets a plain pointer while the fixture keeps ownership, so the plug-in must
        // stay alive until PluginRemoveVirtual has run.
        ASSERT_TRUE(m_gis->PluginAddVirtual(m_plugin.get()));
        g_fullOverlays = 0;
        CPlainMap::SHooks::sm_drawOverlays = &CountOverlays;
    }
    void TearDown() override
    {
        // The hook is static and would otherwise stay set for maps made by later tests.
        CPlainMap::SHooks::sm_drawOverlays = nullptr;
        // The map goes first, while the engine it was built with and the plug-in it may ask are
        // still there.
        m_map.reset();
        // Unregistering comes before the reset below, otherwise the engine would be left holding a
        // pointer to a deleted plug-in.
        m_gis->PluginRemoveVirtual(m_plugin.get());
        m_plugin.reset();
        EngineTest::TearDown();
    }
    // An engine layer with one filled square per box.
    CVectorGeoLayer* AddLayer(const std::vector<std::array<double, 4>>& boxes, uint32_t colour = 0xFFFF0000)
    {
        CVectorGeoLayer* layer = m_gis->CreateTemporaryGeoLayer(u"слой"_s, nullptr);
        EXPECT_NE(layer, nullptr);
        layer->m_type = CGeoLayer::TYPE_VECTOR;
        // Identifiers run from 1 in the order of the boxes, and the target set test looks its
        // objects up by these numbers.
        int64_t uid = 1;
        for (const auto& b : boxes) {
            CVectorObject* o = layer->CreateNewObject(uid++, nullptr, 1);
            CVectorPrimitive p;
            p.Initialize(CVectorPrimitive::TYPE_POLYGON, 4, 1);
            // A box is {x0, y0, x1, y1} in map units. The four corners go round the square without
            // repeating the first one, and the last two fields of each point stay 0.
            p.m_points = {{b[0], b[1], 0, 0}, {b[2], b[1], 0, 0}, {b[2], b[3], 0, 0}, {b[0], b[3], 0, 0}};
            o->m_primitives.push_back(std::move(p));
            o->m_style.SetPolyFillStyleSolid(colour);
            // Without an outline the fill is the one colour the square paints, so a pixel inside
            // it can be compared exactly.
            o->m_style.SetPolyLineStyleNone();
            // The bounds are calculated from the points, so this has to follow the filling of the
            // primitive.
            o->m_entry->CalcMinMax();
        }
        return layer;
    }
    // Returns the entry so that a test can change its flags later. Calling it twice with one layer
    // gives two separate entries over the same data.
    CVectorMapLayer* Show(CVectorGeoLayer* layer)
    {
        CVectorMapLayer* e = CVectorMapLayer::sCreate(layer);
        m_map->AddLayer(e, false);
        return e;
    }
};

}  // namespace

TEST_F(PlainMapTest, SetViewPositionToFitsTheRectangleWithMargins)
{
    // A target twice as wide as high makes the two axes give different zooms, so a case shows
    // which of them limits the fit.
    ASSERT_EQ(m_map->SetTargetSize(200, 100, false), nullptr);
    struct SCase {
        C2DPoint a, b;
        bool changes;
        double x, y, zoom;
    };
    // 100 x 100 into 200 x 100: zoom 100 / 120, centred across (X = -10 - 60).
    const double z = 100.0 / 120.0;
    // The margin is a tenth of the rectangle on each side. In the wide case 400 becomes 480, so
    // the zoom is 200 / 480 and the 100 pixel height shows 240 map units. Centred on y = 25, the
    // top edge is 25 + 120 = 145, written here as 55 + 90.
    const SCase cases[] = {
        {{0, 0}, {100, 100}, true, -70, 110, z},
        {{100, 100}, {0, 0}, true, -70, 110, z},      // reversed corners
        {{100, 0}, {0, 100}, true, -70, 110, z},      // reversed x only
        {{0, 0}, {100, 0}, false, 0, 0, 0},           // horizontal line
        {{5, 0}, {5, 50}, false, 0, 0, 0},            // vertical line
        {{0, 0}, {400, 50}, true, -40, 55 + 90, 200.0 / 480},  // wide: centred vertically
    };
    for (const SCase& c : cases) {
        // A known view before each case makes an untouched view recognisable and keeps one case
        // from leaning on the result of the previous one.
        m_map->SetView(7, 8, 9);
        m_map->SetViewPositionTo(c.a, c.b);
        // A rectangle without width or without height gives no usable fit, so the old view has to
        // survive. The expected numbers of such rows are not read.
        if (!c.changes) {
            EXPECT_EQ(m_map->GetViewXLeftTop(), 7);
            EXPECT_EQ(m_map->GetViewScale(), 9);
            continue;
        }
        EXPECT_NEAR(m_map->GetViewScale(), c.zoom, 1e-12) << c.a.x << "," << c.b.x;
        // Reversed corners would give a negative scale if the differences were used with their
        // sign.
        EXPECT_GT(m_map->GetViewScale(), 0);
        EXPECT_NEAR(m_map->GetViewXLeftTop(), c.x, 1e-9);
        EXPECT_NEAR(m_map->GetViewYLeftTop(), c.y, 1e-9);
    }
}

TEST_F(PlainMapTest, SetTargetSizeDrawsOnlyTheNewMargins)
{
    CVectorGeoLayer* layer = AddLayer({{0, 0, 1000, 1000}});
    Show(layer);
    m_map->SetView(0, 100, 1);
    // Drops whatever was recorded during preparation, so the sizes checked below come from the
    // resize alone.
    m_map->m_draws.clear();
    ASSERT_EQ(m_map->SetTargetSize(150, 120, true), nullptr);
    ASSERT_EQ(m_map->m_draws.size(), 2u);
    // Growing from 100 x 100 to 150 x 120 first draws the new rows over the full new width. The
    // new columns follow for the old height only, so the corner is not drawn twice.
    EXPECT_TRUE(SameRect(*m_map->m_draws[0], RECT{0, 100, 150, 120}));
    EXPECT_TRUE(SameRect(*m_map->m_draws[1], RECT{100, 0, 150, 100}));
    EXPECT_EQ(m_map->GetBackBuffer().size(), QSize(150, 120));
    // Only shrinking draws nothing.
    m_map->m_draws.clear();
    ASSERT_EQ(m_map->SetTargetSize(90, 90, true), nullptr);
    EXPECT_TRUE(m_map->m_draws.empty());
    // A plug-in answering 1 draws strips and then all overlays; 2 draws everything.
    m_plugin->m_answer = 1;
    g_fullOverlays = 0;
    // From 90 x 90 to 100 x 90 just the width grows, so one strip is enough, followed by one full
    // overlay pass.
    ASSERT_EQ(m_map->SetTargetSize(100, 90, true), nullptr);
    ASSERT_EQ(m_map->m_draws.size(), 1u);
    EXPECT_EQ(g_fullOverlays, 1);
    m_plugin->m_answer = 2;
    m_map->m_draws.clear();
    // Width and height both grow here, which would mean two strips. The answer 2 replaces them
    // with a single drawing without a rectangle.
    ASSERT_EQ(m_map->SetTargetSize(110, 95, true), nullptr);
    ASSERT_EQ(m_map->m_draws.size(), 1u);
    EXPECT_FALSE(m_map->m_draws[0].has_value());
    // Column 105 did not exist before this resize, so its red can come only from the full drawing.
    EXPECT_EQ(m_map->GetVectorRenderer()->GetPixel(105, 50), 0xFFFF0000u);
    // Zero sizes: the call refuses them, the window's size handler makes 1 x 1.
    CGisError* e = m_map->SetTargetSize(0, 10, true);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_code, 3);
    m_map->OnSize(0, 0);
    EXPECT_EQ(m_map->GetTargetWidth(), 1);
    EXPECT_EQ(m_map->GetTargetHeight(), 1);
    EXPECT_EQ(m_map->GetBackBuffer().size(), QSize(1, 1));
}

TEST_F(PlainMapTest, SetModeRules)
{
    // A leftover point lets the check below show that changing the mode empties the list.
    m_map->GetNewObjectPoints().Add(CVectorPoint{1, 2}, false);
    // The result is true although the requested mode is not the one entered. Code that needs to
    // know the actual mode has to ask GetMode.
    EXPECT_TRUE(m_map->SetMode(CPlainMap::MODE_CREATE_OBJECT));
    EXPECT_EQ(m_map->GetMode(), CPlainMap::MODE_MANAGE_OBJECTS) << "no target layer";
    EXPECT_EQ(m_map->GetNewObjectPoints().GetCount(), 0);
    // The mode change is satisfied by a target identifier alone: this test has created no layer
    // with that number.
    m_map->SetTargetLayer(42);
    m_map->SetMode(CPlainMap::MODE_CREATE_OBJECT);
    EXPECT_EQ(m_map->GetMode(), CPlainMap::MODE_CREATE_OBJECT);
    m_map->SetMode(CPlainMap::MODE_MEASURE);
    EXPECT_EQ(m_map->GetNewObjectKind(), 3);
    m_map->SetMode(CPlainMap::MODE_SELECT_BY_POLYGON);
    EXPECT_EQ(m_map->GetNewObjectKind(), 2);
    // Leaving point picking tells the waiting plug-in once, with no points.
    m_map->SetMode(CPlainMap::MODE_PLUGIN_POINTS);
    // The request is set after the mode has been entered, since leaving that mode is what answers
    // and clears it.
    m_map->SetPluginPointRequest(m_plugin.get());
    m_map->SetMode(CPlainMap::MODE_MANAGE_OBJECTS);
    EXPECT_EQ(m_plugin->m_pointResults, 1);
    EXPECT_EQ(m_plugin->m_lastPoints, nullptr);
    // Clearing the request is what keeps the next mode change from answering a second time.
    EXPECT_EQ(m_map->GetPluginPointRequest(), nullptr);
    m_map->SetMode(CPlainMap::MODE_MOVE_MAP);
    EXPECT_EQ(m_plugin->m_pointResults, 1);
}

TEST_F(PlainMapTest, NewObjectPointsAddAndUndo)
{
    // The list holds the fixed points followed by one floating point, and m_current is the index
    // of the last fixed one. An empty list has m_current at -1.
    CPlainMap::CNewObjectPoints pts;
    auto xs = [&] {
        std::vector<double> v;
        for (const CVectorPoint& p : pts.m_points) v.push_back(p.x);
        return v;
    };
    // The first point is stored twice, once as fixed and once as the floating end, so the list
    // goes from empty to two elements.
    pts.Add({1, 0}, false);
    EXPECT_EQ(xs(), (std::vector<double>{1, 1})) << "the floating copy";
    EXPECT_EQ(pts.m_current, 0);
    // A new point goes in before the floating one, which keeps its old value until SetFloating
    // moves it. Hence {1, 1} becomes {1, 2, 1}.
    pts.Add({2, 0}, false);
    pts.Add({2, 0}, false);  // equal to the current point: ignored
    EXPECT_EQ(xs(), (std::vector<double>{1, 2, 1}));
    pts.Add({2, 0}, true);   // forced
    EXPECT_EQ(xs(), (std::vector<double>{1, 2, 2, 1}));
    // Overwrites the last element in place and adds none, so the number of fixed points does not
    // change.
    pts.SetFloating(9, 9, 0, 5);
    EXPECT_EQ(pts.m_points.back().value, 5);
    // Undo removes the last fixed point and keeps the floating one. False means that fixed points
    // remain.
    EXPECT_FALSE(pts.Undo());
    EXPECT_EQ(xs(), (std::vector<double>{1, 2, 9}));
    EXPECT_EQ(pts.m_current, 1);
    EXPECT_FALSE(pts.Undo());
    EXPECT_EQ(xs(), (std::vector<double>{1, 9}));
    // Removing the only fixed point takes the floating one with it, and true tells the caller that
    // nothing is left.
    EXPECT_TRUE(pts.Undo());
    EXPECT_TRUE(pts.m_points.empty());
    EXPECT_EQ(pts.m_current, -1);
    EXPECT_TRUE(CPlainMap::PointsEqual({1, 2, 3, 4}, {1, 2, 3, 4}));
    // A difference in the fourth field alone is enough to make two points unequal.
    EXPECT_FALSE(CPlainMap::PointsEqual({1, 2, 3, 4}, {1, 2, 3, 5}));
}

TEST_F(PlainMapTest, ScaleRangesAndVisibleInLastDraw)
{
    CVectorGeoLayer* layer = AddLayer({{0, 0, 1000, 1000}});
    CVectorMapLayer* limited = Show(layer);
    // The value is the smallest denominator at which the entry is drawn. At 1:5000 this entry is
    // skipped, while the one with 1000 below is drawn from the same layer.
    limited->m_minimalDisplayScale = 10000;
    CVectorMapLayer* open = Show(layer);
    open->m_minimalDisplayScale = 1000;
    CGroupMapLayer* folder = CGroupMapLayer::sCreate();
    m_map->AddLayer(folder, false);
    // 1:5000 at 96 DPI.
    const double zoom = 96.0 / (5000 * 0.0254);
    m_map->SetView(0, 100, zoom);
    ASSERT_EQ(m_map->InternalDraw(nullptr, false), nullptr);
    EXPECT_NEAR(m_map->GetScaleDenominator(), 5000, 1e-6);
    EXPECT_FALSE(limited->m_visibleInLastDraw);
    EXPECT_TRUE(open->m_visibleInLastDraw);
    // A group has no data of its own to paint, yet its flag is set when it is shown and cleared
    // when it is hidden.
    EXPECT_TRUE(folder->m_visibleInLastDraw);
    EXPECT_EQ(m_map->GetVectorRenderer()->GetPixel(50, 50), 0xFFFF0000u);
    folder->m_show = false;
    open->m_show = false;
    // A full drawing also clears the target, so the red of the previous one must not remain.
    ASSERT_EQ(m_map->InternalDraw(nullptr, false), nullptr);
    EXPECT_FALSE(folder->m_visibleInLastDraw);
    EXPECT_FALSE(open->m_visibleInLastDraw);
    EXPECT_EQ(m_map->GetVectorRenderer()->GetPixel(50, 50), 0xFFFFFFFFu) << "nothing shown";
    // Without an upper bound any larger denominator draws.
    open->m_show = true;
    // The denominator becomes 5,000,000 and the square is less than a pixel wide, so the flag is
    // checked and not a colour.
    m_map->SetView(0, 100, zoom / 1000);
    ASSERT_EQ(m_map->InternalDraw(nullptr, false), nullptr);
    EXPECT_TRUE(open->m_visibleInLastDraw);
}

TEST_F(PlainMapTest, PansScrollAndDrawOnlyTheUncoveredStrips)
{
    // A red square at map 0..10 x 90..100 (window 0..10 x 0..10 at zoom 1).
    CVectorGeoLayer* layer = AddLayer({{0, 90, 10, 100}});
    Show(layer);
    m_map->SetView(0, 100, 1);
    m_map->FullRedraw();
    ASSERT_EQ(m_map->GetVectorRenderer()->GetPixel(5, 5), 0xFFFF0000u);
    struct SCase {
        int dx, dy;
        std::vector<RECT> strips;  // empty: one full drawing
    };
    // A shift by the whole size leaves nothing to reuse and gives one full drawing. Otherwise the
    // uncovered rows come first at full width, then the uncovered columns for the remaining
    // height. For (20, -30) the content goes right and up, which uncovers rows 70 to 100 and then
    // columns 0 to 20 above them.
    const SCase cases[] = {
        {100, 0, {}},
        {-100, 0, {}},
        {0, 100, {}},
        {99, 0, {RECT{0, 0, 99, 100}}},
        {-99, 0, {RECT{1, 0, 100, 100}}},
        {20, -30, {RECT{0, 70, 100, 100}, RECT{0, 0, 20, 70}}},
        {-20, 30, {RECT{0, 0, 100, 30}, RECT{80, 30, 100, 100}}},
    };
    for (const SCase& c : cases) {
        // The previous pan changed both the view and the pixels, so each case starts from the same
        // view and a fresh full drawing.
        m_map->SetView(0, 100, 1);
        m_map->FullRedraw();
        m_map->m_draws.clear();
        ASSERT_EQ(m_map->MoveAndRedrawMap(c.dx, c.dy), nullptr);
        if (c.strips.empty()) {
            ASSERT_EQ(m_map->m_draws.size(), 1u) << c.dx << "," << c.dy;
            EXPECT_FALSE(m_map->m_draws[0].has_value());
        } else {
            ASSERT_EQ(m_map->m_draws.size(), c.strips.size()) << c.dx << "," << c.dy;
            for (size_t i = 0; i < c.strips.size(); ++i)
                EXPECT_TRUE(SameRect(*m_map->m_draws[i], c.strips[i])) << c.dx << "," << c.dy << " strip " << i;
        }
        // At zoom 1 a pixel is one map unit. Moving the content right lowers the left edge, and
        // moving it down raises the top edge, because map Y grows upwards.
        EXPECT_DOUBLE_EQ(m_map->GetViewXLeftTop(), -c.dx);
        EXPECT_DOUBLE_EQ(m_map->GetViewYLeftTop(), 100 + c.dy);
        // The content moved with the pan, in the target and in the back buffer.
        const int x = 5 + c.dx, y = 5 + c.dy;
        if (x >= 0 && x < 100 && y >= 0 && y < 100) {
            EXPECT_EQ(m_map->GetVectorRenderer()->GetPixel(x, y), 0xFFFF0000u) << c.dx << "," << c.dy;
            EXPECT_EQ(m_map->GetBackBuffer().pixel(x, y), 0xFFFF0000u);
        }
    }
    // A plug-in answering 1: the target scrolls, the overlays are drawn once in full.
    m_plugin->m_answer = 1;
    m_map->SetView(0, 100, 1);
    m_map->FullRedraw();
    g_fullOverlays = 0;
    m_map->m_draws.clear();
    ASSERT_EQ(m_map->MoveAndRedrawMap(10, 0), nullptr);
    EXPECT_EQ(m_map->m_draws.size(), 1u);
    EXPECT_EQ(g_fullOverlays, 1);
    // The pan uncovers columns 0 to 10 and moves the square to columns 10 to 20. This pixel lies
    // outside the drawn strip, so its red was carried over by scrolling.
    EXPECT_EQ(m_map->GetBackBuffer().pixel(15, 5), 0xFFFF0000u);
    m_plugin->m_answer = 2;
    m_map->m_draws.clear();
    // Moving by one pixel would leave nearly everything reusable, and the answer 2 still leads to
    // a full drawing.
    ASSERT_EQ(m_map->MoveAndRedrawMap(1, 0), nullptr);
    ASSERT_EQ(m_map->m_draws.size(), 1u);
    EXPECT_FALSE(m_map->m_draws[0].has_value());
}

TEST_F(PlainMapTest, TargetSetIsPrunedWhileDrawing)
{
    CVectorGeoLayer* layer = AddLayer({{0, 90, 10, 100}, {20, 90, 30, 100}, {40, 90, 50, 100}});
    CVectorMapLayer* entry = Show(layer);
    m_map->SetView(0, 100, 1);
    // Rebuilds the set from scratch with the three objects. Drawing removes items from the set
    // itself, so each scenario needs a new one.
    auto fill = [&](int64_t limit) {
        m_map->GetTargetLayers().clear();
        CPlainMap::CTargetLayer t;
        t.m_layerUid = layer->m_uid;
        t.m_uidLimit = limit;
        for (int64_t uid : {1, 2, 3}) t.m_entries.push_back(layer->GetObjectById(uid));
        m_map->GetTargetLayers().push_back(std::move(t));
    };
    // Object 3 is at or above the limit; object 2 is deleted.
    fill(3);
    layer->GetObjectById(2)->m_flags |= 0x40;
    ASSERT_EQ(m_map->InternalDraw(nullptr, false), nullptr);
    ASSERT_EQ(m_map->GetTargetLayers().size(), 1u);
    EXPECT_EQ(m_map->GetTargetLayers()[0].m_entries, std::vector<CVectorObjIndex*>{layer->GetObjectById(1)});
    // Every kept object gone: the entry leaves the set.
    layer->GetObjectById(1)->m_flags |= 0x800;
    ASSERT_EQ(m_map->InternalDraw(nullptr, false), nullptr);
    EXPECT_TRUE(m_map->GetTargetLayers().empty());
    // Hiding the layer removes the entry; showing it again does not bring it back.
    layer->GetObjectById(1)->m_flags &= ~0x800u;
    // A limit of 100 lies above the three identifiers, so whatever disappears from here on does so
    // for another reason.
    fill(100);
    entry->m_show = false;
    ASSERT_EQ(m_map->InternalDraw(nullptr, false), nullptr);
    EXPECT_TRUE(m_map->GetTargetLayers().empty());
    entry->m_show = true;
    ASSERT_EQ(m_map->InternalDraw(nullptr, false), nullptr);
    EXPECT_TRUE(m_map->GetTargetLayers().empty());
    // A layer the engine does not know leaves too.
    fill(100);
    m_map->GetTargetLayers()[0].m_layerUid = 987654;
    ASSERT_EQ(m_map->InternalDraw(nullptr, false), nullptr);
    EXPECT_TRUE(m_map->GetTargetLayers().empty());
    // Reverting the layer of a target entry empties the set.
    fill(100);
    CGeoLayersArray reverted;
    reverted.Add(layer);
    // There is no drawing between filling and checking, so the notification itself has to drop the
    // item.
    m_map->OnLayersReverting(&reverted);
    EXPECT_TRUE(m_map->GetTargetLayers().empty());
}

TEST_F(PlainMapTest, DataChangesRedrawAsTheEntryNeeds)
{
    CVectorGeoLayer* layer = AddLayer({{0, 0, 10, 10}});
    CVectorMapLayer* entry = Show(layer);
    struct SCase {
        uint32_t mark;
        // The address serves as an identity. When it is the map's own, the map takes the change as
        // one it made itself and does not redraw.
        void* source;
        bool attributesUsed;
        bool redraw;
    };
    // A map change redraws in any case unless it came from this map. A table change redraws only
    // if the last drawing used attributes, and a selection change is a matter for the overlays.
    const SCase cases[] = {
        {CVectorGeoLayer::CHANGE_MAP, nullptr, false, true},
        {CVectorGeoLayer::CHANGE_TAB, nullptr, false, false},
        {CVectorGeoLayer::CHANGE_TAB, nullptr, true, true},
        {CVectorGeoLayer::CHANGE_MAP, m_map.get(), true, false},  // made through this map
        {CVectorGeoLayer::CHANGE_SELECTION, nullptr, true, false},
        {0, nullptr, true, false},
    };
    for (const SCase& c : cases) {
        // The first update lets the map do any drawing it wants under this mark. The second one,
        // with the attribute flag forced, is the one whose drawings are counted.
        layer->m_changeMark = c.mark;
        layer->m_changeSource = c.source;
        m_map->m_draws.clear();
        g_fullOverlays = 0;
        m_map->InternalUpdateData();
        // The flag is set by the drawing itself, so it is set after the map asked for it.
        entry->m_attributesUsedInDrawing = c.attributesUsed;
        m_map->m_draws.clear();
        // The mark is set again so that the second update sees the same change whatever the first
        // one did with it.
        layer->m_changeMark = c.mark;
        m_map->InternalUpdateData();
        EXPECT_EQ(m_map->m_draws.size(), c.redraw ? 1u : 0u) << c.mark << " " << c.attributesUsed;
        // The counter was cleared before the first update and covers both, hence a lower bound and
        // not an exact number.
        if (c.mark == CVectorGeoLayer::CHANGE_SELECTION) EXPECT_GE(g_fullOverlays, 1);
    }
    layer->m_changeMark = 0;
    layer->m_changeSource = CVectorGeoLayer::NoChangeSource();
}

TEST_F(PlainMapTest, ClosingLayersRemovesEntriesAndALayoutClosesItsWindow)
{
    CVectorGeoLayer* a = AddLayer({{0, 0, 10, 10}});
    CVectorGeoLayer* b = AddLayer({{0, 0, 10, 10}});
    Show(a);
    Show(b);
    // The layer now has two entries with another layer's entry between them, so closing it must
    // remove both and leave the middle one.
    Show(a);
    CGeoLayersArray closing;
    closing.Add(a);
    m_map->OnLayersClosing(&closing);
    ASSERT_EQ(m_map->GetLayersCount(), 1);
    EXPECT_EQ(m_map->GetLayer(0)->m_layer, b);

    auto* settings = new CMapSettings;
    // Set before the map is built, since the constructor is what gives a layout its own layer and
    // target.
    settings->Layout = true;
    CPlainMap page(m_gis.get(), settings, u"Лист"_s);
    ASSERT_EQ(page.GetLayersCount(), 1) << "the page's own layer";
    CGeoLayer* own = page.GetLayer(0)->m_layer;
    ASSERT_NE(own, nullptr);
    EXPECT_TRUE(own->m_layoutLayer);
    EXPECT_EQ(page.GetTargetLayer(), own->m_uid);
    // One metre of page is TargetDPI / 0.0254 pixels, so a layout opens at its natural size. At 96
    // DPI that is about 3780 pixels per metre.
    EXPECT_DOUBLE_EQ(page.GetViewScale(), settings->TargetDPI / 0.0254);
    // Declared after the page, so it is destroyed before it.
    QWidget parent;
    ASSERT_TRUE(page.CreateFrameWindow(&parent));
    EXPECT_EQ(page.GetSafeHwnd()->windowTitle(), u"MapControl"_s);
    EXPECT_TRUE(page.GetSafeHwnd()->testAttribute(Qt::WA_OpaquePaintEvent));
    parent.show();
    CGeoLayersArray last;
    last.Add(own);
    page.OnLayersClosing(&last);
    EXPECT_EQ(page.GetLayersCount(), 0);
    EXPECT_TRUE(parent.isVisible()) << "closed through a queued call";
    // The close request waits in the event queue, so the window disappears only once events are
    // processed.
    QApplication::processEvents();
    EXPECT_FALSE(parent.isVisible());
}

TEST_F(PlainMapTest, SphericalMercatorDisplayedScale)
{
    m_map->GetMapSettings()->MapProjection.m_type = CGeoProjection::eSphericalMercator;
    m_map->GetMapSettings()->TargetScale = 2;
    // The target's vertical centre at latitude 60 degrees.
    const double lat = 60 * M_PI / 180;
    // The forward formula of the projection on a sphere of radius 6378137 m. For 60 degrees it is
    // the logarithm of tan 75 degrees times the radius, about 8.4 million.
    const double yc = 6378137.0 * std::log(std::tan(M_PI / 4 + lat / 2));
    const double zoom = 0.01;
    // Half of the 100 pixel height is 50 pixels, or 5000 map units at this zoom. Adding them to
    // the centre gives the top edge the view needs.
    m_map->SetView(0, yc + 50 / zoom, zoom);
    ASSERT_EQ(m_map->InternalDraw(nullptr, false), nullptr);
    // The projection stretches lengths by 1 / cos(latitude). The cosine of 60 degrees is 0.5, so
    // the displayed scale is 0.02 and the width coefficient, with TargetScale 2, is 0.04.
    EXPECT_NEAR(m_map->GetDisplayedScale(), zoom / 0.5, 1e-9);
    EXPECT_NEAR(m_map->GetLineWidthCoeff(), 2 * zoom / 0.5, 1e-9);
    m_map->GetMapSettings()->MapProjection.m_type = 0;
    ASSERT_EQ(m_map->InternalDraw(nullptr, false), nullptr);
    EXPECT_DOUBLE_EQ(m_map->GetDisplayedScale(), zoom);
}

TEST_F(PlainMapTest, EngineCreatesMapsAndFramesRedrawRule)
{
    CPlainMap* map = m_gis->CreatePlainMap(new CMapSettings, u"Карта"_s);
    ASSERT_NE(map, nullptr);
    // The created map is deleted by the test. Both owners go out of scope before TearDown destroys
    // the engine.
    std::unique_ptr<CPlainMap> owned(map);
    EXPECT_EQ(m_gis->GetFrameByName(u"Карта"_s), map);
    EXPECT_EQ(map->GetType(), CGisFrame::TYPE_MAP);
    // Asking for a name already in use still succeeds, but the second map gets a different one, so
    // a lookup by name stays unambiguous.
    CPlainMap* second = m_gis->CreatePlainMap(new CMapSettings, u"Карта"_s);
    std::unique_ptr<CPlainMap> owned2(second);
    EXPECT_NE(second->GetName(), map->GetName());
    // Mode 0 allows frame drawing whether or not the frame is active, mode 1 only while it is
    // active, and mode 2 in neither state.
    for (int mode : {0, 1, 2}) {
        map->GetMapSettings()->FramesRedraw = mode;
        map->OnFrameActivate(false);
        EXPECT_EQ(map->CanDrawFramesNow(), mode == 0) << mode;
        map->OnFrameActivate(true);
        EXPECT_EQ(map->CanDrawFramesNow(), mode <= 1) << mode;
    }
}
