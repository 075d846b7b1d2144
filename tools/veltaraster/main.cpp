// velta-raster [--cache BYTES] [--layer] --info FILE
// velta-raster [--cache BYTES] [--layer] --window FILE X Y W H OUT [X Y W H OUT]...
// --layer opens FILE as a raster layer of the engine, with its georeference (".xref", own tags,
// world file or MapInfo table; the 16-bit window is left at its defaults), and --info then also
// prints the layer's name and bounds.
// Makes the reader for FILE's extension through the engine's factory on a new raster layer and
// opens the file (no georeferencing files). --info prints the reader's size, colour model,
// pixel size, format, block geometry, georeference flag, affine and the layer's coordinate
// system, one per line. --window writes W * H * 3 bytes (red, green, blue, rows from the top) of
// each window to OUT, as the per-pixel colour hook answers them, with the outside colour 0.
// A failure prints "error CODE: TEXT" on standard error and ends with exit code 1.
#include "core/GisMain.h"
#include "foundation/error/GisError.h"
#include "layers/RasterGeoLayer.h"
#include "model/geometry/Point2D.h"
#include "raster/RasterBase.h"
#include "raster/RasterCache.h"

#include <QFile>
#include <QGuiApplication>
#include <QStringList>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

const char c_usage[] =
    "usage: velta-raster [--cache BYTES] [--layer] --info FILE\n"
    "       velta-raster [--cache BYTES] [--layer] --window FILE X Y W H OUT [X Y W H OUT]...";

int Usage()
{
    std::fprintf(stderr, "%s\n", c_usage);
    return 2;
}

int Fail(CGisError* e)
{
    std::fprintf(stderr, "error %d: %s\n", e ? e->m_code : 2, e ? e->m_text.toUtf8().constData() : "unknown error");
    return 1;
}

// The shortest text that reads back as the same double.
std::string Num(double v)
{
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

void Line(const std::string& text) { std::printf("%s\n", text.c_str()); }

bool ToInt64(const QString& text, int64_t& v)
{
    bool ok = false;
    v = text.toLongLong(&ok);
    return ok;
}

struct SWindow {
    int64_t x = 0, y = 0, w = 0, h = 0;
    QString out;
};

void PrintInfo(CRasterBase* r, CRasterGeoLayer* layer)
{
    Line("size " + std::to_string(r->GetXSize()) + " " + std::to_string(r->GetYSize()));
    Line("model " + std::to_string(r->GetColorModel()));
    Line("bytes " + std::to_string(r->GetBytesPerPixel()));
    Line("format " + std::to_string(r->GetFormatCode()));
    Line("blocks " + std::to_string(r->GetBlockWidth()) + " " + std::to_string(r->GetBlockHeight()) + " " +
         std::to_string(r->GetBlocksAcross()) + " " + std::to_string(r->GetBlocksDown()));
    Line(std::string("georeferenced ") + (r->HasGeoreference() ? "1" : "0"));
    double a[6];
    r->GetAffineTransform(&a[0], &a[1], &a[2], &a[3], &a[4], &a[5]);
    std::string affine = "affine";
    for (double v : a) affine += " " + Num(v);
    Line(affine);
    const CGeoProjectionNamed& p = layer->m_projection;
    Line("crs " + std::to_string(p.m_type) + " " + std::to_string(p.m_ellipsoid) + " " +
         Num(p.m_centralMeridian * 180 / M_PI) + " " + Num(p.m_falseEasting) + " " + Num(p.m_falseNorthing));
}

CGisError* WriteWindow(CRasterBase* r, const SWindow& w)
{
    if (w.x < 0 || w.y < 0 || w.w <= 0 || w.h <= 0 || w.x + w.w > int64_t(r->GetXSize()) ||
        w.y + w.h > int64_t(r->GetYSize()))
        return CGisError::Error(3, u"velta-raster, window %I64d %I64d %I64d %I64d is not inside the raster %u x %u",
                                w.x, w.y, w.w, w.h, r->GetXSize(), r->GetYSize());
    QByteArray bytes;
    bytes.resize(qsizetype(w.w * w.h * 3));
    r->SetOutsideColor(0);
    if (CGisError* e = r->OnDraw()) return e;
    char* out = bytes.data();
    for (int64_t y = w.y; y < w.y + w.h; ++y) {
        for (int64_t x = w.x; x < w.x + w.w; ++x) {
            const uint32_t c = r->GetPixelColor(int(x), int(y));
            *out++ = char((c >> 16) & 0xFF);
            *out++ = char((c >> 8) & 0xFF);
            *out++ = char(c & 0xFF);
        }
    }
    r->OffDraw();
    r->CloseTempFile();
    QFile f(w.out);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        return CGisError::Error(104, u"velta-raster, cannot write %s", w.out);
    return nullptr;
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");

    const QStringList args = app.arguments();
    int64_t cacheSize = -1;
    bool info = false;
    QString file;
    std::vector<SWindow> windows;
    int i = 1;
    if (i < args.size() && args[i] == u"--cache") {
        if (i + 1 >= args.size() || !ToInt64(args[i + 1], cacheSize) || cacheSize < 0) return Usage();
        i += 2;
    }
    bool asLayer = false;
    if (i < args.size() && args[i] == u"--layer") {
        asLayer = true;
        ++i;
    }
    if (i >= args.size()) return Usage();
    if (args[i] == u"--info") {
        if (i + 2 != args.size()) return Usage();
        info = true;
        file = args[i + 1];
    } else if (args[i] == u"--window") {
        if (i + 1 >= args.size()) return Usage();
        file = args[i + 1];
        i += 2;
        if (i >= args.size() || (args.size() - i) % 5 != 0) return Usage();
        for (; i < args.size(); i += 5) {
            SWindow w;
            if (!ToInt64(args[i], w.x) || !ToInt64(args[i + 1], w.y) || !ToInt64(args[i + 2], w.w) ||
                !ToInt64(args[i + 3], w.h))
                return Usage();
            w.out = args[i + 4];
            windows.push_back(w);
        }
    } else {
        return Usage();
    }

    CGisError::SetConsoleDescriptor(-1);
    CGisMain gis(CGisMain::EStartup::Bare);
    gis.CreateRasterCache();
    if (cacheSize >= 0) gis.GetRasterCache()->SetMaxSize(int(std::min<int64_t>(cacheSize, INT32_MAX)));

    if (asLayer) {
        CRasterGeoLayer* opened = nullptr;
        if (CGisError* e = gis.OpenRasterLayer(file, &opened)) return Fail(e);
        CRasterBase* raster = opened->GetRaster();
        if (info) {
            PrintInfo(raster, opened);
            CVectorPoint min, max;
            if (CGisError* e = opened->CalcBounds(min, max)) return Fail(e);
            Line("name " + opened->m_name.toStdString());
            Line("bounds " + Num(min.x) + " " + Num(min.y) + " " + Num(max.x) + " " + Num(max.y));
        } else {
            for (const SWindow& w : windows)
                if (CGisError* e = WriteWindow(raster, w)) return Fail(e);
        }
        std::fflush(stdout);
        return 0;
    }
    auto layer = std::make_unique<CRasterGeoLayer>(&gis);
    const qsizetype slash = file.lastIndexOf(u'/');
    const qsizetype dot = file.lastIndexOf(u'.');
    const QString extension = dot > slash ? file.mid(dot) : QString();
    CRasterBase* raster = nullptr;
    if (CGisError* e = gis.CreateRasterBaseForFileExtension(extension, layer.get(), &raster)) return Fail(e);
    if (CGisError* e = raster->OpenFile(file)) return Fail(e);
    layer->m_sourceFileName = file;

    if (info) {
        PrintInfo(raster, layer.get());
    } else {
        for (const SWindow& w : windows)
            if (CGisError* e = WriteWindow(raster, w)) return Fail(e);
    }
    std::fflush(stdout);
    return 0;
}
