// The edge-list overlay's chains and list operations.
#include "EdgeListSupport.h"
#include "FailingAllocation.h"

#include "foundation/error/GisError.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <stdexcept>
#include <unistd.h>

using namespace eltest;

namespace {

// Fixture of the tests here, which build small chains by hand, run one list operation on them and
// read the chains back in list order. Operations that can fail return an error pointer, so each
// such call is asserted to give null before its result is read. Chains of the second list mostly
// carry flag 4, so a piece can still be told by origin after cutting and merging. List entries
// keep their index when emptied, which is why results are read through Live or LivePoints rather
// than by counting entries.
class EdgeListTest : public ::testing::Test {
protected:
    // The descriptor is set through a static call and so outlives the fixture object; -1 is no
    // open descriptor.
    void SetUp() override { CGisError::SetConsoleDescriptor(-1); }
    // Runs after a failed ASSERT as well, so the next test starts with standard output in place
    // again.
    void TearDown() override { CGisError::SetConsoleDescriptor(STDOUT_FILENO); }
};

// Segment P against segment Q, one row for each way they can lie. Results: 0 for nothing in
// common, 1 for a shared end point, 2 for a crossing, 3 for a collinear overlap. A segment of zero
// length gives 0 even where it lies on the other one.
TEST_F(EdgeListTest, CrossSections)
{
    struct SCase {
        const char* name;
        Pts p, q;
        int result;
        // For results 1 and 2, the positions along P and along Q, each from 0 to 1. For result 3
        // both run along P and give the places of Q's two ends: with P from 0 to 4 and Q from 2 to
        // 6 they are 2/4 = 0.5 and 6/4 = 1.5, so they can leave the range 0 to 1 and come in
        // falling order when Q runs backwards.
        double t1, t2;
        std::pair<double, double> at;  // for results 1 and 2
    };
    const SCase cases[] = {
        {"P0 = Q0", {{0, 0}, {2, 0}}, {{0, 0}, {1, 3}}, 1, 0, 0, {0, 0}},
        {"P0 = Q1", {{0, 0}, {2, 0}}, {{1, 3}, {0, 0}}, 1, 0, 1, {0, 0}},
        {"P1 = Q0", {{0, 0}, {2, 0}}, {{2, 0}, {1, 3}}, 1, 1, 0, {2, 0}},
        {"P1 = Q1", {{0, 0}, {2, 0}}, {{1, 3}, {2, 0}}, 1, 1, 1, {2, 0}},
        {"crossing", {{0, 0}, {4, 0}}, {{1, -1}, {1, 3}}, 2, 0.25, 0.25, {1, 0}},
        {"crossing at an end of Q", {{0, 0}, {4, 0}}, {{3, 0}, {3, 3}}, 2, 0.75, 0, {3, 0}},
        {"beyond Q", {{0, 0}, {4, 0}}, {{1, 1}, {1, 3}}, 0, 0, 0, {}},
        {"beyond P", {{0, 0}, {4, 0}}, {{5, -1}, {5, 1}}, 0, 0, 0, {}},
        {"collinear overlap", {{0, 0}, {4, 0}}, {{2, 0}, {6, 0}}, 3, 0.5, 1.5, {}},
        {"collinear inside, reversed", {{0, 0}, {0, 4}}, {{0, 3}, {0, 1}}, 3, 0.75, 0.25, {}},
        {"collinear apart", {{0, 0}, {4, 0}}, {{5, 0}, {6, 0}}, 0, 0, 0, {}},
        {"parallel", {{0, 0}, {4, 0}}, {{0, 1}, {4, 1}}, 0, 0, 0, {}},
        {"zero-length P", {{1, 1}, {1, 1}}, {{0, 0}, {2, 2}}, 0, 0, 0, {}},
        {"zero-length Q at P", {{0, 0}, {2, 0}}, {{1, 0}, {1, 0}}, 0, 0, 0, {}},
    };
    for (const SCase& c : cases) {
        // No row expects -9, so an output that the call should have set but left alone shows up as
        // a mismatch.
        CVectorPoint x{-9, -9, -9, 0};
        double t1 = -9, t2 = -9;
        const int r = LIST::CrossSections(P(c.p[0].first, c.p[0].second), P(c.p[1].first, c.p[1].second),
                                          P(c.q[0].first, c.q[0].second), P(c.q[1].first, c.q[1].second), &x, &t1, &t2);
        ASSERT_EQ(r, c.result) << c.name;
        // With result 0 the point and both parameters have no agreed value, so nothing more is
        // compared.
        if (r == 0) continue;
        EXPECT_DOUBLE_EQ(t1, c.t1) << c.name;
        EXPECT_DOUBLE_EQ(t2, c.t2) << c.name;
        // An overlap has no single point to report; only its two parameters count.
        if (r == 3) continue;
        EXPECT_EQ(std::make_pair(x.x, x.y), c.at) << c.name;
        if (r == 2) EXPECT_DOUBLE_EQ(x.z, c.t1) << c.name;  // the parameter along P rides in z
    }
}

// Turning a polygon's parts into chains: one chain for each part, with repeated points removed
// and, if asked for, the ring closed. The polygon mixes a ring stored open that has a doubled
// vertex with a ring stored closed, so both paths run in a single call.
TEST_F(EdgeListTest, CreateEdgesClosesRingsOnce)
{
    CVectorPrimitive polygon = Prim(CVectorPrimitive::TYPE_POLYGON,
                                    {{{0, 0}, {4, 0}, {4, 0}, {4, 4}, {0, 4}}, {{1, 1}, {2, 1}, {2, 2}, {1, 1}}});
    LIST rings;
    ASSERT_EQ(rings.CreateEdges(&polygon, 4, true), nullptr);
    ASSERT_EQ(rings.GetCount(), 2);
    EXPECT_EQ(rings.GetPrimitive(), &polygon);
    // Open ring: the repeated point goes, the first point comes back at the end.
    EXPECT_EQ(Points(rings.GetEdge(0)), (Pts{{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}}));
    // Stored closed: not closed twice.
    EXPECT_EQ(Points(rings.GetEdge(1)), (Pts{{1, 1}, {2, 1}, {2, 2}, {1, 1}}));
    for (int i = 0; i < 2; ++i) {
        // The flags given to CreateEdges go to every chain, and m_part leads back to the source
        // ring.
        EXPECT_EQ(rings.GetEdge(i)->m_flags, 4);
        EXPECT_EQ(rings.GetEdge(i)->m_part, i);
    }
    // The boxes are ready straight after CreateEdges; no CalcRect call is needed first.
    EXPECT_EQ(rings.GetEdge(0)->m_rect.xmax, 4);
    EXPECT_EQ(rings.GetEdge(1)->m_rect.ymin, 1);

    // Without closing, the doubled vertex still goes but the first point is not added again, so
    // the chain has four points instead of five.
    LIST open;
    ASSERT_EQ(open.CreateEdges(&polygon, 0, false), nullptr);
    EXPECT_EQ(Points(open.GetEdge(0)), (Pts{{0, 0}, {4, 0}, {4, 4}, {0, 4}}));
    // The list has two entries, so 2 is the first index past the end.
    EXPECT_THROW(open.GetEdge(2), std::invalid_argument);
    EXPECT_THROW(open.GetEdge(-1), std::invalid_argument);
    EXPECT_THROW(open.GetNextEdge(-1), std::invalid_argument);
    EXPECT_THROW(open.DeleteEdge(5), std::invalid_argument);
    EXPECT_THROW(open.CreateEdges(nullptr, 0, false), std::invalid_argument);
    // Deleting empties the entry without moving the others: the second ring stays at index 1.
    // Asking for the next chain from 2, the entry count, gives -1 as the normal end of a walk,
    // whereas GetEdge throws for the same index.
    open.DeleteEdge(0);
    EXPECT_EQ(open.GetNextEdge(0), 1);
    EXPECT_EQ(open.GetNextEdge(2), -1);
}

// Matching the vertices of one list against the segments of another. Either list can change: a
// vertex near the inside of a segment is inserted into the segment's chain, while one near a
// segment end is itself moved onto that end.
TEST_F(EdgeListTest, SearchPointsOnEdges)
{
    // At tolerance 0 an exactly collinear vertex is not inserted.
    {
        LIST a, b;
        a.AddEdge(Chain({{2, 0}, {2, 5}}));
        b.AddEdge(Chain({{0, 0}, {4, 0}}, 4));
        bool changed = false;
        ASSERT_EQ(a.SearchPointsOnEdges(&b, &changed), nullptr);
        EXPECT_FALSE(changed);
        EXPECT_EQ(Points(b.GetEdge(0)), (Pts{{0, 0}, {4, 0}}));
    }
    // With the operation's tolerance (no box: 0.001) it is, and points within the tolerance of
    // a segment end take that end's place.
    struct SCase {
        const char* name;
        std::pair<double, double> point;
        // The chains expected afterwards: wantA shows whether the vertex was moved, wantB whether
        // it was inserted.
        Pts wantA, wantB;
    };
    // The snapped points lie about 0.00054 and 0.00041 from their segment ends, inside the
    // tolerance of 0.001. The two rows 0.0005 off the line differ only in side: at y = -0.0005 the
    // chain of a spans y up to 5 and so meets the segment's box at y = 0, but at y = 0.0005 it
    // starts above that box and is passed over although the distance is the same.
    const SCase cases[] = {
        {"inserted", {2, 0}, {{2, 0}, {2, 5}}, {{0, 0}, {2, 0}, {4, 0}}},
        {"inserted near the line", {1, -0.0005}, {{1, -0.0005}, {2, 5}}, {{0, 0}, {1, -0.0005}, {4, 0}}},
        {"snapped to the start", {0.0005, -0.0002}, {{0, 0}, {2, 5}}, {{0, 0}, {4, 0}}},
        // Boxes compare exactly: a point just off the segment's box is not looked at.
        {"box apart", {1, 0.0005}, {{1, 0.0005}, {2, 5}}, {{0, 0}, {4, 0}}},
        {"snapped to the end", {3.9996, -0.0001}, {{4, 0}, {2, 5}}, {{0, 0}, {4, 0}}},
        {"beyond the tolerance", {2, 0.002}, {{2, 0.002}, {2, 5}}, {{0, 0}, {4, 0}}},
    };
    for (const SCase& c : cases) {
        CGeometryOperation operation;
        // The lists must come from an operation whose tolerance has been set. A list made on its
        // own works at tolerance 0, as in the block above.
        operation.CreateTolerance(nullptr);
        LIST& a = operation.GetListA();
        LIST& b = operation.GetListB();
        a.AddEdge(Chain({c.point, {2, 5}}));
        b.AddEdge(Chain({{0, 0}, {4, 0}}, 4));
        bool changed = false;
        ASSERT_EQ(a.SearchPointsOnEdges(&b, &changed), nullptr) << c.name;
        // A change is due if the vertex of a moved or if b grew to three points; the two never
        // happen together in these rows.
        EXPECT_EQ(changed, c.wantA != Pts({c.point, {2, 5}}) || c.wantB.size() == 3) << c.name;
        EXPECT_EQ(Points(a.GetEdge(0)), c.wantA) << c.name;
        EXPECT_EQ(Points(b.GetEdge(0)), c.wantB) << c.name;
    }
}

// The tolerance grows with the box, from 1e-6 for tiny boxes to 0.001 for large ones, and without
// a box it is 0.001. The last row lies halfway: 49999.995 / 99999.99 is 0.5, which gives 1e-6 +
// 0.5 * 9.99e-4 = 5.005e-4.
TEST_F(EdgeListTest, CreateTolerance)
{
    struct SCase {
        double side;  // of a square box; < 0: no box
        double want;
    };
    // Each row starts from a fresh operation, so the tolerance in force counts as 0.001.
    const SCase cases[] = {{-1, 0.001}, {200000, 0.001}, {0.005, 1e-6}, {50000.005, 1e-6 + 49999.995 * 9.99e-4 / 99999.99}};
    for (const SCase& c : cases) {
        CGeometryOperation operation;
        // Until CreateTolerance is called the stored value reads 0, although the first call then
        // treats it as 0.001 when taking the smaller one.
        EXPECT_EQ(operation.GetTolerance().value, 0);
        // The expected value follows from side alone; the doubled extent plays no part in it.
        DRECT box{0, c.side, 0, c.side * 2};
        operation.CreateTolerance(c.side < 0 ? nullptr : &box);
        // The square is kept beside the value and has to be updated with it.
        EXPECT_DOUBLE_EQ(operation.GetTolerance().value, c.want) << c.side;
        EXPECT_DOUBLE_EQ(operation.GetTolerance().square, c.want * c.want) << c.side;
    }
    // The smaller of the candidate and the tolerance in force; other operations keep theirs.
    CGeometryOperation operation;
    DRECT small{0, 0.001, 0, 1};
    DRECT large{0, 1e6, 0, 1e6};
    // The order matters: the small box brings the tolerance down to 1e-6, and the large box, whose
    // own candidate is 0.001, must not raise it again.
    operation.CreateTolerance(&small);
    operation.CreateTolerance(&large);
    EXPECT_EQ(operation.GetTolerance().value, 1e-6);
    EXPECT_EQ(CGeometryOperation().GetTolerance().value, 0);
}

// A run of vertices common to both chains is cut out of each. It stays once, in the first list
// with flag 2, and disappears from the second. Cut vertices are repeated, so neighbouring pieces
// still meet there.
TEST_F(EdgeListTest, SelectEqualEdgesSharedRun)
{
    // Three shared vertices, the second chain running the other way.
    LIST a, b;
    a.AddEdge(Chain({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}));
    b.AddEdge(Chain({{4, 2}, {3, 0}, {2, 0}, {1, 0}, {0, -2}}, 4));
    bool changed = false;
    // Mode 10 keeps the shared run here; the next test shows modes that drop it.
    ASSERT_EQ(a.SelectEqualEdges(&b, 10, &changed), nullptr);
    EXPECT_TRUE(changed);
    EXPECT_EQ(LivePoints(a), (std::vector<Pts>{{{0, 0}, {1, 0}}, {{1, 0}, {2, 0}, {3, 0}}, {{3, 0}, {4, 0}}}));
    std::vector<int> flags;
    for (EDGE* e : Live(a)) flags.push_back(e->m_flags);
    EXPECT_EQ(flags, (std::vector<int>{0, 2, 0}));
    EXPECT_EQ(LivePoints(b), (std::vector<Pts>{{{4, 2}, {3, 0}}, {{1, 0}, {0, -2}}}));
    for (EDGE* e : Live(b)) EXPECT_EQ(e->m_flags, 4);
    // The run comes out with its parameters already worked out, so it needs no later CalcParam
    // call to have them.
    EXPECT_TRUE(Live(a)[1]->m_paramsKnown);

    // Nothing is shared any more: a second pass changes nothing.
    changed = false;
    ASSERT_EQ(a.SelectEqualEdges(&b, 10, &changed), nullptr);
    EXPECT_FALSE(changed);
}

TEST_F(EdgeListTest, SelectEqualEdgesModes)
{
    // Two counter-clockwise squares side by side share an edge in opposite directions: a run
    // backward in d, no holes, neither clockwise, so g is false; mode 3 keeps it, 1 and 2 drop it.
    const Pts left = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}};
    const Pts right = {{1, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 0}};
    for (int mode : {1, 2, 3, 10}) {
        LIST a, b;
        a.AddEdge(Chain(left));
        b.AddEdge(Chain(right, 4));
        bool changed = false;
        ASSERT_EQ(a.SelectEqualEdges(&b, mode, &changed), nullptr);
        EXPECT_TRUE(changed);
        int shared = 0;
        // Only bit 2 marks a shared piece; the other bits of the flags do not matter here.
        for (EDGE* e : Live(a)) shared += (e->m_flags & 2) != 0;
        EXPECT_EQ(shared, mode == 1 || mode == 2 ? 0 : 1) << mode;
        // The ring's other sides stay as pieces in both lists.
        EXPECT_EQ(Live(a).size() - size_t(shared), 2u) << mode;  // cut at the run and the closing point
        // In the right square the shared side is the last one stored, so what remains, from (1,0)
        // round to (1,1), is a single piece. In the left square it lies in the middle, which
        // leaves a piece on each side of it.
        EXPECT_EQ(Live(b).size(), 1u) << mode;
    }
}

// Chains that share one vertex rather than a run. They are cut there only if one passes from one
// side of the other to its other side; if they merely touch, both stay whole. When the vertex is
// an end of one chain and inside the other, only the other is cut, and two ends meeting need no
// cut at all.
TEST_F(EdgeListTest, SelectEqualEdgesSingleVertices)
{
    struct SCase {
        const char* name;
        Pts c, d;
        // Live chains expected in each list afterwards. Zero stands for an unchanged list, not for
        // an empty one.
        size_t piecesC, piecesD;  // 0: nothing changed
    };
    const SCase cases[] = {
        {"crossing in an angle", {{0, 0}, {1, 1}, {2, 0}}, {{1, 2}, {1, 1}, {1, 0}}, 2, 2},
        {"touching an angle", {{0, 0}, {1, 1}, {2, 0}}, {{0, 2}, {1, 1}, {2, 2}}, 0, 0},
        {"touching from inside the angle", {{0, 0}, {1, 1}, {2, 0}}, {{0.5, 0}, {1, 1}, {1.5, 0}}, 0, 0},
        {"crossing a straight line", {{0, 0}, {1, 0}, {2, 0}}, {{1, 1}, {1, 0}, {1, -1}}, 2, 2},
        {"crossing a straight line along it", {{0, 0}, {1, 0}, {2, 0}}, {{1, 1}, {1, 0}, {3, 0}}, 2, 2},
        {"touching a straight line", {{0, 0}, {1, 0}, {2, 0}}, {{0, 1}, {1, 0}, {2, 1}}, 0, 0},
        {"at a turn back of c", {{0, 0}, {1, 0}, {0, 0.5}}, {{1, 1}, {1, 0}, {1, -1}}, 0, 0},
        {"end of c inside d", {{1, 0}, {1, 1}}, {{0, 0}, {1, 0}, {2, 0}}, 1, 2},
        {"end of d inside c", {{0, 0}, {1, 0}, {2, 0}}, {{1, 0}, {1, 1}}, 2, 1},
        {"ends meeting", {{0, 0}, {1, 0}}, {{1, 0}, {1, 1}}, 0, 0},
    };
    for (const SCase& c : cases) {
        LIST a, b;
        a.AddEdge(Chain(c.c));
        b.AddEdge(Chain(c.d, 4));
        bool changed = false;
        ASSERT_EQ(a.SelectEqualEdges(&b, 10, &changed), nullptr) << c.name;
        EXPECT_EQ(changed, c.piecesC != 0) << c.name;
        // An unchanged result must leave the very same points in the same order, not just the same
        // number of chains.
        if (!changed) {
            EXPECT_EQ(LivePoints(a), std::vector<Pts>{c.c}) << c.name;
            EXPECT_EQ(LivePoints(b), std::vector<Pts>{c.d}) << c.name;
            continue;
        }
        EXPECT_EQ(Live(a).size(), c.piecesC) << c.name;
        EXPECT_EQ(Live(b).size(), c.piecesD) << c.name;
        // The pieces of each chain cover it and meet at the vertex.
        size_t points = 0;
        for (EDGE* e : Live(a)) points += size_t(e->m_count);
        // Each cut repeats its vertex in both pieces: three points in two pieces make 3 + 2 - 1 =
        // 4.
        EXPECT_EQ(points, c.c.size() + c.piecesC - 1) << c.name;
    }
}

// Cutting the chains of two lists wherever they cross. In the first pair the crossing (2,2) is
// already a vertex of a but lies inside the segment from (1,3) to (4,0) of b, so a is split at its
// vertex and b gets a new point. Both lists keep their own pieces and flags.
TEST_F(EdgeListTest, CrossListOfTwoPolylines)
{
    LIST a, b;
    a.AddEdge(Chain({{0, 0}, {2, 2}, {4, 4}}));
    b.AddEdge(Chain({{0, 4}, {1, 3}, {4, 0}}, 4));
    bool changed = false;
    ASSERT_EQ(b.CrossList(&a, &changed), nullptr);
    EXPECT_TRUE(changed);
    EXPECT_EQ(LivePoints(a), (std::vector<Pts>{{{0, 0}, {2, 2}}, {{2, 2}, {4, 4}}}));
    EXPECT_EQ(LivePoints(b), (std::vector<Pts>{{{0, 4}, {1, 3}, {2, 2}}, {{2, 2}, {4, 0}}}));
    for (EDGE* e : Live(b)) EXPECT_EQ(e->m_flags, 4);

    // A crossing inside segments: the point is made once and shared by all four pieces.
    LIST c, d;
    c.AddEdge(Chain({{0, 0}, {3, 1}}));
    d.AddEdge(Chain({{1, 2}, {2, -1}}, 4));
    ASSERT_EQ(d.CrossList(&c, &changed), nullptr);
    const std::vector<EDGE*> pc = Live(c), pd = Live(d);
    ASSERT_EQ(pc.size(), 2u);
    ASSERT_EQ(pd.size(), 2u);
    const CVectorPoint x = pc[0]->Last();
    // Compared exactly on purpose: the pieces must carry the same doubles to meet again without
    // any tolerance. Only the position itself, checked below, may be off by rounding.
    for (const CVectorPoint& end : {pc[1]->First(), pd[0]->Last(), pd[1]->First()}) {
        EXPECT_EQ(end.x, x.x);
        EXPECT_EQ(end.y, x.y);
    }
    EXPECT_NEAR(x.x, 1.5, 1e-15);
    EXPECT_NEAR(x.y, 0.5, 1e-15);
    EXPECT_NEAR(x.z, 0.5, 1e-15);  // the parameter along the first chain's segment

    // Chains that only meet at an end are not cut; a second pass finds nothing.
    changed = false;
    ASSERT_EQ(d.CrossList(&c, &changed), nullptr);
    EXPECT_FALSE(changed);

    // Several crossings of one pair: every piece between them.
    LIST e, f;
    e.AddEdge(Chain({{0, 0}, {10, 0}}));
    // The zigzag crosses the x axis at 1.5, 2.5 and 3.5, which leaves four pieces of each chain.
    f.AddEdge(Chain({{1, -1}, {2, 1}, {3, -1}, {4, 1}}, 4));
    ASSERT_EQ(f.CrossList(&e, &changed), nullptr);
    std::vector<Pts> pieces = LivePoints(e);
    // The order in which the pieces land in the list is not part of the test. Once sorted by first
    // point, the pieces must begin at (0,0) and end at (10,0).
    std::sort(pieces.begin(), pieces.end());
    ASSERT_EQ(pieces.size(), 4u);
    EXPECT_EQ(pieces.front().front(), std::make_pair(0.0, 0.0));
    EXPECT_EQ(pieces.back().back(), std::make_pair(10.0, 0.0));
    EXPECT_EQ(Live(f).size(), 4u);
}

// Cutting one pair of chains that already sit in the output list. The indices name the entries to
// delete once the pieces are made. Those entries become empty instead of closing up, and the
// pieces follow from index 2, the first chain's before the second's.
TEST_F(EdgeListTest, CrossEdgesDeletesGivenEntries)
{
    LIST out;
    out.AddEdge(Chain({{0, 0}, {2, 2}}));
    out.AddEdge(Chain({{0, 2}, {2, 0}}, 4));
    ASSERT_EQ(out.CrossEdges(out.GetEdge(0), 0, out.GetEdge(1), 1, &out), nullptr);
    EXPECT_EQ(out.GetEdge(0), nullptr);
    EXPECT_EQ(out.GetEdge(1), nullptr);
    EXPECT_EQ(LivePoints(out), (std::vector<Pts>{{{0, 0}, {1, 1}}, {{1, 1}, {2, 2}}, {{0, 2}, {1, 1}}, {{1, 1}, {2, 0}}}));
    EDGE* a = out.GetEdge(2);
    // Both calls pass valid chains, so only the index can cause the throw: 7 lies past the end and
    // -2 is below the permitted -1.
    EXPECT_THROW(out.CrossEdges(a, 7, a, -1, &out), std::invalid_argument);
    EXPECT_THROW(out.CrossEdges(a, -2, a, -1, &out), std::invalid_argument);
}

// Joining chains that meet at an end, in each of the four pairings of first and last points. Where
// two like ends meet, one chain has to be turned round; all rows therefore give the same point
// order, with the common point stored once.
TEST_F(EdgeListTest, UnionEdgesLevel0)
{
    struct SCase {
        const char* name;
        Pts a, b, want;
    };
    const SCase cases[] = {
        {"last to first", {{0, 0}, {1, 0}}, {{1, 0}, {2, 1}}, {{0, 0}, {1, 0}, {2, 1}}},
        {"first to last", {{1, 0}, {2, 1}}, {{0, 0}, {1, 0}}, {{0, 0}, {1, 0}, {2, 1}}},
        {"last to last", {{0, 0}, {1, 0}}, {{2, 1}, {1, 0}}, {{0, 0}, {1, 0}, {2, 1}}},
        {"first to first", {{1, 0}, {0, 0}}, {{1, 0}, {2, 1}}, {{0, 0}, {1, 0}, {2, 1}}},
    };
    for (const SCase& c : cases) {
        LIST list;
        list.AddEdge(Chain(c.a));
        list.AddEdge(Chain(c.b, 4));
        // Touches neither of the others and must come through unjoined.
        list.AddEdge(Chain({{5, 5}, {6, 6}}));
        ASSERT_EQ(list.UnionEdges_Level0(), nullptr);
        EXPECT_EQ(LivePoints(list), (std::vector<Pts>{c.want, {{5, 5}, {6, 6}}})) << c.name;
        EXPECT_EQ(list.GetEdge(0)->m_flags, 0) << c.name;  // the first chain's flags
        // The box has to cover both chains after the join, not just the one that took the other
        // in.
        EXPECT_EQ(list.GetEdge(0)->m_rect.xmax, 2) << c.name;
        EXPECT_EQ(list.GetEdge(0)->m_rect.ymax, 1) << c.name;
    }
    // A chain joins again until nothing more fits: three pieces of a ring close it.
    LIST ring;
    // The second chain fits the start of the first and the third fills the gap between them, so
    // one pass over the neighbours is enough only if the grown chain is compared again.
    ring.AddEdge(Chain({{0, 0}, {1, 0}}));
    ring.AddEdge(Chain({{1, 1}, {0, 0}}));
    ring.AddEdge(Chain({{1, 0}, {1, 1}}));
    ASSERT_EQ(ring.UnionEdges_Level0(), nullptr);
    ASSERT_EQ(Live(ring).size(), 1u);
    EXPECT_TRUE(Live(ring)[0]->IsClosed());
    // Three corners plus the repeated first point.
    EXPECT_EQ(Live(ring)[0]->m_count, 4);
}

// Chains that pass a point more than once are taken apart: the loop between the two passes becomes
// a chain of its own and the rest stays joined. In the six, (0,0) is both first and fifth point,
// so the loop is the first five points and the tail starts at (0,0) again.
TEST_F(EdgeListTest, FixEdgesSplitsASix)
{
    LIST list;
    list.AddEdge(Chain({{0, 0}, {5, 0}, {5, 5}, {0, 5}, {0, 0}, {-5, 0}, {-5, -5}}));
    ASSERT_EQ(list.FixEdges(), nullptr);
    EXPECT_EQ(LivePoints(list), (std::vector<Pts>{{{0, 0}, {5, 0}, {5, 5}, {0, 5}, {0, 0}}, {{0, 0}, {-5, 0}, {-5, -5}}}));

    // A tail into a loop that passes its middle twice: the loop is examined again.
    LIST eight;
    // The point (0,0) comes up three times. The loop from its first to its last visit is cut out
    // and, as it still passes (0,0) in the middle, is split once more; the remainder goes through
    // (0,0) only once.
    eight.AddEdge(Chain({{9, 9}, {0, 0}, {1, 1}, {2, 0}, {1, -1}, {0, 0}, {-1, 1}, {-2, 0}, {-1, -1}, {0, 0}, {9, 8}, {9, 7}}));
    ASSERT_EQ(eight.FixEdges(), nullptr);
    std::vector<Pts> parts = LivePoints(eight);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0], (Pts{{0, 0}, {1, 1}, {2, 0}, {1, -1}, {0, 0}}));
    EXPECT_EQ(parts[1], (Pts{{0, 0}, {-1, 1}, {-2, 0}, {-1, -1}, {0, 0}}));
    EXPECT_EQ(parts[2], (Pts{{9, 9}, {0, 0}, {9, 8}, {9, 7}}));
    // A closed ring alone is left as it is.
    LIST ring;
    ring.AddEdge(Chain({{0, 0}, {1, 0}, {1, 1}, {0, 0}}));
    ASSERT_EQ(ring.FixEdges(), nullptr);
    EXPECT_EQ(Live(ring).size(), 1u);
}

// Closed chains become polygon parts, grouped by what contains them: the outermost ring comes
// first, followed by the rings inside it at any depth. The island therefore joins the big polygon
// as a third part rather than forming a polygon of its own. Parts are stored open, without the
// closing point of the chain.
TEST_F(EdgeListTest, CreatePrimitivesGroupsRings)
{
    // An outer ring, a hole in it, an island in the hole and a ring apart; the hole comes first
    // in the list, so the island's first parent is the hole.
    LIST list;
    list.AddEdge(Chain({{2, 2}, {8, 2}, {8, 8}, {2, 8}, {2, 2}}));
    list.AddEdge(Chain({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}));
    list.AddEdge(Chain({{20, 0}, {21, 0}, {21, 1}, {20, 0}}));
    list.AddEdge(Chain({{4, 4}, {6, 4}, {6, 6}, {4, 6}, {4, 4}}));
    list.AddEdge(Chain({{30, 0}, {31, 0}}));  // open: dropped with joining on
    SOut out;
    ASSERT_EQ(list.CreatePrimitives(&out.list, CVectorPrimitive::TYPE_POLYGON, true), nullptr);
    ASSERT_EQ(out.list.size(), 2u);
    const CVectorPrimitive& big = *out.list[0];
    EXPECT_EQ(big.m_type, CVectorPrimitive::TYPE_POLYGON);
    ASSERT_EQ(big.GetPartCount(), 3);
    EXPECT_EQ(Points(big, 0), (Pts{{0, 0}, {10, 0}, {10, 10}, {0, 10}}));
    EXPECT_EQ(Points(big, 1), (Pts{{2, 2}, {8, 2}, {8, 8}, {2, 8}}));
    EXPECT_EQ(Points(big, 2), (Pts{{4, 4}, {6, 4}, {6, 6}, {4, 6}}));
    EXPECT_EQ(Points(*out.list[1], 0), (Pts{{20, 0}, {21, 0}, {21, 1}}));
    EXPECT_EQ(list.GetEdge(3)->m_parent, list.GetEdge(1));  // links shortened to the top

    // Polylines: every chain one primitive, in list order, closing points kept.
    LIST lines;
    lines.AddEdge(Chain({{0, 0}, {1, 0}}));
    lines.AddEdge(Chain({{1, 0}, {1, 1}, {1, 0}}));
    SOut polylines;
    ASSERT_EQ(lines.CreatePrimitives(&polylines.list, CVectorPrimitive::TYPE_POLYLINE, false), nullptr);
    ASSERT_EQ(polylines.list.size(), 2u);
    EXPECT_EQ(Points(*polylines.list[1], 0), (Pts{{1, 0}, {1, 1}, {1, 0}}));
}

// Repeats CreatePrimitives with allocations made to fail and checks that each failure comes back
// as the out-of-memory error and leaves no primitives in the caller's array.
TEST_F(EdgeListTest, CreatePrimitivesEmptiesTheArrayOnFailure)
{
    auto fill = [](LIST& list) {
        // CreatePrimitives joins and links the chains it is given, so each round has to start from
        // a newly filled list.
        list.FreeList();
        list.AddEdge(Chain({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}));
        // These two open chains close a ring only when joined, which brings the joining step under
        // test as well.
        list.AddEdge(Chain({{20, 0}, {21, 0}}));
        list.AddEdge(Chain({{21, 0}, {21, 1}, {20, 0}}));
        list.AddEdge(Chain({{2, 2}, {3, 2}, {3, 3}, {2, 2}}));
    };
    LIST list;
    std::vector<CVectorPrimitive*> out;
    const int failures = failalloc::ForEachAllocation(
        [&] {
            fill(list);
            // Space reserved ahead keeps the growth of this array out of the allocations under
            // test.
            out.reserve(8);
            // The array starts with one primitive in it, so it can be empty after a failure only
            // if the call cleared it.
            out.assign(1, new CVectorPrimitive);
        },
        [&] {
            CGisError* error = list.CreatePrimitives(&out, CVectorPrimitive::TYPE_POLYGON, true);
            // Noted before the deletion below, which frees the primitives but leaves their
            // pointers in the vector until the next assign overwrites them.
            const bool emptied = out.empty();
            for (CVectorPrimitive* p : out) delete p;
            return std::make_pair(error, emptied);
        },
        [](const std::pair<CGisError*, bool>& r) {
            // Compared as a pointer: OutOfMemory gives back the same object each time.
            EXPECT_EQ(r.first, CGisError::OutOfMemory());
            EXPECT_TRUE(r.second);
        });
    // Guards against a run in which hardly any allocation failed and the checks above proved
    // little.
    EXPECT_GT(failures, 3);
}

// Selecting the chains that make up a result. The flags add up from 1 for inside, 2 for shared and
// 4 for a chain of the cutter. Code 1 keeps what is outside on both sides, as for a union; code 2
// what is inside, as for an intersection; code 3 the outside of the first and the inside of the
// cutter, as for a difference. Shared chains stay in all three.
TEST_F(EdgeListTest, FiltrEdges)
{
    // Flags of the chains: outside, inside, shared, cutter outside, cutter inside.
    const int flags[] = {0, 1, 2, 4, 5};
    struct SCase {
        int code;
        std::vector<int> kept;
    };
    const SCase cases[] = {{1, {0, 2, 4}}, {2, {1, 2, 5}}, {3, {0, 2, 5}}};
    for (const SCase& c : cases) {
        LIST list;
        for (int f : flags) list.AddEdge(Chain({{0, 0}, {1, 1}}, f));
        // An empty entry, which the filter has to step over.
        list.AddEdge(nullptr);
        bool changed = false;
        ASSERT_EQ(list.FiltrEdges(c.code, &changed), nullptr);
        EXPECT_TRUE(changed);
        std::vector<int> kept;
        for (EDGE* e : Live(list)) kept.push_back(e->m_flags);
        EXPECT_EQ(kept, c.kept) << c.code;
        // The flag goes in still true, so this also shows that FiltrEdges writes false when it
        // removes nothing.
        ASSERT_EQ(list.FiltrEdges(c.code, &changed), nullptr);
        EXPECT_FALSE(changed) << c.code;
    }
    // RemoveEdges fills empty entries first.
    LIST a, b;
    a.AddEdge(Chain({{0, 0}, {1, 0}}));
    a.AddEdge(Chain({{0, 0}, {2, 0}}));
    a.DeleteEdge(0);
    b.AddEdge(Chain({{0, 0}, {3, 0}}));
    b.AddEdge(Chain({{0, 0}, {4, 0}}));
    // The chains move rather than being copied: the first takes the emptied entry 0, the second is
    // added at the end, and b has no live chains left.
    ASSERT_EQ(a.RemoveEdges(&b), nullptr);
    EXPECT_EQ(LivePoints(a), (std::vector<Pts>{{{0, 0}, {3, 0}}, {{0, 0}, {2, 0}}, {{0, 0}, {4, 0}}}));
    EXPECT_EQ(b.GetLiveCount(), 0);
}

TEST_F(EdgeListTest, ContactsAndPointTests)
{
    std::unique_ptr<EDGE> a(Chain({{0, 0}, {1, 0}}));
    struct SCase {
        Pts b;
        int want;
    };
    // The code is 4, plus 1 if the contact is at the last point of a, plus 2 if it is at the last
    // point of b; 0 means no contact. The last point of both gives 4 + 1 + 2 = 7.
    const SCase cases[] = {{{{0, 0}, {0, 1}}, 4}, {{{1, 0}, {2, 1}}, 5}, {{{3, 3}, {0, 0}}, 6}, {{{3, 3}, {1, 0}}, 7},
                           {{{3, 3}, {4, 4}}, 0}};
    for (const SCase& c : cases) {
        std::unique_ptr<EDGE> b(Chain(c.b));
        EXPECT_EQ(LIST::IsContact(a.get(), b.get()), c.want);
    }
    EXPECT_TRUE(LIST::IsCrossPoint(P(0, 0), P(2, 2), P(0, 2), P(2, 0)));
    EXPECT_FALSE(LIST::IsCrossPoint(P(0, 0), P(2, 2), P(1, 1), P(2, 0)));  // touching: one sign 0
    EXPECT_FALSE(LIST::IsCrossPoint(P(0, 0), P(2, 2), P(3, 2), P(4, 0)));
    EXPECT_TRUE(LIST::IsEqualPoints(P(1, 1), P(1.0005, 0.9995), 0.001));
    // Without a tolerance argument, the same pair that passed at 0.001 counts as different.
    EXPECT_FALSE(LIST::IsEqualPoints(P(1, 1), P(1.0005, 0.9995)));
    EXPECT_FALSE(LIST::IsEqualPoints(P(1, 1), P(1.002, 1), 0.001));
    EXPECT_EQ(LIST::sgn(-0.5), -1);
    EXPECT_EQ(LIST::sgn(0.0), 0);
    EXPECT_EQ(LIST::sgn(3.0), 1);
    // A point 1e-5 off the line passes with 1e-6, so the last argument cannot be a plain limit on
    // the distance. The two calls below lie exactly on the line and fail because they are beyond
    // its ends.
    EXPECT_TRUE(LIST::IsInSection(P(0, 0), P(4, 0), P(2, 1e-5), 1e-6));
    EXPECT_FALSE(LIST::IsInSection(P(0, 0), P(4, 0), P(5, 0), 1e-6));
    EXPECT_FALSE(LIST::IsInSection(P(0, 0), P(4, 0), P(-0.5, 0), 1e-6));
}

// What a chain knows about itself: direction and hole state, copying, its box and its parent link.
TEST_F(EdgeListTest, ChainParameters)
{
    // A counter-clockwise outer ring and a clockwise hole; CalcParam reads the source part.
    CVectorPrimitive polygon =
        Prim(CVectorPrimitive::TYPE_POLYGON, {{{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {{2, 2}, {2, 8}, {8, 8}, {8, 2}}});
    LIST rings;
    ASSERT_EQ(rings.CreateEdges(&polygon, 0, true), nullptr);
    EDGE* outer = rings.GetEdge(0);
    EDGE* hole = rings.GetEdge(1);
    outer->CalcParam(&polygon);
    hole->CalcParam(&polygon);
    EXPECT_FALSE(outer->m_clockwise);
    EXPECT_FALSE(outer->m_hole);
    EXPECT_TRUE(hole->m_clockwise);
    EXPECT_TRUE(hole->m_hole);
    EXPECT_TRUE(hole->m_paramsKnown);

    // CreateCopy hands ownership to the caller and carries the parameters along with the points.
    std::unique_ptr<EDGE> copy(hole->CreateCopy());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(Points(copy.get()), Points(hole));
    EXPECT_TRUE(copy->m_hole);
    copy->Reverse();
    EXPECT_EQ(Points(copy.get()).front(), Points(hole).back());
    EXPECT_TRUE(copy->IsClosed());

    // C2DPoint appends set the box from the first point.
    EDGE e;
    const C2DPoint pts[] = {{5, 5}, {7, 3}};
    ASSERT_EQ(e.AddPoint(pts, 2), nullptr);
    // A box grown from a zero rectangle would give 0 here, not 5.
    EXPECT_EQ(e.m_rect.xmin, 5);
    EXPECT_EQ(e.m_rect.ymin, 3);
    EXPECT_EQ(e.m_rect.ymax, 5);
    const CVectorPoint far = P(100, -100);
    // The fast append leaves the box stale, so CalcRect has to run before the box is read again.
    ASSERT_EQ(e.AddPoint_Fast(&far, 1), nullptr);
    EXPECT_EQ(e.m_rect.xmax, 7);  // untouched
    e.CalcRect();
    EXPECT_EQ(e.m_rect.xmax, 100);

    // GetFinalParent goes to the top and shortens the links.
    EDGE top, middle, low;
    middle.m_parent = &top;
    low.m_parent = &middle;
    EXPECT_EQ(low.GetFinalParent(), &top);
    // The lookup also rewrites the link it followed, so low now skips middle and the next lookup
    // takes a single step.
    EXPECT_EQ(low.m_parent, &top);
    EXPECT_EQ(top.GetFinalParent(), &top);
}

// The angle is measured counter-clockwise from the first vector to the second and runs from 0 up
// to, but not including, a full turn: (1,-1) gives 7/4 pi rather than a negative angle. The
// lengths of the vectors do not matter.
TEST_F(EdgeListTest, GetVecAngle)
{
    constexpr double pi = std::numbers::pi;
    struct SCase {
        double x2, y2, want;
    };
    const SCase cases[] = {{1, 0, 0},          {1, 1, pi / 4},     {0, 2, pi / 2},      {-1, 1, 3 * pi / 4},
                           {-1, 0, pi},        {-1, -1, 5 * pi / 4}, {0, -3, 3 * pi / 2}, {1, -1, 7 * pi / 4}};
    for (const SCase& c : cases) {
        EXPECT_NEAR(CGeometryOperation::GetVecAngle(1, 0, c.x2, c.y2), c.want, 1e-12) << c.x2 << "," << c.y2;
        // Turning both vectors keeps the angle.
        EXPECT_NEAR(CGeometryOperation::GetVecAngle(0, 1, -c.y2, c.x2), c.want, 1e-12) << c.x2 << "," << c.y2;
    }
    // A zero vector has no direction; on either side the result is defined as 0.
    EXPECT_EQ(CGeometryOperation::GetVecAngle(0, 0, 1, 1), 0);
    EXPECT_EQ(CGeometryOperation::GetVecAngle(1, 1, 0, 0), 0);
}

}  // namespace
