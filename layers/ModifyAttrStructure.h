// An edited attribute structure of a vector layer: the new columns, each with the number of
// the current column it comes from (-1 for a new one), the geometry flag and the system.
#pragma once
#include "model/attrs/AttrsDescription.h"
#include "model/proj/GeoProjection.h"

#include <vector>

class CVectorGeoLayer;

class CModifyAttrStructure {
public:
    struct SField {
        CAttrField m_field;
        int m_sourceColumn = -1;
    };

    std::vector<SField> m_fields;
    bool m_hasGeometry = false;
    CGeoProjectionNamed m_projection;

    // No columns, the default system, no geometry.
    CModifyAttrStructure() = default;
    // The layer's columns (each from itself), system and geometry flag.
    explicit CModifyAttrStructure(const CVectorGeoLayer* layer);

    int GetFieldsCount() const { return int(m_fields.size()); }
    // Columns of the new structure with their row layout.
    void CreateAttrDescription(CAttrsDescription* description) const;
    // Per new column the number of the current column it comes from, or -1.
    void CreateSourceColumnNumbersArray(std::vector<int>& numbers) const;
};
