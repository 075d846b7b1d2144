/*
 * Parses bytes as XML with namespaces, optionally through a hook that keeps some inner markup as
 * text, then resolves namespaces and writes the tree out. The first byte holds the options and the
 * rest is the document.
 */
#include "foundation/xml/XNodeEx.h"

#include <cstddef>
#include <cstdint>

namespace {

// Keeps the inner markup of elements whose name starts with "g", and writes it back raw.
struct Hook : XNodeEx::SCallBackSet {
    bool AskIncludeChildrenInValue(XNodeEx* node, XmlTextPos) override { return node->m_name.startsWith(u'g'); }
    bool AskBlockConvertOpenCloseTagsForValue(XNodeEx* node) override { return node->m_name.startsWith(u'g'); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    Hook hook;
    _tagParseInfo pi;
    pi.m_forceParse = data[0] & 1;
    XNodeEx node;
    // Bit 2 of the first byte chooses the hook; without it the parser gets null.
    if (node.LoadUtf8(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1), &pi, (data[0] & 2) ? &hook : nullptr)) {
        // Copied before namespaces are resolved, so the copy has to resolve its own below.
        XNodeEx copy(node);
        node.ParceNamespaces();
        (void)node.GetNamespaceURI();
        if (node.GetChildCount()) (void)node.GetChild(0)->GetNamespaceURI();
        (void)node.GetXML(&hook);
        copy.ParceNamespaces();
        (void)copy.GetXMLUtf8();
    }
    return 0;
}
