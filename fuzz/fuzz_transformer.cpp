// Bytes loaded as a raster transformer project and refitted; rasters with three to 64 control
// points are triangulated (the source size comes from the input) and a few points mapped both
// ways.
#include "core/GisMain.h"
#include "foundation/error/GisError.h"
#include "panels/transformer/RasterTransformer.h"
#include "platform/file/TempFiles.h"

#include <QFile>
#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Built on the first call and kept for the whole process; later calls reuse it.
    static CGisMain* gis = [] {
        CGisError::SetConsoleDescriptor(-1);
        return new CGisMain(CGisMain::EStartup::Bare);
    }();
    (void)gis;
    static const QString path = plat::GetPrivateTempFolder() + QStringLiteral("fuzz_transformer.veltaTransform");
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    // The first two bytes serve twice, as the size and as the start of the project file. Width
    // runs from 1 to 3316 and height from 1 to 1786; a first byte of 10 gives 1 + 10 * 13 = 131.
    const uint32_t w = size > 0 ? 1 + data[0] * 13u : 100, h = size > 1 ? 1 + data[1] * 7u : 100;
    // Set again on each call because w and h are captured by value. The null result reports
    // success.
    CRasterTransformer::SRasterTriangulation::sm_sourceSize = [w, h](const QString&, uint32_t& W, uint32_t& H) {
        W = w;
        H = h;
        return static_cast<CGisError*>(nullptr);
    };
    CRasterTransformer::SProject project;
    if (!project.LoadFromFile(path)) return 0;
    for (CRasterTransformer::SRaster& r : project.Rasters) {
        if (r.Points.size() > 64) continue;
        for (int type : {0, 1}) {
            r.transformType = type;
            // The unique_ptr owns the new raster; a true result from InitTransformation is a
            // failure and skips this type.
            std::unique_ptr<CRasterTransformer::SRaster> t(CRasterTransformer::CreateRasterForTransform(r));
            if (!t || t->InitTransformation()) continue;
            C2DPoint a, b;
            for (const CRasterTransformer::SPoint& p : r.Points) {
                if (t->TransformPoint(p.SourcePoint.x, p.SourcePoint.y, a)) t->InverseTransformPoint(a.x, a.y, b);
            }
            // The centre is tried too, with y negated because source y falls below zero going down
            // the image.
            t->TransformPoint(w / 2.0, -(h / 2.0), a);
            t->InverseTransformPoint(a.x, a.y, b);
        }
    }
    return 0;
}
