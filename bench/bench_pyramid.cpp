// Pyramid raster builds against GDAL's tiled GeoTIFF with overviews.
//   bench_pyramid --build [--size N] [--only PNG|JPEG|BMP]   an N x N (8192 x 8192) RGB GeoTIFF made with GDAL, shown
//   in a map, built into 6 levels of 256-pixel tiles as PNG, JPEG (90) and BMP, each draw
//   method. The peer on the same file: gdal_translate -co TILED=YES -co BLOCKXSIZE=256
//   -co BLOCKYSIZE=256 with COMPRESS=DEFLATE, JPEG (90) or none, then gdaladdo -r average
//   2 4 8 16 32 with the same compression: every level tiled and encoded alike.
// Prints seconds and the ratio peer / ours.
#include "core/GisMain.h"
#include "core/settings/MapSettings.h"
#include "foundation/error/GisError.h"
#include "layers/RasterGeoLayer.h"
#include "mapview/RasterMapLayer.h"
#include "mapview/WindowlessMap.h"
#include "panels/pyramid/WebLayerBuilder.h"
#include "panels/pyramid/WebLayerParams.h"
#include "platform/proc/Process.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cpl_string.h>
#include <gdal.h>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Smooth gradients with some texture, so that the encoders have real work.
bool MakeTiff(const std::string& path, int n)
{
    char** options = CSLSetNameValue(nullptr, "INTERLEAVE", "PIXEL");
    GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), n, n, 3, GDT_Byte, options);
    CSLDestroy(options);
    if (!ds) return false;
    double gt[6] = {0, 1, 0, double(n), 0, -1};
    GDALSetGeoTransform(ds, gt);
    std::vector<uint8_t> row(size_t(n) * 3);
    int bands[3] = {1, 2, 3};
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            uint8_t* p = &row[size_t(x) * 3];
            p[0] = uint8_t((x >> 5) + ((x * y) >> 12));
            p[1] = uint8_t((y >> 5) ^ ((x + y) & 7));
            p[2] = uint8_t(((x - y) >> 6) + ((x ^ y) & 15));
        }
        if (GDALDatasetRasterIO(ds, GF_Write, 0, y, n, 1, row.data(), n, 1, GDT_Byte, 3, bands, 3, 3 * n, 1) != CE_None) {
            GDALClose(ds);
            return false;
        }
    }
    GDALClose(ds);
    return true;
}

bool Run(const QStringList& argv)
{
    plat::Process p;
    if (!p.Start(argv)) return false;
    return p.Wait() == plat::WaitResult::Exited && p.ExitCode() == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    int n = 8192;
    bool build = false;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--build") == 0) build = true;
        else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) only = argv[++i];
        else if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) n = std::atoi(argv[++i]);
    }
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
    gis.AddGisFrame(&map);
    int levels = 1;
    while ((256 << (levels - 1)) < n) ++levels;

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
        QFile::remove(out);
        QFile::remove(out + u".ovr"_s);
        QStringList translate = {u"gdal_translate"_s, u"-q"_s, u"-co"_s, u"TILED=YES"_s, u"-co"_s, u"BLOCKXSIZE=256"_s,
                                 u"-co"_s, u"BLOCKYSIZE=256"_s};
        translate << k.create << src << out;
        QStringList addo = {u"gdaladdo"_s, u"-q"_s, u"-r"_s, u"average"_s};
        addo << k.overview << out;
        for (int f = 2; f < n / 128; f *= 2) addo << QString::number(f);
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
            std::printf("%-4s method %d  ours %.3f s (%.1f MB)  peer %.3f s (%.1f MB)  ratio %.2f\n", k.name, method, ours,
                        QFileInfo(p.TargetFileName).size() / 1e6, peer,
                        (QFileInfo(out).size() + QFileInfo(out + u".ovr"_s).size()) / 1e6, peer / ours);
            std::fflush(stdout);
        }
    }
    gis.OnDeleteGisFrame(&map);
    return 0;
}
