// What the styles ask of a vector layer beyond its columns: its private style catalog and the
// writing of a cell from text. The layer code installs these; null means the layer has none.
#pragma once
#include <QString>

class CGisError;
class CStyleCatalog;
class CSymbolCatalogLookup;
class CUndoInstance;
class CVectorGeoLayer;
class CVectorObject;

struct SStyleLayerLink {
    static CStyleCatalog* (*sm_getStyleCatalog)(CVectorGeoLayer* layer);
    // The layer's UpdateAttrValueAsString: with checkOnly nothing is written and `accepted`
    // tells whether the text suits the column.
    static CGisError* (*sm_updateAttrValueAsString)(CVectorGeoLayer* layer, CVectorObject* object, int column,
                                                    const QString& text, bool checkOnly, bool* accepted,
                                                    void* source, CUndoInstance* undo);

    static CStyleCatalog* GetStyleCatalog(CVectorGeoLayer* layer)
    {
        return layer && sm_getStyleCatalog ? sm_getStyleCatalog(layer) : nullptr;
    }
};

// The catalogs' answer to the object model's symbol extents.
CSymbolCatalogLookup* GetStyleSymbolLookup();
