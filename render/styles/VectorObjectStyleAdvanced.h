// A combined style: the symbol, line, polygon and text parts collected from a set of objects,
// with a flag for every word the objects disagreed on, catalog references by GUID and
// attribute assignments written into the objects when the style is applied.
#pragma once
#include "model/primitives/MapLayerTextRestyle.h"
#include "model/primitives/TextPrimitive.h"
#include "model/primitives/VectorObjectStyle.h"
#include "model/primitives/VectorObjectStyleMixed.h"
#include "platform/win/WinTypes.h"
#include "render/styles/StyleCatalogElement.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class CGisError;
class CStyleCatalog;
class CVectorMapLayer;
class CUserStyleCatalogArray;
class CUndoInstance;
class CVectorGeoLayer;
class CVectorObject;
class CVectorRenderer;

class CVectorObjectStyleAdvanced : public CVectorObjectStyle {
public:
    // Part flags.
    enum : uint32_t { PART_SYMBOL = 1, PART_LINE_PART = 2, PART_POLYGON_PART = 4, PART_TEXT = 8 };
    // The four catalog references.
    enum : int { REF_SYMBOL = 0, REF_LINE = 1, REF_OUTLINE = 2, REF_FILL = 3, REF_COUNT = 4 };
    // Type code of a user-catalog element named by a GUID pair.
    enum : uint32_t { TYPE_USER_CATALOG = 255 };
    enum { RECORD_HEAD_SIZE = 276, OLD_RECORD_HEAD_SIZE = 268 };

    struct SCatalogRef {
        GUID m_catalogGuid;
        GUID m_elementGuid;
        std::unique_ptr<CStyleCatalogElement> m_copy;  // private copy, may be null
    };

    CTextPrimitive m_textStyle;  // only its style words and font face are used
    CVectorObjectStyleMixed m_mixed;
    uint32_t m_parts = 0;
    QString m_name;
    QString m_assignText;  // "field = value" lines
    bool m_shown = true;
    // Resolved assignments for one layer.
    std::vector<int> m_attrColumns;
    QStringList m_attrValues;
    SCatalogRef m_refs[REF_COUNT];

    CVectorObjectStyleAdvanced();
    virtual ~CVectorObjectStyleAdvanced();
    CVectorObjectStyleAdvanced(const CVectorObjectStyleAdvanced& other) : CVectorObjectStyle() { *this = other; }
    CVectorObjectStyleAdvanced& operator=(const CVectorObjectStyleAdvanced& other);

    void Reset();
    void ClearCache();
    int GetStylesCount() const;

    // Merging. The catalog is the layer's own (may be null); it resolves layer-catalog references.
    void AddStyle(const CVectorObjectStyle& style, int parts, CStyleCatalog* layerCatalog);
    void AddTextStyle(const CTextPrimitive* text);
    void AddTextRestyleStyle(const SMapLayerTextRestyle& restyle);
    // The seven text re-style values of a map-layer entry.
    void AddTextRestyleStyle(const CVectorMapLayer* entry);
    // The primitives' types name the parts; texts merge their styles.
    void AddPrimitivesStyle(const CVectorPrimitive* primitives, int count, const CVectorObjectStyle& style,
                            CStyleCatalog* layerCatalog);

    // The same through objects and layers (a layer's catalog is its private one).
    void AddObjectStyle(CVectorObject* object);
    void AddStyle(const CVectorObjectStyle* style, int parts, CVectorGeoLayer* layer);
    bool InitAttrsForLayer(CVectorGeoLayer* layer);
    // Texts laid out again through the renderer (may be null) when their layout changed; the
    // assignments are written with the source and the undo instance. True when the object's
    // style or a text changed.
    bool ApplyStyle(CVectorObject* object, CVectorRenderer* renderer, void* source, CUndoInstance* undo);
    bool ApplyStyle(CVectorObjectStyle* style, int parts, CVectorGeoLayer* layer);
    void ConvertUserStyleToLayerStyleIfPossible(CVectorGeoLayer* layer);
    // From the engine's user catalogs.
    void UpdateCache();

    // Resolves the assignment text against a layer's columns (lookup by name, -1 unknown).
    bool InitAttrs(const std::function<int(const QString&)>& columnByName, int columnCount);

    // Applies the parts to a style record; user-catalog references become references into the
    // layer's catalog (elements appended there when missing). True when a word changed.
    bool ApplyStyle(CVectorObjectStyle* style, int parts, CStyleCatalog* layerCatalog);
    // The text part onto one text; `layoutChanged` tells whether it must be laid out again.
    bool ApplyTextStyle(CTextPrimitive* text, bool* layoutChanged) const;

    // Refreshes the private copies of user-catalog references from the user catalogs.
    void UpdateCache(const CUserStyleCatalogArray* userCatalogs);
    // User-catalog references become layer-catalog references where the layer holds the element.
    void ConvertUserStyleToLayerStyleIfPossible(const CStyleCatalog* layerCatalog);

    int64_t GetFileSize() const;
    void SaveToBuffer(char*& cursor) const;
    // Reads one record within [cursor, end), in either layout; the cursor ends after the record.
    CGisError* LoadFromBuffer(const char*& cursor, const char* end);

    // The process-wide remembered layer-catalog index of each reference kind.
    static int sm_rememberedIndex[REF_COUNT];
};
