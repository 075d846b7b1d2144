// Hit tests of a loaded object: selection, nearest vertex and nearest segment.
#include "model/geometry/PlaneGeometry.h"
#include "model/index/VectorObjIndex.h"
#include "model/objects/ObjectHooks.h"
#include "model/objects/VectorObject.h"
#include "render/VectorRenderer.h"
#include "render/VectorRendererParams.h"

namespace {

// Crossing parity of p against a closed quadrilateral.
bool InsideByParity(const C2DPoint (&c)[4], double px, double py)
{
    // The count takes the edges that a horizontal line through p meets at or left of p; an odd
    // count means inside. With corners (0,0), (0,2), (2,2), (2,0) and p = (1,1), the edge at x = 0
    // counts, the one at x = 2 does not, and the two horizontal edges are skipped, so the count is
    // 1 and p is inside.
    int crossings = 0;
    for (int i = 0; i < 4; ++i) {
        const C2DPoint& a = c[i];
        const C2DPoint& b = c[(i + 1) % 4];
        // A horizontal edge would divide by zero below. If all four corners coincide, every edge
        // is skipped and the answer is false.
        if (a.y == b.y) continue;
        const double f = (py - a.y) / (b.y - a.y);
        if (f >= 0 && f < 1 && px >= a.x + f * (b.x - a.x)) ++crossings;
    }
    return (crossings & 1) != 0;
}

// Corners of the symbol at point pair n, n+1: right/up, right/down, left/down, left/up.
void SymbolCorners(const CVectorPoint& p, const CVectorPoint& q, const SSymbolMargins& m, C2DPoint (&c)[4])
{
    // The vector u runs from p to q and v is u turned by a quarter, both as long as the pair is
    // apart, so the margins are multiples of that distance and the symbol turns and scales with
    // its pair. With p = (10,10), q = (12,10) and right and up margins of 0.5, u is (2,0), v is
    // (0,2) and the first corner is (11,11).
    const double ux = q.x - p.x, uy = q.y - p.y;
    const double vx = -uy, vy = ux;
    c[0] = {p.x + m.m_right * ux + m.m_up * vx, p.y + m.m_right * uy + m.m_up * vy};
    c[1] = {p.x + m.m_right * ux - m.m_down * vx, p.y + m.m_right * uy - m.m_down * vy};
    c[2] = {p.x - m.m_left * ux - m.m_down * vx, p.y - m.m_left * uy - m.m_down * vy};
    c[3] = {p.x - m.m_left * ux + m.m_up * vx, p.y - m.m_left * uy + m.m_up * vy};
}

}  // namespace

// Walks the parts of a line or polygon and looks for a vertex inside the box (only when vertices
// is set) or a segment that cuts the box. Without a snap list the first hit ends the search. With
// one, each cutting segment is added to the list while data keeps the closest, measured against
// the m_distance the caller passed in.
bool CVectorPrimitive::IsPointNearLine(SVectorObjectPointData* data, int primitiveNumber, CVectorObject* object,
                                       bool vertices) const
{
    if (m_type == TYPE_POINT) return false;
    const bool ring = m_type == TYPE_POLYGON;
    const double xmin = data->m_boxMin.x, ymin = data->m_boxMin.y;
    const double xmax = data->m_boxMax.x, ymax = data->m_boxMax.y;
    bool stored = false;

    auto vertexHit = [&](int index) {
        data->m_nearest = m_points[size_t(index)];
        data->m_pointNumber = index;
        data->m_nextPointNumber = -1;
    };
    // Crossing of segment a-b with the line u = const (u is x or y), along the other axis
    // between lo and hi.
    auto crosses = [](double au, double av, double bu, double bv, double u, double lo, double hi) {
        if (au == bu) return false;  // parallel to the side
        const double t = (u - au) / (bu - au);
        // The range is half open, so a cut exactly at a joint belongs to the segment that starts
        // there and not also to the one that ends there.
        if (!(t >= 0 && t < 1)) return false;
        // A box without extent along this side has nothing to cut, and the division below would be
        // by zero.
        if (hi == lo) return false;
        const double along = (av + t * (bv - av) - lo) / (hi - lo);
        return along >= 0 && along < 1;
    };

    int m = 0;
    // The index m is the first point of part k in the shared point array. It advances in the loop
    // header, before k does, so that a part skipped by continue still moves it on.
    for (int k = 0; k < GetPartCount(); m += m_partSizes[size_t(k)], ++k) {
        const int size = m_partSizes[size_t(k)];
        if (size < 2) continue;
        // The loop below tests only the end of each segment, so the first vertex of the part needs
        // its own test.
        if (vertices && data->IsInBox(m_points[size_t(m)])) {
            vertexHit(m);
            return true;
        }
        // A polygon part has one segment more, which closes the ring: a part of 3 points starting
        // at index 4 gives 4-5, 5-6 and 6-4, while a polyline part gives 4-5 and 5-6.
        const int segments = ring ? size : size - 1;
        for (int s = 0; s < segments; ++s) {
            const int ia = m + s;
            const int ib = s + 1 < size ? ia + 1 : m;
            const CVectorPoint& a = m_points[size_t(ia)];
            const CVectorPoint& b = m_points[size_t(ib)];
            if (vertices && data->IsInBox(b)) {
                vertexHit(ib);
                return true;
            }
            // Three sides are enough for a segment that runs right through the box, because it
            // cuts two sides and at most one of them is the untested side at xmax.
            const bool crossed = crosses(a.y, a.x, b.y, b.x, ymax, xmin, xmax) ||
                                 crosses(a.y, a.x, b.y, b.x, ymin, xmin, xmax) ||
                                 crosses(a.x, a.y, b.x, b.y, xmin, ymin, ymax);
            if (!crossed) continue;
            C2DPoint q;
            const double d = GetDistPointToLine(C2DPoint{a.x, a.y}, C2DPoint{b.x, b.y},
                                                C2DPoint{data->m_point.x, data->m_point.y}, q);
            // The distance runs from the tested point to q on the segment. Since m_distance
            // carries over from earlier primitives, stored becomes true only when this one beats
            // them.
            if (d < data->m_distance) {
                data->m_primitive = primitiveNumber;
                data->m_pointNumber = ia;
                data->m_nextPointNumber = ib;
                data->m_distance = d;
                data->m_nearest = CVectorPoint{q.x, q.y, 0, 0};
                stored = true;
            }
            if (!data->m_snapList) return true;
            // The snap entry names the segment by its first point, whichever end lies closer.
            data->m_snapList->push_back(
                SVectorObjectSnapPoint{object ? object->m_entry : nullptr, object ? object->m_layer : nullptr,
                                       primitiveNumber, ia});
        }
    }
    return stored;
}

// Resets the distance once for the whole object, so that its primitives compete with each other.
// Without a snap list the first primitive hit wins, even if a later one is closer; with a list the
// loop visits all of them.
bool CVectorObject::IsNearLine(SPointData* data, bool vertices)
{
    data->m_distance = 1e308;
    bool any = false;
    for (int i = 0; i < GetPrimitivesCount(); ++i) {
        if (m_primitives[size_t(i)].IsPointNearLine(data, i, this, vertices)) {
            if (!data->m_snapList) return true;
            any = true;
        }
    }
    return any;
}

bool CVectorObject::IsNearPoint(SPointData* data)
{
    // The value -1 doubles as "nothing found" for the return below. The point number could not
    // serve for that, since a text anchor is reported as point -1.
    data->m_primitive = -1;
    data->m_distance = 1e308;
    auto candidate = [&](int primitive, int number, const CVectorPoint& p) {
        if (!data->IsInBox(p)) return;
        if (data->m_snapList) data->m_snapList->push_back(CSnapPoint{m_entry, m_layer, primitive, number});
        const double d = GetVectorLength(data->m_point, p);
        // The comparison is strict, so of two candidates equally far away the earlier one stays.
        if (d < data->m_distance) {
            data->m_primitive = primitive;
            data->m_pointNumber = number;
            data->m_distance = d;
            data->m_nearest = p;
        }
    };
    for (int i = 0; i < GetPrimitivesCount(); ++i) {
        const CVectorPrimitive& p = m_primitives[size_t(i)];
        // The points of a point primitive come in pairs, a position followed by its direction
        // point. Step 2 visits indices 0, 2, 4 and leaves out the direction points unless they are
        // asked for.
        const int step = (p.m_type == CVectorPrimitive::TYPE_POINT && !data->m_directionPoints) ? 2 : 1;
        for (int n = 0; n < p.GetPointCount(); n += step) candidate(i, n, p.m_points[size_t(n)]);
        if (p.m_type == CVectorPrimitive::TYPE_TEXT && p.m_textPart) {
            candidate(i, -1, p.m_textPart->m_anchor);
            if (data->m_directionPoints) candidate(i, -2, p.m_textPart->m_direction);
        }
    }
    return data->m_primitive != -1;
}

// Decides in a fixed order: an entry flagged as not selectable refuses at once, then an owner-draw
// hook may settle the matter, and only then is the geometry tested, primitive by primitive, until
// one is hit.
bool CVectorObject::CanBeSelectedAtPoint(SPointData* data, CVectorRenderer* renderer, SVectorRendererParams* params)
{
    if (m_entry && (m_entry->m_flags & VOI_NOT_SELECTABLE)) return false;
    if (m_objectFlags & FLAG_OWNER_DRAWN) {
        bool result = false;
        // When the hook returns true, its result is final, whether yes or no. When it returns
        // false or no hook is set, the ordinary tests below decide.
        if (SObjectModelHooks::sm_ownerDraw &&
            SObjectModelHooks::sm_ownerDraw->OnCanOwnerDrawObjectBeSelected(this, result, data, renderer, params))
            return result;
    }
    // Primitive types are single bits tested against this mask; without a filter all bits are set
    // and no type is left out.
    const uint32_t mask = data->m_typeFilter ? data->m_typeFilter->m_objectTypesToDraw : 0xFFFFFFFFu;
    const double px = data->m_point.x, py = data->m_point.y;
    bool symbolLooked = false;
    SSymbolMargins margins;

    for (int i = 0; i < GetPrimitivesCount(); ++i) {
        CVectorPrimitive& p = m_primitives[size_t(i)];
        if (!(uint32_t(p.m_type) & mask)) continue;
        switch (p.m_type) {
        case CVectorPrimitive::TYPE_POINT: {
            // The style belongs to the object and not to a primitive, so the margins are looked up
            // once, at the first point primitive, and reused for the rest.
            if (!symbolLooked) {
                symbolLooked = true;
                const SMapLayerObjectFilter* mapLayer = params ? params->m_mapLayer : nullptr;
                const CVectorObjectStyle& style =
                    mapLayer && (mapLayer->m_objectTypesToRestyle & 1) ? mapLayer->m_objectRestyleStyle : m_style;
                const uint32_t type = style.m_pointType;
                // The lookup fills a separate variable, so that a failed call leaves the default
                // margins in place.
                SSymbolMargins found;
                if ((type == 1 || type == 2) && SObjectModelHooks::sm_symbols &&
                    SObjectModelHooks::sm_symbols->GetSymbolMargins(int(type), m_layer, style.m_pointValue, found))
                    margins = found;
            }
            // The bound n + 1 leaves out a last point that has no partner.
            for (int n = 0; n + 1 < p.GetPointCount(); n += 2) {
                C2DPoint corners[4];
                SymbolCorners(p.m_points[size_t(n)], p.m_points[size_t(n) + 1], margins, corners);
                if (InsideByParity(corners, px, py)) return true;
            }
            break;
        }
        case CVectorPrimitive::TYPE_POLYLINE:
            if (p.IsPointNearLine(data, i, this, true)) return true;
            break;
        case CVectorPrimitive::TYPE_POLYGON: {
            int inside = 0;
            const CVectorPoint* ring = p.m_points.data();
            // The pointer ring moves past each part in the loop header, also when a part of two
            // points or fewer is skipped.
            for (int k = 0; k < p.GetPartCount(); ring += p.m_partSizes[size_t(k)], ++k) {
                const int size = p.m_partSizes[size_t(k)];
                if (size <= 2) continue;
                for (int v = 0; v < size; ++v)
                    if (data->IsInBox(ring[v])) return true;
                const EPointPosition r = CVectorPrimitive::IsPointInsideContour(ring, size, data->m_point);
                if (r == POINT_ON_BORDER) return true;
                if (r == POINT_INSIDE) ++inside;
            }
            // Even-odd rule over all rings: a point in the outer ring and in a hole counts 2 and
            // misses, while one on an island within that hole counts 3 and hits.
            if (inside & 1) return true;
            break;
        }
        case CVectorPrimitive::TYPE_TEXT: {
            if (!p.m_textPart) break;
            // The anchor and direction point are compared in layer coordinates, but the text
            // rectangle below is compared with m_screenPoint. Without a renderer only these two
            // points can select a text.
            if (data->IsInBox(p.m_textPart->m_anchor) || data->IsInBox(p.m_textPart->m_direction)) return true;
            C2DPoint corners[4];
            if (renderer && renderer->CalcTextRectangle(p.m_textPart.get(), corners, false, params) &&
                InsideByParity(corners, data->m_screenPoint.x, data->m_screenPoint.y))
                return true;
            break;
        }
        default: break;
        }
    }
    return false;
}
