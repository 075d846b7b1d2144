// Objects under a window point: hits checked against GEOS, the entry rules (selectable, scale
// range, a layer shown twice, list order) and the layer box index against a plain scan.
#include "mapview/MapInputFixtures.h"

#include "core/GisMain.h"
#include "core/settings/MapSettings.h"
#include "layers/LayerBoxIndex.h"
#include "layers/VectorGeoLayer.h"
#include "mapview/MapLayer.h"
#include "mapview/PlainMap.h"
#include "model/GeosOracle.h"
#include "model/ObjectTestSupport.h"
#include "model/index/VectorObjIndex.h"
#include "model/objects/VectorObject.h"
#include "model/proj/VectorTransformer.h"
#include "render/VectorRenderer.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;
using namespace maptest;

namespace {

// Checks which objects a window point picks and what the map does with them: selection marks,
// clicks, drags, rubber band, panning and wheel zoom. The hit tests build layers of known shapes,
// show and draw them, and compare the uids found with an independent answer, either from GEOS or
// worked out by hand. The box index is compared with a scan of the layer's entries. The overlay
// tests compare the back buffer with the target image below it, and the pointer tests call the
// mouse handlers directly, except the last, which sends Qt events to a real widget.
std::string RingWkt(const Ring& r, bool close)
{
    std::string s = "(";
    // 17 significant digits bring a double back unchanged, so GEOS works on the same coordinates
    // as the layer.
    for (size_t i = 0; i < r.size(); ++i) s += Wkt("%s%.17g %.17g", i ? ", " : "", r[i].first, r[i].second);
    // WKT wants a polygon ring to end on its first point, while a line must not be closed.
    if (close) s += Wkt(", %.17g %.17g", r[0].first, r[0].second);
    return s + ")";
}

// For each point the expected uids are computed per shape and compared as an ordered list. The
// line is hit when it crosses the tolerance box; a polygon is hit when it contains the point or
// has a vertex in that box.
TEST_F(MapHitTest, HitsAgreeWithGeos)
{
    // Window (px, py) lies at map (1000.37 + px, 5200.21 - py).
    auto M = [](double px, double py) { return std::pair{1000.37 + px, 5200.21 - py}; };
    // A band 20 px wide around a hole: (60.5, 30.5) lies in the band and hits, (60.5, 60.5) lies
    // in the hole and does not.
    const std::vector<Ring> holed = {{M(20, 20), M(100, 20), M(100, 100), M(20, 100)},
                                     {M(40, 40), M(80, 40), M(80, 80), M(40, 80)}};
    const std::vector<Ring> line = {{M(110, 20), M(190, 100), M(110, 180)}};
    const std::vector<Ring> triangle = {{M(20, 120), M(100, 120), M(60, 190)}};
    CVectorGeoLayer* layer = NewLayer();
    AddObject(layer, 1, CVectorPrimitive::TYPE_POLYGON, holed);
    AddObject(layer, 2, CVectorPrimitive::TYPE_POLYLINE, line);
    AddObject(layer, 3, CVectorPrimitive::TYPE_POLYGON, triangle);
    Show(layer);
    Draw();

    const std::string wkt[3] = {"POLYGON(" + RingWkt(holed[0], true) + ", " + RingWkt(holed[1], true) + ")",
                                "LINESTRING" + RingWkt(line[0], false), "POLYGON(" + RingWkt(triangle[0], true) + ")"};
    const std::vector<Ring>* shapes[3] = {&holed, &line, &triangle};
    // A distance in pixels. At scale 1 it is the same number in map units, so it can be used on
    // both sides of ToMap.
    const double r = m_map->GetMapSettings()->MaximalDistanceToLine;
    // A fixed seed repeats the same points on each run, so a failure can be reproduced.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> coord(0, 200);
    std::vector<std::pair<double, double>> points = {{60.5, 30.5},  {60.5, 60.5},  {41.3, 41.3},  {98.1, 60.2},
                                                     {103.5, 60.2}, {150.2, 60.1}, {153.1, 60.1}, {60.1, 150.3},
                                                     {60.1, 119.2}, {5.5, 5.5},    {109.1, 181.7}};
    for (int i = 0; i < 300; ++i) points.emplace_back(coord(random), coord(random));
    int hitCount = 0;
    for (auto [px, py] : points) {
        const CVectorPoint p = ToMap(px, py);
        // Window y grows downwards, so py + r gives the smaller map y: a is the box's minimum
        // corner and b its maximum. With r = 2, window (50, 60) gives a = (1048.37, 5138.21) and b
        // = (1052.37, 5142.21).
        const CVectorPoint a = ToMap(px - r, py + r), b = ToMap(px + r, py - r);
        const std::string point = Wkt("POINT(%.17g %.17g)", p.x, p.y);
        const std::string box = Wkt("POLYGON((%.17g %.17g, %.17g %.17g, %.17g %.17g, %.17g %.17g, %.17g %.17g))", a.x, a.y,
                                    b.x, a.y, b.x, b.y, a.x, b.y, a.x, a.y);
        std::vector<int64_t> expected;
        for (int k = 0; k < 3; ++k) {
            bool hit;
            // Index 1 is the polyline. It has no inside, so it is tested with the box instead of
            // the point.
            if (k == 1) {
                hit = m_geos.Intersects(wkt[k], box);
            } else {
                hit = m_geos.Intersects(wkt[k], point);
                // Vertices of the hole count too, so a point in the hole but close to one of its
                // corners is a hit. A point just outside an edge and far from the corners is not.
                for (const Ring& ring : *shapes[k])
                    for (auto [x, y] : ring) hit = hit || (x >= a.x && x <= b.x && y >= a.y && y <= b.y);
            }
            // The shapes were added with uids 1 to 3 in this order, so index k stands for uid k +
            // 1.
            if (hit) expected.push_back(k + 1);
        }
        hitCount += int(expected.size());
        EXPECT_EQ(Hits(px, py), expected) << "at " << px << ", " << py;
    }
    // Without this the test would also pass if both sides found nothing at all.
    EXPECT_GT(hitCount, 50) << "the table must reach the objects";
}

TEST_F(MapHitTest, EntryRulesAndOrder)
{
    // A square of side s with its top left corner at window (px, py); map y falls as window y
    // grows.
    auto square = [](double px, double py, double s) {
        return std::vector<Ring>{{{1000.37 + px, 5200.21 - py}, {1000.37 + px + s, 5200.21 - py},
                                  {1000.37 + px + s, 5200.21 - py - s}, {1000.37 + px, 5200.21 - py - s}}};
    };
    // In window pixels object 1 covers 10 to 60, object 2 covers 20 to 70 and object 7 covers 0 to
    // 100 on both axes, so (40.5, 40.5) lies in all three.
    CVectorGeoLayer* bottom = NewLayer();
    AddObject(bottom, 1, CVectorPrimitive::TYPE_POLYGON, square(10, 10, 50));
    AddObject(bottom, 2, CVectorPrimitive::TYPE_POLYGON, square(20, 20, 50));
    CVectorGeoLayer* top = NewLayer();
    AddObject(top, 7, CVectorPrimitive::TYPE_POLYGON, square(0, 0, 100));
    CVectorMapLayer* first = Show(bottom);
    CVectorMapLayer* second = Show(bottom);
    CVectorMapLayer* upper = Show(top);
    Draw();

    C2DPoint p{40.5, 40.5};
    std::vector<CPlainMap::COFSPElement> hits;
    ASSERT_EQ(m_map->GetObjectsFromScreenPoint(&p, &hits), nullptr);
    // Visiting the lower layer once per entry would give five hits: 1 and 2 twice, and 7.
    ASSERT_EQ(hits.size(), 3u) << "the layer shown twice is visited once";
    EXPECT_EQ(hits[0].m_layer, bottom);
    EXPECT_EQ(hits[2].m_layer, top) << "the topmost entry's hits come last";
    EXPECT_EQ((std::vector<int64_t>{hits[0].m_entry->m_uid, hits[1].m_entry->m_uid, hits[2].m_entry->m_uid}),
              (std::vector<int64_t>{1, 2, 7}));

    // Unselectable: the second entry over the same layer is not a substitute.
    first->m_selectable = false;
    // The lower layer's objects are still found through its second entry. They drop out once both
    // entries are unselectable.
    EXPECT_EQ(Hits(40.5, 40.5), (std::vector<int64_t>{1, 2, 7}));
    second->m_selectable = false;
    EXPECT_EQ(Hits(40.5, 40.5), (std::vector<int64_t>{7}));
    // Out of its scale range (1:3780 here), or hidden: nothing.
    upper->m_minimalDisplayScale = 1e9;
    Draw();
    // Both lower entries are unselectable by now, so object 7 was the one hit left, and an empty
    // list shows that the upper entry is out.
    EXPECT_EQ(Hits(40.5, 40.5), (std::vector<int64_t>{}));
    upper->m_minimalDisplayScale = 0;
    upper->m_show = false;
    Draw();
    EXPECT_EQ(Hits(40.5, 40.5), (std::vector<int64_t>{}));
    upper->m_show = true;
    Draw();
    // An unselectable object is skipped; a tolerance of 0 still tests one pixel around the point.
    top->GetObjectById(7)->m_flags |= VOI_NOT_SELECTABLE;
    EXPECT_EQ(Hits(40.5, 40.5), (std::vector<int64_t>{}));
    first->m_selectable = true;
    m_map->GetMapSettings()->MaximalDistanceToLine = 0;
    // The corner at (10, 10) is 0.5 px away on each axis. From (8.5, 8.5) it is 1.5 px away,
    // outside the one-pixel reach.
    EXPECT_EQ(Hits(9.5, 9.5), (std::vector<int64_t>{1})) << "the corner 0.7 px away";
    EXPECT_EQ(Hits(8.5, 8.5), (std::vector<int64_t>{}));
    EXPECT_EQ(Hits(9.5, 40.5), (std::vector<int64_t>{})) << "a polygon's edge alone is no hit";
}

// Works on the layer alone, without showing or drawing it. After each kind of change the same
// queries are put to the index and to the scan.
TEST_F(MapHitTest, BoxIndexFollowsTheEntries)
{
    CVectorGeoLayer* layer = NewLayer();
    std::mt19937 random(3);
    std::uniform_real_distribution<double> coord(0, 1000), size(0, 30);
    for (int64_t uid = 1; uid <= 3000; ++uid) {
        const double x = coord(random), y = coord(random), w = size(random), h = size(random);
        AddObject(layer, uid, CVectorPrimitive::TYPE_POLYGON, {{{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}}});
    }
    // The reference answer, in block and slot order. The comparisons are strict, so boxes that
    // merely touch the query count as found.
    auto scan = [&](double x0, double y0, double x1, double y1) {
        std::vector<CVectorObjIndex*> out;
        for (auto& block : layer->m_blocks)
            for (uint32_t i = 0; i < block->m_capacity; ++i) {
                CVectorObjIndex* e = &block->m_entries[i];
                if (e->HasGeometry() && !(e->m_xmin > x1 || e->m_ymin > y1 || x0 > e->m_xmax || y0 > e->m_ymax))
                    out.push_back(e);
            }
        return out;
    };
    auto check = [&](const char* when) {
        // A generator of its own with a fixed seed, so each call of check asks the same 200
        // queries, whatever random has produced before.
        std::mt19937 q(11);
        for (int i = 0; i < 200; ++i) {
            const double x = coord(q), y = coord(q), w = size(q) * 3, h = size(q) * 3;
            std::vector<CVectorObjIndex*> got;
            CLayerBoxIndex::For(layer)->Query(x, y, x + w, y + h, false, got);
            // Compares the order as well as the content, so Query must return entries in the
            // scan's order. The failed ASSERT leaves this lambda, not the test.
            ASSERT_EQ(got, scan(x, y, x + w, y + h)) << when << ", query " << i;
        }
    };
    check("built");
    // A moved object, a new one and a deleted one are seen by the next query.
    CVectorObjIndex* moved = layer->GetObjectById(5);
    for (CVectorPoint& v : moved->m_object->m_primitives[0].m_points) v.x += 400, v.y -= 300;
    // Both the scan and the query go by the entry's box. Without this the box would still describe
    // the old position and the move would not be tested.
    moved->CalcMinMax();
    check("moved");
    // The uid is above the 3000 already used. The triangle's box is 500 to 600 on both axes, and
    // the box is what the query is tested against.
    AddObject(layer, 5000, CVectorPrimitive::TYPE_POLYGON, {{{500, 500}, {600, 500}, {600, 600}}});
    check("added");
    ASSERT_EQ(layer->DeleteRecord(layer->GetObjectById(9), nullptr, nullptr), nullptr);
    check("deleted");
}

}  // namespace

namespace {

// Selects one object in each of four layers: editable, read-only, hidden and out of scale range.
// Each getter must then leave out the right ones.
TEST_F(MapOverlay, SelectionCountsAndNodeEditingChoice)
{
    CVectorGeoLayer* editable = NewLayer();
    AddObject(editable, 1, CVectorPrimitive::TYPE_POLYGON, Square(10, 10, 40));
    AddObject(editable, 2, CVectorPrimitive::TYPE_POLYGON, Square(60, 10, 40));
    CVectorGeoLayer* locked = NewLayer();
    AddObject(locked, 5, CVectorPrimitive::TYPE_POLYGON, Square(10, 120, 40));
    CVectorGeoLayer* hidden = NewLayer();
    AddObject(hidden, 8, CVectorPrimitive::TYPE_POLYGON, Square(120, 120, 40));
    CVectorGeoLayer* far = NewLayer();
    AddObject(far, 9, CVectorPrimitive::TYPE_POLYGON, Square(120, 60, 40));
    Show(editable);
    Show(locked)->m_readOnly = true;
    Show(hidden)->m_show = false;
    Show(far)->m_minimalDisplayScale = 1e9;
    editable->SelectObject(editable->GetObjectById(1), true, nullptr);
    locked->SelectObject(locked->GetObjectById(5), true, nullptr);
    hidden->SelectObject(hidden->GetObjectById(8), true, nullptr);
    far->SelectObject(far->GetObjectById(9), true, nullptr);
    ASSERT_TRUE(m_map->SetMode(CPlainMap::MODE_MANAGE_POINTS));
    ASSERT_EQ(m_map->InternalDraw(nullptr, true), nullptr);
    // Objects 1 and 5 count. The read-only layer's object 5 is selected but not editable, which
    // makes the next count 1.
    EXPECT_EQ(m_map->GetSelectedCount(), 2) << "hidden and out-of-scale selections do not count";
    EXPECT_EQ(m_map->GetSelectedEditableCount(), 1);
    EXPECT_EQ(m_map->GetFirstSelectedLayerUid(), editable->m_uid);
    EXPECT_EQ(m_map->GetFirstSelectedObjectUid(), 1);
    EXPECT_EQ(m_map->GetNodeEditObjectUid(), 1) << "the editable one is edited";
    double l, t, r, b;
    // The box is in window pixels and spans objects 1 and 5: from the top of the first at 10 to
    // the bottom of the second at 120 + 40 = 160.
    ASSERT_TRUE(m_map->GetSelectionBox(l, t, r, b));
    EXPECT_NEAR(l, 10, 1e-6);
    EXPECT_NEAR(t, 10, 1e-6);
    EXPECT_NEAR(b, 160, 1e-6);
    // Hidden and out-of-scale selections draw nothing either: back buffer equals the target there.
    const QImage& back = m_map->GetBackBuffer();
    const QImage& target = m_map->GetVectorRenderer()->GetTargetImage();
    // This region holds the hidden object 8 and the next loop's holds object 9, which is out of
    // range.
    for (int y = 120; y < 200; ++y)
        for (int x = 121; x < 200; ++x) ASSERT_EQ(back.pixel(x, y), target.pixel(x, y)) << x << "," << y;
    for (int y = 61; y < 100; ++y)
        for (int x = 121; x < 200; ++x) ASSERT_EQ(back.pixel(x, y), target.pixel(x, y)) << x << "," << y;

    // Two editable selected objects: no node editing.
    editable->SelectObject(editable->GetObjectById(2), true, nullptr);
    // The counts are read after another draw, so that they reflect the new selection.
    ASSERT_EQ(m_map->InternalDraw(nullptr, true), nullptr);
    EXPECT_EQ(m_map->GetSelectedEditableCount(), 2);
    // -1 stands for no object. Earlier two objects were selected as well, but just one was
    // editable, so it is the editable count that decides.
    EXPECT_EQ(m_map->GetNodeEditObjectUid(), -1);
}

// Compares the back buffer with the target pixel by pixel: each one is either untouched or the
// target's colour XORed with the pen.
TEST_F(MapOverlay, MarksAreTheTargetXorThePenAndStayOpaque)
{
    CVectorGeoLayer* layer = NewLayer();
    AddObject(layer, 1, CVectorPrimitive::TYPE_POLYGON, Square(20, 20, 100));
    Show(layer);
    layer->SelectObject(layer->GetObjectById(1), true, nullptr);
    ASSERT_TRUE(m_map->SetMode(CPlainMap::MODE_MANAGE_OBJECTS));
    ASSERT_EQ(m_map->InternalDraw(nullptr, true), nullptr);
    const QImage& back = m_map->GetBackBuffer();
    const QImage& target = m_map->GetVectorRenderer()->GetTargetImage();
    // On a white target this pen gives FF7F7F: red is XORed with 0 and stays, while green and blue
    // turn from FF to 7F.
    const QRgb pen = qRgb(0, 128, 128);
    int marked = 0;
    // Stays two pixels inside the square's edges, which run from 20 to 120, to keep clear of the
    // outline.
    for (int y = 22; y < 118; ++y)
        for (int x = 22; x < 118; ++x) {
            const QRgb b = back.pixel(x, y), s = target.pixel(x, y);
            // XORing two opaque alphas would give 0, so alpha is checked separately and masked out
            // of the colour comparison below.
            ASSERT_EQ(qAlpha(b), 0xFF) << x << "," << y;
            if (b == s) continue;
            ASSERT_EQ(b & 0xFFFFFF, (s ^ pen) & 0xFFFFFF) << x << "," << y;
            ++marked;
        }
    EXPECT_GT(marked, 1000) << "the hatch covers the selected polygon";
    // Corner handles invert the destination; the pass with nothing selected copies the target.
    const RECT h = m_map->GetSelectionControlRect(-1, -1);
    EXPECT_EQ(h.left, 20 - 8 - 5);
    // Samples a point two pixels inside the handle. Inverting turns a white target pixel black.
    EXPECT_EQ(back.pixel(h.left + 2, h.top + 2) & 0xFFFFFF, ~target.pixel(h.left + 2, h.top + 2) & 0xFFFFFF);
    layer->ClearSelection(nullptr);
    ASSERT_EQ(m_map->InternalDraw(nullptr, true), nullptr);
    // QImage counts images of different formats as unequal, so the target is converted to the back
    // buffer's format first.
    EXPECT_EQ(m_map->GetBackBuffer(), m_map->GetVectorRenderer()->GetTargetImage().convertToFormat(back.format()));
    double l, t, r, b;
    EXPECT_FALSE(m_map->GetSelectionBox(l, t, r, b));
}

}  // namespace

namespace {

// Runs the same gesture just below and exactly at the hold time. At 299 the press stays in state 2
// and displaces nothing; at 300 it turns into drag state 3 and displaces once.
TEST_F(MapPointer, HoldTimeSeparatesAClickFromADrag)
{
    struct SCase {
        uint32_t hold;
        int stateDuring;
        int displacements;
    } cases[] = {{299, 2, 0}, {300, 3, 1}};
    for (const SCase& c : cases) {
        // Both cases share one map and one gesture counter, so the count starts again for each.
        m_gesture->m_displacements = 0;
        m_map->OnLButtonDown(30, 30, Qt::NoModifier);
        EXPECT_EQ(Selected(), (std::vector<int64_t>{1})) << "a click on nothing selected selects the topmost hit";
        EXPECT_EQ(m_map->GetDragState(), 2);
        m_map->AdvanceClock(c.hold);
        m_map->OnMouseMove(40, 45, Qt::LeftButton, Qt::NoModifier);
        EXPECT_EQ(m_map->GetDragState(), c.stateDuring) << c.hold;
        if (c.stateDuring == 3) EXPECT_EQ(m_map->m_dragPoint.x, 40);
        m_map->OnLButtonUp(40, 45, Qt::NoModifier);
        EXPECT_EQ(m_map->GetDragState(), 0);
        EXPECT_EQ(m_gesture->m_displacements, c.displacements) << c.hold;
    }
}

TEST_F(MapPointer, ClicksCycleAndRubberBand)
{
    // (70, 70) hits all three; the last hit is the topmost.
    m_map->OnLButtonDown(70, 70, Qt::NoModifier);
    m_map->OnLButtonUp(70, 70, Qt::NoModifier);
    EXPECT_EQ(Selected(), (std::vector<int64_t>{3}));
    // Starting from object 3, the next hits below are 2 and 1; after 1 the choice wraps to the
    // topmost, 3, and goes on to 2.
    const int64_t cycle[] = {2, 1, 3, 2};
    for (int64_t uid : cycle) {
        m_map->OnLButtonDown(70, 70, Qt::ControlModifier);
        m_map->OnLButtonUp(70, 70, Qt::ControlModifier);
        EXPECT_EQ(Selected(), (std::vector<int64_t>{uid})) << "Ctrl-click goes down the hits and wraps";
    }
    // Object 2 is still selected from the last Ctrl-click, and the hit on object 1 joins it.
    m_map->OnLButtonDown(20, 20, Qt::ShiftModifier);
    m_map->OnLButtonUp(20, 20, Qt::ShiftModifier);
    EXPECT_EQ(Selected(), (std::vector<int64_t>{1, 2})) << "Shift adds";
    // Nothing under the pointer: the selection goes, a rubber band follows and selects on release.
    m_map->OnLButtonDown(195, 5, Qt::NoModifier);
    EXPECT_EQ(Selected(), (std::vector<int64_t>{}));
    EXPECT_EQ(m_map->GetDragState(), 1);
    m_map->OnMouseMove(150, 40, Qt::LeftButton, Qt::NoModifier);
    int dots = 0;
    // The band runs from (195, 5) to (150, 40), so column 150 is its left side. The line is
    // dotted, so just some of these 34 pixels differ from the target.
    for (int y = 6; y < 40; ++y)
        dots += m_map->GetBackBuffer().pixel(150, y) != m_map->GetVectorRenderer()->GetTargetImage().pixel(150, y);
    EXPECT_GT(dots, 8) << "the dotted rubber band is drawn";
    // A move that finds the button up ends the gesture (released outside the window).
    m_map->OnMouseMove(250, 40, Qt::NoButton, Qt::NoModifier);
    EXPECT_FALSE(m_map->IsLeftButtonHeld());
    EXPECT_EQ(m_map->GetDragState(), 0);
    EXPECT_EQ(m_gesture->m_rectSelections, 1);
}

// Checks where fixed window points lie on the map after each change of view. The map is redrawn
// before ToMap is asked again.
TEST_F(MapPointer, MoveMapPansAndTheWheelZoomsAboutThePointer)
{
    ASSERT_TRUE(m_map->SetMode(CPlainMap::MODE_MOVE_MAP));
    m_map->OnLButtonDown(100, 100, Qt::NoModifier);
    m_map->OnMouseMove(90, 120, Qt::LeftButton, Qt::NoModifier);
    m_map->OnLButtonUp(90, 120, Qt::NoModifier);
    ASSERT_EQ(m_map->InternalDraw(nullptr, false), nullptr);
    // The pointer went 10 px left and 20 px down, so window (100, 100) now shows what was at (110,
    // 80).
    EXPECT_NEAR(ToMap(100, 100).x, 1000.37 + 110, 1e-9) << "the map followed the pointer 10 px left";
    EXPECT_NEAR(ToMap(100, 100).y, 5200.21 - 80, 1e-9);

    struct SCase {
        // One wheel step of 120 gives 1 + 120 / 240 = 1.5, and zooming out divides by the same
        // number. A delta of 240 gives 2, not 1.5 * 1.5 = 2.25. The cases build on each other, so
        // the factor is taken from the zoom just before.
        int delta;
        double factor;
    } cases[] = {{120, 1.5}, {-120, 1 / 1.5}, {240, 2}};
    for (const SCase& c : cases) {
        const double zoom = m_map->GetZoom();
        const CVectorPoint under = ToMap(37, 141);
        m_map->OnMouseWheel(37, 141, c.delta, Qt::NoModifier);
        ASSERT_EQ(m_map->InternalDraw(nullptr, false), nullptr);
        EXPECT_NEAR(m_map->GetZoom(), zoom * c.factor, 1e-12 * zoom);
        const CVectorPoint after = ToMap(37, 141);
        EXPECT_NEAR(after.x, under.x, 1e-7) << "the point under the pointer stays";
        EXPECT_NEAR(after.y, under.y, 1e-7);
    }
    // 0.9e12 * 1.5 = 1.35e12 is over the upper limit, and 1.1e-12 / 1.5 is below the lower one.
    // The limits come back exactly, so no tolerance is used.
    m_map->SetView(0, 0, 0.9e12);
    m_map->OnMouseWheel(10, 10, 120, Qt::NoModifier);
    EXPECT_EQ(m_map->GetZoom(), 1e12) << "clamped";
    m_map->SetView(0, 0, 1.1e-12);
    m_map->OnMouseWheel(10, 10, -120, Qt::NoModifier);
    EXPECT_EQ(m_map->GetZoom(), 1e-12);
}

}  // namespace

namespace {

// Sends events to the map's widget instead of calling the handlers, so the path from Qt to the map
// is tested as well.
TEST_F(MapPointer, WindowEventsReachTheMapAndADoubleClickIsNoPress)
{
    QWidget parent;
    parent.resize(200, 200);
    ASSERT_TRUE(m_map->CreateFrameWindow(&parent));
    QWidget* w = m_map->GetSafeHwnd();
    ASSERT_NE(w, nullptr);
    w->resize(200, 200);
    parent.show();
    QApplication::processEvents();
    // Set after the window is shown and its pending events are processed, so the view is known
    // whatever they did. The draw follows before the first press.
    m_map->SetView(1000.37, 5200.21, 1);
    Draw();
    // The button that changed and the buttons held are separate: a press lists the left button as
    // held, a release does not.
    auto send = [&](QEvent::Type type, QPointF p, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent e(type, p, w->mapToGlobal(p), button, held, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    };
    send(QEvent::MouseButtonPress, {20, 20}, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(Selected(), (std::vector<int64_t>{1}));
    send(QEvent::MouseButtonRelease, {20, 20}, Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(m_map->IsLeftButtonHeld());
    // Cleared first, so anything selected afterwards could come only from the double click.
    m_layer->ClearSelection(nullptr);
    send(QEvent::MouseButtonDblClick, {20, 20}, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(Selected(), (std::vector<int64_t>{})) << "the double click runs no press";
    EXPECT_FALSE(m_map->IsLeftButtonHeld());
    const double zoom = m_map->GetZoom();
    // The rotation goes in as an angle delta of 120, one step, with an empty pixel delta. It must
    // give the same factor of 1.5 as the direct call.
    QWheelEvent wheel(QPointF(50, 50), w->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &wheel);
    EXPECT_NEAR(m_map->GetZoom(), zoom * 1.5, 1e-12);
}

}  // namespace
