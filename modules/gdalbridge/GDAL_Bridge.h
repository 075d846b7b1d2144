// The interface of the GDAL bridge module: GDAL/OGR/OSR behind one object of the module, reached
// through its one export "Get_GDAL_Bridge". Handles are GDAL's own, opaque here. Strings cross as
// UTF-16; returned strings and WKB stay valid until the next call of the same kind.
#pragma once
#include <cstdint>

class GDAL_Bridge {
public:
    virtual void* OpenDataset(const char16_t* path, int32_t* layerCount) = 0;
    virtual void CloseDataset(void* dataset) = 0;
    virtual void* GetLayer(void* dataset, int32_t index) = 0;
    virtual const char16_t* GetLayerName(void* layer) = 0;
    virtual void* GetLayerSpatialRef(void* layer) = 0;
    virtual int32_t GetLayerExtent(void* layer, double* minX, double* minY, double* maxX, double* maxY) = 0;
    virtual void ResetReading(void* layer) = 0;
    virtual void* GetNextFeature(void* layer, int64_t* fid) = 0;
    virtual void* GetFeature(void* layer, int64_t fid) = 0;
    virtual int32_t GetFieldCount(void* feature) = 0;
    virtual int32_t GetFieldInfo(void* feature, int32_t index, const char16_t** name, int32_t* type,
                                 bool* isSet) = 0;
    virtual int32_t GetFieldAsInteger(void* feature, int32_t index) = 0;
    virtual int64_t GetFieldAsInteger64(void* feature, int32_t index) = 0;
    virtual double GetFieldAsDouble(void* feature, int32_t index) = 0;
    virtual const char16_t* GetFieldAsString(void* feature, int32_t index) = 0;
    virtual const uint8_t* GetGeometryWkb(void* feature, int32_t* size, int32_t* error) = 0;
    virtual void* GeometryToGEOS(void* geometry, void* geosContext) = 0;
    virtual void DestroyGEOSGeometry(void* geosGeometry, void* geosContext) = 0;
    virtual void* GetGeometry(void* feature) = 0;
    virtual void* CloneGeometry(void* geometry) = 0;
    virtual void DestroyGeometry(void* geometry) = 0;
    virtual void* GetGeometrySpatialRef(void* geometry) = 0;
    virtual int32_t GetFeatureExtent(void* feature, double* minX, double* minY, double* maxX, double* maxY) = 0;
    virtual void* SpatialRefFromMICoordSys(const char* coordSys) = 0;
    virtual void* SpatialRefFromEPSG(int32_t code) = 0;
    virtual void DestroySpatialRef(void* srs) = 0;
    virtual void* NewCoordinateTransformation(void* source, void* target) = 0;
    virtual void DestroyCoordinateTransformation(void* transformation) = 0;
    virtual int32_t TransformGeometry(void* geometry, void* transformation) = 0;
    virtual bool TransformPoints(void* transformation, int32_t count, double* x, double* y, double* z) = 0;
    virtual void SetProjSearchPath(const char16_t* folder) = 0;

    // Field type codes of GetFieldInfo, the engine's column types.
    enum : int32_t { eFieldOther = 0, eFieldInteger = 1, eFieldInteger64 = 2, eFieldReal = 3, eFieldString = 5 };

protected:
    ~GDAL_Bridge() = default;
};

using GetGDALBridgeFn = GDAL_Bridge* (*)();
