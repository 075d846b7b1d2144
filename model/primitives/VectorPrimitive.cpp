/*
 * Stores multi-part geometry as one flat point array plus a list of part sizes, so a part's
 * position is found by summing the sizes before it. The sizes must add up to the number of points,
 * and methods that add or drop points update both together. Polygon rings are closed implicitly:
 * the last point joins the first without a repeat, while a closed polyline repeats it. The
 * optional text part holds the text of a text object, but in a polygon its two leading points
 * serve as the frame.
 */
#include "model/primitives/VectorPrimitive.h"

#include "foundation/error/GisError.h"
#include "model/proj/VectorTransformer.h"
#include "render/VectorRenderer.h"

#include <algorithm>
#include <cfloat>
#include <cstddef>
#include <cstring>
#include <new>

// The frame occupies the anchor and the direction point of the holder, in that order.
static_assert(offsetof(CTextPrimitive, m_direction) == offsetof(CTextPrimitive, m_anchor) + sizeof(CVectorPoint));
// With the adjacency above, this lets GetFramePrimitive view the two points as one frame object
// without reaching past them.
static_assert(sizeof(CFramePrimitive) == 2 * sizeof(CVectorPoint));

// The text part is deep-copied, so each primitive owns its own. The copy is made before any member
// changes; if it throws, this object is still as it was.
CVectorPrimitive& CVectorPrimitive::operator=(const CVectorPrimitive& other)
{
    if (this == &other) return *this;
    std::unique_ptr<CTextPrimitive> text(other.m_textPart ? other.m_textPart->CreateCopy() : nullptr);
    m_partSizes = other.m_partSizes;
    m_points = other.m_points;
    m_type = other.m_type;
    m_textPart = std::move(text);
    return *this;
}

// Points are compared as raw bytes, including z and value, so 0.0 and -0.0 count as different. The
// empty test keeps memcmp from getting a null data pointer. The text part takes no part in the
// comparison.
bool CVectorPrimitive::operator==(const CVectorPrimitive& other) const
{
    return m_type == other.m_type && m_partSizes == other.m_partSizes && m_points.size() == other.m_points.size() &&
           (m_points.empty() ||
            std::memcmp(m_points.data(), other.m_points.data(), m_points.size() * sizeof(CVectorPoint)) == 0);
}

// Negative counts act as 0. Only a single part receives its size here; with several parts the
// sizes start at 0 and the caller must fill them so that they add up to pointCount.
void CVectorPrimitive::Initialize(int32_t type, int pointCount, int partCount)
{
    m_textPart.reset();
    m_type = type;
    m_partSizes.assign(size_t(std::max(partCount, 0)), 0);
    m_points.assign(size_t(std::max(pointCount, 0)), CVectorPoint{});
    if (partCount == 1) m_partSizes[0] = std::max(pointCount, 0);
}

void CVectorPrimitive::InitializeForText()
{
    m_partSizes.clear();
    m_points.clear();
    m_textPart.reset();
    m_type = TYPE_TEXT;
    m_textPart = std::make_unique<CTextPrimitive>();
}

// Works on polygons only and returns null otherwise. An existing text part is reused and just its
// two frame points are reset. The returned pointer refers into the text part, which the primitive
// keeps owning.
CFramePrimitive* CVectorPrimitive::InitializeForFrame()
{
    if (m_type != TYPE_POLYGON) return nullptr;
    if (!m_textPart) m_textPart = std::make_unique<CTextPrimitive>();
    m_textPart->m_anchor = CVectorPoint{};
    m_textPart->m_direction = CVectorPoint{};
    return GetFramePrimitive();
}

// Any polygon that has a text part counts as framed. The result is a view of the stored points,
// not a copy, and ends with the text part.
CFramePrimitive* CVectorPrimitive::GetFramePrimitive() const
{
    if (m_type != TYPE_POLYGON || !m_textPart) return nullptr;
    return std::launder(reinterpret_cast<CFramePrimitive*>(&m_textPart->m_anchor));
}

// Returns the index of the first new point: after parts of 3 and 2 points it is 5. Growing the
// array can move it, so pointers from GetPointByNumber must be fetched again afterwards.
int CVectorPrimitive::AddPart(int n)
{
    const int first = GetPointCount();
    m_points.resize(m_points.size() + size_t(std::max(n, 0)), CVectorPoint{});
    m_partSizes.push_back(std::max(n, 0));
    return first;
}

int CVectorPrimitive::GetPartSize(int k) const
{
    if (k < 0 || k >= GetPartCount()) return 0;
    return m_partSizes[size_t(k)];
}

// k equal to the part count is allowed and gives the end of the points: sizes 3 and 2 give 5 for k
// = 2, and -1 for k = 3.
int CVectorPrimitive::GetPartStartPoint(int k) const
{
    if (k > GetPartCount()) return -1;
    if (k <= 0) return 0;
    int start = 0;
    for (int i = 0; i < k; ++i) start += m_partSizes[size_t(i)];
    return start;
}

// Compares n with the running end of each part, which passes over empty parts: with sizes 3, 0, 2
// point 3 belongs to part 2.
int CVectorPrimitive::GetPartNumber(int n) const
{
    if (n < 0) return -1;
    int end = 0;
    for (int k = 0; k < GetPartCount(); ++k) {
        end += m_partSizes[size_t(k)];
        if (n < end) return k;
    }
    return -1;
}

// In a polygon the first point of a ring wraps to its last, so in a ring of 4 starting at 3 the
// point before 3 is 6. A polyline has no such neighbour and gives -1.
int CVectorPrimitive::GetPrevPartPoint(int n) const
{
    const int k = GetPartNumber(n);
    if (k < 0) return -1;
    const int start = GetPartStartPoint(k);
    if (n > start) return n - 1;
    return m_type == TYPE_POLYGON ? start + m_partSizes[size_t(k)] - 1 : -1;
}

int CVectorPrimitive::GetNextPartPoint(int n) const
{
    const int k = GetPartNumber(n);
    if (k < 0) return -1;
    const int start = GetPartStartPoint(k);
    const int last = start + m_partSizes[size_t(k)] - 1;
    if (n < last) return n + 1;
    return m_type == TYPE_POLYGON ? start : -1;
}

// Negative numbers address the two points of a text object, which live outside m_points. The
// pointer for n >= 0 is valid only until the point array is resized.
CVectorPoint* CVectorPrimitive::GetPointByNumber(int n)
{
    if (n >= 0) return n < GetPointCount() ? &m_points[size_t(n)] : nullptr;
    if (m_type == TYPE_TEXT && m_textPart) {
        if (n == -1) return &m_textPart->m_anchor;
        if (n == -2) return &m_textPart->m_direction;
    }
    return nullptr;
}

int CVectorPrimitive::GetMemorySize() const
{
    int size = 24 + 4 * GetPartCount() + 32 * GetPointCount();
    if (m_textPart) size += m_textPart->GetMemorySize();
    return size;
}

int CVectorPrimitive::GetFileSize() const
{
    switch (m_type) {
    case TYPE_POINT:
    case TYPE_POLYLINE:
    case TYPE_POLYGON:
        // Each part size takes 4 bytes and each point 32; a frame adds two points. One triangle
        // takes 16 + 4 + 96 = 116 bytes, or 180 with a frame.
        return 16 + 4 * GetPartCount() + 32 * GetPointCount() + (GetFramePrimitive() ? 64 : 0);
    case TYPE_TEXT:
        if (m_textPart) return m_textPart->GetFileSize(GetPointCount());
        return 8;
    default:
        return 8;
    }
}

// Drops the repeated closing point of each part, since rings close implicitly. The whole point
// must match, so an end that differs only in z or value is kept. A one-point part matches itself
// and ends up empty.
void CVectorPrimitive::ConvertToPolygon()
{
    if (m_type != TYPE_POLYLINE) return;
    std::vector<CVectorPoint> points;
    points.reserve(m_points.size());
    size_t start = 0;
    for (int32_t& size : m_partSizes) {
        const size_t n = size_t(size);
        points.insert(points.end(), m_points.begin() + ptrdiff_t(start), m_points.begin() + ptrdiff_t(start + n));
        if (n > 0 && std::memcmp(&m_points[start], &m_points[start + n - 1], sizeof(CVectorPoint)) == 0) {
            points.pop_back();
            --size;
        }
        // start walks the old array, so it advances by n, the size taken before the decrement.
        start += n;
    }
    m_points = std::move(points);
    m_type = TYPE_POLYGON;
}

// Repeats the first point at the end of each non-empty ring to keep the outline closed: a ring of
// 4 becomes a part of 5. ConvertToPolygon removes that point again.
void CVectorPrimitive::ConvertToPolyline()
{
    if (m_type != TYPE_POLYGON) return;
    std::vector<CVectorPoint> points;
    points.reserve(m_points.size() + m_partSizes.size());
    size_t start = 0;
    for (int32_t& size : m_partSizes) {
        const size_t n = size_t(size);
        points.insert(points.end(), m_points.begin() + ptrdiff_t(start), m_points.begin() + ptrdiff_t(start + n));
        if (n > 0) {
            points.push_back(m_points[start]);
            ++size;
        }
        start += n;
    }
    m_points = std::move(points);
    m_type = TYPE_POLYLINE;
}

// Reverses within each part; the order of the parts and their sizes stay. In a polygon this flips
// the sign of GetContourArea for each ring.
void CVectorPrimitive::ReversePoints()
{
    if ((m_type != TYPE_POLYLINE && m_type != TYPE_POLYGON) || m_partSizes.empty()) return;
    size_t start = 0;
    for (int32_t size : m_partSizes) {
        std::reverse(m_points.begin() + ptrdiff_t(start), m_points.begin() + ptrdiff_t(start + size_t(size)));
        start += size_t(size);
    }
}

// Cleans each ring of repeated points, then walks round it, making the corner at the end of each
// edge a right angle. Each step moves two vertices but keeps the midpoint between them, so the
// shape stays near its old place.
void CVectorPrimitive::Orthogonalize()
{
    if (m_type != TYPE_POLYGON) return;
    std::vector<CVectorPoint> points;
    points.reserve(m_points.size());
    size_t start = 0;
    for (int32_t& size : m_partSizes) {
        const size_t first = points.size();
        for (size_t i = start; i < start + size_t(size); ++i) {
            const CVectorPoint& p = m_points[i];
            // Only x and y count as a repeat, because a zero-length edge has no direction to
            // square against. The size test keeps the first point of a ring from being compared
            // with the previous ring.
            if (points.size() > first && points.back().x == p.x && points.back().y == p.y) continue;
            points.push_back(p);
        }
        if (points.size() - first > 1 && points.back().x == points[first].x && points.back().y == points[first].y)
            points.pop_back();
        // Must come before size is overwritten, as start indexes the uncleaned array.
        start += size_t(size);
        const size_t n = points.size() - first;
        size = int32_t(n);
        if (n < 3) continue;  // nothing to straighten
        CVectorPoint* r = points.data() + first;
        for (size_t j = 0; j + 2 < n; ++j) {
            CVectorPoint& p0 = r[j];
            CVectorPoint& p1 = r[j + 1];
            CVectorPoint& p2 = r[j + 2];
            const double ex = p1.x - p0.x, ey = p1.y - p0.y;
            const double ee = ex * ex + ey * ey;
            if (ee == 0) continue;  // an earlier step made the edge vanish
            const double mx = (p1.x + p2.x) / 2, my = (p1.y + p2.y) / 2;
            // g places the foot of the perpendicular from the midpoint of p1-p2 onto the line
            // p0-p1. p1 moves there and p2 is mirrored through the midpoint. With (0,0), (4,0),
            // (6,4) the midpoint is (5,2) and g is 1.25, giving p1 = (5,0) and p2 = (5,4).
            const double g = ((mx - p0.x) * ex + (my - p0.y) * ey) / ee;
            p1.x = p0.x + g * ex;
            p1.y = p0.y + g * ey;
            p2.x = 2 * mx - p1.x;
            p2.y = 2 * my - p1.y;
        }
        // The same step for the closing edge, squaring the corner at the last vertex. It moves the
        // first vertex too, and the corner at r[1] is not computed again.
        CVectorPoint& l = r[n - 1];
        const CVectorPoint& k = r[n - 2];
        CVectorPoint& f = r[0];
        const double ex = l.x - k.x, ey = l.y - k.y;
        const double ee = ex * ex + ey * ey;
        if (ee == 0) continue;
        const double mx = (l.x + f.x) / 2, my = (l.y + f.y) / 2;
        const double g = ((mx - k.x) * ex + (my - k.y) * ey) / ee;
        l.x = k.x + g * ex;
        l.y = k.y + g * ey;
        f.x = 2 * mx - l.x;
        f.y = 2 * my - l.y;
    }
    m_points = std::move(points);
}

// Sums a fan of triangles from the first point. Working relative to that point keeps large map
// coordinates from swamping small areas. The sign is positive for counterclockwise rings with y
// up: the unit square from (0,0) over (1,0) gives 1.
double CVectorPrimitive::GetContourArea(const CVectorPoint* pts, int n)
{
    if (n < 3) return 0;
    const double x0 = pts[0].x, y0 = pts[0].y;
    double sum = 0;
    for (int i = 1; i + 1 < n; ++i)
        sum += (pts[i].x - x0) * (pts[i + 1].y - y0) - (pts[i].y - y0) * (pts[i + 1].x - x0);
    return sum / 2;
}

// True means clockwise with y up. A contour without area, or with fewer than 3 points, gives
// false.
bool CVectorPrimitive::GetContourOrientation(const CVectorPoint* points, int n)
{
    return GetContourArea(points, n) < 0;
}

// Casts a ray from p towards larger x and flips odd at each edge it crosses. Border hits are
// detected exactly, with no tolerance.
EPointPosition CVectorPrimitive::IsPointInsideContour(const CVectorPoint* v, int n, const CVectorPoint& p)
{
    if (n <= 0) return POINT_OUTSIDE;
    const double px = p.x, py = p.y;
    bool odd = false;
    for (int i = 0; i < n; ++i) {
        const CVectorPoint& a = v[i];
        const CVectorPoint& b = v[i + 1 < n ? i + 1 : 0];
        if (b.y == py) {
            // Each vertex is the end b of one edge, so testing b alone covers them all. The next
            // test finds p inside a horizontal edge.
            if (b.x == px) return POINT_ON_BORDER;
            if (a.y == py && ((b.x > px) == (a.x < px))) return POINT_ON_BORDER;
        }
        // A vertex level with the ray counts as above it, so a ray through a vertex is not counted
        // twice where the contour passes through. Horizontal edges drop out here as well.
        if ((a.y < py) == (b.y < py)) continue;
        if (a.x >= px) {
            if (b.x > px) {
                odd = !odd;
                continue;
            }
        } else if (!(b.x > px)) {
            continue;
        }
        // Reached only when the x positions of the ends don't settle the side. The sign of d
        // together with the edge's direction tells whether the crossing lies to the right: for a =
        // (0,0), b = (4,4), p = (1,2), d is 4 on a rising edge, so it counts.
        const double d = (a.x - px) * (b.y - py) - (b.x - px) * (a.y - py);
        if (d == 0) return POINT_ON_BORDER;
        if ((d > 0) == (b.y > a.y)) odd = !odd;
    }
    return odd ? POINT_INSIDE : POINT_OUTSIDE;
}

// Even-odd over all rings, whatever their orientation: a point in a hole lies in two rings and is
// outside. A border of any ring met on the way ends the search.
EPointPosition CVectorPrimitive::IsPointInside(const CVectorPoint& p) const
{
    if (m_type != TYPE_POLYGON) return POINT_NOT_POLYGON;
    if (m_partSizes.empty()) return POINT_OUTSIDE;
    int inside = 0;
    const CVectorPoint* ring = m_points.data();
    for (int32_t size : m_partSizes) {
        if (size > 0) {
            const EPointPosition r = IsPointInsideContour(ring, size, p);
            if (r == POINT_ON_BORDER) return r;
            if (r == POINT_INSIDE) ++inside;
        }
        ring += size;
    }
    return (inside & 1) ? POINT_INSIDE : POINT_OUTSIDE;
}

EPointPosition CVectorPrimitive::IsPointInsidePart(const CVectorPoint& p, int k) const
{
    if (m_type != TYPE_POLYGON) return POINT_NOT_POLYGON;
    if (k < 0 || k >= GetPartCount()) return POINT_OUTSIDE;
    return IsPointInsideContour(m_points.data() + GetPartStartPoint(k), m_partSizes[size_t(k)], p);
}

// Returns the squared distance. Other types give 0 and leave the outputs alone. Without any
// segment the result is DBL_MAX, part -1 and point 0, and nearestOut stays unset. The point index
// counts within its part, not in the whole array.
double CVectorPrimitive::GetMinimumDistanceFromPoint(const CVectorPoint& p, int* partOut, int* pointOut,
                                                     CVectorPoint* nearestOut, bool* onSegmentOut) const
{
    if (m_type != TYPE_POLYLINE && m_type != TYPE_POLYGON) return 0;
    const bool ring = m_type == TYPE_POLYGON;
    bool found = false;
    double best = DBL_MAX;
    int bestPart = -1, bestPoint = 0;
    bool bestOnSegment = false;
    CVectorPoint bestNearest;

    auto consider = [&](int part, const CVectorPoint* pts, int ia, int ib) {
        const CVectorPoint& a = pts[ia];
        const CVectorPoint& b = pts[ib];
        const double rx = b.x - a.x, ry = b.y - a.y;
        const double t = (p.x - a.x) * rx + (p.y - a.y) * ry;
        const double len2 = rx * rx + ry * ry;
        double dist;
        int index;
        bool onSegment;
        CVectorPoint nearest;
        // t is the projection scaled by len2, which saves a division until it is needed. The
        // strict bounds also exclude zero-length segments, so len2 is never 0 below. For
        // (0,0)-(4,0) and p = (1,3), t is 4 of 16, the nearest point (1,0) and the result 9.
        if (0 < t && t < len2) {
            nearest.x = a.x + t / len2 * rx;
            nearest.y = a.y + t / len2 * ry;
            const double dx = p.x - nearest.x, dy = p.y - nearest.y;
            dist = dx * dx + dy * dy;
            index = ia;
            onSegment = true;
        } else {
            const double da = (p.x - a.x) * (p.x - a.x) + (p.y - a.y) * (p.y - a.y);
            const double db = (p.x - b.x) * (p.x - b.x) + (p.y - b.y) * (p.y - b.y);
            if (da > db) {
                dist = db;
                index = ib;
                nearest = b;
            } else {
                dist = da;
                index = ia;
                nearest = a;
            }
            onSegment = false;
        }
        // On equal distances the earlier segment wins.
        if (!found || dist < best) {
            found = true;
            best = dist;
            bestPart = part;
            bestPoint = index;
            bestNearest = nearest;
            bestOnSegment = onSegment;
        }
    };

    const CVectorPoint* pts = m_points.data();
    for (int k = 0; k < GetPartCount(); ++k) {
        const int n = m_partSizes[size_t(k)];
        // The closing edge of a ring comes first and, when hit between its ends, reports the last
        // point as its start.
        if (ring && n > 0) consider(k, pts, n - 1, 0);
        for (int i = 0; i + 1 < n; ++i) consider(k, pts, i, i + 1);
        pts += n;
    }
    if (partOut) *partOut = bestPart;
    if (pointOut) *pointOut = bestPoint;
    if (found) {
        if (nearestOut) *nearestOut = bestNearest;
        if (onSegmentOut) *onSegmentOut = bestOnSegment;
    } else if (onSegmentOut) {
        *onSegmentOut = false;
    }
    return best;
}

// Cuts the polygon into horizontal bands at every vertex height, splits each band into trapezoids
// and returns the centroid of the largest. Holes contribute edges like other rings, so the point
// avoids them. Null means no error, also for other types, where out is left unchanged.
CGisError* CVectorPrimitive::GetInternalPoint(CVectorPoint& out) const
{
    if (m_type != TYPE_POLYGON) return nullptr;
    try {
        std::vector<double> ys;
        ys.reserve(m_points.size());
        for (const CVectorPoint& p : m_points) ys.push_back(p.y);
        std::sort(ys.begin(), ys.end());
        // Repeated heights would give bands of zero height.
        ys.erase(std::unique(ys.begin(), ys.end()), ys.end());

        struct SPair {
            double x0, x1;
        };
        std::vector<SPair> pairs;
        bool have = false;
        double bestArea = 0, by0 = 0, by1 = 0;
        SPair bestLeft{}, bestRight{};
        for (size_t band = 0; band + 1 < ys.size(); ++band) {
            const double y0 = ys[band], y1 = ys[band + 1];
            pairs.clear();
            const CVectorPoint* ringPts = m_points.data();
            for (int32_t n : m_partSizes) {
                for (int i = 0; i < n; ++i) {
                    const CVectorPoint& a = ringPts[i];
                    const CVectorPoint& b = ringPts[i + 1 < n ? i + 1 : 0];
                    if (a.y == b.y) continue;
                    const CVectorPoint& lo = a.y < b.y ? a : b;
                    const CVectorPoint& hi = a.y < b.y ? b : a;
                    // No vertex lies strictly within a band, so an edge that overlaps it spans its
                    // full height.
                    if (!(lo.y < y1 && hi.y > y0)) continue;
                    auto xAt = [&](double y) {
                        // Returning the stored x at the ends avoids rounding, so edges that share
                        // a vertex get identical values and the tie test in the sort below works.
                        if (y == lo.y) return lo.x;
                        if (y == hi.y) return hi.x;
                        return lo.x + (y - lo.y) * (hi.x - lo.x) / (hi.y - lo.y);
                    };
                    const double x0 = xAt(y0), x1 = xAt(y1);
                    const double xmin = std::min(a.x, b.x), xmax = std::max(a.x, b.x);
                    if (x0 < xmin || x0 > xmax || x1 < xmin || x1 > xmax) continue;
                    const SPair pair{x0, x1};
                    // Edges meeting at y1 are ordered by their x at y0; without that a pair
                    // could join the left edge of one part of the band to the right of another.
                    auto pos = std::upper_bound(pairs.begin(), pairs.end(), pair, [](const SPair& l, const SPair& r) {
                        return l.x1 < r.x1 || (l.x1 == r.x1 && l.x0 < r.x0);
                    });
                    pairs.insert(pos, pair);
                }
                ringPts += n;
            }
            // The edges are sorted left to right, so by the even-odd rule the inside lies between
            // 0 and 1, 2 and 3, and so on.
            for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
                const double wb = pairs[i + 1].x0 - pairs[i].x0;
                const double wt = pairs[i + 1].x1 - pairs[i].x1;
                // Twice the real area, which is enough for comparing.
                const double area = std::fabs((wt + wb) * (y1 - y0));
                if (!have || area > bestArea) {
                    have = true;
                    bestArea = area;
                    by0 = y0;
                    by1 = y1;
                    bestLeft = pairs[i];
                    bestRight = pairs[i + 1];
                }
            }
        }
        if (have && bestArea > 0) {
            const double wb = bestRight.x0 - bestLeft.x0;
            const double wt = bestRight.x1 - bestLeft.x1;
            const double height = by1 - by0;
            // Distance of the centroid below the top side. With wt = 0, a triangle pointing up, it
            // is 2/3 of the height. A positive bestArea keeps wt + wb from being 0.
            const double h = (2 * wb + wt) * height / (3 * (wt + wb));
            const double upper = (bestLeft.x1 + bestRight.x1) / 2;
            const double lower = (bestLeft.x0 + bestRight.x0) / 2;
            // The centroid lies on the line joining the midpoints of the two parallel sides, so x
            // is interpolated between them.
            out = CVectorPoint{upper + (lower - upper) * (h / height), by1 - h, 0, 0};
        } else if (!m_points.empty()) {
            // No area anywhere: the first vertex is the best there is.
            out = CVectorPoint{m_points[0].x, m_points[0].y, 0, 0};
        }
    } catch (const std::bad_alloc&) {
        return CGisError::OutOfMemory();
    }
    return nullptr;
}

// Points n and n + 1 together describe a symbol: the vector between them is its axis and unit of
// length, and the margins are multiples of it. Without a following point it returns false and
// leaves min and max alone.
bool CVectorPrimitive::CalcPointMinMax(int n, C2DPoint& min, C2DPoint& max, const SSymbolMargins* margins) const
{
    if (n < 0 || n + 1 >= GetPointCount()) return false;
    const SSymbolMargins m = margins ? *margins : SSymbolMargins{};
    const CVectorPoint& p = m_points[size_t(n)];
    const CVectorPoint& q = m_points[size_t(n) + 1];
    const double ux = q.x - p.x, uy = q.y - p.y;
    // v is u turned 90 degrees counterclockwise. For p = (10,10), q = (12,10), side margins of 1
    // and up and down of 0.5, the box is x 8..12, y 9..11.
    const double vx = -uy, vy = ux;
    const C2DPoint corners[4] = {
        {p.x + m.m_right * ux + m.m_up * vx, p.y + m.m_right * uy + m.m_up * vy},
        {p.x + m.m_right * ux - m.m_down * vx, p.y + m.m_right * uy - m.m_down * vy},
        {p.x - m.m_left * ux - m.m_down * vx, p.y - m.m_left * uy - m.m_down * vy},
        {p.x - m.m_left * ux + m.m_up * vx, p.y - m.m_left * uy + m.m_up * vy},
    };
    min = max = corners[0];
    for (const C2DPoint& c : corners) {
        min.x = std::min(min.x, c.x);
        min.y = std::min(min.y, c.y);
        max.x = std::max(max.x, c.x);
        max.y = std::max(max.y, c.y);
    }
    return true;
}

void CVectorPrimitive::Shift(double dx, double dy, double dz)
{
    if (dx == 0 && dy == 0) return;
    for (CVectorPoint& p : m_points) {
        p.x += dx;
        p.y += dy;
        p.z += dz;
    }
    if (m_type == TYPE_TEXT && m_textPart) {
        CTextPrimitive& t = *m_textPart;
        for (CVectorPoint* p : {&t.m_anchor, &t.m_direction}) {
            p->x += dx;
            p->y += dy;
            p->z += dz;
        }
        // These stored coordinates move with the two points, so a shift needs no renderer to
        // recompute the text.
        t.m_x1 += dx;
        t.m_x2 += dx;
        t.m_y1 += dy;
        t.m_y2 += dy;
    }
}

// The C2DPoint operators pass 0 for dz and so keep z; the CVectorPoint ones move it as well.
CVectorPrimitive& CVectorPrimitive::operator+=(const C2DPoint& d)
{
    Shift(d.x, d.y, 0);
    return *this;
}

CVectorPrimitive& CVectorPrimitive::operator-=(const C2DPoint& d)
{
    Shift(-d.x, -d.y, 0);
    return *this;
}

CVectorPrimitive& CVectorPrimitive::operator+=(const CVectorPoint& d)
{
    Shift(d.x, d.y, d.z);
    return *this;
}

CVectorPrimitive& CVectorPrimitive::operator-=(const CVectorPoint& d)
{
    Shift(-d.x, -d.y, -d.z);
    return *this;
}

void CVectorPrimitive::ProcessPoints(const std::function<void(CVectorPoint&)>& convert, CVectorRenderer* renderer)
{
    for (CVectorPoint& p : m_points) {
        // convert gets the whole point and may overwrite value, which is not a coordinate, so it
        // is put back.
        const int64_t value = p.value;
        convert(p);
        p.value = value;
    }
    ProcessTextPoints(convert, renderer);
}

void CVectorPrimitive::ProcessTextPoints(const std::function<void(CVectorPoint&)>& convert, CVectorRenderer* renderer)
{
    if (m_type != TYPE_TEXT || !m_textPart) return;
    for (CVectorPoint* p : {&m_textPart->m_anchor, &m_textPart->m_direction}) {
        const int64_t value = p->value;
        convert(*p);
        p->value = value;
    }
    // Comes after both points are converted, so the text is recalculated from their final
    // positions. Without a renderer this step is skipped.
    if (renderer) renderer->CalcTextPrimitive(m_textPart.get());
}

void CVectorPrimitive::ProcessByTransformer(CVectorTransformerAdvanced* transformer, CVectorRenderer* renderer,
                                            int direction)
{
    if (!transformer) return;
    // The conversion writes x, y and z only, or copies whole points onto themselves: values stay.
    transformer->TransformPoints(m_points.data(), m_points.data(), m_points.size(), direction);
    // m_points is converted in bulk above; the text points lie outside that array and go one by
    // one.
    ProcessTextPoints([transformer, direction](CVectorPoint& p) { transformer->TransformPoint(&p, &p, direction); },
                      renderer);
}
