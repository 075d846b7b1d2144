/*
 * Sorts objects into classes by a value and hands the matching class style to the vector layer's
 * re-style fields. ApplyClass takes a value, FindElement tests it against the ordered elements in
 * numeric or text form, and the first match, or else the default element if enabled, supplies the
 * style. The same elements are written to and read from XML beneath the data of the base layer,
 * and Clone copies them together with the expression. A static initialiser registers the class by
 * name, so entries can be created from that name.
 */
#include "mapview/ThematicMapLayer.h"

#include "foundation/xml/XmlNode.h"
#include "foundation/xml/XmlText.h"
#include "layers/Value.h"
#include "layers/VectorGeoLayer.h"

#include <QByteArray>
#include <cstdlib>
#include <new>

using namespace Qt::StringLiterals;

namespace {

// The leading decimal number of a text (blanks, sign, digits, fraction, exponent); 0 without one.
double LeadingNumber(const QString& text)
{
    const QByteArray s = text.toLatin1();
    qsizetype i = 0, n = s.size();
    while (i < n && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
    const qsizetype start = i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    qsizetype digits = 0;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (i < n && s[i] == '.') {
        ++i;
        while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    }
    // A sign or a point alone is no number. Digits on either side of the point are enough, so ".5"
    // gives 0.5 and "-" gives 0.
    if (!digits) return 0;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        // The exponent is looked at through j and taken over only if a digit follows. "12.5e3 m"
        // yields 12500, while "3e" or "3e+" stops before the e and yields 3.
        qsizetype j = i + 1;
        if (j < n && (s[j] == '+' || s[j] == '-')) ++j;
        if (j < n && s[j] >= '0' && s[j] <= '9') {
            while (j < n && s[j] >= '0' && s[j] <= '9') ++j;
            i = j;
        }
    }
    const QByteArray number = s.mid(start, i - start);
    return std::strtod(number.constData(), nullptr);
}

CMapLayer* NewThematic() { return new (std::nothrow) CThematicMapLayer; }

// Thematic entries are created by class name like the other entry kinds.
const bool s_registered = [] {
    // Registration is a side effect of initialising s_registered; the value itself carries
    // nothing.
    SMapLayerClassRegistry::Register(u"CThematicMapLayer"_s, &NewThematic);
    return true;
}();

}  // namespace

// ---- SElement ------------------------------------------------------------------------------

CThematicMapLayer::SElement::SElement()
{
    m_textSymbol.m_anchor = CVectorPoint{0, 0};
    m_textSymbol.m_direction = CVectorPoint{20, 0};
    m_textSymbol.m_textFlags = 0x50;
    m_textSymbol.m_fillColor = 0xFFFF0000;
    m_textSymbol.m_fontFace = u"Webdings"_s;
    m_textSymbol.AddTextLine(u"n"_s);
}

// The two range conditions differ in which end belongs to the class. With bounds 10 and 20,
// COND_FROM_TO takes 10 but not 20, and COND_ABOVE_UP_TO takes 20 but not 10, so neighbouring
// classes of one kind can share a bound without a gap or a double hit. An unknown condition
// matches nothing.
bool CThematicMapLayer::SElement::Matches(double x, const QString& t) const
{
    if (m_useStrings) {
        // Text bounds are compared by character code, not by numeric value: "100" lies between
        // "10" and "9", because "1" sorts before "9".
        const int lo = QString::compare(t, m_value1Text, Qt::CaseSensitive);
        const int hi = QString::compare(t, m_value2Text, Qt::CaseSensitive);
        switch (m_condition) {
        case COND_EQUAL: return lo == 0;
        case COND_FROM_TO: return lo >= 0 && hi < 0;
        case COND_ABOVE_UP_TO: return lo > 0 && hi <= 0;
        default: return false;
        }
    }
    switch (m_condition) {
    case COND_EQUAL: return x == m_value1;
    case COND_FROM_TO: return m_value1 <= x && x < m_value2;
    case COND_ABOVE_UP_TO: return m_value1 < x && x <= m_value2;
    default: return false;
    }
}

void CThematicMapLayer::SElement::AppendXML(_tagXMLNode* node) const
{
    node->AppendAttrInt(u"condition", m_condition);
    node->AppendAttrBool(u"useStrings", m_useStrings);
    node->AppendChild(u"Note"_s, m_note);
    // Each bound is stored in both forms, text as the node's value and number as its attribute,
    // whichever one m_useStrings selects, so the unused form also survives saving and loading.
    node->AppendChild(u"Value1"_s, m_value1Text)->AppendAttrDouble(u"double", m_value1);
    node->AppendChild(u"Value2"_s, m_value2Text)->AppendAttrDouble(u"double", m_value2);
    m_style.ExportAsXML(node->AppendChild(u"Style"_s, QString()));
    _tagXMLNode* text = node->AppendChild(u"TextStyle"_s, QString());
    text->AppendAttrBool(u"display", m_display);
    text->AppendChild(u"Size"_s, FormatPair(m_textSymbol.m_direction.x, m_textSymbol.m_direction.y));
    m_textSymbol.ExportStyleAsXML(text);
    _tagXMLNode* lines = node->AppendChild(u"TextLines"_s, QString());
    for (int i = 0; i < m_textSymbol.m_lines.GetSize(); ++i) lines->AppendChild(u"Line"_s, m_textSymbol.m_lines[i]->m_text);
}

// Bounds, style and text children that are absent leave their fields untouched, so callers pass a
// freshly constructed element to get the defaults. The note, by contrast, is cleared first.
void CThematicMapLayer::SElement::ImportFromXML(_tagXMLNode* node)
{
    m_condition = node->GetAttrValueInt(u"condition");
    m_useStrings = node->GetAttrValueBool(u"useStrings");
    m_note.clear();
    node->LoadChildValue(u"Note", m_note);
    if (_tagXMLNode* v = node->GetChild(u"Value1")) {
        m_value1Text = v->m_value;
        m_value1 = v->GetAttrValueDouble(u"double");
    }
    if (_tagXMLNode* v = node->GetChild(u"Value2")) {
        m_value2Text = v->m_value;
        m_value2 = v->GetAttrValueDouble(u"double");
    }
    if (_tagXMLNode* style = node->GetChild(u"Style")) m_style.ImportFromXML(style);
    if (_tagXMLNode* text = node->GetChild(u"TextStyle")) {
        double x = 0, y = 0;
        if (const QString* size = text->GetChildValue(u"Size")) ParsePair(*size, x, y);
        m_textSymbol.m_anchor = CVectorPoint{0, 0};
        m_textSymbol.m_direction = CVectorPoint{x, y};
        m_display = text->GetAttrValueBool(u"display");
        m_textSymbol.ImportStyleFromXML(text);
    }
    if (_tagXMLNode* lines = node->GetChild(u"TextLines")) {
        // The constructor has already put in one line, which must go before the stored ones are
        // added. Without a TextLines child that default line stays.
        m_textSymbol.m_lines.DeleteAll();
        for (_tagXMLNode* line : lines->GetChildren(u"Line"))
            if (line->m_type == XNODE_ELEMENT) m_textSymbol.AddTextLine(line->m_value);
    }
}

// ---- CThematicMapLayer ---------------------------------------------------------------------

CThematicMapLayer* CThematicMapLayer::sCreate(CVectorGeoLayer* layer)
{
    auto* entry = new (std::nothrow) CThematicMapLayer;
    if (entry) entry->Init(layer);
    return entry;
}

void CThematicMapLayer::Init(CVectorGeoLayer* layer)
{
    CVectorMapLayer::Init(layer);
    // Set after the base Init so that the thematic kind is the one that remains.
    m_kind = KIND_THEMATIC;
    m_useDefaultElement = false;
}

// Copies as much as the target's type can hold: the base part for any entry, the vector part for a
// vector entry, and the classes only for a thematic one. A null target makes a new entry over the
// same vector layer, and the result is null if that allocation fails.
CMapLayer* CThematicMapLayer::Clone(CMapLayer* target) const
{
    if (!target) {
        target = sCreate(m_vectorLayer);
        if (!target) return nullptr;
    }
    auto* vector = dynamic_cast<CVectorMapLayer*>(target);
    if (!vector) {
        CopyBaseTo(target);
        return target;
    }
    CopyVectorTo(vector);
    if (auto* thematic = dynamic_cast<CThematicMapLayer*>(target)) {
        thematic->m_expression = m_expression;
        thematic->m_elements = m_elements;
        thematic->m_useDefaultElement = m_useDefaultElement;
        thematic->m_defaultElement = m_defaultElement;
    }
    return target;
}

void CThematicMapLayer::AppendXML(_tagXMLNode* node, SGisFrameXMLParams* params) const
{
    // The base writes its children first, and the loop below then removes every child with one of
    // the three names, repeats included.
    CVectorMapLayer::AppendXML(node, params);
    // The re-style fields are working fields of the classes.
    for (const char16_t* name : {u"ObjectRestyleStyle", u"ObjectTypesToRestyle", u"TextFullRestyleFlags"})
        while (_tagXMLNode* child = node->GetChild(QStringView(name))) node->RemoveChild(child);
    node->AppendChild(u"Expression"_s, m_expression);
    _tagXMLNode* def = node->AppendChild(u"DefaultElement"_s, QString());
    def->AppendAttrBool(u"use", m_useDefaultElement);
    m_defaultElement.AppendXML(def);
    _tagXMLNode* elements = node->AppendChild(u"Elements"_s, QString());
    for (const SElement& e : m_elements) e.AppendXML(elements->AppendChild(u"Element"_s, QString()));
}

bool CThematicMapLayer::ImportFromXML(_tagXMLNode* node, SGisFrameXMLParams* params)
{
    // If the base import fails, the present expression and classes stay as they were. After it
    // succeeds they are replaced, and a node without Elements leaves the list empty.
    if (!CVectorMapLayer::ImportFromXML(node, params)) return false;
    m_elements.clear();
    m_expression.clear();
    node->LoadChildValue(u"Expression", m_expression);
    if (_tagXMLNode* def = node->GetChild(u"DefaultElement")) {
        m_useDefaultElement = def->GetAttrValueBool(u"use");
        // Reset first, since the element import keeps whatever the node does not mention, and
        // values of an earlier default element would otherwise show through.
        m_defaultElement = SElement();
        m_defaultElement.ImportFromXML(def);
    }
    if (_tagXMLNode* elements = node->GetChild(u"Elements")) {
        for (int i = 0; i < elements->GetChildCount(); ++i) {
            _tagXMLNode* child = elements->GetChild(i);
            if (!child || child->m_type != XNODE_ELEMENT || child->m_name != u"Element") continue;
            SElement e;
            e.ImportFromXML(child);
            // Document order is kept because it decides which class wins when ranges overlap.
            m_elements.push_back(std::move(e));
        }
    }
    return true;
}

// Text counts by its leading number, so "12 m" becomes 12 and text without one becomes 0, as does
// any type not listed. Such values can therefore fall into a numeric class that contains 0.
// Integers beyond 2^53 may be rounded by the conversion to double.
double CThematicMapLayer::NumericForm(const CValue& value)
{
    switch (value.GetType()) {
    case EXPR_TERM_NUMBER: return value.GetAsDouble();
    case EXPR_TERM_STRING: return LeadingNumber(value.GetText());
    case EXPR_TERM_INT64:
    case EXPR_TERM_DATETIME: return double(value.GetInt64());
    default: return 0;
    }
}

// Returns the index of the first matching element, or -1. With the classes 0 to 10 and 5 to 20 in
// that order, the value 7 gives index 0.
int CThematicMapLayer::FindElement(const CValue& value) const
{
    const double x = NumericForm(value);
    QString t;
    bool haveText = false;
    for (size_t i = 0; i < m_elements.size(); ++i) {
        const SElement& e = m_elements[i];
        // The text form is made at most once per call, and only when a text class is reached;
        // numeric classes ignore the still empty t.
        if (e.m_useStrings && !haveText) {
            t = value.GetAsString(nullptr);
            haveText = true;
        }
        if (e.Matches(x, t)) return int(i);
    }
    return -1;
}

// Changes the layer's re-style state for the given value, so it has to be called again for each
// new value. The returned pointer refers into m_elements or to m_defaultElement and must not be
// kept across an import or any other change to the list.
const CThematicMapLayer::SElement* CThematicMapLayer::ApplyClass(const CValue& value)
{
    const int index = FindElement(value);
    const SElement* e = index >= 0 ? &m_elements[size_t(index)] : m_useDefaultElement ? &m_defaultElement : nullptr;
    if (!e) {
        // Clearing the type mask is what marks the value as unclassed; m_objectRestyleStyle keeps
        // the style of the previous match.
        m_objectTypesToRestyle = 0;
        return nullptr;
    }
    m_objectTypesToRestyle = 7;
    m_objectRestyleStyle = e->m_style;
    return e;
}
