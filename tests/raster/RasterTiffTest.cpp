// The TIFF reader: files GDAL writes, decoded pixel by pixel against GDAL's reading; the
// refusals of the directory; files put together by hand; LZW under a small cache.
#include "RasterTestSupport.h"

#include "foundation/base/GrowBuffer.h"
#include "foundation/lzw/LZWEncoder.h"
#include "platform/proc/Process.h"
#include "raster/RasterTiff.h"

#include <QDir>
#include <QFileInfo>
#include <QTextStream>

using namespace Qt::StringLiterals;

namespace {

// One line of the script's output: the file's name without suffix, then the colour model, LZW
// stream type, width and height the reader should report.
struct SGdalCase {
    QString name;
    int model = 0, streamType = 0, width = 0, height = 0;
};

class RasterTiffTest : public CRasterEngineTest {
protected:
    // Runs the script once for the whole suite, as making the files is slow next to reading them.
    // The tests share the folder and the case table and must not change either.
    static void SetUpTestSuite()
    {
        s_dir = new QTemporaryDir;
        plat::Process p;
        plat::ProcessOptions o;
        o.stdoutMode = plat::StdStream::Pipe;
        const QString script = QStringLiteral(VELTA_TEST_DATA) + u"/raster/make_tiffs.py"_s;
        ASSERT_TRUE(p.Start({u"/usr/bin/python3"_s, script, s_dir->path()}, o)) << p.ErrorText().toStdString();
        // The output is read to its end before waiting. The other way round, a child that fills
        // the pipe would block while the test waits for it to exit.
        const QByteArray out = p.ReadAllStdout();
        ASSERT_EQ(p.Wait(120000), plat::WaitResult::Exited);
        ASSERT_EQ(p.ExitCode(), 0u);
        for (const QByteArray& line : out.split('\n')) {
            const QList<QByteArray> f = line.trimmed().split(' ');
            // Lines without exactly five fields are passed over, such as the empty one after the
            // last newline.
            if (f.size() != 5) continue;
            s_cases.push_back({QString::fromLatin1(f[0]), f[1].toInt(), f[2].toInt(), f[3].toInt(), f[4].toInt()});
        }
    }
    static void TearDownTestSuite()
    {
        // Deleting the object also removes the folder and the files in it.
        delete s_dir;
        s_dir = nullptr;
    }
    // The reader the factory makes for the file, opened; owned by the layer.
    CRasterTiff* Open(CRasterGeoLayer& layer, const QString& path, CGisError** error = nullptr)
    {
        CRasterBase* r = nullptr;
        // The factory is asked by the suffix with its dot, such as ".tif".
        EXPECT_EQ(m_gis->CreateRasterBaseForFileExtension(u"."_s + QFileInfo(path).suffix(), &layer, &r), nullptr);
        CGisError* e = r ? r->OpenFile(path) : nullptr;
        // A caller that passes a place for the error expects one, so the test fails on an error
        // only when no place was given.
        if (error) *error = e;
        else EXPECT_EQ(e, nullptr) << (e ? e->m_text.toStdString() : std::string());
        // Null if the factory chose another kind of reader, so the callers' null checks test the
        // type too.
        return dynamic_cast<CRasterTiff*>(r);
    }
    // Mismatching pixels of the whole image against the expected colours (4 bytes a pixel).
    static int Compare(CRasterBase* r, const QByteArray& expected, bool fourth, QString* first)
    {
        int bad = 0;
        const int w = int(r->GetXSize()), h = int(r->GetYSize());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // The index is computed as size_t, so large images do not overflow an int.
                const BYTE* e = reinterpret_cast<const BYTE*>(expected.constData()) + 4 * (size_t(y) * w + x);
                // The expected bytes are red, green, blue and a fourth; the reader gives 0xRRGGBB.
                // Bytes 10 20 30 in hex become 0x102030.
                uint32_t want = uint32_t(e[0]) << 16 | uint32_t(e[1]) << 8 | e[2];
                if (fourth) want |= uint32_t(e[3]) << 24;
                // When the fourth byte is not compared, the top byte of the reader's colour is
                // masked out, whatever it holds.
                const uint32_t got = r->GetPixelColor(x, y) & (fourth ? 0xFFFFFFFF : 0xFFFFFF);
                // The counter goes up at each mismatch, but the text is written for the first one
                // alone, since only then is the old count 0.
                if (got != want && !bad++ && first)
                    *first = QStringLiteral("(%1, %2): %3 instead of %4").arg(x).arg(y).arg(got, 0, 16).arg(want, 0, 16);
            }
        return bad;
    }
    static QByteArray Expected(const QString& name)
    {
        QFile f(s_dir->filePath(name + u".rgb"_s));
        // A file that cannot be opened gives an empty array.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    static inline QTemporaryDir* s_dir = nullptr;
    static inline std::vector<SGdalCase> s_cases;
};

TEST_F(RasterTiffTest, FilesWrittenByGdal)
{
    // With an empty or short table the loop would pass without testing much.
    ASSERT_GE(s_cases.size(), 20u);
    for (const SGdalCase& c : s_cases) {
        // Each file under the default cache and under one of a few blocks.
        for (int cacheSize : {CRasterCache::kDefaultMaxSize, 3000}) {
            SCOPED_TRACE(c.name.toStdString() + " cache " + std::to_string(cacheSize));
            // The limit is set before the file is opened. With 3000 bytes, blocks have to be
            // dropped and decoded again during the comparison, which must not change a single
            // pixel.
            Cache()->SetMaxSize(cacheSize);
            // Layer and reader live for one pass, so no block of one cache size is left for the
            // next.
            CRasterGeoLayer layer(m_gis.get());
            CRasterTiff* r = Open(layer, s_dir->filePath(c.name + u".tif"_s));
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->GetFormatCode(), 1);
            EXPECT_EQ(r->GetColorModel(), c.model);
            EXPECT_EQ(int(r->GetXSize()), c.width);
            EXPECT_EQ(int(r->GetYSize()), c.height);
            EXPECT_FALSE(r->m_file.IsOpen()) << "the opening closes the file";
            // 5 is LZW. The stream type and the line hook are checked for these files alone.
            if (r->GetCompression() == 5) {
                EXPECT_EQ(r->GetStreamType(), c.streamType);
                EXPECT_TRUE(r->HasLineHook());
            }
            const QByteArray expected = Expected(c.name);
            // Compare() indexes the array without a check of its own, so a missing or short file
            // has to stop the test here.
            ASSERT_EQ(expected.size(), qsizetype(4) * c.width * c.height);
            // A colour with three different bytes, so a swapped channel would show.
            r->SetOutsideColor(0x123456);
            // In these tests pixels are read between OnDraw and OffDraw. The opening has closed
            // the file, so drawing starts from a closed one.
            ASSERT_EQ(r->OnDraw(), nullptr);
            QString first;
            // Colour model 5 is the one case where the fourth byte is compared as well.
            EXPECT_EQ(Compare(r, expected, c.model == 5, &first), 0) << first.toStdString();
            // Outside the image: the outside colour.
            EXPECT_EQ(r->GetPixelColor(-1, 0), 0x123456u);
            // Columns run from 0 to width - 1, so this is the first one outside; the next line
            // does the same for rows.
            EXPECT_EQ(r->GetPixelColor(c.width, 0), 0x123456u);
            EXPECT_EQ(r->GetPixelColor(0, c.height), 0x123456u);
            EXPECT_EQ(r->OffDraw(), nullptr);
            r->CloseTempFile();
        }
    }
}

// Reads whole rows of a block through GetLinePointer instead of single pixels. The three files
// differ in strips or tiles and in compression, so the row pointer is tested for each way of
// storing.
TEST_F(RasterTiffTest, RowHooksGiveBlockRows)
{
    for (const char16_t* name : {u"rgb_tile_lzw_p2_be", u"rgb_strip_none_le", u"rgb_tile_none_be"}) {
        SCOPED_TRACE(QString::fromUtf16(name).toStdString());
        CRasterGeoLayer layer(m_gis.get());
        CRasterTiff* r = Open(layer, s_dir->filePath(QString::fromUtf16(name) + u".tif"_s));
        ASSERT_NE(r, nullptr);
        const QByteArray expected = Expected(QString::fromUtf16(name));
        ASSERT_EQ(r->OnDraw(), nullptr);
        int bad = 0;
        const int w = int(r->GetXSize());
        for (int y = 0; y < int(r->GetYSize()); ++y)
            for (uint32_t c = 0; c < r->GetBlocksAcross(); ++c) {
                // The leftmost pixel of block c in this image row. The pointer returned then
                // covers the block's width, not the image's.
                POINT p{LONG(c * r->GetBlockWidth()), y};
                const BYTE* row = r->GetLinePointer(&p);
                ASSERT_NE(row, nullptr);
                // The last block may reach past the right edge, and its filler is not compared. In
                // an image 40 wide with tiles of 16, the third tile starts at 32 and counts for 8
                // columns.
                for (uint32_t i = 0; i < r->GetBlockWidth() && p.x + int(i) < w; ++i) {
                    const char* e = expected.constData() + 4 * (size_t(y) * w + p.x + i);
                    // A row has 3 bytes a pixel and the expected data 4. The order red, green,
                    // blue is the same in both.
                    bad += std::memcmp(row + 3 * i, e, 3) != 0;
                }
            }
        EXPECT_EQ(bad, 0);
        r->OffDraw();
    }
}

TEST_F(RasterTiffTest, LzwUnderASmallCacheSavesAndRestoresItsPoints)
{
    const SGdalCase* big = nullptr;
    for (const SGdalCase& c : s_cases)
        if (c.name == u"gray8_one_strip_lzw") big = &c;
    // The test stands on this one file of the script; a renamed case ends it here, not with a null
    // pointer.
    ASSERT_NE(big, nullptr);
    // Room for about one slot: the strip's restore block goes to the file between slots.
    Cache()->SetMaxSize(70000);
    CRasterGeoLayer layer(m_gis.get());
    CRasterTiff* r = Open(layer, s_dir->filePath(big->name + u".tif"_s));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->GetBlockHeight(), 256u);
    EXPECT_EQ(r->GetRowsPerSlot(), 64);
    // 256 rows in slots of 64. An LZW stream can be decoded only forwards, so a slot in the middle
    // of the strip needs the decoder's state from the slot before it.
    EXPECT_EQ(r->GetSlotCount(), 4);
    const QByteArray expected = Expected(big->name);
    QString path;
    // The second pass starts after CloseTempFile(), so the reader must be able to save and restore
    // its points afresh.
    for (int draw = 0; draw < 2; ++draw) {
        ASSERT_EQ(r->OnDraw(), nullptr);
        int bad = 0;
        // Bottom to top: every slot resumes inside the strip.
        for (int y = 255; y >= 0; --y)
            for (int x = 0; x < 1024; x += 37)
                bad += (r->GetPixelColor(x, y) & 0xFF) != BYTE(expected[4 * (y * 1024 + x)]);
        // Each row is sampled at 28 columns, from 0 to 999 in steps of 37. All channels of a grey
        // pixel are equal, so the lowest byte is enough.
        EXPECT_EQ(bad, 0);
        r->OffDraw();
        EXPECT_FALSE(r->GetTempFilePath().isEmpty());
        // The file has a single strip, so its restore record has index 0.
        const CRasterBase::SRestoreRecord* rec = r->GetRestoreRecord(0);
        ASSERT_NE(rec, nullptr);
        EXPECT_GT(rec->m_savedState, 1) << "restore points were saved";
        EXPECT_GT(rec->m_savedSize, 8);
        // The path is copied out because the reader is gone when the file is looked for at the
        // end.
        path = r->GetTempFilePath();
        EXPECT_GE(plat::GetFileSize(path), rec->m_savedSize);
        r->CloseTempFile();
    }
    // Deletes the reader while its layer still exists, so the file's removal is tied to the
    // reader's own destructor.
    delete layer.m_pRaster;
    EXPECT_FALSE(plat::FileExists(path)) << "the restore file goes with the reader";
}

// ---- Files put together by hand ----------------------------------------------------------------

struct SRefusal {
    const char* name;
    // Spoils a valid 4 x 4 grey image by changing or removing some of its tags.
    std::function<void(CTiffWriter&)> change;
    int code;
    const char16_t* text;  // %s stands for the file name
};

TEST_F(RasterTiffTest, Refusals)
{
    // The message is compared exactly, so a row must reach its own check without failing an
    // earlier one. That is why some rows set several tags: "RGB 48 with LZW" needs three samples
    // and a colour interpretation as well. "values past the file" gives 0x40000000 values of 4
    // bytes, which is 2^32 and wraps to 0 in 32 bits. "short palette" has 765 entries where 8 bits
    // need 768.
    const SRefusal rows[] = {
        {"BigTIFF magic", [](CTiffWriter& t) { t.SetMagic(43); }, 1004, u"CRasterTiff::OpenFile, %s format error"},
        {"orientation", [](CTiffWriter& t) { t.Short(274, {3}); }, 1004, u"CRasterTiff::Processing_II, %s 0x112"},
        {"no rows per strip", [](CTiffWriter& t) { t.Remove(278); }, 3, u"CRasterTiff::IFD_Analysis, %s tag 0x116 in tiled image"},
        {"packbits", [](CTiffWriter& t) { t.Short(259, {32773}); }, 3, u"CRasterTiff::IFD_Analysis, %s COMPR_PACKBITS_NOT_SUPORT"},
        {"jpeg", [](CTiffWriter& t) { t.Short(259, {6}); }, 3, u"CRasterTiff::IFD_Analysis, %s COMPR_JPEG_NOT_SUPORT"},
        {"ccitt", [](CTiffWriter& t) { t.Short(259, {2}); }, 3, u"CRasterTiff::IFD_Analysis, %s COMPR_CCITT_NOT_SUPORT"},
        {"unknown compression", [](CTiffWriter& t) { t.Short(259, {9}); }, 3, u"CRasterTiff::IFD_Analysis, %s unknown compression"},
        {"no compression tag", [](CTiffWriter& t) { t.Remove(259); }, 3, u"CRasterTiff::IFD_Analysis, %s tag 103"},
        {"cmyk", [](CTiffWriter& t) { t.Short(262, {5}); }, 3, u"CRasterTiff::IFD_Analysis, %s CMYC_COLOR_NOT_SUPORT"},
        {"ycbcr", [](CTiffWriter& t) { t.Short(262, {6}); }, 3, u"CRasterTiff::IFD_Analysis, %s YCbCr_COLOR_NOT_SUPORT"},
        {"no photometric", [](CTiffWriter& t) { t.Remove(262); }, 3, u"CRasterTiff::IFD_Analysis, %s tag 0x106"},
        {"rgb with one sample", [](CTiffWriter& t) { t.Short(262, {2}); }, 3,
         u"CRasterTiff::IFD_Analysis, %s (PhotometricInterpretation==2 && SamplesPerPixel!=3)"},
        {"grey 16 with LZW", [](CTiffWriter& t) { t.Short(258, {16}).Short(259, {5}); }, 3,
         u"CRasterTiff::IFD_Analysis, %s GRAY 16 bit is not supported with LZW"},
        {"RGB 48 with LZW", [](CTiffWriter& t) { t.Short(258, {16, 16, 16}).Short(277, {3}).Short(262, {2}).Short(259, {5}); }, 3,
         u"CRasterTiff::IFD_Analysis, %s RGB 48 bit is not supported with LZW"},
        {"invalid type", [](CTiffWriter& t) { t.Raw(300, 13, 1, QByteArray(4, 0)); }, 3, u"CRasterTiff::Processing_II, %s invalid type"},
        {"width 0", [](CTiffWriter& t) { t.Short(256, {0}); }, 1004, u"CRasterTiff::Processing_II, %s 0x100"},
        {"two widths", [](CTiffWriter& t) { t.Short(256, {4, 4}); }, 3, u"CRasterTiff::Processing_II, %s 0x100"},
        {"width as a rational", [](CTiffWriter& t) { t.Rational(256, 4, 1); }, 1004, u"CRasterTiff::Processing_II, %s 0x100"},
        {"no height", [](CTiffWriter& t) { t.Remove(257); }, 3, u"CRasterTiff::IFD_Analysis, %s tags 0x100 or 0x101"},
        {"bits 0", [](CTiffWriter& t) { t.Short(258, {0}); }, 1004, u"CRasterTiff::Processing_II, %s 0x102"},
        {"rows per strip 0", [](CTiffWriter& t) { t.Long(278, {0}); }, 1004, u"CRasterTiff::Processing_II, %s 0x116"},
        {"tile width 0", [](CTiffWriter& t) { t.Long(322, {0}); }, 1004, u"CRasterTiff::Processing_II, %s 0x142"},
        {"bits against samples", [](CTiffWriter& t) { t.Short(258, {8, 8}); }, 3,
         u"CRasterTiff::IFD_Analysis, %s CBitsPerSample!=SamplesPerPixel"},
        {"bits of 4 and 8", [](CTiffWriter& t) { t.Short(258, {4, 8}).Short(277, {2}); }, 3,
         u"CRasterTiff::IFD_Analysis, %s problem with BitsPerSample"},
        {"values past the file", [](CTiffWriter& t) { t.Raw(273, 4, 0x40000000, QByteArray("\0\0\0\x10", 4)); }, 1004,
         u"CRasterTiff::Processing_II, %s"},
        {"resolution over 0", [](CTiffWriter& t) { t.Rational(282, 72, 0); }, 1004, u"CRasterTiff::Processing_II, 0x11a"},
        {"resolution as short", [](CTiffWriter& t) { t.Short(283, {72}); }, 1004, u"CRasterTiff::Processing_II, %s 0x11B"},
        {"predictor without LZW", [](CTiffWriter& t) { t.Short(317, {2}); }, 3,
         u"CRasterTiff::IFD_Analysis, %s (Predictor==2 && (BitsPerSample[0]!=8 || Compression!=5))"},
        {"predictor 3", [](CTiffWriter& t) { t.Short(317, {3}); }, 3,
         u"CRasterTiff::IFD_Analysis, %s tag 13D (Predictor!=1 && Predictor!=2)"},
        {"palette of 20 bits", [](CTiffWriter& t) { t.Short(258, {20}).Short(262, {3}).Short(320, {1, 2, 3}); }, 3,
         u"CRasterTiff::IFD_Analysis, %s tag 0x140 (3*(1<<BitsPerSample[0])!=m_CColorMap)"},
        {"short palette", [](CTiffWriter& t) { t.Short(262, {3}).Short(320, std::vector<uint32_t>(3 * 255, 0)); }, 3,
         u"CRasterTiff::IFD_Analysis, %s tag 0x140 (3*(1<<BitsPerSample[0])!=m_CColorMap)"},
        {"palette as long", [](CTiffWriter& t) { t.Short(262, {3}).Long(320, std::vector<uint32_t>(768, 0)); }, 1004,
         u"CRasterTiff::Processing_II, %s 0x140"},
        {"strips and tiles", [](CTiffWriter& t) { t.Long(324, {8}).Long(325, {16}); }, 3,
         u"CRasterTiff::IFD_Analysis, %s (map_tag[0x111] && map_tag[0x144]) (tile)"},
        {"no strip counts", [](CTiffWriter& t) { t.Remove(279); }, 3,
         u"CRasterTiff::IFD_Analysis, %s (!(map_tag[0x111] && (map_tag[0x117])))"},
        {"tiles without counts", [](CTiffWriter& t) { t.Remove(273).Remove(279).Long(324, {8}).Long(322, {16}).Long(323, {16}); }, 3,
         u"CRasterTiff::IFD_Analysis, %s (!map_tag[0x142] || !map_tag[0x143] || !map_tag[0x145])"},
        {"tile counts of another length", [](CTiffWriter& t) { t.Remove(273).Remove(279).Long(324, {8}).Long(325, {8, 8}); }, 1004,
         u"CRasterTiff::Processing_II, %s 0x145"},
        {"planar grey", [](CTiffWriter& t) { t.Short(284, {2}); }, 3,
         u"CRasterTiff::IFD_Analysis, %s tag 0x11c planar format not suport for this color model"},
        {"planar 3", [](CTiffWriter& t) { t.Short(284, {3}); }, 3, u"CRasterTiff::IFD_Analysis, %s tag 0x11c invalid planar"},
        {"key directory of 3", [](CTiffWriter& t) { t.Short(34735, {1, 1, 0}); }, 1004, u"CRasterTiff::Processing_II, %s 0x87AF"},
        {"pixel scale of 2", [](CTiffWriter& t) { t.Raw(33550, 12, 2, QByteArray(16, 0)); }, 1004,
         u"CRasterTiff::Processing_II, %s 0x830e"},
    };
    // Both byte orders are tried, as values inside the entries sit differently in each.
    for (bool big : {false, true}) {
        for (const SRefusal& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (big ? " MM" : " II"));
            // A new writer for each row, so one row's change does not reach the next.
            CTiffWriter t = GrayTiff(4, 4, QByteArray(16, 'x'), big);
            row.change(t);
            const QString path = Write(u"bad.tif"_s, t.Bytes());
            CRasterGeoLayer layer(m_gis.get());
            CGisError* e = nullptr;
            // Passing the address of e keeps Open() from failing the test over the error wanted
            // here.
            CRasterTiff* r = Open(layer, path, &e);
            ASSERT_NE(r, nullptr);
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->m_code, row.code);
            // The reader names the file without its folder, although it was opened by full path. A
            // text without %s is compared as it stands.
            EXPECT_EQ(e->m_text, QString::fromUtf16(row.text).replace(u"%s"_s, u"bad.tif"_s));
            EXPECT_FALSE(r->IsOpen());
            // A refusal halfway through the directory must not leave the file open.
            EXPECT_FALSE(r->m_file.IsOpen());
        }
    }
}

TEST_F(RasterTiffTest, HandMadeLayouts)
{
    CRasterGeoLayer layer(m_gis.get());
    // Two samples of 8 bits, both in the entry: opens with colour model 0 and reads as outside.
    for (bool big : {false, true}) {
        CTiffWriter t = GrayTiff(2, 2, QByteArray(8, 'x'), big);
        // Two samples for 2 x 2 pixels make 8 bytes. The two 16-bit values of tag 258 take exactly
        // 4 bytes, the largest size that still fits into the entry.
        t.Short(258, {8, 8}).Short(277, {2}).Long(279, {8});
        CRasterGeoLayer l(m_gis.get());
        CRasterTiff* r = Open(l, Write(u"two.tif"_s, t.Bytes()));
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->m_bitsPerSample, (std::vector<uint32_t>{8, 8}));
        // Opening succeeds although no colour model applies, so the callers cannot take a
        // successful opening as proof that there are pixels to show.
        EXPECT_EQ(r->GetColorModel(), 0);
        r->SetOutsideColor(0xABCDEF);
        ASSERT_EQ(r->OnDraw(), nullptr);
        EXPECT_EQ(r->GetPixelColor(1, 1), 0xABCDEFu);
        r->OffDraw();
    }

    // Only the first directory is read: a second one with a refused orientation changes nothing.
    for (bool big : {false, true}) {
        CTiffWriter t = GrayTiff(2, 2, QByteArray("\x10\x20\x30\x40", 4), big);
        QByteArray bytes = t.Bytes();
        // The directory follows the 8-byte header and the 4 pixel bytes.
        const uint32_t first = 8 + 4;
        // The number of entries GrayTiff writes. It has to change with that function, or the link
        // below is written to the wrong place.
        const uint32_t entries = 9;
        const uint32_t second = uint32_t(bytes.size());
        // The link stands behind the entries, at 12 + 2 + 108 = 122. The new directory goes to the
        // old end of the file, at 126.
        bytes.replace(int(first + 2 + 12 * entries), 4, t.u32(second));
        // One entry, then a link of 0: tag 274 with the 16-bit value 3, which the test Refusals
        // shows being rejected in a first directory. A zero fills the rest of the value field.
        bytes += t.u16(1) + t.u16(274) + t.u16(3) + t.u32(1) + t.u16(3) + t.u16(0) + t.u32(0);
        CRasterGeoLayer l(m_gis.get());
        CRasterTiff* r = Open(l, Write(u"pages.tif"_s, bytes));
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(r->OnDraw(), nullptr);
        // The last of the four pixels, 0x40, repeated in the three channels.
        EXPECT_EQ(r->GetPixelColor(1, 1), 0x404040u);
        r->OffDraw();
    }

    // Palettes in value * 257 and value * 256 give the same colours.
    QByteArray idx("\x00\x01\x02\xFF", 4);
    // 255 * 257 is 65535 and 255 * 256 is 65280. The high byte is 255 in both, and so it is for
    // the smaller values.
    for (uint32_t scale : {257u, 256u}) {
        std::vector<uint32_t> map(768);
        for (uint32_t i = 0; i < 256; ++i) {
            // A TIFF palette holds all reds, then all greens, then all blues, 256 of each here.
            map[i] = i * scale;
            map[256 + i] = (255 - i) * scale;
            map[512 + i] = (i / 2) * scale;
        }
        CTiffWriter t = GrayTiff(2, 2, idx);
        t.Short(262, {3}).Short(320, map);
        CRasterGeoLayer l(m_gis.get());
        CRasterTiff* r = Open(l, Write(u"pal.tif"_s, t.Bytes()));
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->GetColorModel(), 8);
        ASSERT_EQ(r->OnDraw(), nullptr);
        // Index 0 has red 0, green 255 and blue 0.
        EXPECT_EQ(r->GetPixelColor(0, 0), 0x00FF00u);
        // Index 255 has red 255, green 0 and blue 255 / 2 = 127, which is 7F in hex.
        EXPECT_EQ(r->GetPixelColor(1, 1), 0xFF007Fu);
        r->OffDraw();
    }

    // One strip of 2^32 - 1 rows, uncompressed and LZW: the strip holds the image's rows.
    QByteArray grey(12 * 5, 0);
    // The largest value is 59 * 3 = 177, so no byte wraps and all 60 pixels differ.
    for (int i = 0; i < grey.size(); ++i) grey[i] = char(i * 3);
    CLZWEncoder encoder;
    CGrowBuffer buffer(4096, 0);
    int length = 0;
    ASSERT_EQ(encoder.Encode(reinterpret_cast<const BYTE*>(grey.constData()), int(grey.size()), &buffer, &length), nullptr);
    // The bytes are copied with their exact length, since the encoded data may contain zeros.
    const QByteArray lzw(reinterpret_cast<const char*>(buffer.GetBuffer()), length);
    for (bool compressed : {false, true}) {
        // GrayTiff takes the strip's byte count from the data passed, so for LZW it is the
        // compressed length.
        CTiffWriter t = GrayTiff(12, 5, compressed ? lzw : grey);
        // This is the largest 32-bit number, so rounding up by adding to it would overflow. The
        // reader has to limit it to the image's 5 rows, as checked below.
        t.Long(278, {0xFFFFFFFFu}).Short(274, {1});
        if (compressed) t.Short(259, {5});
        CRasterGeoLayer l(m_gis.get());
        CRasterTiff* r = Open(l, Write(u"one.tif"_s, t.Bytes()));
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->GetBlockHeight(), 5u);
        ASSERT_EQ(r->OnDraw(), nullptr);
        int bad = 0;
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 12; ++x) bad += (r->GetPixelColor(x, y) & 0xFF) != BYTE(grey[y * 12 + x]);
        EXPECT_EQ(bad, 0) << compressed;
        r->OffDraw();
    }

    // Tiles with SHORT byte counts; a tile past the end of the file and a missing tile read as
    // the outside colour.
    {
        CTiffWriter t(false);
        t.Pixels(QByteArray(16 * 16, char(200)));
        t.Short(256, {40}).Short(257, {16}).Short(258, {8}).Short(259, {1}).Short(262, {1});
        // An image 40 wide needs three tiles of 16, but two are listed. The first has its 256
        // bytes at offset 8, and the second points far past the end of the file.
        t.Short(322, {16}).Short(323, {16}).Long(324, {8, 0x7FFFFFF0}).Short(325, {256, 256});
        CRasterGeoLayer l(m_gis.get());
        CRasterTiff* r = Open(l, Write(u"tiles.tif"_s, t.Bytes()));
        ASSERT_NE(r, nullptr);
        // 40 / 16 rounded up. The reader keeps this apart from the number of listed tiles, which
        // is 2.
        EXPECT_EQ(r->GetBlocksAcross(), 3u);
        EXPECT_EQ(r->GetEntryCount(), 2u);
        r->SetOutsideColor(7);
        ASSERT_EQ(r->OnDraw(), nullptr);
        // 200 is C8 in hex.
        EXPECT_EQ(r->GetPixelColor(3, 3), 0xC8C8C8u);
        // Column 20 lies in the second tile, columns 16 to 31, and column 35 in the third, which
        // has no entry. Neither makes OnDraw fail.
        EXPECT_EQ(r->GetPixelColor(20, 3), 7u) << "past the end of the file";
        EXPECT_EQ(r->GetPixelColor(35, 3), 7u) << "no such tile";
        POINT p{32, 0};
        // For a missing tile there is no row to point to, so callers of GetLinePointer have to
        // expect null.
        EXPECT_EQ(r->GetLinePointer(&p), nullptr);
        r->OffDraw();
    }
}

TEST_F(RasterTiffTest, SixteenBitWindow)
{
    // The rescaling needs neither a file nor a layer, so the reader is made without them.
    CRasterTiff r(nullptr);
    struct {
        // The window runs from mid - dev * factor to mid + dev * factor and is spread over 0 to
        // 255. For 2000 and 1000 it is 1000 to 3000: the value 2000 gives 1000 * 255 / 2000 =
        // 127.5, cut to 127, while 500 and 3500 are held at 0 and 255. A deviation of 0 makes a
        // step: 2000 gives 0 and 2001 gives 255. With factor 2 a deviation of 500 reaches up to
        // 3000.
        uint16_t mid, dev;
        double factor;
        uint32_t v;
        int level;
    } rows[] = {
        {32768, 32767, 1.0, 0, 0},     {32768, 32767, 1.0, 32768, 127}, {32768, 32767, 1.0, 65535, 255},
        {2000, 1000, 1.0, 1000, 0},    {2000, 1000, 1.0, 2000, 127},    {2000, 1000, 1.0, 3000, 255},
        {2000, 1000, 1.0, 3500, 255},  {2000, 1000, 1.0, 500, 0},       {2000, 0, 1.0, 2000, 0},
        {2000, 0, 1.0, 2001, 255},     {2000, 500, 2.0, 3000, 255},
    };
    for (const auto& row : rows) {
        r.m_mid[0] = row.mid;
        r.m_dev[0] = row.dev;
        r.m_deviationFactor = row.factor;
        // Called after the three fields are set, and again for each row, so that Rescale works
        // with the current window and not the one of the row before.
        r.InitAcceleratingConstants48Bit();
        EXPECT_EQ(r.Rescale(0, row.v), row.level) << row.mid << " " << row.dev << " " << row.v;
    }
}

}  // namespace
