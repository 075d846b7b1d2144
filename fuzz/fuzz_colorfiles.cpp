// Colour files: the recent-colours list and the colour catalog decoders.
#include "styleui/ColorFiles.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    QVector<uint32_t> colors = DecodeLastColors(bytes);
    if (colors.size() > kLastColorsCount)
        __builtin_trap();
    AdjustLastColorsCount(colors);
    SColorCatalogData c;
    if (DecodeColorCatalog(bytes, c)) {
        // A decoded catalog never encodes to more than it was read from.
        if (EncodeColorCatalog(c).size() > bytes.size())
            __builtin_trap();
    }
    return 0;
}
