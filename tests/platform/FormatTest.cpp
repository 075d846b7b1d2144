/*
 * Checks a printf-style formatter that takes typed arguments and follows Windows rules: 32-bit
 * long, %I64 sizes and wide %s. Expected texts are written out in tables or taken from the C
 * library's snprintf, which cPrintf runs under the "C" locale. Several tests switch the process to
 * a Russian numeric locale first, because the output must keep its decimal point whatever the
 * locale. Arguments that don't fit their conversion yield a marker in the text.
 */
#include "platform/text/Format.h"

#include "common/QtPrinters.h"
#include "common/RussianNumericLocale.h"

#include <QByteArray>
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <limits>
#include <locale.h>
#include <string>
#include <vector>

using plat::Format;
using namespace Qt::StringLiterals;

namespace {

struct Case {
    const char* what;
    QString got;
    QString want;
};
// The arguments are used twice: #__VA_ARGS__ turns them into the label shown on failure, and
// Format gets them as values.
#define CASE(want, ...) Case{#__VA_ARGS__, Format(__VA_ARGS__), want}

void check(const std::vector<Case>& cases)
{
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

// The C library's own printf in the "C" locale, as the reference for number conversions.
template <class T>
QString cPrintf(const char* fmt, T v)
{
    // Created once and kept for the life of the process. uselocale switches only the calling
    // thread, and the old locale is put back before returning, so a Russian locale set by the test
    // stays in force for Format.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    const locale_t old = uselocale(c);
    // snprintf returns the full length even when it cuts the text, so the buffer must hold the
    // longest result: "%.400f" of 1e308 needs 309 + 1 + 400 = 710 characters.
    std::vector<char> buf(2048);
    const int n = std::snprintf(buf.data(), buf.size(), fmt, v);
    uselocale(old);
    return QString::fromLatin1(buf.data(), n);
}

}  // namespace

TEST(Format, IntegerConversionsWithFlagsWidthAndPrecision)
{
    RussianNumericLocale ru;
    // The conversion decides how many bits are read, not the argument's type: %hi takes 16, so
    // 65529 becomes 65529 - 65536 = -7. A negative width passed through * means left alignment, so
    // -5 pads 7 on the right to five places.
    check({
        CASE(u"42"_s, u"%d", 42),
        CASE(u"-42"_s, u"%i", -42),
        CASE(u"[   42]"_s, u"[%5d]", 42),
        CASE(u"[42   ]"_s, u"[%-5d]", 42),
        CASE(u"[-0042]"_s, u"[%05d]", -42),
        CASE(u"[+42]"_s, u"[%+d]", 42),
        CASE(u"[ 42]"_s, u"[% d]", 42),
        CASE(u"[  042]"_s, u"[%5.3d]", 42),
        CASE(u"[  042]"_s, u"[%05.3d]", 42),  // precision switches the zero flag off
        CASE(u"[]"_s, u"[%.0d]", 0),
        CASE(u"[    7]"_s, u"[%*d]", 5, 7),
        CASE(u"[7    ]"_s, u"[%*d]", -5, 7),
        CASE(u"[007]"_s, u"[%.*d]", 3, 7),
        CASE(u"4294967295"_s, u"%u", -1),
        CASE(u"ffffffff"_s, u"%x", -1),
        CASE(u"FFFFFFFE"_s, u"%X", -2),
        CASE(u"0000ABCD"_s, u"%08X", 0xABCD),
        CASE(u"0x1f"_s, u"%#x", 31),
        CASE(u"0X1F"_s, u"%#X", 31),
        CASE(u"0"_s, u"%#x", 0),
        CASE(u"017"_s, u"%#o", 15),
        CASE(u"-2147483648"_s, u"%d", std::numeric_limits<int32_t>::min()),
        CASE(u"-1"_s, u"%d", int64_t(0xFFFFFFFFll)),  // %d reads 32 bits
        CASE(u"-1"_s, u"%ld", 0xFFFFFFFFu),           // long is 32-bit
        CASE(u"-7"_s, u"%hi", 65529),
        CASE(u"05"_s, u"%02hi", 5),
        CASE(u"-9223372036854775808"_s, u"%I64d", std::numeric_limits<int64_t>::min()),
        CASE(u"-5"_s, u"%I64i", int64_t(-5)),
        CASE(u"18446744073709551615"_s, u"%I64u", int64_t(-1)),
        CASE(u"FFFFFFFFFFFFFFFF"_s, u"%I64X", int64_t(-1)),
        CASE(u"00000001000000FF"_s, u"%016I64X", 0x1000000FFull),
        CASE(u"123456789012"_s, u"%lld", 123456789012ll),
        CASE(u"1"_s, u"%d", true),
    });
}

TEST(Format, IntegerConversionsMatchTheCLibrary)
{
    const char* formats[] = {"%d", "%5d", "%-7d|", "%05d", "%+d", "% d", "%.4d", "%+08.3d", "%x", "%#010x",
                             "%X", "%o", "%#o", "%u", "%-+6d|"};
    // The smallest int is written as a difference because 2147483648 doesn't fit an int literal.
    const int values[] = {0, 1, -1, 7, -123, 65535, 2147483647, -2147483647 - 1};
    for (const char* f : formats)
        for (int v : values) EXPECT_EQ(Format(QString::fromLatin1(f), v), cPrintf(f, v)) << f << " " << v;
}

TEST(Format, FloatingConversionsMatchTheCLibraryUnderRussianLocale)
{
    RussianNumericLocale ru;
    const char* formats[] = {"%f",   "%.3f", "%.0f",   "%.20f", "%10.4f", "%-12.2f|", "%+f", "% f",  "%010.3f",
                             "%e",   "%.3e", "%E",     "%.0e",  "%#.0e",  "%g",       "%G",  "%.9g", "%.12g",
                             "%.5g", "%#g",  "%#.3g",  "%#.0g", "%.0f",   "%#.0f",    "%.1f", "%12.3e"};
    // Picked for edges: -0.0 keeps its sign, 2.5 under "%.0f" is a tie that rounds to the even 2,
    // and 99999.95 under "%.5g" rounds up into another power of ten and becomes 1e+05.
    const double values[] = {0.0,     -0.0,    1.0,       -1.5,    0.1,     2.5,          1e-5, 123456789.0, 1e21,
                             1e-300,  1e300,   3.14159265358979, 0.000123456, 99999.95, 1.0 / 3, -2.0e-7, 1e15};
    for (const char* f : formats)
        for (double v : values) {
            // "%lg" and "%lf" mean the same as "%g" and "%f".
            std::string lf = f;
            // The l goes right before the conversion letter, so "%10.4f" becomes "%10.4lf". The
            // reference still gets the plain form.
            lf.insert(lf.find_first_of("feEgG"), "l");
            EXPECT_EQ(Format(QString::fromLatin1(lf.c_str()), v), cPrintf(f, v)) << lf << " " << v;
        }
    if (ru.active()) {  // the process locale really writes a comma meanwhile
        char b[8];
        // If the locale wrote a point here, the comparisons above would prove nothing about the
        // comma.
        std::snprintf(b, sizeof b, "%.1f", 1.5);
        EXPECT_STREQ(b, "1,5");
    }
}

TEST(Format, FloatingSpecialCases)
{
    RussianNumericLocale ru;
    // Seventeen digits show the rounding error of 0.1 + 0.2, twelve hide it. 1e20 takes the
    // exponent form because its exponent is not below the default precision of 6.
    check({
        CASE(u"0.30000000000000004"_s, u"%.17lg", 0.1 + 0.2),
        CASE(u"0.3"_s, u"%.12lg", 0.1 + 0.2),
        CASE(u"123456.789"_s, u"%.12lg", 123456.789),
        CASE(u"1e+20"_s, u"%lg", 1e20),
        CASE(u"1.5"_s, u"%lg", 1.5f),
        CASE(u"3.00000000000000000000"_s, u"%.20f", 3),  // integers convert for floating formats
        CASE(u"inf"_s, u"%f", std::numeric_limits<double>::infinity()),
        CASE(u"-INF"_s, u"%G", -std::numeric_limits<double>::infinity()),
        CASE(u"nan"_s, u"%g", std::nan("")),
        CASE(u"[  inf]"_s, u"[%05f]", std::numeric_limits<double>::infinity()),  // no zero padding
    });
    // Long precision on a big value.
    EXPECT_EQ(Format(u"%.400f", 1e308), cPrintf("%.400f", 1e308));
}

TEST(Format, TextCharactersAndPercent)
{
    // 0xCF opens a two-byte UTF-8 sequence, but 0xF0 can't continue it, so the text fails as UTF-8
    // and falls back to the ANSI page.
    const char cp1251[] = "\xCF\xF0\xE8\xE2\xE5\xF2";  // "Привет" in Windows-1251
    const QString wide = u"Карта"_s;
    const char16_t* wptr = u"слой";
    const char16_t* nullWide = nullptr;
    // Precision cuts before width pads: "%5.2ls" keeps two letters and adds three spaces. A null
    // pointer prints "(null)". The QStringView case has no terminator after its third character,
    // so its length must be respected.
    check({
        CASE(u"Карта"_s, u"%s", wide),
        CASE(u"Карта"_s, u"%ls", wide),
        CASE(u"слой"_s, u"%ls", wptr),
        CASE(u"слой"_s, u"%s", u"слой"),
        CASE(u"utf8 Привет"_s, u"%hs", "utf8 Привет"),
        CASE(u"Привет"_s, u"%hs", cp1251),  // not UTF-8: read as the ANSI page
        CASE(u"Привет"_s, u"%hs", QByteArray(cp1251)),
        CASE(u"abc"_s, u"%hs", std::string("abc")),
        CASE(u"[   ab]"_s, u"[%5s]", u"ab"_s),
        CASE(u"[ab   ]"_s, u"[%-5s]", u"ab"_s),
        CASE(u"[Ка]"_s, u"[%.2s]", wide),
        CASE(u"[   сл]"_s, u"[%5.2ls]", wptr),
        CASE(u"(null)"_s, u"%ls", nullWide),
        CASE(u"(null)"_s, u"%s", nullptr),
        CASE(u"Я"_s, u"%c", u'Я'),
        CASE(u"Ж"_s, u"%c", QChar(0x0416)),
        CASE(u"Я"_s, u"%hc", char(0xDF)),  // 8-bit character of the ANSI page
        CASE(u"[  x]"_s, u"[%3c]", u'x'),
        CASE(u"100%"_s, u"%d%%", 100),
        CASE(u"%"_s, u"%%"),
        CASE(u"a b"_s, u"a b"),
        CASE(u"00000000DEADBEEF"_s, u"%p", reinterpret_cast<const void*>(uintptr_t(0xDEADBEEF))),
        CASE(u"Class::Method, 12 файл.txt"_s, u"Class::Method, %i %ls", 12, u"файл.txt"_s),
        CASE(u"123"_s, u"%ls", QStringView(u"12345").left(3)),
    });
}

TEST(Format, WrongOrMissingArgumentsAreMarked)
{
    // A mismatch never stops the formatting: "%d %d" with one argument still prints the 1. %n
    // gives the marker too instead of storing a count, and a lone percent sign at the end is
    // dropped.
    check({
        CASE(u"<?>"_s, u"%d", u"text"_s),
        CASE(u"<?>"_s, u"%s", 5),
        CASE(u"<?>"_s, u"%f", u"x"_s),
        CASE(u"1 <?>"_s, u"%d %d", 1),
        CASE(u"<?>"_s, u"%n", 1),
        CASE(u"x"_s, u"x%"),
    });
}
