// The records of one layer's loaded objects, carved from large blocks: a freed object's record
// goes back to the pool for the next load, and the blocks are freed whole once the layer is
// closed and the last object from them is gone (an object may outlive its layer).
#pragma once
#include <cstddef>
#include <mutex>
#include <vector>

class CVectorObjectPool {
public:
    static constexpr size_t kRecordsPerBlock = 512;

    CVectorObjectPool() = default;
    CVectorObjectPool(const CVectorObjectPool&) = delete;
    CVectorObjectPool& operator=(const CVectorObjectPool&) = delete;

    // A record for one CVectorObject; throws std::bad_alloc.
    void* Allocate();
    void Release(void* record);
    // The owner is gone: the pool deletes itself with its last record (at once when none is out).
    void Abandon();

    size_t GetBlockCount() const;
    size_t GetRecordsInUse() const;

private:
    ~CVectorObjectPool();
    union SRecord;

    mutable std::mutex m_lock;
    std::vector<SRecord*> m_blocks;  // owned, kRecordsPerBlock records each
    SRecord* m_free = nullptr;
    size_t m_inUse = 0;
    bool m_abandoned = false;
};
