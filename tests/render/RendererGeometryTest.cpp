// Rectangle clipping of polygons and the thick outlines of lines, checked against GEOS.
#include "RendererTestSupport.h"

#include "foundation/base/GrowBuffer.h"

#include <geos_c.h>
#include <random>

using namespace rtest;

namespace {

// Compares areas instead of vertex lists: what the renderer clips or outlines becomes GEOS
// polygons, whose areas are held against the GEOS intersection or buffer of the same input. Geos
// wraps the context handle that the calls need, so it has to outlive the geometries made with it.
// Its methods return raw geometries that the caller destroys. ClippedArea does the whole round for
// one clipped polygon, and the outline test has its own lambdas for bands and path areas.
class Geos {
public:
    Geos() { m_h = GEOS_init_r(); }
    ~Geos() { GEOS_finish_r(m_h); }
    GEOSContextHandle_t h() const { return m_h; }
    GEOSGeometry* Ring(const std::vector<C2DPointF>& pts) const
    {
        GEOSCoordSequence* seq = GEOSCoordSeq_create_r(m_h, unsigned(pts.size() + 1), 2);
        // One step more than there are points, and the modulo leads back to the first: four points
        // give five coordinates, the last equal to the first, as a GEOS ring must be closed. An
        // empty list would divide by zero.
        for (size_t i = 0; i <= pts.size(); ++i) {
            const C2DPointF& p = pts[i % pts.size()];
            GEOSCoordSeq_setXY_r(m_h, seq, unsigned(i), p.x, p.y);
        }
        // The ring takes over the sequence and the polygon takes over the ring, so only the
        // returned polygon has to be destroyed.
        return GEOSGeom_createPolygon_r(m_h, GEOSGeom_createLinearRing_r(m_h, seq), nullptr, 0);
    }
    GEOSGeometry* Line(const std::vector<C2DPointF>& pts) const
    {
        GEOSCoordSequence* seq = GEOSCoordSeq_create_r(m_h, unsigned(pts.size()), 2);
        for (size_t i = 0; i < pts.size(); ++i) GEOSCoordSeq_setXY_r(m_h, seq, unsigned(i), pts[i].x, pts[i].y);
        return GEOSGeom_createLineString_r(m_h, seq);
    }
    GEOSGeometry* Rect(double x0, double y0, double x1, double y1) const
    {
        return Ring({{float(x0), float(y0)}, {float(x1), float(y0)}, {float(x1), float(y1)}, {float(x0), float(y1)}});
    }
    double Area(GEOSGeometry* g) const
    {
        double a = 0;
        GEOSArea_r(m_h, g, &a);
        return a;
    }
    // The area of the polygon's even-odd fill (valid after make-valid).
    double FillArea(GEOSGeometry* g) const
    {
        // A concave polygon cut into several parts still comes back as one ring, with edges
        // running back along the border, and GEOS area needs valid input. The repaired geometry is
        // a new one; g stays with the caller.
        GEOSGeometry* v = GEOSMakeValid_r(m_h, g);
        const double a = Area(v);
        GEOSGeom_destroy_r(m_h, v);
        return a;
    }

private:
    GEOSContextHandle_t m_h;
};

double ClippedArea(const Geos& geos, const std::vector<C2DPointF>& poly, C2DPointF mn, C2DPointF mx)
{
    CGrowBuffer out(256, 256);
    const int n = CVectorRenderer::IntersectPolygonAndRect(poly.data(), int(poly.size()), mn, mx, &out);
    // Fewer than three points enclose nothing, which matches the area 0 of an empty GEOS
    // intersection.
    if (n < 3) return 0;
    const auto* p = reinterpret_cast<const C2DPointF*>(out.GetBuffer());
    GEOSGeometry* g = geos.Ring(std::vector<C2DPointF>(p, p + n));
    const double a = geos.FillArea(g);
    GEOSGeom_destroy_r(geos.h(), g);
    return a;
}

}  // namespace

TEST(RendererGeometry, IntersectPolygonAndRectAgainstGeos)
{
    Geos geos;
    const C2DPointF mn{10, 20}, mx{60, 50};
    GEOSGeometry* rect = geos.Rect(mn.x, mn.y, mx.x, mx.y);
    // The fixed seed makes a failing trial number repeatable.
    std::mt19937 rng(29);
    std::uniform_real_distribution<float> coord(-20, 90);
    for (int trial = 0; trial < 300; ++trial) {
        // A star-shaped polygon (simple) around a random centre.
        const float cx = coord(rng), cy = coord(rng);
        // 3 to 14 corners at rising angles, with radii from 5 to 64.9. Centres between -20 and 90
        // let polygons miss, cross or cover the rectangle.
        const int n = 3 + int(rng() % 12);
        std::vector<C2DPointF> poly;
        for (int i = 0; i < n; ++i) {
            const double a = 2 * M_PI * i / n;
            const double r = 5 + (rng() % 600) / 10.0;
            poly.push_back(C2DPointF{float(cx + r * std::cos(a)), float(cy + r * std::sin(a))});
        }
        GEOSGeometry* g = geos.Ring(poly);
        GEOSGeometry* inter = GEOSIntersection_r(geos.h(), g, rect);
        const double want = geos.Area(inter);
        // The caller passes the ring closed.
        std::vector<C2DPointF> closed = poly;
        closed.push_back(poly[0]);
        // The tolerance grows with the area, 0.8 for an area of 800, but never falls below 0.001,
        // so an empty result need not match to the last bit.
        EXPECT_NEAR(ClippedArea(geos, closed, mn, mx), want, 1e-3 * std::max(1.0, want)) << trial;
        GEOSGeom_destroy_r(geos.h(), inter);
        GEOSGeom_destroy_r(geos.h(), g);
    }
    // The corner case: a triangle that wraps around the corner (60, 50) outside the rectangle.
    const std::vector<C2DPointF> wrap{{50, 40}, {80, 45}, {55, 70}, {50, 40}};
    GEOSGeometry* g = geos.Ring(wrap);
    GEOSGeometry* inter = GEOSIntersection_r(geos.h(), g, rect);
    EXPECT_NEAR(ClippedArea(geos, wrap, mn, mx), geos.Area(inter), 1e-3);
    CGrowBuffer out(256, 256);
    const int k = CVectorRenderer::IntersectPolygonAndRect(wrap.data(), int(wrap.size()), mn, mx, &out);
    const auto* p = reinterpret_cast<const C2DPointF*>(out.GetBuffer());
    bool corner = false;
    // The side from (80, 45) to (55, 70) keeps x + y at 125, beyond the corner's 110, so the
    // corner lies inside the triangle though no input point is there. Without it the result would
    // lose the triangle between (60, 41.67), (60, 50) and (51.67, 50), about 35 square units.
    for (int i = 0; i < k; ++i) corner |= p[i].x == 60 && p[i].y == 50;
    EXPECT_TRUE(corner);
    GEOSGeom_destroy_r(geos.h(), inter);
    GEOSGeom_destroy_r(geos.h(), g);
    // A square larger than the rectangle gives its four corners; one inside is unchanged.
    const std::vector<C2DPointF> big{{0, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 0}};
    // Five points go in because the ring is closed, and four come out: the result does not repeat
    // its first point.
    EXPECT_EQ(CVectorRenderer::IntersectPolygonAndRect(big.data(), 5, mn, mx, &out), 4);
    const std::vector<C2DPointF> small{{20, 30}, {30, 30}, {30, 40}};
    ASSERT_EQ(CVectorRenderer::IntersectPolygonAndRect(small.data(), 3, mn, mx, &out), 3);
    EXPECT_EQ(reinterpret_cast<const C2DPointF*>(out.GetBuffer())[2].y, 40.0f);
    EXPECT_EQ(CVectorRenderer::IntersectPolygonAndRect(small.data(), 3, mn, C2DPointF{10, 50}, &out), 0)
        << "a rectangle of width 0";
    GEOSGeom_destroy_r(geos.h(), rect);
}

TEST(RendererGeometry, ThickOutlineAgainstGeosBuffer)
{
    Geos geos;
    // Outlines a line with the given half width, using a clip that reaches 3 pixels past the
    // target on each side.
    auto band = [&](CVectorRendererGDIPlus& r, const std::vector<C2DPointF>& line, float half) {
        SVectorRendererParams params;
        params.m_clipLeft = -3;
        params.m_clipTop = -3;
        params.m_clipRight = float(r.GetTargetWidth() + 3);
        params.m_clipBottom = float(r.GetTargetHeight() + 3);
        QPainterPath path;
        r.AddThickLineOutline(line.data(), int(line.size()), half, false, path, &params);
        return path;
    };
    auto pathArea = [&](const QPainterPath& path) {
        double total = 0;
        for (const QPolygonF& poly : path.toSubpathPolygons()) {
            std::vector<C2DPointF> pts;
            for (const QPointF& q : poly) pts.push_back(C2DPointF{float(q.x()), float(q.y())});
            // Geos::Ring closes the ring itself, so a repeated end point is dropped. What then has
            // fewer than three points has no area.
            if (pts.size() > 1 && pts.front().x == pts.back().x && pts.front().y == pts.back().y) pts.pop_back();
            if (pts.size() < 3) continue;
            GEOSGeometry* g = geos.Ring(pts);
            // Areas of subpaths are simply added and an overlap would count twice, which is why
            // the band must be a single subpath.
            total += geos.Area(g);
            GEOSGeom_destroy_r(geos.h(), g);
        }
        return total;
    };
    CVectorRendererGDIPlus small;
    ASSERT_EQ(small.SetTargetSize(200, 200, false), nullptr);
    const std::vector<C2DPointF> line{{20, 20}, {150, 40}, {120, 160}};
    const QPainterPath p = band(small, line, 6);
    EXPECT_EQ(p.toSubpathPolygons().size(), 1) << "one band";
    GEOSGeometry* l = geos.Line(line);
    // Distance 6 with 16 segments to a quarter circle. The last number is a mitre limit and has no
    // effect on round joins. The area is about 3170, so the one percent below allows about 32.
    GEOSGeometry* buffer = GEOSBufferWithStyle_r(geos.h(), l, 6, 16, GEOSBUF_CAP_ROUND, GEOSBUF_JOIN_ROUND, 5);
    const double want = geos.Area(buffer);
    EXPECT_NEAR(pathArea(p), want, 0.01 * want);
    // The same band on a 5000-pixel print target.
    CVectorRendererGDIPlus print;
    ASSERT_EQ(print.SetTargetSize(5000, 300, false), nullptr);
    // The line with its width lies well inside both targets, so the larger one must not change the
    // outline.
    EXPECT_NEAR(pathArea(band(print, line, 6)), pathArea(p), 1e-6 * want);
    // A line outside the enlarged clip adds nothing.
    EXPECT_TRUE(band(small, {{300, 20}, {400, 30}}, 6).isEmpty());
    // A two-point line is a band 2 x halfWidth wide.
    const double twoPoint = pathArea(band(small, {{20, 100}, {120, 100}}, 5));
    // The rectangle gives 1000 and the two half-round caps together 78.5. The tolerance of 2 is
    // for arcs flattened to chords.
    EXPECT_NEAR(twoPoint, 100 * 10 + M_PI * 25, 2.0);
    GEOSGeom_destroy_r(geos.h(), buffer);
    GEOSGeom_destroy_r(geos.h(), l);
}
