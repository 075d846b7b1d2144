/*
 * Checks the conversions between text and numbers against tables of expected results and against
 * the C library's own functions. Each test creates a RussianNumericLocale object first, then
 * expects a point as the decimal mark and a comma to end the number. Most checks look at two
 * results, the value and the index where reading stopped, because callers can use that index to go
 * on through the text. Where the C library supplies the expected result, it is called with an
 * explicit "C" locale, so the locale of the process can't affect it.
 */
#include "platform/text/Numbers.h"

#include "common/QtPrinters.h"
#include "common/RussianNumericLocale.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <limits>
#include <locale.h>

using namespace Qt::StringLiterals;

namespace {
constexpr int32_t kMax32 = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin32 = std::numeric_limits<int32_t>::min();
constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();
const double kHuge = std::numeric_limits<double>::infinity();

// The locale object is created on the first call and kept for the life of the process, so callers
// must not free it.
locale_t cLocale()
{
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return c;
}
}  // namespace

TEST(Numbers, StrToLFollowsTheCRules)
{
    RussianNumericLocale ru;
    struct Row {
        const char16_t* text;
        int base;
        int32_t value;
        // Index of the first character that was not used. It is 0 when no number was found, even
        // if blanks were skipped on the way, as for the text of three blanks.
        qsizetype end;
    };
    // Base 0 takes the base from the prefix. In "08" the zero selects octal and 8 is no octal
    // digit, so the value is 0 and reading stops at 1. "0x" without a hex digit after it likewise
    // yields just its zero. A value out of range is clamped, but its digits are still consumed: 23
    // nines give the maximum and end at 23. Bases 1 and 37 lie outside 2 to 36 and convert
    // nothing.
    const Row rows[] = {
        {u"123", 10, 123, 3},           {u"  -45xyz", 10, -45, 5},      {u"+7", 10, 7, 2},
        {u"\t\n 9", 10, 9, 4},          {u"0x1A", 0, 26, 4},            {u"0X1a", 16, 26, 4},
        {u"1A", 16, 26, 2},             {u"010", 0, 8, 3},              {u"08", 0, 0, 1},
        {u"0", 0, 0, 1},                {u"0x", 0, 0, 1},               {u"0xg", 16, 0, 1},
        {u"-0x10", 0, -16, 5},          {u"z", 36, 35, 1},              {u"777", 8, 511, 3},
        {u"2147483647", 10, kMax32, 10}, {u"2147483648", 10, kMax32, 10}, {u"-2147483648", 10, kMin32, 11},
        {u"-2147483649", 10, kMin32, 11}, {u"99999999999999999999999", 10, kMax32, 23},
        {u"", 10, 0, 0},                {u"   ", 10, 0, 0},             {u"-", 10, 0, 0},
        {u"--1", 10, 0, 0},             {u"+-1", 10, 0, 0},             {u"abc", 10, 0, 0},
        {u"1,5", 10, 1, 1},             {u"12", 1, 0, 0},               {u"12", 37, 0, 0},
        {u"\u0663", 10, 0, 0},  // no digits outside ASCII
    };
    for (const Row& r : rows) {
        // Starting at -1, which no row expects, shows that the index is written even when nothing
        // is converted.
        qsizetype end = -1;
        EXPECT_EQ(plat::StrToL(r.text, &end, r.base), r.value) << QStringView(r.text).toString().toStdString() << " base " << r.base;
        EXPECT_EQ(end, r.end) << QStringView(r.text).toString().toStdString();
    }
}

TEST(Numbers, UnsignedAndWideForms)
{
    RussianNumericLocale ru;
    struct Row {
        const char16_t* text;
        uint32_t ul;
        int32_t wtoi;
        int64_t wtoi64;
    };
    // The unsigned form wraps a negative number whose magnitude fits 32 bits, so -4294967295
    // becomes 1. With -4294967296 the magnitude itself is too large, and the result is the maximum
    // rather than 0. The signed forms clamp to their own limits instead, so the same text gives
    // kMin32 from WToI and its exact value from WToI64.
    const Row rows[] = {
        {u"42", 42u, 42, 42},
        {u"-1", 4294967295u, -1, -1},  // strtoul negates in unsigned
        {u"-4294967295", 1u, kMin32, -4294967295ll},
        {u"4294967295", 4294967295u, kMax32, 4294967295ll},
        {u"4294967296", 4294967295u, kMax32, 4294967296ll},
        {u"-4294967296", 4294967295u, kMin32, -4294967296ll},
        {u"9223372036854775807", 4294967295u, kMax32, kMax64},
        {u"9223372036854775808", 4294967295u, kMax32, kMax64},
        {u"-9223372036854775808", 4294967295u, kMin32, kMin64},
        {u"-99999999999999999999", 4294967295u, kMin32, kMin64},
        {u"  12abc", 12u, 12, 12},
        {u"0x10", 0u, 0, 0},  // base 10: reads the zero
        {u"x", 0u, 0, 0},
    };
    for (const Row& r : rows) {
        const QString t = QStringView(r.text).toString();
        EXPECT_EQ(plat::StrToUL(t), r.ul) << t.toStdString();
        EXPECT_EQ(plat::WToI(t), r.wtoi) << t.toStdString();
        EXPECT_EQ(plat::WToI64(t), r.wtoi64) << t.toStdString();
    }
    EXPECT_EQ(plat::StrToUL(u"0xFFFFFFFF", nullptr, 0), 4294967295u);
    EXPECT_EQ(plat::StrToUI64(u"18446744073709551615"), std::numeric_limits<uint64_t>::max());
    // One above the largest value stays at the maximum and doesn't wrap to 0.
    EXPECT_EQ(plat::StrToUI64(u"18446744073709551616"), std::numeric_limits<uint64_t>::max());
}

TEST(Numbers, SixtyFourBitFormsMatchTheCLibrary)
{
    RussianNumericLocale ru;
    const char* inputs[] = {"0",     "-0",   "  +12", "-9223372036854775809", "18446744073709551615x", "0x7fffffffffffffff",
                            "0777",  "0x",   "099",   "-0x8000000000000000",  "  -18446744073709551616", "1e5",
                            "",      "+",    "0x0x1", "123456789012345678901234567890"};
    // Each text is read in each base, including pairs that don't suit each other.
    // "0x7fffffffffffffff" in base 10, for example, is just the leading 0 and stops at index 1.
    for (const char* in : inputs)
        for (int base : {0, 8, 10, 16}) {
            const QString t = QString::fromLatin1(in);
            char* cend = nullptr;
            const long long want = strtoll_l(in, &cend, base, cLocale());
            qsizetype end = -1;
            EXPECT_EQ(plat::StrToI64(t, &end, base), want) << in << " base " << base;
            // The C library counts bytes and StrToI64 counts UTF-16 units. The two agree because
            // the inputs are plain ASCII.
            EXPECT_EQ(end, cend - in) << in << " base " << base;
            const unsigned long long wantU = strtoull_l(in, &cend, base, cLocale());
            EXPECT_EQ(plat::StrToUI64(t, &end, base), wantU) << in << " base " << base;
            EXPECT_EQ(end, cend - in) << in << " base " << base;
        }
}

TEST(Numbers, StrToDAndScansAreLocaleFree)
{
    RussianNumericLocale ru;
    struct Row {
        const char16_t* text;
        double value;
        qsizetype end;
    };
    // An exponent counts only if it has digits, so "1e" and "1e+" both give 1 and stop before the
    // e. Hexadecimal input takes a power of two, so "0x1p4" is 1 times 16. Overflow gives a signed
    // infinity and underflow gives zero, with the whole text consumed in both cases.
    const Row rows[] = {
        {u"1.5", 1.5, 3},
        {u"  -2.25e2x", -225.0, 9},
        {u"1,5", 1.0, 1},  // a comma is never the decimal point
        {u".5", 0.5, 2},
        {u"5.", 5.0, 2},
        {u"1e", 1.0, 1},
        {u"1e+", 1.0, 1},
        {u"-0", -0.0, 2},
        {u"0x1p4", 16.0, 5},
        {u"0xz", 0.0, 1},
        {u"1e400", kHuge, 5},
        {u"-1e400", -kHuge, 6},
        {u"1e-400", 0.0, 6},
        {u"inf", kHuge, 3},
        {u"-Infinity", -kHuge, 9},
        {u"", 0.0, 0},
        {u".", 0.0, 0},
        {u"--1", 0.0, 0},
        {u"+-1", 0.0, 0},
        {u"abc", 0.0, 0},
        {u"55.7558976", 55.7558976, 10},
        {u"0.1", 0.1, 3},
    };
    for (const Row& r : rows) {
        qsizetype end = -1;
        const double v = plat::StrToD(r.text, &end);
        EXPECT_EQ(v, r.value) << QStringView(r.text).toString().toStdString();
        // Zero and minus zero compare equal, so the sign of "-0" has to be checked separately.
        EXPECT_EQ(std::signbit(v), std::signbit(r.value)) << QStringView(r.text).toString().toStdString();
        EXPECT_EQ(end, r.end) << QStringView(r.text).toString().toStdString();
        EXPECT_EQ(plat::WToF(r.text), r.value) << QStringView(r.text).toString().toStdString();
        // The odd starting value shows that ScanDouble leaves its target alone when it finds no
        // number.
        double scanned = 12345;
        EXPECT_EQ(plat::ScanDouble(r.text, scanned), r.end > 0) << QStringView(r.text).toString().toStdString();
        EXPECT_EQ(scanned, r.end > 0 ? r.value : 12345.0) << QStringView(r.text).toString().toStdString();
    }
    // More than one digit past overflow without an exponent still saturates.
    EXPECT_EQ(plat::StrToD(QString(400, u'9')), kHuge);
    // NaN is not equal even to itself, so it can't be a row in the table above, which compares
    // values.
    EXPECT_TRUE(std::isnan(plat::StrToD(u"nan")));
    // A denormal result stays exact.
    EXPECT_EQ(plat::StrToD(u"4.9406564584124654e-324"), std::numeric_limits<double>::denorm_min());
}

TEST(Numbers, StrToDMatchesTheCLibrary)
{
    RussianNumericLocale ru;
    // Several inputs sit at the edges of double: 1.7976931348623157e308 is still finite, while the
    // same number ending in 159 rounds to infinity. "12.34.56" must stop at the second point, at
    // index 5.
    const char* inputs[] = {"3.141592653589793238462643383279", "1e-310", "2.2250738585072011e-308", "123456789e-5",
                            "0.000001", "1.7976931348623157e308", "1.7976931348623159e308", "  7.0E+02z",
                            "0x1.8p1", "12.34.56", "4e", "0e0"};
    for (const char* in : inputs) {
        char* cend = nullptr;
        const double want = strtod_l(in, &cend, cLocale());
        qsizetype end = -1;
        // The comparison is exact, with no tolerance, so a result that is off by the last bit
        // fails.
        EXPECT_EQ(plat::StrToD(QString::fromLatin1(in), &end), want) << in;
        EXPECT_EQ(end, cend - in) << in;
    }
}

TEST(Numbers, ScanIntAndDoubleToText)
{
    RussianNumericLocale ru;
    int32_t v = 0;
    // Blanks on either side of the number don't make the scan fail.
    EXPECT_TRUE(plat::ScanInt(u" -17 ", v));
    EXPECT_EQ(v, -17);
    // With base 0 the 0x prefix is recognised, giving 1 * 16 + 15 = 31.
    EXPECT_TRUE(plat::ScanInt(u"0x1F", v, 0));
    EXPECT_EQ(v, 31);
    EXPECT_TRUE(plat::ScanInt(u"ff", v, 16));
    EXPECT_EQ(v, 255);
    // A known value is put in first to show that a failed scan doesn't overwrite it.
    v = 3;
    EXPECT_FALSE(plat::ScanInt(u"q", v));
    EXPECT_EQ(v, 3);
    // The values include a fraction with no exact binary form and 5e-324, the smallest positive
    // double. Reading the text back must give exactly the same number, so the text has to carry
    // enough digits, up to 17 for a double.
    for (double d : {0.1, -1.5e-300, 1e21, 123456.789, 1.0 / 3, 5e-324}) {
        const QString t = plat::DoubleToText(d);
        EXPECT_FALSE(t.contains(u',')) << t.toStdString();
        EXPECT_EQ(plat::StrToD(t), d) << t.toStdString();
    }
}
