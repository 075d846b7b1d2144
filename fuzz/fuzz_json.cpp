/*
 * Parses the raw bytes as JSON and, if accepted, reads the first element under "a" as number and
 * text.
 */
#include "foundation/json/JSONItem.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CJSONItem j;
    if (j.StartParseData(reinterpret_cast<const char*>(data), int(size))) {
        const CJSONItem& a = j[QStringLiteral("a")][0];
        (void)a.asDouble();
        (void)a.asString();
    }
    return 0;
}
