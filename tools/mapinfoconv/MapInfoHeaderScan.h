// Two scans of MapInfo header text that the driver's public interface does not give: the
// "Bounds" box of a MIF CoordSys clause and the indexed fields of a native ".tab".
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace mapinfoconv {

// The box (minimum x, minimum y, maximum x, maximum y) of the first CoordSys clause's
// "Bounds (x1, y1) (x2, y2)" in the MIF header (the lines before "Data"); false when the header
// has none or it does not read as four numbers.
bool ScanMifBounds(const char* text, size_t size, double box[4]);

// The names of the fields marked "Index n" in the "Fields" block of a ".tab" whose table type is
// NATIVE; empty for any other header.
std::vector<std::string> ScanTabIndexedFields(const char* text, size_t size);

}  // namespace mapinfoconv
