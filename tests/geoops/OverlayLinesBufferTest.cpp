// Overlay engine: polylines cut by polygons, erase filters, polyline joining and buffers.
#include "OverlayTestSupport.h"

#include "bench/OverlayGeos.h"
#include "foundation/error/GisError.h"

#include <gtest/gtest.h>

#include <clipper.hpp>
#include <cmath>

using namespace ovtest;

namespace {

// Drives the overlay engine through erase, union and buffer operations on small hand-made shapes
// whose results can be worked out by hand. A typical test builds objects with the ovtest helpers,
// adds them to a fresh CGeoOperations under a group number, runs one operation, then reads the
// kept primitives and contours or has FillResultObject write them into an object. The engine
// receives raw pointers, so the objects stay in scope until the results are read. Where arcs make
// exact numbers impractical, the area is compared with a GEOS buffer of the same input within a
// relative margin.
std::vector<CVectorPrimitive> Polylines(const CGeoOperations& engine)
{
    std::vector<CVectorPrimitive> out;
    // Copies by value, because Cut returns these primitives after its engine and source objects
    // have been destroyed.
    for (const CVectorPrimitive* p : engine.GetKeptPolylines()) out.push_back(*p);
    return out;
}

// Cuts the polyline by the square in line mode.
std::vector<CVectorPrimitive> Cut(int code, const CVectorPrimitive& line, const Ring& square)
{
    auto sq = Object({Polygon({square})});
    CGeoOperations outer(1e-6);
    auto lo = Object({line});
    // The line is group 1 and the square group 2. The order matters for the erase codes, where the
    // polygons of group 2 do the cutting.
    outer.AddObject(lo.get(), 1, nullptr, 15, nullptr);
    outer.AddObject(sq.get(), 2, nullptr, 4, nullptr);
    // A null result means success. EXPECT is used because the ASSERT macros return without a value
    // and do not compile in a function that returns one.
    EXPECT_EQ(outer.DoGeoOperation(code, 0), nullptr);
    return Polylines(outer);
}



}  // namespace

TEST(OverlayLines, CutByASquare)
{
    // The line enters the square at (0, 1), leaves at (4, 1), turns back at x = 5, enters again at
    // (4, 3) and leaves at (0, 3). Four crossings give five pieces: three outside and two inside.
    const CVectorPrimitive across = Polyline({{{-2, 1}, {5, 1}, {5, 3}, {-2, 3}}});
    const Ring square = Square(0, 0, 4, 4);
    // Erase overlay keeps the outer pieces: the start, the U through x = 5 and the end.
    auto out = Cut(2, across, square);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].GetPointCount(), 2);
    // An input vertex must come through unchanged, so it is compared exactly; the crossings at x =
    // 0 and x = 4 are computed and get a small margin.
    EXPECT_EQ(out[0].m_points[0].x, -2);
    EXPECT_NEAR(out[0].m_points[1].x, 0, 1e-12);
    // The middle piece is (4, 1), (5, 1), (5, 3), (4, 3): two crossings around the two original
    // vertices.
    EXPECT_EQ(out[1].GetPointCount(), 4);
    EXPECT_NEAR(out[1].m_points[0].x, 4, 1e-12);
    EXPECT_EQ(out[2].GetPointCount(), 2);
    // Erase outside keeps the two inner pieces.
    out = Cut(4, across, square);
    ASSERT_EQ(out.size(), 2u);
    // The inner pieces run straight from side to side at y = 1 and y = 3, so each has just its two
    // crossing points.
    for (const CVectorPrimitive& p : out) EXPECT_EQ(p.GetPointCount(), 2);
    // A polyline along a side survives erase overlay and disappears with erase outside.
    const CVectorPrimitive side = Polyline({{{0, 0}, {4, 0}}});
    EXPECT_EQ(Cut(2, side, square).size(), 1u);
    EXPECT_TRUE(Cut(4, side, square).empty());
}

TEST(OverlayLines, LineModeEngineDirectly)
{
    CGeoOperations engine(1e-6);
    CVectorPrimitive line = Polyline({{{-1, 1}, {3, 1}}});
    // The primitive goes in by address, with no owning object and no group number, and outlives
    // the reads of the result below.
    engine.AddLinePrimitive(&line, nullptr);
    EXPECT_EQ(engine.DoGeoOperation(2, 0), nullptr);
    // No other group: erase overlay keeps the whole line.
    ASSERT_EQ(engine.GetKeptPolylines().size(), 1u);
    EXPECT_EQ(engine.GetKeptPolylines()[0]->GetPointCount(), 2);
}

TEST(OverlayLines, PointsAndTextsFilteredByErase)
{
    struct {
        int code;
        CVectorPrimitive primitive;
        // A positive value counts kept points, not vertices, since PointsAt writes two vertices
        // for each point.
        int keptPairs;  // -1 text kept, -2 text gone, 0 deleted
    } cases[] = {
        {2, PointsAt({{0, 1}}), 1},  // on the border: not contained, stays
        {4, PointsAt({{0, 1}}), 0},
        {4, PointsAt({{-1, 1}, {1, 1}, {5, 5}}), 1},
        {2, PointsAt({{-1, 1}, {1, 1}, {5, 5}}), 2},
        {2, TextAt(1, 1), -2},
        {4, TextAt(1, 1), -1},
        {2, TextAt(10, 1), -1},
    };
    for (auto& c : cases) {
        // A new engine for each case keeps the results of one case out of the next.
        CGeoOperations engine(1e-6);
        auto a = Object({c.primitive});
        auto b = Object({Polygon({Square(0, 0, 2, 2)})});
        engine.AddObject(a.get(), 1, nullptr, 15, nullptr);
        engine.AddObject(b.get(), 2, nullptr, 4, nullptr);
        ASSERT_EQ(engine.DoGeoOperation(c.code, 0), nullptr);
        const auto& kept = engine.GetKeptOthers();
        // 0 and -2 both expect an empty list; they differ only in telling points from texts.
        if (c.keptPairs == 0 || c.keptPairs == -2) {
            EXPECT_TRUE(kept.empty());
            continue;
        }
        ASSERT_EQ(kept.size(), 1u);
        if (c.keptPairs > 0) {
            // With code 2 the points (-1, 1) and (5, 5) lie outside the square and stay: two
            // pairs, so four vertices.
            ASSERT_EQ(kept[0]->GetPointCount(), 2 * c.keptPairs);
            // Of the three input points only (1, 1) is inside the square from 0 to 2, so the first
            // kept vertex must have x = 1.
            if (c.code == 4) EXPECT_EQ(kept[0]->m_points[0].x, 1);
        }
    }
}

TEST(OverlayLines, UnionJoinsPolylinesAtTheirEnds)
{
    CGeoOperations engine(1e-6);
    // The third line runs from (3, 0) to (2, 1), so it meets the second one end to end and has to
    // be reversed to join. The ends of the fourth are 1e-10 apart, well under the tolerance of
    // 1e-6.
    auto o = Object({Polyline({{{0, 0}, {1, 0}}}), Polyline({{{1, 0}, {2, 1}}}), Polyline({{{3, 0}, {2, 1}}}),
                     Polyline({{{10, 10}, {11, 10}, {10, 11}, {10, 10.0000000001}}})});
    engine.AddObject(o.get(), 1, nullptr, 15, nullptr);
    ASSERT_EQ(engine.DoGeoOperation(1, 0), nullptr);
    auto out = Polylines(engine);
    ASSERT_EQ(out.size(), 2u);
    // Three lines of two points share two nodes, so the joined line has 6 - 2 = 4 points.
    ASSERT_EQ(out[0].GetPointCount(), 4);
    const double xs[] = {0, 1, 2, 3};
    // Checks order and direction as well as the joining: the result must start at the free end of
    // the first line.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[0].m_points[size_t(i)].x, xs[i]);
    EXPECT_EQ(out[1].GetPointCount(), 4);  // closed within the tolerance: joins nothing
    CVectorObject result;
    ASSERT_TRUE(engine.FillResultObject(&result));
    EXPECT_EQ(result.m_primitives.size(), 2u);
}

TEST(OverlayLines, PolylinesOfBothGroupsAreCutInEraseOverlay)
{
    CGeoOperations engine(1e-6);
    // Both lines cross the side x = 0 of the group-1 square and end at x = 2, short of the group-2
    // square that starts at x = 3. A cut by the wrong group would show up as extra pieces.
    auto a = Object({Polygon({Square(0, 0, 4, 4)}), Polyline({{{-2, 1}, {2, 1}}})});
    auto b = Object({Polygon({Square(3, -1, 6, 5)}), Polyline({{{-2, 2}, {2, 2}}})});
    engine.AddObject(a.get(), 1, nullptr, 15, nullptr);
    engine.AddObject(b.get(), 2, nullptr, 15, nullptr);
    ASSERT_EQ(engine.DoGeoOperation(2, 0), nullptr);
    // Group-1 polygons do not cut: both lines stay whole; the square loses its right strip.
    ASSERT_EQ(engine.GetKeptPolylines().size(), 2u);
    for (const CVectorPrimitive* p : engine.GetKeptPolylines()) EXPECT_EQ(p->GetPointCount(), 2);
    ASSERT_EQ(engine.GetOuterContours().size(), 1u);
    // The squares overlap for x from 3 to 4 over the full height of 4, which leaves 16 - 4 = 12.
    EXPECT_NEAR(ContourArea(*engine.GetOuterContours()[0]), 12, 1e-9);
}

// ---- Buffers ------------------------------------------------------------------------------------

TEST(OverlayBuffers, PointsPolylinesAndPolygons)
{
    // The vertex count of the ring around a point is checked as a range near the segment count,
    // not as an exact number.
    struct {
        int segments;
        int minPoints, maxPoints;
    } points[] = {{36, 34, 40}, {3, 4, 5}};
    for (const auto& c : points) {
        CGeoOperations engine(1e-6);
        auto o = Object({PointsAt({{100, 100}})});
        engine.AddObject(o.get(), 1, nullptr, 15, nullptr);
        ASSERT_EQ(engine.CreateBuffer(10, c.segments, nullptr), nullptr);
        ASSERT_EQ(engine.GetOuterContours().size(), 1u);
        // Result points closer than the tolerance are one node and may follow each other.
        const auto& ring = *engine.GetOuterContours()[0];
        int n = 0;
        // Counts the steps between different neighbours, with the last point paired with the
        // first. A ring stored as A, A, B, C gives 3, and a repeated closing point adds nothing.
        for (size_t i = 0; i < ring.size(); ++i) n += ring[i] != ring[(i + 1) % ring.size()];
        EXPECT_GE(n, c.minPoints) << c.segments;
        EXPECT_LE(n, c.maxPoints) << c.segments;
        EXPECT_TRUE(engine.GetKeptOthers().empty());
    }
    // Two crossing polylines: one polygon.
    {
        CGeoOperations engine(1e-6);
        auto o = Object({Polyline({{{0, 0}, {10, 10}}}), Polyline({{{0, 10}, {10, 0}}})});
        engine.AddObject(o.get(), 1, nullptr, 15, nullptr);
        engine.CreateBuffer(1, 16, nullptr);
        CVectorObject out;
        ASSERT_TRUE(engine.FillResultObject(&out));
        EXPECT_EQ(out.m_primitives.size(), 1u);
        // Every ring is a part, so a single part also means that the crossing left no hole.
        EXPECT_EQ(out.m_primitives[0].GetPartCount(), 1);
    }
    // A polygon and a far point: two outer rings as two parts of one primitive.
    {
        CGeoOperations engine(1e-6);
        auto o = Object({Polygon({Square(0, 0, 10, 10)}), PointsAt({{100, 100}})});
        engine.AddObject(o.get(), 1, nullptr, 15, nullptr);
        engine.CreateBuffer(1, 16, nullptr);
        CVectorObject out;
        ASSERT_TRUE(engine.FillResultObject(&out));
        ASSERT_EQ(out.m_primitives.size(), 1u);
        EXPECT_EQ(out.m_primitives[0].GetPartCount(), 2);
    }
    // Shrinking past the half width leaves nothing.
    {
        CGeoOperations engine(1e-6);
        auto o = Object({Polygon({Square(0, 0, 10, 4)})});
        engine.AddObject(o.get(), 1, nullptr, 15, nullptr);
        engine.CreateBuffer(-3, 16, nullptr);
        CVectorObject out;
        // FillResultObject returns false for an empty result, so the return value is the whole
        // check here.
        EXPECT_FALSE(engine.FillResultObject(&out));
    }
}

TEST(OverlayBuffers, OverlappingObjectsAddUpAsGeosDoes)
{
    // Two overlapping squares (one with a hole) and a polyline: the buffer of the whole against
    // GEOS's buffer of the union, within the arc approximation.
    GEOSContextHandle_t h = GEOS_init_r();
    // The second square covers the corner of the first polygon's hole from (5, 5) to (7, 7), so
    // the buffer has to treat the objects as a sum.
    auto o = Object({Polygon({Square(0, 0, 10, 10), Square(3, 3, 7, 7)}), Polygon({Square(5, 5, 15, 15)}),
                     Polyline({{{20, 0}, {30, 10}}})});
    CGeoOperations engine(1e-6);
    engine.AddObject(o.get(), 1, nullptr, 15, nullptr);
    engine.CreateBuffer(0.5, 64, nullptr);
    EXPECT_EQ(engine.GetErrorCount(), 0);
    CVectorObject out;
    ASSERT_TRUE(engine.FillResultObject(&out));
    GEOSGeometry* ours = overlaygeos::ObjectAreaToGeos(h, out);

    GEOSWKTReader* reader = GEOSWKTReader_create_r(h);
    GEOSGeometry* input = GEOSWKTReader_read_r(
        h, reader,
        "GEOMETRYCOLLECTION(POLYGON((0 0,10 0,10 10,0 10,0 0),(3 3,7 3,7 7,3 7,3 3)),"
        "POLYGON((5 5,15 5,15 15,5 15,5 5)),LINESTRING(20 0,30 10))");
    // GEOS takes segments per quarter circle: 16 * 4 = 64, the count given to CreateBuffer, so
    // both arcs are equally fine.
    GEOSGeometry* expected = GEOSBuffer_r(h, input, 0.5, 16);
    double a = 0, b = 0, x = 0;
    GEOSArea_r(h, ours, &a);
    GEOSArea_r(h, expected, &b);
    // Equal areas could still belong to shifted shapes. The symmetric difference measures the
    // mismatch itself, which must stay under 0.1% of the expected area.
    GEOSGeometry* diff = GEOSSymDifference_r(h, ours, expected);
    GEOSArea_r(h, diff, &x);
    EXPECT_NEAR(a, b, 1e-3 * b);
    EXPECT_LT(x, 1e-3 * b);
    // The overlap of the two squares is covered: a point in it lies inside.
    GEOSGeometry* probe = GEOSGeom_createPointFromXY_r(h, 6, 6);
    EXPECT_EQ(GEOSCovers_r(h, ours, probe), 1);
    // Geometries and the reader are released through the context handle, so the handle must be
    // finished last.
    for (GEOSGeometry* g : {ours, input, expected, diff, probe}) GEOSGeom_destroy_r(h, g);
    GEOSWKTReader_destroy_r(h, reader);
    GEOS_finish_r(h);
}

TEST(OverlayBuffers, TextsAddTheirRectangleThroughTheHook)
{
    auto text = Object({TextAt(0, 0)});
    {
        // Without a renderer a text adds nothing.
        CGeoOperations engine(1e-6);
        engine.AddObject(text.get(), 1, nullptr, 15, nullptr);
        engine.CreateBuffer(1, 16, nullptr);
        EXPECT_TRUE(engine.IsResultEmpty());
    }
    // The hook is a static member shared by all engines. This one ignores its renderer argument
    // and returns a rectangle 4 wide and 2 high.
    CGeoOperations::sm_calcTextRectangle = [](CVectorRenderer*, const CVectorPrimitive* t, CVectorPoint c[4]) {
        // Corners in the y-reversed layout plane.
        const double x = t->m_textPart->m_anchor.x, y = -t->m_textPart->m_anchor.y;
        c[0] = {x, y, 0, 0};
        c[1] = {x + 4, y, 0, 0};
        c[2] = {x + 4, y - 2, 0, 0};
        c[3] = {x, y - 2, 0, 0};
        return true;
    };
    CGeoOperations engine(1e-6);
    engine.AddObject(text.get(), 1, nullptr, 15, nullptr);
    engine.CreateBuffer(0.5, 16, reinterpret_cast<CVectorRenderer*>(&engine));
    // Reset before the first ASSERT, which could leave the test early and let the hook reach later
    // tests.
    CGeoOperations::sm_calcTextRectangle = nullptr;
    ASSERT_EQ(engine.GetOuterContours().size(), 1u);
    const auto& ring = *engine.GetOuterContours()[0];
    // The hook's y runs from 0 to -2, which is 0 to 2 once turned back. The buffer of 0.5 widens
    // that to -0.5 and 2.5.
    EXPECT_NEAR(ring.m_box[3], 2.5, 1e-5);
    EXPECT_NEAR(ring.m_box[1], -0.5, 1e-5);
}

TEST(OverlayBuffers, PolygonTreeBecomesOuterRingsWithHoles)
{
    // Makes the two tree steps callable from the test, so that a hand-built Clipper tree can be
    // fed in without CreateBuffer.
    struct CProbe : CGeoOperations {
        using CGeoOperations::CGeoOperations;
        using CGeoOperations::ProcessPolyNode;
        using CGeoOperations::ProcessPolyNode2;
    };
    using namespace ClipperLib;
    auto sq = [](cInt x0, cInt y0, cInt x1, cInt y1) {
        return Path{IntPoint(x0, y0), IntPoint(x1, y0), IntPoint(x1, y1), IntPoint(x0, y1)};
    };
    Clipper clipper;
    clipper.AddPaths({sq(0, 0, 100, 100), sq(20, 20, 80, 80), sq(40, 40, 60, 60), sq(200, 0, 210, 10)}, ptSubject,
                     true);
    PolyTree tree;
    // All paths run the same way round, so it is the even-odd rule that makes the second square a
    // hole and the third an island within it. With the separate fourth square that gives three
    // outer rings and one hole.
    clipper.Execute(ctUnion, tree, pftEvenOdd, pftEvenOdd);
    CProbe engine(1e-6);
    // The factor 0.01 turns Clipper's integers back into engine units: the side of 100 becomes 1,
    // and the hole's side of 60 becomes 0.6, with area 0.36.
    engine.ProcessPolyNode(&tree, 0.01);
    int outer = 0, holes = 0;
    engine.ProcessPolyNode2(&tree, outer, holes, -1);
    EXPECT_EQ(outer, 3);
    EXPECT_EQ(holes, 1);
    ASSERT_EQ(engine.GetOuterContours().size(), 3u);
    ASSERT_EQ(engine.GetHoleContours().size(), 1u);
    int attached = 0;
    for (const auto* c : engine.GetOuterContours()) {
        if (c->m_children.empty()) continue;
        ++attached;
        EXPECT_NEAR(ContourArea(*c), 1, 1e-12);
        EXPECT_NEAR(ContourArea(*c->m_children[0]), 0.36, 1e-12);
    }
    // Without this count the loop would also pass if no outer ring had received the hole.
    EXPECT_EQ(attached, 1);
}

TEST(OverlayBuffers, SelfTouchingRingsBufferTheirEvenOddArea)
{
    // A figure-eight, a ring with a spike and a plain ring, each against GEOS's buffer of the
    // valid form of the ring.
    const char* wkt[] = {
        "POLYGON((0 0,4 4,4 0,0 4,0 0))",
        "POLYGON((0 0,4 0,4 2,8 2,4 2,4 4,0 4,0 0))",
        "POLYGON((0 0,4 0,4 4,0 4,0 0))",
    };
    GEOSContextHandle_t h = GEOS_init_r();
    GEOSWKTReader* reader = GEOSWKTReader_create_r(h);
    for (const char* text : wkt) {
        GEOSGeometry* g = GEOSWKTReader_read_r(h, reader, text);
        CVectorObject in;
        overlaygeos::AppendGeometry(h, g, in);
        CGeoOperations engine(1e-6);
        engine.AddObject(&in, 1, nullptr, 15, nullptr);
        engine.CreateBuffer(0.25, 64, nullptr);
        CVectorObject out;
        ASSERT_TRUE(engine.FillResultObject(&out)) << text;
        GEOSGeometry* ours = overlaygeos::ObjectAreaToGeos(h, out);
        GEOSGeometry* valid = GEOSMakeValid_r(h, g);
        GEOSGeometry* polygons = GEOSBuffer_r(h, valid, 0, 8);  // drops the spike's line
        // Buffering the polygons alone matters for the spike: its line, if kept, would add a strip
        // up to x = 8 to the expected area.
        GEOSGeometry* expected = GEOSBuffer_r(h, polygons, 0.25, 16);
        double a = 0, b = 0;
        GEOSArea_r(h, ours, &a);
        GEOSArea_r(h, expected, &b);
        EXPECT_NEAR(a, b, 2e-3 * b) << text;
        for (GEOSGeometry* x : {g, ours, valid, polygons, expected}) GEOSGeom_destroy_r(h, x);
    }
    GEOSWKTReader_destroy_r(h, reader);
    GEOS_finish_r(h);
}
