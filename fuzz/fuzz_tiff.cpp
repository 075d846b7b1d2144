// TIFF bytes opened by the engine's reader, then a bounded window read through the per-pixel
// colour hook and the row hook under a small raster cache.
#include "core/GisMain.h"
#include "foundation/error/GisError.h"
#include "layers/RasterGeoLayer.h"
#include "platform/file/TempFiles.h"
#include "raster/RasterCache.h"
#include "raster/RasterTiff.h"

#include <QFile>
#include <algorithm>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CGisMain* gis = [] {
        CGisError::SetConsoleDescriptor(-1);
        auto* g = new CGisMain(CGisMain::EStartup::Bare);
        g->CreateRasterCache();
        // A few blocks only, so that slots and restore points are dropped and brought back.
        g->GetRasterCache()->SetMaxSize(200000);
        g->GetRasterCache()->SetBlockSize(4096);
        return g;
    }();
    static const QString path = plat::GetPrivateTempFolder() + QStringLiteral("fuzz_tiff.tif");
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    CRasterGeoLayer layer(gis);
    CRasterBase* raster = nullptr;
    if (gis->CreateRasterBaseForFileExtension(QStringLiteral(".tif"), &layer, &raster) || !raster) return 0;
    if (raster->OpenFile(path)) return 0;
    if (raster->OnDraw()) return 0;
    const int w = int(std::min<uint32_t>(raster->GetXSize(), 48));
    const int h = int(std::min<uint32_t>(raster->GetYSize(), 48));
    uint32_t sum = 0;
    // Bottom to top, so that slots resume inside their strips.
    for (int y = h - 1; y >= 0; --y)
        for (int x = 0; x < w; ++x) sum += raster->GetPixelColor(x, y);
    const uint32_t bw = std::max<uint32_t>(raster->GetBlockWidth(), 1);
    const int64_t rowBytes = std::min<int64_t>(raster->GetBytesPerBlockRow(), 4096);
    for (int y = 0; y < h; ++y)
        for (uint32_t x = 0; x < uint32_t(w); x += bw) {
            POINT p{LONG(x), y};
            if (const BYTE* row = raster->GetLinePointer(&p))
                for (int64_t i = 0; i < rowBytes - int64_t(x % bw) * raster->GetBytesPerPixel(); ++i) sum += row[i];
        }
    raster->OffDraw();
    raster->CloseTempFile();
    return int(sum & 0);
}
