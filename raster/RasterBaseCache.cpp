// The reader's side of the raster block cache: slotCount of decoded block rows, the notifications
// of dropped blocks, and the restore-point file of critical blocks.
#include "core/GisMain.h"
#include "core/settings/GisSettings.h"
#include "foundation/error/GisError.h"
#include "raster/RasterBase.h"
#include "raster/RasterCache.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

using namespace Qt::StringLiterals;

// Splits the block rows into cache slots of about one cache block each. m_bytesPerBlockRow must be
// set first; impossible sizes are reported as out of memory. A cache block of 65536 bytes and rows
// of 1000 bytes give 66 rows per slot, and 1000 block rows then need 16 slots.
CGisError* CRasterBase::CreateBlockTable(int64_t totalBlockRows, int restoreCount)
{
    FreeBlockTable();
    if (m_bytesPerBlockRow <= 0 || totalBlockRows < 0 || restoreCount < 0) return CGisError::OutOfMemory();
    int64_t blockSize = m_pCache ? m_pCache->GetBlockSize() : CRasterCache::kDefaultBlockSize;
    if (!m_pCache) {
        if (CGisMain* gis = CGisMain::GetGisMain(); gis && gis->GetSettings())
            blockSize = int64_t(std::clamp<uint64_t>(gis->GetSettings()->RasterElementCacheSize, 1, INT_MAX));
    }
    const int64_t rows = std::max<int64_t>(1, (blockSize + m_bytesPerBlockRow - 1) / m_bytesPerBlockRow);
    m_rowsPerSlot = int(std::min<int64_t>(rows, INT_MAX));
    const int64_t slotCount = (totalBlockRows + m_rowsPerSlot - 1) / m_rowsPerSlot;
    // At least one element is allocated, so the table of an empty raster is not null, and the
    // trailing parentheses start each slot as null, meaning not loaded.
    m_pBlockTable.reset(new (std::nothrow) CRasterCacheBlock*[size_t(std::max<int64_t>(slotCount, 1))]());
    m_pRestore.reset(new (std::nothrow) SRestoreRecord[size_t(std::max(restoreCount, 1))]());
    if (!m_pBlockTable || !m_pRestore) {
        FreeBlockTable();
        return CGisError::OutOfMemory();
    }
    // The counts are set after both allocations succeed, since the other methods use them as
    // bounds for the arrays.
    m_slotCount = slotCount;
    m_totalBlockRows = totalBlockRows;
    m_restoreCount = restoreCount;
    return nullptr;
}

// The blocks belong to the cache and are not freed here. With the counts at zero, a later notice
// about a dropped block finds its index out of range and is ignored.
void CRasterBase::FreeBlockTable()
{
    m_pBlockTable.reset();
    m_pRestore.reset();
    m_slotCount = 0;
    m_restoreCount = 0;
    m_totalBlockRows = 0;
    m_rowsPerSlot = 0;
}

// Numbers rows block after block and returns the address of the point's own pixel, loading its
// slot on a miss. With blocks of 256 by 256, 4 across and 66 rows per slot, point (300, 520) is in
// column 1 and block 9, so k = 8 + 256 * 9 = 2312, which is row 2 of slot 35, 44 pixels in. The
// address is good while the cache keeps the block.
BYTE* CRasterBase::GetCachePointer(POINT* point)
{
    if (!point || !m_pCache || !m_pBlockTable || !m_blockWidth || !m_blockHeight || m_rowsPerSlot <= 0) return nullptr;
    if (point->x < 0 || point->y < 0) return nullptr;
    const uint64_t column = uint64_t(point->x) / m_blockWidth;
    // A column past the right edge would otherwise run on into the first block of the next row of
    // blocks.
    if (column >= m_blocksAcross) return nullptr;
    const uint64_t blockIndex = column + uint64_t(point->y) / m_blockHeight * m_blocksAcross;
    const int64_t k = int64_t(uint64_t(point->y) % m_blockHeight + uint64_t(m_blockHeight) * blockIndex);
    if (k < 0 || k >= m_totalBlockRows) return nullptr;
    const int64_t slot = k / m_rowsPerSlot;

    CRasterCacheBlock* block = m_pBlockTable[slot];
    if (!block) {
        const int64_t size = m_bytesPerBlockRow * m_rowsPerSlot + CLZWDecoderAsm::kOutputSlack;
        if (size > INT_MAX) return nullptr;
        block = m_pCache->GetCacheBlock(this, int(std::min<int64_t>(slot, INT_MAX)), int(size), false, 1, true);
        if (!block) return nullptr;
        int64_t row = slot * m_rowsPerSlot;
        int64_t filled = 0;
        // A slot need not line up with blocks, so it is filled in runs. With 66 rows per slot and
        // blocks 256 high, slot 3 takes rows 198 to 255 of block 0 and then 8 rows of block 1. The
        // last slot may end early.
        while (filled < m_rowsPerSlot && row < m_totalBlockRows) {
            const uint32_t first = uint32_t(row % m_blockHeight);
            const int64_t count = std::min<int64_t>(m_blockHeight - first, m_rowsPerSlot - filled);
            BYTE* destination = block->m_pData + filled * m_bytesPerBlockRow;
            // Unpacking can ask the cache for more blocks, as GetNewCriticalBlock does, and the
            // pin keeps this one in place while destination points into it.
            block->m_pinned = true;
            // Rows that do not decode read as zeros.
            if (UnPackCacheBlock(uint32_t(row / m_blockHeight), first, uint32_t(count), destination))
                std::memset(destination, 0, size_t(count * m_bytesPerBlockRow));
            block->m_pinned = false;
            filled += count;
            row += count;
        }
        // Entered once the rows are filled; Notice_DeleteCacheBlock sets the slot back to null.
        m_pBlockTable[slot] = block;
    }
    m_pCache->ObjectUsed(block);
    return block->m_pData + int64_t(uint64_t(point->x) % m_blockWidth) * m_bytesPerPixel +
           (k % m_rowsPerSlot) * m_bytesPerBlockRow;
}

void CRasterBase::Notice_DeleteCacheBlock(CRasterCacheBlock* block)
{
    if (!block) return;
    // The index of a critical block counts restore records, not slots, so it must not reach the
    // slot table.
    if (block->m_critical) {
        Notice_DeleteCriticalCacheBlock(block);
        return;
    }
    if (block->m_index >= 0 && block->m_index < m_slotCount && m_pBlockTable[block->m_index] == block)
        m_pBlockTable[block->m_index] = nullptr;
}

// Saves a critical block before it is lost, if it holds more than the saved copy. The record
// changes only after a successful write, so a failed one leaves the earlier copy in use.
void CRasterBase::Notice_DeleteCriticalCacheBlock(CRasterCacheBlock* block)
{
    if (!block || block->m_index < 0 || block->m_index >= m_restoreCount) return;
    SRestoreRecord& r = m_pRestore[block->m_index];
    if (block->m_state > r.m_savedState && !CheckTempFile()) {
        // Worked out after CheckTempFile, which may have cleared the records. A block longer than
        // the saved one goes to the end of the file, otherwise the old place is overwritten: with
        // 4096 bytes saved at offset 0 and the end at 4096, a block of 8192 goes to 4096 and moves
        // the end to 12288.
        const bool atEnd = int64_t(r.m_savedSize) < int64_t(block->m_length);
        const int64_t position = atEnd ? m_restoreFileEnd : r.m_offset;
        if (m_restoreFile.WriteExactAt(position, block->m_pData, block->m_length)) {
            r.m_savedState = block->m_state;
            if (atEnd) {
                m_restoreFileEnd += block->m_length;
                r.m_savedSize = int(block->m_length);
                r.m_offset = position;
            }
        }
    }
    if (r.m_pBlock == block) r.m_pBlock = nullptr;
}

// Brings back the saved copy, or a zeroed block when there is none or it cannot be read.
CRasterCacheBlock* CRasterBase::RestoreCriticalCasheBlock(uint32_t index)
{
    if (int64_t(index) >= m_restoreCount || !m_pCache) return nullptr;
    const int saved = m_pRestore[index].m_savedSize;
    CheckTempFile();
    CRasterCacheBlock* block = m_pCache->GetCacheBlock(this, int(index), saved, true, 1, true);
    SRestoreRecord& r = m_pRestore[index];
    r.m_pBlock = block;
    if (!block) return nullptr;
    // The size is compared again because CheckTempFile may have cleared the record, and making
    // room for the new block may have saved a longer copy; the buffer was sized for the old value.
    if (saved != 0 && m_restoreFile.IsOpen() && r.m_savedSize == saved &&
        m_restoreFile.ReadExactAt(r.m_offset, block->m_pData, saved)) {
        block->m_state = r.m_savedState;
        return block;
    }
    if (block->m_length) std::memset(block->m_pData, 0, block->m_length);
    return block;
}

// Reopens the file that CloseTempFile closed, or creates one. Null means it is ready for use.
CGisError* CRasterBase::CheckTempFile()
{
    if (!m_restoreFilePath.isEmpty() && !m_restoreFile.IsOpen()) {
        if (m_restoreFile.Open(m_restoreFilePath, plat::kFileReadWrite, plat::kShareRead,
                               plat::FileCreate::OpenExisting) != plat::FileError::None) {
            // The saved copies went with the old file, so the records must forget them before a
            // new file takes its place.
            for (int i = 0; i < m_restoreCount; ++i) {
                m_pRestore[i].m_savedSize = 0;
                m_pRestore[i].m_savedState = 0;
                m_pRestore[i].m_offset = 0;
            }
            m_restoreFilePath.clear();
        }
    }
    if (!m_restoreFilePath.isEmpty() && m_restoreFile.IsOpen()) return nullptr;
    m_restoreFilePath = CGisMain::GetTempFileNameW(u"gisLZWRestorePoints"_s, &m_restoreFile, plat::kFileReadWrite,
                                                   plat::kShareRead);
    if (m_restoreFilePath.isEmpty()) {
        RError(104, u"CRasterBase::CheckTempFile, %s can't create temporary file", m_fileName);
        return RGisError();
    }
    m_restoreFileEnd = 0;
    return nullptr;
}

// ---- The decoder's view ---------------------------------------------------------------------

BYTE* CRasterBase::CRestoreBlockView::GetData() { return m_pBlock ? m_pBlock->m_pData : nullptr; }
int CRasterBase::CRestoreBlockView::GetSize() const { return m_pBlock ? int(m_pBlock->m_length) : 0; }
// This amount becomes m_state, which Notice_DeleteCriticalCacheBlock compares to decide whether
// the block is worth saving.
void CRasterBase::CRestoreBlockView::SetUsedAmount(int used)
{
    if (m_pBlock) m_pBlock->m_state = used;
}

// One view serves all blocks, so each call with a block redirects the pointer returned before. The
// decoder must finish with one block before asking for the next.
CLZWRestoreBlock* CRasterBase::viewOf(CRasterCacheBlock* block)
{
    if (!block) return nullptr;
    m_restoreView.m_pBlock = block;
    return &m_restoreView;
}

CLZWRestoreBlock* CRasterBase::GetAttachedBlock(int index)
{
    if (index < 0 || index >= m_restoreCount) return nullptr;
    return viewOf(m_pRestore[index].m_pBlock);
}

bool CRasterBase::HasSavedBlock(int index, int* savedCount)
{
    if (index < 0 || index >= m_restoreCount || m_pRestore[index].m_savedSize <= 0) return false;
    // The count is the used amount recorded with the copy, not its size in bytes.
    if (savedCount) *savedCount = m_pRestore[index].m_savedState;
    return true;
}

CLZWRestoreBlock* CRasterBase::RestoreCriticalBlock(int index)
{
    return index < 0 ? nullptr : viewOf(RestoreCriticalCasheBlock(uint32_t(index)));
}

CLZWRestoreBlock* CRasterBase::GetNewCriticalBlock(int index, int bytes)
{
    if (index < 0 || index >= m_restoreCount || !m_pCache) return nullptr;
    CRasterCacheBlock* block = m_pCache->GetCacheBlock(this, index, bytes, true, 1, true);
    m_pRestore[index].m_pBlock = block;
    // At zero, a block dropped before SetUsedAmount does not replace an existing saved copy.
    if (block) block->m_state = 0;
    return viewOf(block);
}

void CRasterBase::BlockUsed(CLZWRestoreBlock* block)
{
    // The cast holds because viewOf makes every block handed to the decoder here.
    if (block && m_pCache) m_pCache->ObjectUsed(static_cast<CRestoreBlockView*>(block)->m_pBlock);
}
