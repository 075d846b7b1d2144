/*
 * Opens file layers and brings their objects into memory on demand. OpenLayer reads headers,
 * structure and index slots, leaving entries that hold only boxes and file positions. Objects are
 * loaded later, in batches queued by PrepareForLayerLoad and AddObjectToLoad and drawn by
 * LoadObjects or GetNextLoadedObject, or singly. These ways meet in LoadEntry, which takes an
 * object out of the cache, reads the parts it lacks from the layer's files or its temporary file,
 * and hands it back. A batch ends when the cache is full, and the next call goes on from there.
 * The batch state is held in members, so one loader serves one batch at a time.
 */
#include "model/store/VectorLoader.h"
#include "model/index/BoxGeneration.h"

#include "core/GisMain.h"
#include "foundation/base/GrowBuffer.h"
#include "foundation/busy/BusyIndicator.h"
#include "foundation/busy/BusyScope.h"
#include "foundation/error/GisError.h"
#include "foundation/lzw/LZWDecoderAsm.h"
#include "layers/VectorGeoLayer.h"
#include "layers/VectorQueryLayer.h"
#include "model/attrs/Attributes.h"
#include "model/index/VectorObjIndex.h"
#include "model/objects/VectorObject.h"
#include "model/store/LayerFileFormat.h"
#include "model/store/VectorCache.h"
#include "model/store/VectorLayerStorage.h"
#include "model/store/VectorLoaderUnpack.h"
#include "model/store/VectorObjectPool.h"
#include "platform/path/Path.h"
#include "render/styles/StyleCatalog.h"

#include <algorithm>
#include <cstring>
#include <new>

using namespace layerfile;

namespace {

// The size in bytes (8 MB) above which ReduceBuffersSize replaces a working buffer.
constexpr int kBufferLimit = 0x800000;
// What a new batch keeps of the last one's entry array.
constexpr size_t kKeptBatch = 8192;
constexpr size_t kBatchStep = 8192;  // slots the batch array grows by

// Gives null for a missing layer and for a storage that is not file based, so callers need just
// one test.
CVectorLayerStorageFile* FileStorage(CVectorGeoLayer* layer)
{
    return layer ? dynamic_cast<CVectorLayerStorageFile*>(layer->m_layerStorage) : nullptr;
}

}  // namespace

// The readers over the geometry log, the attribute log and the temporary file. They are built from
// the storage's handles and mappings as these stand, so read mode must be on first, and they must
// be gone before it ends. The temporary file is read without a mapping.
struct CVectorLoader::SReaders {
    CRandomAccessFile map;
    CRandomAccessFile tab;
    CRandomAccessFile temp;

    SReaders(CVectorLayerStorageFile* s, CVectorGeoLayer* layer, int64_t window)
        : map(&s->m_hMapFile, s->m_hMapMapping.get(), s->m_mapFileSize, s->FilePath(kMapExt), plat::kShareReadWrite,
              window),
          tab(&s->m_hTabFile, s->m_hTabMapping.get(), s->m_tabFileSize, s->FilePath(kTabExt), plat::kShareReadWrite,
              window),
          temp(&layer->m_tempStorage.m_hFile, nullptr, layer->m_tempStorage.m_size, layer->m_tempStorage.m_fileName,
               plat::kShareReadWrite, window)
    {
    }
};

// The compression buffer grows in small steps: most packed records of a batch are unpacked on
// worker threads, so it mostly holds one record at a time.
CVectorLoader::CVectorLoader(CGisMain* gis, CVectorCache* cache)
    : m_gisMain(gis),
      m_fileBuffer(new CGrowBuffer(0x100000, 0x400000)),
      m_objectDataBuffer(new CGrowBuffer(0x80000, 0x80000)),
      m_objectCompressionBuffer(new CGrowBuffer(0x10000, 0x10000)),
      m_cache(cache)
{
}

// The read modes still held belong to layers that the engine has closed by now.
CVectorLoader::~CVectorLoader()
{
    m_fileBuffer->Release();
    m_objectDataBuffer->Release();
    m_objectCompressionBuffer->Release();
}

// A short read counts as a failure. The error code is thrown as an int, which OpenLayerFiles
// catches and turns into an error object, so call this only under such a handler.
void CVectorLoader::ReadFile(plat::File& file, void* buffer, int64_t count)
{
    if (file.Read(buffer, count) != count) throw 103;
}

// The writing counterpart: a short write throws 102 as an int.
void CVectorLoader::WriteFile(plat::File& file, const void* buffer, int64_t count)
{
    if (file.Write(buffer, count) != count) throw 102;
}

// An indicator set on the loader goes before the engine's; without either the result is null, and
// callers must allow for that.
CBusyIndicator* CVectorLoader::Busy() const
{
    return m_busy ? m_busy : (m_gisMain ? m_gisMain->GetBusyIndicator() : nullptr);
}

// ---- Opening ----------------------------------------------------------------------------

CGisError* CVectorLoader::OpenLayer(CVectorGeoLayer* layer)
{
    if (!layer) return CGisError::Error(3, u"CVectorLoader::OpenLayer, layer == 0");
    if (!layer->m_layerStorage) return CGisError::Error(3, u"CVectorLoader::OpenLayer, layer->m_layerStorage == 0");
    CVectorLayerStorageFile* storage = FileStorage(layer);
    if (!storage || layer->m_layerStorage->m_storageType != CVectorLayerStorage::STORAGE_FILE)
        return CGisError::Error(1001, u"CVectorLoader::OpenLayer, %i", layer->m_layerStorage->m_storageType);
    // Opening twice is harmless: the entries of the first time stay.
    if (storage->m_bOpened) return nullptr;
    CBusyScope busy(Busy(), 10115, 10116, true);
    layer->m_name = plat::FileNameOf(plat::FromStoredPath(storage->m_path));
    CGisError* e = OpenLayerFiles(layer, storage);
    // What the slots and header records took goes back; loads and saves take it again.
    m_fileBuffer->FreeMemory();
    m_objectDataBuffer->FreeMemory();
    // The mark is set only after everything was read. Until then the storage refuses read and
    // write mode, and a failed layer can be opened again.
    if (!e) {
        storage->m_bOpened = true;
        storage->m_followStopped = false;
    }
    return e;
}

namespace {

// The subtree of the sorted entries [lo, hi): the middle one with both halves below it; its height.
int LinkBalanced(CVectorObjIndex* const* v, size_t lo, size_t hi, CVectorObjIndex** root)
{
    if (lo >= hi) {
        *root = nullptr;
        return 0;
    }
    // The middle is rounded up, so the left half has as many entries as the right or one more.
    // Four entries take index 2 as root with two on the left and one on the right: heights 2 and
    // 1, balance 3, result 3.
    const size_t mid = lo + (hi - lo) / 2;
    CVectorObjIndex* e = v[mid];
    CVectorObjIndex *left = nullptr, *right = nullptr;
    const int hl = LinkBalanced(v, lo, mid, &left);
    const int hr = LinkBalanced(v, mid + 1, hi, &right);
    e->SetLeft(left);
    e->SetRight(right);
    // Balance bits: 00 even, 01 right higher, 11 left higher.
    e->treeSetFlag(hr > hl ? 1 : hr < hl ? 3 : 0);
    *root = e;
    return std::max(hl, hr) + 1;
}

}  // namespace

// Entries taken from the layer in slot order, linked into its (empty) tree when it goes: sorted
// by UID first unless they are already; of a repeated UID the first entry stays, holding what the
// later slots wrote over it, and the others go back to the layer.
struct CVectorLoader::SBulkTree {
    CVectorGeoLayer* layer;
    std::vector<CVectorObjIndex*> entries;

    explicit SBulkTree(CVectorGeoLayer* l) : layer(l) {}
    ~SBulkTree()
    {
        // Slots saved in ascending UID order, each UID once, go to the tree as they are (one
        // look at each entry); the others are sorted and their repeated UIDs merged first.
        bool ascending = true;
        // A null entry also ends the ascending run, which sends the list through the cleaning
        // below. An empty list counts as ascending and reaches Link, which ignores it.
        for (size_t i = 0; ascending && i < entries.size(); ++i)
            ascending = entries[i] && (i == 0 || entries[i - 1]->m_uid < entries[i]->m_uid);
        if (ascending) {
            Link(entries.size());
            return;
        }
        std::erase(entries, nullptr);
        if (entries.empty()) return;
        // Equal UIDs are ordered by slot position, so the merge meets them oldest slot first and
        // the latest slot has the last word.
        auto before = [](const CVectorObjIndex* a, const CVectorObjIndex* b) {
            return a->m_uid < b->m_uid || (a->m_uid == b->m_uid && a->m_indexPosition < b->m_indexPosition);
        };
        if (!std::is_sorted(entries.begin(), entries.end(), before)) std::sort(entries.begin(), entries.end(), before);
        size_t kept = 0;
        for (size_t i = 0; i < entries.size(); ++i) {
            CVectorObjIndex* e = entries[i];
            // With UIDs 5, 7, 5 in slots 0, 1, 2 the sorted order is 5 (slot 0), 5 (slot 2), 7.
            // The first entry takes over the box and positions of slot 2, the second is given
            // back, and two entries are left to link.
            if (kept && entries[kept - 1]->m_uid == e->m_uid) {
                CVectorObjIndex* k = entries[kept - 1];
                BumpVectorBoxGeneration();
                k->m_xmin = e->m_xmin;
                k->m_ymin = e->m_ymin;
                k->m_xmax = e->m_xmax;
                k->m_ymax = e->m_ymax;
                k->m_mapPosition = e->m_mapPosition;
                k->m_tabPosition = e->m_tabPosition;
                k->m_indexPosition = e->m_indexPosition;
                // The text flag is added, not replaced: it stays set if one of the merged slots
                // had it.
                k->m_flags |= e->m_flags & VOI_HAS_TEXT;
                layer->DeleteObjectIndex(e);
                continue;
            }
            // Survivors move to the front of the same array, so Link needs just their number.
            entries[kept++] = e;
        }
        Link(kept);
    }
    void Link(size_t n)
    {
        // When the layer already had a tree this list stays empty. Without this return
        // LinkBalanced would then replace the existing root with null.
        if (!n) return;
        // The new root and the raised change counter appear under the same lock, so another holder
        // of it sees both or neither.
        std::lock_guard lock(layer->m_treeLock);
        LinkBalanced(entries.data(), 0, n, &layer->m_treeRoot);
        ++layer->m_treeChangeCounter;
    }
};

// Reads everything that opening needs. The index file must exist, and at least one of the two
// logs; whether the absent one is really needed is known only after the slots are read. The order
// matters: the log sizes found in the headers are the bounds that the slots are checked against.
CGisError* CVectorLoader::OpenLayerFiles(CVectorGeoLayer* layer, CVectorLayerStorageFile* storage)
{
    const QString indexPath = storage->FilePath(kIndexExt);
    const QString mapPath = storage->FilePath(kMapExt);
    const QString tabPath = storage->FilePath(kTabExt);
    constexpr char16_t kWhere[] = u"CVectorLoader::OpenLayer";

    plat::File index, map, tab;
    if (index.OpenRetry(indexPath, plat::kFileRead, plat::kShareRead, plat::FileCreate::OpenExisting, 0, 3, 100) !=
        plat::FileError::None)
        return CGisError::Error(101, u"CVectorLoader::OpenLayer, %ls", indexPath);
    // One read-only file of the set is enough to make the whole layer read-only, provided the
    // loader was told to respect the attribute.
    if (m_respectReadOnly && plat::IsFileReadOnly(indexPath)) layer->m_readOnly = true;
    if (map.Open(mapPath, plat::kFileRead, plat::kShareReadWrite, plat::FileCreate::OpenExisting) == plat::FileError::None &&
        m_respectReadOnly && plat::IsFileReadOnly(mapPath))
        layer->m_readOnly = true;
    if (tab.Open(tabPath, plat::kFileRead, plat::kShareReadWrite, plat::FileCreate::OpenExisting) == plat::FileError::None &&
        m_respectReadOnly && plat::IsFileReadOnly(tabPath))
        layer->m_readOnly = true;
    if (!map.IsOpen() && !tab.IsOpen())
        return CGisError::Error(101, u"CVectorLoader::OpenLayer, '%ls' and '%ls'", mapPath, tabPath);

    try {
        ReadFile(index, storage->m_indexHeader.m_bytes, kIndexHeaderSize);
        if (!storage->m_indexHeader.HasMagic()) return CGisError::Error(100, u"CVectorLoader::OpenLayer, %ls", indexPath);
        if (storage->m_indexHeader.GetVersion() != 1)
            return CGisError::Error(1000, u"CVectorLoader::OpenLayer, %ls", indexPath);
        // A log that is not open keeps size zero, and that is how HasMap and HasTab later tell
        // that it does not exist.
        storage->m_mapFileSize = storage->m_tabFileSize = 0;
        storage->m_mapFileTime = storage->m_tabFileTime = FILETIME{};

        if (map.IsOpen()) {
            SMapFileHeader& h = storage->m_mapHeader;
            ReadFile(map, h.m_bytes, kMapHeaderSize);
            if (!h.HasMagic()) return CGisError::Error(100, u"CVectorLoader::OpenLayer, %ls", mapPath);
            if (!h.HasVersion()) return CGisError::Error(1000, u"CVectorLoader::OpenLayer, %ls", mapPath);
            storage->m_mapFileSize = std::max<int64_t>(0, map.Size());
            map.GetLastWriteTime(storage->m_mapFileTime);
            // The projection block follows the header directly and is read from the current file
            // position, so nothing may move that position in between. With another size in the
            // header the layer has no projection.
            if (h.GetProjectionSize() == uint32_t(kProjectionBlockSize)) {
                uint8_t block[kProjectionBlockSize];
                ReadFile(map, block, kProjectionBlockSize);
                layer->m_projection.LoadFromBlock(block, sizeof block);
            } else {
                layer->m_projection.m_type = CGeoProjection::eNone;
            }
            // Zero means that the layer has no style catalog. The attribute description has no
            // such exception: position zero fails its range check.
            if (const int64_t position = h.GetStyleCatalogPosition()) {
                const uint8_t* record = nullptr;
                uint32_t size = 0;
                if (CGisError* e = ReadHeaderRecord(map, ERecordLog::Map, kMapStyleCatalog, position, storage->m_mapFileSize,
                                                    u"style catalog", mapPath, &record, &size))
                    return e;
                // The record lies in the shared object data buffer, so the catalog must be parsed
                // before the attribute description is read into the same memory.
                const char* cursor = reinterpret_cast<const char*>(record);
                if (CStyleCatalog* catalog = layer->GetStyleCatalog())
                    if (CGisError* e = catalog->ReadFromBuffer(cursor, cursor + size)) return e;
            }
        }

        if (tab.IsOpen()) {
            STabFileHeader& h = storage->m_tabHeader;
            ReadFile(tab, h.m_bytes, kTabHeaderSize);
            if (!h.HasMagic()) return CGisError::Error(100, u"CVectorLoader::OpenLayer, %ls", tabPath);
            if (h.GetVersion() != 1) return CGisError::Error(1000, u"CVectorLoader::OpenLayer, %ls", tabPath);
            storage->m_tabFileSize = std::max<int64_t>(0, tab.Size());
            tab.GetLastWriteTime(storage->m_tabFileTime);
            const int64_t position = h.GetDescriptionPosition();
            layer->m_attrDescription.m_recordPosition = position;
            const uint8_t* record = nullptr;
            uint32_t size = 0;
            if (CGisError* e = ReadHeaderRecord(tab, ERecordLog::Tab, kTabDescription, position, storage->m_tabFileSize,
                                                u"attribute description", tabPath, &record, &size))
                return e;
            if (CGisError* e = layer->m_attrDescription.ReadFromFileFormat(reinterpret_cast<const char*>(record), size, position))
                return e;
            // A row over this structure must fit a record: lengths beyond that are damage.
            int64_t rowSize = 0;
            for (const CAttrField& f : layer->m_attrDescription.m_fields) {
                // Types 6 and 8 take their declared length, type 1 takes 4 bytes, the rest of 2 to
                // 7 take 8, and others nothing. Fields of type 1, type 3 and type 6 with length 20
                // make 4 + 8 + 20 = 32. The limit is tested after each field, long before the
                // 64-bit sum could overflow.
                const bool fixed = f.m_type == 6 || f.m_type == 8;
                rowSize += fixed ? int64_t(f.m_length) : (f.m_type == 1 ? 4 : (f.m_type >= 2 && f.m_type <= 7 ? 8 : 0));
                if (rowSize > int64_t(kMaxRecordSize))
                    return CGisError::Error(100, u"CVectorLoader::OpenLayer, damaged file: attribute description @ 0x%I64X (file: %ls)",
                                            position, tabPath);
            }
            // ReadTabRecord compares this position with the one in each row to decide whether the
            // row was written under this structure.
            layer->m_attrDescription.m_recordPosition = position;
            // Filling the description from the file is not an edit, so it must not look modified.
            layer->m_attrDescription.m_modified = 0;
        }

        // Slots, read in large pieces.
        const int64_t indexSize = std::max<int64_t>(0, index.Size());
        // Only whole slots count: an incomplete one at the end of the file is left out by the
        // division.
        const int64_t slotCount = indexSize < kIndexHeaderSize ? 0 : (indexSize - kIndexHeaderSize) / kSlotSize;
        const int perRead = std::max(1, m_fileBuffer->GetCurrentSize() / kSlotSize);
        uint8_t* buffer = m_fileBuffer->GetBuffer();
        if (!buffer) return CGisError::OutOfMemory();
        bool anyMap = false, anyTab = false;
        // Into an empty tree the entries go in one balanced build once the slots are read (on
        // every way out, as the entries read so far would stand after one insert each).
        SBulkTree bulkTree(layer);
        // The expected number of entries holds only while this function runs; the destructor
        // clears it on errors and exceptions too.
        struct SExpected {
            CVectorGeoLayer* layer;
            ~SExpected() { layer->m_entriesExpected = 0; }
        } expected{layer};
        if (!layer->m_treeRoot && !layer->m_freeList) layer->m_entriesExpected = layer->m_entriesInUse + slotCount;
        // With an existing tree the slots go through CreateObjectIndex one by one. The bulk build
        // would replace the root and lose the entries already there.
        std::vector<CVectorObjIndex*>* bulk = layer->m_treeRoot ? nullptr : &bulkTree.entries;
        // The reservation stops at 16,777,216 entries, so a huge index file does not claim all its
        // memory at once; a longer list grows as it is filled.
        if (bulk) bulk->reserve(size_t(std::min<int64_t>(slotCount, int64_t(1) << 24)));
        for (int64_t first = 0; first < slotCount; first += perRead) {
            const int n = int(std::min<int64_t>(perRead, slotCount - first));
            if (!index.ReadExactAt(kIndexHeaderSize + first * kSlotSize, buffer, int64_t(n) * kSlotSize)) throw 103;
            for (int i = 0; i < n; ++i) {
                const uint8_t* bytes = buffer + i * kSlotSize;
                SIndexSlot slot;
                // The word at offset 40 carries the text mark as well as the position. The mark is
                // masked off here, since with it the position would fail the range check.
                slot.m_mapPosition = int64_t(Get<uint64_t>(bytes + 40) & ~kSlotHasTextBit);
                slot.m_tabPosition = Get<int64_t>(bytes + 48);
                if (!slot.IsUsed()) continue;
                const int64_t slotPosition = kIndexHeaderSize + (first + i) * kSlotSize;
                // Checked before an entry is taken, so a damaged slot leaves no half-filled entry
                // behind. The slots read before it are still linked by the bulk tree's destructor.
                if (CGisError* e = CheckSlot(slot, slotPosition, storage->m_mapFileSize, storage->m_tabFileSize, kWhere, indexPath))
                    return e;
                CVectorObjIndex* entry = nullptr;
                if (bulk) {
                    // The place in the list is made before the entry is taken. If growing the list
                    // throws, no entry is lost to the layer; if taking the entry throws, the null
                    // left here is erased later.
                    bulk->push_back(nullptr);
                    entry = bulk->back() = layer->GetFreeIndex();
                    entry->m_uid = Get<int64_t>(bytes);
                } else {
                    entry = layer->CreateObjectIndex(Get<int64_t>(bytes));
                }
                if (!entry) continue;
                entry->ReadFromFileFormat(reinterpret_cast<const CIndexFileRecord*>(bytes));
                // Remembers which slot the entry came from. It also decides which of several slots
                // with the same UID is the latest.
                entry->m_indexPosition = slotPosition;
                anyMap |= entry->m_mapPosition != 0;
                anyTab |= entry->m_tabPosition != 0;
                if (CBusyIndicator* b = Busy()) b->OperationProgressAuto1();
            }
        }
        if (anyMap && !map.IsOpen()) return CGisError::Error(101, u"CVectorLoader::OpenLayer, %ls", mapPath);
        if (anyTab && !tab.IsOpen()) return CGisError::Error(101, u"CVectorLoader::OpenLayer, %ls", tabPath);
    } catch (int code) {
        return CGisError::Error(code, u"CVectorLoader::OpenLayer, %ls", storage->m_path);
    } catch (const std::bad_alloc&) {
        return CGisError::OutOfMemory();
    }
    return nullptr;
}

// Reads a record that a file header points to, frame included, into the object data buffer. The
// result is valid until that buffer is used again. Damage is returned as an error, but a failed
// read throws 103, so the call belongs inside the try block of OpenLayerFiles.
CGisError* CVectorLoader::ReadHeaderRecord(plat::File& file, ERecordLog log, uint32_t type, int64_t position, int64_t fileEnd,
                                           const char16_t* what, const QString& path, const uint8_t** record, uint32_t* size)
{
    constexpr char16_t kWhere[] = u"CVectorLoader::OpenLayer";
    const int64_t first = log == ERecordLog::Map ? kMapHeaderSize : kTabHeaderSize;
    uint8_t frame[8];
    // The eight frame bytes must fit: in a file of 1000 bytes the last position allowed is 992.
    // For a file shorter than eight bytes the bound is negative and the position fails as well.
    if (position < first || position > fileEnd - 8)
        return CGisError::Error(100, u"%ls, damaged file: %ls @ 0x%I64X (file: %ls)", kWhere, what, position, path);
    if (!file.ReadExactAt(position, frame, 8)) throw 103;
    *size = Get<uint32_t>(frame);
    if (Get<uint32_t>(frame + 4) != type)
        return CGisError::Error(100, u"%ls, damaged file: %ls @ 0x%I64X (file: %ls)", kWhere, what, position, path);
    // The size comes from the file, so it is checked against the log before a buffer is made for
    // it.
    if (CGisError* e = CheckRecordFrame(log, *size, type, position, fileEnd, kWhere, path)) return e;
    uint8_t* bytes = m_objectDataBuffer->AssureSize(int(*size), false);
    if (!bytes) return CGisError::OutOfMemory();
    // Reads from the frame on once more, because parsers expect the record to begin with its size
    // and type.
    if (!file.ReadExactAt(position, bytes, *size)) throw 103;
    *record = bytes;
    return nullptr;
}

// ---- Batches ----------------------------------------------------------------------------

void CVectorLoader::SwitchLayer(CVectorGeoLayer* layer)
{
    if (layer == m_currentLayer) return;
    // This must come before the assignment: it ends read mode on the storage of the layer that is
    // still current.
    FinalizeLayerLoad();
    m_currentLayer = layer;
}

// Empties the queue and the last batch for a new series of AddObjectToLoad calls. Read mode is
// kept when the layer stays the same, so successive batches do not reopen the files.
void CVectorLoader::PrepareForLayerLoad(CVectorGeoLayer* layer)
{
    layer = CVectorQueryLayer::ServedLayer(layer);  // a query is read through its primary base layer
    SwitchLayer(layer);
    m_nObjectsToLoad = 0;
    m_nNextToLoad = 0;
    m_nNextLoaded = 0;
    m_nLoadedLeft = 0;
    m_objectsToLoad.Clear();
    m_batch.clear();
    // A usual array is reused, but one of more than 8192 slots is freed. The cache is then told
    // the new capacity, since the array counts against its limit.
    if (m_batch.capacity() > kKeptBatch) m_batch.Release();
    CountBatch();
    m_batchStart = 0;
}

CGisError* CVectorLoader::AddObjectToLoad(CVectorObjIndex* entry)
{
    // The counts may have been reset without the list (a follow step drops the batch).
    if (m_nObjectsToLoad == 0) m_objectsToLoad.Clear();
    if (!m_objectsToLoad.Append(entry)) return CGisError::OutOfMemory();
    m_nObjectsToLoad = m_objectsToLoad.Size();
    return nullptr;
}

// Grows the array without throwing. When realloc fails the old block and its contents stay valid,
// so the caller can report the error and keep what was loaded.
bool CVectorLoader::CBatch::Reserve(size_t n)
{
    if (n <= m_capacity) return true;
    void* grown = std::realloc(m_data, n * sizeof(CVectorObjIndex*));
    if (!grown) return false;
    m_data = static_cast<CVectorObjIndex**>(grown);
    m_capacity = n;
    return true;
}

void CVectorLoader::CBatch::Fit()
{
    // Fewer than 512 spare slots are not worth a move. An empty batch is left alone, since realloc
    // to zero bytes could free the block while m_data still pointed to it. A failed shrink changes
    // nothing.
    if (m_capacity - m_size < 512 || m_size == 0) return;
    if (void* fitted = std::realloc(m_data, m_size * sizeof(CVectorObjIndex*))) {
        m_data = static_cast<CVectorObjIndex**>(fitted);
        m_capacity = m_size;
    }
}

void CVectorLoader::CountBatch()
{
    // Capacity counts, not the number in use: 8192 slots of 8 bytes are reported as 65536. To be
    // called after each change of capacity, or the cache works with a stale figure.
    m_cache->SetLoaderBytes(int64_t(m_batch.capacity() * sizeof(CVectorObjIndex*)));
}

void CVectorLoader::CBatch::Release()
{
    std::free(m_data);
    m_data = nullptr;
    m_size = m_capacity = 0;
}

// Made at the first packed record that this thread unpacks and dropped after each batch. Null
// means that memory ran out.
CLZWDecoderAsm* CVectorLoader::Decoder()
{
    if (!m_decoder) {
        try {
            m_decoder = std::make_unique<CLZWDecoderAsm>();
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    return m_decoder.get();
}

// Leaves only the two part bits, and of these only the ones whose file exists. Zero tells the
// callers that there is nothing to read.
int CVectorLoader::ReduceFlags(const CVectorLayerStorageFile* storage, int flags)
{
    flags &= LOAD_MAP | LOAD_TAB;
    if (!storage || !storage->HasMap()) flags &= ~LOAD_MAP;
    if (!storage || !storage->HasTab()) flags &= ~LOAD_TAB;
    return flags;
}

// Loads from m_nNextToLoad on until the queue is done or the cache is full, and returns a pointer
// into m_batch, which is valid until the next batch or PrepareForLayerLoad. No error with a count
// of zero means that nothing is left. Objects of keep are ones the caller still needs while this
// batch loads.
CGisError* CVectorLoader::LoadObjects(CVectorObjIndex*** firstLoaded, int* nLoaded, int flags,
                                      const std::vector<CVectorObjIndex*>* keep)
{
    if (!firstLoaded || !nLoaded)
        return CGisError::Error(3, u"CVectorLoader::LoadObjects, firstLoadedObject == 0 || nObjectsLoaded == 0");
    *nLoaded = 0;
    if (!m_currentLayer || !m_currentLayer->m_layerStorage)
        return CGisError::Error(2, u"CVectorLoader::LoadObjects, !m_currentLayer || !m_currentLayer->m_layerStorage");
    CVectorLayerStorageFile* storage = FileStorage(m_currentLayer);
    if (!storage) return CGisError::Error(1001, u"CVectorLoader::LoadObjects, %i", m_currentLayer->m_layerStorage->m_storageType);
    flags = ReduceFlags(storage, flags);
    if (!flags || m_nObjectsToLoad == 0 || m_nNextToLoad >= m_nObjectsToLoad) return nullptr;
    if (!storage->IsReadModeOn()) {
        if (CGisError* e = storage->BeginReadMode()) return e;
        // Notes that this loader began the read mode and so owes the end of it. When somebody else
        // had it on already, their count is left alone.
        m_bStorageReadMode = true;
    }
    // Objects the caller still needs are marked as just used, so that older ones are evicted
    // before them, and the first of them takes the place of the batch's first object.
    if (keep && !keep->empty()) {
        m_cache->SetFirstObject(keep->front() ? keep->front()->m_object : nullptr);
        for (CVectorObjIndex* k : *keep)
            if (k && k->m_object) m_cache->ObjectUsed(k->m_object);
    }
    m_objectsToLoad.Seek(m_nNextToLoad);
    m_batch.clear();
    m_batchStart = m_nNextToLoad;
    CBusyScope busy(Busy(), 10133, 10120, true);
    CGisError* error = nullptr;
    {
        SReaders readers(storage, m_currentLayer, m_mappingSize);
        // Objects purged during the batch pass their buffers on to the entries that follow.
        struct SKeep {
            CVectorCache* cache;
            ~SKeep() { cache->KeepEvicted(false); }
        } keepEvicted{m_cache};
        m_cache->KeepEvicted(true);
        // Packed geometry records are unpacked ahead on a few threads of this call, started at
        // the first packed record the batch meets: plain records load on this thread alone.
        std::unique_ptr<CPackedRecordsAhead> ahead;
        bool mayStart = (flags & LOAD_MAP) != 0;
        // Restores the former pointer on the way out, so a load running inside another one leaves
        // the outer unpacker in place. Being declared after the unpacker, it is destroyed first,
        // and the member never points to a freed object.
        struct SAhead {
            CPackedRecordsAhead*& current;
            CPackedRecordsAhead* outer;
            ~SAhead() { current = outer; }
        } aheadScope{m_packedAhead, m_packedAhead};
        m_packedAhead = ahead.get();
        bool first = true;
        const int queued = std::min(m_nObjectsToLoad, m_objectsToLoad.Size());
        while (m_nNextToLoad < queued) {
            if (ahead) ahead->Reach(m_nNextToLoad);
            if (m_batch.size() == m_batch.capacity()) {
                // Steps grow with the batch (a quarter of it), so a long batch is not copied over
                // and over; never past the queue.
                const size_t step = std::max(kBatchStep, m_batch.size() / 4);
                // An empty batch with 100 entries queued reserves 100 slots. At 65536 slots the
                // step is a quarter, 16384, unless fewer entries are left.
                if (!m_batch.Reserve(m_batch.size() + std::min<size_t>(step, size_t(queued - m_nNextToLoad)))) {
                    error = CGisError::OutOfMemory();
                    break;
                }
                CountBatch();
            }
            // A null entry loads nothing but still takes its place in the batch and in the count,
            // so batch slots and queue positions stay in step.
            CVectorObjIndex* entry = m_objectsToLoad.Current();
            if (entry) {
                m_packedSeen = false;
                // The entry that failed is not put into the batch; the count covers the ones
                // before it.
                if ((error = LoadEntry(m_currentLayer, entry, flags, readers))) break;
                // Unless the caller named objects to keep, the first loaded entry becomes the
                // batch's first object. This is done before later entries are added and can cause
                // a purge.
                if (first && !(keep && !keep->empty())) m_cache->SetFirstObject(entry->m_object);
                first = false;
                if (mayStart && m_packedSeen) {
                    mayStart = false;
                    // Unpacking ahead starts at the next entry, since this one is already done. It
                    // is tried once per batch, whether or not Start gives an unpacker.
                    ahead = CPackedRecordsAhead::Start(storage, m_objectsToLoad, m_nNextToLoad + 1, queued, UnpackThreads());
                    m_packedAhead = ahead.get();
                }
            }
            m_batch.push_back(entry);
            m_objectsToLoad.Advance();
            ++*nLoaded;
            ++m_nNextToLoad;
            busy.Step();
            // Tested after the entry is counted, so each call moves on by at least one entry even
            // when the cache is already full, and a caller's loop comes to an end.
            if (m_cache->IsCacheFull()) break;
        }
    }
    m_cache->SetFirstObject(nullptr);
    // The array is kept for the batches that follow: what it holds beyond this one stays idle.
    m_batch.Fit();
    // Fit may have moved the array. Its new capacity is reported here, and its address is taken
    // for the caller only after this point.
    CountBatch();
    // What unpacking took on this thread goes back between batches.
    m_objectCompressionBuffer->FreeMemory();
    m_decoder.reset();
    *firstLoaded = m_batch.data();
    if (error) {
        // After an error the files are not left open. The queue and its position stay as they are.
        FinalizeLayerLoad();
        return error;
    }
    return nullptr;
}

// Hands out loaded entries one at a time and loads the next batch once the last is used up.
// Objects of the previous batch may be evicted at that moment, so a caller must be done with them.
CVectorObjIndex* CVectorLoader::GetNextLoadedObject(int flags)
{
    if (m_nLoadedLeft == 0) {
        CVectorObjIndex** first = nullptr;
        int n = 0;
        if (LoadObjects(&first, &n, flags) || n == 0) return nullptr;
        // The batch's first entry stands at queue position m_batchStart. With a start of 100 and a
        // next position of 103, slot 3 of the batch is returned.
        m_nNextLoaded = m_batchStart;
        m_nLoadedLeft = n;
    }
    --m_nLoadedLeft;
    return m_batch[size_t(m_nNextLoaded++ - m_batchStart)];
}

// Ends both read modes the loader may hold: the one a batch began and the one kept for single
// objects. The marks are cleared, so a second call does nothing. The current layer stays set, and
// a later LoadObjects enters read mode again.
void CVectorLoader::FinalizeLayerLoad()
{
    if (m_bStorageReadMode) {
        if (m_currentLayer && m_currentLayer->m_layerStorage) m_currentLayer->m_layerStorage->EndReadMode();
        m_bStorageReadMode = false;
    }
    if (m_readModeLayer) {
        m_readModeLayer->EndReadMode();
        m_readModeLayer = nullptr;
    }
}

// The layer's files stay open for reading until another layer is read.
CGisError* CVectorLoader::EnterReadMode(CVectorGeoLayer* layer, CVectorLayerStorageFile* storage)
{
    if (m_readModeLayer != layer) {
        if (m_readModeLayer) m_readModeLayer->EndReadMode();
        // Cleared before the new layer is tried, so a failure leaves no layer recorded whose read
        // mode would be ended twice.
        m_readModeLayer = nullptr;
        if (CGisError* e = layer->BeginReadMode()) return e;
        m_readModeLayer = layer;
    }
    // The layer may be the recorded one while its storage was closed in between, which sets the
    // count to zero. Read mode is then begun again before handles are used.
    if (!storage->IsReadModeOn())
        if (CGisError* e = layer->BeginReadMode()) return e;
    return nullptr;
}

// Loads the missing parts of one entry without touching the queue or the batch. The files stay in
// read mode afterwards, so a run of single loads from one layer opens them once.
CGisError* CVectorLoader::LoadSingleObject(CVectorGeoLayer* layer, CVectorObjIndex* entry, int flags)
{
    layer = CVectorQueryLayer::ServedLayer(layer);
    if (!layer || !entry) return CGisError::Error(3, u"CVectorLoader::LoadSingleObject, layer == 0 || index == 0");
    CVectorLayerStorageFile* storage = FileStorage(layer);
    if (!storage || layer->m_layerStorage->m_storageType != CVectorLayerStorage::STORAGE_FILE)
        return CGisError::Error(1001, u"CVectorLoader::LoadSingleObject, %i",
                                layer->m_layerStorage ? layer->m_layerStorage->m_storageType : 0);
    flags = ReduceFlags(storage, flags);
    const int loaded = ((entry->m_flags & VOI_MAP_LOADED) ? LOAD_MAP : 0) | ((entry->m_flags & VOI_TAB_LOADED) ? LOAD_TAB : 0);
    // Tells the missing parts: asked for both with the geometry already loaded, only the attribute
    // bit remains. When nothing is missing the files are not even opened.
    if (!flags || (flags & ~loaded) == 0) return nullptr;
    if (CGisError* e = EnterReadMode(layer, storage)) return e;
    SReaders readers(storage, layer, m_mappingSize);
    return LoadEntry(layer, entry, flags, readers);
}

// Like LoadSingleObject for several entries, with one set of readers for them all. It stops at the
// first error; entries loaded before that stay loaded.
CGisError* CVectorLoader::LoadEntriesTogether(CVectorGeoLayer* layer, CVectorObjIndex* const* entries, size_t count,
                                              int flags)
{
    layer = CVectorQueryLayer::ServedLayer(layer);
    if (!layer || (count && !entries))
        return CGisError::Error(3, u"CVectorLoader::LoadEntriesTogether, layer == 0 || entries == 0");
    CVectorLayerStorageFile* storage = FileStorage(layer);
    if (!storage || layer->m_layerStorage->m_storageType != CVectorLayerStorage::STORAGE_FILE)
        return CGisError::Error(1001, u"CVectorLoader::LoadEntriesTogether, %i",
                                layer->m_layerStorage ? layer->m_layerStorage->m_storageType : 0);
    flags = ReduceFlags(storage, flags);
    auto missing = [flags](const CVectorObjIndex* e) {
        const int loaded = ((e->m_flags & VOI_MAP_LOADED) ? LOAD_MAP : 0) | ((e->m_flags & VOI_TAB_LOADED) ? LOAD_TAB : 0);
        return (flags & ~loaded) != 0;
    };
    if (!flags || std::none_of(entries, entries + count, [&](const CVectorObjIndex* e) { return e && missing(e); }))
        return nullptr;
    if (CGisError* e = EnterReadMode(layer, storage)) return e;
    SReaders readers(storage, layer, m_mappingSize);
    for (size_t i = 0; i < count; ++i) {
        CVectorObjIndex* entry = entries[i];
        // Asked again for each entry just before loading, so an entry listed twice is not read a
        // second time while it is still loaded.
        if (!entry || !missing(entry)) continue;
        if (CGisError* e = LoadEntry(layer, entry, flags, readers)) return e;
    }
    return nullptr;
}

// ---- One entry --------------------------------------------------------------------------

namespace {

// The frame of a plain object record or row that CheckRecordFrame passes, told without the call
// (which is dear once per record); any other frame goes to it.
bool IsSoundPlainFrame(bool map, uint32_t size, uint32_t type, int64_t position, int64_t fileEnd)
{
    const uint32_t least = map ? kMinObjectRecord : kMinRowRecord;
    // The size is compared with the room left, not added to the position, so the sum cannot
    // overflow. In a log of 1000 bytes a record at 960 may have 40 bytes but not 44.
    return type == (map ? uint32_t(kMapObject) : uint32_t(kTabRow)) && size >= least && size <= kMaxRecordSize &&
           !(size & 3) && position >= 0 && position <= fileEnd && int64_t(size) <= fileEnd - position;
}

// The record at `position` of a log through its reader: the frame read and checked against the
// log (after `typeCheck`, which sees the frame's type first), then the whole record.
template <class TypeCheck>
CGisError* PeekRecord(CRandomAccessFile& reader, ERecordLog log, int64_t position, const uint8_t** record, uint32_t* size,
                      uint32_t* type, TypeCheck typeCheck)
{
    CGisError* e = nullptr;
    // Size and type are copied out of the frame at once, because the second PeekAt may put other
    // bytes behind this pointer.
    const uint8_t* frame = reader.PeekAt(position, 8, &e);
    if (!frame) return e;
    *size = Get<uint32_t>(frame);
    *type = Get<uint32_t>(frame + 4);
    // The type is stored by now, which typeCheck relies on: the callers' functions take no
    // argument and read their own variable.
    const bool map = log == ERecordLog::Map || log == ERecordLog::TempMap;
    // The geometry log names a wrong type before its frame; the attribute log after it.
    if (map)
        if ((e = typeCheck())) return e;
    static constexpr QStringView kWhere(u"CVectorLoader::LoadObjects");
    if (!IsSoundPlainFrame(map, *size, *type, position, reader.GetFileSize()) &&
        (e = CheckRecordFrame(log, *size, *type, position, reader.GetFileSize(), kWhere, reader.GetFileName())))
        return e;
    if (!map)
        if ((e = typeCheck())) return e;
    *record = reader.PeekAt(position, *size, &e);
    return *record ? nullptr : e;
}

}  // namespace

// Brings the wanted parts of one entry into its object and puts the object into the cache. The
// object comes from the entry itself, from the one the cache kept after an eviction, or from the
// layer's pool. Parts that are already loaded or have no position are skipped.
CGisError* CVectorLoader::LoadEntry(CVectorGeoLayer* layer, CVectorObjIndex* entry, int flags, SReaders& readers)
{
    CVectorObject* object = entry->m_object;
    const bool made = !object;
    bool reused = false;
    try {
        // The object leaves the cache while it grows. It cannot be evicted half read, and
        // AddObject then counts its new size and places it as the newest.
        if (object) m_cache->RemoveObject(object);
        else if ((object = m_cache->TakeEvicted(entry, layer))) reused = true;
        else object = CVectorObject::CreateInPool(layer->GetObjectPool(), entry, layer);
    } catch (const std::bad_alloc&) {
        return CGisError::OutOfMemory();
    }
    CGisError* e = nullptr;
    if ((flags & LOAD_MAP) && entry->m_mapPosition && !(entry->m_flags & VOI_MAP_LOADED))
        e = ReadMapRecord(layer, entry, object, readers);
    if (!e && (flags & LOAD_TAB) && entry->m_tabPosition && !(entry->m_flags & VOI_TAB_LOADED))
        e = ReadTabRecord(layer, entry, object, readers);
    // A reused object keeps the primitives of its last life only as buffers for the reader.
    if (reused && !(entry->m_flags & VOI_MAP_LOADED)) object->FreePrimitives();
    // The same holds for the row: if no attributes were read, the old values belong to another
    // object and must not show up in this one.
    if (reused && !(entry->m_flags & VOI_TAB_LOADED)) {
        delete object->m_attributes;
        object->m_attributes = nullptr;
    }
    // Only an object made by this call, with neither part read, is thrown away. One that existed
    // before, or got its geometry before the attributes failed, goes back into the cache with what
    // it has.
    if (e && made && !(entry->m_flags & (VOI_MAP_LOADED | VOI_TAB_LOADED))) {
        // Nothing of it was read: the entry goes back to having no object.
        entry->m_object = nullptr;
        delete object;
        return e;
    }
    // After an error the object is added without a purge, so nothing is evicted on the way out.
    m_cache->AddObject(object, !e);
    return e;
}

// Finds the geometry record, unpacks it if needed and lets the object parse it. A plain record is
// parsed straight from the reader's view, a packed one from the compression buffer or from a
// worker's result.
CGisError* CVectorLoader::ReadMapRecord(CVectorGeoLayer* layer, CVectorObjIndex* entry, CVectorObject* object,
                                        SReaders& readers)
{
    constexpr char16_t kWhere[] = u"CVectorLoader::LoadObjects";
    // A modified object that was evicted has its latest geometry in the temporary file, and the
    // position then refers to that file.
    const bool temp = (entry->m_flags & VOI_MAP_SPILLED) != 0;
    CRandomAccessFile& reader = temp ? readers.temp : readers.map;
    const int64_t position = entry->m_mapPosition;
    const uint8_t* record = nullptr;
    uint32_t size = 0, type = 0, plain = 0;
    // A packed record a worker unpacked is not read again: its frame is the one the worker read.
    const uint8_t* out = m_packedAhead && !temp ? m_packedAhead->Take(entry, position, &size, &plain) : nullptr;
    if (out) {
        type = kMapPacked;
        // The worker's result skips PeekRecord, so the frame check that PeekRecord would have made
        // is done here.
        if (CGisError* e = CheckRecordFrame(ERecordLog::Map, size, type, position, reader.GetFileSize(), kWhere, reader.GetFileName()))
            return e;
    } else if (CGisError* e = PeekRecord(reader, temp ? ERecordLog::TempMap : ERecordLog::Map, position, &record, &size, &type, [&] {
                   return type == kMapObject || type == kMapPacked
                              ? nullptr
                              : CGisError::Error(100, u"CVectorLoader::LoadObjects, invalid map record type, %i, layer %s", type,
                                                 layer->m_name);
               })) {
        return e;
    }
    uint32_t length = size;
    if (type == kMapPacked) {
        // LoadObjects looks at this mark after each entry to decide whether to start the worker
        // threads.
        m_packedSeen = true;
        // A packed record has its 8-byte frame, the unpacked size at offset 8 and the compressed
        // stream from offset 12. A record of 112 bytes thus holds a stream of 100.
        if (!out) plain = Get<uint32_t>(record + 8);
        // The size comes from the file and decides how much memory is requested, so it is checked
        // first.
        if (CGisError* e = CheckPackedSize(plain, position, kWhere, reader.GetFileName())) return e;
        if (out) {
            ++m_recordsUnpackedAhead;
        } else {
            // The slack gives the decoder room beyond the end of the record; without it the buffer
            // would be too small for its output.
            uint8_t* room = m_objectCompressionBuffer->AssureSize(int(plain) + CLZWDecoderAsm::kOutputSlack, false);
            if (!room) return CGisError::OutOfMemory();
            CLZWDecoderAsm* decoder = Decoder();
            if (!decoder) return CGisError::OutOfMemory();
            if (CGisError* e = decoder->DecodeLZWStream(record + 12, 1, room, 0, plain, 0, int64_t(size) - 12)) return e;
            out = room;
        }
        // The unpacked bytes must be a complete object record with a frame of their own, whose
        // size is the one announced outside. This also rules out a packed record inside a packed
        // one.
        if (Get<uint32_t>(out) != plain || Get<uint32_t>(out + 4) != kMapObject)
            return CGisError::Error(100, u"%ls, damaged file: packed record does not hold an object record @ 0x%I64X (file: %ls)",
                                    kWhere, position, reader.GetFileName());
        record = out;
        length = plain;
    }
    try {
        if (CGisError* e = object->ReadFromFileFormat(reinterpret_cast<const char*>(record), length, position)) return e;
    } catch (const std::bad_alloc&) {
        // Drops what was built before memory ran out. The loaded flag is not set yet, so a later
        // load reads the record again.
        object->FreePrimitives();
        return CGisError::OutOfMemory();
    }
    entry->m_flags |= VOI_MAP_LOADED;
    return nullptr;
}

// The counterpart for the attribute row. Here the row object may have to be made first, and a row
// written under another structure is not treated as a failure of the load.
CGisError* CVectorLoader::ReadTabRecord(CVectorGeoLayer* layer, CVectorObjIndex* entry, CVectorObject* object,
                                        SReaders& readers)
{
    constexpr char16_t kWhere[] = u"CVectorLoader::LoadObjects";
    const bool temp = (entry->m_flags & VOI_TAB_SPILLED) != 0;
    CRandomAccessFile& reader = temp ? readers.temp : readers.tab;
    const int64_t position = entry->m_tabPosition;
    const uint8_t* record = nullptr;
    uint32_t size = 0, type = 0;
    if (CGisError* e = PeekRecord(reader, temp ? ERecordLog::TempTab : ERecordLog::Tab, position, &record, &size, &type, [&] {
            return type == kTabRow ? nullptr
                                   : CGisError::Error(100, u"%ls, damaged file: no attribute row @ 0x%I64X (file: %ls)", kWhere,
                                                      position, reader.GetFileName());
        }))
        return e;
    try {
        // A reused object still has a row to read into. A new row comes from the object's own pool
        // when it has one.
        if (!object->m_attributes)
            object->m_attributes = object->m_pool ? CAttributes::CreateInPool(object->m_pool, &layer->m_attrDescription)
                                                  : new CAttributes(&layer->m_attrDescription);
    } catch (const std::bad_alloc&) {
        return CGisError::OutOfMemory();
    }
    const char* bytes = reinterpret_cast<const char*>(record);
    // The description position in a row tells under which structure it was written. Rows from the
    // temporary file are read without this comparison.
    if (temp || CAttributes::GetRecordDescriptionPosition(bytes, size) == layer->m_attrDescription.m_recordPosition) {
        try {
            if (CGisError* e = object->m_attributes->ReadFromFileFormat(bytes, size, object, position)) return e;
        } catch (const std::bad_alloc&) {
            return CGisError::OutOfMemory();
        }
    } else {
        // Such a row cannot be parsed with the present fields, but it does not stop the batch: no
        // error is returned, the values are zeroed and the row is marked unreadable.
        CGisError::Error(100, u"CVectorLoader::LoadObjects, attempt to load unknown attributes, layer %ls at %08I64X",
                         layer->m_name, position);
        object->m_attributes->ZeroAttributes();  // a reused row still holds its last values
        object->m_attributes->m_unreadable = true;
    }
    // Set for an unreadable row too, so it is not tried again each time the object is asked for.
    entry->m_flags |= VOI_TAB_LOADED;
    return nullptr;
}

// ---- Snapshots and buffers --------------------------------------------------------------

CVectorLoader::SState* CVectorLoader::SaveState() const
{
    // The caller owns the snapshot. It holds the queue and the hand-out position but not the
    // batch, whose objects may be evicted in the meantime.
    auto* state = new SState;
    state->m_nObjectsToLoad = m_nObjectsToLoad;
    // The position saved is that of the next entry to hand out, not of the next to load. With 40
    // entries loaded and 10 handed out, loading resumes at 10, and the 30 not yet seen come again.
    state->m_nNextLoaded = m_nNextLoaded;
    state->m_currentLayer = m_currentLayer;
    if (m_nObjectsToLoad > 0) {
        state->m_objectsToLoad.reset(new CVectorObjIndex*[size_t(m_nObjectsToLoad)]);
        // Cleared first, so places that the copy does not fill are null entries, which loading
        // skips.
        std::fill_n(state->m_objectsToLoad.get(), size_t(m_nObjectsToLoad), nullptr);
        m_objectsToLoad.CopyTo(state->m_objectsToLoad.get(), m_nObjectsToLoad);
    }
    return state;
}

// Rebuilds the queue from a snapshot, which remains the caller's. If the layer differs, the read
// mode of the present one is ended first.
CGisError* CVectorLoader::RestoreState(const SState* state)
{
    if (!state) return CGisError::Error(3, u"CVectorLoader::RestoreState, state == 0");
    SwitchLayer(state->m_currentLayer);
    m_nObjectsToLoad = state->m_nObjectsToLoad;
    // Both positions start at the saved one, with no loaded entries left over, so the next request
    // loads a fresh batch from there.
    m_nNextToLoad = m_nNextLoaded = state->m_nNextLoaded;
    m_nLoadedLeft = 0;
    m_objectsToLoad.Clear();
    m_batch.clear();
    m_batchStart = m_nNextToLoad;
    for (int i = 0; i < m_nObjectsToLoad; ++i)
        if (!m_objectsToLoad.Append(state->m_objectsToLoad[size_t(i)])) {
            // A queue restored only in part would silently leave out objects, so it is emptied and
            // the error is returned.
            m_objectsToLoad.Clear();
            m_nObjectsToLoad = m_nNextToLoad = m_nNextLoaded = 0;
            return CGisError::OutOfMemory();
        }
    return nullptr;
}

// Replaces oversized buffers with new ones at the limit; smaller ones stay. Their contents are
// lost, so no record may still be in use.
void CVectorLoader::ReduceBuffersSize()
{
    // The list holds the addresses of the members, so that assigning through it replaces the
    // loader's own pointers.
    for (CGrowBuffer** b : {&m_fileBuffer, &m_objectDataBuffer, &m_objectCompressionBuffer}) {
        if ((*b)->GetCurrentSize() <= kBufferLimit) continue;
        (*b)->Release();
        *b = new CGrowBuffer(kBufferLimit, kBufferLimit);
    }
}
