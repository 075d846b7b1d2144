// The map window's layer pass, its hit tests (objects and nodes under a window point) and the
// identity of the object under node editing.
#include "core/GisMain.h"
#include "core/settings/MapSettings.h"
#include "layers/LayerBoxIndex.h"
#include "layers/VectorGeoLayer.h"
#include "mapview/MapEditSupport.h"
#include "mapview/MapLayer.h"
#include "mapview/PlainMap.h"
#include "model/index/VectorObjIndex.h"
#include "model/objects/VectorObject.h"
#include "model/proj/VectorTransformer.h"
#include "model/store/VectorCache.h"
#include "model/store/VectorLoader.h"
#include "render/VectorRenderer.h"
#include "render/VectorRendererParams.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

namespace {

constexpr uint32_t kGoneMask = 0x20000840u;  // free, deleted or skipped

// Null gives false. Vector and query layers both pass, and callers rely on this test before
// treating the layer as a source of objects.
bool IsDataLayerKind(const CGeoLayer* layer)
{
    return layer && (layer->GetType() == CGeoLayer::TYPE_VECTOR || layer->GetType() == CGeoLayer::TYPE_QUERY);
}


}  // namespace

// Starts a pass and must run before LayerLoopingNext. Position and stamp are members of the map,
// so a second pass begun inside a running one would take over its state.
void CPlainMap::LayerLoopingInit()
{
    m_loopStamp = m_gisMain ? m_gisMain->GetNextPassStamp() : m_loopStamp + 1;
    m_loopIndex = 0;
}

// Returns the next entry that passes the filters, or null at the end. A layer shown by two entries
// is returned once per pass, with the first entry that qualifies.
CVectorMapLayer* CPlainMap::LayerLoopingNext(SLayerLoopingParams* params)
{
    while (m_loopIndex < int(m_layers.size())) {
        CMapLayer* e = m_layers[size_t(m_loopIndex++)];
        if (e->m_kind != CMapLayer::KIND_VECTOR && e->m_kind != CMapLayer::KIND_THEMATIC) continue;
        auto* v = static_cast<CVectorMapLayer*>(e);
        if (params && params->m_visibleOnly && (!e->m_show || !e->m_visibleInLastDraw)) continue;
        if (params && params->m_selectableOnly && !v->m_selectable) continue;
        if (params && params->m_skipReadOnly && v->m_readOnly) continue;
        // The stamp is tested after the filters and set only for a returned entry. A hidden entry
        // therefore does not block a later visible entry of the same layer.
        if (!IsDataLayerKind(e->m_layer) || !v->m_vectorLayer || e->m_layer->m_lastOpId == m_loopStamp) continue;
        e->m_layer->m_lastOpId = m_loopStamp;
        return v;
    }
    return nullptr;
}

// Collects the selectable objects under the point, layer by layer. On an error the hits found up
// to then stay in the list.
CGisError* CPlainMap::GetObjectsFromScreenPoint(C2DPoint* windowPoint, std::vector<COFSPElement>* hits)
{
    if (!hits) return nullptr;
    // Swapping with an empty vector drops the old hits and their memory, even when the call
    // returns early just below.
    std::vector<COFSPElement>().swap(*hits);
    if (!windowPoint || !m_renderer) return nullptr;
    CMapSettings* s = m_mapSettings;
    // The search radius is at least one window unit, also without settings.
    const double r = std::max(1.0, s ? double(s->MaximalDistanceToLine) : 1.0);
    const double minSize = s ? double(s->MinimalObjectSize) : 1.0;
    const double wx = windowPoint->x, wy = windowPoint->y;
    // The integer rectangle is rounded outwards so that it covers the whole search box. With wx
    // 100.5 and r 3, the sides are 97 and 104.
    const RECT clip{LONG(std::floor(wx - r)), LONG(std::floor(wy - r)), LONG(std::ceil(wx + r)), LONG(std::ceil(wy + r))};
    CVectorLoader* loader = m_gisMain ? m_gisMain->GetVectorLoaderObject() : nullptr;
    CVectorCache* cache = loader ? loader->GetCache() : nullptr;

    SLayerLoopingParams loop;
    loop.m_visibleOnly = true;
    loop.m_selectableOnly = true;
    LayerLoopingInit();
    std::vector<CVectorObjIndex*> candidates;
    while (CVectorMapLayer* entry = LayerLoopingNext(&loop)) {
        if (!entry->m_show) continue;
        CVectorGeoLayer* layer = entry->m_vectorLayer;
        CVectorTransformer* t = GetTransformerForLayer(layer);
        if (!t) continue;
        SVectorRendererParams params;
        params.m_substitutionEntry = entry;
        m_renderer->InitRendererParams(&params, this, entry, t, &clip);
        // Set after InitRendererParams, which gets the rounded rectangle, so that the exact limits
        // are the ones left in place for the test.
        params.m_clipLeft = float(wx - r);
        params.m_clipTop = float(wy - r);
        params.m_clipRight = float(wx + r);
        params.m_clipBottom = float(wy + r);
        params.m_reloadFlags = CVectorLoader::LOAD_MAP;

        SVectorObjectPointData data;
        data.m_screenPoint = *windowPoint;
        t->ScreenToMapD(windowPoint, &data.m_point);
        mapedit::MapBox(t, wx - r, wy - r, wx + r, wy + r, data.m_boxMin, data.m_boxMax);
        data.m_typeFilter = entry->GetObjectFilter();
        // Restyled text may be drawn with another size than its stored bounds suggest. Such
        // objects therefore skip the box and size checks and are judged by the renderer and the
        // exact test.
        const bool restylesText = (entry->m_textFullRestyleFlags & 0xF) != 0;

        // The object can still be missing after loading, hence the null check. The exact hit test
        // is left to CanBeSelectedAtPoint.
        auto test = [&](CVectorObjIndex* e) {
            CVectorObject* o = e->m_object;
            if (!o) return;
            if (restylesText && (e->m_flags & VOI_HAS_TEXT) && !m_renderer->TestIfWeNeedToDrawRestyledText(o, &params))
                return;
            if (o->CanBeSelectedAtPoint(&data, m_renderer, &params)) hits->push_back(COFSPElement{layer, e});
        };
        // A cheap filter on the entry's stored bounds, which avoids loading objects that cannot be
        // hit. An object is too small only if both its width and its height in the window are
        // below minSize.
        auto candidate = [&](CVectorObjIndex* e) {
            if (e->m_mapPosition == 0 || (e->m_flags & kGoneMask)) return false;
            if (restylesText && (e->m_flags & VOI_HAS_TEXT)) return true;
            if (data.m_boxMin.x > e->m_xmax || data.m_boxMin.y > e->m_ymax || e->m_xmin > data.m_boxMax.x ||
                e->m_ymin > data.m_boxMax.y)
                return false;
            const CVectorPoint a{e->m_xmin, e->m_ymin}, b{e->m_xmax, e->m_ymax};
            C2DPoint sa, sb;
            t->MapToScreenD(&a, &sa);
            t->MapToScreenD(&b, &sb);
            return !(minSize > std::fabs(sb.x - sa.x) && minSize > std::fabs(sb.y - sa.y));
        };

        // Prepared for every layer, even if nothing is queued later. FinalizeLayerLoad below
        // closes the batch on the error path too, which is why the error is returned only after
        // it.
        if (loader) loader->PrepareForLayerLoad(layer);
        CGisError* error = nullptr;
        int queued = 0;
        // Without a loader, objects that are not in memory are passed over without an error. A
        // failed add sets error, which ends both loops below.
        auto queue = [&](CVectorObjIndex* e) {
            if (!loader) return;
            if ((error = loader->AddObjectToLoad(e))) return;
            ++queued;
        };
        // In this branch loaded objects are queued like the others, so one path delivers them all.
        // In the other branch loaded objects are tested at once and come before those that must be
        // read.
        const bool idOrder = (s && s->DrawObjectsInUidOrder) || layer->GetType() == CGeoLayer::TYPE_QUERY;
        if (idOrder) {
            std::unique_ptr<CVectorGeoLayer::CIterator> rows(layer->CreateIterator());
            if (!rows) error = CGisError::OutOfMemory();
            for (CVectorObjIndex* e = rows ? rows->First() : nullptr; e && !error; e = rows->Next())
                if (candidate(e)) queue(e);
        } else {
            // The vector is shared by the layers of the pass to save allocations, so it must be
            // emptied for each.
            candidates.clear();
            try {
                CLayerBoxIndex::For(layer)->Query(data.m_boxMin.x, data.m_boxMin.y, data.m_boxMax.x, data.m_boxMax.y,
                                                  restylesText, candidates);
            } catch (const std::bad_alloc&) {
                error = CGisError::OutOfMemory();
            }
            for (CVectorObjIndex* e : candidates) {
                if (error) break;
                if (!candidate(e)) continue;
                if (e->m_object && (e->m_flags & VOI_MAP_LOADED)) {
                    if (cache) cache->ObjectUsed(e->m_object);
                    test(e);
                } else {
                    queue(e);
                }
            }
        }
        // After an error the queued objects are not tested, although the batch is still closed.
        if (!error && queued > 0)
            while (CVectorObjIndex* e = loader->GetNextLoadedObject(CVectorLoader::LOAD_MAP)) test(e);
        if (loader) loader->FinalizeLayerLoad();
        if (error) return error;
    }
    return nullptr;
}

// Finds the node of the edited object near the point and returns its flags. Both outputs are set
// to -1 first, so an early return leaves no stale numbers with the caller.
int* CPlainMap::GetOPMPointFlagForPoint(C2DPoint* windowPoint, int* primitive, int* point)
{
    if (primitive) *primitive = -1;
    if (point) *point = -1;
    if (!windowPoint) return nullptr;
    CVectorObject* object = GetOPMObject();
    if (!object || !object->m_layer) return nullptr;
    CVectorTransformer* t = GetTransformerForLayer(object->m_layer);
    if (!t) return nullptr;
    const double r = std::max(1.0, m_mapSettings ? double(m_mapSettings->MaximalDistanceToPoint) : 1.0);
    SVectorObjectPointData data;
    data.m_screenPoint = *windowPoint;
    // Lets the search consider direction points as well as ordinary nodes.
    data.m_directionPoints = true;
    t->ScreenToMapD(windowPoint, &data.m_point);
    mapedit::MapBox(t, windowPoint->x - r, windowPoint->y - r, windowPoint->x + r, windowPoint->y + r, data.m_boxMin, data.m_boxMax);
    if (!object->IsNearPoint(&data)) return nullptr;
    if (primitive) *primitive = data.m_primitive;
    if (point) *point = data.m_pointNumber;
    // GetOPMObject has just matched the point state to this object, so the numbers found in the
    // object can be used to look up the flags.
    return m_objectPointState.GetFlags(data.m_primitive, data.m_pointNumber);
}

// Setting the object that is already being edited only matches its point state and keeps the hover
// marks. Another object rebuilds the state, and null or an object without a layer ends the editing
// by setting both ids to -1.
void CPlainMap::SetOPMObject(CVectorObject* object)
{
    if (object && object->m_layer && object->m_layer->m_uid == m_nodeEditLayerUid && object->m_uid == m_nodeEditObjectUid) {
        m_objectPointState.Match(object);
        return;
    }
    if (object && object->m_layer) {
        m_nodeEditLayerUid = object->m_layer->m_uid;
        m_nodeEditObjectUid = object->m_uid;
        m_objectPointState.Rebuild(object);
    } else {
        m_nodeEditLayerUid = m_nodeEditObjectUid = -1;
    }
    // The hover numbers refer to the previous object's primitives and points, so they must not
    // survive the change.
    m_hoverPrimitive = m_hoverPointBefore = m_hoverPointAfter = -1;
}

// The object is remembered by layer and object uid and looked up on each call, so no pointer is
// held while it may be unloaded or removed. Null comes back if it is gone, no longer selected, not
// in a vector layer or cannot be loaded.
CVectorObject* CPlainMap::GetOPMObject()
{
    if (m_nodeEditLayerUid == -1 || !m_gisMain) return nullptr;
    auto* layer = dynamic_cast<CVectorGeoLayer*>(m_gisMain->GetLayerByUID(m_nodeEditLayerUid));
    if (!layer || layer->GetType() != CGeoLayer::TYPE_VECTOR) return nullptr;
    CVectorObjIndex* e = layer->GetObjectById(m_nodeEditObjectUid);
    if (!e || !(e->m_flags & VOI_SELECTED)) return nullptr;
    if (!e->m_object || !(e->m_flags & VOI_MAP_LOADED)) {
        if (layer->LoadObject(e, CVectorLoader::LOAD_MAP)) return nullptr;
    } else if (CVectorLoader* loader = m_gisMain->GetVectorLoaderObject(); loader && loader->GetCache()) {
        // An object already in memory is reported to the cache as used; one that was not has just
        // been loaded above.
        loader->GetCache()->ObjectUsed(e->m_object);
    }
    if (!e->m_object) return nullptr;
    // When Match returns true, the hover numbers are dropped, as they may no longer fit the
    // object's points.
    if (m_objectPointState.Match(e->m_object)) m_hoverPrimitive = m_hoverPointBefore = m_hoverPointAfter = -1;
    return e->m_object;
}
