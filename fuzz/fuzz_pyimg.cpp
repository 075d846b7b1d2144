// Bytes written as a ".pyimg" and opened by the pyramid reader. The input's last 15 bytes also
// choose four tiles fetched through GetCacheBlock and the hooks (level, column, row) and the view
// of a draw into a 64 x 64 target (scale, offset across, offset down).
#include "core/GisMain.h"
#include "core/settings/MapSettings.h"
#include "foundation/error/GisError.h"
#include "layers/RasterGeoLayer.h"
#include "mapview/RasterMapLayer.h"
#include "mapview/WindowlessMap.h"
#include "platform/file/TempFiles.h"
#include "raster/RasterWeb.h"

#include <QFile>
#include <QGuiApplication>
#include <cmath>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_pyimg";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        CGisError::SetConsoleDescriptor(-1);
        return new QGuiApplication(argc, argv);
    }();
    (void)app;
    static CGisMain* gis = [] {
        auto* g = new CGisMain(CGisMain::EStartup::Bare);
        g->CreateRasterCache();
        // Small enough that a few tiles already evict each other.
        g->GetRasterCache()->SetMaxSize(1 << 20);
        return g;
    }();
    static const QString path = plat::GetPrivateTempFolder() + QStringLiteral("fuzz_pyimg.pyimg");
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    uint8_t control[15] = {};
    if (size >= 15)
        for (size_t i = 0; i < 15; ++i) control[i] = data[size - 15 + i];

    CRasterGeoLayer layer(gis);
    CRasterBase* base = nullptr;
    if (gis->CreateRasterBaseForFileExtension(QStringLiteral(".pyimg"), &layer, &base) || !base) return 0;
    auto* raster = static_cast<CRasterWeb*>(base);
    if (raster->OpenFile(path)) return 0;

    uint32_t sum = 0;
    const int levels = raster->GetLevelCount();
    const int t = raster->GetTileSize();
    for (int i = 0; i < 4; ++i) {
        const int level = control[3 * i] % levels;
        const int across = 1 << level;
        CRasterWeb::SGetBlock get{level, control[3 * i + 1] % across, control[3 * i + 2] % across, nullptr};
        if (raster->GetCacheBlock(&get) || !get.m_pBlock) continue;
        sum += get.m_pBlock->m_length;
        // The hooks read the full level: the same tile's corner there.
        const int64_t x = int64_t(get.m_column) * t, y = int64_t(get.m_row) * t;
        if (x < int64_t(raster->GetXSize()) && y < int64_t(raster->GetYSize())) {
            sum += raster->GetPixelColor(int(x), int(y));
            POINT p{LONG(x), LONG(y)};
            if (const BYTE* row = raster->GetLinePointer(&p)) sum += row[0];
        }
    }

    CWindowlessMap map(gis);
    map.GetMapSettings()->MapProjection = CGeoProjectionNamed();
    if (map.SetTargetSize(64, 64)) return 0;
    double ax = 1, bx, cx = 0, ay, by, cy = 0;
    raster->GetAffineTransform(&ax, &bx, &cx, &ay, &by, &cy);
    // Screen pixels per full-resolution pixel from 2^-12 to 2^3.
    const double perPixel = std::ldexp(1.0, int(control[12] % 16) - 12);
    const double unit = std::fabs(ax) > 0 ? std::fabs(ax) : 1;
    const double n = double(raster->GetXSize());
    const double x0 = cx + (int8_t(control[13]) / 64.0) * n * unit;
    const double y0 = cy - (int8_t(control[14]) / 64.0) * n * unit;
    const double zoom = perPixel / unit;
    if (!std::isfinite(x0) || !std::isfinite(y0) || !(zoom > 0) || !std::isfinite(zoom)) return 0;
    map.SetViewPosition(x0, y0, zoom);
    map.AddEntry(CRasterMapLayer::sCreate(&layer));
    map.Draw();
    return int(sum & 0);
}
