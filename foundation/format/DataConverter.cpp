/*
 * Turns numbers, times and bytes into text, and typed text back into numbers, without a locale.
 * Most numbers pass through integer arithmetic: ScaledWhole takes a double's bits to a rounded
 * 64-bit count of decimal units, and the digits are then cut from that count, with std::to_chars
 * as the fallback for values it refuses. Helpers write UTF-16 straight into the caller's QString,
 * reusing its buffer where possible, and share one grouping rule, a blank every three digits.
 * Times go through a per-thread cached plan of the date pattern. The name tables are shared static
 * state and must be filled by InitStaticMembers before names are asked for.
 */
#include "foundation/format/DataConverter.h"

#include "foundation/format/FormatValue.h"
#include "foundation/resource/GRString.h"
#include "platform/text/Format.h"
#include "platform/time/Time.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <vector>

QString CDataConverter::m_masterString = QStringLiteral("YMDhmstWwOo");
// These lists are empty until InitStaticMembers runs; until then GetDataTypeName throws for every
// code and FILETIMEToString writes nothing for a name letter.
QStringList CDataConverter::m_dayOfWeek;
QStringList CDataConverter::m_monthStrings;
QStringList CDataConverter::m_dataTypeName;

// DoubleToStr uses the same index for its digits, so entries 0 to 15 are the whole-number places
// and entry 16 is the first decimal. The last entry is only a rounding place: with 15 decimals the
// digits end at entry 30 and entry 31 decides the rounding.
const double CDataConverter::m_doubleToStrGlobalArray[32] = {
    1e15, 1e14, 1e13, 1e12, 1e11, 1e10, 1e9,   1e8,   1e7,   1e6,   1e5,   1e4,   1e3,   1e2,   1e1,   1e0,
    1e-1, 1e-2, 1e-3, 1e-4, 1e-5, 1e-6, 1e-7, 1e-8, 1e-9, 1e-10, 1e-11, 1e-12, 1e-13, 1e-14, 1e-15, 1e-16,
};

using namespace Qt::StringLiterals;

namespace {

constexpr int kDayNames = 40088;
constexpr int kMonthNames = 40089;
constexpr int kDataTypeNames = 11323;

inline bool IsDigit(QChar c) { return c >= u'0' && c <= u'9'; }

template <class Char>
inline bool IsDigitCode(Char c)
{
    return c >= Char('0') && c <= Char('9');
}

// Writes the n characters of src to out, with a blank before every third digit of each digit
// run left of the first point, counted from the run's right end, when group is set. Returns the
// characters written; out holds at least n + n / 3 + 1.
template <class Char>
qsizetype PutGrouped(char16_t* out, const Char* src, qsizetype n, bool group)
{
    // Without a point the stretch is the whole text, and decimals after a point are never grouped:
    // "-1234567.891" becomes "-1 234 567.891".
    qsizetype end = 0;  // the grouped stretch
    if (group)
        while (end < n && src[end] != Char('.')) ++end;
    qsizetype w = 0, i = 0;
    if (!group) {
        for (; i < n; ++i) out[w++] = char16_t(src[i]);
        return w;
    }
    while (i < end) {
        // A sign or a letter is copied as it is and belongs to no run, so no blank can follow a
        // minus directly.
        if (!IsDigitCode(src[i])) {
            out[w++] = char16_t(src[i++]);
            continue;
        }
        qsizetype runEnd = i;
        while (runEnd < end && IsDigitCode(src[runEnd])) ++runEnd;
        // Digits up to the next blank: the remainder of the run's length by three, else three.
        qsizetype untilBlank = (runEnd - i) % 3;
        // Seven digits leave a remainder of 1, so the first blank comes after one digit; six leave
        // 0, which must count as 3 or the number would start with a blank.
        if (untilBlank == 0) untilBlank = 3;
        for (; i < runEnd; ++i) {
            if (untilBlank == 0) {
                out[w++] = u' ';
                untilBlank = 3;
            }
            out[w++] = char16_t(src[i]);
            --untilBlank;
        }
    }
    for (; i < n; ++i) out[w++] = char16_t(src[i]);
    return w;
}

// Room for at least n characters in text, its own buffer kept when it is large enough; the
// contents are left undefined.
char16_t* TextRoom(QString& text, qsizetype n)
{
    // Only a buffer this string owns alone is reused. A shared one would have to be copied first,
    // although the caller overwrites every character anyway.
    if (text.isDetached() && text.capacity() >= n) text.resize(n);
    else text = QString(n, Qt::Uninitialized);
    return reinterpret_cast<char16_t*>(text.data());
}

// text = the n characters of src, grouped as PutGrouped does, written in place.
void AssignGrouped(QString& text, const char* src, qsizetype n, bool group)
{
    // The room is an upper bound, so the text is cut to the length really written: 7 digits
    // reserve 10 characters and use 9.
    const qsizetype w = PutGrouped(TextRoom(text, group ? n + n / 3 + 1 : n), src, n, group);
    text.truncate(w);
}

// text = the decimal digits of a whole number, grouped by three from the right when group is set.
void AssignWhole(QString& text, uint64_t magnitude, bool negative, bool group)
{
    // The longest result is 20 digits, 6 blanks and a sign, 27 characters. The digits are built
    // backwards from the end of the buffer, as the lowest digit is known first.
    char16_t buf[32];
    char16_t* const end = buf + std::size(buf);
    char16_t* p = end;
    if (!group) {
        // Entry 2 * v holds the two digits of v, so each division yields two characters: 1234
        // writes "34" and leaves 12 for the last step.
        static constexpr char kPairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                                         "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                                         "8081828384858687888990919293949596979899";
        for (; magnitude >= 100; magnitude /= 100) {
            const char* pair = kPairs + 2 * (magnitude % 100);
            *--p = char16_t(pair[1]);
            *--p = char16_t(pair[0]);
        }
        // Here 0 to 99 is left. One digit is written alone to avoid a leading zero, and this is
        // also how 0 becomes "0".
        if (magnitude >= 10) {
            *--p = char16_t(kPairs[2 * magnitude + 1]);
            *--p = char16_t(kPairs[2 * magnitude]);
        } else {
            *--p = char16_t(u'0' + magnitude);
        }
        if (negative) *--p = u'-';
        const qsizetype n = end - p;
        std::memcpy(TextRoom(text, n), p, size_t(n) * sizeof(char16_t));
        return;
    }
    int inGroup = 0;
    // The test comes after the first digit so that 0 still writes one. A blank is written only
    // when a further digit follows it, so 123456 gives "123 456" with none in front.
    do {
        if (group && inGroup == 3) {
            *--p = u' ';
            inGroup = 0;
        }
        *--p = char16_t(u'0' + magnitude % 10);
        magnitude /= 10;
        ++inGroup;
    } while (magnitude);
    if (negative) *--p = u'-';
    const qsizetype n = end - p;
    std::memcpy(TextRoom(text, n), p, size_t(n) * sizeof(char16_t));
}

// A blank before every third digit left of the point, where another digit stands before it.
void GroupDigits(QString& text)
{
    const qsizetype n = text.size();
    // The result needs a buffer of its own, because the added blanks would overwrite characters of
    // text that are still to be read. An equal length means no blank was added, and text is then
    // left untouched.
    std::unique_ptr<char16_t[]> out(new char16_t[size_t(n + n / 3 + 1)]);
    const qsizetype w = PutGrouped(out.get(), text.utf16(), n, true);
    if (w != n) text.setUnicode(reinterpret_cast<const QChar*>(out.get()), w);
}

// A number as the formatter writes it, without its parse, into [buf, end): the sign (none for
// NaN), then nan, inf or the digits in the given form; returns the length.
qsizetype NumberChars(char* buf, char* end, double value, std::chars_format form, int precision)
{
    qsizetype n = 0;
    // The sign bit is read rather than comparing with zero, so negative zero and negatives that
    // round to zero keep their minus, as printf does.
    if (std::signbit(value) && !std::isnan(value)) buf[n++] = '-';
    if (!std::isfinite(value)) {
        std::memcpy(buf + n, std::isnan(value) ? "nan" : "inf", 3);
        return n + 3;
    }
    const auto r = std::to_chars(buf + n, end, std::fabs(value), form, precision);
    return r.ec == std::errc() ? r.ptr - buf : n;
}

// Entry k is 10^k. 10^19 is the largest power of ten that fits in 64 bits, which is why
// ScaledWhole and FixedChars take at most 19 decimals; neither checks the index.
constexpr uint64_t kPow10[] = {1ull,
                               10ull,
                               100ull,
                               1000ull,
                               10000ull,
                               100000ull,
                               1000000ull,
                               10000000ull,
                               100000000ull,
                               1000000000ull,
                               10000000000ull,
                               100000000000ull,
                               1000000000000ull,
                               10000000000000ull,
                               100000000000000ull,
                               1000000000000000ull,
                               10000000000000000ull,
                               100000000000000000ull,
                               1000000000000000000ull,
                               10000000000000000000ull};

}  // namespace

// Splits the double into an integer times a power of two and does the rest in 128-bit integers, so
// nothing is rounded before the final decision. 0.125 with 2 decimals is exactly 12.5 and gives
// 12, or 13 with tieAway; 2.675 is stored slightly below its decimal text and gives 267. The sign
// bit is never read, so callers add the minus themselves.
bool ScaledWhole(double value, int decimals, uint64_t& q, bool tieAway)
{
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const int biased = int((bits >> 52) & 0x7ff);
    if (biased == 0x7ff) return false;
    uint64_t m = bits & ((uint64_t(1) << 52) - 1);
    // Subnormal numbers have a fixed exponent and no hidden bit. Normal ones get bit 52 added
    // below; 1.0 becomes m = 2^52 and e = -52.
    int e = -1074;
    if (biased) {
        m |= uint64_t(1) << 52;
        e = biased - 1075;
    }
    // value = m * 2^e exactly, and m * 10^decimals < 2^117.
    const unsigned __int128 p = static_cast<unsigned __int128>(m) * kPow10[decimals];
    // The value is a whole number here and needs no rounding, only a check that the left shift
    // stays within 64 bits. Testing e >= 64 first keeps the shift count 64 - e positive.
    if (e >= 0) {
        if (e >= 64 || (p >> (64 - e)) != 0) return false;
        q = uint64_t(p << e);
        return true;
    }
    const int s = -e;
    // As p is below 2^117, the quotient cannot reach one half. Returning here also keeps the
    // shifts below within the 128 bits of the type.
    if (s >= 118) {  // below one half
        q = 0;
        return true;
    }
    const unsigned __int128 whole = p >> s;
    if (whole >> 64) return false;
    const unsigned __int128 rest = p - (whole << s);
    const unsigned __int128 half = static_cast<unsigned __int128>(1) << (s - 1);
    q = uint64_t(whole);
    // rest is what the shift cut off. On an exact half q moves only if it is odd, which makes it
    // even, unless tieAway asks for the larger magnitude.
    if (rest > half || (rest == half && (tieAway || (q & 1)))) {
        // Adding one to the largest 64-bit value would wrap to 0, so it is reported as not
        // fitting.
        if (q == UINT64_MAX) return false;
        ++q;
    }
    return true;
}

namespace {

// "%.Nf" into buf (at least 420 characters), N up to 19.
qsizetype FixedChars(char* buf, double value, int decimals)
{
    uint64_t q;
    // NaN, infinities and values too large for 64 bits take the slower path. The 420 characters
    // hold the longest one, 309 whole digits with a sign, a point and 19 decimals.
    if (!ScaledWhole(value, decimals, q)) return NumberChars(buf, buf + 420, value, std::chars_format::fixed, decimals);
    qsizetype n = 0;
    if (std::signbit(value)) buf[n++] = '-';
    const uint64_t unit = kPow10[decimals];
    n = std::to_chars(buf + n, buf + 40, q / unit).ptr - buf;
    if (decimals > 0) {
        buf[n++] = '.';
        uint64_t fraction = q % unit;
        // Filled from the right over the full width, so leading zeros of the fraction appear by
        // themselves: 0.05 with 2 decimals has q = 5 and writes "05".
        for (int k = decimals; k > 0; --k, fraction /= 10) buf[n + k - 1] = char('0' + fraction % 10);
        n += decimals;
    }
    return n;
}

}  // namespace

void CDataConverter::InitStaticMembers()
{
    m_masterString = QStringLiteral("YMDhmstWwOo");
    BreakString(m_dayOfWeek, kDayNames);
    BreakString(m_monthStrings, kMonthNames);
    BreakString(m_dataTypeName, kDataTypeNames);
}

QString CDataConverter::GetDataTypeName(int type)
{
    if (type < 0 || type >= m_dataTypeName.size())
        throw std::invalid_argument("CDataConverter::GetDataTypeName: invalid data type");
    return m_dataTypeName[type];
}

// Peels off one decimal digit per power of ten, rounds on the remainder, then writes the digits
// with the separators. digits[k] is the digit at 10^(15 - k).
QString CDataConverter::DoubleToStr(double value, int decimals, const char16_t* groupSeparator,
                                    const char16_t* decimalSeparator)
{
    if (decimals > 15 || decimals < -15) return QStringLiteral("#ARG");
    const double* pow10 = m_doubleToStrGlobalArray;
    double a = std::fabs(value);
    int first = 0;  // powers greater than a
    while (first < 32 && pow10[first] > a) ++first;
    if (first == 0) return value < 0 ? QStringLiteral("-#INF") : QStringLiteral("#INF");

    char digits[50];
    std::memset(digits, 0, sizeof digits);
    // The digits kept are 0 to end - 1: 2 decimals give 18, and -2 gives 14, which stops at the
    // hundreds. The limits on decimals keep end between 1 and 31, so pow10[end] exists.
    const int end = std::min(decimals + 16, 31);
    for (int k = first; k < end; ++k) {
        double q = std::trunc(a / pow10[k]);
        int d = q < 0 ? 0 : q > 9 ? 9 : int(q);  // guards against the last bit of division
        digits[k] = char(d);
        a -= d * pow10[k];
    }
    if (end >= 1) {
        const double p = pow10[end];
        const int last = end - 1;
        // a now holds what the kept digits leave over, and more than half a unit of the last place
        // rounds up. A tie goes to the even digit: 1250 with -2 decimals gives 1200, and 1350
        // gives 1400.
        if (a > 5 * p || (a == 5 * p && (digits[last] & 1))) {
            for (int k = last; k >= 0; --k) {
                // A 9 turns to 0 and carries on, so 9.996 with 2 decimals becomes 10.00. digits[0]
                // starts at 0 because a is below 10^15, so the carry always finds a place.
                if (++digits[k] < 10) break;
                digits[k] = 0;
            }
        }
    }

    // The digits go straight into one buffer; only separators are appended as texts.
    char16_t out[64];
    int n = 0;
    if (value < 0) out[n++] = u'-';
    bool started = false;
    QString text;
    for (int k = 0; k < 16; ++k) {
        // Leading zeros are skipped, but the units digit at k = 15 is always written, so 0.5 keeps
        // its "0" before the point.
        if (!started && digits[k] == 0 && k < 15) continue;
        started = true;
        out[n++] = char16_t(u'0' + digits[k]);
        // These places are the 10^12, 10^9, 10^6 and 10^3 digits, each ending a group. Skipped
        // leading zeros never get here, so no separator comes before the first digit.
        if (groupSeparator && (k == 3 || k == 6 || k == 9 || k == 12)) {
            // The pending digits must go to text before the separator to keep the order; n = 0
            // then restarts the buffer.
            text.append(reinterpret_cast<const QChar*>(out), n);
            n = 0;
            text += QStringView(groupSeparator);
        }
    }
    if (decimals > 0) {
        if (decimalSeparator) {
            text.append(reinterpret_cast<const QChar*>(out), n);
            n = 0;
            text += QStringView(decimalSeparator);
        } else {
            out[n++] = u'.';
        }
        for (int k = 16; k < 16 + decimals; ++k) out[n++] = char16_t(u'0' + digits[k]);
    }
    if (text.isEmpty()) return QString(reinterpret_cast<const QChar*>(out), n);
    text.append(reinterpret_cast<const QChar*>(out), n);
    return text;
}

void CDataConverter::FormatDouble(double value, QString& text, const SFormatValue* format)
{
    if (!format) {
        // "%.12lg".
        char buf[40];
        const qsizetype n = NumberChars(buf, buf + sizeof buf, value, std::chars_format::general, 12);
        AssignGrouped(text, buf, n, false);
        return;
    }
    // A positive Round is a fixed number of decimals, -1 means up to six decimals without trailing
    // zeros, and 0 or any other negative value means a whole number.
    const int round = format->Round;
    if (round <= 0) {
        char buf[432];
        qsizetype n = 0;
        uint64_t q;
        if (round == -1 && ScaledWhole(value, 6, q)) {
            // "%lf" less its trailing zeros, from the millionths.
            if (std::signbit(value)) buf[n++] = '-';
            n = std::to_chars(buf + n, buf + 40, q / 1000000).ptr - buf;
            // A fraction of zero writes no point at all. 12.5 gives q = 12500000 and a fraction of
            // 500000, which shrinks to 5 with one digit left: "12.5".
            if (uint32_t fraction = uint32_t(q % 1000000)) {
                int digits = 6;
                for (; fraction % 10 == 0; fraction /= 10) --digits;
                buf[n++] = '.';
                for (int k = digits; k > 0; --k, fraction /= 10) buf[n + k - 1] = char('0' + fraction % 10);
                n += digits;
            }
        } else if (round == -1) {
            n = FixedChars(buf, value, 6);
            // "inf" and "nan" have no point and are left alone. With a point present, stripping
            // zeros stops at it at the latest and cannot eat zeros of the whole part.
            if (std::memchr(buf, '.', size_t(n))) {
                while (n > 0 && buf[n - 1] == '0') --n;
                if (n > 0 && buf[n - 1] == '.') --n;
            }
        } else {
            // Halves go up, not away from zero: 2.5 gives 3 and -2.5 gives -2.
            double whole = std::floor(value);
            if (value - whole >= 0.5) whole += 1;
            n = FixedChars(buf, whole, 0);
        }
        AssignGrouped(text, buf, n, format->SplitDigits);
        return;
    }
    // A Round above 15 or a value from 10^15 on comes back as one of the "#" texts, which contain
    // no digits and so pass through the grouping unchanged.
    text = DoubleToStr(value, round);
    qsizetype dot = text.indexOf(u'.');
    if (dot >= 0)
        while (text.size() - dot - 1 < round) text += u'0';
    if (format->SplitDigits) GroupDigits(text);
}

void CDataConverter::FormatInt(int32_t value, QString& text, const SFormatValue* format)
{
    // Widened before negating, as the smallest int32 has no positive counterpart in 32 bits.
    const uint64_t magnitude = value < 0 ? uint64_t(-int64_t(value)) : uint64_t(value);
    AssignWhole(text, magnitude, value < 0, format && format->SplitDigits);
}

void CDataConverter::FormatInt64(int64_t value, QString& text, const SFormatValue* format)
{
    // Subtracting in unsigned arithmetic is defined for the smallest int64 too and gives
    // 9223372036854775808.
    const uint64_t magnitude = value < 0 ? uint64_t(0) - uint64_t(value) : uint64_t(value);
    AssignWhole(text, magnitude, value < 0, format && format->SplitDigits);
}

namespace {

// A date pattern cut into its steps once: runs of one field letter, and literal characters.
struct SDatePlan {
    struct SStep {
        char16_t letter;  // a pattern letter, or 0 for the literal
        char16_t literal;
        int run;
    };
    // Without names every field has its place: the literals stand in a template and the
    // numbers are written over it.
    struct SField {
        int value;  // index into the calendar values Y M D h m s t
        int offset;
        int width;
    };
    QString pattern;
    std::vector<SStep> steps;
    qsizetype fixedSize = 0;  // the characters of every step but the names
    bool names = false;
    // For "DD.MM.YYYY" the layout is "00.00.0000" and the fields are day at offset 0, month at 3
    // and year at 6.
    std::vector<char16_t> layout;
    std::vector<SField> fields;

    void Make(const QString& p)
    {
        // The copy shares its buffer with p through QString's implicit sharing and keeps it alive,
        // so FILETIMEToString may take an equal address and size as proof of the same pattern.
        pattern = p;
        steps.clear();
        fixedSize = 0;
        names = false;
        layout.clear();
        fields.clear();
        const char16_t* c = reinterpret_cast<const char16_t*>(p.utf16());
        const qsizetype length = p.size();
        for (qsizetype i = 0; i < length;) {
            // There is no escape: these eleven letters are fields wherever they stand, case
            // matters, and any other character is copied.
            switch (c[i]) {
            case u'Y':
            case u'M':
            case u'D':
            case u'h':
            case u'm':
            case u's':
            case u't':
            case u'W':
            case u'w':
            case u'O':
            case u'o': break;
            default:
                steps.push_back({0, c[i], 1});
                ++fixedSize;
                ++i;
                continue;
            }
            qsizetype j = i + 1;
            while (j < length && c[j] == c[i]) ++j;
            const bool name = c[i] == u'W' || c[i] == u'w' || c[i] == u'O' || c[i] == u'o';
            steps.push_back({c[i], 0, int(j - i)});
            // The length of a name is known only per time, so it is left out of fixedSize. A run
            // of name letters writes the name once, however long the run is.
            if (name) names = true;
            else fixedSize += j - i;
            i = j;
        }
        // Names of varying length would shift the offsets, so such patterns are written step by
        // step from steps instead.
        if (names) return;
        // The order must match the values array in FILETIMEToString, which the stored index reads.
        static constexpr char16_t kValues[] = u"YMDhmst";
        for (const SStep& step : steps) {
            if (!step.letter) {
                layout.push_back(step.literal);
                continue;
            }
            const int value = int(std::find(kValues, kValues + 7, step.letter) - kValues);
            fields.push_back({value, int(layout.size()), step.run});
            layout.insert(layout.end(), size_t(step.run), u'0');
        }
    }
};

}  // namespace

int CDataConverter::FILETIMEToString(const FILETIME* time, QString& text, const SFormatValue* format)
{
    static const QString kDefaultPattern = QStringLiteral("DD.MM.YYYY hh:mm:ss.ttt");
    // The calendar day of the last time read, as rows of one column often fall on the same day.
    thread_local struct {
        // No tick count reaches this day number, so the first call on each thread always converts.
        uint64_t day = UINT64_MAX;
        SYSTEMTIME st{};
    } last;
    constexpr uint64_t kTicksPerDay = 864000000000ull;
    SYSTEMTIME st;
    const uint64_t ticks = time ? time->value() : 0;
    if (time && !(ticks >> 63) && ticks / kTicksPerDay == last.day) {
        // Ticks are 100 ns and days start at whole multiples of kTicksPerDay, so the time of day
        // is a plain remainder. 47107250 ms splits into 13 h, 5 min, 7 s and 250 ms; the date and
        // weekday come from the cached day.
        const uint64_t ms = ticks / 10000 % 86400000ull;
        st = last.st;
        st.wHour = WORD(ms / 3600000);
        st.wMinute = WORD(ms / 60000 % 60);
        st.wSecond = WORD(ms / 1000 % 60);
        st.wMilliseconds = WORD(ms % 1000);
    } else if (time && plat::FileTimeToSystemTime(*time, st)) {
        last.day = ticks / kTicksPerDay;
        last.st = st;
    } else {
        // A null time or one that cannot be converted writes zeros in its number fields,
        // "00.00.0000 00:00:00.000" with the default pattern.
        st = SYSTEMTIME{};
    }
    const QString& pattern = format ? format->DateFormat : kDefaultPattern;
    thread_local SDatePlan plan;
    // The same pattern is mostly the very same string (a column's format).
    if ((plan.pattern.constData() != pattern.constData() || plan.pattern.size() != pattern.size()) &&
        plan.pattern != pattern)
        plan.Make(pattern);
    // Each list holds two sets of names one after the other: Wednesday is entry 3 for W and 10 for
    // w, March is entry 2 for O and 14 for o. An index beyond the list gives null, and the name is
    // then left out.
    auto nameOf = [&st](char16_t letter) -> const QString* {
        const QStringList& list = letter == u'W' || letter == u'w' ? m_dayOfWeek : m_monthStrings;
        const int index = letter == u'W' ? st.wDayOfWeek
                          : letter == u'w' ? 7 + st.wDayOfWeek
                          : letter == u'O' ? st.wMonth - 1
                                           : 12 + st.wMonth - 1;
        return index >= 0 && index < list.size() ? &list[index] : nullptr;
    };
    // The exact length is summed first so that the text is sized once. The writing pass below must
    // use the same nameOf results, or it would leave the buffer's bounds.
    qsizetype size = plan.fixedSize;
    if (plan.names)
        for (const auto& step : plan.steps)
            if (step.letter == u'W' || step.letter == u'w' || step.letter == u'O' || step.letter == u'o')
                if (const QString* n = nameOf(step.letter)) size += n->size();
    if (size == 0) {
        text.clear();
        return 0;
    }
    char16_t* out = TextRoom(text, size);
    if (!plan.names) {
        const unsigned values[] = {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds};
        // Without names the layout has exactly size characters, so this copy fills the whole text
        // and the fields only replace its zeros.
        std::memcpy(out, plan.layout.data(), size_t(size) * sizeof(char16_t));
        for (const auto& field : plan.fields) {
            // Digits are written from the right over the field's width, so short values get
            // leading zeros and long ones lose their high digits: 7 in "hhh" is "007", and 2024 in
            // "YY" is "24".
            unsigned value = values[field.value];
            for (int k = field.offset + field.width - 1; k >= field.offset; --k, value /= 10)
                out[k] = char16_t(u'0' + value % 10);
        }
        return 0;
    }
    auto digits = [&out](unsigned value, int width) {
        for (int k = width - 1; k >= 0; --k, value /= 10) out[k] = char16_t(u'0' + value % 10);
        out += width;
    };
    for (const auto& step : plan.steps) {
        switch (step.letter) {
        case 0: *out++ = step.literal; break;
        case u'Y': digits(st.wYear, step.run); break;
        case u'M': digits(st.wMonth, step.run); break;
        case u'D': digits(st.wDay, step.run); break;
        case u'h': digits(st.wHour, step.run); break;
        case u'm': digits(st.wMinute, step.run); break;
        case u's': digits(st.wSecond, step.run); break;
        case u't': digits(st.wMilliseconds, step.run); break;
        default:
            if (const QString* n = nameOf(step.letter)) {
                std::memcpy(out, n->utf16(), size_t(n->size()) * sizeof(char16_t));
                out += n->size();
            }
            break;
        }
    }
    return 0;
}

// Collects the whole part, fraction and exponent as separate integers and combines them only at
// the end. Every rejection comes before value is written.
bool CDataConverter::ConfirmNumericalString(const QString& text, void* value, int type)
{
    const bool isDouble = type == 3;
    int sign = 1;
    bool signAllowed = true;
    bool inFraction = false;
    uint64_t whole = 0;
    uint64_t fraction = 0;  // up to 19 fraction digits count; later ones are below a double's precision
    int fractionDigits = 0;
    bool anyDigit = false;
    int exponent = 0;

    qsizetype i = 0;
    for (; i < text.size(); ++i) {
        const QChar c = text[i];
        // Blanks are skipped anywhere, so grouped numbers such as "1 234 567" read back as
        // 1234567.
        if (c == u' ') continue;
        if (signAllowed && (c == u'+' || c == u'-')) {
            sign = c == u'-' ? -1 : 1;
            signAllowed = false;
            continue;
        }
        signAllowed = false;
        if (IsDigit(c)) {
            anyDigit = true;
            const unsigned d = c.unicode() - u'0';
            if (inFraction) {
                // Nineteen digits are the most that always fit in 64 bits; further ones are still
                // checked as digits but not counted.
                if (fractionDigits < 19) {
                    fraction = fraction * 10 + d;
                    ++fractionDigits;
                }
            } else {
                // Tested before multiplying, so whole never overflows. The limit is
                // 9223372036854775807 for either sign, and it applies to the whole part of a
                // double as well.
                if (whole > (uint64_t(INT64_MAX) - d) / 10) return false;
                whole = whole * 10 + d;
            }
            continue;
        }
        if (isDouble && c == u'.' && !inFraction) {
            inFraction = true;
            continue;
        }
        if (isDouble && (c == u'e' || c == u'E')) break;
        return false;
    }
    if (i < text.size()) {
        // The exponent runs to the end of the text.
        int expSign = 1;
        bool expSignAllowed = true;
        for (++i; i < text.size(); ++i) {
            const QChar c = text[i];
            if (c == u' ') continue;
            if (expSignAllowed && (c == u'+' || c == u'-')) {
                expSign = c == u'-' ? -1 : 1;
                expSignAllowed = false;
                continue;
            }
            expSignAllowed = false;
            if (!IsDigit(c)) return false;
            exponent = exponent * 10 + (c.unicode() - u'0');
            // Checked after each digit, which also keeps exponent from overflowing on a long row
            // of digits.
            if (exponent > 10000) return false;
        }
        exponent *= expSign;
    }

    // A text without any digit, such as an empty one or a lone sign, is accepted as zero.
    if (!anyDigit) whole = 0, fraction = 0, fractionDigits = 0, exponent = 0;
    const int64_t signedWhole = int64_t(whole) * sign;
    switch (type) {
    case 1: {
        if (signedWhole < INT32_MIN || signedWhole > INT32_MAX) return false;
        const int32_t v = int32_t(signedWhole);
        std::memcpy(value, &v, sizeof v);
        break;
    }
    case 2: std::memcpy(value, &signedWhole, sizeof signedWhole); break;
    case 3: {
        double v = double(whole);
        // "-12.5e3" has whole 12, fraction 5 and one fraction digit: 12.5, then -12.5 with the
        // sign, then -12500 with the exponent.
        if (fractionDigits) v += double(fraction) / std::pow(10.0, fractionDigits);
        v *= sign;
        if (exponent) v *= std::pow(10.0, exponent);
        std::memcpy(value, &v, sizeof v);
        break;
    }
    default: break;
    }
    return true;
}

void CDataConverter::ConvertToHex(const char* bytes, int length, QString& text)
{
    static const char16_t kHex[] = u"0123456789ABCDEF";
    text.reserve(text.size() + qsizetype(length) * 3);
    for (int i = 0; i < length; ++i) {
        // Where char is signed, a byte above 127 would be negative and index outside kHex; the
        // cast makes it 128 to 255.
        const unsigned b = static_cast<unsigned char>(bytes[i]);
        text += QChar(kHex[b >> 4]);
        text += QChar(kHex[b & 15]);
        text += u' ';
    }
}

double CDataConverter::RoundDouble(double value, int decimals)
{
    const double p = std::pow(10.0, decimals);
    // 2.789 with 2 decimals gives 2.78 and -2.789 gives -2.78; negative decimals cut whole places,
    // so 1234 with -2 gives 1200.
    return std::trunc(value * p) / p;
}

double CDataConverter::GetDeterminant_3x3(double a11, double a12, double a13, double a21, double a22, double a23,
                                          double a31, double a32, double a33)
{
    return a11 * (a22 * a33 - a23 * a32) - a12 * (a21 * a33 - a23 * a31) + a13 * (a21 * a32 - a22 * a31);
}

double CDataConverter::GetUnitFactor(const QString& name)
{
    // "degree" has factor 1, so angular values pass through unscaled.
    static const struct {
        const char16_t* name;
        double factor;
    } kUnits[] = {
        {u"degree", 1},       {u"m", 1},       {u"in", 0.0254},  {u"ft", 0.3048}, {u"survey ft", 0.3048006},
        {u"yd", 0.9144},      {u"mi", 1609.344}, {u"nmi", 1852}, {u"mm", 0.001},  {u"cm", 0.01},
        {u"km", 1000},
    };
    for (const auto& u : kUnits)
        if (name.compare(QStringView(u.name), Qt::CaseInsensitive) == 0) return u.factor;
    // Callers that divide by the factor must test for this 0 first.
    return 0;
}

void CDataConverter::SDegreeMinSec::DegreeToDMS()
{
    const double value = m_degree;
    // The sign is kept apart because -0.5 has 0 whole degrees and could not show it there.
    m_negative = value < 0;
    const double a = std::fabs(value);
    m_degree = std::floor(a);
    const double fraction = a - m_degree;
    const double minutes = fraction * 60;
    m_minute = std::floor(minutes);
    // Minutes within 10^-11 below the next whole minute are taken as that minute, so a tiny error
    // in the multiplication does not show as almost 60 seconds.
    if (m_minute + 1 - minutes <= 0.00000000001) {
        m_minute += 1;
        m_second = 0;
    } else {
        // For 12.51 the fraction is 0.51 and the minutes are 30, which leaves 0.01 degree, or 36
        // seconds.
        m_second = (fraction - m_minute / 60) * 3600;
    }
}

void CDataConverter::SDegreeMinSec::DMSToDegree()
{
    // Expects the parts without sign: 12, 30 and 36 with the flag set give -12.51. Minutes and
    // seconds are kept, so a second call would add them again.
    m_degree = m_degree + m_minute / 60 + m_second / 3600;
    if (m_negative) m_degree = -m_degree;
}
