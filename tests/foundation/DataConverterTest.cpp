// Value formatting and conversion, all under a Russian LC_NUMERIC (decimal comma), which must
// not change any text.
#include "common/RussianNumericLocale.h"
#include "foundation/format/DataConverter.h"
#include "foundation/format/FormatValue.h"
#include "foundation/resource/ResourceModule.h"
#include "foundation/xml/XNodeEx.h"
#include "foundation/xml/XmlNode.h"
#include "platform/time/Time.h"

#include <QString>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {

// Checks the texts and values CDataConverter produces for numbers, dates, hex, units and angles,
// and how SFormatValue travels through XML. Most of the tests list cases in a local table and run
// one loop over it, so a new case is usually a new row. The fixture holds the locale object, which
// puts each test body under the decimal comma where that locale exists. Date names are the one
// shared state: InitStaticMembers fills static tables from the default resource module before the
// named patterns are formatted.
class DataConverter : public ::testing::Test {
protected:
    RussianNumericLocale m_locale;
};

// Round is stored unchecked, so tests can also build formats outside the usable range, such as 16.
// DateFormat keeps its default.
SFormatValue Fmt(int round, bool split = false)
{
    SFormatValue f;
    f.Round = round;
    f.SplitDigits = split;
    return f;
}

// Builds a FILETIME from calendar fields. The weekday is not filled in, so patterns that print one
// have to work it out from the time itself. EXPECT is used because gtest's ASSERT macros need a
// function that returns void.
FILETIME Time(WORD y, WORD mo, WORD d, WORD h, WORD mi, WORD s, WORD ms)
{
    SYSTEMTIME st;
    st.wYear = y;
    st.wMonth = mo;
    st.wDay = d;
    st.wHour = h;
    st.wMinute = mi;
    st.wSecond = s;
    st.wMilliseconds = ms;
    FILETIME ft;
    EXPECT_TRUE(plat::SystemTimeToFileTime(st, ft));
    return ft;
}

}  // namespace

TEST_F(DataConverter, LocaleIsRussianWhereInstalled)
{
    // Without the locale the other tests still run, but they can't show that a decimal comma is
    // kept out of the texts.
    if (!m_locale.active()) GTEST_SKIP() << "ru_RU locale not installed";
    char buf[16];
    std::snprintf(buf, sizeof buf, "%.1f", 1.5);
    EXPECT_STREQ(buf, "1,5");  // the C library now writes a comma; our texts below must not
}

TEST_F(DataConverter, DoubleToStr)
{
    struct {
        // Magnitudes from 1e15 up give #INF with their sign. The limit applies before rounding:
        // 999999999999999.9 is still below it and prints as 1000000000000000.
        double value;
        // Negative counts round to tens, hundreds and so on: 12345.6 with -2 gives 12300. Counts
        // of 16 and -16 give #ARG. Exact halves go to the even digit, so 0.5 gives 0, while 1.5
        // and 2.5 both give 2.
        int decimals;
        // Put between groups of three in the whole part, or left out when null. Grouping follows
        // rounding: 999.996 with two decimals first becomes 1000.00, then 1 000.00.
        const char16_t* group;
        // Null means a full stop, whatever the locale says.
        const char16_t* point;
        const char16_t* text;
    } cases[] = {
        {1234567.891, 2, u" ", nullptr, u"1 234 567.89"},
        {1234567.891, 2, nullptr, nullptr, u"1234567.89"},
        {0.5, 0, nullptr, nullptr, u"0"},
        {1.5, 0, nullptr, nullptr, u"2"},
        {2.5, 0, nullptr, nullptr, u"2"},
        {-0.004, 2, nullptr, nullptr, u"-0.00"},
        {999999999999999.9, 0, nullptr, nullptr, u"1000000000000000"},
        {1e15, 0, nullptr, nullptr, u"#INF"},
        {-2e15, 3, nullptr, nullptr, u"-#INF"},
        {12345.6, -2, nullptr, nullptr, u"12300"},
        {12355.6, -1, nullptr, nullptr, u"12360"},
        {1.0, 16, nullptr, nullptr, u"#ARG"},
        {1.0, -16, nullptr, nullptr, u"#ARG"},
        {3.14159, 3, nullptr, u",", u"3,142"},
        {0.0, 3, nullptr, nullptr, u"0.000"},
        {123456789012.5, 1, u"'", nullptr, u"123'456'789'012.5"},
        {999.996, 2, u" ", nullptr, u"1 000.00"},
        {-7.25, 1, nullptr, nullptr, u"-7.2"},
        {0.000123, 6, nullptr, nullptr, u"0.000123"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CDataConverter::DoubleToStr(c.value, c.decimals, c.group, c.point), QStringView(c.text))
            << c.value << " " << c.decimals;
}

TEST_F(DataConverter, FormatNumbers)
{
    // Round picks the form. -1 prints up to six decimals and drops trailing zeros, so 1e-7 becomes
    // 0. 0 and -5 print a whole number with halves rounded up: 2.5 gives 3 and -2.5 gives -2,
    // unlike DoubleToStr. Positive counts fix the decimals and show the same #INF and #ARG texts
    // as DoubleToStr.
    const SFormatValue natural = Fmt(-1), natural3 = Fmt(-1, true), whole = Fmt(0), wholeNeg = Fmt(-5),
                       two = Fmt(2), twoSplit = Fmt(2, true), three = Fmt(3, true), tooMany = Fmt(16);
    struct {
        double value;
        // Null selects twelve significant digits with an exponent where needed: 1e20 gives 1e+20.
        const SFormatValue* format;
        const char16_t* text;
    } cases[] = {
        {0.1, nullptr, u"0.1"},
        {1234567.891, nullptr, u"1234567.891"},
        {1e20, nullptr, u"1e+20"},
        {1.0 / 3, nullptr, u"0.333333333333"},
        {2.5, &natural, u"2.5"},
        {3.0, &natural, u"3"},
        {-0.25, &natural, u"-0.25"},
        {1234.5, &natural3, u"1 234.5"},
        {1e-7, &natural, u"0"},
        {-2.5, &whole, u"-2"},
        {2.5, &whole, u"3"},
        {2.49, &whole, u"2"},
        {7.7, &wholeNeg, u"8"},
        {1.5, &two, u"1.50"},
        {1234567.891, &twoSplit, u"1 234 567.89"},
        {1e15, &twoSplit, u"#INF"},
        {-1234.5678, &three, u"-1 234.568"},
        {5.0, &tooMany, u"#ARG"},
    };
    for (const auto& c : cases) {
        // Filled beforehand to prove that the result replaces the old text instead of being added
        // to it.
        QString text = u"old"_s;
        CDataConverter::FormatDouble(c.value, text, c.format);
        EXPECT_EQ(text, QStringView(c.text)) << c.value;
    }

    const SFormatValue split = Fmt(-1, true);
    struct {
        // The smallest values of both widths matter here, as their magnitude does not fit the same
        // signed type, so a plain negation would overflow.
        int64_t value;
        bool wide;
        // For whole numbers the natural format without SplitDigits gives the same text as null.
        const SFormatValue* format;
        const char16_t* text;
    } ints[] = {
        {-123456, false, &split, u"-123 456"},
        {1234, false, &split, u"1 234"},
        {123, false, &split, u"123"},
        {1000000, false, &split, u"1 000 000"},
        {1234, false, nullptr, u"1234"},
        {1234, false, &natural, u"1234"},
        {INT32_MIN, false, &split, u"-2 147 483 648"},
        {INT64_MIN, true, &split, u"-9 223 372 036 854 775 808"},
        {9876543210LL, true, nullptr, u"9876543210"},
    };
    for (const auto& c : ints) {
        QString text;
        // Rows not marked wide fit into 32 bits, so the cast loses nothing.
        if (c.wide) CDataConverter::FormatInt64(c.value, text, c.format);
        else CDataConverter::FormatInt(int32_t(c.value), text, c.format);
        EXPECT_EQ(text, QStringView(c.text)) << c.value;
    }
}

TEST_F(DataConverter, TimePatterns)
{
    // Names come from the resource module.
    std::unique_ptr<CResourceModule> lookpack = CResourceModule::Load(QStringLiteral(VELTA_BIN_DIR "/lookpack.so"));
    ASSERT_TRUE(lookpack);
    // The module is the default just while the names are read. Named patterns are formatted after
    // it is cleared, so the static tables must be filled by then.
    CResourceModule::SetDefault(lookpack.get());
    CDataConverter::InitStaticMembers();
    CResourceModule::SetDefault(nullptr);
    EXPECT_EQ(CDataConverter::m_masterString, u"YMDhmstWwOo");
    // Seven days and twelve months, in two forms each: a full and a short name for days, a
    // standalone and an in-date form for months.
    ASSERT_EQ(CDataConverter::m_dayOfWeek.size(), 14);
    ASSERT_EQ(CDataConverter::m_monthStrings.size(), 24);

    const FILETIME march = Time(2024, 3, 5, 14, 7, 9, 42);  // a Tuesday
    const FILETIME october = Time(1999, 10, 31, 0, 0, 0, 7);  // a Sunday
    struct {
        const FILETIME* time;
        // A run of one letter sets the number of digits, taken from the low end and padded with
        // zeros: YY of 2024 gives 24, YYYYYY gives 002024, and a single M in October gives 0.
        // Characters that are not pattern letters are copied, so Yq gives 4q.
        const char16_t* pattern;  // null: no format
        // Name letters ignore the run length, so WW prints the weekday once. W and w give the full
        // and short day, O and o the two month forms.
        const char16_t* text;
    } cases[] = {
        {&march, nullptr, u"05.03.2024 14:07:09.042"},
        {&march, u"DD.MM.YYYY", u"05.03.2024"},
        {&march, u"D", u"5"},
        {&march, u"YY", u"24"},
        {&march, u"YYYYYY", u"002024"},
        {&october, u"M", u"0"},
        {&october, u"MM/DD", u"10/31"},
        {&march, u"ttt", u"042"},
        {&march, u"t", u"2"},
        {&march, u"hh:mm:ss", u"14:07:09"},
        {&march, u"W, D o YYYY", u"Вторник, 5 марта 2024"},
        {&march, u"WW", u"Вторник"},
        {&march, u"w O", u"Вт Март"},
        {&october, u"W w o", u"Воскресенье Вс октября"},
        {&march, u"[x] Yq", u"[x] 4q"},
        {&march, u"", u""},
    };
    for (const auto& c : cases) {
        QString text = u"old"_s;
        SFormatValue f;
        if (c.pattern) f.DateFormat = QString::fromUtf16(c.pattern);
        // The result is 0 for each row, the empty pattern included.
        EXPECT_EQ(CDataConverter::FILETIMEToString(c.time, text, c.pattern ? &f : nullptr), 0);
        EXPECT_EQ(text, QStringView(c.text)) << (c.pattern ? QString::fromUtf16(c.pattern).toStdString() : "null");
    }

    EXPECT_EQ(CDataConverter::GetDataTypeName(3), u"Вещественное");
    EXPECT_EQ(CDataConverter::GetDataTypeName(9), u"Объект");
    // 9 is the last valid type; the numbers just outside the range throw.
    EXPECT_THROW(CDataConverter::GetDataTypeName(10), std::invalid_argument);
    EXPECT_THROW(CDataConverter::GetDataTypeName(-1), std::invalid_argument);
}

TEST_F(DataConverter, ConfirmNumericalString)
{
    struct {
        // Blanks are dropped wherever they stand, so "- 1 2" reads as -12. Empty text and a lone
        // sign count as 0, and an exponent without digits is ignored: "1e-" gives 1.
        const char16_t* text;
        // 1 writes a 32-bit integer, 2 a 64-bit integer and 3 a double. 7 checks the text as a
        // whole number and writes nothing.
        int type;
        // Values out of range are refused, not wrapped: 3000000000 fails as type 1 and passes as
        // type 2. Integer types also refuse a fraction or an exponent.
        bool ok;
        double value;  // compared in the type's own form
    } cases[] = {
        {u"- 1 2", 1, true, -12},
        {u"1.5", 1, false, 0},
        {u"2e3", 3, true, 2000},
        {u"", 1, true, 0},
        {u"   ", 2, true, 0},
        {u"-", 3, true, 0},
        {u"+", 1, true, 0},
        {u"3000000000", 1, false, 0},
        {u"3000000000", 2, true, 3000000000.0},
        {u"-2147483648", 1, true, -2147483648.0},
        {u"2147483648", 1, false, 0},
        {u"9223372036854775808", 2, false, 0},
        {u"1,5", 3, false, 0},
        {u"12a", 2, false, 0},
        {u"1.2.3", 3, false, 0},
        {u"-1.25e-2", 3, true, -0.0125},
        {u" 1 e 1 0 ", 3, true, 1e10},
        {u"1e+2", 3, true, 100},
        {u"1e10001", 3, false, 0},
        {u"1e2e3", 3, false, 0},
        {u"1e-", 3, true, 1},
        {u"1+2", 1, false, 0},
        {u"0x10", 2, false, 0},
        {u"1e5", 1, false, 0},
        {u".5", 3, true, 0.5},
        {u"+0.25", 3, true, 0.25},
        {u"123", 7, true, 0},  // only checked
        {u"12.5", 7, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.text).toStdString() + " type " + std::to_string(c.type));
        unsigned char buf[8];
        // A known pattern shows which bytes the call wrote, so a failed conversion or a write past
        // four bytes becomes visible.
        std::memset(buf, 0xA5, sizeof buf);
        const QString text = QString::fromUtf16(c.text);
        ASSERT_EQ(CDataConverter::ConfirmNumericalString(text, buf, c.type), c.ok);
        if (!c.ok || c.type > 3) {
            for (unsigned char b : buf) EXPECT_EQ(b, 0xA5);  // untouched
            continue;
        }
        if (c.type == 1) {
            int32_t v;
            std::memcpy(&v, buf, 4);
            EXPECT_EQ(v, int32_t(c.value));
            EXPECT_EQ(buf[4], 0xA5);  // four bytes only
        } else if (c.type == 2) {
            int64_t v;
            std::memcpy(&v, buf, 8);
            EXPECT_EQ(v, int64_t(c.value));
        } else {
            double v;
            std::memcpy(&v, buf, 8);
            EXPECT_DOUBLE_EQ(v, c.value);
        }
    }
    // Tested apart from the table because its double column can't hold 9223372036854775807
    // exactly; it would round up to 2^63, which does not fit the integer type.
    int64_t big = 0;
    ASSERT_TRUE(CDataConverter::ConfirmNumericalString(u"9223372036854775807"_s, &big, 2));
    EXPECT_EQ(big, INT64_MAX);
}

TEST_F(DataConverter, HexRoundingDeterminantUnits)
{
    QString text = u"x"_s;
    // The zero byte must not end the data, as the length is passed. 0xAB is negative where char is
    // signed and must still print as two digits.
    const char bytes[] = {0x00, char(0xAB), 0x7F};
    // Appends to the text, which is why the leading x survives, and writes a blank after each
    // byte, the last one included.
    CDataConverter::ConvertToHex(bytes, 3, text);
    EXPECT_EQ(text, u"x00 AB 7F ");

    // Cuts towards zero instead of rounding to nearest: 1.239 gives 1.23, -1.239 gives -1.23, and
    // 1299.9 with -2 gives 1200.
    EXPECT_DOUBLE_EQ(CDataConverter::RoundDouble(1.239, 2), 1.23);
    EXPECT_DOUBLE_EQ(CDataConverter::RoundDouble(-1.239, 2), -1.23);
    EXPECT_DOUBLE_EQ(CDataConverter::RoundDouble(1299.9, -2), 1200);
    EXPECT_DOUBLE_EQ(CDataConverter::RoundDouble(0.99999, 0), 0);

    EXPECT_DOUBLE_EQ(CDataConverter::GetDeterminant_3x3(1, 0, 0, 0, 1, 0, 0, 0, 1), 1);
    // Expanded along the first row: 2 * (0 + 4) + 3 * (10 + 1) + 1 * (8 - 0) = 8 + 33 + 8 = 49.
    EXPECT_DOUBLE_EQ(CDataConverter::GetDeterminant_3x3(2, -3, 1, 2, 0, -1, 1, 4, 5), 49);
    EXPECT_DOUBLE_EQ(CDataConverter::GetDeterminant_3x3(1, 2, 3, 4, 5, 6, 7, 8, 9), 0);

    struct {
        // Letter case is ignored but spacing is not: "Survey Ft" is known, the same name with two
        // blanks is not.
        const char16_t* name;
        // Metres per unit for lengths, 1 for degrees, and 0 for a name that is not known, so a
        // caller has to check before dividing.
        double factor;
    } units[] = {
        {u"degree", 1},   {u"m", 1},        {u"M", 1},         {u"in", 0.0254}, {u"FT", 0.3048},
        {u"Survey Ft", 0.3048006}, {u"yd", 0.9144}, {u"mi", 1609.344}, {u"nmi", 1852}, {u"mm", 0.001},
        {u"cm", 0.01},    {u"KM", 1000},    {u"furlong", 0},   {u"", 0},        {u"survey  ft", 0},
    };
    for (const auto& u : units)
        EXPECT_EQ(CDataConverter::GetUnitFactor(QString::fromUtf16(u.name)), u.factor)
            << QString::fromUtf16(u.name).toStdString();
}

TEST_F(DataConverter, DegreesMinutesSeconds)
{
    struct {
        double value;
        // The sign is kept apart from the parts: -0.5 has 0 whole degrees, which could not carry
        // it.
        bool negative;
        // For 30.2625 the fraction gives 0.2625 * 60 = 15.75, so 15 minutes, and 0.75 * 60 = 45
        // seconds. A fraction just below a whole minute snaps up without a carry into degrees, so
        // 5.99999999999999 becomes 5 degrees 60 minutes.
        double degree, minute, second;
    } cases[] = {
        {30.5, false, 30, 30, 0},
        {-45.25, true, 45, 15, 0},
        {30.2625, false, 30, 15, 45},
        {0.0, false, 0, 0, 0},
        {-0.5, true, 0, 30, 0},
        // The fraction times 60 lies within 1e-11 below the next whole minute.
        {12 + 1.0 / 60 - 1e-14, false, 12, 1, 0},
        {5.99999999999999, false, 5, 60, 0},
    };
    for (const auto& c : cases) {
        CDataConverter::SDegreeMinSec dms;
        dms.m_degree = c.value;
        // Overwrites m_degree with the whole degrees; DMSToDegree later puts the full signed value
        // back into the same field.
        dms.DegreeToDMS();
        EXPECT_EQ(dms.m_negative, c.negative) << c.value;
        EXPECT_EQ(dms.m_degree, c.degree) << c.value;
        EXPECT_EQ(dms.m_minute, c.minute) << c.value;
        EXPECT_NEAR(dms.m_second, c.second, 1e-9) << c.value;
        dms.DMSToDegree();
        EXPECT_NEAR(dms.m_degree, c.value, 1e-9);
    }
    CDataConverter::SDegreeMinSec made(30, 15, 45);
    EXPECT_FALSE(made.m_negative);
    // The constructor takes parts without a sign, so it is set separately: 30 + 15 / 60 + 45 /
    // 3600 = 30.2625, then negated.
    made.m_negative = true;
    made.DMSToDegree();
    EXPECT_DOUBLE_EQ(made.m_degree, -30.2625);
    const CDataConverter::SDegreeMinSec empty;
    EXPECT_FALSE(empty.m_negative);
    EXPECT_EQ(empty.m_degree + empty.m_minute + empty.m_second, 0);
}

TEST_F(DataConverter, FormatXml)
{
    SFormatValue f;
    f.Round = 3;
    f.SplitDigits = true;
    f.DateFormat = u"D o YYYY"_s;
    XNode root;
    // Adds a child element under the given node, named Format unless a name is passed, so several
    // formats can share one parent.
    f.ExportAsXML(&root);
    f.Round = -1;
    f.ExportAsXML(&root, u"Other");
    ASSERT_EQ(root.GetChildCount(), 2);
    XNode* n = root.GetChild(0);
    EXPECT_EQ(n->m_name, u"Format");
    ASSERT_EQ(n->GetAttrCount(), 3);
    EXPECT_EQ(n->GetAttr(0)->m_name, u"Round");
    EXPECT_EQ(n->GetAttr(0)->m_value, u"3");
    EXPECT_EQ(n->GetAttr(1)->m_name, u"DateFormat");
    EXPECT_EQ(n->GetAttr(1)->m_value, u"D o YYYY");
    EXPECT_EQ(n->GetAttr(2)->m_name, u"SplitDigits");
    EXPECT_EQ(n->GetAttr(2)->m_value, u"True");
    EXPECT_EQ(root.GetChild(1)->m_name, u"Other");

    // SplitDigits is written only when set, and read only as "True".
    SFormatValue plain;
    XNode r2;
    plain.ExportAsXML(&r2);
    EXPECT_EQ(r2.GetChild(0)->GetAttrCount(), 2);
    XNode r3;
    ASSERT_NE(r3.Load(u"<r><Format Round=\"2\" SplitDigits=\"true\"/></r>"), nullptr);
    SFormatValue g;
    // Set beforehand so the false result proves the import wrote it: "true" in lower case does not
    // count as set. A missing DateFormat, in contrast, leaves the field as it was.
    g.SplitDigits = true;
    g.ImportFromXML(&r3);
    EXPECT_EQ(g.Round, 2);
    EXPECT_FALSE(g.SplitDigits);
    EXPECT_EQ(g.DateFormat, u"DD.MM.YYYY hh:mm:ss.ttt");  // missing: kept

    SFormatValue back;
    back.ImportFromXML(&root);
    EXPECT_EQ(back.Round, 3);
    EXPECT_TRUE(back.SplitDigits);
    EXPECT_EQ(back.DateFormat, u"D o YYYY");
    // Reads the element of the given name, so the -1 stored under Other replaces the 3 from
    // Format.
    back.ImportFromXML(&root, u"Other");
    EXPECT_EQ(back.Round, -1);

    // No element: unchanged. The namespace-aware tree takes the same forms.
    SFormatValue kept = Fmt(5, true);
    kept.ImportFromXML(&root, u"Missing");
    EXPECT_EQ(kept, Fmt(5, true));
    XNodeEx ex;
    f.ExportAsXML(&ex);
    SFormatValue viaEx;
    viaEx.ImportFromXML(&ex);
    EXPECT_EQ(viaEx, f);
}

// Times read one after another, on one day, across midnight, back to an earlier day and past
// the convertible range: each text gives the calendar fields of that time alone.
TEST_F(DataConverter, TimesInARowEachGiveTheirOwnFields)
{
    // Ticks of 100 ns: 24 * 3600 * 10000000.
    const uint64_t day = 864000000000ull;
    const uint64_t noon = Time(2024, 2, 29, 12, 0, 0, 0).value();
    std::vector<uint64_t> ticks;
    // Step 26 is 44200 s after noon and the first past midnight, so the run crosses from 29
    // February into 1 March. Neighbours share a day on both sides of that change.
    for (int k = 0; k < 40; ++k) ticks.push_back(noon + uint64_t(k) * 17000000000ull);  // 28 min 20 s apart
    // The order matters, as each time follows one from another day or from the edge of the same
    // day. noon + day / 2 - 1 is the last tick of 29 February, noon + 9999 still lies in the same
    // millisecond as noon, and noon + 10000 begins the next. 2^63 is past the convertible range.
    const uint64_t more[] = {noon - day, noon, noon + day / 2 - 1, noon + day / 2, 0, day - 1, day,
                             uint64_t(1) << 63, (uint64_t(1) << 63) - 1, noon + 1, noon + 9999, noon + 10000};
    ticks.insert(ticks.end(), std::begin(more), std::end(more));
    const SFormatValue f;  // "DD.MM.YYYY hh:mm:ss.ttt"
    for (uint64_t t : ticks) {
        const FILETIME ft = FILETIME::from(t);
        SYSTEMTIME st{};
        // A time that can't be converted is expected as zeros in all fields, so the text reads
        // 00.00.0000 00:00:00.000.
        if (!plat::FileTimeToSystemTime(ft, st)) st = SYSTEMTIME{};
        const QString want = QString::asprintf("%02u.%02u.%04u %02u:%02u:%02u.%03u", st.wDay % 100, st.wMonth % 100,
                                               st.wYear % 10000, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds);
        QString text;
        CDataConverter::FILETIMEToString(&ft, text, &f);
        EXPECT_EQ(text, want) << t;
    }
}
