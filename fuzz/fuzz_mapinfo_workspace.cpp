// The MapInfo workspace reader over any bytes: statements into records, no layers or windows.
#include "exchange/mapinfo/MapInfoProject.h"

#include <QByteArray>
#include <QString>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CMapInfoProject project(nullptr);
    project.ReadText(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)),
                     QStringLiteral("/nonexistent-workspace-folder"));
    return 0;
}
