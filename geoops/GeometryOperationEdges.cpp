// Chains of the edge-list overlay and the list operations the divisions are built from.
#include "foundation/error/GisError.h"
#include "geoops/GeometryOperation.h"
#include "model/primitives/VectorPrimitive.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <stdexcept>

using EDGE = CGeometryOperation_EDGE;

namespace {

using Owned = std::unique_ptr<EDGE>;
using Pieces = std::vector<Owned>;

// Compares x and y exactly; the other fields of a point take no part, so two points that differ
// only there are the same vertex to every routine here.
bool Eq(const CVectorPoint& a, const CVectorPoint& b) { return a.x == b.x && a.y == b.y; }

// Positive when the second vector lies counter-clockwise of the first with y pointing up: (1,0)
// and (0,1) give 1, swapped they give -1. Parallel vectors give 0.
double Cross2(double ax, double ay, double bx, double by) { return ax * by - ay * bx; }

CVectorPoint Midpoint(const CVectorPoint& a, const CVectorPoint& b)
{
    return CVectorPoint{(a.x + b.x) / 2, (a.y + b.y) / 2, 0, 0};
}

// Turns only std::bad_alloc into an error object. The std::invalid_argument thrown for bad
// arguments passes through to the caller, and whatever step did before it ran out of memory is not
// undone.
template <class F>
CGisError* Guard(F step)
{
    try {
        step();
        return nullptr;
    } catch (const std::bad_alloc&) {
        return CGisError::OutOfMemory();
    }
}

// A new piece with the attributes (not the flags) of its chain.
Owned NewPiece(const EDGE& from, int32_t flags)
{
    Owned piece = std::make_unique<EDGE>(flags);
    piece->CopyAttributes(from);
    return piece;
}

// Both first and last are included, so 2 and 4 copy three points. The append builds the piece's
// own box; flags come from the caller, as a piece of a shared run needs one more than its parent.
Owned PieceOf(const EDGE& from, int32_t flags, int first, int last)
{
    Owned piece = NewPiece(from, flags);
    piece->Append(from.m_points + first, last - first + 1);
    return piece;
}

// Whether walking up from start reaches target.
bool Reaches(const EDGE* start, const EDGE* target)
{
    // start itself counts as reached. Build asks this before it sets a parent, because a loop of
    // parents would keep GetFinalParent walking for ever.
    for (const EDGE* e = start; e; e = e->m_parent)
        if (e == target) return true;
    return false;
}

}  // namespace

// ---- Chain ------------------------------------------------------------------------------------

CGeometryOperation_EDGE::~CGeometryOperation_EDGE() { delete[] m_points; }

// Only makes room; m_count stays as it is. The new array is allocated and filled before the old
// one is deleted, so a failed allocation leaves the chain as it was.
void CGeometryOperation_EDGE::Grow(int needed)
{
    if (needed <= m_capacity) return;
    // Adds at least 100 places at a time so that appending point by point rarely reallocates:
    // capacity 0 with 1 needed gives 100, capacity 100 with 350 needed gives 350.
    const int capacity = std::max(needed, m_capacity + 100);
    auto* points = new CVectorPoint[size_t(capacity)];
    std::copy(m_points, m_points + m_count, points);
    delete[] m_points;
    m_points = points;
    m_capacity = capacity;
}

void CGeometryOperation_EDGE::Append(const CVectorPoint* points, int count, bool box)
{
    if (count <= 0) return;
    // Can free the current array, so points must not lie inside this chain. Assign is the call
    // that accepts the chain's own points.
    Grow(m_count + count);
    if (box) {
        int k = 0;
        // The first point of an empty chain starts the box and k moves past it; the loop then
        // widens the box by the rest.
        if (m_count == 0) m_rect.Init(points[k++]);
        for (; k < count; ++k) m_rect.Resize(points[k]);
    }
    std::copy(points, points + count, m_points + m_count);
    m_count += count;
}

void CGeometryOperation_EDGE::InsertPoint(int position, const CVectorPoint& p)
{
    if (position < 0 || position > m_count) throw std::invalid_argument("CGeometryOperation_EDGE: point index");
    // p may refer to a point of this very chain, which Grow can free and the shift below can
    // overwrite, hence the copy.
    const CVectorPoint copy = p;
    Grow(m_count + 1);
    // Source and target overlap with the target further right, so the copy has to run from the
    // back.
    std::copy_backward(m_points + position, m_points + m_count, m_points + m_count + 1);
    m_points[position] = copy;
    if (m_count == 0)
        m_rect.Init(copy);
    else
        m_rect.Resize(copy);
    ++m_count;
}

// a and b may point into this chain, as the new array is filled before the old one goes; Fix and
// Union0 depend on that. Negative counts are taken as 0, which also lets b be null with count 0.
void CGeometryOperation_EDGE::Assign(const CVectorPoint* a, int countA, const CVectorPoint* b, int countB)
{
    countA = std::max(countA, 0);
    countB = std::max(countB, 0);
    const int count = countA + countB;
    const int capacity = std::max(count, m_capacity);
    auto* points = new CVectorPoint[size_t(std::max(capacity, 1))];
    std::copy(a, a + countA, points);
    std::copy(b, b + countB, points + countA);
    delete[] m_points;
    m_points = points;
    m_capacity = std::max(capacity, 1);
    m_count = count;
    CalcRect();
}

CGisError* CGeometryOperation_EDGE::AddPoint(const CVectorPoint* points, int count)
{
    return Guard([&] { Append(points, count, true); });
}

CGisError* CGeometryOperation_EDGE::AddPoint(const C2DPoint* points, int count)
{
    return Guard([&] {
        if (count <= 0) return;
        std::vector<CVectorPoint> converted;
        converted.resize(size_t(count));
        // C2DPoint has only the coordinates used here; the other two fields of the vector point
        // become 0.
        for (int i = 0; i < count; ++i) converted[size_t(i)] = CVectorPoint{points[i].x, points[i].y, 0, 0};
        Append(converted.data(), count, true);
    });
}

CGisError* CGeometryOperation_EDGE::AddPoint_Fast(const CVectorPoint* points, int count)
{
    // The box is stale after this. The pair searches skip chains by their boxes, so CalcRect or a
    // widening of m_rect has to follow before the chain is searched.
    return Guard([&] { Append(points, count, false); });
}

// The box stays right, as the points are the same. m_clockwise is not flipped: it describes the
// source part, not the direction of this chain.
void CGeometryOperation_EDGE::Reverse() { std::reverse(m_points, m_points + m_count); }

void CGeometryOperation_EDGE::CalcRect()
{
    // An empty chain gets a default box instead of keeping the one of its former points.
    if (m_count <= 0) {
        m_rect = DRECT{};
        return;
    }
    m_rect.Init(m_points[0]);
    for (int i = 1; i < m_count; ++i) m_rect.Resize(m_points[i]);
}

// A single point is not closed, although its first and last point are the same.
bool CGeometryOperation_EDGE::IsClosed() const { return m_count > 1 && Eq(First(), Last()); }

// Fills the two values SplitEqualParts needs to tell on which side of a chain its polygon lies.
// Without a source the defaults stay, but the chain is still marked as known, so it isn't tried
// again.
void CGeometryOperation_EDGE::CalcParam(const CVectorPrimitive* source)
{
    m_paramsKnown = true;
    if (!source) return;
    const int size = source->GetPartSize(m_part);
    const int start = source->GetPartStartPoint(m_part);
    // The area is that of the whole source part m_part, so a piece cut from a ring reports the
    // orientation of its ring. A negative area counts as clockwise.
    if (size > 0 && start >= 0)
        m_clockwise = CVectorPrimitive::GetContourArea(source->m_points.data() + start, size) < 0;
    m_hole = false;
    if (source->m_type != CVectorPrimitive::TYPE_POLYGON || m_count < 2) return;
    // The middle of the first segment stands for the whole chain. A vertex would serve worse,
    // since rings of one polygon can touch at vertices.
    const CVectorPoint mid = Midpoint(m_points[0], m_points[1]);
    int inside = 0;
    const CVectorPoint* ring = source->m_points.data();
    for (int k = 0; k < source->GetPartCount(); ++k) {
        const int n = source->m_partSizes[size_t(k)];
        if (k != m_part && n > 0 && CVectorPrimitive::IsPointInsideContour(ring, n, mid) == POINT_INSIDE) ++inside;
        // Advances past part m_part and empty parts as well, since the parts lie one after another
        // in one point array.
        ring += n;
    }
    // Odd nesting means a hole: a ring inside one other ring is a hole, a ring inside two is an
    // island again.
    m_hole = (inside & 1) != 0;
}

// Finds the topmost chain, which is this one when it has no parent, and then points each chain on
// the way straight at it. With A under B under C under D, both A and B end up with D as parent.
// The parents must not form a loop.
CGeometryOperation_EDGE* CGeometryOperation_EDGE::GetFinalParent()
{
    EDGE* top = this;
    while (top->m_parent) top = top->m_parent;
    for (EDGE* e = this; e->m_parent && e->m_parent != top;) {
        EDGE* next = e->m_parent;
        e->m_parent = top;
        e = next;
    }
    return top;
}

CGeometryOperation_EDGE* CGeometryOperation_EDGE::CreateCopy() const
{
    try {
        auto copy = std::make_unique<EDGE>(m_flags);
        copy->CopyAttributes(*this);
        copy->Append(m_points, m_count, false);
        // The box is taken over as it stands rather than computed again, so a copy made after
        // AddPoint_Fast has the same box as its source.
        copy->m_rect = m_rect;
        // Still points to the parent of the original, not to that parent's copy, even when a whole
        // list is copied.
        copy->m_parent = m_parent;
        return copy.release();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Leaves flags, parent, points and box alone; those are the caller's to set.
void CGeometryOperation_EDGE::CopyAttributes(const CGeometryOperation_EDGE& from)
{
    m_part = from.m_part;
    m_paramsKnown = from.m_paramsKnown;
    m_hole = from.m_hole;
    m_clockwise = from.m_clockwise;
}

// ---- List: storage ----------------------------------------------------------------------------

namespace {
// Stands in when a list is made without a tolerance, so m_tolerance is never null and can be read
// without a test.
const SEdgeTolerance kNoTolerance;
}

// Keeps the pointer, not the values: what CreateTolerance sets later is seen here at once, and the
// tolerance has to outlive the list.
CGeometryOperation_List_Edges::CGeometryOperation_List_Edges(const SEdgeTolerance* tolerance)
    : m_tolerance(tolerance ? tolerance : &kNoTolerance)
{
}

CGeometryOperation_List_Edges::~CGeometryOperation_List_Edges() { FreeList(); }

// The result is null for an entry whose chain was removed or handed over; only the index is
// checked.
CGeometryOperation_EDGE* CGeometryOperation_List_Edges::GetEdge(int index) const
{
    if (index < 0 || index >= GetCount()) throw std::invalid_argument("CGeometryOperation_List_Edges: edge index");
    return m_edges[size_t(index)];
}

int CGeometryOperation_List_Edges::GetLiveCount() const
{
    return int(std::count_if(m_edges.begin(), m_edges.end(), [](const EDGE* e) { return e != nullptr; }));
}

// Owns the chain from the moment of the call, so a caller may release its pointer straight into
// it.
void CGeometryOperation_List_Edges::Push(EDGE* edge)
{
    try {
        m_edges.push_back(edge);
    } catch (...) {
        delete edge;
        throw;
    }
}

CGisError* CGeometryOperation_List_Edges::AddEdge(EDGE* edge)
{
    if (!edge) return nullptr;
    if (edge->m_count == 0) {
        delete edge;
        return nullptr;
    }
    return Guard([&] { Push(edge); });
}

void CGeometryOperation_List_Edges::FreeList()
{
    for (EDGE* e : m_edges) delete e;
    m_edges.clear();
}

// Forgets the chains without deleting them, for when they already have another owner; FreeList is
// the one that deletes.
void CGeometryOperation_List_Edges::ClearList() { m_edges.clear(); }

void CGeometryOperation_List_Edges::DeleteEdge(int index)
{
    delete GetEdge(index);
    // The entry is emptied, not erased, so the indexes of the other chains hold while loops run
    // over the list.
    m_edges[size_t(index)] = nullptr;
}

CGeometryOperation_EDGE* CGeometryOperation_List_Edges::TakeEdge(int index)
{
    // Called only for its index check; the chain itself may be null.
    GetEdge(index);
    EDGE* e = m_edges[size_t(index)];
    m_edges[size_t(index)] = nullptr;
    return e;
}

// Empty entries are left out, so a chain's index in the copy can be lower than in this list. The
// parent pointers of the copies still lead to the chains of this list.
CGeometryOperation_List_Edges* CGeometryOperation_List_Edges::CreateCopy() const
{
    try {
        auto copy = std::make_unique<CGeometryOperation_List_Edges>(m_tolerance);
        copy->m_primitive = m_primitive;
        // With the room reserved, the push_back below can't throw and lose the chain just copied.
        copy->m_edges.reserve(m_edges.size());
        for (const EDGE* e : m_edges) {
            if (!e) continue;
            EDGE* c = e->CreateCopy();
            // The unfinished list is deleted on the way out together with the chains it already
            // holds.
            if (!c) return nullptr;
            copy->m_edges.push_back(c);
        }
        return copy.release();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// An index at or past the end gives -1 rather than an exception, so a loop can go on with the last
// result plus one.
int CGeometryOperation_List_Edges::GetNextEdge(int index) const
{
    if (index < 0) throw std::invalid_argument("CGeometryOperation_List_Edges::GetNextEdge: index");
    for (int i = index; i < GetCount(); ++i)
        if (m_edges[size_t(i)] && m_edges[size_t(i)]->m_count > 0) return i;
    return -1;
}

CGisError* CGeometryOperation_List_Edges::CreateEdges(const CVectorPrimitive* primitive, int32_t flags, bool closeRings)
{
    if (!primitive) throw std::invalid_argument("CGeometryOperation_List_Edges::CreateEdges: no primitive");
    return Guard([&] {
        // Only the pointer is kept. CalcParam reads the primitive later through m_part, so it has
        // to stay alive and unchanged in its parts while these chains are used.
        m_primitive = primitive;
        const CVectorPoint* p = primitive->m_points.data();
        for (int k = 0; k < primitive->GetPartCount(); ++k) {
            const int n = primitive->m_partSizes[size_t(k)];
            if (n <= 0) continue;
            Owned chain = std::make_unique<EDGE>(flags);
            // The index counts empty parts too, although they give no chain, so that it still
            // names the right part of the source.
            chain->m_part = k;
            chain->Append(p[0]);
            // Drops repeated neighbours, which would make segments of length zero: A A B becomes A
            // B. A part whose points are all equal leaves a chain of one point.
            for (int i = 1; i < n; ++i)
                if (!Eq(p[i], p[i - 1])) chain->Append(p[i]);
            // A ring stored as four corners becomes a chain of five points whose last equals its
            // first, the form IsClosed and the joining rely on.
            if (closeRings && !Eq(p[n - 1], p[0])) chain->Append(p[0]);
            Push(chain.release());
            p += n;
        }
    });
}

// ---- Static tests -----------------------------------------------------------------------------

bool CGeometryOperation_List_Edges::IsInSection(const CVectorPoint& s, const CVectorPoint& e, const CVectorPoint& p,
                                                double tolerance2)
{
    // wv compared with 0 and vv tells whether the foot of the perpendicular falls on the segment,
    // without a division.
    const double vx = e.x - s.x, vy = e.y - s.y;
    const double wx = p.x - s.x, wy = p.y - s.y;
    const double wv = wx * vx + wy * vy;
    const double vv = vx * vx + vy * vy;
    if (wv < 0 || wv > vv) return false;
    const double ww = wx * wx + wy * wy;
    // Squared distance against squared tolerance, both multiplied by vv. For s (0,0), e (10,0), p
    // (4,1): wv 40, vv 100, ww 17, so 1700 - 1600 = 100; a squared tolerance of 4 gives 400 and p
    // is in. The comparison is strict, so a segment of length zero takes no point.
    return tolerance2 * vv > ww * vv - wv * wv;
}

int CGeometryOperation_List_Edges::CrossSections(const CVectorPoint& p0, const CVectorPoint& p1, const CVectorPoint& q0,
                                                 const CVectorPoint& q1, CVectorPoint* out, double* t1, double* t2)
{
    auto ends = [&](double a, double b, const CVectorPoint& at) {
        if (t1) *t1 = a;
        if (t2) *t2 = b;
        if (out) *out = at;
        return 1;
    };
    // Equal ends are reported before anything else. Chains already cut at a common point therefore
    // give 1 there, not a crossing, which keeps the recursive cutting from finding the same point
    // again.
    if (Eq(p0, q0)) return ends(0, 0, p0);
    if (Eq(p0, q1)) return ends(0, 1, p0);
    if (Eq(p1, q0)) return ends(1, 0, p1);
    if (Eq(p1, q1)) return ends(1, 1, p1);
    // A segment of length zero has no direction, and the divisions below need one.
    if (Eq(p0, p1) || Eq(q0, q1)) return 0;
    const double px = p1.x - p0.x, py = p1.y - p0.y;
    const double qx = q1.x - q0.x, qy = q1.y - q0.y;
    // Solves p0 + t*P = q0 + u*Q. For P from (0,0) to (4,0) and Q from (1,-1) to (1,3), d is -16
    // and both numerators are -4, so t and u are 0.25 and the point is (1,0).
    const double d = Cross2(qx, qy, px, py);
    if (d != 0) {
        const double rx = q0.x - p0.x, ry = q0.y - p0.y;
        const double t = Cross2(qx, qy, rx, ry) / d;
        const double u = Cross2(px, py, rx, ry) / d;
        // Both limits are included: an end of one segment that lies in the middle of the other is
        // also reported as 2.
        if (t < 0 || t > 1 || u < 0 || u > 1) return 0;
        // The third field carries the position along the first segment, not a coordinate of the
        // sources.
        if (out) *out = CVectorPoint{p0.x + t * px, p0.y + t * py, t, 0};
        if (t1) *t1 = t;
        if (t2) *t2 = u;
        return 2;
    }
    // The segments are parallel; unless both ends of Q lie exactly on the line of P they have
    // nothing in common.
    if (Cross2(px, py, q0.x - p0.x, q0.y - p0.y) != 0 || Cross2(px, py, q1.x - p0.x, q1.y - p0.y) != 0) return 0;
    double e, f;
    // Dividing by the longer component avoids a zero, as p0 and p1 differ. The positions are not
    // clamped: P from 0 to 10 and Q from 5 to 15 on the x axis give 0.5 and 1.5. out is not
    // written in this case.
    if (std::fabs(px) >= std::fabs(py)) {
        e = (q0.x - p0.x) / px;
        f = (q1.x - p0.x) / px;
    } else {
        e = (q0.y - p0.y) / py;
        f = (q1.y - p0.y) / py;
    }
    if ((e < 0 && f < 0) || (e > 1 && f > 1)) return 0;
    if (t1) *t1 = e;
    if (t2) *t2 = f;
    return 3;
}

int CGeometryOperation_List_Edges::IsContact(const EDGE* a, const EDGE* b)
{
    if (!a || !b || a->m_count == 0 || b->m_count == 0) return 0;
    // The order decides when several ends match: two rings that start at the same point give 4.
    if (Eq(a->First(), b->First())) return 4;
    if (Eq(a->Last(), b->First())) return 5;
    if (Eq(a->First(), b->Last())) return 6;
    if (Eq(a->Last(), b->Last())) return 7;
    return 0;
}

bool CGeometryOperation_List_Edges::IsCrossPoint(const CVectorPoint& p0, const CVectorPoint& p1, const CVectorPoint& q0,
                                                 const CVectorPoint& q1)
{
    const double px = p1.x - p0.x, py = p1.y - p0.y;
    const double qx = q1.x - q0.x, qy = q1.y - q0.y;
    const int s1 = sgn(Cross2(px, py, q0.x - p0.x, q0.y - p0.y));
    const int s2 = sgn(Cross2(px, py, q1.x - p0.x, q1.y - p0.y));
    const int s3 = sgn(Cross2(qx, qy, p0.x - q0.x, p0.y - q0.y));
    const int s4 = sgn(Cross2(qx, qy, p1.x - q0.x, p1.y - q0.y));
    // A zero sign, for an end that touches the other line or for collinear segments, makes a
    // product 0 and the answer false. This is stricter than result 2 of CrossSections.
    return s1 * s2 < 0 && s3 * s4 < 0;
}

bool CGeometryOperation_List_Edges::IsEqualPoints(const CVectorPoint& a, const CVectorPoint& b, double distance)
{
    // The distance is applied to each axis on its own: with 5, points that differ by 4 in both x
    // and y are equal although they are more than 5 apart.
    return std::fabs(a.x - b.x) <= distance && std::fabs(a.y - b.y) <= distance;
}

// ---- Point search -----------------------------------------------------------------------------

void CGeometryOperation_List_Edges::SearchPoints(CGeometryOperation_List_Edges* other, bool* changed)
{
    const double tol2 = m_tolerance->square;
    for (EDGE* a : m_edges) {
        if (!a) continue;
        for (EDGE* b : other->m_edges) {
            if (!b || b == a || !a->m_rect.IsCross(b->m_rect)) continue;
            bool moved = false;
            for (int ip = 0; ip < a->m_count; ++ip) {
                // The reference stays valid while points are inserted, since the insertions go to
                // b and b is never a.
                CVectorPoint& p = a->m_points[ip];
                for (int s = 0; s + 1 < b->m_count; ++s) {
                    const CVectorPoint& S = b->m_points[s];
                    const CVectorPoint& E = b->m_points[s + 1];
                    if (Eq(p, S) || Eq(p, E) || !IsInSection(S, E, p, tol2)) continue;
                    const double dsx = p.x - S.x, dsy = p.y - S.y;
                    const double dex = p.x - E.x, dey = p.y - E.y;
                    *changed = true;
                    // The start is tried first, so it wins when both ends are within the
                    // tolerance. The moved point is then compared with the remaining segments from
                    // its new place.
                    if (dsx * dsx + dsy * dsy < tol2) {
                        p = S;
                        moved = true;
                    } else if (dex * dex + dey * dey < tol2) {
                        p = E;
                        moved = true;
                    } else {
                        // Splits the segment into two that both end at p, so neither has to be
                        // tested against p again. InsertPoint may reallocate, so S and E must not
                        // be used after it.
                        b->InsertPoint(s + 1, p);
                        ++s;  // on with the segment p-E, which starts at p
                    }
                }
            }
            // Snapping wrote straight into the points, and the next chain b is chosen by this box.
            if (moved) a->CalcRect();
        }
    }
}

CGisError* CGeometryOperation_List_Edges::SearchPointsOnEdges(CGeometryOperation_List_Edges* other, bool* changed)
{
    if (!other) throw std::invalid_argument("CGeometryOperation_List_Edges::SearchPointsOnEdges: no list");
    // Stands in for a null changed. The flag is only ever set to true here, so the caller has to
    // clear it first.
    bool local = false;
    return Guard([&] { SearchPoints(other, changed ? changed : &local); });
}

// ---- Crossings --------------------------------------------------------------------------------

void CGeometryOperation_List_Edges::AddPartEdgeToList(const EDGE* parent, int from, int to, const CVectorPoint* before,
                                                      const CVectorPoint* after, std::vector<EDGE*>* out)
{
    Owned piece = NewPiece(*parent, parent->m_flags);
    if (before && !(from < to && Eq(*before, parent->m_points[from]))) piece->Append(*before);
    if (from < to) piece->Append(parent->m_points + from, to - from);
    if (after && !(piece->m_count > 0 && Eq(*after, piece->Last()))) piece->Append(*after);
    if (piece->m_count < 2) return;
    // The piece is released only after push_back succeeded; if that throws, the unique_ptr still
    // deletes it.
    out->push_back(piece.get());
    piece.release();
}

namespace {

// The first segment pair with a proper crossing: a's segment, b's segment and the point.
bool FindCrossing(const EDGE& a, const EDGE& b, int* sa, int* sb, CVectorPoint* x)
{
    // Boxes are compared first for the chains, then for a's segment against the chain, then for
    // the two segments, so the exact test runs on few pairs.
    if (!a.m_rect.IsCross(b.m_rect)) return false;
    for (int i = 0; i + 1 < a.m_count; ++i) {
        const CVectorPoint& p0 = a.m_points[i];
        const CVectorPoint& p1 = a.m_points[i + 1];
        DRECT seg;
        seg.Init(p0, p1);
        if (!seg.IsCross(b.m_rect)) continue;
        for (int j = 0; j + 1 < b.m_count; ++j) {
            const CVectorPoint& q0 = b.m_points[j];
            const CVectorPoint& q1 = b.m_points[j + 1];
            if (std::max(q0.x, q1.x) < seg.xmin || std::min(q0.x, q1.x) > seg.xmax || std::max(q0.y, q1.y) < seg.ymin ||
                std::min(q0.y, q1.y) > seg.ymax)
                continue;
            // Equal ends (1) and collinear overlaps (3) are passed over; overlaps are the business
            // of SelectEqualEdges.
            if (CGeometryOperation_List_Edges::CrossSections(p0, p1, q0, q1, x, nullptr, nullptr) == 2) {
                *sa = i;
                *sb = j;
                return true;
            }
        }
    }
    return false;
}

// Each pointer is cleared once it has a new owner, so the cleanup of the raw list deletes nothing
// twice.
void OwnAll(std::vector<EDGE*>& raw, Pieces& into)
{
    for (EDGE*& e : raw) {
        into.emplace_back(e);
        e = nullptr;
    }
}

}  // namespace

// Cuts a and b at the first crossing found and goes on with the pieces. Without a crossing both
// outputs stay as they were. Otherwise they receive new chains in order along a and b; a and b
// themselves are left untouched for the caller to delete.
void CGeometryOperation_List_Edges::CrossPair(EDGE* a, EDGE* b, std::vector<EDGE*>* piecesA,
                                              std::vector<EDGE*>* piecesB)
{
    int sa = 0, sb = 0;
    CVectorPoint x;
    if (!FindCrossing(*a, *b, &sa, &sb, &x)) return;
    Pieces seqA, seqB;
    {
        std::vector<EDGE*> raw;
        struct SDrop {
            std::vector<EDGE*>& r;
            ~SDrop()
            {
                for (EDGE* e : r) delete e;
            }
        } drop{raw};
        raw.reserve(2);
        // With five points and a crossing in segment 2, the pieces are points 0 to 2 plus x, and x
        // plus points 3 to 4. When x falls on the first or last point, one piece has a single
        // point and is dropped, so a sequence can hold one piece.
        AddPartEdgeToList(a, 0, sa + 1, nullptr, &x, &raw);
        AddPartEdgeToList(a, sa + 1, a->m_count, &x, nullptr, &raw);
        seqA.reserve(raw.size());
        OwnAll(raw, seqA);
        raw.clear();
        AddPartEdgeToList(b, 0, sb + 1, nullptr, &x, &raw);
        AddPartEdgeToList(b, sb + 1, b->m_count, &x, nullptr, &raw);
        seqB.reserve(raw.size());
        OwnAll(raw, seqB);
        raw.clear();
    }
    // Splices the pieces of seq[i] in its place.
    auto recross = [&](size_t ia, size_t ib) {
        std::vector<EDGE*> subA, subB;
        struct SDrop {
            std::vector<EDGE*>& a;
            std::vector<EDGE*>& b;
            ~SDrop()
            {
                for (EDGE* e : a) delete e;
                for (EDGE* e : b) delete e;
            }
        } drop{subA, subB};
        CrossPair(seqA[ia].get(), seqB[ib].get(), &subA, &subB);
        // No further crossing: the sequences stay as they are.
        if (subA.empty() && subB.empty()) return;
        Pieces newA, newB;
        // All room is reserved before the first piece moves, so an exception can't leave the
        // sequences half emptied.
        newA.reserve(seqA.size() + subA.size());
        newB.reserve(seqB.size() + subB.size());
        for (size_t i = 0; i < seqA.size(); ++i) {
            if (i != ia || subA.empty())
                newA.push_back(std::move(seqA[i]));
            else
                OwnAll(subA, newA);
        }
        for (size_t i = 0; i < seqB.size(); ++i) {
            if (i != ib || subB.empty())
                newB.push_back(std::move(seqB[i]));
            else
                OwnAll(subB, newB);
        }
        subA.clear();
        subB.clear();
        seqA = std::move(newA);
        seqB = std::move(newB);
    };
    if (seqA.size() > 1 && !seqB.empty()) recross(1, 0);
    // The positions are read again, as the call before may have put several pieces in place of
    // one.
    if (!seqA.empty() && !seqB.empty()) recross(seqA.size() - 1, seqB.size() - 1);
    // Reserved ahead because release gives up ownership, and a push_back that threw after it would
    // lose the piece.
    piecesA->reserve(piecesA->size() + seqA.size());
    piecesB->reserve(piecesB->size() + seqB.size());
    for (Owned& e : seqA) piecesA->push_back(e.release());
    for (Owned& e : seqB) piecesB->push_back(e.release());
}

CGisError* CGeometryOperation_List_Edges::CrossEdges(EDGE* a, int indexA, EDGE* b, int indexB,
                                                     CGeometryOperation_List_Edges* out)
{
    if (!a || !b || !out) throw std::invalid_argument("CGeometryOperation_List_Edges::CrossEdges: no chain");
    // The indexes refer to out, not to the list the method is called on, which plays no part here.
    if (indexA < -1 || indexA >= out->GetCount() || indexB < -1 || indexB >= out->GetCount())
        throw std::invalid_argument("CGeometryOperation_List_Edges::CrossEdges: edge index");
    return Guard([&] {
        std::vector<EDGE*> pa, pb;
        struct SDrop {
            std::vector<EDGE*>& a;
            std::vector<EDGE*>& b;
            ~SDrop()
            {
                for (EDGE* e : a) delete e;
                for (EDGE* e : b) delete e;
            }
        } drop{pa, pb};
        CrossPair(a, b, &pa, &pb);
        if (pa.empty() && pb.empty()) return;
        // Reserved first, so once pieces start to move nothing can fail and the old chains go only
        // when all the new ones are in place.
        out->m_edges.reserve(out->m_edges.size() + pa.size() + pb.size());
        for (EDGE*& e : pa) out->m_edges.push_back(std::exchange(e, nullptr));
        for (EDGE*& e : pb) out->m_edges.push_back(std::exchange(e, nullptr));
        // The pieces were appended, so both indexes still name the old entries. a and b are
        // dangling afterwards if they were those entries.
        if (indexA >= 0) out->DeleteEdge(indexA);
        if (indexB >= 0 && indexB != indexA) out->DeleteEdge(indexB);
    });
}

// Cuts each pair of chains from the two lists where they cross. Pieces go to the ends of the
// lists, which the loops reach later because the sizes are read anew each time. Shared runs are
// skipped, as they are already cut out.
void CGeometryOperation_List_Edges::Cross(CGeometryOperation_List_Edges* other, bool* changed)
{
    for (size_t ci = 0; ci < m_edges.size(); ++ci) {
        EDGE* c = m_edges[ci];
        if (!c || c->m_count < 2 || (c->m_flags & EDGE::FLAG_SHARED)) continue;
        for (size_t di = 0; di < other->m_edges.size(); ++di) {
            EDGE* d = other->m_edges[di];
            if (!d || d == c || d->m_count < 2 || (d->m_flags & EDGE::FLAG_SHARED)) continue;
            std::vector<EDGE*> pd, pc;
            struct SDrop {
                std::vector<EDGE*>& a;
                std::vector<EDGE*>& b;
                ~SDrop()
                {
                    for (EDGE* e : a) delete e;
                    for (EDGE* e : b) delete e;
                }
            } drop{pd, pc};
            // d goes in first, so the segments of d are searched in order and pd belongs to d.
            CrossPair(d, c, &pd, &pc);
            if (pd.empty() && pc.empty()) continue;
            *changed = true;
            m_edges.reserve(m_edges.size() + pd.size() + pc.size());
            // Either list may receive all pieces, so both get room for the total before anything
            // moves.
            other->m_edges.reserve(other->m_edges.size() + pd.size() + pc.size());
            const int32_t kind = c->m_flags & EDGE::FLAG_CUTTER;
            for (auto* list : {&pd, &pc})
                for (EDGE*& e : *list) {
                    // The cutter flag picks the list: pieces of c's kind come here, the others go
                    // to other. This keeps the operands apart only as long as each list holds one
                    // kind.
                    auto& to = (e->m_flags & EDGE::FLAG_CUTTER) != kind ? other->m_edges : m_edges;
                    to.push_back(std::exchange(e, nullptr));
                }
            delete m_edges[ci];
            m_edges[ci] = nullptr;
            delete other->m_edges[di];
            other->m_edges[di] = nullptr;
            // c no longer exists; its pieces are met later in the outer loop.
            break;
        }
    }
}

CGisError* CGeometryOperation_List_Edges::CrossList(CGeometryOperation_List_Edges* other, bool* changed)
{
    if (!other) throw std::invalid_argument("CGeometryOperation_List_Edges::CrossList: no list");
    bool local = false;
    return Guard([&] { Cross(other, changed ? changed : &local); });
}

// ---- Shared runs and vertices -----------------------------------------------------------------

namespace {

// A run of equal points walked along c, with the matching points of d going up or down. For c0 2,
// c1 5, d0 7 and dir -1, D(3) is 4, so the run covers points 4 to 7 of d.
struct SRun {
    int c0, c1;  // c's points c0..c1
    int d0;      // d's point matching c0
    int dir;     // +1 forward in d, -1 backward
    int D(int k) const { return d0 + dir * k; }
    int DLow() const { return std::min(d0, D(c1 - c0)); }
    int DHigh() const { return std::max(d0, D(c1 - c0)); }
};

// Whether (i, j) lies on a run; with starts, only pairs a run goes on from count.
bool OnRun(const std::vector<SRun>& runs, int i, int j, bool starts)
{
    for (const SRun& r : runs) {
        const int k = i - r.c0;
        const int len = r.c1 - r.c0;
        // The last pair of a run is left out when starts is set, because another run may begin
        // exactly where one ends.
        if (k < 0 || k > len || (starts && k == len)) continue;
        if (r.D(k) == j) return true;
    }
    return false;
}

// Pieces of one chain between its cuts, skipping the run segments; each is (first point, piece).
void Stretches(const EDGE& e, const std::vector<std::pair<int, int>>& runs, const std::vector<int>& splits,
               std::vector<std::pair<int, Owned>>* out)
{
    // With seven points, a run from 2 to 4 and a split at 5, the pieces are 0-2, 4-5 and 5-6.
    // Neighbouring pieces both hold the cut point, which lets them be joined again.
    const int n = e.m_count;
    std::vector<char> inRun(size_t(std::max(n - 1, 0)), 0), cut(size_t(n), 0);
    for (const auto& [lo, hi] : runs) {
        for (int s = lo; s < hi; ++s) inRun[size_t(s)] = 1;
        cut[size_t(lo)] = cut[size_t(hi)] = 1;
    }
    for (int s : splits) cut[size_t(s)] = 1;
    int s = 0;
    while (s < n - 1) {
        if (inRun[size_t(s)]) {
            ++s;
            continue;
        }
        int end = s + 1;
        while (end < n - 1 && !inRun[size_t(end)] && !cut[size_t(end)]) ++end;
        out->emplace_back(s, PieceOf(e, e.m_flags, s, end));
        s = end;
    }
}

}  // namespace

// Works in four steps: find runs of common segments, find single common vertices where the chains
// really cross, build the pieces, and put them in place of both chains. If nothing is found the
// lists are not touched. Only equal points count, so SearchPointsOnEdges has to have matched the
// vertices before.
void CGeometryOperation_List_Edges::SplitEqualParts(int indexC, CGeometryOperation_List_Edges* other, int indexD,
                                                    int mode, bool* changed)
{
    EDGE* c = m_edges[size_t(indexC)];
    EDGE* d = other->m_edges[size_t(indexD)];
    const int nc = c->m_count, nd = d->m_count;
    const CVectorPoint* cp = c->m_points;
    const CVectorPoint* dp = d->m_points;

    // Runs of equal consecutive points.
    std::vector<SRun> runs;
    for (int i = 0; i + 1 < nc; ++i)
        for (int j = 0; j < nd; ++j) {
            // A pair inside a known run would only report part of that run again.
            if (!Eq(cp[i], dp[j]) || OnRun(runs, i, j, true)) continue;
            int dir = 0;
            if (j + 1 < nd && Eq(cp[i + 1], dp[j + 1]))
                dir = 1;
            else if (j > 0 && Eq(cp[i + 1], dp[j - 1]))
                dir = -1;
            else
                continue;
            // len counts segments. With c as A B C D and d as X C B A, the match at A runs
            // backward in d, grows to len 2 at C and stops, since X is not D.
            int len = 1;
            while (i + len + 1 < nc) {
                const int jj = j + dir * (len + 1);
                if (jj < 0 || jj >= nd || !Eq(cp[i + len + 1], dp[jj])) break;
                ++len;
            }
            runs.push_back(SRun{i, i + len, j, dir});
        }

    // Single shared vertices.
    const bool cClosed = c->IsClosed(), dClosed = d->IsClosed();
    // The first and last index of a ring name the same point: with five points 0 maps to 4 and 4
    // to 0. Without this a run through the closing point would leave its vertex looking like a
    // separate contact.
    auto alias = [](int i, int n, bool closed) { return closed && i == 0 ? n - 1 : closed && i == n - 1 ? 0 : i; };
    auto covered = [&](int i, int j) {
        const int ia = alias(i, nc, cClosed), ja = alias(j, nd, dClosed);
        return OnRun(runs, i, j, false) || OnRun(runs, ia, j, false) || OnRun(runs, i, ja, false) ||
               OnRun(runs, ia, ja, false);
    };
    // A split that cuts: inside an open chain, or anywhere but the closing point of a ring.
    auto cuts = [](int i, int n) { return i > 0 && i < n - 1; };
    std::vector<int> splitsC, splitsD;
    // Leaves out the closing point of a ring, which would repeat every match of point 0. It also
    // guarantees that i + 1 and j + 1 exist below, once the ends of open chains are handled.
    const int lastI = cClosed ? nc - 1 : nc, lastJ = dClosed ? nd - 1 : nd;
    for (int i = 0; i < lastI; ++i)
        for (int j = 0; j < lastJ; ++j) {
            if (!Eq(cp[i], dp[j]) || covered(i, j)) continue;
            const bool cEnd = !cClosed && (i == 0 || i == nc - 1);
            const bool dEnd = !dClosed && (j == 0 || j == nd - 1);
            // An open chain that ends on the other needs no cut itself, but the other is split
            // there so the pieces meet at their ends.
            if (cEnd) {
                if (!dEnd && cuts(j, nd)) splitsD.push_back(j);
                continue;
            }
            if (dEnd) {
                if (cuts(i, nc)) splitsC.push_back(i);
                continue;
            }
            const CVectorPoint& v = cp[i];
            // Before point 0 of a ring comes nc - 2, as nc - 1 is point 0 again.
            const CVectorPoint& cPrev = cp[i > 0 ? i - 1 : nc - 2];
            const CVectorPoint& cNext = cp[i + 1];
            const CVectorPoint& dPrev = dp[j > 0 ? j - 1 : nd - 2];
            const CVectorPoint& dNext = dp[j + 1];
            const double ax = cPrev.x - v.x, ay = cPrev.y - v.y;
            const double bx = cNext.x - v.x, by = cNext.y - v.y;
            const double k = Cross2(ax, ay, bx, by);
            bool crossing = false;
            if (k != 0) {
                // Tells whether a direction lies in the angle under 180 degrees between c's two
                // neighbours. With those at (1,0) and (0,1), (1,1) is inside and (-1,1) is not, so
                // a d that passes through both crosses c; two neighbours on the same side only
                // touch it.
                auto inside = [&](const CVectorPoint& it) {
                    const double ix = it.x - v.x, iy = it.y - v.y;
                    return sgn(Cross2(ax, ay, ix, iy)) == sgn(k) && sgn(Cross2(ix, iy, bx, by)) == sgn(k);
                };
                // Exactly one neighbour of d inside the angle means that d changes sides.
                crossing = inside(dPrev) != inside(dNext);
            } else if (ax * bx + ay * by < 0) {
                // c runs straight through the vertex, so the two sides of its line are compared
                // instead. Where c turns back on itself the dot product is positive and nothing is
                // cut.
                crossing = sgn(Cross2(ax, ay, dPrev.x - v.x, dPrev.y - v.y)) != sgn(Cross2(ax, ay, dNext.x - v.x, dNext.y - v.y));
            }
            if (!crossing) continue;
            if (cuts(i, nc)) splitsC.push_back(i);
            if (cuts(j, nd)) splitsD.push_back(j);
        }
    if (runs.empty() && splitsC.empty() && splitsD.empty()) return;

    if (!runs.empty()) {
        // Worked out only when there is a run, since the side test below is the one user. Each
        // chain asks the primitive of its own list.
        if (!c->m_paramsKnown) c->CalcParam(m_primitive);
        if (!d->m_paramsKnown) d->CalcParam(other->m_primitive);
    }
    std::vector<std::pair<int, Owned>> piecesC, piecesD;
    std::vector<std::pair<int, int>> rangesC, rangesD;
    for (const SRun& r : runs) {
        rangesC.emplace_back(r.c0, r.c1);
        rangesD.emplace_back(r.DLow(), r.DHigh());
        // Chained != is exclusive or: g is true when both polygons lie on the same side of the
        // run. Two counter-clockwise outer rings that run the same way give true; neighbours that
        // share a border in opposite directions give false. A hole flips the side once more.
        const bool g = ((((r.dir > 0) != c->m_clockwise) != c->m_hole) != d->m_clockwise) != d->m_hole;
        // Modes 1 and 2 keep a run with both polygons on one side, mode 3 one with them on
        // opposite sides, mode 10 keeps every run. Other runs vanish.
        const bool make = mode == 10 || ((mode == 1 || mode == 2) && g) || (mode == 3 && !g);
        // The shared piece is made from c alone, so the run appears once in the result and not
        // once per operand.
        if (make) piecesC.emplace_back(r.c0, PieceOf(*c, c->m_flags | EDGE::FLAG_SHARED, r.c0, r.c1));
    }
    Stretches(*c, rangesC, splitsC, &piecesC);
    Stretches(*d, rangesD, splitsD, &piecesD);
    // The runs were added before the stretches; sorting by first point restores the order along c.
    std::stable_sort(piecesC.begin(), piecesC.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    const size_t total = piecesC.size() + piecesD.size();
    m_edges.reserve(m_edges.size() + total);
    // Room for all pieces in both lists before the first release, as the flag decides only below
    // where each one goes.
    other->m_edges.reserve(other->m_edges.size() + total);
    const int32_t kind = c->m_flags & EDGE::FLAG_CUTTER;
    for (auto* list : {&piecesC, &piecesD})
        for (auto& [at, piece] : *list) {
            auto& to = (piece->m_flags & EDGE::FLAG_CUTTER) != kind ? other->m_edges : m_edges;
            to.push_back(piece.release());
        }
    delete m_edges[size_t(indexC)];
    m_edges[size_t(indexC)] = nullptr;
    delete other->m_edges[size_t(indexD)];
    other->m_edges[size_t(indexD)] = nullptr;
    *changed = true;
}

// Splits a pair whenever it has something in common, and meets the pieces again at the end of the
// lists. Shared pieces are never taken up again, whether as c or as d.
void CGeometryOperation_List_Edges::SelectEqual(CGeometryOperation_List_Edges* other, int mode, bool* changed)
{
    for (size_t ci = 0; ci < m_edges.size(); ++ci) {
        const EDGE* c = m_edges[ci];
        if (!c || c->m_count < 2 || (c->m_flags & EDGE::FLAG_SHARED)) continue;
        for (size_t di = 0; di < other->m_edges.size(); ++di) {
            const EDGE* d = other->m_edges[di];
            if (!d || d == c || d->m_count < 2 || (d->m_flags & EDGE::FLAG_SHARED) || !c->m_rect.IsCross(d->m_rect))
                continue;
            bool replaced = false;
            SplitEqualParts(int(ci), other, int(di), mode, &replaced);
            if (replaced) {
                *changed = true;
                break;
            }
        }
    }
}

CGisError* CGeometryOperation_List_Edges::SelectEqualEdges(CGeometryOperation_List_Edges* other, int mode, bool* changed)
{
    if (!other) throw std::invalid_argument("CGeometryOperation_List_Edges::SelectEqualEdges: no list");
    bool local = false;
    return Guard([&] { SelectEqual(other, mode, changed ? changed : &local); });
}

// ---- Marking and filtering --------------------------------------------------------------------

void CGeometryOperation_List_Edges::MarkEdges(const CVectorPrimitive* primitive, const CGeometryOperation_List_Edges* copy)
{
    for (EDGE* e : m_edges) {
        if (!e || (e->m_flags & (EDGE::FLAG_INSIDE | EDGE::FLAG_SHARED))) continue;
        for (int s = 0; s + 1 < e->m_count; ++s) {
            const CVectorPoint mid = Midpoint(e->m_points[s], e->m_points[s + 1]);
            EPointPosition at = POINT_OUTSIDE;
            if (copy) {
                int inside = 0;
                bool border = false;
                for (const EDGE* r : copy->m_edges) {
                    if (!r || r->m_count == 0) continue;
                    // The repeated closing point is left out of the contour.
                    const int n = r->IsClosed() ? r->m_count - 1 : r->m_count;
                    const EPointPosition pos = CVectorPrimitive::IsPointInsideContour(r->m_points, n, mid);
                    if (pos == POINT_ON_BORDER) {
                        border = true;
                        break;
                    }
                    if (pos == POINT_INSIDE) ++inside;
                }
                // Odd and even nesting over all rings: a point in an outer ring and in its hole
                // counts 2 and is outside.
                at = border ? POINT_ON_BORDER : (inside & 1) ? POINT_INSIDE : POINT_OUTSIDE;
            } else if (primitive) {
                at = primitive->IsPointInside(mid);
            }
            // A middle on the border decides nothing, so the next segment is tried; a chain that
            // lies wholly on the border stays unmarked.
            if (at == POINT_ON_BORDER) continue;
            if (at == POINT_INSIDE) e->m_flags |= EDGE::FLAG_INSIDE;
            break;
        }
    }
}

CGisError* CGeometryOperation_List_Edges::FiltrEdges(int code, bool* changed)
{
    bool any = false;
    for (EDGE*& e : m_edges) {
        if (!e) continue;
        bool drop = e->m_count == 0;
        if (!drop && !(e->m_flags & EDGE::FLAG_SHARED)) {
            const bool inside = (e->m_flags & EDGE::FLAG_INSIDE) != 0;
            // Shared runs are kept whatever the code. Code 3 keeps flags 0 and 5, which are chains
            // of the first operand outside the cutter and cutter chains (4) that are inside (1);
            // flags 1 and 4 go.
            drop = (code == 1 && inside) || (code == 2 && !inside) || (code == 3 && e->m_flags != 0 && e->m_flags != 5);
        }
        if (drop) {
            delete e;
            e = nullptr;
            any = true;
        }
    }
    // Written in both directions, so unlike the splitting methods this one also resets the flag to
    // false.
    if (changed) *changed = any;
    return nullptr;
}

// Moves all chains of other into this list, using empty entries first, and leaves other with no
// entries. Ownership changes hands; nothing is copied or deleted.
CGisError* CGeometryOperation_List_Edges::RemoveEdges(CGeometryOperation_List_Edges* other)
{
    if (!other) throw std::invalid_argument("CGeometryOperation_List_Edges::RemoveEdges: no list");
    // Moving a list into itself would end with the clear below and lose every chain.
    if (other == this) return nullptr;
    return Guard([&] {
        size_t moving = 0, empty = 0;
        for (EDGE* e : other->m_edges) moving += e != nullptr;
        for (EDGE* e : m_edges) empty += e == nullptr;
        // With 5 chains to move and 2 empty entries, room for 3 more is needed. Afterwards no
        // push_back can fail halfway and leave a chain owned by both lists.
        if (moving > empty) m_edges.reserve(m_edges.size() + moving - empty);
        size_t slot = 0;
        for (EDGE*& e : other->m_edges) {
            if (!e) continue;
            while (slot < m_edges.size() && m_edges[slot]) ++slot;
            if (slot < m_edges.size())
                m_edges[slot] = e;
            else
                m_edges.push_back(e);
            e = nullptr;
        }
        other->m_edges.clear();
    });
}

// ---- Joining ----------------------------------------------------------------------------------

void CGeometryOperation_List_Edges::Union0()
{
    for (size_t j = 0; j < m_edges.size(); ++j) {
        EDGE* a = m_edges[j];
        if (!a || a->m_count == 0) continue;
        bool joined = true;
        while (joined) {
            joined = false;
            // Starts over after every join, because the new end may fit a chain that was passed
            // before.
            for (size_t k = j + 1; k < m_edges.size(); ++k) {
                EDGE* b = m_edges[k];
                if (!b || b->m_count == 0) continue;
                if (Eq(a->Last(), b->First())) {
                    // The common point is stored once: 3 points and 4 points give 6.
                    a->Append(b->m_points + 1, b->m_count - 1, false);
                } else if (Eq(a->First(), b->Last())) {
                    a->Assign(b->m_points, b->m_count, a->m_points + 1, a->m_count - 1);
                } else if (Eq(a->Last(), b->Last())) {
                    b->Reverse();
                    a->Append(b->m_points + 1, b->m_count - 1, false);
                } else if (Eq(a->First(), b->First())) {
                    a->Reverse();
                    a->Append(b->m_points + 1, b->m_count - 1, false);
                } else {
                    continue;
                }
                // The appends above left the box alone, so it is widened here by that of b.
                a->m_rect.Resize(b->m_rect);
                delete b;
                m_edges[k] = nullptr;
                joined = true;
                break;
            }
        }
    }
}

CGisError* CGeometryOperation_List_Edges::UnionEdges_Level0()
{
    return Guard([&] { Union0(); });
}

// Cuts chains that pass through a point twice into separate loops. The entry keeps the loop; the
// remainder goes to the end of the list and is examined there in its turn.
void CGeometryOperation_List_Edges::Fix()
{
    for (size_t idx = 0; idx < m_edges.size(); ++idx) {
        for (;;) {
            EDGE* e = m_edges[idx];
            if (!e) break;
            const int n = e->m_count;
            int fi = -1, fk = -1;
            for (int i = 0; i < n && fi < 0; ++i)
                for (int k = i + 1; k <= n - 3; ++k)
                    if (Eq(e->m_points[i], e->m_points[k])) {
                        fi = i;
                        fk = k;
                        break;
                    }
            if (fi < 0) break;
            Owned rest = NewPiece(*e, e->m_flags);
            // For A B C D B E A the repeated point is B at 1 and 4: the remainder is A B E A and
            // the loop kept in the entry is B C D B. The search ends at n - 3, so the closing
            // point of a ring is not taken for a repeat.
            rest->Append(e->m_points, fi + 1);
            rest->Append(e->m_points + fk + 1, n - fk - 1);
            // Room is made before the entry is shortened; otherwise a failed push_back would lose
            // the remainder.
            m_edges.reserve(m_edges.size() + 1);
            e->Assign(e->m_points + fi, fk - fi + 1, nullptr, 0);
            m_edges.push_back(rest.release());
        }
    }
}

CGisError* CGeometryOperation_List_Edges::FixEdges()
{
    return Guard([&] { Fix(); });
}

CGisError* CGeometryOperation_List_Edges::UnionEdges(int type)
{
    return Guard([&] {
        Union0();
        // Type 2 ends with the joining and keeps open chains. For the others only closed chains of
        // at least three points, closing point included, survive.
        if (type == 2) return;
        Fix();
        for (EDGE*& e : m_edges)
            if (e && (!e->IsClosed() || e->m_count < 3)) {
                delete e;
                e = nullptr;
            }
    });
}

// Turns the chains into primitives, after the same joining as UnionEdges if join is set. For
// polygons it first works out which ring lies in which. The points are copied, so the chains stay
// in the list.
void CGeometryOperation_List_Edges::Build(std::vector<CVectorPrimitive*>* out, int type, bool join)
{
    if (join) {
        Union0();
        if (type != 2) {
            Fix();
            for (EDGE*& e : m_edges)
                if (e && (!e->IsClosed() || e->m_count < 3)) {
                    delete e;
                    e = nullptr;
                }
        }
    }
    const bool polygon = type == CVectorPrimitive::TYPE_POLYGON;
    if (polygon) {
        for (EDGE* x : m_edges) {
            if (!x || x->m_count < 2 || x->m_parent) continue;
            // Inside is judged by the middle of the first segment alone, so rings are expected not
            // to cross each other.
            const CVectorPoint mid = Midpoint(x->m_points[0], x->m_points[1]);
            for (EDGE* y : m_edges) {
                if (!y || y == x || y->m_count == 0 || !y->m_rect.IsCross(x->m_rect)) continue;
                const int n = y->IsClosed() ? y->m_count - 1 : y->m_count;
                if (CVectorPrimitive::IsPointInsideContour(y->m_points, n, mid) != POINT_INSIDE) continue;
                if (Reaches(y, x)) continue;  // rings that hold each other's midpoints: no cycle
                x->m_parent = y;
                break;
            }
        }
        // Every nested ring is attached directly to the outermost one. With C in B and B in A, A
        // becomes one primitive with three parts, and the search for parts below needs to look
        // only one level up.
        for (EDGE* x : m_edges)
            if (x && x->m_parent) x->m_parent = x->GetFinalParent();
    }
    // Polygon parts are stored without the repeated closing point, so a chain of five points gives
    // a part of four; polylines keep all their points.
    auto points = [polygon](const EDGE* e) { return polygon && e->IsClosed() ? e->m_count - 1 : e->m_count; };
    for (const EDGE* x : m_edges) {
        // A nested ring starts no primitive of its own, as it was or will be added as a part of
        // its outermost ring.
        if (!x || x->m_count == 0 || (polygon && x->m_parent)) continue;
        auto primitive = std::make_unique<CVectorPrimitive>();
        primitive->m_type = type;
        auto add = [&](const EDGE* e) {
            const int n = points(e);
            primitive->m_points.insert(primitive->m_points.end(), e->m_points, e->m_points + n);
            primitive->m_partSizes.push_back(n);
        };
        // The outer ring comes first, the rings inside it follow in list order.
        add(x);
        if (polygon)
            for (const EDGE* y : m_edges)
                if (y && y->m_parent == x && y->m_count > 0) add(y);
        // Makes the push_back below unable to throw after the primitive has been released.
        out->reserve(out->size() + 1);
        out->push_back(primitive.release());
    }
}

CGisError* CGeometryOperation_List_Edges::CreatePrimitives(std::vector<CVectorPrimitive*>* out, int type, bool join)
{
    if (!out) throw std::invalid_argument("CGeometryOperation_List_Edges::CreatePrimitives: no array");
    CGisError* error = Guard([&] { Build(out, type, join); });
    if (error) {
        // This covers primitives that were in out before the call as well, so it should be given
        // an array whose contents may be lost.
        for (CVectorPrimitive* p : *out) delete p;
        out->clear();
    }
    return error;
}
