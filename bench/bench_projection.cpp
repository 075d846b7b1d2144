// Reprojection throughput against PROJ's proj_trans_generic on the same points in one run:
// 10^6 points of Gauss-Krueger zone 7 (Krasovsky) to geographic WGS-84 and to UTM 37N, and
// geographic WGS-84 to spherical Mercator. PROJ gets the same datum parameters as pipelines.
// Ours converts the array at once (the figure compared) and, for reference, point by point; the
// difference is that of the array's results.
#include "model/proj/VectorTransformer.h"

#include <proj.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace {

constexpr int kCount = 1000000;
constexpr int kRuns = 5;
constexpr double kPi = 3.141592653589793;

// Geodetic radians on Krasovsky become geocentric metres, are shifted, turned and scaled, and the
// inverse cart step brings them back to latitude and longitude on WGS-84. The result is still in
// radians, so the case that reports degrees adds unitconvert, while utm takes it as it is.
const char* const kHelmert =
    "+step +proj=cart +ellps=krass +step +proj=helmert +x=23.57 +y=-140.95 +z=-79.8 +rx=0 +ry=0.35 +rz=0.79 "
    "+s=-0.22 +convention=position_vector +step +inv +proj=cart +ellps=WGS84";
// Written as the forward projection; the pipelines put +inv before it to read zone 7 coordinates.
// The axis of zone 7 lies at 7 * 6 - 3 = 39 degrees, and the false easting carries the zone number
// in its millions.
const char* const kGk7 = "+proj=tmerc +lat_0=0 +lon_0=39 +k=1 +x_0=7500000 +y_0=0 +ellps=krass";

struct SCase {
    const char* name;
    // The source code also picks the input array: 4326 takes the geographic points, the others
    // take the Gauss-Krueger ones.
    int from, to;          // EPSG codes for our systems
    std::string pipeline;  // PROJ
    bool geoOut;           // output in degrees
};

double Seconds(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main()
{
    PJ_CONTEXT* ctx = proj_context_create();
    const SCase cases[] = {
        {"GK zone 7 (K) -> geographic WGS-84", 28407, 4326,
         std::string("+proj=pipeline +step +inv ") + kGk7 + " " + kHelmert +
             " +step +proj=unitconvert +xy_in=rad +xy_out=deg",
         true},
        {"GK zone 7 (K) -> UTM 37N", 28407, 32637,
         std::string("+proj=pipeline +step +inv ") + kGk7 + " " + kHelmert + " +step +proj=utm +zone=37 +ellps=WGS84",
         false},
        {"geographic WGS-84 -> spherical Mercator", 4326, 3857,
         "+proj=pipeline +step +proj=unitconvert +xy_in=deg +xy_out=rad +step +proj=merc +a=6378137 +b=6378137",
         false},
    };

    // Points of zone 7: geographic within 3 degrees of 39E, projected by our own formulas.
    std::mt19937_64 rnd(7);
    std::uniform_real_distribution<double> dl(-3, 3), lat(40, 70);
    std::vector<CVectorPoint> geo(kCount), gk(kCount);
    {
        CGeoProjectionNamed g, k;
        g.InitFromEPSG(4284);
        k.InitFromEPSG(28407);
        CVectorTransformerAdvanced tr;
        tr.SetSourceCS(&g);
        tr.SetDestanationCS(&k);
        for (int i = 0; i < kCount; ++i) {
            // x is longitude and y latitude, in degrees. The same numbers later serve the Mercator
            // case, where they are read as WGS-84.
            geo[i] = CVectorPoint{39 + dl(rnd), lat(rnd), 0, 0};
            tr.TransformPoint(&geo[i], &gk[i], 0);
        }
    }

    for (const SCase& c : cases) {
        const std::vector<CVectorPoint>& in = c.from == 4326 ? geo : gk;
        CGeoProjectionNamed f, t;
        f.InitFromEPSG(c.from);
        t.InitFromEPSG(c.to);
        CVectorTransformerAdvanced tr;
        tr.SetSourceCS(&f);
        tr.SetDestanationCS(&t);
        std::vector<CVectorPoint> ours(kCount);
        double best = 1e9, bestOne = 1e9;
        for (int r = 0; r < kRuns; ++r) {
            auto t0 = std::chrono::steady_clock::now();
            for (int i = 0; i < kCount; ++i)
                tr.TransformPoint(&in[i], &ours[i], 0);
            bestOne = std::min(bestOne, Seconds(t0));
            t0 = std::chrono::steady_clock::now();
            // Overwrites what the point loop left in the same array, so the comparison below sees
            // the results of this call.
            tr.TransformPoints(in.data(), ours.data(), kCount, 0);
            best = std::min(best, Seconds(t0));
        }

        PJ* pj = proj_create(ctx, c.pipeline.c_str());
        if (!pj) {
            std::printf("%s: PROJ pipeline refused\n", c.name);
            continue;
        }
        std::vector<double> x(kCount), y(kCount), z(kCount);
        double bestProj = 1e9;
        for (int r = 0; r < kRuns; ++r) {
            // PROJ converts in place, so the input is loaded again before each run, outside the
            // timed part. After the last run the arrays hold PROJ's results.
            for (int i = 0; i < kCount; ++i) {
                x[i] = in[i].x;
                y[i] = in[i].y;
                z[i] = in[i].z;
            }
            const auto t0 = std::chrono::steady_clock::now();
            proj_trans_generic(pj, PJ_FWD, x.data(), sizeof(double), kCount, y.data(), sizeof(double), kCount,
                               z.data(), sizeof(double), kCount, nullptr, 0, 0);
            bestProj = std::min(bestProj, Seconds(t0));
        }
        proj_destroy(pj);

        double worst = 0;
        for (int i = 0; i < kCount; ++i) {
            double ex = ours[i].x - x[i], ey = ours[i].y - y[i];
            if (c.geoOut) {
                // Degrees become metres, a degree of longitude shrinking with the cosine of
                // latitude: at 60 degrees north 1e-8 degrees is about 0.56 mm east-west and 1.1 mm
                // north-south.
                ex *= 111319.49 * std::cos(y[i] * kPi / 180);
                ey *= 110574.0;
            }
            // Keeps the largest difference along a single axis, height included, not the distance
            // between the points.
            worst = std::max({worst, std::fabs(ex), std::fabs(ey), std::fabs(ours[i].z - z[i])});
        }
        // A ratio above 1 means that ours took less time.
        std::printf("%-42s ours %7.1f ms  PROJ %7.1f ms  ratio %.2f  max difference %.2f mm"
                    "  (point by point %.1f ms, ratio %.2f)\n",
                    c.name, best * 1e3, bestProj * 1e3, bestProj / best, worst * 1e3, bestOne * 1e3,
                    bestProj / bestOne);
    }
    proj_context_destroy(ctx);
    return 0;
}
