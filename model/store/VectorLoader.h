// The one reader of stored vector layers: opening a layer into its index entries, and loading
// the geometry and attributes of requested entries in batches into the object cache.
#pragma once
#include "model/store/LayerFileFormat.h"
#include "model/store/LoadRequestList.h"
#include "model/store/RandomAccessFile.h"
#include "model/store/VectorStoreHooks.h"
#include "foundation/lzw/LZWEncoder.h"

#include <QString>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

class CBusyIndicator;
class CGisError;
class CGisMain;
class CGrowBuffer;
class CLZWDecoderAsm;
class CLZWEncoder;
class CPackedRecordsAhead;
class CAttrsDescription;
class CGeoProjectionNamed;
class CVectorLayerStorage;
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
    CLoadRequestList m_objectsToLoad;
    CGrowBuffer* m_fileBuffer;
    CGrowBuffer* m_objectDataBuffer;
    CGrowBuffer* m_objectCompressionBuffer;
    std::unique_ptr<CLZWDecoderAsm> m_decoder;  // made at the first packed record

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
    // The parts in flags that the entries of one layer lack, read with one set of readers (a few
    // rows at hand, as a screen of a table), in their order; the batch list is left as it is.
    // Stops at the first entry that fails, with its error.
    CGisError* LoadEntriesTogether(CVectorGeoLayer* layer, CVectorObjIndex* const* entries, size_t count, int flags);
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
    // Threads that build records on save (and pack geometry records): 0 as many as the machine
    // has, up to eight; 1 the saving thread alone. The file's bytes do not depend on it.
    void SetPackThreads(int threads) { m_packThreads = std::max(0, threads); }
    // Threads that unpack packed geometry records while a batch loads, counted the same way.
    void SetUnpackThreads(int threads) { m_unpackThreads = std::max(0, threads); }
    // Geometry records that came unpacked from those threads, since the loader was made.
    int64_t GetRecordsUnpackedAhead() const { return m_recordsUnpackedAhead; }

    // ---- Creating, writing and saving ---------------------------------------------------
    enum : int { CREATE_MAP = 1, CREATE_TAB = 2 };
    enum : int { STREAM_MAP = 1, STREAM_TAB = 2 };

    // The state of one save, handed to the two record writers.
    struct CSaveStructFile {
        CVectorLayerStorageFile* m_storage = nullptr;
        CLZWEncoder* m_encoder = nullptr;
        CBusyIndicator* m_busy = nullptr;
        int64_t* m_slotEnd = nullptr;
        int64_t m_writePosition = 0;
        // The file the records go to and the entries written, with their new positions; the
        // entries themselves change only once the whole save has reached the disk.
        plat::File* m_file = nullptr;
        struct SWritten {
            CVectorObjIndex* entry;
            int64_t position;  // new ".geomap" or ".geotab" position (0: deleted)
        };
        std::vector<SWritten>* m_written = nullptr;
        // The end of every record appended, in order: what a failed save leaves complete.
        std::vector<int64_t>* m_recordEnds = nullptr;
        // Geometry records built and packed ahead of the writer, in its order (null: none).
        struct SPackAhead;
        SPackAhead* m_packAhead = nullptr;
    };

    CGisError* CreateNewLayer(CVectorLayerStorage* storage, int flags, const CGeoProjectionNamed* projection,
                              const CAttrsDescription* description);
    // The whole file set at temp replaces the set at base (put back as it was on failure, the
    // new files then deleted); and the removal of a file set.
    static CGisError* ReplaceLayerFiles(const QString& temp, const QString& base, const char16_t* where);
    static void DeleteLayerFileSet(const QString& base);
    CGisError* WriteTabHeader(const QString& basePath, const CAttrsDescription* description, int64_t nextUid);
    CGisError* GetNewObjectUID(CVectorGeoLayer* layer, int64_t* uid, int64_t count) override;
    // Raise CGisError* on failure.
    void saveLayerSaveObjectToFile(CVectorObjIndex* entry, CSaveStructFile* save);
    void saveLayerSaveAttrsToFile(CVectorObjIndex* entry, CSaveStructFile* save);
    bool CheckLayerRequiredFields(CVectorGeoLayer* layer);
    bool CheckObjectRequiredFields(CVectorGeoLayer* layer, CVectorObjIndex* entry, const std::vector<int>& columns,
                                   bool* stopChecking);
    CGisError* SaveLayer(CVectorGeoLayer* layer, int* result = nullptr);
    CGisError* SaveTemporaryLayer(CVectorGeoLayer* layer, CVectorLayerStorage* target);
    CGisError* SaveLayerCopyToFile(CVectorGeoLayer* layer, const QString& basePath, const CGeoProjectionNamed* projection);
    CGisError* SaveLayerToBinaryStream(CVectorGeoLayer* layer, int flags, CGrowBuffer* buffer);
    CGisError* LoadLayerFromBinaryStream(CVectorGeoLayer* layer, int flags, CGrowBuffer* buffer, void* source);

    // ---- Following other processes ----------------------------------------------------------
    // Out bits: 1 geometry or style catalog applied, 2 attributes applied.
    CGisError* UpdateLayer(CVectorGeoLayer* layer, int* updated);

    // What the engine does for the store. Unset: the loader's own forms (below).
    struct SEngineHooks {
        // The layer's files can no longer be followed (told once per opening of the layer).
        // Unset: the engine's message box.
        std::function<void(CVectorGeoLayer*)> followStopped;
        std::function<void(CVectorGeoLayer*)> attrStructureChanged;
        // An object misses a required value: true (Yes) shows it and abandons the save.
        std::function<bool(CVectorGeoLayer*, CVectorObjIndex*)> requiredValueMissing;
    };
    static void SetEngineHooks(SEngineHooks hooks);
    static const SEngineHooks& EngineHooks();

private:
    struct SReaders;
    struct SBulkTree;
    CGisError* OpenLayerFiles(CVectorGeoLayer* layer, CVectorLayerStorageFile* storage);
    CGisError* LoadEntry(CVectorGeoLayer* layer, CVectorObjIndex* entry, int flags, SReaders& readers);
    CGisError* EnterReadMode(CVectorGeoLayer* layer, CVectorLayerStorageFile* storage);
    CGisError* ReadMapRecord(CVectorGeoLayer* layer, CVectorObjIndex* entry, CVectorObject* object, SReaders& readers);
    CGisError* ReadTabRecord(CVectorGeoLayer* layer, CVectorObjIndex* entry, CVectorObject* object, SReaders& readers);
    // A style catalog or description record a header points at, read whole into the object data
    // buffer after its frame is checked (code 100 naming `what`; a short read throws 103).
    CGisError* ReadHeaderRecord(plat::File& file, layerfile::ERecordLog log, uint32_t type, int64_t position, int64_t fileEnd,
                                const char16_t* what, const QString& path, const uint8_t** record, uint32_t* size);
    // The entries of the last batch, in the list's order from m_batchStart on.
    class CBatch {
    public:
        CBatch() = default;
        CBatch(const CBatch&) = delete;
        CBatch& operator=(const CBatch&) = delete;
        ~CBatch() { std::free(m_data); }
        CVectorObjIndex** data() const { return m_data; }
        size_t size() const { return m_size; }
        size_t capacity() const { return m_capacity; }
        CVectorObjIndex* operator[](size_t i) const { return m_data[i]; }
        void clear() { m_size = 0; }
        void push_back(CVectorObjIndex* e) { m_data[m_size++] = e; }
        // Room for n slots in all; false when memory runs out (the slots held stay).
        bool Reserve(size_t n);
        // Gives back the room beyond the slots in use (the array stays where it is).
        void Fit();
        void Release();

    private:
        CVectorObjIndex** m_data = nullptr;
        size_t m_size = 0, m_capacity = 0;
    };
    CBatch m_batch;
    int m_batchStart = 0;
    // The batch list's memory counts against the cache's limit, with the objects.
    void CountBatch();
    void SwitchLayer(CVectorGeoLayer* layer);
    static int ReduceFlags(const CVectorLayerStorageFile* storage, int flags);
    // The decoder of packed records; null when there is no memory for it.
    CLZWDecoderAsm* Decoder();
    // The one set here, else the engine's.
    CBusyIndicator* Busy() const;

    CVectorCache* m_cache;
    CBusyIndicator* m_busy = nullptr;
    int64_t m_mappingSize = CRandomAccessFile::kDefaultWindowSize;
    bool m_respectReadOnly = true;
    int m_packThreads = 0;
    int m_unpackThreads = 0;
    CPackedRecordsAhead* m_packedAhead = nullptr;  // of the batch being loaded
    bool m_packedSeen = false;                      // the last entry loaded had a packed record
    int64_t m_recordsUnpackedAhead = 0;
    // Threads for a setting of SetPackThreads or SetUnpackThreads: 0 gives as many as the machine
    // has, up to eight.
    static int ThreadsFor(int setting);
    int UnpackThreads() const { return ThreadsFor(m_unpackThreads); }
    CVectorLayerStorageFile* m_readModeStorage = nullptr;  // storage whose read mode SwitchLayer ends

    // Writing side.
    std::unique_ptr<CLZWEncoder> m_encoder;
    CVectorGeoLayer* m_currentSaveLayer = nullptr;
    CGisError* SaveStoredLayer(CVectorGeoLayer* layer, CVectorLayerStorageFile* storage);
    // The records of part (1 geometry, 2 rows) of entries [first, first + n) built in order on
    // worker threads of this call, geometry records also packed, while the writer appends them
    // (entries without a slot get theirs, in the writer's order); building stops at an entry
    // whose geometry record fails.
    void PackAhead(CVectorGeoLayer* layer, CVectorObjIndex* const* first, size_t n, int threads, int part,
                   CSaveStructFile* save);
    // Every changed object and row of the layer fits a record (code 5 naming the object).
    CGisError* CheckChangedRecordSizes(CVectorGeoLayer* layer);
    CGisError* WriteLayerToNewFiles(CVectorGeoLayer* layer, const QString& basePath, const CGeoProjectionNamed* projection,
                                    int64_t nextUid, bool reproject);
    // The layer's live objects into a new file set at tempBase (errors name the files at basePath).
    CGisError* WriteLayerFiles(CVectorGeoLayer* layer, const QString& tempBase, const QString& basePath,
                               const CGeoProjectionNamed* projection, int64_t nextUid, bool reproject, bool hasMap, bool hasTab);
    // The files of a new layer at base, with the next UIDs of s; s->m_path names them in errors.
    CGisError* CreateLayerFiles(const QString& base, const CVectorLayerStorageFile* s, int flags,
                                const CGeoProjectionNamed* projection, const CAttrsDescription* description);
    // Builds the record of an entry's part (1 geometry, 2 row) as it stands into the object data
    // buffer: from the loaded object or from the temporary file. Null record when the part is gone.
    CGisError* BuildRecord(CVectorGeoLayer* layer, CVectorObjIndex* entry, int part, const uint8_t** record,
                           uint32_t* size);
    // One log of the follow step (".geomap" when map, else ".geotab"): its complete records
    // from the remembered size on, each applied by the routine of its log.
    CGisError* UpdateLog(CVectorGeoLayer* layer, CVectorLayerStorageFile* storage, bool map, int* updated,
                         bool* structureChanged);
    CGisError* ApplyMapRecord(CVectorGeoLayer* layer, CVectorLayerStorageFile* storage, const uint8_t* record, uint32_t size,
                              uint32_t type, int64_t position);
    CGisError* ApplyTabRecord(CVectorGeoLayer* layer, const uint8_t* record, uint32_t size, uint32_t type, int64_t position,
                              bool* structureChanged);
    // The layer is no longer followed for the given cause; the user is told. The update's error.
    CGisError* StopFollowing(CVectorGeoLayer* layer, CVectorLayerStorageFile* storage, CGisError* cause);
};
