// Shared pieces of the map window's editing: the store, undo steps and plug-in notices, and
// the walk over the objects of one layer that meet a map box.
#pragma once
#include "model/geometry/Point2D.h"

#include <cstdint>
#include <vector>

class CGisError;
class CGisMain;
class CPlainMap;
class CUndoInstance;
class CVectorCache;
class CVectorCacheBase;
class CVectorGeoLayer;
class CVectorLoader;
class CVectorObjIndex;
class CVectorObject;
class CVectorTransformer;

namespace mapedit {

// Entry flags under which a geometry is not live.
constexpr uint32_t kGoneMask = 0x20000840u;

CVectorLoader* Loader(CGisMain* gis);
CVectorCacheBase* Cache(CGisMain* gis);

bool IsLoaded(const CVectorObjIndex* e);
CVectorObject* ObjectOf(const CVectorObjIndex* e);

// A new undo step titled by the string resource.
CUndoInstance* NewUndo(unsigned titleId);
// Hands the step to the history (deleted when the engine has none).
void AddUndo(CGisMain* gis, CUndoInstance* undo);
// Every loaded plug-in's OnObjectChanged(map frame, code, undo), in list order.
void NotifyPlugins(CPlainMap* map, int code, CUndoInstance* undo);

// The map box spanned by the window rectangle's corners.
void MapBox(CVectorTransformer* t, double left, double top, double right, double bottom, CVectorPoint& min,
            CVectorPoint& max);

bool IsLive(const CVectorObjIndex* e);
bool IsCandidate(CVectorObjIndex* e, CVectorObjIndex* always, CVectorTransformer* t, bool linear, double zoom,
                 const CVectorPoint& min, const CVectorPoint& max, double minSize);
// The entries of the layer that have geometry, are not deleted, meet the box (or are `always`)
// and whose screen extent is at least minSize in x or y: query layers through their rows, vector
// layers through the box index.
CGisError* CollectCandidates(CVectorGeoLayer* layer, CVectorTransformer* t, const CVectorPoint& min,
                             const CVectorPoint& max, double minSize, CVectorObjIndex* always,
                             std::vector<CVectorObjIndex*>& list);
CVectorCache* OwnCache(CGisMain* gis);
CGisError* QueueForLoad(CVectorLoader* loader, CVectorGeoLayer* layer, CVectorObjIndex* e, int& queued);
CVectorObjIndex* NextLoaded(CVectorLoader* loader);
void EndLoad(CVectorLoader* loader);
void ObjectUsed(CVectorCache* cache, CVectorObject* object);

// Calls visit(entry) with the object loaded for every candidate entry (above). Loaded objects
// come first (marked used), the others after their batch was loaded. A queue that cannot grow
// reports out of memory; the objects queued so far are still visited when visitQueued is set.
// scratch keeps its memory from call to call.
template <class F>
CGisError* VisitObjectsInBox(CGisMain* gis, CVectorGeoLayer* layer, CVectorTransformer* t, const CVectorPoint& min,
                             const CVectorPoint& max, double minSize, CVectorObjIndex* always, bool visitQueued,
                             std::vector<CVectorObjIndex*>& scratch, F&& visit)
{
    if (CGisError* e = CollectCandidates(layer, t, min, max, minSize, always, scratch)) return e;
    CVectorLoader* loader = Loader(gis);
    CVectorCache* cache = OwnCache(gis);
    CGisError* error = nullptr;
    int queued = 0;
    for (CVectorObjIndex* e : scratch) {
        if (IsLoaded(e)) {
            ObjectUsed(cache, ObjectOf(e));
            visit(e);
        } else if (loader && !error) {
            error = QueueForLoad(loader, layer, e, queued);
        }
    }
    if (queued > 0) {
        if (!error || visitQueued)
            while (CVectorObjIndex* e = NextLoaded(loader))
                if (ObjectOf(e)) visit(e);
        EndLoad(loader);
    }
    return error;
}

// Positive remainder of a by n (n > 0).
inline int Mod(int a, int n)
{
    const int r = a % n;
    return r < 0 ? r + n : r;
}

}  // namespace mapedit
