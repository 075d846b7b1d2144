// Overlay engine: side coverage of the half-edges, result tracing and hole attachment.
#include "geoops/GeoOperations.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

using GPoint = CGeoOperations::CGPoint;
using GEdge = CGeoOperations::CGEdge;

constexpr double kTwoPi = 2 * std::numbers::pi;
constexpr int kMaxCopy = 256;  // above the edge limit of a point

// Counts the primitive's half-edges leaving the point. A ring passing through once has two, one
// forward and one back; more than two means the primitive meets itself here.
int CountWithId(const GPoint* p, int32_t id)
{
    int n = 0;
    for (int i = 0; i < p->edgeCount; ++i) n += p->edges[i]->contourId == id;
    return n;
}

int CountWithTarget(const GPoint* p, const GPoint* target)
{
    int n = 0;
    for (int i = 0; i < p->edgeCount; ++i) n += p->edges[i]->target == target;
    return n;
}

// Marks the whole bundle of coincident half-edges and their twins, so a border shared by several
// polygons is walked once, whichever end it is reached from.
void MarkUsedWithTarget(GPoint* p, const GPoint* target)
{
    for (int i = 0; i < p->edgeCount; ++i) {
        GEdge* e = p->edges[i];
        if (e->target != target) continue;
        e->flags |= CGeoOperations::EDGE_USED;
        e->twin->flags |= CGeoOperations::EDGE_USED;
    }
}

inline bool Known(const GEdge* e) { return e->flags & CGeoOperations::EDGE_KNOWN; }
inline bool Duplicate(const GEdge* e) { return e->flags & CGeoOperations::EDGE_DUPLICATE; }

}  // namespace

// ---- Own-side classification ------------------------------------------------------------------

int CGeoOperations::CalcLeftRight(CGSourceObject& source, CGContour& ring, int edge, int32_t& left, int32_t& right)
{
    const int n = int(ring.m_edges.size());
    int idx = edge;
    // If the midpoint test of an edge is undecided, the following edges are tried, since the
    // inside stays on the same side along a ring. The result is 1 when decided, 0 when the walk
    // meets a self-contact and -1 when the whole ring gave no answer.
    for (int attempt = 0; attempt < n; ++attempt) {
        if (attempt > 0) {
            idx = (idx + 1) % n;
            // Beyond a point where the primitive meets itself the sides may change, so an answer
            // found there could not be carried back to the edge asked for.
            if (CountWithId(ring[size_t(idx)], ring.m_contourId) > 2) {
                left = right = 0;
                return 0;
            }
        }
        const CGPoint* a = ring[size_t(idx)];
        const CGPoint* b = ring.m_edges[size_t(idx)]->target;
        const double dx = b->x - a->x, dy = b->y - a->y;
        const double length = std::sqrt(dx * dx + dy * dy);
        const double mx = a->x + 0.5 * dx, my = a->y + 0.5 * dy;
        // Dividing by the length makes the step off the edge independent of it: at midpoint (3,4)
        // it is 8 * 1e-12 = 8e-12. It grows with the coordinates so that it is not lost in
        // rounding.
        const double d = (std::fabs(mx) + std::fabs(my) + 1) * 1e-12 / length;
        // The left probe is moved along (-dy, dx): for an edge running in +x it lies above the
        // edge. A probe on a border returns -1 and makes the pair undecided.
        const int l = source.IsPointInside(mx - d * dy, my + d * dx);
        const int r = source.IsPointInside(mx + d * dy, my - d * dx);
        if (l >= 0 && r >= 0 && l != r) {
            left = int32_t(l);
            right = int32_t(r);
            return 1;
        }
    }
    return -1;
}

bool CGeoOperations::CalcEdges(CGSourceObject& source)
{
    // Sides 0 and 1 belong to group 1, sides 2 and 3 to the other group. Just one pair is written
    // here, so the other keeps its value.
    const int base = source.m_group == 1 ? 0 : 2;
    // Runs backwards because rings may be erased on the way.
    for (size_t r = source.m_rings.size(); r-- > 0;) {
        CGContour& ring = *source.m_rings[r];
        int32_t left = 0, right = 0;
        bool dropped = false;
        for (size_t k = 0; k < ring.m_edges.size(); ++k) {
            // The sides found for one edge hold for the next ones up to a point where the
            // primitive meets itself; only there, and at the start, is the costly inside test
            // repeated.
            if (k == 0 || CountWithId(ring[k], ring.m_contourId) > 2) {
                if (CalcLeftRight(source, ring, int(k), left, right) < 0) {
                    dropped = true;
                    break;
                }
            }
            GEdge* e = ring.m_edges[k];
            e->sides[base] = left;
            e->sides[base + 1] = right;
            // The twin runs the other way, so its left is this edge's right.
            e->twin->sides[base] = right;
            e->twin->sides[base + 1] = left;
        }
        if (dropped) {
            // The result stands without the ring, but it is counted as an inconsistency.
            RecordError(ring.empty() ? nullptr : ring.front());
            delete source.m_rings[r];
            source.m_rings.erase(source.m_rings.begin() + ptrdiff_t(r));
        }
    }
    // False tells the caller that no ring of the source is left.
    return !source.m_rings.empty();
}

// ---- Coincident segments of one primitive -----------------------------------------------------

bool CGeoOperations::MakeContourFromPoint(CGPoint* point, int32_t contourId, CGContour& ring)
{
    // Follows unused edges of one primitive until the walk returns to the start. Each step uses up
    // an edge, so the walk ends. It fills the points and the box of the ring but not m_edges.
    CGPoint* cur = point;
    for (;;) {
        GEdge* next = nullptr;
        for (int i = 0; i < cur->edgeCount && !next; ++i) {
            GEdge* e = cur->edges[i];
            if (!(e->flags & EDGE_USED) && e->contourId == contourId) next = e;
        }
        if (!next) {
            // Finding no edge at the start just means the point is used up. Running out of edges
            // in mid-walk means the graph is not closed there, which is recorded.
            if (!ring.empty()) RecordError(cur);
            return false;
        }
        next->flags |= EDGE_USED;
        next->twin->flags |= EDGE_USED;
        if (ring.empty()) {
            ring.push_back(point);
            ring.GrowBox(point, m_tolerance);
        }
        // The ring is stored open, so the start point is not added a second time.
        if (next->target == point) return true;
        cur = next->target;
        ring.push_back(cur);
        ring.GrowBox(cur, m_tolerance);
    }
}

// Clears the marks that rebuilding the rings left behind; result tracing uses the same flag and
// would otherwise skip these edges.
void CGeoOperations::MarkEdgesUnused(CGSourceObject& source)
{
    for (CGContour* ring : source.m_rings)
        for (CGPoint* p : *ring)
            for (int i = 0; i < p->edgeCount; ++i) {
                GEdge* e = p->edges[i];
                if (e->contourId != ring->m_contourId) continue;
                e->flags &= ~EDGE_USED;
                e->twin->flags &= ~EDGE_USED;
            }
}

void CGeoOperations::MarkAllEdgesUnused()
{
    ForEachPoint([](CGPoint* n) {
        for (int i = 0; i < n->edgeCount; ++i) n->edges[i]->flags &= ~EDGE_USED;
    });
}

// Two coincident segments of one primitive cancel each other, as both sides then belong to the
// same area. They are removed in pairs, so of three one stays, and the rings are traced anew from
// the remaining edges.
void CGeoOperations::RemoveSelfCoincidentEdges()
{
    for (CGSourceObject* source : m_sources) {
        bool removed = false;
        bool open = false;
        for (CGContour* ring : source->m_rings) {
            open = open || ring->m_open;
            const int32_t id = ring->m_contourId;
            for (CGPoint* p : *ring) {
                if (p->edgeCount <= 1) continue;
                for (int i = p->edgeCount - 1; i >= 0; --i) {
                    if (i >= p->edgeCount) continue;
                    GEdge* e = p->edges[i];
                    if (e->contourId != id) continue;
                    for (int j = 0; j < i; ++j) {
                        GEdge* f = p->edges[j];
                        if (f->contourId != id || f->target != e->target) continue;
                        RemoveSegment(e);
                        RemoveSegment(f);
                        removed = true;
                        // The removals have changed the edge list, so the scan starts again from
                        // its new last entry after the loop's decrement.
                        i = p->edgeCount;
                        break;
                    }
                }
            }
        }
        // Without removals the rings are still right, and a primitive with an open line cannot be
        // rebuilt as closed rings.
        if (!removed || open) continue;
        std::vector<CGContour*> rebuilt;
        const int32_t id = source->m_rings.empty() ? 0 : source->m_rings.front()->m_contourId;
        for (CGContour* old : source->m_rings) {
            for (CGPoint* p : *old) {
                // Several rings may pass through one point, so it is traced until no unused edge
                // of the primitive is left.
                for (;;) {
                    auto* ring = new CGContour;
                    ring->m_contourId = id;
                    if (!MakeContourFromPoint(p, id, *ring)) {
                        delete ring;
                        break;
                    }
                    rebuilt.push_back(ring);
                }
            }
        }
        // The old rings supplied the starting points and can go only now; the points themselves
        // live in the arena.
        for (CGContour* old : source->m_rings) delete old;
        source->m_rings = std::move(rebuilt);
        // The box is built afresh because a removed segment may have been what reached furthest
        // out.
        for (int i = 0; i < 4; ++i) source->m_box[i] = i < 2 ? 1e308 : -1e308;
        for (CGContour* ring : source->m_rings)
            for (int i = 0; i < 4; ++i)
                source->m_box[i] = i < 2 ? std::min(source->m_box[i], ring->m_box[i])
                                         : std::max(source->m_box[i], ring->m_box[i]);
        MarkEdgesUnused(*source);
    }
}

// ---- Containment counts -----------------------------------------------------------------------

void CGeoOperations::BuildSourceIndex()
{
    // Set even if no grid is made: up to 32 sources the grid stays empty and the count goes
    // through the whole list. The index holds list positions, so it is valid only while the
    // sources and their boxes stay unchanged.
    m_gridBuilt = true;
    const size_t n = m_sources.size();
    if (n <= 32) return;
    double box[4] = {1e308, 1e308, -1e308, -1e308};
    for (const CGSourceObject* s : m_sources) {
        box[0] = std::min(box[0], s->m_box[0]);
        box[1] = std::min(box[1], s->m_box[1]);
        box[2] = std::max(box[2], s->m_box[2]);
        box[3] = std::max(box[3], s->m_box[3]);
    }
    // The root of the source count gives about as many cells as sources: 100 sources make a 10 by
    // 10 grid.
    const int side = std::clamp(int(std::sqrt(double(n))), 1, 1024);
    m_gridSize[0] = m_gridSize[1] = side;
    m_gridMin[0] = box[0];
    m_gridMin[1] = box[1];
    // The lower bound avoids a division by zero when the boxes have no extent along an axis.
    m_gridCell[0] = std::max((box[2] - box[0]) / side, 1e-300);
    m_gridCell[1] = std::max((box[3] - box[1]) / side, 1e-300);
    m_sourceGrid.assign(size_t(side) * size_t(side), {});
    auto cell = [&](double v, int axis) {
        // The upper edge falls just outside the grid and is pulled back: for an extent of 0 to 100
        // and 10 cells, 100 gives 10 and becomes 9.
        return std::clamp(int((v - m_gridMin[axis]) / m_gridCell[axis]), 0, side - 1);
    };
    // A source is entered in each cell its box overlaps, so a lookup needs to read a single cell.
    for (size_t i = 0; i < n; ++i) {
        const double* b = m_sources[i]->m_box;
        for (int y = cell(b[1], 1); y <= cell(b[3], 1); ++y)
            for (int x = cell(b[0], 0); x <= cell(b[2], 0); ++x)
                m_sourceGrid[size_t(y) * size_t(side) + size_t(x)].push_back(int32_t(i));
    }
}

void CGeoOperations::CountExteriorPolygons(double x, double y, int& group1, int& group2)
{
    group1 = group2 = 0;
    if (!m_gridBuilt) BuildSourceIndex();
    auto count = [&](const CGSourceObject* s) {
        // Only strict containment counts. A source whose border runs through the point returns -1
        // and is left out; its coverage comes from its own edges in ProcessPoint.
        if (s->IsPointInside(x, y) != 1) return;
        if (s->m_group == 1)
            ++group1;
        else
            ++group2;
    };
    if (m_sourceGrid.empty()) {
        for (const CGSourceObject* s : m_sources) count(s);
        return;
    }
    // Floor instead of a plain conversion, which would turn -0.5 into cell 0 and hide that the
    // point lies outside.
    const int cx = int(std::floor((x - m_gridMin[0]) / m_gridCell[0]));
    const int cy = int(std::floor((y - m_gridMin[1]) / m_gridCell[1]));
    if (cx < 0 || cy < 0 || cx >= m_gridSize[0] || cy >= m_gridSize[1]) {
        // Outside every box but on its edge: the border cells hold the candidates.
        const int bx = std::clamp(cx, 0, m_gridSize[0] - 1), by = std::clamp(cy, 0, m_gridSize[1] - 1);
        for (int32_t i : m_sourceGrid[size_t(by) * size_t(m_gridSize[0]) + size_t(bx)]) count(m_sources[size_t(i)]);
        return;
    }
    for (int32_t i : m_sourceGrid[size_t(cy) * size_t(m_gridSize[0]) + size_t(cx)]) count(m_sources[size_t(i)]);
}

// ---- Point processing -------------------------------------------------------------------------

void CGeoOperations::ProcessPoint(CGPoint* point)
{
    // Tracing reaches a point many times, but the counts below are added in place and must be
    // applied once.
    if (point->flags & 1) return;
    point->flags |= 1;
    const int n = point->edgeCount;
    if (n == 0) return;
    GEdge** list = point->edges;
    // 1. Angles of the edges not yet known.
    for (int i = 0; i < n; ++i) {
        GEdge* e = list[i];
        // A known edge was reached from its other end, where its angle was set as that of the
        // twin.
        if (Known(e)) continue;
        const double dx = e->target->x - point->x, dy = e->target->y - point->y;
        const double length = std::sqrt(dx * dx + dy * dy);
        double angle = 0;
        if (length != 0) {
            // The sine alone leaves two candidates, and the sign of dx decides. Direction (-0.8,
            // 0.6) gives pi - 0.6435 = 2.498; direction (1, -1) gives -pi/4 + 2 pi = 5.498.
            const double s = dy / length;
            if (dx < 0)
                angle = std::numbers::pi - std::asin(s);
            else if (s >= 0)
                angle = std::asin(s);
            else
                angle = std::asin(s) + kTwoPi;
        }
        e->angle = angle;
        double back = angle + std::numbers::pi;
        if (back >= kTwoPi) back -= kTwoPi;
        e->twin->angle = back;
    }
    // 2. Stable exchange sort by angle.
    for (int i = 1; i < n; ++i)
        for (int j = i; j > 0 && list[j - 1]->angle > list[j]->angle; --j) std::swap(list[j - 1], list[j]);
    // 3. Angles just below a full turn count as 0.
    for (int guard = 0; guard < n && kTwoPi - list[n - 1]->angle <= 2e-9; ++guard) {
        // Rounding can put one edge of a coincident bundle just below a full turn and the others
        // at 0. Moving it to the front brings the bundle together again for step 6.
        GEdge* last = list[n - 1];
        for (int j = n - 1; j > 0; --j) list[j] = list[j - 1];
        list[0] = last;
        last->angle = 0;
    }
    bool anyKnown = false;
    for (int i = 0; i < n; ++i) anyKnown = anyKnown || Known(list[i]);
    if (anyKnown) {
        // 4. Carry the coverage around the point from every known edge.
        for (int hi = 0; hi < n; ++hi) {
            GEdge* h = list[hi];
            if (!Known(h) || Duplicate(h)) continue;
            // The edges are in counter-clockwise order, so the area left of h is also the area
            // right of the next edge.
            int c1 = h->sides[0], c2 = h->sides[2];
            // The walk goes as far as n so that it ends on h itself and checks the full turn.
            // After the first round the unflagged edges are known, and later rounds just compare.
            for (int step = 1; step <= n; ++step) {
                GEdge* t = list[(hi + step) % n];
                if (Duplicate(t)) continue;
                if (!Known(t)) {
                    // Until now the sides hold the polygon's own coverage, and their difference is
                    // what crossing the edge adds. Arriving with c1 = 1 at an edge with own left 1
                    // and right 0 gives right 1 and left 2.
                    const int d1 = t->sides[0] - t->sides[1], d2 = t->sides[2] - t->sides[3];
                    t->sides[1] = int32_t(c1);
                    t->sides[3] = int32_t(c2);
                    c1 += d1;
                    c2 += d2;
                    t->sides[0] = int32_t(c1);
                    t->sides[2] = int32_t(c2);
                    t->flags |= EDGE_KNOWN;
                    if (c1 < 0 || c2 < 0) RecordError(point);
                } else {
                    bool bad = t->sides[1] != c1 || t->sides[3] != c2;
                    c1 += t->sides[0] - t->sides[1];
                    c2 += t->sides[2] - t->sides[3];
                    bad = bad || t->sides[0] != c1 || t->sides[2] != c2;
                    if (bad) RecordError(point);
                }
            }
        }
    } else {
        // 5. First point of a component: containing polygons plus the other rings' coverage.
        int c1 = 0, c2 = 0;
        CountExteriorPolygons(point->x, point->y, c1, c2);
        // The own sides are saved first, because the loop below changes them while still needing
        // the original values.
        int32_t copy[kMaxCopy][4];
        for (int i = 0; i < n; ++i)
            for (int k = 0; k < 4; ++k) copy[i][k] = list[i]->sides[k];
        for (int i = 0; i < n; ++i) {
            if (Known(list[i])) continue;
            const int32_t c = list[i]->contourId;
            // Edge i is the first of its contour in angular order, so the sectors before it have
            // the coverage on its right.
            int run1 = copy[i][1], run2 = copy[i][3];
            for (int j = 0; j < n; ++j) {
                GEdge* e = list[j];
                if (e->contourId == c) {
                    e->sides[0] = int32_t(e->sides[0] + c1);
                    e->sides[1] = int32_t(e->sides[1] + c1);
                    e->sides[2] = int32_t(e->sides[2] + c2);
                    e->sides[3] = int32_t(e->sides[3] + c2);
                    e->flags |= EDGE_KNOWN;
                    // Past an edge of this contour its left coverage applies to the edges that
                    // follow. With A at 0 degrees (left 1, right 0), B at 45 (left 1, right 0) and
                    // A at 90 (left 0, right 1), B gains 1 and ends with left 2, right 1.
                    run1 = copy[j][0];
                    run2 = copy[j][2];
                } else {
                    e->sides[0] = int32_t(e->sides[0] + run1);
                    e->sides[1] = int32_t(e->sides[1] + run1);
                    e->sides[2] = int32_t(e->sides[2] + run2);
                    e->sides[3] = int32_t(e->sides[3] + run2);
                }
            }
        }
    }
    // 6. Coincident half-edges share the counts of the whole run.
    for (int i = 0; i < n;) {
        GEdge* m = list[i];
        if (Duplicate(m)) {
            ++i;
            continue;
        }
        int j = i + 1, last = -1;
        for (; j < n; ++j) {
            GEdge* t = list[j];
            if (Duplicate(t)) continue;
            if (t->target != m->target) break;
            last = j;
        }
        if (last >= 0) {
            // The run acts as one edge: right of its first member, left of its last. For two
            // neighbours sharing a border, right 1 left 2 followed by right 2 left 1 becomes right
            // 1 left 1, which is no border in a union.
            m->sides[0] = list[last]->sides[0];
            m->sides[2] = list[last]->sides[2];
            for (int k = i + 1; k < j; ++k) {
                GEdge* t = list[k];
                if (t->target != m->target) continue;
                if (!Duplicate(t)) {
                    t->flags |= EDGE_DUPLICATE;
                    t->twin->flags |= EDGE_DUPLICATE;
                }
                for (int s = 0; s < 4; ++s) t->sides[s] = m->sides[s];
            }
        }
        i = j;
    }
    // 7. Twins take the counts mirrored.
    int sum1 = 0, sum2 = 0;
    for (int i = 0; i < n; ++i) {
        GEdge* e = list[i];
        GEdge* t = e->twin;
        t->sides[0] = e->sides[1];
        t->sides[1] = e->sides[0];
        t->sides[2] = e->sides[3];
        t->sides[3] = e->sides[2];
        // This seeds the other end of the edge: when the trace gets there, step 4 finds a known
        // edge and needs no containment count.
        t->flags |= EDGE_KNOWN;
        e->flags |= EDGE_KNOWN;
        if (!Duplicate(e)) {
            sum1 += e->sides[1] - e->sides[0];
            sum2 += e->sides[3] - e->sides[2];
        }
    }
    // 8. A full turn must come back to the same coverage.
    if (sum1 != 0 || sum2 != 0) RecordError(point);
}

// ---- Tracing ----------------------------------------------------------------------------------

bool CGeoOperations::PassesStart(const CGEdge* e, int code, const CGPoint* at) const
{
    // An edge belongs to the result's border when exactly one side is in the result. Codes 1 and
    // 32 ask for any coverage, 2 for group 1 without group 2, 4 for both groups and 16 for more
    // than one polygon. For code 2, left (1, 0) and right (1, 1) pass.
    const int L1 = e->sides[0], R1 = e->sides[1], L2 = e->sides[2], R2 = e->sides[3];
    const int L = L1 + L2, R = R1 + R2;
    switch (code) {
    case 1:
    case 32:
        return (L != 0) != (R != 0);
    case 2:
        return ((L1 != 0 && L2 == 0) != (R1 != 0 && R2 == 0));
    case 4:
        return ((L1 != 0 && L2 != 0) != (R1 != 0 && R2 != 0));
    case 16:
        return (L > 1) != (R > 1);
    case 64:
        // This code ignores the sides: an edge lying exactly twice between two points is a matched
        // border and is left out, while single edges and triples pass.
        return CountWithTarget(at, e->target) != 2;
    default:
        return false;
    }
}

// Adds to the start test that the result stays on the same side as at the start edge, so the trace
// does not run back along the wrong side of a border.
bool CGeoOperations::PassesNext(const CGEdge* e, int code, bool orientation, const CGPoint* at) const
{
    const int L1 = e->sides[0], R1 = e->sides[1], L2 = e->sides[2], R2 = e->sides[3];
    const int L = L1 + L2, R = R1 + R2;
    switch (code) {
    case 1:
    case 32:
        return (L != 0) != (R != 0) && (L != 0) == orientation;
    case 2: {
        const bool li = L1 != 0 && L2 == 0, ri = R1 != 0 && R2 == 0;
        return li != ri && li == orientation;
    }
    case 4: {
        const bool li = L1 != 0 && L2 != 0, ri = R1 != 0 && R2 != 0;
        return li != ri && li == orientation;
    }
    case 16:
        // Code 16 compares with m_startSide, set from the start edge, instead of the orientation
        // argument: 1 if the left is covered more than once, 2 if the right is.
        return (L > 1) != (R > 1) && (L > 1 ? 1 : 2) == m_startSide;
    case 64:
        return CountWithTarget(at, e->target) != 2;
    default:
        return false;
    }
}

// Returns false when P has no starting edge left. True comes with a finished ring, or with an
// empty one if the trace broke off, so the caller has to check for that and go on asking.
bool CGeoOperations::MakeResultContourFromPoint(CGPoint* P, CGContour& ring, int code, bool& orientation)
{
    orientation = false;
    if (code != 64) ProcessPoint(P);
    GEdge* start = nullptr;
    for (int i = 0; i < P->edgeCount && !start; ++i) {
        GEdge* e = P->edges[i];
        if (e->flags & EDGE_USED) continue;
        const bool pass = PassesStart(e, code, P);
        // The bundle is used up even if it fails the test. That test is symmetric in left and
        // right, so the other end would reject it as well.
        MarkUsedWithTarget(P, e->target);
        if (pass) start = e;
    }
    if (!start) return false;
    const int L1 = start->sides[0], L2 = start->sides[2];
    switch (code) {
    case 1:
    case 32:
        orientation = L1 + L2 != 0;
        break;
    case 2:
        orientation = L1 != 0 && L2 == 0;
        break;
    case 4:
        orientation = L1 != 0 && L2 != 0;
        break;
    case 16:
        m_startSide = L1 + L2 > 1 ? 1 : 2;
        break;
    default:
        break;
    }
    ring.clear();
    ring.push_back(P);
    ring.GrowBox(P, m_tolerance);
    GEdge* cur = start;
    for (;;) {
        CGPoint* C = cur->target;
        // The point's side counts have to be complete before an edge leaving it can be chosen.
        if (code != 64) ProcessPoint(C);
        if (C == P) return true;
        ring.push_back(C);
        ring.GrowBox(C, m_tolerance);
        GEdge* next = nullptr;
        // Staying on the contour just followed comes first; the second loop changes to another
        // contour where the result's border does.
        for (int i = 0; i < C->edgeCount && !next; ++i) {
            GEdge* e = C->edges[i];
            if (!(e->flags & EDGE_USED) && e->contourId == cur->contourId && PassesNext(e, code, orientation, C))
                next = e;
        }
        for (int i = 0; i < C->edgeCount && !next; ++i) {
            GEdge* e = C->edges[i];
            if (!(e->flags & EDGE_USED) && PassesNext(e, code, orientation, C)) next = e;
        }
        // A border that cannot be continued yields no ring. Returning true lets the caller try the
        // remaining edges of the starting point.
        if (!next) {
            RecordError(C);
            ring.clear();
            return true;
        }
        MarkUsedWithTarget(C, next->target);
        cur = next;
    }
}

void CGeoOperations::PlaceRing(CGContour* ring, int code, bool orientation)
{
    // The signed area is positive counter-clockwise, so s is negative then. A counter-clockwise
    // ring with the result on its left encloses it and is an outer ring; a clockwise one with the
    // result on its left surrounds a hole.
    const double s = -ring->CalcArea(false);
    ring->m_area = std::fabs(s);
    ring->m_hole = orientation == (s >= 0);
    // Takes over the ring: codes 16 and 64 list each ring as outer whatever its hole flag says,
    // and code 32 keeps the holes and deletes the rest.
    if (code == 16 || code == 64) {
        m_outer.push_back(ring);
    } else if (code == 32) {
        if (ring->m_hole)
            m_holes.push_back(ring);
        else
            delete ring;
    } else {
        (ring->m_hole ? m_holes : m_outer).push_back(ring);
    }
}

void CGeoOperations::DoOperationInternal(int code)
{
    auto* ring = new CGContour;
    for (CGSourceObject* source : m_sources)
        for (CGContour* src : source->m_rings)
            for (size_t k = 0; k < src->size(); ++k) {
                CGPoint* p = (*src)[k];
                bool orientation = false;
                // Several result rings may start at one point, so it is asked until no edge there
                // is left to start from. An empty ring from a broken trace is reused for the next
                // attempt.
                while (MakeResultContourFromPoint(p, *ring, code, orientation)) {
                    if (ring->empty()) continue;
                    PlaceRing(ring, code, orientation);
                    ring = new CGContour;
                }
            }
    delete ring;
}

// Gives each hole to the smallest outer ring around it. With outer areas 100 and 40 both
// containing a hole of area 6, the one of 40 gets it.
void CGeoOperations::AttachHoles()
{
    std::vector<CGContour*> border;
    for (CGContour* H : m_holes) {
        if (H->empty()) continue;
        const CGPoint* F = H->front();
        CGContour* inside = nullptr;
        border.clear();
        for (CGContour* O : m_outer) {
            // An outer ring must be larger than the hole to contain it; this also spares the point
            // test for small rings.
            if (!(O->m_area > H->m_area)) continue;
            const int r = O->IsPointInside(F->x, F->y);
            if (r < 0)
                border.push_back(O);
            else if (r == 1 && (!inside || O->m_area < inside->m_area))
                inside = O;
        }
        if (border.empty()) {
            if (inside)
                inside->m_children.push_back(H);
            else
                RecordError(const_cast<CGPoint*>(F));
            continue;
        }
        // The first point lies on the border of these candidates and decides nothing, so further
        // points of the hole rule out the rings they are outside of, until one is left.
        for (size_t k = 1; k < H->size() && border.size() > 1; ++k) {
            const CGPoint* p = (*H)[k];
            std::erase_if(border, [&](const CGContour* O) { return O->IsPointInside(p->x, p->y) == 0; });
        }
        // If no candidate or several remain, the hole gets no parent and the place is recorded as
        // an inconsistency.
        if (border.size() == 1)
            border.front()->m_children.push_back(H);
        else
            RecordError(const_cast<CGPoint*>(F));
    }
}
