#include "model/store/VectorObjectPool.h"

#include "model/objects/VectorObject.h"

union CVectorObjectPool::SRecord {
    SRecord* next;
    alignas(CVectorObject) unsigned char bytes[sizeof(CVectorObject)];
};

CVectorObjectPool::~CVectorObjectPool()
{
    for (SRecord* block : m_blocks) delete[] block;
}

void* CVectorObjectPool::Allocate()
{
    std::lock_guard lock(m_lock);
    if (!m_free) {
        m_blocks.reserve(m_blocks.size() + 1);
        auto* block = new SRecord[kRecordsPerBlock];
        for (size_t i = 0; i < kRecordsPerBlock; ++i) block[i].next = i + 1 < kRecordsPerBlock ? &block[i + 1] : nullptr;
        m_free = block;
        m_blocks.push_back(block);
    }
    SRecord* r = m_free;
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
