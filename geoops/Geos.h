// A thin wrapper over the reentrant GEOS interface for plug-ins: one context with its WKB reader,
// conversions between the engine's primitives and GEOS geometries, and owners of a geometry or a
// prepared geometry of a context.
#pragma once
#include <QByteArray>

#include <vector>

struct GEOSContextHandle_HS;
struct GEOSGeom_t;
struct GEOSPrepGeom_t;
struct GEOSWKBReader_t;
struct GEOSCoordSeq_t;
class CVectorObject;
class CVectorPrimitive;
struct CVectorPoint;

class CGeos {
public:
    // How the rings of a polygon primitive are combined; 2 wins over 1, neither gives no geometry.
    enum ECreateFlags : int { eSymDiff = 1, eSerialDiff = 2 };

    struct FillPrimListParams {
        double step = 1.0;  // distance along x from a point to its direction point
    };

    CGeos();
    virtual ~CGeos();
    CGeos(const CGeos&) = delete;
    CGeos& operator=(const CGeos&) = delete;

    // Every GEOS error message of the context; the base ignores them.
    virtual void ErrorHandler(const char* message);

    GEOSContextHandle_HS* Context() const { return m_context; }
    operator GEOSContextHandle_HS*() const { return m_context; }
    operator GEOSWKBReader_t*() const { return m_reader; }

    GEOSGeom_t* FromPrim(const CVectorPrimitive& primitive) const;
    GEOSGeom_t* FromVectorObject(const CVectorObject& object) const;
    GEOSGeom_t* FromWKB(const QByteArray& wkb) const;
    GEOSGeom_t* FromPrim_v2(const CVectorPrimitive& primitive, int flags) const;
    // One geometry of all primitives: a multi-geometry for parts of one kind, a collection for
    // mixed kinds.
    GEOSGeom_t* FromVectorObject_v2(const CVectorObject& object, int flags) const;

    GEOSCoordSeq_t* CreateSequence(const CVectorPoint* points, int count, bool close) const;
    GEOSGeom_t* CreatePoint(const CVectorPoint& point) const;

    // Appends primitives for the geometry (the caller owns them); a null geometry adds nothing.
    bool FillPrimList(std::vector<CVectorPrimitive>& list, const GEOSGeom_t* geometry,
                      const FillPrimListParams* params = nullptr) const;
    bool Ring2VectorPoints(const GEOSGeom_t* ring, std::vector<CVectorPoint>& points) const;

    void DestroyGeom(GEOSGeom_t* geometry) const;

    // Little-endian 2D WKB of an object or a primitive; empty for texts and objects without parts.
    static void ObjectToWkb(const CVectorObject& object, QByteArray& wkb);
    static void PrimitiveToWkb(const CVectorPrimitive& primitive, QByteArray& wkb);

    GEOSGeom_t* CreatePolyForSymDiff(const CVectorPrimitive& primitive) const;
    GEOSGeom_t* CreatePolyForSerialDiff(const CVectorPrimitive& primitive) const;

private:
    GEOSGeom_t* RingPolygon(const CVectorPrimitive& primitive, int part) const;
    bool FillPolygon(std::vector<CVectorPrimitive>& list, const GEOSGeom_t* geometry) const;

    GEOSContextHandle_HS* m_context = nullptr;
    GEOSWKBReader_t* m_reader = nullptr;
};

class CGeosGeom {
public:
    CGeosGeom(CGeos* geos, GEOSGeom_t* geometry) : m_geos(geos), m_geometry(geometry) {}
    ~CGeosGeom();
    CGeosGeom(const CGeosGeom&) = delete;
    CGeosGeom& operator=(const CGeosGeom&) = delete;

    GEOSGeom_t* G() const { return m_geometry; }
    operator GEOSGeom_t*() const { return m_geometry; }

    // Object-type bits: 1 points, 2 lines, 4 polygons; a collection the union of its parts'.
    int GetGisType() const { return GetGisType(m_geos, m_geometry); }
    static int GetGisType(const CGeos* geos, const GEOSGeom_t* geometry);

private:
    CGeos* m_geos;
    GEOSGeom_t* m_geometry;
};

class CGeosPreparedGeom {
public:
    CGeosPreparedGeom() = default;
    // Prepares the geometry, which stays the caller's.
    CGeosPreparedGeom(CGeos* geos, const GEOSGeom_t* geometry) { Init(geos, geometry); }
    // With own the base geometry is kept and destroyed after the prepared one.
    CGeosPreparedGeom(CGeos* geos, GEOSGeom_t* geometry, bool own);
    ~CGeosPreparedGeom();
    CGeosPreparedGeom(const CGeosPreparedGeom&) = delete;
    CGeosPreparedGeom& operator=(const CGeosPreparedGeom&) = delete;

    void Init(CGeos* geos, const GEOSGeom_t* geometry);
    const GEOSPrepGeom_t* P() const { return m_prepared; }
    operator const GEOSPrepGeom_t*() const { return m_prepared; }

private:
    void Free();

    CGeos* m_geos = nullptr;
    const GEOSPrepGeom_t* m_prepared = nullptr;
    GEOSGeom_t* m_owned = nullptr;
};
