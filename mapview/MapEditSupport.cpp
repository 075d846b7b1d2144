/*
 * Gives the editing code its access to the loader, the cache, the undo history and the plug-ins,
 * and selects the objects of a layer that are worth examining. MapBox turns a window rectangle
 * into a map box, and CollectCandidates filters the layer's entries against it with IsCandidate.
 * The header's VisitObjectsInBox then visits loaded objects at once and takes the others through
 * QueueForLoad, NextLoaded and EndLoad, in that order. Failures travel as a CGisError pointer,
 * with null for success.
 */
#include "mapview/MapEditSupport.h"

#include "core/GisMain.h"
#include "core/plugins/PluginInfo2.h"
#include "core/undo/Undo.h"
#include "foundation/error/GisError.h"
#include "foundation/resource/GRString.h"
#include "layers/LayerBoxIndex.h"
#include "layers/VectorGeoLayer.h"
#include "mapview/PlainMap.h"
#include "model/index/VectorObjIndex.h"
#include "model/objects/VectorObject.h"
#include "model/proj/VectorTransformer.h"
#include "model/store/VectorCache.h"
#include "model/store/VectorLoader.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

namespace mapedit {

CVectorLoader* Loader(CGisMain* gis)
{
    if (!gis) return nullptr;
    // The engine's own loader is the usual one; only another needs the type check.
    CVectorLoader* own = gis->GetVectorLoaderObject();
    // The cast to the base class makes both pointers comparable. If the active loader is of
    // another type, the result is null, and callers must expect that.
    if (own && static_cast<CVectorLoaderBase*>(own) == gis->GetVectorLoader()) return own;
    return dynamic_cast<CVectorLoader*>(gis->GetVectorLoader());
}

CVectorCacheBase* Cache(CGisMain* gis)
{
    return gis ? gis->GetVectorCache() : nullptr;
}

// Accepts null. An entry without a map position has no geometry, and one with a flag of kGoneMask
// is treated as absent.
bool IsLive(const CVectorObjIndex* e)
{
    return e && e->m_mapPosition != 0 && !(e->m_flags & kGoneMask);
}

// Needs a valid entry, unlike IsLive. The flag is tested as well as the pointer, because an object
// may be in memory without its map part.
bool IsLoaded(const CVectorObjIndex* e)
{
    return e->m_object && (e->m_flags & VOI_MAP_LOADED);
}

CVectorObject* ObjectOf(const CVectorObjIndex* e)
{
    return e->m_object;
}

CVectorCache* OwnCache(CGisMain* gis)
{
    if (!gis) return nullptr;
    CVectorCache* own = gis->GetVectorCacheObject();
    if (own && static_cast<CVectorCacheBase*>(own) == gis->GetVectorCache()) return own;
    return dynamic_cast<CVectorCache*>(Cache(gis));
}

void ObjectUsed(CVectorCache* cache, CVectorObject* object)
{
    if (cache) cache->ObjectUsed(object);
}

// The loader is prepared while the count is still 0, so the caller must start each layer's batch
// with queued at 0. The count rises only after a successful add.
CGisError* QueueForLoad(CVectorLoader* loader, CVectorGeoLayer* layer, CVectorObjIndex* e, int& queued)
{
    if (queued == 0) loader->PrepareForLayerLoad(layer);
    if (CGisError* error = loader->AddObjectToLoad(e)) return error;
    ++queued;
    return nullptr;
}

CVectorObjIndex* NextLoaded(CVectorLoader* loader)
{
    return loader->GetNextLoadedObject(CVectorLoader::LOAD_MAP);
}

void EndLoad(CVectorLoader* loader)
{
    loader->FinalizeLayerLoad();
}

CUndoInstance* NewUndo(unsigned titleId)
{
    return CUndoInstance::sCreateUndoInstance(CGRString(titleId), false);
}

// Takes the step over in both cases, so the caller must not use the pointer afterwards.
void AddUndo(CGisMain* gis, CUndoInstance* undo)
{
    if (!undo) return;
    if (gis && gis->GetUndo()) gis->GetUndo()->AddUndo(undo);
    else CUndoInstance::sDeleteUndoInstance(undo);
}

void NotifyPlugins(CPlainMap* map, int code, CUndoInstance* undo)
{
    CGisMain* gis = map ? map->GetGisMain() : nullptr;
    if (!gis) return;
    for (int i = 0; i < gis->PluginCount(); ++i)
        if (CPluginInfo2* p = gis->PluginGet(i)) p->OnObjectChanged(CGisFrame::TYPE_MAP, map, code, undo);
}

// Four corners are needed because the view may be rotated. If they map to (0, 1), (1, 2), (2, 1)
// and (1, 0), the box is (0, 0) to (2, 2), whereas the first and third alone would give it no
// height.
void MapBox(CVectorTransformer* t, double l, double top, double r, double b, CVectorPoint& mn, CVectorPoint& mx)
{
    const C2DPoint corners[4] = {{l, top}, {r, top}, {r, b}, {l, b}};
    for (int i = 0; i < 4; ++i) {
        CVectorPoint p;
        t->ScreenToMapD(&corners[i], &p);
        if (i == 0) {
            mn = mx = p;
            continue;
        }
        mn.x = std::min(mn.x, p.x);
        mn.y = std::min(mn.y, p.y);
        mx.x = std::max(mx.x, p.x);
        mx.y = std::max(mx.y, p.y);
    }
}

bool IsCandidate(CVectorObjIndex* e, CVectorObjIndex* always, CVectorTransformer* t, bool linear, double zoom,
                 const CVectorPoint& mn, const CVectorPoint& mx, double minSize)
{
    if (!IsLive(e)) return false;
    // The entry passed as always skips the box and size tests, but it must still be live.
    if (e == always) return true;
    // Boxes that merely touch count as meeting.
    if (mn.x > e->m_xmax || mn.y > e->m_ymax || e->m_xmin > mx.x || e->m_ymin > mx.y) return false;
    if (linear) return !(minSize > (e->m_xmax - e->m_xmin) * zoom && minSize > (e->m_ymax - e->m_ymin) * zoom);
    const CVectorPoint a{e->m_xmin, e->m_ymin}, b{e->m_xmax, e->m_ymax};
    C2DPoint sa, sb;
    t->MapToScreenD(&a, &sa);
    t->MapToScreenD(&b, &sb);
    return !(minSize > std::fabs(sb.x - sa.x) && minSize > std::fabs(sb.y - sa.y));
}

CGisError* CollectCandidates(CVectorGeoLayer* layer, CVectorTransformer* t, const CVectorPoint& mn,
                             const CVectorPoint& mx, double minSize, CVectorObjIndex* always,
                             std::vector<CVectorObjIndex*>& list)
{
    // A linear view scales every box alike: its screen extent needs no conversion.
    const bool linear = t->IsTransformationLinear();
    const double zoom = std::fabs(t->GetZoom());
    auto candidate = [&](CVectorObjIndex* e) { return IsCandidate(e, always, t, linear, zoom, mn, mx, minSize); };
    list.clear();
    try {
        if (layer->GetType() == CGeoLayer::TYPE_QUERY) {
            // A query layer is walked row by row, so the list keeps the order of its rows. A
            // missing iterator is reported as out of memory.
            std::unique_ptr<CVectorGeoLayer::CIterator> rows(layer->CreateIterator());
            if (!rows) return CGisError::OutOfMemory();
            for (CVectorObjIndex* e = rows->First(); e; e = rows->Next())
                if (candidate(e)) list.push_back(e);
        } else {
            CLayerBoxIndex::For(layer)->Query(mn.x, mn.y, mx.x, mx.y, false, list);
            // The index returns what meets the box, so always has to be added by hand. The search
            // before it prevents a second entry, which would be visited twice.
            if (IsLive(always) && std::find(list.begin(), list.end(), always) == list.end()) list.push_back(always);
            list.erase(std::remove_if(list.begin(), list.end(), [&](CVectorObjIndex* e) { return !candidate(e); }),
                       list.end());
        }
    } catch (const std::bad_alloc&) {
        // Turns the exception into the error pointer callers check. The list may then be partly
        // filled.
        return CGisError::OutOfMemory();
    }
    return nullptr;
}

}  // namespace mapedit
