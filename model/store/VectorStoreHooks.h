// What the data layers and objects call of the engine's object cache and vector loader. The
// layer store implements these; CGisMain hands them out.
#pragma once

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
};

class CVectorLoaderBase {
public:
    virtual ~CVectorLoaderBase() = default;
    // Loads the parts (1 geometry, 2 attributes) of one entry of the layer.
    virtual CGisError* LoadSingleObject(CVectorGeoLayer* layer, CVectorObjIndex* entry, int parts) = 0;
};
