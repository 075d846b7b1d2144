/*
 * Checks the text primitive from its defaults to its layout: who owns the lines after a copy,
 * which style values each kind of copy takes over, the byte form of style block and line record,
 * and the sub- and superscript markup. Byte tests write into prefilled buffers, compare chosen
 * offsets, read back and then damage the bytes. The markup is tested in two steps that belong
 * together: splitting gives a list of chunks, and the layout turns that list into one text
 * primitive per chunk.
 */
#include "model/primitives/TextPrimitive.h"
#include "model/primitives/VectorObjectStyleMixed.h"
#include "model/primitives/VectorPrimitive.h"
#include "render/VectorRendererGDIPlus.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <cstring>

using namespace Qt::StringLiterals;

TEST(TextPrimitive, Defaults)
{
    const CTextPrimitive t;
    EXPECT_EQ(t.m_fontFace, u"Arial"_s);
    EXPECT_EQ(t.m_fillColor, 0xFF000000u);
    EXPECT_EQ(t.m_outlineWidth, 1.0f);
    EXPECT_EQ(t.m_lineSpacing, 1.0f);
    EXPECT_EQ(t.m_shadowAngle, -0.7853982f);
    EXPECT_EQ(t.m_shadowDistance, -0.07f);
    EXPECT_EQ(t.m_lines.GetSize(), 0);
    EXPECT_EQ(t.m_x1 + t.m_y1 + t.m_x2 + t.m_y2, 0);
    // The 10 bytes are the five UTF-16 characters of "Arial".
    EXPECT_EQ(t.GetMemorySize(), 160 + 10);
}

TEST(TextPrimitive, CopiesOwnTheirLines)
{
    auto* t = CTextPrimitive::sCreate();
    t->AddTextLine(u"one"_s);
    t->AddTextLine(u"two"_s);
    t->m_lines[0]->m_entries.resize(2);
    t->m_lines[0]->m_entries[1].bytes[23] = 0x5A;
    t->m_lines[1]->m_width = 2.5;
    CTextPrimitive* copy = t->CreateCopy();
    ASSERT_EQ(copy->m_lines.GetSize(), 2);
    // Different pointers mean that the copy has its own lines. Deleting it below and then reading
    // the source would touch freed memory if they were shared.
    EXPECT_NE(copy->m_lines[0], t->m_lines[0]);
    EXPECT_EQ(copy->m_lines[0]->m_entries[1].bytes[23], 0x5A);
    EXPECT_EQ(copy->m_lines[1]->m_width, 2.5);
    delete copy;
    EXPECT_EQ(t->m_lines[1]->m_text, u"two"_s);
    // 24 fixed bytes, two entries of 24 and three characters of 2.
    EXPECT_EQ(t->m_lines[0]->GetMemorySize(), 24 + 48 + 6);
    CTextPrimitive assigned;
    // The target already has a line, so assignment has to replace the old lines and not append to
    // them.
    assigned.AddTextLine(u"x"_s);
    assigned = *t;
    EXPECT_EQ(assigned.m_lines.GetSize(), 2);
    assigned.m_lines.DeleteAll();
    EXPECT_EQ(assigned.m_lines.GetSize(), 0);
    EXPECT_EQ(t->m_lines.GetSize(), 2);
    delete t;
}

TEST(TextPrimitive, StyleCopies)
{
    CTextPrimitive src;
    src.m_textFlags = 0x1FF;
    src.m_fillColor = 1;
    src.m_backgroundColor = 2;
    src.m_outlineColor = 3;
    src.m_outlineWidth = 4;
    src.m_shadowColor = 5;
    src.m_shadowAngle = 6;
    src.m_shadowDistance = 7;
    src.m_lineSpacing = 8;
    src.m_charSpacing = 9;
    src.m_fontFace = u"Times New Roman"_s;

    CTextPrimitive dst;
    dst.CopyStyleFrom(src);
    // Bit 0x100 belongs to the target and is not copied: 0x1FF arrives as 0x0FF, and further down
    // a target with 0x100 that receives 0x2 ends up with 0x102.
    EXPECT_EQ(dst.m_textFlags, 0x0FFu);
    EXPECT_EQ(dst.m_charSpacing, 9);
    EXPECT_EQ(dst.m_fontFace, src.m_fontFace);
    CTextPrimitive keeps;
    keeps.m_textFlags = 0x100;
    src.m_textFlags = 0x2;
    keeps.CopyStyleFrom(src);
    EXPECT_EQ(keeps.m_textFlags, 0x102u);

    // With mixed flags: only the clear elements are copied, TextFlags group by group.
    src.m_textFlags = 0x2FF;
    CTextPrimitive partial;
    partial.m_textFlags = 0x100;
    CVectorObjectStyleMixed mixed;
    // A flag set to 1 marks an element as mixed, and the copy leaves that element of the target
    // alone.
    mixed.m_flags[CVectorObjectStyleMixed::TEXT_BOLD] = 1;
    mixed.m_flags[CVectorObjectStyleMixed::TEXT_VALIGN] = 1;
    mixed.m_flags[CVectorObjectStyleMixed::TEXT_FONT_FACE] = 1;
    mixed.m_flags[CVectorObjectStyleMixed::TEXT_SHADOW_ANGLE] = 1;
    partial.CopyStyleFrom(src, &mixed);
    // Of the source's 0x2FF, bold and vertical alignment hold back 0x1 and 0xC0, which leaves
    // 0x23E. With the target's own 0x100 this makes 0x33E.
    EXPECT_EQ(partial.m_textFlags, 0x100u | 0x200 | 0x30 | 0x8 | 0x4 | 0x2);
    EXPECT_EQ(partial.m_fontFace, u"Arial"_s);
    EXPECT_EQ(partial.m_shadowAngle, -0.7853982f);
    EXPECT_EQ(partial.m_shadowDistance, 7);
    EXPECT_EQ(partial.m_fillColor, 1u);

    SMapLayerTextRestyle restyle;
    restyle.m_outlineColor = 0x11223344;
    restyle.m_shadowDistance = 3;
    // Starts as a copy of src, so values that the re-style does not carry can be told apart from
    // the defaults.
    CTextPrimitive fromLayer = src;
    fromLayer.CopyStyleFrom(restyle);
    EXPECT_EQ(fromLayer.m_outlineColor, 0x11223344u);
    EXPECT_EQ(fromLayer.m_shadowDistance, 3);
    EXPECT_EQ(fromLayer.m_lineSpacing, 8);  // not a re-style word
    EXPECT_EQ(fromLayer.m_textFlags, src.m_textFlags);
}

TEST(TextPrimitive, StyleBlockRoundTrip)
{
    CTextPrimitive t;
    t.m_textFlags = 0x213;
    t.m_fillColor = 0xFF112233;
    t.m_backgroundColor = 0x80FFFFFF;
    t.m_outlineColor = 0xFFABCDEF;
    t.m_shadowAngle = 1.25f;
    t.m_charSpacing = -0.5f;
    EXPECT_EQ(t.GetStyleFileSize(), 56);
    // Eight bytes more than the block needs; the filler at offset 56 shows that the writer stops
    // in time.
    QByteArray buf(64, '\x77');
    char* w = buf.data();
    // Moves the pointer past what it wrote, so blocks can be written one after another.
    t.WriteStyleToBuffer(w);
    EXPECT_EQ(w - buf.data(), 56);
    // Little-endian words: the block size 56, the flags 0x213 and the fill color 0xFF112233.
    const unsigned char expectHead[] = {56, 0, 0, 0, 0x13, 0x02, 0, 0, 0x33, 0x22, 0x11, 0xFF};
    EXPECT_EQ(0, std::memcmp(buf.constData(), expectHead, sizeof expectHead));
    // The font name's length in bytes is at 40 and its text at 44. 44 + 10 = 54, and two zero
    // bytes fill the block up to 56.
    EXPECT_EQ(buf.mid(40, 4), QByteArray("\x0A\0\0\0", 4));
    EXPECT_EQ(buf.mid(44, 12), QByteArray("A\0r\0i\0a\0l\0\0\0", 12));
    EXPECT_EQ(buf.at(56), '\x77');

    CTextPrimitive r;
    // Differs from both the default and the source, so a reader that reset or overwrote the
    // outline color would be noticed.
    r.m_outlineColor = 0xFF00FF00;
    r.m_fontFace = u"Courier New"_s;
    const char* cur = buf.constData();
    EXPECT_EQ(r.ReadStyleFromBuffer(cur, buf.constData() + 56), nullptr);
    EXPECT_EQ(cur - buf.constData(), 56);
    EXPECT_EQ(r.m_outlineColor, 0xFF00FF00u);  // not in the block
    EXPECT_EQ(r.m_fontFace, u"Arial"_s);
    EXPECT_EQ(r.m_textFlags, t.m_textFlags);
    EXPECT_EQ(r.m_fillColor, t.m_fillColor);
    EXPECT_EQ(r.m_backgroundColor, t.m_backgroundColor);
    EXPECT_EQ(r.m_shadowAngle, t.m_shadowAngle);
    EXPECT_EQ(r.m_charSpacing, t.m_charSpacing);

    // Short or forged blocks are errors and change nothing.
    const char* shortCur = buf.constData();
    CTextPrimitive s;
    // The size word says 56 and only 55 bytes are there. The read cursor must not move on an
    // error.
    ASSERT_NE(s.ReadStyleFromBuffer(shortCur, buf.constData() + 55), nullptr);
    EXPECT_EQ(shortCur, buf.constData());
    EXPECT_EQ(s.m_fontFace, u"Arial"_s);
    QByteArray forged = buf.left(56);
    // Makes the name length 0x7FFFFFFF, so adding the 44 bytes before it would overflow a signed
    // 32-bit sum.
    forged[40] = '\xFF';
    forged[41] = '\xFF';
    forged[42] = '\xFF';
    forged[43] = '\x7F';
    const char* f = forged.constData();
    EXPECT_NE(s.ReadStyleFromBuffer(f, forged.constData() + forged.size()), nullptr);
    // The colors stand before the damaged length, yet none may be taken over: the block is checked
    // before it is applied.
    EXPECT_EQ(s.m_fillColor, 0xFF000000u);
}

TEST(TextPrimitive, LineRecordRoundTrip)
{
    CTextLine line(u"AB"_s);
    EXPECT_EQ(line.GetFileSize(), 24);
    line.m_text = u"ABC"_s;
    line.m_width = 3.75;
    line.m_entries.resize(1);
    line.m_entries[0].bytes[0] = 9;
    const int size = line.GetFileSize();
    EXPECT_EQ(size, 52);  // 20 + 24 + 6 -> 52
    QByteArray rec(size, '\x55');
    line.WriteToFileFormat(rec.data(), size);
    // The size word is 0x34 = 52. At 12 come 6 text bytes and 1 entry, the entry itself fills 20
    // to 43, and the text starts at 44 with two bytes of padding.
    EXPECT_EQ(rec.mid(0, 4), QByteArray("\x34\0\0\0", 4));
    EXPECT_EQ(rec.mid(12, 8), QByteArray("\x06\0\0\0\x01\0\0\0", 8));
    EXPECT_EQ(rec.mid(44, 8), QByteArray("A\0B\0C\0\0\0", 8));
    CTextLine back;
    ASSERT_EQ(back.ReadFromFileFormat(rec.constData(), rec.size()), nullptr);
    EXPECT_EQ(back.m_text, u"ABC"_s);
    EXPECT_EQ(back.m_width, 3.75);
    ASSERT_EQ(back.GetEntryCount(), 1);
    EXPECT_EQ(back.m_entries[0].bytes[0], 9);
    // Counts that do not fit the bytes at hand.
    EXPECT_NE(back.ReadFromFileFormat(rec.constData(), 51), nullptr);
    EXPECT_NE(back.ReadFromFileFormat(rec.constData(), 19), nullptr);
    // 64 entries of 24 bytes would need 1536 bytes in a record of 52.
    rec[16] = '\x40';
    EXPECT_NE(back.ReadFromFileFormat(rec.constData(), rec.size()), nullptr);

    CTextPrimitive t;
    t.AddTextLine(u"AB"_s);
    EXPECT_EQ(t.GetFileSize(0), 192);
    // The argument is a point count: two points add 2 * 32 bytes.
    EXPECT_EQ(t.GetFileSize(2), 256);
}

TEST(TextPrimitive, SplitSubSupScriptsTable)
{
    using C = CTextPrimitive::SScriptChunk;
    // Kind 0 is normal text, 1 follows "_", 2 follows "^", and "|" returns to normal. A marker for
    // the kind already in force is dropped without a new chunk, so "H_2_O" gives "2O" in one
    // piece. Empty chunks disappear. A backslash makes the next character plain text, and at the
    // very end it stands for itself.
    struct {
        QString in;
        QList<std::pair<int, QString>> out;
    } const cases[] = {
        {u"H_2|O"_s, {{0, u"H"_s}, {1, u"2"_s}, {0, u"O"_s}}},
        {u"H_2_O"_s, {{0, u"H"_s}, {1, u"2O"_s}}},
        {u"a\\_b"_s, {{0, u"a_b"_s}}},
        {u""_s, {}},
        {u"x^2"_s, {{0, u"x"_s}, {2, u"2"_s}}},
        {u"|a"_s, {{0, u"a"_s}}},
        {u"_^|"_s, {}},
        {u"end\\"_s, {{0, u"end\\"_s}}},
        {u"\\\\_1"_s, {{0, u"\\"_s}, {1, u"1"_s}}},
        {u"m^2_i"_s, {{0, u"m"_s}, {2, u"2"_s}, {1, u"i"_s}}},
    };
    for (const auto& c : cases) {
        const QList<C> chunks = CTextPrimitive::SplitSubSupScripts(c.in);
        // Has to stop the test here, since the loop indexes both lists with one counter.
        ASSERT_EQ(chunks.size(), c.out.size()) << c.in.toStdString();
        for (qsizetype i = 0; i < chunks.size(); ++i) {
            EXPECT_EQ(chunks[i].m_kind, c.out[i].first) << c.in.toStdString();
            EXPECT_EQ(chunks[i].m_text, c.out[i].second) << c.in.toStdString();
        }
    }
}

TEST(TextPrimitive, SubSupScriptsLayout)
{
    CVectorRendererGDIPlus renderer;
    const auto chunks = CTextPrimitive::SplitSubSupScripts(u"H_2|O"_s);
    // The layout writes one primitive per chunk into memory of the caller, so the array needs
    // chunks.size() elements.
    std::vector<CVectorPrimitive> prims(size_t(chunks.size()));
    CTextPrimitive tmpl;
    tmpl.m_fillColor = 0xFF0000FF;
    tmpl.m_textFlags = 0x101;
    const CVectorPoint anchor{100, 50, 3, 8};
    // 21 gives round numbers: small chunks are two thirds as high, 14, and shifted by half the
    // height, 10.5.
    const double h = 21;
    ASSERT_EQ(CTextPrimitive::LayOutSubSupScripts(chunks, prims.data(), anchor, h, &tmpl, &renderer), nullptr);
    const double heights[] = {21, 14, 21};
    const double raise[] = {0, -10.5, 0};
    double previousRight = 0;
    for (size_t i = 0; i < 3; ++i) {
        const CTextPrimitive& t = *prims[i].m_textPart;
        EXPECT_EQ(prims[i].m_type, CVectorPrimitive::TYPE_TEXT);
        // The text height is stored as the distance from anchor to direction point; the equal y
        // below makes the text horizontal.
        EXPECT_DOUBLE_EQ(t.m_direction.x - t.m_anchor.x, heights[i]);
        EXPECT_EQ(t.m_direction.y, t.m_anchor.y);
        EXPECT_DOUBLE_EQ(t.m_anchor.y, 50 + raise[i]);
        EXPECT_EQ(t.m_anchor.z, 3);
        EXPECT_EQ(t.m_anchor.value, 8);
        EXPECT_EQ(t.m_fillColor, 0xFF0000FFu);
        EXPECT_EQ(t.m_textFlags, 0x1u);  // the own 0x100 bit is kept (clear)
        ASSERT_EQ(t.m_lines.GetSize(), 1);
        EXPECT_GT(t.m_lines[0]->m_width, 0);
        if (i == 0) {
            EXPECT_EQ(t.m_anchor.x, 100);
        } else {
            // Each chunk starts at the previous right edge, pulled back by the next gap
            // and by its own.
            const double d = heights[i] == h ? h / 7 : h / 10.5;
            const double dPrev = i == 1 ? h / 7 : h / 10.5;
            EXPECT_NEAR(t.m_anchor.x, previousRight - dPrev - d, 1e-9);
        }
        // The right edge comes from the measured text, so the expected start follows the font and
        // is not a fixed number.
        previousRight = t.m_x2;
    }
    // Without a renderer the widths cannot be measured, and the call returns an error.
    EXPECT_NE(CTextPrimitive::LayOutSubSupScripts(chunks, prims.data(), anchor, h, nullptr, nullptr), nullptr);
}
