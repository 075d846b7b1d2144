// The writing side of the vector loader: new layer files, UID reservations, saving a layer's
// changes, writing whole layers into new files and the layer binary stream.
//
// A save appends every record first and syncs the logs, then rewrites the slots and syncs the
// index, so that a process that dies at any moment leaves each object either at its state of
// the last completed save or at its state of the save under way: a slot only ever points at a
// record that is already on disk, and older records are never touched. A save that fails keeps
// the whole records it appended (other processes may have read them) and remembers the logs'
// ends behind them; entries whose slots were not written stay modified for the next save.
// New file sets are written under temporary names and renamed over their target when whole.
#include "model/store/VectorLoader.h"

#include "core/GisMain.h"
#include "foundation/base/GrowBuffer.h"
#include "foundation/busy/BusyIndicator.h"
#include "foundation/busy/BusyScope.h"
#include "foundation/error/GisError.h"
#include "foundation/resource/GRString.h"
#include "layers/VectorGeoLayer.h"
#include "model/attrs/Attributes.h"
#include "model/index/VectorObjIndex.h"
#include "model/objects/VectorObject.h"
#include "model/proj/VectorTransformer.h"
#include "model/store/LayerBinaryStream.h"
#include "model/store/LayerFileFormat.h"
#include "model/store/VectorCache.h"
#include "model/store/VectorLayerStorage.h"
#include "platform/file/FileFaults.h"
#include "platform/time/Time.h"
#include "platform/ui/MessageBox.h"
#include "render/VectorRendererGDIPlus.h"
#include "render/styles/StyleCatalog.h"

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <system_error>
#include <new>
#include <thread>

using namespace layerfile;

namespace {

CVectorLoader::SEngineHooks g_hooks;

CVectorLayerStorageFile* FileStorage(CVectorGeoLayer* layer)
{
    return layer ? dynamic_cast<CVectorLayerStorageFile*>(layer->m_layerStorage) : nullptr;
}

const char16_t* CreatorOf(CGisMain* gis)
{
    if (!gis) gis = CGisMain::GetGisMain();
    return gis ? gis->GetCreatorInfo() : nullptr;
}

// The index position words of an object record or row (offsets 16 and 20, the flags byte kept).
void PutIndexPosition(uint8_t* record, int64_t position)
{
    Put<uint32_t>(record + 16, uint32_t(uint64_t(position)));
    const uint32_t high = Get<uint32_t>(record + 20) & 0xFF000000u;
    Put<uint32_t>(record + 20, high | (uint32_t(uint64_t(position) >> 32) & 0x00FFFFFFu));
}

int64_t Align4(int64_t n) { return (n + 3) & ~int64_t(3); }

// Stamps of a description record written into a new ".geotab".
void StampDescription(uint8_t* record)
{
    const FILETIME now = plat::GetSystemTimeAsFileTime();
    const uint64_t progId = CGisMain::GetProgId();
    PutFileTime(record + 8, now);
    Put<uint32_t>(record + 16, uint32_t(progId));
    Put<uint32_t>(record + 20, uint32_t(progId >> 32));
    Put<int64_t>(record + 24, 0);
}

// One file of a set under construction at `base`; a failure names the file of the set at
// `shownBase` that it stands for.
CGisError* CreateFileForWrite(plat::File& file, const QString& base, const QString& shownBase, const char16_t* ext,
                              const char16_t* where)
{
    const QString path = base + QString::fromUtf16(ext);
    if (file.Open(path, plat::kFileWrite, plat::kShareRead, plat::FileCreate::CreateAlways) != plat::FileError::None)
        return CGisError::Error(104, u"%ls, %ls", where, shownBase + QString::fromUtf16(ext));
    return nullptr;
}

constexpr const char16_t* kSetExtensions[] = {kIndexExt, kMapExt, kTabExt, kMetadataExt};

QString FileOf(const QString& base, const char16_t* ext) { return base + QString::fromUtf16(ext); }

// The base of the temporary names a new file set is written under, beside its target.
QString NewFilesBase(const QString& base) { return base + QStringLiteral(".~new%1").arg(QCoreApplication::applicationPid()); }
QString OldFilesBase(const QString& base) { return base + QStringLiteral(".~old%1").arg(QCoreApplication::applicationPid()); }

void DeleteLayerFiles(const QString& base)
{
    for (const char16_t* ext : kSetExtensions)
        if (plat::FileExists(FileOf(base, ext))) plat::DeleteFile(FileOf(base, ext));
}

// The complete files at `temp` replace the set at `base`: the files there are renamed aside,
// the new ones into place, and the old ones (those the new set lacks included) deleted after
// the last rename. A failure at any step puts back what was there and deletes the new files.
CGisError* PutLayerFilesInPlace(const QString& temp, const QString& base, const char16_t* where)
{
    const QString old = OldFilesBase(base);
    // A file another process holds for writing is not replaced, as creating over it would not be.
    for (const char16_t* ext : kSetExtensions) {
        const QString path = FileOf(base, ext);
        if (!plat::FileExists(path)) continue;
        plat::File probe;
        if (probe.Open(path, plat::kFileWrite, plat::kShareRead, plat::FileCreate::OpenExisting) != plat::FileError::None) {
            DeleteLayerFiles(temp);
            return CGisError::Error(104, u"%ls, %ls", where, path);
        }
    }
    std::vector<const char16_t*> aside, placed;
    auto undo = [&](const QString& failed) {
        for (const char16_t* ext : placed) plat::MoveFile(FileOf(base, ext), FileOf(temp, ext), true);
        for (const char16_t* ext : aside) plat::MoveFile(FileOf(old, ext), FileOf(base, ext), true);
        DeleteLayerFiles(temp);
        return CGisError::Error(104, u"%ls, %ls", where, failed);
    };
    for (const char16_t* ext : kSetExtensions) {
        if (!plat::FileExists(FileOf(base, ext))) continue;
        if (plat::MoveFile(FileOf(base, ext), FileOf(old, ext), true) != plat::FileError::None) return undo(FileOf(base, ext));
        aside.push_back(ext);
    }
    for (const char16_t* ext : kSetExtensions) {
        if (!plat::FileExists(FileOf(temp, ext))) continue;
        if (plat::MoveFile(FileOf(temp, ext), FileOf(base, ext), true) != plat::FileError::None) return undo(FileOf(base, ext));
        placed.push_back(ext);
    }
    for (const char16_t* ext : aside) plat::DeleteFile(FileOf(old, ext));
    return nullptr;
}

// Two base paths name one layer when any file of one set is a file of the other (another
// spelling, a symlink or a hard link of it).
bool SameLayerFiles(const QString& a, const QString& b)
{
    if (a == b) return true;
    std::vector<plat::SFileId> ids;
    for (const char16_t* ext : kSetExtensions) {
        plat::SFileId id;
        if (plat::GetFileId(FileOf(a, ext), id)) ids.push_back(id);
    }
    for (const char16_t* ext : kSetExtensions) {
        plat::SFileId id;
        if (plat::GetFileId(FileOf(b, ext), id) && std::find(ids.begin(), ids.end(), id) != ids.end()) return true;
    }
    return false;
}

// A record of `size` bytes fits what the reader accepts; else code 5 naming the object.
CGisError* CheckRecordSize(CVectorGeoLayer* layer, int64_t uid, int64_t size, const char16_t* where)
{
    if (size > 0 && size <= int64_t(kMaxRecordSize)) return nullptr;
    return CGisError::Error(5, u"%ls, record of object %I64d too large (%I64d bytes), layer %ls", where, uid, size,
                            layer ? layer->m_name : QString());
}

// Where a save appends to a log it holds under the write lock. Behind the end of the last
// complete record this process has taken in, only a torn record (of a save that failed or died)
// can lie: it is written over, so that the log stays a run of whole records for its readers.
int64_t AppendPosition(CVectorLayerStorageFile* s, plat::File& file, int64_t remembered)
{
    const int64_t end = file.Seek(0, SEEK_END);
    if (end < 0) throw 103;
    if (s->m_followStopped || remembered <= 0 || remembered >= end) return end;
    const int64_t rest = end - remembered;
    uint8_t frame[8];
    if (rest >= 8) {
        if (!file.ReadExactAt(remembered, frame, 8)) throw 103;
        const uint32_t size = Get<uint32_t>(frame);
        if (size >= 8 && int64_t(size) <= rest) return end;  // a whole record: not this save's to drop
    }
    if (!file.SetSize(remembered) || file.Seek(remembered, SEEK_SET) != remembered) throw 102;
    return remembered;
}

}  // namespace

void CVectorLoader::SetEngineHooks(SEngineHooks hooks) { g_hooks = std::move(hooks); }
const CVectorLoader::SEngineHooks& CVectorLoader::EngineHooks() { return g_hooks; }

CGisError* CVectorLoader::ReplaceLayerFiles(const QString& temp, const QString& base, const char16_t* where)
{
    return PutLayerFilesInPlace(temp, base, where);
}

void CVectorLoader::DeleteLayerFileSet(const QString& base) { DeleteLayerFiles(base); }

// ---- New files -------------------------------------------------------------------------

CGisError* CVectorLoader::CreateNewLayer(CVectorLayerStorage* storage, int flags, const CGeoProjectionNamed* projection,
                                         const CAttrsDescription* description)
{
    if (!storage) return CGisError::Error(3, u"CVectorLoader::CreateNewLayer, storage == 0");
    auto* s = dynamic_cast<CVectorLayerStorageFile*>(storage);
    if (!s || storage->m_storageType != CVectorLayerStorage::STORAGE_FILE)
        return CGisError::Error(1001, u"CVectorLoader::CreateNewLayer, %i", storage->m_storageType);
    if (s->m_bOpened) return CGisError::Error(2, u"CVectorLoader::CreateNewLayer, storage already opened");
    const QString temp = NewFilesBase(s->m_path);
    if (CGisError* e = CreateLayerFiles(temp, s, flags, projection, description)) {
        DeleteLayerFiles(temp);
        return e;
    }
    return PutLayerFilesInPlace(temp, s->m_path, u"CVectorLoader::CreateNewLayer");
}

CGisError* CVectorLoader::CreateLayerFiles(const QString& base, const CVectorLayerStorageFile* s, int flags,
                                           const CGeoProjectionNamed* projection, const CAttrsDescription* description)
{
    constexpr char16_t kWhere[] = u"CVectorLoader::CreateNewLayer";
    try {
        {
            plat::File index;
            if (CGisError* e = CreateFileForWrite(index, base, s->m_path, kIndexExt, kWhere)) return e;
            SIndexFileHeader header;
            header.Init();
            WriteFile(index, header.m_bytes, kIndexHeaderSize);
            if (!index.Flush()) throw 102;
        }
        if (flags & CREATE_MAP) {
            plat::File map;
            if (CGisError* e = CreateFileForWrite(map, base, s->m_path, kMapExt, kWhere)) return e;
            SMapFileHeader header;
            header.Init();
            header.SetCreateTime(plat::GetSystemTimeAsFileTime());
            header.SetCreatorName(CreatorOf(m_gisMain));
            header.SetNextObjectId(s->m_mapHeader.GetNextObjectId());
            header.SetStyleCatalogPosition(0);
            uint8_t bytes[kMapFirstRecord];
            std::memcpy(bytes, header.m_bytes, kMapHeaderSize);
            const CGeoProjectionNamed none;
            (projection ? *projection : none).SaveToBlock(bytes + kMapHeaderSize);
            WriteFile(map, bytes, kMapFirstRecord);
            if (!map.Flush()) throw 102;
        }
        if ((flags & CREATE_TAB) && description)
            if (CGisError* e = WriteTabHeader(base, description, s->m_tabHeader.GetNextObjectId())) return e;
    } catch (int code) {
        return CGisError::Error(code, u"CVectorLoader::CreateNewLayer, %ls", s->m_path);
    } catch (const std::bad_alloc&) {
        return CGisError::OutOfMemory();
    }
    return nullptr;
}

CGisError* CVectorLoader::WriteTabHeader(const QString& basePath, const CAttrsDescription* description, int64_t nextUid)
{
    const QString path = basePath + QString::fromUtf16(kTabExt);
    if (!description) return CGisError::Error(3, u"CVectorLoader::WriteTabHeader, description == 0");
    plat::File tab;
    if (CGisError* e = CreateFileForWrite(tab, basePath, basePath, kTabExt, u"CVectorLoader::WriteTabHeader")) return e;
    STabFileHeader header;
    header.Init();
    header.SetCreateTime(plat::GetSystemTimeAsFileTime());
    header.SetCreatorName(CreatorOf(m_gisMain));
    header.SetNextObjectId(nextUid);
    header.SetDescriptionPosition(kTabHeaderSize);
    const int size = description->GetFileSize();
    uint8_t* bytes = m_objectDataBuffer->AssureSize(kTabHeaderSize + size, false);
    if (!bytes) return CGisError::OutOfMemory();
    std::memcpy(bytes, header.m_bytes, kTabHeaderSize);
    description->WriteToFileFormat(reinterpret_cast<char*>(bytes + kTabHeaderSize), size);
    StampDescription(bytes + kTabHeaderSize);
    if (!tab.WriteExact(bytes, kTabHeaderSize + size) || !tab.Flush())
        return CGisError::Error(102, u"CVectorLoader::WriteTabHeader, %ls", path);
    return nullptr;
}

// ---- UIDs ------------------------------------------------------------------------------

namespace {

// The block of count UIDs from next on, unless it would run past the largest UID.
CGisError* ReserveUids(int64_t next, int64_t count, int64_t* first, CVectorGeoLayer* layer)
{
    if (count < 0 || next > INT64_MAX - count)
        return CGisError::Error(3, u"CVectorLoader::GetNewObjectUID, no %I64d UIDs left after %I64d, layer %ls", count, next,
                                layer->m_name);
    *first = next;
    return nullptr;
}

// The same counted in the headers of the open logs, ".geomap" first: each header is read again
// under the write lock (another process may have reserved since) and written back.
CGisError* ReserveUidsInFiles(CVectorLayerStorageFile* s, int64_t count, int64_t* first, CVectorGeoLayer* layer)
{
    struct SLog {
        plat::File& file;
        uint8_t* header;
        int size;
    } logs[] = {{s->m_hMapFile, s->m_mapHeader.m_bytes, kMapHeaderSize}, {s->m_hTabFile, s->m_tabHeader.m_bytes, kTabHeaderSize}};
    // Both headers keep the next UID at offset 532.
    constexpr int kNextUid = 532;
    bool reserved = false;
    for (SLog& log : logs) {
        if (!log.file.IsOpen()) continue;
        if (!log.file.ReadExactAt(0, log.header, log.size))
            return CGisError::Error(103, u"CVectorLoader::GetNewObjectUID, %ls", s->m_path);
        if (!reserved) {
            if (CGisError* e = ReserveUids(Get<int64_t>(log.header + kNextUid), count, first, layer)) return e;
            reserved = true;
        }
        Put<int64_t>(log.header + kNextUid, *first + count);
        if (!log.file.WriteExactAt(0, log.header, log.size) || !log.file.Flush())
            return CGisError::Error(102, u"CVectorLoader::GetNewObjectUID, %ls", s->m_path);
    }
    if (!reserved)
        return CGisError::Error(2, u"CVectorLoader::GetNewObjectUID, m_hMapFile == 0 && m_hTabFile == 0, layer %ls", s->m_path);
    return nullptr;
}

}  // namespace

CGisError* CVectorLoader::GetNewObjectUID(CVectorGeoLayer* layer, int64_t* uid, int64_t count)
{
    if (!layer || !uid) return CGisError::Error(3, u"CVectorLoader::GetNewObjectUID, layer == 0 || uid == 0");
    CVectorLayerStorage* base = layer->m_layerStorage;
    if (!base) return CGisError::Error(3, u"CVectorLoader::GetNewObjectUID, layer == 0 || uid == 0");
    // No database module in this build: a storage never carries a database link.
    if (CGisError* e = base->BeginWriteMode(false, false)) return e;
    CVectorLayerStorageFile* s = FileStorage(layer);
    if (!s || base->m_storageType != CVectorLayerStorage::STORAGE_FILE) {
        base->EndWriteMode();
        return CGisError::Error(1001, u"CVectorLoader::GetNewObjectUID, %ls, %i", layer->m_name, base->m_storageType);
    }
    CGisError* error = s->IsTemporary() ? ReserveUids(s->m_mapHeader.GetNextObjectId(), count, uid, layer)
                                        : ReserveUidsInFiles(s, count, uid, layer);
    if (!error) {
        s->m_mapHeader.SetNextObjectId(*uid + count);
        s->m_tabHeader.SetNextObjectId(*uid + count);
    }
    base->EndWriteMode();
    return error;
}

// ---- Records of one entry --------------------------------------------------------------

CGisError* CVectorLoader::BuildRecord(CVectorGeoLayer* layer, CVectorObjIndex* entry, int part, const uint8_t** out,
                                      uint32_t* outSize)
{
    *out = nullptr;
    *outSize = 0;
    const bool map = part == LOAD_MAP;
    CVectorObject* object = entry->m_object;
    const bool loaded = object && (entry->m_flags & (map ? VOI_MAP_LOADED : VOI_TAB_LOADED));
    if (loaded) {
        if (!map && !object->m_attributes) return nullptr;
        const int64_t wide = map ? object->GetMapFileSize() : object->m_attributes->GetFileSize();
        if (CGisError* e = CheckRecordSize(layer, entry->m_uid, wide, u"CVectorLoader::SaveLayer")) return e;
        const int size = int(wide);
        uint8_t* record = m_objectDataBuffer->AssureSize(size, false);
        if (!record) return CGisError::OutOfMemory();
        if (map) {
            object->WriteToFileFormat(reinterpret_cast<char*>(record), size);
        } else {
            std::memset(record, 0, size_t(size));
            object->m_attributes->WriteToFileFormat(reinterpret_cast<char*>(record), size, entry);
        }
        *out = record;
        *outSize = uint32_t(size);
        return nullptr;
    }
    // Not in memory: the record is where the entry points, in the temporary file or the log.
    const bool spilled = (entry->m_flags & (map ? VOI_MAP_SPILLED : VOI_TAB_SPILLED)) != 0;
    const int64_t position = map ? entry->m_mapPosition : entry->m_tabPosition;
    if (position <= 0) return nullptr;
    CVectorLayerStorageFile* s = FileStorage(layer);
    plat::File* file = spilled ? &layer->m_tempStorage.m_hFile : map ? &s->m_hMapFile : &s->m_hTabFile;
    const int64_t end = spilled ? layer->m_tempStorage.m_size : map ? s->m_mapFileSize : s->m_tabFileSize;
    const QString name = spilled ? layer->m_tempStorage.m_fileName : s->FilePath(map ? kMapExt : kTabExt);
    if (!file->IsOpen()) return CGisError::Error(101, u"CVectorLoader::SaveLayer, %ls", name);
    uint8_t frame[8];
    if (position > end - 8 || !file->ReadExactAt(position, frame, 8))
        return CGisError::Error(103, u"CVectorLoader::SaveLayer, %ls", name);
    const uint32_t size = Get<uint32_t>(frame), type = Get<uint32_t>(frame + 4);
    const ERecordLog log = spilled ? (map ? ERecordLog::TempMap : ERecordLog::TempTab) : (map ? ERecordLog::Map : ERecordLog::Tab);
    if (CGisError* e = CheckRecordFrame(log, size, type, position, end, u"CVectorLoader::SaveLayer", name)) return e;
    if (type != (map ? kMapObject : kTabRow))
        return CGisError::Error(100, u"CVectorLoader::SaveLayer, damaged file: no object record @ 0x%I64X (file: %ls)", position,
                                name);
    uint8_t* record = m_objectDataBuffer->AssureSize(int(size), false);
    if (!record) return CGisError::OutOfMemory();
    if (!file->ReadExactAt(position, record, size)) return CGisError::Error(103, u"CVectorLoader::SaveLayer, %ls", name);
    // Spilled before the object had a slot: the record gets the one it has now.
    PutIndexPosition(record, entry->m_indexPosition);
    *out = record;
    *outSize = size;
    return nullptr;
}

namespace {

// Appends a record's bytes to a log on a thread of its own, so that the kernel's work in write()
// runs beside the building and packing of the records. The writes fall where the loader's file
// buffer would flush them: a block is as large as that buffer, and goes out when the next record
// does not fit; the buffer grows as it would for a record larger than it.
class CBackgroundAppender {
public:
    ~CBackgroundAppender() { Stop(); }
    // The stream begins at offset of the descriptor's file; false when no thread could be started.
    bool Start(int fd, int64_t offset, CGrowBuffer* sizes)
    {
        m_fd = fd;
        m_offset = offset;
        m_sizes = sizes;
        m_current = {};
        m_failed = false;
        m_stop = false;
        try {
            m_thread = std::thread([this] { Run(); });
        } catch (const std::system_error&) {
            return false;  // the saving thread writes through the buffer itself
        }
        return true;
    }
    // Room for n bytes at the end of the stream; throws the error a failed write left.
    uint8_t* Room(int n)
    {
        if (m_current.data && m_current.size + n <= m_current.limit) {
            uint8_t* room = m_current.data.get() + m_current.size;
            m_current.size += n;
            return room;
        }
        if (m_current.size > 0) Submit();
        int limit = m_sizes->GetCurrentSize();
        if (limit < n) {
            if (!m_sizes->AssureSize(n, false)) throw CGisError::OutOfMemory();
            limit = m_sizes->GetCurrentSize();
        }
        {
            std::lock_guard lock(m_mutex);
            if (!m_spare.empty()) {
                m_current = std::move(m_spare.back());
                m_spare.pop_back();
            }
        }
        if (!m_current.data || m_current.capacity < limit) {
            m_current.data.reset(new uint8_t[size_t(limit)]);
            m_current.capacity = limit;
        }
        m_current.limit = limit;
        m_current.size = n;
        return m_current.data.get();
    }
    // Everything appended is written; throws the error of a failed write.
    void Finish()
    {
        if (m_current.size > 0) Submit();
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_failed || (m_queue.empty() && !m_writing); });
        if (m_failed) throw WriteError();
    }
    // The blocks handed over are written, as a flush would have written them; the one being
    // filled is dropped, as the buffer's unflushed bytes are.
    void Stop()
    {
        if (!m_thread.joinable()) return;
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
        m_current.size = 0;
    }

private:
    struct SBlock {
        std::unique_ptr<uint8_t[]> data;
        int capacity = 0;  // allocated
        int limit = 0;     // the buffer's size when the block was begun
        int size = 0;
    };
    static constexpr size_t kInFlight = 4;

    CGisError* WriteError() const { return CGisError::Error(102, u"CGrowBuffer::Flush, file handle 0x%08X", uint32_t(m_fd)); }
    void Submit()
    {
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return m_failed || m_queue.size() < kInFlight; });
            if (m_failed) throw WriteError();
            m_queue.push_back(std::move(m_current));
        }
        m_current = {};
        m_changed.notify_all();
    }
    void Run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return m_stop || !m_queue.empty(); });
            if (m_queue.empty()) return;
            SBlock block = std::move(m_queue.front());
            m_queue.pop_front();
            const bool failed = m_failed;
            m_writing = true;
            lock.unlock();
            // After a failed write nothing more goes out, as the writer stops at its error.
            const bool ok = failed || plat::WriteFd(m_fd, block.data.get(), block.size) >= block.size;
            // The disk takes the block while the rest is written: the sync at the end waits less.
            if (ok && !failed) plat::StartWriteBack(m_fd, m_offset, block.size);
            m_offset += block.size;
            block.size = 0;
            lock.lock();
            m_writing = false;
            if (!ok) m_failed = true;
            m_spare.push_back(std::move(block));
            m_changed.notify_all();
        }
    }

    int m_fd = -1;
    int64_t m_offset = 0;
    CGrowBuffer* m_sizes = nullptr;
    SBlock m_current;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<SBlock> m_queue;
    std::vector<SBlock> m_spare;
    bool m_writing = false;
    bool m_failed = false;
    bool m_stop = false;
    std::thread m_thread;
};

}  // namespace

// Records of one batch are built and packed by workers in chunks, in order, while the writer
// appends those before them.
struct CVectorLoader::CSaveStructFile::SPackAhead {
    static constexpr size_t kChunk = 64;
    struct SItem {
        CVectorObjIndex* entry;
        const CVectorObject* object;  // built by a worker from this loaded object; null: built here
        size_t plainAt;
        uint32_t plainSize;
        bool built;        // by a worker, into its chunk's buffer
        size_t streamAt;   // in its chunk's buffer
        int streamLength;  // -1: not packed, the writer packs it itself
        CGisError* error;  // of building the record
    };
    struct SChunk {
        std::vector<uint8_t> plain, stream;
        std::atomic<bool> done{false};
    };
    struct SWorker {
        CLZWEncoder encoder;
        CGrowBuffer out{0x10000, 0x10000};
    };
    int part = LOAD_MAP;
    std::vector<SItem> items;
    std::vector<uint8_t> plain;  // records built on the saving thread
    std::vector<std::unique_ptr<SChunk>> chunks;
    size_t nChunks = 0;
    std::atomic<size_t> nextChunk{0};
    std::vector<std::thread> pool;
    std::unique_ptr<SWorker> own;  // the saving thread's, when it packs a chunk itself
    size_t next = 0;
    std::unique_ptr<CBackgroundAppender> appender;  // while the log is written on its own thread

    ~SPackAhead()
    {
        Join();
        if (appender) appender->Stop();
    }
    void Join()
    {
        for (std::thread& t : pool) t.join();
        pool.clear();
    }
    void Pack(size_t c, SWorker& w)
    {
        SChunk& chunk = *chunks[c];
        chunk.plain.clear();
        chunk.stream.clear();
        for (size_t i = c * kChunk, end = std::min(items.size(), (c + 1) * kChunk); i < end; ++i) try {
            SItem& item = items[i];
            if (item.error) continue;
            const uint8_t* record = plain.data() + item.plainAt;
            if (part == LOAD_TAB) {
                // Rows are built, never packed; a size the writer would refuse is left to it.
                const CAttributes* row = item.object ? item.object->m_attributes : nullptr;
                const int64_t wide = row ? row->GetFileSize() : 0;
                if (wide <= 0 || wide > int64_t(kMaxRecordSize)) continue;
                const size_t at = chunk.plain.size();
                chunk.plain.resize(at + size_t(wide));
                row->WriteToFileFormat(reinterpret_cast<char*>(chunk.plain.data() + at), int(wide), item.entry);
                item.plainAt = at;
                item.plainSize = uint32_t(wide);
                item.built = true;
                continue;
            }
            if (item.object) {
                // A size the writer would refuse is left to it, which reports it.
                const int64_t wide = item.object->GetMapFileSize();
                if (wide <= 0 || wide > int64_t(kMaxRecordSize)) continue;
                const size_t at = chunk.plain.size();
                chunk.plain.resize(at + size_t(wide));
                item.object->WriteToFileFormat(reinterpret_cast<char*>(chunk.plain.data() + at), int(wide));
                item.plainAt = at;
                item.plainSize = uint32_t(wide);
                item.built = true;
                record = chunk.plain.data() + at;
            }
            int length = 0;
            if (w.encoder.Encode(record, int(item.plainSize), &w.out, &length) || length < 0) continue;
            const size_t at = chunk.stream.size();
            chunk.stream.insert(chunk.stream.end(), w.out.GetBuffer(), w.out.GetBuffer() + length);
            item.streamAt = at;
            item.streamLength = length;
        } catch (const std::bad_alloc&) {
            // Out of memory: the writer builds and packs what is missing itself.
        }
        chunk.done.store(true, std::memory_order_release);
        chunk.done.notify_all();
    }
    void Work()
    {
        SWorker w;
        for (size_t c; (c = nextChunk.fetch_add(1)) < nChunks;) Pack(c, w);
    }
    // Item i once its chunk is packed; the saving thread packs chunks itself rather than wait idle.
    const SItem& Ready(size_t i)
    {
        SChunk& chunk = *chunks[i / kChunk];
        while (!chunk.done.load(std::memory_order_acquire)) {
            const size_t c = nextChunk.fetch_add(1);
            if (c >= nChunks) {
                while (!chunk.done.load(std::memory_order_acquire)) chunk.done.wait(false, std::memory_order_acquire);
                break;
            }
            if (!own) own = std::make_unique<SWorker>();
            Pack(c, *own);
        }
        return items[i];
    }
};

void CVectorLoader::PackAhead(CVectorGeoLayer* saveLayer, CVectorObjIndex* const* first, size_t n, int threads, int part,
                              CSaveStructFile* save)
{
    CSaveStructFile::SPackAhead& ahead = *save->m_packAhead;
    ahead.Join();
    ahead.part = part;
    ahead.items.clear();
    ahead.plain.clear();
    ahead.next = 0;
    for (size_t i = 0; i < n; ++i) {
        CVectorObjIndex* entry = first[i];
        if (part == LOAD_TAB) {
            // As the row writer takes them: deleted rows and rows that could not be read are not
            // built; the others get their slot first. Loaded rows are built by a worker, the
            // rest by the writer.
            if (entry->m_flags & VOI_TAB_DELETED) continue;
            const CVectorObject* object = entry->m_object;
            const bool loaded = object && object->m_attributes && (entry->m_flags & VOI_TAB_LOADED);
            if (loaded && object->m_attributes->m_unreadable) continue;
            if (!entry->m_indexPosition) {
                entry->m_indexPosition = *save->m_slotEnd;
                *save->m_slotEnd += kSlotSize;
            }
            ahead.items.push_back({entry, loaded ? object : nullptr, 0, 0, false, 0, -1, nullptr});
            continue;
        }
        if (entry->m_flags & VOI_MAP_DELETED) continue;
        // The slot first, as the writer gives it: the record names it.
        if (!entry->m_indexPosition) {
            entry->m_indexPosition = *save->m_slotEnd;
            *save->m_slotEnd += kSlotSize;
        }
        // A loaded object's record is built by a worker; the others here, from the files.
        if (entry->m_object && (entry->m_flags & VOI_MAP_LOADED)) {
            ahead.items.push_back({entry, entry->m_object, 0, 0, false, 0, -1, nullptr});
            continue;
        }
        CVectorGeoLayer* layer = entry->m_object ? entry->m_object->m_layer : saveLayer;
        const uint8_t* record = nullptr;
        uint32_t size = 0;
        // A failing entry ends the batch; the writer throws its error when it gets there.
        CGisError* e = BuildRecord(layer, entry, LOAD_MAP, &record, &size);
        if (e || !record) {
            if (e) ahead.items.push_back({entry, nullptr, 0, 0, false, 0, -1, e});
            break;
        }
        ahead.items.push_back({entry, nullptr, ahead.plain.size(), size, false, 0, -1, nullptr});
        ahead.plain.insert(ahead.plain.end(), record, record + size);
    }
    using SPack = CSaveStructFile::SPackAhead;
    ahead.nChunks = (ahead.items.size() + SPack::kChunk - 1) / SPack::kChunk;
    while (ahead.chunks.size() < ahead.nChunks) ahead.chunks.push_back(std::make_unique<SPack::SChunk>());
    for (size_t c = 0; c < ahead.nChunks; ++c) ahead.chunks[c]->done.store(false, std::memory_order_relaxed);
    ahead.nextChunk.store(0);
    // The saving thread is one of the threads: it packs what the workers have not begun.
    const size_t workers = std::min<size_t>(size_t(std::max(threads, 1) - 1), ahead.nChunks);
    try {
        while (ahead.pool.size() < workers) ahead.pool.emplace_back([&ahead] { ahead.Work(); });
    } catch (...) {
        // No more threads: the saving thread packs the rest.
    }
}

namespace {

// Room for n bytes at the end of the log a save appends to.
uint8_t* AppendRoom(CGrowBuffer* buffer, CVectorLoader::CSaveStructFile* save, int n)
{
    if (save->m_packAhead && save->m_packAhead->appender) return save->m_packAhead->appender->Room(n);
    uint8_t* room = nullptr;
    if (CGisError* e = buffer->GetFreeSpaceAndFlush(save->m_file->Fd(), n, &room)) throw e;
    return room;
}

void Append(CGrowBuffer* buffer, CVectorLoader::CSaveStructFile* save, const uint8_t* bytes, uint32_t size)
{
    std::memcpy(AppendRoom(buffer, save, int(size)), bytes, size);
}

}  // namespace

void CVectorLoader::saveLayerSaveObjectToFile(CVectorObjIndex* entry, CSaveStructFile* save)
{
    CVectorGeoLayer* layer = entry->m_object ? entry->m_object->m_layer : m_currentSaveLayer;
    if (entry->m_flags & VOI_MAP_DELETED) {
        if (entry->m_indexPosition) {
            uint8_t marker[CVectorObject::MAP_RECORD_DELETED];
            if (entry->m_object && (entry->m_flags & VOI_MAP_LOADED)) {
                entry->m_object->WriteToFileFormatDeleted(reinterpret_cast<char*>(marker));
            } else {
                // The stamps of the marker come from the record the entry points at.
                const uint8_t* record = nullptr;
                uint32_t size = 0;
                if (CGisError* e = BuildRecord(layer, entry, LOAD_MAP, &record, &size)) throw e;
                std::memset(marker, 0, sizeof marker);
                if (record) std::memcpy(marker + 8, record + 8, 40);
                Put<uint32_t>(marker, CVectorObject::MAP_RECORD_DELETED);
                Put<uint32_t>(marker + 4, kMapObject);
                Put<uint32_t>(marker + 16, 0);
                Put<uint32_t>(marker + 20, 0);
                Put<int64_t>(marker + 8, entry->m_uid);
            }
            Append(m_fileBuffer, save, marker, sizeof marker);
            save->m_writePosition += sizeof marker;
            save->m_recordEnds->push_back(save->m_writePosition);
        }
        save->m_written->push_back({entry, 0});
    } else {
        if (!entry->m_indexPosition) {
            entry->m_indexPosition = *save->m_slotEnd;
            *save->m_slotEnd += kSlotSize;
        }
        const int64_t position = save->m_writePosition;
        const bool pack = (save->m_storage->m_flags & CVectorLayerStorageFile::FLAG_PACK_RECORDS) && save->m_encoder;
        if (!pack && entry->m_object && (entry->m_flags & VOI_MAP_LOADED)) {
            // Built in place in the file buffer.
            const int64_t wide = entry->m_object->GetMapFileSize();
            if (CGisError* e = CheckRecordSize(layer, entry->m_uid, wide, u"CVectorLoader::SaveLayer")) throw e;
            const int size = int(wide);
            uint8_t* room = AppendRoom(m_fileBuffer, save, size);
            entry->m_object->WriteToFileFormat(reinterpret_cast<char*>(room), size);
            save->m_writePosition += size;
            save->m_recordEnds->push_back(save->m_writePosition);
            save->m_written->push_back({entry, position});
            if (save->m_busy) save->m_busy->OperationProgressAuto1();
            return;
        }
        const uint8_t* record = nullptr;
        uint32_t size = 0;
        const uint8_t* stream = nullptr;
        int length = 0;
        CSaveStructFile::SPackAhead* ahead = save->m_packAhead;
        const CSaveStructFile::SPackAhead::SItem* item = nullptr;
        if (ahead && ahead->next < ahead->items.size() && ahead->items[ahead->next].entry == entry)
            item = &ahead->Ready(ahead->next++);
        if (item && item->error) throw item->error;
        if (item && (!item->object || item->built)) {
            const CSaveStructFile::SPackAhead::SChunk& chunk = *ahead->chunks[size_t(item - ahead->items.data()) / ahead->kChunk];
            record = (item->built ? chunk.plain.data() : ahead->plain.data()) + item->plainAt;
            size = item->plainSize;
            if (item->streamLength >= 0) {
                stream = chunk.stream.data() + item->streamAt;
                length = item->streamLength;
            }
        } else {
            if (CGisError* e = BuildRecord(layer, entry, LOAD_MAP, &record, &size)) throw e;
        }
        if (!record) throw CGisError::Error(2, u"CVectorLoader::SaveLayer, object %I64d has no geometry record", entry->m_uid);
        bool packed = false;
        if ((save->m_storage->m_flags & CVectorLayerStorageFile::FLAG_PACK_RECORDS) && save->m_encoder) {
            if (!stream) {
                if (CGisError* e = save->m_encoder->Encode(record, int(size), m_objectCompressionBuffer, &length)) throw e;
                stream = m_objectCompressionBuffer->GetBuffer();
            }
            const int64_t rounded = Align4(length);
            if (rounded + 12 < int64_t(size)) {
                uint8_t* room = AppendRoom(m_fileBuffer, save, int(rounded + 12));
                Put<uint32_t>(room, uint32_t(rounded + 12));
                Put<uint32_t>(room + 4, kMapPacked);
                Put<uint32_t>(room + 8, size);
                std::memcpy(room + 12, stream, size_t(length));
                std::memset(room + 12 + length, 0, size_t(rounded - length));
                save->m_writePosition += rounded + 12;
                save->m_recordEnds->push_back(save->m_writePosition);
                packed = true;
            }
        }
        if (!packed) {
            Append(m_fileBuffer, save, record, size);
            save->m_writePosition += size;
            save->m_recordEnds->push_back(save->m_writePosition);
        }
        save->m_written->push_back({entry, position});
    }
    if (save->m_busy) save->m_busy->OperationProgressAuto1();
}

void CVectorLoader::saveLayerSaveAttrsToFile(CVectorObjIndex* entry, CSaveStructFile* save)
{
    CVectorGeoLayer* layer = entry->m_object ? entry->m_object->m_layer : m_currentSaveLayer;
    if (entry->m_flags & VOI_TAB_DELETED) {
        if (entry->m_indexPosition) {
            uint8_t marker[CAttributes::kRecordHeader];
            if (entry->m_object && entry->m_object->m_attributes && (entry->m_flags & VOI_TAB_LOADED)) {
                entry->m_object->m_attributes->WriteToFileFormatDeleted(reinterpret_cast<char*>(marker), entry);
            } else {
                const uint8_t* record = nullptr;
                uint32_t size = 0;
                if (CGisError* e = BuildRecord(layer, entry, LOAD_TAB, &record, &size)) throw e;
                std::memset(marker, 0, sizeof marker);
                if (record) std::memcpy(marker + 24, record + 24, 24);
                Put<uint32_t>(marker, CAttributes::kRecordHeader);
                Put<uint32_t>(marker + 4, kTabRow);
                Put<int64_t>(marker + 8, entry->m_uid);
            }
            Append(m_fileBuffer, save, marker, sizeof marker);
            save->m_writePosition += sizeof marker;
            save->m_recordEnds->push_back(save->m_writePosition);
        }
        save->m_written->push_back({entry, 0});
    } else {
        if (entry->m_object && entry->m_object->m_attributes && entry->m_object->m_attributes->m_unreadable &&
            (entry->m_flags & VOI_TAB_LOADED))
            return;  // its values are not known here; the stored row stays
        if (!entry->m_indexPosition) {
            entry->m_indexPosition = *save->m_slotEnd;
            *save->m_slotEnd += kSlotSize;
        }
        const int64_t position = save->m_writePosition;
        CSaveStructFile::SPackAhead* ahead = save->m_packAhead;
        if (ahead && ahead->next < ahead->items.size() && ahead->items[ahead->next].entry == entry) {
            const CSaveStructFile::SPackAhead::SItem& item = ahead->Ready(ahead->next++);
            if (item.built) {
                const auto& chunk = *ahead->chunks[size_t(&item - ahead->items.data()) / ahead->kChunk];
                Append(m_fileBuffer, save, chunk.plain.data() + item.plainAt, item.plainSize);
                save->m_writePosition += item.plainSize;
                save->m_recordEnds->push_back(save->m_writePosition);
                save->m_written->push_back({entry, position});
                if (save->m_busy) save->m_busy->OperationProgressAuto1();
                return;
            }
        }
        CAttributes* row = entry->m_object ? entry->m_object->m_attributes : nullptr;
        if (row && (entry->m_flags & VOI_TAB_LOADED)) {
            const int64_t wide = row->GetFileSize();
            if (CGisError* e = CheckRecordSize(layer, entry->m_uid, wide, u"CVectorLoader::SaveLayer")) throw e;
            const int size = int(wide);
            uint8_t* room = AppendRoom(m_fileBuffer, save, size);
            std::memset(room, 0, size_t(size));
            row->WriteToFileFormat(reinterpret_cast<char*>(room), size, entry);
            save->m_writePosition += size;
            save->m_recordEnds->push_back(save->m_writePosition);
            save->m_written->push_back({entry, position});
            if (save->m_busy) save->m_busy->OperationProgressAuto1();
            return;
        }
        const uint8_t* record = nullptr;
        uint32_t size = 0;
        if (CGisError* e = BuildRecord(layer, entry, LOAD_TAB, &record, &size)) throw e;
        if (!record) return;
        Append(m_fileBuffer, save, record, size);
        save->m_writePosition += size;
        save->m_recordEnds->push_back(save->m_writePosition);
        save->m_written->push_back({entry, position});
    }
    if (save->m_busy) save->m_busy->OperationProgressAuto1();
}

// ---- Required columns ------------------------------------------------------------------

bool CVectorLoader::CheckObjectRequiredFields(CVectorGeoLayer* layer, CVectorObjIndex* entry, const std::vector<int>& columns,
                                              bool* stopChecking)
{
    const CAttributes* row = entry->m_object ? entry->m_object->m_attributes : nullptr;
    if (!row || row->m_unreadable) return true;
    bool passes = true;
    for (int column : columns) {
        const CAttrField& f = layer->m_attrDescription.GetField(column);
        if (f.IsVariable() ? row->GetVariableLength(column) == 0
                           : f.m_type == ATTRTYPE_FIXSTRING ? row->GetString(column).isEmpty() : false) {
            passes = false;
            break;
        }
    }
    if (passes) return true;
    bool show = false;
    if (g_hooks.requiredValueMissing) {
        show = g_hooks.requiredValueMissing(layer, entry);
    } else {
        CGRString text(10268u);
        const QString message = plat::Format(text.isEmpty() ? QStringLiteral("%ls") : QString(text), layer->m_name);
        CGisMain* gis = m_gisMain ? m_gisMain : CGisMain::GetGisMain();
        show = plat::MessageBox(gis ? gis->GetMainWindow() : nullptr, message, QString(), plat::MB_YESNO | plat::MB_ICONQUESTION) ==
               plat::IDYES;
        if (show) {
            layer->ClearSelection(nullptr);
            layer->SelectObject(entry, true, nullptr);
            layer->InternalUpdateData();
            if (gis) gis->ExecuteCommand(40032);
        }
    }
    *stopChecking = true;
    return !show;
}

bool CVectorLoader::CheckLayerRequiredFields(CVectorGeoLayer* layer)
{
    std::vector<int> columns;
    for (int i = 0; i < layer->m_attrDescription.GetFieldsCount(); ++i)
        if (layer->m_attrDescription.GetField(i).m_flags & 1) columns.push_back(i);
    if (columns.empty()) return true;
    PrepareForLayerLoad(layer);
    bool stop = false, goOn = true;
    std::vector<CVectorObjIndex*> entries;
    layer->ForEachEntry([&](CVectorObjIndex* e) {
        if (e->m_tabPosition && !(e->m_flags & (VOI_TAB_DELETED | VOI_FREE | VOI_SKIPPED))) entries.push_back(e);
    });
    for (CVectorObjIndex* e : entries) {
        if (stop) break;
        if (e->m_object && (e->m_flags & VOI_TAB_LOADED)) goOn = CheckObjectRequiredFields(layer, e, columns, &stop);
        else AddObjectToLoad(e);
    }
    while (!stop) {
        CVectorObjIndex** first = nullptr;
        int n = 0;
        if (LoadObjects(&first, &n, LOAD_TAB) || n == 0) break;
        for (int i = 0; i < n && !stop; ++i) goOn = CheckObjectRequiredFields(layer, first[i], columns, &stop);
    }
    FinalizeLayerLoad();
    return goOn;
}

// ---- Saving a stored layer ---------------------------------------------------------------

CGisError* CVectorLoader::SaveLayer(CVectorGeoLayer* layer, int* result)
{
    if (result) *result = 0;
    if (!layer || !layer->m_layerStorage) return CGisError::Error(3, u"CVectorLoader::SaveLayer, layer == 0");
    CVectorLayerStorageFile* s = FileStorage(layer);
    if (!s || layer->m_layerStorage->m_storageType != CVectorLayerStorage::STORAGE_FILE)
        return CGisError::Error(1001, u"CVectorLoader::SaveLayer, %i", layer->m_layerStorage->m_storageType);
    if (s->IsTemporary()) return CGisError::Error(3, u"CVectorLoader::SaveLayer, layer %ls is temporary", layer->m_name);
    if (!CheckLayerRequiredFields(layer)) return CGisError::Cancelled();
    return SaveStoredLayer(layer, s);
}

namespace {

bool MapSizeToCheck(const CVectorObjIndex* e)
{
    return (e->m_flags & VOI_MAP_MODIFIED) && !(e->m_flags & VOI_MAP_DELETED) && (e->m_flags & VOI_MAP_LOADED);
}
bool TabSizeToCheck(const CVectorObjIndex* e)
{
    return e->m_object->m_attributes && (e->m_flags & VOI_TAB_MODIFIED) && !(e->m_flags & VOI_TAB_DELETED) &&
           (e->m_flags & VOI_TAB_LOADED);
}
bool RecordSizeFits(int64_t size) { return size > 0 && size <= int64_t(kMaxRecordSize); }

}  // namespace

CGisError* CVectorLoader::CheckChangedRecordSizes(CVectorGeoLayer* layer)
{
    std::vector<CVectorObjIndex*> changed;
    layer->ForEachEntry([&](CVectorObjIndex* e) {
        if (e->m_object && !(e->m_flags & VOI_FREE) && (MapSizeToCheck(e) || TabSizeToCheck(e))) changed.push_back(e);
    });
    // The first entry, in the layer's order, whose record would not fit; many are measured on a
    // few threads of this call.
    constexpr size_t kChunk = 4096;
    const size_t nChunks = (changed.size() + kChunk - 1) / kChunk;
    size_t from = 0;
    const int threads = ThreadsFor(m_packThreads);
    if (nChunks > 1 && threads > 1) {
        std::vector<size_t> firstBad(nChunks, SIZE_MAX);
        std::atomic<size_t> next{0};
        auto measure = [&] {
            for (size_t c; (c = next.fetch_add(1)) < nChunks;)
                for (size_t i = c * kChunk, end = std::min(changed.size(), i + kChunk); i < end; ++i) {
                    const CVectorObjIndex* e = changed[i];
                    if ((MapSizeToCheck(e) && !RecordSizeFits(e->m_object->GetMapFileSize())) ||
                        (TabSizeToCheck(e) && !RecordSizeFits(e->m_object->m_attributes->GetFileSize()))) {
                        firstBad[c] = i;
                        break;
                    }
                }
        };
        std::vector<std::thread> pool;
        try {
            while (pool.size() + 1 < size_t(threads) && pool.size() + 1 < nChunks) pool.emplace_back(measure);
        } catch (const std::system_error&) {
            // Fewer threads: this one measures the rest.
        }
        measure();
        for (std::thread& t : pool) t.join();
        from = changed.size();
        for (size_t c = 0; c < nChunks && from == changed.size(); ++c)
            if (firstBad[c] != SIZE_MAX) from = firstBad[c];
    }
    // The error itself is worded here, as the walk over the entries words it.
    for (size_t i = from; i < changed.size(); ++i) {
        const CVectorObjIndex* e = changed[i];
        if (MapSizeToCheck(e))
            if (CGisError* error = CheckRecordSize(layer, e->m_uid, e->m_object->GetMapFileSize(), u"CVectorLoader::SaveLayer"))
                return error;
        if (TabSizeToCheck(e))
            if (CGisError* error = CheckRecordSize(layer, e->m_uid, e->m_object->m_attributes->GetFileSize(),
                                                   u"CVectorLoader::SaveLayer"))
                return error;
    }
    return nullptr;
}

CGisError* CVectorLoader::SaveStoredLayer(CVectorGeoLayer* layer, CVectorLayerStorageFile* s)
{
    // Nothing is written when a changed object would not read back.
    if (CGisError* e = CheckChangedRecordSizes(layer)) return e;
    // The batch state may point at this layer's read mode, which write mode reopens.
    if (CGisError* e = s->BeginWriteMode(true, true)) return e;
    CBusyScope busy(m_busy, 10117, 10120, false);

    // Records other processes appended since the last update are taken in first, under the
    // write lock, so that the ends this save leaves behind skip none of them. A layer whose
    // logs are damaged is no longer followed; its changes are saved all the same.
    if (!s->m_followStopped &&
        ((s->HasMap() && s->m_hMapFile.Size() > s->m_mapFileSize) || (s->HasTab() && s->m_hTabFile.Size() > s->m_tabFileSize))) {
        int updated = 0;
        if (CGisError* e = UpdateLayer(layer, &updated); e && !s->m_followStopped) {
            s->EndWriteMode();
            return e;
        }
    }
    m_currentSaveLayer = layer;

    std::vector<CVectorObjIndex*> mapEntries, tabEntries;
    layer->ForEachEntry([&](CVectorObjIndex* e) {
        if (e->m_flags & VOI_FREE) return;
        if (e->m_flags & (VOI_MAP_MODIFIED | VOI_MAP_DELETED)) mapEntries.push_back(e);
        if (e->m_flags & (VOI_TAB_MODIFIED | VOI_TAB_DELETED)) tabEntries.push_back(e);
    });
    std::vector<CVectorObjIndex*> newSlots;  // entries given a slot by this save
    for (auto* list : {&mapEntries, &tabEntries})
        for (CVectorObjIndex* e : *list)
            if (!e->m_indexPosition) newSlots.push_back(e);

    std::vector<CSaveStructFile::SWritten> mapWritten, tabWritten;
    std::vector<int64_t> mapEnds, tabEnds;  // the end of every record appended, in order
    const int64_t indexSize = s->m_hIndexFile.Size();
    const int64_t wholeSlots = indexSize < kIndexHeaderSize ? kIndexHeaderSize
                                                             : kIndexHeaderSize + (indexSize - kIndexHeaderSize) / kSlotSize * kSlotSize;
    int64_t slotEnd = wholeSlots;
    int64_t mapStart = 0, tabStart = 0;
    CStyleCatalog* catalog = layer->PeekStyleCatalog() ? layer->GetStyleCatalog() : nullptr;
    int64_t catalogPosition = 0;
    bool catalogInForce = false;
    // A changed attribute structure: a new description record ahead of the rows written with it;
    // the header points at it only after the slots.
    CAttrsDescription& description = layer->m_attrDescription;
    const int64_t oldDescriptionPosition = description.m_recordPosition;
    const int64_t oldPrevious = description.m_previous;
    int64_t descriptionPosition = 0;
    bool descriptionInForce = false;
    std::vector<CVectorObjIndex*> touched;
    std::vector<std::pair<int64_t, int64_t>> positions;  // new map and tab positions by entry
    std::vector<char> slotDone;                          // by touched entry: its slot was written
    CGisError* error = nullptr;
    try {
        if (!m_encoder && (s->m_flags & CVectorLayerStorageFile::FLAG_PACK_RECORDS)) m_encoder = std::make_unique<CLZWEncoder>();
        // Records, geometry first.
        for (int pass = 0; pass < 2; ++pass) {
            std::vector<CVectorObjIndex*>& entries = pass == 0 ? mapEntries : tabEntries;
            const bool wantCatalog = pass == 0 && catalog && catalog->m_modified && s->m_hMapFile.IsOpen();
            const bool wantDescription = pass == 1 && description.m_modified && s->m_hTabFile.IsOpen();
            if (entries.empty() && !wantCatalog && !wantDescription) continue;
            plat::File& file = pass == 0 ? s->m_hMapFile : s->m_hTabFile;
            if (!file.IsOpen())
                throw CGisError::Error(2, u"CVectorLoader::SaveLayer, %ls has no %ls file", layer->m_name,
                                       QString::fromUtf16(pass == 0 ? kMapExt : kTabExt));
            const int64_t appendAt = AppendPosition(s, file, pass == 0 ? s->m_mapFileSize : s->m_tabFileSize);
            (pass == 0 ? mapStart : tabStart) = appendAt;
            int64_t start = appendAt;
            if (wantDescription) {
                const int size = description.GetFileSize();
                if (size < int(kMinDescriptionRecord) || int64_t(size) > int64_t(kMaxRecordSize) || (size & 3))
                    throw CGisError::Error(4, u"CVectorLoader::SaveLayer, attribute description record of %i bytes, %ls",
                                           size, s->m_path);
                std::vector<char> bytes(size_t(size), 0);
                description.m_previous = oldDescriptionPosition;
                description.WriteToFileFormat(bytes.data(), size);
                if (!file.WriteExactAt(start, bytes.data(), size)) throw 102;
                descriptionPosition = start;
                // The rows below carry the new record's position.
                description.m_recordPosition = start;
                start += size;
                tabEnds.push_back(start);
                // The rows are appended from the file's own position.
                if (file.Seek(start, SEEK_SET) != start) throw 102;
            }
            CSaveStructFile save;
            save.m_storage = s;
            save.m_encoder = m_encoder.get();
            save.m_busy = m_busy;
            save.m_slotEnd = &slotEnd;
            save.m_writePosition = start;
            save.m_file = &file;
            save.m_written = pass == 0 ? &mapWritten : &tabWritten;
            save.m_recordEnds = pass == 0 ? &mapEnds : &tabEnds;
            m_fileBuffer->InitStream();
            // Rows, and geometry records when packed, are built ahead in batches on a few threads
            // of this call.
            constexpr size_t kPackBatch = 8192;
            const int threads = ThreadsFor(m_packThreads);
            const bool packAhead = (pass == 1 || (m_encoder && (s->m_flags & CVectorLayerStorageFile::FLAG_PACK_RECORDS))) &&
                                   threads > 1 && entries.size() >= 256;
            CSaveStructFile::SPackAhead ahead;
            // While workers read a batch's objects the busy indicator, which lets paint events and
            // timers run, is stepped only between batches.
            size_t steps = 0;
            auto endBatch = [&] {
                ahead.Join();
                for (; steps; --steps)
                    if (m_busy) m_busy->OperationProgressAuto1();
            };
            if (packAhead) {
                save.m_packAhead = &ahead;
                save.m_busy = nullptr;
                ahead.appender = std::make_unique<CBackgroundAppender>();
                if (!ahead.appender->Start(file.Fd(), start, m_fileBuffer)) ahead.appender.reset();
            }
            for (size_t i = 0; i < entries.size(); ++i) {
                CVectorObjIndex* e = entries[i];
                if (packAhead && i % kPackBatch == 0) {
                    endBatch();
                    PackAhead(m_currentSaveLayer, entries.data() + i, std::min(kPackBatch, entries.size() - i), threads,
                              pass == 0 ? LOAD_MAP : LOAD_TAB, &save);
                }
                if (pass == 0) saveLayerSaveObjectToFile(e, &save);
                else saveLayerSaveAttrsToFile(e, &save);
                steps += packAhead;
            }
            if (packAhead) endBatch();
            if (ahead.appender) {
                ahead.appender->Finish();
                ahead.appender->Stop();
            } else if (CGisError* e = m_fileBuffer->Flush(file.Fd())) {
                throw e;
            }
            // The layer's own style catalog, when changed: a type-2 record after the objects; the
            // header points at it only after the slots, so a crash leaves the previous one in force.
            if (wantCatalog) {
                const int64_t size = catalog->GetFileSize();
                if (size < 8 || size > int64_t(kMaxRecordSize) || (size & 3))
                    throw CGisError::Error(4, u"CVectorLoader::SaveLayer, style catalog record of %I64d bytes, %ls", size,
                                           s->m_path);
                std::vector<char> bytes(size_t(size), 0);
                char* cursor = bytes.data();
                catalog->WriteToBuffer(cursor);
                catalogPosition = save.m_writePosition;
                mapEnds.push_back(catalogPosition + size);
                if (!file.WriteExactAt(catalogPosition, bytes.data(), size)) throw 102;
            }
            if (!file.Flush()) throw 102;
        }
        // Slots, once every record they point at is on disk.
        // Both lists hold entries in UID order, each entry once: merge them.
        touched.reserve(mapWritten.size() + tabWritten.size());
        positions.reserve(mapWritten.size() + tabWritten.size());
        for (size_t i = 0, j = 0; i < mapWritten.size() || j < tabWritten.size();) {
            CVectorObjIndex* m = i < mapWritten.size() ? mapWritten[i].entry : nullptr;
            CVectorObjIndex* t = j < tabWritten.size() ? tabWritten[j].entry : nullptr;
            if (m && t && m == t) {
                touched.push_back(m);
                positions.emplace_back(mapWritten[i++].position, tabWritten[j++].position);
            } else if (m && (!t || m->m_uid < t->m_uid)) {
                touched.push_back(m);
                positions.emplace_back(mapWritten[i++].position, m->m_tabPosition);
            } else {
                touched.push_back(t);
                positions.emplace_back(t->m_mapPosition, tabWritten[j++].position);
            }
        }
        slotDone.assign(touched.size(), 0);
        std::vector<size_t> order(touched.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        const auto bySlot = [&](size_t a, size_t b) { return touched[a]->m_indexPosition < touched[b]->m_indexPosition; };
        if (!std::is_sorted(order.begin(), order.end(), bySlot)) std::sort(order.begin(), order.end(), bySlot);
        // Runs of neighbouring slots go out in one write each.
        std::vector<uint8_t> run;
        std::vector<size_t> inRun;
        int64_t runStart = 0;
        bool slotsWritten = false;
        auto flushRun = [&]() {
            if (run.empty()) return;
            if (!s->m_hIndexFile.WriteExactAt(runStart, run.data(), int64_t(run.size()))) throw 102;
            for (size_t k : inRun) slotDone[k] = 1;
            slotsWritten = true;
            run.clear();
            inRun.clear();
        };
        for (size_t k : order) {
            CVectorObjIndex* e = touched[k];
            const int64_t at = e->m_indexPosition;
            if (at < kIndexHeaderSize) {
                slotDone[k] = 1;  // deleted before it ever had a slot: nothing to point at it
                continue;
            }
            if (!run.empty() && runStart + int64_t(run.size()) != at) flushRun();
            if (run.empty()) runStart = at;
            SIndexSlot slot;
            slot.m_uid = e->m_uid;
            slot.m_xmin = e->m_xmin;
            slot.m_ymin = e->m_ymin;
            slot.m_xmax = e->m_xmax;
            slot.m_ymax = e->m_ymax;
            slot.m_mapPosition = std::max<int64_t>(0, positions[k].first);
            slot.m_tabPosition = std::max<int64_t>(0, positions[k].second);
            slot.m_hasText = (e->m_flags & VOI_HAS_TEXT) != 0;
            const size_t old = run.size();
            run.resize(old + kSlotSize);
            slot.Encode(run.data() + old);
            inRun.push_back(k);
            if (run.size() >= 0x100000) flushRun();
        }
        flushRun();
        if (slotsWritten && !s->m_hIndexFile.Flush()) throw 102;
        if (catalogPosition) {
            // Read again under the write lock: the next-UID word may have moved since.
            SMapFileHeader header;
            if (!s->m_hMapFile.ReadExactAt(0, header.m_bytes, kMapHeaderSize)) throw 103;
            header.SetStyleCatalogPosition(catalogPosition);
            if (!s->m_hMapFile.WriteExactAt(0, header.m_bytes, kMapHeaderSize) || !s->m_hMapFile.Flush()) throw 102;
            s->m_mapHeader = header;
            catalogInForce = true;
        }
        if (descriptionPosition) {
            STabFileHeader header;
            if (!s->m_hTabFile.ReadExactAt(0, header.m_bytes, kTabHeaderSize)) throw 103;
            header.SetDescriptionPosition(descriptionPosition);
            if (!s->m_hTabFile.WriteExactAt(0, header.m_bytes, kTabHeaderSize) || !s->m_hTabFile.Flush()) throw 102;
            s->m_tabHeader = header;
            descriptionInForce = true;
        }
    } catch (CGisError* e) {
        error = e;
    } catch (int code) {
        error = CGisError::Error(code, u"CVectorLoader::SaveLayer, %ls", s->m_path);
    } catch (const std::bad_alloc&) {
        error = CGisError::OutOfMemory();
    }
    m_currentSaveLayer = nullptr;

    // What is on disk now. After a failure the records appended stay where they are, pointed at
    // by no slot (followers may have taken them in already); only a torn last record goes. The
    // remembered ends pass over them, so this process never reads its own records back.
    auto settle = [&](plat::File& file, int64_t start, const std::vector<int64_t>& ends, int64_t& remembered,
                      FILETIME& time) {
        if (!start) return;
        int64_t complete = start;
        if (error) {
            const int64_t size = file.Size();
            for (int64_t end : ends) {
                if (end > size) break;
                complete = end;
            }
            if (size > complete) file.SetSize(complete);
        } else if (!ends.empty()) {
            complete = ends.back();
        }
        remembered = complete;
        file.GetLastWriteTime(time);
    };
    settle(s->m_hMapFile, mapStart, mapEnds, s->m_mapFileSize, s->m_mapFileTime);
    settle(s->m_hTabFile, tabStart, tabEnds, s->m_tabFileSize, s->m_tabFileTime);

    // Entries whose slot reached the file point at their new records; the others keep their
    // old positions and flags and are written again by the next save.
    std::vector<CVectorObjIndex*> finished;
    if (error)
        for (size_t k = 0; k < touched.size(); ++k)
            if (k < slotDone.size() && slotDone[k]) finished.push_back(touched[k]);
    std::sort(finished.begin(), finished.end());
    // Without an error every entry written is finished.
    auto isFinished = [&](CVectorObjIndex* e) { return !error || std::binary_search(finished.begin(), finished.end(), e); };
    for (const auto& w : mapWritten) {
        if (!isFinished(w.entry)) continue;
        w.entry->m_mapPosition = w.position;
        w.entry->m_flags = (w.entry->m_flags & ~(VOI_MAP_MODIFIED | VOI_MAP_SPILLED | VOI_MAP_DELETED)) | VOI_SAVED;
    }
    for (const auto& w : tabWritten) {
        if (!isFinished(w.entry)) continue;
        w.entry->m_tabPosition = w.position;
        w.entry->m_flags = (w.entry->m_flags & ~(VOI_TAB_MODIFIED | VOI_TAB_SPILLED | VOI_TAB_DELETED)) | VOI_SAVED;
    }
    if (catalogInForce) catalog->m_modified = false;
    if (descriptionInForce) {
        description.m_modified = 0;
        layer->m_storedAttrDescription = CAttrsDescription();
        layer->m_storedColumnMap.clear();
    } else if (descriptionPosition) {
        description.m_recordPosition = oldDescriptionPosition;
        description.m_previous = oldPrevious;
    }
    if (error) {
        // A slot this save gave out but did not write lies beyond the whole slots of the file:
        // the entry goes back to having none, so the next save gives it one at the end again.
        const int64_t size = s->m_hIndexFile.Size();
        const int64_t whole = size < kIndexHeaderSize ? kIndexHeaderSize
                                                      : kIndexHeaderSize + (size - kIndexHeaderSize) / kSlotSize * kSlotSize;
        const int64_t limit = std::max(wholeSlots, whole);
        for (CVectorObjIndex* e : newSlots)
            if (!isFinished(e) && e->m_indexPosition >= limit) e->m_indexPosition = 0;
        s->EndWriteMode();
        return error;
    }
    layer->m_modifiedFlags &= ~uint32_t(CVectorGeoLayer::CHANGE_MAP | CVectorGeoLayer::CHANGE_TAB);
    s->EndWriteMode();
    return nullptr;
}

// ---- Whole layers into new files -------------------------------------------------------

CGisError* CVectorLoader::WriteLayerToNewFiles(CVectorGeoLayer* layer, const QString& basePath,
                                               const CGeoProjectionNamed* projection, int64_t nextUid, bool reproject)
{
    CVectorLayerStorageFile* source = FileStorage(layer);
    const bool hasMap = source && source->HasMap();
    const bool hasTab = source && source->HasTab();
    if (CGisError* e = CheckChangedRecordSizes(layer)) return e;
    // Written under temporary names beside the target, which is replaced only once they are whole.
    const QString temp = NewFilesBase(basePath);
    CGisError* error = WriteLayerFiles(layer, temp, basePath, projection, nextUid, reproject, hasMap, hasTab);
    if (error) {
        DeleteLayerFiles(temp);
        return error;
    }
    return PutLayerFilesInPlace(temp, basePath, u"CVectorLoader::SaveLayer");
}

CGisError* CVectorLoader::WriteLayerFiles(CVectorGeoLayer* layer, const QString& tempBase, const QString& basePath,
                                          const CGeoProjectionNamed* projection, int64_t nextUid, bool reproject, bool hasMap,
                                          bool hasTab)
{
    CVectorLayerStorageFile target(tempBase);
    target.m_mapHeader.SetNextObjectId(nextUid);
    target.m_tabHeader.SetNextObjectId(nextUid);
    const CGeoProjectionNamed* system = projection ? projection : &layer->m_projection;
    CVectorLayerStorageFile shown(basePath);
    shown.m_mapHeader = target.m_mapHeader;
    shown.m_tabHeader = target.m_tabHeader;
    if (CGisError* e = CreateLayerFiles(tempBase, &shown, (hasMap ? CREATE_MAP : 0) | (hasTab ? CREATE_TAB : 0), system,
                                        &layer->m_attrDescription))
        return e;
    plat::File index, map, tab;
    auto open = [&](plat::File& f, const char16_t* ext) -> CGisError* {
        const QString path = target.FilePath(ext);
        if (f.Open(path, plat::kFileReadWrite, plat::kShareRead, plat::FileCreate::OpenExisting) != plat::FileError::None)
            return CGisError::Error(101, u"CVectorLoader::SaveLayer, %ls", FileOf(basePath, ext));
        f.Seek(0, SEEK_END);
        return nullptr;
    };
    if (CGisError* e = open(index, kIndexExt)) return e;
    if (hasMap)
        if (CGisError* e = open(map, kMapExt)) return e;
    if (hasTab)
        if (CGisError* e = open(tab, kTabExt)) return e;

    CVectorTransformerAdvanced transformer;
    if (reproject) {
        if (CGisError* e = transformer.SetSourceCS(&layer->m_projection)) return e;
        if (CGisError* e = transformer.SetDestanationCS(system)) return e;
    }
    CGrowBuffer* slotBuffer = new CGrowBuffer(0x100000, 0x100000);
    CGrowBuffer* rows = new CGrowBuffer(0x100000, 0x400000);
    struct SRelease {
        CGrowBuffer* a;
        CGrowBuffer* b;
        ~SRelease()
        {
            a->Release();
            b->Release();
        }
    } release{slotBuffer, rows};
    slotBuffer->InitStream();
    rows->InitStream();
    m_fileBuffer->InitStream();
    int64_t mapPosition = map.IsOpen() ? map.Seek(0, SEEK_CUR) : 0;
    int64_t tabPosition = tab.IsOpen() ? tab.Seek(0, SEEK_CUR) : 0;
    int64_t slotPosition = kIndexHeaderSize;

    std::vector<CVectorObjIndex*> entries;
    layer->ForEachEntry([&](CVectorObjIndex* e) {
        if ((hasMap && e->HasGeometryNoSkip()) || (hasTab && e->HasAttributesNoSkip())) entries.push_back(e);
    });
    PrepareForLayerLoad(layer);
    for (CVectorObjIndex* e : entries)
        if (CGisError* err = AddObjectToLoad(e)) return err;
    CGisError* error = nullptr;
    try {
        for (;;) {
            CVectorObjIndex** first = nullptr;
            int n = 0;
            if ((error = LoadObjects(&first, &n, (hasMap ? LOAD_MAP : 0) | (hasTab ? LOAD_TAB : 0)))) break;
            if (n == 0) break;
            for (int i = 0; i < n; ++i) {
                CVectorObjIndex* e = first[i];
                int64_t newMap = 0, newTab = 0;
                SIndexSlot slot;
                slot.m_uid = e->m_uid;
                slot.m_xmin = e->m_xmin;
                slot.m_ymin = e->m_ymin;
                slot.m_xmax = e->m_xmax;
                slot.m_ymax = e->m_ymax;
                if (hasMap && e->HasGeometryNoSkip() && e->m_object) {
                    CVectorObject* object = e->m_object;
                    std::unique_ptr<CVectorObject> copy;
                    if (reproject) {
                        copy.reset(object->CreateCopy(1, false));
                        copy->m_entry = nullptr;
                        copy->ProcessByTransformer(&transformer, nullptr);
                        object = copy.get();
                        // The box of the transformed geometry: corners alone miss curved edges.
                        CVectorObjIndex box;
                        box.m_object = copy.get();
                        box.m_flags = e->m_flags & VOI_HAS_TEXT;
                        box.m_xmin = box.m_ymin = box.m_xmax = box.m_ymax = std::numeric_limits<double>::quiet_NaN();
                        box.CalcMinMax();
                        box.m_object = nullptr;
                        slot.m_xmin = box.m_xmin, slot.m_ymin = box.m_ymin;
                        slot.m_xmax = box.m_xmax, slot.m_ymax = box.m_ymax;
                    }
                    const int64_t wide = object->GetMapFileSize();
                    if ((error = CheckRecordSize(layer, e->m_uid, wide, u"CVectorLoader::SaveLayer"))) break;
                    const int size = int(wide);
                    uint8_t* room = nullptr;
                    if ((error = m_fileBuffer->GetFreeSpaceAndFlush(map.Fd(), size, &room))) break;
                    object->WriteToFileFormat(reinterpret_cast<char*>(room), size);
                    PutIndexPosition(room, slotPosition);
                    Put<int64_t>(room + 40, 0);
                    newMap = mapPosition;
                    mapPosition += size;
                }
                if (hasTab && e->HasAttributesNoSkip() && e->m_object && e->m_object->m_attributes) {
                    CAttributes* row = e->m_object->m_attributes;
                    const int64_t wide = row->GetFileSize();
                    if ((error = CheckRecordSize(layer, e->m_uid, wide, u"CVectorLoader::SaveLayer"))) break;
                    const int size = int(wide);
                    uint8_t* room = nullptr;
                    if ((error = rows->GetFreeSpaceAndFlush(tab.Fd(), size, &room))) break;
                    std::memset(room, 0, size_t(size));
                    row->WriteToFileFormat(reinterpret_cast<char*>(room), size, e);
                    PutIndexPosition(room, slotPosition);
                    Put<int64_t>(room + 40, 0);
                    Put<int64_t>(room + 48, kTabHeaderSize);
                    newTab = tabPosition;
                    tabPosition += size;
                }
                if (!newMap && !newTab) continue;
                slot.m_mapPosition = newMap;
                slot.m_tabPosition = newTab;
                slot.m_hasText = (e->m_flags & VOI_HAS_TEXT) != 0;
                uint8_t* room = nullptr;
                if ((error = slotBuffer->GetFreeSpaceAndFlush(index.Fd(), kSlotSize, &room))) break;
                slot.Encode(room);
                slotPosition += kSlotSize;
            }
            if (error) break;
        }
    } catch (const std::bad_alloc&) {
        error = CGisError::OutOfMemory();
    }
    FinalizeLayerLoad();
    if (error) return error;
    if (map.IsOpen())
        if ((error = m_fileBuffer->Flush(map.Fd()))) return error;
    if (tab.IsOpen())
        if ((error = rows->Flush(tab.Fd()))) return error;
    if ((map.IsOpen() && !map.Flush()) || (tab.IsOpen() && !tab.Flush()))
        return CGisError::Error(102, u"CVectorLoader::SaveLayer, %ls", basePath);
    if ((error = slotBuffer->Flush(index.Fd()))) return error;
    if (!index.Flush()) return CGisError::Error(102, u"CVectorLoader::SaveLayer, %ls", basePath);
    return nullptr;
}

CGisError* CVectorLoader::SaveTemporaryLayer(CVectorGeoLayer* layer, CVectorLayerStorage* target)
{
    if (!layer || !target) return CGisError::Error(3, u"CVectorLoader::SaveTemporaryLayer, layer == 0 || storage == 0");
    auto* t = dynamic_cast<CVectorLayerStorageFile*>(target);
    if (!t || target->m_storageType != CVectorLayerStorage::STORAGE_FILE)
        return CGisError::Error(1001, u"CVectorLoader::SaveTemporaryLayer, %i", target->m_storageType);
    if (!CheckLayerRequiredFields(layer)) return CGisError::Cancelled();
    CBusyScope busy(m_busy, 10117, 10120, false);
    return WriteLayerToNewFiles(layer, t->m_path, nullptr, t->m_mapHeader.GetNextObjectId(), false);
}

CGisError* CVectorLoader::SaveLayerCopyToFile(CVectorGeoLayer* layer, const QString& basePath,
                                              const CGeoProjectionNamed* projection)
{
    if (!layer || !layer->m_layerStorage || basePath.isEmpty())
        return CGisError::Error(3, u"CVectorLoader::SaveLayerCopyToFile, layer == 0 || path is empty");
    CVectorLayerStorageFile* s = FileStorage(layer);
    if (!s) return CGisError::Error(1001, u"CVectorLoader::SaveLayerCopyToFile, %i", layer->m_layerStorage->m_storageType);
    if (!s->IsTemporary() && SameLayerFiles(s->m_path, basePath))
        return CGisError::Error(3, u"CVectorLoader::SaveLayerCopyToFile, the copy would replace the layer, %ls", basePath);
    const bool reproject = projection && *static_cast<const CGeoProjection*>(projection) !=
                                             *static_cast<const CGeoProjection*>(&layer->m_projection);
    CBusyScope busy(m_busy, 10117, 10120, false);
    return WriteLayerToNewFiles(layer, basePath, projection, layer->m_layerStorage->GetMaxObjectId(), reproject);
}

// ---- Binary stream -----------------------------------------------------------------------

CGisError* CVectorLoader::SaveLayerToBinaryStream(CVectorGeoLayer* layer, int flags, CGrowBuffer* buffer)
{
    flags &= STREAM_MAP | STREAM_TAB;
    if (!flags) return nullptr;
    if (!layer || !buffer) return CGisError::Error(3, u"CVectorLoader::SaveLayerToBinaryStream, layer == 0 || buffer == 0");
    constexpr auto kInvalid = CGrowBuffer::kInvalidHandle;
    buffer->InitStream();
    uint8_t* room = nullptr;
    if (CGisError* e = buffer->GetFreeSpaceAndFlush(kInvalid, layerstream::kHeaderSize, &room)) return e;
    layerstream::WriteHeader(room, uint32_t(flags));
    if (flags & STREAM_TAB) {
        const int size = layer->m_attrDescription.GetFileSize();
        if (size < 8 || uint32_t(size) > kMaxRecordSize)
            return CGisError::Error(5, u"CVectorLoader::SaveLayerToBinaryStream, attribute description too large, layer %ls",
                                    layer->m_name);
        if (CGisError* e = buffer->GetFreeSpaceAndFlush(kInvalid, size, &room)) return e;
        layer->m_attrDescription.WriteToFileFormat(reinterpret_cast<char*>(room), size);
    }
    PrepareForLayerLoad(layer);
    std::vector<CVectorObjIndex*> entries;
    layer->ForEachEntry([&](CVectorObjIndex* e) { entries.push_back(e); });
    for (CVectorObjIndex* e : entries)
        if (CGisError* err = AddObjectToLoad(e)) return err;
    CGisError* error = nullptr;
    for (;;) {
        CVectorObjIndex** first = nullptr;
        int n = 0;
        if ((error = LoadObjects(&first, &n, flags)) || n == 0) break;
        for (int i = 0; i < n && !error; ++i) {
            CVectorObjIndex* e = first[i];
            CVectorObject* object = e->m_object;
            if (!object) continue;
            if ((flags & STREAM_MAP) && e->m_mapPosition && !(e->m_flags & (VOI_MAP_DELETED | VOI_FREE)) &&
                (e->m_flags & VOI_MAP_LOADED)) {
                const int64_t wide = object->GetMapFileSize();
                if ((error = CheckRecordSize(layer, e->m_uid, wide, u"CVectorLoader::SaveLayerToBinaryStream"))) break;
                const int size = int(wide);
                if ((error = buffer->GetFreeSpaceAndFlush(kInvalid, size, &room))) break;
                object->WriteToFileFormat(reinterpret_cast<char*>(room), size);
            }
            if ((flags & STREAM_TAB) && e->m_tabPosition && !(e->m_flags & (VOI_TAB_DELETED | VOI_FREE)) &&
                object->m_attributes && (e->m_flags & VOI_TAB_LOADED)) {
                const int64_t wide = object->m_attributes->GetFileSize();
                if ((error = CheckRecordSize(layer, e->m_uid, wide, u"CVectorLoader::SaveLayerToBinaryStream"))) break;
                const int size = int(wide);
                if ((error = buffer->GetFreeSpaceAndFlush(kInvalid, size, &room))) break;
                std::memset(room, 0, size_t(size));
                object->m_attributes->WriteToFileFormat(reinterpret_cast<char*>(room), size, e);
                Put<uint32_t>(room + 4, kTabRow | layerstream::kRowBit);
            }
        }
        if (error) break;
    }
    FinalizeLayerLoad();
    return error;
}

CGisError* CVectorLoader::LoadLayerFromBinaryStream(CVectorGeoLayer* layer, int flags, CGrowBuffer* buffer, void* source)
{
    if (!flags) return nullptr;
    if (!layer || !buffer) return CGisError::Error(3, u"CVectorLoader::LoadLayerFromBinaryStream, layer == 0 || buffer == 0");
    CVectorLayerStorageFile* s = FileStorage(layer);
    if (!layer->m_layerStorage || !layer->m_layerStorage->IsTemporary())
        return CGisError::Error(3, u"CVectorLoader::LoadLayerFromBinaryStream, layer must have temporary storage");
    CVectorRendererGDIPlus renderer;
    layerstream::CLayerStreamReader reader(buffer->GetBuffer(), buffer->GetCurrentDataSize());
    uint32_t streamFlags = 0;
    const uint8_t* description = nullptr;
    uint32_t descriptionSize = 0;
    if (CGisError* e = reader.ReadHeader(&streamFlags, &description, &descriptionSize)) return e;
    if (description && (flags & STREAM_TAB)) {
        if (CGisError* e = layer->m_attrDescription.ReadFromFileFormat(reinterpret_cast<const char*>(description),
                                                                       descriptionSize))
            return e;
    }
    int64_t largest = 0;
    bool any = false;
    std::vector<uint8_t> row;
    for (;;) {
        const uint8_t* record = nullptr;
        uint32_t size = 0, type = 0;
        if (CGisError* e = reader.Next(&record, &size, &type)) return e;
        if (!record) break;
        if (size < 16) return CGisError::Error(5, u"CVectorLoader::LoadLayerFromBinaryStream, invalid binary data size");
        const int64_t uid = Get<int64_t>(record + 8);
        // The next UID is one above the largest: a stream that leaves no room for it is not ours.
        if (uid == INT64_MAX) return CGisError::Error(4, u"CVectorLoader::LoadLayerFromBinaryStream, invalid binary data");
        if (!any || uid > largest) largest = uid;
        any = true;
        try {
            if (type & layerstream::kRowBit) {
                if (!(flags & STREAM_TAB)) continue;
                row.assign(record, record + size);
                Put<uint32_t>(row.data() + 4, kTabRow);
                CVectorObjIndex* entry = layer->GetObjectById(uid);
                CVectorObject* object = nullptr;
                if (entry) {
                    if (CGisError* e = layer->LoadObject(entry, CVectorObject::PART_TAB)) return e;
                    object = entry->m_object;
                } else {
                    object = layer->CreateNewObject(uid, source, CVectorObject::PART_TAB);
                    if (!object) return CGisError::Error(4, u"CVectorLoader::LoadLayerFromBinaryStream, invalid binary data");
                    entry = object->m_entry;
                    entry->m_object = object;
                    m_cache->AddObject(object, false);
                }
                if (!object) return CGisError::Error(4, u"CVectorLoader::LoadLayerFromBinaryStream, invalid binary data");
                if (!object->m_attributes) {
                    object->m_attributes = new CAttributes(&layer->m_attrDescription);
                    entry->m_flags |= VOI_TAB_LOADED | VOI_TAB_MODIFIED;
                    entry->m_tabPosition = -1;
                }
                if (CGisError* e = object->m_attributes->ReadFromFileFormat(reinterpret_cast<const char*>(row.data()), size,
                                                                            object))
                    return e;
                m_cache->ObjectChanged(object);
            } else {
                if (!(flags & STREAM_MAP)) continue;
                CVectorObject* object = layer->CreateNewObject(uid, source, flags);
                if (!object) return CGisError::Error(4, u"CVectorLoader::LoadLayerFromBinaryStream, invalid binary data");
                CVectorObjIndex* entry = object->m_entry;
                entry->m_object = object;
                if (CGisError* e = object->ReadFromFileFormat(reinterpret_cast<const char*>(record), size)) {
                    layer->DeleteObjectIndex(entry);
                    return e;
                }
                object->m_uid = uid;
                entry->CalcTextPrimitivesAndMinMax(&renderer);
                m_cache->AddObject(object, true);
            }
        } catch (const std::bad_alloc&) {
            return CGisError::OutOfMemory();
        }
    }
    if (s) {
        s->m_mapHeader.SetNextObjectId(any ? largest + 1 : 1);
        s->m_tabHeader.SetNextObjectId(any ? largest + 1 : 1);
    }
    return nullptr;
}
