// Rectangle clipping of polygons, the drawing clip and the thick outlines of lines.
#include "render/VectorRendererGDIPlus.h"

#include "foundation/base/GrowBuffer.h"
#include "model/objects/VectorObject.h"
#include "model/proj/VectorTransformer.h"

#include <QPainter>
#include <algorithm>
#include <polyclipping/clipper.hpp>
#include <vector>

namespace {

// A chain of points is cut against a rectangle edge by edge, and the result serves two users: the
// painter's clip path built from a region's polygons, and the outline of thick lines. Along an
// edge the crossings are gathered with their position u from 0 to 1, sorted by it and appended.
// The clipped points land in a grow buffer, which both users copy out before it is filled again.
// For lines the cut comes before the offsetting, which keeps the clipper's coordinates small.
struct SCut {
    double u;
    C2DPointF p;
};

}  // namespace

// Returns the number of points written to out, or 0 for bad input, a rectangle without area or an
// empty result. min must not exceed max on either axis. The n points make n - 1 edges; the closing
// edge is cut only if the caller repeats the first point at the end.
int CVectorRenderer::IntersectPolygonAndRect(const C2DPointF* points, int n, const C2DPointF& min, const C2DPointF& max,
                                             CGrowBuffer* out)
{
    if (!points || n < 1 || !out) return 0;
    const double x0 = min.x, y0 = min.y, x1 = max.x, y1 = max.y;
    if (x1 - x0 == 0 || y1 - y0 == 0) return 0;
    std::vector<C2DPointF> res;
    res.reserve(size_t(n) + 8);
    auto inside = [&](const C2DPointF& p) { return p.x >= x0 && p.x <= x1 && p.y >= y0 && p.y <= y1; };
    auto put = [&](const C2DPointF& p) {
        // Drops a point equal to the one before it, as when an edge through a corner meets two
        // sides at the same place.
        if (res.empty() || res.back().x != p.x || res.back().y != p.y) res.push_back(p);
    };
    if (inside(points[0])) put(points[0]);
    std::vector<SCut> cuts;
    for (int i = 1; i < n; ++i) {
        const C2DPointF P = points[i - 1], Q = points[i];
        // The rectangle is convex, so an edge with both ends inside cannot leave it.
        if (inside(P) && inside(Q)) {
            put(Q);
            continue;
        }
        cuts.clear();
        const double px = P.x, py = P.y, dx = double(Q.x) - px, dy = double(Q.y) - py;
        // A horizontal edge has no single crossing with the top and bottom lines, and the division
        // would fail. For a rectangle from 0 to 10, the edge (-5, 5) to (15, 5) gets its cuts
        // below, at u = 0.25 and 0.75.
        if (dy != 0) {
            for (double Y : {y0, y1}) {
                const double u = (Y - py) / dy;
                if (u < 0 || u > 1) continue;
                const double x = px + u * dx;
                if (x >= x0 && x <= x1) cuts.push_back({u, C2DPointF{float(x), float(Y)}});
            }
        }
        if (dx != 0) {
            for (double X : {x0, x1}) {
                const double u = (X - px) / dx;
                if (u < 0 || u > 1) continue;
                const double y = py + u * dy;
                if (y >= y0 && y <= y1) cuts.push_back({u, C2DPointF{float(X), float(y)}});
            }
        }
        // Where the edge winds around a corner outside the rectangle, the corner is taken in.
        auto diagonal = [&](double ax, double ay, double bx, double by, C2DPointF before, C2DPointF after) {
            // f is zero on the diagonal's line and changes linearly along the edge, so its end
            // values give the crossing. With a rectangle from 0 to 10, the edge (-6, 2) to (2, -6)
            // has f = -80 and 80, thus u = 0.5 and x = -2; that is left of the rectangle, so
            // corner (0, 0) is added although the edge touches no side.
            auto f = [&](double x, double y) { return (x - ax) * (by - ay) - (y - ay) * (bx - ax); };
            const double fp = f(px, py), fq = f(Q.x, Q.y);
            if (fp == fq) return;  // parallel to the diagonal
            const double u = fp / (fp - fq);
            if (u < 0 || u > 1) return;
            const double x = px + u * dx;
            if (x < x0) cuts.push_back({u, before});
            else if (x > x1) cuts.push_back({u, after});
        };
        diagonal(x0, y0, x1, y1, C2DPointF{float(x0), float(y0)}, C2DPointF{float(x1), float(y1)});
        diagonal(x0, y1, x1, y0, C2DPointF{float(x0), float(y1)}, C2DPointF{float(x1), float(y0)});
        std::stable_sort(cuts.begin(), cuts.end(), [](const SCut& a, const SCut& b) { return a.u < b.u; });
        for (const SCut& c : cuts) put(c.p);
        // P needs no such step: if it is inside, the previous edge or the start has already put
        // it.
        if (inside(Q)) put(Q);
    }
    const int bytes = int(res.size() * sizeof(C2DPointF));
    if (bytes == 0) return 0;
    uint8_t* dst = out->AssureSize(bytes, false);
    if (!dst) return 0;
    std::memcpy(dst, res.data(), size_t(bytes));
    return int(res.size());
}

// Returns false when the region has polygons but none leaves an area to draw in; the rectangle is
// then not applied. A region without polygons does not restrict the clip.
bool CVectorRendererGDIPlus::SetClipRect(const RECT* r, bool reset, CVectorObject* clipRegion, CVectorTransformer* t)
{
    if (!m_painter) return true;
    if (reset) m_painter->setClipping(false);
    ApplyQuality();
    if (clipRegion && t && clipRegion->GetPrimitivesCount() > 0) {
        const RECT area = r ? *r : RECT{0, 0, m_target.width(), m_target.height()};
        const C2DPointF mn{float(area.left), float(area.bottom)}, mx{float(area.right), float(area.top)};
        // The cut needs the smaller y first, while the transformer is given the pair with bottom
        // first, hence two pairs for one area.
        const C2DPointF rmin{float(area.left), float(area.top)}, rmax{float(area.right), float(area.bottom)};
        QPainterPath path;
        // A polygon lying within another cuts a hole, as points covered twice count as outside.
        path.setFillRule(Qt::OddEvenFill);
        bool polygons = false;
        CGrowBuffer scratch(4096, 4096);
        for (CVectorPrimitive& p : clipRegion->m_primitives) {
            if (p.m_type != CVectorPrimitive::TYPE_POLYGON) continue;
            polygons = true;
            C2DPointF* pts = nullptr;
            int* parts = nullptr;
            int total = 0;
            if (t->TransformPrimitive(&p, &pts, &parts, &mn, &mx, &total, true) <= 0) continue;
            const int k = IntersectPolygonAndRect(pts, total, rmin, rmax, &scratch);
            if (k < 3) continue;
            const auto* c = reinterpret_cast<const C2DPointF*>(scratch.GetBuffer());
            QPolygonF poly;
            for (int i = 0; i < k; ++i) poly.append(QPointF(c[i].x, c[i].y));
            path.addPolygon(poly);
            path.closeSubpath();
        }
        if (polygons && path.isEmpty()) return false;
        if (!path.isEmpty()) m_painter->setClipPath(path, Qt::IntersectClip);
    }
    if (r) m_painter->setClipRect(QRect(r->left, r->top, r->right - r->left, r->bottom - r->top), Qt::IntersectClip);
    return true;
}

int CVectorRendererGDIPlus::GetClipRegionRects(CGrowBuffer* out, float* matrix)
{
    if (!m_painter || !out) return 0;
    const QTransform w = m_painter->worldTransform();
    // clipRegion() is in logical coordinates and is mapped to device pixels; the full target is in
    // pixels already.
    QRegion region = m_painter->hasClipping() ? w.map(m_painter->clipRegion())
                                              : QRegion(0, 0, m_target.width(), m_target.height());
    const int n = int(region.rectCount());
    if (n > 0) {
        // Four 32-bit integers per rectangle: x, y, width, height. If the buffer cannot grow, the
        // matrix stays unwritten too.
        auto* dst = reinterpret_cast<int32_t*>(out->AssureSize(n * 16, false));
        if (!dst) return 0;
        int i = 0;
        for (const QRect& rc : region) {
            dst[i++] = rc.x();
            dst[i++] = rc.y();
            dst[i++] = rc.width();
            dst[i++] = rc.height();
        }
    }
    if (matrix) {
        matrix[0] = float(w.m11());
        matrix[1] = float(w.m12());
        matrix[2] = float(w.m21());
        matrix[3] = float(w.m22());
        matrix[4] = float(w.dx());
        matrix[5] = float(w.dy());
    }
    return n;
}

void CVectorRendererGDIPlus::AddThickLineOutline(const C2DPointF* points, int n, float halfWidth, bool closed,
                                                 QPainterPath& path, const SVectorRendererParams* params)
{
    if (!points || n < 1 || !params || !(halfWidth > 0) || !std::isfinite(halfWidth)) return;
    // Wider than this covers any target: the offset stays inside the clipper's coordinate range.
    halfWidth = std::min(halfWidth, 1e7f);
    // For a closed line the array must hold n + 1 points, the last repeating the first.
    const int count = closed ? n + 1 : n;
    // Clipped chains can run along the rectangle's border, and that run gets an outline too. At a
    // half width of 5 the border lies 13 outside the clip and its outline ends 8 short of it, so
    // it stays unseen.
    const float m = 2 * halfWidth + 3;
    const C2DPointF mn{params->m_clipLeft - m, params->m_clipTop - m};
    const C2DPointF mx{params->m_clipRight + m, params->m_clipBottom + m};
    CGrowBuffer scratch(4096, 4096);
    const int k = IntersectPolygonAndRect(points, count, mn, mx, &scratch);
    if (k < 2) return;
    const auto* c = reinterpret_cast<const C2DPointF*>(scratch.GetBuffer());
    ClipperLib::Path line;
    line.reserve(size_t(k));
    // The clipper works on integers, here eighths of a pixel: 10.3 becomes 82 and returns as
    // 10.25. The offset distance is scaled alike.
    for (int i = 0; i < k; ++i)
        line.emplace_back(ClipperLib::cInt(double(c[i].x) * 8), ClipperLib::cInt(double(c[i].y) * 8));
    ClipperLib::ClipperOffset offset(4);
    offset.AddPath(line, ClipperLib::jtRound, ClipperLib::etOpenRound);
    ClipperLib::Paths solution;
    try {
        offset.Execute(solution, double(halfWidth) * 8);
    } catch (const ClipperLib::clipperException&) {
        return;  // coordinates outside the clipper's range
    }
    // A closed line yields an outer ring and a hole, both added to the path.
    for (const ClipperLib::Path& ring : solution) {
        if (ring.size() < 3) continue;
        QPolygonF poly;
        poly.reserve(int(ring.size()));
        for (const ClipperLib::IntPoint& p : ring) poly.append(QPointF(p.X / 8.0, p.Y / 8.0));
        path.addPolygon(poly);
        path.closeSubpath();
    }
}
