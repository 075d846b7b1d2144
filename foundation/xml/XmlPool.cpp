/*
 * Manages the aligned blocks behind RecordPool and decides when each goes back to the system.
 * refill maps a block, marks its span in a process-wide bitmap and starts its counter at a large
 * bias; allocate then mostly just moves a pointer. ReleaseRecord lowers the counter and retire
 * takes the bias away, so whichever brings it to zero, on whatever thread, unmaps the block.
 * InRecordBlock answers from the bitmap alone, without touching the memory asked about.
 */
#include "foundation/xml/XmlPool_p.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <sanitizer/asan_interface.h>
#include <sys/mman.h>

namespace xmlp {

namespace {

// Which 256 KiB spans of the address space are record blocks: one bit per span, in leaves of
// 2^14 bits made on first use and kept for the life of the process.
constexpr unsigned kAddressBits = 47;
constexpr unsigned kLeafBits = 14;
constexpr size_t kLeafWords = (size_t(1) << kLeafBits) / 64;
// 47 - 18 - 14 leaves 15 bits, so 32768 entries; a leaf takes 2 KiB and covers 4 GiB.
constexpr size_t kTopEntries = size_t(1) << (kAddressBits - RecordPool::kBlockShift - kLeafBits);

std::atomic<std::atomic<uint64_t>*> g_top[kTopEntries];

struct BlockHead {
    std::atomic<int64_t> live;  // records still alive, plus kBias while a parse fills the block
};
static_assert(sizeof(BlockHead) <= RecordPool::kHeadSize);

constexpr int64_t kBias = int64_t(1) << 40;

std::atomic<size_t> g_bytes{0};

// One block on a block-size boundary, mapped directly (an aligned heap allocation would hold
// twice the block), or null.
void* mapBlock()
{
    const size_t k = RecordPool::kBlock;
    // Twice the size is sure to contain an aligned block. With a at 0x10000, b is 0x40000: 0x30000
    // bytes are cut before it and 0x10000 after.
    void* m = mmap(nullptr, 2 * k, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return nullptr;
    const auto a = reinterpret_cast<uintptr_t>(m);
    const uintptr_t b = (a + k - 1) & ~(k - 1);
    if (b > a) munmap(m, b - a);
    if (b + k < a + 2 * k) munmap(reinterpret_cast<void*>(b + k), a + 2 * k - (b + k));
    g_bytes.fetch_add(k, std::memory_order_relaxed);
    return reinterpret_cast<void*>(b);
}

void unmapBlock(void* b)
{
    // Poison belongs to the address, not the mapping: left in place, it would make a later mapping
    // here read as freed memory.
    ASAN_UNPOISON_MEMORY_REGION(b, RecordPool::kBlock);
    munmap(b, RecordPool::kBlock);
    g_bytes.fetch_sub(RecordPool::kBlock, std::memory_order_relaxed);
}

std::atomic<uint64_t>* leafFor(uintptr_t a, bool make)
{
    std::atomic<std::atomic<uint64_t>*>& slot = g_top[(a >> RecordPool::kBlockShift) >> kLeafBits];
    std::atomic<uint64_t>* leaf = slot.load(std::memory_order_acquire);
    if (leaf || !make) return leaf;
    auto* fresh = static_cast<std::atomic<uint64_t>*>(std::calloc(kLeafWords, sizeof(uint64_t)));
    if (!fresh) return nullptr;
    // If another thread installed its leaf first, the failed exchange loads that one into leaf and
    // this copy is freed.
    if (slot.compare_exchange_strong(leaf, fresh, std::memory_order_acq_rel)) return fresh;
    std::free(fresh);
    return leaf;
}

void mark(uintptr_t a, bool on)
{
    // The leaf must exist already; refill makes it before marking.
    std::atomic<uint64_t>* leaf = leafFor(a, false);
    const size_t bit = (a >> RecordPool::kBlockShift) & ((size_t(1) << kLeafBits) - 1);
    const uint64_t m = uint64_t(1) << (bit & 63);
    if (on) leaf[bit >> 6].fetch_or(m, std::memory_order_release);
    else leaf[bit >> 6].fetch_and(~m, std::memory_order_release);
}

BlockHead* headOf(const void* p)
{
    return reinterpret_cast<BlockHead*>(reinterpret_cast<uintptr_t>(p) & ~(RecordPool::kBlock - 1));
}

void dropBlock(BlockHead* h)
{
    // The bit goes while the address is still ours: once unmapped, another thread could map a
    // block there and have its new bit cleared.
    mark(reinterpret_cast<uintptr_t>(h), false);
    h->~BlockHead();
    unmapBlock(h);
}

}  // namespace

size_t RecordBlockBytes() noexcept { return g_bytes.load(std::memory_order_relaxed); }

bool InRecordBlock(const void* p) noexcept
{
    const auto a = reinterpret_cast<uintptr_t>(p);
    if (a >> kAddressBits) return false;
    const std::atomic<uint64_t>* leaf = g_top[(a >> RecordPool::kBlockShift) >> kLeafBits].load(std::memory_order_acquire);
    if (!leaf) return false;
    const size_t bit = (a >> RecordPool::kBlockShift) & ((size_t(1) << kLeafBits) - 1);
    return (leaf[bit >> 6].load(std::memory_order_acquire) >> (bit & 63)) & 1;
}

void ReleaseRecord(const void* p, size_t size) noexcept
{
    // Under the address checker a freed record reads as freed memory until its block goes.
    ASAN_POISON_MEMORY_REGION(p, size);
    BlockHead* h = headOf(p);
    if (h->live.fetch_sub(1, std::memory_order_acq_rel) == 1) dropBlock(h);
}

RecordPool::~RecordPool() { retire(); }

void RecordPool::retire()
{
    if (!m_block) return;
    auto* h = static_cast<BlockHead*>(m_block);
    m_block = nullptr;
    // After 1000 records with 400 released, live is kBias - 400 and give is kBias - 1000, which
    // leaves 600. With all released the two are equal and the block goes now.
    const int64_t give = kBias - m_count;
    if (h->live.fetch_sub(give, std::memory_order_acq_rel) == give) dropBlock(h);
}

bool RecordPool::refill(size_t n)
{
    // Refused before retire, so an oversized request leaves the current block in use.
    if (n > kBlock - kHeadSize) return false;
    retire();
    void* b = mapBlock();
    if (!b) return false;
    const auto a = reinterpret_cast<uintptr_t>(b);
    if ((a >> kAddressBits) || !leafFor(a, true)) {
        unmapBlock(b);
        return false;
    }
    new (b) BlockHead{kBias};
    mark(a, true);
    m_block = b;
    m_next = static_cast<char*>(b) + kHeadSize;
    m_left = kBlock - kHeadSize;
    m_count = 0;
    return true;
}

}  // namespace xmlp
