// Load paths shared by both trees (internal header): parsing UTF-8 bytes, parsing a whole file
// in a chosen encoding, and reading a binary-data resource of a module.
#pragma once
#include "foundation/xml/XmlFile_p.h"
#include "foundation/xml/XmlParser_p.h"
#include "platform/text/CodePage.h"

#include <QByteArray>
#include <QString>

namespace xmlp {

// UTF-8 bytes up to the first zero byte; a broken text empties the node (no partial tree).
template <class NodeT, class HookT>
bool LoadUtf8Into(NodeT* node, const char* bytes, qsizetype count, _tagParseInfo* pi, HookT* hook)
{
    if (bytes && count > 0) {
        const char* e = Find(bytes, bytes + count, '\0');
        Parser<char, NodeT, HookT> parser(bytes, e, pi, hook);
        if (parser.Load(node, bytes)) return true;
    }
    node->Close();
    node->m_name.clear();
    node->m_value.clear();
    return false;
}

enum class FileEncoding { Utf16, Utf8, Ansi };

// A new root parsed from the bytes of a whole file (ReadWholeFile), or null when they do not
// parse. The ANSI form is converted first (the bytes are dropped) and parsed without the hook.
template <class NodeT, class HookT>
NodeT* ParseFileBytes(QByteArray& data, FileEncoding encoding, _tagParseInfo* pi, HookT* hook)
{
    auto* node = new NodeT;
    bool ok;
    if (encoding == FileEncoding::Utf16) {
        const auto* t = reinterpret_cast<const char16_t*>(data.constData());
        const char16_t* e = Find(t, t + data.size() / 2, u'\0');
        Parser<char16_t, NodeT, HookT> parser(t, e, pi, hook);
        ok = parser.Load(node, t) != nullptr;
    } else if (encoding == FileEncoding::Utf8) {
        // The bytes are parsed as they are: no converted copy of the whole text is held.
        const char* b = data.constData();
        const char* e = Find(b, b + data.size(), '\0');
        Parser<char, NodeT, HookT> parser(b, e, pi, hook);
        ok = e > b && parser.Load(node, b) != nullptr;
    } else {
        const qsizetype n = qsizetype(qstrnlen(data.constData(), size_t(data.size())));
        const QString text = plat::DecodeCodePage(QByteArrayView(data.constData(), n), plat::CP_ANSI);
        data = QByteArray();
        const auto* t = reinterpret_cast<const char16_t*>(text.utf16());
        Parser<char16_t, NodeT, HookT> parser(t, t + text.size(), pi, nullptr);
        ok = parser.Load(node, t) != nullptr;
    }
    if (!ok) {
        delete node;
        return nullptr;
    }
    return node;
}

// The binary-data resource of that number: from the module's resource tables (a module handle
// of the platform layer), or with a null module from the resources built into the process.
// False when it is missing or empty.
bool ReadBinaryResource(void* module, unsigned resourceId, QByteArray& data);

}  // namespace xmlp
