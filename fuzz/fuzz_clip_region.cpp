// The clip-region block of a map's frame XML: decoded, and an accepted block must encode back
// to the same bytes up to its last record.
#include "foundation/error/GisError.h"
#include "mapview/PlainMap.h"
#include "model/objects/VectorObject.h"

#include <QByteArray>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        CGisError::SetConsoleDescriptor(-1);
        return true;
    }();
    (void)quiet;
    CVectorObject region;
    const char* bytes = reinterpret_cast<const char*>(data);
    if (!CPlainMap::DecodeClipRegion(bytes, qsizetype(size), region)) {
        if (!region.m_primitives.empty()) std::abort();
        return 0;
    }
    const QByteArray back = CPlainMap::EncodeClipRegion(region);
    if (back.size() < 8 || qsizetype(size) < back.size()) std::abort();
    // Everything after the length word up to the last record is reproduced.
    if (std::memcmp(back.constData() + 4, bytes + 4, size_t(back.size() - 4)) != 0) std::abort();
    for (const CVectorPrimitive& p : region.m_primitives)
        if (p.m_type != CVectorPrimitive::TYPE_POLYGON) std::abort();
    return 0;
}
