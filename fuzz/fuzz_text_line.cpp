// Line records of text primitives: read, write back, read again and compare.
#include "foundation/error/GisError.h"
#include "model/primitives/TextLine.h"

#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CTextLine line;
    // A true result is a refused record, which ends the run; only accepted lines are checked
    // further.
    if (line.ReadFromFileFormat(reinterpret_cast<const char*>(data), qsizetype(size))) return 0;
    const int fileSize = line.GetFileSize();
    QByteArray buf(fileSize, '\0');
    line.WriteToFileFormat(buf.data(), fileSize);
    CTextLine back;
    if (back.ReadFromFileFormat(buf.constData(), buf.size())) std::abort();
    if (back.m_text != line.m_text || back.GetEntryCount() != line.GetEntryCount()) std::abort();
    // Compares bits instead of using ==, because a NaN width would differ from itself and stop the
    // run although it was copied exactly.
    if (std::memcmp(&back.m_width, &line.m_width, sizeof(double)) != 0) std::abort();
    return 0;
}
