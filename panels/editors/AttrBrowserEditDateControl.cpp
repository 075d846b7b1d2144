/*
 * Edits and parses dates as fixed-width text laid out by a pattern of mask letters. SetFormat cuts
 * the pattern into fields, and typing, spinning, pasting and parsing all work by the positions in
 * that table, so it has to run first. The edits build a new text, pass it to SetText and set the
 * caret again; typing, spinning and pasting also run Validate, which pulls fields back into range.
 * ConvertText is the stricter route without editor state: it builds its own field table and
 * refuses text that does not fit. Vector layers use it to parse dates through a hook installed
 * during static initialisation.
 */
#include "panels/editors/AttrBrowserEditDateControl.h"

#include "foundation/format/DataConverter.h"
#include "foundation/format/FormatValue.h"
#include "layers/VectorGeoLayer.h"
#include "platform/time/Time.h"

#include <algorithm>
#include <cstdlib>

namespace {

int KindOf(QChar c)
{
    const QStringView letters(CAttrBrowserEditDateControl::sm_maskLetters);
    // The position of the letter is used directly as the KIND_ value, so the order of
    // sm_maskLetters and of the kinds must agree. A literal character of the pattern gives -1.
    return int(letters.indexOf(c));
}

// A slot is a place that can hold a digit, "_" being an empty one. Only ASCII digits count, unlike
// with QChar::isDigit.
bool IsSlot(QChar c) { return c == u'_' || (c.unicode() >= u'0' && c.unicode() <= u'9'); }
bool IsDigit(QChar c) { return c.unicode() >= u'0' && c.unicode() <= u'9'; }

// Fields of a pattern: runs of one mask letter.
int BuildFields(const QString& pattern, CAttrBrowserEditDateControl::SField* fields)
{
    int count = 0;
    for (int i = 0; i < int(pattern.size());) {
        const int kind = KindOf(pattern[i]);
        if (kind < 0) {
            ++i;
            continue;
        }
        int j = i + 1;
        while (j < int(pattern.size()) && pattern[j] == pattern[i]) ++j;
        // Ends are exclusive: "DD.MM.YYYY" gives 0-2, 3-5 and 6-10. Fields beyond kMaxFields are
        // dropped without an error.
        if (count < CAttrBrowserEditDateControl::kMaxFields) fields[count++] = {i, j, kind};
        i = j;
    }
    return count;
}

// The field's characters without "_" at the ends, inner "_" as "0", read saturated at 99999.
int ReadNumber(QStringView digits)
{
    while (!digits.isEmpty() && digits.front() == u'_') digits = digits.mid(1);
    while (!digits.isEmpty() && digits.back() == u'_') digits.chop(1);
    // After the trimming "_5" and "5_" both read as 5, "1_3" reads as 103, and an entirely blank
    // field as 0.
    int v = 0;
    for (QChar c : digits) {
        if (c == u'_') c = u'0';
        if (!IsDigit(c)) break;
        // The cap is applied at each digit, so a long run of digits cannot overflow the int.
        v = std::min(99999, v * 10 + (c.unicode() - u'0'));
    }
    return v;
}

void Store(SYSTEMTIME& st, int kind, int v)
{
    const WORD w = WORD(std::min(v, 65535));
    switch (kind) {
    // 30827 is the largest year a SYSTEMTIME may hold.
    case CAttrBrowserEditDateControl::KIND_YEAR: st.wYear = WORD(std::min(v, 30827)); break;
    case CAttrBrowserEditDateControl::KIND_MONTH: st.wMonth = w; break;
    case CAttrBrowserEditDateControl::KIND_DAY: st.wDay = w; break;
    case CAttrBrowserEditDateControl::KIND_HOUR: st.wHour = w; break;
    case CAttrBrowserEditDateControl::KIND_MINUTE: st.wMinute = w; break;
    case CAttrBrowserEditDateControl::KIND_SECOND: st.wSecond = w; break;
    case CAttrBrowserEditDateControl::KIND_MILLISECOND: st.wMilliseconds = w; break;
    default: break;
    }
}

int Member(const SYSTEMTIME& st, int kind)
{
    switch (kind) {
    case CAttrBrowserEditDateControl::KIND_YEAR: return st.wYear;
    case CAttrBrowserEditDateControl::KIND_MONTH: return st.wMonth;
    case CAttrBrowserEditDateControl::KIND_DAY: return st.wDay;
    case CAttrBrowserEditDateControl::KIND_HOUR: return st.wHour;
    case CAttrBrowserEditDateControl::KIND_MINUTE: return st.wMinute;
    case CAttrBrowserEditDateControl::KIND_SECOND: return st.wSecond;
    case CAttrBrowserEditDateControl::KIND_MILLISECOND: return st.wMilliseconds;
    default: return 0;
    }
}

// Reads a text by a field table: the repairs of the years and the day.
void ParseByFields(const QString& text, const CAttrBrowserEditDateControl::SField* fields, int count,
                   SYSTEMTIME* value)
{
    // Date parts with no field in the text keep these defaults, the start of the FILETIME range.
    // The time members are not reset, so the caller's values remain where no field covers them.
    value->wYear = 1601;
    value->wMonth = 1;
    value->wDay = 1;
    // The day is held back because it may stand before the month and year in the text, and its
    // limit depends on both.
    int day = 1;
    int seen = 0;
    for (int i = 0; i < count; ++i) {
        const auto& f = fields[i];
        // A leading part of the pattern leaves the fields after it at their defaults.
        if (f.m_start >= int(text.size())) continue;
        ++seen;
        const QStringView part = QStringView(text).mid(std::min<qsizetype>(f.m_start, text.size()),
                                                       std::max(0, std::min(int(text.size()), f.m_end) - f.m_start));
        const int v = ReadNumber(part);
        if (f.m_kind == CAttrBrowserEditDateControl::KIND_DAY) day = v;
        else Store(*value, f.m_kind, v);
    }
    if (seen > 0) {
        // Short years are completed: 19 becomes 2019, 20 becomes 1920, 99 becomes 1999, and 100 to
        // 1600 become 1601. A blank year reads as 0 and so becomes 2000.
        if (value->wYear < 20) value->wYear = WORD(value->wYear + 2000);
        else if (value->wYear < 100) value->wYear = WORD(value->wYear + 1900);
        else if (value->wYear <= 1600) value->wYear = 1601;
    }
    const int dim = CAttrBrowserEditDateControl::DaysInMonth(value->wYear, value->wMonth);
    // 31.02.2024 becomes day 29 and a blank day becomes 1.
    value->wDay = WORD(day < 1 ? 1 : day > dim ? dim : day);
}

// A plain function, so that its address fits the layer's function pointer; the initialiser of
// kInstalled stores it there.
bool ParseDateTextHook(const QString& text, const QString& pattern, SYSTEMTIME* out)
{
    return CAttrBrowserEditDateControl::ConvertText(text, pattern, out);
}

// The layer's writes parse dates with this control's rule.
const bool kInstalled = (CVectorGeoLayer::sm_parseDateText = &ParseDateTextHook, true);

}  // namespace

int CAttrBrowserEditDateControl::DaysInMonth(int year, int month)
{
    static const int dim[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // An impossible month allows the longest day range, so a blank or half-typed month does not
    // cut the day.
    if (month < 1 || month > 12) return 31;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return dim[month - 1] + (month == 2 && leap ? 1 : 0);
}

void CAttrBrowserEditDateControl::SetFormat(const QString& pattern, const FILETIME* initial, uint32_t colour)
{
    (void)kInstalled;
    m_pattern = pattern;
    if (m_hasWindow) {
        m_pattern.replace(u'O', u'M');
        m_pattern.replace(u'o', u'M');
        // "O" and "o" are one letter each: the month shows as two digits in their place.
        QString widened;
        for (int i = 0; i < int(pattern.size()); ++i) {
            if (pattern[i] == u'O' || pattern[i] == u'o') widened += u"MM";
            else widened += pattern[i];
        }
        m_pattern = widened;
    }
    // The fields are built from the widened pattern, because their positions must match the text
    // that is shown.
    m_fieldsCount = BuildFields(m_pattern, m_fields);
    m_currentField = 0;
    if (m_hasWindow) {
        m_value = SYSTEMTIME{};
        if (initial) plat::FileTimeToSystemTime(*initial, m_value);
        QString shown;
        if (initial) {
            SFormatValue format;
            // The value is formatted with the same pattern that produced the field table;
            // otherwise the fields would point at the wrong characters.
            format.DateFormat = m_pattern;
            CDataConverter::FILETIMEToString(initial, shown, &format);
        } else {
            // Without an initial value the letters turn into blanks and the separators stay:
            // "DD.MM.YYYY" shows as "__.__.____".
            shown = m_pattern;
            for (QChar& c : shown)
                if (KindOf(c) >= 0) c = u'_';
        }
        SetText(shown);
        SetCaret(0);
    }
    // 0x00RRGGBB to a COLORREF.
    m_background = ((colour & 0xFF) << 16) | (colour & 0xFF00) | ((colour >> 16) & 0xFF);
}

void CAttrBrowserEditDateControl::ParseText(const QString& text, SYSTEMTIME* value) const
{
    ParseByFields(text, m_fields, m_fieldsCount, value);
}

void CAttrBrowserEditDateControl::GetValue(SYSTEMTIME* out) const
{
    *out = m_value;
    // The text overrides the stored value. Time parts the pattern has no field for, such as
    // milliseconds, keep what SetFormat was given.
    if (m_hasWindow) ParseText(m_text, out);
}

void CAttrBrowserEditDateControl::SetSel(int start, int end)
{
    const int n = int(m_text.size());
    // The two ends may come in either order and beyond the text; the caret always ends up at the
    // right-hand one.
    m_selStart = std::clamp(std::min(start, end), 0, n);
    m_selEnd = std::clamp(std::max(start, end), 0, n);
    m_caret = m_selEnd;
}

int CAttrBrowserEditDateControl::FieldNumber(const QString& text, int field) const
{
    const SField& f = m_fields[field];
    if (f.m_start >= int(text.size())) return 0;
    return ReadNumber(QStringView(text).mid(f.m_start, std::min(int(text.size()), f.m_end) - f.m_start));
}

// Both limits are inclusive. The day's maximum comes from the year and month in st, so st must be
// parsed from the current text.
void CAttrBrowserEditDateControl::RangeOf(int kind, const SYSTEMTIME& st, int& minimum, int& maximum)
{
    minimum = 0;
    switch (kind) {
    case KIND_YEAR: minimum = 1601, maximum = 9999; break;
    case KIND_MONTH: minimum = 1, maximum = 12; break;
    case KIND_DAY: minimum = 1, maximum = DaysInMonth(st.wYear, st.wMonth); break;
    case KIND_HOUR: maximum = 23; break;
    case KIND_MINUTE:
    case KIND_SECOND: maximum = 59; break;
    case KIND_MILLISECOND: maximum = 999; break;
    default: maximum = 0; break;
    }
}

void CAttrBrowserEditDateControl::WriteField(int field, int value)
{
    const SField& f = m_fields[field];
    const int width = f.m_end - f.m_start;
    QString digits = QString::number(value);
    // A number too wide for its field loses digits: a year keeps its last ones, 2024 in two places
    // giving "24", and other kinds keep their first.
    if (digits.size() > width) digits = f.m_kind == KIND_YEAR ? digits.right(width) : digits.left(width);
    digits = digits.rightJustified(width, u'0');
    QString text = m_text;
    if (text.size() < f.m_end) text = text.leftJustified(f.m_end, u'_');
    text.replace(f.m_start, width, digits);
    // This bypasses SetText, so callers pass m_text to SetText afterwards to let an override see
    // the change.
    m_text = text;
}

bool CAttrBrowserEditDateControl::Validate(const SYSTEMTIME* parsed)
{
    SYSTEMTIME st{};
    if (parsed) st = *parsed;
    else ParseText(m_text, &st);
    const QString before = m_text;
    for (int i = 0; i < m_fieldsCount; ++i) {
        const int kind = m_fields[i].m_kind;
        // Years are left as typed; the parser repairs them when the value is read.
        if (kind == KIND_YEAR || kind > KIND_MILLISECOND || m_fields[i].m_start >= int(m_text.size())) continue;
        int minimum, maximum;
        // An invalid month is clamped to January or December, which both have 31 days, so the day
        // range taken from the unclamped month still holds.
        RangeOf(kind, st, minimum, maximum);
        const int v = FieldNumber(m_text, i);
        // A blank day or month reads as 0 and is written as 01, while a blank hour, minute or
        // second is within range and stays blank.
        if (v < minimum || v > maximum) WriteField(i, std::clamp(v, minimum, maximum));
    }
    if (m_text == before) return false;
    // SetText is virtual and may move the caret, so the selection and caret are put back after it.
    const int s = m_selStart, e = m_selEnd, c = m_caret;
    SetText(m_text);
    m_selStart = s, m_selEnd = e, m_caret = c;
    return true;
}

int CAttrBrowserEditDateControl::SelectFieldAtCaret()
{
    if (m_fieldsCount == 0) return -1;
    int caret = m_caret;
    // A caret behind the last character counts as being on it.
    if (caret >= int(m_text.size())) caret = int(m_text.size()) - 1;
    int found = -1;
    for (int i = 0; i < m_fieldsCount; ++i) {
        const SField& f = m_fields[i];
        if (caret >= f.m_start && caret < f.m_end) {
            found = i;
            break;
        }
        // Between two fields the nearer one wins, and a tie goes to the left. In "DD.MM.YYYY - hh"
        // positions 10 and 11 select the year and 12 the hour.
        if (caret < f.m_start) {
            if (i == 0) found = 0;
            else found = (f.m_start - caret) < (caret - m_fields[i - 1].m_end + 1) ? i : i - 1;
            break;
        }
    }
    if (found < 0) return -1;
    m_currentField = found;
    SetSel(m_fields[found].m_start, m_fields[found].m_end);
    return found;
}

void CAttrBrowserEditDateControl::Spin(bool up, int field)
{
    if (field < 0) {
        const int at = SelectFieldAtCaret();
        // If no field is found at the caret, the one used last is spun again.
        if (at >= 0) m_currentField = at;
    } else if (field < m_fieldsCount) {
        m_currentField = field;
    } else {
        return;
    }
    if (m_currentField >= m_fieldsCount) return;
    const SField& f = m_fields[m_currentField];
    if (f.m_kind > KIND_MILLISECOND) return;
    SYSTEMTIME st{};
    ParseText(m_text, &st);
    int minimum, maximum;
    RangeOf(f.m_kind, st, minimum, maximum);
    int v = Member(st, f.m_kind);
    // A field wraps around without a carry: month 12 goes up to 1 and the year stays the same.
    if (up) v = v < maximum ? v + 1 : minimum;
    else v = v > minimum ? v - 1 : maximum;
    WriteField(m_currentField, v);
    SetText(m_text);
    // Keeping the field selected makes the next spin at the caret hit the same field.
    SetSel(f.m_start, f.m_end);
    // A new month can make the day too large: 31.01.2023 spun up to February becomes 28.02.2023.
    Validate();
}

bool CAttrBrowserEditDateControl::IsInField(int pos) const
{
    for (int i = 0; i < m_fieldsCount; ++i)
        if (pos >= m_fields[i].m_start && pos < m_fields[i].m_end) return true;
    return false;
}

bool CAttrBrowserEditDateControl::OnChar(QChar c)
{
    // False tells the caller that the character was not used; the text is unchanged.
    if (!IsDigit(c)) return false;
    QString text = m_text;
    // Only field characters are blanked, so separators inside the selection survive.
    if (HasSelection())
        for (int i = m_selStart; i < m_selEnd; ++i)
            if (IsInField(i)) text[i] = u'_';
    const int caret = HasSelection() ? m_selStart : m_caret;
    if (caret >= int(text.size())) return true;
    int at = caret;
    // On a separator the digit goes into the next slot to the right; if there is none, the key has
    // no effect.
    if (!IsSlot(text[at])) {
        at = -1;
        for (int i = caret + 1; i < int(text.size()); ++i)
            if (IsSlot(text[i])) {
                at = i;
                break;
            }
        if (at < 0) return true;
    }
    text[at] = c;
    SetText(text);
    SetCaret(caret);
    // If the digit pushed a field out of range, the caret stays put. Typing 3 over the first digit
    // of hour 14 gives 34, which is clamped to 23.
    if (Validate()) {
        SetCaret(caret);
        return true;
    }
    if (at == caret) {
        // The caret skips separators: after the second digit of the day in "DD.MM" it moves from 1
        // to 3.
        int next = at + 1;
        while (next < int(m_text.size()) && !IsSlot(m_text[next])) ++next;
        SetCaret(next < int(m_text.size()) ? next : at + 1);
    } else {
        SetCaret(at + 1);
    }
    return true;
}

bool CAttrBrowserEditDateControl::OnBackspace()
{
    QString text = m_text;
    if (HasSelection()) {
        for (int i = m_selStart; i < m_selEnd; ++i)
            if (IsInField(i)) text[i] = u'_';
        const int start = m_selStart;
        SetText(text);
        SetCaret(start);
        return true;
    }
    if (m_caret == 0) return true;
    int at = -1;
    // Separators are passed over: with the caret at 3 in "15.02" the 5 is blanked, giving "1_.02".
    // Validate is not called, so the blank stays open for retyping.
    for (int i = std::min(m_caret, int(text.size())) - 1; i >= 0; --i)
        if (IsSlot(text[i])) {
            at = i;
            break;
        }
    if (at < 0) return true;
    text[at] = u'_';
    SetText(text);
    // The caret stops right behind the previous slot, before any separator. Blanking position 3 of
    // "15.02" leaves it at 2.
    int caret = at;
    for (int i = at - 1; i >= 0; --i)
        if (IsSlot(text[i])) {
            caret = i + 1;
            break;
        }
    SetCaret(caret);
    return true;
}

bool CAttrBrowserEditDateControl::OnDelete()
{
    QString text = m_text;
    if (HasSelection()) return OnBackspace();
    if (m_caret >= int(text.size())) return true;
    // Only a digit is blanked, and the caret does not advance; on a separator or a blank nothing
    // happens.
    if (IsDigit(text[m_caret])) {
        const int caret = m_caret;
        text[caret] = u'_';
        SetText(text);
        SetCaret(caret);
    }
    return true;
}

void CAttrBrowserEditDateControl::RemaskText(const QString& pasted)
{
    const int s = m_selStart, e = m_selEnd, c = m_caret;
    // Characters are matched by position and not by meaning. In "DD.MM.YYYY", "5/3/2024" turns
    // into "5_._2.24__", so only text laid out like the pattern keeps its date.
    QString text = pasted.left(m_pattern.size()).leftJustified(m_pattern.size(), u'_');
    for (int i = 0; i < int(m_pattern.size()); ++i) {
        if (KindOf(m_pattern[i]) < 0) text[i] = m_pattern[i];
        else if (!IsSlot(text[i])) text[i] = u'_';
    }
    SetText(text);
    SYSTEMTIME st{};
    ParseText(m_text, &st);
    Validate(&st);
    // The old selection and caret are restored, cut to the new length, since SetText and Validate
    // may have moved them.
    m_selStart = std::min(s, int(m_text.size())), m_selEnd = std::min(e, int(m_text.size()));
    m_caret = std::min(c, int(m_text.size()));
}

bool CAttrBrowserEditDateControl::ConvertText(const QString& text, const QString& pattern, SYSTEMTIME* out)
{
    SField fields[kMaxFields];
    const int count = BuildFields(pattern, fields);
    // This check must precede the comparison below, which indexes the pattern by positions in the
    // text.
    if (text.size() > pattern.size()) return false;
    // The text may stop early, but only at the end of a field: for "DD.MM.YYYY", "15.02" passes
    // while "15." and "15.0" fail. An empty text converts to midnight on 1 January 1601.
    bool endsWithField = text.isEmpty();
    for (int i = 0; i < count; ++i)
        if (fields[i].m_end == int(text.size())) endsWithField = true;
    if (!endsWithField) return false;
    for (int i = 0; i < int(text.size()); ++i) {
        if (KindOf(pattern[i]) >= 0) {
            if (!IsSlot(text[i])) return false;
        } else if (text[i] != pattern[i]) {
            return false;
        }
    }
    SYSTEMTIME st{};
    ParseByFields(text, fields, count, &st);
    // The repairs of ParseText stay; a field outside its range does not convert.
    for (int i = 0; i < count; ++i) {
        const int kind = fields[i].m_kind;
        if (fields[i].m_start >= int(text.size())) break;
        // Year and day were already repaired by the parser, so 31.02.2023 converts to the 28th.
        // Month 13 or a blank month fails, whereas a blank hour counts as 0.
        if (kind == KIND_YEAR || kind == KIND_DAY || kind > KIND_MILLISECOND) continue;
        int minimum, maximum;
        RangeOf(kind, st, minimum, maximum);
        const int v = ReadNumber(QStringView(text).mid(fields[i].m_start, fields[i].m_end - fields[i].m_start));
        if (v < minimum || v > maximum) return false;
    }
    // Fields the pattern repeats or leaves out keep the time valid.
    if (st.wYear > 30827) return false;
    *out = st;
    return true;
}
