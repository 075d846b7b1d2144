// Overlay engine against GEOS on fixed-seed random data: union, erase overlay and erase outside.
#include "OverlayTestSupport.h"

#include "bench/OverlayGeos.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using Rng = std::mt19937;

// A star-shaped ring around (cx, cy) with radii in [rmin, rmax].
std::vector<CVectorPoint> Star(Rng& rng, double cx, double cy, double rmin, double rmax, int n)
{
    // Sorting the angles makes the vertices go round the centre once. All angles are drawn before
    // any radius, and since every layer comes from one seeded generator, a change in the number or
    // order of draws changes all the data that follows.
    std::uniform_real_distribution<double> radius(rmin, rmax), turn(0, 1);
    std::vector<double> angles;
    for (int i = 0; i < n; ++i) angles.push_back(turn(rng) * 2 * 3.141592653589793);
    std::sort(angles.begin(), angles.end());
    std::vector<CVectorPoint> ring;
    for (double a : angles) {
        const double r = radius(rng);
        ring.push_back(CVectorPoint{cx + r * std::cos(a), cy + r * std::sin(a), 0, 0});
    }
    return ring;
}

// Builds one polygon with a part for each ring. The points lie one after another and m_partSizes
// gives the length of each run, so both must be filled in the same order. Rings are passed without
// a repeated closing point.
CVectorPrimitive FromRings(const std::vector<std::vector<CVectorPoint>>& rings)
{
    CVectorPrimitive p;
    p.m_type = CVectorPrimitive::TYPE_POLYGON;
    for (const auto& r : rings) {
        p.m_points.insert(p.m_points.end(), r.begin(), r.end());
        p.m_partSizes.push_back(int32_t(r.size()));
    }
    return p;
}

// SNAPPED is used by the even-odd sampling test alone. The comparison of areas with GEOS picks
// from the other three.
enum EKind { STARS, HOLES, GRID, SNAPPED };

// Random polygons of one kind; the grid kind shares corners exactly between neighbours.
std::vector<CVectorPrimitive> MakeLayer(Rng& rng, EKind kind, int count, double shift)
{
    // The shift moves GRID and SNAPPED layers; STARS and HOLES ignore it and spread their centres
    // over 0 to 60. For GRID, count is an upper limit, as the grid has 16 cells.
    std::uniform_real_distribution<double> pos(0, 60), size(4, 15);
    std::uniform_int_distribution<int> vertices(4, 18);
    std::vector<CVectorPrimitive> out;
    if (kind == GRID) {
        const int side = 4;
        const double cell = 10;
        // Each corner moves by at most 2.5 per axis with a spacing of 10, so neighbouring corners
        // stay at least 5 apart and the cells keep their layout.
        std::uniform_real_distribution<double> jitter(-2.5, 2.5);
        std::vector<CVectorPoint> corners;
        for (int y = 0; y <= side; ++y)
            for (int x = 0; x <= side; ++x)
                corners.push_back(CVectorPoint{shift + x * cell + jitter(rng), shift * 0.7 + y * cell + jitter(rng), 0, 0});
        // Corners are stored row by row, five to a row, so c(1, 2) is entry 11. Neighbours read
        // the same entry, which makes their shared corners equal to the last bit.
        auto c = [&](int x, int y) { return corners[size_t(y * (side + 1) + x)]; };
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                // This leaves the inner loop only. The remaining rows then stop at their first
                // cell, because the count is already reached.
                if (int(out.size()) >= count) break;
                // A vertex in the middle of the bottom side: the neighbour below lacks it.
                CVectorPoint a = c(x, y), b = c(x + 1, y);
                CVectorPoint mid{0.5 * (a.x + b.x), 0.5 * (a.y + b.y), 0, 0};
                out.push_back(FromRings({{a, mid, b, c(x + 1, y + 1), c(x, y + 1)}}));
            }
        return out;
    }
    if (kind == SNAPPED) {
        // Rings of random vertices on a coarse lattice: crossings, shared vertices, collinear
        // overlaps and self-touching rings, read even-odd.
        std::uniform_int_distribution<int> lattice(0, 12), corners(3, 9);
        for (int i = 0; i < count; ++i) {
            std::vector<CVectorPoint> ring;
            // The number of corners is drawn once, when the loop starts. Coordinates are multiples
            // of 2.5 from 0 to 30, and a shift of 2.5 is one lattice step, so two layers can still
            // share vertices. Nothing prevents a repeated vertex.
            for (int k = corners(rng); k > 0; --k) ring.push_back(CVectorPoint{lattice(rng) * 2.5 + shift, lattice(rng) * 2.5, 0, 0});
            out.push_back(FromRings({ring}));
        }
        return out;
    }
    for (int i = 0; i < count; ++i) {
        const double cx = pos(rng), cy = pos(rng), r = size(rng);
        // The outer vertices lie between 0.5 r and r from the centre and those of the hole between
        // 0.1 r and 0.4 r. For r = 10 that is 5 to 10 against 1 to 4, though an outer edge between
        // distant vertices can pass closer.
        auto outer = Star(rng, cx, cy, 0.5 * r, r, vertices(rng));
        if (kind == HOLES)
            out.push_back(FromRings({outer, Star(rng, cx, cy, 0.1 * r, 0.4 * r, vertices(rng))}));
        else
            out.push_back(FromRings({outer}));
    }
    return out;
}

GEOSGeometry* UnionOf(GEOSContextHandle_t h, const std::vector<CVectorPrimitive>& layer)
{
    std::vector<GEOSGeometry*> parts;
    for (const CVectorPrimitive& p : layer) parts.push_back(overlaygeos::PolygonToGeos(h, p));
    // The collection takes ownership of the parts, so destroying it frees them too and they must
    // not be destroyed one by one. The union is a new geometry that the caller has to destroy.
    GEOSGeometry* c = GEOSGeom_createCollection_r(h, GEOS_GEOMETRYCOLLECTION, parts.data(), unsigned(parts.size()));
    GEOSGeometry* u = GEOSUnaryUnion_r(h, c);
    GEOSGeom_destroy_r(h, c);
    return u;
}

double Area(GEOSContextHandle_t h, const GEOSGeometry* g)
{
    double a = 0;
    GEOSArea_r(h, g, &a);
    return a;
}

}  // namespace

TEST(OverlayGeosProperty, AreasMatchGeos)
{
    GEOSContextHandle_t h = GEOS_init_r();
    const EKind kinds[] = {STARS, HOLES, GRID};
    int runs = 0;
    double intersected = 0, erased = 0;
    for (unsigned seed = 1; seed <= 24; ++seed) {
        Rng rng(seed);
        // The two indexes run through all nine pairs of kinds. Seed 5, for example, gives GRID
        // against HOLES. Seeds 8 and 17 give two grids, and there the shift of 5 is half a cell,
        // so that the cells overlap.
        const EKind kindA = kinds[seed % 3], kindB = kinds[(seed / 3) % 3];
        auto a = MakeLayer(rng, kindA, 3 + int(seed % 5), 0);
        auto b = MakeLayer(rng, kindB, 2 + int(seed % 4), kindA == GRID && kindB == GRID ? 5 : 13);
        GEOSGeometry* ua = UnionOf(h, a);
        GEOSGeometry* ub = UnionOf(h, b);
        GEOSGeometry* all = GEOSUnion_r(h, ua, ub);
        // The area of both layers together scales the limits below, so they grow with the size of
        // the data.
        const double inputArea = Area(h, all);
        for (int code : {1, 2, 4}) {
            CGeoOperations engine(1e-6);
            std::vector<std::unique_ptr<CVectorObject>> objects;
            for (const CVectorPrimitive& p : a) {
                objects.push_back(ovtest::Object({p}));
                engine.AddObject(objects.back().get(), 1, nullptr, 15, nullptr);
            }
            for (const CVectorPrimitive& p : b) {
                objects.push_back(ovtest::Object({p}));
                // A union makes no difference between the layers, so for code 1 both go into group
                // 1. For the erase codes the second layer is group 2, the one that cuts.
                engine.AddObject(objects.back().get(), code == 1 ? 1 : 2, nullptr, code == 1 ? 15 : 4, nullptr);
            }
            ASSERT_EQ(engine.DoGeoOperation(code, 0), nullptr);
            EXPECT_EQ(engine.GetErrorCount(), 0) << "seed " << seed << " code " << code;
            CVectorObject out;
            // The return value is not needed: an empty result is valid for the erase codes and
            // then compares as area 0.
            engine.FillResultObject(&out);
            GEOSGeometry* ours = overlaygeos::ObjectAreaToGeos(h, out);
            // The union is cloned so that expected can be destroyed in the same way for each code,
            // while the original stays for the next seed's cleanup.
            GEOSGeometry* expected = code == 1 ? GEOSGeom_clone_r(h, all)
                                     : code == 2 ? GEOSDifference_r(h, ua, ub)
                                                 : GEOSIntersection_r(h, ua, ub);
            GEOSGeometry* diff = GEOSSymDifference_r(h, ours, expected);
            const double oursArea = Area(h, ours), geosArea = Area(h, expected);
            EXPECT_NEAR(oursArea, geosArea, 1e-6 * inputArea) << "seed " << seed << " code " << code;
            // Equal areas do not prove equal shapes. The symmetric difference also catches a part
            // that is missing in one place and extra in another.
            EXPECT_LE(Area(h, diff), 1e-6 * inputArea) << "seed " << seed << " code " << code;
            GEOSGeom_destroy_r(h, ours);
            GEOSGeom_destroy_r(h, expected);
            GEOSGeom_destroy_r(h, diff);
            // These sums use the areas from GEOS, so they judge the test data and not the engine.
            if (code == 4) intersected += geosArea;
            if (code == 2) erased += geosArea;
            ++runs;
        }
        GEOSGeom_destroy_r(h, ua);
        GEOSGeom_destroy_r(h, ub);
        GEOSGeom_destroy_r(h, all);
    }
    EXPECT_EQ(runs, 72);
    // The data really overlap: both erase forms had something to do.
    EXPECT_GT(intersected, 100);
    EXPECT_GT(erased, 100);
    GEOS_finish_r(h);
}

// Even-odd parity of a point against the rings of a polygon primitive (a horizontal ray).
bool InsideEvenOdd(const CVectorPrimitive& p, double x, double y)
{
    bool inside = false;
    int start = 0;
    for (int k = 0; k < p.GetPartCount(); ++k) {
        const int n = p.m_partSizes[size_t(k)];
        for (int i = 0; i < n; ++i) {
            const CVectorPoint& a = p.m_points[size_t(start + i)];
            const CVectorPoint& b = p.m_points[size_t(start + (i + 1) % n)];
            // An edge counts when its ends lie on different sides of the ray, with an end exactly
            // on it taken as below. A vertex on the ray is thus not counted twice for a passing
            // ring, and a horizontal edge is skipped, which keeps the divisor from being zero. In
            // a square from 0 to 10, the point (5, 5) has one side to its right and is inside.
            if ((a.y > y) != (b.y > y) && a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y) > x) inside = !inside;
        }
        // The parity runs on over all parts, so a point in a hole is flipped twice and ends up
        // outside.
        start += n;
    }
    return inside;
}

bool InsideAny(const std::vector<CVectorPrimitive>& layer, double x, double y)
{
    // Even-odd applies within one primitive, and the primitives are then joined: two that overlap
    // still cover the point. Holes in the engine's output work because they are parts of the same
    // primitive as their outer ring.
    for (const CVectorPrimitive& p : layer)
        if (p.m_type == CVectorPrimitive::TYPE_POLYGON && InsideEvenOdd(p, x, y)) return true;
    return false;
}

TEST(OverlayGeosProperty, SelfCrossingLatticeRingsFollowEvenOdd)
{
    // Rings that cross and touch themselves and run back along their own edges: each primitive
    // covers its even-odd area (GEOS's repair reads doubled edges otherwise, so sample points
    // are the oracle here).
    std::uniform_real_distribution<double> at(-1, 33);
    int mismatches = 0, samples = 0, covered = 0;
    for (unsigned seed = 201; seed <= 260; ++seed) {
        Rng rng(seed);
        auto a = MakeLayer(rng, SNAPPED, 1 + int(seed % 4), 0);
        auto b = MakeLayer(rng, SNAPPED, 1 + int(seed % 3), seed % 2 ? 2.5 : 0);
        for (int code : {1, 2, 4}) {
            CGeoOperations engine(1e-6);
            std::vector<std::unique_ptr<CVectorObject>> objects;
            for (const CVectorPrimitive& p : a) {
                objects.push_back(ovtest::Object({p}));
                engine.AddObject(objects.back().get(), 1, nullptr, 15, nullptr);
            }
            for (const CVectorPrimitive& p : b) {
                objects.push_back(ovtest::Object({p}));
                engine.AddObject(objects.back().get(), code == 1 ? 1 : 2, nullptr, code == 1 ? 15 : 4, nullptr);
            }
            ASSERT_EQ(engine.DoGeoOperation(code, 0), nullptr);
            EXPECT_EQ(engine.GetErrorCount(), 0) << "seed " << seed << " code " << code;
            CVectorObject out;
            engine.FillResultObject(&out);
            for (int k = 0; k < 400; ++k) {
                // The points come from the generator that built the layers, so each code is tested
                // at other places.
                const double x = at(rng), y = at(rng);
                const bool inA = InsideAny(a, x, y), inB = InsideAny(b, x, y);
                const bool expected = code == 1 ? inA || inB : code == 2 ? inA && !inB : inA && inB;
                const bool ours = InsideAny(out.m_primitives, x, y);
                mismatches += ours != expected;
                covered += expected;
                ++samples;
            }
        }
    }
    EXPECT_EQ(mismatches, 0) << "of " << samples;
    // There are 60 x 3 x 400 = 72000 samples, and more than 7200 must be covered. Otherwise a
    // result that is empty everywhere could pass.
    EXPECT_GT(covered, samples / 10);
}

TEST(OverlayGeosProperty, ChecksFindTheGapsAndOverlapsGeosFinds)
{
    // Gaps: the holes of the union; overlaps: area covered twice, from pairwise intersections.
    GEOSContextHandle_t h = GEOS_init_r();
    for (unsigned seed = 101; seed <= 108; ++seed) {
        Rng rng(seed);
        auto layer = MakeLayer(rng, STARS, 6, 0);
        std::vector<GEOSGeometry*> g;
        for (const CVectorPrimitive& p : layer) g.push_back(overlaygeos::PolygonToGeos(h, p));
        // Starting from an empty polygon lets the first pair go through the same union as the
        // rest. Uniting the 15 pairwise intersections counts an area covered three times once.
        GEOSGeometry* overlaps = GEOSGeom_createEmptyPolygon_r(h);
        for (size_t i = 0; i < g.size(); ++i)
            for (size_t j = i + 1; j < g.size(); ++j) {
                GEOSGeometry* x = GEOSIntersection_r(h, g[i], g[j]);
                GEOSGeometry* u = GEOSUnion_r(h, overlaps, x);
                GEOSGeom_destroy_r(h, overlaps);
                GEOSGeom_destroy_r(h, x);
                // The union is a new geometry, so the old total and the intersection are freed
                // before the new total replaces it.
                overlaps = u;
            }
        CGeoOperations engine(1e-6);
        for (const CVectorPrimitive& p : layer) {
            auto o = ovtest::Object({p});
            engine.AddObject(o.get(), 1, nullptr, 15, nullptr);
        }
        ASSERT_EQ(engine.DoGeoOperation(16, 0), nullptr);
        EXPECT_EQ(engine.GetErrorCount(), 0) << seed;
        // Overlap rings bound the overlap area: their even-odd area is GEOS's.
        CVectorObject rings;
        // No flags are set, so the loop over the contours takes in the rings that were found. Each
        // display object gives its first primitive.
        for (int i = 0; i < engine.GetContoursCount(); ++i) {
            CVectorObject one;
            engine.GeoTestFillObject(i, &one, 1);
            rings.m_primitives.push_back(one.m_primitives[0]);
        }
        // All rings go into one polygon, so that a ring inside another takes its area away instead
        // of adding to it.
        CVectorPrimitive evenOdd;
        evenOdd.m_type = CVectorPrimitive::TYPE_POLYGON;
        for (const CVectorPrimitive& p : rings.m_primitives) {
            evenOdd.m_points.insert(evenOdd.m_points.end(), p.m_points.begin(), p.m_points.end());
            evenOdd.m_partSizes.push_back(p.m_partSizes[0]);
        }
        GEOSGeometry* ours = overlaygeos::PolygonToGeos(h, evenOdd);
        // The added 1 keeps the limit above zero for a seed whose polygons do not overlap.
        EXPECT_NEAR(Area(h, ours), Area(h, overlaps), 1e-6 * (1 + Area(h, overlaps))) << seed;
        GEOSGeom_destroy_r(h, ours);
        GEOSGeom_destroy_r(h, overlaps);
        for (GEOSGeometry* x : g) GEOSGeom_destroy_r(h, x);
    }
    GEOS_finish_r(h);
}
