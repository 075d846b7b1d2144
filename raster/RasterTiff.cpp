/*
 * Opens the first directory of a TIFF file and serves its pixels and lines. OpenFile passes the
 * entries one by one through Processing_II, which fills members and marks m_tagMap; IFD_Analysis
 * then checks the set as a whole, derives the block layout and picks the pixel hooks. Uncompressed
 * blocks are read in place through GetFilePointer, while LZW blocks are decoded by
 * UnPackCacheBlock and reached through GetCachePointer. OnDraw opens the file for a draw and
 * OffDraw releases it. Strips and tiles end up in the same block arrays, so the hooks do not tell
 * them apart.
 */
#include "raster/RasterTiff.h"

#include "foundation/error/GisError.h"
#include "foundation/lzw/LZWDecoderAsm.h"
#include "layers/RasterGeoLayer.h"
#include "raster/RasterCache.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>

using namespace Qt::StringLiterals;

// Indexed by the TIFF type number, which starts at 1, so slot 0 only fills the place. The sizes
// are the bytes of one value and decide where an entry's data lies.
const CRasterTiff::STYPE_STRUCT CRasterTiff::type_list[13] = {
    {"", 0},           {"BYTE     ", 1},  {"ASCII    ", 1}, {"SHORT    ", 2}, {"LONG     ", 4},
    {"RATIONAL ", 8},  {"SBYTE    ", 1},  {"UNDEFINED", 1}, {"SSHORT   ", 2}, {"SLONG    ", 4},
    {"SRATIONAL", 8},  {"FLOAT    ", 4},  {"DOUBLE   ", 8},
};

namespace {

enum : uint16_t {
    T_BYTE = 1, T_ASCII = 2, T_SHORT = 3, T_LONG = 4, T_RATIONAL = 5, T_SBYTE = 6,
    T_SSHORT = 8, T_SLONG = 9, T_SRATIONAL = 10, T_DOUBLE = 12,
};

inline uint32_t Gray8Colour(uint32_t v) { return v << 16 | v << 8 | v; }

// The tags the reader interprets; the data of any other entry is not read.
bool IsReadTag(uint16_t tag)
{
    switch (tag) {
    case 256: case 257: case 258: case 259: case 262: case 273: case 274: case 277: case 278: case 279:
    case 282: case 283: case 284: case 317: case 320: case 322: case 323: case 324: case 325:
    case 33550: case 33922: case 34264: case 34735: case 34736: case 34737:
        return true;
    default:
        return false;
    }
}

// Reads the n-th value of a fixed width from an entry's raw bytes and swaps it for a big-endian
// file. It neither owns the bytes nor checks the index: the array must outlive the reader and hold
// count values, which readEntryData's sizing ensures.
class CValueReader {
public:
    CValueReader(const QByteArray& data, bool big) : m_p(reinterpret_cast<const BYTE*>(data.constData())), m_big(big) {}
    uint16_t u16(size_t i) const
    {
        uint16_t v;
        std::memcpy(&v, m_p + 2 * i, 2);
        return m_big ? CRasterBase::RevertBytes(v) : v;
    }
    uint32_t u32(size_t i) const
    {
        uint32_t v;
        std::memcpy(&v, m_p + 4 * i, 4);
        return m_big ? CRasterBase::RevertBytes(v) : v;
    }
    uint64_t u64(size_t i) const
    {
        uint64_t v;
        std::memcpy(&v, m_p + 8 * i, 8);
        return m_big ? CRasterBase::RevertBytes(v) : v;
    }
    BYTE u8(size_t i) const { return m_p[i]; }

private:
    const BYTE* m_p;
    bool m_big;
};

// Integer values of an entry; 0 or the error code (3 no values, 1004 not an integer type).
int ToIntegers(const QByteArray& data, uint16_t type, uint32_t count, bool big, std::vector<uint32_t>& out)
{
    if (count == 0) return 3;
    if (type != T_BYTE && type != T_SBYTE && type != T_SHORT && type != T_SSHORT && type != T_LONG && type != T_SLONG)
        return 1004;
    const CValueReader r(data, big);
    out.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        switch (type) {
        case T_BYTE: out[i] = r.u8(i); break;
        case T_SBYTE: out[i] = uint32_t(int32_t(int8_t(r.u8(i)))); break;
        case T_SHORT: out[i] = r.u16(i); break;
        case T_SSHORT: out[i] = uint32_t(int32_t(int16_t(r.u16(i)))); break;
        default: out[i] = r.u32(i); break;
        }
    }
    return 0;
}

// Double values of an entry; 0, 3 (no values), 1004 (another type or a zero denominator).
int ToDoubles(const QByteArray& data, uint16_t type, uint32_t count, bool big, std::vector<double>& out)
{
    if (count == 0) return 3;
    if (type != T_RATIONAL && type != T_SRATIONAL && type != T_DOUBLE) return 1004;
    const CValueReader r(data, big);
    out.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        if (type == T_DOUBLE) {
            // Fetched as an integer so that the bytes can be swapped before they are taken as a
            // double.
            const uint64_t bits = r.u64(i);
            std::memcpy(&out[i], &bits, 8);
            continue;
        }
        // A rational is two 32-bit values, numerator first, so value i starts at word 2 * i: 600
        // and 2 give 300. The signed type reads 0xFFFFFFFF over 2 as -0.5.
        const uint32_t num = r.u32(2 * i), den = r.u32(2 * i + 1);
        if (den == 0) return 1004;
        out[i] = type == T_RATIONAL ? double(num) / double(den) : double(int32_t(num)) / double(int32_t(den));
    }
    return 0;
}

// 1000 pixels in blocks of 256 need (1000 + 255) / 256 = 4 blocks. A divisor of 0 gives 0 and not
// a trap.
uint64_t CeilDiv(uint64_t a, uint64_t b) { return b ? (a + b - 1) / b : 0; }

}  // namespace

CRasterTiff::CRasterTiff(CRasterGeoLayer* layer) : CRasterBase(layer), m_tagMap(65536, 0)
{
    m_pGetPixel = static_cast<PixelHook>(&CRasterTiff::iGetPixel_NULL);
    InitAcceleratingConstants48Bit();
}

CRasterTiff::~CRasterTiff()
{
    m_pDecoder.reset();
    HalfDestructor();
}

// Drops what only the opening needs, the read handle and the GeoTIFF arrays. OpenFile calls it on
// success too, so it must not touch the block offsets, the palette or the decoder, which drawing
// uses.
void CRasterTiff::HalfDestructor()
{
    CloseRead(true);
    m_modelPixelScale.clear();
    m_modelTiepoint.clear();
    m_modelTransformation.clear();
    m_geoKeyDirectory.clear();
    m_geoDoubleParams.clear();
    m_geoAsciiParams.clear();
}

CGisError* CRasterTiff::fail(int code, QStringView format, const QString& argument)
{
    if (format.contains(u"%s")) RError(code, format, argument);
    else RError(code, format);
    return RGisError();
}

// ---- Opening -----------------------------------------------------------------------------------

CGisError* CRasterTiff::OpenFile(const QString& path)
{
    if (CGisError* e = preOpenFile(path)) return e;
    CGisError* result = nullptr;
    // The counts come from the file, so a vector may ask for more memory than there is; bad_alloc
    // becomes an ordinary error and passes through the same cleanup.
    try {
        std::fill(m_tagMap.begin(), m_tagMap.end(), 0);
        m_bitsPerSample.clear();
        m_stripOffsets.clear();
        m_stripByteCounts.clear();
        m_colorMap.clear();
        // TIFF's own defaults for tags a file may leave out. The tag map is emptied as well,
        // because IFD_Analysis would take a mark from an earlier opening for one of this file's.
        m_samplesPerPixel = 1;
        m_planar = 1;
        m_predictor = 1;
        // A failure shows in the first read.
        InitRead();
        auto body = [&]() -> CGisError* {
            uint16_t order = 0, magic = 0;
            if (CGisError* e = _ReadFile(&order, 2)) return e;
            // Stored unswapped: IsBigEndian is answered from it, so it must be set before the next
            // value is read.
            m_byteOrder = order;
            if (CGisError* e = _ReadFile(&magic, 2)) return e;
            if (IsBigEndian()) magic = RevertBytes(magic);
            // 42 marks classic TIFF with its 32-bit offsets; BigTIFF carries 43 and is refused
            // here.
            if (magic != 42) return fail(1004, u"CRasterTiff::OpenFile, %s format error", m_fileName);
            uint32_t directory = 0;
            if (CGisError* e = _ReadFile(&directory, 4)) return e;
            if (IsBigEndian()) directory = RevertBytes(directory);
            if (CGisError* e = _SetFilePointer(directory)) return e;
            uint16_t count = 0;
            if (CGisError* e = _ReadFile(&count, 2)) return e;
            if (IsBigEndian()) count = RevertBytes(count);
            // Entries are read straight into the structs, so SIFD_ITEM must stay exactly 12 bytes
            // with the file's field order. The 16-bit count bounds this to 65535 entries, under
            // 800 KB.
            std::vector<SIFD_ITEM> items(count);
            if (count)
                if (CGisError* e = _ReadFile(items.data(), int64_t(count) * 12)) return e;
            for (SIFD_ITEM& item : items)
                if (CGisError* e = Processing_II(&item)) return e;
            if (CGisError* e = IFD_Analysis()) return e;
            // A refused georeference does not refuse the file: it is kept for the layer's opening.
            m_georeferenced = false;
            SetOpenError(0, QString());
            if (GEOTiff_IFD_Analysis()) {
                SetOpenError(m_lastErrorCode, m_lastErrorText);
                if (m_pLayer) m_pLayer->m_projection.m_type = CGeoProjection::eNone;
            }

            if (m_compression == 1) {
                m_pGetLine = static_cast<LineHook>(&CRasterTiff::GetDiskLinePointer);
            } else {
                // Decoded rows of the strips or tiles that exist; more than LZW can give from the
                // file's bytes means a damaged directory.
                const unsigned __int128 grid = (unsigned __int128)m_blocksAcross * m_blocksDown;
                // Counts only blocks that are both in the grid and in the file's offset list. The
                // grid product is taken in 128 bits because its factors come from the file's own
                // numbers.
                const uint64_t blocks = uint64_t(std::min<unsigned __int128>(grid, m_entryCount));
                const unsigned __int128 decoded = (unsigned __int128)blocks * uint64_t(m_bytesPerBlock);
                // This has to pass before the block table is sized from the same numbers. A
                // 1000-byte file may claim 2,048,000 decoded bytes plus one block. The row limit
                // lets UnPackCacheBlock pass the row length as an int.
                if (decoded > (unsigned __int128)m_fileSize * 2048 + uint64_t(m_bytesPerBlock) ||
                    m_bytesPerBlockRow > INT_MAX / 2)
                    return fail(1004, u"CRasterTiff::OpenFile, %s format error", m_fileName);
                m_pDecoder = std::make_unique<CLZWDecoderAsm>(this, m_windowSize);
                if (CGisError* e = CreateBlockTable(int64_t(blocks) * m_blockHeight, int(m_entryCount))) return e;
                m_pGetLine = &CRasterBase::GetCachePointer;
                m_streamType = 1;
                // TIFF's horizontal predictor stores a sample as the difference from the same
                // sample one pixel to the left, so the stream type follows the pixel size.
                if (m_predictor == 2) {
                    switch (m_bytesPerPixel) {
                    case 1: m_streamType = 2; break;
                    case 3: m_streamType = 3; break;
                    case 4: m_streamType = 4; break;
                    default: m_streamType = 1; break;
                    }
                }
            }
            return nullptr;
        };
        result = body();
    } catch (const std::bad_alloc&) {
        result = CGisError::OutOfMemory();
    }
    // Puts the reader back to a state without a raster: a pixel hook that reads nothing, no line
    // hook, no block table, no decoder. HalfDestructor closes the read handle.
    if (result) {
        m_pDecoder.reset();
        FreeBlockTable();
        m_pGetLine = nullptr;
        m_pGetRaw = nullptr;
        m_pGetPixel = static_cast<PixelHook>(&CRasterTiff::iGetPixel_NULL);
        m_colorModel = CM_NONE;
        HalfDestructor();
        return result;
    }
    // Set after everything drawing relies on is in place, since DrawBitMap takes FORMAT_NONE as
    // nothing to draw.
    m_formatCode = FORMAT_TIFF;
    HalfDestructor();
    return nullptr;
}

CGisError* CRasterTiff::readEntryData(const SIFD_ITEM& item, QByteArray& data)
{
    const uint64_t size = uint64_t(item.count) * type_list[item.type].m_size;
    // Up to 4 bytes lie in the entry's value field itself: two SHORTs fit, three take 6 bytes and
    // sit at an offset. All 4 bytes are copied unswapped, as only the type tells how to swap them.
    if (size <= 4) {
        data = QByteArray(reinterpret_cast<const char*>(&item.value), 4);
        return nullptr;
    }
    const uint32_t offset = IsBigEndian() ? RevertBytes(item.value) : item.value;
    // The data must lie inside the file before anything is allocated for it.
    if (offset + size > uint64_t(m_fileSize)) return fail(1004, u"CRasterTiff::Processing_II, %s", m_fileName);
    data.resize(qsizetype(size));
    if (!m_file.IsOpen() || !m_file.ReadExactAt(offset, data.data(), int64_t(size)))
        return fail(103, u"CRasterTiff::Processing_II, %s", m_fileName);
    return nullptr;
}

// Converts one directory entry and marks its tag only after its checks have passed, so a marked
// tag means that its member holds an accepted value. Skipped tags stay unmarked. The entry is
// swapped in place, except for its value field, which can be an offset or packed values.
CGisError* CRasterTiff::Processing_II(SIFD_ITEM* item)
{
    if (IsBigEndian()) {
        item->tag = RevertBytes(item->tag);
        item->type = RevertBytes(item->type);
        item->count = RevertBytes(item->count);
    }
    const uint16_t tag = item->tag, type = item->type;
    const uint32_t count = item->count;
    if (type == 0 || type > 12) return fail(3, u"CRasterTiff::Processing_II, %s invalid type", m_fileName);
    if (tag == 37724 || !IsReadTag(tag)) return nullptr;
    QByteArray data;
    if (CGisError* e = readEntryData(*item, data)) return e;
    const bool big = IsBigEndian();
    const QString& n = m_fileName;

    std::vector<uint32_t> ints;
    std::vector<double> doubles;
    // One integer value of the allowed types; 0 or the refusal's code.
    auto single = [&](bool typeOk, uint32_t& out) -> int {
        if (!typeOk) return 1004;
        if (count != 1) return 3;
        if (int c = ToIntegers(data, type, count, big, ints)) return c;
        out = ints[0];
        return 0;
    };
    auto hexTag = [&](int code) { RError(code, u"CRasterTiff::Processing_II, %s 0x%X", n, unsigned(tag)); return RGisError(); };
    const bool shortOrLong = type == T_SHORT || type == T_LONG;

    switch (tag) {
    case 256:
    case 257: {
        uint32_t v = 0;
        int c = single(shortOrLong, v);
        // A size of 0 is refused here because the image width becomes a strip's block width, by
        // which the pixel hooks divide.
        if (!c && v == 0) c = 1004;
        if (c) return fail(c, tag == 256 ? u"CRasterTiff::Processing_II, %s 0x100" : u"CRasterTiff::Processing_II, %s 0x101", n);
        (tag == 256 ? m_imageWidth : m_imageLength) = v;
        break;
    }
    case 258: {
        // One value per sample: an RGB image of 8 bits gives 8, 8, 8. IFD_Analysis compares the
        // number of values with the samples per pixel.
        int c = ToIntegers(data, type, count, big, ints);
        if (!c && std::find(ints.begin(), ints.end(), 0u) != ints.end()) c = 1004;
        if (c) return fail(c, u"CRasterTiff::Processing_II, %s 0x102", n);
        m_bitsPerSample = ints;
        break;
    }
    case 259: {
        if (int c = ToIntegers(data, type, count, big, ints)) return fail(c, u"CRasterTiff::Processing_II, %s 0x103", n);
        m_compression = ints[0];
        break;
    }
    case 262:
        if (int c = single(type == T_SHORT, m_photometric)) return fail(c, u"CRasterTiff::Processing_II, %s 0x106", n);
        break;
    case 273:
        if (int c = ToIntegers(data, type, count, big, m_stripOffsets)) return fail(c, u"CRasterTiff::Processing_II, 0x111", n);
        break;
    case 274: {
        uint32_t v = 0;
        int c = single(true, v);
        // Orientation 1 has row 0 at the top and column 0 at the left. The hooks compute positions
        // on that assumption and have no flip.
        if (!c && v != 1) c = 1004;
        if (c) return hexTag(c);
        break;
    }
    case 277: {
        int c = single(type == T_SHORT, m_samplesPerPixel);
        if (!c && m_samplesPerPixel == 0) c = 1004;
        if (c) return fail(c, u"CRasterTiff::Processing_II, %s 0x115", n);
        break;
    }
    case 278: {
        int c = single(shortOrLong, m_rowsPerStrip);
        if (!c && m_rowsPerStrip == 0) c = 1004;
        if (c) return fail(c, u"CRasterTiff::Processing_II, %s 0x116", n);
        break;
    }
    case 279:
        if (int c = ToIntegers(data, type, count, big, m_stripByteCounts)) return fail(c, u"CRasterTiff::Processing_II, 0x117", n);
        break;
    case 282:
    case 283: {
        if (type != T_RATIONAL) return hexTag(1004);
        if (count != 1) return hexTag(3);
        if (int c = ToDoubles(data, type, count, big, doubles))
            return fail(c, tag == 282 ? u"CRasterTiff::Processing_II, 0x11a" : u"CRasterTiff::Processing_II, 0x11b", n);
        (tag == 282 ? m_xResolution : m_yResolution) = doubles[0];
        break;
    }
    case 284:
        if (int c = single(true, m_planar)) return hexTag(c);
        break;
    case 317:
        if (int c = single(type == T_SHORT, m_predictor)) return hexTag(c);
        break;
    case 320:
        if (type != T_SHORT) return hexTag(1004);
        if (int c = ToIntegers(data, type, count, big, m_colorMap)) return fail(c, u"CRasterTiff::Processing_II, 0x140", n);
        break;
    case 322:
    case 323: {
        uint32_t v = 0;
        int c = single(shortOrLong, v);
        if (!c && v == 0) c = 1004;
        if (c) return hexTag(c);
        (tag == 322 ? m_tileWidth : m_tileLength) = v;
        break;
    }
    case 324:
        if (type != T_LONG) return hexTag(1004);
        if (int c = ToIntegers(data, type, count, big, m_blockOffsets)) return fail(c, u"CRasterTiff::Processing_II, 0x144", n);
        // Kept for tag 325, whose list must have the same length. TIFF sorts a directory by tag,
        // so 324 has been handled by then.
        m_entryCount = count;
        break;
    case 325:
        // SHORT as TIFF 6.0 allows: small uncompressed tiles are written so.
        if (!shortOrLong || !m_tagMap[324] || count != m_entryCount) return hexTag(1004);
        if (int c = ToIntegers(data, type, count, big, m_blockByteCounts)) return fail(c, u"CRasterTiff::Processing_II, 0x145", n);
        break;
    case 33550:
        if (type != T_DOUBLE || count != 3) return fail(1004, u"CRasterTiff::Processing_II, %s 0x830e", n);
        if (int c = ToDoubles(data, type, count, big, m_modelPixelScale)) return fail(c, u"CRasterTiff::Processing_II, 0x830e", n);
        break;
    case 33922:
        if (type != T_DOUBLE) return fail(1004, u"CRasterTiff::Processing_II, %s 0x8482", n);
        if (int c = ToDoubles(data, type, count, big, m_modelTiepoint)) return fail(c, u"CRasterTiff::Processing_II", n);
        break;
    case 34264:
        if (type != T_DOUBLE || count != 16) return fail(1004, u"CRasterTiff::Processing_II, %s 0x85D8", n);
        if (int c = ToDoubles(data, type, count, big, m_modelTransformation)) return fail(c, u"CRasterTiff::Processing_II, 0x85D8", n);
        break;
    case 34735:
        // The key directory opens with a header of four SHORTs; fewer than that cannot be one.
        if (type != T_SHORT || count <= 3) return fail(1004, u"CRasterTiff::Processing_II, %s 0x87AF", n);
        if (int c = ToIntegers(data, type, count, big, m_geoKeyDirectory)) return fail(c, u"CRasterTiff::Processing_II", n);
        break;
    case 34736:
        if (type != T_DOUBLE) return fail(1004, u"CRasterTiff::Processing_II, %s 0x87B0", n);
        if (int c = ToDoubles(data, type, count, big, m_geoDoubleParams)) return fail(c, u"CRasterTiff::Processing_II", n);
        break;
    case 34737:
        if (type != T_ASCII || count <= 1) return fail(1004, u"CRasterTiff::Processing_II, %s 0x87B1", n);
        // Text of 2 or 3 characters arrives as the whole 4-byte value field, so it is cut to the
        // entry's count.
        m_geoAsciiParams = data.left(qsizetype(count));
        break;
    default:
        return nullptr;
    }
    m_tagMap[tag] = 1;
    return nullptr;
}

// Judges the tags together once all entries are read. The steps build on each other: sample count
// before colour model, colour model before hooks and palette, block size before the byte counts.
CGisError* CRasterTiff::IFD_Analysis()
{
    const QString& n = m_fileName;
    auto refuse = [&](QStringView text) { return fail(3, text, n); };
    // 1. Size.
    if (!m_tagMap[256] || !m_tagMap[257]) return refuse(u"CRasterTiff::IFD_Analysis, %s tags 0x100 or 0x101");
    m_width = m_imageWidth;
    m_height = m_imageLength;
    // 2, 3. Samples.
    if (!m_tagMap[277]) m_samplesPerPixel = 1;
    if (m_tagMap[258]) {
        // Several samples must be 8 or 16 bits each; a single sample may have any size up to 64.
        if (m_bitsPerSample.size() > 1)
            for (uint32_t b : m_bitsPerSample)
                if (b != 8 && b != 16) return refuse(u"CRasterTiff::IFD_Analysis, %s problem with BitsPerSample");
        if (m_bitsPerSample.size() != m_samplesPerPixel)
            return refuse(u"CRasterTiff::IFD_Analysis, %s CBitsPerSample!=SamplesPerPixel");
        if (m_bitsPerSample[0] > 64) return refuse(u"CRasterTiff::IFD_Analysis, %s problem with BitsPerSample");
    } else {
        m_bitsPerSample.assign(m_samplesPerPixel, 1);
    }
    // 4. Photometric interpretation.
    if (!m_tagMap[262]) return refuse(u"CRasterTiff::IFD_Analysis, %s tag 0x106");
    switch (m_photometric) {
    case 0: case 1: case 3: break;
    case 2:
        if (m_samplesPerPixel != 3 && m_samplesPerPixel != 4)
            return refuse(u"CRasterTiff::IFD_Analysis, %s (PhotometricInterpretation==2 && SamplesPerPixel!=3)");
        break;
    case 4: return refuse(u"CRasterTiff::IFD_Analysis, %s TRANSPARENCY_MASK_NOT_SUPORT");
    case 5: return refuse(u"CRasterTiff::IFD_Analysis, %s CMYC_COLOR_NOT_SUPORT");
    case 6: return refuse(u"CRasterTiff::IFD_Analysis, %s YCbCr_COLOR_NOT_SUPORT");
    case 8: return refuse(u"CRasterTiff::IFD_Analysis, %s CIELab_COLOR_NOT_SUPORT");
    default: return refuse(u"CRasterTiff::IFD_Analysis, %s invalid PhotometricInterpretation");
    }
    // 5. Inversion.
    m_inversion = m_photometric == 0 ? 0xFF : 0;
    // 6. Predictor.
    if (m_tagMap[317]) {
        if (m_predictor != 1 && m_predictor != 2)
            return refuse(u"CRasterTiff::IFD_Analysis, %s tag 13D (Predictor!=1 && Predictor!=2)");
    } else {
        m_predictor = 1;
    }
    if (m_predictor == 2 && (m_bitsPerSample[0] != 8 || m_compression != 5))
        return refuse(u"CRasterTiff::IFD_Analysis, %s (Predictor==2 && (BitsPerSample[0]!=8 || Compression!=5))");
    // 7. Compression.
    if (!m_tagMap[259]) return refuse(u"CRasterTiff::IFD_Analysis, %s tag 103");
    // 8. Pixel size and colour model.
    uint64_t bits = 0;
    for (uint32_t b : m_bitsPerSample) bits += b;
    // Only whole bytes count: 8 + 8 + 8 bits give 3, and a single bit gives 0. The value 0 tells
    // diskPixel and cachePixel to treat rows as bit-packed.
    const int bytes = bits % 8 == 0 && bits / 8 <= 64 ? int(bits / 8) : 0;
    m_bytesPerPixel = bytes;
    const uint32_t spp = m_samplesPerPixel, b0 = m_bitsPerSample[0];
    int model = CM_NONE;
    // Pixel bytes and samples together pick the model: 6 bytes in 3 samples are RGB48, 2 bytes in
    // one are GRAY16. A layout that fits no test stays CM_NONE, keeps the null hook and shows the
    // outside colour.
    if (bytes == 3 && spp == 3) model = CM_RGB24;
    if (bytes == 4 && spp == 4) model = CM_RGB32;
    if (bytes == 6 && spp == 3) model = CM_RGB48;
    if (bytes == 2 && spp == 1) model = CM_GRAY16;
    if ((m_photometric == 0 || m_photometric == 1) && bytes == 1 && spp == 1) model = CM_GRAY8;
    if (spp == 1 && b0 == 1) model = CM_BW1;
    if (m_photometric == 3 && b0 == 8) model = CM_INDEX8;
    // WhiteIsZero grey shows 255 - v on every path: through a palette.
    const bool whiteIsZeroGray = model == CM_GRAY8 && m_photometric == 0;
    // The inversion moves into the table that step 12 builds when the file has no colour map,
    // where index 0 is white and 255 black. The line painters and the pixel hook then need no
    // special case.
    if (whiteIsZeroGray) model = CM_INDEX8;
    m_colorModel = model;
    // 9. Planar configuration.
    if (m_tagMap[284]) {
        // Separate planes need a hook that gathers a pixel from three blocks, and only RGB48 has
        // one.
        if (m_planar == 2) {
            if (model != CM_RGB48)
                return refuse(u"CRasterTiff::IFD_Analysis, %s tag 0x11c planar format not suport for this color model");
        } else if (m_planar != 1) {
            return refuse(u"CRasterTiff::IFD_Analysis, %s tag 0x11c invalid planar");
        }
    } else {
        m_planar = 1;
    }
    // 10. Hooks by compression.
    m_pGetPixel = static_cast<PixelHook>(&CRasterTiff::iGetPixel_NULL);
    m_pGetRaw = nullptr;
    switch (m_compression) {
    case 1:
        switch (model) {
        case CM_BW1: m_pGetPixel = static_cast<PixelHook>(&CRasterTiff::iGetPixel_NonPackMono); break;
        case CM_GRAY8: m_pGetPixel = static_cast<PixelHook>(&CRasterTiff::iGetPixel_NonPackGray); break;
        case CM_GRAY16:
            // 16-bit samples take two steps: the raw hook fetches the stored values and the pixel
            // hook scales them to 8 bits.
            m_pGetPixel = static_cast<PixelHook>(&CRasterTiff::iGetPixel_Gray16);
            m_pGetRaw = &CRasterTiff::iGetPixel_NonPackGray16;
            break;
        case CM_RGB24: m_pGetPixel = static_cast<PixelHook>(&CRasterTiff::iGetPixel_NonPackRGB); break;
        case CM_RGB32: m_pGetPixel = static_cast<PixelHook>(&CRasterTiff::iGetPixel_NonPackRGB32); break;
        case CM_RGB48:
            m_pGetPixel = static_cast<PixelHook>(&CRasterTiff::iGetPixel_RGB48);
            m_pGetRaw = m_planar == 2 ? &CRasterTiff::iGetPixel_NonPackRGB48Planar : &CRasterTiff::iGetPixel_NonPackRGB48;
            break;
        case CM_INDEX8: m_pGetPixel = static_cast<PixelHook>(&CRasterTiff::iGetPixel_NonPackIndex8); break;
        default: break;
        }
        break;
    case 5:
        // The LZW hooks go through the block cache, the ones above straight to the file. There is
        // no raw hook here, so the two 16-bit models are refused.
        switch (model) {
        case CM_BW1: m_pGetPixel = static_cast<PixelHook>(&CRasterTiff::iGetPixel_LZW_Mono); break;
        case CM_GRAY8: m_pGetPixel = static_cast<PixelHook>(&CRasterTiff::iGetPixel_LZW_Gray); break;
        case CM_RGB24: m_pGetPixel = static_cast<PixelHook>(&CRasterTiff::iGetPixel_LZW_RGB); break;
        case CM_RGB32: m_pGetPixel = static_cast<PixelHook>(&CRasterTiff::iGetPixel_LZW_RGB32); break;
        case CM_INDEX8: m_pGetPixel = static_cast<PixelHook>(&CRasterTiff::iGetPixel_LZW_Index8); break;
        case CM_GRAY16: return refuse(u"CRasterTiff::IFD_Analysis, %s GRAY 16 bit is not supported with LZW");
        case CM_RGB48: return refuse(u"CRasterTiff::IFD_Analysis, %s RGB 48 bit is not supported with LZW");
        default: break;
        }
        break;
    case 2: return refuse(u"CRasterTiff::IFD_Analysis, %s COMPR_CCITT_NOT_SUPORT");
    case 3: return refuse(u"CRasterTiff::IFD_Analysis, %s COMPR_GROUP3FAX_NOT_SUPORT");
    case 4: return refuse(u"CRasterTiff::IFD_Analysis, %s COMPR_GROUP4FAX_NOT_SUPORT");
    case 6: return refuse(u"CRasterTiff::IFD_Analysis, %s COMPR_JPEG_NOT_SUPORT");
    case 32773: return refuse(u"CRasterTiff::IFD_Analysis, %s COMPR_PACKBITS_NOT_SUPORT");
    default: return refuse(u"CRasterTiff::IFD_Analysis, %s unknown compression");
    }
    // 11. Strips or tiles.
    const bool strips = m_tagMap[273], tiles = m_tagMap[324];
    if (strips && tiles) return refuse(u"CRasterTiff::IFD_Analysis, %s (map_tag[0x111] && map_tag[0x144]) (tile)");
    if ((strips && !m_tagMap[279]) || (!strips && !tiles))
        return refuse(u"CRasterTiff::IFD_Analysis, %s (!(map_tag[0x111] && (map_tag[0x117])))");
    if (strips) {
        if (!m_tagMap[278]) return refuse(u"CRasterTiff::IFD_Analysis, %s tag 0x116 in tiled image");
        // One strip may give 2^32 - 1 rows: the image's rows are all it holds.
        const uint32_t rows = std::min(m_rowsPerStrip, m_imageLength);
        m_blockWidth = m_imageWidth;
        m_blockHeight = rows;
        m_blocksAcross = 1;
        // Counts all strips, so with separate planes it covers every plane, while m_blocksPerPlane
        // covers one: 1000 rows in strips of 64 give 16 per plane and 48 strips for three planes.
        m_blocksDown = m_stripOffsets.size();
        m_blocksPerPlane = CeilDiv(m_imageLength, rows);
        // A block needs both an offset and a byte count, so the shorter list sets the number. The
        // hooks refuse any block number from here up.
        m_entryCount = uint32_t(std::min(m_stripOffsets.size(), m_stripByteCounts.size()));
        m_blockOffsets = std::move(m_stripOffsets);
        m_blockByteCounts = std::move(m_stripByteCounts);
        m_stripOffsets.clear();
        m_stripByteCounts.clear();
    } else {
        if (!m_tagMap[322] || !m_tagMap[323] || !m_tagMap[325])
            return refuse(u"CRasterTiff::IFD_Analysis, %s (!map_tag[0x142] || !map_tag[0x143] || !map_tag[0x145])");
        m_blockWidth = m_tileWidth;
        m_blockHeight = m_tileLength;
        // Tiles are whole even at the edge: 1000 pixels in tiles of 256 take 4, the last with 232
        // pixels of image and 24 of padding.
        m_blocksAcross = CeilDiv(m_imageWidth, m_tileWidth);
        m_blocksDown = CeilDiv(m_imageLength, m_tileLength);
        m_blocksPerPlane = m_blocksAcross * m_blocksDown;
        m_entryCount = uint32_t(std::min(m_blockOffsets.size(), m_blockByteCounts.size()));
    }
    // 12. Colour map.
    m_pPalette.reset();
    m_paletteCount = 0;
    if (m_tagMap[320]) {
        // The test b0 > 16 comes first and keeps the shift small. 8 bits need 3 * 256 = 768
        // values.
        if (b0 > 16 || m_colorMap.size() != (size_t(3) << b0))
            return refuse(u"CRasterTiff::IFD_Analysis, %s tag 0x140 (3*(1<<BitsPerSample[0])!=m_CColorMap)");
        const size_t k = m_colorMap.size() / 3;
        m_pPalette.reset(new uint32_t[k]);
        for (size_t i = 0; i < k; ++i) {
            // TIFF stores all reds, then all greens, then all blues, in 16 bits each. The high
            // byte is what an 8-bit channel needs: 0xFF00 becomes 0xFF.
            const uint32_t r = (m_colorMap[i] >> 8) & 0xFF, g = (m_colorMap[k + i] >> 8) & 0xFF,
                           b = (m_colorMap[2 * k + i] >> 8) & 0xFF;
            m_pPalette[i] = r << 16 | g << 8 | b;
        }
        m_paletteCount = int(k);
        m_colorMap.clear();
    } else if (whiteIsZeroGray) {
        m_pPalette.reset(new uint32_t[256]);
        for (uint32_t i = 0; i < 256; ++i) {
            const uint32_t v = 255 - i;
            m_pPalette[i] = v << 16 | v << 8 | v;
        }
        m_paletteCount = 256;
    } else if (model == CM_BW1) {
        // The two grey levels of a clear and a set bit, for the line painters.
        m_pPalette.reset(new uint32_t[2]);
        // With m_inversion 0xFF a clear bit is white and a set bit black; with 0 it is the other
        // way round. The mono pixel hooks use the same rule, so both ways of drawing agree.
        m_pPalette[0] = Gray8Colour(m_inversion);
        m_pPalette[1] = Gray8Colour(255u - m_inversion);
        m_paletteCount = 2;
    }
    // 13. Block rows and blocks, in 64 bits.
    const unsigned __int128 rowBits = (unsigned __int128)bits * m_blockWidth;
    // A row of bits fills up to a whole byte: 1001 pixels of one bit take 126 bytes. The rounding
    // is done per row, as each row of a TIFF block starts on a byte.
    const unsigned __int128 rowBytes = (rowBits + 7) / 8;
    const unsigned __int128 blockBytes = rowBytes * m_blockHeight;
    // The products can pass 64 bits, hence the wide type. A quarter of the int64 range leaves room
    // for adding a file offset and a column later.
    if (blockBytes > (unsigned __int128)(INT64_MAX / 4))
        return fail(1004, u"CRasterTiff::OpenFile, %s format error", n);
    m_bytesPerBlockRow = int64_t(rowBytes);
    m_bytesPerBlock = int64_t(blockBytes);
    return nullptr;
}

// ---- Drawing and decoding -------------------------------------------------------------------------

CGisError* CRasterTiff::OnDraw()
{
    // The decoder gets a file handle of its own, and Detach hands it over so that the local object
    // does not close it on return. Uncompressed files are opened through InitRead instead.
    if (m_compression == 5 && m_pDecoder) {
        plat::File f;
        if (f.Open(m_fullPath, plat::kFileRead, plat::kShareRead, plat::FileCreate::OpenExisting) !=
            plat::FileError::None) {
            RError(101, u"CRasterBase::DrawBitmap, %ls", m_fullPath);
            return RGisError();
        }
        m_pDecoder->SetFile(f.Detach());
        return nullptr;
    }
    return InitRead();
}

CGisError* CRasterTiff::OffDraw()
{
    if (m_compression == 5 && m_pDecoder) m_pDecoder->unmapFile();
    else CloseRead(true);
    return nullptr;
}

// Fills destination with rowCount rows of one block, beginning at firstRow; it must have room for
// rowCount * m_bytesPerBlockRow bytes. A block cannot be decoded outside a draw, because OnDraw
// supplies the decoder's file.
CGisError* CRasterTiff::UnPackCacheBlock(uint32_t block, uint32_t firstRow, uint32_t rowCount, BYTE* destination)
{
    if (m_compression != 5) {
        RError(3, u"CRasterTiff::UnPackCacheBlock, %s unsupported compression type %i", m_fileName, int(m_compression));
        return RGisError();
    }
    if (!m_pDecoder || m_pDecoder->GetFile() < 0) {
        RError(3, u"CRasterTiff::UnPackCacheBlock, %s file is not open for drawing", m_fileName);
        return RGisError();
    }
    if (block >= m_entryCount) {
        RError(3, u"CRasterTiff::UnPackCacheBlock, %s no block %u", m_fileName, block);
        return RGisError();
    }
    // The last strip of an image holds only the image's remaining rows; the rest reads as zeros.
    uint32_t rows = rowCount;
    if (m_tagMap[273] && m_blocksPerPlane) {
        // With 1000 rows in strips of 64, strip 15 starts at row 960 and holds 40. A request for
        // 32 rows from row 32 decodes 8 and clears 24. The remainder restarts the count for every
        // plane.
        const uint64_t top = (block % m_blocksPerPlane) * uint64_t(m_blockHeight);
        const uint64_t present = top < m_imageLength ? std::min<uint64_t>(m_blockHeight, m_imageLength - top) : 0;
        rows = firstRow < present ? uint32_t(std::min<uint64_t>(rowCount, present - firstRow)) : 0;
        if (rows < rowCount)
            std::memset(destination + int64_t(rows) * m_bytesPerBlockRow, 0,
                        size_t(int64_t(rowCount - rows) * m_bytesPerBlockRow));
        if (!rows) return nullptr;
    }
    // An LZW stream can only be decoded from its start, so the decoder gets the block's offset
    // along with the bytes to skip and the bytes to deliver.
    return m_pDecoder->DecodeLZWStream(int64_t(m_blockOffsets[block]), m_streamType, destination,
                                       int64_t(firstRow) * m_bytesPerBlockRow, int64_t(rows) * m_bytesPerBlockRow,
                                       int(m_bytesPerBlockRow), int(block), int64_t(m_blockByteCounts[block]));
}

// ---- 16-bit rescale ---------------------------------------------------------------------------------

void CRasterTiff::InitAcceleratingConstants48Bit()
{
    auto toInt = [](double v) -> int {
        if (!(v == v)) return 0;
        return int(std::clamp(std::trunc(v), double(INT_MIN), double(INT_MAX)));
    };
    for (int c = 0; c < 3; ++c) {
        const double w = double(m_dev[c]) * m_deviationFactor;
        m_offset[c] = toInt(w - double(m_mid[c]));
        m_range[c] = toInt(w * 2);
    }
}

int CRasterTiff::Rescale(int channel, uint32_t value) const
{
    // A window of width 0: a threshold at its middle.
    if (m_range[channel] == 0) return value > m_mid[channel] ? 255 : 0;
    // With offset -600 and range 800 the value 1000 gives 400 * 255 / 800 = 127. The product needs
    // 64 bits for large offsets; results outside the window are clamped to 0 or 255.
    const int64_t level = (int64_t(value) + m_offset[channel]) * 255 / m_range[channel];
    return int(std::clamp<int64_t>(level, 0, 255));
}

// ---- Pixel hooks ---------------------------------------------------------------------------------------

bool CRasterTiff::pixelBlock(int x, int y, uint64_t* block) const
{
    // The sign tests come before the unsigned casts, which would turn -1 into a huge number.
    if (x < 0 || y < 0 || uint32_t(x) >= m_width || uint32_t(y) >= m_height || !m_blockWidth || !m_blockHeight)
        return false;
    // Blocks are numbered row by row: in tiles of 256, 4 across, pixel (600, 300) lies in column 2
    // of block row 1, which is block 6.
    const uint64_t column = uint32_t(x) / m_blockWidth;
    if (column >= m_blocksAcross) return false;
    *block = column + uint64_t(uint32_t(y) / m_blockHeight) * m_blocksAcross;
    return *block < m_entryCount;
}

const BYTE* CRasterTiff::diskPixel(int x, int y, int64_t length)
{
    uint64_t b;
    if (!pixelBlock(x, y, &b)) return nullptr;
    // The position is taken inside the block: pixel (600, 300) in tiles of 256 is column 88 of row
    // 44.
    const uint64_t inRow = uint32_t(x) % m_blockWidth;
    // Bit-packed rows (black and white): the byte that holds the pixel's bit.
    const int64_t column = m_bytesPerPixel ? int64_t(inRow) * m_bytesPerPixel : int64_t(inRow >> 3);
    const int64_t position =
        int64_t(m_blockOffsets[b]) + column + int64_t(uint32_t(y) % m_blockHeight) * m_bytesPerBlockRow;
    return GetFilePointer(position, length);
}

const BYTE* CRasterTiff::cachePixel(int x, int y)
{
    uint64_t b;
    if (!pixelBlock(x, y, &b)) return nullptr;
    POINT p{x, y};
    const BYTE* row = GetCachePointer(&p);
    if (!row) return nullptr;
    // Bit-packed rows: the byte that holds the pixel's bit.
    if (!m_bytesPerPixel) row += (uint32_t(x) % m_blockWidth) >> 3;
    return row;
}

uint16_t CRasterTiff::sample16(const BYTE* p) const
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return IsBigEndian() ? RevertBytes(v) : v;
}

namespace {
inline uint32_t Gray(uint32_t v) { return v << 16 | v << 8 | v; }
inline uint32_t Rgb(const BYTE* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }
}  // namespace

uint32_t CRasterTiff::iGetPixel_NULL(int, int) { return m_outsideColor; }

uint32_t CRasterTiff::iGetPixel_NonPackMono(int x, int y)
{
    const BYTE* p = diskPixel(x, y, 1);
    if (!p) return m_outsideColor;
    // The leftmost pixel is the top bit: pixel 10 of a row is in byte 1 at bit 7 - 2 = 5. It is
    // counted from the block's left edge, where the packing starts.
    const bool set = (*p >> (7 - (uint32_t(x) % m_blockWidth) % 8)) & 1;
    return Gray(set ? 255u - m_inversion : m_inversion);
}

uint32_t CRasterTiff::iGetPixel_NonPackGray(int x, int y)
{
    const BYTE* p = diskPixel(x, y, 1);
    if (!p) return m_outsideColor;
    // WhiteIsZero grey was turned into an indexed model by IFD_Analysis, so m_inversion is 0 here
    // and a sample of 0 stays black.
    return Gray(*p ? *p : m_inversion);
}

uint32_t CRasterTiff::iGetPixel_NonPackRGB(int x, int y)
{
    const BYTE* p = diskPixel(x, y, 3);
    return p ? Rgb(p) : m_outsideColor;
}

uint32_t CRasterTiff::iGetPixel_NonPackRGB32(int x, int y)
{
    const BYTE* p = diskPixel(x, y, 4);
    return p ? Rgb(p) | uint32_t(p[3]) << 24 : m_outsideColor;
}

uint32_t CRasterTiff::iGetPixel_NonPackIndex8(int x, int y)
{
    const BYTE* p = diskPixel(x, y, 1);
    // An index beyond a short palette is treated like a pixel outside the raster.
    if (!p || !m_pPalette || *p >= m_paletteCount) return m_outsideColor;
    return m_pPalette[*p];
}

uint32_t CRasterTiff::iGetPixel_LZW_Mono(int x, int y)
{
    const BYTE* p = cachePixel(x, y);
    if (!p) return m_outsideColor;
    const bool set = (*p >> (7 - (uint32_t(x) % m_blockWidth) % 8)) & 1;
    return Gray(set ? 255u - m_inversion : m_inversion);
}

uint32_t CRasterTiff::iGetPixel_LZW_Gray(int x, int y)
{
    const BYTE* p = cachePixel(x, y);
    return p ? Gray(*p) : m_outsideColor;
}

uint32_t CRasterTiff::iGetPixel_LZW_RGB(int x, int y)
{
    const BYTE* p = cachePixel(x, y);
    return p ? Rgb(p) : m_outsideColor;
}

uint32_t CRasterTiff::iGetPixel_LZW_RGB32(int x, int y)
{
    const BYTE* p = cachePixel(x, y);
    return p ? Rgb(p) | uint32_t(p[3]) << 24 : m_outsideColor;
}

uint32_t CRasterTiff::iGetPixel_LZW_Index8(int x, int y)
{
    const BYTE* p = cachePixel(x, y);
    if (!p || !m_pPalette || *p >= m_paletteCount) return m_outsideColor;
    return m_pPalette[*p];
}

uint32_t CRasterTiff::iGetPixel_Gray16(int x, int y)
{
    uint16_t s[3];
    // A missing raw hook or a pixel without a block gives the outside colour, so s is only read
    // when it was filled.
    if (!m_pGetRaw || !(this->*m_pGetRaw)(x, y, s)) return m_outsideColor;
    return Gray(uint32_t(Rescale(0, s[0])));
}

uint32_t CRasterTiff::iGetPixel_RGB48(int x, int y)
{
    uint16_t s[3];
    if (!m_pGetRaw || !(this->*m_pGetRaw)(x, y, s)) return m_outsideColor;
    return uint32_t(Rescale(0, s[0])) << 16 | uint32_t(Rescale(1, s[1])) << 8 | uint32_t(Rescale(2, s[2]));
}

bool CRasterTiff::iGetPixel_NonPackGray16(int x, int y, uint16_t out[3])
{
    const BYTE* p = diskPixel(x, y, 2);
    if (!p) return false;
    out[0] = out[1] = out[2] = sample16(p);
    return true;
}

bool CRasterTiff::iGetPixel_NonPackRGB48(int x, int y, uint16_t out[3])
{
    const BYTE* p = diskPixel(x, y, 6);
    if (!p) return false;
    for (int c = 0; c < 3; ++c) out[c] = sample16(p + 2 * c);
    return true;
}

bool CRasterTiff::iGetPixel_NonPackRGB48Planar(int x, int y, uint16_t out[3])
{
    uint64_t b;
    if (x < 0 || y < 0 || uint32_t(x) >= m_width || uint32_t(y) >= m_height || !m_blockWidth || !m_blockHeight)
        return false;
    const uint64_t column = uint32_t(x) / m_blockWidth;
    if (column >= m_blocksAcross) return false;
    b = column + uint64_t(uint32_t(y) / m_blockHeight) * m_blocksAcross;
    // One 16-bit sample per pixel in each plane's block.
    const int64_t within = 2 * (int64_t(uint32_t(x) % m_blockWidth) + int64_t(uint32_t(y) % m_blockHeight) * m_blockWidth);
    for (int c = 0; c < 3; ++c) {
        // Each plane lists its blocks after those of the plane before it: with 16 blocks per
        // plane, block 5 is entries 5, 21 and 37 for red, green and blue.
        const uint64_t entry = b + uint64_t(c) * m_blocksPerPlane;
        if (entry >= m_entryCount) return false;
        const BYTE* p = GetFilePointer(int64_t(m_blockOffsets[entry]) + within, 2);
        if (!p) return false;
        out[c] = sample16(p);
    }
    return true;
}

// The line hook of uncompressed files: a pointer to the file's bytes at the given pixel, good to
// the end of its block row and no further. FastDraw asks for a block's first column, where column
// is 0 and the whole row is covered. Null when the pixel has no block.
BYTE* CRasterTiff::GetDiskLinePointer(POINT* point)
{
    if (!point) return nullptr;
    uint64_t b;
    if (!pixelBlock(point->x, point->y, &b)) return nullptr;
    const uint64_t inRow = uint32_t(point->x) % m_blockWidth;
    const int64_t column = m_bytesPerPixel ? int64_t(inRow) * m_bytesPerPixel : int64_t(inRow >> 3);
    const int64_t position =
        int64_t(m_blockOffsets[b]) + column + int64_t(uint32_t(point->y) % m_blockHeight) * m_bytesPerBlockRow;
    // The length shrinks by the part already passed: at pixel 88 of a 256-wide RGB24 tile, 264 of
    // the row's 768 bytes are behind and 504 remain.
    return GetFilePointer(position, m_bytesPerBlockRow - column);
}
