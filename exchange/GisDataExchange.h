// The exchange hub: import and export of whole layers.
#pragma once
#include <QString>
#include <cstdint>

class CVectorObjectStyle;

class CGisDataExchange {
public:
    // Part flags of the style export.
    enum : int { STYLE_LINE = 1, STYLE_POLYGON = 2, STYLE_POINT = 4 };

    // The MIF style clauses of an object style for the parts named by the flags.
    static QString ExportLayerToMif_ExportStyle(const CVectorObjectStyle* style, int parts);
    // The same into a 16-bit buffer of size characters (zero-terminated, cut to fit).
    static void ExportLayerToMif_ExportStyleUS(uint16_t* buffer, int size, const CVectorObjectStyle* style, int parts);
};
