/*
 * Copies an attribute browser's settings and carries them to and from a "BrowserSettings" XML
 * element. ExportAsXML and ImportFromXML walk the same element tree, so an element or attribute
 * renamed in one must be renamed in the other; fonts go through a pair of static helpers and
 * colours through one table used in both directions. The base-class part is nested inside the same
 * element. Assignment rebuilds the columns as new objects, because each column owns its parsed
 * expression. Import works directly on the members, so an error return leaves in place what was
 * read before it.
 */
#include "core/settings/AttrBrowserSettings.h"

#include "core/settings/SettingsXml.h"
#include "foundation/error/GisError.h"
#include "layers/LayerExpressionParseData.h"

using namespace Qt::StringLiterals;
using namespace settings_xml;

// Defined here and not in the header, where CLayerExpressionParseData is only declared: unique_ptr
// needs the complete type to delete it, and LayerExpressionParseData.h supplies that.
CAttrBrowserSettings::BrowserField::BrowserField() = default;
CAttrBrowserSettings::BrowserField::~BrowserField() = default;

// A member added to BrowserField has to be added here too, or assigning the settings drops it. The
// parsed expression stays out because copying it can fail, and this method has no way to report
// that.
void CAttrBrowserSettings::BrowserField::CopyPlainFields(const BrowserField& o)
{
    columnType = o.columnType;
    columnNumber = o.columnNumber;
    header = o.header;
    expression = o.expression;
    width = o.width;
    runtimeWord = o.runtimeWord;
    align = o.align;
    readOnly = o.readOnly;
    sortDirection = o.sortDirection;
    format = o.format;
    leftField = o.leftField;
    rightField = o.rightField;
}

CAttrBrowserSettings::CAttrBrowserSettings() = default;
CAttrBrowserSettings::~CAttrBrowserSettings() = default;

// The columns are copied last, so a false return cuts short only the column list: with three
// columns and a failure on the second, m_fields ends up holding one.
bool CAttrBrowserSettings::operator=(const CAttrBrowserSettings& o)
{
    // Without this test, clearing m_fields would empty the source as well and the columns would be
    // lost.
    if (this == &o) return true;
    TargetDPI = o.TargetDPI;
    FramesRedraw = o.FramesRedraw;
    VectorRenderingQuality = o.VectorRenderingQuality;
    m_fields.clear();
    m_headerFont = o.m_headerFont;
    m_headerHeight = o.m_headerHeight;
    m_headerUpField = o.m_headerUpField;
    m_headerDownField = o.m_headerDownField;
    m_headerBgColor = o.m_headerBgColor;
    m_tableFont = o.m_tableFont;
    m_offsetFromHeader = o.m_offsetFromHeader;
    m_rowHeight = o.m_rowHeight;
    m_headerLineWidth = o.m_headerLineWidth;
    m_tableLineWidth = o.m_tableLineWidth;
    m_drawHeaderBorder = o.m_drawHeaderBorder;
    m_drawCellBorder = o.m_drawCellBorder;
    m_drawTextBorder = o.m_drawTextBorder;
    m_cellUpField = o.m_cellUpField;
    m_cellDownField = o.m_cellDownField;
    m_cellControlField = o.m_cellControlField;
    m_cellControlSize = o.m_cellControlSize;
    m_defaultAlign = o.m_defaultAlign;
    m_defaultFormat = o.m_defaultFormat;
    m_defaultFieldMargin = o.m_defaultFieldMargin;
    m_backgroundColor = o.m_backgroundColor;
    m_linesColor = o.m_linesColor;
    m_oddRowsColor = o.m_oddRowsColor;
    m_evenRowsColor = o.m_evenRowsColor;
    m_selectionColor = o.m_selectionColor;
    m_nullColor = o.m_nullColor;
    for (const auto& src : o.m_fields) {
        auto f = std::make_unique<BrowserField>();
        f->CopyPlainFields(*src);
        if (src->parsedExpression) {
            // The new column owns the copy from here on. When the copy is null, the half-built
            // column is destroyed with f and never reaches m_fields.
            f->parsedExpression.reset(src->parsedExpression->CreateCopy());
            if (!f->parsedExpression) return false;
        }
        m_fields.push_back(std::move(f));
    }
    return true;
}

// Leaves columnNumber, header, expression and parsedExpression alone, so it can run before or
// after those are set. Alignment, format and both margins are taken from the m_default members at
// the time of the call; later changes to those defaults do not reach the field.
void CAttrBrowserSettings::SetDefaultSettingsForField(BrowserField& f) const
{
    f.columnType = 0;
    f.runtimeWord = 0;
    f.readOnly = true;
    f.sortDirection = 0;
    f.width = -1.0f;
    f.align = m_defaultAlign;
    f.format = m_defaultFormat;
    f.leftField = m_defaultFieldMargin;
    f.rightField = m_defaultFieldMargin;
}

// The element is a child of the node passed in, which lets the header and the table each keep a
// "FontStyle" of their own.
void CAttrBrowserSettings::ExportFontStyleAsXML(const FontStyle& font, _tagXMLNode* node)
{
    _tagXMLNode* n = node->AppendChild(u"FontStyle"_s);
    n->AppendAttr(u"fontName2"_s, font.faceName);
    n->AppendAttrFloat(u"fontSize2", font.size);
    n->AppendAttrInt(u"fontStyle", font.style);
    AppendAttrHex(n, u"fontColor", font.color);
}

void CAttrBrowserSettings::ImportFontStyleFromXML(FontStyle& font, const _tagXMLNode* node)
{
    // A null node and a missing element are treated alike: the font keeps its present values.
    const _tagXMLNode* n = node ? node->GetChild(u"FontStyle") : nullptr;
    if (!n) return;
    KeepAttr(n, u"fontName2", font.faceName);
    KeepAttr(n, u"fontSize2", font.size);
    KeepAttr(n, u"fontStyle", font.style);
    KeepAttr(n, u"fontColor", font.color);
}

// One table serves both directions, so a colour added as a row is saved and loaded under the same
// name. The rows hold pointers to the members, which is why the method is not const even though
// saving only reads them.
void CAttrBrowserSettings::LoadSaveColors(_tagXMLNode* node, bool save)
{
    // On import the "Colors" element may be absent; the null node then leaves the colours as they
    // are.
    if (!node) return;
    struct {
        const char16_t* name;
        uint32_t* value;
    } const colors[] = {
        {u"Background", &m_backgroundColor}, {u"Lines", &m_linesColor},         {u"OddRows", &m_oddRowsColor},
        {u"EvenRows", &m_evenRowsColor},     {u"Selection", &m_selectionColor}, {u"Null", &m_nullColor},
    };
    for (const auto& c : colors) {
        if (save) node->AppendChildHex(c.name, *c.value);
        else Keep(node, c.name, *c.value);
    }
}

// For a column, columnType, columnNumber, runtimeWord and the parsed expression are not written. A
// column that comes back through ImportFromXML therefore has 0, -1, 0 and null there until
// something else sets them.
void CAttrBrowserSettings::ExportAsXML(_tagXMLNode* node) const
{
    if (!node) return;
    _tagXMLNode* root = node->AppendChild(u"BrowserSettings"_s);
    CGisFrameSettings::ExportAsXML(root);

    _tagXMLNode* fields = root->AppendChild(u"Fields"_s);
    for (const auto& f : m_fields) {
        _tagXMLNode* n = fields->AppendChild(u"Field"_s);
        n->AppendAttr(u"header"_s, f->header);
        n->AppendAttr(u"expression"_s, f->expression);
        n->AppendAttrFloat(u"width", f->width);
        n->AppendAttrInt(u"align", f->align);
        n->AppendAttrInt(u"sortDirection", f->sortDirection);
        n->AppendAttrFloat(u"leftField", f->leftField);
        n->AppendAttrFloat(u"rightField", f->rightField);
        f->format.ExportAsXML(n);
        // Written only when set, so a missing attribute stands for a column that is not read-only.
        if (f->readOnly) n->AppendAttr(u"readOnly"_s, u"True"_s);
    }

    _tagXMLNode* header = root->AppendChild(u"HeaderInfo"_s);
    header->AppendAttrFloat(u"height", m_headerHeight);
    header->AppendAttrFloat(u"upField", m_headerUpField);
    header->AppendAttrFloat(u"downField", m_headerDownField);
    AppendAttrHex(header, u"bgColor", m_headerBgColor);
    ExportFontStyleAsXML(m_headerFont, header);

    _tagXMLNode* table = root->AppendChild(u"TableInfo"_s);
    table->AppendAttrFloat(u"offsetFromHeader2", m_offsetFromHeader);
    table->AppendAttrFloat(u"rowHeight", m_rowHeight);
    ExportFontStyleAsXML(m_tableFont, table);

    _tagXMLNode* border = root->AppendChild(u"BorderInfo"_s);
    border->AppendAttrFloat(u"headerLineWidth", m_headerLineWidth);
    border->AppendAttrFloat(u"tableLineWidth", m_tableLineWidth);
    border->AppendAttrBool(u"drawHeaderBorder", m_drawHeaderBorder);
    border->AppendAttrBool(u"drawCellBorder", m_drawCellBorder);
    border->AppendAttrBool(u"drawTextBorder", m_drawTextBorder);

    root->AppendAttrFloat(u"cellUpField", m_cellUpField);
    root->AppendAttrFloat(u"cellDownField", m_cellDownField);
    root->AppendAttrFloat(u"cellControlField", m_cellControlField);

    // The cast is needed because the shared colour method is not const; with save true it only
    // reads the members.
    const_cast<CAttrBrowserSettings*>(this)->LoadSaveColors(root->AppendChild(u"Colors"_s), true);
}

// A null node counts as success and changes nothing. The mandatory elements are checked in the
// order "BrowserSettings", "Fields", "HeaderInfo", "TableInfo", "BorderInfo", and the first one
// missing ends the import.
CGisError* CAttrBrowserSettings::ImportFromXML(const _tagXMLNode* node)
{
    if (!node) return nullptr;
    auto missing = [](const char16_t* name) {
        return CGisError::Error(3, u"CAttrBrowserSettings::ImportFromXML, \"%s\"", name);
    };
    const _tagXMLNode* root = node->GetChild(u"BrowserSettings");
    if (!root) return missing(u"BrowserSettings");
    CGisFrameSettings::ImportFromXML(root);

    const _tagXMLNode* fields = root->GetChild(u"Fields");
    if (!fields) return missing(u"Fields");
    for (const _tagXMLNode* n : fields->m_children) {
        // Children other than "Field" elements, such as text between them, are passed over without
        // an error.
        if (n->m_type != XNODE_ELEMENT || n->m_name != u"Field") continue;
        auto f = std::make_unique<BrowserField>();
        f->header = n->GetAttrValue(u"header") ? *n->GetAttrValue(u"header") : QString();
        f->expression = n->GetAttrValue(u"expression") ? *n->GetAttrValue(u"expression") : QString();
        f->width = float(RealAttr(n, u"width"));
        f->leftField = float(RealAttr(n, u"leftField"));
        f->rightField = float(RealAttr(n, u"rightField"));
        f->align = n->GetAttrValueInt(u"align");
        f->sortDirection = n->GetAttrValueInt(u"sortDirection");
        f->format.ImportFromXML(n);
        f->readOnly = TrueAttr(n, u"readOnly");
        // Columns are added behind those already in m_fields.
        m_fields.push_back(std::move(f));
    }

    const _tagXMLNode* header = root->GetChild(u"HeaderInfo");
    if (!header) return missing(u"HeaderInfo");
    m_headerHeight = float(RealAttr(header, u"height"));
    m_headerUpField = float(RealAttr(header, u"upField"));
    m_headerDownField = float(RealAttr(header, u"downField"));
    KeepAttr(header, u"bgColor", m_headerBgColor);
    ImportFontStyleFromXML(m_headerFont, header);

    const _tagXMLNode* table = root->GetChild(u"TableInfo");
    if (!table) return missing(u"TableInfo");
    KeepAttr(table, u"offsetFromHeader2", m_offsetFromHeader);
    m_rowHeight = float(RealAttr(table, u"rowHeight"));
    ImportFontStyleFromXML(m_tableFont, table);

    const _tagXMLNode* border = root->GetChild(u"BorderInfo");
    if (!border) return missing(u"BorderInfo");
    m_headerLineWidth = float(RealAttr(border, u"headerLineWidth"));
    m_tableLineWidth = float(RealAttr(border, u"tableLineWidth"));
    m_drawHeaderBorder = TrueAttr(border, u"drawHeaderBorder");
    m_drawCellBorder = TrueAttr(border, u"drawCellBorder");
    m_drawTextBorder = TrueAttr(border, u"drawTextBorder");

    m_cellUpField = float(RealAttr(root, u"cellUpField"));
    m_cellDownField = float(RealAttr(root, u"cellDownField"));
    m_cellControlField = float(RealAttr(root, u"cellControlField"));

    // With save false the node is only read, so casting away const does not lead to a change.
    // "Colors" is optional, unlike the elements above.
    LoadSaveColors(const_cast<_tagXMLNode*>(root->GetChild(u"Colors")), false);
    return nullptr;
}
