// MapInfo Pen, Brush, Symbol and Font clauses: reading, mapping onto the engine's styles and
// their MIF text.
#include "exchange/ExchangeParams.h"
#include "exchange/mif/MapinfoInterchangeFormat.h"
#include "foundation/error/GisError.h"
#include "model/primitives/TextPrimitive.h"
#include "model/primitives/VectorObjectStyle.h"
#include "platform/text/CodePage.h"
#include "platform/text/Format.h"
#include "render/VectorRenderer.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace {
// MIF colours are plain 24-bit RGB numbers, so without this top byte every colour taken from a
// clause would have alpha zero and be fully transparent.
constexpr uint32_t kOpaque = 0xFF000000;

// Forces the alpha byte to FF whatever the number held there: 16711680 (0xFF0000, red) becomes
// 0xFFFF0000.
uint32_t Argb(int32_t c) { return uint32_t(c) | kOpaque; }

// Compares the whole word and ignores case, so PEN and pen both match "Pen" but "Pens" does not.
bool Is(const QByteArray& word, const char* keyword) { return word.compare(keyword, Qt::CaseInsensitive) == 0; }

// One row serves two ways of drawing a symbol: ExportToStyle takes value and swap for a point
// style, while SetTextStyle takes font, character and shadow to draw it as a letter.
struct SSymbolRow {
    int value;
    // When set, the clause's colour goes to the point's background and the foreground becomes
    // transparent.
    bool swap;
    const char16_t* font;
    char16_t character;
    bool shadow;
};

// MapInfo 3.0 symbols 31 to 67.
const SSymbolRow kSymbols[] = {
    {0, false, u"Wingdings", 0x0020, false},    {2, false, u"Wingdings", 0x006E, false},
    {3, false, u"Wingdings", 0x0075, false},    {1, false, u"Wingdings", 0x006C, false},
    {8, false, u"Wingdings", 0x00AB, false},    {6, false, u"Wingdings 3", 0x0070, false},
    {7, false, u"Wingdings 3", 0x0071, false},  {2, true, u"Wingdings", 0x006F, false},
    {3, true, u"Wingdings 2", 0x0407, false},   {1, true, u"Wingdings 2", 0x0403, false},
    {8, true, u"Wingdings 2", 0x0443, false},   {6, true, u"Wingdings 3", 0x0072, false},
    {7, true, u"Wingdings 3", 0x0073, false},   {2, false, u"Wingdings", 0x006E, true},
    {3, false, u"Wingdings 3", 0x0070, true},   {1, false, u"Wingdings", 0x006C, true},
    {21, false, u"Wingdings", 0x043C, false},   {20, false, u"Wingdings", 0x043D, false},
    {9, false, u"Wingdings 2", 0x0416, false},  {10, false, u"Wingdings 2", 0x041D, false},
    {14, false, u"Wingdings 2", 0x042A, false}, {50, false, u"Webdings", 0x0441, false},
    {1, false, u"Wingdings", 0x004F, false},    {1, false, u"Wingdings", 0x004F, false},
    {1, false, u"Wingdings", 0x0049, false},    {12, false, u"Wingdings 2", 0x041C, false},
    {1, false, u"Wingdings", 0x006C, false},    {1, false, u"Wingdings", 0x006C, false},
    {13, false, u"Wingdings 2", 0x0406, false}, {27, true, u"Wingdings", 0x006C, false},
    {1, false, u"Webdings", 0x0064, false},     {1, false, u"Wingdings", 0x006C, false},
    {1, false, u"Wingdings", 0x006C, false},    {1, false, u"Wingdings", 0x006C, false},
    {1, false, u"Wingdings", 0x006C, false},    {1, false, u"Wingdings", 0x006C, false},
    {11, false, u"Webdings", 0x043B, false},
};
// Rows are found by position, code minus 31, so a row too many or too few would shift the symbols
// after it or let an index run past the end.
static_assert(std::size(kSymbols) == 67 - 31 + 1);

// Code 40 reads row 9. A code outside 31 to 67 is treated as 34, row 3, so the index stays within
// the table for any number found in a file.
const SSymbolRow& SymbolRow(int code) { return kSymbols[(code >= 31 && code <= 67 ? code : 34) - 31]; }

// Meant for numbers and punctuation: toLatin1 would lose other letters. Font names are therefore
// joined on as raw bytes by the callers and keep the file's encoding.
QByteArray Fmt(QStringView format, auto... args) { return plat::Format(format, args...).toLatin1(); }
}  // namespace

// ---------------------------------------------------------------------------------------------
// Reading

void CMapinfoInterchangeFormat::CMifObject::ReadStyle(CMapinfoInterchangeFormat* format, SStylePen* pen,
                                                      SStyleBrush* brush, SStyleSymbol* symbol, SStyleFont* font,
                                                      bool acceptLine, SStylePen* pen2)
{
    CTextFile* t = format->GetTokenizer();
    // Takes clauses in any order until something that is not a style keyword turns up. A clause
    // that occurs twice overwrites the earlier one, and a null target means the clause is read and
    // dropped.
    for (;;) {
        const int k = t->ReadItem();
        if (k != CTextFile::tWord) {
            // The token belongs to whoever reads next, so it goes back to the tokenizer. At the
            // end of the text there is nothing to give back.
            if (k != CTextFile::tEnd) t->ReadItem_StepBack();
            return;
        }
        // A copy is needed: the reads below replace m_token, and the word is tested again
        // afterwards to choose between pen and pen2.
        const QByteArray word = t->m_token;
        if (Is(word, "Pen") || (acceptLine && Is(word, "Line"))) {
            // Each clause is collected in a local and assigned after its closing bracket, so one
            // that fails halfway leaves the caller's object as it was.
            SStylePen r;
            format->Expect(CTextFile::tOpen);
            r.m_width = format->ReadInt();
            r.m_pattern = format->ReadInt();
            r.m_color = format->ReadInt();
            format->Expect(CTextFile::tClose);
            r.m_present = true;
            SStylePen* target = Is(word, "Pen") ? pen : pen2;
            if (target) *target = r;
        } else if (Is(word, "Brush")) {
            SStyleBrush r;
            format->Expect(CTextFile::tOpen);
            r.m_pattern = format->ReadInt();
            r.m_foreground = format->ReadInt();
            // The background is optional. A closing bracket here ends the two-number form; a
            // number, or a minus that arrives as a token of its own, is put back so that ReadInt
            // can read the whole signed value.
            const int n = t->ReadItem();
            if (n == CTextFile::tNumber) {
                t->ReadItem_StepBack();
                r.m_background = format->ReadInt();
                r.m_hasBackground = true;
                format->Expect(CTextFile::tClose);
            } else if (n == CTextFile::tOperator && t->m_token == "-") {
                t->ReadItem_StepBack();
                r.m_background = format->ReadInt();
                r.m_hasBackground = true;
                format->Expect(CTextFile::tClose);
            } else if (n != CTextFile::tClose) {
                // Errors are thrown as QString, the type that ConvertMIStyle catches.
                throw u"ошибка определения кисти"_s;
            }
            r.m_present = true;
            if (brush) *brush = r;
        } else if (Is(word, "Symbol")) {
            SStyleSymbol r;
            // Kept with the symbol because the font name stays in raw bytes here and is decoded
            // only in SetTextStyle.
            r.m_codePage = format->GetCodePage();
            format->Expect(CTextFile::tOpen);
            // The first token tells the forms apart. A string starts a bitmap symbol: name,
            // colour, size, style. A number starts code, colour, size, after which a bracket
            // closes a MapInfo symbol and a string goes on to a TrueType one with font, style and
            // angle.
            const int first = t->ReadItem();
            if (first == CTextFile::tString) {
                r.m_kind = SStyleSymbol::KIND_BITMAP;
                r.m_fontName = t->m_token;
                r.m_color = format->ReadInt();
                r.m_size = format->ReadInt();
                r.m_style = format->ReadInt();
                format->Expect(CTextFile::tClose);
            } else if (first == CTextFile::tNumber || (first == CTextFile::tOperator && t->m_token == "-")) {
                t->ReadItem_StepBack();
                r.m_code = format->ReadInt();
                r.m_color = format->ReadInt();
                r.m_size = format->ReadInt();
                const int n = t->ReadItem();
                if (n == CTextFile::tClose) {
                    r.m_kind = SStyleSymbol::KIND_MAPINFO;
                } else if (n == CTextFile::tString) {
                    r.m_kind = SStyleSymbol::KIND_TRUETYPE;
                    r.m_fontName = t->m_token;
                    r.m_style = format->ReadInt();
                    // In degrees and possibly fractional, hence ReadNumber instead of ReadInt.
                    r.m_angle = format->ReadNumber();
                    format->Expect(CTextFile::tClose);
                } else {
                    throw u"Ошибка определения стиля символа"_s;
                }
            } else {
                throw u"Ошибка определения стиля символа"_s;
            }
            r.m_present = true;
            if (symbol) *symbol = r;
        } else if (Is(word, "Font")) {
            SStyleFont r;
            r.m_codePage = format->GetCodePage();
            format->Expect(CTextFile::tOpen);
            if (t->ReadItem() != CTextFile::tString) throw u"Ошибка определения стиля шрифта"_s;
            r.m_face = t->m_token;
            r.m_style = format->ReadInt();
            r.m_size = format->ReadInt();
            r.m_foreground = format->ReadInt();
            // Same choice as for a brush: either the clause closes here or one more signed number
            // gives the background.
            const int n = t->ReadItem();
            if (n == CTextFile::tNumber || (n == CTextFile::tOperator && t->m_token == "-")) {
                t->ReadItem_StepBack();
                r.m_background = format->ReadInt();
                r.m_hasBackground = true;
                format->Expect(CTextFile::tClose);
            } else if (n != CTextFile::tClose) {
                throw u"Ошибка определения стиля шрифта"_s;
            }
            r.m_present = true;
            if (font) *font = r;
        } else {
            // An unknown word ends the style part and is left for the caller, for instance the
            // keyword of the next object.
            t->ReadItem_StepBack();
            return;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Onto the engine's styles

void SStylePen::ExportToStyle(CVectorObjectStyle* style, bool toOutline) const
{
    // A clause that was absent leaves the style's own values in place, here and in the brush and
    // symbol versions.
    if (!m_present || !style) return;
    // Widths below 10 pass unchanged as pixels. From 10 up MapInfo stores tenths of a point plus
    // 10, which become millimetres with a minus sign: 20 gives 10 * -25.4 / 720, about -0.353,
    // which is one point.
    const float width = m_width < 10 ? float(m_width) : float(int64_t(m_width) - 10) * -25.4f / 720.0f;
    // The references pick either the line fields or the outline fields once, so the assignments
    // below serve both.
    uint32_t& type = toOutline ? style->m_polyLineType : style->m_lineType;
    uint32_t& value = toOutline ? style->m_polyLineValue : style->m_lineValue;
    float& w = toOutline ? style->m_polyLineWidth : style->m_lineWidth;
    uint32_t& c1 = toOutline ? style->m_polyLineColor1 : style->m_lineColor1;
    uint32_t& c2 = toOutline ? style->m_polyLineColor2 : style->m_lineColor2;
    type = 2;
    // The engine's number is one less than MapInfo's: pattern 2 becomes 1. The 64-bit step keeps
    // the subtraction defined even for the lowest 32-bit value.
    value = uint32_t(int64_t(m_pattern) - 1);
    w = width;
    c1 = Argb(m_color);
    c2 = 0xFFFFFFFF;
}

void SStyleBrush::ExportToStyle(CVectorObjectStyle* style) const
{
    if (!m_present || !style) return;
    // Indexed by pattern minus 3. The order is not straight: pattern 5 gives 3 and pattern 6 gives
    // 2.
    static const uint32_t kHatch[] = {0, 1, 3, 2, 4, 5};  // patterns 3 to 8
    // Pattern 2 is the solid fill and 3 to 8 are hatches. Above 11 the number moves down by 10, so
    // 12 becomes 2. What remains, such as 1 or 9, gets type 0, and m_fillValue keeps its former
    // content.
    if (m_pattern == 2) {
        style->m_fillType = 1;
    } else if (m_pattern >= 3 && m_pattern <= 8) {
        style->m_fillType = 2;
        style->m_fillValue = kHatch[m_pattern - 3];
    } else if (m_pattern > 11) {
        style->m_fillType = 3;
        style->m_fillValue = uint32_t(m_pattern - 10);
    } else {
        style->m_fillType = 0;
    }
    style->m_fillForeground = Argb(m_foreground);
    // Without a background the colour is 0, fully transparent, so the gaps of a hatch can be told
    // from ones with an opaque black background.
    style->m_fillBackground = m_hasBackground ? Argb(m_background) : 0;
}

void SStyleSymbol::ExportToStyle(CVectorObjectStyle* style) const
{
    if (!m_present || !style) return;
    // Defaults first: shape 1 in the clause's colour. TrueType and bitmap symbols, and codes
    // without a table row, keep it.
    style->m_pointType = 1;
    style->m_pointValue = 1;
    style->m_pointForeground = Argb(m_color);
    style->m_pointBackground = kOpaque;
    if (m_kind == KIND_MAPINFO && m_code >= 31 && m_code <= 67) {
        const SSymbolRow& row = SymbolRow(m_code);
        style->m_pointValue = uint32_t(row.value);
        // Code 38 has value 2 with swap set: shape 2 gets the colour as its background and a
        // foreground with alpha zero.
        if (row.swap) {
            style->m_pointBackground = Argb(m_color);
            style->m_pointForeground = 0x00FFFFFF;
        }
    }
}

CGisError* SStyleSymbol::SetTextStyle(CTextPrimitive* text, CVectorRenderer* renderer,
                                      const SImportParams* params) const
{
    // The size comes from the import parameters, or is 20 without them; the clause's own m_size is
    // not used here.
    const double size = params ? params->m_mifPointSize : 20.0;
    // The direction point carries size as well as angle: it lies at the text size from the anchor,
    // here straight along x.
    text->m_direction = text->m_anchor;
    text->m_direction.x += size;
    text->m_textFlags = 0x50;
    // Flags and lines are reset so that a primitive used before does not keep its old text.
    text->m_lines.DeleteAll();
    if (!m_present) {
        text->AddTextLine(QString(QChar(0x2022)));
        text->m_fontFace = u"Arial"_s;
        text->m_fillColor = kOpaque;
        return nullptr;
    }
    text->m_fillColor = Argb(m_color);
    if (m_kind == KIND_MAPINFO) {
        // Unlike ExportToStyle, this relies on the fallback in SymbolRow: an unknown code is drawn
        // as symbol 34.
        const SSymbolRow& row = SymbolRow(m_code);
        text->m_fontFace = QString::fromUtf16(row.font);
        text->AddTextLine(QString(QChar(row.character)));
        if (row.shadow) {
            text->m_shadowColor = kOpaque;
            text->m_shadowAngle = -0.7853982f;
            text->m_shadowDistance = -0.1f;
        }
    } else if (m_kind == KIND_TRUETYPE) {
        // Here the code is the character itself, cut to 16 bits: 65 gives "A".
        text->AddTextLine(QString(QChar(char16_t(uint16_t(m_code)))));
        text->m_fontFace = plat::DecodeCodePage(m_fontName, m_codePage);
        // Replaces the horizontal direction set above. With size 20 and angle 90 the point ends up
        // 20 above the anchor in y, and x stays the same.
        const double a = m_angle * M_PI / 180;
        text->m_direction = text->m_anchor;
        text->m_direction.x += size * std::cos(a);
        text->m_direction.y += size * std::sin(a);
        if (m_style & 1) text->m_textFlags |= TEXT_FLAG_BOLD;
        if (m_style & 0x10) {
            text->m_outlineColor = kOpaque;
            text->m_outlineWidth = -0.07f;
        }
        // Tested after 0x10 and writing the same two fields, so with both bits set the white
        // outline wins over the black one.
        if (m_style & 0x100) {
            text->m_outlineColor = 0xFFFFFFFF;
            text->m_outlineWidth = -0.07f;
        }
        if (m_style & 0x20) {
            text->m_shadowColor = 0xFF808080;
            text->m_shadowAngle = -0.7853982f;
            text->m_shadowDistance = -0.07f;
        }
    } else {
        // No picture is loaded for a bitmap symbol; its name is shown as text instead.
        text->AddTextLine(plat::DecodeCodePage(m_fontName, m_codePage));
    }
    // Run last, once text, font and direction are all in place. An error goes back to the caller,
    // and without a renderer the result is null.
    return renderer ? renderer->CalcTextPrimitive(text) : nullptr;
}

void SStyleFont::ApplyStyle(CTextPrimitive* text) const
{
    if (!m_present) {
        text->m_fontFace = u"Arial"_s;
        text->m_fillColor = kOpaque;
        return;
    }
    text->m_fontFace = plat::DecodeCodePage(m_face, m_codePage);
    text->m_fillColor = Argb(m_foreground);
    // Assigns the low four bits and so drops earlier flags; the upper-case flag below has to be
    // added after this line.
    text->m_textFlags = uint32_t(m_style) & 0xF;
    const uint32_t background = m_hasBackground ? Argb(m_background) : 0;
    // One colour, two uses: with the 0x100 bit it outlines the letters, otherwise it fills behind
    // them. A missing background gives 0, which is transparent.
    if (m_style & 0x100) {
        text->m_outlineColor = background;
        text->m_outlineWidth = -0.07f;
    } else {
        text->m_backgroundColor = background;
    }
    if (m_style & 0x400) text->m_charSpacing = 0.5f;
    if (m_style & 0x200) text->m_textFlags |= TEXT_FLAG_UPPER_CASE;
    if (m_style & 0x20) {
        text->m_shadowColor = 0xFF808080;
        text->m_shadowAngle = -0.7853982f;
        text->m_shadowDistance = -0.07f;
    }
}

// ---------------------------------------------------------------------------------------------
// Clauses

QByteArray SStylePen::ExportToMifString() const
{
    // Absent clauses give empty bytes, so the result can be appended without a test.
    if (!m_present) return QByteArray();
    return Fmt(u"    Pen(%d, %d, %d)\r\n", m_width, m_pattern, m_color);
}

QByteArray SStyleBrush::ExportToMifString() const
{
    if (!m_present) return QByteArray();
    // Patterns 0 and 1 use the two-number form, which ReadStyle accepts as a brush without
    // background.
    if (m_pattern == 0 || m_pattern == 1) return Fmt(u"    Brush(%d, %d)\r\n", m_pattern, m_foreground);
    return Fmt(u"    Brush(%d, %d, %d)\r\n", m_pattern, m_foreground, m_background);
}

QByteArray SStyleSymbol::ExportToMifString() const
{
    if (!m_present) return QByteArray();
    QByteArray name = m_fontName;
    // A quote inside a quoted MIF string is written twice: A"B becomes A""B.
    name.replace("\"", "\"\"");
    // The order of values in each form mirrors what ReadStyle expects, so the two have to change
    // together.
    switch (m_kind) {
    case KIND_MAPINFO: return Fmt(u"    Symbol(%d, %d, %d)\r\n", m_code, m_color, m_size);
    case KIND_TRUETYPE:
        return Fmt(u"    Symbol(%d, %d, %d, ", m_code, m_color, m_size) + "\"" + name + "\"" +
               Fmt(u", %d, %f)\r\n", m_style, m_angle);
    case KIND_BITMAP: return "    Symbol(\"" + name + "\"" + Fmt(u", %d, %d, %d)\r\n", m_color, m_size, m_style);
    default: return QByteArray();
    }
}

QByteArray SStyleFont::ExportToMifString() const
{
    if (!m_present) return QByteArray();
    QByteArray face = m_face;
    face.replace("\"", "\"\"");
    QByteArray s = "    Font(\"" + face + "\"";
    // The presence of the fourth number is what tells a reader that the font has a background.
    if (m_hasBackground) s += Fmt(u", %d, %d, %d, %d)\r\n", m_style, m_size, m_foreground, m_background);
    else s += Fmt(u", %d, %d, %d)\r\n", m_style, m_size, m_foreground);
    return s;
}

// ---------------------------------------------------------------------------------------------
// Style text

bool CMapinfoInterchangeFormat_GetStyle::ConvertMIStyle(const QByteArray& text, CVectorObjectStyle* style)
{
    CTextFileForString tokenizer(text);
    CMapinfoInterchangeFormat format(&tokenizer);
    SStylePen pen;
    SStyleBrush brush;
    SStyleSymbol symbol;
    try {
        // The null font means a Font clause is checked and skipped. Text without any clause is no
        // error and leaves the style unchanged.
        CMapinfoInterchangeFormat::CMifObject::ReadStyle(&format, &pen, &brush, &symbol, nullptr);
    } catch (const QString&) {
        return false;
    }
    // With a null style the call only checks whether the text can be read.
    if (!style) return true;
    // The single pen serves both plain lines and the outlines of filled shapes.
    pen.ExportToStyle(style, false);
    pen.ExportToStyle(style, true);
    brush.ExportToStyle(style);
    symbol.ExportToStyle(style);
    return true;
}
