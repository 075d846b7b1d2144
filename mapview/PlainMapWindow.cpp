/*
 * Turns Qt's events into calls on the CPlainMap: positions are rounded to whole pixels and keys
 * become virtual-key codes before the map sees them. The window does not own the map, and its
 * handlers test m_map, which DetachMap clears before the map goes away. The timer is wired up in
 * the constructor but ticks just after StartTimer has been called. Releases of the right and extra
 * buttons are not passed on, since the map acts on their press.
 */
#include "mapview/PlainMapWindow.h"

#include "mapview/PlainMap.h"
#include "platform/ui/Keys.h"

#include <QKeyEvent>

#include <QMouseEvent>
#include <QPaintEvent>
#include <QWheelEvent>
#include <QPainter>
#include <QResizeEvent>

CPlainMapWindow::CPlainMapWindow(CPlainMap* map, QWidget* parent) : QWidget(parent), m_map(map)
{
    setWindowTitle(QStringLiteral("MapControl"));
    // The back buffer covers every pixel; nothing is erased first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking Qt reports moves just while a button is down, and the map would miss
    // hovering.
    setMouseTracking(true);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (m_map) m_map->OnTimer();
    });
}

CPlainMapWindow::~CPlainMapWindow()
{
    m_timer.stop();
}

void CPlainMapWindow::DetachMap()
{
    m_timer.stop();
    m_map = nullptr;
}

void CPlainMapWindow::paintEvent(QPaintEvent* event)
{
    if (!m_map) return;
    QPainter painter(this);
    const QRect r = event->rect();
    // QRect's right and bottom name the last pixel inside, a RECT's the first one outside: a strip
    // 100 wide from 0 has right() 99 and becomes 0 to 100.
    m_map->OnPaint(&painter, RECT{r.left(), r.top(), r.right() + 1, r.bottom() + 1});
}

void CPlainMapWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_map) m_map->OnSize(event->size().width(), event->size().height());
}

void CPlainMapWindow::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    if (m_map) m_map->OnKillFocus();
    // The map hears of the loss first; after that, a grab still held is released so that other
    // widgets get the mouse again.
    if (QWidget::mouseGrabber() == this) releaseMouse();
}

void CPlainMapWindow::mousePressEvent(QMouseEvent* event)
{
    if (!m_map) return;
    const QPoint p = event->position().toPoint();
    switch (event->button()) {
    case Qt::LeftButton:
        setFocus();
        m_map->OnLButtonDown(p.x(), p.y(), event->modifiers());
        break;
    case Qt::MiddleButton: m_map->OnMButtonDown(p.x(), p.y()); break;
    case Qt::RightButton: m_map->OnRButtonDown(p.x(), p.y(), event->modifiers()); break;
    // The extra buttons go by number: 1 is back, 2 is forward, as OnXButtonDown tests them.
    case Qt::BackButton: m_map->OnXButtonDown(1, p.x(), p.y(), event->modifiers()); break;
    case Qt::ForwardButton: m_map->OnXButtonDown(2, p.x(), p.y(), event->modifiers()); break;
    default: break;
    }
}

void CPlainMapWindow::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_map) return;
    const QPoint p = event->position().toPoint();
    if (event->button() == Qt::LeftButton) m_map->OnLButtonUp(p.x(), p.y(), event->modifiers());
    else if (event->button() == Qt::MiddleButton) m_map->OnMButtonUp(p.x(), p.y());
}

void CPlainMapWindow::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (!m_map) return;
    const QPoint p = event->position().toPoint();
    switch (event->button()) {
    case Qt::LeftButton: m_map->OnLButtonDblClk(p.x(), p.y(), event->modifiers()); break;
    case Qt::MiddleButton: m_map->OnMButtonDblClk(p.x(), p.y()); break;
    // Further clicks of the other buttons stay clicks.
    case Qt::RightButton: m_map->OnRButtonDown(p.x(), p.y(), event->modifiers()); break;
    case Qt::BackButton: m_map->OnXButtonDown(1, p.x(), p.y(), event->modifiers()); break;
    case Qt::ForwardButton: m_map->OnXButtonDown(2, p.x(), p.y(), event->modifiers()); break;
    default: break;
    }
}

void CPlainMapWindow::keyPressEvent(QKeyEvent* event)
{
    DWORD vk = 0;
    bool extended = false;
    // Keys with no virtual-key code go to QWidget, so that a parent can still get them.
    if (!m_map || !plat::VirtualKeyFromQtKey(event->key(), event->modifiers(), vk, extended)) {
        QWidget::keyPressEvent(event);
        return;
    }
    m_map->OnKeyDown(vk, extended, event->isAutoRepeat(), event->modifiers());
    event->accept();
}

void CPlainMapWindow::keyReleaseEvent(QKeyEvent* event)
{
    DWORD vk = 0;
    bool extended = false;
    // A held key makes Qt send repeated releases; they are kept from the map so that OnKeyUp sees
    // just the real one.
    if (!m_map || event->isAutoRepeat() || !plat::VirtualKeyFromQtKey(event->key(), event->modifiers(), vk, extended)) {
        QWidget::keyReleaseEvent(event);
        return;
    }
    m_map->OnKeyUp(vk, event->modifiers());
    event->accept();
}

void CPlainMapWindow::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_map) return;
    const QPoint p = event->position().toPoint();
    m_map->OnMouseMove(p.x(), p.y(), event->buttons(), event->modifiers());
}

void CPlainMapWindow::wheelEvent(QWheelEvent* event)
{
    if (!m_map) return;
    const QPoint p = event->position().toPoint();
    // The delta is in eighths of a degree; a common wheel notch is 120.
    m_map->OnMouseWheel(p.x(), p.y(), event->angleDelta().y(), event->modifiers());
    event->accept();
}
