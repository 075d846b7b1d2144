/*
 * Converts vector primitives and objects to GEOS geometries and back. Two paths lead in: one
 * writes WKB bytes and has the GEOS reader parse them, the other (the _v2 methods) builds
 * geometries through the GEOS C API and combines polygon rings by overlay. FillPrimList is the way
 * back. Everything runs on the one context and reader held by CGeos, so an instance must outlive
 * the geometries made with it and must not serve two threads at once. Geometries returned by the
 * creating methods belong to the caller, who releases them through DestroyGeom or an owner class.
 */
#include "geoops/Geos.h"

#include "model/objects/VectorObject.h"
#include "model/primitives/VectorPrimitive.h"

#include <geos_c.h>

#include <cmath>
#include <cstring>

namespace {

void IgnoreNotice(const char*, void*) {}

// GEOS hands back the pointer registered with the handler, here the CGeos itself, so that object
// must stay at the same address while its context lives.
void ForwardError(const char* message, void* user) { static_cast<CGeos*>(user)->ErrorHandler(message); }

// The parts of a primitive as (first point, count), cut to the points that exist. A primitive
// without part sizes is one part of all its points.
std::vector<std::pair<int, int>> Parts(const CVectorPrimitive& p)
{
    // With 7 points, sizes {4, 3} give (0,4) and (4,3), while {4, 5} give only (0,4) and the last
    // three points are left out. A zero size yields an empty part, which callers must cope with.
    std::vector<std::pair<int, int>> parts;
    const int total = p.GetPointCount();
    if (p.m_partSizes.empty()) {
        if (total > 0) parts.emplace_back(0, total);
        return parts;
    }
    int start = 0;
    for (int32_t size : p.m_partSizes) {
        // Comparing with what is left, rather than adding size to start, keeps a huge size from
        // overflowing. The first bad size ends the list because later starts depend on it.
        if (size < 0 || size > total - start) break;
        parts.emplace_back(start, int(size));
        start += size;
    }
    return parts;
}

// Coordinates may differ by up to 1e-6 on each axis, but value must match exactly. Two points at
// one place with different values therefore count as different.
bool SamePoint(const CVectorPoint& a, const CVectorPoint& b)
{
    return std::fabs(a.x - b.x) <= 1e-6 && std::fabs(a.y - b.y) <= 1e-6 && std::fabs(a.z - b.z) <= 1e-6 &&
           a.value == b.value;
}

// Writes the low byte first whatever the host's byte order, matching the marker that PutHeader
// emits: 5 becomes 05 00 00 00.
void PutU32(QByteArray& w, uint32_t v)
{
    char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    w.append(b, 4);
}

// The bits are copied through memcpy, since reading a double through an integer pointer is
// undefined. The low half goes first to stay little-endian.
void PutDouble(QByteArray& w, double d)
{
    uint64_t u;
    std::memcpy(&u, &d, 8);
    PutU32(w, uint32_t(u));
    PutU32(w, uint32_t(u >> 32));
}

// The leading 1 is the WKB marker for little-endian data. Nested geometries need a header of their
// own, so this is called for each member as well as for the container.
void PutHeader(QByteArray& w, uint32_t type)
{
    w.append(char(1));
    PutU32(w, type);
}

void PutXY(QByteArray& w, const CVectorPoint& p)
{
    PutDouble(w, p.x);
    PutDouble(w, p.y);
}

// Separate bits, so the kinds found in several geometries can be ORed together and a mixture
// recognised.
enum : int { kPointKind = 1, kLineKind = 2, kPolygonKind = 4 };

// Single and multi forms share a kind. Other types, collections included, give 0, so callers have
// to look inside a collection themselves.
int KindOf(int geosType)
{
    switch (geosType) {
    case GEOS_POINT:
    case GEOS_MULTIPOINT: return kPointKind;
    case GEOS_LINESTRING:
    case GEOS_MULTILINESTRING: return kLineKind;
    case GEOS_POLYGON:
    case GEOS_MULTIPOLYGON: return kPolygonKind;
    default: return 0;
    }
}

}  // namespace

// ---- CGeos ---------------------------------------------------------------------------------

CGeos::CGeos()
{
    m_context = GEOS_init_r();
    GEOSContext_setNoticeMessageHandler_r(m_context, IgnoreNotice, nullptr);
    GEOSContext_setErrorMessageHandler_r(m_context, ForwardError, this);
    m_reader = GEOSWKBReader_create_r(m_context);
}

CGeos::~CGeos()
{
    // The reader was created in this context and has to go before it.
    if (m_reader) GEOSWKBReader_destroy_r(m_context, m_reader);
    GEOS_finish_r(m_context);
}

// Messages are dropped here; callers learn of a failure from a null or false result.
void CGeos::ErrorHandler(const char*) {}

void CGeos::DestroyGeom(GEOSGeom_t* geometry) const
{
    if (geometry) GEOSGeom_destroy_r(m_context, geometry);
}

// Empty input means there was nothing to convert and gives null, the same result as bytes the
// reader cannot parse.
GEOSGeom_t* CGeos::FromWKB(const QByteArray& wkb) const
{
    if (wkb.isEmpty() || !m_reader) return nullptr;
    return GEOSWKBReader_read_r(m_context, m_reader, reinterpret_cast<const unsigned char*>(wkb.constData()),
                                size_t(wkb.size()));
}

// On this path all parts of a polygon become rings of a single polygon, the first as shell, with
// no overlay; FromPrim_v2 treats them as separate areas to combine.
GEOSGeom_t* CGeos::FromPrim(const CVectorPrimitive& primitive) const
{
    QByteArray wkb;
    PrimitiveToWkb(primitive, wkb);
    return FromWKB(wkb);
}

GEOSGeom_t* CGeos::FromVectorObject(const CVectorObject& object) const
{
    QByteArray wkb;
    ObjectToWkb(object, wkb);
    return FromWKB(wkb);
}

// With close set, the first point is repeated at the end, so 3 points give a sequence of 4. The
// caller owns the result until it passes it to a GEOS constructor, which takes it over.
GEOSCoordSeq_t* CGeos::CreateSequence(const CVectorPoint* points, int count, bool close) const
{
    if (count < 0) return nullptr;
    const unsigned size = unsigned(count) + (close && count > 0 ? 1u : 0u);
    GEOSCoordSeq_t* seq = GEOSCoordSeq_create_r(m_context, size, 2);
    if (!seq) return nullptr;
    for (int i = 0; i < count; ++i) GEOSCoordSeq_setXY_r(m_context, seq, unsigned(i), points[i].x, points[i].y);
    if (close && count > 0) GEOSCoordSeq_setXY_r(m_context, seq, unsigned(count), points[0].x, points[0].y);
    return seq;
}

GEOSGeom_t* CGeos::CreatePoint(const CVectorPoint& point) const
{
    return GEOSGeom_createPointFromXY_r(m_context, point.x, point.y);
}

// Turns one part into a polygon without holes, ready for overlay. Null means the part does not
// exist, has too few points or was refused by GEOS.
GEOSGeom_t* CGeos::RingPolygon(const CVectorPrimitive& primitive, int part) const
{
    const auto parts = Parts(primitive);
    if (part < 0 || part >= int(parts.size())) return nullptr;
    const CVectorPoint* pts = primitive.m_points.data() + parts[size_t(part)].first;
    int n = parts[size_t(part)].second;
    // A closing point already stored is dropped because CreateSequence adds one. Points A B C A
    // count as 3 and become A B C A again; A B A counts as 2 and is rejected below.
    if (n > 1 && pts[n - 1].x == pts[0].x && pts[n - 1].y == pts[0].y) --n;
    if (n < 3) return nullptr;
    GEOSCoordSeq_t* seq = CreateSequence(pts, n, true);
    if (!seq) return nullptr;
    GEOSGeom_t* ring = GEOSGeom_createLinearRing_r(m_context, seq);
    if (!ring) return nullptr;
    return GEOSGeom_createPolygon_r(m_context, ring, nullptr, 0);
}

// Combines rings by the even-odd rule, independent of their order: a 10x10 square with a 4x4
// square inside leaves area 84, and a 2x2 square inside that hole brings it to 88. Unusable rings
// are skipped, but a failed overlay gives up the whole result.
GEOSGeom_t* CGeos::CreatePolyForSymDiff(const CVectorPrimitive& primitive) const
{
    GEOSGeom_t* result = nullptr;
    const int count = int(Parts(primitive).size());
    for (int k = 0; k < count; ++k) {
        GEOSGeom_t* poly = RingPolygon(primitive, k);
        if (!poly) continue;
        if (!result) {
            result = poly;
            continue;
        }
        // The overlay returns a new geometry and leaves its inputs alone, so both are destroyed
        // whether or not it succeeded.
        GEOSGeom_t* next = GEOSSymDifference_r(m_context, result, poly);
        GEOSGeom_destroy_r(m_context, result);
        GEOSGeom_destroy_r(m_context, poly);
        result = next;
        if (!result) return nullptr;
    }
    return result;
}

// Depends on ring order: a ring inside the current polygon is cut from it, any other ring closes
// that polygon and starts the next. For A, B inside A, then C apart, the result is A minus B, and
// C. A hole listed after C would no longer be cut from A, as only the current polygon is tested.
GEOSGeom_t* CGeos::CreatePolyForSerialDiff(const CVectorPrimitive& primitive) const
{
    std::vector<GEOSGeom_t*> finished;
    GEOSGeom_t* current = nullptr;
    const int count = int(Parts(primitive).size());
    for (int k = 0; k < count; ++k) {
        GEOSGeom_t* poly = RingPolygon(primitive, k);
        if (!poly) continue;
        // GEOS returns 2 when the test itself fails, so comparing with 1 treats an error as not
        // contained.
        if (current && GEOSContains_r(m_context, current, poly) == 1) {
            GEOSGeom_t* cut = GEOSDifference_r(m_context, current, poly);
            GEOSGeom_destroy_r(m_context, poly);
            // If the cut fails, the current polygon is kept as it was and the hole is lost.
            if (cut) {
                GEOSGeom_destroy_r(m_context, current);
                current = cut;
            }
            continue;
        }
        if (current) finished.push_back(current);
        current = poly;
    }
    if (current) finished.push_back(current);
    if (finished.empty()) return nullptr;
    if (finished.size() == 1) return finished[0];
    // A multipolygon takes polygons only: a cut that fell apart gives its pieces.
    std::vector<GEOSGeom_t*> polygons;
    for (GEOSGeom_t* g : finished) {
        if (GEOSGeomTypeId_r(m_context, g) == GEOS_POLYGON) {
            polygons.push_back(g);
            continue;
        }
        const int n = GEOSGetNumGeometries_r(m_context, g);
        for (int i = 0; i < n; ++i) {
            // The piece is borrowed from its parent, so it is cloned before the parent is
            // destroyed below; pieces that are not polygons are left behind.
            const GEOSGeom_t* piece = GEOSGetGeometryN_r(m_context, g, i);
            if (piece && GEOSGeomTypeId_r(m_context, piece) == GEOS_POLYGON)
                polygons.push_back(GEOSGeom_clone_r(m_context, piece));
        }
        GEOSGeom_destroy_r(m_context, g);
    }
    if (polygons.empty()) return nullptr;
    // The collection takes over the geometries, while the pointer array stays with the vector.
    return GEOSGeom_createCollection_r(m_context, GEOS_MULTIPOLYGON, polygons.data(), unsigned(polygons.size()));
}

// The flags matter for polygons only: eSerialDiff wins if both are set, and with neither a polygon
// gives null.
GEOSGeom_t* CGeos::FromPrim_v2(const CVectorPrimitive& primitive, int flags) const
{
    switch (primitive.m_type) {
    case CVectorPrimitive::TYPE_POINT: {
        const int n = primitive.GetPointCount();
        if (n == 0) return nullptr;
        if (n <= 2) return CreatePoint(primitive.m_points[0]);
        std::vector<GEOSGeom_t*> points;
        // Points are stored in pairs of which only the first is the position, hence the step of 2;
        // FillPrimList writes such pairs.
        for (int i = 0; i < n; i += 2) points.push_back(CreatePoint(primitive.m_points[size_t(i)]));
        return GEOSGeom_createCollection_r(m_context, GEOS_MULTIPOINT, points.data(), unsigned(points.size()));
    }
    case CVectorPrimitive::TYPE_POLYLINE: {
        const auto parts = Parts(primitive);
        if (parts.empty()) return nullptr;
        auto line = [&](const std::pair<int, int>& part) -> GEOSGeom_t* {
            GEOSCoordSeq_t* seq = CreateSequence(primitive.m_points.data() + part.first, part.second, false);
            return seq ? GEOSGeom_createLineString_r(m_context, seq) : nullptr;
        };
        if (parts.size() == 1) return line(parts[0]);
        std::vector<GEOSGeom_t*> lines;
        for (const auto& part : parts) {
            GEOSGeom_t* l = line(part);
            if (!l) {
                // One part that GEOS refuses, such as a line of a single point, drops the whole
                // polyline, so the lines built so far must be released here.
                for (GEOSGeom_t* g : lines) GEOSGeom_destroy_r(m_context, g);
                return nullptr;
            }
            lines.push_back(l);
        }
        return GEOSGeom_createCollection_r(m_context, GEOS_MULTILINESTRING, lines.data(), unsigned(lines.size()));
    }
    case CVectorPrimitive::TYPE_POLYGON:
        if (flags & eSerialDiff) return CreatePolyForSerialDiff(primitive);
        if (flags & eSymDiff) return CreatePolyForSymDiff(primitive);
        return nullptr;
    default: return nullptr;
    }
}

// Primitives that give no geometry are left out, and a single remaining one is returned unwrapped.
// Otherwise the result is a multi-geometry if all are of one kind, or a general collection if
// mixed.
GEOSGeom_t* CGeos::FromVectorObject_v2(const CVectorObject& object, int flags) const
{
    std::vector<GEOSGeom_t*> parts;
    for (const CVectorPrimitive& p : object.m_primitives)
        if (GEOSGeom_t* g = FromPrim_v2(p, flags)) parts.push_back(g);
    if (parts.empty()) return nullptr;
    if (parts.size() == 1) return parts[0];
    int kinds = 0;
    for (GEOSGeom_t* g : parts) kinds |= KindOf(GEOSGeomTypeId_r(m_context, g));
    // A point and a line give 1 | 2 = 3, which equals no single kind and so leads to the
    // collection.
    if (kinds != kPointKind && kinds != kLineKind && kinds != kPolygonKind)
        return GEOSGeom_createCollection_r(m_context, GEOS_GEOMETRYCOLLECTION, parts.data(), unsigned(parts.size()));
    // One kind: the simple members of every part in one multi-geometry.
    std::vector<GEOSGeom_t*> simple;
    for (GEOSGeom_t* g : parts) {
        const int type = GEOSGeomTypeId_r(m_context, g);
        if (type == GEOS_POINT || type == GEOS_LINESTRING || type == GEOS_POLYGON) {
            simple.push_back(g);
            continue;
        }
        const int n = GEOSGetNumGeometries_r(m_context, g);
        // Members still belong to their parent, so they are cloned before the parent is destroyed.
        for (int i = 0; i < n; ++i) simple.push_back(GEOSGeom_clone_r(m_context, GEOSGetGeometryN_r(m_context, g, i)));
        GEOSGeom_destroy_r(m_context, g);
    }
    const int multi = kinds == kPointKind ? GEOS_MULTIPOINT : kinds == kLineKind ? GEOS_MULTILINESTRING : GEOS_MULTIPOLYGON;
    return GEOSGeom_createCollection_r(m_context, multi, simple.data(), unsigned(simple.size()));
}

// Also serves plain lines. A ring comes back with its closing point included, z and value are set
// to 0, and points is left empty on failure.
bool CGeos::Ring2VectorPoints(const GEOSGeom_t* ring, std::vector<CVectorPoint>& points) const
{
    points.clear();
    if (!ring) return false;
    const GEOSCoordSeq_t* seq = GEOSGeom_getCoordSeq_r(m_context, ring);
    if (!seq) return false;
    unsigned size = 0;
    if (!GEOSCoordSeq_getSize_r(m_context, seq, &size)) return false;
    points.resize(size);
    for (unsigned i = 0; i < size; ++i) {
        double x = 0, y = 0;
        if (!GEOSCoordSeq_getXY_r(m_context, seq, i, &x, &y)) {
            points.clear();
            return false;
        }
        points[i] = CVectorPoint{x, y, 0, 0};
    }
    return true;
}

// Makes one primitive with the exterior ring as first part and the holes after it. It is added to
// the list only once every ring has been read, so a failure leaves the list untouched.
bool CGeos::FillPolygon(std::vector<CVectorPrimitive>& list, const GEOSGeom_t* geometry) const
{
    const int holes = GEOSGetNumInteriorRings_r(m_context, geometry);
    if (holes == -1) return false;
    CVectorPrimitive prim;
    prim.m_type = CVectorPrimitive::TYPE_POLYGON;
    std::vector<CVectorPoint> ring;
    // Index -1 stands for the exterior ring, letting shell and holes share one loop.
    for (int k = -1; k < holes; ++k) {
        const GEOSGeom_t* r =
            k < 0 ? GEOSGetExteriorRing_r(m_context, geometry) : GEOSGetInteriorRingN_r(m_context, geometry, k);
        if (!r || !Ring2VectorPoints(r, ring)) return false;
        // GEOS repeats the first point at the end, whereas parts are stored open: a square arrives
        // with 5 points and is kept with 4.
        if (!ring.empty()) ring.pop_back();  // the closing point
        if (ring.empty()) continue;          // an empty ring gives no part
        prim.m_partSizes.push_back(int32_t(ring.size()));
        prim.m_points.insert(prim.m_points.end(), ring.begin(), ring.end());
    }
    if (!prim.m_partSizes.empty()) list.push_back(std::move(prim));
    return true;
}

// Appends to the list without clearing it and descends into collections. A null geometry counts as
// success. If a later member fails, primitives already added from earlier members stay in the
// list.
bool CGeos::FillPrimList(std::vector<CVectorPrimitive>& list, const GEOSGeom_t* geometry,
                         const FillPrimListParams* params) const
{
    if (!geometry) return true;
    const double step = params ? params->step : 1.0;
    switch (GEOSGeomTypeId_r(m_context, geometry)) {
    case GEOS_POINT: {
        double x = 0, y = 0;
        if (!GEOSGeomGetX_r(m_context, geometry, &x) || !GEOSGeomGetY_r(m_context, geometry, &y)) return false;
        CVectorPrimitive prim;
        prim.m_type = CVectorPrimitive::TYPE_POINT;
        // A point is stored as a pair, the second lying step to the right: (5,7) with the default
        // step of 1 gives (5,7) and (6,7).
        prim.m_points = {CVectorPoint{x, y, 0, 0}, CVectorPoint{x + step, y, 0, 0}};
        list.push_back(std::move(prim));
        return true;
    }
    case GEOS_LINESTRING: {
        std::vector<CVectorPoint> pts;
        if (!Ring2VectorPoints(geometry, pts)) return false;
        if (pts.empty()) return true;
        CVectorPrimitive prim;
        prim.m_type = CVectorPrimitive::TYPE_POLYLINE;
        prim.m_partSizes = {int32_t(pts.size())};
        prim.m_points = std::move(pts);
        list.push_back(std::move(prim));
        return true;
    }
    case GEOS_POLYGON: return FillPolygon(list, geometry);
    case GEOS_MULTIPOINT:
    case GEOS_MULTILINESTRING:
    case GEOS_MULTIPOLYGON:
    case GEOS_GEOMETRYCOLLECTION: {
        const int n = GEOSGetNumGeometries_r(m_context, geometry);
        for (int i = 0; i < n; ++i)
            if (!FillPrimList(list, GEOSGetGeometryN_r(m_context, geometry, i), params)) return false;
        return true;
    }
    default: return true;
    }
}

// ---- WKB writer ----------------------------------------------------------------------------

void CGeos::PrimitiveToWkb(const CVectorPrimitive& p, QByteArray& w)
{
    // Empty output is how a primitive without usable points is reported, and both FromWKB and
    // ObjectToWkb test for it.
    w.clear();
    switch (p.m_type) {
    case CVectorPrimitive::TYPE_POINT: {
        const int n = p.GetPointCount();
        if (n == 0) return;
        // One pair is a plain point; 6 stored points become a multipoint of 3, built from the
        // first of each pair.
        if (n == 2) {
            PutHeader(w, 1);
            PutXY(w, p.m_points[0]);
            return;
        }
        PutHeader(w, 4);
        PutU32(w, uint32_t(n / 2));
        for (int i = 0; i + 1 < n; i += 2) {
            PutHeader(w, 1);
            PutXY(w, p.m_points[size_t(i)]);
        }
        return;
    }
    case CVectorPrimitive::TYPE_POLYLINE: {
        const auto parts = Parts(p);
        if (parts.empty()) return;
        auto line = [&](const std::pair<int, int>& part) {
            PutU32(w, uint32_t(part.second));
            for (int i = 0; i < part.second; ++i) PutXY(w, p.m_points[size_t(part.first + i)]);
        };
        if (parts.size() == 1) {
            PutHeader(w, 2);
            line(parts[0]);
            return;
        }
        PutHeader(w, 5);
        PutU32(w, uint32_t(parts.size()));
        for (const auto& part : parts) {
            PutHeader(w, 2);
            line(part);
        }
        return;
    }
    case CVectorPrimitive::TYPE_POLYGON: {
        const auto parts = Parts(p);
        if (parts.empty()) return;
        PutHeader(w, 3);
        PutU32(w, uint32_t(parts.size()));
        for (const auto& [start, count] : parts) {
            const CVectorPoint* pts = p.m_points.data() + start;
            int n = count;
            // Only a match in z and value too counts as a closing point here. Otherwise the last
            // point is kept and the ring is closed after it.
            if (n > 1 && SamePoint(pts[n - 1], pts[0])) --n;
            if (n == 0) {
                PutU32(w, 0);
                continue;
            }
            // The count includes the closing point written after the loop, so a square of 4 points
            // announces 5.
            PutU32(w, uint32_t(n + 1));
            for (int i = 0; i < n; ++i) PutXY(w, pts[i]);
            PutXY(w, pts[0]);
        }
        return;
    }
    default: return;
    }
}

// A single primitive is written bare, several as a collection. Members are encoded first because
// their number precedes them and those that yield no bytes must not be counted.
void CGeos::ObjectToWkb(const CVectorObject& object, QByteArray& w)
{
    w.clear();
    if (object.m_primitives.empty()) return;
    if (object.m_primitives.size() == 1) {
        PrimitiveToWkb(object.m_primitives[0], w);
        return;
    }
    std::vector<QByteArray> members;
    for (const CVectorPrimitive& p : object.m_primitives) {
        QByteArray one;
        PrimitiveToWkb(p, one);
        if (!one.isEmpty()) members.push_back(std::move(one));
    }
    PutHeader(w, 7);
    PutU32(w, uint32_t(members.size()));
    for (const QByteArray& m : members) w.append(m);
}

// ---- owners --------------------------------------------------------------------------------

CGeosGeom::~CGeosGeom()
{
    // The CGeos must still be alive here, since its context is needed to destroy the geometry.
    if (m_geometry && m_geos) m_geos->DestroyGeom(m_geometry);
}

// Returns the kind bits of a geometry, ORed over nested collections: a point and a polygon give 1
// | 4 = 5. Zero means no geometry or no known kind.
int CGeosGeom::GetGisType(const CGeos* geos, const GEOSGeom_t* geometry)
{
    if (!geos || !geometry) return 0;
    const int type = GEOSGeomTypeId_r(geos->Context(), geometry);
    if (type == GEOS_GEOMETRYCOLLECTION) {
        int bits = 0;
        const int n = GEOSGetNumGeometries_r(geos->Context(), geometry);
        for (int i = 0; i < n; ++i) bits |= GetGisType(geos, GEOSGetGeometryN_r(geos->Context(), geometry, i));
        return bits;
    }
    return KindOf(type);
}

CGeosPreparedGeom::CGeosPreparedGeom(CGeos* geos, GEOSGeom_t* geometry, bool own)
{
    Init(geos, geometry);
    // Set only after Init, whose call to Free would otherwise destroy the geometry just prepared.
    if (own) m_owned = geometry;
}

CGeosPreparedGeom::~CGeosPreparedGeom() { Free(); }

void CGeosPreparedGeom::Free()
{
    // The prepared geometry refers to its source, so it goes first. Clearing both pointers makes a
    // repeated call harmless.
    if (m_prepared && m_geos) GEOSPreparedGeom_destroy_r(m_geos->Context(), m_prepared);
    m_prepared = nullptr;
    if (m_owned && m_geos) m_geos->DestroyGeom(m_owned);
    m_owned = nullptr;
}

// Does not take ownership: the geometry must outlive this object or the next Init. Free has to run
// before m_geos changes, because the old geometries belong to the old context.
void CGeosPreparedGeom::Init(CGeos* geos, const GEOSGeom_t* geometry)
{
    Free();
    m_geos = geos;
    m_prepared = geos && geometry ? GEOSPrepare_r(geos->Context(), geometry) : nullptr;
}
