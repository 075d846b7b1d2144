/*
 * Gathers, pair by pair, which style elements differ between objects. The flags build up over
 * successive calls, so a new selection has to start from Clear. Flags 0..21 share their index with
 * the style words, which lets CVectorObjectStyle::CopyStyle skip the differing ones directly.
 */
#include "model/primitives/VectorObjectStyleMixed.h"

#include "model/primitives/TextPrimitive.h"
#include "model/primitives/VectorObjectStyle.h"

#include <cstring>

void CVectorObjectStyleMixed::Clear()
{
    std::memset(m_flags, 0, sizeof(m_flags));
}

// Words 0..3 are the point, 4..8 the line, and everything from 9 on is the polygon, outline and
// fill together.
int CVectorObjectStyleMixed::PartOfWord(int i)
{
    if (i < 4) return CVectorObjectStyle::PART_POINT;
    if (i < 9) return CVectorObjectStyle::PART_LINE;
    return CVectorObjectStyle::PART_POLYGON;
}

void CVectorObjectStyleMixed::AccumulateStyle(const CVectorObjectStyle& a, const CVectorObjectStyle& b, int mask)
{
    for (int i = 0; i < CVectorObjectStyle::WORD_COUNT; ++i)
        if ((mask & PartOfWord(i)) && !a.IsWordEqual(b, i)) m_flags[i] = 1;
}

void CVectorObjectStyleMixed::AccumulateTextStyle(const CTextPrimitive& a, const CTextPrimitive& b)
{
    const uint32_t diff = a.m_textFlags ^ b.m_textFlags;
    // Entry g of the group table belongs to flag TEXT_BOLD + g, so both orders must agree. Text
    // flags 0x11 and 0x21 differ in 0x30, which hits entry 4 and sets TEXT_HALIGN.
    for (int g = 0; g < 7; ++g)
        if (diff & c_textFlagGroups[g]) m_flags[TEXT_BOLD + g] = 1;
    auto mark = [this](int flag, bool differ) {
        if (differ) m_flags[flag] = 1;
    };
    mark(TEXT_FILL_COLOR, a.m_fillColor != b.m_fillColor);
    mark(TEXT_BACKGROUND_COLOR, a.m_backgroundColor != b.m_backgroundColor);
    mark(TEXT_OUTLINE_COLOR, a.m_outlineColor != b.m_outlineColor);
    mark(TEXT_OUTLINE_WIDTH, a.m_outlineWidth != b.m_outlineWidth);
    mark(TEXT_SHADOW_COLOR, a.m_shadowColor != b.m_shadowColor);
    mark(TEXT_SHADOW_ANGLE, a.m_shadowAngle != b.m_shadowAngle);
    mark(TEXT_SHADOW_DISTANCE, a.m_shadowDistance != b.m_shadowDistance);
    mark(TEXT_LINE_SPACING, a.m_lineSpacing != b.m_lineSpacing);
    mark(TEXT_CHAR_SPACING, a.m_charSpacing != b.m_charSpacing);
    mark(TEXT_FONT_FACE, a.m_fontFace != b.m_fontFace);
}

// Compares only the colours, outline width and shadow settings; flags for text bits, spacing and
// font face stay as they were.
void CVectorObjectStyleMixed::AccumulateLayerTextStyle(const CTextPrimitive& text, const SMapLayerTextRestyle& r)
{
    auto mark = [this](int flag, bool differ) {
        if (differ) m_flags[flag] = 1;
    };
    mark(TEXT_FILL_COLOR, text.m_fillColor != r.m_fillColor);
    mark(TEXT_BACKGROUND_COLOR, text.m_backgroundColor != r.m_backgroundColor);
    mark(TEXT_OUTLINE_COLOR, text.m_outlineColor != r.m_outlineColor);
    mark(TEXT_OUTLINE_WIDTH, text.m_outlineWidth != r.m_outlineWidth);
    mark(TEXT_SHADOW_COLOR, text.m_shadowColor != r.m_shadowColor);
    mark(TEXT_SHADOW_ANGLE, text.m_shadowAngle != r.m_shadowAngle);
    mark(TEXT_SHADOW_DISTANCE, text.m_shadowDistance != r.m_shadowDistance);
}
