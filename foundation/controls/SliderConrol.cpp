/*
 * Keeps a magnitude and a separate sign flag, and maps the magnitude to a pixel position on the
 * bar and back. Left drags, wheel and keys turn their input into a position, PositionToValue
 * bounds it to the limits, and trackTo stores the result, repaints and notifies the parent. The
 * right button flips the sign without touching the magnitude.
 */
#include "foundation/controls/SliderConrol.h"

#include "foundation/dialogs/DdxHelpers.h"
#include "platform/text/Format.h"
#include "platform/ui/Window.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <cmath>

using namespace Qt::StringLiterals;

CSliderConrol::CSliderConrol(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
}

void CSliderConrol::SetLimits(double lower, double upper, bool logarithmic, bool isSigned)
{
    m_lower = lower;
    m_upper = upper;
    m_log = logarithmic;
    m_signed = isSigned;
}

void CSliderConrol::SetParams(int digits, double step)
{
    m_digits = digits;
    m_step = step;
}

void CSliderConrol::SetValue(double value, bool mixed)
{
    m_mixed = mixed;
    // With limits 0 to 1, -0.3 is stored as 0.3 with the flag set, and GetValue gives -0.3 back.
    if (m_signed && value < m_lower) {
        m_negative = true;
        m_value = std::fabs(value);
    } else {
        m_negative = false;
        m_value = value;
    }
    update();
}

int CSliderConrol::EnableWindow(int enable)
{
    const bool wasDisabled = !isEnabled();
    setEnabled(enable != 0);
    if (parentWidget())
        parentWidget()->update(geometry());
    update();
    return wasDisabled ? 1 : 0;
}

int CSliderConrol::ValueToPosition(double v) const
{
    const int w = width() - 2;
    // The log form needs positive limits. Adding 0.5 rounds to the nearest position: at width 202
    // and limits 1 to 10000, the value 100 lies halfway and gives 100.5, cut to 100.
    if (m_log)
        return int((std::log(v) - std::log(m_lower)) * w / (std::log(m_upper) - std::log(m_lower)) + 0.5);
    return int((v - m_lower) * w / (m_upper - m_lower) + 0.5);
}

double CSliderConrol::PositionToValue(int p) const
{
    const int w = width() - 2;
    // The ends return the limits exactly, free of log and exp round-off, and bound positions
    // outside the track.
    if (p <= 0)
        return m_lower;
    if (p >= w)
        return m_upper;
    if (m_log)
        return std::exp(std::log(m_lower) + (std::log(m_upper) - std::log(m_lower)) * p / w);
    return m_lower + (m_upper - m_lower) * p / w;
}

QString CSliderConrol::GetDisplayText() const
{
    // Builds the number's own format first: three digits and a negative lower limit give "%+.3lf".
    const QString fmt = plat::Format(u"%%%s.%ilf", m_lower < 0 ? u"+"_s : QString(), m_digits);
    QString s = plat::Format(fmt, m_value);
    if (m_negative)
        s.prepend(u'-');
    return s;
}

void CSliderConrol::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRect r = rect();
    const QColor greyText = palette().color(QPalette::Disabled, QPalette::WindowText);
    if (!isEnabled()) {
        p.setPen(greyText);
        p.setBrush(Qt::NoBrush);
        p.drawRect(r.adjusted(0, 0, -1, -1));
        return;
    }
    const QColor highlight = palette().color(QPalette::Highlight);
    const QColor window = palette().color(QPalette::Base);
    const int W = width();
    if (m_mixed) {
        p.fillRect(r, Qt::white);
        p.setPen(Qt::black);
        p.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, GetMixedText());
    } else {
        const int d = ValueToPosition(m_value);
        // Position d fills columns 1 to d, as column 0 belongs to the frame; a negative value
        // swaps the two colours.
        if (d != 0)
            p.fillRect(QRect(QPoint(1, 0), QPoint(d, r.bottom())), m_negative ? window : highlight);
        if (d < W - 2)
            p.fillRect(QRect(QPoint(d + 1, 0), QPoint(W - 2, r.bottom())), m_negative ? highlight : window);
        if (m_step != 0) {
            p.setPen(QPen(greyText, 1, Qt::DotLine));
            auto line = [&](int x) { p.drawLine(x, 0, x, r.bottom()); };
            if (!m_log) {
                for (double v = m_lower + m_step; v < m_upper; v += m_step)
                    line(ValueToPosition(v) + 1);
            } else if (m_lower > 0 && m_upper > m_lower) {
                // The geometric mean is the middle of a log track. Ticks run up from it and are
                // mirrored below: limits 0.01 to 100 give m = 1, ticks at 1 to 10 and 20 to 90,
                // and mirrors at 1/2, 1/3 and so on. Here m_step only switches the ticks on.
                const double m = std::exp((std::log(m_lower) + std::log(m_upper)) / 2);
                const int mx = ValueToPosition(m) + 1;
                double s = m;
                for (double v = m; v < m_upper;) {
                    const int x = ValueToPosition(v) + 1;
                    line(x);
                    line(2 * mx - x);
                    v += s;
                    // The small margin absorbs round-off, so the step grows tenfold at 10 and not
                    // one tick late.
                    if (v >= 10 * s - 0.00001)
                        s *= 10;
                }
            }
        }
        const QString text = GetDisplayText();
        const int tw = p.fontMetrics().horizontalAdvance(text);
        const int th = p.fontMetrics().height();
        // The read-out goes left of the boundary if it fits with 11 pixels to spare, else right of
        // it: a 30-pixel text at d = 40 exceeds 29 and starts at 47.
        if (tw > d - 11) {
            p.setPen(m_negative ? window : highlight);
            p.drawText(QRect(d + 7, 0, W - d - 7, th), Qt::AlignLeft | Qt::TextSingleLine, text);
        } else {
            p.setPen(m_negative ? highlight : window);
            p.drawText(QRect(0, 0, d - 5, th), Qt::AlignRight | Qt::TextSingleLine, text);
        }
    }
    p.setPen(Qt::black);
    p.setBrush(Qt::NoBrush);
    p.drawRect(r.adjusted(0, 0, -1, -1));
    if (hasFocus()) {
        p.setPen(QPen(Qt::black, 1, Qt::DotLine));
        p.drawRect(r.adjusted(2, 2, -3, -3));
    }
}

void CSliderConrol::notifyParent()
{
    const int id = plat::CWnd::GetDlgCtrlID(this);
    plat::SendMessage(parentWidget(), WM_COMMAND, plat::MAKEWPARAM(WORD(id), 0), LPARAM(this));
}

void CSliderConrol::trackTo(double v)
{
    if (v == m_value)
        return;
    m_value = v;
    m_mixed = false;
    // Painted at once, before the synchronous message, so the bar is current while the parent
    // handles it.
    repaint();
    notifyParent();
}

void CSliderConrol::mousePressEvent(QMouseEvent* e)
{
    setFocus();
    if (e->button() == Qt::LeftButton) {
        m_dragging = true;
        mouseMoveEvent(e);
    } else if (e->button() == Qt::RightButton && m_signed) {
        m_negative = !m_negative;
        m_mixed = false;
        repaint();
        notifyParent();
    }
}

void CSliderConrol::mouseMoveEvent(QMouseEvent* e)
{
    if (!m_dragging)
        return;
    const QPoint pt = e->position().toPoint();
    // A drag pauses while the pointer is over 100 pixels above or below and resumes on return.
    if (pt.y() < -100 || pt.y() > height() + 100)
        return;
    trackTo(PositionToValue(pt.x() - 1));
}

void CSliderConrol::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton)
        m_dragging = false;
}

void CSliderConrol::wheelEvent(QWheelEvent* e)
{
    // One wheel notch of 120 moves four positions.
    const int p = ValueToPosition(m_value) + (e->angleDelta().y() * 4) / 120;
    trackTo(PositionToValue(p));
    e->accept();
}

void CSliderConrol::keyPressEvent(QKeyEvent* e)
{
    int p = ValueToPosition(m_value);
    switch (e->key()) {
    case Qt::Key_PageUp: p -= 8; break;
    case Qt::Key_PageDown: p += 8; break;
    // Past the last position, so PositionToValue returns the upper limit.
    case Qt::Key_End: p = width(); break;
    case Qt::Key_Home: p = 0; break;
    case Qt::Key_Left: p -= 1; break;
    case Qt::Key_Right: p += 1; break;
    case Qt::Key_Up:
    case Qt::Key_Down: return;
    default: QWidget::keyPressEvent(e); return;
    }
    trackTo(PositionToValue(p));
}
