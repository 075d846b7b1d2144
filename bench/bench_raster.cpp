// Raster reading against GDAL.
//   bench_raster --decode [--size N]   three N x N RGB TIFFs made with GDAL (256 x 256 tiles with
//   LZW and predictor 2, strips of 16 rows with LZW, 256 x 256 tiles uncompressed), each decoded
//   whole into a pixel-interleaved buffer through the reader's row hooks and through GDAL's
//   RasterIO; a fresh reader (empty cache) and a fresh dataset each time, in turns, best of 5.
//   bench_raster --formats [--jpeg-size W H] [--ecw-size N]   opening a W x H JPEG (8000 x 6000)
//   and the same picture as PNG (decoded by djpeg and picconv into a temporary bitmap, then
//   opened) against gdal_translate -of BMP of the same files; then a 1920 x 1080 view of an
//   N x N (20000) tiled GeoTIFF with overviews named ".ecw", at 1:1 and at full extent, read by
//   the ECW module into its block against GDAL's RasterIO of the same window at the same size.
//   Best of 3 (JPEG, PNG) and of 5 (views), in turns.
//   bench_raster --stats [--size N]    an N x N uncompressed RGB 48 TIFF made with GDAL: the 16-bit
//   window's statistics (CreateStatistic) against GDAL's exact ComputeStatistics of the three
//   bands, a fresh reader and a fresh dataset each time, in turns, best of 3.
//   bench_raster --draw [--size N]     an N x N (20000) RGB GeoTIFF made with GDAL (256 x 256 tiles,
//   LZW with predictor 2, UTM 37, 1 m pixels, no overviews) drawn into a 1920 x 1080 map without a
//   window: "1:1" (centre), "full" (the whole raster), "reproject" (a UTM 38 map at 1:1) and "pan"
//   (1:1 moved by 300 pixels), each cold (opening and the first draw, empty cache) and warm (a
//   second draw; for "pan" the moved view after the centred one), against QGIS (python3-qgis,
//   nearest resampling, a sequential render job) and Mapnik (python3-mapnik, a Gdal datasource
//   with "near" scaling; 1:1 and full), each peer timed in its own process; "-" for a peer that is
//   not installed. Best of 3.
#include "core/GisMain.h"
#include "foundation/error/GisError.h"
#include "core/settings/MapSettings.h"
#include "layers/RasterGeoLayer.h"
#include "mapview/RasterMapLayer.h"
#include "mapview/WindowlessMap.h"
#include "modules/ecwreader/RasterECW.h"
#include "platform/proc/Process.h"
#include "raster/RasterCache.h"
#include "raster/RasterTiff.h"
#include "render/VectorRendererGDIPlus.h"
#include "model/proj/VectorTransformer.h"

#include <QGuiApplication>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cpl_conv.h>
#include <cstdio>
#include <cstring>
#include <gdal.h>
#include <ogr_srs_api.h>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Fractional milliseconds from a to b. The steady clock cannot run backwards, so a real time is
// never negative, and the timing functions below can return -1 as their mark of failure.
double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

// An aerial-photo-like picture: smooth gradients with a little noise, so that LZW has work.
bool MakeTiff(const std::string& path, int n, const std::vector<const char*>& options)
{
    // GDAL takes creation options as a char* array closed by a null pointer. The const_cast only
    // fits that C signature.
    std::vector<char*> opts;
    for (const char* o : options) opts.push_back(const_cast<char*>(o));
    opts.push_back(nullptr);
    GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), n, n, 3, GDT_Byte, opts.data());
    if (!ds) return false;
    // The fixed seed gives the same picture on every run, so times from separate runs compare like
    // with like.
    std::mt19937 rng(5);
    // The picture is written in bands of 64 rows, so at n = 20000 the buffer takes 3.84 MB instead
    // of 1.2 GB for the whole raster. The last band may be shorter: n = 100 gives bands of 64 and
    // 36 rows.
    const int rows = 64;
    std::vector<uint8_t> buf(size_t(n) * rows * 3);
    for (int y0 = 0; y0 < n; y0 += rows) {
        const int h = std::min(rows, n - y0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < n; ++x) {
                // The buffer is indexed by the row inside the band, but the colours come from yy,
                // the row in the file, so the gradients run on across band borders.
                uint8_t* p = &buf[(size_t(y) * n + x) * 3];
                const int yy = y0 + y;
                const unsigned noise = rng() & 7;
                p[0] = uint8_t((x / 3 + yy / 5 + noise) & 255);
                p[1] = uint8_t(((x ^ yy) / 16 + noise) & 255);
                // x - yy can be negative, and the mask wraps the sum into a byte: x = 0, yy = 1400
                // and noise 0 give 128 - 200 = -72, stored as 184.
                p[2] = uint8_t((128 + (x - yy) / 7 + noise) & 255);
            }
        // The spacings are in bytes: 3 to the next pixel, n * 3 to the next row, 1 to the next
        // band, which is pixel-interleaved RGB. The null band list means bands 1 to 3 in order.
        if (GDALDatasetRasterIO(ds, GF_Write, 0, y0, n, h, buf.data(), n, h, GDT_Byte, 3, nullptr, 3, n * 3, 1) !=
            CE_None) {
            GDALClose(ds);
            return false;
        }
    }
    // Closing flushes GDAL's cached blocks and the TIFF directory, so the file is complete only
    // after this call and may then be opened by either reader.
    GDALClose(ds);
    return true;
}

// Goes through the image row by row and, within a row, block column by block column, copying each
// block's part of the row to its place in out. The caller must have sized out to width * height *
// 3 bytes. The time covers opening, decoding and closing; -1 means the file could not be opened.
double DecodeOurs(CGisMain& gis, const QString& path, std::vector<uint8_t>& out)
{
    const auto t0 = Clock::now();
    CRasterGeoLayer layer(&gis);
    CRasterBase* r = nullptr;
    // Each of the three calls returns non-null on failure, and the || chain keeps their order: r
    // is used only once it has been created, and drawing starts only on an opened file.
    if (gis.CreateRasterBaseForFileExtension(QStringLiteral(".tif"), &layer, &r) || r->OpenFile(path) || r->OnDraw()) {
        std::fprintf(stderr, "cannot open %s\n", path.toUtf8().constData());
        return -1;
    }
    const int w = int(r->GetXSize()), h = int(r->GetYSize());
    const int bw = int(r->GetBlockWidth());
    const int across = int(r->GetBlocksAcross());
    for (int y = 0; y < h; ++y) {
        uint8_t* line = out.data() + size_t(y) * w * 3;
        for (int c = 0; c < across; ++c) {
            // The point is in pixels of the whole raster, not of the block: its x is the block's
            // left edge.
            POINT p{c * bw, y};
            const BYTE* row = r->GetLinePointer(&p);
            // The last block may reach past the right edge, and its padding must not spill into
            // the next row. With w = 1000 and bw = 256, block column 3 starts at pixel 768 and
            // gives 232 pixels, or 696 bytes.
            const int n = std::min(bw, w - c * bw) * 3;
            if (row) std::memcpy(line + size_t(c) * bw * 3, row, size_t(n));
        }
    }
    // Ends the drawing state begun by OnDraw. This and the closing fall inside the timed span,
    // just as GDALClose does in DecodeGdal.
    r->OffDraw();
    r->CloseTempFile();
    const auto t1 = Clock::now();
    return Ms(t0, t1);
}

// The counterpart of DecodeOurs: opening, one read of the whole raster and closing are all timed.
// It fills out in the same RGB layout, so the caller can compare the two buffers byte for byte.
double DecodeGdal(const std::string& path, std::vector<uint8_t>& out, int n)
{
    const auto t0 = Clock::now();
    GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
    if (!ds) return -1;
    const CPLErr e = GDALDatasetRasterIO(ds, GF_Read, 0, 0, n, n, out.data(), n, n, GDT_Byte, 3, nullptr, 3, n * 3, 1);
    GDALClose(ds);
    const auto t1 = Clock::now();
    return e == CE_None ? Ms(t0, t1) : -1;
}

// ---- --formats ---------------------------------------------------------------------------------

// The same picture as MakeTiff's, W x H, written by the driver.
bool MakePicture(const std::string& path, const char* driver, int w, int h, const std::vector<const char*>& options)
{
    // GDAL's JPEG and PNG drivers cannot create an empty dataset to be filled; they only copy an
    // existing one. The picture is therefore built in a memory dataset first and handed to
    // GDALCreateCopy.
    GDALDatasetH mem = GDALCreate(GDALGetDriverByName("MEM"), "", w, h, 3, GDT_Byte, nullptr);
    if (!mem) return false;
    std::mt19937 rng(5);
    std::vector<uint8_t> buf(size_t(w) * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Same seed, same order of pixels and same formulas as in MakeTiff, one random number
            // per pixel, so both functions draw the same picture where their sizes agree.
            const unsigned noise = rng() & 7;
            buf[size_t(x) * 3] = uint8_t((x / 3 + y / 5 + noise) & 255);
            buf[size_t(x) * 3 + 1] = uint8_t(((x ^ y) / 16 + noise) & 255);
            buf[size_t(x) * 3 + 2] = uint8_t((128 + (x - y) / 7 + noise) & 255);
        }
        GDALDatasetRasterIO(mem, GF_Write, 0, y, w, 1, buf.data(), w, 1, GDT_Byte, 3, nullptr, 3, w * 3, 1);
    }
    std::vector<char*> opts;
    for (const char* o : options) opts.push_back(const_cast<char*>(o));
    opts.push_back(nullptr);
    GDALDatasetH out =
        GDALCreateCopy(GDALGetDriverByName(driver), path.c_str(), mem, FALSE, opts.data(), nullptr, nullptr);
    // The copy is finished by now, so the memory dataset can go before the result is tested, which
    // frees it on both paths.
    GDALClose(mem);
    if (!out) return false;
    GDALClose(out);
    return true;
}

// Times creating the reader for the extension and its OpenFile. The clock stops before the layer
// goes out of scope, so its destruction is not counted.
double OpenOurs(CGisMain& gis, const QString& path, const QString& extension)
{
    const auto t0 = Clock::now();
    CRasterGeoLayer layer(&gis);
    CRasterBase* r = nullptr;
    if (gis.CreateRasterBaseForFileExtension(extension, &layer, &r) || !r) return -1;
    if (CGisError* e = r->OpenFile(path)) {
        std::fprintf(stderr, "%s\n", e->m_text.toUtf8().constData());
        return -1;
    }
    const auto t1 = Clock::now();
    return Ms(t0, t1);
}

// Times the whole gdal_translate process, so starting the program and writing the bitmap count as
// well as decoding.
double TranslateGdal(const QString& source, const QString& target)
{
    const auto t0 = Clock::now();
    plat::Process p;
    if (!p.Start({QStringLiteral("gdal_translate"), QStringLiteral("-q"), QStringLiteral("-of"), QStringLiteral("BMP"),
                  source, target}))
        return -1;
    // The exit code is read only after Wait reports a normal exit; any other outcome or a non-zero
    // code is a failure.
    if (p.Wait() != plat::WaitResult::Exited || p.ExitCode() != 0) return -1;
    const auto t1 = Clock::now();
    // The bitmap is removed after the clock has stopped, so the deletion is not timed and the next
    // run writes a new file.
    QFile::remove(target);
    return Ms(t0, t1);
}

// The view of a fresh reader: the target's top-left corner at file pixel (column, row), perFile
// target pixels per file pixel. The block's window and size come back for the peer.
double ViewOurs(CGisMain& gis, const QString& path, double column, double row, double perFile, int window[6])
{
    CRasterGeoLayer layer(&gis);
    CRasterBase* base = nullptr;
    if (gis.CreateRasterBaseForFileExtension(QStringLiteral(".ecw"), &layer, &base) || !base || base->OpenFile(path))
        return -1;
    // The unchecked cast relies on the ".ecw" extension giving a CRasterECW; if that mapping
    // changes, this line must change with it.
    auto* r = static_cast<CRasterECW*>(base);
    double ax, cx, by, cy;
    r->GetAffineTransform(&ax, nullptr, &cx, nullptr, &by, &cy);
    CVectorTransformer t(nullptr, nullptr);
    // Turns the file pixel into a map point: x grows with the column by ax, y falls with the row
    // by by. Zoom is target pixels per map unit, so with ax = 0.5 and perFile = 1 it is 2.
    t.SetViewPosition(cx + column * ax, cy - row * by, perFile / ax);
    CVectorRendererGDIPlus renderer;
    if (renderer.SetTargetSize(1920, 1080, false)) return -1;
    // Only the draw is timed. Opening the file and setting up the renderer come before the clock
    // starts, and ViewGdal leaves its opening out too.
    const auto t0 = Clock::now();
    if (r->DrawBitMap(nullptr, nullptr, &t, &renderer)) return -1;
    const auto t1 = Clock::now();
    const CRasterECW::CECWCacheBlock* b = r->GetCurrentBlock();
    if (!b) return -1;
    // The block's m_x1 and m_y1 are inclusive, hence the + 1: columns 9040 to 10959 are 1920 wide.
    // The order is file x, y, width and height, then the block's own width and height, as ViewGdal
    // reads it.
    const int w[6] = {b->m_x0, b->m_y0, b->m_x1 - b->m_x0 + 1, b->m_y1 - b->m_y0 + 1, b->m_width, b->m_height};
    std::copy(w, w + 6, window);
    return Ms(t0, t1);
}

// Reads the window that ViewOurs reported into a buffer of the same size, so both sides deliver
// the same area at the same resolution. When the buffer is smaller than the window, RasterIO
// scales down and can use the overviews. window must have been filled by a successful ViewOurs.
double ViewGdal(const std::string& path, const int window[6])
{
    GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
    if (!ds) return -1;
    std::vector<uint8_t> out(size_t(window[4]) * window[5] * 3);
    const auto t0 = Clock::now();
    const CPLErr e = GDALDatasetRasterIO(ds, GF_Read, window[0], window[1], window[2], window[3], out.data(), window[4],
                                         window[5], GDT_Byte, 3, nullptr, 3, GSpacing(window[4]) * 3, 1);
    const auto t1 = Clock::now();
    GDALClose(ds);
    return e == CE_None ? Ms(t0, t1) : -1;
}

// Runs the JPEG and PNG opening first, then the two views of the tiled file. The return value is
// the program's exit status: the first failure prints a message and gives 1.
int Formats(CGisMain& gis, const QTemporaryDir& dir, int jw, int jh, int en)
{
    const QString jpeg = dir.filePath(QStringLiteral("picture.jpg")), png = dir.filePath(QStringLiteral("picture.png"));
    if (!MakePicture(jpeg.toStdString(), "JPEG", jw, jh, {"QUALITY=90"}) ||
        !MakePicture(png.toStdString(), "PNG", jw, jh, {"ZLEVEL=6"})) {
        std::fprintf(stderr, "cannot write the pictures\n");
        return 1;
    }
    struct {
        const char* name;
        QString path, extension;
    } pictures[] = {{"jpeg", jpeg, QStringLiteral(".jpg")}, {"png", png, QStringLiteral(".png")}};
    for (const auto& p : pictures) {
        // 1e300 exceeds any real time, so the first run replaces it and std::min then keeps the
        // fastest.
        double best[2] = {1e300, 1e300};
        for (int run = 0; run < 3; ++run) {
            const double a = OpenOurs(gis, p.path, p.extension);
            const double b = TranslateGdal(p.path, dir.filePath(QStringLiteral("gdal.bmp")));
            if (a < 0 || b < 0) {
                std::fprintf(stderr, "open %s failed\n", p.name);
                return 1;
            }
            best[0] = std::min(best[0], a);
            best[1] = std::min(best[1], b);
        }
        // The ratio is the peer's time over ours, so above 1 means ours is faster: 100 ms against
        // 200 ms prints 2.00.
        std::printf("open %s ours %.1f gdal %.1f ratio %.2f\n", p.name, best[0], best[1], best[1] / best[0]);
        std::fflush(stdout);
    }

    const std::string ecw = dir.filePath(QStringLiteral("big.ecw")).toStdString();
    // The name ends in .ecw but the content is a GeoTIFF. Our side picks its reader by the
    // extension, while GDAL recognises the format from the content.
    if (!MakeTiff(ecw, en, {"TILED=YES", "BLOCKXSIZE=256", "BLOCKYSIZE=256", "COMPRESS=DEFLATE", "PREDICTOR=2"})) {
        std::fprintf(stderr, "cannot write %s\n", ecw.c_str());
        return 1;
    }
    {
        GDALDatasetH ds = GDALOpen(ecw.c_str(), GA_Update);
        // At 20000 pixels the overviews are 10000, 5000, 2500, 1250 and 625 wide. The full view
        // needs 20000 / 1920, about 10.4 file pixels per target pixel, so the level of 8 is the
        // closest that is still finer.
        int levels[] = {2, 4, 8, 16, 32};
        // Update mode puts the overviews inside the file itself. The 5 must match the length of
        // levels; the 0 means all bands.
        if (!ds || GDALBuildOverviews(ds, "AVERAGE", 5, levels, 0, nullptr, nullptr, nullptr) != CE_None) {
            std::fprintf(stderr, "cannot build the overviews\n");
            return 1;
        }
        // The views open the file anew, so the overviews must have been written out by this close
        // first.
        GDALClose(ds);
    }
    // For en = 20000 the 1:1 view starts at column 9040 and row 9460, which centres 1920 x 1080
    // pixels. The smallest size main accepts, 2048, still gives a column of 64, so the view stays
    // inside the raster. The full view's scale, 0.096, fits the width.
    struct {
        const char* name;
        double column, row, perFile;
    } views[] = {{"1:1", en / 2.0 - 960, en / 2.0 - 540, 1}, {"full", 0, 0, 1920.0 / en}};
    for (const auto& v : views) {
        double best[2] = {1e300, 1e300};
        for (int run = 0; run < 5; ++run) {
            int window[6];
            const double a = ViewOurs(gis, QString::fromStdString(ecw), v.column, v.row, v.perFile, window);
            // window is filled only when ViewOurs succeeds, so the peer must not run after a
            // failure.
            const double b = a < 0 ? -1 : ViewGdal(ecw, window);
            if (a < 0 || b < 0) {
                std::fprintf(stderr, "view %s failed\n", v.name);
                return 1;
            }
            best[0] = std::min(best[0], a);
            best[1] = std::min(best[1], b);
        }
        std::printf("ecw %s ours %.1f gdal %.1f ratio %.2f\n", v.name, best[0], best[1], best[1] / best[0]);
        std::fflush(stdout);
    }
    return 0;
}

// Writes noise over the whole 16-bit range in bands of 64 rows. With no creation options the TIFF
// is uncompressed.
bool MakeRgb48(const std::string& path, int n)
{
    GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), n, n, 3, GDT_UInt16, nullptr);
    if (!ds) return false;
    std::mt19937 rng(9);
    const int rows = 64;
    std::vector<uint16_t> buf(size_t(n) * rows * 3);
    for (int y0 = 0; y0 < n; y0 += rows) {
        const int h = std::min(rows, n - y0);
        for (auto& v : buf) v = uint16_t(rng() & 0xFFFF);
        // Spacings are in bytes, and a sample takes two: 2 to the next band, 6 to the next pixel,
        // n * 6 to the next row.
        if (GDALDatasetRasterIO(ds, GF_Write, 0, y0, n, h, buf.data(), n, h, GDT_UInt16, 3, nullptr, 6, n * 6, 2) !=
            CE_None) {
            GDALClose(ds);
            return false;
        }
    }
    GDALClose(ds);
    return true;
}

// Times opening the file together with CreateStatistic; GDAL's side counts its opening too.
double StatsOurs(CGisMain& gis, const QString& path)
{
    const auto t0 = Clock::now();
    CRasterGeoLayer layer(&gis);
    CRasterBase* r = nullptr;
    if (gis.CreateRasterBaseForFileExtension(QStringLiteral(".tif"), &layer, &r) || r->OpenFile(path)) return -1;
    auto* tiff = dynamic_cast<CRasterTiff*>(r);
    if (!tiff) return -1;
    tiff->CreateStatistic(2.0);
    const auto t1 = Clock::now();
    // A zero deviation in the first band is taken as failure. This works because the test picture
    // is noise, whose deviation cannot be zero; a picture of one colour would be reported as
    // failed.
    return tiff->m_dev[0] ? Ms(t0, t1) : -1;
}

// Computes the statistics band by band, numbered from 1 as GDAL does. The FALSE forbids
// approximation from overviews or a sample of blocks, so every pixel is read. After one band
// fails, the && skips the rest.
double StatsGdal(const std::string& path)
{
    const auto t0 = Clock::now();
    GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
    if (!ds) return -1;
    bool ok = true;
    for (int b = 1; b <= 3; ++b) {
        double mn, mx, mean, dev;
        ok = ok && GDALComputeRasterStatistics(GDALGetRasterBand(ds, b), FALSE, &mn, &mx, &mean, &dev, nullptr, nullptr) ==
                       CE_None;
    }
    GDALClose(ds);
    const auto t1 = Clock::now();
    return ok ? Ms(t0, t1) : -1;
}

// ---- --draw -------------------------------------------------------------------------------------

constexpr int kViewW = 1920, kViewH = 1080;

// One case of the --draw run, given unchanged to DrawOurs and to the peers' scripts. px0 and py0
// count only when pan is set; otherwise the first draw uses x0 and y0, and the second repeats it.
struct SView {
    const char* name;
    int epsg;                  // the map's system
    double x0, y0, zoom;       // top-left map point, pixels per metre
    double px0, py0;           // for "pan": the view drawn before the timed one (warm)
    bool pan;
};

// The QGIS and Mapnik renders of one view, each in its own process: "cold MS warm MS" on stdout,
// exit status 3 when the peer is not installed.
const char* c_qgisScript = R"(
import sys, time
try:
    from qgis.core import (QgsApplication, QgsRasterLayer, QgsMapSettings, QgsRectangle,
                           QgsCoordinateReferenceSystem, QgsMapRendererSequentialJob)
    from qgis.PyQt.QtCore import QSize
except ImportError:
    sys.exit(3)
path, epsg = sys.argv[1], int(sys.argv[2])
x0, y0, z, px0, py0 = map(float, sys.argv[3:8])
w, h = int(sys.argv[8]), int(sys.argv[9])
app = QgsApplication([], False)
app.initQgis()
def render(layer, x, y):
    s = QgsMapSettings()
    s.setLayers([layer])
    s.setDestinationCrs(QgsCoordinateReferenceSystem('EPSG:%d' % epsg))
    s.setOutputSize(QSize(w, h))
    s.setExtent(QgsRectangle(x, y - h / z, x + w / z, y))
    job = QgsMapRendererSequentialJob(s)
    job.start()
    job.waitForFinished()
    return job.renderedImage()
t0 = time.perf_counter()
layer = QgsRasterLayer(path, 'r')
layer.resampleFilter().setZoomedInResampler(None)
layer.resampleFilter().setZoomedOutResampler(None)
render(layer, px0, py0)
t1 = time.perf_counter()
render(layer, x0, y0)
t2 = time.perf_counter()
print('%.1f %.1f' % ((t1 - t0) * 1000, (t2 - t1) * 1000))
)";

// Takes the same arguments as the QGIS script but ignores the sixth and seventh, the earlier view,
// so it cannot time "pan". The layer's system is fixed to the one MakeGeoTiff writes, and the two
// must be changed together.
const char* c_mapnikScript = R"(
import sys, time
try:
    import mapnik
except ImportError:
    sys.exit(3)
path, epsg = sys.argv[1], int(sys.argv[2])
x0, y0, z = map(float, sys.argv[3:6])
w, h = int(sys.argv[8]), int(sys.argv[9])
def render(m):
    im = mapnik.Image(w, h)
    m.zoom_to_box(mapnik.Box2d(x0, y0 - h / z, x0 + w / z, y0))
    mapnik.render(m, im)
t0 = time.perf_counter()
m = mapnik.Map(w, h, '+init=epsg:%d' % epsg)
style = mapnik.Style()
rule = mapnik.Rule()
sym = mapnik.RasterSymbolizer()
sym.scaling = mapnik.scaling_method.NEAR
rule.symbols.append(sym)
style.rules.append(rule)
m.append_style('r', style)
layer = mapnik.Layer('r', '+init=epsg:32637')
layer.datasource = mapnik.Gdal(file=path)
layer.styles.append('r')
m.layers.append(layer)
render(m)
t1 = time.perf_counter()
render(m)
t2 = time.perf_counter()
print('%.1f %.1f' % ((t1 - t0) * 1000, (t2 - t1) * 1000))
)";

// Cold and warm milliseconds of a peer's script, or false when it is not installed.
bool Peer(const char* script, const std::string& path, const SView& v, double out[2])
{
    plat::Process p;
    plat::ProcessOptions o;
    o.stdoutMode = plat::StdStream::Pipe;
    o.stderrMode = plat::StdStream::Null;
    // 17 significant digits carry a double through text without loss, so the peer gets exactly our
    // view.
    const auto num = [](double d) { return QString::number(d, 'g', 17); };
    const double px = v.pan ? v.px0 : v.x0, py = v.pan ? v.py0 : v.y0;
    // After -c Python sets argv[0] to "-c", so the path is argv[1], followed by the EPSG code, x0,
    // y0, zoom, px0, py0, width and height. Both scripts read by these positions.
    if (!p.Start({QStringLiteral("/usr/bin/python3"), QStringLiteral("-c"), QString::fromLatin1(script),
                  QString::fromStdString(path), QString::number(v.epsg), num(v.x0), num(v.y0), num(v.zoom), num(px),
                  num(py), QString::number(kViewW), QString::number(kViewH)},
                 o))
        return false;
    // The output is read to its end before waiting, since a child blocked on a full pipe would
    // never exit.
    const QByteArray text = p.ReadAllStdout();
    // Any unsuccessful end gives false, including the scripts' status 3 for a missing module. out
    // is written only on success.
    if (p.Wait(600000) != plat::WaitResult::Exited || p.ExitCode() != 0) return false;
    const QList<QByteArray> f = text.trimmed().split(' ');
    if (f.size() != 2) return false;
    out[0] = f[0].toDouble();
    out[1] = f[1].toDouble();
    return true;
}

// Ours: opening the raster and the first draw (cold), then the second draw (warm); for "pan"
// the centred view is drawn first and the moved one timed as the warm draw.
bool DrawOurs(CGisMain& gis, const QString& path, const SView& v, double out[2])
{
    // The clock starts before the layer exists, so the cold time holds opening, setting up the map
    // and the first draw.
    const auto t0 = Clock::now();
    CRasterGeoLayer layer(&gis);
    if (CGisError* e = layer.OpenRaster(path)) {
        std::fprintf(stderr, "%s\n", e->m_text.toUtf8().constData());
        return false;
    }
    CWindowlessMap map(&gis);
    // For the raster's own system the map takes over the layer's projection, so both are the same.
    // For another code the map gets its own system, and the draw has to reproject.
    if (v.epsg != 32637 && !map.GetMapSettings()->MapProjection.InitFromEPSG(v.epsg)) return false;
    if (v.epsg == 32637) map.GetMapSettings()->MapProjection = layer.m_projection;
    if (map.SetTargetSize(kViewW, kViewH)) return false;
    map.AddEntry(CRasterMapLayer::sCreate(&layer));
    map.SetViewPosition(v.pan ? v.px0 : v.x0, v.pan ? v.py0 : v.y0, v.zoom);
    if (map.Draw()) return false;
    const auto t1 = Clock::now();
    // Except for "pan" this sets the same position again, so the second draw repeats the first
    // with whatever the first left in the caches.
    map.SetViewPosition(v.x0, v.y0, v.zoom);
    if (map.Draw()) return false;
    const auto t2 = Clock::now();
    out[0] = Ms(t0, t1);
    out[1] = Ms(t1, t2);
    return true;
}

// Writes the picture with MakeTiff, then reopens it for update to add position and system. (x0,
// y0) is the outer corner of the top-left pixel in UTM 37 metres.
bool MakeGeoTiff(const std::string& path, int n, double x0, double y0)
{
    if (!MakeTiff(path, n, {"TILED=YES", "BLOCKXSIZE=256", "BLOCKYSIZE=256", "COMPRESS=LZW", "PREDICTOR=2"}))
        return false;
    GDALDatasetH ds = GDALOpen(path.c_str(), GA_Update);
    if (!ds) return false;
    // x = x0 + column and y = y0 - row: pixels of 1 m, no rotation, and rows running south, hence
    // the -1.
    double gt[6] = {x0, 1, 0, y0, 0, -1};
    GDALSetGeoTransform(ds, gt);
    OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
    OSRImportFromEPSG(srs, 32637);
    char* wkt = nullptr;
    OSRExportToWkt(srs, &wkt);
    GDALSetProjection(ds, wkt);
    // OSRExportToWkt allocates the string and leaves it to the caller, who must release it with
    // CPLFree.
    CPLFree(wkt);
    OSRDestroySpatialReference(srs);
    GDALClose(ds);
    return true;
}

// A point of UTM 37 in UTM 38.
bool Zone38(double& x, double& y)
{
    OGRSpatialReferenceH a = OSRNewSpatialReference(nullptr), b = OSRNewSpatialReference(nullptr);
    OSRImportFromEPSG(a, 32637);
    OSRImportFromEPSG(b, 32638);
    // Keeps x as easting and y as northing on both sides, whatever axis order the definitions
    // name.
    OSRSetAxisMappingStrategy(a, OAMS_TRADITIONAL_GIS_ORDER);
    OSRSetAxisMappingStrategy(b, OAMS_TRADITIONAL_GIS_ORDER);
    OGRCoordinateTransformationH t = OCTNewCoordinateTransformation(a, b);
    // The point is converted in place, so on success x and y hold the UTM 38 coordinates.
    const bool ok = t && OCTTransform(t, 1, &x, &y, nullptr);
    if (t) OCTDestroyCoordinateTransformation(t);
    OSRDestroySpatialReference(a);
    OSRDestroySpatialReference(b);
    return ok;
}

// Makes the raster, then times each view three times and prints a cold and a warm line for it. A
// failure on our side ends the run with 1, while a peer that fails only loses its figures.
int Draw(CGisMain& gis, const QTemporaryDir& dir, int n)
{
    const std::string path = dir.filePath(QStringLiteral("ortho.tif")).toStdString();
    // Centred on (500000, 6000000) of UTM 37.
    const double ox = 500000 - n / 2.0, oy = 6000000 + n / 2.0, cx = 500000, cy = 6000000;
    // With n = 20000 the raster runs from (490000, 6010000) at the top left to (510000, 5990000).
    if (!MakeGeoTiff(path, n, ox, oy)) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
    }
    double rx = cx, ry = cy;
    if (!Zone38(rx, ry)) return 1;
    // The smaller scale makes the whole raster fit: for n = 20000 the width allows 0.096 and the
    // height 0.054, so 0.054 is used. Half the view's height is then 540 / 0.054 = 10000 m,
    // exactly half the raster.
    const double full = std::min(double(kViewW) / n, double(kViewH) / n);
    const double x1 = cx - kViewW / 2.0, y1 = cy + kViewH / 2.0;
    // Every view is given by its top-left corner, half a view left of and above the centre. At
    // zoom 1 a pixel is a metre, so adding 300 to x in "pan" moves the view by 300 pixels.
    const SView views[] = {
        {"1:1", 32637, x1, y1, 1, x1, y1, false},
        {"full", 32637, cx - kViewW / 2.0 / full, cy + kViewH / 2.0 / full, full, 0, 0, false},
        {"reproject", 32638, rx - kViewW / 2.0, ry + kViewH / 2.0, 1, 0, 0, false},
        {"pan", 32637, x1 + 300, y1, 1, x1, y1, true},
    };
    const auto cell = [](bool have, double v) { return have ? QString::number(v, 'f', 1) : QStringLiteral("-"); };
    const auto ratio = [](bool have, double peer, double ours) {
        return have && ours > 0 ? QString::number(peer / ours, 'f', 2) : QStringLiteral("-");
    };
    for (const SView& v : views) {
        double ours[2] = {1e300, 1e300}, qgis[2] = {1e300, 1e300}, mapnik[2] = {1e300, 1e300};
        bool haveQgis = true, haveMapnik = std::string(v.name) == "1:1" || std::string(v.name) == "full";
        for (int run = 0; run < 3; ++run) {
            double t[2];
            if (!DrawOurs(gis, QString::fromStdString(path), v, t)) return 1;
            ours[0] = std::min(ours[0], t[0]);
            ours[1] = std::min(ours[1], t[1]);
            // The assignment inside the condition drops a peer for the rest of the view after its
            // first failure, and its cells then print "-". t is shared, so our times must be
            // stored before this line.
            if (haveQgis && (haveQgis = Peer(c_qgisScript, path, v, t))) {
                qgis[0] = std::min(qgis[0], t[0]);
                qgis[1] = std::min(qgis[1], t[1]);
            }
            if (haveMapnik && (haveMapnik = Peer(c_mapnikScript, path, v, t))) {
                mapnik[0] = std::min(mapnik[0], t[0]);
                mapnik[1] = std::min(mapnik[1], t[1]);
            }
        }
        for (int k = 0; k < 2; ++k) {
            const QString line = QStringLiteral("draw %1 %2 ours %3 qgis %4 mapnik %5 ratio-qgis %6 ratio-mapnik %7")
                                     .arg(QString::fromLatin1(v.name), k ? QStringLiteral("warm") : QStringLiteral("cold"),
                                          QString::number(ours[k], 'f', 1), cell(haveQgis, qgis[k]),
                                          cell(haveMapnik, mapnik[k]), ratio(haveQgis, qgis[k], ours[k]),
                                          ratio(haveMapnik, mapnik[k], ours[k]));
            std::printf("%s\n", line.toUtf8().constData());
        }
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // Must be set before QGuiApplication is constructed, which picks its platform then; offscreen
    // lets the program run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    bool decode = false, formats = false, stats = false, draw = false;
    int n = 8192, jw = 8000, jh = 6000, en = 20000;
    const char* usage = "usage: bench_raster --decode [--size N] | --stats [--size N] | --draw [--size N] | --formats [--jpeg-size W H] [--ecw-size N]\n";
    bool sized = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--decode") decode = true;
        else if (a == "--formats") formats = true;
        else if (a == "--stats") stats = true;
        else if (a == "--draw") draw = true;
        else if (a == "--size" && i + 1 < argc) {
            // atoi gives 0 for text that is not a number, so such a value ends up as the minimum
            // of 16.
            n = std::max(16, std::atoi(argv[++i]));
            sized = true;
        }
        else if (a == "--jpeg-size" && i + 2 < argc) {
            jw = std::max(16, std::atoi(argv[++i]));
            jh = std::max(16, std::atoi(argv[++i]));
        } else if (a == "--ecw-size" && i + 1 < argc) en = std::max(2048, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "%s", usage);
            return 2;
        }
    }
    // Exactly one mode must be chosen; none or several print the usage and exit with 2.
    if (int(decode) + int(formats) + int(stats) + int(draw) != 1) {
        std::fprintf(stderr, "%s", usage);
        return 2;
    }
    // Drivers must be registered before any GDALGetDriverByName or GDALOpen.
    GDALAllRegister();
    CGisError::SetConsoleDescriptor(-1);
    CGisMain gis(CGisMain::EStartup::Bare);
    gis.CreateRasterCache();
    // All test files go here, and the directory is deleted with them when main returns, also on
    // the error paths.
    QTemporaryDir dir;
    if (formats) return Formats(gis, dir, jw, jh, en);
    // The default size for --draw is 20000, not the 8192 of the other modes, so sized tells a
    // given --size from the default.
    if (draw) return Draw(gis, dir, sized ? n : 20000);
    if (stats) {
        // GDAL keeps computed statistics beside the file; none are written, so every run computes.
        CPLSetConfigOption("GDAL_PAM_ENABLED", "NO");
        const std::string path = dir.filePath(QStringLiteral("rgb48.tif")).toStdString();
        if (!MakeRgb48(path, n)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        double best[2] = {1e300, 1e300};
        for (int run = 0; run < 3; ++run) {
            const double a = StatsOurs(gis, QString::fromStdString(path));
            const double b = StatsGdal(path);
            if (a < 0 || b < 0) return 1;
            best[0] = std::min(best[0], a);
            best[1] = std::min(best[1], b);
        }
        std::printf("stats ours %.1f gdal %.1f ratio %.2f\n", best[0], best[1], best[1] / best[0]);
        return 0;
    }
    struct {
        const char* name;
        std::vector<const char*> options;
    } cases[] = {
        {"tiles-lzw-p2", {"TILED=YES", "BLOCKXSIZE=256", "BLOCKYSIZE=256", "COMPRESS=LZW", "PREDICTOR=2"}},
        {"strips-lzw", {"BLOCKYSIZE=16", "COMPRESS=LZW"}},
        {"tiles-none", {"TILED=YES", "BLOCKXSIZE=256", "BLOCKYSIZE=256"}},
    };
    // Each buffer takes 201 MB at n = 8192. size_t keeps the product from overflowing int, which
    // would happen from about n = 26755. Allocating here keeps that cost out of the timed calls.
    std::vector<uint8_t> ours(size_t(n) * n * 3), theirs(size_t(n) * n * 3);
    for (const auto& c : cases) {
        const std::string path = dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".tif")).toStdString();
        if (!MakeTiff(path, n, c.options)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        double best[2] = {1e300, 1e300};
        for (int run = 0; run < 5; ++run) {
            const double a = DecodeOurs(gis, QString::fromStdString(path), ours);
            const double b = DecodeGdal(path, theirs, n);
            if (a < 0 || b < 0) return 1;
            best[0] = std::min(best[0], a);
            best[1] = std::min(best[1], b);
        }
        // All three layouts are lossless, so both decodings must agree in every byte. The check
        // uses the last run's buffers and comes before printing, so no time is shown for a wrong
        // result.
        if (ours != theirs) {
            std::fprintf(stderr, "%s: the two decodings differ\n", c.name);
            return 1;
        }
        std::printf("decode %s ours %.1f gdal %.1f ratio %.2f\n", c.name, best[0], best[1], best[1] / best[0]);
        std::fflush(stdout);
    }
    return 0;
}
