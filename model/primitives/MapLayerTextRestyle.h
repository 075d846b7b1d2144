// The seven text re-style values of a map layer ("TextFillColor" ... "TextShadowDistance"),
// in the order of the text style words from the fill colour to the shadow distance.
#pragma once
#include <cstdint>

struct SMapLayerTextRestyle {
    uint32_t m_fillColor = 0xFF000000;
    uint32_t m_backgroundColor = 0x00808080;
    uint32_t m_outlineColor = 0x00808080;
    float m_outlineWidth = 1.0f;
    uint32_t m_shadowColor = 0;
    float m_shadowAngle = -0.7853982f;
    float m_shadowDistance = -0.07f;
};
