/*
 * Checks a style record of 22 words and the 40 flags that record where several styles differ. The
 * first tests write the record through setters or SetWord and read it back as words or named
 * fields, including the encoding that packs a unit kind into a width. The copy tests then move
 * words 0 to 3, 4 to 8 and 9 to 21 as point, line and polygon parts. The last tests accumulate
 * differences from one base style and show that CopyStyle leaves flagged words of a target alone.
 * Flags 22 to 39 describe text primitives.
 */
#include "model/primitives/TextPrimitive.h"
#include "model/primitives/VectorObjectStyle.h"
#include "model/primitives/VectorObjectStyleMixed.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace Qt::StringLiterals;

TEST(VectorObjectStyle, DefaultsAndWords)
{
    const CVectorObjectStyle s;
    // GetWord returns raw bits, so a float default shows up as its pattern: 0x3F800000 is 1.0f.
    const uint32_t expect[22] = {1, 1, 0xFF000000, 0xFFC0C0C0, 1, 0, 0x3F800000, 0xFF000000, 0x80FF0000,
                                 1, 0, 0x3F800000, 0xFF000000, 0x80FF0000, 0xFFC0C0C0, 0x00FFFFFF,
                                 1, 0, 0x3F800000, 0, 0, 0};
    for (int i = 0; i < 22; ++i) EXPECT_EQ(s.GetWord(i), expect[i]) << i;
    // The record is the 22 words in order, little-endian.
    uint32_t raw[22];
    // 22 words of 4 bytes make 88, so the byte comparison also fails if padding or a reordered
    // field slips into the record.
    std::memcpy(raw, &s, 88);
    EXPECT_EQ(0, std::memcmp(raw, expect, 88));
    EXPECT_TRUE(s == CVectorObjectStyle());
    EXPECT_EQ(s.GetFileSize(), 88);
}

TEST(VectorObjectStyle, Setters)
{
    CVectorObjectStyle s;
    s.SetPointStyle(7, 0xFF010203, 2, 0xFF040506);
    EXPECT_EQ(s.m_pointValue, 7u);
    EXPECT_EQ(s.m_pointType, 2u);
    EXPECT_EQ(s.m_pointBackground, 0xFF040506u);
    s.SetLineStyleSolid(2.5f, 0xFF00FF00);
    EXPECT_EQ(s.m_lineType, 1u);
    EXPECT_EQ(s.m_lineColor2, 0u);
    // The width goes in as given: -1.0f is stored with its sign and is not decoded by the setter.
    s.SetPolyLineStyle(3, -1.0f, 1, 3, 2);
    EXPECT_EQ(s.m_polyLineType, 3u);
    EXPECT_EQ(s.m_polyLineWidth, -1.0f);
    s.SetPolyFillStyleMapinfo(12, 0xFFAA0000, 0xFF00AA00);
    EXPECT_EQ(s.m_fillType, 3u);
    EXPECT_EQ(s.m_fillValue, 12u);
    // Switching to solid must clear what the Mapinfo style left behind, here the value 12 and the
    // second colour.
    s.SetPolyFillStyleSolid(0xFF123456);
    EXPECT_EQ(s.m_fillValue, 0u);
    EXPECT_EQ(s.m_fillBackground, 0u);
    s.SetPointStyleNone();
    s.SetLineStyleNone();
    s.SetPolyLineStyleNone();
    s.SetPolyFillStyleNone();
    EXPECT_EQ(s.m_pointType + s.m_lineType + s.m_polyLineType + s.m_fillType, 0u);
}

TEST(VectorObjectStyle, WidthEncoding)
{
    // The stored float carries its kind: negative values are kind 2 with the sign dropped, values
    // from 2^40 up are kind 3 scaled by 2^-64, and the rest are kind 1. So 3 * 2^40 decodes to 3 *
    // 2^-24, while the largest float below 2^40 is still kind 1.
    struct {
        float stored;
        float width;
        int kind;
    } const cases[] = {
        {-2.5f, 2.5f, 2},
        {std::ldexp(3.0f, 40), std::ldexp(3.0f, -24), 3},
        {0, 0, 1},
        {std::nextafter(std::ldexp(1.0f, 40), 0.0f), std::nextafter(std::ldexp(1.0f, 40), 0.0f), 1},
        {std::ldexp(1.0f, 40), std::ldexp(1.0f, -24), 3},
        {NAN, NAN, 2},
    };
    for (const auto& c : cases) {
        int kind = 0;
        const float w = CVectorObjectStyle::GetRealWidth(c.stored, kind);
        EXPECT_EQ(kind, c.kind) << c.stored;
        // NaN compares unequal to itself, so it needs its own check.
        if (std::isnan(c.width)) EXPECT_TRUE(std::isnan(w));
        else EXPECT_EQ(w, c.width) << c.stored;
    }
    // One value per kind must survive decoding and encoding: 2^41 becomes 2^-23 with kind 3 and
    // comes back as 2^41.
    for (float w : {1.5f, -1.5f, std::ldexp(1.0f, 41)}) {
        int kind = 0;
        const float real = CVectorObjectStyle::GetRealWidth(w, kind);
        EXPECT_EQ(CVectorObjectStyle::GetStyleWidth(real, kind), w);
    }
    // Kinds just outside 1 to 3 encode to 0.
    EXPECT_EQ(CVectorObjectStyle::GetStyleWidth(5, 0), 0);
    EXPECT_EQ(CVectorObjectStyle::GetStyleWidth(5, 4), 0);
}

TEST(VectorObjectStyle, CopyByMixedFlagsAndMask)
{
    CVectorObjectStyle src;
    // Distinct values that match no default reveal a word that was skipped or copied to the wrong
    // index.
    for (int i = 0; i < 22; ++i) src.SetWord(i, 0x1000u + uint32_t(i));
    CVectorObjectStyle all;
    CVectorObjectStyleMixed none;
    all.CopyStyle(src, &none);
    EXPECT_TRUE(all == src);
    CVectorObjectStyle keepFill;
    CVectorObjectStyleMixed fillMixed;
    // A set flag means "keep the target's word", so words 14 to 21 stay at their defaults.
    for (int i = 14; i <= 21; ++i) fillMixed.m_flags[i] = 1;
    keepFill.CopyStyle(src, &fillMixed);
    for (int i = 0; i < 22; ++i)
        EXPECT_EQ(keepFill.GetWord(i), i >= 14 ? CVectorObjectStyle().GetWord(i) : src.GetWord(i)) << i;

    struct {
        int mask, first, last;
    } const masks[] = {{1, 0, 3}, {2, 4, 8}, {4, 9, 21}};
    for (const auto& m : masks) {
        CVectorObjectStyle dst;
        dst.CopyStyle(src, m.mask);
        for (int i = 0; i < 22; ++i) {
            const bool copied = i >= m.first && i <= m.last;
            EXPECT_EQ(dst.GetWord(i), copied ? src.GetWord(i) : CVectorObjectStyle().GetWord(i)) << m.mask << ":" << i;
        }
    }
    CVectorObjectStyle mixedMask;
    // Mask 5 is 1 | 4: the point and polygon parts are copied and the line part between them is
    // skipped.
    mixedMask.CopyStyle(src, 5);
    EXPECT_EQ(mixedMask.GetWord(4), CVectorObjectStyle().GetWord(4));
    EXPECT_EQ(mixedMask.GetWord(3), src.GetWord(3));
    EXPECT_EQ(mixedMask.GetWord(9), src.GetWord(9));
}

TEST(VectorObjectStyleMixed, AccumulateOverThreeStyles)
{
    CVectorObjectStyle a, b, c;
    b.m_lineWidth = -0.0f;  // 0 and -0 compare equal as floats
    a.m_lineWidth = 0.0f;
    c.m_lineWidth = 0.0f;
    b.m_pointValue = 5;        // differs in b only
    c.m_fillRotation = 1.5f;   // differs in c only
    c.m_lineColor2 = 0x12;     // line part, masked out below
    CVectorObjectStyleMixed mixed;
    mixed.AccumulateStyle(a, b, 7);
    // Mask 5 leaves out the line part, so the differing second line colour does not raise flag 8
    // yet.
    mixed.AccumulateStyle(a, c, 5);
    for (int i = 0; i < 40; ++i) {
        const bool expect = i == 1 || i == 19;
        EXPECT_EQ(mixed.IsMixed(i), expect) << i;
    }
    // Never cleared by a later equal comparison.
    mixed.AccumulateStyle(a, a, 7);
    EXPECT_TRUE(mixed.IsMixed(1));
    // With mask 2 the line part is compared at last, which raises flag 8.
    mixed.AccumulateStyle(a, c, 2);
    EXPECT_TRUE(mixed.IsMixed(8));
    EXPECT_FALSE(mixed.IsMixed(6));

    // Applying the merged style keeps the mixed words of every target.
    CVectorObjectStyle merged;
    // These values differ from those in the targets, so a kept word can be told from a copied one;
    // the fill size is not flagged and must arrive.
    merged.m_pointValue = 99;
    merged.m_fillRotation = 9;
    merged.m_fillSize = 4;
    CVectorObjectStyle targets[3] = {a, b, c};
    for (CVectorObjectStyle& t : targets) {
        const CVectorObjectStyle before = t;
        t.CopyStyle(merged, &mixed);
        EXPECT_EQ(t.m_pointValue, before.m_pointValue);
        EXPECT_EQ(t.m_fillRotation, before.m_fillRotation);
        EXPECT_EQ(t.m_fillSize, 4);
    }
}

TEST(VectorObjectStyleMixed, TextStyleFlags)
{
    CTextPrimitive a, b, c;
    // One field feeds several flags: its bits are compared group by group, not as a whole number.
    b.m_textFlags = 0x10 | 0x2;   // alignment and italic
    c.m_textFlags = 0x100;        // no flag of its own
    c.m_fontFace = u"arial"_s;    // case-sensitive
    c.m_shadowDistance = 2;
    b.m_charSpacing = -0.0f;
    CVectorObjectStyleMixed mixed;
    mixed.AccumulateTextStyle(a, b);
    mixed.AccumulateTextStyle(a, c);
    using M = CVectorObjectStyleMixed;
    for (int i = 22; i < 40; ++i) {
        const bool expect = i == M::TEXT_ITALIC || i == M::TEXT_HALIGN || i == M::TEXT_FONT_FACE ||
                            i == M::TEXT_SHADOW_DISTANCE;
        EXPECT_EQ(mixed.IsMixed(i), expect) << i;
    }
    SMapLayerTextRestyle layer;  // differs from a default text in its background and outline colours
    CVectorObjectStyleMixed lm;
    // The loop below starts at 0, so this call must also leave the flags of the 22 style words
    // unset.
    lm.AccumulateLayerTextStyle(a, layer);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(lm.IsMixed(i), i == M::TEXT_BACKGROUND_COLOR || i == M::TEXT_OUTLINE_COLOR) << i;
}
