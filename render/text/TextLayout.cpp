/*
 * Measures text once at a large fixed em size and scales the result, so line widths are stored as
 * multiples of the text height and hold at any zoom. CalcTextPrimitive fills in those widths and
 * the map box; CalcTextRectangle later turns them into screen corners, measuring again only when
 * asked. Both therefore need CalcTextPrimitive to have run first if stored widths are to be used.
 * Font metrics come through GetFamily, which keeps just the last face and style, so its reference
 * is valid only until a different one is requested.
 */
#include "render/text/TextLayout.h"

#include "foundation/error/GisError.h"
#include "model/geometry/PlaneGeometry.h"
#include "model/primitives/TextPrimitive.h"
#include "platform/gfx/FontMap.h"

#include <QFontMetricsF>
#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

CTextLayout::CTextLayout() : m_device(8, 8, QImage::Format_ARGB32_Premultiplied)
{
}

CTextLayout::~CTextLayout() = default;

double CTextLayout::GetTextAngle(double dx, double dy)
{
    return GetVectorAngle(dx, dy);
}

bool CTextLayout::LoadFamily(SFamily& f, const QString& family, uint32_t style)
{
    QFont font(family);
    font.setPixelSize(int(c_emSize));
    font.setBold(style & TEXT_FLAG_BOLD);
    font.setItalic(style & TEXT_FLAG_ITALIC);
    font.setUnderline(style & TEXT_FLAG_UNDERLINE);
    font.setStrikeOut(style & TEXT_FLAG_STRIKEOUT);
    // Hinting would adjust glyph widths to the pixel grid at this one size, and they would no
    // longer scale evenly.
    font.setHintingPreference(QFont::PreferNoHinting);
    QFontMetricsF fm(font, &m_device);
    // On failure f keeps its old values, so the caller can try another family with the same
    // structure.
    if (fm.ascent() + fm.descent() <= 0) return false;
    f.m_family = family;
    f.m_font = font;
    f.m_ascent = fm.ascent();
    f.m_descent = fm.descent();
    f.m_lineSpacing = fm.lineSpacing();
    f.m_metrics = std::make_shared<QFontMetricsF>(fm);
    return true;
}

const CTextLayout::SFamily& CTextLayout::GetFamily(const QString& face, uint32_t style)
{
    style &= TEXT_FLAG_FONT_STYLE;
    // Compared by the face asked for, not the family found, so a face that needed the fallback is
    // also answered from the cache.
    if (m_cacheValid && m_cache.m_style == style && m_cache.m_face == face) return m_cache;
    SFamily f;
    f.m_face = face;
    f.m_style = style;
    QString family = plat::MapFontFamily(face);
    // A face that is not installed, or has no height, falls back to Arial.
    if (!plat::IsFontFamilyInstalled(family) || !LoadFamily(f, family, style)) {
        // The last attempt, with an empty name, leaves the choice of family to Qt. If that fails
        // too, ascent and descent stay 0, which CalcTextPrimitive checks for.
        if (!LoadFamily(f, plat::MapFontFamily(u"Arial"_s), style)) LoadFamily(f, QString(), style);
    }
    m_cache = f;
    m_cacheValid = true;
    return m_cache;
}

double CTextLayout::MeasureLine(const SFamily& family, const QString& text, uint32_t textFlags)
{
    // Upper case comes first, because symbol mapping may change the characters. The mapping goes
    // by the stored face, not by the installed family that replaced it.
    QString s = (textFlags & TEXT_FLAG_UPPER_CASE) ? text.toUpper() : text;
    s = plat::MapSymbolText(family.m_face, s);
    return family.m_metrics ? family.m_metrics->horizontalAdvance(s) : 0;
}

CGisError* CTextLayout::CalcTextPrimitive(CTextPrimitive* text)
{
    if (!text) return CGisError::Error(3, u"CVectorRendererGDIPlus::CalcTextPrimitive, text == 0");
    const CVectorPoint& a = text->m_anchor;
    // The box starts as the anchor point and only grows from there, so it always contains the
    // anchor. A text without lines or with zero length keeps this point as its box.
    text->m_x1 = text->m_x2 = a.x;
    text->m_y1 = text->m_y2 = a.y;
    const double dx = text->m_direction.x - a.x, dy = text->m_direction.y - a.y;
    const double len = std::sqrt(dx * dx + dy * dy);
    const int lines = text->m_lines.GetSize();
    if (lines == 0 || len == 0) return nullptr;
    if (text->m_textFlags & TEXT_FLAG_NO_LAYOUT) return nullptr;

    const uint32_t flags = text->m_textFlags;
    const SFamily& family = GetFamily(text->m_fontFace, flags & TEXT_FLAG_FONT_STYLE);
    const double cell = family.m_ascent + family.m_descent;
    if (cell <= 0) return nullptr;  // no usable font at all
    const double step = family.m_lineSpacing * len / cell;
    const double height = double(text->m_lineSpacing) * step * (lines - 1) + len;

    double widest = 0;
    for (int i = 0; i < lines; ++i) {
        CTextLine* line = text->m_lines[i];
        line->m_width = MeasureLine(family, line->m_text, flags) / cell;
        widest = std::max(widest, line->m_width);
    }
    // The lower limit gives a text of empty lines a narrow box instead of one without width.
    const double width = std::max(widest, 0.01) * len;

    double left = a.x, top = a.y;
    if (flags & TEXT_FLAG_HCENTER) left -= width / 2;
    else if (flags & TEXT_FLAG_RIGHT) left -= width;
    // Map y grows upwards, so the block is raised to stand on or centre on the anchor; the screen
    // version below subtracts instead.
    if (flags & TEXT_FLAG_VCENTER) top += height / 2;
    else if (flags & TEXT_FLAG_BOTTOM) top += height;

    const double angle = GetTextAngle(dx, dy);
    const double c = std::cos(angle), s = std::sin(angle);
    const double xs[4] = {left, left + width, left + width, left};
    const double ys[4] = {top, top, top - height, top - height};
    for (int i = 0; i < 4; ++i) {
        const double rx = xs[i] - a.x, ry = ys[i] - a.y;
        const double x = a.x + rx * c - ry * s;
        const double y = a.y + rx * s + ry * c;
        text->m_x1 = std::min(text->m_x1, x);
        text->m_x2 = std::max(text->m_x2, x);
        text->m_y1 = std::min(text->m_y1, y);
        text->m_y2 = std::max(text->m_y2, y);
    }
    return nullptr;
}

bool CTextLayout::CalcTextRectangle(const CTextPrimitive* text, const SScreenText& st, C2DPoint corners[4])
{
    if (!text || text->m_lines.GetSize() == 0 || (text->m_textFlags & TEXT_FLAG_NO_LAYOUT)) return false;
    const int lines = text->m_lines.GetSize();
    const C2DPoint& a = st.m_anchor;
    // Screen y grows downwards: the y difference is anchor minus direction point.
    double angle = GetTextAngle(st.m_direction.x - a.x, a.y - st.m_direction.y);
    if (angle < 0.001) angle = 0;
    const double h = st.m_height;
    const SFamily& family = GetFamily(st.m_fontFace, st.m_textFlags & TEXT_FLAG_FONT_STYLE);
    const double scale = h / (family.m_ascent + family.m_descent);
    const double step = family.m_lineSpacing * scale;
    const double height = (lines - 1) * step * st.m_lineSpacing + h;
    double width = 0;
    // Stored widths need only the height as a factor. Measured ones are in units of the em size
    // and are brought to pixels by scale.
    if (st.m_measureLines) {
        const double em = c_emSize * scale;
        for (int i = 0; i < lines; ++i)
            width = std::max(width, MeasureLine(family, text->m_lines[i]->m_text, st.m_textFlags) * em / c_emSize);
    } else {
        for (int i = 0; i < lines; ++i) width = std::max(width, text->m_lines[i]->m_width);
        width *= h;
    }
    double x = a.x, y = a.y;
    if (st.m_textFlags & TEXT_FLAG_HCENTER) x -= width / 2;
    else if (st.m_textFlags & TEXT_FLAG_RIGHT) x -= width;
    if (st.m_textFlags & TEXT_FLAG_VCENTER) y -= height / 2;
    else if (st.m_textFlags & TEXT_FLAG_BOTTOM) y -= height;
    // Order before rotation: top left, top right, bottom right, bottom left. DrawTextPrimitive
    // joins them in this order into a closed box.
    corners[0] = {x, y};
    corners[1] = {x + width, y};
    corners[2] = {x + width, y + height};
    corners[3] = {x, y + height};
    if (angle != 0) {
        // Negated because screen y grows downwards: at 90 degrees a corner 10 pixels right of the
        // anchor moves to 10 pixels above it.
        const double c = std::cos(-angle), s = std::sin(-angle);
        for (int i = 0; i < 4; ++i) {
            const double rx = corners[i].x - a.x, ry = corners[i].y - a.y;
            corners[i] = {a.x + rx * c - ry * s, a.y + rx * s + ry * c};
        }
    }
    return true;
}
