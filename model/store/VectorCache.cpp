#include "model/store/VectorCache.h"

#include "foundation/error/GisError.h"
#include "layers/VectorGeoLayer.h"
#include "model/attrs/Attributes.h"
#include "model/index/VectorObjIndex.h"
#include "model/objects/VectorObject.h"
#include "model/store/LayerFileFormat.h"
#include "model/store/VectorLayerTemporaryStorage.h"

#include <algorithm>
#include <climits>
#include <mutex>
#include <new>
#include <typeinfo>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

// What the objects of a closed or evicted layer give back stays with the process up to the
// cache's limit, so that the next load finds its memory mapped instead of faulting fresh pages
// in and handing them back again. Only ever raised, for the largest cache.
void KeepFreedObjectMemory(int64_t bytes)
{
#ifdef __GLIBC__
    static std::mutex lock;
    static int64_t kept = 0;
    constexpr int64_t kSlack = int64_t(16) << 20;  // the loader's own buffers
    const int64_t want = std::min<int64_t>(bytes + kSlack, INT_MAX);
    const std::lock_guard<std::mutex> guard(lock);
    if (want <= kept) return;
    kept = want;
    mallopt(M_TRIM_THRESHOLD, int(want));
    // Fixed at the largest size the allocator would move it to by itself: large buffers too
    // come from the kept memory.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
#else
    (void)bytes;
#endif
}

}  // namespace

CVectorCache::CVectorCache(CGisMain* gis, int64_t maxSize) : m_gisMain(gis), m_maxSize(std::clamp<int64_t>(maxSize, 0, kMaxMaxSize))
{
    KeepFreedObjectMemory(m_maxSize);
    Purge();
}

// The objects belong to their layers.
CVectorCache::~CVectorCache() { delete m_evicted; }

void CVectorCache::KeepEvicted(bool on)
{
    m_keepEvicted = on;
    if (on) return;
    delete m_evicted;
    m_evicted = nullptr;
}

CVectorObject* CVectorCache::TakeEvicted(CVectorObjIndex* entry, CVectorGeoLayer* layer)
{
    CVectorObject* o = m_evicted;
    if (!o || !entry) return nullptr;
    m_evicted = nullptr;
    // A row over the layer's own structure is kept for the entry's row, its value blocks as
    // room for the values read: the reader writes every cell or empties the row.
    if (CAttributes* a = o->m_attributes) {
        if (a->m_description == &layer->m_attrDescription && a->m_row) {
            a->m_time = FILETIME{};
            a->m_installation = a->m_userId = 0;
            a->m_previous = 0;
            a->m_unreadable = false;
        } else {
            delete a;
            o->m_attributes = nullptr;
        }
    }
    o->m_uid = entry->m_uid;
    o->m_modified = FILETIME{};
    o->m_installation = o->m_userId = 0;
    o->m_previous = 0;
    o->m_style = CVectorObjectStyle();
    o->m_entry = entry;
    o->m_layer = layer;
    o->m_newerInCache = o->m_olderInCache = nullptr;
    o->m_accountedSize = 160;
    o->m_objectFlags = 0;
    entry->m_object = o;
    return o;
}

void CVectorCache::SetMaxSize(int64_t bytes)
{
    m_maxSize = std::clamp<int64_t>(bytes, 0, kMaxMaxSize);
    KeepFreedObjectMemory(m_maxSize);
    m_blocked = nullptr;
    Purge();
}

bool CVectorCache::IsObjectInCache(const CVectorObject* object) const
{
    return object && (object->m_newerInCache || object->m_olderInCache || object == m_newest);
}

void CVectorCache::Unlink(CVectorObject* o)
{
    if (o->m_newerInCache) o->m_newerInCache->m_olderInCache = o->m_olderInCache;
    else m_newest = o->m_olderInCache;
    if (o->m_olderInCache) o->m_olderInCache->m_newerInCache = o->m_newerInCache;
    else m_oldest = o->m_newerInCache;
    o->m_newerInCache = o->m_olderInCache = nullptr;
}

void CVectorCache::LinkNewest(CVectorObject* o)
{
    o->m_newerInCache = nullptr;
    o->m_olderInCache = m_newest;
    if (m_newest) m_newest->m_newerInCache = o;
    m_newest = o;
    if (!m_oldest) m_oldest = o;
}

void CVectorCache::LinkOldest(CVectorObject* o)
{
    o->m_olderInCache = nullptr;
    o->m_newerInCache = m_oldest;
    if (m_oldest) m_oldest->m_olderInCache = o;
    m_oldest = o;
    if (!m_newest) m_newest = o;
}

void CVectorCache::AddObject(CVectorObject* object, bool purge)
{
    if (!object) return;
    if (IsObjectInCache(object)) {
        const int64_t size = object->GetCacheSize();
        m_currentSize += size - object->m_accountedSize;
        object->m_accountedSize = int32_t(size);
        if (object != m_newest) {
            Unlink(object);
            LinkNewest(object);
        }
        return;
    }
    object->m_accountedSize = object->GetCacheSize();
    m_currentSize += object->m_accountedSize;
    LinkNewest(object);
    if (purge) Purge();
}

void CVectorCache::ObjectChanged(CVectorObject* object) { AddObject(object, false); }

void CVectorCache::ObjectUsed(CVectorObject* object)
{
    if (!object || object == m_newest || !IsObjectInCache(object)) return;
    Unlink(object);
    LinkNewest(object);
}

void CVectorCache::RemoveObject(CVectorObject* object)
{
    if (!IsObjectInCache(object)) return;
    m_currentSize -= object->m_accountedSize;
    Unlink(object);
    if (object == m_blocked) m_blocked = nullptr;
    if (object == m_firstObject) m_firstObject = nullptr;
}

bool CVectorCache::IsCacheFull() const
{
    return IsOverLimit() && m_oldest && (m_oldest == m_firstObject || m_blocked);
}

// Writes the unsaved parts of an object into its layer's temporary file and points its entry there.
CGisError* CVectorCache::Spill(CVectorObject* object)
{
    CVectorObjIndex* entry = object->m_entry;
    if (!entry) return nullptr;
    const bool map = (entry->m_flags & VOI_MAP_MODIFIED) && !(entry->m_flags & VOI_MAP_SPILLED) &&
                     (entry->m_flags & VOI_MAP_LOADED);
    const bool tab = object->m_attributes && (entry->m_flags & VOI_TAB_MODIFIED) && !(entry->m_flags & VOI_TAB_SPILLED) &&
                     (entry->m_flags & VOI_TAB_LOADED);
    if (!map && !tab) return nullptr;
    if (!object->m_layer)
        return CGisError::Error(2, u"CVectorCache::Purge, modified object %I64d has no layer", object->m_uid);
    CVectorLayerTemporaryStorage& temp = object->m_layer->m_tempStorage;
    try {
        // A record the reader would refuse is kept in memory (the save reports it by name).
        const int64_t mapSize = map ? object->GetMapFileSize() : 0;
        const int64_t tabSize = tab ? object->m_attributes->GetFileSize() : 0;
        if (mapSize > int64_t(layerfile::kMaxRecordSize) || tabSize > int64_t(layerfile::kMaxRecordSize))
            return CGisError::Error(5, u"CVectorCache::Purge, record of object %I64d too large, layer %ls", object->m_uid,
                                    object->m_layer->m_name);
        if (map) {
            const int size = int(mapSize);
            m_record.resize(size_t(size));
            object->WriteToFileFormat(m_record.data(), size);
            if (CGisError* e = temp.CreateTempFile()) return e;
            const int64_t position = temp.m_size;
            if (CGisError* e = temp.StoreData(m_record.data(), size)) return e;
            entry->m_mapPosition = position;
            entry->m_flags |= VOI_MAP_SPILLED;
        }
        if (tab) {
            const int size = int(tabSize);
            m_record.assign(size_t(size), 0);
            object->m_attributes->WriteToFileFormat(m_record.data(), size, entry);
            if (CGisError* e = temp.CreateTempFile()) return e;
            const int64_t position = temp.m_size;
            if (CGisError* e = temp.StoreData(m_record.data(), size)) return e;
            entry->m_tabPosition = position;
            entry->m_flags |= VOI_TAB_SPILLED;
        }
    } catch (const std::bad_alloc&) {
        return CGisError::OutOfMemory();
    }
    return nullptr;
}

void CVectorCache::Purge()
{
    while (IsOverLimit() && !m_blocked) {
        CVectorObject* victim = m_oldest;
        if (!victim || victim == m_firstObject || victim == m_newest) return;
        Unlink(victim);
        m_currentSize -= victim->m_accountedSize;
        if (Spill(victim)) {
            // The object holds the only copy of its change: it stays, and purging waits. The
            // error has been reported once, by the failing write.
            LinkOldest(victim);
            m_currentSize += victim->m_accountedSize;
            m_blocked = victim;
            return;
        }
        if (CVectorObjIndex* entry = victim->m_entry) {
            entry->m_flags &= ~(VOI_MAP_LOADED | VOI_TAB_LOADED);
            entry->m_object = nullptr;
        }
        if (m_keepEvicted && !m_evicted && typeid(*victim) == typeid(CVectorObject)) {
            victim->m_entry = nullptr;
            m_evicted = victim;
        } else {
            delete victim;  // its row and primitives go with it
        }
    }
}
