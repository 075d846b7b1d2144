// Creating objects: the digitised points become a point, polygon, polyline, rectangle, ellipse
// or text of the target layer in one undo step, or replace the part being continued.
#include "core/GisMain.h"
#include "core/settings/MapSettings.h"
#include "core/undo/Undo.h"
#include "layers/VectorGeoLayer.h"
#include "mapview/MapEditSupport.h"
#include "mapview/PlainMap.h"
#include "model/index/VectorObjIndex.h"
#include "model/objects/VectorObject.h"
#include "model/proj/VectorTransformer.h"
#include "model/store/VectorCache.h"
#include "model/store/VectorLoader.h"
#include "render/VectorRenderer.h"

#include <cmath>

namespace {

// Compares the four components exactly, with no tolerance. EndObjectCreating uses it to decide
// whether a continued part really changed, so a difference in z or value alone is enough to make
// an undo step.
bool SamePoint(const CVectorPoint& a, const CVectorPoint& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z && a.value == b.value;
}

}  // namespace

// The kinds are told apart in BuildNewObjectPrimitive: 1 point, 2 polygon, 4 rectangle, 5 ellipse,
// 6 text, and another number gives a polyline. The kind is stored before SetMode, so code run by
// the mode switch already sees the new one.
void CPlainMap::SetCreateNewObjectMode(int kind)
{
    m_newObjectKind = kind;
    SetMode(MODE_CREATE_OBJECT);
}

// Fills the new object's single primitive by the kind; false abandons the object.
bool CPlainMap::BuildNewObjectPrimitive(CVectorObject* object, CVectorTransformer* t, int n)
{
    CNewObjectPoints& pts = m_newObjectPoints;
    CMapSettings* s = m_mapSettings;
    const bool layout = IsLayout();
    // The caller must have run CreatePrimitives(1) and checked that n is at least 2, because the
    // primitive and the first two points are read here without a test.
    CVectorPrimitive& p = object->m_primitives[0];
    CVectorPoint p0 = pts.m_points[0], p1 = pts.m_points[1];
    switch (m_newObjectKind) {
    case 1: {
        // A press and release less than 10 window units apart counts as a click and gets a
        // horizontal direction of the remembered length. A longer drag keeps its digitised points
        // and sets that length. After a drag of 40, a click at (100, 50) puts the direction point
        // at (140, 50).
        const double d = std::hypot(m_currentPoint.x - m_pressPoint.x, m_currentPoint.y - m_pressPoint.y);
        if (d < 10) {
            const C2DPoint dir{m_pressPoint.x + m_directionLength, m_pressPoint.y};
            t->ScreenToMapD(&m_pressPoint, &p0);
            t->ScreenToMapD(&dir, &p1);
        } else {
            m_directionLength = d;
        }
        // A point object stores two points: its position and a second one that gives the
        // direction.
        p.Initialize(CVectorPrimitive::TYPE_POINT, 2, 0);
        p.m_points[0] = p0;
        p.m_points[1] = p1;
        return true;
    }
    case 4: {
        // If either side is nearly zero, the two points do not span a rectangle, so the size is
        // asked for. A missing hook, a cancelled dialog or a zero side abandons the object.
        if (std::fabs(p0.x - p1.x) < 0.001 || std::fabs(p0.y - p1.y) < 0.001) {
            double w = 0, h = 0;
            if (!SEditDialogs::sm_rectangleSize || !SEditDialogs::sm_rectangleSize(this, w, h) || w == 0 || h == 0)
                return false;
            // In a layout the entered size is a thousand times the map unit, so 200 becomes 0.2.
            if (layout) w *= 0.001, h *= 0.001;
            // The entered size is centred on the first point. With p0 at (10, 10), w 4 and h 2, p0
            // moves to (8, 11) and p1 to (12, 9).
            p0.x -= w / 2;
            p0.y += h / 2;
            p1.x = p0.x + w;
            p1.y = p0.y - h;
        }
        p.Initialize(CVectorPrimitive::TYPE_POLYGON, 4, 1);
        p.m_points[0] = p0;
        // The corners run round the outline, so the sides do not cross. The two derived corners
        // get z and value 0, while the other two keep what p0 and p1 carry.
        p.m_points[1] = CVectorPoint{p1.x, p0.y, 0, 0};
        p.m_points[2] = p1;
        p.m_points[3] = CVectorPoint{p0.x, p1.y, 0, 0};
        return true;
    }
    case 5: {
        // Fewer than three segments cannot enclose an area, so such a setting abandons the
        // ellipse.
        const int m = s ? s->SegmentsPerEllipse : 128;
        if (m < 3) return false;
        C2DPoint s0, s1;
        // The ellipse is computed in window coordinates and its vertices are converted back one by
        // one. Its axes therefore follow the window even when the view is turned against the map.
        t->MapToScreenD(&p0, &s0);
        t->MapToScreenD(&p1, &s1);
        const double rx = (s1.x - s0.x) / 2, ry = (s1.y - s0.y) / 2;
        if (std::fabs(rx) < 0.001 || std::fabs(ry) < 0.001) return false;
        const C2DPoint c{(s0.x + s1.x) / 2, (s0.y + s1.y) / 2};
        p.Initialize(CVectorPrimitive::TYPE_POLYGON, m, 1);
        for (int i = 0; i < m; ++i) {
            // With m = 4 the angles are 0, 90, 180 and 270 degrees. The first vertex is not
            // repeated at the end.
            const double a = i * 2 * M_PI / m;
            const C2DPoint q{c.x + rx * std::cos(a), c.y + ry * std::sin(a)};
            t->ScreenToMapD(&q, &p.m_points[size_t(i)]);
        }
        return true;
    }
    case 6: {
        CTextPrimitive text;
        if (s) text = s->DefaultTextObjectStyle;
        // Anchor and direction are set after the default style, since that assignment replaces the
        // whole text.
        text.m_anchor = p0;
        text.m_direction = p1;
        SEditDialogs::STextRequest request;
        request.m_text = &text;
        request.m_transformer = t;
        request.m_layout = layout;
        // Height and angle are first taken from the two points: a direction of (1, 1) gives 45
        // degrees. The presets below replace them when the settings do not let the user draw them.
        request.m_height = std::hypot(p1.x - p0.x, p1.y - p0.y) * (layout ? 1000 : 1);
        request.m_angle = std::atan2(p1.y - p0.y, p1.x - p0.x) * 180 / M_PI;
        if (!s || !s->AllowSpecifyingTextHeight) {
            request.m_presetHeight = true;
            // The remembered height is multiplied by the view scale, so dividing by the present
            // scale keeps the size on screen. A height of 50 at scale 0.1 is stored as 5 and
            // offered as 10 at scale 0.5. A scale that is not positive gives 0 instead of a
            // division.
            request.m_height = m_viewScale > 0 ? m_defaultTextHeight / m_viewScale * (layout ? 1000 : 1) : 0;
        }
        if (!s || !s->AllowSpecifyingTextAngle) {
            request.m_presetAngle = true;
            request.m_angle = 0;
        }
        if (!SEditDialogs::sm_textEdit || !SEditDialogs::sm_textEdit(this, request)) return false;
        m_defaultTextHeight = m_viewScale * (layout ? request.m_height * 0.001 : request.m_height);
        p.InitializeForText();
        if (s) {
            // The accepted text becomes the default style for the next one, but without its lines.
            // The primitive is filled from the local text, so its own lines survive the DeleteAll.
            s->DefaultTextObjectStyle = text;
            s->DefaultTextObjectStyle.m_lines.DeleteAll();
        }
        *p.m_textPart = text;
        if (m_renderer) m_renderer->CalcTextPrimitive(p.m_textPart.get());
        object->MarkMapAsModified(this);
        return true;
    }
    default: {
        p.Initialize(m_newObjectKind == 2 ? CVectorPrimitive::TYPE_POLYGON : CVectorPrimitive::TYPE_POLYLINE, n, 1);
        for (int i = 0; i < n; ++i) p.m_points[size_t(i)] = pts.m_points[size_t(i)];
        return true;
    }
    }
}

// Runs only in snap mode 2. The caller's undo step is passed on, so nodes added to neighbouring
// lines belong to the same step as the object itself.
void CPlainMap::InsertDigitisedPointsIntoLines(CVectorTransformer* t, int n, CUndoInstance* undo)
{
    if (!m_mapSettings || m_mapSettings->SnapMode != 2) return;
    // The loop works on a copy, so it does not depend on the digitised list while other lines are
    // being edited.
    const std::vector<CVectorPoint> points(m_newObjectPoints.m_points.begin(), m_newObjectPoints.m_points.begin() + n);
    for (const CVectorPoint& p : points) {
        C2DPoint sp;
        t->MapToScreenD(&p, &sp);
        AddPointsToOtherLinesAtThisLocation(sp, undo);
    }
}

void CPlainMap::EndObjectCreating(int dropCount)
{
    // Plug-in picking hands the whole digitised list over and returns to the saved mode.
    if (m_mode == MODE_PLUGIN_POINTS) {
        EndDigitizing();
        return;
    }
    CNewObjectPoints& pts = m_newObjectPoints;
    // m_current is an index, hence the + 1. With m_current 4 and dropCount 1, four points remain,
    // at indices 0 to 3.
    const int n = pts.m_current - dropCount + 1;
    if (m_mode != MODE_CREATE_OBJECT || m_dragState != 20) return;
    // Cleared before the work starts, because a dialog opened below runs its own message loop. A
    // nested call then stops at the test above.
    m_dragState = 0;
    const bool continued = m_editedObjectUid != -1;
    bool changed = false;
    CUndoInstance* newUndo = nullptr;
    CVectorGeoLayer* layer = GetDigitizingLayer();
    CVectorTransformer* t = layer ? GetTransformerForLayer(layer) : nullptr;
    // Two points are the minimum, three for a polygon. The upper bound keeps the copying loops
    // inside the digitised list.
    const bool enough = n >= 2 && n <= pts.GetCount() && !(m_newObjectKind == 2 && n < 3);
    CVectorCacheBase* cache = mapedit::Cache(m_gisMain);

    if (layer && t && enough && !continued) {
        CVectorLoader* loader = mapedit::Loader(m_gisMain);
        int64_t uid = 0;
        CVectorObject* o = nullptr;
        if (loader && !loader->GetNewObjectUID(layer, &uid, 1)) o = layer->CreateNewObject(uid, this, 3);
        if (o) {
            if (m_mapSettings) o->m_style = m_mapSettings->DefaultObjectStyle;
            o->CreatePrimitives(1);
            if (!BuildNewObjectPrimitive(o, t, n)) {
                // The entry was already created in the layer, so an abandoned object has to be
                // taken out again. No undo step exists yet at this point.
                layer->DeleteObjectIndex(o->m_entry);
            } else {
                newUndo = mapedit::NewUndo(10229);
                // The bounds are computed from the finished geometry, before the object is
                // recorded, cached and selected.
                o->m_entry->CalcMinMax();
                newUndo->AddEntireObjectAfterCreate(o, int(o->m_entry->m_flags & 3), layer, nullptr);
                InsertDigitisedPointsIntoLines(t, n, newUndo);
                if (cache) cache->AddObject(o, true);
                m_gisMain->ClearSelection(this);
                layer->SelectObject(o->m_entry, true, this);
                changed = true;
            }
        }
    } else if (layer && t && enough && (m_newObjectKind == 2 || m_newObjectKind == 3)) {
        CVectorObjIndex* e = layer->GetObjectById(m_editedObjectUid);
        CVectorObject* o = e && !layer->LoadObject(e, 1) ? e->m_object : nullptr;
        const int type = m_newObjectKind == 2 ? CVectorPrimitive::TYPE_POLYGON : CVectorPrimitive::TYPE_POLYLINE;
        // The stored primitive and part numbers are checked again, since the object is looked up
        // anew by its uid and must still have that part with the same type.
        if (o && m_editedPrimitive >= 0 && m_editedPrimitive < o->GetPrimitivesCount() &&
            m_editedPart >= 0 && m_editedPart < o->m_primitives[size_t(m_editedPrimitive)].GetPartCount() &&
            o->m_primitives[size_t(m_editedPrimitive)].m_type == type) {
            CUndoInstance* undo = mapedit::NewUndo(10229);
            // The old state has to be recorded before the points below are changed.
            undo->AddEntireObjectBefore(o, 1, nullptr);
            CVectorPrimitive& p = o->m_primitives[size_t(m_editedPrimitive)];
            const int start = p.GetPartStartPoint(m_editedPart), size = p.GetPartSize(m_editedPart);
            // A new point count means rebuilding the array from the points before the part, the
            // new ones and those after it. With part sizes 3, 4, 2 and six points for the middle
            // part, the result has 3 + 6 + 2 = 11 points.
            if (size != n) {
                std::vector<CVectorPoint> points(p.m_points.begin(), p.m_points.begin() + start);
                points.insert(points.end(), pts.m_points.begin(), pts.m_points.begin() + n);
                points.insert(points.end(), p.m_points.begin() + start + size, p.m_points.end());
                p.m_points = std::move(points);
                p.m_partSizes[size_t(m_editedPart)] = n;
                changed = true;
            } else {
                // With an equal count the points are replaced in place, and only a real difference
                // sets changed. Otherwise the undo step is deleted and the map is not marked as
                // modified.
                for (int i = 0; i < n; ++i)
                    if (!SamePoint(p.m_points[size_t(start + i)], pts.m_points[size_t(i)])) {
                        p.m_points[size_t(start + i)] = pts.m_points[size_t(i)];
                        changed = true;
                    }
            }
            if (changed) {
                o->MarkMapAsModified(this);
                o->m_entry->CalcMinMax();
                undo->SetEnitreObjectAfter(o);
                InsertDigitisedPointsIntoLines(t, n, undo);
                mapedit::AddUndo(m_gisMain, undo);
                if (cache) cache->AddObject(o, true);
                m_gisMain->ClearSelection(this);
                layer->SelectObject(e, true, this);
            } else {
                CUndoInstance::sDeleteUndoInstance(undo);
            }
        }
    }

    // A continuation returns to the mode it was started from. Ordinary creation stays in its mode,
    // ready for the next object.
    if (continued) m_mode = m_modeBeforeContinuation;
    pts.Reset();
    m_editedObjectUid = -1;
    m_editedPrimitive = -1;
    m_editedPart = 0;
    m_modeBeforeContinuation = 0;
    if (changed) {
        // Plug-ins are told before the step goes to the history, because AddUndo deletes it when
        // there is no history. A continued part has already handed over its own step, so they get
        // null for it.
        mapedit::NotifyPlugins(this, 6, newUndo);
        if (newUndo) mapedit::AddUndo(m_gisMain, newUndo);
        InternalDraw(nullptr, true);
    } else {
        DrawSelection(nullptr);
    }
    Redraw();
}
