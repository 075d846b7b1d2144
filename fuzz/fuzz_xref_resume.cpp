// Bytes as a raster's ".xref" read back for a referencing run: the general contour and the
// control vectors.
#include "foundation/error/GisError.h"
#include "panels/referencing/RasterReferencing.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QString raster = [] {
        CGisError::SetConsoleDescriptor(-1);
        return QDir::tempPath() + QStringLiteral("/fuzz_xref_resume_%1.tif").arg(qint64(getpid()));
    }();
    QFile f(raster + QStringLiteral(".xref"));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
    f.write(reinterpret_cast<const char*>(data), qint64(size));
    f.close();
    rref::SContour contour;
    std::vector<rref::SVector> vectors;
    CGisError* error = nullptr;
    rref::ReadPrevReferencingInfo(raster, contour, vectors, &error);
    return 0;
}
