// A small GEOS wrapper the geometry tests compare against.
#pragma once
#include <geos_c.h>

#include <cstdarg>
#include <cstdio>
#include <string>

// Answers distance, area, length and position questions about WKT text with GEOS, to give
// reference values. Queries parse their text into Geom objects, ask GEOS and free the geometries
// on return. They share one context and one reader, which live as long as the object, so a Geom
// must not outlive its oracle.
class CGeosOracle {
public:
    CGeosOracle() : m_ctx(GEOS_init_r()), m_reader(GEOSWKTReader_create_r(m_ctx)) {}
    ~CGeosOracle()
    {
        // The reader goes first, since destroying it still needs the context.
        GEOSWKTReader_destroy_r(m_ctx, m_reader);
        GEOS_finish_r(m_ctx);
    }
    CGeosOracle(const CGeosOracle&) = delete;
    CGeosOracle& operator=(const CGeosOracle&) = delete;

    struct Geom {
        GEOSContextHandle_t ctx;
        GEOSGeometry* g;
        ~Geom() { GEOSGeom_destroy_r(ctx, g); }
        operator const GEOSGeometry*() const { return g; }
    };
    // Built in the return statement, so no copy is made. A copied Geom would destroy the same
    // geometry twice.
    Geom Read(const std::string& wkt) const { return Geom{m_ctx, GEOSWKTReader_read_r(m_ctx, m_reader, wkt.c_str())}; }

    double Distance(const std::string& a, const std::string& b) const
    {
        Geom ga = Read(a), gb = Read(b);
        // Stays -1, impossible as a distance, if GEOS fails without writing a result.
        double d = -1;
        GEOSDistance_r(m_ctx, ga, gb, &d);
        return d;
    }
    double Area(const std::string& wkt) const
    {
        Geom g = Read(wkt);
        double a = -1;
        GEOSArea_r(m_ctx, g, &a);
        return a;
    }
    double Length(const std::string& wkt) const
    {
        Geom g = Read(wkt);
        double l = -1;
        GEOSLength_r(m_ctx, g, &l);
        return l;
    }
    bool Intersects(const std::string& a, const std::string& b) const
    {
        Geom ga = Read(a), gb = Read(b);
        return GEOSIntersects_r(m_ctx, ga, gb) == 1;
    }
    // 1 inside, 2 on the border, 3 outside, from the DE-9IM matrix of point and polygon.
    int PointPosition(const std::string& point, const std::string& polygon) const
    {
        Geom gp = Read(point), gq = Read(polygon);
        char* m = GEOSRelate_r(m_ctx, gp, gq);
        // The first two matrix cells relate the point to the polygon's interior and to its border;
        // 'F' means no contact.
        const int r = m[0] != 'F' ? 1 : m[1] != 'F' ? 2 : 3;
        GEOSFree_r(m_ctx, m);
        return r;
    }
    GEOSContextHandle_t Context() const { return m_ctx; }

private:
    // Must stay declared before m_reader, which is created from it.
    GEOSContextHandle_t m_ctx;
    GEOSWKTReader* m_reader;
};

// Results longer than 4095 characters are cut.
inline std::string Wkt(const char* fmt, ...)
{
    char buf[4096];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}
