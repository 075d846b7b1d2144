/*
 * Checks case-insensitive comparison, the text form of GUIDs and the creation of new ones. Tables
 * of inputs and expected results drive the first two, with comparisons run in both directions and
 * refused GUID texts checked for leaving the output untouched. Created GUIDs are turned into text
 * and parsed back, so those checks rely on both conversions working together.
 */
#include "platform/text/TextUtil.h"

#include "common/QtPrinters.h"

#include <gtest/gtest.h>
#include <set>

using namespace Qt::StringLiterals;

TEST(TextUtil, CompareNoCaseHandlesCyrillic)
{
    struct Row {
        const char16_t* a;
        const char16_t* b;
        int want;
    };
    // The result is exactly -1, 0 or 1 and follows the lower-case code units. "Z" against "_"
    // gives 1 because z (0x7A) lies above _ (0x5F), while upper-case Z (0x5A) would lie below it.
    // Likewise Я sorts after а only once it is folded to я.
    const Row rows[] = {
        {u"привет", u"ПРИВЕТ", 0}, {u"Ёлка", u"ёЛКА", 0},  {u"Слой.geomap", u"СЛОЙ.GEOMAP", 0},
        {u"абв", u"АБГ", -1},      {u"Я", u"а", 1},        {u"е", u"ё", -1},
        {u"abc", u"ABD", -1},      {u"Z", u"_", 1},        {u"", u"", 0},
        {u"a", u"", 1},            {u"", u"Ж", -1},        {u"Ωmega", u"ωMEGA", 0},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(plat::CompareNoCase(r.a, r.b), r.want) << QString::fromUtf16(r.a).toStdString() << " | "
                                                          << QString::fromUtf16(r.b).toStdString();
        EXPECT_EQ(plat::CompareNoCase(r.b, r.a), -r.want);
        EXPECT_EQ(plat::EqualsNoCase(r.a, r.b), r.want == 0);
    }
}

TEST(TextUtil, GuidRegistryText)
{
    GUID g;
    g.Data1 = 0x6B29FC40;
    g.Data2 = 0xCA47;
    g.Data3 = 0x101B;
    // The first three fields are printed as numbers, these bytes in storage order: B3 1D forms the
    // fourth group and the other six the last.
    const uint8_t d4[8] = {0xB3, 0x1D, 0x00, 0xDD, 0x01, 0x06, 0x62, 0xDA};
    std::copy(d4, d4 + 8, g.Data4);
    const QString text = plat::GuidToString(g);
    EXPECT_EQ(text, u"{6B29FC40-CA47-101B-B31D-00DD010662DA}"_s);
    // 32 hex digits, 4 hyphens and 2 braces.
    EXPECT_EQ(text.size(), 38);
    EXPECT_EQ(plat::GuidToString(GUID{}), u"{00000000-0000-0000-0000-000000000000}"_s);

    struct Row {
        const char16_t* text;
        bool ok;
    };
    // Lower-case digits and surrounding spaces are accepted; braces, hyphen positions and digit
    // count are strict.
    const Row rows[] = {
        {u"{6B29FC40-CA47-101B-B31D-00DD010662DA}", true},
        {u"{6b29fc40-ca47-101b-b31d-00dd010662da}", true},
        {u"  {6B29FC40-CA47-101B-B31D-00DD010662DA} ", true},
        {u"6B29FC40-CA47-101B-B31D-00DD010662DA", false},
        {u"{6B29FC40-CA47-101B-B31D-00DD010662D}", false},
        {u"{6B29FC40-CA47-101B-B31D-00DD010662DAA}", false},
        {u"{6B29FC40-CA47-101B-B31D-00DD010662DG}", false},
        {u"{6B29FC40+CA47-101B-B31D-00DD010662DA}", false},
        {u"{6B29FC4-0CA47-101B-B31D-00DD010662DA}", false},
        {u"(6B29FC40-CA47-101B-B31D-00DD010662DA)", false},
        {u"{6B29FC40-CA47-101B-B31D-00DD01 662DA}", false},
        {u"", false},
    };
    for (const Row& r : rows) {
        GUID out;
        // A marker that differs from the first field of g, so a write by a refused parse would
        // show.
        out.Data1 = 0x12345678;
        const bool ok = plat::GuidFromString(r.text, out);
        EXPECT_EQ(ok, r.ok) << QString::fromUtf16(r.text).toStdString();
        if (ok) EXPECT_TRUE(out == g);
        else EXPECT_EQ(out.Data1, 0x12345678u) << "a refused text must leave the GUID alone";
    }
}

TEST(TextUtil, CreatedGuidsAreVersion4AndDistinct)
{
    std::set<QString> seen;
    for (int i = 0; i < 200; ++i) {
        const GUID g = plat::CreateGuid();
        // The version number sits in the top four bits of the third field.
        EXPECT_EQ(g.Data3 >> 12, 4);
        // The top two bits must be 10, so this byte lies between 0x80 and 0xBF.
        EXPECT_EQ(g.Data4[0] & 0xC0, 0x80);
        EXPECT_FALSE(plat::IsNullGuid(g));
        const QString t = plat::GuidToString(g);
        GUID back;
        ASSERT_TRUE(plat::GuidFromString(t, back));
        EXPECT_TRUE(back == g);
        seen.insert(t);
    }
    EXPECT_EQ(seen.size(), 200u);
    EXPECT_TRUE(plat::IsNullGuid(GUID{}));
}
