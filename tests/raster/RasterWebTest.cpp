// The pyramid reader over files the test writes byte by byte: every tile type at one and three
// levels, transparency, empty, undersized and oversized tiles, the level table at the end, the
// level a draw takes, the georeference with and without ".xref", eviction, hostile headers and
// records, and a 1:1 picture against GDAL's decoding of the same tile files.
#include "RasterTestSupport.h"
#include "PyimgWriter.h"

#include "core/settings/MapSettings.h"
#include "mapview/RasterMapLayer.h"
#include "mapview/WindowlessMap.h"
#include "platform/proc/Process.h"
#include "raster/RasterWeb.h"
#include "render/VectorRendererGDIPlus.h"

#include <QDir>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

// A smooth picture, different at every level (blue tells the level).
uint32_t Colour(int level, int x, int y)
{
    // Red grows by 2 per column and green by 3 per row, so a swapped axis or a shift of one pixel
    // shows. Blue is 200, 170 and 140 for levels 0, 1 and 2. Colour(2, 13, 6) gives red 106, green
    // 18 and blue 140, that is 0x6A128C. The top byte stays 0 for the levels used here; from level
    // 7 on the blue term would be negative and spill into the other channels.
    return (uint32_t((40 * level + 2 * x) & 255) << 16) | (uint32_t((3 * y) & 255) << 8) | uint32_t(200 - 30 * level);
}

int Channel(uint32_t v, int shift) { return int((v >> shift) & 255); }

// The largest difference in a single channel, not a sum, so a tolerance bounds each channel alone.
// The top byte is ignored; tests that care about alpha must compare it separately.
int Distance(uint32_t a, uint32_t b)
{
    int d = 0;
    for (int s : {0, 8, 16}) d = std::max(d, std::abs(Channel(a, s) - Channel(b, s)));
    return d;
}

// Counts the file mappings the reader makes.
class CCountingWeb : public CRasterWeb {
public:
    using CRasterWeb::CRasterWeb;
    CGisError* InitRead() override
    {
        // Counted before the base call, so an attempt that fails counts as well.
        ++m_inits;
        return CRasterWeb::InitRead();
    }
    int m_inits = 0;
};

class CDrawMap : public CWindowlessMap {
public:
    using CWindowlessMap::CWindowlessMap;
};

// Readers from OpenReader stay alive until TearDown, so a test can open several in a loop and keep
// using the raw pointers. Map draws such a layer through a windowless map whose pixels can then be
// read back.
class RasterWebTest : public CRasterEngineTest {
protected:
    // A reader of the test's own over the file; the layer owns it.
    CCountingWeb* OpenReader(const QString& path, CGisError** error = nullptr)
    {
        m_layers.push_back(std::make_unique<CRasterGeoLayer>(m_gis.get()));
        auto* raster = new CCountingWeb(m_layers.back().get());
        CGisError* e = raster->OpenFile(path);
        // A caller that passes error takes over the check. Without it a failed open is reported as
        // a test failure, but the test goes on and still gets the reader.
        if (error) *error = e;
        else EXPECT_EQ(e, nullptr) << (e ? e->m_text.toStdString() : std::string());
        return raster;
    }
    CRasterGeoLayer* LayerOf(CRasterBase* r) const { return r->GetLayer(); }

    // A map without a system showing (x0, y0) at the top-left corner, zoom pixels per map unit.
    std::unique_ptr<CDrawMap> Map(CRasterGeoLayer* layer, int w, int h, double x0, double y0, double zoom)
    {
        auto map = std::make_unique<CDrawMap>(m_gis.get());
        map->GetMapSettings()->MapProjection = CGeoProjectionNamed();
        // Opaque black marks the pixels no layer has painted; the tests compare with 0xFF000000 to
        // see that nothing was drawn.
        map->GetMapSettings()->BackgroundColor = 0xFF000000;
        EXPECT_EQ(map->SetTargetSize(w, h), nullptr);
        map->SetViewPosition(x0, y0, zoom);
        map->AddEntry(CRasterMapLayer::sCreate(layer));
        return map;
    }
    // The full level has N = 2^(tileLog + levels - 1) pixels a side over a square of 640 map
    // units, so a pixel covers 640 / N units. With levels 3 and tileLog 4, N is 64 and a pixel is
    // 10 units. The expected transforms and the zooms in the tests follow from this, so changing
    // the corner or the side means changing them too.
    static CPyimgWriter Pyramid(int levels, int tileLog, uint32_t type, const char* format)
    {
        CPyimgWriter w;
        w.m_levels = uint32_t(levels);
        w.m_tileLog = uint32_t(tileLog);
        w.m_tileType = type;
        w.m_x0 = 1000;
        w.m_y0 = 5000;
        w.m_side = 640;
        w.Fill(Colour, format);
        return w;
    }

    std::vector<std::unique_ptr<CRasterGeoLayer>> m_layers;
    void TearDown() override
    {
        // The layers were built on m_gis, so they go before the base class takes its own state
        // down.
        m_layers.clear();
        CRasterEngineTest::TearDown();
    }
};

// The type number goes into the file header and the format name goes to the encoder, so the two
// must agree. The tolerance is the largest channel difference allowed against Colour: 0 for the
// lossless formats, 10 for JPEG, which changes pixels when it compresses.
struct SType {
    uint32_t type;
    const char* format;
    int tolerance;
};
constexpr SType kTypes[] = {{1, "bmp", 0}, {2, "png", 0}, {3, "tiff", 0}, {4, "jpg", 10}};

TEST_F(RasterWebTest, EveryTileTypeOpensAndItsHooksReadTheFullLevel)
{
    for (const SType& t : kTypes)
        for (int levels : {1, 3}) {
            SCOPED_TRACE(std::string(t.format) + " L=" + std::to_string(levels));
            CPyimgWriter w = Pyramid(levels, 4, t.type, t.format);
            const QString path = Write(u"p_%1_%2.pyimg"_s.arg(t.type).arg(levels), w.Bytes());
            CRasterGeoLayer* layer = nullptr;
            CGisError* e = m_gis->OpenRasterLayer(path, &layer);
            ASSERT_EQ(e, nullptr) << (e ? e->m_text.toStdString() : std::string());
            auto* r = dynamic_cast<CRasterWeb*>(layer->GetRaster());
            ASSERT_NE(r, nullptr) << "the factory gives the pyramid reader";
            // Tiles are 16 pixels wide and each further level doubles the side: 16 for one level,
            // 64 for three. The full level is the last one, levels - 1, and level 0 is the
            // coarsest.
            const uint32_t n = 16u << (levels - 1);
            EXPECT_EQ(r->GetXSize(), n);
            EXPECT_EQ(r->GetYSize(), n);
            EXPECT_EQ(r->GetColorModel(), CRasterBase::CM_BGR24);
            EXPECT_EQ(r->GetBytesPerPixel(), 3);
            EXPECT_EQ(r->GetFormatCode(), CRasterBase::FORMAT_PYRAMID);
            EXPECT_TRUE(r->HasGeoreference());
            EXPECT_EQ(r->GetCurrentLevel(), levels - 1);
            EXPECT_EQ(r->GetBlocksAcross(), uint64_t(1) << (levels - 1));
            // Every pixel of the full level through the colour hook, every row through the row hook.
            int worst = 0, rowWorst = 0;
            for (int y = 0; y < int(n); ++y) {
                // The column moves by 7 with each row, so the row hook is asked at changing places
                // within a tile and in different tile columns.
                POINT p{LONG((y * 7) % int(n)), LONG(y)};
                const BYTE* row = r->GetLinePointer(&p);
                ASSERT_NE(row, nullptr);
                // The returned row starts at the left edge of the tile that holds p.x, not at p.x
                // itself. For n = 64 and y = 5, p.x is 35 and the row starts at column 32.
                const int c0 = int(p.x) / 16 * 16;
                for (int x = 0; x < int(n); ++x) worst = std::max(worst, Distance(r->GetPixelColor(x, y), Colour(levels - 1, x, y)));
                for (int i = 0; i < 16; ++i) {
                    // The row holds blue, green, red in memory; this puts them back into the
                    // 0xRRGGBB order that Colour uses.
                    const uint32_t v = row[3 * i] | (row[3 * i + 1] << 8) | (row[3 * i + 2] << 16);
                    rowWorst = std::max(rowWorst, Distance(v, Colour(levels - 1, c0 + i, y)));
                }
            }
            EXPECT_LE(worst, t.tolerance);
            EXPECT_LE(rowWorst, t.tolerance) << "the row hook gives the tile row whatever x is";
            EXPECT_EQ(r->GetPixelColor(int(n), 0), 0u) << "outside the level";
        }
}

TEST_F(RasterWebTest, TransparencyOnlyWithPngTiles)
{
    struct SRow {
        uint32_t type;
        const char* format;
        int bytes, model;
    } rows[] = {{2, "png", 4, CRasterBase::CM_ABGR32}, {1, "bmp", 3, CRasterBase::CM_BGR24}};
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.format);
        const uint32_t type = row.type;
        // For type 2 the alpha is 16 times the column, so columns 1 to 3 carry 16, 32 and 48 and a
        // lost or constant alpha shows. Colour leaves the top byte 0, which lets the alpha be
        // combined with a plain OR.
        const auto alphaColour = [type](int, int x, int y) {
            return (type == 2 ? uint32_t(x * 16) << 24 : 0xFF000000u) | Colour(0, x, y);
        };
        CPyimgWriter w;
        // Both files carry the same flag word; only the tile type differs, and it alone decides
        // between four and three bytes per pixel.
        w.m_flags = 1;
        w.m_tileType = row.type;
        w.m_background = 0x00112233;
        w.Fill(alphaColour, row.format, true);
        CCountingWeb* r = OpenReader(Write(u"alpha_%1.pyimg"_s.arg(row.type), w.Bytes()));
        EXPECT_EQ(r->GetBytesPerPixel(), row.bytes);
        EXPECT_EQ(r->GetColorModel(), row.model);
        const BYTE* bg = r->GetBackgroundRow();
        // The background word 0x00112233 is laid out lowest byte first, 0x33, 0x22, 0x11, and
        // repeated at the pixel stride of the colour model.
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(bg[row.bytes * i], 0x33);
            EXPECT_EQ(bg[row.bytes * i + 1], 0x22);
            EXPECT_EQ(bg[row.bytes * i + 2], 0x11);
            if (row.bytes == 4) EXPECT_EQ(bg[4 * i + 3], 0) << "the background row is transparent";
        }
        for (int x = 1; x < 4; ++x) {
            const uint32_t want = alphaColour(0, x, 2);
            // Without an alpha channel the colour hook leaves the top byte 0, so the 0xFF written
            // by alphaColour is masked off before comparing.
            EXPECT_EQ(r->GetPixelColor(x, 2), row.bytes == 4 ? want : want & 0xFFFFFF) << x;
        }
    }
}

TEST_F(RasterWebTest, EmptyUndersizedAndOversizedTiles)
{
    // Tiles are 8 pixels wide and the full level is 16 by 16, so level 1 has four tiles stored row
    // by row: 0 top left, 1 top right, 2 bottom left. The test replaces the first three, each with
    // a different kind of odd tile.
    CPyimgWriter w = Pyramid(2, 3, 2, "png");
    w.m_background = 0xAB123456;
    auto& level1 = w.m_tiles[1];
    level1[0].clear();  // empty
    // One column short of the 8 by 8 tile is enough to make it undersized, even though the height
    // fits.
    QImage small(7, 8, QImage::Format_RGB32);
    small.fill(0xFF00FF00);
    level1[1] = CPyimgWriter::Encode(small, "png");
    QImage big(12, 9, QImage::Format_RGB32);
    // Level 5 in Colour gives blue 50, where the ordinary tiles of this level have 170, so the
    // pixels read later must come from this image.
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 12; ++x) big.setPixel(x, y, 0xFF000000u | Colour(5, x, y));
    level1[2] = CPyimgWriter::Encode(big, "png");
    const QString path = Write(u"tiles.pyimg"_s, w.Bytes());
    CCountingWeb* r = OpenReader(path);

    // Empty: the stored word through the colour hook, the background row through the row hook.
    EXPECT_EQ(r->GetPixelColor(3, 4), 0xAB123456u);
    POINT p{5, 4};
    // The pointers are compared, not the bytes: the hook hands out the shared background row
    // itself, not a copy.
    EXPECT_EQ(r->GetLinePointer(&p), r->GetBackgroundRow());
    // Its index is read once: with the file closed and gone, the cached block still answers.
    r->CloseRead(true);
    ASSERT_TRUE(QFile::remove(path));
    // Taken after the close, so a renewed mapping during the next read would raise the count.
    const int inits = r->m_inits;
    EXPECT_EQ(r->GetPixelColor(0, 0), 0xAB123456u);
    EXPECT_EQ(r->m_inits, inits);
    // The tiles checked below have not been read yet, so the same bytes must be back on disk
    // before the reader maps the file again.
    Write(u"tiles.pyimg"_s, w.Bytes());

    // Undersized: no block, 0 and the background row, read again at the next use.
    CRasterWeb::SGetBlock get{1, 1, 0, nullptr};
    EXPECT_EQ(r->GetCacheBlock(&get), nullptr);
    EXPECT_EQ(get.m_pBlock, nullptr);
    EXPECT_EQ(r->GetPixelColor(9, 1), 0u);
    p = POINT{9, 1};
    EXPECT_EQ(r->GetLinePointer(&p), r->GetBackgroundRow());
    // Taken after the failed reads, so the final check counts only what the oversized tile adds:
    // one cached tile for all 64 pixel reads.
    const int tiles = r->GetTileMapCount();

    // Oversized: its top-left tile.
    for (int y = 8; y < 16; ++y)
        for (int x = 0; x < 8; ++x) ASSERT_EQ(r->GetPixelColor(x, y), Colour(5, x, y - 8)) << x << "," << y;
    EXPECT_EQ(r->GetTileMapCount(), tiles + 1);
}

TEST_F(RasterWebTest, LevelTableAtTheEndOfTheFile)
{
    CPyimgWriter w = Pyramid(3, 2, 2, "png");
    w.m_tableAtEnd = true;
    const QByteArray bytes = w.Bytes();
    // Three levels at 8 bytes each make 24, so the table ends exactly on the last byte of the
    // file. A bounds check that is off by one would refuse this valid file.
    ASSERT_EQ(w.m_tableOffset + 24, uint64_t(bytes.size()));
    CCountingWeb* r = OpenReader(Write(u"end.pyimg"_s, bytes));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(r->GetLevelOffset(i), w.m_indexOffsets[size_t(i)]);
    EXPECT_EQ(r->GetPixelColor(13, 6), Colour(2, 13, 6));
}

TEST_F(RasterWebTest, TheDrawTakesTheLevelThatSuitsTheView)
{
    CPyimgWriter w = Pyramid(3, 4, 2, "png");  // N = 64, a pixel is 10 map units
    CCountingWeb* r = OpenReader(Write(u"levels.pyimg"_s, w.Bytes()));
    double before[6];
    r->GetAffineTransform(&before[0], &before[1], &before[2], &before[3], &before[4], &before[5]);
    EXPECT_EQ(before[0], 10.0);
    EXPECT_EQ(before[2], 1000.0);
    EXPECT_EQ(before[4], 10.0);
    EXPECT_EQ(before[5], 5000.0);
    // The ratio r is the number of full-level pixels per screen pixel. At 1 the full level 2 is
    // taken, and at 0.5 too, as there is nothing finer. At 2 level 1 fits exactly, and 1.7 already
    // takes it. At 40 even level 0, reduced by 4, is too fine, and the choice stops there.
    struct SRow {
        double r;
        int level;
    } rows[] = {{1, 2}, {1.7, 1}, {2, 1}, {0.5, 2}, {40, 0}};
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.r);
        EXPECT_EQ(CRasterWeb::LevelFor(3, row.r), row.level);
        auto map = Map(LayerOf(r), 32, 32, 1000, 5000, 1.0 / (10.0 * row.r));
        ASSERT_EQ(map->Draw(), nullptr);
        // The level drawn shows in the picture (blue tells it); afterwards the full level is current.
        EXPECT_EQ(r->GetCurrentLevel(), 2);
        // The top-left screen pixel's centre lies 5 R map units from the corner.
        const int at = int(std::floor(5 * row.r / (10.0 * (1 << (2 - row.level)))));
        EXPECT_EQ(map->GetRenderer()->GetPixel(0, 0), 0xFF000000u | Colour(row.level, at, at));
        double after[6];
        // Drawing a coarser level must leave no trace in the reader: the transform has to match
        // the earlier one exactly, and the size has to be that of the full level.
        r->GetAffineTransform(&after[0], &after[1], &after[2], &after[3], &after[4], &after[5]);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(after[i], before[i]);
        EXPECT_EQ(r->GetXSize(), 64u);
        EXPECT_EQ(r->GetYSize(), 64u);
        // Between draws the hooks read the full-resolution level.
        EXPECT_EQ(r->GetBlocksAcross(), 4u);
        EXPECT_EQ(r->GetPixelColor(40, 50), Colour(2, 40, 50));
    }
    // A view wholly outside the square draws nothing and maps nothing.
    const int inits = r->m_inits;
    // The view starts at x = 9000 and is 320 units wide, while the image ends at x = 1640.
    auto map = Map(LayerOf(r), 32, 32, 9000, 5000, 0.1);
    ASSERT_EQ(map->Draw(), nullptr);
    EXPECT_EQ(r->m_inits, inits);
    EXPECT_EQ(map->GetRenderer()->GetPixel(5, 5), 0xFF000000u);
}

TEST_F(RasterWebTest, AnXrefBesideTheFileRulesAtEveryLevel)
{
    CPyimgWriter w = Pyramid(2, 4, 2, "png");  // N = 32, a pixel is 20 map units
    const QString path = Write(u"ref.pyimg"_s, w.Bytes());
    {
        CCountingWeb* r = OpenReader(path);
        double a[6];
        r->GetAffineTransform(&a[0], &a[1], &a[2], &a[3], &a[4], &a[5]);
        // The order is ax, bx, cx, ay, by, cy: a pixel size of 640 / 32 = 20 on the diagonal and
        // the header's corner as the offsets.
        const double want[6] = {20, 0, 1000, 0, 20, 5000};
        for (int i = 0; i < 6; ++i) EXPECT_EQ(a[i], want[i]);
    }
    // Written only after the first reader has opened, so the checks above see the georeference of
    // the header and the new opening below sees this one.
    Write(u"ref.pyimg.xref"_s,
          "<VeltaRasterReferencing><ReferencingParams><ax>2</ax><bx>0</bx><cx>300</cx><ay>0</ay><by>2</by>"
          "<cy>700</cy><Projection/></ReferencingParams></VeltaRasterReferencing>");
    CRasterGeoLayer* layer = nullptr;
    ASSERT_EQ(m_gis->OpenRasterLayer(path, &layer), nullptr);
    CRasterBase* r = layer->GetRaster();
    double a[6];
    r->GetAffineTransform(&a[0], &a[1], &a[2], &a[3], &a[4], &a[5]);
    EXPECT_EQ(a[0], 2.0);
    EXPECT_EQ(a[2], 300.0);
    EXPECT_EQ(a[5], 700.0);
    // Zoomed out by 2 the coarser level is drawn where the ".xref" puts the image.
    auto map = Map(layer, 16, 16, 300, 700, 0.25);
    ASSERT_EQ(map->Draw(), nullptr);
    for (int y = 0; y < 16; y += 5)
        for (int x = 0; x < 16; x += 5) EXPECT_EQ(map->GetRenderer()->GetPixel(x, y), 0xFF000000u | Colour(0, x, y));
}

TEST_F(RasterWebTest, ATooSmallCacheDecodesAgainOnRedraw)
{
    CPyimgWriter w = Pyramid(2, 4, 2, "png");  // four tiles at the full level
    CCountingWeb* r = OpenReader(Write(u"evict.pyimg"_s, w.Bytes()));
    // 32 screen pixels over 640 units is one to one for the full level, so each draw needs all
    // four tiles.
    auto map = Map(LayerOf(r), 32, 32, 1000, 5000, 32.0 / 640);
    ASSERT_EQ(map->Draw(), nullptr);
    const uint32_t probe = map->GetRenderer()->GetPixel(20, 20);
    EXPECT_EQ(probe, 0xFF000000u | Colour(1, 20, 20));
    // A warm redraw touches no file.
    int inits = r->m_inits;
    ASSERT_EQ(map->Draw(), nullptr);
    EXPECT_EQ(r->m_inits, inits);
    // Room for one tile only: every redraw reads and decodes again, the pixels stay.
    Cache()->SetMaxSize(16 * 16 * 3 + 200);
    EXPECT_LE(r->GetTileMapCount(), 1);
    for (int pass = 0; pass < 2; ++pass) {
        inits = r->m_inits;
        ASSERT_EQ(map->Draw(), nullptr);
        // Only growth is checked, so the test does not depend on how many mappings a redraw makes.
        EXPECT_GT(r->m_inits, inits);
        EXPECT_LE(r->GetTileMapCount(), 1);
        EXPECT_EQ(map->GetRenderer()->GetPixel(20, 20), probe);
        EXPECT_EQ(map->GetRenderer()->GetPixel(3, 3), 0xFF000000u | Colour(1, 3, 3));
    }
}

TEST_F(RasterWebTest, HostileHeadersAndRecordsAreRefused)
{
    CPyimgWriter base = Pyramid(2, 2, 2, "png");
    const QByteArray good = base.Bytes();
    const int index1 = int(base.m_indexOffsets[1]);
    // Each row damages a fresh copy of one good file with L = 2 and s = 2. Setting L to 31 makes L
    // - 1 + s = 32. A table 8 bytes before the end lacks room for two 8-byte entries. The index
    // offset ~0 - 5 lies so near the 64-bit limit that adding a length to it wraps round to a
    // small number. E = 0 is finite and fails with a code of its own, 3.
    struct SRow {
        const char* name;
        std::function<void(QByteArray&)> change;
        // The tile rows edit the first entry of level 1's index: a six-byte offset, then a 32-bit
        // size at + 6. Setting byte 5 to 0x80 puts the offset at 2^47 or beyond. Offset 0 makes
        // the decoder read the file's own header as a picture.
        int openError;  // 0: opens, and the tile (level 1, 0, 0) gives no block
    } rows[] = {
        {"L = 0", [](QByteArray& b) { CPyimgWriter::Put32(b, 64, 0); }, 100},
        {"L - 1 + s = 32", [](QByteArray& b) { CPyimgWriter::Put32(b, 64, 31); }, 100},
        {"s = 1", [](QByteArray& b) { CPyimgWriter::Put32(b, 68, 1); }, 100},
        {"s = 16", [](QByteArray& b) { CPyimgWriter::Put32(b, 68, 16); }, 100},
        {"level table past the end", [](QByteArray& b) { CPyimgWriter::Put32(b, 72, uint32_t(b.size() - 8)); }, 100},
        {"level index past the end", [](QByteArray& b) { CPyimgWriter::Put64(b, 160, uint64_t(b.size() - 20)); }, 100},
        {"level index far away", [](QByteArray& b) { CPyimgWriter::Put64(b, 160, ~uint64_t(0) - 5); }, 100},
        {"X0 = NaN", [](QByteArray& b) { CPyimgWriter::PutF64(b, 88, std::numeric_limits<double>::quiet_NaN()); }, 100},
        {"E infinite", [](QByteArray& b) { CPyimgWriter::PutF64(b, 104, std::numeric_limits<double>::infinity()); }, 100},
        {"a short file", [](QByteArray& b) { b.truncate(100); }, 100},
        {"E = 0", [](QByteArray& b) { CPyimgWriter::PutF64(b, 104, 0); }, 3},
        {"a tile past the end", [index1](QByteArray& b) { CPyimgWriter::Put32(b, index1, uint32_t(b.size() - 4)); }, 0},
        {"a tile of 0xFFFFFFF0 bytes", [index1](QByteArray& b) { CPyimgWriter::Put32(b, index1 + 6, 0xFFFFFFF0u); }, 0},
        {"a tile far away", [index1](QByteArray& b) { b[index1 + 5] = char(0x80); }, 0},
        {"garbage tile bytes", [index1](QByteArray& b) { CPyimgWriter::Put32(b, index1, 0); }, 0},
    };
    int n = 0;
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.name);
        QByteArray bytes = good;
        row.change(bytes);
        CGisError* e = nullptr;
        CCountingWeb* r = OpenReader(Write(u"bad%1.pyimg"_s.arg(n++), bytes), &e);
        if (row.openError) {
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->m_code, row.openError);
            EXPECT_FALSE(r->IsOpen());
            if (row.openError == 100) EXPECT_TRUE(e->m_text.contains(u"invalid pyramid header"_s)) << e->m_text.toStdString();
            continue;
        }
        ASSERT_EQ(e, nullptr);
        CRasterWeb::SGetBlock get{1, 0, 0, nullptr};
        EXPECT_EQ(r->GetCacheBlock(&get), nullptr);
        EXPECT_EQ(get.m_pBlock, nullptr);
        EXPECT_EQ(r->GetPixelColor(0, 0), 0u);
        // Tiles are 4 pixels wide here, so column 5 lies in the second tile. One bad record must
        // not spoil its neighbours.
        EXPECT_EQ(r->GetPixelColor(5, 0), Colour(1, 5, 0)) << "the next tile reads";
    }
    // A tile type the reader does not know opens: it only decides transparency.
    QByteArray five = good;
    // The tiles remain PNG data, so the right colour below shows that decoding does not depend on
    // the type number.
    CPyimgWriter::Put32(five, 76, 5);
    CCountingWeb* r = OpenReader(Write(u"type5.pyimg"_s, five));
    EXPECT_TRUE(r->IsOpen());
    EXPECT_EQ(r->GetPixelColor(1, 1), Colour(1, 1, 1));
}

TEST_F(RasterWebTest, APictureAtOneToOneEqualsGdalsDecodingOfTheTiles)
{
    for (const SType& t : kTypes) {
        SCOPED_TRACE(t.format);
        CPyimgWriter w = Pyramid(2, 5, t.type, t.format);  // N = 64, a pixel is 10 map units
        const int across = 2, tile = 32, n = 64;
        // The script gets the tile size, the number of tiles across, the output path and then the
        // tile files in row order, and leaves one raw RGB picture of the whole level.
        QStringList argv{u"/usr/bin/python3"_s, QStringLiteral(VELTA_TEST_DATA) + u"/raster/pyimg_oracle.py"_s,
                         QString::number(tile), QString::number(across), Path(u"oracle.rgb"_s)};
        for (int i = 0; i < across * across; ++i)
            argv << Write(u"tile%1.%2"_s.arg(i).arg(QString::fromLatin1(t.format)), w.m_tiles[1][size_t(i)]);
        plat::Process p;
        plat::ProcessOptions o;
        o.stdoutMode = plat::StdStream::Null;
        o.stderrMode = plat::StdStream::Null;
        ASSERT_TRUE(p.Start(argv, o));
        ASSERT_EQ(p.Wait(120000), plat::WaitResult::Exited);
        ASSERT_EQ(p.ExitCode(), 0u);
        QFile f(Path(u"oracle.rgb"_s));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray ref = f.readAll();
        // 64 * 64 * 3 = 12288 bytes; checked first because the loop below indexes the buffer
        // without a check of its own.
        ASSERT_EQ(ref.size(), n * n * 3);

        CCountingWeb* r = OpenReader(Write(u"oracle_%1.pyimg"_s.arg(t.type), w.Bytes()));
        auto map = Map(LayerOf(r), n, n, 1000, 5000, 0.1);
        ASSERT_EQ(map->Draw(), nullptr);
        int worst = 0;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                // The reference is packed as red, green, blue, row by row: pixel (2, 1) starts at
                // byte 3 * (64 + 2) = 198.
                const auto* e = reinterpret_cast<const uint8_t*>(ref.constData()) + 3 * (y * n + x);
                const uint32_t want = uint32_t(e[0]) << 16 | uint32_t(e[1]) << 8 | e[2];
                const uint32_t got = map->GetRenderer()->GetPixel(x, y);
                ASSERT_EQ(got >> 24, 0xFFu);
                worst = std::max(worst, Distance(got, want));
            }
        // Both sides decode the same tile bytes, so the compression loss cancels out and JPEG
        // needs only 6 for differences between decoders, less than the 10 allowed against Colour.
        EXPECT_LE(worst, t.tolerance ? 6 : 0);
    }
}

}  // namespace
