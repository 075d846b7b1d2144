// The engine's one list of loaded vector objects, ordered by last use and bounded in bytes; the
// least recently used objects are evicted, modified ones written to their layer's temporary file
// first.
#pragma once
#include "model/store/VectorStoreHooks.h"

#include <algorithm>
#include <cstdint>
#include <vector>

class CGisError;
class CGisMain;
class CVectorGeoLayer;
class CVectorObjIndex;
class CVectorObject;

class CVectorCache : public CVectorCacheBase {
public:
    // "VectorCacheSize" default, and the range the limit is held to.
    static constexpr int64_t kDefaultMaxSize = 0x8000000;
    static constexpr int64_t kMaxMaxSize = int64_t(1) << 40;

    CGisMain* m_gisMain;
    CVectorObject* m_firstObject = nullptr;  // first object of the batch being loaded
    CVectorObject* m_oldest = nullptr;
    CVectorObject* m_newest = nullptr;
    int64_t m_currentSize = 0;
    int64_t m_maxSize;

    CVectorCache(CGisMain* gis, int64_t maxSize);
    ~CVectorCache() override;
    CVectorCache(const CVectorCache&) = delete;
    CVectorCache& operator=(const CVectorCache&) = delete;

    void SetMaxSize(int64_t bytes);
    void AddObject(CVectorObject* object, bool purge) override;
    void ObjectChanged(CVectorObject* object) override;
    void ObjectUsed(CVectorObject* object);
    void RemoveObject(CVectorObject* object) override;
    void Purge();
    void SetFirstObject(CVectorObject* object) { m_firstObject = object; }
    bool IsCacheFull() const;
    bool IsObjectInCache(const CVectorObject* object) const;
    int64_t GetCurrentSize() const { return m_currentSize; }
    // Bytes the loader holds for its batch list: the objects keep within the limit less these.
    void SetLoaderBytes(int64_t bytes) { m_loaderBytes = std::max<int64_t>(bytes, 0); }
    int64_t GetLoaderBytes() const { return m_loaderBytes; }
    int64_t GetMaxSize() const { return m_maxSize; }
    CVectorObject* GetFirstObject() const override { return m_newest; }

    // The object whose spill to its temporary file failed; purging waits until it leaves the
    // cache or the limit is set again.
    CVectorObject* GetBlockedObject() const { return m_blocked; }

    // While a batch loads, the first plain object purged is kept with its buffers for the next
    // entry instead of being freed; ending the keeping frees the one still kept.
    void KeepEvicted(bool on);
    // The kept object made over into a fresh one of entry, or null. Its primitives and a row over
    // the layer's structure stay as buffers for the record readers: what is not read into them
    // the caller drops.
    CVectorObject* TakeEvicted(CVectorObjIndex* entry, CVectorGeoLayer* layer);

private:
    void Unlink(CVectorObject* object);
    void LinkNewest(CVectorObject* object);
    void LinkOldest(CVectorObject* object);
    CGisError* Spill(CVectorObject* object);

    // The loader's bytes alone never make an empty cache purge.
    bool IsOverLimit() const { return m_currentSize > 0 && m_currentSize + m_loaderBytes > m_maxSize; }

    CVectorObject* m_blocked = nullptr;
    int64_t m_loaderBytes = 0;
    CVectorObject* m_evicted = nullptr;
    bool m_keepEvicted = false;
    std::vector<char> m_record;
};
