/*
 * Unpacks packed geometry records on worker threads while the loading thread walks the same
 * request list. Start cuts the range into chunks, fills a ring of slots with the first ones and
 * starts the workers. Reach, called with rising indexes, frees the slots behind and refills them
 * with later chunks; Take then hands out a finished record or null. Once the workers run, a slot's
 * state changes under one lock and says which side may touch its contents, so jobs and output are
 * themselves used without the lock. A record that fails a check here is left unmarked for the
 * load.
 */
#include "model/store/VectorLoaderUnpack.h"

#include "foundation/lzw/LZWDecoderAsm.h"
#include "model/index/VectorObjIndex.h"
#include "model/store/LayerFileFormat.h"
#include "model/store/VectorLayerStorage.h"
#include "model/store/VectorLoader.h"

#include <algorithm>
#include <climits>
#include <new>
#include <cstring>

using namespace layerfile;

namespace {

// Larger records are left to the load: a damaged size word must not make a worker allocate much.
constexpr uint32_t kLargestAhead = 0x100000;
// The records of a chunk are copied out of the view in one piece when their frames start
// within this many bytes; the piece reaches this far past the last frame.
constexpr int64_t kLargestSpan = 0x400000;
// A last record that is longer than this tail is copied on its own in Unpack.
constexpr int64_t kSpanTail = 0x10000;
// Chunks in flight per worker.
constexpr int kSlotsPerWorker = 3;
// Fewer entries than this are loaded on the loading thread alone.
constexpr int kLeastEntries = 2 * CPackedRecordsAhead::kChunk;

// Rounds up to a multiple of 16: 16 stays 16, 17 gives 32.
size_t Align16(size_t n) { return (n + 15) & ~size_t(15); }

}  // namespace

std::unique_ptr<CPackedRecordsAhead> CPackedRecordsAhead::Start(CVectorLayerStorageFile* storage,
                                                                const CLoadRequestList& list, int first, int end,
                                                                int threads)
{
    // The loading thread is counted, so 2 threads mean one worker. With chunks of 256, the
    // smallest range accepted is 512 entries.
    if (threads < 2 || end - first < kLeastEntries || !storage || !storage->m_hMapFile.IsOpen() || !storage->m_hMapMapping ||
        storage->m_mapFileSize <= 0)
        return nullptr;
    std::unique_ptr<CPackedRecordsAhead> ahead;
    const int workers = threads - 1;
    try {
        ahead.reset(new CPackedRecordsAhead(first, end));
        if (ahead->m_view.Map(storage->m_hMapMapping->Fd(), 0, storage->m_mapFileSize) != plat::FileError::None)
            return nullptr;
        ahead->m_fileSize = storage->m_mapFileSize;
        ahead->m_list = list;
        ahead->m_list.Seek(first);
        // 4 threads give 3 workers and up to 9 slots; a range of 600 entries has 3 chunks and so
        // gets 3 slots.
        ahead->m_slots.resize(size_t(std::min(workers * kSlotsPerWorker, ahead->m_chunks)));
        // No worker exists yet, so the slots are filled without the lock.
        for (int c = 0; c < int(ahead->m_slots.size()); ++c) {
            ahead->Prepare(ahead->m_slots[size_t(c)], c);
            ahead->m_slots[size_t(c)].state = EState::Queued;
        }
    } catch (const std::bad_alloc&) {
        return nullptr;  // the load unpacks every record itself
    }
    try {
        for (int w = 0; w < workers; ++w) {
            {
                std::lock_guard lock(ahead->m_lock);
                // Counted before the thread starts, because a worker that gets no decoder lowers
                // the count itself.
                ++ahead->m_live;
            }
            // The raw pointer stays valid: the object does not move when its unique_ptr does, and
            // its destructor joins the workers.
            ahead->m_workers.emplace_back([a = ahead.get()] { a->Work(); });
        }
    } catch (...) {
        // Fewer threads than asked: those started do the work.
        std::lock_guard lock(ahead->m_lock);
        ahead->m_live = int(ahead->m_workers.size());
    }
    if (ahead->m_workers.empty()) return nullptr;
    // The first chunk is needed at once: a worker has begun it before the load goes on.
    std::unique_lock lock(ahead->m_lock);
    ahead->m_done.wait(lock, [&] { return ahead->m_slots[0].state != EState::Queued || ahead->m_live == 0; });
    lock.unlock();
    return ahead;
}

// The chunk count rounds up: 600 entries make (600 + 255) / 256 = 3 chunks, the last with 88
// entries.
CPackedRecordsAhead::CPackedRecordsAhead(int first, int end)
    : m_first(first), m_end(end), m_chunks((end - first + kChunk - 1) / kChunk)
{
}

CPackedRecordsAhead::~CPackedRecordsAhead()
{
    {
        // Set under the lock, so a worker cannot miss it between its test of m_stop and its wait.
        // A worker busy with a chunk finishes that chunk first, and join waits for it.
        std::lock_guard lock(m_lock);
        m_stop = true;
    }
    m_queued.notify_all();
    for (std::thread& t : m_workers) t.join();
}

// Runs without the lock, so no worker may have the slot: it is either filled before the threads
// start or in state Free, which workers pass over.
void CPackedRecordsAhead::Prepare(SSlot& slot, int chunk)
{
    const int from = m_first + chunk * kChunk, to = std::min(m_end, from + kChunk);
    slot.jobs.resize(size_t(to - from));
    slot.chunk = chunk;
    if (m_list.Index() != from) m_list.Seek(from);
    for (int i = from; i < to; ++i, m_list.Advance()) {
        const CVectorObjIndex* e = m_list.Current();
        SJob& job = slot.jobs[size_t(i - from)];
        const bool wanted = e && e->m_mapPosition && !(e->m_flags & (VOI_MAP_LOADED | VOI_MAP_SPILLED));
        // The position is noted here, on the loading thread; workers use the job and do not read
        // the index entry.
        job = {wanted ? e : nullptr, wanted ? e->m_mapPosition : 0, 0, 0, 0, false};
    }
}

void CPackedRecordsAhead::Work()
{
    std::vector<uint8_t> packed;
    std::unique_ptr<CLZWDecoderAsm> decoder;
    try {
        decoder = std::make_unique<CLZWDecoderAsm>();
    } catch (const std::bad_alloc&) {
        decoder.reset();
    }
    std::unique_lock lock(m_lock);
    if (!decoder) {
        // The other workers and the load do the work.
        --m_live;
        m_done.notify_all();
        return;
    }
    for (;;) {
        if (m_stop) return;
        SSlot* next = nullptr;
        // The lowest chunk goes first, as the load will need it soonest.
        for (SSlot& s : m_slots)
            if (s.state == EState::Queued && (!next || s.chunk < next->chunk)) next = &s;
        if (!next) {
            ++m_waiting;
            // Waking without work is harmless: the loop tests m_stop and looks through the slots
            // again.
            m_queued.wait(lock);
            --m_waiting;
            continue;
        }
        next->state = EState::Working;
        // Start waits for slot 0 to leave Queued.
        if (next == &m_slots[0]) m_done.notify_all();
        // Unpacking runs unlocked; the Working state makes Reach and Resolve wait before they
        // touch this slot.
        lock.unlock();
        Unpack(*next, packed, *decoder);
        lock.lock();
        next->state = EState::Done;
        m_done.notify_all();
    }
}

void CPackedRecordsAhead::Unpack(SSlot& slot, std::vector<uint8_t>& packed, CLZWDecoderAsm& decoder)
{
    // Each guarded copy costs a system call: the chunk's records come in one copy when they lie
    // close together, as a save writes them.
    int64_t lo = INT64_MAX, hi = -1;
    for (const SJob& job : slot.jobs)
        if (job.entry) {
            lo = std::min(lo, job.position);
            hi = std::max(hi, job.position);
        }
    if (hi < 0) return;
    int64_t spanAt = 0, spanLength = 0;
    if (lo >= 0 && hi - lo <= kLargestSpan) {
        // Cut at the end of the file: with lo 1000, hi 5000 and a file of 6000 bytes, 5000 bytes
        // are copied instead of 69536.
        spanLength = std::min(hi + kSpanTail, m_fileSize) - lo;
        try {
            if (packed.size() < size_t(spanLength)) packed.resize(size_t(spanLength));
        } catch (const std::bad_alloc&) {
            spanLength = 0;
        }
        // With the length back at 0 no record lies inside the span, and each is copied on its own
        // below.
        if (spanLength > 0 && m_view.Copy(packed.data(), lo, size_t(spanLength)) != plat::FileError::None) spanLength = 0;
        spanAt = lo;
    }
    std::vector<uint8_t> single;  // a record outside the span
    size_t at = 0;
    for (SJob& job : slot.jobs) {
        if (!job.entry) continue;
        const uint8_t* frame = nullptr;
        uint8_t own[12];
        if (job.position >= spanAt && job.position + 12 <= spanAt + spanLength) {
            frame = packed.data() + (job.position - spanAt);
        } else if (job.position >= 0 && job.position <= m_fileSize - 12 &&
                   m_view.Copy(own, job.position, sizeof own) == plat::FileError::None) {
            frame = own;
        } else {
            continue;
        }
        // The frame holds the packed size, the type and the unpacked size. They are checked before
        // they size a copy or an allocation.
        const uint32_t size = Get<uint32_t>(frame), type = Get<uint32_t>(frame + 4), plain = Get<uint32_t>(frame + 8);
        if (type != kMapPacked || size <= kMinPackedRecord || size > kMaxRecordSize || (size & 3) ||
            int64_t(size) > m_fileSize - job.position || plain < kMinObjectRecord || plain > kLargestAhead || (plain & 3))
            continue;
        const uint8_t* record = nullptr;
        try {
            if (job.position + int64_t(size) <= spanAt + spanLength) {
                record = packed.data() + (job.position - spanAt);
            } else {
                single.resize(size);
                if (m_view.Copy(single.data(), job.position, size) != plat::FileError::None) continue;
                record = single.data();
            }
            // The slack is extra room the decoder asks for behind the unpacked bytes. Growing
            // moves earlier records, which is why jobs keep offsets and not pointers.
            const size_t need = at + plain + CLZWDecoderAsm::kOutputSlack;
            if (need > slot.capacity) {
                const size_t capacity = std::max(need, slot.capacity * 2);
                std::unique_ptr<uint8_t[]> grown(new uint8_t[capacity]);
                if (at) std::memcpy(grown.get(), slot.out.get(), at);
                slot.out = std::move(grown);
                slot.capacity = capacity;
            }
        } catch (const std::bad_alloc&) {
            continue;  // the load unpacks it
        }
        uint8_t* out = slot.out.get() + at;
        if (!decoder.DecodeQuiet(record + 12, int64_t(size) - 12, out, plain)) continue;
        // The unpacked record starts with its own size and type, which must agree with the frame.
        if (Get<uint32_t>(out) != plain || Get<uint32_t>(out + 4) != kMapObject) continue;
        job.size = size;
        job.plain = plain;
        job.offset = at;
        job.ok = true;
        // Moved on only after success, so the next record overwrites the output of a failed one.
        at += Align16(plain);
    }
}

void CPackedRecordsAhead::Reach(int index)
{
    m_index = index;
    // The index is kept even when out of range, so that Take then returns null.
    if (index < m_first || index >= m_end) return;
    const int chunk = (index - m_first) / kChunk;
    if (chunk <= m_current) return;
    // The chunks behind go back to the workers with the chunks after those in flight.
    const int nSlots = int(m_slots.size());
    std::unique_lock lock(m_lock);
    // With 9 slots, going from chunk 0 to chunk 1 refills slot 0 with chunk 9. Chunks the load
    // skipped are recycled the same way.
    for (int c = m_current; c < chunk; ++c) {
        SSlot& slot = m_slots[size_t(c % nSlots)];
        if (slot.chunk != c) continue;
        m_done.wait(lock, [&] { return slot.state != EState::Working; });
        // Free keeps workers away while Prepare rewrites the jobs with the lock released.
        slot.state = EState::Free;
        const int refill = c + nSlots;
        if (refill < m_chunks) {
            lock.unlock();
            bool prepared = true;
            try {
                Prepare(slot, refill);
            } catch (const std::bad_alloc&) {
                prepared = false;  // the load unpacks that chunk itself
            }
            lock.lock();
            if (!prepared) continue;
            slot.state = EState::Queued;
            // Waking a worker is a system call: only when the awake ones have more than a chunk each.
            if (m_waiting > 0) {
                int queued = 0;
                for (const SSlot& s : m_slots) queued += s.state == EState::Queued;
                // With 3 live workers and 2 waiting, one is awake: a single queued chunk is left
                // to it, a second one wakes another worker.
                if (queued > m_live - m_waiting) m_queued.notify_one();
            }
        }
    }
    m_current = chunk;
    m_resolved = false;
}

// Called at the first Take in a chunk, so a chunk from which nothing is taken is not waited for
// here.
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

// The returned pointer holds until Reach moves to a later chunk, when the slot may be refilled and
// its output overwritten.
const uint8_t* CPackedRecordsAhead::Take(const CVectorObjIndex* entry, int64_t position, uint32_t* size, uint32_t* plain)
{
    if (m_index < m_first || m_index >= m_end || (m_index - m_first) / kChunk != m_current) return nullptr;
    if (!m_resolved) Resolve();
    if (!m_ready) return nullptr;
    const SSlot& slot = m_slots[size_t(m_current % int(m_slots.size()))];
    // With m_first 100, index 400 lies in chunk 1 and is job 400 - 100 - 256 = 44.
    const SJob& job = slot.jobs[size_t(m_index - m_first - m_current * kChunk)];
    // The entry may have got another position since Prepare noted it; the load must then read the
    // record itself.
    if (!job.ok || job.entry != entry || job.position != position) return nullptr;
    *size = job.size;
    *plain = job.plain;
    return slot.out.get() + job.offset;
}

int CVectorLoader::ThreadsFor(int setting)
{
    // hardware_concurrency may return 0 when the count is unknown, which becomes 1; 16 becomes 8.
    // A setting other than 0 is taken as it is, without the cap.
    return setting ? setting : int(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
}
