// Reading settings values in their three modes:
//  keep  - an absent element (or one whose text holds no number) leaves the field unchanged;
//  zero  - an absent or empty element sets 0, false or empty text;
//  def   - an absent or empty element sets the given default.
// The same for attributes (the "Attr" forms). Numbers use the typed-value readers of the tree.
#pragma once
#include "foundation/xml/XmlNode.h"

#include <QString>
#include <QStringView>
#include <cstdint>

namespace settings_xml {

// Parsing of one text into a field type (the typed-value rules).
inline void Parse(QStringView t, int& v) { v = XmlParseInt(t); }
inline void Parse(QStringView t, unsigned& v) { v = XmlParseUInt(t); }
inline void Parse(QStringView t, float& v) { v = float(XmlParseDouble(t)); }
inline void Parse(QStringView t, double& v) { v = XmlParseDouble(t); }
inline void Parse(QStringView t, bool& v) { v = XmlParseBool(t); }
inline void Parse(QStringView t, QString& v) { v = t.toString(); }

// True when the text begins (after blanks) with something the number readers take.
bool HasInteger(QStringView t);
bool HasReal(QStringView t);
inline bool Parsable(QStringView t, const int&) { return HasInteger(t); }
inline bool Parsable(QStringView t, const unsigned&) { return HasInteger(t); }
inline bool Parsable(QStringView t, const float&) { return HasReal(t); }
inline bool Parsable(QStringView t, const double&) { return HasReal(t); }
inline bool Parsable(QStringView t, const bool&) { return !t.isEmpty(); }
inline bool Parsable(QStringView, const QString&) { return true; }

template <class T>
inline void ApplyKeep(const QString* text, T& v)
{
    if (text && Parsable(*text, v)) Parse(*text, v);
}
template <class T>
inline void ApplyZero(const QString* text, T& v)
{
    if (!text || text->isEmpty()) v = T{};
    else Parse(*text, v);
}
template <class T, class D>
inline void ApplyDef(const QString* text, T& v, const D& def)
{
    if (!text || text->isEmpty()) v = T(def);
    else Parse(*text, v);
}

inline const QString* ChildText(const _tagXMLNode* g, QStringView name)
{
    return g ? g->GetChildValue(name) : nullptr;
}
inline const QString* AttrText(const _tagXMLNode* g, QStringView name)
{
    return g ? g->GetAttrValue(name) : nullptr;
}

template <class T>
inline void Keep(const _tagXMLNode* g, QStringView name, T& v) { ApplyKeep(ChildText(g, name), v); }
template <class T>
inline void Zero(const _tagXMLNode* g, QStringView name, T& v) { ApplyZero(ChildText(g, name), v); }
template <class T, class D>
inline void Def(const _tagXMLNode* g, QStringView name, T& v, const D& def) { ApplyDef(ChildText(g, name), v, def); }

template <class T>
inline void KeepAttr(const _tagXMLNode* g, QStringView name, T& v) { ApplyKeep(AttrText(g, name), v); }
template <class T>
inline void ZeroAttr(const _tagXMLNode* g, QStringView name, T& v) { ApplyZero(AttrText(g, name), v); }

// "%lf" of an attribute: absent or unparsable gives 0.0.
inline double RealAttr(const _tagXMLNode* g, QStringView name)
{
    const QString* t = AttrText(g, name);
    return t ? XmlParseDouble(*t) : 0.0;
}
// The attribute equals "True" exactly.
inline bool TrueAttr(const _tagXMLNode* g, QStringView name)
{
    const QString* t = AttrText(g, name);
    return t && *t == u"True";
}

// Copies a subtree read from a file for keeping verbatim, without the white space a
// pretty-printed file leaves inside elements that have children (the writer would put it back
// next to the indentation, so the subtree would grow at every load and save).
void CopyBranchWithoutLayout(_tagXMLNode& target, const _tagXMLNode* source);

// Writers for the forms the tree lacks.
inline _tagXMLAttr* AppendAttrHex(_tagXMLNode* n, QStringView name, uint32_t v)
{
    return n->AppendAttr(name.toString(), XmlHexToString(v));
}
inline _tagXMLAttr* AppendAttrText(_tagXMLNode* n, QStringView name, const QString& v)
{
    return n->AppendAttr(name.toString(), v);
}

}  // namespace settings_xml
