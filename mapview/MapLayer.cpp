/*
 * Implements the entries of a map's layer list: plain, vector and group entries with their
 * defaults, copying and XML form. On export the base class writes the class name and the common
 * values, then calls AppendXML for what the derived class adds. On import CreateFromXML reads that
 * name, gets an empty entry from the class registry and lets its ImportFromXML fill it. Element
 * names must therefore agree between the two directions. Copies share the layer pointer; the layer
 * itself is not duplicated.
 */
#include "mapview/MapLayer.h"

#include "foundation/xml/XmlNode.h"
#include "layers/GeoLayer.h"
#include "layers/VectorGeoLayer.h"
#include "model/primitives/VectorObjectStyleMixed.h"

#include <QHash>
#include <new>

using namespace Qt::StringLiterals;

// ---- Registry ------------------------------------------------------------------------------

namespace {

// The factories return null when memory runs out, and CreateByClassName passes that on just like
// an unknown name.
CMapLayer* NewPlain() { return new (std::nothrow) CMapLayer; }
CMapLayer* NewVector() { return new (std::nothrow) CVectorMapLayer; }
CMapLayer* NewGroup() { return new (std::nothrow) CGroupMapLayer; }

// The table is a local static, built on first use with the built-in classes already in it.
// Registration is thus possible even while other static objects are still being constructed.
QHash<QString, SMapLayerClassRegistry::Factory>& Registry()
{
    static QHash<QString, SMapLayerClassRegistry::Factory> table{
        {u"CMapLayer"_s, &NewPlain},
        {u"CVectorMapLayer"_s, &NewVector},
        {u"CGroupMapLayer"_s, &NewGroup},
    };
    return table;
}

}  // namespace

// Registering a known name replaces its factory, also for the built-in classes. A null factory
// removes the name, after which entries of that type can no longer be imported.
void SMapLayerClassRegistry::Register(const QString& name, Factory factory)
{
    if (factory) Registry().insert(name, factory);
    else Registry().remove(name);
}

SMapLayerClassRegistry::Factory SMapLayerClassRegistry::Find(QStringView name)
{
    return Registry().value(name.toString(), nullptr);
}

// ---- CMapLayer -----------------------------------------------------------------------------

void CMapLayer::Init(CGeoLayer* layer)
{
    m_show = true;
    m_layer = layer;
    // An entry without a layer still gets a name to show.
    m_name = layer ? layer->m_name : u"Layer"_s;
    m_mapTreeLevel = 0;
    m_minimalDisplayScale = 0;
    m_maximalDisplayScale = 0;
    m_visibleInLastDraw = true;
    m_visibleShownInTree = true;
    // CVectorMapLayer::Init calls this method first and then sets its own kind, so the order of
    // those two steps matters.
    m_kind = KIND_PLAIN;
}

// The kind and the two visibility states are left alone. A target of another class therefore keeps
// its own kind, and what the last drawing found is not carried over to a copy.
void CMapLayer::CopyBaseTo(CMapLayer* target) const
{
    target->m_show = m_show;
    target->m_layer = m_layer;
    target->m_name = m_name;
    target->m_mapTreeLevel = m_mapTreeLevel;
    target->m_minimalDisplayScale = m_minimalDisplayScale;
    target->m_maximalDisplayScale = m_maximalDisplayScale;
}

// With a target given, its common values are overwritten and the same pointer is returned. A new
// entry goes through Init first, so the fields CopyBaseTo skips have their defaults.
CMapLayer* CMapLayer::Clone(CMapLayer* target) const
{
    if (!target) {
        target = new (std::nothrow) CMapLayer;
        if (!target) return nullptr;
        target->Init(m_layer);
    }
    CopyBaseTo(target);
    return target;
}

void CMapLayer::ExportAsXML(_tagXMLNode* layerNode, SGisFrameXMLParams* params) const
{
    if (!layerNode) return;
    // Import looks this name up in the registry, so it must be the one the class is registered
    // under.
    layerNode->AppendAttr(u"type"_s, QString::fromUtf16(GetRuntimeClassName()));
    // The element is written even without a layer and then stays empty.
    _tagXMLNode* base = layerNode->AppendChild(u"BaseLayer"_s, QString());
    if (m_layer) m_layer->ExportAsXMLForReference(base, params);
    layerNode->AppendChild(u"Name"_s, m_name);
    layerNode->AppendChildInt(u"MapTreeLevel", m_mapTreeLevel);
    layerNode->AppendChildBool(u"Show", m_show);
    layerNode->AppendChildDouble(u"MinimalDisplayScale", m_minimalDisplayScale);
    layerNode->AppendChildDouble(u"MaximalDisplayScale", m_maximalDisplayScale);
    // Comes last, so what a derived class adds follows the common elements.
    AppendXML(layerNode, params);
}

// Writes up to 12 significant digits with a decimal point whatever the user's locale, so the comma
// can serve as separator: 1.5 and -2 become "1.5,-2".
QString CMapLayer::FormatPair(double x, double y)
{
    return QString::number(x, 'g', 12) + u',' + QString::number(y, 'g', 12);
}

// Splits at the first comma and accepts spaces round the numbers. The outputs are written only
// when both halves are valid: "1.5, 2" is read, while "1,5,2" fails because "5,2" is no number,
// and x and y keep their values.
bool CMapLayer::ParsePair(const QString& text, double& x, double& y)
{
    const qsizetype comma = text.indexOf(u',');
    if (comma < 0) return false;
    bool okX = false, okY = false;
    const double a = text.left(comma).trimmed().toDouble(&okX);
    const double b = text.mid(comma + 1).trimmed().toDouble(&okY);
    if (!okX || !okY) return false;
    x = a;
    y = b;
    return true;
}

CMapLayer* CMapLayer::CreateByClassName(QStringView name)
{
    SMapLayerClassRegistry::Factory factory = SMapLayerClassRegistry::Find(name);
    return factory ? factory() : nullptr;
}

// Returns null if the node, its type attribute or a factory for the type is missing, or if the
// import fails. Otherwise the caller receives the new entry.
CMapLayer* CMapLayer::CreateFromXML(_tagXMLNode* layerNode, SGisFrameXMLParams* params)
{
    if (!layerNode) return nullptr;
    const QString* type = layerNode->GetAttrValue(u"type");
    if (!type) return nullptr;
    CMapLayer* entry = CreateByClassName(*type);
    if (!entry) return nullptr;
    // The entry may be half filled when the import refuses, so it is deleted here and not handed
    // out.
    if (!entry->ImportFromXML(layerNode, params)) {
        delete entry;
        return nullptr;
    }
    return entry;
}

// Needs a valid node. It succeeds even when no layer could be opened and leaves m_layer null;
// whether that is acceptable is for the derived class to decide.
bool CMapLayer::ImportFromXML(_tagXMLNode* layerNode, SGisFrameXMLParams* params)
{
    _tagXMLNode* base = layerNode->GetChild(u"BaseLayer");
    m_layer = base ? CGeoLayer::OpenFromXML(base, params) : nullptr;
    // Cleared first, so the result does not depend on a name the entry had before.
    m_name.clear();
    layerNode->LoadChildValue(u"Name", m_name);
    m_mapTreeLevel = layerNode->GetChildValueInt(u"MapTreeLevel", 0);
    m_show = layerNode->GetChildValueBool(u"Show");
    layerNode->LoadChildValueDouble(u"MinimalDisplayScale", m_minimalDisplayScale);
    layerNode->LoadChildValueDouble(u"MaximalDisplayScale", m_maximalDisplayScale);
    return true;
}

// ---- CVectorMapLayer -----------------------------------------------------------------------

CVectorMapLayer* CVectorMapLayer::sCreate(CVectorGeoLayer* layer)
{
    // Returns null when memory runs out; otherwise the entry already has its defaults and its
    // layer.
    auto* entry = new (std::nothrow) CVectorMapLayer;
    if (entry) entry->Init(layer);
    return entry;
}

void CVectorMapLayer::Init(CVectorGeoLayer* layer)
{
    // The base part must come first, because it sets the plain kind that the next line replaces.
    CMapLayer::Init(layer);
    m_kind = KIND_VECTOR;
    // The same layer is held twice, here with its own type and in m_layer as the base type. The
    // two pointers have to change together.
    m_vectorLayer = layer;
    m_selectable = true;
    // A read-only layer starts with a read-only entry. Without a layer the entry is editable.
    m_readOnly = layer ? layer->m_readOnly : false;
    m_showNodes = false;
    m_nodesColor = 0xFF008000;
    m_nodesSize = 2;
    m_showUniStyles = true;
    m_attributesUsedInDrawing = false;
    m_objectRestyleStyle = CVectorObjectStyle();
    m_objectTypesToDraw = 15;
    m_objectTypesToRestyle = 0;
    m_textFillColor = 0xFF000000;
    m_textBackgroundColor = 0x00808080;
    m_textOutlineColor = 0x00808080;
    m_textOutlineWidth = 1.0f;
    m_textShadowColor = 0;
    m_textShadowAngle = -0.7853982f;
    m_textShadowDistance = -0.07f;
    m_textFullRestyleFlags = 0;
    m_textFontFace = u"Arial"_s;
    m_textSize = -1.0;
    m_textFlags = 0;
    m_textLineSpacing = 1.0f;
    m_labelingMode = 0;
    m_labelingFlags = 0;
    m_labelingText.clear();
    m_labelingStyle = CTextPrimitive();
    // Set after the line above, since that assignment resets the whole labelling style, flags
    // included.
    m_labelingStyle.m_textFlags = 0x50;
    m_labelingHeight = -10.0;
    m_labelingMinScale = 0;
    m_labelingMaxScale = 0;
    m_labelingMoveX = 0;
    m_labelingMoveY = 0;
}

void CVectorMapLayer::CopyVectorTo(CVectorMapLayer* t) const
{
    // Copies the base part itself, which is why Clone calls either this method or CopyBaseTo, not
    // both.
    CopyBaseTo(t);
    t->m_vectorLayer = m_vectorLayer;
    t->m_selectable = m_selectable;
    t->m_readOnly = m_readOnly;
    t->m_showNodes = m_showNodes;
    t->m_nodesColor = m_nodesColor;
    t->m_nodesSize = m_nodesSize;
    t->m_showUniStyles = m_showUniStyles;
    t->m_objectRestyleStyle = m_objectRestyleStyle;
    t->m_objectTypesToDraw = m_objectTypesToDraw;
    t->m_objectTypesToRestyle = m_objectTypesToRestyle;
    t->m_textFillColor = m_textFillColor;
    t->m_textBackgroundColor = m_textBackgroundColor;
    t->m_textOutlineColor = m_textOutlineColor;
    t->m_textOutlineWidth = m_textOutlineWidth;
    t->m_textShadowColor = m_textShadowColor;
    t->m_textShadowAngle = m_textShadowAngle;
    t->m_textShadowDistance = m_textShadowDistance;
    t->m_textFullRestyleFlags = m_textFullRestyleFlags;
    t->m_textFontFace = m_textFontFace;
    t->m_textSize = m_textSize;
    t->m_textFlags = m_textFlags;
    t->m_textLineSpacing = m_textLineSpacing;
    t->m_labelingMode = m_labelingMode;
    t->m_labelingFlags = m_labelingFlags;
    t->m_labelingHeight = m_labelingHeight;
    t->m_labelingText = m_labelingText;
    t->m_labelingMinScale = m_labelingMinScale;
    t->m_labelingMaxScale = m_labelingMaxScale;
    // Labels take over the style through CopyStyleFrom, while their text is a separate field
    // copied above.
    t->m_labelingStyle.CopyStyleFrom(m_labelingStyle);
}

// The type of the target decides how much is copied. A vector entry receives the vector settings
// too, any other kind just the common values.
CMapLayer* CVectorMapLayer::Clone(CMapLayer* target) const
{
    if (!target) {
        target = sCreate(m_vectorLayer);
        if (!target) return nullptr;
    }
    if (auto* vector = dynamic_cast<CVectorMapLayer*>(target)) CopyVectorTo(vector);
    else CopyBaseTo(target);
    return target;
}

// Passing no mixed flags means that the full set of properties is taken over.
void CVectorMapLayer::CopyTextStyleFrom(const CTextPrimitive* text)
{
    CopyTextStyleFrom(text, nullptr);
}

// Takes the text colours, outline and shadow into the entry. A flag set in mixed leaves that
// property as it is: with only the fill colour flagged, m_textFillColor stays and the other six
// are copied. A null text changes nothing.
void CVectorMapLayer::CopyTextStyleFrom(const CTextPrimitive* text, const CVectorObjectStyleMixed* mixed)
{
    if (!text) return;
    using M = CVectorObjectStyleMixed;
    // Without a mixed style the answer is yes for every property; otherwise a set flag blocks the
    // copy.
    auto take = [mixed](int flag) { return !mixed || !mixed->m_flags[flag]; };
    if (take(M::TEXT_FILL_COLOR)) m_textFillColor = text->m_fillColor;
    if (take(M::TEXT_BACKGROUND_COLOR)) m_textBackgroundColor = text->m_backgroundColor;
    if (take(M::TEXT_OUTLINE_COLOR)) m_textOutlineColor = text->m_outlineColor;
    if (take(M::TEXT_OUTLINE_WIDTH)) m_textOutlineWidth = text->m_outlineWidth;
    if (take(M::TEXT_SHADOW_COLOR)) m_textShadowColor = text->m_shadowColor;
    if (take(M::TEXT_SHADOW_ANGLE)) m_textShadowAngle = text->m_shadowAngle;
    if (take(M::TEXT_SHADOW_DISTANCE)) m_textShadowDistance = text->m_shadowDistance;
}

// Returns the same seven properties that CopyTextStyleFrom fills, as copies. Later changes to the
// entry do not reach a result already handed out.
SMapLayerTextRestyle CVectorMapLayer::GetTextRestyle() const
{
    SMapLayerTextRestyle r;
    r.m_fillColor = m_textFillColor;
    r.m_backgroundColor = m_textBackgroundColor;
    r.m_outlineColor = m_textOutlineColor;
    r.m_outlineWidth = m_textOutlineWidth;
    r.m_shadowColor = m_textShadowColor;
    r.m_shadowAngle = m_textShadowAngle;
    r.m_shadowDistance = m_textShadowDistance;
    return r;
}

// Called by ExportAsXML after the common elements. ImportFromXML looks the values up by these
// names, so a name changed here must be changed there as well, and documents saved earlier would
// lose the value.
void CVectorMapLayer::AppendXML(_tagXMLNode* node, SGisFrameXMLParams*) const
{
    node->AppendChildBool(u"Selectable", m_selectable);
    node->AppendChildBool(u"ReadOnly", m_readOnly);
    node->AppendChildBool(u"ShowNodes", m_showNodes);
    node->AppendChildHex(u"ObjectTypesToDraw", m_objectTypesToDraw);
    node->AppendChildHex(u"ObjectTypesToRestyle", m_objectTypesToRestyle);
    // The node size is an attribute of the colour element, not an element of its own, and is read
    // back from there.
    _tagXMLNode* nodes = node->AppendChildHex(u"NodesColor", m_nodesColor);
    nodes->AppendAttrUInt(u"nodesSize", unsigned(m_nodesSize));
    _tagXMLNode* restyle = node->AppendChild(u"ObjectRestyleStyle"_s, QString());
    restyle->AppendAttrBool(u"showUniStyles", m_showUniStyles);
    m_objectRestyleStyle.ExportAsXML(restyle);
    node->AppendChildHex(u"TextFillColor", m_textFillColor);
    node->AppendChildHex(u"TextBackgroundColor", m_textBackgroundColor);
    node->AppendChildHex(u"TextOutlineColor", m_textOutlineColor);
    node->AppendChildFloat(u"TextOutlineWidth", m_textOutlineWidth);
    node->AppendChildHex(u"TextShadowColor", m_textShadowColor);
    node->AppendChildFloat(u"TextShadowAngle", m_textShadowAngle);
    node->AppendChildFloat(u"TextShadowDistance", m_textShadowDistance);
    node->AppendChildHex(u"TextFullRestyleFlags", m_textFullRestyleFlags);
    node->AppendChild(u"TextFontFace"_s, m_textFontFace);
    node->AppendChildDouble(u"TextSize", m_textSize);
    node->AppendChildHex(u"TextFlags", m_textFlags);
    node->AppendChildFloat(u"TextLineSpacing", m_textLineSpacing);
    // The labelling settings share one element: mode and flags as attributes, the rest as
    // children. If the element is missing on import, the whole group is skipped.
    _tagXMLNode* labeling = node->AppendChild(u"Labeling"_s, QString());
    labeling->AppendAttrInt(u"mode", m_labelingMode);
    labeling->AppendAttrUInt(u"flags", m_labelingFlags);
    labeling->AppendChildDouble(u"Height", m_labelingHeight);
    labeling->AppendChild(u"Text"_s, m_labelingText);
    labeling->AppendChildDouble(u"MinScale", m_labelingMinScale);
    labeling->AppendChildDouble(u"MaxScale", m_labelingMaxScale);
    // Both offsets go into one string, which ParsePair takes apart again.
    labeling->AppendChild(u"Move"_s, FormatPair(m_labelingMoveX, m_labelingMoveY));
    m_labelingStyle.ExportStyleAsXML(labeling->AppendChild(u"Style"_s, QString()));
}

namespace {

// A number in any C base ("0x" hexadecimal, "0" octal, else decimal); 0 when it does not scan.
uint32_t ParseAnyBase(const QString* text)
{
    // A missing element or attribute gives 0, the same as text that is not a number.
    if (!text) return 0;
    bool ok = false;
    const qulonglong v = text->trimmed().toULongLong(&ok, 0);
    // The number is scanned with 64 bits and cut to the lower 32, so 0x1FF008000 gives 0xFF008000.
    return ok ? uint32_t(v) : 0;
}

}  // namespace

bool CVectorMapLayer::ImportFromXML(_tagXMLNode* node, SGisFrameXMLParams* params)
{
    // The result can be ignored because the base import returns true in each case. What matters is
    // the layer it leaves in m_layer, tested next.
    CMapLayer::ImportFromXML(node, params);
    m_vectorLayer = nullptr;
    // A vector entry is useless without an object layer, so a missing layer or one of another type
    // refuses the import, and CreateFromXML deletes the entry.
    if (!m_layer || (m_layer->GetType() != CGeoLayer::TYPE_VECTOR && m_layer->GetType() != CGeoLayer::TYPE_QUERY))
        return false;
    // The type test above is what makes this unchecked cast valid.
    m_vectorLayer = static_cast<CVectorGeoLayer*>(m_layer);
    m_selectable = node->GetChildValueBool(u"Selectable");
    m_readOnly = node->GetChildValueBool(u"ReadOnly");
    m_showNodes = node->GetChildValueBool(u"ShowNodes");
    m_objectTypesToDraw = node->GetChildValueUInt(u"ObjectTypesToDraw");
    m_objectTypesToRestyle = node->GetChildValueUInt(u"ObjectTypesToRestyle");
    m_nodesColor = ParseAnyBase(node->GetChildValue(u"NodesColor"));
    // The size goes through the same scan as the colour, so a leading zero means octal: "2" gives
    // 2, but "010" gives 8.
    m_nodesSize = int32_t(ParseAnyBase(node->GetChildAttrValue(u"NodesColor", u"nodesSize")));
    // Without this element the restyle settings keep the values the entry had before.
    if (_tagXMLNode* restyle = node->GetChild(u"ObjectRestyleStyle")) {
        m_showUniStyles = restyle->GetAttrValueBool(u"showUniStyles");
        m_objectRestyleStyle.ImportFromXML(restyle);
    }
    m_textFillColor = node->GetChildValueUInt(u"TextFillColor");
    m_textBackgroundColor = node->GetChildValueUInt(u"TextBackgroundColor");
    m_textOutlineColor = node->GetChildValueUInt(u"TextOutlineColor");
    m_textOutlineWidth = node->GetChildValueFloat(u"TextOutlineWidth");
    m_textShadowColor = node->GetChildValueUInt(u"TextShadowColor");
    m_textShadowAngle = node->GetChildValueFloat(u"TextShadowAngle");
    m_textShadowDistance = node->GetChildValueFloat(u"TextShadowDistance");
    m_textFullRestyleFlags = node->GetChildValueUInt(u"TextFullRestyleFlags");
    m_textFontFace.clear();
    node->LoadChildValue(u"TextFontFace", m_textFontFace);
    m_textSize = node->GetChildValueDouble(u"TextSize");
    m_textFlags = node->GetChildValueUInt(u"TextFlags");
    m_textLineSpacing = node->GetChildValueFloat(u"TextLineSpacing");
    if (_tagXMLNode* labeling = node->GetChild(u"Labeling")) {
        m_labelingMode = labeling->GetAttrValueInt(u"mode");
        m_labelingFlags = labeling->GetAttrValueUInt(u"flags");
        m_labelingHeight = labeling->GetChildValueDouble(u"Height");
        m_labelingText.clear();
        labeling->LoadChildValue(u"Text", m_labelingText);
        m_labelingMinScale = labeling->GetChildValueDouble(u"MinScale");
        m_labelingMaxScale = labeling->GetChildValueDouble(u"MaxScale");
        // A missing or malformed pair leaves the two offsets unchanged, since ParsePair writes
        // them only on success.
        if (const QString* move = labeling->GetChildValue(u"Move")) ParsePair(*move, m_labelingMoveX, m_labelingMoveY);
        if (_tagXMLNode* style = labeling->GetChild(u"Style")) m_labelingStyle.ImportStyleFromXML(style);
    }
    // Must follow the reading of ReadOnly above. The layer's own state wins: saved as editable but
    // opened from a read-only layer, the entry becomes read-only.
    m_readOnly = m_readOnly || m_layer->m_readOnly;
    return true;
}

// ---- CGroupMapLayer ------------------------------------------------------------------------

CGroupMapLayer* CGroupMapLayer::sCreate()
{
    return new (std::nothrow) CGroupMapLayer;
}

// The expanded state is copied only if the target is a group as well; another kind of entry gets
// just the common values.
CMapLayer* CGroupMapLayer::Clone(CMapLayer* target) const
{
    if (!target) {
        target = sCreate();
        if (!target) return nullptr;
    }
    CopyBaseTo(target);
    if (auto* group = dynamic_cast<CGroupMapLayer*>(target)) group->m_expanded = m_expanded;
    return target;
}

void CGroupMapLayer::AppendXML(_tagXMLNode* node, SGisFrameXMLParams*) const
{
    node->AppendChildBool(u"Expanded", m_expanded);
}

// A group needs no layer, so unlike a vector entry it is accepted even when the base import leaves
// m_layer null.
bool CGroupMapLayer::ImportFromXML(_tagXMLNode* node, SGisFrameXMLParams* params)
{
    CMapLayer::ImportFromXML(node, params);
    m_expanded = node->GetChildValueBool(u"Expanded");
    return true;
}
