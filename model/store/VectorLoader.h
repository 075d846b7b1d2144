// The one reader of stored vector layers: opening a layer into its index entries, and loading
// the geometry and attributes of requested entries in batches into the object cache.
#pragma once
#include "model/store/RandomAccessFile.h"
#include "model/store/VectorStoreHooks.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class CBusyIndicator;
class CGisError;
class CGisMain;
class CGrowBuffer;
class CLZWDecoderAsm;
class CVectorCache;
class CVectorGeoLayer;
class CVectorLayerStorageFile;
class CVectorObjIndex;
class CVectorObject;

namespace plat {
class File;
}

class CVectorLoader : public CVectorLoaderBase {
public:
    enum : int { LOAD_MAP = 1, LOAD_TAB = 2 };

    struct SState {
        int m_nObjectsToLoad = 0;
        int m_nNextLoaded = 0;
        CVectorGeoLayer* m_currentLayer = nullptr;
        std::unique_ptr<CVectorObjIndex*[]> m_objectsToLoad;  // null when the list is empty
    };

    CGisMain* m_gisMain;
    int m_nObjectsToLoad = 0;
    int m_nNextToLoad = 0;
    CVectorGeoLayer* m_currentLayer = nullptr;
    bool m_bStorageReadMode = false;
    CVectorGeoLayer* m_readModeLayer = nullptr;
    int m_nNextLoaded = 0;
    int m_nLoadedLeft = 0;
    CGrowBuffer* m_objectsToLoad;
    CGrowBuffer* m_fileBuffer;
    CGrowBuffer* m_objectDataBuffer;
    CGrowBuffer* m_objectCompressionBuffer;
    std::unique_ptr<CLZWDecoderAsm> m_decoder;

    CVectorLoader(CGisMain* gis, CVectorCache* cache);
    ~CVectorLoader() override;
    CVectorLoader(const CVectorLoader&) = delete;
    CVectorLoader& operator=(const CVectorLoader&) = delete;

    // Exactly count bytes, else the integer 103 (read) or 102 (write) is thrown.
    static void ReadFile(plat::File& file, void* buffer, int64_t count);
    static void WriteFile(plat::File& file, const void* buffer, int64_t count);

    CGisError* OpenLayer(CVectorGeoLayer* layer);
    void PrepareForLayerLoad(CVectorGeoLayer* layer);
    CGisError* AddObjectToLoad(CVectorObjIndex* entry);
    CGisError* LoadObjects(CVectorObjIndex*** firstLoaded, int* nLoaded, int flags,
                           const std::vector<CVectorObjIndex*>* keep = nullptr);
    CVectorObjIndex* GetNextLoadedObject(int flags);
    void FinalizeLayerLoad();
    // The engine tick ends the read modes a batch or single loads left open.
    void EndPendingReadMode() override { FinalizeLayerLoad(); }
    CGisError* LoadSingleObject(CVectorGeoLayer* layer, CVectorObjIndex* entry, int flags) override;
    SState* SaveState() const;
    CGisError* RestoreState(const SState* state);
    void ReduceBuffersSize();

    CGrowBuffer* GetFileBuffer() const { return m_fileBuffer; }
    CGrowBuffer* GetObjectDataBuffer() const { return m_objectDataBuffer; }
    CGrowBuffer* GetObjectCompressionBuffer() const { return m_objectCompressionBuffer; }
    CVectorCache* GetCache() const { return m_cache; }

    // Engine settings the loader follows: "VectorLoaderMappingSize", "RespectReadOnlyFileAttribute".
    void SetMappingSize(int64_t bytes) { m_mappingSize = bytes; }
    void SetRespectReadOnly(bool on) { m_respectReadOnly = on; }
    void SetBusyIndicator(CBusyIndicator* busy) { m_busy = busy; }  // null: the engine's

private:
    struct SReaders;
    CGisError* OpenLayerFiles(CVectorGeoLayer* layer, CVectorLayerStorageFile* storage);
    CGisError* LoadEntry(CVectorGeoLayer* layer, CVectorObjIndex* entry, int flags, SReaders& readers);
    CGisError* ReadMapRecord(CVectorGeoLayer* layer, CVectorObjIndex* entry, CVectorObject* object, SReaders& readers);
    CGisError* ReadTabRecord(CVectorGeoLayer* layer, CVectorObjIndex* entry, CVectorObject* object, SReaders& readers);
    CVectorObjIndex** RequestList() const;
    void SwitchLayer(CVectorGeoLayer* layer);
    static int ReduceFlags(const CVectorLayerStorageFile* storage, int flags);
    // The one set here, else the engine's.
    CBusyIndicator* Busy() const;

    CVectorCache* m_cache;
    CBusyIndicator* m_busy = nullptr;
    int64_t m_mappingSize = CRandomAccessFile::kDefaultWindowSize;
    bool m_respectReadOnly = true;
    CVectorLayerStorageFile* m_readModeStorage = nullptr;  // storage whose read mode SwitchLayer ends
};
