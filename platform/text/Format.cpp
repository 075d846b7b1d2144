/*
 * Turns a printf-style format and a list of typed arguments into text. FormatArgs walks the format
 * once, gathers each specification into a Conversion and takes arguments strictly in order.
 * Integers go through formatInt, floating-point values through formatDouble and strings through
 * textOf, and emitNumber or emitText then applies the width. An argument that is missing or of the
 * wrong kind leaves the kBad mark and the walk goes on. Digits come from std::to_chars, which
 * ignores the locale.
 */
#include "platform/text/Format.h"

#include "platform/text/CodePage.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace plat {
namespace {
using namespace Qt::StringLiterals;

constexpr QStringView kBad = u"<?>";

struct Conversion {
    bool left = false, plus = false, space = false, zero = false, alt = false;
    int width = -1;
    // -1 means none was given, which differs from 0: "%.0d" prints no digits for the value 0.
    int precision = -1;
    int bits = 32;          // integer size: 8, 16, 32, 64
    bool narrow = false;    // h: 8-bit string or character
    bool wide = false;      // l or w: wide string or character
    char16_t conv = 0;
};

// QChar::isDigit would also accept digits of other scripts, which the subtraction of '0' in the
// parser cannot turn into a number.
bool isAsciiDigit(QChar c) { return c.unicode() >= u'0' && c.unicode() <= u'9'; }

void pad(QString& out, qsizetype n, QChar c)
{
    for (qsizetype k = 0; k < n; ++k)
        out.append(c);
}

// Appends body with sign/prefix, honouring width, '-' and '0' (zeros go after the prefix).
void emitNumber(QString& out, const Conversion& s, QStringView prefix, QStringView body, bool zeroAllowed)
{
    const qsizetype len = prefix.size() + body.size();
    const qsizetype fill = s.width > len ? s.width - len : 0;
    // Tested before the zero flag, so "-" wins when both are given.
    if (s.left) {
        out.append(prefix);
        out.append(body);
        pad(out, fill, u' ');
    } else if (s.zero && zeroAllowed) {
        // "%06d" with -42 has prefix "-" and body "42", so fill is 3 and the result is "-00042".
        out.append(prefix);
        pad(out, fill, u'0');
        out.append(body);
    } else {
        pad(out, fill, u' ');
        out.append(prefix);
        out.append(body);
    }
}

void emitText(QString& out, const Conversion& s, QStringView text)
{
    const qsizetype fill = s.width > text.size() ? s.width - text.size() : 0;
    if (s.left) {
        out.append(text);
        pad(out, fill, u' ');
    } else {
        // The zero flag works for text too: "%05s" with "ab" gives "000ab".
        pad(out, fill, s.zero ? u'0' : u' ');
        out.append(text);
    }
}

QString digitsOf(uint64_t v, int base, bool upper)
{
    // Large enough for 64 bits in any base, even binary.
    char buf[72];
    auto r = std::to_chars(buf, buf + sizeof buf, v, base);
    QString t = QString::fromLatin1(buf, r.ptr - buf);
    return upper ? t.toUpper() : t;
}

// Accepts null, so callers can pass the result of take() directly. Characters count as integers,
// so "%d" prints a character's code.
bool isIntKind(const FormatArg* a)
{
    return a && (a->kind == FormatArg::Int || a->kind == FormatArg::UInt || a->kind == FormatArg::Char);
}

uint64_t rawBits(const FormatArg& a)
{
    return a.kind == FormatArg::Int ? uint64_t(a.i) : a.u;
}

void formatInt(QString& out, const Conversion& s, const FormatArg& a)
{
    const uint64_t raw = rawBits(a);
    // 64 bits is a separate case because shifting a 64-bit value by 64 is undefined.
    const uint64_t mask = s.bits == 64 ? ~uint64_t(0) : ((uint64_t(1) << s.bits) - 1);
    const char16_t c = s.conv;
    bool negative = false;
    uint64_t mag = raw & mask;
    if (c == u'd' || c == u'i') {
        int64_t sv;
        // The argument is cut to the requested size and its top bit read as the sign: "%hhd" with
        // 200 gives -56, while "%hhu" with -1 uses the mask and gives 255.
        switch (s.bits) {
        case 8: sv = int8_t(raw); break;
        case 16: sv = int16_t(raw); break;
        case 32: sv = int32_t(raw); break;
        default: sv = int64_t(raw); break;
        }
        negative = sv < 0;
        // Negating in unsigned arithmetic keeps the smallest int64_t from overflowing; its
        // magnitude becomes 2^63.
        mag = negative ? uint64_t(0) - uint64_t(sv) : uint64_t(sv);
    }
    int base = 10;
    if (c == u'x' || c == u'X') base = 16;
    else if (c == u'o') base = 8;
    QString body = (s.precision == 0 && mag == 0) ? QString() : digitsOf(mag, base, c == u'X');
    // Precision is the least number of digits: "%.5x" with 255 gives "000ff".
    if (s.precision > body.size())
        body.prepend(QString(s.precision - body.size(), u'0'));
    QString prefix;
    if (c == u'd' || c == u'i') {
        if (negative) prefix = u"-"_s;
        else if (s.plus) prefix = u"+"_s;
        else if (s.space) prefix = u" "_s;
    } else if (s.alt && mag != 0) {
        if (c == u'x') prefix = u"0x"_s;
        else if (c == u'X') prefix = u"0X"_s;
        else if (c == u'o' && !body.startsWith(u'0')) body.prepend(u'0');
    }
    // A given precision switches off zero padding, so "%8.3d" and "%08.3d" both print 5 as five
    // spaces and "005".
    emitNumber(out, s, prefix, body, s.precision < 0);
}

void formatDouble(QString& out, const Conversion& s, double v)
{
    char16_t c = s.conv;
    const bool upper = c == u'E' || c == u'G' || c == u'F' || c == u'A';
    QString prefix;
    // signbit also sees the sign of -0.0, which a comparison with 0 would miss. The digits are
    // made from the magnitude, so the sign appears only in the prefix.
    if (std::signbit(v) && !std::isnan(v)) prefix = u"-"_s;
    else if (s.plus) prefix = u"+"_s;
    else if (s.space) prefix = u" "_s;
    const double mag = std::fabs(v);
    if (!std::isfinite(v)) {
        QString body = std::isnan(v) ? u"nan"_s : u"inf"_s;
        if (upper) body = body.toUpper();
        // Infinity and NaN are padded with spaces even when the zero flag is set.
        emitNumber(out, s, prefix, body, false);
        return;
    }
    std::chars_format fmt = std::chars_format::fixed;
    switch (c) {
    case u'e': case u'E': fmt = std::chars_format::scientific; break;
    case u'g': case u'G': fmt = std::chars_format::general; break;
    case u'a': case u'A': fmt = std::chars_format::hex; break;
    default: break;
    }
    int prec = s.precision;
    // Hexadecimal without a precision keeps -1, which selects the to_chars overload that prints
    // the shortest exact form.
    if (prec < 0 && fmt != std::chars_format::hex) prec = 6;
    // "%#g" keeps trailing zeros: pick the style as %g does, then print it in full.
    if (fmt == std::chars_format::general && s.alt) {
        const int p = prec == 0 ? 1 : prec;
        char probe[64];
        auto pr = std::to_chars(probe, probe + sizeof probe, mag, std::chars_format::scientific, p - 1);
        const char* e = std::find(probe, pr.ptr, 'e');
        int x = 0;
        std::from_chars(e + 1 + (e[1] == '+'), pr.ptr, x);
        // p counts significant digits and x is the decimal exponent. For 1.5 with p = 6, x is 0,
        // so fixed notation with 5 decimals gives "1.50000"; for 0.0001, x is -4 and 9 decimals
        // give "0.000100000".
        if (x < p && x >= -4) {
            fmt = std::chars_format::fixed;
            prec = p - 1 - x;
        } else {
            fmt = std::chars_format::scientific;
            prec = p - 1;
        }
    }
    // Fixed notation of 1e308 with a long precision needs about 310 + precision characters.
    std::string buf(size_t(prec < 0 ? 0 : prec) + 420, '\0');
    std::to_chars_result r;
    if (prec < 0)
        r = std::to_chars(buf.data(), buf.data() + buf.size(), mag, fmt);
    else
        r = std::to_chars(buf.data(), buf.data() + buf.size(), mag, fmt, prec);
    QString body = r.ec == std::errc() ? QString::fromLatin1(buf.data(), r.ptr - buf.data()) : QString();
    // to_chars writes no "0x". It is added before the upper-casing below, so "%A" shows "0X".
    if (fmt == std::chars_format::hex)
        body.prepend(u"0x");
    // The "#" flag demands a decimal point even without decimals: "%#.0f" with 3 gives "3." and
    // "%#.0e" gives "3.e+00", with the point placed before the exponent.
    if (s.alt && !body.contains(u'.')) {
        qsizetype e = body.indexOf(fmt == std::chars_format::hex ? u'p' : u'e');
        if (e < 0) body.append(u'.');
        else body.insert(e, u'.');
    }
    if (upper) body = body.toUpper();
    emitNumber(out, s, prefix, body, true);
}

QString textOf(const FormatArg& a, int precision)
{
    QString t;
    if (a.kind == FormatArg::WStr) {
        if (!a.ws) return u"(null)"_s;
        qsizetype n = a.len;
        // With a negative length the text ends at its zero. A precision also limits the scan, so
        // an array without a terminator can be printed if the precision stays within it.
        if (n < 0) {
            n = 0;
            while (a.ws[n] && (precision < 0 || n < precision)) ++n;
        }
        t = QString(reinterpret_cast<const QChar*>(a.ws), n);
    } else {
        if (!a.as) return u"(null)"_s;
        qsizetype n = a.len;
        if (n < 0) {
            n = 0;
            while (a.as[n] && (precision < 0 || n < precision)) ++n;
        }
        t = DecodeNarrowText(QByteArrayView(a.as, n));
    }
    // Text of known length was taken whole above and is cut here, counted in UTF-16 units.
    if (precision >= 0 && t.size() > precision) t.truncate(precision);
    return t;
}

}  // namespace

QString FormatArgs(QStringView f, const FormatArg* args, size_t count)
{
    QString out;
    out.reserve(f.size() + 16 * qsizetype(count));
    size_t next = 0;
    // Past the end this yields null and does not advance; the conversions report that as kBad, and
    // a "*" reads it as 0. Surplus arguments are ignored.
    auto take = [&]() -> const FormatArg* { return next < count ? &args[next++] : nullptr; };
    const qsizetype n = f.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t ch = f[i].unicode();
        if (ch != u'%') {
            out.append(QChar(ch));
            continue;
        }
        // A single "%" at the very end produces nothing.
        if (i + 1 >= n) break;
        Conversion s;
        qsizetype j = i + 1;
        for (; j < n; ++j) {
            char16_t fl = f[j].unicode();
            if (fl == u'-') s.left = true;
            else if (fl == u'+') s.plus = true;
            else if (fl == u' ') s.space = true;
            else if (fl == u'0') s.zero = true;
            else if (fl == u'#') s.alt = true;
            else break;
        }
        if (j < n && f[j] == u'*') {
            const FormatArg* w = take();
            int wv = isIntKind(w) ? int(int32_t(rawBits(*w))) : 0;
            // A negative "*" width means left alignment: "%*d" with -5 and 42 gives "42" and three
            // spaces. INT32_MIN has no positive counterpart in int, so it goes straight to the
            // cap.
            if (wv < 0) { s.left = true; wv = wv == INT32_MIN ? 100000 : -wv; }
            s.width = std::min(wv, 100000);
            ++j;
        } else {
            int w = -1;
            // The cap is applied after each digit, so a long number cannot overflow int. Without
            // digits the width stays -1.
            while (j < n && isAsciiDigit(f[j])) { w = (w < 0 ? 0 : w * 10) + (f[j].unicode() - u'0'); if (w > 100000) w = 100000; ++j; }
            s.width = w;
        }
        if (j < n && f[j] == u'.') {
            ++j;
            if (j < n && f[j] == u'*') {
                const FormatArg* p = take();
                int pv = isIntKind(p) ? int(int32_t(rawBits(*p))) : 0;
                // A negative "*" precision counts as not given.
                s.precision = pv < 0 ? -1 : std::min(pv, 100000);
                ++j;
            } else {
                // A "." without digits means precision 0.
                int p = 0;
                while (j < n && isAsciiDigit(f[j])) { p = p * 10 + (f[j].unicode() - u'0'); if (p > 100000) p = 100000; ++j; }
                s.precision = p;
            }
        }
        // Size prefixes.
        while (j < n) {
            char16_t z = f[j].unicode();
            if (z == u'h') {
                // Prefixes are read before the letter is known, so a single "h" sets both the
                // 16-bit size for integers and narrow for "%hc".
                if (j + 1 < n && f[j + 1] == u'h') { s.bits = 8; j += 2; }
                else { s.bits = 16; s.narrow = true; ++j; }
            } else if (z == u'l') {
                // A single "l" stays at 32 bits, the size of long on Windows: "%lx" with -1 gives
                // "ffffffff".
                if (j + 1 < n && f[j + 1] == u'l') { s.bits = 64; j += 2; }
                else { s.bits = 32; s.wide = true; ++j; }
            } else if (z == u'w') { s.wide = true; ++j; }
            else if (z == u'L') { ++j; }
            else if (z == u'I') {
                // A bare "I" is the pointer-sized prefix, taken here as 64 bits.
                if (f.mid(j, 3) == u"I64") { s.bits = 64; j += 3; }
                else if (f.mid(j, 3) == u"I32") { s.bits = 32; j += 3; }
                else { s.bits = 64; ++j; }
            } else if (z == u'z' || z == u'j' || z == u't') { s.bits = 64; ++j; }
            else break;
        }
        // A specification that ends before its letter ends the output without a mark.
        if (j >= n) break;
        s.conv = f[j].unicode();
        // The outer loop's increment then steps past the conversion letter.
        i = j;
        switch (s.conv) {
        case u'%':
            out.append(u'%');
            break;
        case u'd': case u'i': case u'u': case u'x': case u'X': case u'o': {
            const FormatArg* a = take();
            if (isIntKind(a)) formatInt(out, s, *a);
            else out.append(kBad);
            break;
        }
        case u'f': case u'F': case u'e': case u'E': case u'g': case u'G': case u'a': case u'A': {
            const FormatArg* a = take();
            if (a && a->kind == FormatArg::Double) formatDouble(out, s, a->d);
            else if (isIntKind(a)) formatDouble(out, s, a->kind == FormatArg::Int ? double(a->i) : double(a->u));
            else out.append(kBad);
            break;
        }
        case u'c': case u'C': {
            const FormatArg* a = take();
            if (!isIntKind(a)) { out.append(kBad); break; }
            QString c;
            if (s.narrow || s.conv == u'C') {
                const char b = char(rawBits(*a));
                // A lone byte of 128 or more is never valid UTF-8, so DecodeNarrowText reads it
                // with the ANSI page.
                c = DecodeNarrowText(QByteArrayView(&b, 1));
            } else {
                c = QChar(char16_t(rawBits(*a)));
            }
            emitText(out, s, c);
            break;
        }
        case u's': case u'S': {
            const FormatArg* a = take();
            // The argument's kind, not the letter or prefix, decides between wide and 8-bit text.
            // An untyped pointer is accepted only when null, since nothing tells how to read what
            // it points to.
            if (!a || (a->kind != FormatArg::WStr && a->kind != FormatArg::AStr &&
                       !(a->kind == FormatArg::Ptr && a->p == nullptr))) {
                out.append(kBad);
                break;
            }
            if (a->kind == FormatArg::Ptr) emitText(out, s, u"(null)");
            else emitText(out, s, textOf(*a, s.precision));
            break;
        }
        case u'p': {
            const FormatArg* a = take();
            if (!a || !(a->kind == FormatArg::Ptr || isIntKind(a))) { out.append(kBad); break; }
            uint64_t v = a->kind == FormatArg::Ptr ? uint64_t(reinterpret_cast<uintptr_t>(a->p)) : rawBits(*a);
            QString body = digitsOf(v, 16, true);
            // Pointers are printed as 16 upper-case digits without "0x": 0x1a2b becomes
            // "0000000000001A2B". A 64-bit value has at most 16 digits, so the count is never
            // negative.
            body.prepend(QString(16 - body.size(), u'0'));
            emitText(out, s, body);
            break;
        }
        default:
            // An unknown letter takes no argument, so later conversions still get their own.
            out.append(kBad);
            break;
        }
    }
    return out;
}

}  // namespace plat
