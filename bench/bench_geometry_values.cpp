// Area and length of geometry values over 10^6 polygons with one hole each, against GEOSArea and
// GEOSLength on the same coordinates in the same run.
//
// With --eval [--geographic] it reads objects from standard input, one a line:
//   T x y x y ... | x y ... @ px py
// (T 2 polyline or 4 polygon, parts separated by "|") and prints per line the value's area,
// length and the containment of (px, py) as "%.17g %.17g %d". --geographic gives the values a
// geographic system (x longitude, y latitude, degrees).
#include "foundation/error/GisError.h"
#include "layers/Value.h"
#include "model/objects/VectorObject.h"

#include <geos_c.h>

#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kPolygons = 1000000;
constexpr int kBatch = 100000;  // polygons alive at a time
constexpr int kShell = 12;
constexpr int kHole = 6;

double Seconds(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// One line of the check input; false with a message when it does not scan.
bool ParseLine(const std::string& line, int& type, std::vector<std::vector<CVectorPoint>>& parts, double& px,
               double& py, std::string& error)
{
    const size_t at = line.find('@');
    if (at == std::string::npos) {
        error = "no \"@ px py\"";
        return false;
    }
    {
        std::istringstream tail(line.substr(at + 1));
        tail.imbue(std::locale::classic());
        std::string rest;
        // The second extraction is meant to fail: if it finds another token, there is text after
        // the two numbers. So "@ 5 7" passes and "@ 5 7 9" is refused.
        if (!(tail >> px >> py) || (tail >> rest)) {
            error = "the point after \"@\" is not two numbers";
            return false;
        }
    }
    std::istringstream head(line.substr(0, at));
    head.imbue(std::locale::classic());
    if (!(head >> type) || (type != 2 && type != 4)) {
        error = "the type is not 2 or 4";
        return false;
    }
    // Drops the parts of the previous line, since the caller reuses the vector, and opens the
    // first part. A line without coordinates therefore yields one part with no points.
    parts.assign(1, {});
    std::string token;
    while (head >> token) {
        if (token == "|") {
            parts.emplace_back();
            continue;
        }
        // The token has to be consumed to its end, so "5x" is refused. Unlike the streams above,
        // strtod follows the C locale, which main sets so that the decimal separator is a point.
        char* end = nullptr;
        const double x = std::strtod(token.c_str(), &end);
        std::string yToken;
        // An x that is the last token on the line has no partner and fails here. A "|" in place of
        // y is read as a token and then refused by the check on y.
        if (*end || !(head >> yToken)) {
            error = "a coordinate is not a number, or a y is missing";
            return false;
        }
        const double y = std::strtod(yToken.c_str(), &end);
        if (*end) {
            error = "a coordinate is not a number";
            return false;
        }
        parts.back().push_back(CVectorPoint{x, y, 0, 0});
    }
    return true;
}

// Results go to stdout line by line and messages to stderr. The first bad line stops the run with
// code 2, after the results of the lines before it have been printed.
int Evaluate(bool geographic)
{
    CGeoProjectionNamed cs;
    if (geographic) {
        cs.m_type = CGeoProjection::eGeographic;
        cs.m_ellipsoid = CGeoProjection::kWGS84;
    }
    std::string line;
    int number = 0;
    CValue value;
    std::vector<std::vector<CVectorPoint>> parts;
    while (std::getline(std::cin, line)) {
        ++number;
        int type = 0;
        double px = 0, py = 0;
        std::string error;
        if (!ParseLine(line, type, parts, px, py, error)) {
            std::fprintf(stderr, "bench_geometry_values: line %d: %s\n", number, error.c_str());
            return 2;
        }
        CVectorObject object;
        object.CreatePrimitives(1);
        CVectorPrimitive& p = object.m_primitives[0];
        // The type was limited to 2 or 4 by ParseLine, so it can be stored directly.
        p.m_type = type;
        // Flattens the parts into one point array with a list of sizes: parts of 4 and 3 points
        // give sizes {4, 3} and 7 points. The sizes must add up to the number of points.
        for (const auto& part : parts) {
            p.m_partSizes.push_back(int32_t(part.size()));
            p.m_points.insert(p.m_points.end(), part.begin(), part.end());
        }
        if (CGisError* e = value.Init(&object, &cs)) {
            std::fprintf(stderr, "bench_geometry_values: line %d: %s\n", number, e->m_text.toUtf8().constData());
            return 2;
        }
        // Seventeen significant digits are enough to read a double back exactly, so a comparison
        // of this output loses nothing to rounding.
        std::printf("%.17g %.17g %d\n", value.objGetArea(), value.objGetLen(), int(value.IsContainsPoint(px, py)));
    }
    return 0;
}

// A star-shaped shell around (cx, cy) and a hole inside it.
void MakePolygon(std::mt19937_64& rng, double cx, double cy, std::vector<CVectorPoint>& shell,
                 std::vector<CVectorPoint>& hole)
{
    // The hole cannot cross the shell: shell vertices are at least 80 from the centre and 30
    // degrees apart, so no edge comes closer than about 77, while the hole reaches 30 at most.
    std::uniform_real_distribution<double> radius(80, 100), inner(20, 30);
    shell.resize(kShell);
    hole.resize(kHole);
    for (int i = 0; i < kShell; ++i) {
        const double a = 2 * std::numbers::pi * i / kShell, r = radius(rng);
        shell[size_t(i)] = CVectorPoint{cx + r * std::cos(a), cy + r * std::sin(a), 0, 0};
    }
    for (int i = 0; i < kHole; ++i) {
        // The minus sign makes the hole run the opposite way round to the shell.
        const double a = -2 * std::numbers::pi * i / kHole, r = inner(rng);
        hole[size_t(i)] = CVectorPoint{cx + r * std::cos(a), cy + r * std::sin(a), 0, 0};
    }
}

int Benchmark()
{
    std::mt19937_64 rng(36);
    std::uniform_real_distribution<double> where(-5e5, 5e5);
    GEOSContextHandle_t ctx = GEOS_init_r();
    // Closes the ring by writing one coordinate more than there are points, with the modulo
    // returning to the first. The list must not be empty, or the modulo would divide by zero.
    auto ring = [&](const std::vector<CVectorPoint>& pts) {
        GEOSCoordSequence* seq = GEOSCoordSeq_create_r(ctx, unsigned(pts.size() + 1), 2);
        for (size_t i = 0; i <= pts.size(); ++i) {
            const CVectorPoint& p = pts[i % pts.size()];
            GEOSCoordSeq_setXY_r(ctx, seq, unsigned(i), p.x, p.y);
        }
        return GEOSGeom_createLinearRing_r(ctx, seq);
    };

    double oursArea = 0, oursLen = 0, geosArea = 0, geosLen = 0;
    double sumOursArea = 0, sumOursLen = 0, sumGeosArea = 0, sumGeosLen = 0;
    // Both vectors are sized once and reused: each batch initialises the same values again and
    // replaces the geometry pointers freed at the end of the previous batch.
    std::vector<CValue> values(kBatch);
    std::vector<GEOSGeometry*> geoms(kBatch);
    std::vector<CVectorPoint> shell, hole;
    // Only whole batches are run, here ten of 100000, so kPolygons has to stay a multiple of
    // kBatch for the printed count to be true.
    for (int done = 0; done < kPolygons; done += kBatch) {
        for (int i = 0; i < kBatch; ++i) {
            MakePolygon(rng, 7.4e6 + where(rng), 6.1e6 + where(rng), shell, hole);
            CVectorObject object;
            object.CreatePrimitives(1);
            CVectorPrimitive& p = object.m_primitives[0];
            p.m_type = CVectorPrimitive::TYPE_POLYGON;
            p.m_partSizes = {kShell, kHole};
            // Shell points come first and hole points after them, in the order of the part sizes
            // just set.
            p.m_points = shell;
            p.m_points.insert(p.m_points.end(), hole.begin(), hole.end());
            values[size_t(i)].Init(&object, nullptr);
            GEOSGeometry* h = ring(hole);
            // The polygon owns both rings from here on, so destroying it also frees the shell and
            // the hole.
            geoms[size_t(i)] = GEOSGeom_createPolygon_r(ctx, ring(shell), &h, 1);
        }
        // Building the polygons is outside the timed sections; each of the four loops below times
        // only area or length calls over the finished batch. Adding the results up keeps the calls
        // from being optimised away and gives the sums compared at the end.
        auto t0 = std::chrono::steady_clock::now();
        for (const CValue& v : values) sumOursArea += v.objGetArea();
        oursArea += Seconds(t0);
        t0 = std::chrono::steady_clock::now();
        for (const GEOSGeometry* g : geoms) {
            double a = 0;
            GEOSArea_r(ctx, g, &a);
            sumGeosArea += a;
        }
        geosArea += Seconds(t0);
        t0 = std::chrono::steady_clock::now();
        for (const CValue& v : values) sumOursLen += v.objGetLen();
        oursLen += Seconds(t0);
        t0 = std::chrono::steady_clock::now();
        for (const GEOSGeometry* g : geoms) {
            double l = 0;
            GEOSLength_r(ctx, g, &l);
            sumGeosLen += l;
        }
        geosLen += Seconds(t0);
        for (GEOSGeometry* g : geoms) GEOSGeom_destroy_r(ctx, g);
    }
    GEOS_finish_r(ctx);
    std::printf("%d polygons of %d + %d vertices (one hole each), near (7.4e6, 6.1e6)\n", kPolygons, kShell, kHole);
    // The difference is taken between sums over all polygons, so errors of opposite sign in single
    // polygons can cancel out.
    std::printf("area:   ours %.4f s, GEOS %.4f s, GEOS/ours %.2f, relative difference of the sums %.2g\n", oursArea,
                geosArea, geosArea / oursArea, std::fabs(sumOursArea - sumGeosArea) / sumGeosArea);
    std::printf("length: ours %.4f s, GEOS %.4f s, GEOS/ours %.2f, relative difference of the sums %.2g\n", oursLen,
                geosLen, geosLen / oursLen, std::fabs(sumOursLen - sumGeosLen) / sumGeosLen);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // Needed for strtod in ParseLine and for the printed numbers, both of which follow the C
    // locale.
    std::setlocale(LC_ALL, "C");
    CGisError::SetConsoleDescriptor(-1);
    bool eval = false, geographic = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--eval") == 0) {
            eval = true;
        } else if (std::strcmp(argv[i], "--geographic") == 0) {
            geographic = true;
        } else {
            std::fprintf(stderr, "usage: bench_geometry_values [--eval [--geographic]]\n");
            return 2;
        }
    }
    // Checked after the loop so that the two options may come in either order.
    if (geographic && !eval) {
        std::fprintf(stderr, "bench_geometry_values: --geographic goes with --eval\n");
        return 2;
    }
    return eval ? Evaluate(geographic) : Benchmark();
}
