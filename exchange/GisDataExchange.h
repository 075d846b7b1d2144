// The exchange hub: import and export of whole layers.
#pragma once
#include <QString>
#include <cstdint>
#include <vector>

class CGisError;
class CStyleCatalogElementLine;
class CVectorObjectStyle;

class CGisDataExchange {
public:
    // Part flags of the style export.
    enum : int { STYLE_LINE = 1, STYLE_POLYGON = 2, STYLE_POINT = 4 };

    // The MIF style clauses of an object style for the parts named by the flags.
    static QString ExportLayerToMif_ExportStyle(const CVectorObjectStyle* style, int parts);
    // The same into a 16-bit buffer of size characters (zero-terminated, cut to fit).
    static void ExportLayerToMif_ExportStyleUS(uint16_t* buffer, int size, const CVectorObjectStyle* style, int parts);

    // Translates line-style language text, appending one new line element per completed style
    // (the caller owns them). The empty string on success, else the first error's text; the
    // styles completed before the error stay in the list.
    static QString ImportLineStylesFromString(const QString& text, std::vector<CStyleCatalogElementLine*>* styles);
    // The same with the error text as error 3.
    static CGisError* ImportLineStylesFromStringGisError(const QString& text,
                                                         std::vector<CStyleCatalogElementLine*>* styles);
};
