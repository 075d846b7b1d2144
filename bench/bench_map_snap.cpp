// Pointer moves with snapping to vertices and lines (SnapToMap, then SnapToLine when no vertex
// is near) over a view of about 2,000 polygons, against GEOS on the same polygons in memory: an
// STRtree query of the same search box, then the nearest vertex and the nearest point on a
// segment of each candidate. Prints the moves, median and 99th percentile of both and the ratio.
#include "core/GisMain.h"
#include "core/settings/MapSettings.h"
#include "layers/VectorGeoLayer.h"
#include "mapview/MapLayer.h"
#include "mapview/PlainMap.h"
#include "model/index/VectorObjIndex.h"
#include "model/objects/VectorObject.h"
#include "model/proj/VectorTransformer.h"

#include <geos_c.h>

#include <QApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

// The grid spans kGrid * kCell = 3000 map units each way, so the 1000 x 800 view shows 2000 of its
// 22500 polygons and the index has to leave out the rest.
constexpr int kGrid = 150;          // kGrid x kGrid polygons
constexpr double kCell = 20;        // map units, one pixel each at zoom 1
constexpr int kVertices = 8;
constexpr int kWidth = 1000, kHeight = 800;  // 50 x 40 cells in view
// Left mutable because main replaces it with the first argument, raised to at least 100.
int kMoves = 5000;

// Derives from the plain map to write its view members directly, so the benchmark can fix the view
// without user navigation.
class CBenchMap : public CPlainMap {
public:
    CBenchMap(CGisMain* gis, CMapSettings* s) : CPlainMap(gis, s, QStringLiteral("bench")) {}
    // (x, y) is the map position of pixel (0, 0), the top left corner: main converts back with x +
    // px and y - py.
    void SetView(double x, double y, double zoom)
    {
        m_viewX = x;
        m_viewY = y;
        m_viewScale = zoom;
    }
};

double Micro(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
}

// Takes v by value, so sorting leaves the caller's order alone. v must not be empty. With 5000
// samples, p = 0.5 reads index 2500 and p = 0.99 index 4950; the min keeps p = 1 on the last
// element.
double Percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// The tree stores the polygon pointers as its items and owns none of them, so the polygons must
// stay alive as long as the tree is queried.
struct SGeosSnap {
    GEOSContextHandle_t h;
    GEOSSTRtree* tree;
    std::vector<GEOSGeometry*> polygons;
};

// The nearest vertex within t of (x, y), else the nearest point on a segment within tl.
bool GeosSnap(SGeosSnap& g, double x, double y, double t, double tl, double& ox, double& oy)
{
    // The query callback is a plain C function pointer and cannot capture, so the hit list travels
    // through its void pointer.
    struct SFound {
        SGeosSnap* g;
        std::vector<const GEOSGeometry*> hits;
    } found{&g, {}};
    // Collects the polygons whose bounding boxes meet the square of half side r. The list is
    // cleared first because both searches share it.
    auto query = [&](double r) {
        found.hits.clear();
        GEOSGeometry* box = GEOSGeom_createRectangle_r(g.h, x - r, y - r, x + r, y + r);
        GEOSSTRtree_query_r(
            g.h, g.tree, box,
            [](void* item, void* data) { static_cast<SFound*>(data)->hits.push_back(static_cast<const GEOSGeometry*>(item)); },
            &found);
        GEOSGeom_destroy_r(g.h, box);
    };
    query(t);
    double best = 1e308;
    for (const GEOSGeometry* p : found.hits) {
        const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(g.h, GEOSGetExteriorRing_r(g.h, p));
        unsigned n = 0;
        GEOSCoordSeq_getSize_r(g.h, seq, &n);
        // A GEOS ring repeats its first coordinate at the end, so the last one is skipped: 9
        // coordinates give 8 vertices. Writing i + 1 < n also holds for n = 0, where n - 1 would
        // wrap.
        for (unsigned i = 0; i + 1 < n; ++i) {
            double vx, vy;
            GEOSCoordSeq_getXY_r(g.h, seq, i, &vx, &vy);
            // The tolerance is a square, not a circle: a vertex off by t on both axes still
            // counts, at a distance of about 1.41 t.
            if (std::fabs(vx - x) > t || std::fabs(vy - y) > t) continue;
            const double d = std::hypot(vx - x, vy - y);
            if (d < best) best = d, ox = vx, oy = vy;
        }
    }
    // A vertex in range wins even when a segment is closer, so the second search runs only without
    // one.
    if (best < 1e308) return true;
    query(tl);
    GEOSGeometry* point = GEOSGeom_createPointFromXY_r(g.h, x, y);
    for (const GEOSGeometry* p : found.hits) {
        // The ring is measured, not the polygon: a pointer inside a polygon would be its own
        // nearest point at distance 0. Element 0 of the result lies on the ring, element 1 is the
        // pointer.
        GEOSCoordSequence* nearest = GEOSNearestPoints_r(g.h, GEOSGetExteriorRing_r(g.h, p), point);
        if (!nearest) continue;
        double nx, ny;
        GEOSCoordSeq_getXY_r(g.h, nearest, 0, &nx, &ny);
        GEOSCoordSeq_destroy_r(g.h, nearest);
        if (std::fabs(nx - x) > tl || std::fabs(ny - y) > tl) continue;
        const double d = std::hypot(nx - x, ny - y);
        if (d < best) best = d, ox = nx, oy = ny;
    }
    GEOSGeom_destroy_r(g.h, point);
    return best < 1e308;
}

}  // namespace

int main(int argc, char** argv)
{
    // Must precede QApplication, whose constructor loads the platform plugin; offscreen needs no
    // display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc > 1) kMoves = std::max(100, std::atoi(argv[1]));
    QTemporaryDir xdg;
    qputenv("XDG_DATA_HOME", QFile::encodeName(xdg.path()));
    CGisError::SetConsoleDescriptor(-1);
    auto gis = std::make_unique<CGisMain>(CGisMain::EStartup::Bare);
    gis->CreateVectorStore();
    gis->CreateStandardStyleCatalog();
    CVectorGeoLayer* layer = gis->CreateTemporaryGeoLayer(QStringLiteral("parcels"), nullptr);
    layer->m_type = CGeoLayer::TYPE_VECTOR;

    SGeosSnap g{GEOS_init_r(), nullptr, {}};
    g.tree = GEOSSTRtree_create_r(g.h, 10);
    // The fixed seed gives the same parcels and pointer positions on each run of a build.
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> jitter(-1.0, 1.0);
    int64_t uid = 1;
    for (int i = 0; i < kGrid; ++i)
        for (int j = 0; j < kGrid; ++j) {
            CVectorObject* o = layer->CreateNewObject(uid++, nullptr, 1);
            CVectorPrimitive p;
            p.Initialize(CVectorPrimitive::TYPE_POLYGON, kVertices, 1);
            // A parcel: a square of side 16 (corners and side midpoints), corners jittered.
            const double cx = (i + 0.5) * kCell, cy = (j + 0.5) * kCell;
            const double ux[kVertices] = {-8, 0, 8, 8, 8, 0, -8, -8}, uy[kVertices] = {-8, -8, -8, 0, 8, 8, 8, 0};
            for (int k = 0; k < kVertices; ++k) {
                // Even k are corners and move by (d, -d), odd k are midpoints and stay. In cell
                // (0, 0) with d = 0.5, corner 0 lands at (2.5, 1.5). A corner reaches at most 9
                // from the centre, so neighbours never touch.
                const double d = k % 2 ? 0 : jitter(rng);
                p.m_points[size_t(k)] = CVectorPoint{cx + ux[k] + d, cy + uy[k] - d, 0, 0};
            }
            GEOSCoordSequence* seq = GEOSCoordSeq_create_r(g.h, kVertices + 1, 2);
            // The extra step wraps to vertex 0 and closes the ring, which GEOS demands. It has to
            // run before p is moved into the object.
            for (int k = 0; k <= kVertices; ++k) {
                const CVectorPoint& v = p.m_points[size_t(k % kVertices)];
                GEOSCoordSeq_setXY_r(g.h, seq, unsigned(k), v.x, v.y);
            }
            o->m_primitives.push_back(std::move(p));
            o->m_entry->CalcMinMax();
            // The ring takes over the sequence and the polygon the ring, so only poly is left to
            // destroy.
            GEOSGeometry* poly = GEOSGeom_createPolygon_r(g.h, GEOSGeom_createLinearRing_r(g.h, seq), nullptr, 0);
            g.polygons.push_back(poly);
            GEOSSTRtree_insert_r(g.h, g.tree, poly, poly);
        }

    auto map = std::make_unique<CBenchMap>(gis.get(), new CMapSettings);
    map->GetMapSettings()->VectorRenderingQuality = 0;
    map->GetMapSettings()->SnapMode = 2;
    map->SetTargetSize(kWidth, kHeight, false);
    // The view covers x from 1000 to 2000 and y from 1000 to 1800, well inside the grid.
    const double x0 = 50 * kCell, y0 = 50 * kCell + kHeight;
    map->SetView(x0, y0, 1);
    map->AddLayer(CVectorMapLayer::sCreate(layer), false);
    map->InternalDraw(nullptr, false);

    std::uniform_real_distribution<double> px(0, kWidth), py(0, kHeight);
    std::vector<C2DPoint> moves(kMoves);
    // Drawn beforehand, so both engines and both passes get the same points and no timing includes
    // the generator.
    for (C2DPoint& m : moves) m = C2DPoint{px(rng), py(rng)};
    // Both sides use the map's own tolerances. They serve as map units too, since one pixel is one
    // unit at zoom 1.
    const double t = map->GetMapSettings()->MaximalDistanceToPoint, tl = map->GetMapSettings()->MaximalDistanceToLine;

    std::vector<double> ours, theirs;
    int oursSnapped = 0, geosSnapped = 0, disagree = 0;
    // One warm-up pass each, then the timed one.
    for (int pass = 0; pass < 2; ++pass) {
        ours.clear();
        theirs.clear();
        oursSnapped = geosSnapped = disagree = 0;
        for (const C2DPoint& m : moves) {
            auto t0 = std::chrono::steady_clock::now();
            C2DPoint out;
            bool snapped = map->SnapToMap(&m, &out, true, nullptr, false, false);
            // The fallback to lines is inside the timed span, as it is in GeosSnap.
            if (!snapped) {
                CPlainMap::SSnapToLineParams line;
                line.m_point = m;
                line.m_skipReadOnly = true;
                line.m_updateMarker = true;
                if ((snapped = map->SnapToLine(line))) out = line.m_out;
            }
            ours.push_back(Micro(t0));
            oursSnapped += snapped;

            const double mx = x0 + m.x, my = y0 - m.y;
            double gx = 0, gy = 0;
            t0 = std::chrono::steady_clock::now();
            const bool gs = GeosSnap(g, mx, my, t, tl, gx, gy);
            theirs.push_back(Micro(t0));
            geosSnapped += gs;
            // Points are compared in map coordinates. A move counts as different when just one
            // side snapped, or when both did and x or y differ by more than 1e-6.
            if (gs != snapped || (gs && (std::fabs(gx - (x0 + out.x)) > 1e-6 || std::fabs(gy - (y0 - out.y)) > 1e-6)))
                ++disagree;
        }
    }
    const double om = Percentile(ours, 0.5), o99 = Percentile(ours, 0.99);
    const double gm = Percentile(theirs, 0.5), g99 = Percentile(theirs, 0.99);
    std::printf("polygons %d, in view about %d, moves %d (snapped: ours %d, GEOS %d, different results %d)\n",
                kGrid * kGrid, int(kWidth / kCell * kHeight / kCell), kMoves, oursSnapped, geosSnapped, disagree);
    std::printf("ours: median %.1f us, p99 %.1f us\n", om, o99);
    std::printf("GEOS: median %.1f us, p99 %.1f us\n", gm, g99);
    std::printf("ratio GEOS/ours: median %.2f, p99 %.2f\n", gm / om, g99 / o99);
    // The map goes while the GIS object and its layer still exist, and the GEOS objects go before
    // their context.
    map.reset();
    for (GEOSGeometry* p : g.polygons) GEOSGeom_destroy_r(g.h, p);
    GEOSSTRtree_destroy_r(g.h, g.tree);
    GEOS_finish_r(g.h);
    return 0;
}
