/*
 * Serves the style record in two ways, as named fields for the setters and as an array of 22
 * 32-bit words for comparing and copying. The word methods rest on the field order in the class,
 * so moving a field changes what a word index, a mask or a mixed flag refers to. Widths carry
 * their unit inside the float, and the setters store them exactly as passed.
 */
#include "model/primitives/VectorObjectStyle.h"

#include "model/primitives/VectorObjectStyleMixed.h"

#include <cmath>
#include <cstring>

// GetWord, SetWord and operator== work on the raw bytes, which needs a fixed layout and a type
// that may be copied bytewise.
static_assert(std::is_standard_layout_v<CVectorObjectStyle> && std::is_trivially_copyable_v<CVectorObjectStyle>);

// There is no range check, so i must be 0..21. Word 6, for example, is read at byte 24, which is
// m_lineWidth.
uint32_t CVectorObjectStyle::GetWord(int i) const
{
    uint32_t w;
    std::memcpy(&w, reinterpret_cast<const char*>(this) + 4 * i, 4);
    return w;
}

void CVectorObjectStyle::SetWord(int i, uint32_t bits)
{
    std::memcpy(reinterpret_cast<char*>(this) + 4 * i, &bits, 4);
}

bool CVectorObjectStyle::IsFloatWord(int i)
{
    // Word 6 is m_lineWidth, 11 is m_polyLineWidth and 18..21 run from m_fillSize to
    // m_fillYOffset.
    return i == 6 || i == 11 || (i >= 18 && i <= 21);
}

bool CVectorObjectStyle::IsWordEqual(const CVectorObjectStyle& other, int i) const
{
    const uint32_t a = GetWord(i), b = other.GetWord(i);
    if (!IsFloatWord(i)) return a == b;
    float fa, fb;
    std::memcpy(&fa, &a, 4);
    std::memcpy(&fb, &b, 4);
    return fa == fb;
}

// Bitwise, unlike IsWordEqual: 0.0f and -0.0f differ here but match there, while identical NaN
// patterns are equal only here.
bool CVectorObjectStyle::operator==(const CVectorObjectStyle& other) const
{
    return std::memcmp(this, &other, FILE_SIZE) == 0;
}

void CVectorObjectStyle::SetPointStyle(uint32_t value, uint32_t foreground, uint32_t type, uint32_t background)
{
    m_pointValue = value;
    m_pointForeground = foreground;
    m_pointType = type;
    m_pointBackground = background;
}

void CVectorObjectStyle::SetLineStyleSolid(float width, uint32_t color)
{
    m_lineType = 1;
    m_lineValue = 0;
    m_lineWidth = width;
    m_lineColor1 = color;
    m_lineColor2 = 0;
}

void CVectorObjectStyle::SetLineStyle(uint32_t value, float width, uint32_t color1, uint32_t type, uint32_t color2)
{
    m_lineValue = value;
    m_lineWidth = width;
    m_lineColor1 = color1;
    m_lineType = type;
    m_lineColor2 = color2;
}

void CVectorObjectStyle::SetPolyLineStyleSolid(float width, uint32_t color)
{
    m_polyLineType = 1;
    m_polyLineValue = 0;
    m_polyLineWidth = width;
    m_polyLineColor1 = color;
    m_polyLineColor2 = 0;
}

void CVectorObjectStyle::SetPolyLineStyle(uint32_t value, float width, uint32_t color1, uint32_t type,
                                          uint32_t color2)
{
    m_polyLineValue = value;
    m_polyLineWidth = width;
    m_polyLineColor1 = color1;
    m_polyLineType = type;
    m_polyLineColor2 = color2;
}

void CVectorObjectStyle::SetPolyFillStyleSolid(uint32_t color)
{
    m_fillType = 1;
    m_fillValue = 0;
    m_fillForeground = color;
    m_fillBackground = 0;
}

void CVectorObjectStyle::SetPolyFillStyleMapinfo(uint32_t value, uint32_t foreground, uint32_t background)
{
    m_fillType = 3;
    m_fillValue = value;
    m_fillForeground = foreground;
    m_fillBackground = background;
}

static constexpr float c_widthMapUnits = 1099511627776.0f;  // 2^40: stored map-unit widths start here

float CVectorObjectStyle::GetRealWidth(float stored, int& kind)
{
    // The negated test also sends NaN to kind 2, whereas 0 stays in pixels.
    if (!(stored >= 0)) {
        kind = 2;
        return -stored;
    }
    if (stored >= c_widthMapUnits) {
        kind = 3;
        return std::ldexp(stored, -64);
    }
    kind = 1;
    return stored;
}

// Inverse of GetRealWidth. A kind 3 width must be at least 2^-24 to reach the 2^40 threshold once
// scaled, or it reads back as pixels.
float CVectorObjectStyle::GetStyleWidth(float width, int kind)
{
    switch (kind) {
    case 1: return width;
    case 2: return -width;
    case 3: return std::ldexp(width, 64);
    default: return 0;
    }
}

void CVectorObjectStyle::CopyStyle(const CVectorObjectStyle& style, const CVectorObjectStyleMixed* mixed)
{
    for (int i = 0; i < WORD_COUNT; ++i)
        if (!mixed || !mixed->m_flags[i]) SetWord(i, style.GetWord(i));
}

// The mask may combine parts: 5 copies words 0..3 and 9..21, and 0 copies nothing.
void CVectorObjectStyle::CopyStyle(const CVectorObjectStyle& style, int mask)
{
    for (int i = 0; i < WORD_COUNT; ++i)
        if (mask & CVectorObjectStyleMixed::PartOfWord(i)) SetWord(i, style.GetWord(i));
}
