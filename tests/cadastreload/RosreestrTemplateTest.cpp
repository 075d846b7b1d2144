// Reading the import template and choosing the template document of a cadastral document.
#include "CadastreTestUtil.h"
#include "foundation/xml/XNodeEx.h"
#include "tools/cadastreload/RosreestrFile.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

using namespace cadastretest;
using namespace Qt::StringLiterals;

namespace {

// Returns null when the text does not load, so callers assert on the result before using it. The
// UTF-16 pointer belongs to the string and is only needed during Load.
std::unique_ptr<XNodeEx> parse(const QString& xml)
{
    auto node = std::make_unique<XNodeEx>();
    if (!node->Load(reinterpret_cast<const char16_t*>(xml.utf16()))) return nullptr;
    return node;
}

}  // namespace

// Each row builds a fresh template and document, asks for the matching template child and compares
// its id with the expected one. A null result is turned into an empty id, which is how a row says
// that nothing may match.
TEST(RosreestrTemplate, ChoosesTheFirstTemplateDocumentThatDescribesTheDocument)
{
    struct Row {
        const char* what;
        const char16_t* templ;     // children of the template root
        const char16_t* document;
        const char16_t* chosen;    // "id" of the chosen child, empty for none
    };
    // The rows fix the order of the rules. Name and type must match exactly; then a non-empty
    // defaultnamespace decides alone, and only without one is atributeName compared. With
    // childName the attribute is taken from the first child of that name: a wanted B against Head
    // kinds A and B gives no match, because the second Head is not tried. Values are compared as
    // text, so '08' does not match '8' and the search goes on to the next child. The spelling
    // atributeName is the key the templates use.
    const Row rows[] = {
        {"name and type", u"<Doc id='1' type='stream'/>", u"<Doc/>", u"1"},
        {"no type is skipped", u"<Doc id='1'/><Doc id='2' type='stream'/>", u"<Doc/>", u"2"},
        {"type compared exactly", u"<Doc id='1' type='Stream'/>", u"<Doc/>", u""},
        {"name compared exactly", u"<doc id='1' type='stream'/>", u"<Doc/>", u""},
        {"other names and comments pass by", u"<!-- x --><Other id='1' type='stream'/><Doc id='2' type='stream'/>", u"<Doc/>", u"2"},
        {"the first of two wins", u"<Doc id='1' type='stream'/><Doc id='2' type='stream'/>", u"<Doc/>", u"1"},
        {"namespace equal", u"<Doc id='1' type='stream' defaultnamespace='urn:a'/>", u"<Doc xmlns='urn:a'/>", u"1"},
        {"namespace of a prefixed root", u"<Doc id='1' type='stream' defaultnamespace='urn:a'/>", u"<p:Doc xmlns:p='urn:a'/>", u"1"},
        {"namespace differs, the attribute is not looked at",
         u"<Doc id='1' type='stream' defaultnamespace='urn:b' atributeName='v' atributeValue='1'/>", u"<Doc xmlns='urn:a' v='1'/>", u""},
        {"empty namespace falls to the attribute",
         u"<Doc id='1' type='stream' defaultnamespace='' atributeName='v' atributeValue='1'/>", u"<Doc xmlns='urn:a' v='1'/>", u"1"},
        {"root attribute equal", u"<Doc id='1' type='stream' atributeName='v' atributeValue='08'/>", u"<Doc v='08'/>", u"1"},
        {"root attribute differs", u"<Doc id='1' type='stream' atributeName='v' atributeValue='08'/><Doc id='2' type='stream'/>",
         u"<Doc v='8'/>", u"2"},
        {"missing attribute and value are both empty", u"<Doc id='1' type='stream' atributeName='v'/>", u"<Doc/>", u"1"},
        {"missing attribute against a value", u"<Doc id='1' type='stream' atributeName='v' atributeValue='1'/>", u"<Doc/>", u""},
        {"first child of the name",
         u"<Doc id='1' type='stream' childName='Head' atributeName='kind' atributeValue='B'/>",
         u"<Doc><Head kind='A'/><Head kind='B'/></Doc>", u""},
        {"child attribute equal",
         u"<Doc id='1' type='stream' childName='Head' atributeName='kind' atributeValue='A'/>",
         u"<Doc kind='B'><Head kind='A'/></Doc>", u"1"},
        {"no such child", u"<Doc id='1' type='stream' childName='Head' atributeName='kind'/>", u"<Doc><Body/></Doc>", u""},
        {"childName alone changes nothing", u"<Doc id='1' type='stream' childName='Head'/>", u"<Doc/>", u"1"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // The row holds only the children, possibly several, so a single root is put around them
        // to make a loadable document.
        auto templ = parse(QStringLiteral("<RosreestrTemplate>") + QString::fromUtf16(r.templ) + u"</RosreestrTemplate>"_s);
        auto doc = parse(QString::fromUtf16(r.document));
        ASSERT_TRUE(templ && doc);
        // Namespaces are resolved before the lookup, because the p:Doc row must match by the urn:a
        // its prefix stands for and not by the prefix itself.
        doc->ParceNamespaces();
        const XNodeEx* chosen = CRosreestrFile::FindTemplateDocument(templ.get(), doc.get());
        // The id is dereferenced without a check, so every template child that a row can select
        // must carry one.
        const QString id = chosen ? *chosen->GetAttrValue(u"id") : QString();
        EXPECT_EQ(id, QString::fromUtf16(r.chosen));
    }
}

// Reads a template with deliberate noise in it, then reads another through the same object to see
// that no state of the first is left.
TEST(RosreestrTemplate, ReadTemplateTakesTheLayerStructure)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t.xml"));
    writeUtf16(path, QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<RosreestrTemplate>"
        "<LayerStructure type=\"layerStructure\">"
        "<Field name=\"КН\" desc=\"Кадастровый номер\" ro=\"TRUE\"/><!-- note -->"
        "<Other name=\"skip\"/>"
        "<Field name=\"file\" source=\"true\" ro=\"yes\"/>"
        "<Field/>"
        "</LayerStructure>"
        "<LayerStructure type=\"layerStructure\"><Field name=\"second\"/></LayerStructure>"
        "</RosreestrTemplate>"));
    CRosreestrFile file;
    ASSERT_EQ(file.ReadTemplate(path, nullptr), QString());
    // Three fields remain: КН, file and the one without attributes. The comment and the Other
    // element are passed over, and the second LayerStructure adds nothing, since only the first is
    // used.
    ASSERT_EQ(file.LayerStructure().size(), 3u);
    const auto& f = file.LayerStructure();
    EXPECT_EQ(f[0].m_name, QStringLiteral("КН"));
    EXPECT_EQ(f[0].m_desc, QStringLiteral("Кадастровый номер"));
    // The flag is accepted in capitals here and in lower case for source below, but a word such as
    // "yes" reads as false.
    EXPECT_TRUE(f[0].m_ro);
    EXPECT_FALSE(f[0].m_source);
    EXPECT_EQ(f[1].m_name, QStringLiteral("file"));
    EXPECT_TRUE(f[1].m_source);
    EXPECT_FALSE(f[1].m_ro);
    // A Field without attributes still takes its place in the list, with empty texts, so positions
    // follow the Field elements of the template.
    EXPECT_TRUE(f[2].m_name.isEmpty() && f[2].m_desc.isEmpty());
    // The folder ends with a slash, so a file name can be appended to it directly.
    EXPECT_EQ(file.TemplateFolder(), dir.path() + u'/');
    EXPECT_EQ(file.TemplatePath(), path);
    ASSERT_NE(file.TemplateTree(), nullptr);

    // A structure of another type gives no fields and no error; a new read replaces the old one.
    writeUtf16(path, QStringLiteral("<RosreestrTemplate><LayerStructure type=\"layer\"><Field name=\"a\"/>"
                                    "</LayerStructure></RosreestrTemplate>"));
    // The list goes from three fields to none: a section of the wrong type is not an error, yet
    // the earlier fields must not survive it.
    EXPECT_EQ(file.ReadTemplate(path, nullptr), QString());
    EXPECT_TRUE(file.LayerStructure().empty());
}

// ReadTemplate reports failure by returning the message text; an empty string means success.
TEST(RosreestrTemplate, ReadTemplateFailures)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t.xml"));
    CRosreestrFile file;
    // A file that cannot be opened and one that is not XML give the same message, so the text does
    // not tell the two apart.
    EXPECT_EQ(file.ReadTemplate(dir.filePath(QStringLiteral("missing.xml")), nullptr), QStringLiteral("Ошибка чтения шаблона"));
    writeBytes(path, "just some text");
    EXPECT_EQ(file.ReadTemplate(path, nullptr), QStringLiteral("Ошибка чтения шаблона"));
    // This text is well-formed and has a valid layer section, but under the wrong root. It gets
    // its own message, and neither the tree nor the fields may be kept from it.
    writeUtf16(path, QStringLiteral("<Template><LayerStructure type=\"layerStructure\"><Field name=\"a\"/></LayerStructure></Template>"));
    EXPECT_EQ(file.ReadTemplate(path, nullptr), QStringLiteral("В шаблоне отсутствует секция \"RosreestrTemplate\""));
    EXPECT_EQ(file.TemplateTree(), nullptr);
    EXPECT_TRUE(file.LayerStructure().empty());
}
