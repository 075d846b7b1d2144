/*
 * Turns map points into screen points and back, either linearly or after converting them between
 * two coordinate systems. View position and zoom feed both the plain formulas and a screen matrix
 * that also carries the displacement, so changing the view resets the displacement. Whole
 * primitives run through one template that converts, thins, clips and closes their parts into the
 * two shared buffers, so a result lasts only until those buffers are filled again. The
 * reprojecting class joins that path through PointsForScreen, which converts a primitive's points
 * in bulk, and falls back on the virtual point conversions when no array is available.
 */
#include "model/proj/VectorTransformer.h"

#include "foundation/base/GrowBuffer.h"
#include "foundation/error/GisError.h"
#include "model/geometry/PlaneGeometry.h"
#include "model/primitives/VectorPrimitive.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>
#include <stdexcept>

namespace {

constexpr double kPi = 3.141592653589793;

}  // namespace

// ---------------------------------------------------------------------------------------------
// CVectorTransformer

CVectorTransformer::CVectorTransformer(CGrowBuffer* pointBuffer, CGrowBuffer* partBuffer)
    : m_pointBuffer(pointBuffer), m_partBuffer(partBuffer)
{
    if (m_pointBuffer)
        m_pointBuffer->AddRef();
    if (m_partBuffer)
        m_partBuffer->AddRef();
}

// Gives back the references taken by the constructor; either buffer may be null.
CVectorTransformer::~CVectorTransformer()
{
    if (m_pointBuffer)
        m_pointBuffer->Release();
    if (m_partBuffer)
        m_partBuffer->Release();
}

LONG CVectorTransformer::RoundToLong(double v)
{
    // Nearest integer, halves to even; far-off points stay far off instead of wrapping.
    v = std::nearbyint(v);
    // The test is negated so that NaN, which fails both comparisons, also ends here and never
    // reaches the cast, where the result would be undefined.
    if (!(v > double(INT32_MIN)))
        return INT32_MIN;
    if (v >= double(INT32_MAX))
        return INT32_MAX;
    return LONG(v);
}

// Screen y grows downward and map y upward, hence the reversed subtraction. The view position
// lands on screen (0, 0): with view (100, 200) and zoom 2, map (110, 190) gives (20, 20).
void CVectorTransformer::MapToScreen(const CVectorPoint* in, C2DPointF* out) const
{
    out->x = float((in->x - m_viewX) * m_zoom);
    out->y = float((m_viewY - in->y) * m_zoom);
}

void CVectorTransformer::ScreenToMap(const C2DPointF* in, CVectorPoint* out) const
{
    out->x = double(in->x) * m_invZoom + m_viewX;
    out->y = m_viewY - double(in->y) * m_invZoom;
}

void CVectorTransformer::MapToScreenD(const CVectorPoint* in, C2DPoint* out) const
{
    out->x = (in->x - m_viewX) * m_zoom;
    out->y = (m_viewY - in->y) * m_zoom;
}

void CVectorTransformer::ScreenToMapD(const C2DPoint* in, CVectorPoint* out) const
{
    out->x = in->x * m_invZoom + m_viewX;
    out->y = m_viewY - in->y * m_invZoom;
}

// The screen matrix already contains the displacement, so m_disp must not be applied here as well.
void CVectorTransformer::MapToScreenWithDisp(const CVectorPoint* in, C2DPointF* out) const
{
    out->x = float(m_a11 * in->x + m_a21 * in->y + m_e);
    out->y = float(m_a12 * in->x + m_a22 * in->y + m_f);
}

void CVectorTransformer::MapToScreenWithDispD(const CVectorPoint* in, C2DPoint* out) const
{
    out->x = m_a11 * in->x + m_a21 * in->y + m_e;
    out->y = m_a12 * in->x + m_a22 * in->y + m_f;
}

void CVectorTransformer::MapToScreenWithDispI(const CVectorPoint* in, POINT* out) const
{
    out->x = RoundToLong(m_a11 * in->x + m_a21 * in->y + m_e);
    out->y = RoundToLong(m_a12 * in->x + m_a22 * in->y + m_f);
}

// The undisplaced branch passes through float before rounding, while the linear displaced
// conversion rounds the double result directly.
void CVectorTransformer::MapToScreenI(const CVectorPoint* in, POINT* out, bool withDisp) const
{
    if (withDisp) {
        MapToScreenWithDispI(in, out);
        return;
    }
    C2DPointF p;
    MapToScreen(in, &p);
    out->x = RoundToLong(p.x);
    out->y = RoundToLong(p.y);
}

// The inverse zoom is stored for the screen-to-map formulas, so zoom must not be zero. The screen
// matrix depends on the view as well and is rebuilt at the end, which drops a displacement set
// earlier.
void CVectorTransformer::SetViewPosition(double x, double y, double zoom)
{
    m_viewX = x;
    m_viewY = y;
    m_zoom = zoom;
    m_invZoom = 1 / zoom;
    ResetDisplacement();
}

// Multiplies out the MapToScreen formulas. View (100, 200) and zoom 2 give m_e = -200 and m_f =
// 400, so map (110, 190) becomes 220 - 200 = 20 and -380 + 400 = 20.
void CVectorTransformer::RebuildScreenMatrix()
{
    m_a11 = m_zoom;
    m_a22 = -m_zoom;
    m_a12 = m_a21 = 0;
    m_e = -m_viewX * m_zoom;
    m_f = m_viewY * m_zoom;
}

void CVectorTransformer::ResetDisplacement()
{
    m_disp.Identity();
    RebuildScreenMatrix();
}

// D takes x to m00 x + m10 y + m20 and y to m01 x + m11 y + m21. Substituting these into the
// screen formulas yields the six new coefficients.
void CVectorTransformer::AppendToScreenMatrix(const CMatrix3x3& d)
{
    // All results are held in locals first, because the later formulas still read old coefficients
    // that the assignments replace.
    const double a11 = m_a11 * d.m00 + m_a21 * d.m01;
    const double a21 = m_a11 * d.m10 + m_a21 * d.m11;
    const double e = m_a11 * d.m20 + m_a21 * d.m21 + m_e;
    const double a12 = m_a12 * d.m00 + m_a22 * d.m01;
    const double a22 = m_a12 * d.m10 + m_a22 * d.m11;
    const double f = m_a12 * d.m20 + m_a22 * d.m21 + m_f;
    m_a11 = a11;
    m_a21 = a21;
    m_e = e;
    m_a12 = a12;
    m_a22 = a22;
    m_f = f;
}

// The points go through the virtual ScreenToMapD, so the reprojecting class gets a shift in source
// coordinates. The matrix is added to while the shift in m_disp is overwritten; the two describe
// the same move only if the displacement was reset beforehand. The sizing and rotation setters
// follow the same rule.
void CVectorTransformer::SetSourceDisplacement(const C2DPoint* p1, const C2DPoint* p2)
{
    CVectorPoint m1, m2;
    ScreenToMapD(p1, &m1);
    ScreenToMapD(p2, &m2);
    const double dx = m2.x - m1.x, dy = m2.y - m1.y;
    m_disp.m20 = dx;
    m_disp.m21 = dy;
    // With zoom 2, dx = 5 and dy = 3, m_e grows by 10 and m_f falls by 6, since moving up on the
    // map lowers the screen y.
    m_e += m_zoom * dx;
    m_f -= m_zoom * dy;
}

// Scales about p1 so that p2 moves to p3, with separate factors for x and y.
void CVectorTransformer::SetSourceSizing(const C2DPoint* p1, const C2DPoint* p2, const C2DPoint* p3)
{
    CVectorPoint a, b, c;
    ScreenToMapD(p1, &a);
    ScreenToMapD(p2, &b);
    ScreenToMapD(p3, &c);
    // A box without width or height would divide by zero; the displacement in force stays as it
    // was.
    if (b.x == a.x || b.y == a.y)
        return;
    const double sx = (c.x - a.x) / (b.x - a.x);
    const double sy = (c.y - a.y) / (b.y - a.y);
    CMatrix3x3 d;
    d.m00 = sx;
    d.m11 = sy;
    d.m01 = d.m10 = 0;
    // The shift keeps p1 in place. For a.x = 10, b.x = 20 and c.x = 40, sx is 3 and m20 is -20, so
    // 10 stays 10 and 20 becomes 40.
    d.m20 = a.x - sx * a.x;
    d.m21 = a.y - sy * a.y;
    m_disp = d;
    AppendToScreenMatrix(d);
}

// Rotates about p1 by the angle between the directions to p2 and p3; their distances from p1 do
// not matter.
void CVectorTransformer::SetSourceRotation(const C2DPoint* p1, const C2DPoint* p2, const C2DPoint* p3)
{
    CVectorPoint a;
    ScreenToMapD(p1, &a);
    // The angles come from screen offsets but the matrix turns map points, whose y runs the other
    // way. Swapping the subtraction or the sign of s would reverse the turn.
    const double alpha3 = GetVectorAngle(p3->x - p1->x, p3->y - p1->y);
    const double alpha2 = GetVectorAngle(p2->x - p1->x, p2->y - p1->y);
    const double theta = alpha2 - alpha3;
    const double c = std::cos(theta), s = std::sin(theta);
    CMatrix3x3 d;
    d.m00 = c;
    d.m01 = s;
    d.m10 = -s;
    d.m11 = c;
    // Chosen so that a maps to itself. For a = (10, 0), c = 0 and s = 1, the shift is (10, -10)
    // and a comes out as (10, 0) again.
    d.m20 = s * a.y - c * a.x + a.x;
    d.m21 = a.y - (s * a.x + c * a.y);
    m_disp = d;
    AppendToScreenMatrix(d);
}

// Shared by the float and integer outputs. The converter receives pointers into the primitive's
// own point array, which lets callers recover a point's index. On -1 the output pointers have not
// been written.
template <class Pt, class Conv>
int CVectorTransformer::TransformPartsT(const CVectorPrimitive* primitive, Pt** outPoints, int** outParts, const C2DPointF* clipMin,
                                        const C2DPointF* clipMax, int* pointCount, bool closeRings, Conv conv)
{
    if (!m_pointBuffer || !m_partBuffer)
        return -1;
    const int type = primitive->m_type;
    const int partCount = primitive->GetPartCount();
    const int* partSizes = primitive->m_partSizes.data();
    const CVectorPoint* points = primitive->m_points.data();
    // Part sizes beyond the points held are cut to what is there.
    int available = primitive->GetPointCount();
    const bool polygon = type == CVectorPrimitive::TYPE_POLYGON;
    const bool close = polygon && closeRings;
    const int total = available;
    // Closing adds at most one point per part, and the walk back adds up to two fewer than the
    // parts, so twice the part count less one is enough. The floor of 1 covers an empty primitive.
    const long long capacity = std::max<long long>(total + (close ? 2LL * partCount - 1 : 0), 1);
    // The byte count is narrowed to int below, so it is checked in 64 bits first.
    if (capacity * static_cast<long long>(sizeof(Pt)) > INT_MAX)
        return -1;
    auto* dst = reinterpret_cast<Pt*>(m_pointBuffer->AssureSize(int(capacity * sizeof(Pt)), false));
    if (!dst)
        return -1;
    auto* parts = reinterpret_cast<int*>(m_partBuffer->AssureSize(int(std::max(partCount, 1) * sizeof(int)), false));
    if (!parts)
        return -1;

    const double dist = m_minDistance;
    // With y growing downward, bottom is the larger y of the clip box and top the smaller.
    const double left = clipMin->x, bottom = clipMin->y, right = clipMax->x, top = clipMax->y;
    int written = 0, kept = 0;
    const CVectorPoint* src = points;
    for (int k = 0; k < partCount; ++k) {
        // Negative sizes count as zero. With 5 points and sizes 3 and 4, the second part gets the
        // remaining 2.
        const int n = std::clamp(partSizes[k], 0, available);
        available -= n;
        const CVectorPoint* part = src;
        src += n;
        if (n == 0)
            continue;
        const int start = written;
        Pt last;
        conv(&part[0], &last);
        dst[written++] = last;
        double xmin = last.x, xmax = last.x, ymin = last.y, ymax = last.y;
        for (int i = 1; i < n; ++i) {
            Pt p;
            conv(&part[i], &p);
            // Compares with the last point kept, not the previous one, and on each axis
            // separately. With distance 2, x values 0, 1, 2, 3, 5, 6 at equal y leave 0, 3, 6. A
            // distance of 0 drops only repeats.
            if (std::fabs(double(p.x - last.x)) > dist || std::fabs(double(p.y - last.y)) > dist) {
                dst[written++] = p;
                last = p;
                xmin = std::min<double>(xmin, p.x);
                xmax = std::max<double>(xmax, p.x);
                ymin = std::min<double>(ymin, p.y);
                ymax = std::max<double>(ymax, p.y);
            }
        }
        const int count = written - start;
        // Counted after thinning, so a shape that shrinks to almost nothing on screen is dropped.
        // Other types have no minimum.
        const bool tooFew = (polygon && count < 3) || (type == CVectorPrimitive::TYPE_POLYLINE && count < 2);
        // Tests the bounding box of the kept points; a part that merely touches the clip edge
        // stays.
        const bool outside = xmin > right || xmax < left || ymin > bottom || ymax < top;
        if (tooFew || outside) {
            // Rewinding lets the next part overwrite the rejected one, which keeps the output
            // contiguous.
            written = start;
            continue;
        }
        // The first point is appended even if the source ring already ended on it; the capacity
        // allows for that.
        if (close)
            dst[written++] = dst[start];
        parts[kept++] = written - start;
    }
    // Three closed triangles occupy 12 points, 4 each. begin goes from 8 to 4, and dst[4] is
    // appended as the 13th point.
    if (close && kept >= 3) {
        // Lead the one point sequence back towards the first ring: the first points of the
        // kept parts from the next-to-last back to the second.
        int begin = written - parts[kept - 1];
        for (int k = kept - 2; k >= 1; --k) {
            begin -= parts[k];
            dst[written++] = dst[begin];
        }
    }
    *outPoints = dst;
    *outParts = parts;
    // Includes the points that lead back, so it can exceed the sum of the part sizes.
    if (pointCount)
        *pointCount = written;
    return kept;
}

// The linear class needs no prior conversion, so null sends each point through the virtual calls.
const CVectorPoint* CVectorTransformer::PointsForScreen(const CVectorPrimitive*, bool) { return nullptr; }

void CVectorTransformer::RoundUp(const C2DPointF& s, POINT* out)
{
    out->x = RoundToLong(double(s.x) + 0.5);
    out->y = RoundToLong(double(s.y) + 0.5);
}

int CVectorTransformer::TransformPrimitive(const CVectorPrimitive* primitive, C2DPointF** points, int** partSizes,
                                           const C2DPointF* clipMin, const C2DPointF* clipMax, int* pointCount,
                                           bool closeRings)
{
    if (const CVectorPoint* moved = PointsForScreen(primitive, false)) {
        const CVectorPoint* base = primitive->m_points.data();
        return TransformPartsT<C2DPointF>(primitive, points, partSizes, clipMin, clipMax, pointCount, closeRings,
                                          [this, moved, base](const CVectorPoint* p, C2DPointF* s) {
                                              // The pointer difference is the point's index, used
                                              // to find its converted twin. The qualified call
                                              // skips the override, which would convert the point
                                              // a second time.
                                              CVectorTransformer::MapToScreen(moved + (p - base), s);
                                          });
    }
    return TransformPartsT<C2DPointF>(primitive, points, partSizes, clipMin, clipMax, pointCount, closeRings,
                                      [this](const CVectorPoint* p, C2DPointF* s) { MapToScreen(p, s); });
}

int CVectorTransformer::TransformPrimitiveWithDisp(const CVectorPrimitive* primitive, POINT** points, int** partSizes,
                                                   const C2DPointF* clipMin, const C2DPointF* clipMax,
                                                   int* pointCount, bool closeRings)
{
    // The array already holds displaced points, so only the plain view formulas and the rounding
    // remain.
    if (const CVectorPoint* moved = PointsForScreen(primitive, true)) {
        const CVectorPoint* base = primitive->m_points.data();
        return TransformPartsT<POINT>(primitive, points, partSizes, clipMin, clipMax, pointCount, closeRings,
                                      [this, moved, base](const CVectorPoint* p, POINT* s) {
                                          C2DPointF f;
                                          CVectorTransformer::MapToScreen(moved + (p - base), &f);
                                          RoundUp(f, s);
                                      });
    }
    return TransformPartsT<POINT>(primitive, points, partSizes, clipMin, clipMax, pointCount, closeRings,
                                  [this](const CVectorPoint* p, POINT* s) { MapToScreenWithDispI(p, s); });
}

// Output index i matches source index i, with no thinning, clipping or closing. The flags are
// checked before the buffer is touched, and points is set only on success.
bool CVectorTransformer::TransformPrimitiveAsIsWithSelectiveDisp(const CVectorPrimitive* primitive, POINT** points,
                                                                 std::span<const int> flags, int mask)
{
    const int count = primitive->GetPointCount();
    if (flags.size() < size_t(count))
        throw std::invalid_argument("CVectorTransformer::TransformPrimitiveAsIsWithSelectiveDisp");
    if (!m_pointBuffer || size_t(count) * sizeof(POINT) > size_t(INT_MAX))
        return false;
    auto* dst = reinterpret_cast<POINT*>(m_pointBuffer->AssureSize(int(std::max(count, 1) * sizeof(POINT)), false));
    if (!dst)
        return false;
    const CVectorPoint* src = primitive->m_points.data();
    for (int i = 0; i < count; ++i) {
        // With mask 2, an entry of 3 selects the displacement and an entry of 1 does not.
        if (mask & flags[size_t(i)]) {
            MapToScreenWithDispI(&src[i], &dst[i]);
        } else {
            C2DPointF p;
            MapToScreen(&src[i], &p);
            dst[i].x = RoundToLong(p.x);
            dst[i].y = RoundToLong(p.y);
        }
    }
    *points = dst;
    return true;
}

// ---------------------------------------------------------------------------------------------
// CVectorTransformerAdvanced

CVectorTransformerAdvanced::CVectorTransformerAdvanced(CGrowBuffer* pointBuffer, CGrowBuffer* partBuffer)
    : CVectorTransformer(pointBuffer, partBuffer)
{
    // These point at the object's own members; the base class forbids copying, so they cannot end
    // up referring to another object.
    m_from[0] = &m_source;
    m_to[0] = &m_destination;
    m_from[1] = &m_destination;
    m_to[1] = &m_source;
}

// The target is replaced only after both checks pass, so a failed call keeps the previous system.
// Null means success.
CGisError* CVectorTransformerAdvanced::SetCS(const CGeoProjection* cs, CGeoProjection& target, const char16_t* format)
{
    if (!cs)
        return CGisError::Error(3, format, -1, -1);
    if (!cs->IsValid())
        return CGisError::Error(1002, format, cs->m_type, cs->m_ellipsoid);
    target = *cs;
    return nullptr;
}

CGisError* CVectorTransformerAdvanced::SetSourceCS(const CGeoProjection* cs)
{
    return SetCS(cs, m_source, u"CVectorTransformerAdvanced::SetSourceCS, type: %i, ellipsoid: %i");
}

CGisError* CVectorTransformerAdvanced::SetDestanationCS(const CGeoProjection* cs)
{
    return SetCS(cs, m_destination, u"CVectorTransformerAdvanced::SetDestanationCS, type: %i, ellipsoid: %i");
}

void CVectorTransformerAdvanced::TransformPoint(const CVectorPoint* in, CVectorPoint* out, int direction) const
{
    const int dir = direction ? 1 : 0;
    const CGeoProjection& from = *m_from[dir];
    const CGeoProjection& to = *m_to[dir];
    // Read before any write, because out may be the same point as in.
    const double x = in->x, y = in->y, z = in->z;
    const bool sameEllipsoid = from.GetEffectiveEllipsoid() == to.GetEffectiveEllipsoid();
    // Direct formulas for this common pair bypass the general chain: longitude 180 gives about
    // 20037508.34, which the reverse branch turns back into 180.
    if (sameEllipsoid && from.m_type == CGeoProjection::eGeographic && to.m_type == CGeoProjection::eSphericalMercator) {
        out->x = x * kPi * 6378137 / 180;
        // The logarithm grows without bound towards the poles, so latitudes beyond the limit are
        // pinned to a fixed y.
        if (y >= -87.35866138952294 && y <= 87.35866138952294)
            out->y = std::log(std::tan(y * kPi / 360 + kPi / 4)) * 6378137;
        else
            out->y = y < 0 ? -24045010.01134709 : 24045010.01134709;
        out->z = z;
        return;
    }
    if (sameEllipsoid && from.m_type == CGeoProjection::eSphericalMercator && to.m_type == CGeoProjection::eGeographic) {
        out->x = x * 180 / 20037508.342789244;
        // Inverse of the logarithm above; y = 0 gives pi/2 - 2 * pi/4 = 0.
        out->y = (kPi / 2 - 2 * std::atan(std::exp(-y / 6378137))) * 180 / kPi;
        out->z = z;
        return;
    }
    // Nothing to convert: the whole point is copied, not just its coordinates.
    if (from.m_type == CGeoProjection::eNone || to.m_type == CGeoProjection::eNone || from == to) {
        *out = *in;
        return;
    }
    SGeoPoint p, q;
    // The chain expects latitude or northing first, while map points keep longitude or easting in
    // x, so the two are swapped except for geocentric values. The swap is undone after Convert.
    if (from.m_type == CGeoProjection::eGeocentric) {
        p.first = x;
        p.second = y;
    } else if (from.m_type == CGeoProjection::eGeographic) {
        p.first = GRD2RAD(y);
        p.second = GRD2RAD(x);
    } else {
        p.first = y;
        p.second = x;
    }
    p.third = z;
    Convert(p, from, to, q);
    if (to.m_type == CGeoProjection::eGeocentric) {
        out->x = q.first;
        out->y = q.second;
    } else if (to.m_type == CGeoProjection::eGeographic) {
        out->x = RAD2GRD(q.second);
        out->y = RAD2GRD(q.first);
    } else {
        out->x = q.second;
        out->y = q.first;
    }
    out->z = q.third;
}

void CVectorTransformerAdvanced::MapToScreen(const CVectorPoint* in, C2DPointF* out) const
{
    CVectorPoint p;
    TransformPoint(in, &p, 0);
    CVectorTransformer::MapToScreen(&p, out);
}

void CVectorTransformerAdvanced::MapToScreenD(const CVectorPoint* in, C2DPoint* out) const
{
    CVectorPoint p;
    TransformPoint(in, &p, 0);
    CVectorTransformer::MapToScreenD(&p, out);
}

void CVectorTransformerAdvanced::ScreenToMap(const C2DPointF* in, CVectorPoint* out) const
{
    CVectorTransformer::ScreenToMap(in, out);
    // A screen point has no height, and the linear step sets only x and y, yet the conversion
    // reads z.
    out->z = 0;
    TransformPoint(out, out, 1);
}

void CVectorTransformerAdvanced::ScreenToMapD(const C2DPoint* in, CVectorPoint* out) const
{
    CVectorTransformer::ScreenToMapD(in, out);
    out->z = 0;
    TransformPoint(out, out, 1);
}

// The displacement was built from source coordinates, so it must come before the conversion. The
// base screen matrix is linear and cannot express the reprojection between them.
void CVectorTransformerAdvanced::MapToScreenWithDisp(const CVectorPoint* in, C2DPointF* out) const
{
    CVectorPoint p = *in;
    m_disp.ProcessPoint(p);
    MapToScreen(&p, out);
}

void CVectorTransformerAdvanced::MapToScreenWithDispD(const CVectorPoint* in, C2DPoint* out) const
{
    CVectorPoint p = *in;
    m_disp.ProcessPoint(p);
    MapToScreenD(&p, out);
}

// Uses the same float step and RoundUp as the bulk path in TransformPrimitiveWithDisp, so falling
// back to single points keeps the same rounding.
void CVectorTransformerAdvanced::MapToScreenWithDispI(const CVectorPoint* in, POINT* out) const
{
    CVectorPoint p = *in;
    m_disp.ProcessPoint(p);
    C2DPointF s;
    MapToScreen(&p, &s);
    RoundUp(s, out);
}

const CVectorPoint* CVectorTransformerAdvanced::PointsForScreen(const CVectorPrimitive* primitive, bool withDisp)
{
    const size_t n = primitive->m_points.size();
    if (n == 0)
        return nullptr;
    try {
        // The array only grows, so it may hold more than n entries; those past n are left over
        // from earlier primitives.
        if (m_screenPoints.size() < n)
            m_screenPoints.resize(n);
    } catch (const std::bad_alloc&) {
        return nullptr;  // point by point instead
    }
    const CVectorPoint* src = primitive->m_points.data();
    if (withDisp) {
        // The displacement works in the source system, before the conversion.
        for (size_t i = 0; i < n; ++i) {
            m_screenPoints[i] = src[i];
            m_disp.ProcessPoint(m_screenPoints[i]);
        }
        src = m_screenPoints.data();
    }
    // Source and target are the same array when the displacement was applied, which
    // TransformPoints permits.
    TransformPoints(src, m_screenPoints.data(), n, 0);
    return m_screenPoints.data();
}
