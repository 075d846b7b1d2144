// What the undo history needs of a query layer's rows: per source layer, one entry per row.
// Query layers implement it beside CVectorGeoLayer.
#pragma once
#include <cstdint>

class CVectorGeoLayer;
class CVectorObjIndex;

class CQueryLayerRows {
public:
    virtual ~CQueryLayerRows() = default;
    virtual int GetSourceCount() const = 0;
    virtual CVectorGeoLayer* GetSourceLayer(int source) const = 0;
    virtual int GetRowCount(int source) const = 0;
    // Null for an excluded row.
    virtual CVectorObjIndex* GetRowEntry(int source, int row) const = 0;
    virtual void SetRowEntry(int source, int row, CVectorObjIndex* entry) = 0;
    // True when the row refers to objects.
    virtual bool VerifyRecord(int row) const = 0;
    // The source layer the query currently reads (null when none).
    virtual CVectorGeoLayer* GetCurrentSourceLayer() const = 0;
};
