// Overlay engine: tolerance, adding, the graph, the area operations and the checks.
#include "OverlayTestSupport.h"

#include "core/GisMain.h"
#include "foundation/error/GisError.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

using namespace ovtest;

namespace {

// Opens the protected steps for the graph tests.
class CProbe : public CGeoOperations {
public:
    using CGeoOperations::CGeoOperations;
    using CGeoOperations::AddPoint;
    using CGeoOperations::CreateMinMaxBlocks;
    using CGeoOperations::m_tolerance;
    // ForEachPoint hands each node to the callback, which counts through a reference to n. A
    // coordinate that snapped onto an existing node is not a node of its own, so the result can be
    // lower than the number of points added.
    int PointCount() const
    {
        int n = 0;
        ForEachPoint([&](const CGPoint*) { ++n; });
        return n;
    }
};

// Keeps an engine together with the error its operation returned. Tests read sources, rings and
// contours through the engine, and assigning a second RunOp result to the same variable destroys
// the first engine, so a reference taken from the earlier run must not be used after that.
struct SRun {
    std::unique_ptr<CGeoOperations> engine;
    CGisError* error = nullptr;
};

// Group 1 objects (mask 15) and group 2 objects (mask 4) through one operation.
SRun RunOp(int code, std::vector<CVectorPrimitive> group1, std::vector<CVectorPrimitive> group2 = {}, int flags = 0,
         double tolerance = 1e-6)
{
    SRun r;
    r.engine = std::make_unique<CGeoOperations>(tolerance);
    // Group 1 goes in completely before group 2, so the sources of a test keep the order of its
    // argument lists. Each wrapper object lives for one pass of the loop and is gone by the time
    // DoGeoOperation runs.
    for (CVectorPrimitive& p : group1) {
        auto o = Object({p});
        r.engine->AddObject(o.get(), 1, nullptr, 15, nullptr);
    }
    for (CVectorPrimitive& p : group2) {
        auto o = Object({p});
        r.engine->AddObject(o.get(), 2, nullptr, 4, nullptr);
    }
    // The error is stored rather than asserted, because a helper that returns a value cannot use
    // ASSERT macros. Null means success.
    r.error = r.engine->DoGeoOperation(code, flags);
    return r;
}

}  // namespace

// The expected values fit the largest absolute coordinate times 5e-10, with 1e-6 as the floor. In
// the second case 9000000 gives 0.0045, although the box is 10000000 wide; in the third, -8e6
// counts by its magnitude and gives 0.004. In the first, 100 would give 5e-8, so the floor
// applies.
TEST(OverlayEngine, CalculateToleranceRule)
{
    struct {
        C2DPoint min, max;
        double expected;
    } cases[] = {
        {{0, 0}, {100, 100}, 1e-6},
        {{-3000000, 5000000}, {7000000, 9000000}, 0.0045},
        {{-8e6, 0}, {10, 10}, 0.004},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(CGeoOperations::CalculateTolerance(c.min, c.max), c.expected);
}

TEST(OverlayEngine, UnknownCodesFail)
{
    // Code 3 is refused even with nothing added, while the codes 1 to 64 that are powers of two
    // succeed on an empty engine. The error comes back as a pointer, and its text ends with the
    // refused code in parentheses.
    CGeoOperations engine(1e-6);
    CGisError* e = engine.DoGeoOperation(3, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_code, 2);
    EXPECT_TRUE(e->m_text.endsWith(u"(3)")) << e->m_text.toStdString();

    CGeoOperations lines(1e-6);
    CVectorPrimitive line = Polyline({{{0, 0}, {1, 1}}});
    // A line primitive changes which codes are accepted: code 1 succeeds on an empty engine and on
    // polygons, but fails here.
    lines.AddLinePrimitive(&line, nullptr);
    e = lines.DoGeoOperation(1, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(e->m_text.endsWith(u"(1)"));
}

TEST(OverlayEngine, EmptyEngineSucceedsForEveryCode)
{
    // Each code gets a fresh engine, so no state carries over from one operation to the next.
    // Having nothing to do is not an error: the operation returns null, and the lack of a result
    // shows in FillResultObject returning false.
    for (int code : {1, 2, 4, 8, 16, 32, 64}) {
        CGeoOperations engine(1e-6);
        EXPECT_EQ(engine.DoGeoOperation(code, 0), nullptr) << code;
        CVectorObject out;
        EXPECT_FALSE(engine.FillResultObject(&out));
        EXPECT_TRUE(engine.IsResultEmpty());
        EXPECT_EQ(engine.GetContoursCount(), 0);
    }
}

TEST(OverlayEngine, DegenerateRingsAddNoSource)
{
    CGeoOperations engine(0.01);
    // Repeated and snapped points leave two distinct nodes: no ring, no source.
    CVectorPrimitive thin = Polygon({{{0, 0}, {0.001, 0.001}, {1, 0}, {1, 0}, {0, 0}}});
    // With a tolerance of 0.01 the second point is 0.001 away on both axes and snaps onto the
    // first, which leaves the polyline a single node.
    CVectorPrimitive line = Polyline({{{5, 5}, {5.001, 5.001}}});
    auto o = Object({thin, line});
    engine.AddVectorPrimitive(&o->m_primitives[0], 1, nullptr);
    engine.AddVectorPrimitive(&o->m_primitives[1], 1, nullptr);
    EXPECT_TRUE(engine.GetSources().empty());
    // A ring that keeps three nodes becomes one source of one ring.
    CVectorPrimitive ok = Polygon({{{0, 0}, {1, 0}, {1, 1}, {0, 0}}});
    engine.AddVectorPrimitive(&ok, 1, nullptr);
    ASSERT_EQ(engine.GetSources().size(), 1u);
    // The input repeats its first point at the end, yet four points give three nodes: a ring is
    // stored without its closing point.
    EXPECT_EQ(engine.GetSources()[0]->m_rings[0]->size(), 3u);
}

TEST(OverlayEngine, SnappingIsStrictOnBothAxes)
{
    // A point snaps onto a node when its distance is below the tolerance in x and also in y, each
    // axis taken by itself. The steps here add points without running an operation, so no crossing
    // nodes enter the counts.
    CProbe engine(0.5);
    CVectorPrimitive a = Polygon({Square(0, 0, 10, 10)});
    // (10.4, 0.3) snaps onto (10, 0); (0.5, 10) is exactly one tolerance from (0, 10) in x.
    CVectorPrimitive b = Polygon({{{10.4, 0.3}, {20, 0}, {20, 10}}, {{0.5, 10}, {0.5, 20}, {-5, 20}}});
    engine.AddVectorPrimitive(&a, 1, nullptr);
    engine.AddVectorPrimitive(&b, 1, nullptr);
    // The square has four nodes. The first ring of b adds two, since (10.4, 0.3) is 0.4 and 0.3
    // away from (10, 0) and reuses it. The second ring adds three, since a distance of exactly 0.5
    // does not snap.
    EXPECT_EQ(engine.PointCount(), 4 + 2 + 3);
    const auto& ring = *engine.GetSources()[1]->m_rings[0];
    EXPECT_EQ(ring[0]->x, 10);  // the node that existed first
    EXPECT_EQ(ring[0]->y, 0);
    // Within reach of two nodes: the first in x, then y order.
    CProbe two(0.5);
    // The three nodes must stay apart for the lookups below: right is 0.6 from the others in x,
    // and upper and lower are 0.6 from each other in y, all above the tolerance of 0.5.
    auto* right = two.AddPoint(CVectorPoint{0.6, 0, 0, 0});
    auto* upper = two.AddPoint(CVectorPoint{0, 0.2, 0, 0});
    auto* lower = two.AddPoint(CVectorPoint{0, -0.4, 0, 0});
    ASSERT_TRUE(right != upper && upper != lower && right != lower);
    // All three nodes are in reach. Lower and upper share the smallest x, and lower has the
    // smaller y, so it wins although right was added first.
    EXPECT_EQ(two.AddPoint(CVectorPoint{0.3, 0, 0, 0}), lower);
    // Lower is now exactly 0.5 away in y and drops out. Upper wins by its smaller x even though
    // right is much nearer, so distance does not decide.
    EXPECT_EQ(two.AddPoint(CVectorPoint{0.45, 0.1, 0, 0}), upper);
    // At x = 0.55 upper is out of reach too, which leaves right.
    EXPECT_EQ(two.AddPoint(CVectorPoint{0.55, 0.1, 0, 0}), right);
}

TEST(OverlayEngine, DisplacementIsUndoneOnOutput)
{
    CGeoOperations engine(1e-3);
    // The displacement has to be set before anything is added. It moves the square to 0..10 inside
    // the engine, and FillResultObject moves it back to the input coordinates.
    engine.SetDisplacement(C2DPoint{-7000000, -5000000});
    CVectorPrimitive sq = Polygon({Square(7000000, 5000000, 7000010, 5000010)});
    // One corner carries its own z and value, to show that both travel with the node through the
    // operation.
    sq.m_points[1].z = 3;
    sq.m_points[1].value = 42;
    auto o = Object({sq});
    engine.AddObject(o.get(), 1, nullptr, 15, nullptr);
    ASSERT_EQ(engine.DoGeoOperation(1, 0), nullptr);
    CVectorObject out;
    ASSERT_TRUE(engine.FillResultObject(&out));
    ASSERT_EQ(out.m_primitives.size(), 1u);
    const CVectorPrimitive& r = out.m_primitives[0];
    ASSERT_EQ(r.GetPointCount(), 4);
    // The test does not fix which corner the output ring starts at, so it looks for the tagged
    // corner anywhere in the ring.
    bool tagSeen = false;
    for (const CVectorPoint& p : r.m_points) {
        EXPECT_TRUE(p.x == 7000000 || p.x == 7000010);
        EXPECT_TRUE(p.y == 5000000 || p.y == 5000010);
        tagSeen = tagSeen || (p.value == 42 && p.z == 3);
    }
    EXPECT_TRUE(tagSeen);
    // FillPoints writes into a buffer of the caller, which must have room for
    // GetPointsCountInContour points. Unlike FillResultObject it leaves the displacement in place,
    // so the coordinates read 0 and 10.
    std::vector<CVectorPoint> raw(size_t(engine.GetPointsCountInContour(0)));
    engine.FillPoints(0, raw.data());
    for (const CVectorPoint& p : raw) EXPECT_TRUE(p.x == 0 || p.x == 10);
}

TEST(OverlayEngine, ReadersRejectBadIndexes)
{
    // The result is one contour of four points, so contour 0 and points 0 to 3 are the valid
    // indexes. Contour 1 and point 4 are the first ones past the end.
    SRun r = RunOp(1, {Polygon({Square(0, 0, 1, 1)})});
    ASSERT_EQ(r.error, nullptr);
    CVectorPoint p;
    EXPECT_THROW(r.engine->GetPointsCountInContour(1), std::invalid_argument);
    EXPECT_THROW(r.engine->GetPointsCountInContour(-1), std::invalid_argument);
    EXPECT_THROW(r.engine->GetControurPoint(0, 4, &p), std::invalid_argument);
    EXPECT_THROW(r.engine->FillPoints(2, &p), std::invalid_argument);
    CVectorObject o;
    // GeoTestFillObject treats its two bad cases differently: a negative index throws, while an
    // index past the last object returns false, so a caller can loop until it fails.
    EXPECT_THROW(r.engine->GeoTestFillObject(-1, &o, 1), std::invalid_argument);
    EXPECT_FALSE(r.engine->GeoTestFillObject(1, &o, 1));
}

TEST(OverlayEngine, TooManyEdgesAtOnePoint)
{
    // Fifty triangles around the origin give it 100 half-edges; the 51st is one pair too many.
    CGeoOperations engine(1e-6);
    for (int i = 0; i < 51; ++i) {
        // Each triangle is 0.05 wide and starts 0.1 after the one before. The last starts at 5.0,
        // less than a full turn, so the triangles do not overlap and the origin is the one node
        // they share.
        const double a = i * 0.1, b = a + 0.05;
        CVectorPrimitive t = Polygon({{{0, 0}, {std::cos(a) * 10, std::sin(a) * 10}, {std::cos(b) * 10, std::sin(b) * 10}}});
        if (i < 50) {
            EXPECT_NO_THROW(engine.AddVectorPrimitive(&t, 1, nullptr));
            continue;
        }
        // AddVectorPrimitive reports this failure by throwing a CGisError pointer, whereas
        // DoGeoOperation returns one. The catch is written out because the code and the text are
        // checked as well.
        try {
            engine.AddVectorPrimitive(&t, 1, nullptr);
            FAIL() << "no exception";
        } catch (CGisError* e) {
            EXPECT_EQ(e->m_code, 2);
            EXPECT_TRUE(e->m_text.contains(u"CGeoOperations::AddEdge, too many edges, point: (0.000000000000, 0.000000000000)"))
                << e->m_text.toStdString();
        }
    }
}

TEST(OverlayEngine, BlockBoxesFromThirtyTwoPoints)
{
    // The sizes lie just below the limit, on it, and at a count that does not divide evenly: 31
    // edges get no box, 32 get one, and 70 get three for blocks of 32, 32 and 6.
    for (int n : {31, 32, 70}) {
        CProbe engine(1e-6);
        CVectorPrimitive ring;
        ring.m_type = CVectorPrimitive::TYPE_POLYGON;
        for (int i = 0; i < n; ++i) {
            const double a = 2 * 3.141592653589793 * i / n;
            ring.m_points.push_back(CVectorPoint{std::cos(a), std::sin(a), 0, 0});
        }
        ring.m_partSizes.push_back(n);
        engine.AddVectorPrimitive(&ring, 1, nullptr);
        auto& c = *engine.GetSources()[0]->m_rings[0];
        engine.CreateMinMaxBlocks(c);
        int boxes = 0;
        // Counts the edges that carry a box. The expected total is one for each started block, so
        // a block has its box on a single edge.
        for (auto* e : c.m_edges) boxes += e->blockBox != nullptr;
        EXPECT_EQ(boxes, n < 32 ? 0 : (n + 31) / 32) << n;
        // The box pointer of the last edge is null exactly when n is below 32. This holds for 70
        // too, so the short final block is closed with a box of its own.
        EXPECT_NE(c.m_edges.back()->blockBox == nullptr, n >= 32);
    }
}

TEST(OverlayEngine, ArenaBlocksGoBackToTheEnginePool)
{
    // The pool must exist before the engines and outlive them. Declared first, it is destroyed
    // last. Counts are compared with the value read at the start, so blocks already in the pool do
    // not matter.
    CGisMain gis(CGisMain::EStartup::Bare);
    const int before = gis.MemoryReleasedBlockCount();
    {
        CGeoOperations engine(1e-6);
        CVectorPrimitive sq = Polygon({Square(0, 0, 1, 1)});
        engine.AddVectorPrimitive(&sq, 1, nullptr);
        EXPECT_EQ(engine.DoGeoOperation(1, 0), nullptr);
    }
    // One block for each cursor.
    EXPECT_EQ(gis.MemoryReleasedBlockCount(), before + 2);
    CGeoOperations engine(1e-6);
    // 16777216 is the largest request accepted, and one more throws. The two calls together take
    // one block out of the pool, which brings the count from before + 2 to before + 1.
    EXPECT_THROW(engine.AllocMemoryA(16777217), CGisError*);
    EXPECT_NE(engine.AllocMemoryA(16777216), nullptr);
    EXPECT_EQ(gis.MemoryReleasedBlockCount(), before + 1);
}

// ---- Graph --------------------------------------------------------------------------------------

TEST(OverlayGraph, SharedAndPartlySharedSides)
{
    // Full shared side: no crossing, the side exists twice between the same nodes.
    SRun r = RunOp(64, {Polygon({Square(0, 0, 1, 1)}), Polygon({Square(1, 0, 2, 1)})});
    ASSERT_EQ(r.error, nullptr);
    EXPECT_EQ(r.engine->GetSources()[0]->m_rings[0]->size(), 4u);
    EXPECT_EQ(r.engine->GetSources()[1]->m_rings[0]->size(), 4u);
    // Partly shared side: both rings get the other's end point.
    r = RunOp(64, {Polygon({Square(0, 0, 1, 1)}), Polygon({Square(1, 0.5, 2, 1.5)})});
    // The sides overlap from (1, 0.5) to (1, 1). The left ring gains (1, 0.5) and the right ring
    // gains (1, 1), so each goes from four nodes to five.
    EXPECT_EQ(r.engine->GetSources()[0]->m_rings[0]->size(), 5u);
    EXPECT_EQ(r.engine->GetSources()[1]->m_rings[0]->size(), 5u);
}

TEST(OverlayGraph, FigureEightAndTJunction)
{
    // A self-crossing ring is split at one new node of its own.
    SRun r = RunOp(1, {Polygon({{{0, 0}, {2, 2}, {2, 0}, {0, 2}}})});
    ASSERT_EQ(r.error, nullptr);
    const auto& ring = *r.engine->GetSources()[0]->m_rings[0];
    // The crossing at (1, 1) is one node that the ring passes twice, so four corners become six
    // entries. The two triangles it separates have area 1 each, which gives the total of 2.
    EXPECT_EQ(ring.size(), 6u);
    double area = 0;
    for (auto* c : r.engine->GetOuterContours()) area += ContourArea(*c);
    EXPECT_NEAR(area, 2.0, 1e-12);
    EXPECT_EQ(r.engine->GetErrorCount(), 0);
    // A T-junction splits the side it ends on; a near miss does not touch.
    r = RunOp(64, {Polygon({Square(0, 0, 4, 2)}), Polygon({{{2, 2}, {3, 3}, {1, 3}}})});
    EXPECT_EQ(r.engine->GetSources()[0]->m_rings[0]->size(), 5u);
    EXPECT_EQ(r.engine->GetSources()[1]->m_rings[0]->size(), 3u);
    r = RunOp(64, {Polygon({Square(0, 0, 4, 2)}), Polygon({{{2, 2.001}, {3, 3}, {1, 3}}})});
    // The apex is 0.001 above the side, far more than the tolerance of 1e-6, so the side keeps its
    // four nodes.
    EXPECT_EQ(r.engine->GetSources()[0]->m_rings[0]->size(), 4u);
}

TEST(OverlayGraph, RingDoublingBackAlongItsEdgeLosesTheSlit)
{
    // (4, 2) -> (6, 2) -> (5, 2) runs back along the edge before: the overlap is noded and the
    // slit (5, 2)-(6, 2) cancels, so the rebuilt ring no longer reaches (6, 2).
    SRun r = RunOp(1, {Polygon({{{0, 0}, {4, 0}, {4, 2}, {6, 2}, {5, 2}, {5, 4}, {0, 4}}})});
    ASSERT_EQ(r.error, nullptr);
    EXPECT_EQ(r.engine->GetErrorCount(), 0);
    const auto& ring = *r.engine->GetSources()[0]->m_rings[0];
    // Of the seven input corners only (6, 2) goes. What is left is a 4 by 2 block below a 5 by 2
    // block, 8 + 10 = 18.
    EXPECT_EQ(ring.size(), 6u);
    for (const auto* p : ring) EXPECT_FALSE(p->x == 6);
    ASSERT_EQ(r.engine->GetOuterContours().size(), 1u);
    EXPECT_NEAR(ContourArea(*r.engine->GetOuterContours()[0]), 18, 1e-12);
}

TEST(OverlayGraph, CrossingSnapsToAThirdVertex)
{
    // The crossing at (1, 1) lies within the tolerance of the third triangle's vertex.
    SRun r = RunOp(64,
                 {Polygon({{{0, 0}, {2, 2}, {4, 0}}}), Polygon({{{0, 2}, {1.5, 0.5}, {-1, 0.5}}}),
                  Polygon({{{1.003, 1.002}, {1.2, 5}, {0.8, 5}}})},
                 {}, 0, 0.1);
    ASSERT_EQ(r.error, nullptr);
    // Only the first two triangles cross at (1, 1), so the third source is left out. The vertex
    // itself also counts as near (1, 1), so one match in both counters means the crossing reused
    // the vertex and left no second node beside it.
    for (int s = 0; s < 2; ++s) {
        int atVertex = 0, nearOne = 0;
        for (const auto* p : *r.engine->GetSources()[size_t(s)]->m_rings[0]) {
            atVertex += p->x == 1.003 && p->y == 1.002;
            nearOne += std::fabs(p->x - 1) < 0.01 && std::fabs(p->y - 1) < 0.01;
        }
        EXPECT_EQ(atVertex, 1) << s;
        EXPECT_EQ(nearOne, 1) << s;
    }
}

// ---- Area operations ----------------------------------------------------------------------------

TEST(OverlayAreas, EdgeCases)
{
    // One row of the table. The children and points lists are indexed by outer ring, so they also
    // fix the order in which the rings come out, and both need an entry for each ring in outer.
    struct SCase {
        const char* name;
        int code;
        std::vector<CVectorPrimitive> g1, g2;
        int outer, holes;
        std::vector<int> children;  // holes attached per outer ring
        std::vector<int> points;    // points per outer ring (-1 unchecked)
        double area;                // outer area minus attached holes
    };
    const SCase cases[] = {
        {"union shared side", 1, {Polygon({Square(0, 0, 1, 1)}), Polygon({Square(1, 0, 2, 1)})}, {}, 1, 0, {0}, {6}, 2},
        {"union disjoint", 1, {Polygon({Square(0, 0, 1, 1)}), Polygon({Square(3, 0, 4, 2)})}, {}, 2, 0, {0, 0}, {4, 4}, 3},
        {"union island in hole",
         1,
         {Polygon({Square(0, 0, 10, 10), Square(2, 2, 8, 8)}), Polygon({Square(4, 4, 6, 6)})},
         {},
         2,
         1,
         {1, 0},
         {4, 4},
         100 - 36 + 4},
        {"erase overlay inner", 2, {Polygon({Square(0, 0, 10, 10)})}, {Polygon({Square(2, 2, 4, 4)})}, 1, 1, {1}, {4}, 96},
        {"erase outside inner", 4, {Polygon({Square(0, 0, 10, 10)})}, {Polygon({Square(2, 2, 4, 4)})}, 1, 0, {0}, {4}, 4},
        {"erase overlay covered", 2, {Polygon({Square(1, 1, 2, 2)})}, {Polygon({Square(0, 0, 3, 3)})}, 0, 0, {}, {}, 0},
        {"erase overlay partial",
         2,
         {Polygon({Square(0, 0, 2, 2)})},
         {Polygon({Square(1, 1, 3, 3)})},
         1,
         0,
         {0},
         {6},
         3},
    };
    // The two squares with a shared side keep (1, 0) and (1, 1) although these lie on straight
    // sides, hence 6 points: nodes on a line are not removed. The partial erase leaves an L of 6
    // points and area 4 - 1 = 3.
    for (const SCase& c : cases) {
        SCase copy = c;
        SRun r = RunOp(c.code, copy.g1, copy.g2);
        ASSERT_EQ(r.error, nullptr) << c.name;
        EXPECT_EQ(r.engine->GetErrorCount(), 0) << c.name;
        const auto& outer = r.engine->GetOuterContours();
        // This has to stop the test on a mismatch, because the loop below uses the actual ring
        // count to index the expected lists.
        ASSERT_EQ(int(outer.size()), c.outer) << c.name;
        EXPECT_EQ(int(r.engine->GetHoleContours().size()), c.holes) << c.name;
        double area = 0;
        for (size_t i = 0; i < outer.size(); ++i) {
            EXPECT_EQ(int(outer[i]->m_children.size()), c.children[i]) << c.name;
            if (c.points[i] >= 0) EXPECT_EQ(int(outer[i]->size()), c.points[i]) << c.name;
            area += ContourArea(*outer[i]);
            for (auto* h : outer[i]->m_children) area -= ContourArea(*h);
        }
        EXPECT_NEAR(area, c.area, 1e-9) << c.name;
        CVectorObject out;
        // A covered polygon leaves nothing: the operation succeeds without errors, and
        // FillResultObject returns false.
        EXPECT_EQ(r.engine->FillResultObject(&out), c.outer > 0) << c.name;
    }
    // Disjoint squares come out in the order of their sources.
    SRun r = RunOp(1, {Polygon({Square(5, 5, 6, 6)}), Polygon({Square(0, 0, 1, 1)})});
    // The square at (5, 5) was added first and comes first, though it lies further right and
    // higher than the other.
    EXPECT_EQ(r.engine->GetOuterContours()[0]->front()->x >= 5, true);
}

TEST(OverlayAreas, UnionWritesOuterRingsWithTheirHoles)
{
    SRun r = RunOp(1, {Polygon({Square(0, 0, 10, 10), Square(2, 2, 8, 8)}), Polygon({Square(4, 4, 6, 6)})});
    CVectorObject out;
    ASSERT_TRUE(r.engine->FillResultObject(&out));
    // Each outer ring becomes a primitive of its own, with its holes as further parts. The island
    // inside the hole is therefore a second primitive and not a third part of the first.
    ASSERT_EQ(out.m_primitives.size(), 2u);
    EXPECT_EQ(out.m_primitives[0].GetPartCount(), 2);
    EXPECT_EQ(out.m_primitives[0].m_partSizes[0], 4);
    EXPECT_EQ(out.m_primitives[0].m_partSizes[1], 4);
    EXPECT_EQ(out.m_primitives[1].GetPartCount(), 1);
}

// ---- Checks -------------------------------------------------------------------------------------

TEST(OverlayChecks, GapsOverlapsAndUnmatchedEdges)
{
    // Corner touch: no gap.
    SRun r = RunOp(32, {Polygon({Square(0, 0, 1, 1)}), Polygon({Square(1, 1, 2, 2)})});
    // The squares share the node (1, 1) but enclose no space between them.
    EXPECT_EQ(r.engine->GetContoursCount(), 0);
    // The eight outer squares of a 3 x 3 grid: one gap around the centre, in the hole list.
    std::vector<CVectorPrimitive> grid;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            if (x != 1 || y != 1) grid.push_back(Polygon({Square(x, y, x + 1, y + 1)}));
    r = RunOp(32, grid);
    ASSERT_EQ(r.engine->GetHoleContours().size(), 1u);
    EXPECT_TRUE(r.engine->GetOuterContours().empty());
    EXPECT_NEAR(ContourArea(*r.engine->GetHoleContours()[0]), 1, 1e-12);
    // The outer list is empty, so contour 0 is the gap and must report itself as a hole.
    EXPECT_TRUE(r.engine->ContIsHole(0));
    // Overlap of two squares: one ring in the outer list.
    r = RunOp(16, {Polygon({Square(0, 0, 2, 2)}), Polygon({Square(1, 1, 3, 3)})});
    ASSERT_EQ(r.engine->GetOuterContours().size(), 1u);
    EXPECT_NEAR(ContourArea(*r.engine->GetOuterContours()[0]), 1, 1e-12);
    // Code 8: gap and overlap together, gaps in the hole list.
    grid.push_back(Polygon({Square(0.5, 0.5, 1.5, 1.2)}));
    r = RunOp(8, grid);
    // The added square covers 0.5 by 0.2 of the centre and leaves one gap of 0.9. The rest of it,
    // 0.7 - 0.1 = 0.6, lies on the grid squares as one connected L, which is the single overlap
    // ring.
    EXPECT_EQ(r.engine->GetHoleContours().size(), 1u);
    EXPECT_EQ(r.engine->GetOuterContours().size(), 1u);
    // Unmatched edges of two squares sharing a side: the outline only.
    r = RunOp(64, {Polygon({Square(0, 0, 1, 1)}), Polygon({Square(1, 0, 2, 1)})});
    ASSERT_EQ(r.engine->GetOuterContours().size(), 1u);
    // The shared side is matched and drops out. Its end points stay on the outline, so there are
    // six nodes and not four.
    EXPECT_EQ(r.engine->GetOuterContours()[0]->size(), 6u);
    EXPECT_NEAR(ContourArea(*r.engine->GetOuterContours()[0]), 2, 1e-12);
}

TEST(OverlayChecks, RecordedVertexAndDisplayObjects)
{
    // The left square has a vertex in the middle of the shared side, the right one has not.
    SRun r = RunOp(64, {Polygon({{{0, 0}, {1, 0}, {1, 0.5}, {1, 1}, {0, 1}}}), Polygon({Square(1, 0, 2, 1)})}, {}, 1);
    ASSERT_EQ(r.error, nullptr);
    // With flag 1 set, the vertex (1, 0.5) that only one of the two neighbours has is recorded, in
    // addition to the contours.
    ASSERT_EQ(r.engine->GetRecordedPoints().size(), 1u);
    EXPECT_EQ(r.engine->GetRecordedPoints()[0]->x, 1);
    EXPECT_EQ(r.engine->GetRecordedPoints()[0]->y, 0.5);
    const int n = r.engine->GeoTestCountResultObjects();
    // Display objects are numbered with the contours first and the recorded points after them, so
    // the single point is the last one, n - 1.
    ASSERT_EQ(n, r.engine->GetContoursCount() + 1);
    CVectorObject ring, point;
    ASSERT_TRUE(r.engine->GeoTestFillObject(0, &ring, 0.25));
    EXPECT_EQ(ring.m_style.m_polyLineColor1, 0xFF008000u);
    EXPECT_EQ(ring.m_style.m_polyLineWidth, 2.0f);
    EXPECT_EQ(ring.m_style.m_fillType, 0u);
    ASSERT_TRUE(r.engine->GeoTestFillObject(n - 1, &point, 0.25));
    ASSERT_EQ(point.m_primitives.size(), 1u);
    EXPECT_EQ(point.m_primitives[0].m_type, CVectorPrimitive::TYPE_POINT);
    ASSERT_EQ(point.m_primitives[0].GetPointCount(), 2);
    // The last argument sets the distance of the second point from the recorded one in x: 1 + 0.25
    // = 1.25.
    EXPECT_EQ(point.m_primitives[0].m_points[1].x, 1.25);
    EXPECT_EQ(point.m_style.m_pointForeground, 0xFFFF0000u);
    EXPECT_EQ(point.m_style.m_pointBackground, 0x80000000u);
    // Gap and overlap colours.
    r = RunOp(8, {Polygon({Square(0, 0, 2, 2)}), Polygon({Square(1, 1, 3, 3)})});
    ASSERT_EQ(r.engine->GeoTestCountResultObjects(), 1);
    CVectorObject overlap;
    r.engine->GeoTestFillObject(0, &overlap, 1);
    EXPECT_EQ(overlap.m_style.m_polyLineColor1, 0xFFFF0000u);
}

TEST(OverlayAreas, DeepOverlapsDoNotOverflowTheCounts)
{
    // 140 squares over one another: the centre is covered 140 times.
    std::vector<CVectorPrimitive> squares;
    // Each square moves by 0.01 and 0.013, so the last is still less than 1.4 and 1.9 away from
    // the first and all of them share the middle. A depth of 140 is more than a signed 8-bit count
    // can hold, which ends at 127.
    for (int i = 0; i < 140; ++i) squares.push_back(Polygon({Square(i * 0.01, i * 0.013, 10 + i * 0.01, 10 + i * 0.013)}));
    SRun r = RunOp(1, squares);
    ASSERT_EQ(r.error, nullptr);
    EXPECT_EQ(r.engine->GetErrorCount(), 0);
    ASSERT_EQ(r.engine->GetOuterContours().size(), 1u);
    EXPECT_TRUE(r.engine->GetHoleContours().empty());
    // A staircase: every further square adds an L-shaped strip.
    EXPECT_NEAR(ContourArea(*r.engine->GetOuterContours()[0]), 100 + 139 * (0.1 + 0.13 - 0.01 * 0.013), 1e-9);
}

TEST(OverlayAreas, IdenticalRingsOfOnePolygonCancel)
{
    // Read even-odd, two identical rings cover nothing: their sides stay empty, the coincident
    // segments are removed, and only the other polygon is left, without an inconsistency.
    SRun r = RunOp(1, {Polygon({Square(0, 0, 1, 1), Square(0, 0, 1, 1)}), Polygon({Square(5, 5, 6, 6)})});
    ASSERT_EQ(r.error, nullptr);
    EXPECT_EQ(r.engine->GetErrorCount(), 0);
    // The source keeps its place in the list with no rings left, so the indexes of later sources
    // do not move.
    EXPECT_TRUE(r.engine->GetSources()[0]->m_rings.empty());
    ASSERT_EQ(r.engine->GetOuterContours().size(), 1u);
    EXPECT_EQ(r.engine->GetOuterContours()[0]->front()->x >= 5, true);
}

TEST(OverlayAreas, UnclassifiableRingsAreCounted)
{
    // A polyline given to the area overlay has no covered side anywhere: its contour is dropped
    // and counted, the operation still succeeds.
    CGeoOperations engine(1e-6);
    CVectorPrimitive line = Polyline({{{0, 0}, {1, 0}, {1, 1}}});
    CVectorPrimitive square = Polygon({Square(5, 5, 6, 6)});
    // AddVectorPrimitive accepts a polyline for the area operations, whereas after
    // AddLinePrimitive code 1 is refused. The square shows that the rest of the input is still
    // processed.
    engine.AddVectorPrimitive(&line, 1, nullptr);
    engine.AddVectorPrimitive(&square, 1, nullptr);
    ASSERT_EQ(engine.DoGeoOperation(1, 0), nullptr);
    EXPECT_EQ(engine.GetErrorCount(), 1);
    EXPECT_EQ(engine.GetSources().size(), 1u);
    EXPECT_EQ(engine.GetOuterContours().size(), 1u);
}
