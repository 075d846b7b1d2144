// The triangulated transform: Delaunay triangles by an advancing front over the control points
// and four far corners, an exact affine per triangle, and optional blending across edges.
#include "panels/transformer/RasterTransformer.h"

#include "core/GisMain.h"
#include "foundation/error/GisError.h"
#include "layers/RasterGeoLayer.h"
#include "raster/RasterBase.h"

#include <cmath>
#include <memory>

using namespace Qt::StringLiterals;

using STriangle = CRasterTransformer::SRasterTriangulation::STriangle;
using STransForm = CRasterTransformer::SRasterTriangulation::STransForm;

// When set, InitTransformation calls it in place of OpenSourceSize, so the far corners can be
// sized without opening a raster.
CRasterTransformer::SRasterTriangulation::SourceSizeFn CRasterTransformer::SRasterTriangulation::sm_sourceSize;

namespace {

// One vertex in both spaces. The corner numbers in STriangle::v index a vector of these, in the
// forward list as in the backward one.
struct SWorkPoint {
    C2DPoint source;
    C2DPoint target;
};

// The edge i of a triangle runs from corner i to corner (i + 1) % 3; its bit and its opposite.
constexpr int kEdgeBit[3] = {1, 2, 4};

// Twice the signed area of p, q, m: the sign tells on which side of the line pq the point m lies,
// and zero means on it. For p (0,0), q (4,0), m (1,3) it is 3 * 4 - 1 * 0 = 12.
double Side(const C2DPoint& m, const C2DPoint& p, const C2DPoint& q)
{
    return (m.y - p.y) * (q.x - p.x) - (m.x - p.x) * (q.y - p.y);
}

bool Joins(const STriangle& t, int edge, int a, int b)
{
    const int u = t.v[edge], w = t.v[(edge + 1) % 3];
    return (u == a && w == b) || (u == b && w == a);
}

// Delaunay triangles of the points by an advancing front with the empty-circle test.
std::vector<STriangle> Triangulate(const std::vector<C2DPoint>& pts)
{
    std::vector<STriangle> list;
    const int n = int(pts.size());
    if (n < 3) return list;
    const C2DPoint& A = pts[0];
    int b = -1;
    double best = 0;
    // The seed edge joins point 0 to its nearest point; such an edge belongs to a Delaunay
    // triangulation, so the front can start from it.
    for (int i = 1; i < n; ++i) {
        const double d = std::hypot(pts[i].x - A.x, pts[i].y - A.y);
        if (b < 0 || d < best) {
            b = i;
            best = d;
        }
    }
    int c = -1;
    double bestR = 0;
    const C2DPoint& B = pts[b];
    const double ab = std::hypot(B.x - A.x, B.y - A.y);
    for (int i = 1; i < n; ++i) {
        if (i == b) continue;
        const double area = std::fabs(Side(pts[i], A, B)) / 2;
        if (area == 0) continue;
        const double ac = std::hypot(pts[i].x - A.x, pts[i].y - A.y);
        const double bc = std::hypot(pts[i].x - B.x, pts[i].y - B.y);
        // The circumradius is the product of the sides over four areas, and the smallest one wins.
        // Sides 3, 4, 5 with area 6 give 60 / 24 = 2.5. A collinear point was skipped above
        // because its zero area would be the divisor.
        const double r = ab * ac * bc / (4 * area);
        if (c < 0 || r < bestR) {
            c = i;
            bestR = r;
        }
    }
    if (c < 0) return list;
    STriangle seed;
    seed.v[0] = 0;
    seed.v[1] = b;
    seed.v[2] = c;
    seed.openEdges = 7;
    list.push_back(seed);

    bool added = true;
    while (added) {
        added = false;
        // The size is read anew at each step, so triangles appended below are visited in the same
        // pass. They are reached by index and their corners copied, because push_back may move the
        // storage.
        for (size_t ti = 0; ti < list.size(); ++ti) {
            for (int edge = 0; edge < 3; ++edge) {
                if (!(list[ti].openEdges & kEdgeBit[edge])) continue;
                const int ip = list[ti].v[edge], iq = list[ti].v[(edge + 1) % 3], io = list[ti].v[(edge + 2) % 3];
                const C2DPoint p = pts[ip], q = pts[iq], o = pts[io];
                // The side on which the third corner o lies. A new vertex has to be across pq from
                // it, or the new triangle would cover this one.
                const double s = Side(o, p, q) > 0 ? 1 : -1;
                int found = -1;
                for (int k = 0; k < n && found < 0; ++k) {
                    if (k == ip || k == iq || k == io) continue;
                    // A point on the line pq gets -1 and may pass the side test; det is then zero
                    // and drops it.
                    const double sk = Side(pts[k], p, q) > 0 ? 1 : -1;
                    if (sk != -s) continue;
                    const C2DPoint& kp = pts[k];
                    // The circle's centre is equally far from p, q and kp. Subtracting the
                    // distance equations in pairs leaves two linear ones, solved by Cramer's rule.
                    // For p (0,0), q (4,0), kp (0,2) they are 8x = 16 and 4y = 4, so the centre is
                    // (2,1).
                    const double a11 = 2 * (q.x - p.x), a12 = 2 * (q.y - p.y);
                    const double a21 = 2 * (kp.x - p.x), a22 = 2 * (kp.y - p.y);
                    const double det = a11 * a22 - a12 * a21;
                    if (det == 0) continue;
                    const double r1 = q.x * q.x + q.y * q.y - p.x * p.x - p.y * p.y;
                    const double r2 = kp.x * kp.x + kp.y * kp.y - p.x * p.x - p.y * p.y;
                    const double cx = (r1 * a22 - a12 * r2) / det;
                    const double cy = (a11 * r2 - r1 * a21) / det;
                    const double r = std::hypot(p.x - cx, p.y - cy);
                    bool empty = true;
                    for (int m = 0; m < n && empty; ++m) {
                        if (m == k || m == ip || m == iq || m == io) continue;
                        // The comparison is strict, so a further point exactly on the circle, like
                        // the fourth corner of a square, does not reject k.
                        if (std::hypot(pts[m].x - cx, pts[m].y - cy) < r) empty = false;
                    }
                    if (empty) found = k;
                }
                // Closed whether or not a vertex was found. An edge with nothing beyond it is on
                // the hull, and left open it would be tried again on every pass.
                list[ti].openEdges &= ~kEdgeBit[edge];
                if (found < 0) continue;
                STriangle t;
                t.v[0] = ip;
                t.v[1] = iq;
                t.v[2] = found;
                // Edge 0 is shared with the triangle just extended, so the new one starts with
                // edges 1 and 2 open.
                t.openEdges = 2 | 4;
                // Where the front meets itself, a side of the new triangle may already belong to
                // an earlier one. Both copies are closed, or another triangle would be grown over
                // ground already covered.
                for (STriangle& other : list) {
                    for (int e = 0; e < 3; ++e) {
                        if (Joins(other, e, iq, found)) {
                            other.openEdges &= ~kEdgeBit[e];
                            t.openEdges &= ~2;
                        } else if (Joins(other, e, ip, found)) {
                            other.openEdges &= ~kEdgeBit[e];
                            t.openEdges &= ~4;
                        }
                    }
                }
                list.push_back(t);
                added = true;
            }
        }
    }
    return list;
}

// Gaussian elimination on [x y 1 | r]; rows are exchanged only on a zero pivot.
bool Solve3(double m[3][4], double out[3])
{
    for (int col = 0; col < 3; ++col) {
        if (m[col][col] == 0) {
            int swap = -1;
            for (int r = col + 1; r < 3 && swap < 0; ++r)
                if (m[r][col] != 0) swap = r;
            // No non-zero entry is left in the column, so the matrix is singular. A true result
            // means all three pivots are non-zero, on which the divisions of the back substitution
            // rest.
            if (swap < 0) return false;
            for (int j = 0; j < 4; ++j) std::swap(m[col][j], m[swap][j]);
        }
        for (int r = col + 1; r < 3; ++r) {
            const double f = m[r][col] / m[col][col];
            for (int j = col; j < 4; ++j) m[r][j] -= f * m[col][j];
        }
    }
    for (int col = 2; col >= 0; --col) {
        double v = m[col][3];
        for (int j = col + 1; j < 3; ++j) v -= m[col][j] * out[j];
        out[col] = v / m[col][col];
    }
    return true;
}

// Sets corners, edges, box and own affine of each triangle in this list's space; removes the
// triangles degenerate in it, visiting from the last to the first.
void Complete(std::vector<STriangle>& list, const std::vector<SWorkPoint>& pts, bool sourceSpace)
{
    // Erasing shifts the triangles after i, which are already done, so walking backwards skips
    // none.
    for (int i = int(list.size()) - 1; i >= 0; --i) {
        STriangle& t = list[size_t(i)];
        C2DPoint own[3], other[3];
        for (int k = 0; k < 3; ++k) {
            own[k] = sourceSpace ? pts[size_t(t.v[k])].source : pts[size_t(t.v[k])].target;
            other[k] = sourceSpace ? pts[size_t(t.v[k])].target : pts[size_t(t.v[k])].source;
        }
        // A non-zero value also means that no side has zero length, which the divisions by len in
        // MapPoint and by the perimeter in PrepareSearch rely on.
        const double cross = (own[2].y - own[0].y) * (own[1].x - own[0].x) - (own[2].x - own[0].x) * (own[1].y - own[0].y);
        bool ok = cross != 0;
        double ax[3] = {0, 0, 0}, ay[3] = {0, 0, 0};
        if (ok) {
            // The x and y of the other space are two systems over the same matrix. Solve3
            // overwrites its input, so each has its own copy.
            double mx[3][4], my[3][4];
            for (int k = 0; k < 3; ++k) {
                mx[k][0] = my[k][0] = own[k].x;
                mx[k][1] = my[k][1] = own[k].y;
                mx[k][2] = my[k][2] = 1;
                mx[k][3] = other[k].x;
                my[k][3] = other[k].y;
            }
            ok = Solve3(mx, ax) && Solve3(my, ay);
        }
        if (!ok) {
            list.erase(list.begin() + i);
            continue;
        }
        t.maxX = t.minX = own[0].x;
        t.maxY = t.minY = own[0].y;
        for (int k = 0; k < 3; ++k) {
            t.p[k] = own[k];
            const C2DPoint& next = own[(k + 1) % 3];
            t.e[k] = C2DPoint{next.x - own[k].x, next.y - own[k].y};
            t.len[k] = std::hypot(t.e[k].x, t.e[k].y);
            t.maxX = std::max(t.maxX, own[k].x);
            t.maxY = std::max(t.maxY, own[k].y);
            t.minX = std::min(t.minX, own[k].x);
            t.minY = std::min(t.minY, own[k].y);
        }
        // Slot 3 holds the triangle's own affine; slots 0 to 2 are for the edge affines that
        // PrepareSearch fills in when blending.
        double* a = t.affines[3];
        a[0] = ax[0];
        a[1] = ax[1];
        a[2] = ax[2];
        a[3] = ay[0];
        a[4] = ay[1];
        a[5] = ay[2];
    }
}

void Apply(const double a[6], double x, double y, C2DPoint& out)
{
    out = C2DPoint{a[0] * x + a[1] * y + a[2], a[3] * x + a[4] * y + a[5]};
}

}  // namespace

// Run it after Complete: it reads the side lengths and slot 3, and its links are positions in the
// vector, so no triangle may be added or removed afterwards.
void STransForm::PrepareSearch(bool blend)
{
    first = triangles.empty() ? -1 : 0;
    const int n = int(triangles.size());
    for (int i = 0; i < n; ++i) {
        triangles[size_t(i)].prev = i - 1;
        triangles[size_t(i)].next = i + 1 < n ? i + 1 : -1;
    }
    blending = blend;
    if (!blend) return;
    for (STriangle& t : triangles) {
        // The incentre weighs each corner by the length of the side facing it.
        const double a = t.len[1], b = t.len[2], c = t.len[0];
        const double s = a + b + c;
        // For corners (0,0), (3,0), (0,4) the weights are a = 5, b = 4, c = 3, and the incentre is
        // (4 * 3 / 12, 3 * 4 / 12) = (1,1).
        t.incentre = C2DPoint{(a * t.p[0].x + b * t.p[1].x + c * t.p[2].x) / s,
                              (a * t.p[0].y + b * t.p[1].y + c * t.p[2].y) / s};
        t.neighbour[0] = t.neighbour[1] = t.neighbour[2] = -1;
    }
    for (int i = 0; i < n; ++i) {
        for (int k = i + 1; k < n; ++k) {
            STriangle& ti = triangles[size_t(i)];
            STriangle& tk = triangles[size_t(k)];
            for (int ei = 0; ei < 3; ++ei) {
                if (ti.neighbour[ei] >= 0) continue;
                for (int ek = 0; ek < 3; ++ek) {
                    if (tk.neighbour[ek] >= 0) continue;
                    // Matched by corner numbers within this list; the other list needs its own
                    // search, since Complete may have removed different triangles from it.
                    if (Joins(tk, ek, ti.v[ei], ti.v[(ei + 1) % 3])) {
                        ti.neighbour[ei] = k;
                        tk.neighbour[ek] = i;
                        break;
                    }
                }
            }
        }
    }
    for (STriangle& t : triangles) {
        for (int j = 0; j < 3; ++j) {
            if (t.neighbour[j] < 0) {
                // Nothing lies across this side, so it takes the triangle's own affine and
                // blending towards it changes nothing.
                std::copy(t.affines[3], t.affines[3] + 6, t.affines[j]);
                continue;
            }
            const double* other = triangles[size_t(t.neighbour[j])].affines[3];
            // Both triangles store the same mean for their shared edge, so a point on it maps
            // alike from either side.
            for (int c = 0; c < 6; ++c) t.affines[j][c] = (t.affines[3][c] + other[c]) / 2;
        }
    }
}

// Walks the linked list to the triangle holding the point, applies its affine or a blend, and
// moves it to the front. A call therefore changes the list, and simultaneous calls on one object
// would need a lock.
bool STransForm::MapPoint(double x, double y, C2DPoint& out)
{
    int found = -1;
    for (int i = first; i >= 0; i = triangles[size_t(i)].next) {
        const STriangle& t = triangles[size_t(i)];
        if (x < t.minX || x > t.maxX || y < t.minY || y > t.maxY) continue;
        int positive = 0, negative = 0;
        for (int k = 0; k < 3; ++k) {
            const double v = (y - t.p[k].y) * t.e[k].x - (x - t.p[k].x) * t.e[k].y;
            if (v > 0) ++positive;
            if (v < 0) ++negative;
        }
        // Mixed signs put the point outside. Zeros pass, so edges and corners count as inside, and
        // either winding works, which matters because the target space may be mirrored.
        if (positive && negative) continue;
        found = i;
        break;
    }
    if (found < 0) {
        out = C2DPoint{-1000, -1000};
        return false;
    }
    const STriangle& t = triangles[size_t(found)];
    if (!blending) {
        Apply(t.affines[3], x, y, out);
    } else {
        const double d3 = (x - t.incentre.x) * (x - t.incentre.x) + (y - t.incentre.y) * (y - t.incentre.y);
        // The squared distances become divisors below, so a point on the incentre takes the
        // triangle's own affine directly.
        if (d3 == 0) {
            Apply(t.affines[3], x, y, out);
        } else {
            double d[4] = {0, 0, 0, d3};
            int onEdge = -1;
            for (int i = 0; i < 3 && onEdge < 0; ++i) {
                const double px = x - t.p[i].x, py = y - t.p[i].y;
                // The projection on the edge times its length: below 0 the nearest point is the
                // edge's start, above l2 its end, and in between the foot of the perpendicular.
                const double tt = t.e[i].x * px + t.e[i].y * py;
                const double l2 = t.e[i].x * t.e[i].x + t.e[i].y * t.e[i].y;
                if (tt < 0) {
                    d[i] = px * px + py * py;
                } else if (tt > l2) {
                    const double qx = px - t.e[i].x, qy = py - t.e[i].y;
                    d[i] = qx * qx + qy * qy;
                } else {
                    const double cross = t.e[i].x * py - t.e[i].y * px;
                    const double h = cross / t.len[i];
                    d[i] = h * h;
                }
                if (d[i] == 0) onEdge = i;
            }
            if (onEdge >= 0) {
                // On an edge its weight would be infinite, so its affine is used alone. At a
                // corner the first edge found decides; both affines in its mean map that corner
                // exactly, so control points keep their targets.
                Apply(t.affines[onEdge], x, y, out);
            } else {
                // Weights are inverse squared distances scaled to sum to 1. In the triangle (0,0),
                // (3,0), (0,4) the point (1, 0.5) has d = 0.25, 1.69, 1, 0.25 and weights of about
                // 0.417, 0.062, 0.104, 0.417.
                const double sum = 1 / d[0] + 1 / d[1] + 1 / d[2] + 1 / d[3];
                double a[6] = {0, 0, 0, 0, 0, 0};
                for (int j = 0; j < 4; ++j) {
                    const double w = (1 / d[j]) / sum;
                    for (int c = 0; c < 6; ++c) a[c] += w * t.affines[j][c];
                }
                Apply(a, x, y, out);
            }
        }
    }
    // Most recently found first.
    if (found != first) {
        STriangle& f = triangles[size_t(found)];
        if (f.prev >= 0) triangles[size_t(f.prev)].next = f.next;
        if (f.next >= 0) triangles[size_t(f.next)].prev = f.prev;
        f.prev = -1;
        f.next = first;
        if (first >= 0) triangles[size_t(first)].prev = found;
        first = found;
    }
    return true;
}

// The sizes are copied out while layer is alive. Null means success.
CGisError* CRasterTransformer::SRasterTriangulation::OpenSourceSize(const QString& path, uint32_t& width,
                                                                    uint32_t& height)
{
    std::unique_ptr<CRasterGeoLayer> layer;
    CRasterBase* raster = nullptr;
    if (CGisError* e = OpenSourceRaster(CGisMain::GetGisMain(), path, layer, &raster)) return e;
    width = raster->GetXSize();
    height = raster->GetYSize();
    return nullptr;
}

CGisError* CRasterTransformer::SRasterTriangulation::InitTransformation()
{
    // Lowered first and raised at the very end, so after an early return points go through SRaster
    // and not through half-built lists.
    forwardByTriangles = backwardByTriangles = false;
    if (!CalcInverse())
        return CGisError::Error(4, u"CRasterTransformer::SRaster::InitTransformation, transformation matrix is not valid");
    if (Points.size() < 3) return nullptr;
    // Point 0 seeds the triangulation: a twin of it leaves no third point for the seed.
    for (size_t i = 1; i < Points.size(); ++i) {
        if (std::fabs(Points[i].SourcePoint.x - Points[0].SourcePoint.x) < 1e-6 &&
            std::fabs(Points[i].SourcePoint.y - Points[0].SourcePoint.y) < 1e-6)
            return CGisError::Error(4,
                                    u"CRasterTransformer::SRasterTriangulation::InitTransformation, points %s and %s "
                                    u"lie in one place",
                                    Points[0].Name, Points[i].Name);
    }
    std::vector<SWorkPoint> work;
    work.reserve(Points.size() + 4);
    // Control points go in before the far corners, so point 0 remains the seed.
    for (const SPoint& p : Points) work.push_back({p.SourcePoint, p.TargetPoint});
    forward.triangles.clear();
    backward.triangles.clear();

    uint32_t w = 0, h = 0;
    CGisError* e = sm_sourceSize ? sm_sourceSize(SourceFilename, w, h) : OpenSourceSize(SourceFilename, w, h);
    if (e) return e;
    // Slightly more than the diagonal: 3000 by 4000 gives 1.05 * 5000 = 5250, and corners spanning
    // x from -5250 to 10500 and y from -10500 to 5250. The raster fits inside whether its y runs
    // up or down from zero.
    const double g = 1.05 * std::sqrt(double(w) * w + double(h) * h);
    C2DPoint corners[4] = {{-g, g}, {2 * g, g}, {2 * g, -2 * g}, {-g, -2 * g}};
    bool kept[4] = {true, true, true, true};
    for (const SPoint& p : Points) {
        for (int c = 0; c < 4; ++c) {
            if (kept[c] && std::fabs(corners[c].x - p.SourcePoint.x) < 1e-6 &&
                std::fabs(corners[c].y - p.SourcePoint.y) < 1e-6) {
                kept[c] = false;
                break;
            }
        }
    }
    for (int c = 0; c < 4; ++c) {
        if (!kept[c]) continue;
        C2DPoint t;
        // The qualified call bypasses the override, so the corners get their targets from the base
        // transform and the mesh follows it far from the control points.
        SRaster::TransformPoint(corners[c].x, corners[c].y, t);
        work.push_back({corners[c], t});
    }
    std::vector<C2DPoint> source;
    source.reserve(work.size());
    for (const SWorkPoint& p : work) source.push_back(p.source);
    forward.triangles = Triangulate(source);
    // Triangles are found in the source space and their corner numbers reused, so both directions
    // describe one mesh; Complete then works out each list's own geometry.
    backward.triangles = forward.triangles;
    Complete(forward.triangles, work, true);
    Complete(backward.triangles, work, false);
    forward.PrepareSearch(transformInterpolation != 0);
    backward.PrepareSearch(transformInterpolation != 0);
    forwardByTriangles = backwardByTriangles = true;
    return nullptr;
}

// Without triangles, as with fewer than three points, the base transform answers. With them, a
// point outside the mesh gives false and (-1000, -1000).
bool CRasterTransformer::SRasterTriangulation::TransformPoint(double x, double y, C2DPoint& out)
{
    return forwardByTriangles ? forward.MapPoint(x, y, out) : SRaster::TransformPoint(x, y, out);
}

bool CRasterTransformer::SRasterTriangulation::InverseTransformPoint(double x, double y, C2DPoint& out)
{
    return backwardByTriangles ? backward.MapPoint(x, y, out) : SRaster::InverseTransformPoint(x, y, out);
}
