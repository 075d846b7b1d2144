#include "mapview/PlainMapWindow.h"

#include "mapview/PlainMap.h"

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
    if (QWidget::mouseGrabber() == this) releaseMouse();
}

void CPlainMapWindow::mousePressEvent(QMouseEvent* event)
{
    if (!m_map || event->button() != Qt::LeftButton) return;
    setFocus();
    const QPoint p = event->position().toPoint();
    m_map->OnLButtonDown(p.x(), p.y(), event->modifiers());
}

void CPlainMapWindow::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_map || event->button() != Qt::LeftButton) return;
    const QPoint p = event->position().toPoint();
    m_map->OnLButtonUp(p.x(), p.y(), event->modifiers());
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
    m_map->OnMouseWheel(p.x(), p.y(), event->angleDelta().y(), event->modifiers());
    event->accept();
}
