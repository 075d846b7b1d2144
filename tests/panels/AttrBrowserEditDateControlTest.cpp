// The masked date edit's logic: field table, parsing and its repairs, the write's check, the
// clamping of fields, the spins and the keys; and the layer's writes parsing with it.
#include "panels/editors/AttrBrowserEditDateControl.h"
#include "layers/VectorGeoLayer.h"
#include "platform/time/Time.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

const QString kPattern = u"DD.MM.YYYY hh:mm:ss.ttt"_s;

struct SDate {
    int year, month, day, hour, minute, second, ms;
};

SDate Of(const SYSTEMTIME& st)
{
    return {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds};
}

::testing::AssertionResult Same(const SDate& a, const SDate& b)
{
    if (a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
        a.second == b.second && a.ms == b.ms)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << a.year << "-" << a.month << "-" << a.day << " " << a.hour << ":" << a.minute
                                         << ":" << a.second << "." << a.ms << " instead of " << b.year << "-" << b.month
                                         << "-" << b.day << " " << b.hour << ":" << b.minute << ":" << b.second << "."
                                         << b.ms;
}

// An editor showing a text, caret at the position.
CAttrBrowserEditDateControl Shown(const QString& text, int caret, const QString& pattern = kPattern)
{
    CAttrBrowserEditDateControl c(true);
    c.SetFormat(pattern, nullptr, 0xFFFFFF);
    c.SetText(text);
    c.SetCaret(caret);
    return c;
}

}  // namespace

TEST(AttrBrowserEditDateControl, SetFormatBuildsFieldsAndShowsTheEmptyMaskOrTheValue)
{
    CAttrBrowserEditDateControl c(true);
    c.SetFormat(kPattern, nullptr, 0x112233);
    EXPECT_EQ(c.GetText(), u"__.__.____ __:__:__.___"_s);
    ASSERT_EQ(c.GetFieldsCount(), 7);
    const int kinds[7] = {2, 1, 0, 3, 4, 5, 6};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(c.GetField(i).m_kind, kinds[i]) << i;
    EXPECT_EQ(c.GetField(2).m_start, 6);
    EXPECT_EQ(c.GetField(2).m_end, 10);
    EXPECT_EQ(c.GetBackground(), 0x332211u) << "0x00RRGGBB turned into a COLORREF";

    SYSTEMTIME st{};
    st.wYear = 2024, st.wMonth = 3, st.wDay = 7, st.wHour = 9, st.wMinute = 5, st.wSecond = 4, st.wMilliseconds = 12;
    FILETIME ft{};
    ASSERT_TRUE(plat::SystemTimeToFileTime(st, ft));
    c.SetFormat(kPattern, &ft, 0xFFFFFF);
    EXPECT_EQ(c.GetText(), u"07.03.2024 09:05:04.012"_s);
    SYSTEMTIME back{};
    c.GetValue(&back);
    EXPECT_TRUE(Same(Of(back), {2024, 3, 7, 9, 5, 4, 12}));

    // A month name is edited as two digits in its place.
    c.SetFormat(u"DD O YYYY"_s, nullptr, 0);
    EXPECT_EQ(c.GetText(), u"__ __ ____"_s);
    EXPECT_EQ(c.GetField(1).m_kind, 1);

    // Without a window the text is not touched.
    CAttrBrowserEditDateControl bare;
    bare.SetFormat(kPattern, &ft, 0);
    EXPECT_TRUE(bare.GetText().isEmpty());
    EXPECT_EQ(bare.GetFieldsCount(), 7);
}

TEST(AttrBrowserEditDateControl, ParseTextRepairsYearsAndDays)
{
    struct Case {
        const char16_t* pattern;
        const char16_t* text;
        SDate want;
    } cases[] = {
        {u"DD.MM.YYYY hh:mm:ss.ttt", u"29.02.2023 10:11:12.013", {2023, 2, 28, 10, 11, 12, 13}},
        {u"DD.MM.YYYY hh:mm:ss.ttt", u"29.02.2024 00:00:00.000", {2024, 2, 29, 0, 0, 0, 0}},
        {u"DD.MM.YYYY hh:mm:ss.ttt", u"29.02.1900 00:00:00.000", {1900, 2, 28, 0, 0, 0, 0}},
        {u"DD.MM.YYYY hh:mm:ss.ttt", u"29.02.2000 00:00:00.000", {2000, 2, 29, 0, 0, 0, 0}},
        {u"DD.MM.YYYY", u"01.01.0015", {2015, 1, 1, 0, 0, 0, 0}},
        {u"DD.MM.YYYY", u"01.01.0099", {1999, 1, 1, 0, 0, 0, 0}},
        {u"DD.MM.YYYY", u"01.01.1500", {1601, 1, 1, 0, 0, 0, 0}},
        {u"DD.MM.YYYY", u"31.04.2020", {2020, 4, 30, 0, 0, 0, 0}},
        {u"DD.MM.YYYY", u"00.05.2020", {2020, 5, 1, 0, 0, 0, 0}},
        {u"DD.MM.YY", u"05.06.05", {2005, 6, 5, 0, 0, 0, 0}},
        {u"DD.MM.YYYY", u"_1.1_.2_20", {2020, 1, 1, 0, 0, 0, 0}},  // inner "_" as 0, outer stripped
        {u"DD.MM.YYYY", u"1_.0_.2_2_", {1601, 0, 1, 0, 0, 0, 0}},  // 202 repaired, month 0 kept
        {u"DD.MM.YYYY", u"", {1601, 1, 1, 0, 0, 0, 0}},
    };
    for (const Case& k : cases) {
        CAttrBrowserEditDateControl c;
        c.SetFormat(QString::fromUtf16(k.pattern), nullptr, 0);
        SYSTEMTIME st{};
        c.ParseText(QString::fromUtf16(k.text), &st);
        EXPECT_TRUE(Same(Of(st), k.want)) << QString::fromUtf16(k.text).toStdString();
    }
}

TEST(AttrBrowserEditDateControl, TheCheckOfTheWritesKeepsRepairsAndRefusesFieldsOutOfRange)
{
    struct Case {
        const char16_t* text;
        bool converts;
        SDate want;
    } cases[] = {
        {u"29.02.1900", true, {1900, 2, 28, 0, 0, 0, 0}},
        {u"31.04.2020 23:59:59.999", true, {2020, 4, 30, 23, 59, 59, 999}},
        {u"01.01.0015", true, {2015, 1, 1, 0, 0, 0, 0}},
        {u"01.01.1500", true, {1601, 1, 1, 0, 0, 0, 0}},
        {u"", true, {1601, 1, 1, 0, 0, 0, 0}},
        {u"01.13.2020", false, {}},
        {u"01.00.2020", false, {}},
        {u"01.01.2020 24:00", false, {}},
        {u"01.01.2020 10:60", false, {}},
        {u"01.01.2020 10:10:60", false, {}},
        {u"1.2.2020", false, {}},             // cut by positions: does not fit
        {u"01.01.20", false, {}},             // ends inside a field
        {u"01-01-2020", false, {}},           // separators out of place
        {u"01.01.2020 10:10:10.000x", false, {}},
    };
    for (const Case& k : cases) {
        SYSTEMTIME st{};
        const QString text = QString::fromUtf16(k.text);
        ASSERT_EQ(CAttrBrowserEditDateControl::ConvertText(text, kPattern, &st), k.converts) << text.toStdString();
        if (!k.converts) continue;
        EXPECT_TRUE(Same(Of(st), k.want)) << text.toStdString();
        FILETIME ft{};
        EXPECT_TRUE(plat::SystemTimeToFileTime(st, ft)) << "a text that passes the check writes";
        // The layer's writes parse with the same rule.
        SYSTEMTIME viaLayer{};
        ASSERT_TRUE(CVectorGeoLayer::sm_parseDateText);
        ASSERT_TRUE(CVectorGeoLayer::sm_parseDateText(text, kPattern, &viaLayer));
        EXPECT_EQ(viaLayer, st);
    }
    SYSTEMTIME st{};
    EXPECT_FALSE(CVectorGeoLayer::sm_parseDateText(u"01.13.2020"_s, kPattern, &st));
}

TEST(AttrBrowserEditDateControl, ValidateClampsFieldsAndTypingKeepsTheCaret)
{
    // 4 over the first digit of day 12 in a 31-day month: 42 becomes 31, the caret stays.
    auto c = Shown(u"12.05.2020 10:00:00.000"_s, 0);
    EXPECT_TRUE(c.OnChar(u'4'));
    EXPECT_EQ(c.GetText(), u"31.05.2020 10:00:00.000"_s);
    EXPECT_EQ(c.GetCaret(), 0);
    // The day's limit follows the shown month and year.
    c = Shown(u"31.04.2020"_s, 0, u"DD.MM.YYYY"_s);
    EXPECT_TRUE(c.Validate());
    EXPECT_EQ(c.GetText(), u"30.04.2020"_s);
    EXPECT_FALSE(c.Validate()) << "nothing left to change";

    // Only placeholders: 4 as the first day digit turns the empty month into 01, caret stays.
    CAttrBrowserEditDateControl empty(true);
    empty.SetFormat(kPattern, nullptr, 0xFFFFFF);
    EXPECT_TRUE(empty.OnChar(u'4'));
    EXPECT_EQ(empty.GetText(), u"4_.01.____ __:__:__.___"_s);
    EXPECT_EQ(empty.GetCaret(), 0);
    EXPECT_TRUE(empty.OnChar(u'1'));
    EXPECT_EQ(empty.GetText(), u"1_.01.____ __:__:__.___"_s);
    EXPECT_EQ(empty.GetCaret(), 1) << "no change by Validate: on to the next slot";

    struct Case {
        const char16_t* before;
        int caret;
        QChar key;  // 0 Backspace, 1 Delete
        const char16_t* after;
        int caretAfter;
    } keys[] = {
        {u"12.05.2020", 1, u'7', u"17.05.2020", 3},   // over a digit, on past the separator
        {u"12.05.2020", 2, u'7', u"12.12.2020", 2},   // on a separator: into the next field; 75 clamped, caret back
        {u"12.05.2020", 10, u'7', u"12.05.2020", 10}, // at the end: nothing
        {u"12.05.2020", 3, QChar(0), u"1_.05.2020", 1},
        {u"12.05.2020", 4, QChar(0), u"12._5.2020", 2},  // first digit after a separator: back over it
        {u"12.05.2020", 5, QChar(0), u"12.0_.2020", 4},
        {u"12.05.2020", 1, QChar(0), u"_2.05.2020", 0},
        {u"12.05.2020", 0, QChar(0), u"12.05.2020", 0},
        {u"12.05.2020", 3, QChar(1), u"12._5.2020", 3},
        {u"12.05.2020", 2, QChar(1), u"12.05.2020", 2},  // a separator stays
    };
    for (const Case& k : keys) {
        auto e = Shown(QString::fromUtf16(k.before), k.caret, u"DD.MM.YYYY"_s);
        if (k.key == QChar(0)) e.OnBackspace();
        else if (k.key == QChar(1)) e.OnDelete();
        else e.OnChar(k.key);
        EXPECT_EQ(e.GetText(), QString::fromUtf16(k.after)) << QString::fromUtf16(k.before).toStdString() << " @" << k.caret;
        EXPECT_EQ(e.GetCaret(), k.caretAfter) << QString::fromUtf16(k.before).toStdString() << " @" << k.caret;
    }
    // Other characters are swallowed; a selection is cleared inside the fields only.
    auto s = Shown(u"12.05.2020"_s, 0, u"DD.MM.YYYY"_s);
    EXPECT_FALSE(s.OnChar(u'a'));
    s.SetSel(1, 4);
    s.OnBackspace();
    EXPECT_EQ(s.GetText(), u"1_._5.2020"_s);
    EXPECT_EQ(s.GetCaret(), 1);
}

TEST(AttrBrowserEditDateControl, SpinWrapsAtTheFieldEnds)
{
    struct Case {
        const char16_t* pattern;
        const char16_t* before;
        int field;
        bool up;
        const char16_t* after;
    } cases[] = {
        {u"DD.MM.YYYY", u"15.12.2020", 1, true, u"15.01.2020"},
        {u"DD.MM.YYYY", u"15.01.2020", 1, false, u"15.12.2020"},
        {u"DD.MM.YYYY", u"15.06.1601", 2, false, u"15.06.9999"},
        {u"DD.MM.YYYY", u"15.06.9999", 2, true, u"15.06.1601"},
        {u"hh:mm:ss.ttt", u"10:00:00.999", 3, true, u"10:00:00.000"},
        {u"hh:mm:ss.ttt", u"23:59:59.000", 0, true, u"00:59:59.000"},
        {u"DD.MM.YYYY", u"31.03.2021", 1, false, u"28.02.2021"},  // the day clamped afterwards
        {u"DD.MM.YY", u"05.06.05", 2, true, u"05.06.06"},        // two-digit year spins by its last digits
        {u"DD.MM.YY", u"05.06.99", 2, true, u"05.06.00"},
        {u"DD.MM.YYYY", u"15.__.2020", 1, true, u"15.01.2020"},
    };
    for (const Case& k : cases) {
        auto c = Shown(QString::fromUtf16(k.before), 0, QString::fromUtf16(k.pattern));
        c.Spin(k.up, k.field);
        EXPECT_EQ(c.GetText(), QString::fromUtf16(k.after)) << QString::fromUtf16(k.before).toStdString();
        EXPECT_EQ(c.GetCurrentField(), k.field);
    }
    // Field -1: the one at the caret; a caret on a separator goes to the nearer field.
    auto c = Shown(u"15.06.2020 10:20"_s, 4, u"DD.MM.YYYY hh:mm"_s);
    c.Spin(true, -1);
    EXPECT_EQ(c.GetText(), u"15.07.2020 10:20"_s);
    EXPECT_EQ(c.GetSelStart(), 3);
    EXPECT_EQ(c.GetSelEnd(), 5);
    c.SetCaret(10);  // the blank after the year: tie goes to the year
    c.Spin(false, -1);
    EXPECT_EQ(c.GetText(), u"15.07.2019 10:20"_s);
    c.SetCaret(16);  // the end: the last field
    c.Spin(true, -1);
    EXPECT_EQ(c.GetText(), u"15.07.2019 10:21"_s);
}

TEST(AttrBrowserEditDateControl, PasteRemasksTheText)
{
    auto c = Shown(u"__.__.____"_s, 0, u"DD.MM.YYYY"_s);
    c.RemaskText(u"3a/04/2021 and more"_s);
    EXPECT_EQ(c.GetText(), u"3_.04.2021"_s);
    c.RemaskText(u"45"_s);
    EXPECT_EQ(c.GetText(), u"31.01.____"_s) << "padded, then the day and the empty month clamped";
}

TEST(AttrBrowserEditDateControl, FirstFileTimeValueRoundTrips)
{
    // 1601-01-01 00:00:00.000 is FILETIME 0, a value like any other.
    FILETIME zero{};
    CAttrBrowserEditDateControl c(true);
    c.SetFormat(kPattern, &zero, 0xFFFFFF);
    EXPECT_EQ(c.GetText(), u"01.01.1601 00:00:00.000"_s);
    SYSTEMTIME st{};
    c.GetValue(&st);
    FILETIME ft{1, 1};
    ASSERT_TRUE(plat::SystemTimeToFileTime(st, ft));
    EXPECT_EQ(ft.dwLowDateTime, 0u);
    EXPECT_EQ(ft.dwHighDateTime, 0u);
}
