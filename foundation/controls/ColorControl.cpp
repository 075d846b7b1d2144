/*
 * Paints a colour swatch and runs a modal picker on a left click or the space bar. Both inputs end
 * in choose(), which publishes the running dialog through m_chooser so that StopWork can cancel it
 * from code running inside the modal loop. Setters only repaint; a picked colour is stored before
 * the parent is told.
 */
#include "foundation/controls/ColorControl.h"

#include "foundation/dialogs/DdxHelpers.h"
#include "platform/ui/Window.h"
#include "styleui/ChooseColorDialog.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

CColorControl::CColorControl(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
}

// Leaves the mixed flag alone, so a mixed control keeps showing the mixed text.
void CColorControl::SetColor(uint32_t color)
{
    m_color = color;
    update();
}

void CColorControl::SetColor(uint32_t color, bool mixed)
{
    m_color = color;
    m_mixed = mixed;
    update();
}

void CColorControl::SetMixed(bool mixed)
{
    m_mixed = mixed;
    update();
}

void CColorControl::StopWork()
{
    if (CChooseColorDialog* c = m_chooser) {
        // Cleared before the send, so the dialog is cancelled at most once even if this is entered
        // again.
        m_chooser = nullptr;
        c->SendMessage(WM_COMMAND, plat::IDCANCEL, 0);
    }
}

int CColorControl::EnableWindow(int enable)
{
    const bool wasDisabled = !isEnabled();
    setEnabled(enable != 0);
    if (parentWidget())
        parentWidget()->update(geometry());
    update();
    return wasDisabled ? 1 : 0;
}

void CColorControl::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRect r = rect();
    if (!isEnabled()) {
        p.setPen(palette().color(QPalette::Disabled, QPalette::WindowText));
        p.drawRect(r.adjusted(0, 0, -1, -1));
        p.drawLine(r.topLeft(), r.bottomRight());
        p.drawLine(r.bottomLeft(), r.topRight());
        return;
    }
    if (m_mixed) {
        p.fillRect(r, Qt::white);
        p.setPen(Qt::black);
        p.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, GetMixedText());
    } else {
        // Without alpha the top byte is forced to 255 for drawing only: 0x00336699 is painted as
        // 0xFF336699 while m_color stays as set.
        CChooseColorDialog::DrawColorSample(&p, r, m_allowAlpha ? m_color : (m_color | 0xFF000000u));
    }
    p.setPen(Qt::black);
    p.setBrush(Qt::NoBrush);
    p.drawRect(r.adjusted(0, 0, -1, -1));
    if (hasFocus()) {
        QPen pen(Qt::black, 1, Qt::DotLine);
        p.setPen(pen);
        p.drawRect(r.adjusted(2, 2, -3, -3));
    }
}

void CColorControl::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return;
    setFocus();
    choose();
}

void CColorControl::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Space && e->modifiers() == Qt::NoModifier) {
        setFocus();
        choose();
        return;
    }
    QWidget::keyPressEvent(e);
}

void CColorControl::choose()
{
    CChooseColorDialog dlg(this, m_color, m_allowAlpha);
    m_chooser = &dlg;
    const intptr_t r = dlg.DoModal();
    // The dialog lives on this stack frame, so the pointer must not outlive the modal loop.
    m_chooser = nullptr;
    if (r != plat::IDOK)
        return;
    m_color = dlg.GetColor();
    m_mixed = false;
    update();
    const int id = plat::CWnd::GetDlgCtrlID(this);
    plat::SendMessage(parentWidget(), WM_COMMAND, plat::MAKEWPARAM(WORD(id), 0), LPARAM(this));
}
