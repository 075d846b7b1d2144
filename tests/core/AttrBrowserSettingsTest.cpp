/*
 * Checks how CAttrBrowserSettings is written to XML, read back and assigned, and what remains when
 * either of the last two fails half way. A table of keys goes through the shared settings_test
 * helper, while short XML texts cover flag spelling, missing elements and repeated reads.
 * ImportFromXML appends to m_fields instead of replacing it, so a test that reads twice has to
 * trim or count the columns. Ownership of parsed expressions is followed by a static counter,
 * which the assignment test resets before it creates any.
 */
#include "SettingsTestUtil.h"
#include "core/settings/AttrBrowserSettings.h"
#include "foundation/error/GisError.h"
#include "layers/LayerExpressionParseData.h"

#include <memory>

using namespace Qt::StringLiterals;
using settings_test::F;
using settings_test::SKey;

namespace {

// An expression whose copies fail once the budget is used up.
struct CCountedExpression : CLayerExpressionParseData {
    // Counts the expressions now alive. Copies are made through the int constructor, so they are
    // counted as well; an implicit copy constructor would bypass the counter and unbalance it.
    static inline int live = 0;
    // Shared by all instances, so a test sets it right before the assignment it wants to observe.
    static inline int copiesLeft = 1000;
    int id;
    explicit CCountedExpression(int i) : id(i) { ++live; }
    ~CCountedExpression() override { --live; }
    CLayerExpressionParseData* CreateCopy() const override
    {
        // A null result stands for a failed copy. The test comes before the decrement: with a
        // budget of 1 the first call sees 1 and succeeds, the second sees 0 and fails.
        if (copiesLeft-- <= 0) return nullptr;
        return new CCountedExpression(id);
    }
};

// A load failure is recorded but does not end the test, and the node is returned either way.
std::unique_ptr<_tagXMLNode> parse(const QString& text)
{
    auto n = std::make_unique<_tagXMLNode>();
    EXPECT_NE(n->Load(text), nullptr);
    return n;
}

// A fresh settings object has no columns, so one is added to give the Fields/Field keys something
// to be written from. Its header is the "H" expected in the table.
std::unique_ptr<CAttrBrowserSettings> withOneField()
{
    auto s = std::make_unique<CAttrBrowserSettings>();
    auto f = std::make_unique<CAttrBrowserSettings::BrowserField>();
    f->header = u"H"_s;
    s->m_fields.push_back(std::move(f));
    return s;
}

}  // namespace

TEST(AttrBrowserSettingsTest, KeysDefaultsRoundTripAndReadModes)
{
    const QString b = u"BrowserSettings/"_s;
    // In a path a slash leads to a child element and a colon to an attribute. The texts that
    // follow are the value exported by default, a different value to read, and what is expected
    // when the key is missing. That last one shows two manners of reading: a missing width falls
    // to 0, while a missing background colour keeps the 0x11223344 read before.
    const std::vector<SKey> keys = {
        {b + u"BaseSettings/TargetDPI"_s, u"96"_s, u"120"_s, u"0"_s},
        {b + u"Fields/Field:header"_s, u"H"_s, u"Name"_s, u""_s},
        {b + u"Fields/Field:expression"_s, u""_s, u"a+b"_s, u""_s},
        {b + u"Fields/Field:width"_s, u"-1"_s, u"80"_s, u"0"_s},
        {b + u"Fields/Field:align"_s, u"0"_s, u"2"_s, u"0"_s},
        {b + u"Fields/Field:sortDirection"_s, u"0"_s, u"1"_s, u"0"_s},
        {b + u"Fields/Field:leftField"_s, u"0"_s, u"1.5"_s, u"0"_s},
        {b + u"Fields/Field:rightField"_s, u"0"_s, u"2.5"_s, u"0"_s},
        {b + u"Fields/Field/Format:Round"_s, u"-1"_s, u"3"_s, u"-1"_s},
        {b + u"Fields/Field/Format:DateFormat"_s, u"DD.MM.YYYY hh:mm:ss.ttt"_s, u"YYYY"_s,
         u"DD.MM.YYYY hh:mm:ss.ttt"_s},
        {b + u"HeaderInfo:height"_s, u"0"_s, u"20"_s, u"0"_s},
        {b + u"HeaderInfo:upField"_s, F(0.3f), u"0.5"_s, u"0"_s},
        {b + u"HeaderInfo:downField"_s, F(0.3f), u"0.75"_s, u"0"_s},
        {b + u"HeaderInfo:bgColor"_s, u"0xFFFFF0E0"_s, u"0x11223344"_s, u"0x11223344"_s},
        {b + u"HeaderInfo/FontStyle:fontName2"_s, u"Calibri"_s, u"Arial"_s, u"Arial"_s},
        {b + u"HeaderInfo/FontStyle:fontSize2"_s, u"12"_s, u"14"_s, u"14"_s},
        {b + u"HeaderInfo/FontStyle:fontStyle"_s, u"1"_s, u"3"_s, u"3"_s},
        {b + u"HeaderInfo/FontStyle:fontColor"_s, u"0xFF000000"_s, u"0xFF0000FF"_s, u"0xFF0000FF"_s},
        {b + u"TableInfo:offsetFromHeader2"_s, u"0"_s, u"2"_s, u"2"_s},
        {b + u"TableInfo:rowHeight"_s, u"0"_s, u"18"_s, u"0"_s},
        {b + u"TableInfo/FontStyle:fontSize2"_s, u"11"_s, u"9"_s, u"9"_s},
        {b + u"TableInfo/FontStyle:fontStyle"_s, u"0"_s, u"2"_s, u"2"_s},
        {b + u"BorderInfo:headerLineWidth"_s, u"0.5"_s, u"1"_s, u"0"_s},
        {b + u"BorderInfo:tableLineWidth"_s, F(0.1f), u"0.25"_s, u"0"_s},
        {b + u"BorderInfo:drawHeaderBorder"_s, u"True"_s, u"False"_s, u"False"_s},
        {b + u"BorderInfo:drawCellBorder"_s, u"True"_s, u"False"_s, u"False"_s},
        {b + u"BorderInfo:drawTextBorder"_s, u"False"_s, u"True"_s, u"False"_s},
        {b + u":cellUpField"_s, F(0.3f), u"0.5"_s, u"0"_s},
        {b + u":cellDownField"_s, F(0.3f), u"0.5"_s, u"0"_s},
        {b + u":cellControlField"_s, F(0.3f), u"0.5"_s, u"0"_s},
        {b + u"Colors/Background"_s, u"0xFFFFFFFF"_s, u"0x01010101"_s, u"0x01010101"_s},
        {b + u"Colors/Lines"_s, u"0xFFDDDDDD"_s, u"0x02020202"_s, u"0x02020202"_s},
        {b + u"Colors/OddRows"_s, u"0xFFFFFFFF"_s, u"0x03030303"_s, u"0x03030303"_s},
        {b + u"Colors/EvenRows"_s, u"0xFFF9F9FF"_s, u"0x04040404"_s, u"0x04040404"_s},
        {b + u"Colors/Selection"_s, u"0xFF80C0FF"_s, u"0x05050505"_s, u"0x05050505"_s},
        {b + u"Colors/Null"_s, u"0xFFAAAAAA"_s, u"0x06060606"_s, u"0x06060606"_s},
    };
    // Every import appends its columns; the table looks at the last one read.
    auto exportTo = [](const CAttrBrowserSettings& s, _tagXMLNode* n) {
        // Works on a copy, so the settings under test keep all their columns.
        CAttrBrowserSettings last;
        last = s;
        while (last.m_fields.size() > 1) last.m_fields.erase(last.m_fields.begin());
        last.ExportAsXML(n);
    };
    // ImportFromXML returns null on success and an error object otherwise.
    auto importFrom = [](CAttrBrowserSettings& s, const _tagXMLNode* n) { EXPECT_EQ(s.ImportFromXML(n), nullptr); };
    settings_test::CheckKeyTable<CAttrBrowserSettings>(keys, exportTo, importFrom, [] {
        auto s = withOneField();
        return s;
    });
}

TEST(AttrBrowserSettingsTest, FieldRulesAndRepeatedImport)
{
    const QString xml =
        u"<X><BrowserSettings><Fields>"
        u"<Field header=\"a\" readOnly=\"True\"><Format Round=\"2\" SplitDigits=\"True\" DateFormat=\"YY\"/></Field>"
        u"<Field header=\"b\" readOnly=\"true\" width=\"1,5\"/>"
        u"<field header=\"skipped\"/>"
        u"</Fields><HeaderInfo/><TableInfo/><BorderInfo drawCellBorder=\"true\" drawTextBorder=\"True\"/>"
        u"</BrowserSettings></X>"_s;
    CAttrBrowserSettings s;
    ASSERT_EQ(s.ImportFromXML(parse(xml).get()), nullptr);
    ASSERT_EQ(s.m_fields.size(), 2u);
    const auto& a = *s.m_fields[0];
    const auto& b = *s.m_fields[1];
    EXPECT_TRUE(a.readOnly);
    EXPECT_EQ(a.format.Round, 2);
    EXPECT_TRUE(a.format.SplitDigits);
    EXPECT_EQ(a.format.DateFormat, u"YY"_s);
    EXPECT_FLOAT_EQ(a.width, 0.0f) << "a missing width reads 0, not automatic";
    EXPECT_FALSE(b.readOnly) << "only \"True\" counts";
    // Reading stops at the comma, so "1,5" gives 1 and not 1.5; the decimal separator is a point.
    EXPECT_FLOAT_EQ(b.width, 1.0f);
    EXPECT_EQ(b.format, SFormatValue()) << "no Format element: the new-record format";
    EXPECT_EQ(b.columnNumber, -1);
    // The border is on in new settings, but the lower-case "true" switches it off: an attribute
    // with any text but "True" is read as false, not ignored.
    EXPECT_FALSE(s.m_drawCellBorder);
    EXPECT_TRUE(s.m_drawTextBorder);
    EXPECT_EQ(s.m_headerFont.faceName, u"Calibri"_s) << "no FontStyle keeps the font";

    ASSERT_EQ(s.ImportFromXML(parse(xml).get()), nullptr);
    EXPECT_EQ(s.m_fields.size(), 4u) << "a second import appends";
    // A null node is accepted as nothing to read: no error, and the columns stay as they were.
    EXPECT_EQ(s.ImportFromXML(nullptr), nullptr);
    EXPECT_EQ(s.m_fields.size(), 4u);
}

// Each text lacks one more element further on, which fixes the order of the checks:
// BrowserSettings, Fields, HeaderInfo, TableInfo, BorderInfo. An empty Fields element satisfies
// its check.
TEST(AttrBrowserSettingsTest, MissingMandatoryElementsAreReportedAfterWhatWasRead)
{
    struct {
        const char16_t* xml;
        const char16_t* missing;
        size_t fields;
    } const cases[] = {
        {u"<X/>", u"BrowserSettings", 0},
        {u"<X><BrowserSettings/></X>", u"Fields", 0},
        {u"<X><BrowserSettings><Fields><Field/></Fields></BrowserSettings></X>", u"HeaderInfo", 1},
        {u"<X><BrowserSettings><Fields><Field/></Fields><HeaderInfo upField=\"2\"/></BrowserSettings></X>",
         u"TableInfo", 1},
        {u"<X><BrowserSettings><Fields/><HeaderInfo/><TableInfo/></BrowserSettings></X>", u"BorderInfo", 0},
    };
    for (const auto& c : cases) {
        CAttrBrowserSettings s;
        CGisError* e = s.ImportFromXML(parse(QString::fromUtf16(c.xml)).get());
        ASSERT_NE(e, nullptr) << QString::fromUtf16(c.xml).toStdString();
        EXPECT_EQ(e->m_code, 3);
        EXPECT_EQ(e->m_text, u"CAttrBrowserSettings::ImportFromXML, \""_s + QString::fromUtf16(c.missing) + u"\""_s);
        // Columns read before the error are kept, so a failed import leaves the object partly
        // changed, and a caller that needs the old state has to save it first.
        EXPECT_EQ(s.m_fields.size(), c.fields);
        // The header margin of 2 was already applied when the missing TableInfo was found.
        if (QStringView(c.missing) == u"TableInfo") EXPECT_FLOAT_EQ(s.m_headerUpField, 2.0f);
    }
}

TEST(AttrBrowserSettingsTest, AssignmentCopiesExpressionsAndKeepsOwnBaseParts)
{
    CCountedExpression::live = 0;
    {
        CAttrBrowserSettings src;
        src.TargetDPI = 150;
        // These two differ from the defaults 1 and 3 on purpose: if assignment copied them, the
        // checks on dst below would show it. TargetDPI, by contrast, is expected to be carried
        // over.
        src.TargetScale = 9;
        src.ObjectCheckReserve = 11;
        src.m_nullColor = 0x12345678;
        for (int i = 0; i < 3; ++i) {
            auto f = std::make_unique<CAttrBrowserSettings::BrowserField>();
            f->header = QString::number(i);
            f->parsedExpression = std::make_unique<CCountedExpression>(i);
            src.m_fields.push_back(std::move(f));
        }
        CAttrBrowserSettings dst;
        dst.AdditionalSettings.AppendChild(u"Mine"_s, u"1"_s);
        CCountedExpression::copiesLeft = 1000;
        // The result of the assignment converts to bool and tells whether all expressions could be
        // copied.
        EXPECT_TRUE(dst = src);
        // Three originals and three copies: each column gets an expression of its own, so either
        // object can be destroyed first.
        EXPECT_EQ(CCountedExpression::live, 6);
        ASSERT_EQ(dst.m_fields.size(), 3u);
        EXPECT_NE(dst.m_fields[1]->parsedExpression.get(), src.m_fields[1]->parsedExpression.get());
        // The cast holds because CreateCopy makes the same type; the id shows that the order of
        // columns is kept.
        EXPECT_EQ(static_cast<CCountedExpression*>(dst.m_fields[2]->parsedExpression.get())->id, 2);
        EXPECT_FLOAT_EQ(dst.TargetDPI, 150);
        EXPECT_DOUBLE_EQ(dst.TargetScale, 1.0);
        EXPECT_EQ(dst.ObjectCheckReserve, 3);
        EXPECT_EQ(dst.m_nullColor, 0x12345678u);
        EXPECT_EQ(*dst.AdditionalSettings.GetChildValue(u"Mine"), u"1"_s);

        // The second copy fails: the list stops after the first column.
        CCountedExpression::copiesLeft = 1;
        EXPECT_FALSE(dst = src);
        // The failing column is left out entirely, so no column without its expression remains in
        // the list.
        EXPECT_EQ(dst.m_fields.size(), 1u);
        // The three expressions dst held before are gone: three in src and the one successful copy
        // make 4.
        EXPECT_EQ(CCountedExpression::live, 4);

        CAttrBrowserSettings::BrowserField f;
        f.header = u"keep"_s;
        src.m_defaultAlign = 2;
        src.m_defaultFieldMargin = 1.5f;
        // The alignment and both side margins come from the object's own defaults, the rest is
        // fixed: width -1 for automatic, read-only, and a date format without milliseconds. The
        // header is not touched, so a caller may set it beforehand.
        src.SetDefaultSettingsForField(f);
        EXPECT_TRUE(f.readOnly);
        EXPECT_EQ(f.align, 2);
        EXPECT_FLOAT_EQ(f.width, -1.0f);
        EXPECT_FLOAT_EQ(f.leftField, 1.5f);
        EXPECT_FLOAT_EQ(f.rightField, 1.5f);
        EXPECT_TRUE(f.format.SplitDigits);
        EXPECT_EQ(f.format.DateFormat, u"DD.MM.YYYY hh:mm:ss"_s);
        EXPECT_EQ(f.header, u"keep"_s);
    }
    // Checked outside the inner block, since both settings objects must be destroyed before the
    // count can reach 0. A leak would leave it above 0, a double release would take it below.
    EXPECT_EQ(CCountedExpression::live, 0) << "every parsed expression is freed once";
}
