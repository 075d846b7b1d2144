// The converter's two header scans over any bytes: the MIF "Bounds" box and the indexed fields
// of a ".tab". A box found is ordered and finite; every field name found is text of the input.
#include "tools/mapinfoconv/MapInfoHeaderScan.cpp"

#include <cmath>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    double box[4];
    if (mapinfoconv::ScanMifBounds(text, size, box)) {
        for (double v : box)
            if (!std::isfinite(v)) std::abort();
        if (box[0] > box[2] || box[1] > box[3]) std::abort();
    }
    const std::string_view whole(text, size);
    for (const std::string& name : mapinfoconv::ScanTabIndexedFields(text, size))
        if (name.empty() || whole.find(name) == std::string_view::npos) std::abort();
    return 0;
}
