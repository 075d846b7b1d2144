// The namespace-aware document tree for documents from outside the system (cadastral exchange
// documents and their import templates).
#pragma once
#include "foundation/xml/XmlText.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

class XNodeEx {
public:
    // One per resolved tree, shared by its nodes.
    struct SNamespaceStorage {
        struct SItem {
            QString m_prefix;
            int m_uriIndex = 0;
        };
        QStringList m_uris{QString()};  // entry 0: no namespace
        int m_refCount = 1;
        std::vector<SItem> m_bindings;  // the declarations in scope while resolving
        int m_currentDefault = 0;
    };

    struct XAttr {
        XmlName m_name;
        QString m_value;
        XNodeEx* m_parent = nullptr;
        int m_nsIndex = 0;

        QString GetXML(const _tagDispOption* opt = &optDefault) const;
        qsizetype GetMemorySize() const { return qsizetype(sizeof(*this)) + 2 * (m_name.size() + m_value.size()); }

        static void operator delete(XAttr* p, std::destroying_delete_t)
        {
            p->~XAttr();
            xmlp::FreeRecord(p, sizeof(XAttr));
        }
    };

    // Hooks a caller passes to loading and writing; the base answers are false.
    struct SCallBackSet {
        virtual ~SCallBackSet() = default;
        // Asked for each element whose value is still empty after its start tag (the node has
        // its name and attributes): true keeps its whole inner markup as its value.
        virtual bool AskIncludeChildrenInValue(XNodeEx* node, XmlTextPos position);
        // Asked for each element with a value before it is written: true writes it unencoded.
        virtual bool AskBlockConvertOpenCloseTagsForValue(XNodeEx* node);
    };

    SNamespaceStorage* m_nsStorage = nullptr;
    int m_nsIndex = 0;

#define XML_NODE_T XNodeEx
#define XML_ATTR_T XNodeEx::XAttr
#define XML_VIRTUAL
#include "foundation/xml/XmlNodeMembers.inc"
#undef XML_NODE_T
#undef XML_ATTR_T
#undef XML_VIRTUAL

    XNodeEx() = default;
    XNodeEx(const XNodeEx& other);
    XNodeEx& operator=(const XNodeEx& other);
    virtual ~XNodeEx();

    const char16_t* Load(const char16_t* text, _tagParseInfo* pi = &piDefault, SCallBackSet* hook = nullptr);
    // Parses UTF-8 bytes directly (no converted copy is held); false on a parse failure, and
    // the node is then emptied.
    bool LoadUtf8(const char* bytes, qsizetype count, _tagParseInfo* pi = &piDefault, SCallBackSet* hook = nullptr);
    bool LoadUtf8FromResource(void* module, unsigned resourceId, _tagParseInfo* pi = &piDefault);
    // Code page 0: UTF-16LE; 65001: UTF-8; any other: the ANSI page (without the hook).
    // A new root, or null when the file cannot be read or parsed.
    static XNodeEx* LoadFromFile(const QString& path, int codePage, _tagParseInfo* pi = &piDefault,
                                 SCallBackSet* hook = nullptr);
    bool SaveToFile(const QString& path, const _tagDispOption* opt = &optDefault, SCallBackSet* hook = nullptr);
    QString GetXML(SCallBackSet* hook = nullptr, const _tagDispOption* opt = &optDefault) const;
    QByteArray GetXMLUtf8(SCallBackSet* hook = nullptr, const _tagDispOption* opt = &optDefault) const;
    // Walks the subtree and writes nothing.
    void Print(int indent = 0) const;

    // Resolves prefixes to namespace URIs in this subtree and removes the declarations.
    void ParceNamespaces();
    QString GetNamespaceURI() const;
};
