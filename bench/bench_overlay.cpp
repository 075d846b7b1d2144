// The overlay engine's check interface and its benchmark against GEOS.
//   bench_overlay --check OP A.wkt [B.wkt]   OP: union, intersection, difference, buffer:D:S
//   bench_overlay --check divide A.wkt K.wkt each object of A divided by every knife of K in turn
//   bench_overlay [--only=OP] [SIZE...]      union, intersection, difference, buffers of two
//                                             parcel grids and divisions of parcels by knives
//                                             (default sizes 10000 and 100000)
#include "bench/OverlayGeos.h"
#include "foundation/error/GisError.h"
#include "geoops/GeoOperations.h"
#include "geoops/GeometryOperation.h"
#include "layers/Value.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace {

using Objects = std::vector<std::unique_ptr<CVectorObject>>;

// Reads one geometry per line and appends an object for each. The first bad line ends the reading
// with false, and the objects read before it stay in out.
bool ReadWkt(GEOSContextHandle_t h, const char* path, Objects& out)
{
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "cannot open %s\n", path);
        return false;
    }
    GEOSWKTReader* reader = GEOSWKTReader_create_r(h);
    std::string line;
    bool ok = true;
    while (std::getline(in, line)) {
        // Blank lines, including a lone carriage return, create no object, so the indexes that the
        // divide check prints count geometries and not file lines.
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        GEOSGeometry* g = GEOSWKTReader_read_r(h, reader, line.c_str());
        if (!g) {
            std::fprintf(stderr, "%s: bad WKT: %s\n", path, line.c_str());
            ok = false;
            // Leaves the loop instead of returning, so that the reader is still destroyed below.
            break;
        }
        auto object = std::make_unique<CVectorObject>();
        overlaygeos::AppendGeometry(h, g, *object);
        GEOSGeom_destroy_r(h, g);
        out.push_back(std::move(object));
    }
    GEOSWKTReader_destroy_r(h, reader);
    return ok;
}

// Widens min and max in place, so several calls can build one box. The caller starts from an
// inverted box (1e308 and -1e308); objects without points leave it inverted, which the check tests
// for.
void GrowBox(const Objects& objects, C2DPoint& min, C2DPoint& max)
{
    for (const auto& o : objects)
        for (const CVectorPrimitive& p : o->m_primitives)
            for (const CVectorPoint& v : p.m_points) {
                min.x = std::min(min.x, v.x);
                min.y = std::min(min.y, v.y);
                max.x = std::max(max.x, v.x);
                max.y = std::max(max.y, v.y);
            }
}

// Each object alone in a list of values, divided by each knife value in file order as the
// geometry values divide; prints "object I C" and the pieces' primitives.
int RunDivideCheck(const Objects& objects, const Objects& knives)
{
    // The knives are initialised once and reused for each object, so a bad knife stops the run
    // before anything is printed.
    std::vector<CValue> knifeValues(knives.size());
    for (size_t k = 0; k < knives.size(); ++k)
        if (CGisError* e = knifeValues[k].Init(knives[k].get(), nullptr)) {
            std::fprintf(stderr, "%s\n", e->m_text.toUtf8().constData());
            return 1;
        }
    for (size_t i = 0; i < objects.size(); ++i) {
        // The list starts with the whole object and each division rewrites it in place, so the
        // second knife cuts the pieces the first one left.
        std::vector<CValue*> list{new CValue};
        // Holds the list by reference and deletes whatever values it contains when the scope ends.
        // Divisions change the contents, so the cleanup has to look at the list as it is then, on
        // the error returns as well.
        struct SOwn {
            std::vector<CValue*>& l;
            ~SOwn()
            {
                for (CValue* v : l) delete v;
            }
        } own{list};
        if (CGisError* e = list[0]->Init(objects[i].get(), nullptr)) {
            std::fprintf(stderr, "%s\n", e->m_text.toUtf8().constData());
            return 1;
        }
        bool any = false;
        for (CValue& knife : knifeValues) {
            // Reset for each knife, while any gathers the results: the printed flag is 1 when at
            // least one knife changed the list.
            bool changed = false;
            if (CGisError* e = knife.objDivideThePolyliine(&list, nullptr, &changed)) {
                std::fprintf(stderr, "%s\n", e->m_text.toUtf8().constData());
                return 1;
            }
            any |= changed;
        }
        std::printf("object %zu %d\n", i, any ? 1 : 0);
        for (const CValue* v : list)
            for (int k = 0; k < v->objGetCountPrimitives(); ++k) {
                const std::string line = overlaygeos::PrimitiveToWkt(*v->objGetPrimitive(k));
                if (!line.empty()) std::printf("%s\n", line.c_str());
            }
    }
    return 0;
}

// Returns 0 on success and 1 when the operation fails. Bad usage or unreadable input gives 2 for
// the overlay operations, but 1 for divide once its first file argument is present.
int RunCheck(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: bench_overlay --check OP A.wkt [B.wkt]\n");
        return 2;
    }
    const std::string op = argv[2];
    GEOSContextHandle_t h = GEOS_init_r();
    Objects a, b;
    // B is optional: without a fifth argument it stays empty and the operation runs on A alone. A
    // failure in A skips reading B.
    bool ok = ReadWkt(h, argv[3], a) && (argc < 5 || ReadWkt(h, argv[4], b));
    GEOS_finish_r(h);
    // Handled before the general input test because it returns a different code for unreadable
    // files and needs no engine here.
    if (op == "divide") {
        if (argc < 5) {
            std::fprintf(stderr, "usage: bench_overlay --check divide A.wkt K.wkt\n");
            return 1;
        }
        return ok ? RunDivideCheck(a, b) : 1;
    }
    if (!ok) return 2;
    C2DPoint min{1e308, 1e308}, max{-1e308, -1e308};
    GrowBox(a, min, max);
    GrowBox(b, min, max);
    // With no points at all the box is still inverted; it collapses to the origin so that the
    // tolerance comes from finite numbers.
    if (min.x > max.x) min = max = C2DPoint{};
    // One tolerance from the box of both inputs, so that A and B are treated with the same
    // precision.
    CGeoOperations engine(CGeoOperations::CalculateTolerance(min, max));
    CGisError* error = nullptr;
    try {
        // Union puts A and B into the same group, 1, so the objects of one file are merged with
        // each other as well as with the other file's.
        if (op == "union") {
            for (auto& o : a) engine.AddObject(o.get(), 1, nullptr, 15, nullptr);
            for (auto& o : b) engine.AddObject(o.get(), 1, nullptr, 15, nullptr);
            error = engine.DoGeoOperation(1, 0);
        } else if (op == "intersection" || op == "difference") {
            // Here the two files need separate roles: A enters as group 1 and B as group 2. The
            // order matters for the difference, which is A minus B.
            for (auto& o : a) engine.AddObject(o.get(), 1, nullptr, 15, nullptr);
            for (auto& o : b) engine.AddObject(o.get(), 2, nullptr, 4, nullptr);
            error = engine.DoGeoOperation(op == "intersection" ? 4 : 2, 0);
        } else if (op.rfind("buffer:", 0) == 0) {
            double distance = 0;
            int segments = 0;
            // The text after the 7 characters of "buffer:" must hold both numbers: "buffer:10:16"
            // gives distance 10 and 16 segments. A negative distance is passed on, a segment count
            // below 1 is refused.
            if (std::sscanf(op.c_str() + 7, "%lf:%d", &distance, &segments) != 2 || segments < 1) {
                std::fprintf(stderr, "buffer needs buffer:DISTANCE:SEGMENTS\n");
                return 2;
            }
            // Only A is buffered. A second file, if given, has merely widened the box behind the
            // tolerance.
            for (auto& o : a) engine.AddObject(o.get(), 1, nullptr, 15, nullptr);
            error = engine.CreateBuffer(distance, segments, nullptr);
        } else {
            std::fprintf(stderr, "unknown operation %s\n", op.c_str());
            return 2;
        }
    } catch (CGisError* e) {
        // The engine can report an error by returning it or by throwing it; both end in the same
        // message and exit code below.
        error = e;
    } catch (const std::exception& e) {
        // The offsetting library's own failures (coordinates beyond its range).
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    if (error) {
        std::fprintf(stderr, "%s\n", error->m_text.toUtf8().constData());
        return 1;
    }
    CVectorObject result;
    if (engine.FillResultObject(&result))
        for (const CVectorPrimitive& p : result.m_primitives) {
            const std::string line = overlaygeos::PrimitiveToWkt(p);
            if (!line.empty()) std::printf("%s\n", line.c_str());
        }
    // Printed even when the result is empty, so the output of a completed operation always ends
    // with this line.
    std::printf("errors %d\n", engine.GetErrorCount());
    return 0;
}

// ---- Benchmark --------------------------------------------------------------------------------

// A jittered grid of parcels of about 20 vertices; shifted by half a cell when asked.
Objects MakeGrid(int count, double cell, bool shifted, unsigned seed)
{
    std::mt19937 rng(seed);
    // A corner moves at most 15% of a cell on each axis, so adjacent corners stay at least 0.7 of
    // a cell apart and the parcels keep their shape.
    std::uniform_real_distribution<double> jitter(-0.15 * cell, 0.15 * cell);
    // The smallest square that holds count parcels; the last rows may be partly filled or empty.
    // 10000 gives side 100; 100000 gives 317, with 316 rows used and 145 parcels in the last.
    const int side = int(std::ceil(std::sqrt(double(count))));
    const double offset = shifted ? 0.5 * cell : 0;
    // Shared corner positions keep neighbours edge to edge.
    std::vector<C2DPoint> corners(size_t(side + 1) * size_t(side + 1));
    // Fills the corners row by row, with one more per direction than there are cells. Braced
    // initialisers are evaluated from left to right, so x always takes its random number before y
    // and a seed gives a repeatable grid.
    for (int y = 0; y <= side; ++y)
        for (int x = 0; x <= side; ++x)
            corners[size_t(y) * size_t(side + 1) + size_t(x)] =
                C2DPoint{offset + x * cell + jitter(rng), offset + y * cell + jitter(rng)};
    auto corner = [&](int x, int y) { return corners[size_t(y) * size_t(side + 1) + size_t(x)]; };
    Objects out;
    for (int k = 0; k < count; ++k) {
        const int x = k % side, y = k / side;
        // Counterclockwise with y upwards, starting at the corner with the lowest indexes.
        const C2DPoint c[4] = {corner(x, y), corner(x + 1, y), corner(x + 1, y + 1), corner(x, y + 1)};
        auto object = std::make_unique<CVectorObject>();
        CVectorPrimitive p;
        p.m_type = CVectorPrimitive::TYPE_POLYGON;
        // Each side adds its start and four inner points, t = 0 to 0.8; its end is the start of
        // the next side. That makes 20 vertices with no closing duplicate. Neighbours walk a
        // shared side in opposite directions, so its inner points may differ in the last digits.
        for (int s = 0; s < 4; ++s)
            for (int i = 0; i < 5; ++i) {
                const double t = i / 5.0;
                const C2DPoint& u = c[s];
                const C2DPoint& v = c[(s + 1) % 4];
                p.m_points.push_back(CVectorPoint{u.x + t * (v.x - u.x), u.y + t * (v.y - u.y), 0, 0});
            }
        // One part covering all the points: the contour has no holes.
        p.m_partSizes.push_back(int32_t(p.m_points.size()));
        object->m_primitives.push_back(std::move(p));
        out.push_back(std::move(object));
    }
    return out;
}

double Seconds(std::chrono::steady_clock::time_point from)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// Buffers write outer rings and holes by orientation, the overlay writes holes after the outer ring.
double OursArea(CGeoOperations& engine, bool oriented = false)
{
    CVectorObject result;
    // No result counts as area 0, which then shows up as a difference in the report.
    if (!engine.FillResultObject(&result)) return 0;
    double area = 0;
    for (const CVectorPrimitive& p : result.m_primitives) {
        if (p.m_type != CVectorPrimitive::TYPE_POLYGON) continue;
        int start = 0;
        double sum = 0;
        // The points of all parts lie in one array, so start advances by each part's size. An
        // outer ring of 100 with a hole of 20 gives 80. Unoriented, the part's position sets the
        // sign; oriented, the contour area's own sign is used, so outer rings must come out
        // positive and holes negative.
        for (int k = 0; k < p.GetPartCount(); ++k) {
            const double a = CVectorPrimitive::GetContourArea(&p.m_points[size_t(start)], p.m_partSizes[size_t(k)]);
            start += p.m_partSizes[size_t(k)];
            // Outer rings and holes: the first part of each polygon is outer, the others holes.
            sum += oriented ? a : k == 0 ? std::fabs(a) : -std::fabs(a);
        }
        area += sum;
    }
    return area;
}

// Puts each primitive into a collection as a member of its own. A collection may hold touching or
// overlapping polygons, which is what the unary union needs, and the buffer loop relies on one
// member per parcel. The collection takes over the parts, so destroying it frees them.
GEOSGeometry* ToGeos(GEOSContextHandle_t h, const Objects& objects)
{
    std::vector<GEOSGeometry*> parts;
    for (const auto& o : objects)
        for (const CVectorPrimitive& p : o->m_primitives) parts.push_back(overlaygeos::PolygonToGeos(h, p));
    return GEOSGeom_createCollection_r(h, GEOS_GEOMETRYCOLLECTION, parts.data(), unsigned(parts.size()));
}

void Report(const char* op, int size, double ours, double geos, double ourArea, double geosArea)
{
    // The relative difference of the areas, or the absolute one when GEOS found no area to divide
    // by.
    const double diff = geosArea != 0 ? std::fabs(ourArea - geosArea) / std::fabs(geosArea) : std::fabs(ourArea);
    // The ratio is GEOS time over ours, so above 1 means ours is faster: 2 s against 5 s prints
    // 2.50.
    std::printf("%-12s %7d  ours %8.3f s  geos %8.3f s  ratio %6.2f  area diff %.3g\n", op, size, ours, geos,
                ours > 0 ? geos / ours : 0.0, diff);
    // Shows each line as soon as it is measured, even when the output goes to a pipe or a file.
    std::fflush(stdout);
}

// Each parcel of the grid cut by its own knife: a three-point polyline across it from outside
// to outside. Ours: one division with a fresh operation per parcel, as the geometry values
// divide. GEOS: the parcel's boundary noded with the knife, polygonized, the faces inside kept.
void RunDivide(int size)
{
    const double cell = 100;
    // The same cell and seed as the first layer in RunSize, so the divided parcels are the ones
    // the other operations use.
    Objects parcels = MakeGrid(size, cell, false, 7);
    const int side = int(std::ceil(std::sqrt(double(size))));
    std::mt19937 rng(13);
    std::uniform_real_distribution<double> bend(-0.1 * cell, 0.1 * cell);
    std::vector<CVectorPrimitive> knives;
    for (int k = 0; k < size; ++k) {
        // The centre of the cell before jitter. With a cell of 100 the knife runs from cx - 80 to
        // cx + 80 while the parcel ends within 65 of the centre. The knife stays within 10 of cy
        // and the upper and lower corners are at least 35 away, so it crosses the left and right
        // sides and makes two pieces.
        const double cx = (k % side + 0.5) * cell, cy = (k / side + 0.5) * cell;
        CVectorPrimitive knife;
        knife.m_type = CVectorPrimitive::TYPE_POLYLINE;
        knife.m_points = {CVectorPoint{cx - 0.8 * cell, cy + bend(rng), 0, 0}, CVectorPoint{cx + bend(rng), cy + bend(rng), 0, 0},
                          CVectorPoint{cx + 0.8 * cell, cy + bend(rng), 0, 0}};
        knife.m_partSizes = {3};
        knives.push_back(std::move(knife));
    }

    // Parcels and knives are ready before the clock starts; the GEOS geometries are likewise built
    // outside their timed loop.
    auto t = std::chrono::steady_clock::now();
    size_t ourPieces = 0;
    double ourArea = 0;
    for (int k = 0; k < size; ++k) {
        std::vector<CVectorPrimitive*> out;
        bool changed = false;
        CGisError* e = DividePolyline_ForRegion(&parcels[size_t(k)]->m_primitives[0], &knives[size_t(k)], &out, &changed);
        if (e) std::fprintf(stderr, "parcel %d: %s\n", k, e->m_text.toUtf8().constData());
        // An undivided parcel counts as one piece with its full area. Without this the totals
        // would fall short of GEOS, which keeps such a parcel as one face.
        if (!changed) {
            ++ourPieces;
            const CVectorPrimitive& p = parcels[size_t(k)]->m_primitives[0];
            ourArea += std::fabs(CVectorPrimitive::GetContourArea(p.m_points.data(), p.GetPointCount()));
        }
        // The pieces belong to the caller. They are measured and deleted inside the timed loop,
        // just as the GEOS loop destroys its own results.
        for (CVectorPrimitive* p : out) {
            ++ourPieces;
            int start = 0;
            for (int part = 0; part < p->GetPartCount(); ++part) {
                const double a = std::fabs(CVectorPrimitive::GetContourArea(&p->m_points[size_t(start)], p->m_partSizes[size_t(part)]));
                // The first part is the outer ring and adds its area, the further parts are holes
                // and take theirs away.
                ourArea += part == 0 ? a : -a;
                start += p->m_partSizes[size_t(part)];
            }
            delete p;
        }
    }
    const double ours = Seconds(t);

    GEOSContextHandle_t h = GEOS_init_r();
    std::vector<GEOSGeometry*> polygons, lines;
    for (int k = 0; k < size; ++k) {
        polygons.push_back(overlaygeos::PolygonToGeos(h, parcels[size_t(k)]->m_primitives[0]));
        const CVectorPrimitive& knife = knives[size_t(k)];
        GEOSCoordSequence* seq = GEOSCoordSeq_create_r(h, 3, 2);
        for (unsigned i = 0; i < 3; ++i) GEOSCoordSeq_setXY_r(h, seq, i, knife.m_points[i].x, knife.m_points[i].y);
        lines.push_back(GEOSGeom_createLineString_r(h, seq));
    }
    t = std::chrono::steady_clock::now();
    size_t geosPieces = 0;
    double geosArea = 0;
    for (int k = 0; k < size; ++k) {
        GEOSGeometry* boundary = GEOSBoundary_r(h, polygons[size_t(k)]);
        // The union splits both lines where they cross. The polygonizer joins lines only at their
        // end points, so without this step it would not see the cuts.
        GEOSGeometry* noded = GEOSUnion_r(h, boundary, lines[size_t(k)]);
        const GEOSGeometry* in[] = {noded};
        GEOSGeometry* faces = GEOSPolygonize_r(h, in, 1);
        // Prepared once per parcel and asked for each of its faces. It refers to the polygon,
        // which therefore has to outlive it.
        const GEOSPreparedGeometry* prepared = GEOSPrepare_r(h, polygons[size_t(k)]);
        for (int i = 0; i < GEOSGetNumGeometries_r(h, faces); ++i) {
            const GEOSGeometry* face = GEOSGetGeometryN_r(h, faces, i);
            // A point inside the face decides whether the face belongs to the parcel. Testing the
            // face itself would depend on rounding along the edges it shares with the parcel.
            GEOSGeometry* inner = GEOSPointOnSurface_r(h, face);
            // GEOS predicates return 1 for true, 0 for false and 2 on failure, so a plain truth
            // test would count failures as hits.
            if (GEOSPreparedContains_r(h, prepared, inner) == 1) {
                ++geosPieces;
                double a = 0;
                GEOSArea_r(h, face, &a);
                geosArea += a;
            }
            GEOSGeom_destroy_r(h, inner);
        }
        GEOSPreparedGeom_destroy_r(h, prepared);
        GEOSGeom_destroy_r(h, faces);
        GEOSGeom_destroy_r(h, noded);
        GEOSGeom_destroy_r(h, boundary);
    }
    const double geos = Seconds(t);
    for (GEOSGeometry* g : polygons) GEOSGeom_destroy_r(h, g);
    for (GEOSGeometry* g : lines) GEOSGeom_destroy_r(h, g);
    GEOS_finish_r(h);
    std::printf("%-12s %7d  ours %8.3f s  geos %8.3f s  ratio %6.2f  pieces %zu / %zu  area diff %.3g\n", "divide", size,
                ours, geos, ours > 0 ? geos / ours : 0.0, ourPieces, geosPieces,
                geosArea != 0 ? std::fabs(ourArea - geosArea) / geosArea : std::fabs(ourArea));
    std::fflush(stdout);
}

// The geometry check's overlay kinds on a grid at Gauss-Krüger coordinates with one parcel in
// ten shrunk (gaps) and one in ten grown (overlaps), with the command's tolerance and
// displacement, markers made for every result. GEOS: gaps as the interior rings of the union,
// overlaps as the outer rings of the union of the pairwise intersections an STRtree finds.
// Rings are counted and the areas they cover summed on both sides.
void RunCheck(int size)
{
    // The offsets are added after the parcels are built and scaled, so the shapes match those of
    // the other benchmarks and only their position is far from the origin.
    const double cell = 100, x0 = 7.4e6, y0 = 6.1e6;
    Objects parcels = MakeGrid(size, cell, false, 7);
    for (int k = 0; k < size; ++k) {
        CVectorPrimitive& p = parcels[size_t(k)]->m_primitives[0];
        // The mean of the vertices serves as the fixed point of the scaling.
        double cx = 0, cy = 0;
        for (const CVectorPoint& v : p.m_points) cx += v.x, cy += v.y;
        cx /= double(p.m_points.size()), cy /= double(p.m_points.size());
        // Scattered so that no two changed parcels touch.
        const int side = int(std::ceil(std::sqrt(double(size))));
        // Column 4, row 3 gives (4 + 9) % 10 = 3 and shrinks; column 1, row 2 gives 7 and grows. A
        // step along a row changes the value by 1 and a step along a column by 3, so a 3 and a 7
        // never share a side.
        const int pattern = (k % side + 3 * (k / side)) % 10;
        const double scale = pattern == 3 ? 0.95 : pattern == 7 ? 1.05 : 1.0;
        for (CVectorPoint& v : p.m_points) {
            // Unscaled parcels move by the offset alone, so that shared vertices stay shared.
            if (scale != 1.0) {
                v.x = cx + (v.x - cx) * scale;
                v.y = cy + (v.y - cy) * scale;
            }
            v.x += x0;
            v.y += y0;
        }
    }
    C2DPoint min{1e308, 1e308}, max{-1e308, -1e308};
    GrowBox(parcels, min, max);
    // Moves the centre of the data to the origin. Coordinates in the millions shrink to the half
    // extent, which leaves more digits of a double for the fraction.
    const C2DPoint displacement{-(min.x + max.x) / 2, -(min.y + max.y) / 2};
    const double largest = std::max({std::fabs(min.x + displacement.x), std::fabs(max.x + displacement.x),
                                     std::fabs(min.y + displacement.y), std::fabs(max.y + displacement.y)});
    // Scales with the largest displaced coordinate, but not below 1e-6. At 10000 parcels the half
    // extent is about 5000, giving about 2.5e-6; the floor takes over below 2000.
    const double tolerance = std::max(5e-10 * largest, 1e-6);

    GEOSContextHandle_t h = GEOS_init_r();
    std::vector<GEOSGeometry*> polygons;
    for (const auto& o : parcels) polygons.push_back(overlaygeos::PolygonToGeos(h, o->m_primitives[0]));
    // The area a ring encloses. The ring still belongs to its polygon and the new shell takes over
    // what it is given, so a clone is passed. The ring is measured as filled: a polygon standing
    // free inside it does not reduce the area.
    auto ringArea = [&](const GEOSGeometry* ring) {
        GEOSGeometry* shell = GEOSGeom_createPolygon_r(h, GEOSGeom_clone_r(h, ring), nullptr, 0);
        double a = 0;
        GEOSArea_r(h, shell, &a);
        GEOSGeom_destroy_r(h, shell);
        return a;
    };
    // Rings of a (multi)polygon: the exterior ones (overlaps) or the interior ones (gaps).
    auto rings = [&](const GEOSGeometry* g, bool exterior, size_t* count, double* area) {
        // Also right for a single polygon, which GEOS reports as one geometry that is its own
        // member 0. Results are added to count and area, so two calls can share the same counters.
        for (int i = 0; i < GEOSGetNumGeometries_r(h, g); ++i) {
            const GEOSGeometry* poly = GEOSGetGeometryN_r(h, g, i);
            if (GEOSGeomTypeId_r(h, poly) != GEOS_POLYGON || GEOSisEmpty_r(h, poly)) continue;
            if (exterior) {
                // An overlap: its outer ring, the area covered twice.
                ++*count;
                double a = 0;
                GEOSArea_r(h, poly, &a);
                *area += a;
                continue;
            }
            for (int r = 0; r < GEOSGetNumInteriorRings_r(h, poly); ++r) {
                // GEOS keeps slivers where neighbours' shared sides differ in the last digits.
                const double a = ringArea(GEOSGetInteriorRingN_r(h, poly, r));
                if (a < 1e-6) continue;
                ++*count;
                *area += a;
            }
        }
    };
    auto geosGaps = [&](size_t* count, double* area) {
        std::vector<GEOSGeometry*> copies;
        // The collection takes over its members, and polygons is needed again for the later codes,
        // so it gets clones. Cloning is part of the GEOS time.
        for (GEOSGeometry* g : polygons) copies.push_back(GEOSGeom_clone_r(h, g));
        GEOSGeometry* all = GEOSGeom_createCollection_r(h, GEOS_GEOMETRYCOLLECTION, copies.data(), unsigned(copies.size()));
        GEOSGeometry* u = GEOSUnaryUnion_r(h, all);
        rings(u, false, count, area);
        GEOSGeom_destroy_r(h, u);
        GEOSGeom_destroy_r(h, all);
    };
    auto geosOverlaps = [&](size_t* count, double* area) {
        GEOSSTRtree* tree = GEOSSTRtree_create_r(h, 10);
        // The item is the polygon's index stored as a pointer. It is only cast back and never
        // dereferenced, so index 0 as a null pointer does no harm.
        for (size_t i = 0; i < polygons.size(); ++i) GEOSSTRtree_insert_r(h, tree, polygons[i], reinterpret_cast<void*>(i));
        std::vector<GEOSGeometry*> pieces;
        // Carries the state of one query to the callback, which cannot capture. self is the index
        // of the parcel being queried.
        struct SQuery {
            GEOSContextHandle_t h;
            size_t self;
            const std::vector<GEOSGeometry*>* polygons;
            std::vector<GEOSGeometry*>* pieces;
        };
        for (size_t i = 0; i < polygons.size(); ++i) {
            SQuery q{h, i, &polygons, &pieces};
            GEOSSTRtree_query_r(h, tree, polygons[i],
                                [](void* item, void* data) {
                                    auto* q = static_cast<SQuery*>(data);
                                    const size_t j = reinterpret_cast<size_t>(item);
                                    // Skips the parcel itself and handles each pair once: 3 and 8
                                    // are intersected when 3 is queried and passed over when 8 is.
                                    if (j <= q->self) return;
                                    GEOSGeometry* x = GEOSIntersection_r(q->h, (*q->polygons)[q->self], (*q->polygons)[j]);
                                    // Neighbours that only touch intersect in a line or point of
                                    // area 0, and those are destroyed at once. A null result from
                                    // a failed intersection is skipped.
                                    double a = 0;
                                    if (x) GEOSArea_r(q->h, x, &a);
                                    if (x && a > 0)
                                        q->pieces->push_back(x);
                                    else if (x)
                                        GEOSGeom_destroy_r(q->h, x);
                                },
                                &q);
        }
        GEOSGeometry* all = GEOSGeom_createCollection_r(h, GEOS_GEOMETRYCOLLECTION, pieces.data(), unsigned(pieces.size()));
        // Merges pieces that overlap or share an edge, so a grown parcel's overlaps with several
        // neighbours count as one where they join. The collection already owns the pieces.
        GEOSGeometry* u = GEOSUnaryUnion_r(h, all);
        rings(u, true, count, area);
        GEOSGeom_destroy_r(h, u);
        GEOSGeom_destroy_r(h, all);
        GEOSSTRtree_destroy_r(h, tree);
    };

    // As the GEOS calls below show, 32 stands for gaps alone, 16 for overlaps alone and 8 for
    // both.
    for (int code : {32, 16, 8}) {
        auto t = std::chrono::steady_clock::now();
        size_t ourRings = 0;
        double ourArea = 0;
        {
            // The inner scope destroys the engine before the clock is read, so its cleanup is part
            // of our time.
            CGeoOperations engine(tolerance);
            // Set before the first object is added, so all of them are taken with the same shift.
            // The tolerance was derived for the shifted coordinates.
            engine.SetDisplacement(displacement);
            for (auto& o : parcels) engine.AddObject(o.get(), 1, nullptr, 15, nullptr);
            if (CGisError* e = engine.DoGeoOperation(code, 0)) std::fprintf(stderr, "%s\n", e->m_text.toUtf8().constData());
            for (int i = 0; i < engine.GeoTestCountResultObjects(); ++i) {
                // A fresh object for each result, so no marker carries primitives over from the
                // one before; results that cannot be filled are left out of the count.
                CVectorObject marker;
                if (!engine.GeoTestFillObject(i, &marker, 1)) continue;
                for (const CVectorPrimitive& p : marker.m_primitives) {
                    // Polyline markers count as rings as well, and their contour area is summed
                    // like that of polygons.
                    if (p.m_type != CVectorPrimitive::TYPE_POLYGON && p.m_type != CVectorPrimitive::TYPE_POLYLINE) continue;
                    ++ourRings;
                    // The first part encloses, further parts are its holes.
                    int start = 0;
                    for (int part = 0; part < p.GetPartCount(); ++part) {
                        const double a = std::fabs(CVectorPrimitive::GetContourArea(&p.m_points[size_t(start)], p.m_partSizes[size_t(part)]));
                        ourArea += part == 0 ? a : -a;
                        start += p.m_partSizes[size_t(part)];
                    }
                }
            }
        }
        const double ours = Seconds(t);
        t = std::chrono::steady_clock::now();
        size_t geosRings = 0;
        double geosArea = 0;
        // Code 8 passes both tests, and the second call adds to the counters of the first.
        if (code != 16) geosGaps(&geosRings, &geosArea);
        if (code != 32) geosOverlaps(&geosRings, &geosArea);
        const double geos = Seconds(t);
        std::printf("check %-6d %7d  ours %8.3f s  geos %8.3f s  ratio %6.2f  rings %zu / %zu  area diff %.3g\n", code, size,
                    ours, geos, ours > 0 ? geos / ours : 0.0, ourRings, geosRings,
                    geosArea != 0 ? std::fabs(ourArea - geosArea) / geosArea : std::fabs(ourArea));
        std::fflush(stdout);
    }
    for (GEOSGeometry* g : polygons) GEOSGeom_destroy_r(h, g);
    GEOS_finish_r(h);
}

// Runs the wanted operations for one size. "check" and "divide" build their own data and return
// early; the check runs only when asked for by name, whereas an empty name includes the division.
void RunSize(int size, const std::string& only)
{
    if (only == "check") {
        RunCheck(size);
        return;
    }
    if (only == "divide") {
        RunDivide(size);
        return;
    }
    // With a name that matches nothing, each block is skipped and the function still releases the
    // GEOS data at the early exit before the buffers.
    auto wanted = [&](const char* op) { return only.empty() || only == op; };
    const double cell = 100;
    Objects first = MakeGrid(size, cell, false, 7);
    Objects second = MakeGrid(size, cell, true, 11);
    C2DPoint min{1e308, 1e308}, max{-1e308, -1e308};
    GrowBox(first, min, max);
    GrowBox(second, min, max);
    // Shared by all the engines below, and taken over both layers so that either may be added to
    // any of them.
    const double tolerance = CGeoOperations::CalculateTolerance(min, max);
    GEOSContextHandle_t h = GEOS_init_r();
    GEOSGeometry* g1 = ToGeos(h, first);
    GEOSGeometry* g2 = ToGeos(h, second);

    // Union of both layers.
    auto t = std::chrono::steady_clock::now();
    double ourArea = 0;
    double geosArea = 0;
    if (wanted("union")) {
        // Both layers go into group 1, as in the union check. The block closes before the clock is
        // read, so the time covers adding, computing, measuring the area and destroying the
        // engine.
        CGeoOperations engine(tolerance);
        for (auto& o : first) engine.AddObject(o.get(), 1, nullptr, 15, nullptr);
        for (auto& o : second) engine.AddObject(o.get(), 1, nullptr, 15, nullptr);
        engine.DoGeoOperation(1, 0);
        ourArea = OursArea(engine);
    }
    if (wanted("union")) {
        const double ours = Seconds(t);
        t = std::chrono::steady_clock::now();
        // g1 and g2 are needed by later operations and the collection takes over its members, so
        // clones go in.
        GEOSGeometry* all[2] = {GEOSGeom_clone_r(h, g1), GEOSGeom_clone_r(h, g2)};
        GEOSGeometry* both = GEOSGeom_createCollection_r(h, GEOS_GEOMETRYCOLLECTION, all, 2);
        GEOSGeometry* gu = GEOSUnaryUnion_r(h, both);
        GEOSArea_r(h, gu, &geosArea);
        Report("union", size, ours, Seconds(t), ourArea, geosArea);
        GEOSGeom_destroy_r(h, gu);
        GEOSGeom_destroy_r(h, both);
    }

    // Intersection and difference; GEOS's time includes the unary unions of both layers.
    if (wanted("intersection") || wanted("difference")) {
    t = std::chrono::steady_clock::now();
    // GEOS overlays do not accept a general collection as an operand, so each layer is first
    // dissolved into one geometry.
    GEOSGeometry* u1 = GEOSUnaryUnion_r(h, g1);
    GEOSGeometry* u2 = GEOSUnaryUnion_r(h, g2);
    const double unions = Seconds(t);
    // 4 is the intersection and 2 the difference, the same codes and groups as in RunCheck. Both
    // reported lines carry the full cost of the unions, as if each operation had been run alone.
    for (int code : {4, 2}) {
        if (!wanted(code == 4 ? "intersection" : "difference")) continue;
        t = std::chrono::steady_clock::now();
        {
            CGeoOperations engine(tolerance);
            for (auto& o : first) engine.AddObject(o.get(), 1, nullptr, 15, nullptr);
            for (auto& o : second) engine.AddObject(o.get(), 2, nullptr, 4, nullptr);
            engine.DoGeoOperation(code, 0);
            ourArea = OursArea(engine);
        }
        const double o = Seconds(t);
        t = std::chrono::steady_clock::now();
        GEOSGeometry* r = code == 4 ? GEOSIntersection_r(h, u1, u2) : GEOSDifference_r(h, u1, u2);
        GEOSArea_r(h, r, &geosArea);
        Report(code == 4 ? "intersection" : "difference", size, o, unions + Seconds(t), ourArea, geosArea);
        GEOSGeom_destroy_r(h, r);
    }
    GEOSGeom_destroy_r(h, u1);
    GEOSGeom_destroy_r(h, u2);
    }

    // A run limited to the division has already returned above, so here it belongs only to the
    // full run.
    if (only.empty()) RunDivide(size);

    // A buffer of each parcel of the first layer.
    const double distance = cell / 10;
    // Releases the same three things as the end of the function; anything allocated earlier for
    // the whole run must be freed in both places.
    if (!wanted("buffer")) {
        GEOSGeom_destroy_r(h, g1);
        GEOSGeom_destroy_r(h, g2);
        GEOS_finish_r(h);
        return;
    }
    // Exists on Linux only and is skipped elsewhere. fgets keeps the line's own newline, so the
    // format adds none.
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        char load[64] = {};
        if (std::fgets(load, sizeof load, f)) std::printf("load %s", load);
        std::fclose(f);
    }
    // Best of three, ours and GEOS alternately; the machine's load before the first round.
    double ob = 1e300, gb = 1e300;
    // The minimum of three rounds drops runs slowed by other work on the machine. The areas
    // reported are those of the last round.
    for (int round = 0; round < 3; ++round) {
        t = std::chrono::steady_clock::now();
        ourArea = 0;
        for (auto& o : first) {
            // A new engine per parcel keeps the buffers of neighbours from merging. Their overlaps
            // are counted several times, and GEOS is summed in the same way, so the totals
            // compare.
            CGeoOperations engine(tolerance);
            engine.AddObject(o.get(), 1, nullptr, 15, nullptr);
            engine.CreateBuffer(distance, 16, nullptr);
            ourArea += OursArea(engine, true);
        }
        ob = std::min(ob, Seconds(t));
        t = std::chrono::steady_clock::now();
        geosArea = 0;
        for (int i = 0; i < GEOSGetNumGeometries_r(h, g1); ++i) {
            // GEOS counts segments per quarter circle, so 4 means 16 for a full one, the number
            // our buffer is given. A different count would show up as an area difference.
            GEOSGeometry* b = GEOSBuffer_r(h, GEOSGetGeometryN_r(h, g1, i), distance, 4);
            double a = 0;
            GEOSArea_r(h, b, &a);
            geosArea += a;
            GEOSGeom_destroy_r(h, b);
        }
        gb = std::min(gb, Seconds(t));
    }
    Report("buffer", size, ob, gb, ourArea, geosArea);
    GEOSGeom_destroy_r(h, g1);
    GEOSGeom_destroy_r(h, g2);
    GEOS_finish_r(h);
}

}  // namespace

int main(int argc, char** argv)
{
    CGisError::Init("-");
    // Descriptor 2 is standard error, which keeps messages apart from the results on standard
    // output.
    CGisError::SetConsoleDescriptor(2);
    // Recognised only as the first argument; its exit code becomes that of the program.
    if (argc > 1 && std::string(argv[1]) == "--check") return RunCheck(argc, argv);
    std::vector<int> sizes;
    std::string only;
    // Sizes and the option may come in any order, and the last --only= wins: "--only=divide 5000"
    // runs just the division on 5000 parcels.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--only=", 0) == 0)
            only = arg.substr(7);
        else
            sizes.push_back(std::atoi(argv[i]));
    }
    if (sizes.empty()) sizes = {10000, 100000};
    for (int size : sizes) RunSize(size, only);
    return 0;
}
