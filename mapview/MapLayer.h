// Map-layer entries: what one map shows of one data layer (name, tree level, visibility,
// scale range, per-kind display settings), their copies and their "Layer" XML elements.
#pragma once
#include "model/objects/ObjectHooks.h"
#include "model/primitives/MapLayerTextRestyle.h"
#include "model/primitives/TextPrimitive.h"
#include "model/primitives/VectorObjectStyle.h"

#include <QString>
#include <cstdint>

class CGeoLayer;
class CVectorGeoLayer;
class CVectorObjectStyleMixed;
struct _tagXMLNode;
struct SGisFrameXMLParams;

class CMapLayer {
public:
    enum EKind : int32_t { KIND_PLAIN = 0, KIND_VECTOR = 1, KIND_RASTER = 2, KIND_THEMATIC = 4, KIND_GROUP = 10 };

    bool m_show = true;
    CGeoLayer* m_layer = nullptr;  // not owned; null for a folder
    QString m_name;
    int32_t m_mapTreeLevel = 0;
    double m_minimalDisplayScale = 0;
    double m_maximalDisplayScale = 0;
    bool m_visibleInLastDraw = true;
    bool m_visibleShownInTree = true;
    int32_t m_kind = KIND_PLAIN;

    CMapLayer() { Init(nullptr); }
    CMapLayer(const CMapLayer&) = delete;
    CMapLayer& operator=(const CMapLayer&) = delete;
    virtual ~CMapLayer() = default;

    // The run-time class name written as the "type" attribute.
    virtual const char16_t* GetRuntimeClassName() const { return u"CMapLayer"; }
    void Init(CGeoLayer* layer);
    int32_t GetKind() const { return m_kind; }

    // Copies this entry's settings into target (a fresh entry of this class over the same
    // data layer when target is null) and returns it.
    virtual CMapLayer* Clone(CMapLayer* target) const;

    // Fills one "Layer" element.
    void ExportAsXML(_tagXMLNode* layerNode, SGisFrameXMLParams* params) const;
    // The entry of the class named by "type", imported; null for a class that is not a
    // map-layer class or an import that fails.
    static CMapLayer* CreateFromXML(_tagXMLNode* layerNode, SGisFrameXMLParams* params);
    // A default-constructed entry of a registered class, or null.
    static CMapLayer* CreateByClassName(QStringView name);
    virtual bool ImportFromXML(_tagXMLNode* layerNode, SGisFrameXMLParams* params);

    // "%.12lg,%.12lg" and its reading ("%lg,%lg"; false unless both numbers scan).
    static QString FormatPair(double x, double y);
    static bool ParsePair(const QString& text, double& x, double& y);

protected:
    virtual void AppendXML(_tagXMLNode* layerNode, SGisFrameXMLParams* params) const {}
    // Base part of Clone.
    void CopyBaseTo(CMapLayer* target) const;
};

// An entry over a vector or query layer. The object filter of the hit tests (drawn types and
// re-style style) is the entry itself.
class CVectorMapLayer : public CMapLayer, public SMapLayerObjectFilter {
public:
    CVectorGeoLayer* m_vectorLayer = nullptr;
    bool m_selectable = true;
    bool m_readOnly = false;
    bool m_showNodes = false;
    uint32_t m_nodesColor = 0xFF008000;
    int32_t m_nodesSize = 2;
    bool m_showUniStyles = true;
    bool m_attributesUsedInDrawing = false;
    // m_objectRestyleStyle, m_objectTypesToDraw and m_objectTypesToRestyle: the filter base.
    uint32_t m_textFillColor = 0xFF000000;
    uint32_t m_textBackgroundColor = 0x00808080;
    uint32_t m_textOutlineColor = 0x00808080;
    float m_textOutlineWidth = 1.0f;
    uint32_t m_textShadowColor = 0;
    float m_textShadowAngle = -0.7853982f;
    float m_textShadowDistance = -0.07f;
    uint32_t m_textFullRestyleFlags = 0;
    QString m_textFontFace = QStringLiteral("Arial");
    double m_textSize = -1.0;
    uint32_t m_textFlags = 0;
    float m_textLineSpacing = 1.0f;
    int32_t m_labelingMode = 0;
    uint32_t m_labelingFlags = 0;
    QString m_labelingText;
    CTextPrimitive m_labelingStyle;
    double m_labelingHeight = -10.0;
    double m_labelingMinScale = 0;
    double m_labelingMaxScale = 0;
    double m_labelingMoveX = 0;
    double m_labelingMoveY = 0;

    CVectorMapLayer() { Init(nullptr); }
    const char16_t* GetRuntimeClassName() const override { return u"CVectorMapLayer"; }
    // Null when allocation fails.
    static CVectorMapLayer* sCreate(CVectorGeoLayer* layer);
    void Init(CVectorGeoLayer* layer);

    CMapLayer* Clone(CMapLayer* target) const override;
    bool ImportFromXML(_tagXMLNode* layerNode, SGisFrameXMLParams* params) override;

    void CopyTextStyleFrom(const CTextPrimitive* text);
    void CopyTextStyleFrom(const CTextPrimitive* text, const CVectorObjectStyleMixed* mixed);
    // The seven text re-style values as one record.
    SMapLayerTextRestyle GetTextRestyle() const;
    const SMapLayerObjectFilter* GetObjectFilter() const { return this; }

protected:
    void AppendXML(_tagXMLNode* layerNode, SGisFrameXMLParams* params) const override;
    void CopyVectorTo(CVectorMapLayer* target) const;
};

// A folder of the layer tree; has no data layer and is never drawn.
class CGroupMapLayer : public CMapLayer {
public:
    bool m_expanded = true;

    CGroupMapLayer() { m_kind = KIND_GROUP; }
    const char16_t* GetRuntimeClassName() const override { return u"CGroupMapLayer"; }
    static CGroupMapLayer* sCreate();
    static CGroupMapLayer* CreateObject() { return sCreate(); }

    CMapLayer* Clone(CMapLayer* target) const override;
    bool ImportFromXML(_tagXMLNode* layerNode, SGisFrameXMLParams* params) override;

protected:
    void AppendXML(_tagXMLNode* layerNode, SGisFrameXMLParams* params) const override;
};

// The closed registry of entry classes by run-time class name. Classes of other subsystems
// (thematic and raster entries) add their factory here.
struct SMapLayerClassRegistry {
    using Factory = CMapLayer* (*)();
    static void Register(const QString& name, Factory factory);
    static Factory Find(QStringView name);
};
