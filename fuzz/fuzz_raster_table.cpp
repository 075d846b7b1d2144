// MapInfo raster table bytes read by the table reader (control points, CoordSys, File, Type).
#include "exchange/mif/MapinfoInterchangeFormat.h"
#include "foundation/error/GisError.h"
#include "model/proj/GeoProjection.h"
#include "raster/OpenGeoreferencingFile.h"

#include <cstddef>
#include <cstdint>

// Wraps the input in an in-memory text file and passes it to the table reader, discarding the
// results, so only a crash or sanitizer report counts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        CGisError::SetConsoleDescriptor(-1);
        return true;
    }();
    (void)quiet;
    CTextFileForString file(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)), QStringLiteral("fuzz.tab"));
    QString name;
    CGeoProjectionNamed projection;
    // Output only: it starts uninitialized and is never read here, whatever the reader returns.
    double affine[6];
    COpenGeoreferencingFile::ReadTabFile(file, QStringLiteral("/fuzz/fuzz.tab"), name, projection, affine);
    return 0;
}
