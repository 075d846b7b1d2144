/*
 * Writes the input to a private file, opens it as a ZIP archive and visits up to 64 entries,
 * checking each name and reading each body.
 */
#include "foundation/zip/ZIPService.h"

#include <QFile>
#include <QTemporaryDir>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A folder of this process's own (mode 0700, removed at exit): no fixed name in /tmp.
    static QTemporaryDir dir;
    if (!dir.isValid()) return 0;
    static const QString path = dir.filePath(QStringLiteral("input.zip"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    // The block above has closed the file by now, so the bytes are on disk before the archive is
    // opened.
    unzFile z = CZIP_Service::unzOpen(path);
    if (!z) return 0;
    int entries = 0;
    for (int r = CZIP_Service::unzGoToFirstFile(z); r == UNZ_OK && entries < 64; r = CZIP_Service::unzGoToNextFile(z)) {
        // Counted before the info call, so entries that fail there also use up the limit of 64.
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
