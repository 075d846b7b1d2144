/*
 * Binds the shared parser and writer to the plain document tree, with UTF-16 and UTF-8 parser
 * types and no hook. Loads build a short-lived parser over the caller's buffer and let it fill
 * this node; the strings share the parser's character blocks by reference count, so the tree
 * outlives the parser. File loads pass through ReadWholeFile and ParseFileBytes, saves through
 * GetXML and SaveUtf16File. The members common to both trees come from the implementation include
 * at the end, expanded with this tree's type names.
 */
#include "foundation/xml/XmlNode.h"

#include "foundation/xml/XmlLoad_p.h"
#include "platform/text/CodePage.h"
#include "platform/text/TextUtil.h"

#include <QFile>

static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "UTF-16LE files are read and written in place");

using NodeParser16 = xmlp::Parser<char16_t, _tagXMLNode, void>;
using NodeParser8 = xmlp::Parser<char, _tagXMLNode, void>;

QString _tagXMLAttr::GetXML(const _tagDispOption* opt) const
{
    // A null option set means the defaults, as in Write.
    if (!opt) opt = &optDefault;
    QString out = m_name;
    out.append(u'=');
    out.append(QChar(opt->m_valueQuotationMark));
    xmlp::Encoded(out, m_value, opt, false);
    out.append(QChar(opt->m_valueQuotationMark));
    return out;
}

_tagXMLNode::_tagXMLNode(const _tagXMLNode& other) { _CopyBranch(&other); }

_tagXMLNode& _tagXMLNode::operator=(const _tagXMLNode& other)
{
    // Without this test Close would destroy the branch that is about to be copied.
    if (this != &other) {
        Close();
        _CopyBranch(&other);
    }
    return *this;
}

_tagXMLNode::~_tagXMLNode() { Close(); }

const char16_t* _tagXMLNode::Load(const char16_t* text, _tagParseInfo* pi)
{
    if (!text) return nullptr;
    NodeParser16 parser(text, text + xmlp::Length16(text), pi, nullptr);
    return parser.Load(this, text);
}

const char16_t* _tagXMLNode::Load(QStringView text, _tagParseInfo* pi)
{
    // An empty but non-null view goes on to the parser, which closes the node and returns null.
    const char16_t* b = text.utf16();
    if (!b) return nullptr;
    // The text ends at its first zero character, as a zero-terminated text would.
    const char16_t* e = xmlp::Find(b, b + text.size(), u'\0');
    NodeParser16 parser(b, e, pi, nullptr);
    return parser.Load(this, b);
}

bool _tagXMLNode::LoadUtf8(const char* bytes, qsizetype count, _tagParseInfo* pi)
{
    return xmlp::LoadUtf8Into<_tagXMLNode, void>(this, bytes, count, pi, nullptr);
}

bool _tagXMLNode::LoadUtf8FromResource(void* module, unsigned resourceId, _tagParseInfo* pi)
{
    QByteArray data;
    // A missing resource returns before the node is touched, while bytes that do not parse leave
    // it emptied.
    if (!xmlp::ReadBinaryResource(module, resourceId, data)) return false;
    return LoadUtf8(data.constData(), data.size(), pi ? pi : &piDefault);
}

_tagXMLNode* _tagXMLNode::LoadFromFile(const QString& path, _tagParseInfo* pi)
{
    QByteArray data;
    if (!xmlp::ReadWholeFile(path, data)) return nullptr;
    // UTF-16LE when the file starts with its byte-order mark or a zero high byte, else ANSI.
    const auto* b = reinterpret_cast<const unsigned char*>(data.constData());
    // ReadWholeFile refuses files under two bytes, so both bytes exist. A text starting with "<"
    // stored as 3C 00 counts as UTF-16 without a mark. A mark stays in the data, since the parser
    // skips what precedes the first "<".
    const bool utf16 = (b[0] == 0xFF && b[1] == 0xFE) || b[1] == 0;
    return xmlp::ParseFileBytes<_tagXMLNode, void>(data, utf16 ? xmlp::FileEncoding::Utf16 : xmlp::FileEncoding::Ansi,
                                                   pi, nullptr);
}

_tagXMLNode* _tagXMLNode::LoadFromFileUS(const char16_t* path, _tagParseInfo* pi)
{
    return LoadFromFile(QString::fromUtf16(path), pi);
}

bool _tagXMLNode::SaveToFile(const QString& path, const _tagDispOption* opt)
{
    return xmlp::SaveUtf16File(path, GetXML(opt));
}

QString _tagXMLNode::GetXML(const _tagDispOption* opt) const
{
    return xmlp::Write<_tagXMLNode, void>(this, opt, nullptr);
}

QByteArray _tagXMLNode::GetXMLUtf8(const _tagDispOption* opt) const { return GetXML(opt).toUtf8(); }

const char16_t* _tagXMLNode::LoadAttributes(const char16_t* text, _tagParseInfo* pi)
{
    if (!text) return nullptr;
    const char16_t* e = text + xmlp::Length16(text);
    NodeParser16 parser(text, e, pi, nullptr);
    // Unbounded: running out of text before "/" or ">" gives null.
    return parser.Attributes(this, text, e, false);
}

const char16_t* _tagXMLNode::LoadAttributes(const char16_t* text, const char16_t* end, _tagParseInfo* pi)
{
    if (!text || !end || end < text) return nullptr;
    NodeParser16 parser(text, end, pi, nullptr);
    // Bounded: reaching end right after an attribute is success and returns end.
    return parser.Attributes(this, text, end, true);
}

const char16_t* _tagXMLNode::LoadProcessingInstrunction(const char16_t* text, _tagParseInfo* pi)
{
    if (!text) return nullptr;
    NodeParser16 parser(text, text + xmlp::Length16(text), pi, nullptr);
    return parser.Construct(this, text, XNODE_PI);
}

const char16_t* _tagXMLNode::LoadComment(const char16_t* text, _tagParseInfo* pi)
{
    if (!text) return nullptr;
    NodeParser16 parser(text, text + xmlp::Length16(text), pi, nullptr);
    return parser.Construct(this, text, XNODE_COMMENT);
}

const char16_t* _tagXMLNode::LoadCDATA(const char16_t* text, _tagParseInfo* pi)
{
    if (!text) return nullptr;
    NodeParser16 parser(text, text + xmlp::Length16(text), pi, nullptr);
    return parser.Construct(this, text, XNODE_CDATA);
}

bool _tagXMLNode::LoadSaveValue(QString& v, bool save)
{
    // With save the text goes from v into the node, otherwise from the node out to v.
    if (save) m_value = v;
    else v = m_value;
    return true;
}

#define XML_NODE_T _tagXMLNode
#define XML_ATTR_T _tagXMLAttr
#include "foundation/xml/XmlNodeMembersImpl.inc"
#undef XML_NODE_T
#undef XML_ATTR_T
