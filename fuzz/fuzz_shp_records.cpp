// A shapefile's index and main file: every index entry's record checked, read and built into a
// geometry value. The first four bytes give the index's length; the index, then the main file.
#include "exchange/shp/SHPExchange.h"
#include "layers/Value.h"
#include "model/proj/GeoProjection.h"

#include <QFile>
#include <QString>
#include <cstring>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4) return 0;
    uint32_t indexSize = 0;
    std::memcpy(&indexSize, data, 4);
    data += 4, size -= 4;
    indexSize = uint32_t(std::min<size_t>(indexSize, size));
    static const QString path = QStringLiteral("/tmp/fuzz_shp_%1.shp").arg(getpid());
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        f.write(reinterpret_cast<const char*>(data + indexSize), qint64(size - indexSize));
    }
    plat::File shp;
    if (shp.Open(path, plat::kFileRead, plat::kShareReadWrite, plat::FileCreate::OpenExisting) != plat::FileError::None) return 0;
    const int64_t shpSize = shp.Size();
    std::vector<uint8_t> content;
    const CGeoProjectionNamed projection;
    for (size_t at = 100; at + 8 <= indexSize; at += 8) {
        CValue value;
        bool broken = false;
        CSHPExchange::ReadIndexedRecord(shp, shpSize, data + at, content, &value, &broken);
        if (!value.IsNull()) value.objChangeProjection(&projection);
    }
    return 0;
}
