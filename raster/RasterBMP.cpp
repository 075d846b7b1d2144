/*
 * Serves uncompressed 1, 8, 24 and 32-bit bitmaps from mapped file memory, and other formats by
 * having an outside program decode them to a temporary bitmap first. Opening checks the headers,
 * records geometry, palette and the row and pixel hooks, then unmaps the file, so OnDraw has to
 * map it again before a hook is used and OffDraw releases it. The JPEG and conversion readers
 * build different commands but share decode, which waits for the program and then runs the same
 * bitmap opening on its output.
 */
#include "raster/RasterBMP.h"

#include "core/GisMain.h"
#include "foundation/busy/BusyIndicator.h"
#include "foundation/error/GisError.h"
#include "layers/RasterGeoLayer.h"
#include "platform/file/File.h"
#include "platform/proc/Process.h"

#include <cstring>

using namespace Qt::StringLiterals;

namespace {

// Bytes are combined one by one, low byte first, so neither alignment nor the host's byte order
// matters: 42 4D gives 0x4D42.
uint16_t U16(const BYTE* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t U32(const BYTE* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }

CGisMain* EngineOf(CRasterGeoLayer* layer)
{
    // The result may still be null; decode then runs without a busy indicator.
    if (layer && layer->m_gisMain) return layer->m_gisMain;
    return CGisMain::GetGisMain();
}

}  // namespace

// ---- CRasterBMP ------------------------------------------------------------------------------

CRasterBMP::~CRasterBMP() { CloseRead(true); }

CGisError* CRasterBMP::OpenFile(const QString& path) { return openBitmap(path); }

CGisError* CRasterBMP::openBitmap(const QString& path)
{
    if (m_formatCode != FORMAT_NONE) {
        RError(2, u"CRasterBMP::OpenFile, this CRasterBMP instance is already opened, %ls", path);
        return RGisError();
    }
    if (CGisError* e = preOpenFile(path)) return e;
    // An empty file (a decoder that wrote nothing) has no mapping to open.
    if (m_fileSize < 14) {
        RError(100, u"CRasterBMP::OpenFile, file is not BMP, %ls", path);
        return RGisError();
    }
    if (CGisError* e = InitRead()) return e;
    // Releases the mapping on every way out, success included. readColors reads through that
    // mapping, so the palette has to be loaded before this scope ends.
    struct SClose {
        CRasterBMP* r;
        ~SClose() { r->CloseRead(true); }
    } closer{this};
    if (CGisError* e = _SetFilePointer(0)) return e;

    BYTE file[14] = {};
    BYTE info[40] = {};
    if (m_fileSize < 14 || _ReadFile(file, 14) || U16(file) != 0x4D42) {
        RError(100, u"CRasterBMP::OpenFile, file is not BMP, %ls", path);
        return RGisError();
    }
    if (m_fileSize < 54 || _ReadFile(info, 40)) {
        RError(100, u"CRasterBMP::OpenFile, file is not BMP, %ls", path);
        return RGisError();
    }
    const uint32_t dataOffset = U32(file + 10);
    const uint32_t headerSize = U32(info);
    const int32_t width = int32_t(U32(info + 4));
    const int32_t height = int32_t(U32(info + 8));
    const uint16_t planes = U16(info + 12);
    const uint16_t bits = U16(info + 14);
    const uint32_t compression = U32(info + 16);
    const uint32_t colorsUsed = U32(info + 32);
    if (planes != 1) {
        RError(100, u"CRasterBMP::OpenFile, BITMAPINFOHEADER.biPlanes != 1, not supported, %ls", path);
        return RGisError();
    }
    // A negative height means that the top row is stored first. Zero also sets the flag but is
    // refused below.
    const bool topDown = height <= 0;
    // The colours follow the header at its stated size, 40 putting them at byte 54. The 64-bit sum
    // keeps a huge stated size from wrapping.
    const int64_t table = 14 + int64_t(headerSize);
    auto readColors = [&](int count) {
        for (int i = 0; i < count; ++i) {
            const BYTE* c = GetFilePointer(table + 4 * int64_t(i), 4);
            // A table cut short by the end of the file leaves the remaining entries at the values
            // set beforehand.
            if (!c) break;
            m_pPalette[i] = uint32_t(c[0]) | (uint32_t(c[1]) << 8) | (uint32_t(c[2]) << 16);
        }
    };
    PixelHook pixel = nullptr;
    int model = CM_NONE, bytesPerPixel = 0, paletteCount = 0;
    bool rowHook = true;
    switch (bits) {
        case 1:
            // bytesPerPixel stays 0 for this depth, which makes pixelBytes count eight pixels to a
            // byte.
            model = CM_BW1;
            pixel = static_cast<PixelHook>(&CRasterBMP::GetPixel1);
            paletteCount = 2;
            break;
        case 8:
            model = CM_INDEX8;
            bytesPerPixel = 1;
            pixel = static_cast<PixelHook>(&CRasterBMP::GetPixel8);
            paletteCount = 256;
            break;
        case 24:
            model = CM_BGR24;
            bytesPerPixel = 3;
            pixel = static_cast<PixelHook>(&CRasterBMP::GetPixel24);
            break;
        case 32:
            model = CM_BGR24;
            bytesPerPixel = 4;
            pixel = static_cast<PixelHook>(&CRasterBMP::GetPixel32);
            // Leaves m_pGetLine null, so GetPixel32 is the only hook set for this depth.
            rowHook = false;
            break;
        default:
            RError(1003, u"CRasterBMP::OpenFile, unsupported BITMAPINFOHEADER.biBitCount: %i, %ls", int(bits), path);
            return RGisError();
    }
    if (compression != 0) {
        RError(100, u"CRasterBMP::OpenFile, compression is not supported, %ls", path);
        return RGisError();
    }
    // An empty image or a row wider than the file can hold would leave nothing to draw.
    const int64_t w = width < 0 ? -int64_t(width) : int64_t(width);
    // Negated in 64 bits, so -2147483648 becomes 2147483648 and fails the limit below instead of
    // overflowing.
    const int64_t h = height < 0 ? -int64_t(height) : int64_t(height);
    // Rows are padded to four bytes: 10 pixels of 24 bits make 240 bits, (240 + 31) / 32 = 8
    // words, 32 bytes. Only one row is compared with the file size, so a bitmap that lacks rows
    // still opens.
    const int64_t stride = (w * bits + 31) / 32 * 4;
    if (w == 0 || h == 0 || w > 0x7FFFFFFF || h > 0x7FFFFFFF || stride > m_fileSize) {
        RError(100, u"CRasterBMP::OpenFile, file is not BMP, %ls", path);
        return RGisError();
    }

    m_pPalette.reset();
    m_paletteCount = 0;
    if (paletteCount) {
        m_pPalette.reset(new (std::nothrow) uint32_t[paletteCount]);
        if (!m_pPalette) {
            ROutOfMemory();
            return RGisError();
        }
        m_paletteCount = paletteCount;
        if (bits == 8) {
            // Entries the file does not fill stay red. With colorsUsed 16, that is 16 to 255; a
            // count of 0 or above 256 asks for the full table.
            for (int i = 0; i < 256; ++i) m_pPalette[i] = 0x00FF0000;
            readColors(colorsUsed == 0 || colorsUsed > 256 ? 256 : int(colorsUsed));
        } else {
            // Black and white hold unless the file's two entries replace them; colorsUsed is not
            // consulted for this depth.
            m_pPalette[0] = 0;
            m_pPalette[1] = 0x00FFFFFF;
            readColors(2);
        }
    }
    m_topDown = topDown;
    // Row order is settled once here, so the row hooks need not test m_topDown.
    m_pGetLine = rowHook ? (topDown ? static_cast<LineHook>(&CRasterBMP::GetLineTopDown)
                                    : static_cast<LineHook>(&CRasterBMP::GetLineBottomUp))
                         : nullptr;
    m_pGetPixel = pixel;
    m_colorModel = model;
    m_bytesPerPixel = bytesPerPixel;
    m_width = uint32_t(w);
    m_height = uint32_t(h);
    // The whole image is one block, so a block row is one file row with its padding.
    m_blockWidth = m_width;
    m_blockHeight = m_height;
    m_blocksAcross = m_blocksDown = 1;
    m_bytesPerBlockRow = stride;
    m_bytesPerBlock = stride * h;
    m_dataOffset = dataOffset;
    if (m_pLayer) m_pLayer->m_projection.m_type = CGeoProjection::eNone;
    // Set last, so that after a failed check the reader still counts as unopened.
    m_formatCode = FORMAT_BMP;
    return nullptr;
}

CGisError* CRasterBMP::OnDraw() { return InitRead(); }

CGisError* CRasterBMP::OffDraw()
{
    CloseRead(true);
    return nullptr;
}

// Expects y to be within the image already. With height 100 stored bottom-up, y 0 is file row 99
// and y 99 is file row 0.
int64_t CRasterBMP::rowOffset(int y) const
{
    const int64_t row = m_topDown ? int64_t(y) : int64_t(m_height) - y - 1;
    return int64_t(m_dataOffset) + row * m_bytesPerBlockRow;
}

const BYTE* CRasterBMP::pixelBytes(int x, int y, int length)
{
    if (x < 0 || y < 0 || uint32_t(x) >= m_width || uint32_t(y) >= m_height) return nullptr;
    const int64_t column = m_bytesPerPixel ? int64_t(x) * m_bytesPerPixel : int64_t(x) / 8;
    // Keeps a read near the right edge from running into the next row.
    if (column + length > m_bytesPerBlockRow) return nullptr;
    return GetFilePointer(rowOffset(y) + column, length);
}

// Only y is used; the pointer is to the start of a full padded row, whatever the point's x.
BYTE* CRasterBMP::GetLineBottomUp(POINT* point)
{
    if (!point || point->y < 0 || uint32_t(point->y) >= m_height) return nullptr;
    return GetFilePointer(int64_t(m_dataOffset) + (int64_t(m_height) - point->y - 1) * m_bytesPerBlockRow,
                          m_bytesPerBlockRow);
}

BYTE* CRasterBMP::GetLineTopDown(POINT* point)
{
    if (!point || point->y < 0 || uint32_t(point->y) >= m_height) return nullptr;
    return GetFilePointer(int64_t(m_dataOffset) + int64_t(point->y) * m_bytesPerBlockRow, m_bytesPerBlockRow);
}

uint32_t CRasterBMP::GetPixel1(int x, int y)
{
    const BYTE* p = pixelBytes(x, y, 1);
    // The leftmost pixel is the highest bit: x 10 lies in byte 1 and is shifted down by 7 - 2 = 5.
    return p ? m_pPalette[(*p >> (7 - (x & 7))) & 1] : m_outsideColor;
}

uint32_t CRasterBMP::GetPixel8(int x, int y)
{
    const BYTE* p = pixelBytes(x, y, 1);
    // The table has 256 entries however few colours the file declares, so no byte value can index
    // past it.
    return p ? m_pPalette[*p] : m_outsideColor;
}

uint32_t CRasterBMP::GetPixel24(int x, int y)
{
    const BYTE* p = pixelBytes(x, y, 3);
    return p ? uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) : m_outsideColor;
}

uint32_t CRasterBMP::GetPixel32(int x, int y)
{
    const BYTE* p = pixelBytes(x, y, 4);
    // The fourth byte stays in bits 24 to 31, whereas GetPixel24 leaves those bits 0.
    return p ? U32(p) : m_outsideColor;
}

// ---- Outside decoders ---------------------------------------------------------------------------

QString CRasterJPEG::sm_djpegPath;
QString CRasterJPEG::sm_picconvPath;

// The relative part is appended without a separator, so GetMapcorePath has to end in one.
QString CRasterJPEG::DjpegPath()
{
    return sm_djpegPath.isEmpty() ? CGisMain::GetMapcorePath() + u"LibJPEGTurbo/64/djpeg"_s : sm_djpegPath;
}

QString CRasterJPEG::PicconvPath()
{
    return sm_picconvPath.isEmpty() ? CGisMain::GetMapcorePath() + u"picconv/picconv64"_s : sm_picconvPath;
}

CRasterJPEG::~CRasterJPEG()
{
    // The mapping goes before the file is deleted; the base destructor would close it only after
    // the deletion.
    CloseRead(true);
    if (m_deleteOnDestroy && !m_tempPath.isEmpty()) plat::DeleteFile(m_tempPath);
}

namespace {

// Builds text for the error messages only; the process gets the argument list itself. The program
// and arguments starting with a slash are quoted, the others are not.
QString CommandLine(const QStringList& argv)
{
    QStringList parts;
    for (qsizetype i = 0; i < argv.size(); ++i)
        parts << (i == 0 || argv[i].startsWith(u'/') ? u'"' + argv[i] + u'"' : argv[i]);
    return parts.join(u' ');
}

}  // namespace

CGisError* CRasterJPEG::decode(const char16_t* who, const char16_t* caption, const QStringList& argv,
                               plat::File* output)
{
    const QString line = CommandLine(argv);
    plat::ProcessOptions options;
    if (output) {
        options.stdoutMode = plat::StdStream::Fd;
        options.stdoutFd = output->Fd();
    }
    // Set before the launch, so the temporary file is removed by the destructor whether decoding
    // fails, is cancelled or succeeds.
    m_deleteOnDestroy = true;
    plat::Process process;
    const bool started = process.Start(argv, options);
    // Closed whether or not the launch worked; a started child writes through its own descriptor.
    if (output) output->Close();
    if (!started)
        return CGisError::Error(2, u"%s::OpenFile, cannot launch decoder: %s", QString::fromUtf16(who), line);

    CGisMain* gis = EngineOf(m_pLayer);
    CBusyIndicator* busy = gis ? gis->GetBusyIndicator() : nullptr;
    if (busy) busy->BeginOperation(caption, nullptr, true);
    // The callback asks for a cancel when the indicator's progress call returns false; without an
    // indicator it never does.
    const plat::WaitResult result =
        process.Wait(-1, [busy] { return busy && !busy->OperationProgressAuto1(); });
    // A cancelled decoder is stopped before returning, so it does not go on writing a file that
    // the destructor will delete.
    if (result != plat::WaitResult::Exited) process.Terminate(1);
    if (busy) busy->EndOperation();
    if (result != plat::WaitResult::Exited)
        return CGisError::Error(2, u"%s::OpenFile, decoding cancelled: %s", QString::fromUtf16(who), line);
    if (process.ExitCode() != 0)
        return CGisError::Error(101, u"%s::OpenFile, decoding unsuccessful (%i): %s", QString::fromUtf16(who),
                                int(process.ExitCode()), line);
    // Opens the decoder's output, not the source image, so the reader's size, palette and hooks
    // describe the temporary bitmap.
    return openBitmap(m_tempPath);
}

CGisError* CRasterJPEG::OpenFile(const QString& path)
{
    // An open reader keeps its bitmap; the refusal comes from the bitmap's opening.
    if (m_formatCode != FORMAT_NONE) return openBitmap(path);
    plat::File temp;
    m_tempPath = CGisMain::GetTempFileNameW(u"VeltaJPEGLayer"_s, nullptr, plat::kFileReadWrite, plat::kShareRead);
    if (m_tempPath.isEmpty()) return CGisError::GetGisError();
    // Only the decoder's standard output reaches the child; the descriptor is closed on exec.
    if (temp.Open(m_tempPath, plat::kFileWrite, plat::kShareRead, plat::FileCreate::CreateAlways) !=
        plat::FileError::None) {
        // decode, which otherwise sets this flag, is not reached on this path.
        m_deleteOnDestroy = true;
        return CGisError::Error(104, u"CRasterJPEG::OpenFile, cannot create temporary file: %s", m_tempPath);
    }
    // No output name is passed: djpeg writes the bitmap to standard output, which decode directs
    // into temp.
    const QStringList argv{DjpegPath(), u"-bmp"_s, path};
    return decode(u"CRasterJPEG", u"Декодирование JPEG", argv, &temp);
}

CGisError* CRasterConvert2Bmp::OpenFile(const QString& path)
{
    // Checked first because a new m_tempPath would lose the name of the file in use, and the
    // destructor could no longer delete it.
    if (m_formatCode != FORMAT_NONE) return openBitmap(path);
    m_tempPath = CGisMain::GetTempFileNameW(u"VeltaRasterLayer"_s, nullptr, plat::kFileReadWrite, plat::kShareRead);
    if (m_tempPath.isEmpty()) return CGisError::GetGisError();
    // This program takes the output path as an argument, so decode gets no file for standard
    // output.
    const QStringList argv{PicconvPath(), path, m_tempPath};
    return decode(u"CRasterConvert2Bmp", u"Декодирование растра", argv, nullptr);
}
