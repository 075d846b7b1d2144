// The bridge object over GDAL's C interface; one per process, made at the first call of the export.
#include "GDAL_Bridge.h"

#include <cpl_conv.h>
#include <cpl_string.h>
#include <gdal.h>
#include <geos_c.h>
#include <ogr_api.h>
#include <ogr_geometry.h>
#include <ogr_srs_api.h>

#include <limits>
#include <string>
#include <vector>

namespace {

// UTF-16 to UTF-8; null gives an empty string, and half of a surrogate pair on its own becomes
// U+FFFD.
std::string ToUtf8(const char16_t* s)
{
    std::string out;
    if (!s) return out;
    for (; *s; ++s) {
        uint32_t c = *s;
        // Reading s[1] stays within the string, since at worst it is the closing zero.
        if (c >= 0xD800 && c < 0xDC00 && s[1] >= 0xDC00 && s[1] < 0xE000) {
            // Example: D83D DE00 gives 0x10000 + 0xF400 + 0x200, which is U+1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t(s[1]) - 0xDC00);
            ++s;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // Example: U+20AC becomes E2 82 AC.
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// UTF-8 to UTF-16; a broken sequence becomes U+FFFD.
std::u16string ToUtf16(const char* s)
{
    std::u16string out;
    if (!s) return out;
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    while (*p) {
        uint32_t c = *p;
        // The number of continuation bytes the lead byte announces, or -1 for a byte that can't
        // start a sequence.
        int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        ++p;
        if (extra < 0) {
            out += u'\xFFFD';
            continue;
        }
        c &= extra == 0 ? 0x7F : extra == 1 ? 0x1F : extra == 2 ? 0x0F : 0x07;
        bool ok = true;
        for (int i = 0; i < extra; ++i) {
            // The byte that breaks a sequence isn't consumed and is decoded afresh: C3 41 gives
            // U+FFFD and then A. The closing zero also stops the loop here, so it never runs past
            // the end.
            if ((*p & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            c = (c << 6) | (*p++ & 0x3F);
        }
        if (!ok || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) {
            out += u'\xFFFD';
        } else if (c >= 0x10000) {
            c -= 0x10000;
            // Example: U+1F600 leaves 0xF600, whose upper bits 0x3D give D83D and lower bits 0x200
            // give DE00.
            out += char16_t(0xD800 + (c >> 10));
            out += char16_t(0xDC00 + (c & 0x3FF));
        } else {
            out += char16_t(c);
        }
    }
    return out;
}

// Makes coordinates x east, y north even where the authority puts latitude first, as for EPSG
// 4326. It changes srs in place and returns the same handle.
void* TraditionalOrder(OGRSpatialReferenceH srs)
{
    OSRSetAxisMappingStrategy(srs, OAMS_TRADITIONAL_GIS_ORDER);
    return srs;
}

// Handles cross the interface as void pointers, and a null one is answered with null, zero, false
// or an error code instead of reaching GDAL. The object keeps one feature, one string and one WKB
// buffer, each replaced by a later call of the same kind, so callers must copy what they want to
// keep and not call from several threads at once.
class GDAL_Bridge_DLL final : public GDAL_Bridge {
public:
    GDAL_Bridge_DLL() { GDALAllRegister(); }
    ~GDAL_Bridge_DLL()
    {
        if (m_feature) OGR_F_Destroy(m_feature);
    }

    void* OpenDataset(const char16_t* path, int32_t* layerCount) override
    {
        GDALDatasetH ds = GDALOpenEx(ToUtf8(path).c_str(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr);
        // The count is left untouched when the file can't be opened.
        if (ds && layerCount) *layerCount = GDALDatasetGetLayerCount(ds);
        return ds;
    }
    void CloseDataset(void* dataset) override
    {
        if (dataset) GDALClose(dataset);
    }
    // The layer belongs to the dataset: it isn't freed on its own and is invalid after
    // CloseDataset.
    void* GetLayer(void* dataset, int32_t index) override
    {
        return dataset ? GDALDatasetGetLayer(dataset, index) : nullptr;
    }
    const char16_t* GetLayerName(void* layer) override { return layer ? Keep(OGR_L_GetName(layer)) : nullptr; }
    void* GetLayerSpatialRef(void* layer) override { return layer ? OGR_L_GetSpatialRef(layer) : nullptr; }
    int32_t GetLayerExtent(void* layer, double* minX, double* minY, double* maxX, double* maxY) override
    {
        OGREnvelope e;
        // Starts inside out, so a null layer reports a minimum above its maximum, which can't be
        // taken for a real extent.
        e.MinX = e.MinY = std::numeric_limits<double>::infinity();
        e.MaxX = e.MaxY = -std::numeric_limits<double>::infinity();
        // FALSE tells GDAL not to scan the whole layer for the extent, so the call can fail where
        // only a scan would find it.
        const OGRErr err = layer ? OGR_L_GetExtent(layer, &e, FALSE) : OGRERR_FAILURE;
        PutExtent(e, minX, minY, maxX, maxY);
        return err;
    }
    void ResetReading(void* layer) override
    {
        if (layer) OGR_L_ResetReading(layer);
    }
    void* GetNextFeature(void* layer, int64_t* fid) override
    {
        // The previous feature is destroyed even if this call then returns null, and with it the
        // geometry that GetGeometry returned for it.
        DropFeature();
        if (!layer) return nullptr;
        m_feature = OGR_L_GetNextFeature(layer);
        // At the end of the layer the result is null and *fid keeps its old value.
        if (m_feature && fid) *fid = OGR_F_GetFID(m_feature);
        return m_feature;
    }
    void* GetFeature(void* layer, int64_t fid) override
    {
        DropFeature();
        if (!layer) return nullptr;
        m_feature = OGR_L_GetFeature(layer, fid);
        return m_feature;
    }
    int32_t GetFieldCount(void* feature) override { return feature ? OGR_F_GetFieldCount(feature) : 0; }
    int32_t GetFieldInfo(void* feature, int32_t index, const char16_t** name, int32_t* type, bool* isSet) override
    {
        if (!feature || index < 0 || index >= OGR_F_GetFieldCount(feature)) return -1;
        OGRFieldDefnH def = OGR_F_GetFieldDefnRef(feature, index);
        if (!def) return -1;
        // The name lasts only until the next call that returns a string, such as GetFieldAsString
        // for the same field.
        if (name) *name = Keep(OGR_Fld_GetNameRef(def));
        if (type) {
            switch (OGR_Fld_GetType(def)) {
            case OFTInteger: *type = eFieldInteger; break;
            case OFTInteger64: *type = eFieldInteger64; break;
            case OFTReal: *type = eFieldReal; break;
            case OFTString: *type = eFieldString; break;
            // Dates, lists and binary fields end up here.
            default: *type = eFieldOther; break;
            }
        }
        // A field that is unset and one that is null both give false.
        if (isSet) *isSet = OGR_F_IsFieldSetAndNotNull(feature, index) != 0;
        return 0;
    }
    int32_t GetFieldAsInteger(void* feature, int32_t index) override
    {
        return feature ? OGR_F_GetFieldAsInteger(feature, index) : 0;
    }
    int64_t GetFieldAsInteger64(void* feature, int32_t index) override
    {
        return feature ? OGR_F_GetFieldAsInteger64(feature, index) : 0;
    }
    double GetFieldAsDouble(void* feature, int32_t index) override
    {
        return feature ? OGR_F_GetFieldAsDouble(feature, index) : 0;
    }
    const char16_t* GetFieldAsString(void* feature, int32_t index) override
    {
        return feature ? Keep(OGR_F_GetFieldAsString(feature, index)) : nullptr;
    }
    // Null with *error at OGRERR_NONE means there is no geometry to export; null with another code
    // means the export failed. *size is written only on success.
    const uint8_t* GetGeometryWkb(void* feature, int32_t* size, int32_t* error) override
    {
        OGRGeometryH g = feature ? OGR_F_GetGeometryRef(feature) : nullptr;
        if (error) *error = OGRERR_NONE;
        if (!g) return nullptr;
        const size_t n = size_t(OGR_G_WkbSizeEx(g));
        if (n == 0) return nullptr;
        // The size is handed out as int32_t, so a larger geometry is refused.
        if (n > size_t(std::numeric_limits<int32_t>::max())) {
            if (error) *error = OGRERR_NOT_ENOUGH_MEMORY;
            return nullptr;
        }
        // The buffer only grows, so it may be longer than the geometry and *size alone tells how
        // much is valid. Growing can move it, which invalidates the pointer from an earlier call.
        if (m_wkb.size() < n) m_wkb.resize(n);
        // Big-endian, unlike the form GeometryToGEOS uses.
        const OGRErr err = OGR_G_ExportToWkb(g, wkbXDR, m_wkb.data());
        if (err != OGRERR_NONE) {
            if (error) *error = err;
            return nullptr;
        }
        if (size) *size = int32_t(n);
        return m_wkb.data();
    }
    // The result belongs to the caller, who frees it through DestroyGEOSGeometry with the same
    // context.
    void* GeometryToGEOS(void* geometry, void* geosContext) override
    {
        if (!geometry || !geosContext) return nullptr;
        auto* ctx = static_cast<GEOSContextHandle_t>(geosContext);
        if (OGRGeometryFactory::haveGEOS())
            return OGRGeometry::FromHandle(static_cast<OGRGeometryH>(geometry))->exportToGEOS(ctx);
        // Without GEOS in GDAL the geometry goes over as little-endian WKB.
        const size_t n = size_t(OGR_G_WkbSizeEx(geometry));
        std::vector<unsigned char> wkb(n);
        if (n == 0 || OGR_G_ExportToIsoWkb(geometry, wkbNDR, wkb.data()) != OGRERR_NONE) return nullptr;
        GEOSWKBReader* reader = GEOSWKBReader_create_r(ctx);
        if (!reader) return nullptr;
        GEOSGeometry* out = GEOSWKBReader_read_r(ctx, reader, wkb.data(), n);
        // The geometry read doesn't depend on the reader, so the reader can go at once, also when
        // reading failed and out is null.
        GEOSWKBReader_destroy_r(ctx, reader);
        return out;
    }
    void DestroyGEOSGeometry(void* geosGeometry, void* geosContext) override
    {
        if (geosGeometry && geosContext)
            GEOSGeom_destroy_r(static_cast<GEOSContextHandle_t>(geosContext), static_cast<GEOSGeometry*>(geosGeometry));
    }
    // Borrowed from the feature: it must not go to DestroyGeometry and ends with the next
    // GetNextFeature or GetFeature. CloneGeometry gives a copy that outlives both and that the
    // caller must destroy.
    void* GetGeometry(void* feature) override { return feature ? OGR_F_GetGeometryRef(feature) : nullptr; }
    void* CloneGeometry(void* geometry) override { return geometry ? OGR_G_Clone(geometry) : nullptr; }
    void DestroyGeometry(void* geometry) override
    {
        if (geometry) OGR_G_DestroyGeometry(geometry);
    }
    void* GetGeometrySpatialRef(void* geometry) override
    {
        return geometry ? OGR_G_GetSpatialReference(geometry) : nullptr;
    }
    int32_t GetFeatureExtent(void* feature, double* minX, double* minY, double* maxX, double* maxY) override
    {
        OGRGeometryH g = feature ? OGR_F_GetGeometryRef(feature) : nullptr;
        // Without a geometry the four outputs stay as they were, unlike in GetLayerExtent, which
        // writes them even on failure.
        if (!g) return -1;
        OGREnvelope e;
        OGR_G_GetEnvelope(g, &e);
        PutExtent(e, minX, minY, maxX, maxY);
        return 0;
    }
    // The caller owns the returned reference and frees it with DestroySpatialRef, as with
    // SpatialRefFromEPSG. Text that can't be parsed gives null.
    void* SpatialRefFromMICoordSys(const char* coordSys) override
    {
        if (!coordSys) return nullptr;
        OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
        if (OSRImportFromMICoordSys(srs, coordSys) != OGRERR_NONE) {
            OSRDestroySpatialReference(srs);
            return nullptr;
        }
        return TraditionalOrder(srs);
    }
    void* SpatialRefFromEPSG(int32_t code) override
    {
        OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
        if (OSRImportFromEPSG(srs, code) != OGRERR_NONE) {
            OSRDestroySpatialReference(srs);
            return nullptr;
        }
        return TraditionalOrder(srs);
    }
    void DestroySpatialRef(void* srs) override
    {
        if (srs) OSRDestroySpatialReference(srs);
    }
    void* NewCoordinateTransformation(void* source, void* target) override
    {
        if (!source || !target) return nullptr;
        // Points go in and come out as x east, y north, whatever the systems' own axis order.
        OGRSpatialReferenceH s = OSRClone(source), t = OSRClone(target);
        if (!s || !t) {
            if (s) OSRDestroySpatialReference(s);
            if (t) OSRDestroySpatialReference(t);
            return nullptr;
        }
        // The order is set on the clones, so the caller's own references keep theirs.
        TraditionalOrder(s);
        TraditionalOrder(t);
        OGRCoordinateTransformationH transformation = OCTNewCoordinateTransformation(s, t);
        // The transformation holds its own copies of both systems, so the clones can go even when
        // it was created.
        OSRDestroySpatialReference(s);
        OSRDestroySpatialReference(t);
        return transformation;
    }
    void DestroyCoordinateTransformation(void* transformation) override
    {
        if (transformation) OCTDestroyCoordinateTransformation(transformation);
    }
    // The geometry is changed in place, and 0 means success.
    int32_t TransformGeometry(void* geometry, void* transformation) override
    {
        if (!geometry || !transformation) return OGRERR_FAILURE;
        return OGR_G_Transform(geometry, transformation);
    }
    bool TransformPoints(void* transformation, int32_t count, double* x, double* y, double* z) override
    {
        // The arrays may be null only when count is 0; z may be null for points without height.
        if (!transformation || count < 0 || (count > 0 && (!x || !y))) return false;
        // The results overwrite the input arrays.
        return OCTTransform(transformation, count, x, y, z) != 0;
    }
    void SetProjSearchPath(const char16_t* folder) override
    {
        const std::string path = ToUtf8(folder);
        // GDAL expects a list closed by null and copies it, so the local string may end with this
        // call.
        const char* const paths[] = {path.c_str(), nullptr};
        OSRSetPROJSearchPaths(paths);
    }

private:
    // There is a single buffer, so a second string overwrites the first. Null passes through as
    // null and leaves the buffer alone.
    const char16_t* Keep(const char* utf8)
    {
        if (!utf8) return nullptr;
        m_lastString = ToUtf16(utf8);
        return m_lastString.c_str();
    }
    void DropFeature()
    {
        if (m_feature) OGR_F_Destroy(m_feature);
        // Cleared so that a caller returning early, or the destructor, doesn't destroy the same
        // feature twice.
        m_feature = nullptr;
    }
    // Outputs the caller passes as null are skipped.
    static void PutExtent(const OGREnvelope& e, double* minX, double* minY, double* maxX, double* maxY)
    {
        if (minX) *minX = e.MinX;
        if (minY) *minY = e.MinY;
        if (maxX) *maxX = e.MaxX;
        if (maxY) *maxY = e.MaxY;
    }

    std::vector<uint8_t> m_wkb;
    std::u16string m_lastString;
    OGRFeatureH m_feature = nullptr;
};

GDAL_Bridge_DLL* g_bridge = nullptr;

// Runs when the library is unloaded or the process exits, so bridge pointers held elsewhere are
// invalid from then on.
__attribute__((destructor)) void FreeBridge()
{
    delete g_bridge;
    g_bridge = nullptr;
}

}  // namespace

// The module keeps ownership: each call returns the same object, and callers must not delete it.
// The first call creates it without a lock, so it should be finished before other threads ask for
// the bridge.
extern "C" __attribute__((visibility("default"))) GDAL_Bridge* Get_GDAL_Bridge()
{
    if (!g_bridge) g_bridge = new GDAL_Bridge_DLL;
    return g_bridge;
}
