// Selecting, moving, scaling, rotating, copying, deleting and restyling the objects selected
// in the map's vector layers, and the two dialogs on a single selected object.
#include "core/GisMain.h"
#include "core/settings/MapSettings.h"
#include "core/undo/Undo.h"
#include "foundation/busy/BusyScope.h"
#include "layers/LayerBoxIndex.h"
#include "layers/VectorGeoLayer.h"
#include "mapview/EditFrameDialog.h"
#include "mapview/MapEditSupport.h"
#include "mapview/MapLayer.h"
#include "mapview/PlainMap.h"
#include "model/attrs/Attributes.h"
#include "model/geometry/Matrix3x3.h"
#include "model/index/VectorObjIndex.h"
#include "model/objects/ObjectHooks.h"
#include "model/objects/VectorObject.h"
#include "model/proj/VectorTransformer.h"
#include "model/store/VectorCache.h"
#include "model/store/VectorLoader.h"
#include "render/VectorRenderer.h"
#include "render/styles/VectorObjectStyleAdvanced.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

// Hooks through which the editing code opens its dialogs. An unassigned one is empty, so callers
// test it first and treat an empty hook like a cancelled dialog.
std::function<bool(CPlainMap*, double&, double&)> CPlainMap::SEditDialogs::sm_rectangleSize;
std::function<bool(CPlainMap*, CPlainMap::SEditDialogs::STextRequest&)> CPlainMap::SEditDialogs::sm_textEdit;
std::function<bool(CPlainMap*, CVectorObjectStyleAdvanced&, CVectorGeoLayer*)> CPlainMap::SEditDialogs::sm_objectStyle;
// The frame hook is preset here, while the others start empty.
std::function<bool(CPlainMap*, CVectorObjIndex*, const CFramePrimitive*, bool&, CFramePrimitive&)>
    CPlainMap::SEditDialogs::sm_editFrame = &CEditFrameDialog::Edit;
std::function<bool(CPlainMap*, CVectorGeoLayer*, CVectorPoint&)> CPlainMap::SEditDialogs::sm_pointCoordinates;

namespace {

constexpr unsigned kBusyTitle = 10123, kBusyText = 10124;

// Judges by the index entry alone, so no object has to be loaded. Entries with map position 0 and
// those flagged as gone or not selectable fail.
bool Selectable(const CVectorObjIndex* e)
{
    return e->m_mapPosition != 0 && !(e->m_flags & (mapedit::kGoneMask | VOI_NOT_SELECTABLE));
}

}  // namespace

// ---- Selection by rectangle and by polygon ----------------------------------------------------

CGisError* CPlainMap::SelectByRect(bool toggle)
{
    // Clearing first lets one rule serve both modes. The hits are flipped below, which after
    // clearing means selected, and with toggle means the opposite of before.
    if (!toggle && m_gisMain) m_gisMain->ClearSelection(this);
    SLayerLoopingParams loop;
    loop.m_visibleOnly = true;
    loop.m_selectableOnly = true;
    LayerLoopingInit();
    std::vector<CVectorObjIndex*> candidates;
    while (CVectorMapLayer* entry = LayerLoopingNext(&loop)) {
        CVectorGeoLayer* layer = entry->m_vectorLayer;
        CVectorTransformer* t = GetTransformerForLayer(layer);
        if (!t) continue;
        CVectorPoint a, b;
        // The rectangle is converted for each layer, since layers may use different coordinates.
        t->ScreenToMapD(&m_pressPoint, &a);
        t->ScreenToMapD(&m_currentPoint, &b);
        const CVectorPoint mn{std::min(a.x, b.x), std::min(a.y, b.y)}, mx{std::max(a.x, b.x), std::max(a.y, b.y)};
        // The whole bounding box must lie inside, edges included. With x from 0 to 10, a box from
        // 2 to 10 passes and one from 2 to 11 doesn't.
        auto inside = [&](CVectorObjIndex* e) {
            return Selectable(e) && e->m_xmin >= mn.x && e->m_ymin >= mn.y && e->m_xmax <= mx.x && e->m_ymax <= mx.y;
        };
        candidates.clear();
        try {
            // A query layer is walked row by row, other layers are asked through their box index.
            // Either way the hits are collected first, so that the selection doesn't change during
            // the walk.
            if (layer->GetType() == CGeoLayer::TYPE_QUERY) {
                std::unique_ptr<CVectorGeoLayer::CIterator> rows(layer->CreateIterator());
                if (!rows) return CGisError::OutOfMemory();
                for (CVectorObjIndex* e = rows->First(); e; e = rows->Next())
                    if (inside(e)) candidates.push_back(e);
            } else {
                CLayerBoxIndex::For(layer)->Query(mn.x, mn.y, mx.x, mx.y, false, candidates);
            }
        } catch (const std::bad_alloc&) {
            return CGisError::OutOfMemory();
        }
        // The test is repeated here because the box index gives candidates without the flag checks
        // of Selectable.
        for (CVectorObjIndex* e : candidates)
            if (inside(e)) layer->SelectObject(e, !e->IsSelected(), this);
    }
    return nullptr;
}

// Selects the objects that lie within the digitized outline. The comparison is made in window
// pixels, the one space shared by layers with different coordinates.
CGisError* CPlainMap::SelectByPoly(bool toggle)
{
    if (!toggle && m_gisMain) m_gisMain->ClearSelection(this);
    CNewObjectPoints& pts = m_newObjectPoints;
    if (pts.m_current < 0 || !m_gisMain) return nullptr;
    // The outline's points are stored in the coordinates of the digitizing layer, so its
    // transformer brings them to the screen.
    CVectorTransformer* pt = GetTransformerForLayer(GetDigitizingLayer());
    if (!pt) return nullptr;
    // The polygon in window pixels, from the placed points only.
    std::vector<CVectorPoint> ring;
    double l = 1e308, t = 1e308, r = -1e308, b = -1e308;
    for (int i = 0; i <= pts.m_current && i < pts.GetCount(); ++i) {
        C2DPoint s;
        pt->MapToScreenD(&pts.m_points[size_t(i)], &s);
        ring.push_back(CVectorPoint{s.x, s.y, 0, 0});
        l = std::min(l, s.x), r = std::max(r, s.x), t = std::min(t, s.y), b = std::max(b, s.y);
    }
    // Fewer than three points enclose no area.
    if (ring.size() < 3) return nullptr;
    auto inPolygon = [&](double x, double y) {
        // Points on the outline count as inside.
        return CVectorPrimitive::IsPointInsideContour(ring.data(), int(ring.size()), CVectorPoint{x, y, 0, 0}) !=
               POINT_OUTSIDE;
    };

    SLayerLoopingParams loop;
    loop.m_visibleOnly = true;
    loop.m_selectableOnly = true;
    LayerLoopingInit();
    CGisError* error = nullptr;
    while (CVectorMapLayer* entry = LayerLoopingNext(&loop)) {
        CVectorGeoLayer* layer = entry->m_vectorLayer;
        CVectorTransformer* tr = GetTransformerForLayer(layer);
        if (!tr) continue;
        CVectorPoint mn, mx;
        // The pixel bounds of the outline become a box in this layer's coordinates, to keep the
        // search small.
        mapedit::MapBox(tr, l, t, r, b, mn, mx);
        const uint32_t mask = entry->GetObjectFilter()->m_objectTypesToDraw;
        std::vector<CVectorObjIndex*> chosen;
        // An early return from this function rejects the object. The accepted ones are gathered
        // and selected after the visit, so that the selection stays unchanged while the layer is
        // walked.
        CGisError* e = mapedit::VisitObjectsInBox(m_gisMain, layer, tr, mn, mx, 0, nullptr, true, m_searchScratch, [&](CVectorObjIndex* ix) {
            if (ix->m_flags & VOI_NOT_SELECTABLE) return;
            CVectorObject* o = ix->m_object;
            // Stays false when no primitive was tested, for example because the filter hides them
            // all. Such an object isn't selected, although nothing spoke against it.
            bool examined = false;
            auto test = [&](const CVectorPoint& p) {
                C2DPoint s;
                tr->MapToScreenD(&p, &s);
                return inPolygon(s.x, s.y);
            };
            for (const CVectorPrimitive& p : o->m_primitives) {
                // Primitives of types that are not drawn don't count, so a hidden part outside the
                // outline doesn't keep the object from being selected.
                if (!(uint32_t(p.m_type) & mask)) continue;
                switch (p.m_type) {
                case CVectorPrimitive::TYPE_POINT:
                    for (int n = 0; n + 1 < p.GetPointCount(); n += 2) {
                        C2DPoint s, d;
                        tr->MapToScreenD(&p.m_points[size_t(n)], &s);
                        tr->MapToScreenD(&p.m_points[size_t(n) + 1], &d);
                        const double ee = d.x - s.x, nn = d.y - s.y;
                        // The corners of a square around the symbol's position, built from the
                        // vector to its second point and the same vector turned by 90 degrees. For
                        // the vector (3, 0) they are (3, 3), (-3, 3), (-3, -3) and (3, -3), so the
                        // size and the rotation of the symbol are both taken into account.
                        const double corners[4][2] = {{ee - nn, ee + nn}, {-(ee + nn), ee - nn}, {nn - ee, -(ee + nn)}, {ee + nn, nn - ee}};
                        for (const auto& c : corners)
                            if (!inPolygon(s.x + c[0], s.y + c[1])) return;
                        examined = true;
                    }
                    break;
                case CVectorPrimitive::TYPE_POLYLINE:
                case CVectorPrimitive::TYPE_POLYGON:
                    // Lines and areas are judged by their vertices, and a single one outside
                    // rejects the object.
                    for (const CVectorPoint& v : p.m_points)
                        if (!test(v)) return;
                    examined = true;
                    break;
                case CVectorPrimitive::TYPE_TEXT:
                    if (!p.m_textPart) break;
                    if (!test(p.m_textPart->m_anchor) || !test(p.m_textPart->m_direction)) return;
                    examined = true;
                    break;
                default: break;
                }
            }
            if (examined) chosen.push_back(ix);
        });
        for (CVectorObjIndex* ix : chosen) layer->SelectObject(ix, !ix->IsSelected(), this);
        // The first error is kept for the caller, while the remaining layers are still searched.
        if (e && !error) error = e;
    }
    return error;
}

// ---- Moving, scaling, rotating and copying ----------------------------------------------------

CGisError* CPlainMap::DisplaceSelectedObjects()
{
    CBusyScope busy(m_gisMain ? m_gisMain->GetBusyIndicator() : nullptr, kBusyTitle, kBusyText);
    CUndoInstance* undo = mapedit::NewUndo(10225);
    // Ctrl makes copies only when moving (state 3). Scaling and rotating change the objects
    // themselves.
    const bool copy = m_dragState == 3 && (m_modifiers & Qt::ControlModifier);
    CVectorLoader* loader = mapedit::Loader(m_gisMain);
    CVectorCacheBase* cache = mapedit::Cache(m_gisMain);
    CGisError* error = nullptr;

    SLayerLoopingParams loop;
    loop.m_visibleOnly = true;
    loop.m_skipReadOnly = true;
    LayerLoopingInit();
    while (CVectorMapLayer* entry = LayerLoopingNext(&loop)) {
        CVectorGeoLayer* layer = entry->m_vectorLayer;
        // The list must be current before its count is read.
        layer->UpdateSelectedObjectsList();
        CVectorTransformer* t = GetTransformerForLayer(layer);
        if (!t || layer->GetSelectedObjectsCount() == 0) continue;
        // The drag state picks the kind of matrix: 3 moves, 4 scales about the centre point and 5
        // rotates about it. It is built for each layer, because it acts on that layer's
        // coordinates.
        switch (m_dragState) {
        case 3: t->SetSourceDisplacement(&m_pressPoint, &m_dragPoint); break;
        case 4: t->SetSourceSizing(&m_centerPoint, &m_pressPoint, &m_dragPoint); break;
        case 5: t->SetSourceRotation(&m_centerPoint, &m_pressPoint, &m_dragPoint); break;
        default: t->ResetDisplacement(); break;
        }
        CMatrix3x3 matrix = t->GetDispMatrix();
        // The matrix has been taken, so the transformer goes back to plain conversion before
        // objects are processed.
        t->ResetDisplacement();

        // A copy of the selection, because the copying branch adds objects to the layer and clears
        // the selection at its end.
        std::vector<CVectorObjIndex*> selected;
        for (int i = 0; i < layer->GetSelectedObjectsCount(); ++i) selected.push_back(layer->GetSelectedObject(i));
        if (!copy) {
            for (CVectorObjIndex* e = layer->FirstSelected(1); e; e = layer->NextSelected()) {
                CVectorObject* o = e->m_object;
                if (!o) continue;
                undo->AddEntireObjectBefore(o, 1, nullptr);
                if (CGisError* err = o->ProcessByMatrix(&matrix, this, m_renderer)) {
                    // Drops the before state of an object that could not be changed. The other
                    // objects are still processed.
                    undo->ResetCurrentObject();
                    if (!error) error = err;
                    continue;
                }
                undo->SetEnitreObjectAfter(o);
                busy.Step();
            }
            continue;
        }
        int64_t uid = 0;
        // Reserves one number per selected entry in a single call. An entry that fails to load
        // uses up its number, so gaps can occur.
        if (!loader || loader->GetNewObjectUID(layer, &uid, int64_t(selected.size()))) continue;
        std::vector<CVectorObjIndex*> copies;
        for (CVectorObjIndex* e : selected) {
            if (!e || !e->HasGeometry()) continue;
            const int64_t id = uid++;
            const bool withRow = e->HasAttributes();
            const int parts = CVectorObject::PART_MAP | (withRow ? CVectorObject::PART_TAB : 0);
            // A source that does not load is not copied.
            if (layer->LoadObject(e, parts) || !e->m_object) continue;
            std::unique_ptr<CVectorObject> source;
            try {
                // The data is taken from a separate copy because it is moved into the new object
                // below, and the original must stay intact.
                source.reset(e->m_object->CreateCopy(parts, true));
            } catch (const std::bad_alloc&) {
                error = CGisError::OutOfMemory();
                break;
            }
            CVectorObject* o = layer->CreateNewObject(id, this, parts);
            if (!o) continue;
            o->m_primitives = std::move(source->m_primitives);
            o->m_style = source->m_style;
            o->m_objectFlags = source->m_objectFlags;
            // The row is exchanged rather than copied. The temporary copy takes the new object's
            // former row and frees it with itself.
            if (withRow && o->m_attributes && source->m_attributes) std::swap(o->m_attributes->m_row, source->m_attributes->m_row);
            o->ProcessByMatrix(&matrix, this, m_renderer);
            // A new object has no before state, so it is recorded only now that its geometry has
            // been moved to its final place.
            undo->AddEntireObjectAfterCreate(o, int(o->m_entry->m_flags & 3), layer, nullptr);
            if (cache) cache->AddObject(o, true);
            copies.push_back(o->m_entry);
            busy.Step();
        }
        // The selection passes from the originals to the copies, so that the next action applies
        // to those.
        layer->ClearSelection(this);
        for (CVectorObjIndex* e : copies) layer->SelectObject(e, true, this);
    }
    if (loader) loader->FinalizeLayerLoad();
    mapedit::NotifyPlugins(this, 1, undo);
    mapedit::AddUndo(m_gisMain, undo);
    return error;
}

// ---- Deleting --------------------------------------------------------------------------------

CGisError* CPlainMap::DeleteSelectedObjects()
{
    CUndoInstance* undo = mapedit::NewUndo(10226);
    // Plugins are told once while the objects still exist, and a second time after the deletion,
    // both with the same undo instance.
    mapedit::NotifyPlugins(this, 9, undo);
    CGisError* error = nullptr;
    {
        CBusyIndicator* indicator = m_gisMain ? m_gisMain->GetBusyIndicator() : nullptr;
        CBusyScope busy(indicator, kBusyTitle, kBusyText);
        SLayerLoopingParams loop;
        loop.m_visibleOnly = true;
        loop.m_skipReadOnly = true;
        LayerLoopingInit();
        // An error in one layer doesn't stop the others. The first one is returned.
        while (CVectorMapLayer* entry = LayerLoopingNext(&loop))
            if (CGisError* e = entry->m_vectorLayer->DeleteSelectedRecords(this, undo, indicator); e && !error) error = e;
    }
    mapedit::NotifyPlugins(this, 5, undo);
    mapedit::AddUndo(m_gisMain, undo);
    FullRedraw();
    return error;
}

// ---- Restyling -------------------------------------------------------------------------------

void CPlainMap::OnObjectStyle()
{
    // Gathers the styles of the selected objects, lets the user edit the combined style, and then
    // applies it to the same layers under one undo step.
    CVectorObjectStyleAdvanced style;
    std::vector<CVectorGeoLayer*> layers;
    CBusyIndicator* indicator = m_gisMain ? m_gisMain->GetBusyIndicator() : nullptr;
    {
        CBusyScope busy(indicator, kBusyTitle, kBusyText);
        SLayerLoopingParams loop;
        loop.m_visibleOnly = true;
        loop.m_selectableOnly = true;
        loop.m_skipReadOnly = true;
        LayerLoopingInit();
        while (CVectorMapLayer* entry = LayerLoopingNext(&loop)) {
            CVectorGeoLayer* layer = entry->m_vectorLayer;
            layer->UpdateSelectedObjectsList();
            if (layer->GetSelectedObjectsCount() == 0) continue;
            layers.push_back(layer);
            for (CVectorObjIndex* e = layer->FirstSelected(1); e; e = layer->NextSelected())
                if (e->m_object) style.AddObjectStyle(e->m_object);
        }
    }
    // Styles that belong to a layer can be offered only when the whole selection lies in one
    // layer.
    CVectorGeoLayer* single = layers.size() == 1 ? layers[0] : nullptr;
    if (single) style.ConvertUserStyleToLayerStyleIfPossible(single);
    // Nothing has been changed yet at this point, so an empty style, an absent dialog or a cancel
    // can simply return without an undo instance.
    if (!(style.m_parts & 0xF) || !SEditDialogs::sm_objectStyle || !SEditDialogs::sm_objectStyle(this, style, single))
        return;
    CUndoInstance* undo = mapedit::NewUndo(10227);
    {
        CBusyScope busy(indicator, kBusyTitle, kBusyText);
        style.UpdateCache();
        for (CVectorGeoLayer* layer : layers) {
            const bool attrs = style.InitAttrsForLayer(layer);
            for (CVectorObjIndex* e = layer->FirstSelected(attrs ? 0 : 1); e; e = layer->NextSelected()) {
                CVectorObject* o = e->m_object;
                if (!o) continue;
                undo->AddObjectStyleBefore(o, nullptr);
                // If the style was not applied to an object, its undo record is dropped and it
                // isn't marked as modified.
                if (style.ApplyStyle(o, m_renderer, this, undo)) {
                    o->MarkMapAsModified(this);
                    undo->SetObjectStyleAfter(o);
                } else {
                    undo->ResetCurrentObject();
                }
                busy.Step();
            }
        }
    }
    // The chosen style also becomes the default style. The text default changes only if the style
    // has a text part.
    if (m_mapSettings) {
        style.ApplyStyle(&m_mapSettings->DefaultObjectStyle, 7, static_cast<CStyleCatalog*>(nullptr));
        if (style.m_parts & CVectorObjectStyleAdvanced::PART_TEXT) {
            bool layout = false;
            style.ApplyTextStyle(&m_mapSettings->DefaultTextObjectStyle, &layout);
        }
    }
    mapedit::NotifyPlugins(this, 7, undo);
    mapedit::AddUndo(m_gisMain, undo);
    FullRedraw();
}

// ---- Single selected objects ------------------------------------------------------------------

namespace {

// Finds the one selected object across the layers and stops as soon as a second turns up. The
// layer may have been stored even when the result is null, so the caller must check the entry
// first.
CVectorObjIndex* SingleSelected(CPlainMap* map, bool skipReadOnly, CVectorGeoLayer** layerOut)
{
    CPlainMap::SLayerLoopingParams loop;
    loop.m_skipReadOnly = skipReadOnly;
    map->LayerLoopingInit();
    CVectorObjIndex* found = nullptr;
    int count = 0;
    while (CVectorMapLayer* entry = map->LayerLoopingNext(&loop)) {
        CVectorGeoLayer* layer = entry->m_vectorLayer;
        layer->UpdateSelectedObjectsList();
        const int n = layer->GetSelectedObjectsCount();
        if (n == 0) continue;
        count += n;
        if (count > 1) return nullptr;
        found = layer->GetSelectedObject(0);
        *layerOut = layer;
    }
    return count == 1 ? found : nullptr;
}

// Loads the single selected object with the requested parts. The transformer is set to null at the
// start, so a failed search leaves no old pointer behind. If one is asked for but the layer has
// none, the object isn't returned either.
CVectorObject* LoadSingle(CPlainMap* map, bool skipReadOnly, int parts, CVectorTransformer** transformer)
{
    if (transformer) *transformer = nullptr;
    CVectorGeoLayer* layer = nullptr;
    CVectorObjIndex* e = SingleSelected(map, skipReadOnly, &layer);
    if (!e || !layer) return nullptr;
    CVectorObject* o = map->GetGisMain() ? map->GetGisMain()->GetObjectedByIds(layer->m_uid, e->m_uid, parts) : nullptr;
    if (!o) return nullptr;
    if (transformer) {
        *transformer = map->GetTransformerForLayer(layer);
        if (!*transformer) return nullptr;
    }
    return o;
}

}  // namespace

// Read-only layers count here: one object selected in such a layer and one in a writable layer
// make two, and the result is null.
CVectorObject* CPlainMap::GetSingleSelectedObject(int parts, CVectorTransformer** transformer)
{
    return LoadSingle(this, false, parts, transformer);
}

// Read-only layers are passed over entirely, so a selection there doesn't keep the one object in a
// writable layer from being found.
CVectorObject* CPlainMap::GetSingleSelectedNonROObject(int parts, CVectorTransformer** transformer)
{
    return LoadSingle(this, true, parts, transformer);
}

// The result tells whether the selection was a single text, not whether it was changed. Cancelling
// the dialog therefore also gives true.
bool CPlainMap::EditSelectedText()
{
    CVectorTransformer* t = nullptr;
    CVectorObject* o = GetSingleSelectedNonROObject(1, &t);
    // Used before and after the dialog, because the object may have changed in between.
    auto isText = [](CVectorObject* x) {
        return x && x->GetPrimitivesCount() == 1 && x->m_primitives[0].m_type == CVectorPrimitive::TYPE_TEXT &&
               x->m_primitives[0].m_textPart;
    };
    if (!isText(o) || !o->m_layer) return false;
    const int64_t layerUid = o->m_layer->m_uid, uid = o->m_uid;
    // The dialog edits a copy, so that a cancel leaves the object as it was.
    CTextPrimitive text = *o->m_primitives[0].m_textPart;
    SEditDialogs::STextRequest request;
    request.m_text = &text;
    request.m_transformer = t;
    request.m_layout = IsLayout();
    // The height is the distance from the anchor to the direction point, times 1000 in a layout.
    // An offset of (0.003, 0.004) gives 0.005 and is passed on as 5.
    request.m_height = std::hypot(text.m_direction.x - text.m_anchor.x, text.m_direction.y - text.m_anchor.y) *
                       (request.m_layout ? 1000 : 1);
    if (!SEditDialogs::sm_textEdit || !SEditDialogs::sm_textEdit(this, request)) return true;
    // The object is fetched again by its ids, since the pointer from before the dialog may no
    // longer hold.
    o = m_gisMain->GetObjectedByIds(layerUid, uid, 1);
    if (!isText(o)) return true;
    CUndoInstance* undo = mapedit::NewUndo(10223);
    undo->AddEntireObjectBefore(o, 1, nullptr);
    // Remembers the height as the default. The factor of 1000 is taken out again, and the view
    // scale turns the map size into a size on screen.
    m_defaultTextHeight = m_viewScale * (request.m_layout ? request.m_height * 0.001 : request.m_height);
    *o->m_primitives[0].m_textPart = text;
    // The layout comes first, ahead of the bounds, so that the index entry is worked out from the
    // new text.
    if (m_renderer) m_renderer->CalcTextPrimitive(o->m_primitives[0].m_textPart.get());
    if (o->m_entry) o->m_entry->CalcMinMax();
    o->MarkMapAsModified(this);
    if (CVectorCacheBase* cache = mapedit::Cache(m_gisMain)) cache->ObjectChanged(o);
    undo->SetEnitreObjectAfter(o);
    mapedit::NotifyPlugins(this, 10, undo);
    mapedit::AddUndo(m_gisMain, undo);
    FullRedraw();
    return true;
}

void CPlainMap::OnFrameProperties()
{
    // With a single frame there is nothing to choose, so the dialog needs at least two.
    if (!m_gisMain || m_gisMain->GetFramesCount() <= 1) return;
    CVectorTransformer* t = nullptr;
    CVectorObject* o = GetSingleSelectedNonROObject(1, &t);
    auto isPolygon = [](CVectorObject* x) {
        return x && x->GetPrimitivesCount() == 1 && x->m_primitives[0].m_type == CVectorPrimitive::TYPE_POLYGON;
    };
    if (!isPolygon(o) || !o->m_layer) return;
    const int64_t layerUid = o->m_layer->m_uid, uid = o->m_uid;
    bool frameOn = false;
    CFramePrimitive frame;
    if (!SEditDialogs::sm_editFrame ||
        !SEditDialogs::sm_editFrame(this, o->m_entry, o->m_primitives[0].GetFramePrimitive(), frameOn, frame))
        return;
    o = m_gisMain->GetObjectedByIds(layerUid, uid, 1);
    if (!isPolygon(o)) return;
    CUndoInstance* undo = mapedit::NewUndo(10224);
    undo->AddEntireObjectBefore(o, 1, nullptr);
    CVectorPrimitive& p = o->m_primitives[0];
    // There are three outcomes. A wanted frame is written into the existing part or a newly
    // created one, and an unwanted one is removed. If there was none and none is wanted, the undo
    // instance is discarded and the object stays unmodified.
    if (frameOn) {
        CFramePrimitive* part = p.GetFramePrimitive();
        if (!part) part = p.InitializeForFrame();
        if (part) *part = frame;
    } else if (p.GetFramePrimitive()) {
        // A polygon keeps its frame in m_textPart, so releasing that removes the frame.
        p.m_textPart.reset();
    } else {
        CUndoInstance::sDeleteUndoInstance(undo);
        return;
    }
    o->MarkMapAsModified(this);
    if (CVectorCacheBase* cache = mapedit::Cache(m_gisMain)) cache->ObjectChanged(o);
    undo->SetEnitreObjectAfter(o);
    mapedit::AddUndo(m_gisMain, undo);
    FullRedraw();
}
