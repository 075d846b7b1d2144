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
        // Whether the editor's row of this field is selected; only the editor uses it.
        bool m_selected = false;
    };
    using SModifyField = SField;

    std::vector<SField> m_fields;
    // The layer's description when the structure was made (no columns for a new layer).
    CAttrsDescription m_oldDescription;
    bool m_hasGeometry = false;
    // Null for a layer still to be created.
    CVectorGeoLayer* m_layer = nullptr;
    CGeoProjectionNamed m_projection;

    // No columns, the default system, no geometry.
    CModifyAttrStructure() = default;
    // The layer's columns (each from itself), description, system and geometry flag.
    explicit CModifyAttrStructure(CVectorGeoLayer* layer);

    int GetFieldsCount() const { return int(m_fields.size()); }
    // Columns of the new structure with their row layout, stamped with the time, the
    // installation and the user when there is at least one column.
    void CreateAttrDescription(CAttrsDescription* description) const;
    // Per new column the number of the current column it comes from, or -1.
    void CreateSourceColumnNumbersArray(std::vector<int>& numbers) const;
};
