/*
 * Converts UTF-16 text to integers and doubles, and doubles to text, without consulting the
 * current locale. The integer functions share one scanner, which yields a 64-bit magnitude, a sign
 * and an overflow flag; a template then fits these to the result width. Doubles go through
 * from_chars, with a C-locale strtod for results out of range. The end index tells a converted
 * zero from no number, and the Scan functions rest on that.
 */
#include "platform/text/Numbers.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <string>

namespace plat {
namespace {

bool isSpace(char16_t c)
{
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

// 99 lies above the largest base, 36, so a single test of digit against base ends the run at a
// non-digit.
int digitValue(char16_t c)
{
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'z') return c - u'a' + 10;
    if (c >= u'A' && c <= u'Z') return c - u'A' + 10;
    return 99;
}

// Parses magnitude and sign as strtoul does; returns false when no digit was found.
bool parseUnsigned(QStringView s, int base, qsizetype& pos, bool& negative, uint64_t& value, bool& overflow)
{
    qsizetype i = 0;
    const qsizetype n = s.size();
    while (i < n && isSpace(s[i].unicode())) ++i;
    negative = false;
    if (i < n && (s[i] == u'+' || s[i] == u'-')) {
        negative = s[i] == u'-';
        ++i;
    }
    if (base < 0 || base == 1 || base > 36) return false;
    const qsizetype afterSign = i;
    // The prefix counts only with a hex digit after it: in base 0, "0x1F" gives 31, while "0xg"
    // falls to base 8, reads the 0 and stops at the x.
    if ((base == 0 || base == 16) && i + 1 < n && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X') &&
        i + 2 < n && digitValue(s[i + 2].unicode()) < 16) {
        i += 2;
        base = 16;
    } else if (base == 0) {
        base = (i < n && s[i] == u'0') ? 8 : 10;
    }
    value = 0;
    overflow = false;
    const qsizetype start = i;
    for (; i < n; ++i) {
        const int d = digitValue(s[i].unicode());
        if (d >= base) break;
        // Tested before multiplying, since the product could wrap. In base 10, 1844674407370955161
        // can still take a 5 but not a 6. The loop runs on after an overflow so that pos ends past
        // the whole digit run.
        if (value > (std::numeric_limits<uint64_t>::max() - uint64_t(d)) / uint64_t(base)) overflow = true;
        else value = value * uint64_t(base) + uint64_t(d);
    }
    if (i == start) {
        // "0x" without hex digits reads the "0".
        if (afterSign < n && s[afterSign] == u'0') {
            pos = afterSign + 1;
            return true;
        }
        return false;
    }
    pos = i;
    return true;
}

template <class T>
T toSigned(QStringView s, qsizetype* end, int base)
{
    qsizetype pos = 0;
    bool neg = false, of = false;
    uint64_t v = 0;
    if (!parseUnsigned(s, base, pos, neg, v, of)) {
        if (end) *end = 0;
        return 0;
    }
    if (end) *end = pos;
    using L = std::numeric_limits<T>;
    if (neg) {
        // The negative side reaches one further: in 32 bits, 2147483648 is let through and becomes
        // the minimum by unsigned negation, which avoids signed overflow.
        if (of || v > uint64_t(L::max()) + 1) return L::min();
        return T(uint64_t(0) - v);
    }
    if (of || v > uint64_t(L::max())) return L::max();
    return T(v);
}

template <class T>
T toUnsigned(QStringView s, qsizetype* end, int base)
{
    qsizetype pos = 0;
    bool neg = false, of = false;
    uint64_t v = 0;
    if (!parseUnsigned(s, base, pos, neg, v, of)) {
        if (end) *end = 0;
        return 0;
    }
    if (end) *end = pos;
    using L = std::numeric_limits<T>;
    // The magnitude is checked before the sign applies: in 32 bits "-1" wraps to 4294967295, while
    // "-4294967296" saturates to that same value.
    if (of || v > uint64_t(L::max())) return L::max();
    return neg ? T(T(0) - T(v)) : T(v);
}

}  // namespace

int32_t StrToL(QStringView s, qsizetype* end, int base) { return toSigned<int32_t>(s, end, base); }
uint32_t StrToUL(QStringView s, qsizetype* end, int base) { return toUnsigned<uint32_t>(s, end, base); }
int64_t StrToI64(QStringView s, qsizetype* end, int base) { return toSigned<int64_t>(s, end, base); }
uint64_t StrToUI64(QStringView s, qsizetype* end, int base) { return toUnsigned<uint64_t>(s, end, base); }

double StrToD(QStringView s, qsizetype* end)
{
    qsizetype i = 0;
    const qsizetype n = s.size();
    while (i < n && isSpace(s[i].unicode())) ++i;
    bool neg = false;
    if (i < n && (s[i] == u'+' || s[i] == u'-')) {
        neg = s[i] == u'-';
        ++i;
    }
    const qsizetype start = i;
    const bool hex = i + 1 < n && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X');
    if (hex) i += 2;
    // The candidate characters as ASCII for from_chars; it stops at the first one it cannot use.
    std::string buf;
    for (qsizetype j = i; j < n; ++j) {
        const char16_t c = s[j].unicode();
        if (c >= 128) break;
        const char a = char(c);
        if ((a >= '0' && a <= '9') || a == '.' || a == '+' || a == '-' || (a >= 'a' && a <= 'z') ||
            (a >= 'A' && a <= 'Z') || a == '_' || a == '(' || a == ')')
            buf.push_back(a);
        else
            break;
    }
    if (!buf.empty() && buf[0] == '-') buf.clear();  // from_chars would take a second sign
    const char* first = buf.data();
    const char* last = first + buf.size();
    double v = 0;
    auto r = std::from_chars(first, last, v, hex ? std::chars_format::hex : std::chars_format::general);
    if (r.ptr == first) {
        if (hex) {  // "0x" without hex digits reads the zero
            if (end) *end = start + 1;
            return neg ? -0.0 : 0.0;
        }
        if (end) *end = 0;
        return 0;
    }
    // from_chars leaves v unchanged in this case, but r.ptr still marks the end of the number, so
    // exactly that text is converted again.
    if (r.ec == std::errc::result_out_of_range) {
        // As wcstod: HUGE_VAL on overflow, the nearest (denormal or zero) value on underflow.
        std::string text = hex ? "0x" + std::string(first, r.ptr) : std::string(first, r.ptr);
        static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
        v = strtod_l(text.c_str(), nullptr, c);
    }
    // i is already past blanks, sign and prefix, so the sum is an index into s: " -2.5kg" gives 2
    // + 3 = 5.
    if (end) *end = i + (r.ptr - first);
    return neg ? -v : v;
}

// value is written only on success, so a caller's default survives text without a number.
bool ScanDouble(QStringView s, double& value)
{
    qsizetype end = 0;
    double v = StrToD(s, &end);
    if (end == 0) return false;
    value = v;
    return true;
}

bool ScanInt(QStringView s, int32_t& value, int base)
{
    qsizetype end = 0;
    int32_t v = StrToL(s, &end, base);
    if (end == 0) return false;
    value = v;
    return true;
}

QString DoubleToText(double v)
{
    char buf[64];
    // to_chars writes no terminator, so the length has to come from r.ptr.
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return QString::fromLatin1(buf, r.ptr - buf);
}

}  // namespace plat
