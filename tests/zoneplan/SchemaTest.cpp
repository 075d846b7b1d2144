// The catalogue readers ("XSD/velta.xml" and "names.xml") and the value rules of an attribute.
#include "ZoneplanTestSupport.h"

#include "foundation/error/GisError.h"
#include "platform/text/CodePage.h"

using namespace Qt::StringLiterals;

namespace {

// Checks how the two catalogue files become layer types and how an attribute then judges a value.
// The schema is read first and makes the types with their attributes, limits, dictionaries and
// patterns; the names file is applied to that list afterwards and adds view names and enable
// conditions. Validate works on the result and returns the text of the first broken rule, or an
// empty text. The readers report failure through a returned text too, while a pattern that does
// not compile goes to the global CGisError. The compile switch for patterns is static, so a test
// that changes it has to put it back.
class SchemaTest : public zptest::Fixture {};

TEST_F(SchemaTest, SchemaFileIsReadAsWritten)
{
    // Besides valid entries the text holds elements the reader must skip (Comment, Field, Other),
    // numbers in three notations, missing or empty attributes, and type names it does not know.
    LoadTypes(uR"(<?xml version="1.0" encoding="UTF-8"?>
<Layers>
  <Comment text="ignored"/>
  <Layer name="ZONE" descr="Зоны" gType="0x6">
    <Attribute name="A" descr="первое" type="STRING" minOccurs="1" minLength="010" maxLength="0x10"/>
    <Field name="ignored"/>
    <Attribute name="B" type="INT" minOccurs="" minLength="-1"/>
    <Attribute name="C" type="POSITIVE_INT" maxLength="-1"/>
    <Attribute name="D" type="DOUBLE"/>
    <Attribute name="E" type="string"/>
    <Attribute name="F" type="FLOAT">
      <ValidValue v="1" d="Жилая"/>
      <Other v="x"/>
      <ValidValue v="" d="пусто"/>
    </Attribute>
  </Layer>
  <Layer name="ROAD" gType="2"/>
</Layers>)"_s);
    ASSERT_EQ(types.size(), 2u);
    TP_Layer* zone = types[0];
    EXPECT_EQ(zone->GetName(), u"ZONE"_s);
    EXPECT_EQ(zone->GetViewName(), u"ZONE"_s);
    EXPECT_EQ(zone->GetDescription(), u"Зоны"_s);
    // The search key is the name and the description joined by a space, in upper case, so a search
    // can ignore case.
    EXPECT_EQ(zone->GetSearchKey(), u"ZONE ЗОНЫ"_s);
    EXPECT_EQ(zone->m_gType, 6);
    EXPECT_EQ(zone->GetBoundLayerUID(), -1);
    ASSERT_EQ(zone->m_attributes.size(), 6u);
    struct SRow {
        const char16_t* name;
        int type, minOccurs, minLength, maxLength;
        uint32_t column;
    };
    // Numbers follow the C prefixes: "010" is octal and gives 8, "0x10" gives 16. A missing or
    // empty number reads as 0. Type names compare with case, so "string" is no known type, nor is
    // "FLOAT", and both fall back to a text column.
    const SRow rows[] = {
        {u"A", TP_Attribute::eString, 1, 8, 16, ATTRTYPE_STRING},
        {u"B", TP_Attribute::eInt, 0, -1, 0, ATTRTYPE_INT},  // a missing maxLength admits only the empty value
        {u"C", TP_Attribute::ePositiveInt, 0, 0, -1, ATTRTYPE_INT},
        {u"D", TP_Attribute::eDouble, 0, 0, 0, ATTRTYPE_DOUBLE},
        {u"E", TP_Attribute::eNone, 0, 0, 0, ATTRTYPE_STRING},
        {u"F", TP_Attribute::eNone, 0, 0, 0, ATTRTYPE_STRING},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        const TP_Attribute* a = zone->m_attributes[i];
        SCOPED_TRACE(QString::fromUtf16(rows[i].name).toStdString());
        EXPECT_EQ(a->m_name, QString::fromUtf16(rows[i].name));
        // Until a names file is applied, the view name is the plain name.
        EXPECT_EQ(a->m_viewName, a->m_name);
        EXPECT_EQ(a->m_type, rows[i].type);
        EXPECT_EQ(a->m_minOccurs, rows[i].minOccurs);
        EXPECT_EQ(a->m_minLength, rows[i].minLength);
        EXPECT_EQ(a->m_maxLength, rows[i].maxLength);
        EXPECT_EQ(a->GetColumnType(), rows[i].column);
    }
    EXPECT_EQ(zone->m_attributes[0]->m_description, u"первое"_s);
    const TP_Attribute* f = zone->m_attributes[5];
    // The Other element between the two is skipped, and the entry with an empty value is kept as a
    // value like the rest.
    ASSERT_EQ(f->m_dictionary.size(), 2u);
    EXPECT_EQ(f->m_dictionary[0].value, u"1"_s);
    EXPECT_EQ(f->m_dictionary[0].descriptionUpper, u"ЖИЛАЯ"_s);
    EXPECT_EQ(f->m_dictionary[1].value, QString());
    EXPECT_TRUE(types[1]->m_attributes.empty());
}

TEST_F(SchemaTest, SchemaFileFailures)
{
    struct SCase {
        const char* bytes;
        const char16_t* message;
    };
    // Well-formed XML with the wrong root, XML that is cut off and an empty file all give the same
    // message, and no type is left in the list.
    const SCase cases[] = {
        {"<Layer name=\"A\"/>", u"TP_Layer::LoadLayers, некорректный файл"},
        {"<Layers><Layer name=\"A\"", u"TP_Layer::LoadLayers, некорректный файл"},
        {"", u"TP_Layer::LoadLayers, некорректный файл"},
    };
    for (const SCase& c : cases) {
        const QString path = folder + u"bad.xml"_s;
        zptest::WriteFile(path, c.bytes);
        std::vector<TP_Layer*> list;
        EXPECT_EQ(TP_Layer::LoadLayers(path, list, nullptr), QString::fromUtf16(c.message)) << c.bytes;
        EXPECT_TRUE(list.empty());
    }
    std::vector<TP_Layer*> list;
    const QString missing = folder + u"XSD/velta.xml"_s;
    // A missing schema file has a message of its own that names the path. A missing names file
    // gives a reading error without a path, and a wrong root element gives a third text.
    EXPECT_EQ(TP_Layer::LoadLayers(missing, list, nullptr), u"Ошибка открытия файла \""_s + missing + u'"');
    EXPECT_EQ(TP_Layer::ApplyNames(folder + u"names.xml"_s, list), u"TP_Layer::ApplyNames, проблема при чтении файла"_s);
    zptest::WriteFile(folder + u"names.xml"_s, zptest::Utf16Le(u"<Names/>"_s));
    EXPECT_EQ(TP_Layer::ApplyNames(folder + u"names.xml"_s, list), u"TP_Layer::ApplyNames, не соответствует XML"_s);
}

TEST_F(SchemaTest, NamesFileInBothEncodings)
{
    // "ZONE" and "zone" are two types here, which shows that the names file is matched with case.
    const QString schema = uR"(<Layers><Layer name="ZONE"><Attribute name="A"/><Attribute name="B"/>
<Attribute name="C"/></Layer><Layer name="zone"><Attribute name="A"/></Layer></Layers>)"_s;
    // Empty parts of a value list are dropped, so "1,,2," gives 1 and 2. A second Attr for A adds
    // a condition and keeps the view name already set. "STATUS=" makes a condition with no values,
    // while an empty enable makes none. Entries for unknown names are passed over.
    const QString names = uR"(<Layers>
  <Layer name="ZONE" viewName="Функциональные зоны">
    <Attr name="A" viewName="Вид" enable="STATUS=1,,2,"/>
    <Attr name="A" enable="CLASSID=7"/>
    <Attr name="B" viewName="" enable="STATUS="/>
    <Attr name="C" enable=""/>
    <Attr name="NONE" viewName="нет"/>
    <Other name="A" viewName="нет"/>
  </Layer>
  <Layer name="UNKNOWN" viewName="нет"/>
  <Layer name="zone" viewName=""/>
</Layers>)"_s;
    // The same text as UTF-16 and in the ANSI code page must lead to the same result.
    const QByteArray files[] = {zptest::Utf16Le(names), plat::ToAnsi(names)};
    for (const QByteArray& bytes : files) {
        // The types are loaded afresh for each encoding, since conditions add up: applying the
        // file again to the same types would leave A with four and not two.
        for (TP_Layer* t : types) delete t;
        types.clear();
        LoadTypes(schema);
        zptest::WriteFile(folder + u"names.xml"_s, bytes);
        ASSERT_EQ(TP_Layer::ApplyNames(folder + u"names.xml"_s, types), QString());
        TP_Layer* zone = types[0];
        EXPECT_EQ(zone->GetViewName(), u"Функциональные зоны"_s);
        EXPECT_EQ(types[1]->GetViewName(), u"zone"_s);
        const TP_Attribute* a = zone->m_attributes[0];
        EXPECT_EQ(a->m_viewName, u"Вид"_s);
        ASSERT_EQ(a->m_enable.size(), 2u);
        EXPECT_EQ(a->m_enable[0]->column, u"STATUS"_s);
        EXPECT_EQ(a->m_enable[0]->values, (QStringList{u"1"_s, u"2"_s}));
        EXPECT_EQ(a->m_enable[1]->column, u"CLASSID"_s);
        const TP_Attribute* b = zone->m_attributes[1];
        EXPECT_EQ(b->m_viewName, u"B"_s);
        ASSERT_EQ(b->m_enable.size(), 1u);
        EXPECT_TRUE(b->m_enable[0]->values.isEmpty());
        EXPECT_TRUE(zone->m_attributes[2]->m_enable.empty());
    }
}

TEST_F(SchemaTest, ValidateRulesInOrder)
{
    // DICT is an INT with a minimum length of 5, yet its dictionary holds "x". That value breaks
    // both other rules, so it can pass only if the dictionary settles the matter.
    LoadTypes(uR"(<Layers><Layer name="T">
<Attribute name="REQ" type="STRING" minOccurs="1" minLength="-1" maxLength="-1"/>
<Attribute name="LEN" type="STRING" minOccurs="0" minLength="2" maxLength="4"/>
<Attribute name="NOMAX" type="STRING" minOccurs="0" minLength="-1"/>
<Attribute name="INT" type="INT" minOccurs="0" minLength="-1" maxLength="-1"/>
<Attribute name="POS" type="POSITIVE_INT" minOccurs="0" minLength="-1" maxLength="-1"/>
<Attribute name="DBL" type="DOUBLE" minOccurs="0" minLength="-1" maxLength="-1"/>
<Attribute name="DICT" type="INT" minOccurs="1" minLength="5" maxLength="-1"><ValidValue v="1" d="a"/><ValidValue v="x" d="b"/></Attribute>
<Attribute name="PAT" type="STRING" minOccurs="0" minLength="-1" maxLength="3" pattern="[0-9]{2}[А-Я]"/>
</Layer></Layers>)"_s);
    TP_Layer* t = types[0];
    const QString empty = u"значение не должно быть пустым"_s, dict = u"значение не соответствует справочнику"_s,
                  shorter = u"длина значения менее минимальной длинны"_s,
                  longer = u"длина значения превысила максимальную длинну"_s, integer = u"ожидается целое число"_s,
                  positive = u"ожидается целое положительное число"_s, real = u"ожидается вещественное число"_s,
                  pattern = u"не соответствует регулярному выражению"_s;
    struct SCase {
        const char16_t* attribute;
        QString value;
        QString message;
    };
    // The rows pin the order: the empty check for required attributes, then the dictionary, which
    // ends the checks, then length before pattern. "123Я" has four characters against a maximum of
    // 3, so it is too long before the pattern is tried. Numbers are read from the start of the
    // text and the rest is ignored: "12abc" is 12 and "1.5" is 1 for an INT, while 2147483648 is
    // one past the 32-bit range and fails.
    const SCase cases[] = {
        {u"REQ", u""_s, empty},
        {u"REQ", u" "_s, {}},
        {u"LEN", u""_s, shorter},  // an empty optional value is judged by the other rules
        {u"LEN", u"a"_s, shorter},
        {u"LEN", u"абвг"_s, {}},
        {u"LEN", u"абвгд"_s, longer},
        {u"LEN", u"😀😀"_s, {}},    // two characters, four UTF-16 units
        {u"LEN", u"😀😀a"_s, longer},
        {u"LEN", u"😀"_s, {}},
        {u"NOMAX", u""_s, {}},
        {u"NOMAX", u"a"_s, longer},  // a missing maxLength reads as 0
        {u"INT", u""_s, integer},
        {u"INT", u"12abc"_s, {}},
        {u"INT", u"  -7"_s, {}},
        {u"INT", u"+3"_s, {}},
        {u"INT", u"abc"_s, integer},
        {u"INT", u"2147483647"_s, {}},
        {u"INT", u"2147483648"_s, integer},
        {u"INT", u"-2147483648"_s, {}},
        {u"INT", u"1.5"_s, {}},
        {u"POS", u"0"_s, positive},
        {u"POS", u"-5"_s, positive},
        {u"POS", u"12abc"_s, {}},
        {u"POS", u"-"_s, integer},
        {u"DBL", u"1e999"_s, real},
        {u"DBL", u" 2.5x"_s, {}},
        {u"DBL", u"-1e-3"_s, {}},
        {u"DBL", u"+.5"_s, {}},
        {u"DBL", u"1,5"_s, {}},  // locale-free: the number is 1
        {u"DBL", u","_s, real},
        {u"DBL", u""_s, real},
        {u"DICT", u""_s, empty},
        {u"DICT", u"x"_s, {}},   // with a dictionary no further rule applies
        {u"DICT", u"X"_s, dict},
        {u"DICT", u"2"_s, dict},
        {u"PAT", u"12Я"_s, {}},
        {u"PAT", u"12я"_s, pattern},
        {u"PAT", u"123Я"_s, longer},
        {u"PAT", u"1Я"_s, pattern},  // the whole value must match
        {u"PAT", u""_s, pattern},
    };
    for (const SCase& c : cases) {
        const TP_Attribute* a = t->FindAttribute(QString::fromUtf16(c.attribute));
        // Stops the test on an attribute name that the schema lacks, before the null pointer is
        // used.
        ASSERT_TRUE(a);
        EXPECT_EQ(a->Validate(c.value), c.message) << QString::fromUtf16(c.attribute).toStdString() << " '"
                                                   << c.value.toStdString() << "'";
    }
}

TEST_F(SchemaTest, PatternThatDoesNotCompileIsReportedAndChecksNothing)
{
    // The error is global, so it is cleared first. What is read below then comes from this load.
    CGisError::ResetError();
    LoadTypes(uR"(<Layers><Layer name="ROAD"><Attribute name="NUM" type="STRING" minOccurs="0" minLength="-1"
 maxLength="-1" pattern="([0-9"/></Layer></Layers>)"_s);
    const TP_Attribute* a = types[0]->m_attributes[0];
    EXPECT_EQ(a->m_pattern, u"([0-9"_s);
    // The source text of the pattern is kept, but without a compiled form Validate has nothing to
    // match and accepts the value.
    EXPECT_FALSE(a->m_compiledPattern);
    EXPECT_EQ(a->Validate(u"anything"_s), QString());
    const CGisError* e = CGisError::GetGisError();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->m_code, 3);
    // The message must name the layer, the attribute and the pattern, so that the faulty entry can
    // be found in the schema.
    EXPECT_TRUE(e->m_text.contains(u"ROAD"_s) && e->m_text.contains(u"NUM"_s) && e->m_text.contains(u"([0-9"_s))
        << e->m_text.toStdString();

    // The switch acts while a schema is loaded, so it is turned off before LoadTypes. It is turned
    // on again before the checks, so a failing check cannot leave it off for later tests.
    TP_Attribute::sm_compilePatterns = false;
    for (TP_Layer* t : types) delete t;
    types.clear();
    LoadTypes(uR"(<Layers><Layer name="ROAD"><Attribute name="NUM" maxLength="-1" minLength="-1" pattern="[0-9]+"/></Layer></Layers>)"_s);
    TP_Attribute::sm_compilePatterns = true;
    EXPECT_FALSE(types[0]->m_attributes[0]->m_compiledPattern);
    // The pattern is valid and "x" would not match it, so an empty text proves that no pattern was
    // applied. Both lengths are given as -1 because a missing maxLength would read as 0 and reject
    // the value first.
    EXPECT_EQ(types[0]->m_attributes[0]->Validate(u"x"_s), QString());
}

}  // namespace
