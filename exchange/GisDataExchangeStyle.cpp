/*
 * Turns one vector object style into the Brush, Pen and Symbol clauses of a MIF file, in that
 * order, with the parts mask choosing the clauses. PenWidth converts the engine's width for the
 * Pen clause. The buffer variant calls the string variant and copies its text out, so both produce
 * the same clauses.
 */
#include "exchange/GisDataExchange.h"

#include "model/primitives/VectorObjectStyle.h"
#include "platform/text/Format.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace {
// MapInfo pen width of an engine width: negative widths are millimetres, rounded to the
// nearest MapInfo point tenth so that the import's widths come back unchanged.
int PenWidth(float width)
{
    if (width < 0) {
        // One point is 25.4/72 mm, so -0.3528 gives about -25.4 here, -10 tenths below, and pen
        // width 10 + 10 = 20.
        const float points = width * 72.0f;
        // Map-unit widths are far out of range; they stay at the widest pen.
        const double tenths = std::max(double(points) / 25.4 * 10, -1e6);
        return 10 - int(std::lround(tenths));
    }
    if (!(width < 7)) return 7;  // map-unit widths and NaN included
    return int(width);
}
}  // namespace

QString CGisDataExchange::ExportLayerToMif_ExportStyle(const CVectorObjectStyle* style, int parts)
{
    if (!style || parts == 0) return QString();
    QString s;
    if (parts & STYLE_POLYGON) {
        const uint32_t fg = style->m_fillForeground & 0xFFFFFF;
        const uint32_t bg = style->m_fillBackground & 0xFFFFFF;
        int64_t pattern = -1;
        if (style->m_fillType == 2) {
            // The inverse of the import's hatch table.
            static const int kPattern[] = {3, 4, 6, 5, 7, 8};
            // Values 0 to 5 go through the table, so 2 gives 6 and 3 gives 5; from 6 on the offset
            // applies, so 6 gives 9.
            pattern = style->m_fillValue < 6 ? kPattern[style->m_fillValue] : int64_t(style->m_fillValue) + 3;
        } else if (style->m_fillType == 3) {
            pattern = int64_t(style->m_fillValue) + 10;
        }
        if (style->m_fillType == 0) s += u"   Brush (1, 0, 0)\n"_s;
        else if (style->m_fillType == 1) s += plat::Format(u"   Brush (2,%d, 0)\n", fg);
        else if (pattern >= 0) {
            if ((style->m_fillBackground >> 24) == 0) s += plat::Format(u"   Brush (%I64d, %d)\n", pattern, fg);
            else s += plat::Format(u"   Brush (%I64d, %d, %d)\n", pattern, fg, bg);
        }
    }
    // When both bits are set, the line fields win and a single Pen clause is written.
    if (parts & (STYLE_LINE | STYLE_POLYGON)) {
        const bool line = (parts & STYLE_LINE) != 0;
        const uint32_t type = line ? style->m_lineType : style->m_polyLineType;
        const uint32_t value = line ? style->m_lineValue : style->m_polyLineValue;
        const float width = line ? style->m_lineWidth : style->m_polyLineWidth;
        const uint32_t color = (line ? style->m_lineColor1 : style->m_polyLineColor1) & 0xFFFFFF;
        const int64_t pattern = type == 2 ? int64_t(value) + 1 : 2;
        s += plat::Format(u"   Pen(%d, %I64d, %d)\n", PenWidth(width), pattern, color);
    }
    if (parts & STYLE_POINT) s += u"   Symbol (34,16711680,10)\n"_s;
    return s;
}

void CGisDataExchange::ExportLayerToMif_ExportStyleUS(uint16_t* buffer, int size, const CVectorObjectStyle* style,
                                                      int parts)
{
    if (!buffer || size <= 0) return;
    const QString s = ExportLayerToMif_ExportStyle(style, parts);
    // One unit is kept for the terminator, so longer text is cut: size 1 yields only the zero.
    const int n = std::min(int(s.size()), size - 1);
    for (int i = 0; i < n; ++i) buffer[i] = s[i].unicode();
    buffer[n] = 0;
}
