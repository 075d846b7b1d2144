// Snapping: vertices against grid nodes and lines, the digitised polygon's own points, the
// exact search, the Shift constraints and tracing along an existing ring.
#include "MapEditFixture.h"

#include <cmath>

namespace {

// Checks which point the map chooses when a pointer comes near existing geometry. Most tests add
// objects to a layer, draw the map and then either ask for a snap directly or move the mouse over
// an opened window. The answer shows in the resulting point and in m_snapMarkerKind: 1 for a
// vertex or grid node, 2 for a line, 0 for a miss. Coordinates are window pixels with y downwards,
// while stored points have y upwards on a map 200 units high, so window y 50 is map y 150.
class MapSnap : public MapEditTest {
protected:
    C2DPoint Snap(double x, double y, bool* snapped = nullptr, std::vector<CVectorObject::CSnapPoint>* list = nullptr,
                  bool exact = false)
    {
        const C2DPoint p{x, y};
        C2DPoint out;
        // After a miss only the flag counts; callers compare the returned point just where they
        // expect a hit.
        const bool r = m_map->SnapToMap(&p, &out, true, list, exact, false);
        if (snapped) *snapped = r;
        return out;
    }
};

TEST_F(MapSnap, GridNodeWinsTiesWithVertices)
{
    CVectorGeoLayer* layer = NewLayer(u"grid"_s);
    // A vertex as near as the grid node (20, 20) to the pointer (23, 23), and one nearer.
    Add(layer, CVectorPrimitive::TYPE_POLYLINE, {{{26, 26}, {60, 90}}});
    Draw();
    CMapSettings* s = m_map->GetMapSettings();
    s->ShowGrid = true;
    // From (23, 23) the node (20, 20) and the vertex (26, 26) are both 4.24 pixels away. From
    // (23.5, 23.5) the vertex is 3.54 away and the node 4.95. With step 50 the nearest node, (0,
    // 0), is over 32 pixels away.
    struct SCase {
        double step;
        double x, y;
        C2DPoint expected;
    } cases[] = {
        {10, 23, 23, {20, 20}},      // tie: the grid node
        {10, 23.5, 23.5, {26, 26}},  // the vertex is strictly nearer
        {0, 23, 23, {26, 26}},       // no grid step: no grid snapping
        {50, 23, 23, {26, 26}},      // grid node out of reach
    };
    for (const SCase& c : cases) {
        // Static storage lets the lambda below read the step without a capture.
        static double step;
        step = c.step;
        CPlainMap::SHooks::sm_getGridStep = [](CPlainMap*) { return step; };
        bool snapped = false;
        const C2DPoint out = Snap(c.x, c.y, &snapped);
        EXPECT_TRUE(snapped);
        EXPECT_NEAR(out.x, c.expected.x, 1e-9) << c.step;
        EXPECT_NEAR(out.y, c.expected.y, 1e-9) << c.step;
        EXPECT_EQ(m_map->m_snapMarkerKind, 1);
    }
    // The step is still 50, so (150, 150) is itself a grid node and would be hit if a hidden grid
    // still counted.
    s->ShowGrid = false;
    bool snapped = true;
    Snap(150, 150, &snapped);
    EXPECT_FALSE(snapped);
    EXPECT_EQ(m_map->m_snapMarkerKind, 0);
}

TEST_F(MapSnap, VertexSixPixelsAwayBeatsLineOnePixelAway)
{
    CVectorGeoLayer* layer = NewLayer(u"lines"_s);
    Add(layer, CVectorPrimitive::TYPE_POLYLINE, {{{0, 100}, {200, 100}}});
    Add(layer, CVectorPrimitive::TYPE_POINT, {{{100, 107}, {120, 107}}});
    Draw();
    bool snapped = false;
    // The line is 1 pixel away and the vertex (100, 107) 6 pixels, so a choice by distance alone
    // would return (100, 100).
    const C2DPoint v = Snap(100, 101, &snapped);
    EXPECT_TRUE(snapped);
    EXPECT_NEAR(v.x, 100, 1e-9);
    EXPECT_NEAR(v.y, 107, 1e-9);
    // Lines alone: the nearest point on the segment; the point symbol has no line.
    CPlainMap::SSnapToLineParams line;
    line.m_point = C2DPoint{100.4, 102.5};
    line.m_updateMarker = true;
    ASSERT_TRUE(m_map->SnapToLine(line));
    EXPECT_NEAR(line.m_out.x, 100.4, 1e-9);
    EXPECT_NEAR(line.m_out.y, 100, 1e-9);
    EXPECT_EQ(m_map->m_snapMarkerKind, 2);
    // 2.5 pixels from the line was a hit and 5 is a miss, although a vertex was accepted at 6:
    // lines have the shorter reach. The miss also clears the marker left by the hit.
    line.m_point = C2DPoint{100, 95};
    EXPECT_FALSE(m_map->SnapToLine(line));
    EXPECT_EQ(m_map->m_snapMarkerKind, 0);
}

TEST_F(MapSnap, DigitisedPolygonOffersItsFirstPointsOnly)
{
    CVectorGeoLayer* layer = NewLayer(u"own"_s);
    Draw();
    m_map->SetTarget(layer->m_uid);
    Digitise(2, {{10, 10}, {100, 10}, {100, 100}, {40, 150}});
    // Each pointer is 2 pixels off its point in x and in y, a distance of 2.83, so only the order
    // of digitising decides: the first two points attract, the third and fourth do not.
    struct SCase {
        double x, y;
        bool snapped;
    } cases[] = {{12, 12, true}, {98, 12, true}, {98, 98, false}, {42, 148, false}};
    for (const SCase& c : cases) {
        bool snapped = false;
        const C2DPoint out = Snap(c.x, c.y, &snapped);
        EXPECT_EQ(snapped, c.snapped) << c.x << "," << c.y;
        if (c.snapped) EXPECT_NEAR(std::hypot(out.x - c.x, out.y - c.y), std::sqrt(8.0), 1e-9);
    }
    // Outside digitising the points are nobody's vertices.
    m_map->SetState(CPlainMap::MODE_MANAGE_OBJECTS, 0);
    bool snapped = true;
    Snap(12, 12, &snapped);
    EXPECT_FALSE(snapped);
}

TEST_F(MapSnap, ExactSearchAtZeroFindsOnlyExactVertices)
{
    CVectorGeoLayer* layer = NewLayer(u"zero"_s);
    // Map x 0 exactly, and one a trillionth away; map y 150.
    CVectorObject* a = Add(layer, CVectorPrimitive::TYPE_POLYLINE, {{{0, 50}, {50, 90}}});
    CVectorObject* b = Add(layer, CVectorPrimitive::TYPE_POLYLINE, {{{1e-12, 50}, {60, 20}}});
    Draw();
    std::vector<CVectorObject::CSnapPoint> list;
    bool snapped = false;
    Snap(0, 50, &snapped, &list, true);
    EXPECT_TRUE(snapped);
    // A difference of 1e-12 is enough to shut out the second line, so the exact search allows no
    // rounding margin.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].m_entry, a->m_entry);
    EXPECT_EQ(list[0].m_point, 0);
    // Not exact: both, within the tolerance.
    Snap(0, 50, &snapped, &list, false);
    // The same list is passed again and holds 2 entries, not 3, so a search starts it afresh.
    EXPECT_EQ(list.size(), 2u);
    (void)b;
}

TEST_F(MapSnap, ShiftStepsOf45Degrees)
{
    const C2DPoint base{100, 100};
    const double r = std::sqrt(181.0), h = r / std::sqrt(2.0);
    const double up = M_PI / 6;  // a previous segment rising at 30 degrees
    // Horizontal and vertical results keep the pointer's own x or y: (10, 3) gives x 110, not 100
    // plus its length 10.44. The diagonal keeps the distance: (10, 9) has length 13.45, so both
    // offsets become 9.51. With the segment at 30 degrees the allowed directions shift along with
    // it, and 57.3 degrees goes to 60.
    struct SCase {
        double dx, dy, b;
        C2DPoint expected;
    } cases[] = {
        {10, 3, 0, {110, 100}},
        {10, 9, 0, {100 + h, 100 + h}},
        {-3, -10, 0, {100, 90}},
        // Relative to the previous segment: straight on, and a right angle to it.
        {20 * std::cos(-0.4), 20 * std::sin(-0.4), up, {100 + 20 * std::cos(-up), 100 + 20 * std::sin(-up)}},
        {20 * std::cos(1.0), 20 * std::sin(1.0), up, {100 + 20 * std::cos(M_PI / 2 - up), 100 + 20 * std::sin(M_PI / 2 - up)}},
    };
    for (const SCase& c : cases) {
        m_map->m_dragPoint = C2DPoint{base.x + c.dx, base.y + c.dy};
        // Set beforehand to show that the adjustment clears it.
        m_map->m_snapMarkerKind = 1;
        m_map->AdjustDstPointStrictTo45Degrees(base, c.b);
        EXPECT_NEAR(m_map->m_dragPoint.x, c.expected.x, 1e-9) << c.dx << "," << c.dy;
        EXPECT_NEAR(m_map->m_dragPoint.y, c.expected.y, 1e-9) << c.dx << "," << c.dy;
        EXPECT_EQ(m_map->m_snapMarkerKind, 0);
    }
}

// From (20, 20) to (180, 180) both ways round the ring measure 320, which makes a tie. To (100,
// 180) it is 400 forwards and 240 backwards, so the trace runs backwards there without Alt.
TEST_F(MapSnap, TracingTakesTheShorterWayAndAltTheLonger)
{
    CVectorGeoLayer* layer = NewLayer(u"ring"_s);
    const Ring ring = {{20, 20}, {100, 20}, {180, 20}, {180, 180}, {100, 180}, {20, 180}};
    Add(layer, CVectorPrimitive::TYPE_POLYGON, {ring});
    Draw();
    OpenWindow();
    m_map->SetTargetLayer(layer->m_uid);
    m_map->GetMapSettings()->SnapMode = 1;
    m_map->SetCreateNewObjectMode(3);
    ASSERT_EQ(m_map->GetMode(), CPlainMap::MODE_CREATE_OBJECT);
    // The first point snaps onto the ring's first vertex.
    Click(21.5, 20.5);
    ASSERT_EQ(m_map->GetDragState(), 20);
    auto traced = [&] {
        Ring r;
        const auto& pts = m_map->GetNewObjectPoints();
        // The trace lies strictly between the last placed point, m_current, and the final element,
        // which follows the pointer.
        for (int i = pts.m_current + 1; i + 1 < pts.GetCount(); ++i)
            r.emplace_back(pts.m_points[size_t(i)].x, 200 - pts.m_points[size_t(i)].y);
        return r;
    };
    MoveTo(181, 179, Qt::ControlModifier);
    EXPECT_EQ(traced(), (Ring{{100, 20}, {180, 20}, {180, 180}})) << "ties go forward";
    MoveTo(181, 179, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(traced(), (Ring{{20, 180}, {100, 180}, {180, 180}}));
    MoveTo(181, 179);
    EXPECT_TRUE(traced().empty()) << "without Ctrl no trace";
    // 40 pixels from the ring there is nothing to trace to, even with Ctrl held.
    MoveTo(60, 60, Qt::ControlModifier);
    EXPECT_TRUE(traced().empty());
    // The next press makes the traced points placed; a double click ends the line.
    MoveTo(100, 181, Qt::ControlModifier);
    EXPECT_EQ(traced(), (Ring{{20, 180}, {100, 180}}));
    DoubleClick(100, 181, Qt::ControlModifier);
    Save(layer);
    auto stored = Stored(layer);
    ASSERT_EQ(stored.size(), 2u);
    // The new line has the highest key, hence rbegin. The double click leaves no repeated end
    // point.
    EXPECT_EQ(Window(stored.rbegin()->second[0]), (Ring{{20, 20}, {20, 180}, {100, 180}}));
}

TEST_F(MapSnap, PointerPrefersVerticesThenLinesInSnapModeTwo)
{
    CVectorGeoLayer* layer = NewLayer(u"lines"_s);
    Add(layer, CVectorPrimitive::TYPE_POLYLINE, {{{0, 100}, {200, 100}}});
    Add(layer, CVectorPrimitive::TYPE_POINT, {{{100, 107}, {120, 107}}});
    Draw();
    OpenWindow();
    m_map->GetMapSettings()->SnapMode = 2;
    struct SCase {
        C2DPoint pointer, current;
        int marker;
    } cases[] = {{{100, 101}, {100, 107}, 1}, {{140, 102}, {140, 100}, 2}, {{140, 120}, {140, 120}, 0}};
    for (const SCase& c : cases) {
        MoveTo(c.pointer.x, c.pointer.y);
        EXPECT_NEAR(m_map->m_currentPoint.x, c.current.x, 1e-9) << c.pointer.x << "," << c.pointer.y;
        EXPECT_NEAR(m_map->m_currentPoint.y, c.current.y, 1e-9) << c.pointer.x << "," << c.pointer.y;
        EXPECT_EQ(m_map->m_snapMarkerKind, c.marker);
    }
    m_map->GetMapSettings()->SnapMode = 1;
    MoveTo(140, 102);
    EXPECT_NEAR(m_map->m_currentPoint.y, 102, 1e-9) << "lines only in mode 2";
}

}  // namespace
