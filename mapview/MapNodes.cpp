// Vertex editing in the manage-points mode: hover, node selection by click, run and rectangle,
// moving, sliding, inserting, typing and deleting nodes (coincident ones of other objects
// together), and continuing an existing polyline or polygon.
#include "core/GisMain.h"
#include "core/settings/MapSettings.h"
#include "core/undo/Undo.h"
#include "layers/VectorGeoLayer.h"
#include "mapview/MapEditSupport.h"
#include "mapview/MapLayer.h"
#include "mapview/PlainMap.h"
#include "model/geometry/Matrix3x3.h"
#include "model/geometry/PlaneGeometry.h"
#include "model/index/VectorObjIndex.h"
#include "model/objects/VectorObject.h"
#include "model/proj/VectorTransformer.h"
#include "model/store/VectorCache.h"
#include "model/store/VectorLoader.h"
#include "render/VectorRenderer.h"

#include <algorithm>
#include <cmath>

namespace {

// Changes the point in place, so a caller that still needs the old position must copy it first.
// MoveSelectedNodes does that with its list of moves.
void Apply(const CMatrix3x3& m, CVectorPoint& p)
{
    m.ProcessPoint(p);
}

// A flag word that GetFlags doesn't find reads as 0, so callers can test bits without a null
// check. Bit 1 means selected and bit 2 means under the cursor. Point numbers -1 and -2 address
// the anchor and the direction point of a text. The const_cast is there because GetFlags is called
// on a non-const state, and nothing is written through it here.
int NodeFlagsOf(const CPlainMap::CObjectPointState& s, int primitive, int point)
{
    auto& st = const_cast<CPlainMap::CObjectPointState&>(s);
    const int* w = st.GetFlags(primitive, point);
    return w ? *w : 0;
}

}  // namespace

// ---- Undo elements shared by several objects --------------------------------------------------

CUndoElementEntireObject* CPlainMap::FindOrAddEntireElement(CUndoInstance* undo, CVectorObject* object)
{
    if (!undo || !object || !object->m_layer || undo->IsOverBudget()) return nullptr;
    for (CUndoElementBase* b : undo->m_elements)
        if (b->m_kind == CUndoElementBase::KIND_ENTIRE_OBJECT && b->m_layerUid == object->m_layer->m_uid &&
            b->GetObjectId() == object->m_uid)
            return static_cast<CUndoElementEntireObject*>(b);
    // A pending element belongs to a before/after pair that someone else has opened and not yet
    // closed, so no second pair may start inside it. Callers must close their own pair before they
    // get here.
    if (undo->m_pendingEntire) return nullptr;
    // The pair is opened and closed at once, while the object is still unchanged, so both states
    // are equal for now. RefreshAfter puts in the real after state once the edit is done.
    undo->AddEntireObjectBefore(object, 1, nullptr);
    CUndoElementEntireObject* e = undo->m_pendingEntire;
    undo->SetEnitreObjectAfter(object);
    // The element is handed out only if closing the pair left it as the last one in the list.
    // Otherwise the instance doesn't hold it, and the pointer must not be used.
    return e && !undo->m_elements.empty() && undo->m_elements.back() == e ? e : nullptr;
}

namespace {

// Brings the after state up to date with the object as it is now, and may be called repeatedly for
// one element. A null element and one recorded as DELETED are left alone, the latter because it
// has no after state to renew.
void RefreshAfter(CUndoElementEntireObject* e, CVectorObject* object)
{
    if (!e || e->m_change == CUndoElementEntireObject::DELETED) return;
    // The new copy is made before the old one is freed, so if no copy comes back the element keeps
    // its former after state.
    if (CVectorObject* copy = e->CopyObject(object)) {
        delete e->m_after;
        e->m_after = copy;
    }
}

}  // namespace

// ---- Hover and press ------------------------------------------------------------------------

void CPlainMap::NodeHover(Qt::KeyboardModifiers modifiers)
{
    C2DPoint cp = m_currentPoint;
    int primitive = -1, point = -1;
    GetOPMPointFlagForPoint(&cp, &primitive, &point);
    // Flags are touched only when the hovered node changes, so moving within one node doesn't mark
    // the overlay dirty. The old node loses its bit before the new one gets it, and the null tests
    // cover the -1 numbers that stand for no node.
    if (primitive != m_hoverNodePrimitive || point != m_hoverNodePoint) {
        if (int* w = m_objectPointState.GetFlags(m_hoverNodePrimitive, m_hoverNodePoint)) *w &= ~2;
        if (int* w = m_objectPointState.GetFlags(primitive, point)) *w |= 2;
        m_hoverNodePrimitive = primitive;
        m_hoverNodePoint = point;
        m_overlayDirty = true;
    }
    int sp = -1, a = -1, b = -1;
    // A node under the cursor wins over the segments next to it, since the object stays null then
    // and the search below is skipped.
    CVectorObject* object = !(modifiers & Qt::ControlModifier) && primitive < 0 ? GetOPMObject() : nullptr;
    CVectorTransformer* t = object ? GetTransformerForLayer(object->m_layer) : nullptr;
    if (t) {
        // The catch radius is in pixels: the user's setting but at least 1, or 7 when there are no
        // settings.
        const double r = std::max(1.0, m_mapSettings ? double(m_mapSettings->MaximalDistanceToPoint) : 7.0);
        CVectorObject::SPointData data;
        std::vector<CVectorObject::CSnapPoint> hits;
        data.m_snapList = &hits;
        data.m_screenPoint = cp;
        t->ScreenToMapD(&cp, &data.m_point);
        // The pixel square around the cursor is turned into a map box in the coordinates of the
        // object's layer, which limits the search to nearby segments.
        mapedit::MapBox(t, cp.x - r, cp.y - r, cp.x + r, cp.y + r, data.m_boxMin, data.m_boxMax);
        if (object->IsNearLine(&data, false) && data.m_primitive >= 0 && data.m_nextPointNumber >= 0) {
            sp = data.m_primitive;
            a = data.m_pointNumber;
            b = data.m_nextPointNumber;
        }
    }
    // With a hit this runs on every mouse move, because the insertion point follows the cursor
    // along the segment. Without one it runs only once, to clear the former segment.
    if (sp >= 0 || sp != m_hoverPrimitive) {
        m_hoverPrimitive = sp;
        m_hoverPointBefore = a;
        m_hoverPointAfter = b;
        // The new node goes ahead of the segment's second point, except on the closing segment of
        // a ring, where that point is the start of the part. With points 4 to 7 in the part,
        // segment 5-6 gives 6, while the closing segment 7-4 gives 8, just behind the last point.
        m_hoverInsertBefore = sp < 0 ? -1 : (b > a ? b : a + 1);
        m_dragPoint = m_currentPoint;
        if (sp >= 0 && (modifiers & Qt::ShiftModifier)) AdjustDstPointSoNewPointWillBeOnTheLine();
        m_overlayDirty = true;
    }
}

// Decides what a press starts, in a fixed order: a new node on the hovered segment, then a node of
// the edited object, then the choice of another object. Ctrl skips the first case, because it
// belongs to run selection and to stepping through overlapping objects.
void CPlainMap::NodePress(Qt::KeyboardModifiers modifiers)
{
    const bool ctrl = modifiers & Qt::ControlModifier, shift = modifiers & Qt::ShiftModifier,
               alt = modifiers & Qt::AltModifier;
    if (m_hoverPrimitive >= 0 && !ctrl) {
        m_dragPoint = m_pressPoint;
        if (shift) AdjustDstPointSoNewPointWillBeOnTheLine();
        m_dragState = 12;
        return;
    }
    int primitive = -1, point = -1;
    C2DPoint pp = m_pressPoint;
    CVectorObject* object = GetOPMObject();
    int* flags = object ? GetOPMPointFlagForPoint(&pp, &primitive, &point) : nullptr;
    CObjectPointState& state = m_objectPointState;
    if (flags) {
        const CVectorPrimitive* p = primitive < object->GetPrimitivesCount() ? &object->m_primitives[size_t(primitive)] : nullptr;
        // Ctrl selects the run between the last clicked node and this one. Both must be different
        // nodes in the same part of the same primitive, because the walk below counts within one
        // part. Point and text primitives are left out.
        const bool run = ctrl && p && m_lastClickedPrimitive == primitive && m_lastClickedPoint >= 0 && point >= 0 &&
                         m_lastClickedPoint != point && p->m_type != CVectorPrimitive::TYPE_POINT &&
                         p->m_type != CVectorPrimitive::TYPE_TEXT &&
                         p->GetPartNumber(m_lastClickedPoint) == p->GetPartNumber(point) && p->GetPartNumber(point) >= 0;
        if (run) {
            // Numbers are taken relative to the start of the part, so that Mod can wrap them at
            // the part's size.
            const int part = p->GetPartNumber(point), start = p->GetPartStartPoint(part), n = p->GetPartSize(part);
            const int last = m_lastClickedPoint - start, clicked = point - start;
            const int d = mapedit::Mod(clicked - last, n);
            // On a polygon the shorter way round is taken. With n = 10, last = 8 and clicked = 1,
            // d is Mod(-7, 10) = 3 against 7 the other way, so the walk goes forward over 9, 0 and
            // 1. On a polyline the order of the two nodes decides. Alt takes the opposite way,
            // which on a polyline wraps across its two ends.
            bool forward = p->m_type == CVectorPrimitive::TYPE_POLYGON ? n - d >= d : last < clicked;
            if (alt) forward = !forward;
            // Without Shift the run replaces the selection. The walk below starts one step past
            // the last clicked node, so that node has to be selected here.
            if (!shift) {
                state.ClearAll();
                state.SelectOnly(primitive, m_lastClickedPoint);
            }
            int i = last;
            // Toggles the nodes up to and including the clicked one, at most n steps. The last
            // clicked node is not updated after a run, so the next Ctrl click measures from the
            // same starting node again.
            for (int guard = 0; guard < n; ++guard) {
                i = mapedit::Mod(forward ? i + 1 : i - 1, n);
                if (int* w = state.GetFlags(primitive, start + i)) *w ^= 1;
                if (i == clicked) break;
            }
        } else {
            // Shift toggles just this node. A plain click on a node that is already selected
            // changes nothing, so a group of selected nodes can be picked up by one of its members
            // and dragged.
            if (shift) {
                *flags ^= 1;
            } else if (!(*flags & 1)) {
                state.ClearAll();
                state.SelectOnly(primitive, point);
            }
            m_lastClickedPrimitive = primitive;
            m_lastClickedPoint = point;
        }
        // The word is fetched again and its hover bit set, because the selection calls above may
        // have changed the flags since the first lookup.
        flags = state.GetFlags(primitive, point);
        if (flags) *flags |= 2;
        // A drag starts only from a node that is still selected, so a Shift click that has just
        // deselected the node moves nothing.
        if (flags && (*flags & 1)) {
            if (CVectorTransformer* t = GetTransformerForLayer(object->m_layer))
                if (CVectorPoint* v = object->m_primitives[size_t(primitive)].GetPointByNumber(point)) {
                    // The press point is shifted to the node's exact position on screen. A node at
                    // 100,100 that was caught at 103,98 counts as pressed at 100,100, so the
                    // displacement is measured from the node itself and starts at zero.
                    t->MapToScreenD(v, &m_pressPoint);
                    m_dragPoint = m_pressPoint;
                    m_dragState = 10;
                }
        }
        m_overlayDirty = true;
        return;
    }
    std::vector<COFSPElement> hits;
    GetObjectsFromScreenPoint(&pp, &hits);
    if (!hits.empty()) {
        const int lastHit = int(hits.size()) - 1;
        // A plain click takes the last hit. Ctrl steps towards the front and wraps: with three
        // hits the choice goes 2, 1, 0, 2. The upper test also restarts the cycle when the list is
        // now shorter than the remembered index.
        if (!ctrl) m_hitCycle = lastHit;
        else if (--m_hitCycle < 0 || m_hitCycle > lastHit) m_hitCycle = lastHit;
        const COFSPElement& chosen = hits[size_t(m_hitCycle)];
        const bool isCurrent = object && object->m_entry == chosen.m_entry;
        // Clicking another object switches editing to it unless Alt is held. When no object is
        // being edited, the hit is taken even with Alt.
        if (!object || (!isCurrent && !alt)) {
            if (m_gisMain) m_gisMain->ClearSelection(this);
            chosen.m_layer->SelectObject(chosen.m_entry, true, this);
            // LoadObject returns something non-null on failure, and then no object is put into
            // editing.
            if (!chosen.m_layer->LoadObject(chosen.m_entry, 1) && chosen.m_entry->m_object)
                SetOPMObject(chosen.m_entry->m_object);
            // These numbers named a node of the former object and must not serve as the start of a
            // run in the new one.
            m_lastClickedPrimitive = m_lastClickedPoint = -1;
        }
    }
    m_dragState = 1;
    m_overlayDirty = true;
}

// ---- Rectangle selection ----------------------------------------------------------------------

void CPlainMap::ProcessOPMPointRectangleSelection(const CVectorPoint* min, const CVectorPoint* max,
                                                  const CVectorPoint* point, bool toggle, int& flags)
{
    // The lower edges belong to the rectangle and the upper ones don't, so a rectangle of zero
    // width or height contains no node. Without toggle, nodes outside are deselected and the
    // rectangle replaces the selection. With toggle they keep their state.
    if (min->x <= point->x && point->x < max->x && min->y <= point->y && point->y < max->y) {
        if (toggle) flags ^= 1;
        else flags |= 1;
    } else if (!toggle) {
        flags &= ~1;
    }
}

void CPlainMap::NodeRectangleSelection(bool toggle)
{
    CVectorObject* object = GetOPMObject();
    CVectorTransformer* t = object ? GetTransformerForLayer(object->m_layer) : nullptr;
    if (!t) return;
    CVectorPoint a, b;
    t->ScreenToMapD(&m_pressPoint, &a);
    t->ScreenToMapD(&m_currentPoint, &b);
    // The corners are sorted after the conversion, since the drag can go in any direction and the
    // map's y axis may run against the screen's.
    const CVectorPoint mn{std::min(a.x, b.x), std::min(a.y, b.y)}, mx{std::max(a.x, b.x), std::max(a.y, b.y)};
    for (int i = 0; i < object->GetPrimitivesCount(); ++i) {
        CVectorPrimitive& p = object->m_primitives[size_t(i)];
        for (int k = 0; k < p.GetPointCount(); ++k)
            if (int* w = m_objectPointState.GetFlags(i, k))
                ProcessOPMPointRectangleSelection(&mn, &mx, &p.m_points[size_t(k)], toggle, *w);
        // The two control points of a text are not in m_points. They have flag words of their own
        // under the numbers -1 and -2, and need the same test.
        if (p.m_type == CVectorPrimitive::TYPE_TEXT && p.m_textPart) {
            if (int* w = m_objectPointState.GetFlags(i, -1))
                ProcessOPMPointRectangleSelection(&mn, &mx, &p.m_textPart->m_anchor, toggle, *w);
            if (int* w = m_objectPointState.GetFlags(i, -2))
                ProcessOPMPointRectangleSelection(&mn, &mx, &p.m_textPart->m_direction, toggle, *w);
        }
    }
    m_overlayDirty = true;
}

// ---- Moving nodes -----------------------------------------------------------------------------

void CPlainMap::ProcessAllOtherPointsAtThisLocation(CVectorPoint point, CVectorObjIndex* entry, CVectorGeoLayer* layer,
                                                    CMatrix3x3* displacement, CVectorTransformer* transformer,
                                                    CUndoInstance* undo)
{
    (void)entry;
    // The search for coincident vertices works in window pixels, so the map position is converted
    // first. This lets it find vertices in layers whose coordinates differ from those of the
    // edited layer.
    C2DPoint sp, unused;
    transformer->MapToScreenD(&point, &sp);
    std::vector<CVectorObject::CSnapPoint> list;
    SnapToMap(&sp, &unused, false, &list, true, true);
    // Each object once per vertex: the list may name a vertex twice through a shown layer.
    for (const CVectorObject::CSnapPoint& c : list) {
        CVectorGeoLayer* l = c.m_layer;
        CVectorObjIndex* e = c.m_entry;
        if (!l || !e || l->m_readOnly) continue;
        // The object may be known by its index entry alone, so its geometry is loaded when needed.
        // An object that fails to load is left out of the move.
        if ((!e->m_object || !(e->m_flags & VOI_MAP_LOADED)) && l->LoadObject(e, 1)) continue;
        CVectorObject* o = e->m_object;
        if (!o || c.m_primitive < 0 || c.m_primitive >= o->GetPrimitivesCount()) continue;
        CMatrix3x3 m;
        // Objects in the edited layer can share its matrix. Another layer may use other
        // coordinates, so its own transformer derives a matrix from the same two screen points.
        if (l == layer) {
            m = *displacement;
        } else {
            CVectorTransformer* other = GetAdditionalTransformerForLayer(l);
            if (!other) continue;
            other->SetSourceDisplacement(&m_pressPoint, &m_dragPoint);
            m = other->GetDispMatrix();
            // The displacement was set only to obtain the matrix and is taken back at once, so
            // that later conversions with this transformer are not shifted.
            other->ResetDisplacement();
        }
        // The before state has to be recorded ahead of the change to the vertex. If the object
        // already has an element from an earlier vertex, that one is reused.
        CUndoElementEntireObject* element = FindOrAddEntireElement(undo, o);
        CVectorPrimitive& p = o->m_primitives[size_t(c.m_primitive)];
        CVectorPoint* v = p.GetPointByNumber(c.m_point);
        if (!v) continue;
        Apply(m, *v);
        // A negative number means that the anchor or direction point of a text moved, and the text
        // layout depends on both.
        if (c.m_point < 0 && p.m_textPart && m_renderer) m_renderer->CalcTextPrimitive(p.m_textPart.get());
        if (o->m_entry) o->m_entry->CalcMinMax();
        o->MarkMapAsModified(this);
        // The after state is copied anew for each moved vertex, so the last one leaves the
        // object's final shape in the undo element.
        RefreshAfter(element, o);
    }
}

// Moves the selected nodes by the drag from press point to drag point. Depending on the setting,
// either the edited object alone changes, or the vertices of other objects at the same places go
// along. In the second case the edited object's own nodes are also moved by
// ProcessAllOtherPointsAtThisLocation, which keeps the undo elements too.
void CPlainMap::MoveSelectedNodes()
{
    CVectorObject* object = GetOPMObject();
    CVectorTransformer* t = object ? GetTransformerForLayer(object->m_layer) : nullptr;
    if (!t) return;
    const bool several = m_mapSettings && m_mapSettings->MoveSeveralPointsAtOnce;
    CUndoInstance* undo = mapedit::NewUndo(10221);
    if (!several) undo->AddEntireObjectBefore(object, 1, nullptr);
    // The drag is turned into a map matrix once. The transformer is reset before anything is
    // converted with it, because the searches below need undisplaced screen positions.
    t->SetSourceDisplacement(&m_pressPoint, &m_dragPoint);
    CMatrix3x3 m = t->GetDispMatrix();
    t->ResetDisplacement();
    CVectorCacheBase* cache = mapedit::Cache(m_gisMain);
    CVectorGeoLayer* layer = object->m_layer;
    CVectorObjIndex* entry = object->m_entry;
    // Coordinates to move, taken before anything moves (coincident vertices move with them).
    struct SMove {
        int primitive, point;
        CVectorPoint at;
    };
    std::vector<SMove> moves;
    for (int i = 0; i < object->GetPrimitivesCount(); ++i) {
        CVectorPrimitive& p = object->m_primitives[size_t(i)];
        for (int k = 0; k < p.GetPointCount(); ++k)
            if (NodeFlagsOf(m_objectPointState, i, k) & 1) moves.push_back({i, k, p.m_points[size_t(k)]});
        if (p.m_type == CVectorPrimitive::TYPE_TEXT && p.m_textPart) {
            if (NodeFlagsOf(m_objectPointState, i, -1) & 1) moves.push_back({i, -1, p.m_textPart->m_anchor});
            if (NodeFlagsOf(m_objectPointState, i, -2) & 1) moves.push_back({i, -2, p.m_textPart->m_direction});
        }
    }
    // Taken out while the object still has its old coordinates, and put back below with the new
    // ones.
    if (cache) cache->RemoveObject(object);
    bool textMoved = false;
    for (const SMove& mv : moves) {
        if (several) {
            ProcessAllOtherPointsAtThisLocation(mv.at, entry, layer, &m, t, undo);
        } else if (CVectorPoint* v = object->m_primitives[size_t(mv.primitive)].GetPointByNumber(mv.point)) {
            Apply(m, *v);
            // Text layout is recalculated once after the loop, because both control points of a
            // text may be among the moves.
            textMoved |= mv.point < 0;
        }
    }
    if (textMoved && m_renderer)
        for (CVectorPrimitive& p : object->m_primitives)
            if (p.m_type == CVectorPrimitive::TYPE_TEXT && p.m_textPart) m_renderer->CalcTextPrimitive(p.m_textPart.get());
    if (cache) cache->AddObject(object, false);
    // In the other mode these steps have already been done for each touched object.
    if (!several) {
        object->MarkMapAsModified(this);
        entry->CalcMinMax();
        undo->SetEnitreObjectAfter(object);
    }
    // Must follow the closing of the object's own undo pair, because FindOrAddEntireElement gives
    // nothing while one is pending. Sharing the instance makes the move and the added vertices one
    // undo step.
    if (m_mapSettings && m_mapSettings->SnapMode == 2) {
        C2DPoint drag = m_dragPoint;
        AddPointsToOtherLinesAtThisLocation(drag, undo);
    }
    m_dragState = 0;
    mapedit::NotifyPlugins(this, 2, undo);
    mapedit::AddUndo(m_gisMain, undo);
    FullRedraw();
}

// Moves no node itself. It bends m_dragPoint so that the drag runs along a segment next to the
// selected nodes. The first line or area with a selected node decides for the whole selection.
void CPlainMap::SlideSelectedNodes()
{
    CVectorObject* object = GetOPMObject();
    CVectorTransformer* t = object ? GetTransformerForLayer(object->m_layer) : nullptr;
    if (!t) return;
    const double mx = m_dragPoint.x - m_pressPoint.x, my = m_dragPoint.y - m_pressPoint.y;
    const double angle = std::atan2(my, mx);
    for (int i = 0; i < object->GetPrimitivesCount(); ++i) {
        CVectorPrimitive& p = object->m_primitives[size_t(i)];
        if (p.m_type == CVectorPrimitive::TYPE_POINT || p.m_type == CVectorPrimitive::TYPE_TEXT) continue;
        int first = -1;
        for (int k = 0; k < p.GetPointCount() && first < 0; ++k)
            if (NodeFlagsOf(m_objectPointState, i, k) & 1) first = k;
        if (first < 0) continue;
        const int n = p.GetPartSize(p.GetPartNumber(first));
        int runStart = first, runEnd = first;
        // The run of selected nodes is extended backwards, then forwards, until an unselected node
        // or the end of an open part. The tests against first and runStart, together with the
        // guard, end the walk on a ring that is selected all round.
        for (int guard = 0; guard < n; ++guard) {
            const int prev = p.GetPrevPartPoint(runStart);
            if (prev < 0 || prev == first || !(NodeFlagsOf(m_objectPointState, i, prev) & 1)) break;
            runStart = prev;
        }
        for (int guard = 0; guard < n; ++guard) {
            const int next = p.GetNextPartPoint(runEnd);
            if (next < 0 || next == runStart || !(NodeFlagsOf(m_objectPointState, i, next) & 1)) break;
            runEnd = next;
        }
        const int before = p.GetPrevPartPoint(runStart), after = p.GetNextPartPoint(runEnd);
        std::vector<std::pair<int, int>> segments;
        // Only segments from a selected to an unselected node can serve as rails, so there are at
        // most two. A fully selected part has none, and the drag point stays as it is.
        if (before >= 0 && !(NodeFlagsOf(m_objectPointState, i, before) & 1)) segments.push_back({before, runStart});
        if (after >= 0 && !(NodeFlagsOf(m_objectPointState, i, after) & 1)) segments.push_back({runEnd, after});
        if (segments.empty()) return;
        double bestDiff = 1e308;
        C2DPoint u{};
        for (auto [a, b] : segments) {
            C2DPoint sa, sb;
            t->MapToScreenD(&p.m_points[size_t(a)], &sa);
            t->MapToScreenD(&p.m_points[size_t(b)], &sb);
            const double len = std::hypot(sb.x - sa.x, sb.y - sa.y);
            // A segment without length on screen has no direction and would lead to a division by
            // zero.
            if (len == 0) continue;
            // Each segment is tried in both senses, since the drag may go towards either end.
            for (int sense = 0; sense < 2; ++sense) {
                const double dx = (sense ? sa.x - sb.x : sb.x - sa.x) / len, dy = (sense ? sa.y - sb.y : sb.y - sa.y) / len;
                double diff = std::fabs(std::atan2(dy, dx) - angle);
                // Folds the difference into 0 to pi. Directions of 170 and -170 degrees differ by
                // 340 at first, which becomes the true 20.
                diff = std::fmod(diff, 2 * M_PI);
                if (diff > M_PI) diff = 2 * M_PI - diff;
                if (diff < bestDiff) {
                    bestDiff = diff;
                    u = C2DPoint{dx, dy};
                }
            }
        }
        if (bestDiff > 1e300) return;
        // Projects the drag onto the chosen unit direction. A drag of (30, 40) along u = (1, 0)
        // gives k = 30, so the drag point ends 30 pixels to the right of the press point.
        const double k = mx * u.x + my * u.y;
        m_dragPoint = C2DPoint{m_pressPoint.x + k * u.x, m_pressPoint.y + k * u.y};
        return;
    }
}

// ---- Inserting nodes --------------------------------------------------------------------------

void CPlainMap::AddPointsToOtherLinesAtThisLocation(C2DPoint& screenPoint, CUndoInstance* undo)
{
    std::vector<CVectorObject::CSnapPoint> hits;
    SSnapToLineParams params;
    params.m_point = screenPoint;
    params.m_list = &hits;
    params.m_exact = true;
    params.m_skipReadOnly = true;
    SnapToLine(params);
    // An insertion raises the numbers of the points behind it. Going from the back keeps the
    // remaining hits valid wherever the list runs in ascending point order.
    for (auto it = hits.rbegin(); it != hits.rend(); ++it) {
        CVectorGeoLayer* l = it->m_layer;
        CVectorObjIndex* e = it->m_entry;
        if (!l || !e) continue;
        if ((!e->m_object || !(e->m_flags & VOI_MAP_LOADED)) && l->LoadObject(e, 1)) continue;
        CVectorObject* o = e->m_object;
        CVectorTransformer* t = GetAdditionalTransformerForLayer(l);
        if (!o || !t || it->m_primitive < 0 || it->m_primitive >= o->GetPrimitivesCount()) continue;
        CVectorPrimitive& p = o->m_primitives[size_t(it->m_primitive)];
        // The hit names the first point of a segment. The last point of an open line has no
        // successor, so there is no segment to insert into.
        const int a = it->m_point, next = p.GetNextPartPoint(a);
        if (next < 0) continue;
        CVectorPoint at;
        // The position is converted with the layer's own transformer, because the line may lie in
        // other coordinates than the edited object.
        t->ScreenToMapD(&screenPoint, &at);
        CUndoElementEntireObject* element = FindOrAddEntireElement(undo, o);
        // The same rule as for the hovered segment: on the closing segment of a ring the next
        // number is lower, and the vertex goes in behind the last point.
        const int before = next > a ? next : a + 1;
        o->InsertPointBeforePoint(it->m_primitive, p.GetPartNumber(a), before, at, this);
        RefreshAfter(element, o);
    }
}

// Puts a node at m_dragPoint into the segment that NodeHover recorded. If the object, its
// transformer or the segment is no longer there, it just ends the drag state.
void CPlainMap::InsertHoveredNode()
{
    CVectorObject* object = GetOPMObject();
    CVectorTransformer* t = object ? GetTransformerForLayer(object->m_layer) : nullptr;
    if (!t || m_hoverPrimitive < 0 || m_hoverPrimitive >= object->GetPrimitivesCount()) {
        m_dragState = 0;
        return;
    }
    CVectorPrimitive& p = object->m_primitives[size_t(m_hoverPrimitive)];
    const int part = p.GetPartNumber(m_hoverPointBefore);
    if (part < 0) {
        m_dragState = 0;
        return;
    }
    CUndoInstance* undo = mapedit::NewUndo(10222);
    undo->AddEntireObjectBefore(object, 1, nullptr);
    CVectorPoint at;
    t->ScreenToMapD(&m_dragPoint, &at);
    const int primitive = m_hoverPrimitive, before = m_hoverInsertBefore;
    object->InsertPointBeforePoint(primitive, part, before, at, this);
    // The flags must fit the object's new number of points before the new node can be selected by
    // its number. The former selection goes, as its numbers may have shifted.
    m_objectPointState.Match(object);
    m_objectPointState.ClearAll();
    m_objectPointState.SelectOnly(primitive, before);
    if (CVectorCacheBase* cache = mapedit::Cache(m_gisMain)) cache->ObjectChanged(object);
    undo->SetEnitreObjectAfter(object);
    if (m_mapSettings && m_mapSettings->SnapMode == 2) {
        C2DPoint drag = m_dragPoint;
        AddPointsToOtherLinesAtThisLocation(drag, undo);
    }
    m_dragState = 0;
    // The insertion has made the recorded segment numbers stale. The mouse move replayed at the
    // end lets the hover be worked out again.
    m_hoverPrimitive = m_hoverPointBefore = m_hoverPointAfter = m_hoverInsertBefore = -1;
    mapedit::NotifyPlugins(this, 4, undo);
    mapedit::AddUndo(m_gisMain, undo);
    InternalDraw(nullptr, true);
    Redraw();
    ReplayMouseMove();
}

// ---- Node coordinates -------------------------------------------------------------------------

void CPlainMap::EditSelectedNodeCoordinates()
{
    CVectorObject* object = GetOPMObject();
    int primitive = -1, point = -1;
    // The dialog handles one position, so exactly one node must be selected. The call also fills
    // in which one.
    if (!object || m_objectPointState.CountSelected(&primitive, &point) != 1) return;
    CVectorPoint* v = m_objectPointState.GetPoint(object, primitive, point);
    if (!v) return;
    // The ids are kept because the object, and with it the pointer to the vertex, may change while
    // the dialog is open.
    const int64_t layerUid = object->m_layer->m_uid, uid = object->m_uid;
    CVectorPoint edited = *v;
    const bool layout = IsLayout();
    // In a layout the dialog works with values times 1000 and with y reversed: 0.21, -0.05 is
    // shown as 210, 50. The result is converted back before it is compared and stored.
    if (layout) edited.x *= 1000, edited.y *= -1000;
    if (!SEditDialogs::sm_pointCoordinates || !SEditDialogs::sm_pointCoordinates(this, object->m_layer, edited)) return;
    // Looks everything up afresh after the dialog. The input is dropped if another object is now
    // being edited or the selection is no longer a single node.
    object = GetOPMObject();
    if (!object || object->m_layer->m_uid != layerUid || object->m_uid != uid ||
        m_objectPointState.CountSelected(&primitive, &point) != 1)
        return;
    v = m_objectPointState.GetPoint(object, primitive, point);
    if (!v) return;
    if (layout) edited.x *= 0.001, edited.y *= -0.001;
    // Unchanged values end here, so that confirming the dialog without an edit adds no undo step.
    if (v->x == edited.x && v->y == edited.y && v->z == edited.z && v->value == edited.value) return;
    CUndoInstance* undo = mapedit::NewUndo(10225);
    undo->AddEntireObjectBefore(object, 1, nullptr);
    *v = edited;
    if (object->m_entry) object->m_entry->CalcMinMax();
    object->MarkMapAsModified(this);
    undo->SetEnitreObjectAfter(object);
    mapedit::AddUndo(m_gisMain, undo);
    FullRedraw();
}

// ---- Deleting nodes ---------------------------------------------------------------------------

void CPlainMap::RemoveFlaggedPoints(CVectorObject* object, const std::vector<std::vector<int>>& flags,
                                    CUndoInstance* undo)
{
    // The attributes are recorded along with the geometry, because removing too many points
    // deletes the object together with its row.
    const int parts = CVectorObject::PART_MAP | (object->m_entry->HasAttributes() ? CVectorObject::PART_TAB : 0);
    undo->AddEntireObjectBefore(object, parts, nullptr);
    std::vector<CVectorPrimitive> kept;
    for (size_t i = 0; i < object->m_primitives.size(); ++i) {
        CVectorPrimitive& p = object->m_primitives[i];
        const std::vector<int>* f = i < flags.size() ? &flags[i] : nullptr;
        if (p.m_type == CVectorPrimitive::TYPE_TEXT) {
            // Texts are kept whole, whatever their flags say.
            kept.push_back(std::move(p));
            continue;
        }
        // A primitive or point without a flag counts as not removed, so short or missing flag
        // lists do no harm.
        auto removed = [&](int k) { return f && k < int(f->size()) && ((*f)[size_t(k)] & 1); };
        CVectorPrimitive q;
        q.m_type = p.m_type;
        q.m_textPart = std::move(p.m_textPart);
        if (p.m_type == CVectorPrimitive::TYPE_POINT) {
            // A point primitive stores its points in pairs, and the flag of the first one decides
            // for both. A flag on the second alone has no effect.
            for (int k = 0; k + 1 < p.GetPointCount(); k += 2)
                if (!removed(k)) {
                    q.m_points.push_back(p.m_points[size_t(k)]);
                    q.m_points.push_back(p.m_points[size_t(k) + 1]);
                }
            if (!q.m_points.empty()) kept.push_back(std::move(q));
            continue;
        }
        // A polygon part needs three points and a line part two. A triangle that loses one point
        // drops out entirely, while a four-point ring stays with three. A primitive without
        // remaining parts is not kept.
        const int minimum = p.m_type == CVectorPrimitive::TYPE_POLYGON ? 3 : 2;
        for (int part = 0; part < p.GetPartCount(); ++part) {
            const int start = p.GetPartStartPoint(part), size = p.GetPartSize(part);
            std::vector<CVectorPoint> left;
            for (int k = start; k < start + size; ++k)
                if (!removed(k)) left.push_back(p.m_points[size_t(k)]);
            if (int(left.size()) < minimum) continue;
            q.m_partSizes.push_back(int(left.size()));
            q.m_points.insert(q.m_points.end(), left.begin(), left.end());
        }
        if (!q.m_partSizes.empty()) kept.push_back(std::move(q));
    }
    if (!kept.empty()) {
        object->m_primitives = std::move(kept);
        object->MarkMapAsModified(this);
        object->m_entry->CalcMinMax();
        undo->SetEnitreObjectAfter(object);
    } else {
        // The null after state records a deletion. It is set before the data goes, so that the
        // undo pair is complete by then.
        undo->SetEnitreObjectAfter(nullptr);
        object->DeleteMapData(this);
        if (object->m_entry->HasAttributesNoSkip()) object->DeleteTabData(this);
        // A deleted object leaves the selection.
        if (object->m_layer && object->m_entry->IsSelected()) object->m_layer->SelectObject(object->m_entry, false, this);
    }
    if (CVectorCacheBase* cache = mapedit::Cache(m_gisMain)) cache->AddObject(object, false);
}

// Deletes the selected nodes of the edited object alone. Objects that share the location are
// handled by DeleteAllPointsAtSelectedLocations.
void CPlainMap::DeleteSelectedPoints()
{
    CVectorObject* object = GetOPMObject();
    if (!object || !m_objectPointState.AnySelected()) return;
    CUndoInstance* undo = mapedit::NewUndo(10228);
    CVectorObjIndex* entry = object->m_entry;
    // Attributes are loaded as well, since the object may vanish as a whole and undo has to bring
    // its row back. If loading fails, the still empty undo instance is discarded and nothing
    // changes.
    if (entry->HasAttributes() && object->m_layer->LoadObject(entry, 3)) {
        CUndoInstance::sDeleteUndoInstance(undo);
        return;
    }
    if (CVectorLoader* loader = mapedit::Loader(m_gisMain)) loader->FinalizeLayerLoad();
    // The pointer is read again from the index entry, because loading may have changed the object
    // behind it.
    object = entry->m_object;
    std::vector<std::vector<int>> flags;
    for (const CPrimitivePointState& s : m_objectPointState.m_primitives) flags.push_back(s.m_points);
    RemoveFlaggedPoints(object, flags, undo);
    // Setting the object again makes the node state follow the new numbering, or drops it when the
    // object is gone.
    SetOPMObject(GetOPMObject());
    mapedit::NotifyPlugins(this, 3, undo);
    mapedit::AddUndo(m_gisMain, undo);
    InternalDraw(nullptr, true);
    Redraw();
    ReplayMouseMove();
}

// Works in two phases. It first collects the vertices at all selected places, grouped by object,
// and then removes them. Removing in between would shift the point numbers still waiting in the
// lists.
void CPlainMap::DeleteAllPointsAtSelectedLocations()
{
    CVectorObject* object = GetOPMObject();
    CVectorTransformer* t = object ? GetTransformerForLayer(object->m_layer) : nullptr;
    if (!t || !m_objectPointState.AnySelected()) return;
    CVectorCacheBase* cache = mapedit::Cache(m_gisMain);
    std::vector<SDPObject> found;
    std::vector<CVectorPoint> at;
    for (int i = 0; i < object->GetPrimitivesCount(); ++i) {
        CVectorPrimitive& p = object->m_primitives[size_t(i)];
        for (int k = 0; k < p.GetPointCount(); ++k)
            if (NodeFlagsOf(m_objectPointState, i, k) & 1) at.push_back(p.m_points[size_t(k)]);
    }
    if (cache) cache->RemoveObject(object);
    for (const CVectorPoint& v : at) {
        C2DPoint sp, unused;
        t->MapToScreenD(&v, &sp);
        std::vector<CVectorObject::CSnapPoint> list;
        SnapToMap(&sp, &unused, false, &list, true, true);
        for (const CVectorObject::CSnapPoint& c : list) {
            // Negative numbers are text control points, which can't be deleted singly.
            if (!c.m_layer || c.m_layer->m_readOnly || c.m_point < 0) continue;
            auto it = std::find_if(found.begin(), found.end(),
                                   [&](const SDPObject& o) { return o.m_layer == c.m_layer && o.m_entry == c.m_entry; });
            if (it == found.end()) {
                found.push_back(SDPObject{c.m_layer, c.m_entry, 0, {}});
                it = found.end() - 1;
            }
            const SDPPoint sp2{c.m_primitive, c.m_point};
            // Keeps each object's list sorted and free of duplicates, because two selected nodes
            // at one place find the same vertices twice.
            auto pos = std::lower_bound(it->m_points.begin(), it->m_points.end(), sp2, [](const SDPPoint& a, const SDPPoint& b) {
                return a.m_primitive != b.m_primitive ? a.m_primitive < b.m_primitive : a.m_point < b.m_point;
            });
            if (pos == it->m_points.end() || pos->m_primitive != sp2.m_primitive || pos->m_point != sp2.m_point)
                it->m_points.insert(pos, sp2);
        }
    }
    if (cache) cache->AddObject(object, false);
    if (found.empty()) return;
    CUndoInstance* undo = mapedit::NewUndo(10228);
    for (SDPObject& d : found) {
        const int parts = CVectorObject::PART_MAP | (d.m_entry->HasAttributes() ? CVectorObject::PART_TAB : 0);
        if (d.m_layer->LoadObject(d.m_entry, parts) || !d.m_entry->m_object) continue;
        CVectorObject* o = d.m_entry->m_object;
        // The flags are sized from the object as loaded now, and the tests below drop numbers that
        // no longer fit. One call then removes the object's points together, with a single undo
        // element.
        std::vector<std::vector<int>> flags(o->m_primitives.size());
        for (size_t i = 0; i < flags.size(); ++i) flags[i].assign(o->m_primitives[i].m_points.size(), 0);
        for (const SDPPoint& p : d.m_points)
            if (p.m_primitive < int(flags.size()) && p.m_point < int(flags[size_t(p.m_primitive)].size()))
                flags[size_t(p.m_primitive)][size_t(p.m_point)] = 1;
        RemoveFlaggedPoints(o, flags, undo);
    }
    if (CVectorLoader* loader = mapedit::Loader(m_gisMain)) loader->FinalizeLayerLoad();
    SetOPMObject(GetOPMObject());
    mapedit::NotifyPlugins(this, 3, undo);
    mapedit::AddUndo(m_gisMain, undo);
    InternalDraw(nullptr, true);
    Redraw();
    ReplayMouseMove();
}

// ---- Continuing an existing object ------------------------------------------------------------

void CPlainMap::EndContinuation(bool restoreMode)
{
    // An uid of -1 means that no continuation is active, so repeated calls do nothing.
    if (m_editedObjectUid == -1) return;
    // With restoreMode false the present mode stays, for a caller that has already chosen another
    // one.
    if (restoreMode && m_modeBeforeContinuation) m_mode = m_modeBeforeContinuation;
    m_editedObjectUid = -1;
    m_editedPrimitive = -1;
    m_editedPart = 0;
    m_modeBeforeContinuation = 0;
}

void CPlainMap::OnContinueDigitizingExistingObject()
{
    // Starts only when idle, so that it can't interrupt a drag.
    if ((m_mode != MODE_MANAGE_OBJECTS && m_mode != MODE_MANAGE_POINTS && m_mode != MODE_CREATE_OBJECT) ||
        m_dragState != 0)
        return;
    std::vector<CVectorObject::CSnapPoint> list;
    C2DPoint unused;
    SnapToMap(&m_currentPoint, &unused, false, &list, false, true);
    // The first suitable vertex wins. It must belong to a selected object, which lets the user
    // choose between objects that share a vertex.
    for (const CVectorObject::CSnapPoint& c : list) {
        CVectorObjIndex* e = c.m_entry;
        CVectorGeoLayer* l = c.m_layer;
        if (!e || !l || !e->IsSelected() || c.m_point < 0) continue;
        if ((!e->m_object || !(e->m_flags & VOI_MAP_LOADED)) && l->LoadObject(e, 1)) continue;
        CVectorObject* o = e->m_object;
        if (!o || c.m_primitive >= o->GetPrimitivesCount()) continue;
        const CVectorPrimitive& p = o->m_primitives[size_t(c.m_primitive)];
        const int part = p.GetPartNumber(c.m_point);
        if (part < 0) continue;
        const int start = p.GetPartStartPoint(part), n = p.GetPartSize(part), last = start + n - 1;
        const bool polygon = p.m_type == CVectorPrimitive::TYPE_POLYGON;
        // A polygon can be continued from any vertex, a polyline only from one of its two ends.
        if (!polygon && !(p.m_type == CVectorPrimitive::TYPE_POLYLINE && (c.m_point == start || c.m_point == last)))
            continue;
        m_newObjectPoints.Reset();
        m_targetLayerUid = l->m_uid;
        m_editedObjectUid = o->m_uid;
        m_editedPrimitive = c.m_primitive;
        m_editedPart = part;
        m_newObjectKind = polygon ? 2 : 3;
        // The mode is remembered before it changes below, so that EndContinuation can return to
        // it.
        m_modeBeforeContinuation = m_mode;
        std::vector<int> order;
        if (polygon) {
            // The ring is rotated so that the clicked vertex comes last and new points follow it.
            // With start = 0, n = 5 and vertex 2 clicked, the order is 3, 4, 0, 1, 2.
            for (int i = 1; i <= n; ++i) order.push_back(start + mapedit::Mod(c.m_point - start + i, n));
        } else if (c.m_point == last) {
            for (int i = start; i <= last; ++i) order.push_back(i);
        } else {
            // Clicking the first point loads the line backwards, because new points are added at
            // the end of the list.
            for (int i = last; i >= start; --i) order.push_back(i);
        }
        for (int i : order) m_newObjectPoints.Add(p.m_points[size_t(i)], false);
        m_mode = MODE_CREATE_OBJECT;
        m_dragState = 20;
        ReplayMouseMove();
        if (m_gisMain) m_gisMain->UpdateLayerControls(nullptr);
        return;
    }
}
