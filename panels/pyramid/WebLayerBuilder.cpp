/*
 * Draws a map into one file that holds a pyramid of square tiles, where each level has twice as
 * many tiles per side as the one before. CSource supplies the map, CreateWebLayerInternal copies
 * its settings and layers into a windowless map, and CBuild draws and stores the tiles. The calls
 * on CBuild have a fixed order: allocate the indexes, write the header with room for the indexes,
 * store the tiles behind them, then go back and fill the indexes in. Errors travel up as CGisError
 * pointers, null meaning success, and the target file is committed only when every step succeeded.
 */
#include "panels/pyramid/WebLayerBuilder.h"

#include "core/GisFrameXMLParams.h"
#include "core/GisMain.h"
#include "core/frames/GisFrame.h"
#include "core/settings/MapSettings.h"
#include "foundation/busy/BusyIndicator.h"
#include "foundation/error/GisError.h"
#include "foundation/xml/XmlNode.h"
#include "layers/GeoLayer.h"
#include "mapview/MapLayer.h"
#include "mapview/PlainMap.h"
#include "mapview/WindowlessMap.h"
#include "panels/pyramid/WebLayerParams.h"
#include "platform/text/TextUtil.h"
#include "raster/OpenGeoreferencingFile.h"
#include "render/VectorRenderer.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QSaveFile>
#include <QSet>
#include <QtEndian>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

using namespace Qt::StringLiterals;

// When set, it is asked before each tile in place of the busy indicator, and false cancels the
// build.
std::function<bool()> CWebLayerBuilder::sm_progress;

namespace {

constexpr int kHeaderSize = 152;
// Bytes of one tile's record: 4 for the low part of the offset, 2 for the high part and 4 for the
// size. WriteLayout reserves room by this number and WriteIndexes steps by it.
constexpr int kIndexRecord = 10;

// Both fields stay 0 for an empty tile, which has no bytes in the file.
struct STileIndex {
    uint64_t offset = 0;
    uint32_t size = 0;
};

// The source map of a build: an open window (not owned) or one read from a frame file, with the
// layers that reading opened.
class CSource {
public:
    explicit CSource(CGisMain* gis) : m_gis(gis)
    {
        // The layers open now are remembered by uid; whatever is open beyond them at the end was
        // opened for this build and gets closed.
        if (gis)
            for (int i = 0; i < gis->GetLayersCount(); ++i) m_before.insert(gis->GetLayer(i)->m_uid);
    }
    ~CSource()
    {
        // The frame goes before the layers it was read with, so that it doesn't outlive them. This
        // also runs when Open fails halfway.
        m_owned.reset();
        CloseNewLayers();
    }
    CGisError* Open(const SWebLayerParams& p)
    {
        if (!m_gis) return CGisError::Error(2, u"CWebLayerBuilder::CreateWebLayerInternal, no engine");
        // A window guid takes precedence over a file name. The window belongs to the engine, so
        // m_owned stays empty and the window survives the build.
        if (!plat::IsNullGuid(p.FrameGuid)) {
            m_map = dynamic_cast<CPlainMap*>(m_gis->GetFrameByGuid(&p.FrameGuid));
            if (!m_map || m_map->GetType() != CGisFrame::TYPE_MAP)
                return CGisError::Error(3, u"CWebLayerBuilder::CreateWebLayerInternal, no map window %s",
                                        plat::GuidToString(p.FrameGuid));
            return nullptr;
        }
        const QString& path = p.FrameFileName;
        if (path.isEmpty())
            return CGisError::Error(3, u"CWebLayerBuilder::CreateWebLayerInternal, no source map: FrameGuid and FrameFileName are empty");
        std::unique_ptr<_tagXMLNode> root(_tagXMLNode::LoadFromFile(path));
        if (!root) return CGisError::Error(3, u"CWebLayerBuilder::CreateWebLayerInternal, cannot read the window file %s", path);
        _tagXMLNode* element = root.get();
        // The frame element may be the root itself or a child of it.
        if (element->m_name != u"GisFrame")
            if (_tagXMLNode* child = root->GetChild(u"GisFrame")) element = child;
        SGisFrameXMLParams xml;
        xml.m_workspacePath = path;
        CGisFrame* frame = CGisFrame::CreateGisFrameFromXML(element, &xml);
        if (!frame) return CGisError::Error(3, u"CWebLayerBuilder::CreateWebLayerInternal, cannot create the frame of %s", path);
        m_gis->OnDeleteGisFrame(frame);
        // Ownership is taken before the type is checked, so a frame that turns out not to be a map
        // is freed too.
        m_owned.reset(frame);
        m_map = dynamic_cast<CPlainMap*>(frame);
        if (!m_map || frame->GetType() != CGisFrame::TYPE_MAP) {
            m_map = nullptr;
            return CGisError::Error(3, u"CWebLayerBuilder::CreateWebLayerInternal, %s is not a map window", path);
        }
        return nullptr;
    }
    CPlainMap* Map() const { return m_map; }

private:
    void CloseNewLayers()
    {
        if (!m_gis) return;
        // The new layers are gathered first and closed in one call, so the engine's list is not
        // walked while layers leave it.
        CGeoLayersArray fresh;
        for (int i = 0; i < m_gis->GetLayersCount(); ++i)
            if (!m_before.contains(m_gis->GetLayer(i)->m_uid)) fresh.append(m_gis->GetLayer(i));
        if (!fresh.isEmpty()) m_gis->DoCloseLayers(&fresh, false);
    }

    CGisMain* m_gis;
    QSet<int64_t> m_before;
    std::unique_ptr<CGisFrame> m_owned;
    // Points either at an open window or into m_owned, so it is valid no longer than this object.
    CPlainMap* m_map = nullptr;
};

// Average of 2 x 2 premultiplied pixels per channel, rounded as (a + b + c + d + 2) / 4; two
// channels at a time in 16-bit lanes.
inline uint32_t Average4(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    constexpr uint32_t m = 0x00FF00FFu;
    // Each lane sums four bytes and the rounding 2, at most 4 * 255 + 2 = 1022, so nothing carries
    // into the next lane. For 1, 2, 2, 2 the sum is 9 and the result 2.
    const uint32_t lo = (a & m) + (b & m) + (c & m) + (d & m) + 0x00020002u;
    const uint32_t hi = ((a >> 8) & m) + ((b >> 8) & m) + ((c >> 8) & m) + ((d >> 8) & m) + 0x00020002u;
    // The shift pushes low bits of the upper lane into the top of the lower one; the mask removes
    // them.
    return ((lo >> 2) & m) | (((hi >> 2) & m) << 8);
}

// The build's state: the map it draws, the file it writes and the tile indexes.
class CBuild {
public:
    // TileSize is an exponent: 8 gives tiles of 256 pixels. The parameters must have passed
    // CheckParams, since TileType indexes the format table. The parameters, map and file are held
    // by reference and must outlive the build.
    CBuild(const SWebLayerParams& p, CWindowlessMap& map, QSaveFile& file, uint32_t background, bool alpha)
        : m_p(p), m_map(map), m_file(file), m_background(background), m_alpha(alpha), m_tile(1 << p.TileSize)
    {
        static const char* const formats[] = {"", "bmp", "png", "tiff", "jpeg"};
        m_format = formats[p.TileType];
        m_levelImages.resize(size_t(p.PyramidLevels));
    }

    // The tile indexes in memory; a pyramid too large for them fails before anything is drawn.
    CGisError* AllocateIndexes()
    {
        try {
            m_index.resize(size_t(m_p.PyramidLevels));
            // Level i has 2^i tiles per side, so 4^i records: 1, 4, 16 and so on.
            for (int i = 0; i < m_p.PyramidLevels; ++i) m_index[size_t(i)].resize(size_t(1) << (2 * i));
        } catch (const std::exception&) {  // bad_alloc, length_error
            m_index.clear();
            return CGisError::OutOfMemory();
        }
        return nullptr;
    }

    CGisError* WriteLayout()
    {
        const int L = m_p.PyramidLevels;
        // Numbers go in little-endian at fixed offsets, whatever the machine's byte order; bytes
        // not set here stay zero.
        QByteArray header(kHeaderSize, '\0');
        const auto put32 = [&](int at, uint32_t v) { qToLittleEndian(v, header.data() + at); };
        const auto putD = [&](int at, double v) { qToLittleEndian(v, header.data() + at); };
        put32(16, m_alpha ? 1u : 0u);
        put32(64, uint32_t(L));
        put32(68, uint32_t(m_p.TileSize));
        put32(72, uint32_t(kHeaderSize));
        put32(76, uint32_t(m_p.TileType));
        put32(80, m_background & 0xFFFFFFu);
        putD(88, m_p.TopLeftPoint.x);
        putD(96, m_p.TopLeftPoint.y);
        putD(104, m_p.WidthHeight);
        if (!Write(header)) return WriteError();
        // Behind the header comes a table of one 8-byte offset per level, then the indexes. With 3
        // levels the table ends at 152 + 24 = 176; the indexes start at 176, 186 and 226, taking
        // 10, 40 and 160 bytes, and the first tile goes to 386.
        uint64_t at = kHeaderSize + 8ull * uint64_t(L);
        m_levelOffsets.resize(size_t(L));
        QByteArray table(8 * L, '\0');
        for (int i = 0; i < L; ++i) {
            m_levelOffsets[size_t(i)] = at;
            qToLittleEndian(at, table.data() + 8 * i);
            at += uint64_t(kIndexRecord) << (2 * i);
        }
        if (!Write(table)) return WriteError();
        // The indexes are written as zeros now and rewritten at the end.
        const QByteArray zeros(1 << 16, '\0');
        // What is left is the indexes alone, 210 bytes in the example with 3 levels, written in
        // pieces of at most 64 KB so that a large pyramid needs no buffer of its full size.
        for (uint64_t left = at - uint64_t(kHeaderSize) - 8ull * uint64_t(L); left > 0;) {
            const qsizetype n = qsizetype(std::min<uint64_t>(left, uint64_t(zeros.size())));
            if (m_file.write(zeros.constData(), n) != n) return WriteError();
            left -= uint64_t(n);
        }
        // From here tiles are appended at m_end, clear of the reserved indexes.
        m_end = at;
        return nullptr;
    }

    CGisError* WriteIndexes()
    {
        // Must come after the last tile, since Store fills the records in as it goes. Each level's
        // records overwrite its zeros at the offset the table names.
        for (size_t i = 0; i < m_index.size(); ++i) {
            QByteArray bytes(qsizetype(m_index[i].size()) * kIndexRecord, '\0');
            char* d = bytes.data();
            for (const STileIndex& t : m_index[i]) {
                // The offset is cut to 48 bits: for 0x100000010 the low part is 0x10 and the high
                // part 1.
                qToLittleEndian(uint32_t(t.offset & 0xFFFFFFFFu), d);
                qToLittleEndian(uint16_t((t.offset >> 32) & 0xFFFFu), d + 4);
                qToLittleEndian(t.size, d + 6);
                d += kIndexRecord;
            }
            if (!m_file.seek(qint64(m_levelOffsets[i])) || !Write(bytes)) return WriteError();
        }
        return nullptr;
    }

    // Draws the k x k tiles of level `level` from tile (c0, r0) into the target; `out` refers to
    // the target until the next drawing.
    CGisError* Render(int level, int c0, int r0, int k, const QImage*& out)
    {
        const int side = k * m_tile;
        if (CGisError* e = m_map.SetTargetSize(side, side)) return e;
        // Map units per pixel: with WidthHeight 1024, tiles of 256 and level 2, the level is 1024
        // pixels wide and a pixel is 1 unit. The 64-bit shift is needed because a side may reach
        // 2^31 pixels.
        const double pixel = m_p.WidthHeight / double(int64_t(m_tile) << level);
        // Columns grow to the right with x, but rows grow downwards while y grows upwards, so the
        // row's distance is subtracted. The scale passed is the inverse, pixels per unit.
        m_map.SetViewPosition(m_p.TopLeftPoint.x + double(c0) * m_tile * pixel,
                              m_p.TopLeftPoint.y - double(r0) * m_tile * pixel, 1.0 / pixel);
        if (CGisError* e = m_map.Draw()) return e;
        out = &m_map.GetVectorRenderer()->GetTargetImage();
        return nullptr;
    }

    // Cuts the image of k x k tiles from (c0, r0) of the level into tiles and stores them.
    CGisError* Store(int level, int c0, int r0, int k, const QImage& image)
    {
        for (int r = 0; r < k; ++r)
            for (int c = 0; c < k; ++c) {
                // Asked for empty tiles as well, so progress counts them and a cancel is noticed
                // over blank areas.
                if (!Progress()) return CGisError::Cancelled();
                // Records lie row by row: at level 2, row 1 and column 3 give (1 << 2) + 3 = 7.
                STileIndex& entry = m_index[size_t(level)][(size_t(r0 + r) << level) + size_t(c0 + c)];
                if (IsEmpty(image, c * m_tile, r * m_tile)) continue;
                // One buffer for every tile's bytes: no allocation per tile.
                QByteArray& bytes = m_bytes;
                // Must be emptied, as the previous tile's bytes are still in it and Write stores
                // the whole array.
                bytes.resize(0);
                // The tile over the image's own pixels, converted once for the encoder.
                const QImage tile(image.constScanLine(r * m_tile) + size_t(c) * m_tile * 4, m_tile, m_tile,
                                  image.bytesPerLine(), image.format());
                if (CGisError* e = Encode(tile, bytes)) return e;
                // Successive tiles follow each other, so the seek is normally skipped. The record
                // and m_end change only after the bytes are written.
                if ((m_file.pos() != qint64(m_end) && !m_file.seek(qint64(m_end))) || !Write(bytes)) return WriteError();
                entry.offset = m_end;
                entry.size = uint32_t(bytes.size());
                m_end += uint64_t(bytes.size());
            }
        return nullptr;
    }

    // Every level drawn at its own scale, block by block.
    CGisError* EachLevel()
    {
        const int block = 1 << m_p.DrawBufferSize;
        for (int level = 0; level < m_p.PyramidLevels; ++level) {
            // Levels with fewer tiles than a block are drawn in one piece: with blocks of 8, level
            // 1 uses k = 2, and level 5 with its 32 tiles takes 16 blocks. Both numbers are powers
            // of two, so blocks fit the level exactly.
            const int tiles = 1 << level, k = std::min(block, tiles);
            for (int r0 = 0; r0 < tiles; r0 += k)
                for (int c0 = 0; c0 < tiles; c0 += k) {
                    const QImage* image = nullptr;
                    if (CGisError* e = Render(level, c0, r0, k, image)) return e;
                    if (CGisError* e = Store(level, c0, r0, k, *image)) return e;
                }
        }
        return nullptr;
    }

    // The finest level drawn; each coarser block is averaged from the blocks below it as soon as
    // they are done, so only one image per level is alive at a time.
    // `out` is valid until the next drawing: the caller averages it at once.
    CGisError* FinestLevel(int level, int c0, int r0, int k, const QImage*& out)
    {
        // The recursion ends at the finest level, the only one drawn from the map here. Its tiles
        // are stored before the parent averages the image.
        if (level == m_p.PyramidLevels - 1) {
            if (CGisError* e = Render(level, c0, r0, k, out)) return e;
            return Store(level, c0, r0, k, *out);
        }
        const int side = k * m_tile;
        QImage& image = m_levelImages[size_t(level)];
        // k is the same for each block of a level, so the image is allocated once per level. Its
        // old pixels need no clearing, because the children cover all of it.
        if (image.width() != side) image = QImage(side, side, QImage::Format_ARGB32_Premultiplied);
        if (image.isNull()) return CGisError::OutOfMemory();
        // A block of k tiles covers 2k tiles per side one level down, fetched as n x n children of
        // kc tiles. With blocks of 4, k = 1 gives one child of 2 tiles; k = 4 gives four children
        // of 4 tiles, each shrinking to a quarter of this image.
        const int kc = std::min(1 << m_p.DrawBufferSize, 2 * k), n = 2 * k / kc, half = kc * m_tile / 2;
        for (int cy = 0; cy < n; ++cy)
            for (int cx = 0; cx < n; ++cx) {
                const QImage* child = nullptr;
                // The next child reuses the image behind this pointer, so the averaging has to
                // finish before the next turn of the loop.
                if (CGisError* e = FinestLevel(level + 1, 2 * c0 + cx * kc, 2 * r0 + cy * kc, kc, child)) return e;
                for (int y = 0; y < half; ++y) {
                    const auto* a = reinterpret_cast<const uint32_t*>(child->constScanLine(2 * y));
                    const auto* b = reinterpret_cast<const uint32_t*>(child->constScanLine(2 * y + 1));
                    // Child (cx, cy) fills the square that starts at pixel (cx * half, cy * half).
                    // The pixels must be premultiplied 32-bit ones; otherwise the colour of
                    // transparent pixels would tint the average.
                    auto* d = reinterpret_cast<uint32_t*>(image.scanLine(cy * half + y)) + cx * half;
                    for (int x = 0; x < half; ++x) d[x] = Average4(a[2 * x], a[2 * x + 1], b[2 * x], b[2 * x + 1]);
                }
            }
        out = &image;
        // Stored after its children, so tiles lie in the file finest first within each branch;
        // readers find them through the index, not by order.
        return Store(level, c0, r0, k, image);
    }

private:
    // A short write counts as a failure.
    bool Write(const QByteArray& bytes) { return m_file.write(bytes) == bytes.size(); }
    CGisError* WriteError() const
    {
        return CGisError::Error(4, u"CWebLayerBuilder::CreateWebLayerInternal, cannot write %s: %s", m_p.TargetFileName,
                                m_file.errorString());
    }
    bool Progress()
    {
        if (CWebLayerBuilder::sm_progress) return CWebLayerBuilder::sm_progress();
        CGisMain* gis = CGisMain::GetGisMain();
        CBusyIndicator* busy = gis ? gis->GetBusyIndicator() : nullptr;
        // Without an indicator there is nobody to cancel, so the build goes on.
        return !busy || busy->OperationProgressAuto1();
    }
    bool IsEmpty(const QImage& image, int x0, int y0) const
    {
        // Empty means that each pixel equals the background: fully transparent with alpha, else
        // the opaque colour. Averaging four equal pixels gives the same pixel, so four empty tiles
        // also make an empty one on the level above.
        const uint32_t bg = qPremultiply(m_alpha ? 0u : (m_background | 0xFF000000u));
        for (int y = 0; y < m_tile; ++y) {
            const auto* row = reinterpret_cast<const uint32_t*>(image.constScanLine(y0 + y)) + x0;
            for (int x = 0; x < m_tile; ++x)
                if (row[x] != bg) return false;
        }
        return true;
    }
    CGisError* Encode(const QImage& tile, QByteArray& bytes) const
    {
        // BMP tiles are written by hand; the other types go through Qt's encoder. Without alpha
        // the pixels are converted to RGB888, so the encoded tile has no alpha channel.
        if (m_p.TileType == 1) return EncodeBmp(tile, bytes);
        const QImage image = tile.convertToFormat(m_alpha ? QImage::Format_ARGB32 : QImage::Format_RGB888);
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, m_format);
        if (m_p.TileType == 4) writer.setQuality(std::clamp(m_p.JpegQuality, 0, 100));
        // PNG: zlib level 2, twice as fast as the default and still far smaller than raw tiles.
        if (m_p.TileType == 2) writer.setQuality(70);
        if (!writer.write(image))
            return CGisError::Error(2, u"CWebLayerBuilder::CreateWebLayerInternal, cannot encode a %s tile: %s",
                                    QString::fromLatin1(m_format), writer.errorString());
        return nullptr;
    }

    // A 24-bit bottom-up BMP of opaque pixels (the target is opaque unless PNG tiles have alpha).
    CGisError* EncodeBmp(const QImage& tile, QByteArray& bytes) const
    {
        // BMP rows are padded to a multiple of 4 bytes. For T = 256 the row is 768 bytes already,
        // and CheckParams allows no tile under 4 pixels, so the powers of two used here get no
        // padding.
        const int T = m_tile, row = (T * 3 + 3) & ~3;
        const uint32_t data = uint32_t(row) * uint32_t(T);
        // 54 bytes are the file header of 14 and the info header of 40; the fields not set below
        // must be zero, hence the memset.
        bytes.resize(qsizetype(54 + data));
        std::memset(bytes.data(), 0, 54);
        char* h = bytes.data();
        h[0] = 'B';
        h[1] = 'M';
        qToLittleEndian(uint32_t(54 + data), h + 2);
        qToLittleEndian(uint32_t(54), h + 10);
        qToLittleEndian(uint32_t(40), h + 14);
        qToLittleEndian(int32_t(T), h + 18);
        qToLittleEndian(int32_t(T), h + 22);
        qToLittleEndian(uint16_t(1), h + 26);
        qToLittleEndian(uint16_t(24), h + 28);
        qToLittleEndian(data, h + 34);
        qToLittleEndian(int32_t(2835), h + 38);
        qToLittleEndian(int32_t(2835), h + 42);
        for (int y = 0; y < T; ++y) {
            const auto* src = reinterpret_cast<const uint32_t*>(tile.constScanLine(y));
            // A positive height means the bottom row comes first, so image row 0 goes to the last
            // place in the data.
            auto* d = reinterpret_cast<uint8_t*>(h + 54) + size_t(T - 1 - y) * size_t(row);
            for (int x = 0; x < T; ++x, d += 3) {
                const uint32_t p = src[x];
                // The pixel's low byte is blue, and BMP stores blue, green, red in that order; the
                // alpha in the top byte is left out.
                d[0] = uint8_t(p);
                d[1] = uint8_t(p >> 8);
                d[2] = uint8_t(p >> 16);
            }
        }
        return nullptr;
    }

    const SWebLayerParams& m_p;
    CWindowlessMap& m_map;
    QSaveFile& m_file;
    uint32_t m_background;
    bool m_alpha;
    int m_tile;
    QByteArray m_format;
    // Indexed by level, then by (row << level) + column.
    std::vector<std::vector<STileIndex>> m_index;
    std::vector<uint64_t> m_levelOffsets;
    // Method 2: one image per coarser level, reused block after block.
    std::vector<QImage> m_levelImages;
    QByteArray m_bytes;
    // Where the next tile goes, kept apart from the file's own position, which WriteIndexes moves.
    uint64_t m_end = 0;
};

// The busy indicator's operation for the length of a build.
class CBusyOperation {
public:
    CBusyOperation()
    {
        CGisMain* gis = CGisMain::GetGisMain();
        // The pointer is kept so that the destructor ends the operation on the indicator that
        // began it, on every way out of the build, errors included.
        m_busy = gis ? gis->GetBusyIndicator() : nullptr;
        if (m_busy) m_busy->BeginOperation(u"Создание пирамидального растра", u"Тайлов: %i", true);
    }
    ~CBusyOperation()
    {
        if (m_busy) m_busy->EndOperation();
    }

private:
    CBusyIndicator* m_busy = nullptr;
};

}  // namespace

CGisError* CWebLayerBuilder::sCreateWebLayer(const QString& paramsFile)
{
    SWebLayerParams params;
    if (!params.LoadFromFile(paramsFile))
        return CGisError::Error(100, u"CWebLayerBuilder::sCreateWebLayer, cannot read params from %s", paramsFile);
    // Nothing modal on this road: the 16-bit colour window question is answered Cancel.
    auto saved = COpenGeoreferencingFile::sm_rescaleColorDialog;
    // The handler is a static shared by the whole program, so the old one is put back once the
    // build returns. CreateWebLayer leaves it alone, and there the question can still appear.
    COpenGeoreferencingFile::sm_rescaleColorDialog = [](CRasterBase*) { return 2; };
    CGisError* error = CWebLayerBuilder().CreateWebLayerInternal(params);
    COpenGeoreferencingFile::sm_rescaleColorDialog = saved;
    return error;
}

CGisError* CWebLayerBuilder::CreateWebLayer(const SWebLayerParams& params)
{
    return CreateWebLayerInternal(params);
}

int CWebLayerBuilder::GetWebImageTypeByExtension(const QString& path)
{
    // The result is a TileType number, and the case of the extension doesn't matter: "map.TIFF"
    // gives 3. An unknown extension gives 0, which CheckParams refuses.
    const QString ext = QFileInfo(path).suffix().toLower();
    if (ext == u"bmp") return 1;
    if (ext == u"png") return 2;
    if (ext == u"tif" || ext == u"tiff") return 3;
    if (ext == u"jpg" || ext == u"jpeg") return 4;
    return 0;
}

CGisError* CWebLayerBuilder::CheckParams(const SWebLayerParams& p)
{
    // The first rule broken is the one reported. Later code relies on these limits without testing
    // again: shifts, array indexes and image sizes.
    const auto refuse = [](const QString& what) {
        return CGisError::Error(3, u"CWebLayerBuilder::CreateWebLayerInternal, %s", what);
    };
    if (p.PyramidLevels < 1) return refuse(QStringLiteral("PyramidLevels %1 is below 1").arg(p.PyramidLevels));
    if (p.TileSize < 2) return refuse(QStringLiteral("TileSize %1 is below 2").arg(p.TileSize));
    // The finest level's side is 2^(levels - 1 + TileSize) pixels: 24 levels with TileSize 8 give
    // 2^31, the largest allowed. The sum is made in 64 bits so that huge values can't wrap round
    // and pass.
    if (int64_t(p.PyramidLevels) - 1 + p.TileSize > 31)
        return refuse(QStringLiteral("PyramidLevels %1 with TileSize %2 give an image side of 2^%3 pixels (2^31 at most)")
                          .arg(p.PyramidLevels)
                          .arg(p.TileSize)
                          .arg(int64_t(p.PyramidLevels) - 1 + p.TileSize));
    if (p.TileType < 1 || p.TileType > 4) return refuse(QStringLiteral("TileType %1 is not 1 to 4").arg(p.TileType));
    // Written as a negation so that NaN, which fails every comparison, is refused too.
    if (!(p.WidthHeight > 0) || !std::isfinite(p.WidthHeight))
        return refuse(QStringLiteral("WidthHeight %1 is not a positive size").arg(p.WidthHeight));
    if (!std::isfinite(p.TopLeftPoint.x) || !std::isfinite(p.TopLeftPoint.y))
        return refuse(u"TopLeftPoint is not a finite point"_s);
    if (p.DrawBufferSize < 2 || p.DrawBufferSize > 6)
        return refuse(QStringLiteral("DrawBufferSize %1 is not 2 to 6").arg(p.DrawBufferSize));
    // Both are exponents: 6 and 8 give 64 tiles of 256 pixels, a side of 2^14 = 16384, which is
    // still accepted.
    if (p.DrawBufferSize + p.TileSize >= 15)
        return refuse(QStringLiteral("DrawBufferSize %1 with TileSize %2 give a draw buffer of 2^%3 pixels (2^14 at most)")
                          .arg(p.DrawBufferSize)
                          .arg(p.TileSize)
                          .arg(p.DrawBufferSize + p.TileSize));
    if (p.DrawMethod != 1 && p.DrawMethod != 2) return refuse(QStringLiteral("DrawMethod %1 is not 1 or 2").arg(p.DrawMethod));
    if (p.TargetFileName.isEmpty()) return refuse(u"TargetFileName is empty"_s);
    return nullptr;
}

CGisError* CWebLayerBuilder::CreateWebLayerInternal(const SWebLayerParams& params)
{
    if (CGisError* e = CheckParams(params)) return e;
    static const char* const formats[] = {"", "bmp", "png", "tiff", "jpeg"};
    // Tested before the source is opened, so an encoder Qt lacks doesn't cost the loading of a
    // map.
    if (!QImageWriter::supportedImageFormats().contains(formats[params.TileType]))
        return CGisError::Error(3, u"CWebLayerBuilder::CreateWebLayerInternal, %s tiles cannot be encoded here",
                                QString::fromLatin1(formats[params.TileType]));
    CGisMain* gis = CGisMain::GetGisMain();
    // Declared before the windowless map, which is therefore destroyed first: its cloned entries
    // are gone when the source closes the layers it opened.
    CSource source(gis);
    if (CGisError* e = source.Open(params)) return e;
    CPlainMap* from = source.Map();

    CWindowlessMap map(gis);
    CMapSettings* s = map.GetMapSettings();
    *s = *from->GetMapSettings();
    // The settings are a copy, so the projection and the changes below don't touch the source map.
    s->MapProjection = params.Projection;
    // Transparency needs both PNG tiles and bit 0 of Flags; for other types the flag has no
    // effect.
    const bool alpha = params.TileType == 2 && (params.Flags & 1);
    // Read before Layout is switched off in the next step, since Layout decides which of the two
    // colours applies.
    const uint32_t background = (s->Layout ? s->LayoutBackgroundColor : s->BackgroundColor) & 0xFFFFFFu;
    s->Layout = false;
    s->BackgroundColor = alpha ? 0u : (background | 0xFF000000u);
    for (int i = 0; i < from->GetLayersCount(); ++i)
        if (CMapLayer* entry = from->GetLayer(i)->Clone(nullptr)) map.AddEntry(entry);

    // QSaveFile writes to a temporary file and puts it in place of the target on commit, so an
    // earlier target stays as it was until then.
    QSaveFile file(params.TargetFileName);
    if (!file.open(QIODevice::WriteOnly))
        return CGisError::Error(4, u"CWebLayerBuilder::CreateWebLayerInternal, cannot write %s: %s", params.TargetFileName,
                                file.errorString());
    CBusyOperation busy;
    CBuild build(params, map, file, background, alpha);
    CGisError* error = build.AllocateIndexes();
    if (!error) error = build.WriteLayout();
    if (!error) {
        if (params.DrawMethod == 1) error = build.EachLevel();
        else {
            const QImage* top = nullptr;
            // The recursion starts at the single tile of level 0 and reaches all the others from
            // there. The image it returns has been stored already and isn't needed here.
            error = build.FinestLevel(0, 0, 0, 1, top);
        }
    }
    if (!error) error = build.WriteIndexes();
    if (error) {
        // A cancel by the user comes this way too: the partial file is dropped and the error goes
        // to the caller.
        file.cancelWriting();
        return error;
    }
    // Errors that show up only when the last data is flushed or the file is renamed are caught
    // here.
    if (!file.commit())
        return CGisError::Error(4, u"CWebLayerBuilder::CreateWebLayerInternal, cannot write %s: %s", params.TargetFileName,
                                file.errorString());
    return nullptr;
}
