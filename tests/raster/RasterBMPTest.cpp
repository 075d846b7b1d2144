// Bitmap rasters written byte by byte and checked pixel by pixel (GDAL reads the same files as
// a cross-check), the two outside decoders with working, failing, missing and hanging
// programs, and the picconv converter against GDAL's decoding of the same PNGs.
#include "RasterTestSupport.h"

#include "foundation/busy/BusyIndicator.h"
#include "platform/proc/Process.h"
#include "raster/RasterBMP.h"

#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <gdal.h>
#include <signal.h>

using namespace Qt::StringLiterals;

namespace {

// Builds bitmaps in memory, opens them through the engine's reader factory and compares each pixel
// with a value computed from the same formulas. One SBmp drives both sides: MakeBmp turns it into
// file bytes and Expected says what the reader must return. For the JPEG and PNG readers GdalWrite
// makes the source picture and GdalPixels gives the reference colours, while small shell scripts
// take the place of decoders that fail or hang. The decoder paths are static members of
// CRasterJPEG, so a test that sets them relies on TearDown to reset them. Pixels may be read only
// between OnDraw and OffDraw, which Pixels() takes care of.
void Put16(QByteArray& b, int at, uint32_t v)
{
    b[at] = char(v);
    b[at + 1] = char(v >> 8);
}
// Low byte first, as BMP stores its fields, whatever the byte order of the host. The four bytes
// must already exist in the array. A negative height comes out in two's complement: -3 is written
// as FD FF FF FF.
void Put32(QByteArray& b, int at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + i] = char(v >> (8 * i));
}

// The colour the test gives pixel (x, y) of an image: 0x00RRGGBB, with alpha for 32 bits.
uint32_t Colour(int x, int y, int bits)
{
    // Each channel follows its own formula, so swapped channels, rows or columns change the
    // result. Pixel (1, 1) has red 48, green 34 and blue 4, which is 0x302204; with 32 bits the
    // top byte is 14, giving 0x0E302204.
    const uint32_t c = (uint32_t(x * 37 + y * 11) & 0xFF) << 16 | (uint32_t(x * 5 + y * 29) & 0xFF) << 8 |
                       (uint32_t(x * y + 3) & 0xFF);
    return bits == 32 ? c | (uint32_t(x * 13 + y) & 0xFF) << 24 : c;
}
// One bit gives a checkerboard. Eight bits step by 7 along a row and by 3 down a column, wrapping
// at 256, so neighbouring pixels never share an index.
int Index(int x, int y, int bits) { return bits == 1 ? (x + y) & 1 : (x * 7 + y * 3) & 0xFF; }
// Red rises with the index while green falls, so an entry read from the wrong slot or with its
// channels reversed shows up. Entry 14 is 0x0EF12A.
uint32_t PaletteEntry(int i) { return uint32_t(i) << 16 | uint32_t(255 - i) << 8 | uint32_t(i * 3 & 0xFF); }

// The test tables fill this by position, so the order of the fields matters: {8, 30, 9, false, 40,
// 16} is an 8-bit image of 30 x 9, bottom-up, with a 40-byte header and 16 colours.
struct SBmp {
    int bits = 24, width = 5, height = 3;
    bool topDown = false;
    uint32_t headerSize = 40;
    uint32_t colorsUsed = 0;  // written to the header; the table holds that many (or the full table)
    uint32_t compression = 0;
    uint16_t planes = 1;
    bool noTail = false;  // the file ends right after the last pixel row's data
};

// The buffer gets its final size first and is then filled by position, so every field not written
// here, including the tail of a header longer than 40 bytes, stays zero.
QByteArray MakeBmp(const SBmp& s)
{
    // Depths without a palette get no table. That includes 4 bits, which is used just to have its
    // header refused, so its pixel data stays zero.
    const int colours = s.bits == 1 ? 2 : s.bits == 8 ? (s.colorsUsed ? int(s.colorsUsed) : 256) : 0;
    // Rows are padded to whole groups of 32 bits. Five pixels of 24 bits are 120 bits and take 16
    // bytes; four pixels are 96 bits and take 12 with no padding.
    const int stride = (s.width * s.bits + 31) / 32 * 4;
    // The file header takes 14 bytes, then come the info header and four bytes per colour: 54 for
    // a plain 24-bit file, 118 for 8 bits with 16 colours.
    const int offset = 14 + int(s.headerSize) + 4 * colours;
    QByteArray b(offset + stride * s.height, '\0');
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, 2, uint32_t(b.size()));
    Put32(b, 10, uint32_t(offset));
    Put32(b, 14, s.headerSize);
    Put32(b, 18, uint32_t(s.width));
    // A negative height is how the format marks rows stored from the top.
    Put32(b, 22, uint32_t(s.topDown ? -s.height : s.height));
    Put16(b, 26, s.planes);
    Put16(b, 28, uint32_t(s.bits));
    Put32(b, 30, s.compression);
    Put32(b, 34, uint32_t(stride * s.height));
    Put32(b, 46, s.colorsUsed);
    for (int i = 0; i < colours; ++i) {
        // Table entries are stored blue, green, red; the fourth byte keeps the zero of the initial
        // fill.
        const uint32_t c = PaletteEntry(i);
        b[14 + int(s.headerSize) + 4 * i] = char(c);
        b[15 + int(s.headerSize) + 4 * i] = char(c >> 8);
        b[16 + int(s.headerSize) + 4 * i] = char(c >> 16);
    }
    for (int y = 0; y < s.height; ++y) {
        // Row y counts from the top of the image, while a bottom-up file begins with the lowest
        // row: with height 3, image row 0 goes to file row 2.
        const int row = s.topDown ? y : s.height - 1 - y;
        char* p = b.data() + offset + row * stride;
        for (int x = 0; x < s.width; ++x) {
            if (s.bits == 1) {
                // The leftmost pixel is the highest bit, so x = 9 sets 0x40 in the second byte.
                // The OR keeps the pixels already set in that byte.
                if (Index(x, y, 1)) p[x / 8] = char(p[x / 8] | (0x80 >> (x % 8)));
            } else if (s.bits == 8) {
                p[x] = char(Index(x, y, 8));
            } else if (s.bits == 24 || s.bits == 32) {
                // Low byte first puts blue before green and red, with alpha last when there are
                // four bytes.
                const uint32_t c = Colour(x, y, s.bits);
                for (int k = 0; k < s.bits / 8; ++k) p[x * (s.bits / 8) + k] = char(c >> (8 * k));
            }
        }
    }
    return b;
}

uint32_t Expected(const SBmp& s, int x, int y)
{
    if (s.bits == 1) return PaletteEntry(Index(x, y, 1));
    if (s.bits == 8) {
        const int i = Index(x, y, 8);
        // An index past a shortened table must read as pure red. With 16 colours pixel (2, 0) has
        // index 14 and takes its entry, while pixel (3, 0) has index 21 and gives 0x00FF0000.
        return s.colorsUsed && i >= int(s.colorsUsed) ? 0x00FF0000u : PaletteEntry(i);
    }
    return Colour(x, y, s.bits);
}

// Pixels of a raster GDAL reads, as 0x00RRGGBB (0xAARRGGBB with a fourth band); empty when GDAL
// cannot open it.
std::vector<uint32_t> GdalPixels(const QString& path, int* w = nullptr, int* h = nullptr)
{
    GDALAllRegister();
    GDALDatasetH ds = GDALOpen(path.toUtf8().constData(), GA_ReadOnly);
    if (!ds) return {};
    const int W = GDALGetRasterXSize(ds), H = GDALGetRasterYSize(ds), n = GDALGetRasterCount(ds);
    std::vector<uint32_t> out(size_t(W) * H, 0);
    std::vector<uint8_t> band(size_t(W) * H);
    // The colour table is used only when the file has a single band; with more bands the values
    // are colours themselves.
    GDALColorTableH table = GDALGetRasterColorTable(GDALGetRasterBand(ds, 1));
    for (int k = 1; k <= std::min(n, 4); ++k) {
        if (GDALRasterIO(GDALGetRasterBand(ds, k), GF_Read, 0, 0, W, H, band.data(), W, H, GDT_Byte, 0, 0) != CE_None)
            return {};
        for (size_t i = 0; i < band.size(); ++i) {
            if (n == 1 && table) {
                const GDALColorEntry* e = GDALGetColorEntry(table, band[i]);
                out[i] = e ? uint32_t(e->c1) << 16 | uint32_t(e->c2) << 8 | uint32_t(e->c3) : 0;
            } else if (n == 1 || n == 2) {
                // Grey is spread over three channels, so 0x40 becomes 0x404040. Of two bands only
                // the first counts.
                if (k == 1) out[i] = uint32_t(band[i]) * 0x010101u;
            } else {
                // Bands 1, 2 and 3 shift by 16, 8 and 0, and a fourth goes to the top byte, the
                // layout GetPixelColor is compared in.
                const int shift = k == 4 ? 24 : 8 * (3 - k);
                out[i] |= uint32_t(band[i]) << shift;
            }
        }
    }
    GDALClose(ds);
    if (w) *w = W;
    if (h) *h = H;
    return out;
}

class RasterBMPTest : public CRasterEngineTest {
protected:
    // The paths are static, so a script set by one test would otherwise serve the next one too.
    // This also covers a test that leaves early on a failed ASSERT.
    void TearDown() override
    {
        CRasterJPEG::sm_djpegPath.clear();
        CRasterJPEG::sm_picconvPath.clear();
        CRasterEngineTest::TearDown();
    }
    // The factory chooses the reader by extension and attaches it to the layer. The reader goes
    // away with the layer, so callers don't delete it and must keep the layer alive while they use
    // it.
    CRasterBase* Make(CRasterGeoLayer& layer, const QString& path)
    {
        CRasterBase* r = nullptr;
        EXPECT_EQ(m_gis->CreateRasterBaseForFileExtension(u"."_s + QFileInfo(path).suffix(), &layer, &r), nullptr);
        return r;
    }
    // Every pixel through the colour hook, rows from the top.
    static std::vector<uint32_t> Pixels(CRasterBase* r)
    {
        std::vector<uint32_t> out;
        // OnDraw has to come before the first pixel is asked for and OffDraw after the last one.
        // The reader can be opened for drawing again afterwards.
        EXPECT_EQ(r->OnDraw(), nullptr);
        for (uint32_t y = 0; y < r->GetYSize(); ++y)
            for (uint32_t x = 0; x < r->GetXSize(); ++x) out.push_back(r->GetPixelColor(int(x), int(y)));
        r->OffDraw();
        return out;
    }
    QString Script(const QString& name, const QByteArray& body)
    {
        const QString p = Write(name, "#!/bin/sh\n" + body);
        // The file needs the owner's execute permission, or a test of a failing decoder would end
        // up testing a failed launch.
        QFile::setPermissions(p, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return p;
    }
    // Descriptors of this process open on the path.
    static int OpenDescriptors(const QString& path)
    {
        int n = 0;
        // The entries in /proc/self/fd are links to full paths, so the path is resolved before
        // comparing. A file that does not exist resolves to an empty string and counts as zero.
        const QString target = QFileInfo(path).canonicalFilePath();
        for (const QFileInfo& f : QDir(u"/proc/self/fd"_s).entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot))
            if (!target.isEmpty() && f.symLinkTarget() == target) ++n;
        return n;
    }
};

TEST_F(RasterBMPTest, ReadsEveryDepthAndLayout)
{
    struct SRow {
        const char* name;
        SBmp bmp;
        int model, bytesPerPixel;
        bool rowHook;
    };
    // The widths are chosen for padding: 13 one-bit pixels end inside a byte, 5 pixels of 24 bits
    // need a padding byte and 4 need none. Four-byte pixels keep the BGR24 model and have no row
    // hook.
    const SRow rows[] = {
        {"1 bit", {1, 13, 4}, CRasterBase::CM_BW1, 0, true},
        {"8 bits", {8, 6, 5}, CRasterBase::CM_INDEX8, 1, true},
        {"8 bits, 16 colours", {8, 30, 9, false, 40, 16}, CRasterBase::CM_INDEX8, 1, true},
        {"8 bits, 108-byte header", {8, 7, 3, false, 108}, CRasterBase::CM_INDEX8, 1, true},
        {"24 bits padded", {24, 5, 3}, CRasterBase::CM_BGR24, 3, true},
        {"24 bits unpadded", {24, 4, 3}, CRasterBase::CM_BGR24, 3, true},
        {"24 bits top-down", {24, 5, 3, true}, CRasterBase::CM_BGR24, 3, true},
        {"32 bits", {32, 3, 4}, CRasterBase::CM_BGR24, 4, false},
        {"32 bits top-down", {32, 3, 4, true}, CRasterBase::CM_BGR24, 4, false},
    };
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = Write(QString::fromLatin1(row.name).replace(u' ', u'_') + u".bmp"_s, MakeBmp(row.bmp));
        CRasterGeoLayer layer(m_gis.get());
        CRasterBase* r = Make(layer, path);
        ASSERT_TRUE(dynamic_cast<CRasterBMP*>(r));
        ASSERT_EQ(r->OpenFile(path), nullptr);
        EXPECT_EQ(r->GetFormatCode(), CRasterBase::FORMAT_BMP);
        EXPECT_EQ(r->GetXSize(), uint32_t(row.bmp.width));
        EXPECT_EQ(r->GetYSize(), uint32_t(row.bmp.height));
        EXPECT_EQ(r->GetColorModel(), row.model);
        EXPECT_EQ(r->GetBytesPerPixel(), row.bytesPerPixel);
        EXPECT_EQ(r->HasLineHook(), row.rowHook);
        EXPECT_EQ(r->GetBlockWidth(), r->GetXSize());
        EXPECT_EQ(r->GetBlocksAcross(), 1u);
        EXPECT_EQ(r->GetBytesPerBlockRow() % 4, 0);
        // No expected pixel in the table has this value, so a pixel wrongly taken for outside the
        // image fails the comparison.
        r->SetOutsideColor(0x12345678);
        const std::vector<uint32_t> got = Pixels(r);
        // Every mismatch is counted, but only the first three are printed, so a wrong row order
        // does not flood the log.
        int bad = 0;
        for (int y = 0; y < row.bmp.height; ++y)
            for (int x = 0; x < row.bmp.width; ++x)
                if (got[size_t(y) * row.bmp.width + x] != Expected(row.bmp, x, y) && bad++ < 3)
                    ADD_FAILURE() << "pixel " << x << "," << y << " " << std::hex << got[size_t(y) * row.bmp.width + x]
                                  << " expected " << Expected(row.bmp, x, y);
        EXPECT_EQ(bad, 0);
        // The row hook gives the file row of the image row.
        if (row.rowHook) {
            ASSERT_EQ(r->OnDraw(), nullptr);
            // The bottom image row tells the two layouts apart: it is the first row of a bottom-up
            // file and the last of a top-down one.
            POINT p{0, row.bmp.height - 1};
            const BYTE* line = r->GetLinePointer(&p);
            ASSERT_TRUE(line);
            const QByteArray file = MakeBmp(row.bmp);
            const int stride = int(r->GetBytesPerBlockRow());
            // The pixel data ends the file, so the row is found from the end without knowing the
            // header size. For 24 bits at 5 x 3 the file has 102 bytes, and file row 0 starts at
            // 102 - 48 = 54.
            const int fileRow = row.bmp.topDown ? row.bmp.height - 1 : 0;
            EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(line), stride),
                      file.mid(file.size() - stride * row.bmp.height + fileRow * stride, stride));
            r->OffDraw();
        }
        // GDAL reads the same colours (its BMP driver drops the fourth byte).
        const std::vector<uint32_t> gdal = GdalPixels(path);
        // One-bit files and shortened palettes are left to the comparison with Expected above.
        if (!gdal.empty() && row.bmp.bits != 1 && !(row.bmp.bits == 8 && row.bmp.colorsUsed)) {
            ASSERT_EQ(gdal.size(), got.size());
            for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(gdal[i] & 0xFFFFFF, got[i] & 0xFFFFFF) << i;
        }
    }
}

TEST_F(RasterBMPTest, TopDownEqualsBottomUpAndLastPixelStaysInFile)
{
    // Four pixels of 24 bits fill 12 bytes exactly, so no padding follows the last pixel. Reading
    // four bytes for a three-byte pixel there would run past the end of the file.
    SBmp up{24, 4, 6};
    SBmp down = up;
    down.topDown = true;
    CRasterGeoLayer a(m_gis.get()), b(m_gis.get());
    const QString pa = Write(u"up.bmp"_s, MakeBmp(up)), pb = Write(u"down.bmp"_s, MakeBmp(down));
    CRasterBase* ra = Make(a, pa);
    CRasterBase* rb = Make(b, pb);
    ASSERT_EQ(ra->OpenFile(pa), nullptr);
    ASSERT_EQ(rb->OpenFile(pb), nullptr);
    EXPECT_EQ(Pixels(ra), Pixels(rb));
    // The last pixel of a top-down file with rows of 12 bytes ends the file.
    EXPECT_EQ(QFileInfo(pb).size(), 54 + 12 * 6);
    rb->SetOutsideColor(0xDEAD);
    ASSERT_EQ(rb->OnDraw(), nullptr);
    // This pixel takes bytes 123 to 125 of a 126-byte file. The next two checks step one past the
    // width and one past the height, where the outside colour must come back.
    EXPECT_EQ(rb->GetPixelColor(3, 5), Colour(3, 5, 24));
    EXPECT_EQ(rb->GetPixelColor(4, 5), 0xDEADu);
    EXPECT_EQ(rb->GetPixelColor(0, 6), 0xDEADu);
    rb->OffDraw();
}

TEST_F(RasterBMPTest, RefusesWhatItCannotRead)
{
    struct SRow {
        const char* name;
        QByteArray bytes;
        int code;
        const char16_t* text;
    };
    // Each refused file differs from a readable one in a single respect, so the error can only
    // come from that field.
    SBmp rle{8, 4, 4};
    rle.compression = 1;
    SBmp planes{24, 4, 4};
    planes.planes = 2;
    QByteArray notBm = MakeBmp({24, 4, 4});
    notBm[0] = 'X';
    const SRow rows[] = {
        {"4 bits", MakeBmp({4, 4, 4}), 1003, u"unsupported BITMAPINFOHEADER.biBitCount: 4"},
        {"16 bits", MakeBmp({16, 4, 4}), 1003, u"unsupported BITMAPINFOHEADER.biBitCount: 16"},
        {"run-length", MakeBmp(rle), 100, u"compression is not supported"},
        {"two planes", MakeBmp(planes), 100, u"BITMAPINFOHEADER.biPlanes != 1"},
        {"not BM", notBm, 100, u"file is not BMP"},
        {"short", QByteArray("BM\0\0", 4), 100, u"file is not BMP"},
    };
    // The rows write to the same file name in turn, each with a new layer and reader.
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = Write(u"bad.bmp"_s, row.bytes);
        CRasterGeoLayer layer(m_gis.get());
        CRasterBase* r = Make(layer, path);
        CGisError* e = r->OpenFile(path);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->m_code, row.code);
        EXPECT_TRUE(e->m_text.contains(QString::fromUtf16(row.text))) << e->m_text.toStdString();
        EXPECT_TRUE(e->m_text.contains(path));
        // A refusal must leave the reader closed and must not keep a descriptor on the file.
        EXPECT_FALSE(r->IsOpen());
        EXPECT_EQ(OpenDescriptors(path), 0);
    }
    // A second opening of an open reader is refused.
    const QString good = Write(u"good.bmp"_s, MakeBmp({24, 4, 4}));
    CRasterGeoLayer layer(m_gis.get());
    CRasterBase* r = Make(layer, good);
    // The same file is valid, so the second call is refused only because the reader is already in
    // use.
    ASSERT_EQ(r->OpenFile(good), nullptr);
    CGisError* e = r->OpenFile(good);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->m_code, 2);
    EXPECT_TRUE(e->m_text.contains(u"already opened"_s));
}

// ---- Outside decoders ---------------------------------------------------------------------------

// A JPEG and a PNG written by GDAL from a small pattern.
QString GdalWrite(const QString& path, const char* driver, int bands, bool palette = false)
{
    GDALAllRegister();
    const int W = 37, H = 23;
    // The picture is built in memory and then copied as a whole, because GDAL's PNG and JPEG
    // drivers write files through CreateCopy.
    GDALDatasetH mem = GDALCreate(GDALGetDriverByName("MEM"), "", W, H, bands, GDT_Byte, nullptr);
    std::vector<uint8_t> px(size_t(W) * H);
    for (int k = 1; k <= bands; ++k) {
        // The factor k makes the bands differ: pixel (1, 1) is 52, 99 and 146 in bands 1 to 3, and
        // larger sums wrap at 256. With a palette the values stay within the seven entries defined
        // below.
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) px[size_t(y) * W + x] = uint8_t(palette ? (x + y) % 7 : x * 7 * k + y * 5 + k * 40);
        GDALRasterIO(GDALGetRasterBand(mem, k), GF_Write, 0, 0, W, H, px.data(), W, H, GDT_Byte, 0, 0);
    }
    if (palette) {
        GDALColorTableH t = GDALCreateColorTable(GPI_RGB);
        for (int i = 0; i < 7; ++i) {
            const GDALColorEntry e{short(i * 30), short(200 - i * 20), short(i * 11 + 5), 255};
            GDALSetColorEntry(t, i, &e);
        }
        GDALSetRasterColorTable(GDALGetRasterBand(mem, 1), t);
        GDALDestroyColorTable(t);
    }
    // FALSE accepts a copy that is not exact, which a lossy format such as JPEG needs.
    GDALDatasetH out = GDALCreateCopy(GDALGetDriverByName(driver), path.toUtf8().constData(), mem, FALSE, nullptr,
                                      nullptr, nullptr);
    GDALClose(mem);
    if (!out) return QString();
    // Closing the copy completes the file on disk, so the path is returned only after that. An
    // empty string means the driver failed.
    GDALClose(out);
    return path;
}

TEST_F(RasterBMPTest, DjpegDecodesLikeGdalAndTheTemporaryBitmapGoesWithTheLayer)
{
    const QString jpeg = GdalWrite(Path(u"photo.jpg"_s), "JPEG", 3);
    ASSERT_FALSE(jpeg.isEmpty());
    // Declared outside the block so that the path can still be checked once the layer and its
    // reader are gone.
    QString temp;
    {
        CRasterGeoLayer layer(m_gis.get());
        auto* r = dynamic_cast<CRasterJPEG*>(Make(layer, jpeg));
        ASSERT_TRUE(r);
        ASSERT_EQ(r->OpenFile(jpeg), nullptr);
        temp = r->GetTempBmpPath();
        EXPECT_TRUE(QFileInfo(temp).fileName().startsWith(u"VeltaJPEGLayer"_s));
        EXPECT_TRUE(temp.endsWith(u".tmp"_s));
        EXPECT_EQ(r->GetFileName(), temp);
        // The reader is open at this point, yet it holds no descriptor on its temporary bitmap.
        EXPECT_EQ(OpenDescriptors(temp), 0);
        int w = 0, h = 0;
        const std::vector<uint32_t> gdal = GdalPixels(jpeg, &w, &h);
        ASSERT_EQ(int(r->GetXSize()), w);
        ASSERT_EQ(int(r->GetYSize()), h);
        EXPECT_EQ(Pixels(r), gdal);
        EXPECT_TRUE(QFile::exists(temp));
        // A second opening keeps the first bitmap.
        CGisError* again = r->OpenFile(jpeg);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->m_code, 2);
        EXPECT_EQ(r->GetTempBmpPath(), temp);
    }
    // The end of the block destroyed the layer, and the reader with it, which removed the bitmap.
    EXPECT_FALSE(QFile::exists(temp));
}

TEST_F(RasterBMPTest, DecoderFailuresAreReported)
{
    const QString jpeg = GdalWrite(Path(u"photo.jpg"_s), "JPEG", 3);
    const QString png = GdalWrite(Path(u"photo.png"_s), "PNG", 3);
    struct SRow {
        const char* name;
        QString source;
        bool picconv;
        QString program;
        int code;
        QString text;
    };
    // The number in brackets in the expected messages is this exit code.
    const QString failing = Script(u"failing"_s, "exit 1\n");
    const QString missing = Path(u"missing/djpeg"_s);
    // A decoder that runs and fails gives code 101, one that cannot be started gives 2. An exit
    // code of 0 is not enough either: with no bitmap written, the BMP reader refuses the temporary
    // file.
    const SRow rows[] = {
        {"djpeg exits 1", jpeg, false, failing, 101,
         u"CRasterJPEG::OpenFile, decoding unsuccessful (1): \""_s + failing + u"\" -bmp \""_s + jpeg + u'"'},
        {"picconv exits 1", png, true, failing, 101, u"CRasterConvert2Bmp::OpenFile, decoding unsuccessful (1): \""_s + failing},
        {"missing djpeg", jpeg, false, missing, 2, u"CRasterJPEG::OpenFile, cannot launch decoder: \""_s + missing},
        {"missing picconv", png, true, missing, 2, u"CRasterConvert2Bmp::OpenFile, cannot launch decoder: \""_s + missing},
        {"exits 0 with no bitmap", jpeg, false, Script(u"silent"_s, "exit 0\n"), 100, u"file is not BMP"_s},
    };
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.name);
        (row.picconv ? CRasterJPEG::sm_picconvPath : CRasterJPEG::sm_djpegPath) = row.program;
        QString temp;
        {
            CRasterGeoLayer layer(m_gis.get());
            auto* r = dynamic_cast<CRasterJPEG*>(Make(layer, row.source));
            ASSERT_TRUE(r);
            CGisError* e = r->OpenFile(row.source);
            ASSERT_TRUE(e);
            EXPECT_EQ(e->m_code, row.code);
            EXPECT_TRUE(e->m_text.contains(row.text)) << e->m_text.toStdString();
            EXPECT_FALSE(r->IsOpen());
            temp = r->GetTempBmpPath();
            // The flag must survive a failed opening, since the temporary file is removed when the
            // reader is destroyed.
            EXPECT_TRUE(r->GetDeleteOnDestroy());
            EXPECT_EQ(OpenDescriptors(temp), 0);
        }
        EXPECT_FALSE(QFile::exists(temp));
        CRasterJPEG::sm_picconvPath.clear();
        CRasterJPEG::sm_djpegPath.clear();
    }
}

TEST_F(RasterBMPTest, HangingDecoderIsCancelled)
{
    const QString jpeg = GdalWrite(Path(u"photo.jpg"_s), "JPEG", 3);
    const QString pidFile = Path(u"pid"_s);
    // The shell records its process id and then becomes the sleep through exec, so the recorded id
    // is that of the very process the reader started.
    CRasterJPEG::sm_djpegPath = Script(u"hang"_s, "echo $$ > '" + pidFile.toUtf8() + "'\nexec sleep 60\n");
    QWidget main;
    main.resize(400, 300);
    main.show();
    CBusyIndicator busy;
    busy.SetMainWindow(&main);
    m_gis->SetBusyIndicator(&busy);
    // The timer can fire only while OpenFile processes events, since nothing else here runs an
    // event loop. If OpenFile blocked without doing so, the click would never come and the sleep
    // would run its full 60 seconds.
    QTimer::singleShot(700, [&] {
        ASSERT_TRUE(busy.GetCancelButton());
        EXPECT_EQ(busy.GetCaption(), u"Декодирование JPEG"_s);
        QTest::mouseClick(busy.GetCancelButton(), Qt::LeftButton);
    });
    QElapsedTimer t;
    t.start();
    {
        CRasterGeoLayer layer(m_gis.get());
        CRasterBase* r = Make(layer, jpeg);
        CGisError* e = r->OpenFile(jpeg);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->m_code, 2);
        EXPECT_TRUE(e->m_text.startsWith(u"CRasterJPEG::OpenFile, decoding cancelled: "_s)) << e->m_text.toStdString();
    }
    // Far below the 60 seconds of the sleep, so the wait was really cut short.
    EXPECT_LT(t.elapsed(), 10000);
    EXPECT_EQ(busy.GetDepth(), 0);
    // The indicator is a local object and the engine outlives this function, so the engine must
    // let go of it first.
    m_gis->SetBusyIndicator(nullptr);
    // The stand-in is gone.
    QFile f(pidFile);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const int pid = f.readAll().trimmed().toInt();
    ASSERT_GT(pid, 0);
    // Signal 0 delivers nothing and only asks whether the process exists. A killed child that had
    // not been waited for would still count as existing, so this also shows that it was collected.
    EXPECT_NE(kill(pid, 0), 0);
}

// ---- picconv --------------------------------------------------------------------------------------

class PicconvTest : public RasterBMPTest {
protected:
    static QString Program() { return QStringLiteral(VELTA_BIN_DIR) + u"/picconv/picconv64"_s; }
    // Exit code and standard output of one run.
    static std::pair<uint32_t, QByteArray> Run(const QStringList& args)
    {
        plat::Process p;
        plat::ProcessOptions o;
        o.stdoutMode = plat::StdStream::Pipe;
        EXPECT_TRUE(p.Start(QStringList{Program()} + args, o));
        // The output is drained before waiting. A child that filled the pipe would otherwise block
        // on writing while this side waited for it to exit.
        const QByteArray out = p.ReadAllStdout();
        EXPECT_EQ(p.Wait(60000), plat::WaitResult::Exited);
        return {p.ExitCode(), out};
    }
};

TEST_F(PicconvTest, RefusalsPrintTheirTextWithoutLineEnd)
{
    const QString png = GdalWrite(Path(u"a.png"_s), "PNG", 3);
    struct SRow {
        const char* name;
        QStringList args;
        QByteArray text;
    };
    // The texts are compared whole, so an added line end would fail. The files named here are
    // written while the table is built, before the first run.
    const SRow rows[] = {
        {"no arguments", {}, "Invalid parameters"},
        {"one argument", {png}, "Invalid parameters"},
        {"missing source", {Path(u"none.png"_s), Path(u"out.bmp"_s)}, "Cannot open source file"},
        {"not an image", {Write(u"text.png"_s, "hello"), Path(u"out.bmp"_s)}, "Cannot open source file"},
        {"target folder missing", {png, Path(u"no/such/folder/out.bmp"_s)}, "Cannot save target file"},
    };
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.name);
        const auto [code, out] = Run(row.args);
        EXPECT_EQ(code, 1u);
        EXPECT_EQ(out, row.text);
    }
    // None of the refused runs may leave a target file behind.
    EXPECT_FALSE(QFile::exists(Path(u"out.bmp"_s)));
}

TEST_F(PicconvTest, ConvertsLikeGdalDecodes)
{
    struct SRow {
        const char* name;
        int bands;
        bool palette;
        int bits;
    };
    // The last column is the depth the bitmap must have: paletted and grey pictures stay at 8
    // bits, and a fourth band makes it 32 so that alpha is kept.
    const SRow rows[] = {
        {"rgb", 3, false, 24},
        {"palette", 1, true, 8},
        {"grey", 1, false, 8},
        {"rgba", 4, false, 32},
    };
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.name);
        const QString png = GdalWrite(Path(QString::fromLatin1(row.name) + u".png"_s), "PNG", row.bands, row.palette);
        ASSERT_FALSE(png.isEmpty());
        const QString bmp = Path(QString::fromLatin1(row.name) + u".bmp"_s);
        const auto [code, out] = Run({png, bmp});
        ASSERT_EQ(code, 0u) << out.toStdString();
        EXPECT_TRUE(out.isEmpty());
        QFile f(bmp);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // The file header and a 40-byte info header make 54 bytes. Byte 28 is the low byte of the
        // bit count and byte 30 that of the compression, where 0 means plain rows.
        const QByteArray head = f.read(54);
        EXPECT_EQ(uint8_t(head[28]), row.bits);
        EXPECT_EQ(uint8_t(head[30]), 0);
        int w = 0, h = 0;
        std::vector<uint32_t> gdal = GdalPixels(png, &w, &h);
        if (row.bands == 3 || (row.bands == 1 && !row.palette))
            for (uint32_t& c : gdal) c &= 0xFFFFFF;
        // Through the factory: the PNG converted by picconv into a temporary bitmap.
        CRasterGeoLayer viaFactory(m_gis.get());
        CRasterBase* r = Make(viaFactory, png);
        ASSERT_TRUE(dynamic_cast<CRasterConvert2Bmp*>(r));
        ASSERT_EQ(r->OpenFile(png), nullptr);
        EXPECT_TRUE(QFileInfo(r->GetFileName()).fileName().startsWith(u"VeltaRasterLayer"_s));
        ASSERT_EQ(int(r->GetXSize()), w);
        ASSERT_EQ(int(r->GetYSize()), h);
        // The whole value is compared, so for the four-band picture alpha must match as well.
        EXPECT_EQ(Pixels(r), gdal);
        // And the bitmap picconv wrote by hand opens alike.
        CRasterGeoLayer direct(m_gis.get());
        // Opening the converted file directly tells a bad conversion apart from a fault in how the
        // reader launches the converter.
        CRasterBase* d = Make(direct, bmp);
        ASSERT_EQ(d->OpenFile(bmp), nullptr);
        EXPECT_EQ(Pixels(d), gdal);
    }
}

}  // namespace
