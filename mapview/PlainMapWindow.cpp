#include "mapview/PlainMapWindow.h"

#include "mapview/PlainMap.h"

#include <QPaintEvent>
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
