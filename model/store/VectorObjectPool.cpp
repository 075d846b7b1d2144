/*
 * Memory is handed out raw from free lists whose links lie inside the free memory itself, and an
 * empty list is refilled by cutting up one new block. Records and pieces have separate lists and
 * counts but share one lock and one end test. Blocks go back to the heap only in the destructor,
 * which runs from whichever call finds the pool abandoned with nothing left out.
 */
#include "model/store/VectorObjectPool.h"

#include "model/objects/VectorObject.h"

#include <algorithm>
#include <new>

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

// A free record holds its list link in the same bytes an object would use, so the list costs no
// memory per object.
union CVectorObjectPool::SRecord {
    SRecord* next;
    alignas(CVectorObject) unsigned char bytes[sizeof(CVectorObject)];
};

CVectorObjectPool::~CVectorObjectPool()
{
    for (SRecord* block : m_blocks) {
        // Free records are still poisoned here, so the whole block is made accessible before the
        // heap takes it back.
        POOL_UNPOISON(block, sizeof(SRecord) * kRecordsPerBlock);
        delete[] block;
    }
    for (char* block : m_pieceBlocks) {
        POOL_UNPOISON(block, kPieceBlockBytes);
        ::operator delete[](block, std::align_val_t(kPieceStep));
    }
}

size_t CVectorObjectPool::RecordSize() { return sizeof(SRecord); }

void* CVectorObjectPool::Allocate()
{
    std::lock_guard lock(m_lock);
    if (!m_free) {
        // The list grows by one block at a time up to a few thousand blocks (measured: the freed
        // lists leave the heap so that the allocator keeps the layer's memory for the next
        // load), then by doubling.
        const size_t n = m_blocks.size();
        // Reserving first means push_back can't throw once the block exists, which would leak it.
        // If new throws, the pool is unchanged.
        m_blocks.reserve(n < 4096 ? n + 1 : 2 * n);
        auto* block = new SRecord[kRecordsPerBlock];
        m_blocks.push_back(block);
        for (size_t i = 0; i < kRecordsPerBlock; ++i) block[i].next = i + 1 < kRecordsPerBlock ? &block[i + 1] : nullptr;
        m_free = block;
        POOL_POISON(block, sizeof(SRecord) * kRecordsPerBlock);
    }
    SRecord* r = m_free;
    // The link can be read only after the record is unpoisoned.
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
        // The link is written before the record is poisoned; the other way round, the sanitizer
        // would report this write.
        r->next = m_free;
        POOL_POISON(r, sizeof(SRecord));
        m_free = r;
        --m_inUse;
        last = LastOut();
    }
    // The inner scope has released m_lock by now; deleting inside it would make the guard unlock
    // freed memory.
    if (last) delete this;
}

// The owner must not touch the pool after this call, as it may already be deleted. Records and
// pieces still out are released as before.
void CVectorObjectPool::Abandon()
{
    bool last = false;
    {
        std::lock_guard lock(m_lock);
        m_abandoned = true;
        last = LastOut();
    }
    if (last) delete this;
}

void* CVectorObjectPool::AllocatePiece(size_t bytes)
{
    // Sizes 1 to 16 give class 0, 17 gives 1 and 512 gives 31; 0 counts as 1. From 513 on the
    // class is 32, which is kClasses, and the call throws.
    const size_t c = (std::max<size_t>(bytes, 1) - 1) / kPieceStep;
    if (c >= kClasses) throw std::bad_alloc();
    const size_t size = (c + 1) * kPieceStep;
    std::lock_guard lock(m_lock);
    SPiece*& head = m_freePieces[c];
    if (!head) {
        m_pieceBlocks.reserve(m_pieceBlocks.size() + 1);
        auto* block = static_cast<char*>(::operator new[](kPieceBlockBytes, std::align_val_t(kPieceStep)));
        m_pieceBlocks.push_back(block);
        // A tail too short for a piece stays unused: at 48 bytes a block gives 1365 pieces and
        // leaves 16 bytes over.
        const size_t n = kPieceBlockBytes / size;
        for (size_t i = 0; i < n; ++i)
            reinterpret_cast<SPiece*>(block + i * size)->next = i + 1 < n ? reinterpret_cast<SPiece*>(block + (i + 1) * size) : nullptr;
        head = reinterpret_cast<SPiece*>(block);
        POOL_POISON(block, kPieceBlockBytes);
    }
    SPiece* piece = head;
    POOL_UNPOISON(piece, size);
    head = piece->next;
    ++m_piecesInUse;
    return piece;
}

// The class is worked out again from bytes, as nothing in the piece records it. Another size could
// put the piece on the wrong list.
void CVectorObjectPool::ReleasePiece(void* p, size_t bytes)
{
    const size_t c = (std::max<size_t>(bytes, 1) - 1) / kPieceStep;
    bool last = false;
    {
        std::lock_guard lock(m_lock);
        auto* piece = static_cast<SPiece*>(p);
        piece->next = m_freePieces[c];
        POOL_POISON(piece, (c + 1) * kPieceStep);
        m_freePieces[c] = piece;
        --m_piecesInUse;
        last = LastOut();
    }
    if (last) delete this;
}

size_t CVectorObjectPool::GetPiecesInUse() const
{
    std::lock_guard lock(m_lock);
    return m_piecesInUse;
}

size_t CVectorObjectPool::GetPieceBlockBytes() const
{
    std::lock_guard lock(m_lock);
    return m_pieceBlocks.size() * kPieceBlockBytes;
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
