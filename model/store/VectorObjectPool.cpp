#include "model/store/VectorObjectPool.h"

#include "model/objects/VectorObject.h"

// Under the address sanitizer a record is unreadable while it is free, as freed heap is.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELTA_POOL_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VELTA_POOL_ASAN 1
#endif
#ifdef VELTA_POOL_ASAN
#include <sanitizer/asan_interface.h>
#define POOL_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define POOL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define POOL_POISON(p, n) ((void)(p), (void)(n))
#define POOL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

union CVectorObjectPool::SRecord {
    SRecord* next;
    alignas(CVectorObject) unsigned char bytes[sizeof(CVectorObject)];
};

CVectorObjectPool::~CVectorObjectPool()
{
    for (SRecord* block : m_blocks) {
        POOL_UNPOISON(block, sizeof(SRecord) * kRecordsPerBlock);
        delete[] block;
    }
}

void* CVectorObjectPool::Allocate()
{
    std::lock_guard lock(m_lock);
    if (!m_free) {
        // The list grows by one block at a time up to a few thousand blocks (measured: the freed
        // lists leave the heap so that the allocator keeps the layer's memory for the next
        // load), then by doubling.
        const size_t n = m_blocks.size();
        m_blocks.reserve(n < 4096 ? n + 1 : 2 * n);
        auto* block = new SRecord[kRecordsPerBlock];
        m_blocks.push_back(block);
        for (size_t i = 0; i < kRecordsPerBlock; ++i) block[i].next = i + 1 < kRecordsPerBlock ? &block[i + 1] : nullptr;
        m_free = block;
        POOL_POISON(block, sizeof(SRecord) * kRecordsPerBlock);
    }
    SRecord* r = m_free;
    POOL_UNPOISON(r, sizeof(SRecord));
    m_free = r->next;
    ++m_inUse;
    return r;
}

void CVectorObjectPool::Release(void* record)
{
    bool last = false;
    {
        std::lock_guard lock(m_lock);
        auto* r = static_cast<SRecord*>(record);
        r->next = m_free;
        POOL_POISON(r, sizeof(SRecord));
        m_free = r;
        last = --m_inUse == 0 && m_abandoned;
    }
    if (last) delete this;
}

void CVectorObjectPool::Abandon()
{
    bool last = false;
    {
        std::lock_guard lock(m_lock);
        m_abandoned = true;
        last = m_inUse == 0;
    }
    if (last) delete this;
}

size_t CVectorObjectPool::GetBlockCount() const
{
    std::lock_guard lock(m_lock);
    return m_blocks.size();
}

size_t CVectorObjectPool::GetRecordsInUse() const
{
    std::lock_guard lock(m_lock);
    return m_inUse;
}
