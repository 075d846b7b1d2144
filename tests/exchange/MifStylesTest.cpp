/*
 * Checks how MIF style clauses and the program's styles turn into each other. ConvertMIStyle
 * parses Pen, Brush and Symbol text into a CVectorObjectStyle, ExportLayerToMif_ExportStyle writes
 * such a style back as clauses, and a round trip ties the two together. Fonts and symbols for
 * texts take another path: ReadStyle fills SStyleFont or SStyleSymbol from a string tokenizer, and
 * these are then applied to a CTextPrimitive. The last test feeds numbers at the edge of the
 * integer and float ranges through both directions.
 */
#include "MifTestSupport.h"
#include "exchange/ExchangeParams.h"
#include "exchange/GisDataExchange.h"
#include "model/objects/VectorObject.h"
#include "model/primitives/VectorObjectStyle.h"

using namespace Qt::StringLiterals;

namespace {
TEST(MifStyles, StyleTextsOntoObjectStyles)
{
    CVectorObjectStyle s;
    ASSERT_TRUE(CMapinfoInterchangeFormat_GetStyle::ConvertMIStyle("Pen (20, 2, 0) Brush (2, 16711680)", &s));
    EXPECT_EQ(s.m_lineType, 2u);
    // Line patterns are stored one lower than in MIF, so pattern 2 becomes 1; the export adds the
    // one back.
    EXPECT_EQ(s.m_lineValue, 1u);
    // MIF pen widths above 10 are tenths of a point plus 10: 20 means 1 point, which is 25.4 / 72
    // = 0.35277778 mm. The minus sign marks such a paper width, in contrast to small pens, which
    // stay positive.
    EXPECT_EQ(s.m_lineWidth, -0.35277778f);
    // A Pen clause sets the polygon outline along with the line.
    EXPECT_EQ(s.m_polyLineWidth, -0.35277778f);
    EXPECT_EQ(s.m_lineColor1, 0xFF000000u);
    EXPECT_EQ(s.m_lineColor2, 0xFFFFFFFFu);
    EXPECT_EQ(s.m_fillType, 1u);
    EXPECT_EQ(s.m_fillForeground, 0xFFFF0000u);
    // Without a third number in Brush the background stays fully transparent.
    EXPECT_EQ(s.m_fillBackground, 0u);

    CVectorObjectStyle h;
    ASSERT_TRUE(CMapinfoInterchangeFormat_GetStyle::ConvertMIStyle("Pen(1,2,0) Brush(5, 0, 16777215)", &h));
    EXPECT_EQ(h.m_lineWidth, 1.0f);
    // Brush 5 is a hatch, type 2, stored as 5 - 2 = 3.
    EXPECT_EQ(h.m_fillType, 2u);
    EXPECT_EQ(h.m_fillValue, 3u);
    EXPECT_EQ(h.m_fillBackground, 0xFFFFFFFFu);

    // For codes 38 and 60 the symbol's colour goes to the background and the foreground is
    // transparent; the other three carry the colour in the foreground over a black background.
    struct {
        int code;
        uint32_t value;
        uint32_t foreground;
        uint32_t background;
    } symbols[] = {
        {35, 8, 0xFFFF0000, 0xFF000000}, {38, 2, 0x00FFFFFF, 0xFFFF0000}, {70, 1, 0xFFFF0000, 0xFF000000},
        {60, 27, 0x00FFFFFF, 0xFFFF0000}, {67, 11, 0xFFFF0000, 0xFF000000},
    };
    for (const auto& c : symbols) {
        CVectorObjectStyle p;
        ASSERT_TRUE(CMapinfoInterchangeFormat_GetStyle::ConvertMIStyle(
            "Symbol (" + QByteArray::number(c.code) + ",16711680,12)", &p));
        EXPECT_EQ(p.m_pointValue, c.value) << c.code;
        EXPECT_EQ(p.m_pointForeground, c.foreground) << c.code;
        EXPECT_EQ(p.m_pointBackground, c.background) << c.code;
    }
    // In order: a missing closing bracket, a word where a number belongs, a bitmap symbol cut
    // short, and a clause without brackets.
    const char* bad[] = {"Pen (1, 2", "Brush (2, 1, x)", "Symbol (\"a.bmp\", 1)", "Pen 1"};
    for (const char* text : bad) EXPECT_FALSE(CMapinfoInterchangeFormat_GetStyle::ConvertMIStyle(text, &s)) << text;
    // An empty text is no error, it just contains no clauses.
    EXPECT_TRUE(CMapinfoInterchangeFormat_GetStyle::ConvertMIStyle("", &s));
}

TEST(MifStyles, ObjectStylesOntoMifClauses)
{
    struct {
        const char* name;
        // Bit mask of STYLE_ values that selects which clauses are written; 0 gives an empty text.
        int parts;
        // Changes only the fields that matter to the case. The rest of the expected text comes
        // from the defaults of CVectorObjectStyle, such as the grey 12632256 in the fill cases, so
        // changing a default changes these results.
        void (*set)(CVectorObjectStyle&);
        const char16_t* text;
    } cases[] = {
        {"line mm", CGisDataExchange::STYLE_LINE, [](CVectorObjectStyle& s) { s.m_lineWidth = -0.3528f; },
         u"   Pen(20, 2, 0)\n"},
        {"line from pen 20", CGisDataExchange::STYLE_LINE,
         [](CVectorObjectStyle& s) { s.m_lineWidth = -0.35277778f; }, u"   Pen(20, 2, 0)\n"},
        {"line 9", CGisDataExchange::STYLE_LINE, [](CVectorObjectStyle& s) { s.m_lineWidth = 9; },
         u"   Pen(7, 2, 0)\n"},
        {"line pattern", CGisDataExchange::STYLE_LINE | CGisDataExchange::STYLE_POLYGON,
         [](CVectorObjectStyle& s) {
             // With both parts requested a single Pen is written, and it comes from the line
             // fields: value 4 gives pattern 5, while the outline's 9 does not appear. Fill type 0
             // is written as Brush 1.
             s.m_lineType = 2;
             s.m_lineValue = 4;
             s.m_polyLineType = 2;
             s.m_polyLineValue = 9;
             s.m_fillType = 0;
         },
         u"   Brush (1, 0, 0)\n   Pen(1, 5, 0)\n"},
        {"solid fill", CGisDataExchange::STYLE_POLYGON,
         [](CVectorObjectStyle& s) {
             s.m_fillType = 1;
             s.m_fillForeground = 0xFF00FF00;
             // The outline colour of a polygon supplies the Pen: 0x0000FF is 255, the alpha byte
             // is dropped.
             s.m_polyLineColor1 = 0xFF0000FF;
         },
         u"   Brush (2,65280, 0)\n   Pen(1, 2, 255)\n"},
        {"hatch", CGisDataExchange::STYLE_POLYGON,
         [](CVectorObjectStyle& s) {
             s.m_fillType = 2;
             s.m_fillValue = 3;
             // A zero background leaves the third number out of the Brush clause.
             s.m_fillBackground = 0;
         },
         u"   Brush (5, 12632256)\n   Pen(1, 2, 0)\n"},
        {"pattern", CGisDataExchange::STYLE_POLYGON,
         [](CVectorObjectStyle& s) {
             // Type 3 patterns are offset by 10, so value 5 is written as 15; hatches of type 2
             // are offset by 2.
             s.m_fillType = 3;
             s.m_fillValue = 5;
             s.m_fillBackground = 0xFFFFFFFF;
         },
         u"   Brush (15, 12632256, 16777215)\n   Pen(1, 2, 0)\n"},
        {"point", CGisDataExchange::STYLE_POINT, [](CVectorObjectStyle& s) { s.m_pointValue = 9; },
         u"   Symbol (34,16711680,10)\n"},
        {"no parts", 0, [](CVectorObjectStyle&) {}, u""},
    };
    for (const auto& c : cases) {
        CVectorObjectStyle s;
        c.set(s);
        EXPECT_EQ(CGisDataExchange::ExportLayerToMif_ExportStyle(&s, c.parts), QString::fromUtf16(c.text)) << c.name;
    }
    // A null style is allowed and gives an empty text even when parts are requested.
    EXPECT_EQ(CGisDataExchange::ExportLayerToMif_ExportStyle(nullptr, 7), QString());
    // Room for 8 units holds 7 characters and the terminator, so the clause is cut after "
    // Symb". Reading the buffer back without a length relies on that terminator.
    uint16_t buffer[8];
    CVectorObjectStyle s;
    CGisDataExchange::ExportLayerToMif_ExportStyleUS(buffer, 8, &s, CGisDataExchange::STYLE_POINT);
    EXPECT_EQ(QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer)), u"   Symb"_s);
}

TEST(MifStyles, HatchesAndPensComeBackUnchanged)
{
    for (int pattern = 2; pattern <= 20; ++pattern) {
        // Numbers 9 to 11 are left out, so nothing here promises that they come back unchanged.
        if (pattern >= 9 && pattern <= 11) continue;
        CVectorObjectStyle s;
        ASSERT_TRUE(CMapinfoInterchangeFormat_GetStyle::ConvertMIStyle(
            "Brush (" + QByteArray::number(pattern) + ", 255, 65535)", &s));
        // A solid fill has no use for its background: 65535 comes back as 0 for pattern 2, while
        // the other patterns tested keep it.
        const QString text = CGisDataExchange::ExportLayerToMif_ExportStyle(&s, CGisDataExchange::STYLE_POLYGON);
        const QString expected = pattern == 2 ? u"   Brush (2,255, 0)\n"_s
                                              : u"   Brush (%1, 255, 65535)\n"_s.arg(pattern);
        // Only the beginning is compared because a Pen clause for the outline follows the Brush.
        EXPECT_TRUE(text.startsWith(expected)) << pattern << " " << text.toStdString();
    }
    // Widths up to 7 are kept as they are, the larger ones pass through millimetres in a float: 15
    // is half a point, about 0.176 mm, and has to be written as 15 again.
    for (int width : {1, 2, 7, 11, 15, 20, 35, 60}) {
        CVectorObjectStyle s;
        ASSERT_TRUE(CMapinfoInterchangeFormat_GetStyle::ConvertMIStyle(
            "Pen (" + QByteArray::number(width) + ", 4, 255)", &s));
        EXPECT_EQ(CGisDataExchange::ExportLayerToMif_ExportStyle(&s, CGisDataExchange::STYLE_LINE),
                  u"   Pen(%1, 4, 255)\n"_s.arg(width));
    }
}

TEST(MifStyles, FontsAndSymbolsOntoTexts)
{
    struct {
        const char* clause;
        void (*check)(const CTextPrimitive&);
    } cases[] = {
        {"Font (\"Times\", 256, 9, 255, 16777215)",
         [](const CTextPrimitive& t) {
             EXPECT_EQ(t.m_fontFace, u"Times"_s);
             // Style 256 is a halo: the second colour becomes the outline and the background stays
             // transparent.
             EXPECT_EQ(t.m_outlineColor, 0xFFFFFFFFu);
             EXPECT_EQ(t.m_outlineWidth, -0.07f);
             EXPECT_EQ(t.m_backgroundColor, 0u);
             EXPECT_EQ(t.m_fillColor, 0xFF0000FFu);
         }},
        {"Font (\"Arial\", 1571, 9, 0, 65280)",  // bold, italic, shadow, capitals, expanded
         [](const CTextPrimitive& t) {
             // 1571 is 1 + 2 + 32 + 512 + 1024. The bits 1, 2 and 512 end up in the flags as
             // 0x203, while 32 shows as the shadow colour and 1024 as the character spacing.
             EXPECT_EQ(t.m_textFlags, 0x203u);
             EXPECT_EQ(t.m_backgroundColor, 0xFF00FF00u);
             EXPECT_EQ(t.m_charSpacing, 0.5f);
             EXPECT_EQ(t.m_shadowColor, 0xFF808080u);
         }},
        {"Font (\"Arial\", 256, 9, 0)",
         [](const CTextPrimitive& t) {
             // With a halo but no second colour the outline width is still set and its colour
             // stays transparent.
             EXPECT_EQ(t.m_outlineColor, 0u);
             EXPECT_EQ(t.m_outlineWidth, -0.07f);
         }},
    };
    for (const auto& c : cases) {
        // The format is given the tokenizer's address, so the tokenizer is declared first and
        // outlives it.
        CTextFileForString tokenizer(c.clause);
        CMapinfoInterchangeFormat format(&tokenizer);
        SStyleFont font;
        // The null arguments are style kinds the caller does not want; here only the font is
        // collected.
        CMapinfoInterchangeFormat::CMifObject::ReadStyle(&format, nullptr, nullptr, nullptr, &font);
        CTextPrimitive text;
        font.ApplyStyle(&text);
        c.check(text);
    }
    SStyleFont none;
    CTextPrimitive plain;
    plain.m_fontFace = u"Courier"_s;
    none.ApplyStyle(&plain);
    // Applying a font that was never read is not a no-op: it replaces the existing face with
    // Arial.
    EXPECT_EQ(plain.m_fontFace, u"Arial"_s);

    // Points as text: no symbol, a MapInfo symbol with a shadow, TrueType style bits, a bitmap.
    CFakeRenderer renderer;
    SImportParams params;
    params.m_mifPointSize = 8;
    SStyleSymbol nosymbol;
    CTextPrimitive bullet;
    bullet.m_anchor.x = 3;
    ASSERT_EQ(nosymbol.SetTextStyle(&bullet, &renderer, &params), nullptr);
    EXPECT_EQ(bullet.m_lines[0]->m_text, QString(QChar(0x2022)));
    // The anchor's x of 3 plus the point size of 8 gives 11, so the parameter sets the text
    // height.
    EXPECT_EQ(bullet.m_direction.x, 11);
    // The bullet needs no layout, although a renderer was passed.
    EXPECT_EQ(renderer.m_calls, 0);

    struct {
        const char* clause;
        void (*check)(const CTextPrimitive&);
    } symbols[] = {
        {"Symbol (44, 255, 10)",
         [](const CTextPrimitive& t) {
             EXPECT_EQ(t.m_fontFace, u"Wingdings"_s);
             EXPECT_EQ(t.m_lines[0]->m_text, QString(QChar(0x6E)));
             EXPECT_EQ(t.m_shadowColor, 0xFF000000u);
             EXPECT_EQ(t.m_shadowDistance, -0.1f);
             EXPECT_EQ(t.m_fillColor, 0xFF0000FFu);
         }},
        {"Symbol (99, 0, 10)", [](const CTextPrimitive& t) { EXPECT_EQ(t.m_lines[0]->m_text, QString(QChar(0x6C))); }},
        {"Symbol (72, 0, 10, \"Map Symbols\", 49, 0)",
         [](const CTextPrimitive& t) {
             EXPECT_EQ(t.m_fontFace, u"Map Symbols"_s);
             // Style 49 is 1 + 16 + 32: bold adds the lowest bit to the 0x50 of a plain point
             // text, 16 gives the black outline and 32 the grey shadow.
             EXPECT_EQ(t.m_textFlags, 0x51u);
             EXPECT_EQ(t.m_outlineColor, 0xFF000000u);
             EXPECT_EQ(t.m_shadowColor, 0xFF808080u);
         }},
        {"Symbol (\"pin.bmp\", 0, 10, 0)",
         [](const CTextPrimitive& t) { EXPECT_EQ(t.m_lines[0]->m_text, u"pin.bmp"_s); }},
    };
    for (const auto& c : symbols) {
        CTextFileForString tokenizer(c.clause);
        CMapinfoInterchangeFormat format(&tokenizer);
        SStyleSymbol symbol;
        CMapinfoInterchangeFormat::CMifObject::ReadStyle(&format, nullptr, nullptr, &symbol, nullptr);
        // Without this check an unread symbol could slip through, since SetTextStyle also succeeds
        // for one and draws a bullet.
        ASSERT_TRUE(symbol.m_present) << c.clause;
        CTextPrimitive text;
        ASSERT_EQ(symbol.SetTextStyle(&text, &renderer, &params), nullptr);
        EXPECT_EQ(text.m_lines.GetSize(), 1) << c.clause;
        c.check(text);
    }
}
}  // namespace

namespace {
TEST(MifStyles, ExtremeNumbersStayInRange)
{
    CVectorObjectStyle s;
    // The brush number does not fit into 32 bits; cut down to them it would be 0, yet it has to
    // remain a pattern of type 3.
    ASSERT_TRUE(CMapinfoInterchangeFormat_GetStyle::ConvertMIStyle("Pen (2147483647, -2147483648, 0) Brush (4294967296, 1)", &s));
    // The subtraction is done in 64 bits and then wraps to 2147483647, which the export below
    // turns into 2147483648 by adding one. In 32 bits INT32_MIN - 1 would overflow.
    EXPECT_EQ(s.m_lineValue, uint32_t(int64_t(INT32_MIN) - 1));
    EXPECT_LT(s.m_lineWidth, 0);
    EXPECT_EQ(s.m_fillType, 3u);
    s.m_lineWidth = 1e30f;  // a map-unit width
    // A huge positive width is held at 7, the same limit that turns 9 into 7 above.
    EXPECT_EQ(CGisDataExchange::ExportLayerToMif_ExportStyle(&s, CGisDataExchange::STYLE_LINE),
              u"   Pen(7, 2147483648, 0)\n"_s);
    s.m_lineWidth = -1e30f;
    // A huge paper width is limited as well, to 1000000 tenths of a point plus the offset of 10.
    EXPECT_EQ(CGisDataExchange::ExportLayerToMif_ExportStyle(&s, CGisDataExchange::STYLE_LINE),
              u"   Pen(1000010, 2147483648, 0)\n"_s);
}
}  // namespace
