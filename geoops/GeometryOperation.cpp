// Divisions of polygons and polylines by a cutting polyline, and the other operations of the
// edge-list overlay.
#include "geoops/GeometryOperation.h"

#include "foundation/error/GisError.h"
#include "model/primitives/VectorPrimitive.h"

#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <numbers>
#include <stdexcept>

using EDGE = CGeometryOperation_EDGE;
using LIST = CGeometryOperation_List_Edges;

namespace {

// Exact comparison, with no tolerance. A point whose x is NaN equals nothing, not even itself, and
// the junction markers of DividePolyline_ForRegion rely on that.
bool Eq(const CVectorPoint& a, const CVectorPoint& b) { return a.x == b.x && a.y == b.y; }

// Primitives made by a step; deleted unless handed on.
struct SPrimitives {
    std::vector<CVectorPrimitive*> list;
    SPrimitives() = default;
    SPrimitives(const SPrimitives&) = delete;
    SPrimitives& operator=(const SPrimitives&) = delete;
    ~SPrimitives()
    {
        for (CVectorPrimitive* p : list) delete p;
    }
    // Appends all to out (all or none) and forgets them.
    void MoveTo(std::vector<CVectorPrimitive*>* out)
    {
        // Reserving first means the insert of plain pointers cannot fail for lack of memory. Each
        // primitive therefore has exactly one owner: this struct if reserve throws, the caller's
        // array afterwards.
        out->reserve(out->size() + list.size());
        out->insert(out->end(), list.begin(), list.end());
        list.clear();
    }
};

// Runs a step with exceptions: memory failures become the out-of-memory error, a raised error
// is returned; the working lists are freed either way.
template <class F>
CGisError* Run(LIST& a, LIST& b, F step)
{
    // Errors reach this point in two ways, as the step's return value or as a thrown CGisError
    // pointer, and both leave as a return value. Null means success, including the case where the
    // step found nothing to do.
    CGisError* error = nullptr;
    try {
        error = step();
    } catch (CGisError* e) {
        error = e;
    } catch (const std::bad_alloc&) {
        error = CGisError::OutOfMemory();
    }
    a.FreeList();
    b.FreeList();
    return error;
}

// A marker keeps NaN in x and, in its value field, the index of the saved point in the junctions
// array.
bool IsMarker(const CVectorPoint& p) { return std::isnan(p.x); }

}  // namespace

// Both lists are given the address of the same tolerance, so a later CreateTolerance call changes
// the value for the two together.
CGeometryOperation::CGeometryOperation() : m_listA(&m_tolerance), m_listB(&m_tolerance) {}

CGeometryOperation::~CGeometryOperation()
{
    m_listA.FreeList();
    m_listB.FreeList();
}

// A null box resets the tolerance to 0.001. A real box can only lower it, so calling this for
// several boxes leaves the finest tolerance that one of them asks for.
void CGeometryOperation::CreateTolerance(const DRECT* box)
{
    if (!box) {
        m_tolerance.value = 0.001;
        m_tolerance.square = 1e-6;
        return;
    }
    // The shorter side decides. Between 0.01 and 100000 the tolerance grows linearly from 1e-6 to
    // 0.001, meeting the fixed values at both ends. A shorter side of 100 gives 1e-6 + 99.99 *
    // 9.99e-4 / 99999.99, about 2e-6.
    const double s = std::min(box->xmax - box->xmin, box->ymax - box->ymin);
    double candidate;
    if (s > 100000)
        candidate = 0.001;
    else if (s < 0.01)
        candidate = 1e-6;
    else
        candidate = 1e-6 + (s - 0.01) * 9.99e-4 / 99999.99;
    // Zero counts as not yet set. Without this substitution the minimum below would stay at zero
    // for good.
    const double current = m_tolerance.value == 0 ? 0.001 : m_tolerance.value;
    m_tolerance.value = std::min(candidate, current);
    m_tolerance.square = m_tolerance.value * m_tolerance.value;
}

// ---- Division of a polyline -------------------------------------------------------------------

CGisError* CGeometryOperation::DividePolyline_ForPolyline(CVectorPrimitive* polyline, CVectorPrimitive* knife,
                                                          std::vector<CVectorPrimitive*>* out, bool* changed)
{
    if (changed) *changed = false;
    // This check stands outside Run, so a missing argument leaves as an exception and not as a
    // returned CGisError. The changed flag has already been cleared by then.
    if (!polyline || !knife || !out)
        throw std::invalid_argument("CGeometryOperation::DividePolyline_ForPolyline: missing argument");
    return Run(m_listA, m_listB, [&]() -> CGisError* {
        LIST& a = m_listA;
        LIST& b = m_listB;
        // The last argument is false for lines; the calls in this class that load polygon rings
        // pass true.
        if (CGisError* e = a.CreateEdges(polyline, 0, false)) return e;
        if (CGisError* e = b.CreateEdges(knife, EDGE::FLAG_CUTTER, false)) return e;
        bool c1 = false, c2 = false, c3 = false, c4 = false;
        // The order matters: points are matched in both directions first, then equal runs, then
        // crossings, each call working on what the previous ones left in the lists. Four separate
        // flags record whether one of them found contact.
        a.SearchPoints(&b, &c1);
        b.SearchPoints(&a, &c2);
        a.SelectEqual(&b, 10, &c3);
        b.Cross(&a, &c4);
        // With no contact the knife misses the polyline: out stays untouched and changed stays
        // false, so the caller keeps the original.
        if (!c1 && !c2 && !c3 && !c4) return nullptr;
        SPrimitives pieces;
        // Only the polyline's list is turned into primitives; the knife's list served for cutting
        // alone. The final false asks for separate pieces, where JoinPolyline passes true to have
        // them joined.
        if (CGisError* e = a.CreatePrimitives(&pieces.list, CVectorPrimitive::TYPE_POLYLINE, false)) return e;
        pieces.MoveTo(out);
        if (changed) *changed = true;
        return nullptr;
    });
}

// ---- Division of a polygon --------------------------------------------------------------------

CGisError* CGeometryOperation::DividePolyline_ForRegion(CVectorPrimitive* polygon, CVectorPrimitive* knife,
                                                        std::vector<CVectorPrimitive*>* out, bool* changed)
{
    if (changed) *changed = false;
    if (!polygon || !knife || !out)
        throw std::invalid_argument("CGeometryOperation::DividePolyline_ForRegion: missing argument");
    return Run(m_listA, m_listB, [&]() -> CGisError* {
        LIST& a = m_listA;
        LIST& b = m_listB;
        // 1-2: rings run clockwise, holes counter-clockwise.
        if (CGisError* e = a.CreateEdges(polygon, 0, true)) return e;
        // With this orientation the polygon's interior lies on the same side of every ring. Step 9
        // depends on it, because ring pieces are followed only forwards, while knife pieces are
        // offered in both directions.
        for (EDGE* ring : a.m_edges) {
            if (!ring) continue;
            ring->CalcParam(polygon);
            // An outer ring that is not clockwise has both flags false, and a clockwise hole has
            // both true, so equality means the wrong direction. The flag is flipped together with
            // the points to keep the two in agreement.
            if (ring->m_hole == ring->m_clockwise) {
                ring->Reverse();
                ring->m_clockwise = !ring->m_clockwise;
            }
            ring->m_flags = 0;
        }
        if (CGisError* e = b.CreateEdges(knife, EDGE::FLAG_CUTTER, false)) return e;

        // 3: cut both at shared points and crossings.
        bool moved = false, any = false;
        a.SearchPoints(&b, &moved);
        // The copy holds the rings as they stand after their own point search and before the later
        // calls cut them further. It is made only if that search reported a change; otherwise
        // MarkEdges receives null and has just the polygon.
        std::unique_ptr<LIST> copy;
        if (moved) {
            copy.reset(a.CreateCopy());
            if (!copy) return CGisError::OutOfMemory();
        }
        b.SearchPoints(&a, &any);
        a.SelectEqual(&b, 10, &any);
        b.Cross(&a, &any);

        // 4-5: keep the knife pieces inside the polygon (and shared runs).
        b.MarkEdges(polygon, copy.get());
        bool inside = false;
        // Slots in an edge list can be null, which is why the loops over these lists test for it
        // before using an edge.
        for (size_t i = 0; i < b.m_edges.size(); ++i) {
            EDGE* k = b.m_edges[i];
            if (!k) continue;
            if (k->m_count == 0 || !(k->m_flags & (EDGE::FLAG_INSIDE | EDGE::FLAG_SHARED))) {
                b.DeleteEdge(int(i));
                continue;
            }
            // Shared runs are kept but do not count here. A knife that only follows the boundary
            // has no piece inside, so the polygon is left undivided.
            inside |= (k->m_flags & EDGE::FLAG_INSIDE) != 0;
        }
        if (!inside) return nullptr;

        // 6: ring ends where a knife piece ends become markers; knife pieces that do not meet the
        // rings at both ends go.
        std::vector<CVectorPoint> junctions;
        bool knifeLeft = false;
        for (size_t i = 0; i < b.m_edges.size(); ++i) {
            EDGE* k = b.m_edges[i];
            if (!k) continue;
            const CVectorPoint kFirst = k->First(), kLast = k->Last();
            bool metFirst = false, metLast = false;
            for (EDGE* r : a.m_edges) {
                if (!r || r->m_count == 0) continue;
                // Both ends of each ring piece are compared with both ends of the knife piece. The
                // two knife ends may be met by different ring pieces, and a closed knife piece can
                // have both met by a single point.
                for (CVectorPoint* end : {&r->m_points[0], &r->m_points[r->m_count - 1]}) {
                    if (IsMarker(*end)) continue;
                    const bool f = Eq(*end, kFirst), l = Eq(*end, kLast);
                    if (!f && !l) continue;
                    metFirst |= f;
                    metLast |= l;
                    junctions.push_back(*end);
                    // NaN keeps this end from matching another point, so Union0 cannot join the
                    // ring across the junction. The value field takes the index of the point just
                    // saved: the first junction gets 0, the next 1.
                    end->x = std::numeric_limits<double>::quiet_NaN();
                    end->value = int64_t(junctions.size() - 1);
                }
            }
            if (metFirst && metLast)
                knifeLeft = true;
            else
                b.DeleteEdge(int(i));
        }
        // A knife that reaches the rings at one end only divides nothing, even where it marked them.
        if (!knifeLeft) return nullptr;

        // 7: ring pieces join again at ordinary points.
        a.Union0();
        for (EDGE* r : a.m_edges) {
            if (!r) continue;
            // Joining can change where a point sits within its piece, so the whole piece is
            // scanned for markers and not just its ends. The rectangle is then recalculated from
            // real coordinates, without NaN.
            for (int i = 0; i < r->m_count; ++i)
                if (IsMarker(r->m_points[i])) r->m_points[i] = junctions[size_t(r->m_points[i].value)];
            r->CalcRect();
        }

        // 8: each knife piece both ways.
        for (EDGE* k : b.m_edges) {
            if (!k) continue;
            // The cut becomes a border of the polygons on both sides of it, and rings of equal
            // orientation run along a common border in opposite directions. So each side needs its
            // own copy.
            for (bool reversed : {false, true}) {
                EDGE* piece = k->CreateCopy();
                if (!piece) throw std::bad_alloc();
                // The flags are set to exactly this value because kind() below tests for equality;
                // a leftover shared or cutter bit would make the piece pass for ring material.
                piece->m_flags = EDGE::FLAG_INSIDE;
                piece->m_parent = nullptr;
                if (reversed) piece->Reverse();
                a.Push(piece);
            }
        }

        // 9: rings out of ring and knife pieces taken in turn.
        LIST rings(&m_tolerance);
        bool lost = false;
        auto kind = [](const EDGE* e) { return e->m_flags == EDGE::FLAG_INSIDE ? 1 : 0; };
        // Take a clockwise square of side 10 from (0,0), cut at x = 5. The ring piece from (5,10)
        // over (10,10) and (10,0) ends at (5,0), where the upward knife copy starts and leads back
        // to (5,10): the right half closes. The other ring piece ends at (5,10) and closes with
        // the downward copy: the left half.
        for (size_t i = 0; i < a.m_edges.size(); ++i) {
            EDGE* g = a.m_edges[i];
            if (!g || g->m_count == 0) continue;
            // A ring the knife did not open, such as an untouched hole, is complete already and
            // moves over as it is.
            if (g->IsClosed()) {
                rings.Push(a.TakeEdge(int(i)));
                continue;
            }
            // Remembers whether the chain holds some of the polygon's boundary, which decides what
            // a failure to close means.
            bool ringMaterial = kind(g) == 0;
            // Kind of the piece at the chain's end. The next piece must be of the other kind,
            // which also keeps a knife piece from being followed straight back by its own reversed
            // copy.
            int side = kind(g);
            bool closed = false, appended = true;
            // A piece that fits may stand earlier in the list than the one just added, so the scan
            // is repeated until the chain closes or a full pass adds nothing.
            while (!closed && appended) {
                appended = false;
                for (size_t k = 0; k < a.m_edges.size() && !closed; ++k) {
                    EDGE* e = a.m_edges[k];
                    if (!e || e == g || e->m_count == 0 || kind(e) == side || !Eq(e->First(), g->Last())) continue;
                    // The first point of the new piece equals the chain's last point and is
                    // skipped to avoid a duplicate. The piece is then deleted so that no other
                    // chain can use it.
                    g->Append(e->m_points + 1, e->m_count - 1);
                    ringMaterial |= kind(e) == 0;
                    a.DeleteEdge(int(k));
                    side = 1 - side;
                    g->m_flags = side;
                    appended = true;
                    closed = g->IsClosed();
                }
            }
            if (closed) {
                rings.Push(a.TakeEdge(int(i)));
            } else {
                // An open chain made of knife pieces alone can be dropped without loss of area.
                // One with ring material cannot, and it makes the whole division give up after the
                // loop.
                lost |= ringMaterial;
                a.DeleteEdge(int(i));
            }
        }
        // A piece of the boundary that closes no ring would leave its area out: keep the polygon.
        if (lost) return nullptr;

        // 10: the rings grouped into polygons.
        SPrimitives pieces;
        if (CGisError* e = rings.CreatePrimitives(&pieces.list, CVectorPrimitive::TYPE_POLYGON, true)) return e;
        if (pieces.list.empty()) return nullptr;
        pieces.MoveTo(out);
        if (changed) *changed = true;
        return nullptr;
    });
}

// ---- Other operations -------------------------------------------------------------------------

CGisError* CGeometryOperation::MergePrimitives(const CVectorPrimitive* a, const CVectorPrimitive* b,
                                               std::vector<CVectorPrimitive*>* out)
{
    // No overlay takes place here: the parts of both primitives are simply placed one after the
    // other, even where they overlap.
    if (!a || !b || !out) throw std::invalid_argument("CGeometryOperation::MergePrimitives: missing argument");
    if (a->m_type == CVectorPrimitive::TYPE_TEXT || b->m_type == CVectorPrimitive::TYPE_TEXT)
        return CGisError::Error(3, u"CGeometryOperation::MergePrimitives, invalid types");
    if (a->m_type != b->m_type)
        return CGisError::Error(3, u"CGeometryOperation::MergePrimitives, different types of primitives");
    try {
        // The unique_ptr owns the result until space in out is reserved. After that push_back
        // cannot fail, so release() leaves no moment without an owner.
        auto merged = std::make_unique<CVectorPrimitive>();
        merged->m_type = a->m_type;
        merged->m_points = a->m_points;
        merged->m_points.insert(merged->m_points.end(), b->m_points.begin(), b->m_points.end());
        // Points and part sizes are appended in the same order, so each part still finds its
        // points by summing the sizes before it. Sizes {4} and {5, 3} become {4, 5, 3}, and the
        // first part of b starts at point 4.
        merged->m_partSizes = a->m_partSizes;
        merged->m_partSizes.insert(merged->m_partSizes.end(), b->m_partSizes.begin(), b->m_partSizes.end());
        out->reserve(out->size() + 1);
        out->push_back(merged.release());
    } catch (const std::bad_alloc&) {
        return CGisError::OutOfMemory();
    }
    return nullptr;
}

CGisError* CGeometryOperation::JoinPolyline(const CVectorPrimitive* a, const CVectorPrimitive* b,
                                            std::vector<CVectorPrimitive*>* out)
{
    if (!a || !b || !out) return CGisError::Error(3, u"CGeometryOperation::JoinPolyline");
    // Collects the first and last point of each part that has points. Part sizes {3, 0, 2} yield
    // points 0, 2, 3 and 4; the empty part adds nothing and does not move the start.
    auto ends = [](const CVectorPrimitive* p) {
        std::vector<CVectorPoint> e;
        int start = 0;
        for (int32_t n : p->m_partSizes) {
            if (n > 0) {
                e.push_back(p->m_points[size_t(start)]);
                e.push_back(p->m_points[size_t(start + n - 1)]);
            }
            start += n;
        }
        return e;
    };
    return Run(m_listA, m_listB, [&]() -> CGisError* {
        // An end of a must coincide exactly with an end of b. If none does, the call succeeds with
        // nothing added to out, and the caller can tell only by the array's size.
        bool touch = false;
        for (const CVectorPoint& p : ends(a))
            for (const CVectorPoint& q : ends(b)) touch |= Eq(p, q);
        if (!touch) return nullptr;
        // Both polylines go into the same list, since joining happens within one list. The second
        // list stays empty and is passed to Run only for its cleanup.
        if (CGisError* e = m_listA.CreateEdges(a, 0, false)) return e;
        if (CGisError* e = m_listA.CreateEdges(b, 0, false)) return e;
        SPrimitives pieces;
        if (CGisError* e = m_listA.CreatePrimitives(&pieces.list, CVectorPrimitive::TYPE_POLYLINE, true)) return e;
        pieces.MoveTo(out);
        return nullptr;
    });
}

CGisError* CGeometryOperation::PolygonOperation(CVectorPrimitive* a, CVectorPrimitive* b, int code,
                                                std::vector<CVectorPrimitive*>* out, bool* changed)
{
    if (changed) *changed = false;
    if (!a || !b) return CGisError::Error(3, u"CGeometryOperation::PolygonOperation, invalid primitive");
    if (a->m_type != CVectorPrimitive::TYPE_POLYGON || b->m_type != CVectorPrimitive::TYPE_POLYGON)
        return CGisError::Error(3, u"CGeometryOperation::PolygonOperation, all primitives must be VPT_POLYGON");
    if (code < 1 || code > 3)
        return CGisError::Error(3, u"CGeometryOperation::PolygonOperation, invalid Code_Operation=%d", code);
    if (!out) throw std::invalid_argument("CGeometryOperation::PolygonOperation: no array");
    GetPrimitiveRect(a, &m_rectA);
    GetPrimitiveRect(b, &m_rectB);
    // Polygons whose rectangles do not meet need no overlay. The results show what the codes keep:
    // 1 both polygons, 2 nothing, 3 only the first.
    if (!m_rectA.IsCross(m_rectB)) {
        switch (code) {
        // A caller that passes changed gets false and no output, meaning both polygons stay as
        // they are. Without the flag the answer has to be in out, as one primitive holding the
        // parts of both.
        case 1: return changed ? nullptr : MergePrimitives(a, b, out);
        case 2:
            // An empty result differs from the input, so changed is true although nothing is added
            // to out.
            if (changed) *changed = true;
            return nullptr;
        default:
            try {
                // Space is reserved before the copy is made, so storing the new pointer cannot
                // fail and leak it.
                out->reserve(out->size() + 1);
                out->push_back(a->CreateCopy());
            } catch (const std::bad_alloc&) {
                return CGisError::OutOfMemory();
            }
            return nullptr;
        }
    }
    // The reset must come first, because the other two calls can only lower the value and a fine
    // tolerance from earlier polygons would otherwise remain. Shorter sides of 100 and 0.005 give
    // about 2e-6 and then 1e-6, which is used.
    CreateTolerance(nullptr);
    CreateTolerance(&m_rectA);
    CreateTolerance(&m_rectB);
    return Run(m_listA, m_listB, [&]() -> CGisError* {
        LIST& la = m_listA;
        LIST& lb = m_listB;
        if (CGisError* e = la.CreateEdges(a, 0, true)) return e;
        if (CGisError* e = lb.CreateEdges(b, EDGE::FLAG_CUTTER, true)) return e;
        bool any = false;
        la.SearchPoints(&lb, &any);
        lb.SearchPoints(&la, &any);
        la.SelectEqual(&lb, code, &any);
        lb.Cross(&la, &any);
        // Marking follows the cutting, when pieces end where the boundaries meet, so one mark can
        // describe a whole piece. Each list is marked against the other polygon, and the filter
        // for the operation code comes after that.
        la.MarkEdges(b, nullptr);
        lb.MarkEdges(a, nullptr);
        if (CGisError* e = la.RemoveEdges(&lb)) return e;
        la.FiltrEdges(code, nullptr);
        SPrimitives pieces;
        if (CGisError* e = la.CreatePrimitives(&pieces.list, CVectorPrimitive::TYPE_POLYGON, true)) return e;
        // The text part of the first polygon is copied to the first resulting polygon only; that
        // of the second polygon is not carried over.
        if (a->GetFramePrimitive() && !pieces.list.empty()) {
            try {
                pieces.list.front()->m_textPart = std::make_unique<CTextPrimitive>(*a->m_textPart);
            } catch (const std::bad_alloc&) {
                return CGisError::Error(2, u"CGeometryOperation::PolygonOperation, CTextPrimitive::CreateCopy");
            }
        }
        pieces.MoveTo(out);
        // Set whenever the overlay has run to its end, even if no polygon is left and out received
        // nothing.
        if (changed) *changed = true;
        return nullptr;
    });
}

CGisError* CGeometryOperation::ErasePolylines(const std::vector<CVectorPrimitive*>& polylines,
                                              const std::vector<CVectorPrimitive*>& polygons, int code,
                                              std::vector<CVectorPrimitive*>* out, bool* changed)
{
    if (changed) *changed = false;
    if (!out) throw std::invalid_argument("CGeometryOperation::ErasePolylines: no array");
    return Run(m_listA, m_listB, [&]() -> CGisError* {
        // All polylines share one list and all polygons the other, so one pass cuts every line by
        // every polygon. Null entries are skipped.
        for (const CVectorPrimitive* p : polylines)
            if (p)
                if (CGisError* e = m_listA.CreateEdges(p, 0, false)) return e;
        for (const CVectorPrimitive* p : polygons)
            if (p)
                if (CGisError* e = m_listB.CreateEdges(p, EDGE::FLAG_CUTTER, true)) return e;
        bool any = false;
        m_listA.SearchPoints(&m_listB, &any);
        m_listB.SearchPoints(&m_listA, &any);
        m_listA.SelectEqual(&m_listB, code, &any);
        m_listB.Cross(&m_listA, &any);
        // The polygons are marked one after another on the same list, so FiltrEdges must wait
        // until the last of them is done.
        for (const CVectorPrimitive* p : polygons)
            if (p) m_listA.MarkEdges(p, nullptr);
        bool filtered = false;
        m_listA.FiltrEdges(code, &filtered);
        SPrimitives pieces;
        if (CGisError* e = m_listA.CreatePrimitives(&pieces.list, CVectorPrimitive::TYPE_POLYLINE, true)) return e;
        pieces.MoveTo(out);
        // Unlike the division methods, this one writes the resulting lines to out even when
        // nothing was cut or filtered; changed tells the two cases apart.
        if (changed) *changed = any || filtered;
        return nullptr;
    });
}

CGisError* CGeometryOperation::DisaggregatePolygon(const CVectorPrimitive* polygon, std::vector<CVectorPrimitive*>* out,
                                                   bool* changed)
{
    if (changed) *changed = false;
    if (!polygon || !out) throw std::invalid_argument("CGeometryOperation::DisaggregatePolygon: missing argument");
    LIST rings;
    if (CGisError* e = rings.CreateEdges(polygon, 0, true)) return e;
    SPrimitives pieces;
    // The false keeps the rings from being grouped, so each comes out as a polygon of its own.
    if (CGisError* e = rings.CreatePrimitives(&pieces.list, CVectorPrimitive::TYPE_POLYGON, false)) return e;
    // A single ring is already as simple as it can be. The piece made from it is deleted with
    // pieces, and the caller keeps the original polygon.
    if (pieces.list.size() == 1) return nullptr;
    try {
        pieces.MoveTo(out);
    } catch (const std::bad_alloc&) {
        return CGisError::OutOfMemory();
    }
    if (changed) *changed = true;
    return nullptr;
}

// Compares every pair of segments, also across parts, so the time grows with the square of the
// segment count. Types other than polygon and polyline give false.
bool CGeometryOperation::IsSelfCross(const CVectorPrimitive* primitive)
{
    if (!primitive) return false;
    const bool ring = primitive->m_type == CVectorPrimitive::TYPE_POLYGON;
    if (!ring && primitive->m_type != CVectorPrimitive::TYPE_POLYLINE) return false;
    // Segments as (first point, second point, part, index within the part, part's segment count).
    struct SSeg {
        int a, b, part, index, count;
    };
    std::vector<SSeg> segments;
    int start = 0;
    for (int k = 0; k < primitive->GetPartCount(); ++k) {
        const int n = primitive->m_partSizes[size_t(k)];
        // A ring of n points has n segments, the last one leading back to the first point; a line
        // has n - 1. With n = 4 the ring's segments are 0-1, 1-2, 2-3 and 3-0. An empty part gives
        // a count of 0, so the modulo below never divides by zero.
        const int count = ring ? (n > 2 ? n : 0) : std::max(n - 1, 0);
        for (int i = 0; i < count; ++i) segments.push_back(SSeg{start + i, start + (i + 1) % n, k, i, count});
        start += n;
    }
    const std::vector<CVectorPoint>& p = primitive->m_points;
    for (size_t i = 0; i < segments.size(); ++i)
        for (size_t j = i + 1; j < segments.size(); ++j) {
            const SSeg& s = segments[i];
            const SSeg& t = segments[j];
            if (s.part == t.part) {
                const int gap = t.index - s.index;
                // In a ring the first and last segments are neighbours too: with 4 segments their
                // indexes are 0 and 3, a gap of count - 1.
                if (gap == 1 || (ring && gap == s.count - 1)) continue;  // neighbours share a point
            }
            if (LIST::CrossSections(p[size_t(s.a)], p[size_t(s.b)], p[size_t(t.a)], p[size_t(t.b)], nullptr, nullptr,
                                    nullptr) != 0)
                return true;
        }
    return false;
}

// Angle in radians for turning the first vector counter-clockwise onto the second, counted from 0
// up through a full turn. The cross product gives the sine, and the sign of the dot product tells
// which half-plane the second vector is in.
double CGeometryOperation::GetVecAngle(double x1, double y1, double x2, double y2)
{
    const double l1 = std::sqrt(x1 * x1 + y1 * y1), l2 = std::sqrt(x2 * x2 + y2 * y2);
    // A vector of zero length has no direction; the result 0 is the same as for two parallel
    // vectors.
    if (l1 == 0 || l2 == 0) return 0;
    const double sine = (x1 * y2 - y1 * x2) / (l1 * l2);
    const double dot = x1 * x2 + y1 * y2;
    constexpr double pi = std::numbers::pi;
    // Rounding can push the sine slightly past 1 or -1, where asin would return NaN, so both
    // limits are answered directly.
    if (sine >= 1) return pi / 2;
    if (sine <= -1) return 3 * pi / 2;
    const double a = std::asin(sine);
    // The arcsine covers only -pi/2 to pi/2. From (1,0) to (-1,1) it gives pi/4, and the negative
    // dot product turns that into 3pi/4. From (1,0) to (1,-1) it gives -pi/4, which the next line
    // lifts to 7pi/4.
    if (dot < 0) return pi - a;
    return a < 0 ? a + 2 * pi : a;
}

void CGeometryOperation::GetPrimitiveRect(const CVectorPrimitive* primitive, DRECT* rect)
{
    if (!rect) return;
    *rect = DRECT{};
    if (!primitive || primitive->m_points.empty()) return;
    // The box starts at the first point, not at the default rectangle, so that only the
    // primitive's own points determine its extent.
    rect->Init(primitive->m_points[0]);
    for (const CVectorPoint& p : primitive->m_points) rect->Resize(p);
}

// ---- Value hooks ------------------------------------------------------------------------------

CGisError* DividePolyline_ForPolyline(CVectorPrimitive* polyline, CVectorPrimitive* knife,
                                      std::vector<CVectorPrimitive*>* out, bool* changed)
{
    // Run handles memory failures inside the operation; this catch covers what lies outside it,
    // such as constructing the object. A missing argument still reaches the caller as
    // std::invalid_argument.
    try {
        CGeometryOperation operation;
        return operation.DividePolyline_ForPolyline(polyline, knife, out, changed);
    } catch (const std::bad_alloc&) {
        return CGisError::OutOfMemory();
    }
}

CGisError* DividePolyline_ForRegion(CVectorPrimitive* polygon, CVectorPrimitive* knife,
                                    std::vector<CVectorPrimitive*>* out, bool* changed)
{
    try {
        // A fresh object for each call means no lists or tolerance carry over from one division to
        // the next.
        CGeometryOperation operation;
        return operation.DividePolyline_ForRegion(polygon, knife, out, changed);
    } catch (const std::bad_alloc&) {
        return CGisError::OutOfMemory();
    }
}
