#include "foundation/xml/XNodeEx.h"
#include "foundation/xml/XmlNode.h"

#include <QFile>
#include <QTemporaryDir>
#include <dlfcn.h>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

std::unique_ptr<XNodeEx> parse(const QString& text)
{
    auto n = std::make_unique<XNodeEx>();
    EXPECT_NE(n->Load(reinterpret_cast<const char16_t*>(text.utf16())), nullptr);
    return n;
}

QString writeFile(const QTemporaryDir& dir, const char* name, const QByteArray& bytes)
{
    const QString path = dir.filePath(QString::fromLatin1(name));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
}

// Keeps the markup inside every "Geometry" element as its value, and writes it back raw.
struct KeepGeometry : XNodeEx::SCallBackSet {
    int asked = 0;
    bool AskIncludeChildrenInValue(XNodeEx* node, XmlTextPos pos) override
    {
        ++asked;
        EXPECT_TRUE(pos.utf16 || pos.utf8);
        return node->m_name.endsWith(u"Geometry");
    }
    bool AskBlockConvertOpenCloseTagsForValue(XNodeEx* node) override { return node->m_name.endsWith(u"Geometry"); }
};

}  // namespace

TEST(XNodeEx, PrefixesAndDefaultNamespaces)
{
    auto root = parse(u"<r xmlns=\"urn:d\" xmlns:p=\"urn:p\" xmlns:q=\"urn:p\">"
                      u"<p:a p:b=\"1\" c=\"2\" xml:lang=\"ru\"/>"
                      u"<s xmlns:t=\"urn:t\"><t:x/></s><t:y/><z:w/><!-- c -->"
                      u"<inner xmlns=\"urn:i\"><deep/></inner><after/></r>"_s);
    root->ParceNamespaces();
    EXPECT_EQ(root->m_name, u"r");
    EXPECT_EQ(root->GetNamespaceURI(), u"urn:d");
    EXPECT_EQ(root->GetAttrCount(), 0);  // declarations are removed
    // the same URI under two prefixes is stored once; declarations are read last to first
    EXPECT_EQ(root->m_nsStorage->m_uris, (QStringList{QString(), u"urn:p"_s, u"urn:d"_s, u"urn:t"_s, u"urn:i"_s}));

    XNodeEx* a = root->GetChild(0);
    EXPECT_EQ(a->m_name, u"a");
    EXPECT_EQ(a->GetNamespaceURI(), u"urn:p");
    ASSERT_EQ(a->GetAttrCount(), 3);
    EXPECT_EQ(a->GetAttr(0)->m_name, u"b");
    EXPECT_EQ(root->m_nsStorage->m_uris[a->GetAttr(0)->m_nsIndex], u"urn:p");
    EXPECT_EQ(a->GetAttr(1)->m_name, u"c");
    EXPECT_EQ(a->GetAttr(1)->m_nsIndex, 0);
    EXPECT_EQ(a->GetAttr(2)->m_name, u"lang");
    EXPECT_EQ(a->GetAttr(2)->m_nsIndex, 0);

    EXPECT_EQ(root->GetChild(1)->GetChild(0)->GetNamespaceURI(), u"urn:t");
    // a prefix declared on an element is not seen by its following siblings
    EXPECT_EQ(root->GetChild(2)->m_name, u"y");
    EXPECT_EQ(root->GetChild(2)->GetNamespaceURI(), QString());
    EXPECT_EQ(root->GetChild(3)->m_name, u"w");
    EXPECT_EQ(root->GetChild(3)->m_nsIndex, 0);
    EXPECT_EQ(root->GetChild(4)->m_type, XNODE_COMMENT);
    EXPECT_EQ(root->GetChild(4)->GetNamespaceURI(), QString());
    EXPECT_EQ(root->GetChild(5)->GetChild(0)->GetNamespaceURI(), u"urn:i");
    EXPECT_EQ(root->GetChild(6)->GetNamespaceURI(), u"urn:d");

    // copies carry no namespace data; written out, the tree has neither prefixes nor declarations
    XNodeEx copy(*root);
    EXPECT_EQ(copy.GetChild(0)->GetNamespaceURI(), QString());
    _tagDispOption flat;
    flat.m_newline = false;
    EXPECT_EQ(copy.GetChild(0)->GetXML(nullptr, &flat), u"<a b=\"1\" c=\"2\" lang=\"ru\"/>");
    root.reset();
    EXPECT_EQ(copy.GetChild(5)->GetChild(0)->m_name, u"deep");
}

TEST(XNodeEx, CodePagesOfFiles)
{
    QTemporaryDir dir;
    const QString text = u"<Кадастр><Участок n=\"1\">Площадь</Участок></Кадастр>"_s;
    const QByteArray u16(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    for (const QByteArray& bytes : {QByteArray("\xFF\xFE", 2) + u16, u16}) {
        std::unique_ptr<XNodeEx> r(XNodeEx::LoadFromFile(writeFile(dir, "a.xml", bytes), 0));
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->m_name, u"Кадастр");
        EXPECT_EQ(*r->GetChildValue(u"Участок"), u"Площадь");
    }
    std::unique_ptr<XNodeEx> r8(XNodeEx::LoadFromFile(writeFile(dir, "b.xml", text.toUtf8()), 65001));
    ASSERT_NE(r8, nullptr);
    EXPECT_EQ(*r8->GetChildAttrValue(u"Участок", u"n"), u"1");
    EXPECT_EQ(r8->GetChild(0)->m_value, u"Площадь");
    std::unique_ptr<XNodeEx> ra(XNodeEx::LoadFromFile(writeFile(dir, "c.xml", QByteArray("<a>\xCA</a>")), 1251));
    ASSERT_NE(ra, nullptr);
    EXPECT_EQ(ra->m_value, u"К");
    // only a byte-order mark, a truncated document: no tree
    EXPECT_EQ(XNodeEx::LoadFromFile(writeFile(dir, "d.xml", QByteArray("\xFF\xFE", 2)), 0), nullptr);
    EXPECT_EQ(XNodeEx::LoadFromFile(writeFile(dir, "e.xml", text.toUtf8().left(30)), 65001), nullptr);
    EXPECT_EQ(XNodeEx::LoadFromFile(dir.filePath(u"none.xml"_s), 65001), nullptr);
}

TEST(XNodeEx, HooksKeepInnerMarkupAsText)
{
    const QByteArray doc = "<Doc><Parcel id=\"1\"><Geometry><Ring><Pt x=\"1\"/><Pt x=\"2\"/></Ring>"
                           "<Ring a=\"&lt;\"/></Geometry><Name>A &amp; B</Name></Parcel></Doc>";
    KeepGeometry hook;
    XNodeEx n;
    ASSERT_TRUE(n.LoadUtf8(doc.constData(), doc.size(), &piDefault, &hook));
    EXPECT_GT(hook.asked, 0);
    XNodeEx* g = n.GetChild(0)->GetChild(u"Geometry");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->GetChildCount(), 0);
    EXPECT_EQ(g->m_value, u"<Ring><Pt x=\"1\"/><Pt x=\"2\"/></Ring><Ring a=\"<\"/>");
    EXPECT_EQ(*n.GetChild(0)->GetChildValue(u"Name"), u"A & B");
    _tagDispOption flat;
    flat.m_newline = false;
    // written with the raw-value hook, the markup comes back as markup
    EXPECT_EQ(g->GetXML(&hook, &flat), u"<Geometry><Ring><Pt x=\"1\"/><Pt x=\"2\"/></Ring><Ring a=\"<\"/></Geometry>");
    EXPECT_TRUE(g->GetXML(nullptr, &flat).startsWith(u"<Geometry>&lt;Ring&gt;"));
    // the base hook answers no: the same tree as without a hook
    XNodeEx::SCallBackSet base;
    XNodeEx plain, based;
    ASSERT_TRUE(plain.LoadUtf8(doc.constData(), doc.size()));
    ASSERT_TRUE(based.LoadUtf8(doc.constData(), doc.size(), &piDefault, &base));
    EXPECT_EQ(plain.GetXML(), based.GetXML());
    EXPECT_EQ(plain.GetXML(&base), plain.GetXML());
    EXPECT_EQ(plain.Find(u"Pt")->m_name, u"Pt");
    // a hook that keeps the markup of a truncated element still reports the truncation
    XNodeEx cut;
    EXPECT_FALSE(cut.LoadUtf8(doc.constData(), 40, &piDefault, &hook));
}

TEST(XNodeEx, LargeDocumentThroughTheHookHoldsFewNodes)
{
    QByteArray doc = "<Doc>";
    for (int i = 0; i < 20000; ++i)
        doc += "<Parcel><Geometry><Pt x=\"" + QByteArray::number(i) + "\"/><Pt/><Pt/></Geometry></Parcel>";
    doc += "</Doc>";
    KeepGeometry hook;
    XNodeEx n;
    ASSERT_TRUE(n.LoadUtf8(doc.constData(), doc.size(), &piDefault, &hook));
    ASSERT_EQ(n.GetChildCount(), 20000);
    EXPECT_EQ(n.Find(u"Pt"), nullptr);
    EXPECT_EQ(n.GetChild(19999)->GetChild(0)->m_value, u"<Pt x=\"19999\"/><Pt/><Pt/>");
}

TEST(XNodeEx, BothTreesLoadTheModulesOwnBinaryResources)
{
    void* module = dlopen(VELTA_RCDATA_PROBE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    _tagParseInfo trim;
    trim.m_trimValue = true;
    // The plain tree parses with the parse info it is given, the namespace tree with piDefault.
    _tagXMLNode plain;
    ASSERT_TRUE(plain.LoadUtf8FromResource(module, 501, &trim));
    ASSERT_NE(plain.GetChild(u"Item"), nullptr);
    EXPECT_EQ(plain.GetChild(u"Item")->m_value, u"padded"_s);
    XNodeEx ex;
    ASSERT_TRUE(ex.LoadUtf8FromResource(module, 501, &trim));
    ASSERT_NE(ex.GetChild(u"Item"), nullptr);
    EXPECT_EQ(ex.GetChild(u"Item")->m_value, u" padded "_s);
    ex.Print();  // walks the tree and writes nothing
    // Missing, empty, of another kind, or not in the process's own resources: false.
    for (unsigned id : {502u, 503u, 999u}) {
        EXPECT_FALSE(plain.LoadUtf8FromResource(module, id, &trim)) << id;
        EXPECT_FALSE(ex.LoadUtf8FromResource(module, id)) << id;
    }
    EXPECT_FALSE(plain.LoadUtf8FromResource(nullptr, 501));
    EXPECT_FALSE(ex.LoadUtf8FromResource(nullptr, 501));
    dlclose(module);
}
