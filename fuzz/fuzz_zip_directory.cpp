#include "foundation/zip/ZIPService.h"

#include <QFile>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QString path = QStringLiteral("/tmp/fuzz_zip_%1.zip").arg(getpid());
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    unzFile z = CZIP_Service::unzOpen(path);
    if (!z) return 0;
    int entries = 0;
    for (int r = CZIP_Service::unzGoToFirstFile(z); r == UNZ_OK && entries < 64; r = CZIP_Service::unzGoToNextFile(z)) {
        ++entries;
        QString name;
        if (CZIP_Service::unzGetCurrentFileInfo(z, nullptr, name) != UNZ_OK) continue;
        (void)CZIP_Service::IsSafeEntryName(name);
        QByteArray body;
        (void)CZIP_Service::ReadCurrentFileToArray(z, body, 1 << 20);
    }
    CZIP_Service::unzClose(z);
    return 0;
}
