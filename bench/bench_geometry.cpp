// Point-in-polygon and polygon area on a ring of 10^6 vertices against GEOS on the same data
// in one run. GEOS gets plain geometries (no prepared geometry), as the engine's own calls do.
#include "model/primitives/VectorPrimitive.h"

#include <geos_c.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace {

constexpr int kVertices = 1000000;
constexpr int kQueries = 200;
constexpr int kGeosQueries = 20;  // a plain GEOS contains test builds the whole topology
// The engine's tests and both area measurements are repeated this many times and the smallest time
// is kept, which dampens noise from other processes.
constexpr int kRuns = 3;

double Seconds(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main()
{
    // A wavy ring around a map-like origin, and a square hole. (On a ring whose radius jumps
    // at random from vertex to vertex GEOS's plain relate grows quadratically: 4 s per point
    // at 10^5 vertices, so that shape is not measured.)
    std::mt19937_64 rng(42);
    CVectorPrimitive poly;
    poly.Initialize(CVectorPrimitive::TYPE_POLYGON, 0, 0);
    // Four vertices are left for the hole, so the shell has 999996 and the polygon exactly
    // kVertices.
    const int outer = kVertices - 4;
    int first = poly.AddPart(outer);
    for (int i = 0; i < outer; ++i) {
        const double a = 6.283185307179586 * i / outer;
        // The radius stays between 6000 and 10000, because the two waves add at most 2000 either
        // way. The corners of the hole are about 1414 from the centre, so the hole is well inside
        // the shell.
        const double r = 8000 + 1500 * std::sin(7 * a) + 500 * std::sin(31 * a);
        poly.m_points[size_t(first + i)] = CVectorPoint{7.5e6 + r * std::cos(a), 6.2e6 + r * std::sin(a), 0, 0};
    }
    first = poly.AddPart(4);
    const double hx[4] = {-1000, 1000, 1000, -1000}, hy[4] = {-1000, -1000, 1000, 1000};
    for (int i = 0; i < 4; ++i) poly.m_points[size_t(first + i)] = CVectorPoint{7.5e6 + hx[i], 6.2e6 + hy[i], 0, 0};

    // The square reaches as far as the largest radius, so queries can fall inside the ring, in the
    // hole or outside. The fixed seed gives the same points in each run.
    std::uniform_real_distribution<double> qx(7.5e6 - 10000, 7.5e6 + 10000), qy(6.2e6 - 10000, 6.2e6 + 10000);
    std::vector<CVectorPoint> queries(kQueries);
    for (CVectorPoint& q : queries) q = CVectorPoint{qx(rng), qy(rng), 0, 0};

    GEOSContextHandle_t ctx = GEOS_init_r();
    // GEOS needs closed rings while the engine's parts leave out the repeated point, so n + 1
    // coordinates are written and i % n returns to the first. The ring takes ownership of the
    // sequence.
    auto ring = [&](int start, int n) {
        GEOSCoordSequence* seq = GEOSCoordSeq_create_r(ctx, unsigned(n + 1), 2);
        for (int i = 0; i <= n; ++i) {
            const CVectorPoint& p = poly.m_points[size_t(start + (i % n))];
            GEOSCoordSeq_setXY_r(ctx, seq, unsigned(i), p.x, p.y);
        }
        return GEOSGeom_createLinearRing_r(ctx, seq);
    };
    GEOSGeometry* hole = ring(outer, 4);
    // The polygon takes over the shell and the hole, so only the polygon is destroyed at the end.
    // The hole's points start at index outer, right after the shell's.
    GEOSGeometry* geosPoly = GEOSGeom_createPolygon_r(ctx, ring(0, outer), &hole, 1);
    std::vector<GEOSGeometry*> geosPoints;
    for (const CVectorPoint& q : queries) geosPoints.push_back(GEOSGeom_createPointFromXY_r(ctx, q.x, q.y));

    // The huge starting values make sure that the first run replaces them in std::min.
    double oursPip = 1e300, oursArea = 1e300, geosArea = 1e300;
    double areaOurs = 0, areaGeos = 0;
    std::vector<int> ours(kQueries);
    for (int run = 0; run < kRuns; ++run) {
        auto t0 = std::chrono::steady_clock::now();
        // The answers are kept, not just timed: the first kGeosQueries of them are compared with
        // GEOS below.
        for (int i = 0; i < kQueries; ++i) ours[size_t(i)] = poly.IsPointInside(queries[size_t(i)]);
        oursPip = std::min(oursPip, Seconds(t0));

        t0 = std::chrono::steady_clock::now();
        areaOurs = 0;
        const CVectorPoint* pts = poly.m_points.data();
        for (int32_t n : poly.m_partSizes) {
            // The absolute value makes the result independent of ring direction. The first part is
            // added and later ones are subtracted, so the hole takes off 2000 * 2000 = 4000000.
            areaOurs += std::fabs(CVectorPrimitive::GetContourArea(pts, n)) * (pts == poly.m_points.data() ? 1 : -1);
            pts += n;
        }
        oursArea = std::min(oursArea, Seconds(t0));
        t0 = std::chrono::steady_clock::now();
        GEOSArea_r(ctx, geosPoly, &areaGeos);
        geosArea = std::min(geosArea, Seconds(t0));
    }
    int mismatches = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kGeosQueries; ++i) {
        // GEOSContains_r gives 1 for true, 0 for false and 2 for an exception, so only 1 may count
        // as inside.
        const bool inside = GEOSContains_r(ctx, geosPoly, geosPoints[size_t(i)]) == 1;
        mismatches += inside != (ours[size_t(i)] == POINT_INSIDE);
    }
    // The two sides answer different numbers of queries, so both times are divided down to one
    // point before they are compared.
    const double geosPerQuery = Seconds(t0) / kGeosQueries;
    const double oursPerQuery = oursPip / kQueries;
    std::printf("vertices %d, best of %d runs\n", kVertices, kRuns);
    std::printf("point in polygon: ours %.6f s per point (%d points), GEOS %.4f s per point (%d points), "
                "GEOS/ours %.0f, disagreements %d\n",
                oursPerQuery, kQueries, geosPerQuery, kGeosQueries, geosPerQuery / oursPerQuery, mismatches);
    std::printf("area:             ours %.5f s, GEOS %.5f s, GEOS/ours %.2f, relative difference %.2g\n", oursArea,
                geosArea, geosArea / oursArea, std::fabs(areaOurs - areaGeos) / areaGeos);

    // Geometries have to be destroyed while their context still exists, so GEOS_finish_r comes
    // last.
    for (GEOSGeometry* g : geosPoints) GEOSGeom_destroy_r(ctx, g);
    GEOSGeom_destroy_r(ctx, geosPoly);
    GEOS_finish_r(ctx);
    // Any disagreement with GEOS makes the program fail, so the run doubles as a correctness
    // check.
    return mismatches == 0 ? 0 : 1;
}
