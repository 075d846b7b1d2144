/*
 * Reads a square image pyramid from one file and serves its tiles to the raster drawing code.
 * OpenFile checks the header and level table against the file size, then sets up the georeference,
 * the background row and the finest level. DrawBitMap chooses a level for the screen scale, lends
 * that level's size and georeference to the base class for one draw, and puts the full-resolution
 * values back. The pixel and line hooks fetch tiles through GetCacheBlock, which looks in m_tiles
 * before it reads and decodes. The raster cache owns the blocks, so Notice_DeleteCacheBlock has to
 * remove this reader's pointers when a block goes.
 */
#include "raster/RasterWeb.h"

#include "foundation/error/GisError.h"
#include "model/geometry/Point2D.h"
#include "model/proj/VectorTransformer.h"
#include "render/VectorRenderer.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

// OpenFile reads this many bytes straight into m_bytes, so the struct must contain nothing besides
// that array.
constexpr int kHeaderBytes = int(sizeof(SWebLayerBinary));

// Built byte by byte, so neither the machine's byte order nor the alignment of p matters: 01 02 00
// 00 gives 513.
uint32_t LE32(const BYTE* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

}  // namespace

uint32_t SWebLayerBinary::U32(int at) const { return LE32(m_bytes + at); }

// The low word comes first. The bits are moved with memcpy because reading them through a double
// pointer would break the aliasing rules.
double SWebLayerBinary::F64(int at) const
{
    const uint64_t bits = uint64_t(U32(at)) | (uint64_t(U32(at + 4)) << 32);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// A record starts with a 48-bit offset and a 32-bit size, both low byte first, so p must have ten
// readable bytes. A 1 in p[4] alone means offset 4294967296.
SWebTileIndex SWebTileIndex::FromBytes(const BYTE* p)
{
    SWebTileIndex r;
    r.m_offset = uint64_t(LE32(p)) | (uint64_t(uint32_t(p[4]) | (uint32_t(p[5]) << 8)) << 32);
    r.m_size = LE32(p + 6);
    return r;
}

// ---- Construction --------------------------------------------------------------------------------

CRasterWeb::CRasterWeb(CRasterGeoLayer* layer) : CRasterBase(layer), m_pHeader(new SWebLayerBinary)
{
    m_colorModel = CM_BGR24;
    m_bytesPerPixel = 3;
    m_tiles.reserve(1091);
}

CRasterWeb::~CRasterWeb()
{
    // The cache still owns the blocks; the base drops them without telling this reader.
    m_tiles.clear();
    m_pLastUsed = nullptr;
    CloseRead(true);
}

// ---- Opening -------------------------------------------------------------------------------------

CGisError* CRasterWeb::OpenFile(const QString& path)
{
    if (CGisError* e = preOpenFile(path)) return e;
    // Common exit for a bad header: closes the file before reporting, so a refused file does not
    // stay open.
    const auto refuse = [&]() -> CGisError* {
        CloseRead(true);
        RError(100, u"CRasterWeb::OpenFile, %s invalid pyramid header", m_fileName);
        return RGisError();
    };
    if (m_fileSize < kHeaderBytes) return refuse();
    if (CGisError* e = InitRead()) return e;
    if (CGisError* e = _SetFilePointer(0)) return e;
    // Kept local until the checks have passed, and only then copied to m_pHeader.
    SWebLayerBinary header;
    if (CGisError* e = _ReadFile(header.m_bytes, kHeaderBytes)) return e;

    // The header is outside input: the pyramid must fit the 32-bit size and lie inside the file.
    const uint32_t levels = header.Levels(), s = header.TileSizeLog();
    // The full side is 2 to the power levels - 1 + s and has to fit 32 bits: with s = 8, 24 levels
    // give 31 and pass, while 25 are refused. The test for zero levels comes first, as the
    // subtraction would wrap otherwise.
    if (levels < 1 || s < 2 || s > 15 || uint64_t(levels) - 1 + s > 31) return refuse();
    if (!std::isfinite(header.X0()) || !std::isfinite(header.Y0()) || !std::isfinite(header.Side())) return refuse();
    const int64_t tableOffset = header.LevelTableOffset();
    // Compares with the space left after the offset instead of adding the two, so the sum cannot
    // overflow. An entry takes eight bytes.
    if (tableOffset > m_fileSize || int64_t(levels) * 8 > m_fileSize - tableOffset) return refuse();
    std::unique_ptr<uint64_t[]> table(new (std::nothrow) uint64_t[levels]);
    if (!table) {
        CloseRead(true);
        ROutOfMemory();
        return RGisError();
    }
    if (CGisError* e = _SetFilePointer(tableOffset)) return e;
    for (uint32_t i = 0; i < levels; ++i) {
        BYTE entry[8];
        if (CGisError* e = _ReadFile(entry, 8)) return e;
        table[i] = uint64_t(LE32(entry)) | (uint64_t(LE32(entry + 4)) << 32);
        // Level i has 2^i tiles each way, hence 4^i index records: 64 for level 3. Checking the
        // whole index here lets GetCacheBlock compute record positions without another bounds
        // test.
        const uint64_t indexBytes = uint64_t(SWebTileIndex::kBytes) << (2 * i);
        if (table[i] > uint64_t(m_fileSize) || indexBytes > uint64_t(m_fileSize) - table[i]) return refuse();
    }

    // The flag counts only together with the PNG type; otherwise the pixels have three bytes.
    const bool alpha = (header.Flags() & 1) && header.TileType() == TILE_PNG;
    const int bytesPerPixel = alpha ? 4 : 3;
    const uint32_t tile = 1u << s;
    // The side of the finest level: tiles of 256 with five levels give 4096 pixels.
    const uint32_t n = tile << (levels - 1);
    std::unique_ptr<BYTE[]> row(new (std::nothrow) BYTE[size_t(tile) * bytesPerPixel]);
    if (!row) {
        CloseRead(true);
        ROutOfMemory();
        return RGisError();
    }
    const double pixel = header.Side() / double(n);
    // The header's point is the top left corner of the picture. Rows count upward in the affine,
    // so y takes a positive pixel size as well.
    if (SetAffineTransform(pixel, 0, header.X0(), 0, pixel, header.Y0()) != 0) {
        CloseRead(true);
        return RGisError();
    }

    *m_pHeader = header;
    m_pLevels = std::move(table);
    m_levelCount = int(levels);
    m_bytesPerPixel = bytesPerPixel;
    m_colorModel = alpha ? CM_ABGR32 : CM_BGR24;
    m_width = m_height = n;
    m_georeferenced = true;
    m_formatCode = FORMAT_PYRAMID;
    m_tileSize = int(tile);
    const uint32_t background = header.Background();
    // One tile row in the background colour, with the same byte order as decoded tiles, so
    // GetRowPointer can return it in place of tile data. With alpha it is fully transparent.
    for (uint32_t i = 0; i < tile; ++i) {
        BYTE* p = row.get() + size_t(i) * bytesPerPixel;
        p[0] = BYTE(background);
        p[1] = BYTE(background >> 8);
        p[2] = BYTE(background >> 16);
        if (alpha) p[3] = 0;
    }
    m_pBackgroundRow = std::move(row);
    setLevel(m_levelCount - 1);
    return nullptr;
}

// Points the block geometry and both hooks at one level, clamping the number to those that exist.
// It leaves m_width and m_height alone; DrawBitMap changes these itself. Before a file is open it
// does nothing.
void CRasterWeb::setLevel(int level)
{
    if (m_levelCount < 1) return;
    m_currentLevel = std::clamp(level, 0, m_levelCount - 1);
    m_blockWidth = m_blockHeight = uint32_t(m_tileSize);
    m_bytesPerBlockRow = int64_t(m_tileSize) * m_bytesPerPixel;
    m_bytesPerBlock = int64_t(m_tileSize) * m_tileSize * m_bytesPerPixel;
    m_blocksAcross = m_blocksDown = uint64_t(1) << m_currentLevel;
    m_pGetPixel = static_cast<PixelHook>(&CRasterWeb::GetPixelColor);
    m_pGetLine = static_cast<LineHook>(&CRasterWeb::GetRowPointer);
}

// ---- Drawing -------------------------------------------------------------------------------------

int CRasterWeb::LevelFor(int levelCount, double sourcePerScreen)
{
    if (levelCount < 1) return 0;
    // With five levels a ratio of 1 gives 4.7 and so level 4, the finest; a ratio of 4 gives 2.7
    // and level 2. The 0.3 delays the switch: level 4 serves up to a ratio of about 1.62.
    const double v = levelCount - std::log2(sourcePerScreen) - 0.3;
    // NaN cannot be converted to int, so it selects the finest level. A ratio of zero makes v
    // infinite and ends there too, through the upper bound.
    if (std::isnan(v)) return levelCount - 1;
    if (v <= 0) return 0;
    if (v >= levelCount) return levelCount - 1;
    return int(v);
}

CGisError* CRasterWeb::DrawBitMap(CPlainMap* map, CRasterMapLayer* layer, CVectorTransformer* transformer,
                                  CVectorRenderer* renderer)
{
    m_pGetLine = nullptr;
    m_pGetPixel = nullptr;
    // Between draws the hooks read the full-resolution level.
    struct SRestore {
        CRasterWeb* r;
        ~SRestore() { r->setLevel(r->m_levelCount - 1); }
    } restore{this};
    // Nothing to draw is not an error. The restore object is already in place, so these early
    // returns also bring the hooks back.
    if (m_formatCode == FORMAT_NONE || !transformer || !renderer) return nullptr;
    const STargetFormat target = renderer->DescribeTargetFormat();
    const int w = target.m_width, h = target.m_height;
    if (w <= 0 || h <= 0) return nullptr;

    // The target's corners in full-resolution pixels, rows downward.
    const C2DPointF corners[4] = {{0, 0}, {float(w), 0}, {float(w), float(h)}, {0, float(h)}};
    double columns[4], rows[4];
    double minC = 0, maxC = 0, minR = 0, maxR = 0;
    for (int i = 0; i < 4; ++i) {
        CVectorPoint p;
        transformer->ScreenToMap(&corners[i], &p);
        columns[i] = m_ix1 * p.x + m_ix2 * p.y + m_ix3;
        // The inverse affine counts rows upward, so the sign is turned to compare with a picture
        // whose rows run from 0 to n downward.
        rows[i] = -(m_iy1 * p.x + m_iy2 * p.y + m_iy3);
        minC = i ? std::min(minC, columns[i]) : columns[i];
        maxC = i ? std::max(maxC, columns[i]) : columns[i];
        minR = i ? std::min(minR, rows[i]) : rows[i];
        maxR = i ? std::max(maxR, rows[i]) : rows[i];
    }
    const double n = double(m_width);
    if (minC > n || maxC < 0 || minR > n || maxR < 0) return nullptr;

    // Full-resolution pixels per screen pixel along the target's top edge; the hypotenuse keeps it
    // right under rotation. 4096 pixels across a target 1024 wide give 4.
    const double r = std::hypot(columns[1] - columns[0], rows[1] - rows[0]) / w;
    const int level = LevelFor(m_levelCount, r);
    m_currentLevel = level;

    // The level's georeference and size for this draw.
    const double saved[12] = {m_ax, m_bx, m_cx, m_ay, m_by, m_cy, m_ix1, m_ix2, m_ix3, m_iy1, m_iy2, m_iy3};
    const uint32_t full = m_width;
    const int k = m_levelCount - 1 - level;
    // Each level down doubles the pixel size. Two levels below the finest the scale is 4 and a
    // side of 4096 becomes 1024. The corner is common to all levels, so m_cx and m_cy are not
    // scaled.
    const double scale = std::ldexp(1.0, k);
    CGisError* result = nullptr;
    if (SetAffineTransform(scale * m_ax, scale * m_bx, m_cx, scale * m_ay, scale * m_by, m_cy) != 0) {
        result = RGisError();
    } else {
        m_width = m_height = full >> k;
        setLevel(level);
        result = CRasterBase::DrawBitMap(map, layer, transformer, renderer);
    }
    CloseRead(true);
    m_ax = saved[0], m_bx = saved[1], m_cx = saved[2], m_ay = saved[3], m_by = saved[4], m_cy = saved[5];
    m_ix1 = saved[6], m_ix2 = saved[7], m_ix3 = saved[8], m_iy1 = saved[9], m_iy2 = saved[10], m_iy3 = saved[11];
    m_width = m_height = full;
    return result;
}

// ---- Tiles ---------------------------------------------------------------------------------------

CGisError* CRasterWeb::GetCacheBlock(SGetBlock* request)
{
    if (!request) return nullptr;
    // Cleared first, so that a nullptr result with no block means there is no tile here, as
    // opposed to a returned error.
    request->m_pBlock = nullptr;
    const int level = request->m_level;
    if (m_formatCode == FORMAT_NONE || level < 0 || level >= m_levelCount) return nullptr;
    const int64_t across = int64_t(1) << level;
    if (request->m_column < 0 || request->m_row < 0 || request->m_column >= across || request->m_row >= across)
        return nullptr;
    const uint64_t key = TileKey(level, request->m_column, request->m_row);
    // Neighbouring pixels and rows mostly ask for the same tile, so the last one is tried before
    // the hash lookup.
    if (m_pLastUsed && m_pLastUsed->m_key == key) {
        request->m_pBlock = m_pLastUsed;
        return nullptr;
    }
    if (const auto it = m_tiles.constFind(key); it != m_tiles.constEnd()) {
        m_pLastUsed = it.value();
        if (m_pCache) m_pCache->ObjectUsed(m_pLastUsed);
        request->m_pBlock = m_pLastUsed;
        return nullptr;
    }
    // Blocks belong to the cache, so without one a newly read tile would have no owner.
    if (!m_pCache) {
        RError(3, u"CRasterWeb::GetCacheBlock, %s no raster cache", m_fileName);
        return RGisError();
    }
    // DrawBitMap closes the file after each draw. It is opened again only when a tile really has
    // to be read.
    if (!m_mappingOpen || !m_file.IsOpen()) {
        if (CGisError* e = InitRead()) return e;
    }
    // Records lie row by row: at level 2, row 1 and column 3 give record 1 * 4 + 3 = 7. The
    // product is taken in 64 bits because it outgrows int at deep levels.
    const int64_t at = int64_t(m_pLevels[level]) +
                       SWebTileIndex::kBytes * (int64_t(request->m_row) * across + request->m_column);
    if (CGisError* e = _SetFilePointer(at)) return e;
    BYTE record[SWebTileIndex::kBytes];
    if (CGisError* e = _ReadFile(record, SWebTileIndex::kBytes)) return e;
    const SWebTileIndex index = SWebTileIndex::FromBytes(record);

    CWebCacheBlock* block = nullptr;
    // A size of zero marks an empty tile. It still gets a block, without data, so the index is not
    // read again and the hooks show the background.
    if (index.m_size == 0) {
        block = new (std::nothrow) CWebCacheBlock(key);
        if (!block) return CGisError::OutOfMemory();
    } else {
        // A record pointing past the end of the file makes no block, like a tile that does not decode.
        if (index.m_offset > uint64_t(m_fileSize) || index.m_size > uint64_t(m_fileSize) - index.m_offset)
            return nullptr;
        std::unique_ptr<BYTE[]> bytes(new (std::nothrow) BYTE[index.m_size]);
        if (!bytes) return CGisError::OutOfMemory();
        if (CGisError* e = _SetFilePointer(int64_t(index.m_offset))) return e;
        if (CGisError* e = _ReadFile(bytes.get(), index.m_size)) return e;
        bool outOfMemory = false;
        block = decodeTile(key, bytes.get(), index.m_size, &outOfMemory);
        if (!block) return outOfMemory ? CGisError::OutOfMemory() : nullptr;
    }
    block->m_pOwner = this;
    // The cache owns the block from here on. m_tiles and m_pLastUsed keep plain pointers to it.
    m_pCache->AddCacheBlock(block);
    m_tiles.insert(key, block);
    m_pLastUsed = block;
    request->m_pBlock = block;
    return nullptr;
}

// Returns packed rows of the tile in the reader's pixel format. A null result means an unusable
// image unless outOfMemory has been set; the caller has to clear that flag beforehand.
CRasterWeb::CWebCacheBlock* CRasterWeb::decodeTile(uint64_t key, const BYTE* bytes, uint32_t size, bool* outOfMemory)
{
    // This wraps the bytes without copying them, so the caller's buffer has to outlive the reader.
    const QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes), qsizetype(size));
    QBuffer buffer;
    buffer.setData(data);
    if (!buffer.open(QIODevice::ReadOnly)) return nullptr;
    // The header's type is a hint only: a tile of another format is recognised from its bytes.
    static const char* const kHints[] = {"", "bmp", "png", "tiff", "jpg"};
    const uint32_t type = m_pHeader->TileType();
    QImageReader reader(&buffer, type < 5 ? kHints[type] : "");
    const int t = m_tileSize;
    // An image smaller than a tile makes no block; a larger one gives its top-left tile.
    const QSize declared = reader.size();
    // Checked before decoding to spare the work on an image that is too small. Formats that do not
    // tell their size in advance are caught by the test after reading.
    if (declared.isValid() && (declared.width() < t || declared.height() < t)) return nullptr;
    QImage image = reader.read();
    if (image.isNull() || image.width() < t || image.height() < t) return nullptr;
    image = image.convertToFormat(m_bytesPerPixel == 4 ? QImage::Format_ARGB32 : QImage::Format_BGR888);
    if (image.isNull()) return nullptr;
    const size_t rowBytes = size_t(t) * m_bytesPerPixel;
    const size_t length = rowBytes * size_t(t);
    BYTE* pixels = new (std::nothrow) BYTE[length];
    if (!pixels) {
        *outOfMemory = true;
        return nullptr;
    }
    // Copied row by row because a larger image has longer scan lines, while the block stores its
    // rows without gaps.
    for (int y = 0; y < t; ++y) std::memcpy(pixels + size_t(y) * rowBytes, image.constScanLine(y), rowBytes);
    auto* block = new (std::nothrow) CWebCacheBlock(key, pixels, uint32_t(length));
    if (!block) {
        delete[] pixels;
        *outOfMemory = true;
        return nullptr;
    }
    return block;
}

void CRasterWeb::Notice_DeleteCacheBlock(CRasterCacheBlock* block)
{
    if (!block) return;
    if (block == m_pLastUsed) m_pLastUsed = nullptr;
    const auto* web = static_cast<CWebCacheBlock*>(block);
    // The entry is erased only if it still points to this block, so another block stored under the
    // same key would stay.
    const auto it = m_tiles.find(web->m_key);
    if (it != m_tiles.end() && it.value() == block) m_tiles.erase(it);
}

// ---- Pixel hooks ---------------------------------------------------------------------------------

uint32_t CRasterWeb::GetPixelColor(int x, int y)
{
    if (x < 0 || y < 0 || m_tileSize <= 0) return 0;
    const int t = m_tileSize;
    // Splits the position into tile and remainder: with tiles of 256, x = 700 is column 2 and
    // pixel 188 inside it.
    SGetBlock request{m_currentLevel, x / t, y / t, nullptr};
    if (GetCacheBlock(&request) || !request.m_pBlock) return 0;
    const CWebCacheBlock* block = request.m_pBlock;
    // An empty tile shows the header's background, whereas a missing or failed one gives 0 above.
    if (!block->m_pData || block->m_length == 0) return m_pHeader->Background();
    const BYTE* p = block->m_pData + (size_t(y % t) * t + size_t(x % t)) * m_bytesPerPixel;
    if (m_bytesPerPixel == 4) return LE32(p);
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
}

// Returns the row from the tile's left edge, not from point->x, and it is one tile long. Without
// usable tile data the background row stands in. The pointer leads into cache memory and is valid
// only as long as the block is.
BYTE* CRasterWeb::GetRowPointer(POINT* point)
{
    if (!point || point->x < 0 || point->y < 0 || m_tileSize <= 0) return m_pBackgroundRow.get();
    const int t = m_tileSize;
    SGetBlock request{m_currentLevel, int(point->x / t), int(point->y / t), nullptr};
    if (GetCacheBlock(&request) || !request.m_pBlock) return m_pBackgroundRow.get();
    CWebCacheBlock* block = request.m_pBlock;
    if (!block->m_pData || block->m_length == 0) return m_pBackgroundRow.get();
    return block->m_pData + size_t(point->y % t) * size_t(t) * m_bytesPerPixel;
}
