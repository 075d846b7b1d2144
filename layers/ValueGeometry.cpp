// Geometry values: building objects, reading and measuring them, transforms and edits.
#include "foundation/error/GisError.h"
#include "layers/Value.h"
#include "layers/ValueObjectBuild.h"
#include "model/objects/VectorObject.h"
#include "model/proj/VectorTransformer.h"
#include "render/VectorRenderer.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>
#include <vector>

using namespace Qt::StringLiterals;

// Builds, reads, measures and edits the vector object a CValue holds. Builders hand a fill step to
// valueobj::BuildObject, which frees the old value before it runs, so their pointer arguments must
// not point into that value. Readers and edits start from GetObject and test it for null. Lengths
// and areas follow sphere or plane formulas by the value's projection, and both area paths end in
// PolygonArea. In-place edits keep the coordinates and the stored projection in step, apart from
// objChangeProjection, which replaces the projection alone. This hook may stay null; objCreateText
// tests it before the call.
CVectorRenderer* (*CValue::sm_mapRenderer)(CPlainMap* map) = nullptr;

namespace {

// SphereDistance and objGetArea share this radius, so lengths come out in its unit and areas in
// that unit squared.
constexpr double kEarthRadius = 6378137.0;
constexpr double kDegree = std::numbers::pi / 180;

// A null projection counts as not geographic, so such a value is measured in the plane.
bool IsGeographic(const CGeoProjection* cs)
{
    return cs && cs->m_type == CGeoProjection::eGeographic;
}

// Great-circle distance on the sphere in the haversine form: exact 0 for a repeated point and
// accurate on short segments, where the cosine form loses its digits.
double SphereDistance(const CVectorPoint& a, const CVectorPoint& b)
{
    // x is the longitude and y the latitude, both in degrees. One degree along the equator gives
    // 6378137 * pi / 180, about 111319.49.
    const double phi1 = a.y * kDegree, phi2 = b.y * kDegree;
    const double sinDPhi = std::sin((b.y - a.y) * kDegree / 2);
    const double sinDLambda = std::sin((b.x - a.x) * kDegree / 2);
    const double h = sinDPhi * sinDPhi + std::cos(phi1) * std::cos(phi2) * sinDLambda * sinDLambda;
    // For points on opposite sides of the sphere rounding can lift h just above 1; the clamp keeps
    // the second root from turning into NaN.
    return 2 * kEarthRadius * std::atan2(std::sqrt(h), std::sqrt(std::max(0.0, 1 - h)));
}

// Only x and y count, z is ignored. objGetMinMax also uses this to turn a point's pair of
// coordinates into a radius.
double PlaneDistance(const CVectorPoint& a, const CVectorPoint& b)
{
    const double dx = b.x - a.x, dy = b.y - a.y;
    return std::sqrt(dx * dx + dy * dy);
}

// Adds up the edges part by part, so no edge joins the end of one part to the start of the next.
// Rings do not repeat their first point, so a polygon needs its closing edge added: the rectangle
// (0,0)-(4,3) sums 3 + 4 + 3 in the loop and 4 for the closing edge, 14 in all.
template <class Distance>
double LengthOf(const CVectorObject& object, Distance distance)
{
    double sum = 0;
    for (const CVectorPrimitive& p : object.m_primitives) {
        if (p.m_type != CVectorPrimitive::TYPE_POLYLINE && p.m_type != CVectorPrimitive::TYPE_POLYGON) continue;
        const bool closed = p.m_type == CVectorPrimitive::TYPE_POLYGON;
        const CVectorPoint* pts = p.m_points.data();
        const size_t total = p.m_points.size();
        size_t start = 0;
        for (int32_t size : p.m_partSizes) {
            // A negative part size counts as empty, and a size beyond the remaining points is cut
            // to them, so the walk stays inside m_points.
            const size_t n = size > 0 ? std::min(size_t(size), total - start) : 0;
            const CVectorPoint* ring = pts + start;
            for (size_t i = 1; i < n; ++i) sum += distance(ring[i - 1], ring[i]);
            if (closed && n > 1) sum += distance(ring[n - 1], ring[0]);
            start += n;
        }
    }
    return sum;
}

// A ring of a polygon with its extent.
struct SRing {
    const CVectorPoint* points;
    int n;
    double box[4];  // xmin, ymin, xmax, ymax
    double area;
};

// The border belongs to the box, so a point on the edge of the extent still goes on to the exact
// contour test.
bool InBox(const double box[4], double x, double y)
{
    return box[0] <= x && x <= box[2] && box[1] <= y && y <= box[3];
}

bool BoxesOverlap(const double a[4], const double b[4])
{
    return a[0] <= b[2] && b[0] <= a[2] && a[1] <= b[3] && b[1] <= a[3];
}

// The position of p towards ring j; a point outside the extent is outside without a walk.
EPointPosition PositionIn(const SRing& ring, const CVectorPoint& p)
{
    if (!InBox(ring.box, p.x, p.y)) return POINT_OUTSIDE;
    return CVectorPrimitive::IsPointInsideContour(ring.points, ring.n, p);
}

// Ring i lies in ring j: the first of its points (then of its edge midpoints) not on j's border
// decides; a ring lying wholly on the border of the other counts as inside it.
bool RingInRing(const SRing& i, const SRing& j)
{
    // One point off the border settles the answer for the whole ring, which holds only for rings
    // that do not cross each other.
    for (int k = 0; k < i.n; ++k) {
        const EPointPosition r = PositionIn(j, i.points[k]);
        if (r == POINT_INSIDE) return true;
        if (r == POINT_OUTSIDE) return false;
    }
    // Reached when every vertex of i lies on j's border. With the ring (2,0), (4,2), (2,4), (0,2)
    // in the square 0..4 all four vertices are on the border, but the first midpoint, (1,1), is
    // inside and decides.
    for (int k = 0; k < i.n; ++k) {
        // For k = 0 the previous point is the last one, which brings in the closing edge.
        const CVectorPoint& a = i.points[k == 0 ? i.n - 1 : k - 1];
        const CVectorPoint& b = i.points[k];
        const CVectorPoint mid{(a.x + b.x) / 2, (a.y + b.y) / 2, 0, 0};
        const EPointPosition r = PositionIn(j, mid);
        if (r == POINT_INSIDE) return true;
        if (r == POINT_OUTSIDE) return false;
    }
    return true;
}

// The absolute value drops the drawing direction of the ring; PolygonArea takes the sign from
// nesting instead. Fewer than three points enclose nothing.
double RingArea(const CVectorPoint* points, int n)
{
    return n < 3 ? 0 : std::fabs(CVectorPrimitive::GetContourArea(points, n));
}

// Area of a polygon given by its part sizes and points: each ring counts with its sign flipped
// once for every other ring that holds it.
double PolygonArea(const std::vector<int32_t>& parts, const std::vector<CVectorPoint>& points)
{
    const size_t total = points.size();
    // A single ring has no other ring to be nested in, so its clamped point count is enough and
    // the nesting test is skipped.
    if (parts.size() == 1) return RingArea(points.data(), int(std::min<size_t>(size_t(std::max(parts[0], 0)), total)));
    double sum = 0;
    try {
        // Up to eight rings are kept on the stack; only larger polygons pay for an allocation.
        SRing local[8];
        std::vector<SRing> heap;
        SRing* rings = local;
        if (parts.size() > std::size(local)) {
            heap.resize(parts.size());
            rings = heap.data();
        }
        const int count = int(parts.size());
        size_t start = 0;
        for (int r = 0; r < count; ++r) {
            const size_t n = parts[size_t(r)] > 0 ? std::min(size_t(parts[size_t(r)]), total - start) : 0;
            SRing& ring = rings[r];
            ring.points = points.data() + start;
            ring.n = int(n);
            // The box starts inside out, so the first point sets all four sides. A ring without
            // points keeps it that way, and no ordinary point falls within it.
            ring.box[0] = ring.box[1] = 1e308;
            ring.box[2] = ring.box[3] = -1e308;
            for (size_t k = 0; k < n; ++k) {
                const CVectorPoint& p = ring.points[k];
                ring.box[0] = std::min(ring.box[0], p.x);
                ring.box[1] = std::min(ring.box[1], p.y);
                ring.box[2] = std::max(ring.box[2], p.x);
                ring.box[3] = std::max(ring.box[3], p.y);
            }
            ring.area = RingArea(ring.points, ring.n);
            start += n;
        }
        for (int i = 0; i < count; ++i) {
            // A ring without area adds nothing to the sum, but it stays in the list and is still
            // tested as a possible holder of others.
            if (rings[i].area == 0) continue;
            bool negative = false;
            for (int j = 0; j < count; ++j) {
                // Rings whose extents are apart cannot hold each other; the test would say so too.
                if (j == i || rings[j].n == 0 || !BoxesOverlap(rings[i].box, rings[j].box)) continue;
                // Each holder flips the sign, so even depth adds and odd depth subtracts. A ring
                // of area 100 holding a hole of 16, which holds an island of 4, gives 100 - 16 + 4
                // = 88.
                if (RingInRing(rings[i], rings[j])) negative = !negative;
            }
            sum += negative ? -rings[i].area : rings[i].area;
        }
    } catch (const std::bad_alloc&) {
        CGisError::OutOfMemory();
    }
    return sum;
}

}  // namespace

// Covers the stored points alone: the radius of a point and the layout of a text do not widen it,
// unlike in objGetMinMax. The box is left untouched when the result is false.
bool valueobj::PointsExtent(const CVectorPrimitive& primitive, double box[4])
{
    if (primitive.m_points.empty()) return false;
    box[0] = box[2] = primitive.m_points[0].x;
    box[1] = box[3] = primitive.m_points[0].y;
    for (const CVectorPoint& p : primitive.m_points) {
        box[0] = std::min(box[0], p.x);
        box[1] = std::min(box[1], p.y);
        box[2] = std::max(box[2], p.x);
        box[3] = std::max(box[3], p.y);
    }
    return true;
}

// ---------------------------------------------------------------- building

CGisError* CValue::objCreateEmptyPrimitives(int n, const CGeoProjectionNamed* cs, const CVectorObjectStyle* style)
{
    // The old object is already gone when the fill step runs, so neither style nor cs may belong
    // to this value.
    return valueobj::BuildObject(this, cs, [&](CVectorObject& object) -> CGisError* {
        object.CreatePrimitives(n);
        if (style) object.m_style = *style;
        return nullptr;
    });
}

CGisError* CValue::objCreateContour(const CVectorPoint* points, int n, int type, const CGeoProjectionNamed* cs)
{
    // Checked before BuildObject, so a refused type leaves the present value as it was.
    if (type != CVectorPrimitive::TYPE_POLYLINE && type != CVectorPrimitive::TYPE_POLYGON)
        return CGisError::Error(3, u"CValue::objCreateContour, incorect type");
    // Null points or a negative count still succeed and give an object with one contour that has
    // no points.
    if (!points) n = 0;
    return valueobj::BuildObject(this, cs, [&](CVectorObject& object) -> CGisError* {
        object.CreatePrimitives(1);
        CVectorPrimitive& p = object.m_primitives[0];
        p.Initialize(type, std::max(n, 0), 1);
        if (n > 0) std::copy(points, points + n, p.m_points.begin());
        return nullptr;
    });
}

CGisError* CValue::objCreateRect(double x1, double y1, double x2, double y2, const CGeoProjectionNamed* cs)
{
    // The four corners follow one another around the ring without repeating the first, as the
    // measuring code expects. The corners may be given in either order, since areas ignore the
    // direction.
    const CVectorPoint ring[4] = {{x1, y1, 0, 0}, {x1, y2, 0, 0}, {x2, y2, 0, 0}, {x2, y1, 0, 0}};
    return objCreateContour(ring, 4, CVectorPrimitive::TYPE_POLYGON, cs);
}

// A point is stored as a pair: its centre and a second point d to the right, whose distance from
// the centre is the radius. With x = 10 and d = 2 the pair has x = 10 and 12, and objGetMinMax
// reports 8 to 12.
CGisError* CValue::objCreatePoint(double x, double y, double z, double d, const CGeoProjectionNamed* cs)
{
    return valueobj::BuildObject(this, cs, [&](CVectorObject& object) -> CGisError* {
        object.CreatePrimitives(1);
        CVectorPrimitive& p = object.m_primitives[0];
        p.Initialize(CVectorPrimitive::TYPE_POINT, 2, 0);
        p.m_points[0] = CVectorPoint{x, y, z, 0};
        p.m_points[1] = CVectorPoint{x + d, y, z, 0};
        return nullptr;
    });
}

CGisError* CValue::objCreateCircle(double cx, double cy, double r, int n, const CGeoProjectionNamed* cs)
{
    return valueobj::BuildObject(this, cs, [&](CVectorObject& object) -> CGisError* {
        object.CreatePrimitives(1);
        CVectorPrimitive& p = object.m_primitives[0];
        p.Initialize(CVectorPrimitive::TYPE_POLYGON, std::max(n, 0), 1);
        for (int i = 0; i < n; ++i) {
            // Angle 0 points up and the vertices run clockwise: n = 4 gives the top, right, bottom
            // and left points in that order. The first vertex is not repeated at the end. With n
            // of 0 or less the loop does not run, so nothing is divided by it.
            const double a = 2 * std::numbers::pi * i / n;
            p.m_points[size_t(i)] = CVectorPoint{cx + r * std::sin(a), cy + r * std::cos(a), 0, 0};
        }
        return nullptr;
    });
}

CGisError* CValue::objCreateText(const SCreateTextStruct* params)
{
    if (!params) return CGisError::Error(3, u"CValue::objCreateText, invalid parameter");
    CVectorRenderer* renderer = params->m_renderer;
    // The renderer of the map wins over the one in params, which remains in use when there is no
    // map, no hook or the hook returns null.
    if (params->m_map && sm_mapRenderer)
        if (CVectorRenderer* own = sm_mapRenderer(params->m_map)) renderer = own;
    return valueobj::BuildObject(this, &params->m_projection, [&](CVectorObject& object) -> CGisError* {
        object.CreatePrimitives(1);
        CVectorPrimitive& p = object.m_primitives[0];
        p.InitializeForText();
        CTextPrimitive& text = *p.m_textPart;
        const CTextPrimitive& tmpl = params->m_template;
        text.m_anchor = tmpl.m_anchor;
        if (params->m_angleFlag) {
            const double a = params->m_angle * kDegree;
            // With the angle flag the direction point is derived, lying m_distance away from the
            // anchor. Anchor (5,5), angle 90 and distance 10 give (5,15). Without the flag the
            // template supplies the point directly.
            text.m_direction = tmpl.m_anchor;
            text.m_direction.x += params->m_distance * std::cos(a);
            text.m_direction.y += params->m_distance * std::sin(a);
        } else {
            text.m_direction = tmpl.m_direction;
        }
        text.CopyStyleFrom(tmpl);
        text.m_textFlags = tmpl.m_textFlags;
        // Empty lines are dropped, so "a\n\nb" yields two lines of text.
        for (const QString& line : params->m_text.split(u'\n', Qt::SkipEmptyParts)) text.AddTextLine(line);
        // The layout comes last because it needs the finished style and lines. Its error makes
        // BuildObject discard the object, whereas without a renderer the text is kept with no
        // layout done.
        return renderer ? renderer->CalcTextPrimitive(&text) : nullptr;
    });
}

// ---------------------------------------------------------------- reading

int CValue::objGetType() const
{
    // A value without an object gives 0, so a caller may test type bits on the result directly, as
    // objDivideThePolyliine does.
    const CVectorObject* object = GetObject();
    return object ? object->GetObjectType() : 0;
}

int CValue::objGetCountPrimitives() const
{
    const CVectorObject* object = GetObject();
    return object ? object->GetPrimitivesCount() : 0;
}

// The result belongs to the object, so freeing or rebuilding the value ends its life, and
// objDeletePrimitive shifts the primitives behind the deleted one.
CVectorPrimitive* CValue::objGetPrimitive(int i) const
{
    CVectorObject* object = GetObject();
    if (!object || i < 0 || i >= object->GetPrimitivesCount()) return nullptr;
    return object->GetPrimitive(i);
}

CGeoProjectionNamed* CValue::objGetProjection() const
{
    return GetObject() ? &m_value.m_objectStruct->m_projection : nullptr;
}

// The style lives inside the object; copy it before anything that rebuilds this value, as objErase
// does.
CVectorObjectStyle* CValue::objGetStyle() const
{
    CVectorObject* object = GetObject();
    return object ? &object->m_style : nullptr;
}

bool CValue::objGetMinMax(C2DPoint* min, C2DPoint* max) const
{
    const CVectorObject* object = GetObject();
    if (!object || !min || !max) return false;
    bool have = false;
    double box[4] = {0, 0, 0, 0};
    auto widen = [&](double x0, double y0, double x1, double y1) {
        // The first extent replaces the zeros instead of being merged with them; otherwise the
        // origin would be part of every box.
        if (!have) {
            box[0] = x0, box[1] = y0, box[2] = x1, box[3] = y1;
            have = true;
            return;
        }
        box[0] = std::min(box[0], x0);
        box[1] = std::min(box[1], y0);
        box[2] = std::max(box[2], x1);
        box[3] = std::max(box[3], y1);
    };
    for (const CVectorPrimitive& p : object->m_primitives) {
        switch (p.m_type) {
        case CVectorPrimitive::TYPE_POINT:
            // Points come in pairs of centre and radius point, so the step is two and the box
            // covers the full circle. A last point without a partner counts with radius 0.
            for (size_t i = 0; i < p.m_points.size(); i += 2) {
                const CVectorPoint& a = p.m_points[i];
                double r = 0;
                if (i + 1 < p.m_points.size()) r = PlaneDistance(a, p.m_points[i + 1]);
                widen(a.x - r, a.y - r, a.x + r, a.y + r);
            }
            break;
        case CVectorPrimitive::TYPE_POLYLINE:
        case CVectorPrimitive::TYPE_POLYGON:
            for (const CVectorPoint& a : p.m_points) widen(a.x, a.y, a.x, a.y);
            break;
        case CVectorPrimitive::TYPE_TEXT:
            if (const CTextPrimitive* t = p.m_textPart.get())
                widen(std::min(t->m_x1, t->m_x2), std::min(t->m_y1, t->m_y2), std::max(t->m_x1, t->m_x2),
                      std::max(t->m_y1, t->m_y2));
            break;
        default: break;
        }
    }
    // An object without any extent returns false and leaves min and max as the caller had them.
    if (!have) return false;
    *min = C2DPoint{box[0], box[1]};
    *max = C2DPoint{box[2], box[3]};
    return true;
}

double CValue::objGetLen() const
{
    const CVectorObject* object = GetObject();
    if (!object) return 0;
    if (IsGeographic(GetProjection())) return LengthOf(*object, SphereDistance);
    return LengthOf(*object, PlaneDistance);
}

// Plane values go straight to the shared ring code. Geographic ones are first mapped to a plane in
// which areas keep their size, with edges taken as straight there. The square from 0 to 1 degree
// on both axes becomes 0.0174533 by 0.0174524, and with the radius squared about 1.2391e10.
double CValue::objGetArea() const
{
    const CVectorObject* object = GetObject();
    if (!object) return 0;
    if (!IsGeographic(GetProjection())) return objGetAreaFromVectorObject(object);
    // The cylindrical equal-area image of the sphere: x in radians, y the sine of the latitude.
    double sum = 0;
    try {
        std::vector<CVectorPoint> image;
        for (const CVectorPrimitive& p : object->m_primitives) {
            if (p.m_type != CVectorPrimitive::TYPE_POLYGON) continue;
            image.resize(p.m_points.size());
            for (size_t i = 0; i < image.size(); ++i)
                image[i] = CVectorPoint{p.m_points[i].x * kDegree, std::sin(p.m_points[i].y * kDegree), 0, 0};
            sum += PolygonArea(p.m_partSizes, image);
        }
    } catch (const std::bad_alloc&) {
        CGisError::OutOfMemory();
        return 0;
    }
    // The image belongs to a sphere of radius 1, so its area is scaled by the radius squared.
    return sum * kEarthRadius * kEarthRadius;
}

// Nesting is resolved only within one primitive, so two primitives that overlap both count in
// full.
double CValue::objGetAreaFromVectorObject(const CVectorObject* object)
{
    if (!object) return 0;
    double sum = 0;
    for (const CVectorPrimitive& p : object->m_primitives) sum += objGetAreaFromPrimitive(&p);
    return sum;
}

double CValue::objGetAreaFromPrimitive(const CVectorPrimitive* primitive)
{
    if (!primitive || primitive->m_type != CVectorPrimitive::TYPE_POLYGON || primitive->m_partSizes.empty()) return 0;
    return PolygonArea(primitive->m_partSizes, primitive->m_points);
}

EPointPosition CValue::IsContainsPoint(double x, double y) const
{
    return IsContainsPoint(x, y, GetObject());
}

// The order of primitives matters: the search ends at the first polygon that holds or touches the
// point, or at the first primitive that is not a polygon, whichever comes first.
EPointPosition CValue::IsContainsPoint(double x, double y, const CVectorObject* object)
{
    if (!object) return POINT_OUTSIDE;
    const CVectorPoint point{x, y, 0, 0};
    for (const CVectorPrimitive& p : object->m_primitives) {
        if (p.m_type != CVectorPrimitive::TYPE_POLYGON) return POINT_NOT_POLYGON;
        const EPointPosition r = p.IsPointInside(point);
        if (r == POINT_ON_BORDER || r == POINT_INSIDE) return r;
    }
    return POINT_OUTSIDE;
}

CGisError* CValue::objGetInsidePoint(CVectorPoint* out) const
{
    const CVectorObject* object = GetObject();
    if (!object) return CGisError::Error(3, u"CValue::objGetInsidePoint, incorect object type");
    // Only the first polygon is asked. The out pointer is tested once a polygon is found, so an
    // object without one reports that error even for a null out.
    for (const CVectorPrimitive& p : object->m_primitives)
        if (p.m_type == CVectorPrimitive::TYPE_POLYGON) {
            if (!out) return CGisError::Error(3, u"CValue::objGetInsidePoint, invalid parameter");
            return p.GetInternalPoint(*out);
        }
    return CGisError::Error(3, u"CValue::objGetInsidePoint, need a polygon");
}

// ---------------------------------------------------------------- transforms and edits

void CValue::objChangeProjection(const CGeoProjectionNamed* cs)
{
    if (!GetObject()) return;
    // Only the stored system changes and the coordinates stay as they are; objReproject is the one
    // that moves them. Null sets a default system.
    m_value.m_objectStruct->m_projection = cs ? *cs : CGeoProjectionNamed();
}

CGisError* CValue::objReproject(const CGeoProjectionNamed* cs, CVectorRenderer* renderer)
{
    CVectorObject* object = GetObject();
    if (!object) return nullptr;
    const CGeoProjectionNamed target = cs ? *cs : CGeoProjectionNamed();
    CGeoProjectionNamed& own = m_value.m_objectStruct->m_projection;
    // Compared as plain CGeoProjection, so a difference only in what CGeoProjectionNamed adds is
    // no reason to move points, and the stored projection stays as it was.
    if (static_cast<const CGeoProjection&>(own) == static_cast<const CGeoProjection&>(target)) return nullptr;
    if (!renderer) renderer = GetTextRecalcRenderer();
    CVectorTransformerAdvanced transformer;
    // Both systems are set before any point moves, so a refusal leaves coordinates and projection
    // matching. The projection is replaced last because the transformer was given a pointer to it
    // as its source.
    if (CGisError* error = transformer.SetSourceCS(&own)) return error;
    if (CGisError* error = transformer.SetDestanationCS(&target)) return error;
    object->ProcessByTransformer(&transformer, renderer);
    own = target;
    return nullptr;
}

void CValue::objAffineTransformation(const SAffineTransformation* t, CVectorRenderer* renderer)
{
    CVectorObject* object = GetObject();
    if (!object || !t) return;
    for (CVectorPrimitive& p : object->m_primitives) objAffineTransformationPrimitive(&p, t, renderer);
}

// Works on any primitive, whether or not a value owns it. A text's anchor and direction move only
// when a renderer is passed; there is no fallback renderer as in objReproject.
void CValue::objAffineTransformationPrimitive(CVectorPrimitive* primitive, const SAffineTransformation* t,
                                              CVectorRenderer* renderer)
{
    if (!primitive || !t) return;
    auto apply = [t](CVectorPoint& p) {
        // Both old coordinates are kept because p.x is overwritten first. A quarter turn with b =
        // -1 and d = 1 takes (2,3) to (-3,2); reading the new x for the second line would give
        // (-3,-3).
        const double x = p.x, y = p.y;
        p.x = t->a * x + t->b * y + t->c;
        p.y = t->d * x + t->e * y + t->f;
    };
    for (CVectorPoint& p : primitive->m_points) apply(p);
    // The per-character entries of a line are the renderer's own; laying the text out again
    // rewrites them.
    if (primitive->m_type == CVectorPrimitive::TYPE_TEXT && primitive->m_textPart && renderer) {
        apply(primitive->m_textPart->m_anchor);
        apply(primitive->m_textPart->m_direction);
        renderer->CalcTextPrimitive(primitive->m_textPart.get());
    }
}

CGisError* CValue::objDeletePrimitive(int i)
{
    CVectorObject* object = GetObject();
    if (!object || i < 0 || i >= object->GetPrimitivesCount())
        return CGisError::Error(3, u"CValue::DeletePrimitive, invalid index");
    // Deleting the last primitive frees the whole value, so it becomes null instead of an object
    // with nothing in it.
    if (object->GetPrimitivesCount() == 1) {
        Free();
        return nullptr;
    }
    object->m_primitives.erase(object->m_primitives.begin() + i);
    return nullptr;
}

CGisError* CValue::objCreateFramePrimitive(int i)
{
    CVectorObject* object = GetObject();
    if (!object || object->GetPrimitivesCount() == 0)
        return CGisError::Error(3, u"CValue::objCreateFramePrimitive, value must be objects");
    if (i < 0 || i >= object->GetPrimitivesCount() || object->GetPrimitive(i)->m_type != CVectorPrimitive::TYPE_POLYGON)
        return CGisError::Error(3, u"CValue::objCreateFramePrimitive, primitive must be a POLYGON");
    CVectorPrimitive& p = *object->GetPrimitive(i);
    // A polygon that already has a text part is left alone, so a repeated call succeeds and
    // changes nothing.
    if (p.m_textPart) return nullptr;
    try {
        p.InitializeForFrame();
    } catch (const std::bad_alloc&) {
        return CGisError::OutOfMemory();
    }
    return nullptr;
}
