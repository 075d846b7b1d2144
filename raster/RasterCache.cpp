/*
 * Holds raster blocks in a doubly linked list with the latest used at the head and keeps the sum
 * of their GetSize charges in m_total. Blocks enter at the head, return there through ObjectUsed
 * and are purged from the tail once the total passes the limit. Linking and charging are separate
 * steps: linkHead and unlink leave m_total alone, and their callers adjust it. A purged block's
 * owner is told before the memory goes; the destructor and DeleteAllBlocksInRaster tell nobody.
 */
#include "raster/RasterCache.h"

#include "raster/RasterBase.h"

#include <algorithm>
#include <cstring>
#include <new>

CRasterCacheBlock::~CRasterCacheBlock() { delete[] m_pData; }

CRasterCache::CRasterCache(int maxSize, int blockSize)
    : m_maxSize(std::max(maxSize, 0)), m_blockSize(blockSize > 0 ? blockSize : kDefaultBlockSize)
{
}

CRasterCache::~CRasterCache()
{
    CRasterCacheBlock* b = m_pHead;
    while (b) {
        CRasterCacheBlock* next = b->m_pNext;
        delete b;
        b = next;
    }
    m_pHead = m_pTail = nullptr;
    m_total = 0;
}

void CRasterCache::linkHead(CRasterCacheBlock* block)
{
    block->m_pPrev = nullptr;
    block->m_pNext = m_pHead;
    if (m_pHead) m_pHead->m_pPrev = block;
    m_pHead = block;
    if (!m_pTail) m_pTail = block;
}

void CRasterCache::unlink(CRasterCacheBlock* block)
{
    if (block->m_pPrev) block->m_pPrev->m_pNext = block->m_pNext;
    else if (m_pHead == block) m_pHead = block->m_pNext;
    if (block->m_pNext) block->m_pNext->m_pPrev = block->m_pPrev;
    else if (m_pTail == block) m_pTail = block->m_pPrev;
    block->m_pPrev = block->m_pNext = nullptr;
}

// The owner is told first, while the block is still linked and its data still readable. The charge
// comes off before the delete, since GetSize needs the block alive.
void CRasterCache::drop(CRasterCacheBlock* block, bool notify)
{
    if (notify && block->m_pOwner) block->m_pOwner->Notice_DeleteCacheBlock(block);
    unlink(block);
    m_total -= block->GetSize();
    delete block;
}

CRasterCacheBlock* CRasterCache::GetCacheBlock(CRasterBase* owner, int index, int size, bool critical,
                                               uint8_t granule, bool exact)
{
    if (size < 0) return nullptr;
    int64_t n = size;
    if (n > m_blockSize && !exact) n = m_blockSize;
    if (granule < 1) granule = 1;
    // 65536 bytes with a granule of 3 become 65535, so no group of three is split.
    n -= n % granule;

    CRasterCacheBlock* block = nullptr;
    if (IsCacheFull() && m_pTail && !m_pTail->m_pinned && int64_t(m_pTail->m_length) == n) {
        // The steady state of a scrolled raster: the oldest block of the same length is reused.
        block = m_pTail;
        if (block->m_pOwner) block->m_pOwner->Notice_DeleteCacheBlock(block);
        unlink(block);
        linkHead(block);
    } else {
        BYTE* data = new (std::nothrow) BYTE[size_t(n ? n : 1)];
        if (!data) return nullptr;
        block = new (std::nothrow) CRasterCacheBlock(data, uint32_t(n));
        if (!block) {
            delete[] data;
            return nullptr;
        }
        m_total += block->GetSize();
        linkHead(block);
        // Pinned while purging: a block larger than the whole limit would otherwise be freed
        // before it is returned.
        block->m_pinned = true;
        Purge();
        block->m_pinned = false;
    }
    block->m_pOwner = owner;
    block->m_index = index;
    block->m_critical = critical;
    return block;
}

void CRasterCache::AddCacheBlock(CRasterCacheBlock* block)
{
    if (!block) return;
    m_total += block->GetSize();
    linkHead(block);
    const bool pinned = block->m_pinned;
    block->m_pinned = true;
    Purge();
    block->m_pinned = pinned;
}

void CRasterCache::ObjectUsed(CRasterCacheBlock* block)
{
    // A block that is not the head and has no predecessor is not in the list and is left alone.
    if (!block || block == m_pHead || !block->m_pPrev) return;
    unlink(block);
    linkHead(block);
}

void CRasterCache::DeleteCacheBlock(CRasterCacheBlock* block, bool notify)
{
    if (block) drop(block, notify);
}

void CRasterCache::DeleteAllBlocksInRaster(CRasterBase* owner)
{
    CRasterCacheBlock* b = m_pHead;
    while (b) {
        CRasterCacheBlock* next = b->m_pNext;
        if (b->m_pOwner == owner) drop(b, false);
        b = next;
    }
}

CRasterCacheBlock* CRasterCache::ResizeBlock(CRasterCacheBlock* block, uint32_t length)
{
    if (!block) return nullptr;
    // The new memory is taken before the old is freed, so a failure leaves the block as it was.
    BYTE* data = new (std::nothrow) BYTE[length ? length : 1];
    if (!data) return nullptr;
    if (block->m_pData) std::memcpy(data, block->m_pData, std::min(block->m_length, length));
    const int before = block->GetSize();
    delete[] block->m_pData;
    block->m_pData = data;
    block->m_length = length;
    m_total += block->GetSize() - before;
    return block;
}

void CRasterCache::SetMaxSize(int maxSize)
{
    m_maxSize = std::max(maxSize, 0);
    Purge();
}

void CRasterCache::Purge()
{
    // The search starts again at the tail after each drop, so no list pointer is kept across the
    // owner's notice. If only pinned blocks remain, the total stays above the limit.
    while (m_total > m_maxSize) {
        CRasterCacheBlock* b = m_pTail;
        while (b && b->m_pinned) b = b->m_pPrev;
        if (!b) return;
        drop(b, true);
    }
}
