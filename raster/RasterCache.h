// The engine's one least-recently-used cache of decoded raster blocks, shared by every raster
// reader and bounded by the sum of the blocks' charged sizes.
#pragma once
#include "platform/win/WinTypes.h"

#include <cstdint>

class CRasterBase;

// One block of the cache: memory charged with its size, tagged with the reader that filled it.
class CRasterCacheBlock {
public:
    CRasterBase* m_pOwner = nullptr;
    int m_index = 0;          // the owner's number: a slot of its block table or a restore record
    uint32_t m_length = 0;    // bytes of data
    int m_state = 0;          // kept for the owner; a critical block's restore-point count
    bool m_critical = false;  // the owner saves it before it is dropped
    bool m_pinned = false;    // must not be dropped now
    BYTE* m_pData = nullptr;  // owned
    CRasterCacheBlock* m_pPrev = nullptr;  // toward the most recently used end
    CRasterCacheBlock* m_pNext = nullptr;

    CRasterCacheBlock() = default;
    // A block that takes over data (new[] of length bytes).
    CRasterCacheBlock(BYTE* data, uint32_t length) : m_length(length), m_pData(data) {}
    virtual ~CRasterCacheBlock();
    // The block shares nothing: a copy would free the data twice.
    CRasterCacheBlock(const CRasterCacheBlock&) = delete;
    CRasterCacheBlock& operator=(const CRasterCacheBlock&) = delete;

    // The data plus the block object itself; block types with more fields charge their own size.
    virtual int GetSize() const { return int(m_length + sizeof(CRasterCacheBlock)); }
};

class CRasterCache {
public:
    static constexpr int kDefaultMaxSize = 268435456;  // "RasterCacheSize"
    static constexpr int kDefaultBlockSize = 65536;    // "RasterElementCacheSize"

    CRasterCache(int maxSize = kDefaultMaxSize, int blockSize = kDefaultBlockSize);
    // Frees every block without telling the owners.
    ~CRasterCache();
    CRasterCache(const CRasterCache&) = delete;
    CRasterCache& operator=(const CRasterCache&) = delete;

    // A block of size bytes (the block size at most unless exact, rounded down to a multiple of
    // granule) at the head; its data is not cleared. Null when memory ran out.
    CRasterCacheBlock* GetCacheBlock(CRasterBase* owner, int index, int size, bool critical, uint8_t granule,
                                     bool exact);
    // Takes over a block a reader made, charges it, puts it at the head and purges.
    void AddCacheBlock(CRasterCacheBlock* block);
    void ObjectUsed(CRasterCacheBlock* block);
    void DeleteCacheBlock(CRasterCacheBlock* block, bool notify);
    // Every block of one owner, without telling it.
    void DeleteAllBlocksInRaster(CRasterBase* owner);
    // New data of the new length keeping the first bytes; the total follows, no purge.
    CRasterCacheBlock* ResizeBlock(CRasterCacheBlock* block, uint32_t length);

    void SetMaxSize(int maxSize);
    void SetBlockSize(int blockSize) { m_blockSize = blockSize > 0 ? blockSize : kDefaultBlockSize; }
    int GetMaxCacheSize() const { return m_maxSize; }
    int GetBlockSize() const { return m_blockSize; }
    int64_t GetTotalSize() const { return m_total; }
    bool IsCacheFull() const { return m_total > m_maxSize; }
    CRasterCacheBlock* GetHead() const { return m_pHead; }
    CRasterCacheBlock* GetTail() const { return m_pTail; }
    // Drops blocks from the tail until the total fits; pinned blocks stay.
    void Purge();

private:
    void linkHead(CRasterCacheBlock* block);
    void unlink(CRasterCacheBlock* block);
    void drop(CRasterCacheBlock* block, bool notify);

    CRasterCacheBlock* m_pHead = nullptr;
    CRasterCacheBlock* m_pTail = nullptr;
    int64_t m_total = 0;
    int m_maxSize;
    int m_blockSize;
};
