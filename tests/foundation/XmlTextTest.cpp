/*
 * Checks how _tagXMLNode reads XML text into a tree and writes it back, through in-memory strings
 * and real files. The helpers build byte arrays in a chosen encoding and put them in a temporary
 * directory, so the tests compare exact bytes rather than printed text. Load and LoadUtf8 fill a
 * node the caller already has, while LoadFromFile returns a new tree, or null on failure, that the
 * caller must delete. Parse settings and error details travel in a _tagParseInfo, which may be
 * reused between loads and then keeps its first error.
 */
#include "foundation/xml/XmlNode.h"
#include "platform/file/File.h"
#include "platform/text/CodePage.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Copies the string's code units as they lie in memory, so the bytes are little-endian only on a
// little-endian host.
QByteArray utf16le(const QString& s, bool bom)
{
    QByteArray b;
    if (bom) b.append("\xFF\xFE", 2);
    // size() counts 16-bit units, hence the doubling: "<E/>" gives 8 bytes, or 10 with the mark.
    b.append(reinterpret_cast<const char*>(s.utf16()), s.size() * 2);
    return b;
}

// The file is closed when f goes out of scope, before the caller opens the returned path. Writing
// to a name again replaces the earlier content.
QString writeFile(const QTemporaryDir& dir, const char* name, const QByteArray& bytes)
{
    const QString path = dir.filePath(QString::fromLatin1(name));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

// Mixes an XML declaration, a leading comment, both quote styles, Cyrillic text, named references,
// a numeric reference and a doubly escaped one, so one sample exercises them in each encoding.
const QString kSample =
    u"<?xml version=\"1.0\"?>\r\n<!-- leading -->\r\n<Root a='one' b=\"x &amp; y\">\r\n"
    u"\t<Name>Карта &lt;1&gt; &#65; &amp;lt;</Name>\r\n</Root>\r\n"_s;

// A failed ASSERT returns from this helper alone, and the calling test carries on.
void checkSample(const _tagXMLNode* root)
{
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->m_name, u"Root");
    ASSERT_EQ(root->GetAttrCount(), 2);
    EXPECT_EQ(*root->GetAttrValue(u"a"), u"one");
    EXPECT_EQ(*root->GetAttrValue(u"b"), u"x & y");
    ASSERT_EQ(root->GetChildCount(), 1);
    // References are replaced in a single pass: "&amp;lt;" becomes "&lt;" and is not decoded again
    // to "<". The numeric "&#65;" stays as written.
    EXPECT_EQ(*root->GetChildValue(u"Name"), u"Карта <1> &#65; &lt;");
}

}  // namespace

TEST(XmlText, FilesInEveryEncoding)
{
    QTemporaryDir dir;
    // UTF-16LE with and without byte-order mark
    for (bool bom : {true, false}) {
        std::unique_ptr<_tagXMLNode> r(
            _tagXMLNode::LoadFromFile(writeFile(dir, "u16.xml", utf16le(kSample, bom))));
        checkSample(r.get());
    }
    // ANSI (Windows-1251)
    const QByteArray ansi = plat::EncodeCodePage(kSample, plat::CP_1251);
    // These five bytes are "Карта" in Windows-1251. Finding them proves the file really holds ANSI
    // letters before the loader is judged on it.
    ASSERT_NE(ansi.indexOf("\xCA\xE0\xF0\xF2\xE0"), -1);
    std::unique_ptr<_tagXMLNode> a(_tagXMLNode::LoadFromFile(writeFile(dir, "ansi.xml", ansi)));
    checkSample(a.get());
    // UTF-8 from memory
    const QByteArray u8 = kSample.toUtf8();
    _tagXMLNode m;
    EXPECT_TRUE(m.LoadUtf8(u8.constData(), u8.size()));
    checkSample(&m);
    // a UTF-8 file, byte-order mark or not, is read through the ANSI page
    std::unique_ptr<_tagXMLNode> w(_tagXMLNode::LoadFromFile(writeFile(dir, "u8.xml", "\xEF\xBB\xBF" + u8)));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->m_name, u"Root");
    // The element names are ASCII and survive the ANSI page, but each Cyrillic letter is two bytes
    // in UTF-8 and comes out as other characters.
    EXPECT_NE(*w->GetChildValue(u"Name"), u"Карта <1> &#65; &lt;");
    // unreadable, empty and one-byte files
    EXPECT_EQ(_tagXMLNode::LoadFromFile(dir.filePath(u"missing.xml"_s)), nullptr);
    EXPECT_EQ(_tagXMLNode::LoadFromFile(writeFile(dir, "empty.xml", QByteArray())), nullptr);
    EXPECT_EQ(_tagXMLNode::LoadFromFile(writeFile(dir, "one.xml", "<")), nullptr);
    // a file held by a writer that lets nobody read is not read
    const QString held = writeFile(dir, "held.xml", utf16le(kSample, true));
    {
        // The inner block limits the writer's life. The same path has to load again once it is
        // gone, which shows that the sharing mode caused the refusal and not the content.
        plat::File writer;
        ASSERT_EQ(writer.Open(held, plat::kFileReadWrite, plat::kShareNone, plat::FileCreate::OpenExisting),
                  plat::FileError::None);
        EXPECT_EQ(_tagXMLNode::LoadFromFile(held), nullptr);
    }
    std::unique_ptr<_tagXMLNode> after(_tagXMLNode::LoadFromFile(held));
    checkSample(after.get());
}

TEST(XmlText, CommentsCDataAndAttributes)
{
    _tagXMLNode r;
    const QString text = u"<R><a/><!-- c1 --><b x y=\"2\" z=3>t</b><![CDATA[ <raw> & ]]><c/></R>"_s;
    ASSERT_NE(r.Load(text), nullptr);
    ASSERT_EQ(r.GetChildCount(), 5);
    EXPECT_EQ(r.GetChild(1)->m_type, XNODE_COMMENT);
    EXPECT_EQ(r.GetChild(1)->m_name, u"#COMMENT");
    EXPECT_EQ(r.GetChild(1)->m_value, u" c1 ");
    EXPECT_EQ(r.GetChild(1)->m_parent, &r);
    const _tagXMLNode* b = r.GetChild(2);
    ASSERT_EQ(b->GetAttrCount(), 3);
    EXPECT_EQ(b->GetAttr(0)->m_name, u"x");
    // QString comparison treats null and empty as equal, so this accepts either for an attribute
    // without a value.
    EXPECT_EQ(b->GetAttr(0)->m_value, QString());
    EXPECT_EQ(*b->GetAttrValue(u"y"), u"2");
    EXPECT_EQ(*b->GetAttrValue(u"z"), u"3");
    EXPECT_EQ(r.GetChild(3)->m_type, XNODE_CDATA);
    EXPECT_EQ(r.GetChild(3)->m_name, u"#CDATA");
    EXPECT_EQ(r.GetChild(3)->m_value, u" <raw> & ");
    // Here <b> gives "t" and the CDATA node gives " <raw> & "; the empty elements add nothing.
    EXPECT_EQ(r.GetChild(4)->m_name, u"c");
    // text content: children's texts, then the value; comments give nothing
    EXPECT_EQ(r.GetText(), u"t <raw> & ");
    // text after a child is kept only while the value is empty
    _tagXMLNode m;
    ASSERT_NE(m.Load(u"<m>x<e/>y</m>"), nullptr);
    EXPECT_EQ(m.m_value, u"x");
    // trim and forced parsing; a node read into keeps its value
    _tagParseInfo pi;
    pi.m_trimValue = true;
    pi.m_forceParse = true;
    ASSERT_NE(m.Load(u"<m>  text  </m>", &pi), nullptr);
    EXPECT_EQ(m.m_value, u"x");
    m.m_value.clear();
    // The value had to be cleared first, or the old "x" would have blocked the new text. Forced
    // parsing lets the stray </x> pass, and trimming applies to attribute values as well as to
    // element text.
    ASSERT_NE(m.Load(u"<m a=' v '>  text  <e></x></e></m>", &pi), nullptr);
    EXPECT_EQ(m.m_value, u"text");
    EXPECT_EQ(*m.GetAttrValue(u"a"), u"v");
    EXPECT_FALSE(pi.m_errorOccur);
}

TEST(XmlText, ParseErrors)
{
    struct Case {
        const char16_t* text;
        int code;
        const char16_t* message;
        int offset;  // -1: not checked
    };
    // Offsets count UTF-16 units from the start of the text. In "<a><b></c></a>" the wrong name
    // "c" is at 8 and the report points just past it, at 9. Input that stops right after a child's
    // closing tag gives code 6, while one trailing space turns it into code 2, reported at that
    // space.
    const Case cases[] = {
        {u"<a/ >", 1, u"Element must be closed.", 3},
        {u"<a>", 2, u"a must be closed with </a>", 3},
        {u"<a><b></b", 2, u"it must be closed with </b>", 8},
        {u"<a><b/>text", 2, u"it must be closed with </a>", 7},
        {u"<a><b></c></a>", 3, u"'<b> ... </c>' is not wel-formed.", 9},
        {u"<a name", 4, u"<a> attribute has error ", 3},
        {u"<r><c>x</c>", 6, u"r must be closed with </r>", 11},
        {u"<r><c>x", 2, u"c must be closed with </c>", 6},
        {u"<r><c>x</c> ", 2, u"it must be closed with </r>", 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.text).toStdString());
        _tagParseInfo pi;
        _tagXMLNode n;
        EXPECT_EQ(n.Load(c.text, &pi), nullptr);
        EXPECT_TRUE(pi.m_errorOccur);
        EXPECT_EQ(pi.m_errorCode, c.code);
        EXPECT_EQ(pi.m_errorString, QString::fromUtf16(c.message));
        if (c.offset >= 0) {
            EXPECT_EQ(pi.m_errorOffset, c.offset);
            // The error pointer refers to the caller's own buffer, not to a copy, so it is usable
            // only while that text is alive.
            EXPECT_EQ(pi.m_errorPointer, c.text + c.offset);
        }
    }
    // no element, or an unterminated construct: null without a report
    for (const char16_t* t : {u"no markup", u"<?xml version='1.0'?><!-- only -->", u"<r><!-- open </r>", u"<?pi"}) {
        _tagParseInfo pi;
        _tagXMLNode n;
        EXPECT_EQ(n.Load(t, &pi), nullptr);
        // The error flag alone does not reveal these failures; a caller has to test the returned
        // pointer too.
        EXPECT_FALSE(pi.m_errorOccur);
    }
    // the tree read before an unterminated comment stays; the first error is never replaced
    _tagParseInfo pi;
    _tagXMLNode n;
    EXPECT_EQ(n.Load(u"<r><a/><!-- open", &pi), nullptr);
    EXPECT_EQ(n.m_name, u"r");
    EXPECT_EQ(n.GetChildCount(), 1);
    // The unterminated comment reported nothing, so this load records the first error, code 1. The
    // mismatched tag that follows would give code 3, but the record is already taken.
    EXPECT_EQ(n.Load(u"<a/ >", &pi), nullptr);
    EXPECT_EQ(n.Load(u"<a><b></c></a>", &pi), nullptr);
    EXPECT_EQ(pi.m_errorCode, 1);
    EXPECT_EQ(pi.m_errorString, u"Element must be closed.");
}

// Unlike Load, which can leave a partly read tree behind, LoadUtf8 must leave the node without
// name or children when it fails.
TEST(XmlText, BrokenFilesAreErrorsNotPartialTrees)
{
    QTemporaryDir dir;
    const QByteArray doc = u"<Settings v=\"1\">\r\n\t<Layer name=\"Дороги\">\r\n\t\t<Shown>True</Shown>\r\n"
                           u"\t</Layer>\r\n\t<!-- c -->\r\n\t<Scale>1000</Scale>\r\n</Settings>"_s.toUtf8();
    _tagXMLNode whole;
    ASSERT_TRUE(whole.LoadUtf8(doc.constData(), doc.size()));
    // every cut inside the root element is refused
    for (qsizetype cut = 1; cut < doc.size(); ++cut) {
        // Cuts are made by byte, so some split a two-byte Cyrillic letter; the last one drops just
        // the final ">".
        SCOPED_TRACE(cut);
        _tagXMLNode n;
        _tagParseInfo pi;
        EXPECT_FALSE(n.LoadUtf8(doc.constData(), cut, &pi));
        EXPECT_EQ(n.GetChildCount(), 0);
        EXPECT_TRUE(n.m_name.isEmpty());
    }
    // Dropping 30 bytes leaves the text ending in "<S", inside the opening tag of Scale. That part
    // is ASCII, so the conversion from UTF-8 splits no letter.
    const QString path = writeFile(dir, "cut.xml", utf16le(QString::fromUtf8(doc.left(doc.size() - 30)), true));
    EXPECT_EQ(_tagXMLNode::LoadFromFile(path), nullptr);
    // a wrong closing tag is an error for files too
    EXPECT_EQ(_tagXMLNode::LoadFromFile(writeFile(dir, "bad.xml", utf16le(u"<a><b></c></a>"_s, true))), nullptr);
}

TEST(XmlText, NestingLimit)
{
    auto nested = [](int depth) {
        QByteArray b;
        for (int i = 0; i < depth; ++i) b += "<n>";
        for (int i = 0; i < depth; ++i) b += "</n>";
        return b;
    };
    _tagXMLNode ok;
    const QByteArray atLimit = nested(XML_MAX_DEPTH);
    EXPECT_TRUE(ok.LoadUtf8(atLimit.constData(), atLimit.size()));
    const _tagXMLNode* n = &ok;
    int depth = 1;
    while (n->GetChildCount()) n = n->GetChild(0), ++depth;
    // The root counts as level 1, so a document of exactly XML_MAX_DEPTH nested elements is still
    // accepted.
    EXPECT_EQ(depth, XML_MAX_DEPTH);

    QTemporaryDir dir;
    const QByteArray deep = nested(20000);
    _tagParseInfo pi;
    _tagXMLNode bad;
    EXPECT_FALSE(bad.LoadUtf8(deep.constData(), deep.size(), &pi));
    EXPECT_EQ(pi.m_errorCode, XML_ERROR_TOO_DEEP);
    EXPECT_EQ(_tagXMLNode::LoadFromFile(writeFile(dir, "deep.xml", utf16le(QString::fromLatin1(deep), true))), nullptr);
}

TEST(XmlText, NoDocumentTypeOrExternalEntity)
{
    const QString text =
        u"<!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><r>&e;</r>"_s;
    _tagXMLNode n;
    _tagParseInfo pi;
    // The result of Load is not checked. What matters is that no element after the document type
    // is taken as the root and that no content of the named file reaches the tree.
    n.Load(text, &pi);
    EXPECT_NE(n.m_name, u"r");
    EXPECT_FALSE(n.GetXML().contains(u"root:"));
    _tagXMLNode m;
    ASSERT_NE(m.Load(u"<r>&e; &#x41;</r>"), nullptr);
    // Undeclared entities and hexadecimal character references stay in the value as literal text.
    EXPECT_EQ(m.m_value, u"&e; &#x41;");
}

TEST(XmlText, WritesTheExactBytes)
{
    _tagXMLNode root;
    root.m_name = u"Root"_s;
    root.AppendAttr(u"a"_s, u"x\"&'"_s);
    root.AppendChild(u"First"_s, u"1 < 2"_s);
    root.AppendChild(u"Second"_s);
    _tagXMLNode* g = root.AppendChild(u"Group"_s);
    g->AppendChildComment(u" c "_s);
    g->AppendChild(u"Leaf"_s, u"v"_s);
    const QString expected =
        u"<Root a=\"x&quot;&amp;&apos;\">\r\n\t<First>1 &lt; 2</First>\r\n\t<Second/>\r\n\t<Group>\r\n"
        u"\t\t<!-- c -->\r\n\t\t<Leaf>v</Leaf>\r\n\t</Group>\r\n</Root>"_s;
    // GetXML starts each element on a new line, the root included. SaveToFile leaves out that
    // first line break and puts a byte-order mark in front.
    EXPECT_EQ(root.GetXML(), u"\r\n"_s + expected);
    // optDefault is shared between calls, so the indentation raised while writing nested elements
    // must be back at 0, or the next document would start indented.
    EXPECT_EQ(optDefault.m_tabBase, 0);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"out.xml"_s);
    ASSERT_TRUE(root.SaveToFile(path));
    EXPECT_EQ(readFile(path), utf16le(expected, true));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1);  // no temporary left behind

    // a lone empty element
    _tagXMLNode lone;
    lone.m_name = u"E"_s;
    ASSERT_TRUE(lone.SaveToFile(path));
    EXPECT_EQ(readFile(path), utf16le(u"<E/>"_s, true));
    EXPECT_FALSE(lone.SaveToFile(dir.filePath(u"no/such/dir/x.xml"_s)));
    // The failed save must not disturb the file written before it.
    EXPECT_EQ(readFile(path), utf16le(u"<E/>"_s, true));

    // a loaded pretty file: the white space of containers is written back after the children
    std::unique_ptr<_tagXMLNode> back(_tagXMLNode::LoadFromFile(writeFile(dir, "in.xml", utf16le(expected, true))));
    ASSERT_NE(back, nullptr);
    // The root keeps the white space before its closing tag, not the runs between children. On
    // output a container's value gets its own line at the children's indent: Group holds "\r\n\t",
    // so "\r\n\t\t", that value and "\r\n\t</Group>" follow the last child. The reloaded tree
    // therefore does not write the same text as the original.
    EXPECT_EQ(back->m_value, u"\r\n");
    EXPECT_EQ(back->GetXML(), u"\r\n<Root a=\"x&quot;&amp;&apos;\">\r\n\t<First>1 &lt; 2</First>\r\n\t<Second/>"
                              u"\r\n\t<Group>\r\n\t\t<!-- c -->\r\n\t\t<Leaf>v</Leaf>\r\n\t\t\r\n\t\r\n\t</Group>"
                              u"\r\n\t\r\n\r\n</Root>"_s);
    EXPECT_EQ(back->GetXMLUtf8(), back->GetXML().toUtf8());
}

TEST(XmlText, EntityTable)
{
    const _tagXMLEntitys& t = _tagXMLEntitys::Standard();
    EXPECT_EQ(t.Ref2Entity(u"&amp;lt; &quot;&apos;&gt;&unknown;"), u"&lt; \"'>&unknown;");
    EXPECT_EQ(t.Entity2Ref(u"<a&b>"), u"&lt;a&amp;b&gt;");
    EXPECT_EQ(t.GetEntityCount(u"a<&\"b"), 3);
    char16_t buf[6];
    // The limit of 6 includes the terminator. The first "&lt;" takes four units, and the second is
    // left out whole rather than cut.
    EXPECT_EQ(t.Entity2Ref(u"<<", buf, 6), 4);  // the second reference does not fit
    EXPECT_EQ(QStringView(buf), u"&lt;");
    // Two characters and the terminator fill the limit of 3, so "x" is dropped. The buffer still
    // held "&lt;", so the view ends after "<>" only because a new terminator was written.
    EXPECT_EQ(t.Ref2Entity(u"&lt;&gt;x", buf, 3), 2);
    EXPECT_EQ(QStringView(buf), u"<>");
    // a table of our own
    _tagXmlEntity e;
    e.entity = u'$';
    e.ref[0] = u'%';
    e.ref[1] = u'd';
    e.ref[2] = u';';
    // The length covers "%d;" without a terminator.
    e.ref_len = 3;
    _tagXMLEntitys own(&e, 1);
    _tagParseInfo pi;
    pi.m_entitys = &own;
    _tagXMLNode n;
    ASSERT_NE(n.Load(u"<r>5%d; &amp;</r>", &pi), nullptr);
    // A table given through m_entitys replaces the standard one instead of adding to it: "%d;"
    // turns into "$", while "&amp;" is no longer recognised.
    EXPECT_EQ(n.m_value, u"5$ &amp;");
}
