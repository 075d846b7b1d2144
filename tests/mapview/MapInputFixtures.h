// Fixtures of the map-window input suites: a map over test layers whose editing operations
// record that they were called, and helpers to make layers and objects in window terms.
#pragma once
#include "core/GisMain.h"
#include "core/plugins/PluginInfo2.h"
#include "core/settings/MapSettings.h"
#include "layers/VectorGeoLayer.h"
#include "mapview/MapLayer.h"
#include "mapview/PlainMap.h"
#include "model/GeosOracle.h"
#include "model/ObjectTestSupport.h"
#include "model/index/VectorObjIndex.h"
#include "model/objects/VectorObject.h"
#include "model/proj/VectorTransformer.h"
#include "platform/win/WinTypes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace maptest {

using namespace Qt::StringLiterals;

using Ring = std::vector<std::pair<double, double>>;

// Gives tests direct write access to the view and hover fields of the map, so a case can start
// from an exact view or hover state without producing it through mouse input.
class CHitMap : public CPlainMap {
public:
    CHitMap(CGisMain* gis, CMapSettings* s) : CPlainMap(gis, s, u"Карта"_s) {}
    // Assigns the three view fields and nothing else. No drawing happens here, so the fixtures
    // call Draw before they rely on ToMap or on hits.
    void SetView(double x, double y, double zoom)
    {
        m_viewX = x;
        m_viewY = y;
        m_viewScale = zoom;
    }
    void SetHover(int primitive, int before = -1, int after = -1)
    {
        m_hoverPrimitive = primitive;
        m_hoverPointBefore = before;
        m_hoverPointAfter = after;
    }
    CObjectPointState& PointState() { return m_objectPointState; }
};

// Base fixture with a 200 x 200 target at zoom 1. The view origin has fractions, 1000.37 and
// 5200.21, so window points do not fall on whole map coordinates.
class MapHitTest : public EngineTest {
protected:
    std::unique_ptr<CHitMap> m_map;
    CGeosOracle m_geos;

    void SetUp() override
    {
        EngineTest::SetUp();
        m_gis->CreateStandardStyleCatalog();
        m_map = std::make_unique<CHitMap>(m_gis.get(), new CMapSettings);
        m_map->GetMapSettings()->VectorRenderingQuality = 0;
        ASSERT_EQ(m_map->SetTargetSize(200, 200, false), nullptr);
        m_map->SetView(1000.37, 5200.21, 1);
    }
    void TearDown() override
    {
        // The map was built on the raw pointer held by m_gis, so it has to go before the base
        // fixture takes the engine down.
        m_map.reset();
        EngineTest::TearDown();
    }
    CVectorGeoLayer* NewLayer()
    {
        CVectorGeoLayer* layer = m_gis->CreateTemporaryGeoLayer(u"слой"_s, nullptr);
        EXPECT_NE(layer, nullptr);
        layer->m_type = CGeoLayer::TYPE_VECTOR;
        return layer;
    }
    // One object of one primitive (polygon parts or a polyline) in map coordinates.
    CVectorObject* AddObject(CVectorGeoLayer* layer, int64_t uid, int type, const std::vector<Ring>& parts)
    {
        CVectorObject* o = layer->CreateNewObject(uid, nullptr, 1);
        // Initialize wants the total over all parts: parts of 4 and 3 points give a count of 7 and
        // part sizes 4 and 3.
        int count = 0;
        for (const Ring& r : parts) count += int(r.size());
        CVectorPrimitive p;
        p.Initialize(type, count, int(parts.size()));
        // Emptied so that push_back starts at index 0. Anything Initialize left here would
        // otherwise stand before the real points and break the match with the part sizes.
        p.m_points.clear();
        for (size_t k = 0; k < parts.size(); ++k) {
            p.m_partSizes[k] = int(parts[k].size());
            for (auto [x, y] : parts[k]) p.m_points.push_back(CVectorPoint{x, y, 0, 0});
        }
        o->m_primitives.push_back(std::move(p));
        o->m_style.SetPolyFillStyleSolid(0xFF00FF00);
        // The extent is computed last, from the points now in the object. Computed before the
        // primitive was added, it could not cover them.
        o->m_entry->CalcMinMax();
        return o;
    }
    CVectorMapLayer* Show(CVectorGeoLayer* layer)
    {
        CVectorMapLayer* e = CVectorMapLayer::sCreate(layer);
        m_map->AddLayer(e, false);
        return e;
    }
    // Takes window coordinates and returns the uids in the order the map reports them. They are
    // not sorted, so a test can check the order as well.
    std::vector<int64_t> Hits(double x, double y)
    {
        C2DPoint p{x, y};
        std::vector<CPlainMap::COFSPElement> hits;
        EXPECT_EQ(m_map->GetObjectsFromScreenPoint(&p, &hits), nullptr);
        std::vector<int64_t> uids;
        for (const auto& h : hits) uids.push_back(h.m_entry->m_uid);
        return uids;
    }
    // A failed assertion marks the test as fatally failed but returns from Draw alone; the caller
    // runs on unless it checks HasFatalFailure.
    void Draw() { ASSERT_EQ(m_map->InternalDraw(nullptr, false), nullptr); }
    // Window point to map point through the map's own transformer.
    CVectorPoint ToMap(double x, double y)
    {
        C2DPoint w{x, y};
        CVectorPoint m;
        m_map->GetBaseTransformer()->ScreenToMapD(&w, &m);
        return m;
    }
};

class MapOverlay : public MapHitTest {
protected:
    void SetUp() override
    {
        MapHitTest::SetUp();
        // The hook is a static member, so it applies to each map of the process and not just to
        // the one in this fixture.
        CPlainMap::SHooks::sm_drawOverlays = &CPlainMap::DrawOverlays;
    }
    // Takes the upper left corner and the side in window pixels. Map y grows upwards while window
    // y grows downwards, hence the subtraction: Square(10, 10, 80) spans x 1010.37 to 1090.37 and
    // y 5190.21 down to 5110.21. The origin must equal the one given to SetView, or the squares
    // shift in the window. The first corner is not repeated at the end.
    std::vector<Ring> Square(double px, double py, double s)
    {
        return {{{1000.37 + px, 5200.21 - py}, {1000.37 + px + s, 5200.21 - py}, {1000.37 + px + s, 5200.21 - py - s},
                 {1000.37 + px, 5200.21 - py - s}}};
    }
};

// Records the editing operations the gestures end in (by name, in order) and the commands
// posted to the map window.
class CGestureMap : public CHitMap {
public:
    // Counted apart from m_calls, so it survives a test clearing that list between cases.
    int m_rectSelections = 0;
    int m_displacements = 0;
    std::vector<std::string> m_calls;
    std::vector<unsigned> m_commands;
    // The points EndObjectCreating found (it ends digitising as the real one does).
    std::vector<CVectorPoint> m_created;
    bool m_hasText = false;
    CGestureMap(CGisMain* gis, CMapSettings* s) : CHitMap(gis, s) {}
    // Compares whole names, so counting "SelectByRect" leaves out the toggling variant, recorded
    // as "SelectByRect+".
    int Count(const std::string& name) const { return int(std::count(m_calls.begin(), m_calls.end(), name)); }
    CGisError* SelectByRect(bool toggle) override
    {
        ++m_rectSelections;
        m_calls.push_back(toggle ? "SelectByRect+" : "SelectByRect");
        return nullptr;
    }
    CGisError* SelectByPoly(bool) override
    {
        m_calls.push_back("SelectByPoly");
        return nullptr;
    }
    CGisError* DisplaceSelectedObjects() override
    {
        ++m_displacements;
        m_calls.push_back("DisplaceSelectedObjects");
        return nullptr;
    }
    CGisError* DeleteSelectedObjects() override
    {
        m_calls.push_back("DeleteSelectedObjects");
        return nullptr;
    }
    void OnObjectStyle() override { m_calls.push_back("OnObjectStyle"); }
    bool EditSelectedText() override
    {
        m_calls.push_back("EditSelectedText");
        return m_hasText;
    }
    void EndObjectCreating(int) override
    {
        m_calls.push_back("EndObjectCreating");
        // m_current is the index of the last point in use: 2 means three points, and -1 means
        // none. Points stored beyond it are not copied.
        const int used = GetNewObjectPoints().m_current + 1;
        m_created.assign(GetNewObjectPoints().m_points.begin(), GetNewObjectPoints().m_points.begin() + std::max(used, 0));
        if (m_mode == MODE_CREATE_OBJECT && m_dragState == 20) m_dragState = 0;
        // Must follow the copy into m_created, since the reset drops the points.
        GetNewObjectPoints().Reset();
    }
    void NodeHover(Qt::KeyboardModifiers) override { m_calls.push_back("NodeHover"); }
    // The state the node press leaves (1 rubber band, 10 on a selected node, 12 on a segment).
    int m_nodePressState = 1;
    void NodePress(Qt::KeyboardModifiers) override
    {
        m_calls.push_back("NodePress");
        // Sets the drag state by hand, so that the moves and the release that follow run the
        // branch a test wants without a real node under the cursor.
        m_dragState = m_nodePressState;
    }
    // Base and base angle of each 45-degree constraint asked for.
    std::vector<std::pair<C2DPoint, double>> m_adjusts;
    void AdjustDstPointStrictTo45Degrees(C2DPoint base, double baseAngle) override
    {
        // Records the request and leaves the destination point as it was, so constrained
        // coordinates cannot be checked through this map.
        m_adjusts.emplace_back(base, baseAngle);
    }
    void SetKind(int kind) { m_newObjectKind = kind; }
    void NodeRectangleSelection(bool) override { m_calls.push_back("NodeRectangleSelection"); }
    void MoveSelectedNodes() override { m_calls.push_back("MoveSelectedNodes"); }
    void InsertHoveredNode() override { m_calls.push_back("InsertHoveredNode"); }
    void SlideSelectedNodes() override { m_calls.push_back("SlideSelectedNodes"); }
    void EditSelectedNodeCoordinates() override { m_calls.push_back("EditSelectedNodeCoordinates"); }
    void DeleteSelectedPoints() override { m_calls.push_back("DeleteSelectedPoints"); }
    void DeleteAllPointsAtSelectedLocations() override { m_calls.push_back("DeleteAllPointsAtSelectedLocations"); }
    void OnContinueDigitizingExistingObject() override { m_calls.push_back("OnContinueDigitizingExistingObject"); }
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        // Noted on arrival and then passed on to the base class. A posted command shows up here
        // once the event queue has run.
        if (message == WM_COMMAND) m_commands.push_back(unsigned(wParam));
        return CHitMap::WindowProc(message, wParam, lParam);
    }
};

// Records the points a plug-in receives and the changes it is told of.
class CPointsPlugin : public CPluginInfo2 {
public:
    struct SAnswer {
        std::vector<CVectorPoint> points;
        // Tells a null pointer from an array of zero points; in both cases the points vector is
        // empty.
        bool null;
    };
    std::vector<SAnswer> m_answers;
    std::vector<int> m_changes;
    explicit CPointsPlugin(CGisMain* gis) : CPluginInfo2(gis, nullptr) {}
    // A kind to ask for again from inside the answer (0 none), once.
    int m_askAgain = 0;
    void OnPluginObtainPointsResult(CPlainMap* map, const CVectorPoint* points, int count) override
    {
        m_answers.push_back({points ? std::vector<CVectorPoint>(points, points + count) : std::vector<CVectorPoint>{},
                             points == nullptr});
        if (points && m_askAgain) {
            const int kind = m_askAgain;
            // Cleared before the new request, so an answer that arrives during the nested call
            // does not ask again and recurse.
            m_askAgain = 0;
            ObtainMapPoints(map, kind, QString(), nullptr);
        }
    }
    void OnObjectChanged(int sourceType, void*, int code, CUndoInstance*) override
    {
        if (sourceType == 1) m_changes.push_back(code);
    }
};

// Adds a recording map with three overlapping squares, at window pixels 10 to 90, 50 to 130 and 60
// to 140 on both axes. Point (20, 20) lies on object 1 alone, (70, 70) on all three, and (195, 5)
// on none.
class MapPointer : public MapOverlay {
protected:
    CGestureMap* m_gesture = nullptr;
    CVectorGeoLayer* m_layer = nullptr;
    void SetUp() override
    {
        MapOverlay::SetUp();
        auto* map = new CGestureMap(m_gis.get(), new CMapSettings);
        // Replaces the map of the base fixture. m_gesture points to the same object and dangles
        // once m_map is reset; size and view must be set again because the new map starts without
        // them.
        m_map.reset(map);
        m_gesture = map;
        ASSERT_EQ(m_map->SetTargetSize(200, 200, false), nullptr);
        m_map->SetView(1000.37, 5200.21, 1);
        // From here on time moves through AdvanceClock, which makes delays and scroll distances
        // exact.
        m_map->UseManualClock(1000);
        m_layer = NewLayer();
        AddObject(m_layer, 1, CVectorPrimitive::TYPE_POLYGON, Square(10, 10, 80));
        AddObject(m_layer, 2, CVectorPrimitive::TYPE_POLYGON, Square(50, 50, 80));
        AddObject(m_layer, 3, CVectorPrimitive::TYPE_POLYGON, Square(60, 60, 80));
        Show(m_layer);
        Draw();
        ASSERT_TRUE(m_map->SetMode(CPlainMap::MODE_MANAGE_OBJECTS));
        m_plugin = std::make_unique<CPointsPlugin>(m_gis.get());
        ASSERT_TRUE(m_gis->PluginAddVirtual(m_plugin.get()));
    }
    void TearDown() override
    {
        m_map.reset();
        // The plug-in was registered by raw pointer, so it is removed while both it and the engine
        // still exist, and destroyed afterwards.
        m_gis->PluginRemoveVirtual(m_plugin.get());
        m_plugin.reset();
        MapOverlay::TearDown();
    }
    std::unique_ptr<CPointsPlugin> m_plugin;
    void Click(int x, int y, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        // The move without a button comes first so that the hover state belongs to the point being
        // pressed. Drag has no such move and starts from whatever hover state is there.
        m_map->OnMouseMove(x, y, Qt::NoButton, mods);
        m_map->OnLButtonDown(x, y, mods);
        m_map->OnLButtonUp(x, y, mods);
    }
    void Drag(int x0, int y0, int x1, int y1, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        m_map->OnLButtonDown(x0, y0, mods);
        m_map->OnMouseMove(x1, y1, Qt::LeftButton, mods);
        m_map->OnLButtonUp(x1, y1, mods);
    }
    std::vector<int64_t> Selected()
    {
        // The list is brought up to date before it is read, and the uids are sorted below so that
        // comparisons do not depend on the order of selection.
        m_layer->UpdateSelectedObjectsList(true);
        std::vector<int64_t> uids;
        for (CVectorObjIndex* e : m_layer->m_selection) uids.push_back(e->m_uid);
        std::sort(uids.begin(), uids.end());
        return uids;
    }
};


}  // namespace maptest
