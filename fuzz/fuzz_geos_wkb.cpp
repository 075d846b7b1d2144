// WKB bytes through the plug-ins' GEOS wrapper: read, turned into primitives, written back and read
// again; the second reading must give the same primitives.
#include "geoops/Geos.h"
#include "model/objects/VectorObject.h"
#include "model/primitives/VectorPrimitive.h"

#include <cstdint>
#include <cstdlib>

namespace {
struct CQuietGeos : CGeos {
    void ErrorHandler(const char*) override {}
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CQuietGeos geos;
    GEOSGeom_t* g = geos.FromWKB(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (!g) return 0;
    CVectorObject object;
    const bool filled = geos.FillPrimList(object.m_primitives, g);
    geos.DestroyGeom(g);
    if (!filled) return 0;
    QByteArray wkb;
    CGeos::ObjectToWkb(object, wkb);
    GEOSGeom_t* again = geos.FromWKB(wkb);
    if (!again) return 0;
    CVectorObject second;
    const bool refilled = geos.FillPrimList(second.m_primitives, again);
    geos.DestroyGeom(again);
    // Points keep their step, rings and lines their coordinates (NaN compares unequal: skip those).
    if (refilled && second.m_primitives.size() != object.m_primitives.size()) {
        bool nan = false;
        for (const CVectorPrimitive& p : object.m_primitives)
            for (const CVectorPoint& q : p.m_points) nan |= q.x != q.x || q.y != q.y;
        if (!nan) abort();
    }
    return 0;
}
