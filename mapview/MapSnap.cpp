// Snapping of the map window: vertices, grid nodes and lines under the pointer, the Shift
// constraints of the drag point, and tracing along existing objects while digitising.
#include "core/GisMain.h"
#include "core/settings/MapSettings.h"
#include "layers/VectorGeoLayer.h"
#include "mapview/MapEditSupport.h"
#include "mapview/MapLayer.h"
#include "mapview/PlainMap.h"
#include "model/geometry/PlaneGeometry.h"
#include "model/index/VectorObjIndex.h"
#include "model/objects/VectorObject.h"
#include "model/proj/VectorTransformer.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

double Dist(const C2DPoint& a, const C2DPoint& b)
{
    return std::hypot(a.x - b.x, a.y - b.y);
}

// The search box around a map point: exact, the point's own magnitude over 1e8.
void ExactBox(const CVectorPoint& p, CVectorPoint& mn, CVectorPoint& mx)
{
    // The margin grows with the coordinate: x = 5,000,000 gives 0.05 on either side, while x = 0
    // gives a box without width. The two axes are computed separately.
    const double ex = std::fabs(p.x) / 1e8, ey = std::fabs(p.y) / 1e8;
    mn = CVectorPoint{p.x - ex, p.y - ey, 0, 0};
    mx = CVectorPoint{p.x + ex, p.y + ey, 0, 0};
}

}  // namespace

// Collects candidates from the grid and from each layer, and keeps the one nearest to the pointer
// on screen. Without a hit, out holds the input point and the result is false. The marker changes
// only with updateMarker, so a caller can probe without touching the display.
bool CPlainMap::SnapToMap(const C2DPoint* point, C2DPoint* out, bool updateMarker,
                          std::vector<CVectorObject::CSnapPoint>* list, bool exact, bool skipReadOnly)
{
    *out = *point;
    if (list) list->clear();
    CMapSettings* s = m_mapSettings;
    // The tolerance is in pixels and never below 1, even when the setting is 0.
    const double t = std::max(1.0, s ? double(s->MaximalDistanceToPoint) : 7.0);
    const double minSize = s ? double(s->MinimalObjectSize) : 1.0;
    bool snapped = false;
    double best = std::numeric_limits<double>::infinity();

    // Grid nodes, only while the grid has a step.
    if (s && s->ShowGrid && SHooks::sm_getGridStep) {
        const double step = SHooks::sm_getGridStep(this);
        const double z = m_viewScale;
        if (step > 0 && z > 0) {
            const double ox = s->GridZeroPoint.x, oy = s->GridZeroPoint.y;
            // Adding 0.5 before floor picks the nearest node. With scale 2, view x 100, grid zero
            // 0 and step 10, pointer x 13 is map x 106.5, which gives kx 11, the node at 110, and
            // screen x 20. The y formula has its signs turned because map y grows upwards and
            // screen y downwards.
            const double kx = std::floor((point->x / z + m_viewX - ox) / step + 0.5);
            const double ky = std::floor(((m_viewY - oy) - point->y / z) / step + 0.5);
            const C2DPoint g{(kx * step - m_viewX + ox) * z, ((m_viewY - oy) - ky * step) * z};
            const double d = Dist(*point, g);
            if (d <= t) {
                *out = g;
                best = d;
                snapped = true;
            }
        }
    }

    // The entry whose nodes are being edited, or null. It is handed to the visit of its own layer
    // below, and it alone is tested with m_directionPoints set.
    CVectorObjIndex* opmEntry = nullptr;
    if (m_nodeEditLayerUid != -1 && m_gisMain)
        if (auto* l = dynamic_cast<CVectorGeoLayer*>(m_gisMain->GetLayerByUID(m_nodeEditLayerUid)))
            opmEntry = l->GetObjectById(m_nodeEditObjectUid);

    SLayerLoopingParams loop;
    loop.m_visibleOnly = true;
    // An exact search also takes in layers that are not selectable. TryTracing relies on exact
    // mode to find the vertices lying at an already placed point.
    loop.m_selectableOnly = !exact;
    loop.m_skipReadOnly = skipReadOnly;
    LayerLoopingInit();
    while (CVectorMapLayer* entry = LayerLoopingNext(&loop)) {
        CVectorGeoLayer* layer = entry->m_vectorLayer;
        CVectorTransformer* tr = GetTransformerForLayer(layer);
        if (!tr) continue;
        CVectorPoint mp, mn, mx;
        tr->ScreenToMapD(point, &mp);
        if (exact) ExactBox(mp, mn, mx);
        else mapedit::MapBox(tr, point->x - t, point->y - t, point->x + t, point->y + t, mn, mx);

        bool found = false;
        double nearest = std::numeric_limits<double>::infinity();
        CVectorPoint bestPoint;
        // The comparison is strict, so of two candidates at equal distance the first one offered
        // stays.
        auto offer = [&](const CVectorPoint& p, double d) {
            if (d < nearest) {
                nearest = d;
                bestPoint = p;
                found = true;
            }
        };
        // The object being digitised offers its placed points but the last two.
        if (m_dragState == 20 && layer->m_uid == m_targetLayerUid) {
            // With m_current 5 the points 0 to 3 are offered, and 4 and 5 are held back. The
            // second condition keeps the index inside the list. These points bypass the object
            // visit, so they are tested against the box here.
            for (int i = 0; i <= m_newObjectPoints.m_current - 2 && i < m_newObjectPoints.GetCount(); ++i) {
                const CVectorPoint& p = m_newObjectPoints.m_points[size_t(i)];
                if (mn.x <= p.x && p.x <= mx.x && mn.y <= p.y && p.y <= mx.y) offer(p, GetVectorLength(mp, p));
            }
        }
        CVectorObjIndex* always = opmEntry && layer->m_uid == m_nodeEditLayerUid ? opmEntry : nullptr;
        CVectorObject::SPointData data;
        data.m_point = mp;
        data.m_screenPoint = *point;
        data.m_boxMin = mn;
        data.m_boxMax = mx;
        // The one list serves all layers and was cleared only once at the start, so the vertices
        // of several objects can stand in it together. It may be null.
        data.m_snapList = list;
        mapedit::VisitObjectsInBox(m_gisMain, layer, tr, mn, mx, minSize, always, false, m_searchScratch,
                                                      [&](CVectorObjIndex* e) {
                                                          data.m_directionPoints = e == always;
                                                          if (e->m_object->IsNearPoint(&data))
                                                              offer(data.m_nearest, data.m_distance);
                                                      });
        if (!found) continue;
        C2DPoint sp;
        tr->MapToScreenD(&bestPoint, &sp);
        // Within a layer the nearest point is chosen by the distance in that layer's own
        // coordinates. Those units can differ between layers, so the winners are compared in
        // pixels. A grid node found earlier gives way only to a strictly nearer point.
        const double d = Dist(*point, sp);
        if (d < best) {
            best = d;
            *out = sp;
            snapped = true;
        }
    }
    if (updateMarker) {
        const int kind = snapped ? 1 : 0;
        // The overlay is marked for redrawing only when the marker appears, vanishes, changes kind
        // or moves, not on every pointer move.
        if (kind != m_snapMarkerKind || (snapped && (out->x != m_snapMarker.x || out->y != m_snapMarker.y)))
            m_overlayDirty = true;
        m_snapMarkerKind = kind;
        m_snapMarker = snapped ? *out : C2DPoint{};
    }
    return snapped;
}

// Follows the same layer walk as SnapToMap, but tests lines instead of vertices and has no grid or
// node editing candidates. The result goes to params.m_out, which equals the input point when
// nothing is hit. Its marker is kind 2, where SnapToMap uses 1.
bool CPlainMap::SnapToLine(SSnapToLineParams& params)
{
    params.m_out = params.m_point;
    if (params.m_list) params.m_list->clear();
    CMapSettings* s = m_mapSettings;
    const double t = std::max(1.0, s ? double(s->MaximalDistanceToLine) : 4.0);
    const double minSize = s ? double(s->MinimalObjectSize) : 1.0;
    const C2DPoint point = params.m_point;
    bool snapped = false;
    double best = std::numeric_limits<double>::infinity();

    SLayerLoopingParams loop;
    loop.m_visibleOnly = true;
    loop.m_selectableOnly = true;
    loop.m_skipReadOnly = params.m_skipReadOnly;
    LayerLoopingInit();
    std::vector<CVectorObject::CSnapPoint> hits;
    while (CVectorMapLayer* entry = LayerLoopingNext(&loop)) {
        CVectorGeoLayer* layer = entry->m_vectorLayer;
        CVectorTransformer* tr = GetTransformerForLayer(layer);
        if (!tr) continue;
        CVectorPoint mp, mn, mx;
        tr->ScreenToMapD(&point, &mp);
        if (params.m_exact) ExactBox(mp, mn, mx);
        else mapedit::MapBox(tr, point.x - t, point.y - t, point.x + t, point.y + t, mn, mx);
        bool found = false;
        double nearest = std::numeric_limits<double>::infinity();
        CVectorPoint bestPoint;
        CVectorObject::SPointData data;
        data.m_point = mp;
        data.m_screenPoint = point;
        data.m_boxMin = mn;
        data.m_boxMax = mx;
        // A list makes the line test look for the nearest segment, not the first one.
        data.m_snapList = &hits;
        mapedit::VisitObjectsInBox(m_gisMain, layer, tr, mn, mx, minSize, nullptr, true, m_searchScratch, [&](CVectorObjIndex* e) {
            hits.clear();
            // The data block is shared by all objects of the layer, so the index is reset before
            // each test; otherwise a primitive from the previous object could pass the check
            // below.
            data.m_primitive = -1;
            if (e->m_object->IsNearLine(&data, params.m_exact) && data.m_primitive >= 0 &&
                data.m_distance < nearest) {
                nearest = data.m_distance;
                bestPoint = data.m_nearest;
                found = true;
            }
            // The caller's list takes the hits of each visited object, not just of the nearest.
            // Since hits is emptied per object, nothing is added twice from an earlier one.
            if (params.m_list) params.m_list->insert(params.m_list->end(), hits.begin(), hits.end());
        });
        if (!found) continue;
        C2DPoint sp;
        tr->MapToScreenD(&bestPoint, &sp);
        const double d = Dist(point, sp);
        // Pixels again, as the layers' own distances need not share a unit.
        if (d < best) {
            best = d;
            params.m_out = sp;
            snapped = true;
        }
    }
    if (params.m_updateMarker) {
        const int kind = snapped ? 2 : 0;
        if (kind != m_snapMarkerKind ||
            (snapped && (params.m_out.x != m_snapMarker.x || params.m_out.y != m_snapMarker.y)))
            m_overlayDirty = true;
        m_snapMarkerKind = kind;
        m_snapMarker = snapped ? params.m_out : C2DPoint{};
    }
    return snapped;
}

// Turns the drag point around base to the nearest multiple of 45 degrees, with the whole set of
// directions shifted by -b radians. For b = 0, base (0, 0) and drag point (10, 3), the angle is
// about 17 degrees, k is 0 and the result is (10, 0).
void CPlainMap::AdjustDstPointStrictTo45Degrees(C2DPoint base, double b)
{
    const double dx = m_dragPoint.x - base.x, dy = m_dragPoint.y - base.y;
    const double d = std::sqrt(dx * dx + dy * dy);
    double a = d > 0 ? std::atan2(dy, dx) : 0;
    // Negative angles move to the range up to 2 pi, because trunc rounds towards zero and would
    // pick the wrong step below it. With b = 0, -45 degrees becomes 315, and adding 22.5 before
    // dividing by 45 gives 7.5, so k is 7.
    if (a < 0) a += 2 * M_PI;
    const double k = std::trunc((a + b + M_PI / 8) / (M_PI / 4));
    const double a2 = k * M_PI / 4 - b;
    const bool even = std::fmod(k, 2.0) == 0;
    // An even k with b = 0 is a horizontal or vertical direction, where the longer leg is kept so
    // that the point stays level with the pointer. Other directions keep the full distance from
    // base.
    const double length = even && b == 0 ? std::max(std::fabs(dx), std::fabs(dy)) : d;
    m_dragPoint = C2DPoint{base.x + length * std::cos(a2), base.y + length * std::sin(a2)};
    // The point has been moved, so a marker left from snapping would no longer match it.
    m_snapMarkerKind = 0;
}

// Drops the drag point at a right angle onto the hovered segment of the object in node editing.
// The stored hover indices are checked against the object's present counts before use. On a false
// result m_dragPoint is unchanged.
bool CPlainMap::AdjustDstPointSoNewPointWillBeOnTheLine()
{
    if (m_hoverPrimitive < 0) return false;
    CVectorObject* object = GetOPMObject();
    if (!object || m_hoverPrimitive >= object->GetPrimitivesCount()) return false;
    CVectorTransformer* tr = GetTransformerForLayer(object->m_layer);
    if (!tr) return false;
    CVectorPrimitive& p = object->m_primitives[size_t(m_hoverPrimitive)];
    if (m_hoverPointBefore < 0 || m_hoverPointAfter < 0 || m_hoverPointBefore >= p.GetPointCount() ||
        m_hoverPointAfter >= p.GetPointCount())
        return false;
    const CVectorPoint a = p.m_points[size_t(m_hoverPointBefore)], b = p.m_points[size_t(m_hoverPointAfter)];
    CVectorPoint q;
    // The projection is done in the layer's coordinates, where the segment's ends are stored, and
    // the result is turned back into a screen point.
    tr->ScreenToMapD(&m_dragPoint, &q);
    const double bx = b.x - a.x, by = b.y - a.y, len2 = bx * bx + by * by;
    // Coinciding ends give no direction, and the division below would be by zero.
    if (len2 == 0) return false;
    // The position along the segment, 0 at a and 1 at b. For a (0, 0), b (10, 0) and q (4, 3) it
    // is 40 / 100 = 0.4, giving the point (4, 0). Values outside 0 to 1 are refused, not clamped
    // to an end.
    const double u = ((q.x - a.x) * bx + (q.y - a.y) * by) / len2;
    if (u < 0 || u > 1) return false;
    const CVectorPoint on{a.x + u * bx, a.y + u * by, 0, 0};
    tr->MapToScreenD(&on, &m_dragPoint);
    m_snapMarkerKind = 0;
    return true;
}

void CPlainMap::DropTracedPoints()
{
    m_newObjectPoints.DropAfterCurrent();
}

// Looks for an object having one vertex near the pointer and another at the last placed point,
// then inserts the vertices between them into the new object. The first pair that passes the
// checks is used. The result is false when no pair does, and nothing is inserted then.
bool CPlainMap::TryTracing(bool longerWay)
{
    CNewObjectPoints& pts = m_newObjectPoints;
    if (pts.m_current < 0 || !m_gisMain) return false;
    // The digitising layer: the plug-in's while it asks for points, else the target.
    CVectorGeoLayer* digitising = GetDigitizingLayer();
    CVectorTransformer* dt = GetTransformerForLayer(digitising);
    // The vertices near the pointer: the list of the pointer's own snapping.
    const std::vector<CVectorObject::CSnapPoint> near = m_pointerSnapList;
    if (!dt || near.empty()) return false;
    std::vector<CVectorObject::CSnapPoint> here;
    C2DPoint unused;
    C2DPoint last;
    dt->MapToScreenD(&pts.m_points[size_t(pts.m_current)], &last);
    // Finds the vertices lying at the last placed point, read-only layers included. The marker is
    // left alone and the snapped position is not needed, only the list.
    SnapToMap(&last, &unused, false, &here, true, false);
    for (const auto& c : near) {
        for (const auto& l : here) {
            // Both hits must be different vertices of the same primitive of the same object. A
            // negative index does not name a vertex.
            if (c.m_entry != l.m_entry || c.m_primitive != l.m_primitive || c.m_point == l.m_point || c.m_point < 0 ||
                l.m_point < 0)
                continue;
            CVectorGeoLayer* layer = c.m_layer;
            CVectorTransformer* ot = layer == digitising ? dt : GetAdditionalTransformerForLayer(layer);
            if (!ot) continue;
            CVectorObjIndex* e = c.m_entry;
            // An object that is absent or not flagged as loaded is loaded first; a nonzero result
            // from LoadObject skips the pair.
            if ((!e->m_object || !(e->m_flags & VOI_MAP_LOADED)) && layer->LoadObject(e, 1)) continue;
            CVectorObject* o = e->m_object;
            if (!o || c.m_primitive >= o->GetPrimitivesCount()) continue;
            const CVectorPrimitive& p = o->m_primitives[size_t(c.m_primitive)];
            if (p.m_type == CVectorPrimitive::TYPE_POINT || p.m_type == CVectorPrimitive::TYPE_TEXT) continue;
            if (c.m_point >= p.GetPointCount() || l.m_point >= p.GetPointCount()) continue;
            const int part = p.GetPartNumber(c.m_point);
            // The walk below stays within the points of one part, so both vertices must belong to
            // it.
            if (part != p.GetPartNumber(l.m_point)) continue;
            const int start = p.GetPartStartPoint(part), n = p.GetPartSize(part);
            const int ci = c.m_point - start, li = l.m_point - start;
            bool forward;
            if (p.m_type == CVectorPrimitive::TYPE_POLYGON) {
                // Counts the steps forward round the ring, wrapping past the end. With 10 points,
                // from 8 to 1 is Mod(-7, 10) = 3 against 7 backwards, so it goes forward over 9, 0
                // and 1. Equal ways also go forward.
                const int d = mapedit::Mod(ci - li, n);
                forward = n - d >= d;
            } else {
                forward = li < ci;
            }
            // On a ring this takes the other way round: in the example above, 7, 6 and so on down
            // to 1.
            if (longerWay) forward = !forward;
            const bool ring = p.m_type == CVectorPrimitive::TYPE_POLYGON;
            int i = li;
            // The index moves before the first insert, so the starting vertex, already placed, is
            // not repeated, while the vertex at the pointer is included. The guard limits the walk
            // to n steps.
            for (int guard = 0; guard < n; ++guard) {
                i = forward ? i + 1 : i - 1;
                if (ring) i = mapedit::Mod(i, n);
                else if (i < 0 || i >= n) break;
                CVectorPoint v = p.m_points[size_t(start + i)];
                // A vertex from a layer with another transformer is carried over through screen
                // coordinates. Only x and y are replaced; the rest of the point stays as stored.
                if (ot != dt) {
                    C2DPoint sp;
                    ot->MapToScreenD(&v, &sp);
                    CVectorPoint back;
                    dt->ScreenToMapD(&sp, &back);
                    v.x = back.x;
                    v.y = back.y;
                }
                pts.InsertBeforeFloating(v);
                if (i == ci) break;
            }
            return true;
        }
    }
    return false;
}
