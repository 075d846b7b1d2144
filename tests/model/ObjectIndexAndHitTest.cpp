// Index entries (flags, slots, boxes, blocks) and the hit tests as tables.
#include "model/index/VectorObjIndex.h"
#include "model/objects/ObjectHooks.h"
#include "model/objects/VectorObject.h"
#include "render/VectorRenderer.h"
#include "render/VectorRendererParams.h"

#include <QtEndian>
#include <cmath>
#include <gtest/gtest.h>

namespace {

TEST(ObjectIndexTest, FreshEntryFlagsAndPredicates)
{
    // The box starts as NaN, so an entry without one can't pass for a box at the origin.
    CVectorObjIndex e;
    EXPECT_EQ(e.m_uid, -1);
    EXPECT_TRUE(std::isnan(e.m_xmin) && std::isnan(e.m_ymin) && std::isnan(e.m_xmax) && std::isnan(e.m_ymax));
    EXPECT_EQ(e.m_flags, VOI_FREE);
    EXPECT_FALSE(e.HasGeometryOrAttributes());

    e.m_flags = VOI_SKIPPED | VOI_SELECTED;
    e.m_mapPosition = 100;
    e.m_tabPosition = 200;
    EXPECT_FALSE(e.HasGeometry());
    EXPECT_TRUE(e.HasGeometryNoSkip());
    EXPECT_FALSE(e.HasAttributes());
    EXPECT_TRUE(e.HasAttributesNoSkip());
    // Assigning drops VOI_SKIPPED, so the geometry shows again. The attributes stay hidden even
    // from the NoSkip form although m_tabPosition is still 200: the deleted flag outweighs the
    // position.
    e.m_flags = VOI_TAB_DELETED;
    EXPECT_TRUE(e.HasGeometry());
    EXPECT_FALSE(e.HasAttributesNoSkip());

    // The tree flag is a two-bit number at the top of m_flags: 1 is stored as 1 << 30. Going from
    // 3 to 1 must clear bit 31 and leave the low flags alone.
    e.m_flags = VOI_SELECTED;
    e.treeSetFlag(3);
    EXPECT_EQ(e.treeGetFlag(), 3);
    EXPECT_TRUE(e.IsSelected());
    e.treeSetFlag(1);
    EXPECT_EQ(e.m_flags, VOI_SELECTED | 0x40000000u);
}

TEST(ObjectIndexTest, SlotConversion)
{
    CVectorObjIndex e;
    e.m_uid = -3;
    e.m_xmin = 1, e.m_ymin = 2, e.m_xmax = 3, e.m_ymax = 4;
    e.m_mapPosition = 0x123456789A;
    e.m_tabPosition = 0x55;
    e.m_flags = VOI_HAS_TEXT;
    CIndexFileRecord slot;
    e.WriteToFileFormat(&slot);
    // Bit 63 of the map position carries the has-text flag: 0x8000000000000000 | 0x123456789A.
    // Reading the raw bytes pins the file layout, which a round trip alone could not.
    EXPECT_EQ(qFromLittleEndian<uint64_t>(slot.bytes + 40), 0x800000123456789Aull);
    EXPECT_EQ(qFromLittleEndian<double>(slot.bytes + 16), 2.0);
    CVectorObjIndex back;
    // No flags to start with, so VOI_HAS_TEXT can only come from the slot.
    back.m_flags = 0;
    back.ReadFromFileFormat(&slot);
    EXPECT_EQ(back.m_uid, -3);
    EXPECT_EQ(back.m_mapPosition, 0x123456789A);
    EXPECT_EQ(back.m_tabPosition, 0x55);
    EXPECT_EQ(back.m_ymax, 4);
    EXPECT_TRUE(back.m_flags & VOI_HAS_TEXT);
    // Has-text with both positions 0 leaves bit 63 clear; a clear bit does not clear the flag.
    e.m_mapPosition = e.m_tabPosition = 0;
    e.WriteToFileFormat(&slot);
    EXPECT_EQ(qFromLittleEndian<uint64_t>(slot.bytes + 40), 0u);
    // back still has the flag from the read above. Whoever reuses an entry for another record must
    // reset m_flags first if the old flag is not to survive.
    back.ReadFromFileFormat(&slot);
    EXPECT_TRUE(back.m_flags & VOI_HAS_TEXT);
}

TEST(ObjectIndexTest, BoxesFromObjects)
{
    CVectorObjIndex e;
    // The constructor hooks the object into the entry, which deletes it in Free, so the test needs
    // no delete.
    auto* o = new CVectorObject(&e, nullptr);
    e.CalcMinMax();
    EXPECT_TRUE(std::isnan(e.m_xmin));  // no primitives: the box stays
    o->CreatePrimitives(1);
    CVectorPrimitive& p = *o->GetPrimitive(0);
    // Point 1 sets the size of the symbol around point 0: (0, 0) and (1, 0) are 1 apart, so the
    // box runs from -1 to 1 on both axes.
    p.Initialize(CVectorPrimitive::TYPE_POINT, 2, 1);
    p.m_points[1] = CVectorPoint{1, 0, 0, 0};
    e.CalcMinMax();
    EXPECT_EQ(e.m_xmin, -1);
    EXPECT_EQ(e.m_ymin, -1);
    EXPECT_EQ(e.m_xmax, 1);
    EXPECT_EQ(e.m_ymax, 1);
    EXPECT_FALSE(e.m_flags & VOI_HAS_TEXT);
    o->CreatePrimitives(2);
    o->GetPrimitive(0)->Initialize(CVectorPrimitive::TYPE_POLYLINE, 2, 1);
    o->GetPrimitive(0)->m_points[1] = CVectorPoint{5, -2, 0, 0};
    o->GetPrimitive(1)->InitializeForText();
    CTextPrimitive& t = *o->GetPrimitive(1)->m_textPart;
    t.m_x1 = 2, t.m_y1 = 1, t.m_x2 = 8, t.m_y2 = 3;
    // The box joins both primitives: the line from (0, 0) to (5, -2) gives the lowest y, the text
    // rectangle the largest x and y. CalcMinMax also sets VOI_HAS_TEXT on the way.
    e.CalcMinMax();
    EXPECT_EQ(e.m_xmax, 8);
    EXPECT_EQ(e.m_ymin, -2);
    EXPECT_EQ(e.m_ymax, 3);
    EXPECT_TRUE(e.m_flags & VOI_HAS_TEXT);
    e.Free();  // deletes the object
    EXPECT_EQ(e.m_object, nullptr);
    EXPECT_EQ(e.m_flags, VOI_FREE);
}

TEST(ObjectIndexTest, BlockIsOnePieceOfInitialisedEntries)
{
    CVectorObjIndexBlock block;
    block.Allocate(2048);
    EXPECT_EQ(block.m_capacity, 2048u);
    EXPECT_EQ(block.m_used, 0u);
    // Contiguous: the last entry lies 2047 entries after the first.
    EXPECT_EQ(reinterpret_cast<char*>(&block.m_entries[2047]) - reinterpret_cast<char*>(&block.m_entries[0]),
              ptrdiff_t(2047 * sizeof(CVectorObjIndex)));
    EXPECT_EQ(block.m_entries[1000].m_uid, -1);
    EXPECT_EQ(block.m_entries[2047].m_flags, VOI_FREE);
    // Nothing here raises m_used, so the object hangs on an entry outside the used count.
    new CVectorObject(&block.m_entries[5], nullptr);
    block.Free();  // frees the object too (leak checkers would tell)
    EXPECT_EQ(block.m_entries, nullptr);
}

// ---- hit tests --------------------------------------------------------------------------

SVectorObjectPointData At(double x, double y, double tolerance)
{
    SVectorObjectPointData d;
    d.m_point = CVectorPoint{x, y, 0, 0};
    d.m_boxMin = CVectorPoint{x - tolerance, y - tolerance, 0, 0};
    d.m_boxMax = CVectorPoint{x + tolerance, y + tolerance, 0, 0};
    return d;
}

// A square ring with a square hole, a polyline, a point and a text.
struct Scene {
    // Must stay above o: members are initialised in the order of their declaration, and o's
    // initialiser takes the address of entry.
    CVectorObjIndex entry;
    CVectorObject* o = new CVectorObject(&entry, nullptr);
    Scene()
    {
        o->CreatePrimitives(4);
        // The tables below name primitives by index, so the order matters: 0 ring, 1 polyline, 2
        // point, 3 text. Points 0 to 3 form the outer ring and 4 to 7 the hole. Neither repeats
        // its first point; the closing edge is implied.
        CVectorPrimitive& poly = *o->GetPrimitive(0);
        poly.Initialize(CVectorPrimitive::TYPE_POLYGON, 0, 0);
        poly.m_partSizes = {4, 4};
        poly.m_points = {{0, 0, 0, 0},   {10, 0, 0, 0}, {10, 10, 0, 0}, {0, 10, 0, 0},
                         {4, 4, 0, 0},   {6, 4, 0, 0},  {6, 6, 0, 0},   {4, 6, 0, 0}};
        CVectorPrimitive& line = *o->GetPrimitive(1);
        line.Initialize(CVectorPrimitive::TYPE_POLYLINE, 0, 0);
        line.m_partSizes = {3};
        line.m_points = {{20, 0, 0, 0}, {30, 0, 0, 0}, {30, 10, 0, 0}};
        CVectorPrimitive& point = *o->GetPrimitive(2);
        point.Initialize(CVectorPrimitive::TYPE_POINT, 0, 0);
        point.m_partSizes = {2};
        point.m_points = {{50, 50, 0, 0}, {51, 50, 0, 0}};
        CVectorPrimitive& text = *o->GetPrimitive(3);
        text.InitializeForText();
        text.m_textPart->m_anchor = CVectorPoint{70, 70, 0, 0};
        text.m_textPart->m_direction = CVectorPoint{70, 72, 0, 0};
    }
};

// Screen rectangle of every text: (100, 100) to (200, 120).
class RectRenderer : public CVectorRenderer {
public:
    CGisError* CalcTextPrimitive(CTextPrimitive*) override { return nullptr; }
    bool CalcTextRectangle(CTextPrimitive*, C2DPoint c[4], bool, SVectorRendererParams*) override
    {
        c[0] = {100, 100}, c[1] = {200, 100}, c[2] = {200, 120}, c[3] = {100, 120};
        return true;
    }
};

TEST(ObjectHitTest, SelectionTable)
{
    Scene s;
    RectRenderer renderer;
    SMapLayerObjectFilter onlyLines;
    onlyLines.m_objectTypesToDraw = 2;
    // The tolerance works through the box: around (5, 5) a tolerance of 1.5 reaches from 3.5 to
    // 6.5 and takes in the hole's corners at 4 and 6, while 0.1 reaches none. The point symbol
    // extends 1 from its centre: (50.5, 50.2) is about 0.54 away, (52.5, 50) is 2.5 away.
    const struct {
        double x, y, tolerance;
        // Left as {} it is (0, 0), outside the rectangle RectRenderer reports, so such rows are
        // decided by the map point alone.
        C2DPoint screen;
        const SMapLayerObjectFilter* filter;
        bool hit;
        const char* what;
    } cases[] = {
        {2, 2, 0.1, {}, nullptr, true, "inside the ring"},
        {5, 5, 0.1, {}, nullptr, false, "inside the hole"},
        {5, 5, 1.5, {}, nullptr, true, "inside the hole, a hole vertex in the box"},
        {10, 5, 0.1, {}, nullptr, true, "on the border"},
        {15, 5, 0.1, {}, nullptr, false, "outside"},
        {25, 0.05, 0.1, {}, nullptr, true, "on the polyline"},
        {25, 1, 0.1, {}, nullptr, false, "beside the polyline"},
        {50.5, 50.2, 0.01, {}, nullptr, true, "on the point symbol"},
        {52.5, 50, 0.01, {}, nullptr, false, "beside the point symbol"},
        {70, 71.9, 0.2, {}, nullptr, true, "at the text's direction point"},
        {0, 0, 0.01, {150, 110}, nullptr, true, "in the text's screen rectangle"},
        {0, 0, 0.01, {250, 110}, nullptr, true, "at the ring's corner vertex"},
        {-5, -5, 0.01, {250, 110}, nullptr, false, "nowhere"},
        {2, 2, 0.1, {}, &onlyLines, false, "the ring filtered out"},
        {25, 0.05, 0.1, {}, &onlyLines, true, "the line passes the filter"},
    };
    for (const auto& c : cases) {
        SVectorObjectPointData d = At(c.x, c.y, c.tolerance);
        d.m_screenPoint = c.screen;
        d.m_typeFilter = c.filter;
        EXPECT_EQ(s.o->CanBeSelectedAtPoint(&d, &renderer, nullptr), c.hit) << c.what;
    }
    // The flag overrides the geometry: (2, 2) was a hit in the first row.
    s.entry.m_flags |= VOI_NOT_SELECTABLE;
    SVectorObjectPointData d = At(2, 2, 0.1);
    EXPECT_FALSE(s.o->CanBeSelectedAtPoint(&d, &renderer, nullptr));
}

TEST(ObjectHitTest, NearestVertexTable)
{
    Scene s;
    const struct {
        double x, y, tolerance;
        bool directions;
        // primitive -1 means nothing found. point is an index into m_points, except for texts:
        // there -1 is the anchor and -2 the direction point. As -1 can thus be a valid answer, a
        // caller has to look at the primitive first, and the loop compares the point only after a
        // hit.
        int primitive, point;
        const char* what;
    } cases[] = {
        {9.8, 0.1, 0.5, false, 0, 1, "ring corner"},
        {50.9, 50, 0.5, false, -1, -1, "a point's direction point is not offered"},
        {50.9, 50, 0.5, true, 2, 1, "direction point when asked"},
        {70, 70.1, 0.5, false, 3, -1, "text anchor"},
        {70, 71.9, 0.5, false, -1, -1, "text direction not offered"},
        {70, 71.9, 0.5, true, 3, -2, "text direction when asked"},
        {29.6, 0.2, 1, false, 1, 1, "the nearer of two vertices in the box"},
    };
    for (const auto& c : cases) {
        SVectorObjectPointData d = At(c.x, c.y, c.tolerance);
        d.m_directionPoints = c.directions;
        EXPECT_EQ(s.o->IsNearPoint(&d), c.primitive >= 0) << c.what;
        EXPECT_EQ(d.m_primitive, c.primitive) << c.what;
        if (c.primitive >= 0) EXPECT_EQ(d.m_pointNumber, c.point) << c.what;
    }
    // With a snap list every vertex in the box is collected, the farther ones too.
    std::vector<SVectorObjectSnapPoint> snaps;
    // The box from 3.9 to 6.1 holds the four corners of the hole and no other vertex. All are
    // sqrt(2) from the centre, so the test does not say which becomes m_pointNumber.
    SVectorObjectPointData d = At(5, 5, 1.1);
    d.m_snapList = &snaps;
    ASSERT_TRUE(s.o->IsNearPoint(&d));
    EXPECT_EQ(snaps.size(), 4u);
    EXPECT_EQ(d.m_primitive, 0);
    EXPECT_NEAR(d.m_distance, std::sqrt(2.0), 1e-12);
    for (const auto& snap : snaps) EXPECT_EQ(snap.m_entry, &s.entry);
}

TEST(ObjectHitTest, NearestSegmentTable)
{
    Scene s;
    const struct {
        double x, y, tolerance;
        bool vertices;
        // next is the end of the segment and not always point + 1: near (0, 5) the ring's closing
        // edge runs from point 3 back to point 0.
        int primitive, point, next;
        double distance;
        const char* what;
    } cases[] = {
        {25, 0.3, 0.5, false, 1, 0, 1, 0.3, "polyline first segment"},
        {30.2, 5, 0.5, false, 1, 1, 2, 0.2, "polyline second segment"},
        {5, 9.9, 0.5, false, 0, 2, 3, 0.1, "ring edge"},
        {0.1, 5, 0.5, false, 0, 3, 0, 0.1, "ring closing edge ends at the first point"},
        {20.1, 0.1, 0.5, true, -1, 0, -1, 1e308, "vertex hit at a part's first point"},
        {15, 15, 0.5, false, -1, -1, -1, 1e308, "nothing near"},
    };
    for (const auto& c : cases) {
        SVectorObjectPointData d = At(c.x, c.y, c.tolerance);
        const bool hit = s.o->IsNearLine(&d, c.vertices);
        // A vertex hit returns true but leaves m_primitive at -1 and the distance at 1e308; it
        // shows only in m_pointNumber. The return value tells a hit from a miss, m_primitive does
        // not.
        EXPECT_EQ(hit, c.primitive >= 0 || (c.next == -1 && c.point >= 0)) << c.what;
        EXPECT_EQ(d.m_primitive, c.primitive) << c.what;
        if (!hit) continue;
        EXPECT_EQ(d.m_pointNumber, c.point) << c.what;
        EXPECT_EQ(d.m_nextPointNumber, c.next) << c.what;
        EXPECT_NEAR(d.m_distance, c.distance, 1e-9) << c.what;
        if (c.next >= 0) {
            EXPECT_EQ(d.m_nearest.z, 0);
            EXPECT_EQ(d.m_nearest.value, 0);
        }
    }
}

TEST(ObjectHitTest, LineTestStopsAtTheFirstCrossingWithoutSnapList)
{
    // Two polylines crossing the box: the first is farther, the second nearer.
    CVectorObjIndex entry;
    auto* o = new CVectorObject(&entry, nullptr);
    o->CreatePrimitives(2);
    for (int i = 0; i < 2; ++i) {
        CVectorPrimitive& p = *o->GetPrimitive(i);
        p.Initialize(CVectorPrimitive::TYPE_POLYLINE, 0, 0);
        p.m_partSizes = {2};
        const double y = i == 0 ? 0.4 : 0.1;
        p.m_points = {{-5, y, 0, 0}, {5, y, 0, 0}};
    }
    SVectorObjectPointData d = At(0, 0, 0.5);
    ASSERT_TRUE(o->IsNearLine(&d, false));
    EXPECT_EQ(d.m_primitive, 0);
    EXPECT_NEAR(d.m_distance, 0.4, 1e-12);

    std::vector<SVectorObjectSnapPoint> snaps;
    // Built anew, so that the results of the first call can't leak into the second. With the list
    // the search goes on past the first crossing, and the nearer line wins.
    d = At(0, 0, 0.5);
    d.m_snapList = &snaps;
    ASSERT_TRUE(o->IsNearLine(&d, false));
    EXPECT_EQ(d.m_primitive, 1);
    EXPECT_NEAR(d.m_distance, 0.1, 1e-12);
    EXPECT_EQ(snaps.size(), 2u);
}

// Owner-drawn objects are decided by the plug-ins.
class AnswerAll : public COwnerDrawObjectHandler {
public:
    bool OnCalcMinMaxOwnerDrawObject(CVectorObject* o) override
    {
        o->m_entry->m_xmin = 123;
        return true;
    }
    // Two answers come back: the return value says that the plug-in has decided, result says what
    // it decided.
    bool OnCanOwnerDrawObjectBeSelected(CVectorObject*, bool& result, SVectorObjectPointData*, CVectorRenderer*,
                                        SVectorRendererParams*) override
    {
        result = true;
        return true;
    }
};

TEST(ObjectHitTest, OwnerDrawnObjectsAskThePlugins)
{
    Scene s;
    s.o->m_objectFlags = CVectorObject::FLAG_OWNER_DRAWN;
    AnswerAll plugins;
    // A static that points at a local: it has to be null again before plugins goes out of scope.
    // Only EXPECT checks lie between, which do not leave the function, so the reset is reached
    // even when one fails.
    SObjectModelHooks::sm_ownerDraw = &plugins;
    // Far from every primitive, so a hit can come from the plug-in alone. Likewise 123 below: the
    // scene's own smallest x is 0.
    SVectorObjectPointData d = At(-50, -50, 0.1);
    EXPECT_TRUE(s.o->CanBeSelectedAtPoint(&d, nullptr, nullptr));
    s.entry.CalcMinMax();
    EXPECT_EQ(s.entry.m_xmin, 123);
    SObjectModelHooks::sm_ownerDraw = nullptr;
    EXPECT_FALSE(s.o->CanBeSelectedAtPoint(&d, nullptr, nullptr));
}

}  // namespace
