// The pyramid raster (".pyimg"): one square georeferenced image kept as levels of equal square
// tiles, each tile a complete BMP, PNG, TIFF or JPEG file. Decoded tiles live in the engine's
// raster block cache; a draw reads the level that suits the view.
#pragma once
#include "raster/RasterBase.h"
#include "raster/RasterCache.h"

#include <QHash>
#include <cstdint>
#include <memory>

// The 152-byte file header, little-endian.
struct SWebLayerBinary {
    uint8_t m_bytes[152] = {};

    static constexpr int kFlags = 16;
    static constexpr int kLevels = 64;
    static constexpr int kTileSizeLog = 68;
    static constexpr int kLevelTable = 72;
    static constexpr int kTileType = 76;
    static constexpr int kBackground = 80;
    static constexpr int kX0 = 88;
    static constexpr int kY0 = 96;
    static constexpr int kSide = 104;

    uint32_t U32(int at) const;
    double F64(int at) const;
    uint32_t Flags() const { return U32(kFlags); }
    uint32_t Levels() const { return U32(kLevels); }
    uint32_t TileSizeLog() const { return U32(kTileSizeLog); }
    uint32_t LevelTableOffset() const { return U32(kLevelTable); }
    uint32_t TileType() const { return U32(kTileType); }
    uint32_t Background() const { return U32(kBackground); }
    double X0() const { return F64(kX0); }
    double Y0() const { return F64(kY0); }
    double Side() const { return F64(kSide); }
};
static_assert(sizeof(SWebLayerBinary) == 152);

// One record of a level's tile index, 10 bytes packed.
struct SWebTileIndex {
    uint64_t m_offset = 0;  // 48 bits
    uint32_t m_size = 0;    // 0: empty tile

    static constexpr int kBytes = 10;
    static SWebTileIndex FromBytes(const BYTE* p);
};

class CRasterWeb : public CRasterBase {
public:
    // Tile types of the header.
    enum ETileType : uint32_t { TILE_BMP = 1, TILE_PNG = 2, TILE_TIFF = 3, TILE_JPEG = 4 };

    // A decoded tile: T rows from the top, T pixels of 3 (B, G, R) or 4 (B, G, R, A) bytes; an
    // empty tile has no data.
    class CWebCacheBlock : public CRasterCacheBlock {
    public:
        explicit CWebCacheBlock(uint64_t key) : m_key(key) {}
        CWebCacheBlock(uint64_t key, BYTE* data, uint32_t length) : CRasterCacheBlock(data, length), m_key(key) {}
        ~CWebCacheBlock() override = default;
        int GetSize() const override { return int(m_length + sizeof(CWebCacheBlock)); }
        uint64_t m_key = 0;
    };

    // A tile request; m_pBlock is null when no block could be made.
    struct SGetBlock {
        int m_level = 0;
        int m_column = 0;
        int m_row = 0;
        CWebCacheBlock* m_pBlock = nullptr;
    };

    explicit CRasterWeb(CRasterGeoLayer* layer);
    ~CRasterWeb() override;

    CGisError* OpenFile(const QString& path) override;
    CGisError* DrawBitMap(CPlainMap* map, CRasterMapLayer* layer, CVectorTransformer* transformer,
                          CVectorRenderer* renderer) override;
    void Notice_DeleteCacheBlock(CRasterCacheBlock* block) override;

    CGisError* GetCacheBlock(SGetBlock* request);
    // The pixel hooks, in pixel coordinates of the current level.
    uint32_t GetPixelColor(int x, int y);
    BYTE* GetRowPointer(POINT* point);

    static uint64_t TileKey(int level, int column, int row)
    {
        return (uint64_t(uint32_t(level) & 0x1F) << 58) | (uint64_t(uint32_t(row) & 0x1FFFFFFF) << 29) |
               (uint64_t(uint32_t(column) & 0x1FFFFFFF));
    }

    // ---- Queries ------------------------------------------------------------------------
    const SWebLayerBinary& GetHeader() const { return *m_pHeader; }
    int GetLevelCount() const { return m_levelCount; }
    uint64_t GetLevelOffset(int level) const
    {
        return level >= 0 && level < m_levelCount ? m_pLevels[level] : 0;
    }
    int GetCurrentLevel() const { return m_currentLevel; }
    int GetTileSize() const { return m_tileSize; }
    const BYTE* GetBackgroundRow() const { return m_pBackgroundRow.get(); }
    int GetTileMapCount() const { return int(m_tiles.size()); }
    const CWebCacheBlock* GetLastUsedBlock() const { return m_pLastUsed; }
    // The level a draw takes for R source pixels per screen pixel.
    static int LevelFor(int levelCount, double sourcePerScreen);

private:
    // The block geometry and both hooks for one level.
    void setLevel(int level);
    CWebCacheBlock* decodeTile(uint64_t key, const BYTE* bytes, uint32_t size, bool* outOfMemory);

    std::unique_ptr<SWebLayerBinary> m_pHeader;
    std::unique_ptr<uint64_t[]> m_pLevels;
    int m_levelCount = 0;
    QHash<uint64_t, CWebCacheBlock*> m_tiles;
    int m_currentLevel = 0;
    int m_tileSize = 0;
    std::unique_ptr<BYTE[]> m_pBackgroundRow;
    CWebCacheBlock* m_pLastUsed = nullptr;
};
