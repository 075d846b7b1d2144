// The raster block cache: recycling, purging, sizes; the reader's slots and restore points.
#include "RasterTestSupport.h"

#include "core/settings/GisSettings.h"
#include "platform/file/File.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace {

class RasterCacheTest : public CRasterEngineTest {};

int Charge(int length) { return length + int(sizeof(CRasterCacheBlock)); }

TEST_F(RasterCacheTest, SizesAndGranules)
{
    CRasterCache cache(1 << 30, 65536);
    CTestRaster owner(nullptr);
    struct {
        int size;
        uint8_t granule;
        bool exact;
        uint32_t length;
    } rows[] = {
        {100000, 1, false, 65536}, {100000, 1, true, 100000}, {65536, 3, false, 65535},
        {10, 4, true, 8},          {0, 1, false, 0},
    };
    int64_t total = 0;
    for (const auto& row : rows) {
        CRasterCacheBlock* b = cache.GetCacheBlock(&owner, 5, row.size, true, row.granule, row.exact);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->m_length, row.length) << row.size;
        EXPECT_EQ(b->m_pOwner, &owner);
        EXPECT_EQ(b->m_index, 5);
        EXPECT_TRUE(b->m_critical);
        EXPECT_FALSE(b->m_pinned);
        EXPECT_EQ(cache.GetHead(), b);
        total += Charge(int(row.length));
    }
    EXPECT_EQ(cache.GetTotalSize(), total);
    EXPECT_TRUE(owner.m_notices.empty());
    cache.DeleteAllBlocksInRaster(&owner);
}

TEST_F(RasterCacheTest, TailRecyclingAndPinning)
{
    CTestRaster a(nullptr), b(nullptr);
    // Room for two blocks of 1000 bytes.
    CRasterCache cache(2 * Charge(1000), 65536);
    CRasterCacheBlock* first = cache.GetCacheBlock(&a, 1, 1000, false, 1, false);
    first->m_state = 42;
    CRasterCacheBlock* second = cache.GetCacheBlock(&b, 2, 1000, false, 1, false);
    EXPECT_FALSE(cache.IsCacheFull());
    EXPECT_EQ(cache.GetTail(), first);
    // Over the maximum with a third block of another length: the tail is dropped, its owner told.
    CRasterCacheBlock* third = cache.GetCacheBlock(&b, 3, 500, false, 1, false);
    ASSERT_EQ(a.m_notices.size(), 1u);
    EXPECT_EQ(a.m_notices[0], first);
    EXPECT_EQ(cache.GetTail(), second);
    EXPECT_EQ(cache.GetTotalSize(), Charge(1000) + Charge(500));

    // Fill past the maximum with a pinned head; then a block of the tail's length recycles it.
    cache.SetMaxSize(Charge(1000));
    // second was dropped by SetMaxSize (tail first) until the total fits.
    ASSERT_EQ(b.m_notices.size(), 1u);
    EXPECT_EQ(b.m_notices[0], second);
    CRasterCacheBlock* big = cache.GetCacheBlock(&a, 4, 1000, false, 1, false);
    EXPECT_NE(big, third);
    // Over the maximum now? third (500) was dropped to make room: one block is left.
    EXPECT_EQ(cache.GetTail(), big);
    cache.SetMaxSize(0);
    EXPECT_EQ(cache.GetTail(), nullptr) << "maximum 0 keeps nothing that is not pinned";

    // Maximum 0: a block lives until the next request; one of its length recycles it.
    CRasterCacheBlock* p = cache.GetCacheBlock(&a, 7, 300, false, 1, false);
    p->m_state = 9;
    a.m_notices.clear();
    CRasterCacheBlock* q = cache.GetCacheBlock(&b, 8, 300, true, 1, false);
    EXPECT_EQ(q, p) << "the same block object comes back at the head";
    ASSERT_EQ(a.m_notices.size(), 1u);
    EXPECT_EQ(a.m_notices[0], p);
    EXPECT_EQ(q->m_pOwner, &b);
    EXPECT_EQ(q->m_index, 8);
    EXPECT_TRUE(q->m_critical);
    EXPECT_EQ(q->m_state, 9) << "data and state stay as they were";
    EXPECT_EQ(cache.GetTotalSize(), Charge(300));

    // A pinned tail is not recycled: a new block is made and the pinned one stays.
    q->m_pinned = true;
    CRasterCacheBlock* r = cache.GetCacheBlock(&a, 9, 300, false, 1, false);
    EXPECT_NE(r, q);
    EXPECT_EQ(cache.GetTail(), q);
    EXPECT_EQ(cache.GetHead(), r);
    q->m_pinned = false;
    // A block of another length drops both.
    cache.GetCacheBlock(&a, 10, 100, false, 1, false);
    EXPECT_EQ(cache.GetTotalSize(), Charge(100));

    // Moving to the head, deleting with and without notice.
    CRasterCache c2(1 << 20, 65536);
    CRasterCacheBlock* x = c2.GetCacheBlock(&a, 1, 10, false, 1, false);
    CRasterCacheBlock* y = c2.GetCacheBlock(&a, 2, 10, false, 1, false);
    c2.ObjectUsed(x);
    EXPECT_EQ(c2.GetHead(), x);
    EXPECT_EQ(c2.GetTail(), y);
    a.m_notices.clear();
    c2.DeleteCacheBlock(y, true);
    ASSERT_EQ(a.m_notices.size(), 1u);
    c2.DeleteCacheBlock(x, false);
    EXPECT_EQ(a.m_notices.size(), 1u);
    EXPECT_EQ(c2.GetTotalSize(), 0);
    cache.DeleteAllBlocksInRaster(&a);
    cache.DeleteAllBlocksInRaster(&b);
}

TEST_F(RasterCacheTest, ResizeAndAddedBlocks)
{
    CTestRaster a(nullptr);
    CRasterCache cache(1 << 20, 65536);
    CRasterCacheBlock* b = cache.GetCacheBlock(&a, 1, 8, false, 1, true);
    std::memcpy(b->m_pData, "abcdefgh", 8);
    EXPECT_EQ(cache.ResizeBlock(b, 4), b);
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(b->m_pData), 4), "abcd");
    EXPECT_EQ(cache.GetTotalSize(), Charge(4));
    EXPECT_EQ(cache.ResizeBlock(nullptr, 4), nullptr);
    // A reader's own block: charged, at the head, and the purge spares it.
    auto* own = new CRasterCacheBlock(new BYTE[100], 100);
    own->m_pOwner = &a;
    cache.SetMaxSize(10);
    cache.AddCacheBlock(own);
    EXPECT_EQ(cache.GetHead(), own);
    EXPECT_EQ(cache.GetTail(), own) << "the older block went";
    EXPECT_EQ(cache.GetTotalSize(), Charge(100));
    EXPECT_FALSE(own->m_pinned);
    cache.DeleteAllBlocksInRaster(&a);
}

TEST_F(RasterCacheTest, CriticalBlocksAndTheRestoreFile)
{
    CRasterGeoLayer layer(m_gis.get());
    auto* r = new CTestRaster(&layer);
    ASSERT_EQ(r->GetBlockCache(), Cache());
    ASSERT_EQ(r->OpenFile(Write(u"lzw.tif"_s, QByteArray(16, 0))), nullptr);
    r->m_bytesPerBlockRow = 100;
    ASSERT_EQ(r->CreateBlockTable(10, 4), nullptr);

    // Restoring what was never saved: a zero-filled block of length 0.
    CRasterCacheBlock* never = r->RestoreCriticalCasheBlock(2);
    ASSERT_NE(never, nullptr);
    EXPECT_EQ(never->m_length, 0u);
    EXPECT_EQ(never->m_state, 0);
    EXPECT_TRUE(never->m_critical);
    EXPECT_EQ(r->RestoreCriticalCasheBlock(4), nullptr) << "beyond the records";
    const QString restorePath = r->GetTempFilePath();
    EXPECT_TRUE(QFileInfo(restorePath).fileName().startsWith(u"gisLZWRestorePoints"_s));
    EXPECT_TRUE(restorePath.endsWith(u".tmp"_s));

    // A critical block with 3 points, dropped: written once at the end of the file.
    CRasterCacheBlock* b = Cache()->GetCacheBlock(r, 1, 64, true, 1, true);
    std::memset(b->m_pData, 'A', 64);
    b->m_state = 3;
    const_cast<CRasterBase::SRestoreRecord*>(r->GetRestoreRecord(1))->m_pBlock = b;
    Cache()->DeleteCacheBlock(b, true);
    const CRasterBase::SRestoreRecord* rec = r->GetRestoreRecord(1);
    EXPECT_EQ(rec->m_pBlock, nullptr);
    EXPECT_EQ(rec->m_savedSize, 64);
    EXPECT_EQ(rec->m_savedState, 3);
    EXPECT_EQ(rec->m_offset, 0);
    EXPECT_EQ(plat::GetFileSize(restorePath), 64);

    // Another record goes after it.
    b = Cache()->GetCacheBlock(r, 3, 16, true, 1, true);
    std::memset(b->m_pData, 'C', 16);
    b->m_state = 1;
    Cache()->DeleteCacheBlock(b, true);
    EXPECT_EQ(r->GetRestoreRecord(3)->m_offset, 64);

    // Brought back, grown, dropped with a length not above its first copy: overwritten in place.
    r->CloseTempFile();  // the end of a draw; reopened on demand
    b = r->RestoreCriticalCasheBlock(1);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->m_length, 64u);
    EXPECT_EQ(b->m_state, 3);
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(b->m_pData), 64), QByteArray(64, 'A'));
    std::memset(b->m_pData, 'B', 64);
    b->m_state = 5;
    Cache()->DeleteCacheBlock(b, true);
    EXPECT_EQ(rec->m_offset, 0);
    EXPECT_EQ(rec->m_savedState, 5);
    EXPECT_EQ(plat::GetFileSize(restorePath), 80) << "no new copy";
    // Dropped again without new points: nothing is written.
    b = r->RestoreCriticalCasheBlock(1);
    std::memset(b->m_pData, 'Z', 64);
    Cache()->DeleteCacheBlock(b, true);
    b = r->RestoreCriticalCasheBlock(1);
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(b->m_pData), 64), QByteArray(64, 'B'));
    EXPECT_EQ(r->GetRestoreRecord(1)->m_pBlock, b);

    // The file lost between draws: the records are given up and a new file is made.
    r->CloseTempFile();
    ASSERT_EQ(plat::DeleteFile(restorePath), plat::FileError::None);
    Cache()->DeleteCacheBlock(b, true);  // state 5, not above the saved 5: nothing to write
    b = r->RestoreCriticalCasheBlock(1);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(r->GetRestoreRecord(1)->m_savedSize, 0);
    EXPECT_EQ(r->GetRestoreRecord(3)->m_savedSize, 0);
    const QString second = r->GetTempFilePath();
    EXPECT_TRUE(plat::FileExists(second));

    // Destruction: the reader's blocks leave the cache without notices; the file goes.
    Cache()->GetCacheBlock(r, 0, 500, false, 1, true);
    EXPECT_GT(Cache()->GetTotalSize(), 0);
    layer.m_pRaster = nullptr;
    delete r;
    EXPECT_EQ(Cache()->GetTotalSize(), 0);
    EXPECT_EQ(Cache()->GetHead(), nullptr);
    EXPECT_FALSE(plat::FileExists(second));
}

TEST_F(RasterCacheTest, SlotSpanningTwoStrips)
{
    CRasterGeoLayer layer(m_gis.get());
    CTestRaster* r = new CTestRaster(&layer);
    ASSERT_EQ(r->OpenFile(Write(u"s.tif"_s, QByteArray(16, 0))), nullptr);
    // Strips of 3 rows, 10000 bytes a row: 7 rows a slot (65536 bytes), 4 strips.
    r->m_width = 10000;
    r->m_height = 12;
    r->m_blockWidth = 10000;
    r->m_blockHeight = 3;
    r->m_blocksAcross = 1;
    r->m_blocksDown = 4;
    r->m_bytesPerPixel = 1;
    r->m_bytesPerBlockRow = 10000;
    ASSERT_EQ(r->CreateBlockTable(12, 4), nullptr);
    EXPECT_EQ(r->GetRowsPerSlot(), 7);
    EXPECT_EQ(r->GetSlotCount(), 2);
    r->m_unpack = [](uint32_t block, uint32_t first, uint32_t count, BYTE* dst) {
        for (uint32_t i = 0; i < count; ++i) std::memset(dst + i * 10000, int(block * 16 + first + i), 10000);
    };
    POINT p{25, 4};  // strip 1, row 1: block row 4 of slot 0
    BYTE* row = r->GetCachePointer(&p);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row[0], 16 + 1);
    using U = CTestRaster::SUnpack;
    EXPECT_EQ(r->m_unpacks, (std::vector<U>{{0, 0, 3}, {1, 0, 3}, {2, 0, 1}}));
    CRasterCacheBlock* slot = r->GetSlotBlock(0);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->m_length, 7u * 10000 + 4096);
    EXPECT_EQ(row, slot->m_pData + 4 * 10000 + 25);
    // A second look is answered from the cache; the next slot starts inside strip 2.
    p = {0, 6};
    EXPECT_EQ(*r->GetCachePointer(&p), 2 * 16 + 0);
    EXPECT_EQ(r->m_unpacks.size(), 3u);
    p = {0, 11};
    EXPECT_EQ(*r->GetCachePointer(&p), 3 * 16 + 2);
    EXPECT_EQ(r->m_unpacks, (std::vector<U>{{0, 0, 3}, {1, 0, 3}, {2, 0, 1}, {2, 1, 2}, {3, 0, 3}}));
    p = {0, 12};
    EXPECT_EQ(r->GetCachePointer(&p), nullptr) << "below the raster";
    // A dropped slot is forgotten by the table.
    Cache()->DeleteCacheBlock(slot, true);
    EXPECT_EQ(r->GetSlotBlock(0), nullptr);
}

}  // namespace

namespace {

TEST_F(RasterCacheTest, EngineSettingsGiveTheMaximum)
{
    CGisMain& gis = *m_gis;
    ASSERT_NE(Cache(), nullptr);
    EXPECT_EQ(Cache()->GetMaxCacheSize(), 268435456) << "the defaults without settings";
    EXPECT_EQ(Cache()->GetBlockSize(), 65536);
    gis.ReleaseRasterCache();
    gis.CreateSettings();
    gis.GetSettings()->RasterCacheSize = 1 << 20;
    gis.GetSettings()->RasterElementCacheSize = 1 << 17;
    gis.CreateRasterCache();
    EXPECT_EQ(Cache()->GetMaxCacheSize(), 1 << 20);
    EXPECT_EQ(Cache()->GetBlockSize(), 1 << 17);

    CTestRaster owner(nullptr);
    for (int i = 0; i < 4; ++i) Cache()->GetCacheBlock(&owner, i, 100000, false, 1, true);
    // The settings dialog applied with a smaller maximum: blocks go from the tail, owners told.
    gis.GetSettings()->RasterCacheSize = 250000;
    gis.GetSettings()->RasterElementCacheSize = 1 << 16;
    gis.ApplyCacheSettings();
    EXPECT_EQ(Cache()->GetMaxCacheSize(), 250000);
    EXPECT_EQ(Cache()->GetBlockSize(), 1 << 17) << "the block size stays";
    ASSERT_EQ(owner.m_notices.size(), 2u);
    EXPECT_EQ(owner.m_noticeIndices, (std::vector<int>{0, 1}));
    EXPECT_LE(Cache()->GetTotalSize(), 250000);
    Cache()->DeleteAllBlocksInRaster(&owner);
}

}  // namespace
