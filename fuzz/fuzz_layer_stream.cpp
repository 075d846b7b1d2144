// The layer binary stream reader: header, description and record framing, and every record it
// hands out read by the object and row codecs it is meant for.
#include "foundation/error/GisError.h"
#include "model/attrs/Attributes.h"
#include "model/attrs/AttrsDescription.h"
#include "model/index/VectorObjIndex.h"
#include "model/objects/VectorObject.h"
#include "model/store/LayerBinaryStream.h"
#include "model/store/LayerFileFormat.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (CGisError::SetConsoleDescriptor(-1), true);
    (void)quiet;
    layerstream::CLayerStreamReader reader(data, int64_t(size));
    uint32_t flags = 0;
    const uint8_t* description = nullptr;
    uint32_t descriptionSize = 0;
    if (reader.ReadHeader(&flags, &description, &descriptionSize)) return 0;
    CAttrsDescription columns;
    if (description) {
        if (descriptionSize < 8 || description + descriptionSize > data + size) std::abort();
        if (columns.ReadFromFileFormat(reinterpret_cast<const char*>(description), descriptionSize)) return 0;
    }
    std::vector<char> row;
    for (int n = 0; n < 100000; ++n) {
        const uint8_t* record = nullptr;
        uint32_t length = 0, type = 0;
        if (reader.Next(&record, &length, &type) || !record) break;
        // The reader never hands out bytes beyond the stream or a record shorter than its frame.
        if (length < 8 || record < data || record + length > data + size) std::abort();
        CVectorObjIndex entry;
        auto* object = new CVectorObject(&entry, nullptr);
        if (type & layerstream::kRowBit) {
            row.assign(reinterpret_cast<const char*>(record), reinterpret_cast<const char*>(record) + length);
            layerfile::Put<uint32_t>(reinterpret_cast<uint8_t*>(row.data()) + 4, layerfile::kTabRow);
            object->m_attributes = new CAttributes(&columns);
            object->m_attributes->ReadFromFileFormat(row.data(), qsizetype(row.size()), object);
        } else if (!object->ReadFromFileFormat(reinterpret_cast<const char*>(record), qsizetype(length))) {
            entry.CalcMinMax();
        }
    }
    return 0;
}
