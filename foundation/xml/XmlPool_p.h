// Record blocks of a parse (internal header). A large document's nodes, attributes and their
// lists are cut from 256 KiB blocks; each record is still destroyed on its own, and a block is
// freed when its last record is, so records handed out of the tree keep their block alive.
#pragma once
#include "foundation/xml/XmlText.h"

#include <cstddef>
#include <cstdint>

namespace xmlp {

class RecordPool {
public:
    static constexpr unsigned kBlockShift = 18;
    static constexpr size_t kBlock = size_t(1) << kBlockShift;
    static constexpr size_t kHeadSize = 64;
    // Texts below this many units are parsed into ordinary heap records.
    static constexpr qsizetype kMinText = qsizetype(1) << 17;

    RecordPool() = default;
    RecordPool(const RecordPool&) = delete;
    RecordPool& operator=(const RecordPool&) = delete;
    ~RecordPool();

    // n bytes (a multiple of 8) in the current block for that many records, each freed on its
    // own, or null when they cannot be had there.
    void* allocate(size_t n, int64_t records = 1)
    {
        if (m_left < n && !refill(n)) return nullptr;
        void* p = m_next;
        m_next += n;
        m_left -= n;
        m_count += records;
        return p;
    }

    template <class T>
    T* make()
    {
        static_assert(sizeof(T) % 8 == 0);
        void* p = allocate(sizeof(T));
        return p ? new (p) T : new T;
    }

private:
    bool refill(size_t n);
    void retire();

    void* m_block = nullptr;
    char* m_next = nullptr;
    size_t m_left = 0;
    int64_t m_count = 0;
};

}  // namespace xmlp
