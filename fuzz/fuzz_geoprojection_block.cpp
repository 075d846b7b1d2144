// Two stored 288-byte coordinate-system blocks, then a few points converted between them
// (the iteration of the geodetic conversion must end on any input), one by one and as arrays.
#include "model/proj/VectorTransformer.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CGeoProjectionNamed a, b;
    if (!a.LoadFromBlock(data, size))
        return 0;
    (void)a.GetName();
    (void)a.IsHide();
    uint8_t again[288];
    a.SaveToBlock(again);
    if (std::memcmp(again, data, 286) != 0)
        __builtin_trap();
    if (!b.LoadFromBlock(data + 288, size - 288))
        b.InitFromEPSG(4326);
    CVectorTransformerAdvanced tr;
    if (tr.SetSourceCS(&a) || tr.SetDestanationCS(&b))
        return 0;
    (void)a.NeedToReproject(b);
    size_t pos = 2 * 288;
    std::vector<CVectorPoint> points;
    while (pos + 24 <= size) {
        CVectorPoint p;
        std::memcpy(&p.x, data + pos, 8);
        std::memcpy(&p.y, data + pos + 8, 8);
        std::memcpy(&p.z, data + pos + 16, 8);
        points.push_back(p);
        CVectorPoint q;
        tr.TransformPoint(&p, &q, 0);
        tr.TransformPoint(&q, &p, 1);
        pos += 24;
    }
    // The same points as arrays, there and back in place.
    std::vector<CVectorPoint> there(points.size());
    tr.TransformPoints(points.data(), there.data(), points.size(), 0);
    tr.TransformPoints(there.data(), there.data(), there.size(), 1);
    return 0;
}
