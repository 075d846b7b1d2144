/*
 * Runs the section reader over the input as an in-memory device and traps if a successful read
 * yields more than the 4096 bytes passed as limit.
 */
#include "foundation/version/ElfSection.h"

#include <QBuffer>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    QBuffer dev(&bytes);
    dev.open(QIODevice::ReadOnly);
    elfsec::Section s;
    if (elfsec::ReadSection(dev, ".gisversion", s, 4096) && s.data.size() > 4096) __builtin_trap();
    return 0;
}
