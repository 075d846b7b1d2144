/*
 * Loads, saves and copies trees of XML nodes and resolves their namespace prefixes. Loading and
 * writing are handed to the xmlp templates, instantiated for this node type and its hooks.
 * ParceNamespaces walks a tree, removes the xmlns attributes, strips prefixes from names and
 * leaves an index in their place, which GetNamespaceURI turns into the URI. The URI list sits in a
 * reference-counted storage that nodes share with their parent.
 */
#include "foundation/xml/XNodeEx.h"

#include "foundation/xml/XmlLoad_p.h"
#include "platform/text/CodePage.h"
#include "platform/text/TextUtil.h"

#include <QFile>

using ExParser16 = xmlp::Parser<char16_t, XNodeEx, XNodeEx::SCallBackSet>;
using ExParser8 = xmlp::Parser<char, XNodeEx, XNodeEx::SCallBackSet>;

bool XNodeEx::SCallBackSet::AskIncludeChildrenInValue(XNodeEx*, XmlTextPos) { return false; }
bool XNodeEx::SCallBackSet::AskBlockConvertOpenCloseTagsForValue(XNodeEx*) { return false; }

QString XNodeEx::XAttr::GetXML(const _tagDispOption* opt) const
{
    if (!opt) opt = &optDefault;
    // The name is written as stored, so after ParceNamespaces it appears without its prefix.
    QString out = m_name;
    out.append(u'=');
    out.append(QChar(opt->m_valueQuotationMark));
    xmlp::Encoded(out, m_value, opt, false);
    out.append(QChar(opt->m_valueQuotationMark));
    return out;
}

namespace {

// Gives up one reference, and the last holder deletes the storage. The caller's pointer is
// cleared, so a second call does nothing.
void releaseStorage(XNodeEx::SNamespaceStorage*& s)
{
    if (s && --s->m_refCount == 0) delete s;
    s = nullptr;
}

}  // namespace

XNodeEx::XNodeEx(const XNodeEx& other) { _CopyBranch(&other); }

XNodeEx& XNodeEx::operator=(const XNodeEx& other)
{
    // Without this test a self-assignment would close the node before copying from it.
    if (this != &other) {
        Close();
        _CopyBranch(&other);
    }
    return *this;
}

XNodeEx::~XNodeEx()
{
    Close();
    releaseStorage(m_nsStorage);
}

const char16_t* XNodeEx::Load(const char16_t* text, _tagParseInfo* pi, SCallBackSet* hook)
{
    if (!text) return nullptr;
    ExParser16 parser(text, text + xmlp::Length16(text), pi, hook);
    return parser.Load(this, text);
}

bool XNodeEx::LoadUtf8(const char* bytes, qsizetype count, _tagParseInfo* pi, SCallBackSet* hook)
{
    return xmlp::LoadUtf8Into<XNodeEx, SCallBackSet>(this, bytes, count, pi, hook);
}

bool XNodeEx::LoadUtf8FromResource(void* module, unsigned resourceId, _tagParseInfo* /*pi*/)
{
    QByteArray data;
    if (!xmlp::ReadBinaryResource(module, resourceId, data)) return false;
    // Resources are parsed with the default options and no hook, whatever the caller passes.
    return LoadUtf8(data.constData(), data.size(), &piDefault, nullptr);
}

XNodeEx* XNodeEx::LoadFromFile(const QString& path, int codePage, _tagParseInfo* pi, SCallBackSet* hook)
{
    QByteArray data;
    if (!xmlp::ReadWholeFile(path, data)) return nullptr;
    // Code page 0 means UTF-16 here, not the system's ANSI page as in Windows calls. Any number
    // other than 0 and UTF-8 selects the one Ansi mode.
    const xmlp::FileEncoding encoding = codePage == 0                ? xmlp::FileEncoding::Utf16
                                        : codePage == plat::CP_UTF8 ? xmlp::FileEncoding::Utf8
                                                                    : xmlp::FileEncoding::Ansi;
    return xmlp::ParseFileBytes<XNodeEx, SCallBackSet>(data, encoding, pi, hook);
}

bool XNodeEx::SaveToFile(const QString& path, const _tagDispOption* opt, SCallBackSet* hook)
{
    // The file is UTF-16, so LoadFromFile needs code page 0 to read it back.
    return xmlp::SaveUtf16File(path, GetXML(hook, opt));
}

QString XNodeEx::GetXML(SCallBackSet* hook, const _tagDispOption* opt) const
{
    return xmlp::Write<XNodeEx, SCallBackSet>(this, opt, hook);
}

QByteArray XNodeEx::GetXMLUtf8(SCallBackSet* hook, const _tagDispOption* opt) const
{
    return GetXML(hook, opt).toUtf8();
}

void XNodeEx::Print(int indent) const
{
    for (const XNodeEx* child : m_children) child->Print(indent + 1);
}

QString XNodeEx::GetNamespaceURI() const
{
    // Covers nodes that ParceNamespaces has not reached, which have no storage yet.
    if (!m_nsStorage || m_nsIndex < 0 || m_nsIndex >= m_nsStorage->m_uris.size()) return QString();
    return m_nsStorage->m_uris[m_nsIndex];
}

namespace {

int lookupPrefix(const XNodeEx::SNamespaceStorage* st, QStringView prefix)
{
    // Searching from the newest binding lets an inner declaration hide an outer one with the same
    // prefix. Index 0 means not found.
    for (auto it = st->m_bindings.rbegin(); it != st->m_bindings.rend(); ++it)
        if (it->m_uriIndex != 0 && it->m_prefix == prefix) return it->m_uriIndex;
    return 0;
}

}  // namespace

void XNodeEx::ParceNamespaces()
{
    // One entry per open node, kept on an explicit stack so that deep trees do not use up the call
    // stack. A next of -1 means the node is not yet entered; after that it is the index of the
    // child to visit.
    struct W {
        XNodeEx* n;
        qsizetype next;
        size_t bindings;
        int savedDefault;
    };
    std::vector<W> work{{this, -1, 0, 0}};
    while (!work.empty()) {
        W& w = work.back();
        XNodeEx* n = w.n;
        if (w.next < 0) {
            // Comments get no storage and open no scope, so there is nothing to undo for them.
            if (n->m_type == XNODE_COMMENT) {
                work.pop_back();
                continue;
            }
            SNamespaceStorage* st;
            if (n->m_parent && n->m_parent->m_nsStorage) {
                st = n->m_parent->m_nsStorage;
                ++st->m_refCount;
            } else {
                st = new SNamespaceStorage;
            }
            releaseStorage(n->m_nsStorage);
            n->m_nsStorage = st;
            // Marks the scope as it was before this node's declarations, to be restored when the
            // node is left.
            w.bindings = st->m_bindings.size();
            w.savedDefault = st->m_currentDefault;
            int declared = 0;
            // All declarations are collected before any name is resolved, because they apply to
            // the node itself and in any attribute order. Going backwards keeps the remaining
            // indexes valid while erasing.
            for (qsizetype i = n->m_attrs.size() - 1; i >= 0; --i) {
                XAttr* a = n->m_attrs[i];
                if (!a->m_name.startsWith(u"xmlns")) continue;
                // A URI already listed is reused, so equal namespaces share one index within a
                // storage.
                qsizetype idx = st->m_uris.indexOf(a->m_value);
                if (idx < 0) {
                    st->m_uris.append(a->m_value);
                    idx = st->m_uris.size() - 1;
                }
                // A bare "xmlns" has 5 characters and sets the default; "xmlns:a" binds what
                // follows position 6, here "a".
                if (a->m_name.size() != 5) st->m_bindings.push_back({xmlp::Suffix(a->m_name, 6), int(idx)});
                else declared = int(idx);
                n->m_attrs.erase(n->m_attrs.begin() + i);
                delete a;
            }
            const qsizetype colon = n->m_name.indexOf(u':');
            if (colon < 0) {
                n->m_nsIndex = declared ? declared : st->m_currentDefault;
            } else {
                // An undeclared prefix gives index 0 and is still cut from the name.
                n->m_nsIndex = lookupPrefix(st, QStringView(n->m_name).left(colon));
                n->m_name = xmlp::Suffix(n->m_name, colon + 1);
            }
            for (qsizetype i = n->m_attrs.size() - 1; i >= 0; --i) {
                XAttr* a = n->m_attrs[i];
                const qsizetype c = a->m_name.indexOf(u':');
                if (c < 0) {
                    // The default namespace applies to elements only, so an attribute without a
                    // prefix has none.
                    a->m_nsIndex = 0;
                    continue;
                }
                a->m_nsIndex = lookupPrefix(st, QStringView(a->m_name).left(c));
                a->m_name = xmlp::Suffix(a->m_name, c + 1);
            }
            // From here on the children inherit this default.
            if (declared) st->m_currentDefault = declared;
            w.next = 0;
        }
        if (w.next < n->m_children.size()) {
            XNodeEx* c = n->m_children[w.next++];
            // The push may move the stack's memory and leave w dangling, so the loop restarts at
            // once.
            work.push_back({c, -1, 0, 0});
            continue;
        }
        SNamespaceStorage* st = n->m_nsStorage;
        // Siblings must not see this node's declarations. The URIs stay in the list because stored
        // indexes refer to them.
        st->m_currentDefault = w.savedDefault;
        st->m_bindings.resize(w.bindings);
        work.pop_back();
    }
}

// The included member definitions use these two names as their node and attribute types.
#define XML_NODE_T XNodeEx
#define XML_ATTR_T XNodeEx::XAttr
#include "foundation/xml/XmlNodeMembersImpl.inc"
#undef XML_NODE_T
#undef XML_ATTR_T
