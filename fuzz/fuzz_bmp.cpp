// Bitmap bytes opened by the engine's reader, then every pixel of the image (of at most 256 x 256
// of it) read through the colour hook and every row through the row hook.
#include "core/GisMain.h"
#include "foundation/error/GisError.h"
#include "layers/RasterGeoLayer.h"
#include "platform/file/TempFiles.h"
#include "raster/RasterBase.h"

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
        return g;
    }();
    static const QString path = plat::GetPrivateTempFolder() + QStringLiteral("fuzz_bmp.bmp");
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    CRasterGeoLayer layer(gis);
    CRasterBase* raster = nullptr;
    if (gis->CreateRasterBaseForFileExtension(QStringLiteral(".bmp"), &layer, &raster) || !raster) return 0;
    if (raster->OpenFile(path)) return 0;
    if (raster->OnDraw()) return 0;
    const int w = int(std::min<uint32_t>(raster->GetXSize(), 256));
    const int h = int(std::min<uint32_t>(raster->GetYSize(), 256));
    const int64_t stride = raster->GetBytesPerBlockRow();
    uint32_t sum = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) sum += raster->GetPixelColor(x, y);
        POINT p{0, y};
        if (const BYTE* row = raster->GetLinePointer(&p))
            for (int64_t i = 0; i < stride; ++i) sum += row[i];
    }
    raster->OffDraw();
    return int(sum & 0);
}
