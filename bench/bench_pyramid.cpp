// Pyramid rasters against GDAL: drawing (--draw) and building (--build).
//   bench_pyramid --draw [--tiles png|jpeg]   an 8192 x 8192 RGB picture written as a ".pyimg"
//   (256-pixel tiles, 6 levels, coarser levels by 2 x 2 averages) by the bench's own writer, and as
//   a GeoTIFF of 256 x 256 tiles with GDAL's average overviews of the same compression (DEFLATE for
//   PNG tiles, JPEG for JPEG tiles). 1920 x 1080 views centred on the picture at 1, 4 and 32 source
//   pixels per screen pixel (levels 5, 3 and 0) are drawn by the reader into a map without a
//   window, and read by GDAL's RasterIO of the same window into a buffer of the view's size (GDAL
//   picks the overview). Each case cold (a new reader or dataset, empty caches) and warm (a second
//   draw or read); milliseconds, best of 3, and the ratio GDAL / ours. Both tile kinds by default.
//   bench_pyramid --build [--size N] [--only PNG|JPEG|BMP]   an N x N (8192 x 8192) RGB GeoTIFF
//   made with GDAL, shown in a map, built into 6 levels of 256-pixel tiles as PNG, JPEG (90) and BMP, each draw
//   method. The peer on the same file: gdal_translate -co TILED=YES -co BLOCKXSIZE=256
//   -co BLOCKYSIZE=256 with COMPRESS=DEFLATE, JPEG (90) or none, then gdaladdo -r average
//   2 4 8 16 32 with the same compression: every level tiled and encoded alike.
// Prints the figures and the ratio GDAL / ours.
#include "core/GisMain.h"
#include "core/settings/MapSettings.h"
#include "foundation/error/GisError.h"
#include "layers/RasterGeoLayer.h"
#include "mapview/RasterMapLayer.h"
#include "mapview/WindowlessMap.h"
#include "render/VectorRendererGDIPlus.h"
#include "raster/RasterCache.h"
#include "raster/RasterWeb.h"
#include "platform/proc/Process.h"
#include "panels/pyramid/WebLayerParams.h"
#include "panels/pyramid/WebLayerBuilder.h"

#include <QFileInfo>
#include <cpl_string.h>
#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cpl_conv.h>
#include <cstdio>
#include <cstring>
#include <gdal.h>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

// The finest level is 256 << 5 = 8192 pixels across, or 32 x 32 tiles; level 0 is a single tile.
// The writer, the views and the GeoTIFF all take their size from kN.
constexpr int kTileLog = 8, kTile = 1 << kTileLog, kLevels = 6, kN = kTile << (kLevels - 1);
constexpr int kViewW = 1920, kViewH = 1080;
// This is the top left corner of the picture, so map y falls as the pixel row grows.
constexpr double kX0 = 500000, kY0 = 6010000;  // 1 m pixels

// An aerial-photo-like picture: smooth gradients with a little noise.
std::vector<uint8_t> Picture()
{
    std::vector<uint8_t> p(size_t(kN) * kN * 3);
    // The fixed seed gives the same picture, and so the same amount of encoding and decoding, in
    // every run.
    std::mt19937 rng(5);
    for (int y = 0; y < kN; ++y)
        for (int x = 0; x < kN; ++x) {
            uint8_t* q = &p[(size_t(y) * kN + x) * 3];
            const unsigned noise = rng() & 7;
            q[0] = uint8_t((x / 3 + y / 5 + noise) & 255);
            q[1] = uint8_t(((x ^ y) / 16 + noise) & 255);
            // The difference may be negative, but the unsigned noise makes the sum unsigned and
            // the mask wraps it: x = 0, y = 8191 and no noise give 128 - 1170 = -1042, stored as
            // 238.
            q[2] = uint8_t((128 + (x - y) / 7 + noise) & 255);
        }
    return p;
}

// Halves an n x n RGB picture, n being even, by averaging each 2 x 2 block per channel. Adding 2
// before the division rounds to nearest: 1, 2, 2, 2 sum to 7 and give 9 / 4 = 2, where plain
// division would give 1.
std::vector<uint8_t> Half(const std::vector<uint8_t>& src, int n)
{
    const int h = n / 2;
    std::vector<uint8_t> out(size_t(h) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < h; ++x)
            for (int c = 0; c < 3; ++c) {
                const auto at = [&](int xx, int yy) { return int(src[(size_t(yy) * n + xx) * 3 + c]); };
                out[(size_t(y) * h + x) * 3 + c] =
                    uint8_t((at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) + at(2 * x + 1, 2 * y + 1) + 2) / 4);
            }
    return out;
}

// Stores the low byte first whatever the byte order of the machine. The caller provides an array
// that already reaches to at + 3.
void Put32(QByteArray& b, int at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + i] = char(v >> (8 * i));
}
void Put64(QByteArray& b, int at, uint64_t v)
{
    for (int i = 0; i < 8; ++i) b[at + i] = char(v >> (8 * i));
}

// The ".pyimg": header, level table, indexes, then the tiles level by level.
bool WritePyramid(const QString& path, const std::vector<std::vector<uint8_t>>& levels, bool jpeg)
{
    // The array starts zeroed, so bytes that are not set below are written as 0.
    QByteArray header(152, 0);
    Put32(header, 64, kLevels);
    Put32(header, 68, kTileLog);
    // Equals the size of the header, which is where the level table begins in the file.
    Put32(header, 72, 152);
    Put32(header, 76, jpeg ? CRasterWeb::TILE_JPEG : CRasterWeb::TILE_PNG);
    // Left, top and side length in map units; with 1 m pixels the side is the pixel count. The
    // doubles are stored by their bit patterns at offsets 88, 96 and 104.
    const double corner[3] = {kX0, kY0, double(kN)};
    for (int i = 0; i < 3; ++i) {
        uint64_t bits;
        std::memcpy(&bits, &corner[i], 8);
        Put64(header, 88 + 8 * i, bits);
    }
    // The table holds the file offset of each level's index. Level l has 4^l tiles with 10 bytes
    // each, so the offsets run 200, 210, 250, 410 and so on. After the loop "at" is 200 + 10 *
    // 1365 = 13850, the place of the first tile's data.
    QByteArray table(8 * kLevels, 0);
    uint64_t at = 152 + 8 * kLevels;
    std::vector<uint64_t> indexAt;
    for (int l = 0; l < kLevels; ++l) {
        indexAt.push_back(at);
        Put64(table, 8 * l, at);
        at += 10ull << (2 * l);
    }
    QByteArray indexes;
    QByteArray data;
    for (int l = 0; l < kLevels; ++l) {
        const int across = 1 << l, n = kTile << l;
        std::vector<QByteArray> tiles(size_t(across) * across);
        // Each thread takes the next tile number from this counter, so no tile is encoded twice. A
        // thread writes only to its own element of a vector that keeps its size, which is why no
        // lock is needed.
        std::atomic<int> next{0};
        const auto work = [&] {
            for (int i; (i = next++) < int(tiles.size());) {
                const int r = i / across, c = i % across;
                // Skips r rows of tiles, then c tiles along the line. For tile 3 of level 1, r and
                // c are 1 and n is 512, which gives (256 * 512 + 256) * 3 = 393984 bytes.
                const uint8_t* first = levels[size_t(l)].data() + (size_t(r) * kTile * n + size_t(c) * kTile) * 3;
                // The image refers to the level's memory without copying it. The stride of a whole
                // picture line, n * 3, leads from one tile line to the next, so the level has to
                // stay in place until the threads are done.
                const QImage image(first, kTile, kTile, n * 3, QImage::Format_RGB888);
                QBuffer buffer(&tiles[size_t(i)]);
                buffer.open(QIODevice::WriteOnly);
                QImageWriter writer(&buffer, jpeg ? "jpg" : "png");
                // The same quality as in WriteGeoTiff, so both readers decode comparable JPEG
                // data.
                if (jpeg) writer.setQuality(75);
                writer.write(image);
            }
        };
        std::vector<std::thread> pool;
        for (int t = 0; t < 4; ++t) pool.emplace_back(work);
        // The tiles may be read only after all threads have finished; their sizes decide the
        // offsets below.
        for (auto& t : pool) t.join();
        // This level's records, its tiles after those of the coarser levels.
        uint64_t pos = at + uint64_t(data.size());
        for (const QByteArray& tile : tiles) {
            QByteArray record(10, 0);
            // A record is a 48-bit file offset followed by a 32-bit size, low bytes first. The
            // first tile of the file, at 13850 = 0x361A, starts its record with 1A 36 00 00 00 00.
            Put32(record, 0, uint32_t(pos));
            record[4] = char(pos >> 32);
            record[5] = char(pos >> 40);
            Put32(record, 6, uint32_t(tile.size()));
            // Records and data grow in the same order, level by level and row by row within a
            // level. The index offsets in the table were computed for this order and hold only
            // while it is kept.
            indexes += record;
            data += tile;
            pos += uint64_t(tile.size());
        }
    }
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    // The offsets stored above assume exactly this sequence of parts with nothing between them. A
    // short write of a part makes the function fail.
    return f.write(header) == 152 && f.write(table) == table.size() && f.write(indexes) == indexes.size() &&
           f.write(data) == data.size();
}

bool WriteGeoTiff(const std::string& path, const std::vector<uint8_t>& picture, bool jpeg)
{
    const char* options[] = {"TILED=YES", "BLOCKXSIZE=256", "BLOCKYSIZE=256", jpeg ? "COMPRESS=JPEG" : "COMPRESS=DEFLATE",
                             "JPEG_QUALITY=75", nullptr};
    GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), kN, kN, 3, GDT_Byte,
                                 const_cast<char**>(options));
    if (!ds) return false;
    // Origin at the top left, 1 m pixels, and a negative y step because rows run southwards. This
    // puts the GeoTIFF on the same ground as the pyramid.
    double gt[6] = {kX0, 1, 0, kY0, 0, -1};
    GDALSetGeoTransform(ds, gt);
    // The buffer is interleaved: 3 bytes to the next pixel, kN * 3 to the next line, 1 to the next
    // band. A null band list means bands 1 to 3. The cast only satisfies the signature, as writing
    // reads the buffer.
    if (GDALDatasetRasterIO(ds, GF_Write, 0, 0, kN, kN, const_cast<uint8_t*>(picture.data()), kN, kN, GDT_Byte, 3,
                            nullptr, 3, kN * 3, 1) != CE_None) {
        GDALClose(ds);
        return false;
    }
    // These options are global to the process and are read when overviews are built, so they are
    // set before the call and again for each tile kind.
    CPLSetConfigOption("COMPRESS_OVERVIEW", jpeg ? "JPEG" : "DEFLATE");
    CPLSetConfigOption("JPEG_QUALITY_OVERVIEW", "75");
    // Five factors give the sizes 4096 down to 256, the same as levels 4 to 0 of the pyramid.
    int factors[] = {2, 4, 8, 16, 32};
    const bool ok = GDALBuildOverviews(ds, "AVERAGE", 5, factors, 0, nullptr, nullptr, nullptr) == CE_None;
    // Closing flushes what is still in memory to the file, which ReadGdal then opens anew.
    GDALClose(ds);
    return ok;
}

// A view centred on the picture. As a pixel is 1 m, r is also metres per screen pixel. x0 and y0
// give the map position of the view's top left corner: for r = 1 they are 500000 + 4096 - 960 =
// 503136 and 6010000 - 4096 + 540 = 6006444. At r = 32 the view is larger than the picture and its
// corner lies outside.
struct SView {
    double r;  // source pixels per screen pixel
    double x0() const { return kX0 + kN / 2.0 - kViewW / 2.0 * r; }
    double y0() const { return kY0 - kN / 2.0 + kViewH / 2.0 * r; }
};

// The reader's open and its draw into a map's target (the map itself is made beforehand).
bool DrawOurs(CGisMain& gis, const QString& path, const SView& v, double out[2])
{
    CRasterGeoLayer layer(&gis);
    CWindowlessMap map(&gis);
    if (map.SetTargetSize(kViewW, kViewH)) return false;
    // The scale is in screen pixels per metre, the inverse of r.
    map.SetViewPosition(v.x0(), v.y0(), 1.0 / v.r);
    auto* entry = CRasterMapLayer::sCreate(&layer);
    map.AddEntry(entry);
    // The clock starts after the map is set up, so the cold figure holds the opening of the file
    // and the first draw, as it does in ReadGdal.
    const auto t0 = Clock::now();
    if (CGisError* e = layer.OpenRaster(path)) {
        std::fprintf(stderr, "%s\n", e->m_text.toUtf8().constData());
        return false;
    }
    // Set after opening, from the opened layer, so that the map and the raster share one
    // projection when drawing.
    map.GetMapSettings()->MapProjection = layer.m_projection;
    CRasterBase* raster = layer.GetRaster();
    if (raster->DrawBitMap(&map, entry, map.GetTransformer(), map.GetRenderer())) return false;
    const auto t1 = Clock::now();
    // The same reader draws the same view again, now with whatever it kept from the first draw;
    // this is the warm figure.
    if (raster->DrawBitMap(&map, entry, map.GetTransformer(), map.GetRenderer())) return false;
    const auto t2 = Clock::now();
    // Only a note on stderr: the times are still returned and counted. It tells that the figures
    // belong to another drawing path than the one meant to be measured.
    if (raster->m_lastDrawPath != CRasterBase::DRAW_FAST) std::fprintf(stderr, "not the fast path\n");
    out[0] = Ms(t0, t1);
    out[1] = Ms(t1, t2);
    return true;
}

bool ReadGdal(const std::string& path, const SView& v, std::vector<uint8_t>& buffer, double out[2])
{
    // The view's window in raster pixels, clipped to the raster; the buffer keeps the view's scale.
    const double left = kViewW / 2.0 * v.r, top = kViewH / 2.0 * v.r;
    // At r = 4 the columns run from 4096 - 3840 = 256 to 7936, and 7680 / 4 fills the 1920 pixels
    // of the view. At r = 32 the window is clipped to the whole picture and the buffer shrinks to
    // 8192 / 32 = 256 pixels each way, so the scale stays that of the view.
    const int x0 = std::max(0, int(kN / 2.0 - left)), y0 = std::max(0, int(kN / 2.0 - top));
    const int x1 = std::min(kN, int(kN / 2.0 + left)), y1 = std::min(kN, int(kN / 2.0 + top));
    const int bw = std::max(1, int((x1 - x0) / v.r)), bh = std::max(1, int((y1 - y0) / v.r));
    // Sized before the clock starts, so that allocation is not counted.
    buffer.resize(size_t(bw) * bh * 3);
    const auto t0 = Clock::now();
    GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
    if (!ds) return false;
    // The buffer is smaller than the window when r is above 1, and this is what lets GDAL read
    // from an overview.
    const auto read = [&] {
        return GDALDatasetRasterIO(ds, GF_Read, x0, y0, x1 - x0, y1 - y0, buffer.data(), bw, bh, GDT_Byte, 3, nullptr, 3,
                                   bw * 3, 1) == CE_None;
    };
    // The comma closes the dataset first and then yields false as the result.
    if (!read()) return GDALClose(ds), false;
    const auto t1 = Clock::now();
    // The dataset is still open, so GDAL can serve this read from its block cache.
    if (!read()) return GDALClose(ds), false;
    const auto t2 = Clock::now();
    GDALClose(ds);
    out[0] = Ms(t0, t1);
    out[1] = Ms(t1, t2);
    return true;
}

int Draw(CGisMain& gis, const QTemporaryDir& dir, const std::vector<bool>& kinds)
{
    std::vector<std::vector<uint8_t>> levels(kLevels);
    levels[kLevels - 1] = Picture();
    // Runs from fine to coarse because each level is made from the next finer one: for l = 4 the
    // source is 256 << 5 = 8192 across and the result 4096.
    for (int l = kLevels - 2; l >= 0; --l) levels[size_t(l)] = Half(levels[size_t(l) + 1], kTile << (l + 1));
    for (bool jpeg : kinds) {
        const char* kind = jpeg ? "jpeg" : "png";
        const QString pyimg = dir.filePath(QStringLiteral("ortho_%1.pyimg").arg(QString::fromLatin1(kind)));
        const std::string tif = dir.filePath(QStringLiteral("ortho_%1.tif").arg(QString::fromLatin1(kind))).toStdString();
        // The GeoTIFF gets only the finest level, as GDAL averages its own overviews from it.
        if (!WritePyramid(pyimg, levels, jpeg) || !WriteGeoTiff(tif, levels[kLevels - 1], jpeg)) {
            std::fprintf(stderr, "cannot write the %s data\n", kind);
            return 1;
        }
        std::vector<uint8_t> buffer;
        for (const SView v : {SView{1}, SView{4}, SView{32}}) {
            double ours[2] = {1e300, 1e300}, gdal[2] = {1e300, 1e300};
            // Ours and GDAL take turns, so a slow spell of the machine is less likely to hit one
            // side only. Cold and warm minimums are kept apart and may come from different runs.
            for (int run = 0; run < 3; ++run) {
                double t[2];
                if (!DrawOurs(gis, pyimg, v, t)) return 1;
                ours[0] = std::min(ours[0], t[0]);
                ours[1] = std::min(ours[1], t[1]);
                if (!ReadGdal(tif, v, buffer, t)) return 1;
                gdal[0] = std::min(gdal[0], t[0]);
                gdal[1] = std::min(gdal[1], t[1]);
            }
            for (int k = 0; k < 2; ++k)
                std::printf("draw %s R=%g level %d %s ours %.1f gdal %.1f ratio %.2f\n", kind, v.r,
                            CRasterWeb::LevelFor(kLevels, v.r), k ? "warm" : "cold", ours[k], gdal[k], gdal[k] / ours[k]);
            // Shows each view's lines as soon as they are ready, even when the output goes to a
            // file or pipe.
            std::fflush(stdout);
        }
    }
    return 0;
}

// ---- Builds ----------------------------------------------------------------------------------

using namespace Qt::StringLiterals;



double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Smooth gradients with some texture, so that the encoders have real work.
bool MakeTiff(const std::string& path, int n)
{
    char** options = CSLSetNameValue(nullptr, "INTERLEAVE", "PIXEL");
    GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), n, n, 3, GDT_Byte, options);
    CSLDestroy(options);
    if (!ds) return false;
    // The picture covers 0 to n on both axes with its top left corner at (0, n), the square that
    // Build asks the pyramid builder for.
    double gt[6] = {0, 1, 0, double(n), 0, -1};
    GDALSetGeoTransform(ds, gt);
    // A single row is held and written at a time, so memory grows with n and not with n * n.
    std::vector<uint8_t> row(size_t(n) * 3);
    int bands[3] = {1, 2, 3};
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            uint8_t* p = &row[size_t(x) * 3];
            // The shifts make slow gradients and the low bits of x and y add fine texture; sums
            // above 255 wrap. At x = 100, y = 200 red is 3 + (20000 >> 12) = 3 + 4 = 7.
            p[0] = uint8_t((x >> 5) + ((x * y) >> 12));
            p[1] = uint8_t((y >> 5) ^ ((x + y) & 7));
            p[2] = uint8_t(((x - y) >> 6) + ((x ^ y) & 15));
        }
        if (GDALDatasetRasterIO(ds, GF_Write, 0, y, n, 1, row.data(), n, 1, GDT_Byte, 3, bands, 3, 3 * n, 1) != CE_None) {
            GDALClose(ds);
            return false;
        }
    }
    // The file has to be complete on disk before the map and gdal_translate open it.
    GDALClose(ds);
    return true;
}

// Waits for the program to end. It succeeds only if the program started, exited by itself and
// returned 0.
bool Run(const QStringList& argv)
{
    plat::Process p;
    if (!p.Start(argv)) return false;
    return p.Wait() == plat::WaitResult::Exited && p.ExitCode() == 0;
}


// Returns 2 for bad arguments, 1 when a step fails and 0 when the chosen kinds are done. Arguments
// it does not know are passed over.
int Build(int argc, char** argv)
{
    int n = 8192;
    bool build = false;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--build") == 0) build = true;
        else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) only = argv[++i];
        else if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) n = std::atoi(argv[++i]);
    }
    // n & (n - 1) is 0 only for powers of 2: 8192 & 8191 is 0, 6000 & 5999 is not. The level count
    // below relies on this, since doubling 256 has to arrive exactly at n. Text that is no number
    // becomes 0 in atoi and is refused as well.
    if (!build || n < 256 || (n & (n - 1))) {
        std::fprintf(stderr, "usage: bench_pyramid --build [--size N] [--only PNG|JPEG|BMP]   (N a power of 2, 256 or more)\n");
        return 2;
    }
    GDALAllRegister();
    CGisError::SetConsoleDescriptor(-1);
    CGisMain gis(CGisMain::EStartup::Bare);
    gis.CreateSettings();
    gis.CreateStandardStyleCatalog();
    gis.CreateVectorStore();
    gis.CreateRasterCache();
    // The directory is removed with its contents at the end of the function, so the source and the
    // results last only for the run.
    QTemporaryDir dir;
    const QString src = dir.filePath(u"src.tif"_s);
    if (!MakeTiff(src.toStdString(), n)) {
        std::fprintf(stderr, "cannot write the source\n");
        return 1;
    }
    CRasterGeoLayer* raster = nullptr;
    if (CGisError* e = gis.OpenRasterLayer(src, &raster); e || !raster) {
        std::fprintf(stderr, "cannot open the source: %s\n", e ? e->m_text.toUtf8().constData() : "no layer");
        return 1;
    }
    CWindowlessMap map(&gis);
    map.AddEntry(CRasterMapLayer::sCreate(raster));
    // The build parameters name the map by its GUID alone, so the map is made known to gis before
    // the first build.
    gis.AddGisFrame(&map);
    // Counts the doublings from 256 to n: 8192 gives 6 levels, 256 gives 1.
    int levels = 1;
    while ((256 << (levels - 1)) < n) ++levels;

    // One row per tile format: the type passed to our builder, then the matching compression
    // options for gdal_translate and for gdaladdo.
    const struct {
        const char* name;
        int type;
        QStringList create, overview;
    } kinds[] = {
        {"PNG", 2, {u"-co"_s, u"COMPRESS=DEFLATE"_s}, {u"--config"_s, u"COMPRESS_OVERVIEW"_s, u"DEFLATE"_s}},
        {"JPEG", 4, {u"-co"_s, u"COMPRESS=JPEG"_s, u"-co"_s, u"JPEG_QUALITY=90"_s},
         {u"--config"_s, u"COMPRESS_OVERVIEW"_s, u"JPEG"_s, u"--config"_s, u"JPEG_QUALITY_OVERVIEW"_s, u"90"_s}},
        {"BMP", 1, {u"-co"_s, u"COMPRESS=NONE"_s}, {u"--config"_s, u"COMPRESS_OVERVIEW"_s, u"NONE"_s}},
    };
    std::printf("source %d x %d, %d levels of 256 x 256 tiles\n", n, n, levels);
    for (const auto& k : kinds) {
        if (!only.empty() && only != k.name) continue;
        // The peer: tiled GeoTIFF and averaged overviews down to one tile.
        const QString out = dir.filePath(u"peer.tif"_s);
        // Leftovers of the previous kind are removed, so they neither affect this build nor count
        // in the printed size.
        QFile::remove(out);
        QFile::remove(out + u".ovr"_s);
        QStringList translate = {u"gdal_translate"_s, u"-q"_s, u"-co"_s, u"TILED=YES"_s, u"-co"_s, u"BLOCKXSIZE=256"_s,
                                 u"-co"_s, u"BLOCKYSIZE=256"_s};
        translate << k.create << src << out;
        QStringList addo = {u"gdaladdo"_s, u"-q"_s, u"-r"_s, u"average"_s};
        addo << k.overview << out;
        // Stops at the factor that leaves a single tile: for n = 8192 the limit is 64, the last
        // factor is 32, and 8192 / 32 = 256.
        for (int f = 2; f < n / 128; f *= 2) addo << QString::number(f);
        // The peer's time covers both programs, including their start. It is measured once per
        // kind and compared with both draw methods.
        const auto p0 = Clock::now();
        if (!Run(translate) || !Run(addo)) {
            std::fprintf(stderr, "gdal_translate / gdaladdo failed\n");
            return 1;
        }
        const double peer = Seconds(p0, Clock::now());
        for (int method : {1, 2}) {
            SWebLayerParams p;
            p.LayerName = u"bench"_s;
            p.TargetFileName = dir.filePath(u"ours.pyimg"_s);
            p.Projection = map.GetMapSettings()->MapProjection;
            p.TopLeftPoint = C2DPoint{0, double(n)};
            p.WidthHeight = n;
            p.PyramidLevels = levels;
            // This is an exponent: 1 << 8 = 256 pixels, as the peer's block size.
            p.TileSize = 8;
            p.TileType = k.type;
            p.JpegQuality = 90;
            p.DrawBufferSize = 5;
            p.DrawMethod = method;
            p.FrameGuid = map.GetGuid();
            const auto t0 = Clock::now();
            if (CGisError* e = CWebLayerBuilder().CreateWebLayer(p)) {
                std::fprintf(stderr, "build failed: %s\n", e->m_text.toUtf8().constData());
                return 1;
            }
            const double ours = Seconds(t0, Clock::now());
            // Sizes are in millions of bytes. A missing .ovr file counts as 0, so the sum holds
            // whether the overviews are inside the TIFF or beside it.
            std::printf("%-4s method %d  ours %.3f s (%.1f MB)  peer %.3f s (%.1f MB)  ratio %.2f\n", k.name, method, ours,
                        QFileInfo(p.TargetFileName).size() / 1e6, peer,
                        (QFileInfo(out).size() + QFileInfo(out + u".ovr"_s).size()) / 1e6, peer / ours);
            std::fflush(stdout);
        }
    }
    // Undoes AddGisFrame while the map still exists; as a local object it is destroyed on return.
    gis.OnDeleteGisFrame(&map);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // Has to be set before QGuiApplication is created, which is when Qt chooses its platform
    // plugin. With it the bench runs without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Looks for --build anywhere among the arguments first, because Build reads its own options
    // and the loop below would refuse them.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--build") == 0) return Build(argc, argv);
    const char* usage = "usage: bench_pyramid --draw [--tiles png|jpeg]\n"
                        "       bench_pyramid --build [--size N] [--only PNG|JPEG|BMP]\n";
    bool draw = false;
    // False stands for PNG and true for JPEG; by default both are run, PNG first.
    std::vector<bool> kinds{false, true};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--draw") draw = true;
        else if (a == "--tiles" && i + 1 < argc) {
            const std::string k = argv[++i];
            if (k != "png" && k != "jpeg") {
                std::fprintf(stderr, "%s", usage);
                return 2;
            }
            // Replaces the pair by a single element, so Draw runs for the named kind only.
            kinds = {k == "jpeg"};
        } else {
            std::fprintf(stderr, "%s", usage);
            return 2;
        }
    }
    if (!draw) {
        std::fprintf(stderr, "%s", usage);
        return 2;
    }
    GDALAllRegister();
    CGisError::SetConsoleDescriptor(-1);
    CGisMain gis(CGisMain::EStartup::Bare);
    gis.CreateRasterCache();
    QTemporaryDir dir;
    return Draw(gis, dir, kinds);
}
