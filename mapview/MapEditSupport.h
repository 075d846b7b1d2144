// Shared pieces of the map window's editing: the store, undo steps and plug-in notices, and
// the walk over the objects of one layer that meet a map box.
#pragma once
#include "model/geometry/Point2D.h"

#include <cstdint>
#include <functional>

class CGisError;
class CGisMain;
class CPlainMap;
class CUndoInstance;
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
// The cache's recently-used mark (only the engine's own cache keeps one).
void MarkUsed(CGisMain* gis, CVectorObject* object);

// A new undo step titled by the string resource.
CUndoInstance* NewUndo(unsigned titleId);
// Hands the step to the history (deleted when the engine has none).
void AddUndo(CGisMain* gis, CUndoInstance* undo);
// Every loaded plug-in's OnObjectChanged(map frame, code, undo), in list order.
void NotifyPlugins(CPlainMap* map, int code, CUndoInstance* undo);

// The map box spanned by the window rectangle's corners.
void MapBox(CVectorTransformer* t, double left, double top, double right, double bottom, CVectorPoint& min,
            CVectorPoint& max);

// Calls visit(entry) with the object loaded for every entry of the layer that has geometry, is
// not deleted, meets the box (or is `always`) and whose screen extent is at least minSize in x
// or y. Loaded objects come first (marked used), the others after their batch was loaded. Query
// layers are walked through their rows, vector layers through the box index. A queue that
// cannot grow reports out of memory; the objects queued so far are still visited when
// visitQueued is set.
CGisError* VisitObjectsInBox(CGisMain* gis, CVectorGeoLayer* layer, CVectorTransformer* t, const CVectorPoint& min,
                             const CVectorPoint& max, double minSize, CVectorObjIndex* always, bool visitQueued,
                             const std::function<void(CVectorObjIndex*)>& visit);

// Positive remainder of a by n (n > 0).
inline int Mod(int a, int n)
{
    const int r = a % n;
    return r < 0 ? r + n : r;
}

}  // namespace mapedit
