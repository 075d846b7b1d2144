// Divisions of polygons and polylines by cutting polylines, with GEOS as the oracle of the pieces.
#include "EdgeListSupport.h"
#include "FailingAllocation.h"

#include "bench/OverlayGeos.h"
#include "foundation/error/GisError.h"

#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <unistd.h>

using namespace eltest;

namespace {

constexpr int32_t kPolygon = CVectorPrimitive::TYPE_POLYGON;
constexpr int32_t kPolyline = CVectorPrimitive::TYPE_POLYLINE;

// Counter-clockwise, whereas the pieces of a division come out clockwise.
const Pts kSquare = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
// Runs in the same direction as kSquare: a ring counts as a hole by coming after the first part,
// not by its direction.
const Pts kHole = {{4, 4}, {6, 4}, {6, 6}, {4, 6}};

class EdgeDivisionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The descriptor is set through a static call and outlives the fixture, so TearDown puts
        // standard output back for the tests that follow.
        CGisError::SetConsoleDescriptor(-1);
        m_geos = GEOS_init_r();
    }
    void TearDown() override
    {
        GEOS_finish_r(m_geos);
        CGisError::SetConsoleDescriptor(STDOUT_FILENO);
    }

    // Divides target by knife through the hook the geometry values use; the output array holds a
    // sentinel first, which must stay where it is.
    bool Divide(const CVectorPrimitive& target, const CVectorPrimitive& knife, SOut* out)
    {
        // The division takes its inputs by non-const pointer, so it works on copies, and the copy
        // of the target is compared with the original afterwards.
        CVectorPrimitive t = target, k = knife;
        auto* sentinel = new CVectorPrimitive;
        out->Clear();
        out->list.push_back(sentinel);
        // Starts as true so that a division which forgets to report an untouched target is
        // noticed.
        bool changed = true;
        CGisError* error = target.m_type == kPolygon ? DividePolyline_ForRegion(&t, &k, &out->list, &changed)
                                                     : DividePolyline_ForPolyline(&t, &k, &out->list, &changed);
        EXPECT_EQ(error, nullptr);
        // New pieces have to be appended behind what the caller's array already holds.
        EXPECT_EQ(out->list.front(), sentinel);
        if (!changed) EXPECT_EQ(out->list.size(), 1u);  // untouched
        EXPECT_EQ(t, target);                              // the input stays as it was
        // Removed after the checks, so that callers find nothing but pieces in the list.
        delete sentinel;
        out->list.erase(out->list.begin());
        return changed;
    }

    // The canonical rings of each piece, pieces in a fixed order.
    static std::vector<std::vector<Pts>> Rings(const SOut& out)
    {
        std::vector<std::vector<Pts>> all;
        for (const CVectorPrimitive* p : out.list) {
            std::vector<Pts> rings;
            for (int k = 0; k < p->GetPartCount(); ++k) rings.push_back(Canonical(Points(*p, k)));
            // The outer ring stays in front, as its place tells it apart from the holes. The holes
            // after it have no order that matters and are sorted.
            std::sort(rings.begin() + 1, rings.end());
            all.push_back(rings);
        }
        std::sort(all.begin(), all.end());
        return all;
    }

    // Measured by GEOS from the rings as shell and holes, so holes are subtracted whichever way
    // they run.
    double Area(const CVectorPrimitive& p) const
    {
        GEOSGeometry* g = overlaygeos::PolygonToGeos(m_geos, p);
        double a = 0;
        GEOSArea_r(m_geos, g, &a);
        GEOSGeom_destroy_r(m_geos, g);
        return a;
    }

    // Takes the points of all parts as one line, so it suits primitives with a single part, such
    // as the knives and the divided polylines. The caller destroys the result.
    GEOSGeometry* Line(const CVectorPrimitive& p) const
    {
        GEOSCoordSequence* seq = GEOSCoordSeq_create_r(m_geos, unsigned(p.m_points.size()), 2);
        for (size_t i = 0; i < p.m_points.size(); ++i) GEOSCoordSeq_setXY_r(m_geos, seq, unsigned(i), p.m_points[i].x, p.m_points[i].y);
        return GEOSGeom_createLineString_r(m_geos, seq);
    }

    GEOSContextHandle_t m_geos = nullptr;
};

TEST_F(EdgeDivisionTest, SquareCutAcross)
{
    SOut out;
    // The knife starts and ends one unit outside the square, so it crosses the sides at (5, 0) and
    // (5, 10). Both points become vertices of both pieces.
    ASSERT_TRUE(Divide(Prim(kPolygon, {kSquare}), Prim(kPolyline, {{{5, -1}, {5, 11}}}), &out));
    ASSERT_EQ(out.list.size(), 2u);
    for (const CVectorPrimitive* p : out.list) {
        EXPECT_EQ(p->m_type, kPolygon);
        EXPECT_EQ(p->GetPartCount(), 1);
    }
    // Each piece: one half of the boundary and the knife piece, rings running clockwise.
    EXPECT_EQ(Rings(out), (std::vector<std::vector<Pts>>{{{{0, 0}, {0, 10}, {5, 10}, {5, 0}}},
                                                         {{{5, 0}, {5, 10}, {10, 10}, {10, 0}}}}));
    // Checks the direction on the pieces themselves, apart from the canonical form compared above;
    // clockwise contours have negative area.
    for (const CVectorPrimitive* p : out.list)
        EXPECT_LT(CVectorPrimitive::GetContourArea(p->m_points.data(), p->GetPartSize(0)), 0);

    // Through a hole: the hole's halves become notches of both pieces.
    ASSERT_TRUE(Divide(Prim(kPolygon, {kSquare, kHole}), Prim(kPolyline, {{{5, -1}, {5, 11}}}), &out));
    ASSERT_EQ(out.list.size(), 2u);
    // The hole from 4 to 6 is opened by the knife at x = 5. The left piece goes round through (5,
    // 6), (4, 6), (4, 4) and (5, 4), and no hole is left in either piece.
    EXPECT_EQ(Rings(out), (std::vector<std::vector<Pts>>{
                              {{{0, 0}, {0, 10}, {5, 10}, {5, 6}, {4, 6}, {4, 4}, {5, 4}, {5, 0}}},
                              {{{5, 0}, {5, 4}, {6, 4}, {6, 6}, {5, 6}, {5, 10}, {10, 10}, {10, 0}}}}));

    // Beside the hole: the piece around it keeps it as a part.
    ASSERT_TRUE(Divide(Prim(kPolygon, {kSquare, kHole}), Prim(kPolyline, {{{2, -1}, {2, 11}}}), &out));
    ASSERT_EQ(out.list.size(), 2u);
    double area = 0;
    int parts = 0;
    for (const CVectorPrimitive* p : out.list) {
        area += Area(*p);
        parts += p->GetPartCount();
    }
    // The strip of 2 by 10 gives 20 and the rest 80 less the hole's 4, together 96.
    EXPECT_DOUBLE_EQ(area, 96);
    // One ring for the strip, two for the piece that keeps the hole.
    EXPECT_EQ(parts, 3);
}

// A knife divides a polygon if it separates its area into two. Entering without leaving, running
// along a side or touching a corner does not, and Divide must then report no change and add
// nothing.
TEST_F(EdgeDivisionTest, KnivesThatDivideNothing)
{
    struct SCase {
        const char* name;
        std::vector<Pts> polygon;
        Pts knife;
    };
    // The last case joins the outer side to the hole between y = 0 and 4 and then dangles from 6
    // to 8. One can still walk round the hole from one side of the knife to the other, so the
    // polygon stays whole.
    const SCase cases[] = {
        {"ending inside", {kSquare}, {{5, -1}, {5, 5}}},
        {"starting and ending inside", {kSquare}, {{2, 5}, {8, 5}}},
        {"along a side through its corners", {kSquare}, {{-5, 0}, {0, 0}, {10, 0}, {15, 0}}},
        {"along a side, one segment", {kSquare}, {{-5, 0}, {15, 0}}},
        {"outside", {kSquare}, {{-5, -1}, {15, -1}}},
        {"touching a corner", {kSquare}, {{-1, 1}, {0, 0}, {1, -1}}},
        {"only across the hole", {kSquare, kHole}, {{5, 3}, {5, 7}}},
        // Both mended cases: markers of a dangling piece must not cut the hole away.
        {"inside, across the hole", {kSquare, kHole}, {{2, 5}, {8, 5}}},
        {"from outside into the hole and on inside", {kSquare, kHole}, {{5, -1}, {5, 8}}},
    };
    for (const SCase& c : cases) {
        CVectorPrimitive polygon;
        polygon.m_type = kPolygon;
        // Rings become parts in the order given, the outer one first.
        for (const Pts& r : c.polygon) {
            for (const auto& [x, y] : r) polygon.m_points.push_back(P(x, y));
            polygon.m_partSizes.push_back(int32_t(r.size()));
        }
        CVectorPrimitive knife;
        knife.m_type = kPolyline;
        for (const auto& [x, y] : c.knife) knife.m_points.push_back(P(x, y));
        knife.m_partSizes.push_back(int32_t(c.knife.size()));
        SOut out;
        EXPECT_FALSE(Divide(polygon, knife, &out)) << c.name;
    }
}

TEST_F(EdgeDivisionTest, Polylines)
{
    SOut out;
    // Crossed twice: three polylines in the order of the polyline.
    ASSERT_TRUE(Divide(Prim(kPolyline, {{{0, 0}, {10, 0}}}), Prim(kPolyline, {{{2, -1}, {5, 3}, {8, -1}}}), &out));
    // The first knife segment climbs from -1 to 3 and meets y = 0 after a quarter of its way, at x
    // = 2 + 0.75. The second meets it after three quarters, at 5 + 2.25. These values are exact in
    // binary, so the points can be compared for equality.
    ASSERT_EQ(out.list.size(), 3u);
    EXPECT_EQ(Points(*out.list[0]), (Pts{{0, 0}, {2.75, 0}}));
    EXPECT_EQ(Points(*out.list[1]), (Pts{{2.75, 0}, {7.25, 0}}));
    EXPECT_EQ(Points(*out.list[2]), (Pts{{7.25, 0}, {10, 0}}));
    for (const CVectorPrimitive* p : out.list) EXPECT_EQ(p->m_type, kPolyline);

    ASSERT_TRUE(Divide(Prim(kPolyline, {{{0, 0}, {4, 0}, {6, 0}, {10, 0}}}),
                       Prim(kPolyline, {{{2, -1}, {2, 1}, {8, 1}, {8, -1}}}), &out));
    ASSERT_EQ(out.list.size(), 3u);
    EXPECT_EQ(Points(*out.list[0]), (Pts{{0, 0}, {2, 0}}));
    // The vertices at 4 and 6 lie between the two cuts and stay inside the middle piece.
    EXPECT_EQ(Points(*out.list[1]), (Pts{{2, 0}, {4, 0}, {6, 0}, {8, 0}}));
    EXPECT_EQ(Points(*out.list[2]), (Pts{{8, 0}, {10, 0}}));

    // Crossing at a shared vertex, and a shared run: the run is a piece of its own.
    ASSERT_TRUE(Divide(Prim(kPolyline, {{{0, 0}, {5, 0}, {10, 0}}}), Prim(kPolyline, {{{5, 5}, {5, 0}, {5, -5}}}), &out));
    EXPECT_EQ(out.list.size(), 2u);
    ASSERT_TRUE(Divide(Prim(kPolyline, {{{0, 0}, {3, 0}, {6, 0}, {10, 0}}}),
                       Prim(kPolyline, {{{3, 5}, {3, 0}, {6, 0}, {6, 5}}}), &out));
    ASSERT_EQ(out.list.size(), 3u);
    // The knife joins the line at (3, 0) and leaves it at (6, 0). Both ends of the shared run are
    // cuts, although the knife stays on one side.
    EXPECT_EQ(Points(*out.list[1]), (Pts{{3, 0}, {6, 0}}));

    // Touching at one shared vertex, or missing it: nothing is divided.
    EXPECT_FALSE(Divide(Prim(kPolyline, {{{0, 0}, {5, 0}, {10, 0}}}), Prim(kPolyline, {{{3, 3}, {5, 0}, {7, 3}}}), &out));
    // Here the knife passes above the line without reaching it. In the case before it comes down
    // to (5, 0) and goes back up on the same side, which is no cut either.
    EXPECT_FALSE(Divide(Prim(kPolyline, {{{0, 0}, {10, 0}}}), Prim(kPolyline, {{{3, 3}, {7, 3}}}), &out));
    // A knife ending on the polyline cuts it there.
    ASSERT_TRUE(Divide(Prim(kPolyline, {{{0, 0}, {10, 0}}}), Prim(kPolyline, {{{4, 3}, {4, 0}}}), &out));
    // Unlike a knife that touches with a middle vertex, one whose end lies on the line does divide
    // it.
    EXPECT_EQ(out.list.size(), 2u);
}

// Runs each division again and again with allocations failing, then once without a failure. A
// failed run must return the out-of-memory error, report no change and hand over no pieces.
TEST_F(EdgeDivisionTest, MemoryFailuresLeaveNothingBehind)
{
    const CVectorPrimitive polygon = Prim(kPolygon, {kSquare, kHole});
    const CVectorPrimitive knife = Prim(kPolyline, {{{5, -1}, {5, 11}}});
    const CVectorPrimitive line = Prim(kPolyline, {{{0, 5}, {10, 5}}});
    for (const CVectorPrimitive* target : {&polygon, &line}) {
        CVectorPrimitive t, k;
        std::vector<CVectorPrimitive*> out;
        // Lives on the stack, so the division must neither delete nor replace it when it cleans up
        // after a failure.
        CVectorPrimitive sentinel;
        bool changed = false;
        // Restores the inputs and the output array, so that one run's state does not reach the
        // next.
        auto prepare = [&] {
            t = *target;
            k = knife;
            out.assign(1, &sentinel);
            // With room for 16 pointers, adding the few pieces does not make this array allocate.
            out.reserve(16);
        };
        auto step = [&] {
            CGisError* error = target == &polygon ? DividePolyline_ForRegion(&t, &k, &out, &changed)
                                                  : DividePolyline_ForPolyline(&t, &k, &out, &changed);
            return error;
        };
        const int failures = failalloc::ForEachAllocation(prepare, step, [&](CGisError* error) {
            EXPECT_EQ(error, CGisError::OutOfMemory());
            EXPECT_FALSE(changed);
            EXPECT_EQ(out, std::vector<CVectorPrimitive*>{&sentinel});
        });
        // Guards against the test passing because hardly an allocation was reached.
        EXPECT_GT(failures, 10);
        // The run without a failure divided.
        EXPECT_TRUE(changed);
        // The sentinel and two pieces for either target: the square is halved through its hole,
        // and the line is cut at (5, 5).
        ASSERT_EQ(out.size(), 3u);
        // Starts at 1, as the sentinel is not on the heap; the pieces belong to the caller.
        for (size_t i = 1; i < out.size(); ++i) delete out[i];
    }
}

// ---- Against GEOS -----------------------------------------------------------------------------

using Rng = std::mt19937;

// A star-shaped ring around (cx, cy): n vertices at radii in [rmin, rmax], at angles spread
// evenly with jitter (no side comes closer to the centre than about 0.85 rmin for n >= 12).
Pts Star(Rng& rng, double cx, double cy, double rmin, double rmax, int n, bool clockwise)
{
    std::uniform_real_distribution<double> radius(rmin, rmax), jitter(0, 0.8);
    Pts ring;
    for (int i = 0; i < n; ++i) {
        // With jitter below 0.8 of a step the angles keep their order, so the ring does not cross
        // itself. Neighbours are at most 1.8 steps apart: with 4 vertices that is 162 degrees,
        // still below 180, so the centre stays inside.
        const double a = (i + jitter(rng)) * 2 * 3.141592653589793 / n * (clockwise ? -1 : 1);
        const double r = radius(rng);
        ring.emplace_back(cx + r * std::cos(a), cy + r * std::sin(a));
    }
    return ring;
}

// A knife across a disc of radius r around (cx, cy): from outside to outside, with a bend.
CVectorPrimitive Knife(Rng& rng, double cx, double cy, double r)
{
    std::uniform_real_distribution<double> turn(0, 2 * 3.141592653589793), off(-0.5, 0.5), bend(-0.2, 0.2);
    const double a = turn(rng);
    const double dx = std::cos(a), dy = std::sin(a);
    // (-dy, dx) is perpendicular to the knife's direction, so the middle is shifted sideways by up
    // to half the radius.
    const double mx = cx + off(rng) * r * -dy, my = cy + off(rng) * r * dx;
    const double b = bend(rng) * r;
    // The ends lie 2r away from the shifted middle along the direction, hence outside the disc.
    // The bend moves the middle vertex by up to another 0.2r, so it stays within 0.7r of the
    // centre.
    return Prim(kPolyline, {{{mx - 2 * r * dx, my - 2 * r * dy}, {mx - b * dy, my + b * dx}, {mx + 2 * r * dx, my + 2 * r * dy}}});
}

// Every piece divided by each knife in turn, as the geometry values do.
std::vector<CVectorPrimitive> DivideAll(const CVectorPrimitive& target, const std::vector<CVectorPrimitive>& knives)
{
    // Works on a copy, so the caller's target can still be handed to GEOS for comparison.
    std::vector<CVectorPrimitive> pieces{target};
    for (const CVectorPrimitive& knife : knives) {
        std::vector<CVectorPrimitive> next;
        for (CVectorPrimitive& piece : pieces) {
            CVectorPrimitive k = knife;
            std::vector<CVectorPrimitive*> out;
            bool changed = false;
            CGisError* error = piece.m_type == kPolygon ? DividePolyline_ForRegion(&piece, &k, &out, &changed)
                                                        : DividePolyline_ForPolyline(&piece, &k, &out, &changed);
            EXPECT_EQ(error, nullptr);
            // An untouched piece goes on to the next knife. It can be moved as it is, because the
            // division leaves its input unchanged.
            if (!changed) next.push_back(std::move(piece));
            for (CVectorPrimitive* p : out) {
                // The contents are moved out and the emptied heap object is deleted, as the pieces
                // belong to the caller.
                next.push_back(std::move(*p));
                delete p;
            }
        }
        pieces = std::move(next);
    }
    return pieces;
}

TEST_F(EdgeDivisionTest, PolygonsAgainstGeos)
{
    // A fixed seed gives the same shapes on every run with the same standard library, so a run
    // number in a failure message leads back to its case.
    Rng rng(7401);
    std::uniform_int_distribution<int> vertices(12, 30), knifeCount(1, 3), holeCount(0, 2);
    int divided = 0;
    for (int run = 0; run < 300; ++run) {
        // Odd runs lie far from the origin, where doubles have fewer digits left for the fraction;
        // even runs are centred on it.
        const bool far = run % 2 == 1;
        const double cx = far ? 7.4e6 : 0, cy = far ? 6.1e6 : 0, r = far ? 800 : 100;
        CVectorPrimitive polygon;
        polygon.m_type = kPolygon;
        std::vector<Pts> rings{Star(rng, cx, cy, 0.6 * r, r, vertices(rng), run % 3 == 0)};
        // The holes are centred 0.25r left and right and reach 0.15r at most, so they lie between
        // 0.1r and 0.4r from the centre line. That keeps them apart and inside the outer ring,
        // whose sides stay beyond about 0.5r.
        const int holes = holeCount(rng);
        for (int h = 0; h < holes; ++h)
            rings.push_back(Star(rng, cx + (h ? 0.25 : -0.25) * r, cy, 0.05 * r, 0.15 * r, vertices(rng) / 3, run % 4 == 0));
        for (const Pts& ring : rings) {
            for (const auto& [x, y] : ring) polygon.m_points.push_back(P(x, y));
            polygon.m_partSizes.push_back(int32_t(ring.size()));
        }
        std::vector<CVectorPrimitive> knives;
        for (int k = knifeCount(rng); k > 0; --k) knives.push_back(Knife(rng, cx, cy, r));

        const std::vector<CVectorPrimitive> pieces = DivideAll(polygon, knives);

        // GEOS: the faces of the rings noded with the knives that lie inside the polygon.
        GEOSGeometry* area = overlaygeos::PolygonToGeos(m_geos, polygon);
        std::vector<GEOSGeometry*> lines{GEOSBoundary_r(m_geos, area)};
        for (const CVectorPrimitive& k : knives) lines.push_back(Line(k));
        // The collection takes ownership of the lines, so they are freed with it.
        GEOSGeometry* all = GEOSGeom_createCollection_r(m_geos, GEOS_GEOMETRYCOLLECTION, lines.data(), unsigned(lines.size()));
        // The union of lines splits them where they cross and merges what coincides, which
        // polygonizing needs.
        GEOSGeometry* noded = GEOSUnaryUnion_r(m_geos, all);
        const GEOSGeometry* in[] = {noded};
        GEOSGeometry* faces = GEOSPolygonize_r(m_geos, in, 1);
        std::vector<GEOSGeometry*> want;
        for (int i = 0; i < GEOSGetNumGeometries_r(m_geos, faces); ++i) {
            const GEOSGeometry* face = GEOSGetGeometryN_r(m_geos, faces, i);
            // Polygonizing also returns the holes and areas enclosed outside by the knives. A
            // point inside each face decides whether it belongs to the polygon.
            GEOSGeometry* inner = GEOSPointOnSurface_r(m_geos, face);
            // Cloned because the face belongs to the collection that is destroyed below.
            if (GEOSContains_r(m_geos, area, inner) == 1) want.push_back(GEOSGeom_clone_r(m_geos, face));
            GEOSGeom_destroy_r(m_geos, inner);
        }
        double total = 0;
        GEOSArea_r(m_geos, area, &total);

        EXPECT_EQ(pieces.size(), want.size()) << "run " << run;
        divided += pieces.size() > 1;
        std::set<size_t> used;
        for (const CVectorPrimitive& piece : pieces) {
            GEOSGeometry* g = overlaygeos::PolygonToGeos(m_geos, piece);
            // Each piece is paired with the face from which it differs least, as the two sides
            // list them in different orders.
            double best = 1e300;
            size_t bestIndex = 0;
            for (size_t i = 0; i < want.size(); ++i) {
                // Snap-rounded on a fine grid: GEOS's floating overlay can fail on edges that
                // differ in the last digits (its noded points are not ours).
                GEOSGeometry* d = GEOSSymDifferencePrec_r(m_geos, g, want[i], 1e-10 * r);
                // Stays huge if GEOS returns no geometry, so a failed comparison cannot be taken
                // for a match.
                double a = 1e300;
                if (d) GEOSArea_r(m_geos, d, &a);
                GEOSGeom_destroy_r(m_geos, d);
                if (a < best) best = a, bestIndex = i;
            }
            // The margin is relative: for a polygon of 20000 the areas may differ by 0.0002.
            EXPECT_LT(best, 1e-8 * total) << "run " << run;
            // A face may be used once. Together with the equal counts this makes pieces and faces
            // match one to one, so a duplicate cannot hide a missing piece.
            EXPECT_TRUE(used.insert(bestIndex).second) << "run " << run;
            GEOSGeom_destroy_r(m_geos, g);
        }
        for (GEOSGeometry* g : want) GEOSGeom_destroy_r(m_geos, g);
        for (GEOSGeometry* g : {area, all, noded, faces}) GEOSGeom_destroy_r(m_geos, g);
        // Stops at the first failing run, after its geometries are freed, so that one cause does
        // not flood the output.
        if (::testing::Test::HasFailure()) break;
    }
    // A knife can pass beside the polygon, as it may run farther from the centre than the sides
    // do. Most runs must still divide, or the comparison would prove little.
    EXPECT_GT(divided, 250) << divided;
}

TEST_F(EdgeDivisionTest, PolylinesAgainstGeos)
{
    Rng rng(6101);
    std::uniform_int_distribution<int> vertices(2, 15), knifeCount(1, 3);
    for (int run = 0; run < 300; ++run) {
        const bool far = run % 2 == 1;
        const double cx = far ? 7.4e6 : 0, cy = far ? 6.1e6 : 0, r = far ? 800 : 100;
        std::uniform_real_distribution<double> pos(-r, r);
        Pts points;
        // Points are independent, so the line may cross itself. Such crossings are not cuts and
        // are not counted below.
        for (int i = vertices(rng); i > 0; --i) points.emplace_back(cx + pos(rng), cy + pos(rng));
        CVectorPrimitive line = Prim(kPolyline, {points});
        std::vector<CVectorPrimitive> knives;
        for (int k = knifeCount(rng); k > 0; --k) knives.push_back(Knife(rng, cx, cy, r));

        const std::vector<CVectorPrimitive> pieces = DivideAll(line, knives);

        GEOSGeometry* g = Line(line);
        int crossings = 0;
        for (const CVectorPrimitive& k : knives) {
            GEOSGeometry* kg = Line(k);
            GEOSGeometry* x = GEOSIntersection_r(m_geos, g, kg);
            // With random coordinates the intersection consists of separate points, and each is
            // one cut. An empty result is left out of the count.
            if (!GEOSisEmpty_r(m_geos, x)) crossings += GEOSGetNumGeometries_r(m_geos, x);
            GEOSGeom_destroy_r(m_geos, x);
            GEOSGeom_destroy_r(m_geos, kg);
        }
        double length = 0, sum = 0;
        GEOSLength_r(m_geos, g, &length);
        for (const CVectorPrimitive& p : pieces) {
            EXPECT_EQ(p.m_type, kPolyline);
            EXPECT_EQ(p.GetPartCount(), 1);
            GEOSGeometry* pg = Line(p);
            double l = 0;
            GEOSLength_r(m_geos, pg, &l);
            sum += l;
            GEOSGeom_destroy_r(m_geos, pg);
        }
        GEOSGeom_destroy_r(m_geos, g);
        // Cutting a line at n points leaves n + 1 pieces, whichever knife made which cut: one
        // crossing by the first knife and two by the second give 4.
        EXPECT_EQ(int(pieces.size()), crossings + 1) << "run " << run;
        // The lengths must add up to the whole, so no stretch is lost or handed out twice.
        EXPECT_NEAR(sum, length, 1e-9 * length) << "run " << run;
        if (::testing::Test::HasFailure()) break;
    }
}

}  // namespace
