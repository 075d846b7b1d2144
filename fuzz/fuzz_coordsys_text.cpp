// CoordSys clause text converted into a coordinate system, and the system written back.
#include "foundation/error/GisError.h"
#include "model/proj/GeoProjection.h"
#include "raster/OpenGeoreferencingFile.h"

#include <cstddef>
#include <cstdint>

// Parses the input as a projection and, when that succeeds, converts the result back to text,
// which is then dropped.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        CGisError::SetConsoleDescriptor(-1);
        return true;
    }();
    (void)quiet;
    // Invalid UTF-8 becomes replacement characters, so any input yields a string to parse.
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    CGeoProjection p;
    double factor = 0;
    if (COpenGeoreferencingFile::MI_ConvertStringProjection(text, &p, &factor)) return 0;
    QString back;
    COpenGeoreferencingFile::MI_ConvertProjectionToString(back, &p, nullptr, nullptr);
    return 0;
}
