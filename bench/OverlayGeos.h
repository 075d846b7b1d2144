// WKT and GEOS geometry to and from vector primitives, for the overlay check tool, its benchmark
// and the overlay tests.
#pragma once
#include "model/objects/VectorObject.h"
#include "model/primitives/VectorPrimitive.h"

#include <geos_c.h>

#include <cstdio>
#include <string>

namespace overlaygeos {

inline void AppendRing(const GEOSContextHandle_t h, const GEOSGeometry* ring, CVectorPrimitive& p, bool closed)
{
    const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(h, ring);
    unsigned n = 0;
    GEOSCoordSeq_getSize_r(h, seq, &n);
    if (closed && n > 1) --n;  // stored open
    for (unsigned i = 0; i < n; ++i) {
        CVectorPoint v;
        GEOSCoordSeq_getXY_r(h, seq, i, &v.x, &v.y);
        p.m_points.push_back(v);
    }
    p.m_partSizes.push_back(int32_t(n));
}

// Appends the primitives of a GEOS geometry: a polygon per polygon, a polyline per line (the
// parts of a multi-line together), a point primitive of position pairs for points.
inline void AppendGeometry(const GEOSContextHandle_t h, const GEOSGeometry* g, CVectorObject& object)
{
    const int type = GEOSGeomTypeId_r(h, g);
    if (type == GEOS_POLYGON) {
        if (GEOSisEmpty_r(h, g)) return;
        CVectorPrimitive p;
        p.m_type = CVectorPrimitive::TYPE_POLYGON;
        AppendRing(h, GEOSGetExteriorRing_r(h, g), p, true);
        for (int i = 0; i < GEOSGetNumInteriorRings_r(h, g); ++i) AppendRing(h, GEOSGetInteriorRingN_r(h, g, i), p, true);
        object.m_primitives.push_back(std::move(p));
    } else if (type == GEOS_LINESTRING || type == GEOS_MULTILINESTRING) {
        CVectorPrimitive p;
        p.m_type = CVectorPrimitive::TYPE_POLYLINE;
        if (type == GEOS_LINESTRING)
            AppendRing(h, g, p, false);
        else
            for (int i = 0; i < GEOSGetNumGeometries_r(h, g); ++i) AppendRing(h, GEOSGetGeometryN_r(h, g, i), p, false);
        if (!p.m_points.empty()) object.m_primitives.push_back(std::move(p));
    } else if (type == GEOS_POINT || type == GEOS_MULTIPOINT) {
        CVectorPrimitive p;
        p.m_type = CVectorPrimitive::TYPE_POINT;
        for (int i = 0; i < GEOSGetNumGeometries_r(h, g); ++i) {
            const GEOSGeometry* pt = type == GEOS_POINT ? g : GEOSGetGeometryN_r(h, g, i);
            if (GEOSisEmpty_r(h, pt)) continue;
            CVectorPoint v;
            GEOSGeomGetX_r(h, pt, &v.x);
            GEOSGeomGetY_r(h, pt, &v.y);
            p.m_points.push_back(v);
            p.m_points.push_back(v);
        }
        if (!p.m_points.empty()) object.m_primitives.push_back(std::move(p));
    } else {
        for (int i = 0; i < GEOSGetNumGeometries_r(h, g); ++i) AppendGeometry(h, GEOSGetGeometryN_r(h, g, i), object);
    }
}

inline void AppendNumber(std::string& s, double v)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    s += buf;
}

// One primitive as a WKT line: a polygon with its parts as rings in order (closed), a polyline
// (a multi-part one as MULTILINESTRING), a point or a multi-point; texts give an empty string.
inline std::string PrimitiveToWkt(const CVectorPrimitive& p)
{
    std::string s;
    auto coords = [&](int start, int n, bool close) {
        s += '(';
        for (int i = 0; i <= n - (close ? 0 : 1); ++i) {
            const CVectorPoint& v = p.m_points[size_t(start + (i == n ? 0 : i))];
            if (i) s += ", ";
            AppendNumber(s, v.x);
            s += ' ';
            AppendNumber(s, v.y);
        }
        s += ')';
    };
    if (p.m_type == CVectorPrimitive::TYPE_POLYGON || p.m_type == CVectorPrimitive::TYPE_POLYLINE) {
        const bool polygon = p.m_type == CVectorPrimitive::TYPE_POLYGON;
        const bool multi = !polygon && p.GetPartCount() > 1;
        s = polygon ? "POLYGON (" : multi ? "MULTILINESTRING (" : "LINESTRING ";
        int start = 0;
        for (int k = 0; k < p.GetPartCount(); ++k) {
            if (k) s += ", ";
            coords(start, p.m_partSizes[size_t(k)], polygon);
            start += p.m_partSizes[size_t(k)];
        }
        if (polygon || multi) s += ')';
    } else if (p.m_type == CVectorPrimitive::TYPE_POINT) {
        const size_t pairs = p.m_points.size() / 2;
        s = pairs == 1 ? "POINT (" : "MULTIPOINT (";
        for (size_t i = 0; i < pairs; ++i) {
            if (i) s += ", ";
            if (pairs > 1) s += '(';
            AppendNumber(s, p.m_points[2 * i].x);
            s += ' ';
            AppendNumber(s, p.m_points[2 * i].y);
            if (pairs > 1) s += ')';
        }
        s += ')';
    }
    return s;
}

// The area of a polygon primitive read with even-odd parts (as the engine writes them).
inline GEOSGeometry* PolygonToGeos(const GEOSContextHandle_t h, const CVectorPrimitive& p)
{
    GEOSGeometry* acc = nullptr;
    int start = 0;
    for (int k = 0; k < p.GetPartCount(); ++k) {
        const int n = p.m_partSizes[size_t(k)];
        GEOSCoordSequence* seq = GEOSCoordSeq_create_r(h, unsigned(n + 1), 2);
        for (int i = 0; i <= n; ++i) {
            const CVectorPoint& v = p.m_points[size_t(start + (i == n ? 0 : i))];
            GEOSCoordSeq_setXY_r(h, seq, unsigned(i), v.x, v.y);
        }
        start += n;
        GEOSGeometry* ring = GEOSGeom_createPolygon_r(h, GEOSGeom_createLinearRing_r(h, seq), nullptr, 0);
        GEOSGeometry* valid = GEOSMakeValid_r(h, ring);
        GEOSGeom_destroy_r(h, ring);
        if (!acc) {
            acc = valid;
        } else {
            GEOSGeometry* x = GEOSSymDifference_r(h, acc, valid);
            GEOSGeom_destroy_r(h, acc);
            GEOSGeom_destroy_r(h, valid);
            acc = x;
        }
    }
    return acc ? acc : GEOSGeom_createEmptyPolygon_r(h);
}

// The union of all polygon primitives of an object.
inline GEOSGeometry* ObjectAreaToGeos(const GEOSContextHandle_t h, const CVectorObject& object)
{
    GEOSGeometry* acc = GEOSGeom_createEmptyPolygon_r(h);
    for (const CVectorPrimitive& p : object.m_primitives) {
        if (p.m_type != CVectorPrimitive::TYPE_POLYGON) continue;
        GEOSGeometry* g = PolygonToGeos(h, p);
        GEOSGeometry* u = GEOSUnion_r(h, acc, g);
        GEOSGeom_destroy_r(h, acc);
        GEOSGeom_destroy_r(h, g);
        acc = u;
    }
    return acc;
}

}  // namespace overlaygeos
