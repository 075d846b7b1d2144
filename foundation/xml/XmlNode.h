// The document tree of settings, workspace, style and exchange files.
#pragma once
#include "foundation/xml/XmlText.h"

#include <QByteArray>
#include <QString>
#include <vector>

struct _tagXMLNode;

struct _tagXMLAttr {
    XmlName m_name;
    QString m_value;                  // entity references decoded
    _tagXMLNode* m_parent = nullptr;  // the owning node

    _tagXMLAttr() = default;
    _tagXMLAttr(const QString& name, const QString& value) : m_name(name), m_value(value) {}

    QString GetXML(const _tagDispOption* opt = &optDefault) const;
    qsizetype GetMemorySize() const { return qsizetype(sizeof(*this)) + 2 * (m_name.size() + m_value.size()); }

    static void operator delete(_tagXMLAttr* p, std::destroying_delete_t)
    {
        p->~_tagXMLAttr();
        xmlp::FreeRecord(p, sizeof(_tagXMLAttr));
    }
};

struct _tagXMLNode final {
#define XML_NODE_T _tagXMLNode
#define XML_ATTR_T _tagXMLAttr
#define XML_VIRTUAL virtual
    // Text and files
    virtual bool LoadUtf8(const char* bytes, qsizetype count, _tagParseInfo* pi = &piDefault);
    virtual bool LoadUtf8FromResource(void* module, unsigned resourceId, _tagParseInfo* pi = &piDefault);
    virtual bool SaveToFile(const QString& path, const _tagDispOption* opt = &optDefault);

#include "foundation/xml/XmlNodeMembers.inc"
#undef XML_NODE_T
#undef XML_ATTR_T
#undef XML_VIRTUAL

    virtual bool LoadSaveValue(QString& v, bool save);

    _tagXMLNode() = default;
    _tagXMLNode(const _tagXMLNode& other);
    _tagXMLNode& operator=(const _tagXMLNode& other);
    ~_tagXMLNode();

    // Parses one element with its subtree into this node: the position after it, or null.
    const char16_t* Load(const char16_t* text, _tagParseInfo* pi = &piDefault);
    const char16_t* Load(QStringView text, _tagParseInfo* pi = &piDefault);
    // A new root from a UTF-16LE or ANSI file; null when the file cannot be read or parsed.
    static _tagXMLNode* LoadFromFile(const QString& path, _tagParseInfo* pi = &piDefault);
    static _tagXMLNode* LoadFromFileUS(const char16_t* path, _tagParseInfo* pi = &piDefault);

    QString GetXML(const _tagDispOption* opt = &optDefault) const;
    QByteArray GetXMLUtf8(const _tagDispOption* opt = &optDefault) const;

    // The attributes of the tag being read; the position of its "/" or ">", or null.
    const char16_t* LoadAttributes(const char16_t* text, _tagParseInfo* pi = &piDefault);
    const char16_t* LoadAttributes(const char16_t* text, const char16_t* end, _tagParseInfo* pi = &piDefault);
    // One construct at the text; comments and CDATA sections go to the parent's children.
    const char16_t* LoadProcessingInstrunction(const char16_t* text, _tagParseInfo* pi = &piDefault);
    const char16_t* LoadComment(const char16_t* text, _tagParseInfo* pi = &piDefault);
    const char16_t* LoadCDATA(const char16_t* text, _tagParseInfo* pi = &piDefault);
};

using XNode = _tagXMLNode;
using XAttr = _tagXMLAttr;
using XNodes = std::vector<_tagXMLNode*>;
using XAttrs = std::vector<_tagXMLAttr*>;
