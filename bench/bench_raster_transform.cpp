// The writer of transformed rasters against gdalwarp.
//   bench_raster_transform [--size W H]   a W x H (8000 x 6000) RGB BMP made with GDAL and 16
//   control points on a jittered 4 x 4 grid with a smooth distortion. Type 0 (affine) against
//   gdalwarp -order 1 -r near; type 1, piecewise and blended, against gdalwarp -tps -r near; the
//   same points, -te, -tr and BMP output, gdalwarp at its default error threshold. One sample a
//   pixel. Best of 3, in turns. Then InitTransformation of a triangulated raster of 1000 points.
// Prints seconds and the ratio gdalwarp / ours.
#include "core/GisMain.h"
#include "foundation/error/GisError.h"
#include "panels/transformer/RasterTransformWriter.h"
#include "panels/transformer/RasterTransformer.h"
#include "platform/proc/Process.h"
#include "raster/RasterCache.h"

#include <QGuiApplication>
#include <QTemporaryDir>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <gdal.h>
#include <random>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Fills the three bands one after the other, a row at a time through one reused buffer. It returns
// false when the file can't be created or a row can't be written, and the dataset is closed on
// either path after creation, since closing is what flushes the pixels to disk.
bool MakeBmp(const std::string& path, int w, int h)
{
    GDALDatasetH ds = GDALCreate(GDALGetDriverByName("BMP"), path.c_str(), w, h, 3, GDT_Byte, nullptr);
    if (!ds) return false;
    std::vector<uint8_t> row(static_cast<size_t>(w));
    for (int b = 1; b <= 3; ++b) {
        GDALRasterBandH band = GDALGetRasterBand(ds, b);
        for (int y = 0; y < h; ++y) {
            // The weights differ per band, so the channels are not copies of each other, and the
            // mask wraps the sum to a byte. For x = 300, y = 2, b = 1 the sum is 300 + 6 + 302 =
            // 608, stored as 96.
            for (int x = 0; x < w; ++x) row[size_t(x)] = uint8_t((x * b + y * (4 - b) + (x ^ y)) & 0xFF);
            if (GDALRasterIO(band, GF_Write, 0, y, w, 1, row.data(), w, 1, GDT_Byte, 0, 0) != CE_None) {
                GDALClose(ds);
                return false;
            }
        }
    }
    GDALClose(ds);
    return true;
}

// 16 points on a jittered 4 x 4 grid; targets under a smooth distortion of a 1 m grid.
std::vector<CRasterTransformer::SPoint> Points(int w, int h)
{
    // A fixed seed gives the same points on every run, so timings of different runs stay
    // comparable.
    std::mt19937 g(42);
    std::uniform_real_distribution<double> jitter(-0.08, 0.08);
    std::vector<CRasterTransformer::SPoint> out;
    for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < 4; ++i) {
            // Source y is negative downwards from the top edge, so it runs from 0 to -h. The grid
            // fractions are 0.05, 0.35, 0.65 and 0.95; with a jitter of up to 0.08 the outer
            // points may fall slightly outside the raster.
            const double x = (0.05 + 0.3 * i + jitter(g)) * w, y = -(0.05 + 0.3 * j + jitter(g)) * h;
            CRasterTransformer::SPoint p;
            p.Name = QString::number(out.size() + 1);
            p.SourcePoint = C2DPoint{x, y};
            // The sine and cosine shift a point by at most 15 units in x and 12 in y, so no affine
            // transformation fits all the points exactly.
            p.TargetPoint = C2DPoint{500000 + x + 15 * std::sin(y / 900.0), 6000000 + y + 12 * std::cos(x / 1100.0)};
            out.push_back(p);
        }
    }
    return out;
}

// A program that can't be started, ends abnormally or returns a nonzero code counts as a failure.
bool RunProcess(const QStringList& argv)
{
    plat::Process p;
    if (!p.Start(argv)) return false;
    return p.Wait() == plat::WaitResult::Exited && p.ExitCode() == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // Has to be set before QGuiApplication is constructed, because the platform plugin is chosen
    // there; no display is needed then.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    int w = 8000, h = 6000;
    // The option counts only when two more arguments follow it: "--size 4000" alone leaves both
    // defaults in place.
    for (int i = 1; i + 2 < argc + 1; ++i)
        if (std::string(argv[i]) == "--size" && i + 2 < argc) {
            w = std::atoi(argv[i + 1]);
            h = std::atoi(argv[i + 2]);
        }
    GDALAllRegister();
    CGisError::SetConsoleDescriptor(-1);
    CGisMain gis(CGisMain::EStartup::Bare);
    gis.CreateRasterCache();
    // Holds the source, the VRT and both outputs, and removes them when main returns.
    QTemporaryDir dir;
    const std::string src = dir.filePath(u"src.bmp"_s).toStdString();
    if (!MakeBmp(src, w, h)) {
        std::fprintf(stderr, "cannot write %s\n", src.c_str());
        return 1;
    }
    CRasterTransformer::SRaster r;
    r.Name = u"src"_s;
    r.SourceFilename = QString::fromStdString(src);
    r.TargetFilename = dir.filePath(u"ours.bmp"_s);
    r.Points = Points(w, h);
    r.superSampling = 1;
    r.pixelSize = 0;
    // The same 1 is passed to PixelsAcross and to gdalwarp's -tr below; change them together, or
    // the two outputs differ in size.
    r.PixelSizeUser = 1;
    r.CalcAffine();

    // The points as GCPs of a virtual copy for gdalwarp.
    QStringList translate = {u"gdal_translate"_s, u"-q"_s, u"-of"_s, u"VRT"_s};
    for (const auto& p : r.Points)
        translate << u"-gcp"_s << QString::number(p.SourcePoint.x, 'g', 17) << QString::number(-p.SourcePoint.y, 'g', 17)
                  << QString::number(p.TargetPoint.x, 'g', 17) << QString::number(p.TargetPoint.y, 'g', 17);
    const QString vrt = dir.filePath(u"gcp.vrt"_s);
    translate << QString::fromStdString(src) << vrt;
    if (!RunProcess(translate)) {
        std::fprintf(stderr, "gdal_translate failed\n");
        return 1;
    }
    std::printf("source %d x %d, machine load %s", w, h, [] {
        // Static because the lambda returns a pointer to it. The text read brings its own newline,
        // which is why the printf format has none; "?" stays when the file can't be opened.
        static char buf[64] = "?\n";
        if (FILE* f = std::fopen("/proc/loadavg", "r")) {
            if (!std::fgets(buf, sizeof buf, f)) buf[0] = 0;
            std::fclose(f);
        }
        return buf;
    }());

    struct SCase {
        const char* name;
        int type, interp;
        const char* method;
    } cases[] = {{"affine", 0, 0, "-order"}, {"tps-piecewise", 1, 0, "-tps"}, {"tps-blended", 1, 1, "-tps"}};
    // The gdalwarp arguments depend on type alone, so both tps cases are measured against the same
    // command.
    for (const SCase& c : cases) {
        r.transformType = c.type;
        r.transformInterpolation = c.interp;
        // This instance only supplies the extent. Write gets r itself, so the initialisation here
        // is outside the measured time.
        std::unique_ptr<CRasterTransformer::SRaster> t(CRasterTransformer::CreateRasterForTransform(r));
        if (CGisError* e = t->InitTransformation()) {
            std::fprintf(stderr, "%s\n", e->m_text.toUtf8().constData());
            return 1;
        }
        const CRasterTransformWriter::SExtent e = CRasterTransformWriter::Extent(*t, uint32_t(w), uint32_t(h));
        const int64_t ow = CRasterTransformWriter::PixelsAcross(e.maxX - e.minX, 1);
        const int64_t oh = CRasterTransformWriter::PixelsAcross(e.maxY - e.minY, 1);
        QStringList warp = {u"gdalwarp"_s, u"-q"_s, u"-overwrite"_s};
        if (c.type == 0) warp << u"-order"_s << u"1"_s;
        else warp << u"-tps"_s;
        // The box is anchored at minX and maxY, and the other two edges follow from whole pixel
        // counts. With minX = 500000.3 and ow = 8010 the right edge is 508010.3, so that -tr 1 1
        // gives exactly ow columns.
        warp << u"-r"_s << u"near"_s << u"-te"_s << QString::number(e.minX, 'g', 17)
             << QString::number(e.maxY - double(oh), 'g', 17) << QString::number(e.minX + double(ow), 'g', 17)
             << QString::number(e.maxY, 'g', 17) << u"-tr"_s << u"1"_s << u"1"_s << u"-of"_s << u"BMP"_s << vrt
             << dir.filePath(u"warp.bmp"_s);
        double ours = 1e100, peer = 1e100;
        for (int round = 0; round < 3; ++round) {
            auto t0 = Clock::now();
            CRasterTransformWriter::SResult out;
            if (CGisError* err = CRasterTransformWriter::Write(&gis, r, {}, &out)) {
                std::fprintf(stderr, "%s\n", err->m_text.toUtf8().constData());
                return 1;
            }
            auto t1 = Clock::now();
            ours = std::min(ours, Seconds(t0, t1));
            // The peer's time includes starting the process and opening the VRT, while ours is a
            // call within this process.
            t0 = Clock::now();
            if (!RunProcess(warp)) {
                std::fprintf(stderr, "gdalwarp failed\n");
                return 1;
            }
            t1 = Clock::now();
            peer = std::min(peer, Seconds(t0, t1));
        }
        std::printf("%s %lld x %lld ours %.3f s gdalwarp %.3f s ratio %.2f\n", c.name, (long long)ow, (long long)oh, ours,
                    peer, peer / ours);
    }

    // The triangulation of 1000 points.
    CRasterTransformer::SRaster many = r;
    // The copy keeps the settings the loop left in r, so transformInterpolation is still 1 from
    // the last case.
    many.Points.clear();
    std::mt19937 g(7);
    std::uniform_real_distribution<double> ux(0, w), uy(-h, 0);
    for (int i = 0; i < 1000; ++i) {
        CRasterTransformer::SPoint p;
        p.SourcePoint = C2DPoint{ux(g), uy(g)};
        // A plain stretch and shift without distortion: (1000, -1000) goes to (1015, -993).
        p.TargetPoint = C2DPoint{p.SourcePoint.x * 1.01 + 5, p.SourcePoint.y * 0.99 - 3};
        many.Points.push_back(p);
    }
    many.CalcAffine();
    many.transformType = 1;
    std::unique_ptr<CRasterTransformer::SRaster> t(CRasterTransformer::CreateRasterForTransform(many));
    const auto t0 = Clock::now();
    // An error here is only marked in the printed line; the program still returns 0.
    CGisError* e = t->InitTransformation();
    const auto t1 = Clock::now();
    std::printf("init-1000-points %.3f s%s\n", Seconds(t0, t1), e ? " (failed)" : "");
    return 0;
}
