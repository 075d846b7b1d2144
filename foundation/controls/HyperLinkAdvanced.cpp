/*
 * Draws a link as coloured text or as one of two icons and reports clicks to the parent. Enter and
 * leave events switch the hover flag through setHover, and both painting and the click test read
 * that flag.
 */
#include "foundation/controls/HyperLinkAdvanced.h"

#include "core/GisMain.h"
#include "foundation/resource/ResourceModule.h"
#include "platform/ui/Window.h"

#include <QMouseEvent>
#include <QPainter>

namespace {
QPixmap loadIcon(unsigned id)
{
    // The engine's module comes first, the default one second; with neither, or with no such icon,
    // the pixmap stays null.
    const CResourceModule* m = CGisMain::GetResourceInstance();
    if (!m)
        m = CResourceModule::GetDefault();
    const res::ImageEntry* e = m ? m->FindImage(res::RK_ICON, id) : nullptr;
    QPixmap p;
    if (e && e->png)
        p.loadFromData(e->png, e->size, "PNG");
    return p;
}
}  // namespace

CHyperLinkAdvanced::CHyperLinkAdvanced(QWidget* parent) : QLabel(parent)
{
    setCursor(Qt::PointingHandCursor);
    setHover(false);
}

void CHyperLinkAdvanced::SetIcons(unsigned normalId, unsigned hoverId)
{
    m_normal = loadIcon(normalId);
    m_hoverIcon = loadIcon(hoverId);
    update();
}

void CHyperLinkAdvanced::paintEvent(QPaintEvent* e)
{
    // Text is drawn only while both icons are null.
    if (m_normal.isNull() && m_hoverIcon.isNull()) {
        QLabel::paintEvent(e);
        return;
    }
    QPainter p(this);
    p.drawPixmap(0, 0, m_hover ? m_hoverIcon : m_normal);
}

void CHyperLinkAdvanced::setHover(bool hover)
{
    m_hover = hover;
    QPalette pal = palette();
    // QLabel draws its text in WindowText, so the palette carries the link colour.
    pal.setColor(QPalette::WindowText, hover ? QColor(255, 0, 0) : QColor(0, 0, 255));
    setPalette(pal);
    update();
}

void CHyperLinkAdvanced::enterEvent(QEnterEvent*)
{
    if (!m_hover)
        setHover(true);
}

void CHyperLinkAdvanced::leaveEvent(QEvent*)
{
    if (m_hover)
        setHover(false);
}

void CHyperLinkAdvanced::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton || !m_hover)
        return;
    const int id = plat::CWnd::GetDlgCtrlID(this);
    plat::SendMessage(parentWidget(), WM_COMMAND, plat::MAKEWPARAM(WORD(id), 0), LPARAM(this));
}
