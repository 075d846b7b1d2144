// Shared pieces of the geometry value tests: primitives from rings, values holding them, and the
// way to and from GEOS geometries.
#pragma once
#include "layers/Value.h"
#include "model/objects/VectorObject.h"

#include <geos_c.h>

#include <QString>
#include <gtest/gtest.h>
#include <vector>

namespace valuetest {

using Ring = std::vector<CVectorPoint>;

inline CVectorPrimitive Prim(int type, const std::vector<Ring>& parts)
{
    CVectorPrimitive p;
    p.m_type = type;
    for (const Ring& r : parts) {
        p.m_partSizes.push_back(int32_t(r.size()));
        p.m_points.insert(p.m_points.end(), r.begin(), r.end());
    }
    return p;
}

inline Ring Square(double x0, double y0, double side)
{
    return {{x0, y0, 0, 0}, {x0, y0 + side, 0, 0}, {x0 + side, y0 + side, 0, 0}, {x0 + side, y0, 0, 0}};
}

inline CGeoProjectionNamed Geographic()
{
    CGeoProjectionNamed cs;
    cs.m_type = CGeoProjection::eGeographic;
    cs.m_ellipsoid = CGeoProjection::kWGS84;
    cs.SetName(QStringLiteral("WGS 84"));
    return cs;
}

// A value holding one object with these primitives.
inline void Make(CValue& v, std::vector<CVectorPrimitive> prims, const CGeoProjectionNamed* cs = nullptr)
{
    CVectorObject o;
    o.m_primitives = std::move(prims);
    ASSERT_EQ(v.Init(&o, cs), nullptr);
}

// A GEOS context for one test.
class CGeos {
public:
    CGeos() : m_ctx(GEOS_init_r()) {}
    ~CGeos() { GEOS_finish_r(m_ctx); }
    CGeos(const CGeos&) = delete;
    CGeos& operator=(const CGeos&) = delete;
    GEOSContextHandle_t ctx() const { return m_ctx; }

    // A ring (closed) or a line string of the points.
    GEOSGeometry* Ring(const valuetest::Ring& r, bool line = false) const
    {
        const size_t n = r.size() + (line ? 0 : 1);
        GEOSCoordSequence* s = GEOSCoordSeq_create_r(m_ctx, unsigned(n), 2);
        for (size_t i = 0; i < n; ++i) GEOSCoordSeq_setXY_r(m_ctx, s, unsigned(i), r[i % r.size()].x, r[i % r.size()].y);
        return line ? GEOSGeom_createLineString_r(m_ctx, s) : GEOSGeom_createLinearRing_r(m_ctx, s);
    }
    GEOSGeometry* Polygon(const valuetest::Ring& shell, const std::vector<valuetest::Ring>& holes = {}) const
    {
        std::vector<GEOSGeometry*> h;
        for (const valuetest::Ring& r : holes) h.push_back(Ring(r));
        return GEOSGeom_createPolygon_r(m_ctx, Ring(shell), h.data(), unsigned(h.size()));
    }
    // The parts of a primitive: its rings, or its polylines.
    static std::vector<valuetest::Ring> Parts(const CVectorPrimitive& p)
    {
        std::vector<valuetest::Ring> parts;
        size_t start = 0;
        for (int32_t n : p.m_partSizes) {
            parts.emplace_back(p.m_points.begin() + long(start), p.m_points.begin() + long(start + size_t(n)));
            start += size_t(n);
        }
        return parts;
    }
    // A polygon primitive with its rings by even-odd nesting: the union of the symmetric
    // differences of its rings.
    GEOSGeometry* FromPolygon(const CVectorPrimitive& p) const
    {
        GEOSGeometry* acc = nullptr;
        for (const valuetest::Ring& r : Parts(p)) {
            GEOSGeometry* ring = Polygon(r);
            if (!acc) {
                acc = ring;
                continue;
            }
            GEOSGeometry* next = GEOSSymDifference_r(m_ctx, acc, ring);
            GEOSGeom_destroy_r(m_ctx, acc);
            GEOSGeom_destroy_r(m_ctx, ring);
            acc = next;
        }
        return acc ? acc : GEOSGeom_createEmptyPolygon_r(m_ctx);
    }
    // The polygons of an object value as one GEOS geometry (united).
    GEOSGeometry* FromValue(const CValue& v) const
    {
        std::vector<GEOSGeometry*> parts;
        for (int i = 0; i < v.objGetCountPrimitives(); ++i)
            if (v.objGetPrimitive(i)->m_type == CVectorPrimitive::TYPE_POLYGON) parts.push_back(FromPolygon(*v.objGetPrimitive(i)));
        GEOSGeometry* all = GEOSGeom_createCollection_r(m_ctx, GEOS_GEOMETRYCOLLECTION, parts.data(), unsigned(parts.size()));
        GEOSGeometry* united = GEOSUnaryUnion_r(m_ctx, all);
        GEOSGeom_destroy_r(m_ctx, all);
        return united;
    }
    double Area(const GEOSGeometry* g) const
    {
        double a = 0;
        GEOSArea_r(m_ctx, g, &a);
        return a;
    }
    // Takes the geometry.
    double AreaOf(GEOSGeometry* g) const
    {
        const double a = Area(g);
        GEOSGeom_destroy_r(m_ctx, g);
        return a;
    }
    // The points of a GEOS line string or ring, without the closing point of a ring.
    valuetest::Ring Points(const GEOSGeometry* g, bool ring) const
    {
        const GEOSCoordSequence* s = GEOSGeom_getCoordSeq_r(m_ctx, g);
        unsigned n = 0;
        GEOSCoordSeq_getSize_r(m_ctx, s, &n);
        if (ring && n > 0) --n;
        valuetest::Ring out;
        for (unsigned i = 0; i < n; ++i) {
            double x, y;
            GEOSCoordSeq_getXY_r(m_ctx, s, i, &x, &y);
            out.push_back({x, y, 0, 0});
        }
        return out;
    }

private:
    GEOSContextHandle_t m_ctx;
};

}  // namespace valuetest
