// Bytes as the updater's install script, and the same bytes as a package archive checked entry
// by entry (names, links, CRC) without unpacking.
#include "UpdaterCore.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    SUpdaterScript script;
    ParseInstallScript(bytes, script);
    QString error;
    CheckPackageBytes(bytes, &error);
    return 0;
}
