// World-file text beside a small TIFF without georeference, opened as a georeferenced raster.
#include "core/GisMain.h"
#include "foundation/error/GisError.h"
#include "layers/RasterGeoLayer.h"
#include "platform/file/TempFiles.h"
#include "raster/OpenGeoreferencingFile.h"

#include <QFile>
#include <cstddef>
#include <cstdint>

namespace {
// A 2 x 2 grey image in one strip.
QByteArray TinyTiff()
{
    // Little-endian mark, the number 42 ('*') and the directory offset 12. The length is given
    // because the literal contains zero bytes.
    QByteArray t("II*\0\x0C\0\0\0", 8);
    // Four grey pixels fill offsets 8 to 11, so the directory starts at 12 as the header says.
    t += QByteArray(4, char(5));
    // Tag and value pairs in the ascending order TIFF asks for. Strip offset 273 is 8 and byte
    // count 279 is 4, so both must change if the pixels move or grow.
    const uint16_t entries[][2] = {{256, 2}, {257, 2}, {258, 8}, {259, 1}, {262, 1},
                                   {273, 8}, {277, 1}, {278, 2}, {279, 4}};
    const uint16_t n = 9;
    t.append(reinterpret_cast<const char*>(&n), 2);
    for (const auto& e : entries) {
        const uint16_t type = 3;
        // Type 3 is a 16-bit value in a four-byte field; on a little-endian host the low half
        // comes first, as needed.
        const uint32_t count = 1, value = e[1];
        t.append(reinterpret_cast<const char*>(&e[0]), 2);
        t.append(reinterpret_cast<const char*>(&type), 2);
        t.append(reinterpret_cast<const char*>(&count), 4);
        t.append(reinterpret_cast<const char*>(&value), 4);
    }
    // A zero offset to the next directory ends the chain.
    return t + QByteArray(4, 0);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CGisMain* gis = [] {
        CGisError::SetConsoleDescriptor(-1);
        auto* g = new CGisMain(CGisMain::EStartup::Bare);
        g->CreateRasterCache();
        return g;
    }();
    static const QString folder = plat::GetPrivateTempFolder();
    // The image never changes, so it is written once; the .tfw text is replaced on each call.
    static const bool written = [] {
        QFile f(folder + QStringLiteral("fuzz_world.tif"));
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(TinyTiff()) > 0;
    }();
    if (!written) return 0;
    {
        QFile f(folder + QStringLiteral("fuzz_world.tfw"));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    CRasterGeoLayer layer(gis);
    COpenGeoreferencingFile::OpenRasterFile(folder + QStringLiteral("fuzz_world.tif"), &layer, true);
    return 0;
}
