// One object of a vector layer as it lives in memory while loaded.
#pragma once
#include "model/geometry/Point2D.h"
#include "model/primitives/VectorObjectStyle.h"
#include "model/primitives/VectorPrimitive.h"
#include "platform/win/WinTypes.h"

#include <QtGlobal>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <new>
#include <vector>

class CAttributes;
class CGisError;
class CMatrix3x3;
class CVectorObjectPool;
class CVectorGeoLayer;
class CVectorObjIndex;
class CVectorObject;
class CVectorRenderer;
struct SMapLayerObjectFilter;
struct SVectorRendererParams;

// A candidate of a hit test with a snap list.
struct SVectorObjectSnapPoint {
    CVectorObjIndex* m_entry = nullptr;
    CVectorGeoLayer* m_layer = nullptr;
    int32_t m_primitive = -1;
    int32_t m_point = -1;  // -1 a text anchor, -2 a text direction point
};

// Parameters and results of the hit tests, filled by the map window in layer coordinates.
struct SVectorObjectPointData {
    CVectorPoint m_point;
    CVectorPoint m_boxMin;
    CVectorPoint m_boxMax;
    C2DPoint m_screenPoint;
    bool m_directionPoints = false;
    const SMapLayerObjectFilter* m_typeFilter = nullptr;
    int32_t m_primitive = -1;
    int32_t m_pointNumber = -1;
    int32_t m_nextPointNumber = -1;
    double m_distance = 1e308;
    CVectorPoint m_nearest;
    std::vector<SVectorObjectSnapPoint>* m_snapList = nullptr;

    bool IsInBox(const CVectorPoint& p) const
    {
        return m_boxMin.x <= p.x && p.x <= m_boxMax.x && m_boxMin.y <= p.y && p.y <= m_boxMax.y;
    }
};

class CVectorObject {
public:
    using SPointData = SVectorObjectPointData;
    using CSnapPoint = SVectorObjectSnapPoint;

    enum : int { FLAG_OWNER_DRAWN = 1, FLAG_ADDED_TO_DB = 2 };
    enum : int { PART_MAP = 1, PART_TAB = 2 };
    enum : int { MAP_RECORD_HEADER = 140, MAP_RECORD_DELETED = 52 };

    int64_t m_uid = 0;
    FILETIME m_modified{};
    uint32_t m_installation = 0;
    uint32_t m_userId = 0;
    int64_t m_previous = 0;
    std::vector<CVectorPrimitive> m_primitives;
    CVectorObjectStyle m_style;
    CAttributes* m_attributes = nullptr;  // owned
    CVectorObjIndex* m_entry = nullptr;
    CVectorGeoLayer* m_layer = nullptr;
    CVectorObject* m_newerInCache = nullptr;
    CVectorObject* m_olderInCache = nullptr;
    int32_t m_accountedSize = 160;
    int32_t m_objectFlags = 0;
    // The layer pool holding this object's record (null: an object of the heap).
    CVectorObjectPool* m_pool = nullptr;

    explicit CVectorObject(CVectorObjIndex* entry = nullptr, CVectorGeoLayer* layer = nullptr);
    CVectorObject(const CVectorObject&) = delete;
    CVectorObject& operator=(const CVectorObject&) = delete;
    virtual ~CVectorObject();
    // An object in a record of pool; `delete` gives the record back.
    static CVectorObject* CreateInPool(CVectorObjectPool* pool, CVectorObjIndex* entry, CVectorGeoLayer* layer);
    static void operator delete(CVectorObject* object, std::destroying_delete_t);

    int GetPrimitivesCount() const { return int(m_primitives.size()); }
    CVectorPrimitive* GetPrimitive(int i) { return &m_primitives[size_t(i)]; }
    void CreatePrimitives(int n);
    void FreePrimitives() { m_primitives.clear(); }
    // what: 1 primitives, 2 the attribute row.
    CVectorObject* CreateCopy(int what, bool clearDatabaseFlag) const;
    bool operator==(const CVectorObject& other) const;
    bool operator!=(const CVectorObject& other) const { return !(*this == other); }

    int GetObjectType() const;
    int GetPartsCount(int typeMask) const;
    int GetObjectFlags() const { return m_objectFlags; }
    int GetMemorySize() const;
    // Bytes the allocator holds for this object: its record, primitives, points and row (arrays
    // by their length: spare room a reused buffer keeps beyond it is not counted).
    int64_t GetHeldSize() const;
    // The figure the object cache counts: what the allocator holds for an object of a layer
    // pool, GetMemorySize for the others.
    int GetCacheSize() const { return m_pool ? int(std::min<int64_t>(GetHeldSize(), INT32_MAX)) : GetMemorySize(); }

    // Record codec of ".geomap" (type 1).
    int64_t GetMapFileSize() const;
    void WriteToFileFormat(char* record, int size) const;
    void WriteToFileFormatDeleted(char* record) const;
    // Reads a record of length bytes; position names it in messages (error 4 or 5).
    CGisError* ReadFromFileFormat(const char* record, qsizetype length, int64_t position = 0);

    // Mark operations: every change of a loaded object goes through these.
    CGisError* MarkMapAsModified(void* source);
    CGisError* MarkTabAsModified(void* source);
    CGisError* SetObjectFlags(int set, int clear, void* source);
    CGisError* MarkAsAddedToDB(bool added);
    CGisError* DeleteMapData(void* source);
    CGisError* DeleteTabData(void* source);

    CGisError* DisplaceBy(double dx, double dy, void* source);
    CGisError* ProcessByMatrix(const CMatrix3x3* matrix, void* source, CVectorRenderer* renderer);
    CGisError* InsertPointBeforePoint(int p, int k, int n, const CVectorPoint& point, void* source);
    template <class TTransformer>
    void ProcessByTransformer(TTransformer* transformer, CVectorRenderer* renderer)
    {
        for (CVectorPrimitive& primitive : m_primitives) primitive.ProcessByTransformer(transformer, renderer);
    }

    // Hit tests.
    bool CanBeSelectedAtPoint(SPointData* data, CVectorRenderer* renderer, SVectorRendererParams* params);
    bool IsNearPoint(SPointData* data);
    bool IsNearLine(SPointData* data, bool vertices);

private:
    void StampNow(FILETIME& time, uint32_t& installation, uint32_t& userId) const;
    void MarkLayer(uint32_t bit, void* source);
    void MarkLayerModifiedOnly(uint32_t bit);
};
