// The layout page (paper, margins, corner coordinates, page borders and numbers), the
// coordinate grid and the small primitives of the attribute table.
#include "render/VectorRendererGDIPlus.h"

#include "core/settings/MapSettings.h"
#include "model/proj/VectorTransformer.h"
#include "platform/gfx/FontMap.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

namespace {

// Page and table drawing maps its corners through the transformer to pixels and paints there with
// a QPainter, while the grid works out pixels itself from an origin and a zoom. Page lengths are
// metres, with y running from 0 at the top down to -H, so printer pixels are divided by the
// resolution and multiplied by 0.0254. Calls without a painter or a needed argument do nothing.
// Functions that change the pen, brush or font save the painter's state and restore it, so callers
// find their own settings again.
QColor Argb(uint32_t c)
{
    return QColor::fromRgba(c);
}

// A family that is not installed is replaced by a generic one. The size is at least 1, as Qt
// rejects a pixel size of 0, which a requested 0.3 would round to.
QFont MakeFont(const QString& face, double pixelSize)
{
    QString family = plat::MapFontFamily(face);
    if (!plat::IsFontFamilyInstalled(family)) family = QStringLiteral("sans-serif");
    QFont font(family);
    font.setPixelSize(std::max(1, int(std::lround(pixelSize))));
    return font;
}

// Keeps fractions of a pixel; t must not be null, which the callers test.
QPointF Screen(CVectorTransformer* t, double x, double y)
{
    const CVectorPoint p{x, y};
    C2DPoint s;
    t->MapToScreenD(&p, &s);
    return QPointF(s.x, s.y);
}

// "%.9g" / "%G" of a grid or page value; tiny values print as 0.
QString Number(double v, char format, int precision)
{
    // This also removes a negative zero, which would print as "-0": a layout label computes g *
    // -1000, and that is -0 for g = 0.
    if (std::fabs(v) < 1e-15) v = 0;
    // This form ignores the precision argument and prints six significant digits, so 1234567
    // becomes 1.23457E+06.
    if (format == 'G') return QString::asprintf("%G", v);
    return QString::asprintf("%.*g", precision, v);
}

}  // namespace

QString CVectorRendererGDIPlus::FormatGridLabel(bool layout, bool swap, double c, double g)
{
    if (layout) return QStringLiteral("(%1, %2)").arg(Number(c * 1000, 'g', 9), Number(g * -1000, 'g', 9));
    if (swap) return QStringLiteral("(%1\u2191, %2\u2192)").arg(Number(g, 'g', 8), Number(c, 'g', 8));
    return QStringLiteral("(%1, %2)").arg(Number(c, 'g', 9), Number(g, 'g', 9));
}

// X and Y are the world coordinates at pixel (0, 0) and zoom is pixels per unit; world y grows
// upwards, so rows are walked from the top with falling g.
void CVectorRendererGDIPlus::DrawGrid(CMapSettings* s, double X, double Y, double zoom, double step, const RECT* r)
{
    if (!m_painter || !s) return;
    // A step or zoom that is not a positive finite number never ends the line loops.
    if (!(step > 0) || !std::isfinite(step) || !(zoom > 0) || !std::isfinite(zoom)) return;
    const double left = r ? r->left : 0, top = r ? r->top : 0;
    const double right = r ? r->right : m_target.width(), bottom = r ? r->bottom : m_target.height();
    const double Zx = s->GridZeroPoint.x, Zy = s->GridZeroPoint.y;
    const double F = 1.2 * s->GridFontSize;
    const double S = 5 * step;
    const QFont font = MakeFont(s->GridFontFace, s->GridFontSize);
    // Gives a line's number modulo 5, enough to find the strong lines. Taking just the fraction
    // avoids huge integers far from the zero point, and the rounding absorbs floating-point error:
    // v = 70 with S = 50 leaves 0.4, hence 2.
    auto index = [](double v, double S) {
        double ip;
        const double fr = std::modf(v / S, &ip);
        return int64_t(std::floor(fr * 5 + 0.5));
    };
    // Starts five lines left of the first one in view, so a strong column just outside still gets
    // its label, whose text may reach into view. With step 10, zoom 2, X = 3 and left and zero
    // point at 0, the first line in view is 10 and the loop starts at -40, index -4.
    double c = std::ceil((left / zoom + X - Zx) / step) * step - S;
    int64_t i = index(c, S);
    // One line above the top edge: Y = 25, step 10 and top 0 give 30.
    const double g0 = std::floor((Y - Zy - top / zoom) / step) * step + step;
    const int64_t j0 = index(g0, S);
    // A label stands on top of its line, so a row slightly below the bottom edge is still walked
    // for the part of its text that shows.
    const double rowLimit = bottom + std::trunc(F);
    // Hard bound on the lines of one drawing (a tiny step against a huge target).
    const double maxLines = 4 * (right - left + bottom - top) + 100;
    bool firstColumn = true;
    int64_t guard = 0;
    m_painter->save();
    m_painter->setBrush(Qt::NoBrush);
    m_painter->setFont(font);
    for (; guard < maxLines; ++guard, c += step, ++i) {
        const double x = (c - X + Zx) * zoom;
        // Written as a negation so that a NaN also ends the loop.
        if (!(x < right)) break;
        const bool strongColumn = i % 5 == 0;
        m_painter->setPen(QPen(Argb(strongColumn ? s->GridColorStrong : s->GridColor), 1));
        m_painter->drawLine(QPointF(x, top - 1), QPointF(x, bottom + 1));
        double g = g0;
        int64_t j = j0;
        for (int64_t rows = 0; rows < maxLines; ++rows, g -= step, --j) {
            const double y = (Y - Zy - g) * zoom;
            if (!(y < rowLimit)) break;
            const bool strongRow = j % 5 == 0;
            // Horizontal lines span the full width and are drawn during the first column alone;
            // later columns walk the rows just for labels.
            if (firstColumn) {
                m_painter->setPen(QPen(Argb(strongRow ? s->GridColorStrong : s->GridColor), 1));
                m_painter->drawLine(QPointF(left - 1, y), QPointF(right + 1, y));
            }
            if (strongColumn && strongRow) {
                m_painter->setPen(QPen(Argb(s->GridColorStrong), 1));
                const QString text = FormatGridLabel(s->Layout, s->SwapCoordinates, c, g);
                m_painter->drawText(QRectF(x, y - F, 1e6, F), Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, text);
            }
        }
        firstColumn = false;
    }
    m_painter->restore();
}

void CVectorRendererGDIPlus::DrawLayout(CVectorTransformer* t, CMapSettings* s)
{
    if (!m_painter || !t || !s) return;
    const CPrintSettings& p = s->PrintSettings;
    const double W = s->WorkArea.x, H = s->WorkArea.y;
    const double dpiX = p.m_horizontalResolution > 0 ? p.m_horizontalResolution : 0;
    const double dpiY = p.m_verticalResolution > 0 ? p.m_verticalResolution : 0;
    double left = 0, top = 0, right = 0, bottom = 0;
    // Without a resolution the margins stay 0 and the paper equals the work area. An offset of 150
    // pixels at 600 dpi is 0.25 inch, or 0.00635 m.
    if (dpiX > 0 && dpiY > 0) {
        left = p.m_physicalOffsetX / dpiX * 0.0254;
        top = p.m_physicalOffsetY / dpiY * 0.0254;
        right = (p.m_physicalWidth - p.m_printableWidth - p.m_physicalOffsetX) / dpiX * 0.0254;
        bottom = (p.m_physicalHeight - p.m_printableHeight - p.m_physicalOffsetY) / dpiY * 0.0254;
    }
    // normalized() is needed because the mapping may put the second corner above or left of the
    // first.
    m_painter->fillRect(QRectF(Screen(t, -left, top), Screen(t, W + right, -(H + bottom))).normalized(),
                        Argb(s->MarginsColor));
    const QPointF c0 = Screen(t, 0, 0), c1 = Screen(t, W, -H);
    if (s->DisplayCornerCoordinates) {
        m_painter->save();
        m_painter->setPen(Qt::NoPen);
        m_painter->setBrush(Argb(s->BackgroundColor));
        for (const QPointF& c : {c0, QPointF(c1.x(), c0.y()), c1, QPointF(c0.x(), c1.y())})
            m_painter->drawEllipse(c, 3.0, 3.0);
        const double G = 1.2 * s->GridFontSize;
        m_painter->setFont(MakeFont(s->GridFontFace, s->GridFontSize));
        m_painter->setPen(Argb(s->BackgroundColor));
        const int free = Qt::TextDontClip | Qt::AlignTop;
        // The boxes are 50 line heights wide and lie outside the page, so right-aligned text ends
        // at the left edge and left-aligned text starts at the right edge.
        m_painter->drawText(QRectF(c0.x() - 50 * G, c0.y() - G, 50 * G, G), free | Qt::AlignRight, QStringLiteral("(0, 0)"));
        m_painter->drawText(QRectF(c1.x(), c0.y() - G, 50 * G, G), free | Qt::AlignLeft,
                            QStringLiteral("(%1, 0)").arg(Number(W * 1000, 'G', 6)));
        m_painter->drawText(QRectF(c1.x(), c1.y(), 50 * G, G), free | Qt::AlignLeft,
                            QStringLiteral("(%1, %2)").arg(Number(W * 1000, 'G', 6), Number(H * 1000, 'G', 6)));
        m_painter->drawText(QRectF(c0.x() - 50 * G, c1.y(), 50 * G, G), free | Qt::AlignRight,
                            QStringLiteral("(0, %1)").arg(Number(H * 1000, 'G', 6)));
        m_painter->restore();
    }
    // Painted after the paper, so the margin colour remains as a frame around the work area.
    m_painter->fillRect(QRectF(c0, c1).normalized(), Argb(s->BackgroundColor));
}

void CVectorRendererGDIPlus::DrawLayoutPageBorders(CVectorTransformer* t, CMapSettings* s)
{
    if (!m_painter || !t || !s) return;
    const CPrintSettings& p = s->PrintSettings;
    const double W = s->WorkArea.x, H = s->WorkArea.y;
    if (p.m_horizontalResolution <= 0 || p.m_verticalResolution <= 0) return;
    const double pw = p.m_printableWidth / double(p.m_horizontalResolution) * 0.0254;
    const double ph = p.m_printableHeight / double(p.m_verticalResolution) * 0.0254;
    // A printer without metrics gives a page of 0: no borders and no numbers then.
    if (!(pw > 0) || !(ph > 0) || !std::isfinite(pw) || !std::isfinite(ph) || !(W > 0) || !(H > 0)) return;
    const int tw = m_target.width(), th = m_target.height();
    m_painter->save();
    m_painter->setPen(QPen(Argb(s->PageBordersColor), 1));
    // The tolerance keeps a border off the work area's own edge: with W = 0.42 and pw = 0.21 there
    // is a line for k = 1 and none for k = 2.
    for (int k = 1; k * pw < W - 1e-6 && k < 100000; ++k) {
        const QPointF a = Screen(t, k * pw, 0), b = Screen(t, k * pw, -H);
        if (a.x() >= -3 && a.x() < tw + 3) m_painter->drawLine(a, b);
    }
    for (int l = 1; l * ph < H - 1e-6 && l < 100000; ++l) {
        const QPointF a = Screen(t, 0, -l * ph), b = Screen(t, W, -l * ph);
        if (a.y() >= -3 && a.y() < th + 3) m_painter->drawLine(a, b);
    }
    if (s->ShowPageNumbers) {
        const QPointF f0 = Screen(t, 0, 0), f1 = Screen(t, std::min(pw, W), -std::min(ph, H));
        // The number's height is a share of the first page's height on screen: 400 pixels at a
        // size of 0.5 give 200. Below 2 pixels no numbers are drawn.
        const double em = std::fabs(f1.y() - f0.y()) * s->PageNumbersSize;
        if (em >= 2 && std::isfinite(em)) {
            QFont font(plat::MapFontFamily(QStringLiteral("Arial")));
            font.setPixelSize(std::max(1, int(std::lround(em))));
            m_painter->setFont(font);
            m_painter->setPen(Argb(s->PageNumbersColor));
            // Subtracting 1e-6 stops a quotient such as 2.0000000001 from adding a third, empty
            // column.
            const int cols = int(std::ceil(W / pw - 1e-6)), rows = int(std::ceil(H / ph - 1e-6));
            int number = 1;
            for (int l = 0; l < rows && l < 100000; ++l) {
                // number advances in the loop header, so pages skipped as out of view still count.
                // With 3 columns the second row starts at 4.
                for (int k = 0; k < cols && k < 100000; ++k, ++number) {
                    const QRectF page =
                        QRectF(Screen(t, k * pw, -l * ph), Screen(t, std::min((k + 1) * pw, W), -std::min((l + 1) * ph, H)))
                            .normalized();
                    if (page.right() < -3 || page.left() > tw + 3 || page.bottom() < -3 || page.top() > th + 3) continue;
                    m_painter->drawText(page, Qt::AlignCenter | Qt::TextDontClip, QString::number(number));
                }
            }
        }
    }
    m_painter->restore();
}

// The caller owns the returned image and must delete it; null means it could not be loaded.
QImage* CVectorRendererGDIPlus::DDLoadBitmap(const QString& resourcePath)
{
    auto* image = new QImage(resourcePath);
    if (image->isNull()) {
        delete image;
        return nullptr;
    }
    return image;
}

void CVectorRendererGDIPlus::DDDrawBitmap(QImage* bitmap, const SVRRect& source, const CVectorPoint& p1,
                                          const CVectorPoint& p2, CVectorTransformer* t)
{
    if (!m_painter || !bitmap || !t) return;
    const QRectF dst = QRectF(Screen(t, p1.x, p1.y), Screen(t, p2.x, p2.y)).normalized();
    const QRectF src(source.left, source.top, source.right - source.left, source.bottom - source.top);
    // Tested before the divisions below, which need a source with a size.
    if (src.width() <= 0 || src.height() <= 0) return;
    QBrush brush(bitmap->copy(src.toRect()));
    // Scales the cut-out and moves its origin to the target's corner, so one copy fills the
    // target. A 16-pixel source on 32 pixels gets a factor of 2.
    brush.setTransform(QTransform(dst.width() / src.width(), 0, 0, dst.height() / src.height(), dst.left(), dst.top()));
    m_painter->fillRect(dst, brush);
}

void CVectorRendererGDIPlus::DDFillRectangle(const CVectorPoint& p1, const CVectorPoint& p2, CVectorTransformer* t,
                                             uint32_t colour)
{
    if (!m_painter || !t) return;
    // The colour goes in as an argument and leaves pen and brush alone, so no save is needed. The
    // corners may come in any order.
    m_painter->fillRect(QRectF(Screen(t, p1.x, p1.y), Screen(t, p2.x, p2.y)).normalized(), Argb(colour));
}

void CVectorRendererGDIPlus::DDDrawRectangle(const CVectorPoint& p1, const CVectorPoint& p2, CVectorTransformer* t,
                                             uint32_t colour, float width, double lineWidthCoeff)
{
    if (!m_painter || !t) return;
    m_painter->save();
    // A product of 0 does not hide the frame: Qt draws a pen of width 0 as a line one pixel wide.
    m_painter->setPen(QPen(Argb(colour), double(width) * lineWidthCoeff));
    m_painter->setBrush(Qt::NoBrush);
    m_painter->drawRect(QRectF(Screen(t, p1.x, p1.y), Screen(t, p2.x, p2.y)).normalized());
    m_painter->restore();
}
