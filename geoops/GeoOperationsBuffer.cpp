// Overlay engine: buffers through polygon offsetting (Clipper on a 1e-9 integer grid).
#include "geoops/GeoOperations.h"

#include "model/primitives/VectorPrimitive.h"

#include <algorithm>
#include <clipper.hpp>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace {

// One map unit is 1e9 grid steps, so 1.5 becomes 1500000000; results are multiplied by 1e-9 on the
// way back.
constexpr double kScale = 1e9;

// Truncated toward zero; a value beyond the grid becomes one the library refuses with its own
// range exception (the conversion itself must not overflow).
inline ClipperLib::cInt ToGrid(double v)
{
    // The test is written as a negated range so that NaN, which fails both comparisons, also takes
    // the early return instead of reaching the integer conversion.
    const double g = v * kScale;
    constexpr double kBeyond = 4.7e18;  // above the library's range, below the integer's
    if (!(g > -kBeyond && g < kBeyond)) return g < 0 ? -ClipperLib::cInt(kBeyond) : ClipperLib::cInt(kBeyond);
    return ClipperLib::cInt(g);
}

using Wide = __int128;

// Sign of the cross product of ab and ac: 1 when c lies left of a to b, -1 right, 0 collinear. For
// a (0,0), b (10,0), c (5,3) it is 10*3 - 0*5 = 30, so 1. The products need 128 bits: two
// differences of 1000 map units are 1e12 each and multiply to 1e24.
int Side(const ClipperLib::IntPoint& a, const ClipperLib::IntPoint& b, const ClipperLib::IntPoint& c)
{
    const Wide v = Wide(b.X - a.X) * Wide(c.Y - a.Y) - Wide(b.Y - a.Y) * Wide(c.X - a.X);
    return v > 0 ? 1 : v < 0 ? -1 : 0;
}

// Tests the bounding box alone, so the answer means "on the segment" only when p is already known
// to be collinear with a and b. SegmentsTouch asks it just for points whose Side is 0.
bool OnSegment(const ClipperLib::IntPoint& a, const ClipperLib::IntPoint& b, const ClipperLib::IntPoint& p)
{
    return std::min(a.X, b.X) <= p.X && p.X <= std::max(a.X, b.X) && std::min(a.Y, b.Y) <= p.Y &&
           p.Y <= std::max(a.Y, b.Y);
}

// Two segments whose boxes overlap: whether they cross or touch.
bool SegmentsTouch(const ClipperLib::IntPoint& a, const ClipperLib::IntPoint& b, const ClipperLib::IntPoint& c,
                   const ClipperLib::IntPoint& d)
{
    // Each segment's ends are classed against the other segment's line. A true crossing needs both
    // pairs on opposite sides and no zero; a zero means an end on the other line, which counts as
    // a touch if it also falls within the segment.
    const int s1 = Side(a, b, c), s2 = Side(a, b, d), s3 = Side(c, d, a), s4 = Side(c, d, b);
    if (s1 != s2 && s3 != s4 && s1 && s2 && s3 && s4) return true;
    return (!s1 && OnSegment(a, b, c)) || (!s2 && OnSegment(a, b, d)) || (!s3 && OnSegment(c, d, a)) ||
           (!s4 && OnSegment(c, d, b));
}

// A small ring that neither crosses nor touches itself and turns back on no edge: its own
// even-odd union.
bool IsSimpleRing(const ClipperLib::Path& ring)
{
    // The limit keeps the pairwise test short, lets the tables sit on the stack and lets segment
    // numbers fit in uint8_t. A false for a larger ring is no verdict on its shape; it just sends
    // the ring through the full union.
    constexpr size_t kMax = 128;
    const size_t n = ring.size();
    if (n < 3 || n > kMax) return false;
    // Segment i runs from point i to point i + 1 (the last one back to the first).
    ClipperLib::cInt box[kMax][4];  // min x, max x, min y, max y
    for (size_t i = 0; i < n; ++i) {
        const auto& a = ring[i];
        const auto& b = ring[i + 1 < n ? i + 1 : 0];
        box[i][0] = std::min(a.X, b.X);
        box[i][1] = std::max(a.X, b.X);
        box[i][2] = std::min(a.Y, b.Y);
        box[i][3] = std::max(a.Y, b.Y);
    }
    for (size_t i = 0; i < n; ++i) {
        const size_t i1 = i + 1 < n ? i + 1 : 0;
        const auto& a = ring[i];
        const auto& b = ring[i1];
        const auto& c = ring[i1 + 1 < n ? i1 + 1 : 0];
        // A zero-length edge has no direction, which would make the side tests meaningless.
        if (a == b) return false;
        // Neighbouring segments are skipped in the sweep below, so a fold between them has to be
        // caught here. With a (0,0), b (10,0), c (4,0) the side is 0 and the dot product 10*-6 =
        // -60: the ring turns back. With c (15,0) it is 50 and the ring goes straight on.
        if (Side(a, b, c) == 0 && Wide(b.X - a.X) * Wide(c.X - b.X) + Wide(b.Y - a.Y) * Wide(c.Y - b.Y) <= 0) return false;
    }
    // Pairs of segments that are not neighbours and whose boxes overlap, swept in order of least x.
    uint8_t order[kMax];
    // Insertion sort of the segment numbers by least x; the early break in the sweep depends on
    // this order.
    for (size_t i = 0; i < n; ++i) {
        size_t k = i;
        for (; k > 0 && box[order[k - 1]][0] > box[i][0]; --k) order[k] = order[k - 1];
        order[k] = uint8_t(i);
    }
    for (size_t u = 0; u < n; ++u) {
        const ClipperLib::cInt* bi = box[order[u]];
        for (size_t v = u + 1; v < n; ++v) {
            const ClipperLib::cInt* bj = box[order[v]];
            if (bi[1] < bj[0]) break;  // no later segment starts before this one ends
            const size_t lo = std::min(order[u], order[v]), hi = std::max(order[u], order[v]);
            // Neighbours share an end point and would always report a touch. The second condition
            // covers the closing segment n - 1, which is the neighbour of segment 0.
            if (hi == lo + 1 || (lo == 0 && hi == n - 1)) continue;
            if (bi[3] < bj[2] || bj[3] < bi[2]) continue;
            if (SegmentsTouch(ring[lo], ring[lo + 1], ring[hi], ring[hi + 1 < n ? hi + 1 : 0])) return false;
        }
    }
    return true;
}

}  // namespace

// Closed areas and open geometry are offset separately and then united into result contours. A
// negative distance shrinks the closed areas, while lines and points use its absolute value
// because they have no inside. The polylines and other primitives are consumed.
CGisError* CGeoOperations::CreateBuffer(double distance, int segments, CVectorRenderer* renderer)
{
    using namespace ClipperLib;
    const double delta = distance * kScale;
    // Largest gap between a circle of radius delta and a regular polygon with that many sides: r *
    // (1 - cos(pi / n)). Eight segments at distance 10 give about 0.76 map units. The max keeps
    // zero or negative counts from dividing by zero.
    const double arcTolerance = (1 - std::cos(std::numbers::pi / std::max(segments, 1))) * std::fabs(delta);

    // Closed paths: each source's rings even-odd (its holes stay holes), then all sources and
    // text rectangles together non-zero, so that overlapping objects add up.
    Paths closed;
    // Counts sources and text rectangles, not paths: one source with a hole gives two paths but is
    // already united with itself.
    int closedSources = 0;
    for (const CGSourceObject* source : m_sources) {
        Paths rings;
        for (const CGContour* ring : source->m_rings) {
            if (ring->m_open) continue;
            Path path;
            path.reserve(ring->size());
            for (const CGPoint* p : *ring) path.push_back(IntPoint(ToGrid(p->x), ToGrid(p->y)));
            rings.push_back(std::move(path));
        }
        if (rings.empty()) continue;
        if (rings.size() == 1 && IsSimpleRing(rings[0])) {
            // The later non-zero union adds winding numbers, so two overlapping rings of opposite
            // direction would cancel to 0 in the overlap. Each outer ring is therefore turned the
            // same way.
            if (!Orientation(rings[0])) ReversePath(rings[0]);
            closed.push_back(std::move(rings[0]));
            ++closedSources;
            continue;
        }
        // The union returns outer rings and holes in opposite directions. In the non-zero pass a
        // hole then sums to 1 - 1 = 0, yet another source lying over it raises the sum to 1 and
        // fills it.
        Clipper clipper;
        clipper.AddPaths(rings, ptSubject, true);
        Paths cleaned;
        clipper.Execute(ctUnion, cleaned, pftEvenOdd, pftEvenOdd);
        for (Path& path : cleaned) closed.push_back(std::move(path));
        ++closedSources;
    }
    if (renderer && sm_calcTextRectangle) {
        for (const CVectorPrimitive* other : m_others) {
            if (other->m_type != CVectorPrimitive::TYPE_TEXT) continue;
            CVectorPoint corners[4];
            if (!sm_calcTextRectangle(renderer, other, corners)) continue;
            Path path;
            // The hook lays the text out with y reversed, so y is negated to return to map
            // direction. The negation flips the turning direction too, hence the orientation test
            // that follows.
            for (const CVectorPoint& c : corners) path.push_back(IntPoint(ToGrid(c.x), ToGrid(-c.y)));
            if (!Orientation(path)) ReversePath(path);
            closed.push_back(std::move(path));
            ++closedSources;
        }
    }
    Paths F;
    if (!closed.empty()) {
        // One cleaned source is already a union of itself.
        Paths united;
        if (closedSources > 1) {
            Clipper clipper;
            clipper.AddPaths(closed, ptSubject, true);
            clipper.Execute(ctUnion, united, pftNonZero, pftNonZero);
        } else {
            united = std::move(closed);
        }
        // The miter limit 2.0 has no effect with round joins; the arc tolerance sets how finely
        // the corners are rounded.
        ClipperOffset offset(2.0, arcTolerance);
        offset.AddPaths(united, jtRound, etClosedPolygon);
        offset.Execute(F, delta);
    }

    Paths open;
    for (const CVectorPrimitive* polyline : m_polylines) {
        int start = 0;
        for (int k = 0; k < polyline->GetPartCount(); ++k) {
            // The part size is clamped to the points that are left. Sizes 3 and 5 over 6 points
            // give parts of 3 and 3, and a negative size gives an empty part, which is skipped.
            const int size =
                std::min(std::max(polyline->m_partSizes[size_t(k)], 0), polyline->GetPointCount() - start);
            Path path;
            for (int i = 0; i < size; ++i) {
                const CGPoint* p = AddPoint(polyline->m_points[size_t(start + i)]);
                path.push_back(IntPoint(ToGrid(p->x), ToGrid(p->y)));
            }
            start += size;
            if (!path.empty()) open.push_back(std::move(path));
        }
    }
    for (const CVectorPrimitive* other : m_others) {
        if (other->m_type == CVectorPrimitive::TYPE_TEXT) continue;
        // Points are stored in pairs, and the first of each pair is the position; the second is
        // not needed for a buffer.
        for (size_t k = 0; k < other->m_points.size(); k += 2) {
            const IntPoint at(ToGrid(other->m_points[k].x), ToGrid(other->m_points[k].y));
            // The path is one grid step long, so offsetting it with round ends gives practically a
            // circle around the point.
            open.push_back(Path{at, IntPoint(at.X + 1, at.Y)});
        }
    }
    // The paths above hold copies of the coordinates, so the primitives can go; the lists are
    // cleared to leave no dangling pointers.
    for (CVectorPrimitive* p : m_polylines) delete p;
    for (CVectorPrimitive* p : m_others) delete p;
    m_polylines.clear();
    m_others.clear();
    Paths G;
    if (!open.empty()) {
        ClipperOffset offset(2.0, arcTolerance);
        offset.AddPaths(open, jtRound, etOpenRound);
        offset.Execute(G, std::fabs(delta));
    }
    if (!F.empty() && !G.empty()) {
        Clipper clipper;
        clipper.AddPaths(F, ptSubject, true);
        clipper.AddPaths(G, ptClip, true);
        Paths united;
        // Even-odd works here because F and G are each free of overlaps after offsetting, and
        // subject and clip windings are counted separately.
        clipper.Execute(ctUnion, united, pftEvenOdd, pftEvenOdd);
        F = std::move(united);
    }
    const Paths& result = F.empty() ? G : F;
    size_t resultPoints = 0;
    for (const Path& path : result) resultPoints += path.size();
    ReservePoints(resultPoints);
    for (const Path& path : result) {
        auto* contour = new CGContour;
        (m_outer.empty() ? m_outer : m_holes).push_back(contour);
        contour->reserve(path.size());
        for (const IntPoint& ip : path) {
            CGPoint* p = AddPoint(CVectorPoint{double(ip.X) * 1e-9, double(ip.Y) * 1e-9, 0, 0});
            contour->GrowBox(p, m_tolerance);
            contour->push_back(p);
        }
        contour->m_area = contour->CalcArea(true);
    }
    if (!m_outer.empty())
        for (CGContour* hole : m_holes) m_outer.front()->m_children.push_back(hole);
    return nullptr;
}

// Walks the tree depth first and files each contour by the parity of its ancestors. The root has
// no contour; outer rings are one level below it (odd), holes two levels (even), islands three.
void CGeoOperations::ProcessPolyNode(const ClipperLib::PolyNode* node, double scale)
{
    if (!node->Contour.empty()) {
        int ancestors = 0;
        for (const ClipperLib::PolyNode* p = node->Parent; p; p = p->Parent) ++ancestors;
        auto* contour = new CGContour;
        ((ancestors & 1) == 0 ? m_holes : m_outer).push_back(contour);
        for (const ClipperLib::IntPoint& ip : node->Contour) {
            CGPoint* p = AddPoint(CVectorPoint{double(ip.X) * scale, double(ip.Y) * scale, 0, 0});
            contour->GrowBox(p, m_tolerance);
            contour->push_back(p);
        }
        contour->m_hole = (ancestors & 1) == 0;
        contour->m_area = contour->CalcArea(true);
    }
    for (const ClipperLib::PolyNode* child : node->Childs) ProcessPolyNode(child, scale);
}

// Second pass that hangs holes on their outer rings. It must visit the tree in the same order as
// ProcessPolyNode, with both counters starting at 0 and lists filled by that pass alone, since the
// counters stand for list positions. For outer A with hole H and island B in H, A is outer 0, H is
// hole 0 and joins A, and B is outer 1.
void CGeoOperations::ProcessPolyNode2(const ClipperLib::PolyNode* node, int& outerCounter, int& holeCounter,
                                      int outerIndex)
{
    int own = outerIndex;
    if (!node->Contour.empty()) {
        int ancestors = 0;
        for (const ClipperLib::PolyNode* p = node->Parent; p; p = p->Parent) ++ancestors;
        if ((ancestors & 1) == 0) {
            const int hole = holeCounter++;
            if (outerIndex >= 0 && outerIndex < int(m_outer.size()) && hole < int(m_holes.size()))
                m_outer[size_t(outerIndex)]->m_children.push_back(m_holes[size_t(hole)]);
            // Contours inside a hole are islands with no outer ring to join, so no index is passed
            // down.
            own = -1;
        } else {
            own = outerCounter++;
        }
    }
    for (const ClipperLib::PolyNode* child : node->Childs) ProcessPolyNode2(child, outerCounter, holeCounter, own);
}
