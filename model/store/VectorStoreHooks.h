// What the data layers and objects call of the engine's object cache and vector loader. The
// layer store implements these; CGisMain hands them out.
#pragma once
#include "foundation/error/GisError.h"

#include <cstdint>

class CGisError;
class CVectorGeoLayer;
class CVectorObjIndex;
class CVectorObject;

class CVectorCacheBase {
public:
    virtual ~CVectorCacheBase() = default;
    // The most recently used end of the cache's object list, or null.
    virtual CVectorObject* GetFirstObject() const = 0;
    // Unlinks the object from the list and its accounted size from the total.
    virtual void RemoveObject(CVectorObject* object) = 0;
    // Lists a new or changed object at the most recently used end (purging when asked).
    virtual void AddObject(CVectorObject* object, bool purge) {}
    // Re-accounts a listed object and makes it most recent.
    virtual void ObjectChanged(CVectorObject* object) {}
};

class CVectorLoaderBase {
public:
    virtual ~CVectorLoaderBase() = default;
    // Loads the parts (1 geometry, 2 attributes) of one entry of the layer.
    virtual CGisError* LoadSingleObject(CVectorGeoLayer* layer, CVectorObjIndex* entry, int parts) = 0;
    // Reserves count consecutive new object UIDs of the layer; the first in *first.
    virtual CGisError* GetNewObjectUID(CVectorGeoLayer* layer, int64_t* first, int64_t count);
    // Ends the read mode left open after a batch of loads.
    virtual void EndPendingReadMode() {}
};

inline CGisError* CVectorLoaderBase::GetNewObjectUID(CVectorGeoLayer*, int64_t*, int64_t)
{
    return CGisError::Error(2, u"CVectorLoader::GetNewObjectUID, not available");
}
