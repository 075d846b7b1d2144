#include "model/store/VectorLoaderUnpack.h"

#include "foundation/lzw/LZWDecoderAsm.h"
#include "model/index/VectorObjIndex.h"
#include "model/store/LayerFileFormat.h"
#include "model/store/RandomAccessFile.h"
#include "model/store/VectorLayerStorage.h"
#include "model/store/VectorLoader.h"

#include <algorithm>
#include <cstring>

using namespace layerfile;

namespace {

// Larger records are left to the load: a damaged size word must not make a worker allocate much.
constexpr uint32_t kLargestAhead = 0x100000;
// Chunks in flight per worker.
constexpr int kSlotsPerWorker = 3;
// Fewer entries than this are loaded on the loading thread alone.
constexpr int kLeastEntries = 2 * CPackedRecordsAhead::kChunk;

size_t Align16(size_t n) { return (n + 15) & ~size_t(15); }

}  // namespace

std::unique_ptr<CPackedRecordsAhead> CPackedRecordsAhead::Start(CVectorLayerStorageFile* storage,
                                                                CVectorObjIndex* const* list, int first, int end,
                                                                int threads, int64_t window)
{
    if (threads < 2 || end - first < kLeastEntries || !storage || !storage->m_hMapFile.IsOpen() || !storage->m_hMapMapping)
        return nullptr;
    std::unique_ptr<CPackedRecordsAhead> ahead(new CPackedRecordsAhead(storage, first, end, window));
    const int workers = threads - 1;
    ahead->m_slots.resize(size_t(std::min(workers * kSlotsPerWorker, ahead->m_chunks)));
    for (int c = 0; c < int(ahead->m_slots.size()); ++c) {
        ahead->Prepare(ahead->m_slots[size_t(c)], list, c);
        ahead->m_slots[size_t(c)].state = EState::Queued;
    }
    try {
        for (int w = 0; w < workers; ++w) ahead->m_workers.emplace_back([a = ahead.get()] { a->Work(); });
    } catch (...) {
        // Fewer threads than asked: those started do the work.
    }
    if (ahead->m_workers.empty()) return nullptr;
    return ahead;
}

CPackedRecordsAhead::CPackedRecordsAhead(CVectorLayerStorageFile* storage, int first, int end, int64_t window)
    : m_storage(storage), m_fileName(storage->FilePath(kMapExt)), m_window(window), m_first(first), m_end(end),
      m_chunks((end - first + kChunk - 1) / kChunk)
{
}

CPackedRecordsAhead::~CPackedRecordsAhead()
{
    {
        std::lock_guard lock(m_lock);
        m_stop = true;
    }
    m_queued.notify_all();
    for (std::thread& t : m_workers) t.join();
}

void CPackedRecordsAhead::Prepare(SSlot& slot, CVectorObjIndex* const* list, int chunk)
{
    slot.chunk = chunk;
    const int from = m_first + chunk * kChunk, to = std::min(m_end, from + kChunk);
    slot.jobs.resize(size_t(to - from));
    for (int i = from; i < to; ++i) {
        const CVectorObjIndex* e = list[i];
        SJob& job = slot.jobs[size_t(i - from)];
        const bool wanted = e && e->m_mapPosition && !(e->m_flags & (VOI_MAP_LOADED | VOI_MAP_SPILLED));
        job = {wanted ? e : nullptr, wanted ? e->m_mapPosition : 0, 0, 0, 0, false};
    }
}

void CPackedRecordsAhead::Work()
{
    CRandomAccessFile reader(&m_storage->m_hMapFile, m_storage->m_hMapMapping.get(), m_storage->m_mapFileSize, m_fileName,
                             plat::kShareReadWrite, m_window);
    reader.SetQuiet(true);
    CLZWDecoderAsm decoder;
    std::unique_lock lock(m_lock);
    for (;;) {
        if (m_stop) return;
        SSlot* next = nullptr;
        for (SSlot& s : m_slots)
            if (s.state == EState::Queued && (!next || s.chunk < next->chunk)) next = &s;
        if (!next) {
            m_queued.wait(lock);
            continue;
        }
        next->state = EState::Working;
        lock.unlock();
        Unpack(*next, reader, decoder);
        lock.lock();
        next->state = EState::Done;
        m_done.notify_all();
    }
}

void CPackedRecordsAhead::Unpack(SSlot& slot, CRandomAccessFile& reader, CLZWDecoderAsm& decoder)
{
    const int64_t fileSize = reader.GetFileSize();
    size_t at = 0;
    for (SJob& job : slot.jobs) {
        if (!job.entry) continue;
        CGisError* e = nullptr;
        const uint8_t* frame = reader.PeekAt(job.position, 12, &e);
        if (!frame) continue;
        const uint32_t size = Get<uint32_t>(frame), type = Get<uint32_t>(frame + 4), plain = Get<uint32_t>(frame + 8);
        if (type != kMapPacked || size <= kMinPackedRecord || size > kMaxRecordSize || (size & 3) ||
            int64_t(size) > fileSize - job.position || plain < kMinObjectRecord || plain > kLargestAhead || (plain & 3))
            continue;
        const uint8_t* record = reader.PeekAt(job.position, size, &e);
        if (!record) continue;
        const size_t need = at + plain + CLZWDecoderAsm::kOutputSlack;
        if (need > slot.capacity) {
            const size_t capacity = std::max(need, slot.capacity * 2);
            std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[capacity]);
            if (!grown) continue;
            if (at) std::memcpy(grown.get(), slot.out.get(), at);
            slot.out = std::move(grown);
            slot.capacity = capacity;
        }
        uint8_t* out = slot.out.get() + at;
        if (!decoder.DecodeQuiet(record + 12, int64_t(size) - 12, out, plain)) continue;
        if (Get<uint32_t>(out) != plain || Get<uint32_t>(out + 4) != kMapObject) continue;
        job.size = size;
        job.plain = plain;
        job.offset = at;
        job.ok = true;
        at += Align16(plain);
    }
}

void CPackedRecordsAhead::Reach(CVectorObjIndex* const* list, int index)
{
    m_index = index;
    if (index < m_first || index >= m_end) return;
    const int chunk = (index - m_first) / kChunk;
    if (chunk <= m_current) return;
    // The chunks behind go back to the workers with the chunks after those in flight.
    const int nSlots = int(m_slots.size());
    std::unique_lock lock(m_lock);
    for (int c = m_current; c < chunk; ++c) {
        SSlot& slot = m_slots[size_t(c % nSlots)];
        if (slot.chunk != c) continue;
        m_done.wait(lock, [&] { return slot.state != EState::Working; });
        slot.state = EState::Free;
        const int refill = c + nSlots;
        if (refill < m_chunks) {
            lock.unlock();
            Prepare(slot, list, refill);
            lock.lock();
            slot.state = EState::Queued;
            m_queued.notify_one();
        }
    }
    m_current = chunk;
    m_resolved = false;
}

void CPackedRecordsAhead::Resolve()
{
    m_resolved = true;
    m_ready = false;
    SSlot& slot = m_slots[size_t(m_current % int(m_slots.size()))];
    std::unique_lock lock(m_lock);
    if (slot.chunk != m_current) return;
    // Not begun: the load unpacks this chunk itself rather than wait.
    if (slot.state == EState::Queued) slot.state = EState::Loader;
    m_done.wait(lock, [&] { return slot.state != EState::Working; });
    m_ready = slot.state == EState::Done;
}

const uint8_t* CPackedRecordsAhead::Take(const CVectorObjIndex* entry, int64_t position, uint32_t size, uint32_t plain)
{
    if (m_index < m_first || m_index >= m_end || (m_index - m_first) / kChunk != m_current) return nullptr;
    if (!m_resolved) Resolve();
    if (!m_ready) return nullptr;
    const SSlot& slot = m_slots[size_t(m_current % int(m_slots.size()))];
    const SJob& job = slot.jobs[size_t(m_index - m_first - m_current * kChunk)];
    if (!job.ok || job.entry != entry || job.position != position || job.size != size || job.plain != plain) return nullptr;
    return slot.out.get() + job.offset;
}

int CVectorLoader::ThreadsFor(int setting)
{
    return setting ? setting : int(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
}
