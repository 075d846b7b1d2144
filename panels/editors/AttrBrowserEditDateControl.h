// The masked date-time edit of the attribute table: its field table, the text it shows, the
// caret and selection, and what the keys, the spin operations and the check do to them. The
// logic needs no window: the layer's set-value-from-text parses dates with an instance of it.
#pragma once
#include "platform/win/WinTypes.h"

#include <QString>

class CAttrBrowserEditDateControl {
public:
    // Field kinds: the position of the letter among sm_maskLetters.
    enum EKind { KIND_YEAR, KIND_MONTH, KIND_DAY, KIND_HOUR, KIND_MINUTE, KIND_SECOND, KIND_MILLISECOND };
    static constexpr const char16_t* sm_maskLetters = u"YMDhmstWwOo";
    static constexpr const char16_t* sm_digits = u"0123456789";
    static constexpr const char16_t* sm_slots = u"0123456789_";
    static constexpr int kMaxFields = 20;

    struct SField {
        int m_start = 0;
        int m_end = 0;  // exclusive
        int m_kind = 0;
    };

    explicit CAttrBrowserEditDateControl(bool hasWindow = false) : m_hasWindow(hasWindow) {}
    virtual ~CAttrBrowserEditDateControl() = default;

    // Builds the field table; with a window the text shows the value (or the empty mask) and
    // the colour (0x00RRGGBB) becomes the background.
    void SetFormat(const QString& pattern, const FILETIME* initial, uint32_t colour);
    // Reads a text by the field table; a day past the month's end is clamped, years repaired.
    void ParseText(const QString& text, SYSTEMTIME* value) const;
    // The stored value, overwritten by the parsed text when there is a window.
    void GetValue(SYSTEMTIME* out) const;
    // Clamps every field but the year into its range; true when the text changed.
    bool Validate(const SYSTEMTIME* parsed = nullptr);
    // Steps the field (-1: the one at the caret) up or down, wrapping at its ends.
    void Spin(bool up, int field = -1);
    // Selects the field nearest the caret and makes it current; its index, or -1.
    int SelectFieldAtCaret();

    // Keys: a digit, Backspace and Delete; every other character is swallowed (false).
    bool OnChar(QChar c);
    bool OnBackspace();
    bool OnDelete();
    // Re-masks a pasted text (the selection to restore is the current one).
    void RemaskText(const QString& pasted);

    // The check-only conversion the layer's writes use: the text must fit the pattern (the
    // pattern or a leading part of it ending with a whole field, digits or "_" in the fields,
    // separators in place), and no month, hour, minute, second or millisecond may lie outside
    // its range. The result always converts to a FILETIME.
    static bool ConvertText(const QString& text, const QString& pattern, SYSTEMTIME* out);
    // Days of the month by the Gregorian rule; 31 while the month is not 1-12.
    static int DaysInMonth(int year, int month);

    // The shown text, caret and selection (start, end exclusive).
    const QString& GetText() const { return m_text; }
    virtual void SetText(const QString& text) { m_text = text; }
    int GetCaret() const { return m_caret; }
    void SetCaret(int pos) { m_caret = m_selStart = m_selEnd = pos; }
    void SetSel(int start, int end);
    int GetSelStart() const { return m_selStart; }
    int GetSelEnd() const { return m_selEnd; }
    bool HasSelection() const { return m_selEnd > m_selStart; }

    const QString& GetPattern() const { return m_pattern; }
    int GetFieldsCount() const { return m_fieldsCount; }
    const SField& GetField(int i) const { return m_fields[i]; }
    int GetCurrentField() const { return m_currentField; }
    uint32_t GetBackground() const { return m_background; }

protected:
    // The field's raw number (0 when empty; saturated).
    int FieldNumber(const QString& text, int field) const;
    void WriteField(int field, int value);
    bool IsInField(int pos) const;
    static void RangeOf(int kind, const SYSTEMTIME& st, int& minimum, int& maximum);

    bool m_hasWindow;
    QString m_pattern;
    SField m_fields[kMaxFields];
    int m_fieldsCount = 0;
    int m_currentField = 0;
    SYSTEMTIME m_value{};
    uint32_t m_background = 0xFFFFFF;  // COLORREF
    QString m_text;
    int m_caret = 0;
    int m_selStart = 0;
    int m_selEnd = 0;
};
