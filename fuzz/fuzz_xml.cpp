#include "foundation/xml/XmlNode.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The first byte picks the parse options (and a large-text pass); the rest is parsed as UTF-8 and as UTF-16.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    _tagParseInfo pi;
    pi.m_trimValue = data[0] & 1;
    pi.m_forceParse = data[0] & 2;
    pi.m_entityValue = !(data[0] & 4);
    if (data[0] & 8) pi.m_escapeValue = u'\\';
    const char* text = reinterpret_cast<const char*>(data + 1);
    const qsizetype n = qsizetype(size - 1);

    _tagXMLNode node;
    if (node.LoadUtf8(text, n, &pi)) {
        const QString xml = node.GetXML();
        _tagXMLNode again;
        again.Load(xml, &pi);
        _tagXMLNode copy(node);
        (void)copy.GetText();
        (void)copy.GetMemorySize();
        (void)node.Find(QStringLiteral("a"));
        node.GetChildValueInt(QStringLiteral("a"), 1);
    }

    // Flag 16: the text repeated inside one root, long enough for the block records of large
    // parses; a child is detached and outlives its tree.
    if ((data[0] & 16) && n > 0) {
        std::string big = "<R>";
        while (big.size() < (size_t(1) << 17) + 8) big.append(text, size_t(n));
        big += "</R>";
        auto* root = new _tagXMLNode;
        root->LoadUtf8(big.data(), qsizetype(big.size()), &pi);
        _tagXMLNode* kept = root->GetChildCount() ? root->DetachChild(root->GetChild(root->GetChildCount() / 2)) : nullptr;
        if (root->GetChildCount()) root->RemoveChild(root->GetChild(0));
        delete root;
        if (kept) {
            (void)kept->GetXML();
            delete kept;
        }
    }

    std::vector<char16_t> wide(size_t(n / 2) + 1, 0);
    for (qsizetype i = 0; i + 1 < n; i += 2)
        wide[size_t(i / 2)] = char16_t(uint8_t(text[i]) | (uint8_t(text[i + 1]) << 8));
    _tagParseInfo pi2 = pi;
    _tagXMLNode wnode;
    if (wnode.Load(wide.data(), &pi2)) (void)wnode.GetXMLUtf8();
    _tagXMLNode attrs;
    attrs.LoadAttributes(wide.data(), wide.data() + wide.size() - 1, &pi2);
    attrs.LoadComment(wide.data(), &pi2);
    return 0;
}
