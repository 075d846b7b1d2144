// One flag per word of the object style and per element of the text style, set where the
// objects of a selection hold different values; such elements are left alone when applying.
#pragma once
#include "model/primitives/MapLayerTextRestyle.h"

#include <cstdint>

class CTextPrimitive;
class CVectorObjectStyle;

class CVectorObjectStyleMixed {
public:
    enum {
        FLAG_COUNT = 40,
        // 0..21: the object style words.
        TEXT_BOLD = 22,        // TextFlags 0x1
        TEXT_ITALIC = 23,      // 0x2
        TEXT_UNDERLINE = 24,   // 0x4
        TEXT_STRIKEOUT = 25,   // 0x8
        TEXT_HALIGN = 26,      // 0x30
        TEXT_VALIGN = 27,      // 0xC0
        TEXT_UPPER_CASE = 28,  // 0x200
        TEXT_FILL_COLOR = 29,
        TEXT_BACKGROUND_COLOR = 30,
        TEXT_OUTLINE_COLOR = 31,
        TEXT_OUTLINE_WIDTH = 32,
        TEXT_SHADOW_COLOR = 33,
        TEXT_SHADOW_ANGLE = 34,
        TEXT_SHADOW_DISTANCE = 35,
        TEXT_LINE_SPACING = 36,
        TEXT_CHAR_SPACING = 37,
        TEXT_FONT_FACE = 38,
        SPARE = 39,
    };
    // The TextFlags bits of flags 22..28.
    static constexpr uint32_t c_textFlagGroups[7] = {0x1, 0x2, 0x4, 0x8, 0x30, 0xC0, 0x200};

    uint8_t m_flags[FLAG_COUNT] = {};

    bool IsMixed(int i) const { return m_flags[i] != 0; }
    void Clear();
    // The style part (1 point, 2 line, 4 polygon) that holds object style word i.
    static int PartOfWord(int i);

    // These OR their findings into the flags and never clear one.
    void AccumulateStyle(const CVectorObjectStyle& a, const CVectorObjectStyle& b, int mask);
    void AccumulateTextStyle(const CTextPrimitive& a, const CTextPrimitive& b);
    void AccumulateLayerTextStyle(const CTextPrimitive& text, const SMapLayerTextRestyle& restyle);
};

static_assert(sizeof(CVectorObjectStyleMixed) == 40);
