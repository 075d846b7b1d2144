// Overlay engine: polylines cut by polygons, erase filters of points and texts, check output and
// the joining of polylines at their ends.
#include "geoops/GeoOperations.h"

#include "foundation/error/GisError.h"
#include "model/objects/VectorObject.h"
#include "model/primitives/VectorPrimitive.h"

#include <cmath>
#include <memory>
#include <new>
#include <stdexcept>

// ---- Line cut ---------------------------------------------------------------------------------

bool CGeoOperations::IsPointGoodForEraseIntersect(double x, double y)
{
    int group1 = 0, group2 = 0;
    CountExteriorPolygons(x, y, group1, group2);
    // Operation 2 keeps what lies in no group-2 polygon, the other codes what lies in at least
    // one. With group2 = 1, operation 2 compares false with true and drops the point; operation 4
    // compares false with false and keeps it. A point exactly on a border is not counted as
    // inside, so m_operation and the sources must be in place before this is asked.
    return (group2 == 0) == (m_operation == 2);
}

// Turns a run of graph points into a polyline of one part, copying z and tag as well, and hands it
// to m_polylines, which owns it from then on.
void CGeoOperations::AddChainAsPolyline(const std::vector<const CGPoint*>& chain)
{
    auto primitive = std::make_unique<CVectorPrimitive>();
    primitive->Initialize(CVectorPrimitive::TYPE_POLYLINE, int(chain.size()), 1);
    for (size_t i = 0; i < chain.size(); ++i)
        primitive->m_points[i] = CVectorPoint{chain[i]->x, chain[i]->y, chain[i]->z, chain[i]->tag};
    m_polylines.push_back(primitive.release());
}

// Sorts the edges of the open contours into kept and dropped ones and strings neighbouring kept
// edges into chains. It relies on the edges having been split where they cross polygon borders, so
// that one point can speak for a whole edge.
CGisError* CGeoOperations::DoOperationWithLines()
{
    std::vector<const CGPoint*> chain;
    for (CGSourceObject* source : m_sources)
        for (CGContour* contour : source->m_rings) {
            if (!contour->m_open) continue;
            chain.clear();
            for (size_t k = 0; k < contour->m_edges.size(); ++k) {
                // Edge k starts at point k of the contour, and its target is point k + 1.
                const CGPoint* a = (*contour)[k];
                const CGPoint* b = contour->m_edges[k]->target;
                // The midpoint is tested because the ends may lie on a polygon border. For A
                // (0,0), B (4,0), C (10,0) and an erase polygon from x = 4 to 20, the midpoint x =
                // 2 keeps AB and x = 7 drops BC, so the chain A, B is written out.
                if (IsPointGoodForEraseIntersect(a->x + 0.5 * (b->x - a->x), a->y + 0.5 * (b->y - a->y))) {
                    if (chain.empty()) chain.push_back(a);
                    chain.push_back(b);
                } else if (!chain.empty()) {
                    AddChainAsPolyline(chain);
                    chain.clear();
                }
            }
            // A chain that reaches the end of the contour has met no dropped edge to close it.
            if (!chain.empty()) AddChainAsPolyline(chain);
        }
    return MergePolylines();
}

// Cuts the polylines in a second engine, so their points and edges do not enter this engine's
// graph. The originals are deleted before the operation runs: if it fails, this engine is left
// without polylines.
CGisError* CGeoOperations::LinePrePass(int code)
{
    auto lines = std::make_unique<CGeoOperations>(m_tolerance);
    for (CVectorPrimitive* polyline : m_polylines) lines->AddVectorPrimitive(polyline, 1, nullptr);
    lines->m_lineMode = true;
    for (CVectorPrimitive* polyline : m_polylines) delete polyline;
    m_polylines.clear();
    for (const CGSourceObject* source : m_sources) {
        if (source->m_group != 2) continue;
        auto* copy = new CGSourceObject;
        // Group 0 still counts as the cutting group, since the containment count puts each group
        // other than 1 into group 2.
        copy->m_group = 0;
        lines->m_sources.push_back(copy);
        // One fresh id serves all rings of a source, because the edge counts at a point look for
        // self-contact of the primitive as a whole.
        const int32_t id = ++lines->m_primitiveCounter;
        for (const CGContour* ring : source->m_rings) {
            auto* c = new CGContour;
            c->m_contourId = id;
            copy->m_rings.push_back(c);
            for (const CGPoint* p : *ring) {
                CGPoint* q = lines->AddPoint(CVectorPoint{p->x, p->y, p->z, p->tag});
                // AddPoint can return the same graph point for successive positions; keeping the
                // repeat would produce an edge of zero length.
                if (!c->empty() && c->back() == q) continue;
                c->GrowBox(q, lines->m_tolerance);
                c->push_back(q);
            }
            while (c->size() > 1 && c->back() == c->front()) c->pop_back();
            const size_t n = c->size();
            for (size_t k = 0; n >= 3 && k < n; ++k)
                c->m_edges.push_back(lines->AddEdge((*c)[k], (*c)[(k + 1) % n], id));
            // A ring with fewer than three distinct neighbours in sequence encloses nothing. It is
            // dropped before its box could widen the source's box.
            if (n < 3) {
                copy->m_rings.pop_back();
                delete c;
                continue;
            }
            for (int i = 0; i < 4; ++i)
                copy->m_box[i] = i < 2 ? std::min(copy->m_box[i], c->m_box[i]) : std::max(copy->m_box[i], c->m_box[i]);
        }
    }
    if (CGisError* e = lines->DoGeoOperation(code, 0)) return e;
    m_polylines = std::move(lines->m_polylines);
    // Ownership has passed to this engine, so the nested one must hold no pointers when it is
    // destroyed at the end of the method.
    lines->m_polylines.clear();
    return nullptr;
}

// ---- Points and texts -------------------------------------------------------------------------

void CGeoOperations::FilterOtherPrimitives()
{
    // Runs backwards so that erasing entry i leaves the positions still to be visited unchanged.
    for (size_t i = m_others.size(); i-- > 0;) {
        CVectorPrimitive* p = m_others[i];
        bool keep = false;
        if (p->m_type == CVectorPrimitive::TYPE_TEXT) {
            // A text is kept or dropped as a whole by its anchor; one without a text part is
            // dropped.
            keep = p->m_textPart && IsPointGoodForEraseIntersect(p->m_textPart->m_anchor.x, p->m_textPart->m_anchor.y);
        } else {
            std::vector<CVectorPoint> kept;
            // Positions are tested in pairs, and the second point of a pair follows the fate of
            // the first. A primitive may lose some of its points and live on, and goes away when
            // none is left.
            for (size_t k = 0; k + 1 < p->m_points.size(); k += 2)
                if (IsPointGoodForEraseIntersect(p->m_points[k].x, p->m_points[k].y)) {
                    kept.push_back(p->m_points[k]);
                    kept.push_back(p->m_points[k + 1]);
                }
            keep = !kept.empty();
            if (keep && kept.size() != p->m_points.size()) p->m_points = std::move(kept);
        }
        if (!keep) {
            delete p;
            m_others.erase(m_others.begin() + ptrdiff_t(i));
        }
    }
}

// ---- Check output -----------------------------------------------------------------------------

bool CGeoOperations::GeoTestFillObject(int index, CVectorObject* object, double markerLength)
{
    // A negative index is treated as a caller's mistake and throws, while one past the end returns
    // false, so a caller can count upwards until it stops.
    if (index < 0) throw std::invalid_argument("CGeoOperations::GeoTestFillObject: negative index");
    if (index >= GeoTestCountResultObjects()) return false;
    CVectorObjectStyle& style = object->m_style;
    // Indices run over outer rings, then holes, then recorded points. With 2 outer rings, 1 hole
    // and 3 points, 0 and 1 are outer, 2 is the hole and 3 to 5 are points.
    if (index < GetContoursCount()) {
        object->CreatePrimitives(1);
        WriteContour(object->m_primitives[0], *ContourAt(index));
        // The displacement is taken off the written primitive, not off the graph points, so the
        // call can be repeated.
        object->m_primitives[0] -= m_displacement;
        style.m_polyLineType = 1;
        style.m_polyLineValue = 0;
        style.m_polyLineWidth = 2.0f;
        style.m_polyLineColor1 = m_operation == 64 ? 0xFF008000u : ContIsHole(index) ? 0xFF0000FFu : 0xFFFF0000u;
        style.m_polyLineColor2 = 0;
        style.m_fillType = 0;
        return true;
    }
    const CGPoint* p = m_recordedPoints[size_t(index - GetContoursCount())];
    object->CreatePrimitives(1);
    CVectorPrimitive& point = object->m_primitives[0];
    point.Initialize(CVectorPrimitive::TYPE_POINT, 2, 0);
    point.m_points[0] = CVectorPoint{p->x, p->y, p->z, p->tag};
    // The second point of the pair lies markerLength to the right of the position and gives the
    // marker its direction.
    point.m_points[1] = CVectorPoint{p->x + markerLength, p->y, p->z, p->tag};
    point -= m_displacement;
    style.m_pointType = 1;
    style.m_pointValue = 1;
    style.m_pointForeground = 0xFFFF0000u;
    style.m_pointBackground = 0x80000000u;
    return true;
}

// ---- Joining polylines ------------------------------------------------------------------------

namespace {

// The points are borrowed from m_polylines, which must stay alive until the joined lines are
// built. A part absorbed by another stays in the list with exists false, so that indices do not
// shift.
struct SPart {
    std::vector<const CVectorPoint*> points;
    bool closed = false;
    bool exists = true;
};

}  // namespace

// Joins parts greedily where their ends meet. Each open part in turn scans the whole list and
// grows at either end until it closes or the list ends; a later part that was passed over still
// gets its own turn.
CGisError* CGeoOperations::MergePolylines()
{
    const double T = m_tolerance;
    // Both axes are tested separately and strictly. With a tolerance of 0.001, ends 0.0009 apart
    // in x and y meet and ends 0.001 apart do not; with tolerance 0 even equal points do not meet.
    auto meet = [T](const CVectorPoint* a, const CVectorPoint* b) {
        return std::fabs(a->x - b->x) < T && std::fabs(a->y - b->y) < T;
    };
    try {
        std::vector<SPart> parts;
        for (const CVectorPrimitive* polyline : m_polylines) {
            int start = 0;
            for (int k = 0; k < polyline->GetPartCount(); ++k) {
                const int size = std::min(std::max(polyline->m_partSizes[size_t(k)], 0), polyline->GetPointCount() - start);
                SPart part;
                for (int i = 0; i < size; ++i) part.points.push_back(&polyline->m_points[size_t(start + i)]);
                start += size;
                if (part.points.empty()) continue;
                // A part of a single point meets itself and so counts as closed, which keeps it
                // out of the joining.
                part.closed = meet(part.points.front(), part.points.back());
                parts.push_back(std::move(part));
            }
        }
        auto append = [](SPart& to, const std::vector<const CVectorPoint*>& from) {
            // The first point of the added part is left out because it coincides with the last one
            // already there; the joint keeps the receiving part's coordinates, z and tag.
            to.points.insert(to.points.end(), from.begin() + 1, from.end());
        };
        for (size_t ia = 0; ia < parts.size(); ++ia) {
            if (!parts[ia].exists || parts[ia].closed) continue;
            for (size_t ib = 0; ib < parts.size(); ++ib) {
                SPart& a = parts[ia];
                if (a.closed) break;
                SPart& b = parts[ib];
                if (ib == ia || !b.exists || b.closed) continue;
                const CVectorPoint *A0 = a.points.front(), *A1 = a.points.back();
                const CVectorPoint *B0 = b.points.front(), *B1 = b.points.back();
                // The parts are turned so that the meeting ends face each other. If A is p, q, r
                // and B is p, s, A is reversed to r, q, p and then takes s. If A starts where B
                // ends, A goes behind B and the result moves back into a.
                if (meet(A0, B0)) {
                    std::reverse(a.points.begin(), a.points.end());
                    append(a, b.points);
                } else if (meet(A0, B1)) {
                    append(b, a.points);
                    a.points = std::move(b.points);
                } else if (meet(A1, B0)) {
                    append(a, b.points);
                } else if (meet(A1, B1)) {
                    std::reverse(b.points.begin(), b.points.end());
                    append(a, b.points);
                } else {
                    continue;
                }
                b.points.clear();
                b.exists = false;
                // The new part may have brought the two ends together; a closed part takes no
                // further ones.
                a.closed = meet(a.points.front(), a.points.back());
            }
        }
        std::vector<CVectorPrimitive*> joined;
        for (const SPart& part : parts) {
            if (!part.exists) continue;
            auto primitive = std::make_unique<CVectorPrimitive>();
            primitive->Initialize(CVectorPrimitive::TYPE_POLYLINE, int(part.points.size()), 1);
            for (size_t i = 0; i < part.points.size(); ++i) primitive->m_points[i] = *part.points[i];
            joined.push_back(primitive.release());
        }
        // The old lines go last, since the parts point into them. Running out of memory while the
        // new ones are built therefore leaves m_polylines as it was.
        for (CVectorPrimitive* p : m_polylines) delete p;
        m_polylines = std::move(joined);
    } catch (const std::bad_alloc&) {
        return CGisError::OutOfMemory();
    }
    return nullptr;
}
