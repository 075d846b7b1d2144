// The attribute table's grid: layout in millimetres, drawing into the frame's image, virtual
// vertical scrolling over an estimated row count, horizontal scrolling, zoom, hit testing,
// column resizing and reordering, row selection and the keyboard.
#include "panels/AttrBrowser.h"

#include "core/GisMain.h"
#include "core/plugins/PluginInfo2.h"
#include "core/settings/GisSettings.h"
#include "foundation/format/DataConverter.h"
#include "foundation/ui/KeyboardShortcuts.h"
#include "layers/LayerBatchLoad.h"
#include "layers/LayerExpressionParseData.h"
#include "layers/VectorQueryLayer.h"
#include "foundation/resource/ResourceModule.h"
#include "platform/gfx/FontMap.h"
#include "render/VectorRendererGDIPlus.h"
#include "platform/ui/ResourceModule.h"

#include <QFontMetrics>
#include <QCursor>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QContextMenuEvent>
#include <QScrollBar>
#include <QToolButton>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {
// Turns the settings' column widths and row heights, kept in millimetres at zoom 1, into a picture
// that the widget copies to the screen. Layout runs from font metrics to client metrics to column
// edges to row scrolling, and each step reads what the one before stored. The widget forwards
// input to the browser, which hit-tests it, changes the shared scroll, zoom, selection or column
// state and draws again. Rows are reached by walking an iterator from the top row, so ordinals and
// the row count are estimates corrected along the way. The mode field blocks scrolling and zooming
// while a column is dragged.
QColor Argb(uint32_t c) { return QColor::fromRgba(c); }
constexpr UINT kWmCommand = 0x0111;
}  // namespace

// ---- Widget ----------------------------------------------------------------------------------

CAttrBrowserWidget::CAttrBrowserWidget(CAttrBrowser* browser, QWidget* parent) : QWidget(parent), m_browser(browser)
{
    // Without tracking, Qt sends moves only while a button is held, and the hover marks and cursor
    // shapes would not follow the pointer.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // Tells Qt not to clear the background first, so paintEvent has to cover the whole widget
    // itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_vbar = new QScrollBar(Qt::Vertical, this);
    m_hbar = new QScrollBar(Qt::Horizontal, this);
    m_vbar->setObjectName(u"vbar"_s);
    m_hbar->setObjectName(u"hbar"_s);
    // Qt emits actionTriggered before it copies the slider position into the value. The setValue
    // done inside ScrollRows therefore has the last word, and the bar shows the row really
    // reached. m_syncing is set while the browser updates the bars itself.
    connect(m_vbar, &QScrollBar::actionTriggered, this, [this](int action) {
        if (m_syncing || !m_browser || !m_browser->GetSettings() || m_browser->m_mode != 0) return;
        switch (action) {
        case QAbstractSlider::SliderSingleStepSub: m_browser->ScrollRows(CAttrBrowser::SCROLL_LINE_UP, 0, true); break;
        case QAbstractSlider::SliderSingleStepAdd: m_browser->ScrollRows(CAttrBrowser::SCROLL_LINE_DOWN, 0, true); break;
        case QAbstractSlider::SliderPageStepSub: m_browser->ScrollRows(CAttrBrowser::SCROLL_PAGE_UP, 0, true); break;
        case QAbstractSlider::SliderPageStepAdd: m_browser->ScrollRows(CAttrBrowser::SCROLL_PAGE_DOWN, 0, true); break;
        case QAbstractSlider::SliderMove:
            // The slider position is taken as the wanted top row ordinal, and ScrollRows walks the
            // difference from the current one.
            m_browser->ScrollRows(CAttrBrowser::SCROLL_TRACK, m_vbar->sliderPosition(), true);
            break;
        default: break;
        }
    });
    connect(m_hbar, &QScrollBar::actionTriggered, this, [this](int action) {
        if (m_syncing || !m_browser || m_browser->m_mode != 0) return;
        // Both values are screen millimetres. A page step keeps 5 mm of the old view: from 20 with
        // a page of 100 the view goes to 115.
        const double cur = m_browser->m_horScroll, page = m_browser->m_visibleWidth;
        switch (action) {
        case QAbstractSlider::SliderSingleStepSub: m_browser->HorizontalScroll(cur - 5); break;
        case QAbstractSlider::SliderSingleStepAdd: m_browser->HorizontalScroll(cur + 5); break;
        case QAbstractSlider::SliderPageStepSub: m_browser->HorizontalScroll(cur - page + 5); break;
        case QAbstractSlider::SliderPageStepAdd: m_browser->HorizontalScroll(cur + page - 5); break;
        case QAbstractSlider::SliderMove: m_browser->HorizontalScroll(m_hbar->sliderPosition()); break;
        default: break;
        }
    });
}

QSize CAttrBrowserWidget::ClientSize() const
{
    // Uses the size hints, not the current geometry, because resizeEvent places the bars from this
    // result. Room for both bars is reserved even while they are disabled, so the client area does
    // not change when scrolling becomes possible.
    return QSize(std::max(0, width() - m_vbar->sizeHint().width()), std::max(0, height() - m_hbar->sizeHint().height()));
}

void CAttrBrowserWidget::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // The image covers only the client area. This fill paints the rest, such as the corner between
    // the two bars.
    p.fillRect(rect(), palette().window());
    if (m_browser) p.drawImage(0, 0, m_browser->GetTarget());
}

void CAttrBrowserWidget::resizeEvent(QResizeEvent*)
{
    if (!m_browser) return;
    const QSize c = ClientSize();
    // The bars are placed before OnResize, which recalculates their ranges and redraws the table
    // for the new client size.
    m_vbar->setGeometry(c.width(), 0, width() - c.width(), c.height());
    m_hbar->setGeometry(0, c.height(), c.width(), height() - c.height());
    m_browser->OnResize();
}

void CAttrBrowserWidget::mouseMoveEvent(QMouseEvent* e)
{
    if (!m_browser) return;
    m_browser->OnMouseMove(e->position().toPoint(), e->buttons() & Qt::LeftButton);
}

void CAttrBrowserWidget::mousePressEvent(QMouseEvent* e)
{
    if (!m_browser) return;
    if (e->button() == Qt::LeftButton) m_browser->OnLeftDown(e->position().toPoint(), e->modifiers());
    // A right press commits the open editors (the context menu follows).
    else if (e->button() == Qt::RightButton) m_browser->EndEdit(CAttrBrowser::HIT_NONE, -1, -1, false);
}

void CAttrBrowserWidget::contextMenuEvent(QContextMenuEvent* e)
{
    if (m_browser) m_browser->OnContextMenu(e->pos(), e->globalPos());
}

void CAttrBrowserWidget::mouseReleaseEvent(QMouseEvent* e)
{
    if (!m_browser) return;
    if (e->button() == Qt::LeftButton) m_browser->OnLeftUp(e->position().toPoint());
}

void CAttrBrowserWidget::wheelEvent(QWheelEvent* e)
{
    if (!m_browser) return;
    m_browser->OnWheel(e->angleDelta().y(), e->modifiers(), e->position().toPoint());
    e->accept();
}

void CAttrBrowserWidget::keyPressEvent(QKeyEvent* e)
{
    // A key the browser does not take goes to the base class, which lets the parent widget see it.
    if (!m_browser || !m_browser->OnKeyDown(e->key(), e->modifiers())) QWidget::keyPressEvent(e);
}

void CAttrBrowserWidget::leaveEvent(QEvent*)
{
    if (m_browser) m_browser->OnMouseLeave();
}

bool CAttrBrowserWidget::event(QEvent* e) { return QWidget::event(e); }

// ---- Window ----------------------------------------------------------------------------------

bool CAttrBrowser::CreateFrameWindow(QWidget* parent)
{
    // The parent owns the widget, and the widget owns its scroll bars and the cell button, so Qt's
    // object tree deletes them.
    m_widget = new CAttrBrowserWidget(this, parent);
    m_widget->setObjectName(u"BrowserControl"_s);
    AttachFrameWidget(m_widget);
    {
        auto* button = new QToolButton(m_widget);
        button->setObjectName(u"2"_s);
        // A click on the button must not take the keyboard focus away from the widget that has it.
        button->setFocusPolicy(Qt::NoFocus);
        button->hide();
        QObject::connect(button, &QToolButton::clicked, m_widget, [this] { OnCellButton(); });
        m_cellButton = button;
    }
    SetName(m_name);
    // The top row must be known before the column positions are calculated, because that step ends
    // in a row layout which starts at the top row.
    EnsureTopRow();
    UpdateClientMetrics();
    RecalcColumnPositions();
    DrawTable();
    UpdateWindowFromTarget();
    return true;
}

void CAttrBrowser::FullRedraw()
{
    DrawTable();
    UpdateWindowFromTarget();
}

void CAttrBrowser::UpdateWindowFromTarget()
{
    // Only schedules a repaint. Several calls before the next paint event merge into one copy of
    // the image.
    if (m_widget) m_widget->update();
}

void CAttrBrowser::OnResize()
{
    if (!m_widget) return;
    const QSize c = m_widget->ClientSize();
    // An empty client area keeps the former metrics and image, since nothing could be drawn into
    // it.
    if (c.isEmpty()) return;
    UpdateClientMetrics();
    RecalcColumnPositions();
    DrawTable();
    UpdateWindowFromTarget();
}

// Draws the table into another renderer, for example for paper output, by borrowing the same cell
// and header code. View position, zoom, target scale and visible row count are replaced for the
// call and put back at the end. It refuses to run inside another drawing, since both would change
// the same fields.
void CAttrBrowser::DrawIntoTarget(const RECT& rect, CVectorRenderer* renderer, double x, double y, double zoom,
                                  double realScale)
{
    CAttrBrowserSettings* s = GetSettings();
    auto* gdi = dynamic_cast<CVectorRendererGDIPlus*>(renderer);
    QPainter* p = gdi ? gdi->GetPainter() : nullptr;
    if (!s || !m_layer || !p || !(zoom > 0) || m_drawing) return;
    // Must be calculated before m_viewScale is replaced: the scroll offset is in screen
    // millimetres at the window's zoom. No control column is added, because the row marks are not
    // printed.
    const double x0 = -m_horScroll / Zoom();
    const double sx = m_viewX, sy = m_viewY, sz = m_viewScale, sr = m_realScale;
    const double st = m_settings->TargetScale;
    const int visible = m_visibleRows;
    m_viewX = x;
    m_viewY = y;
    m_viewScale = zoom;
    m_realScale = realScale;
    // Scales the target scale by the ratio of the real resolution to the nominal one. With 96 DPI
    // and a real scale of 7559 pixels per metre, about 192 per inch, it doubles.
    if (realScale > 0 && m_settings->TargetDPI > 0)
        m_settings->TargetScale = st / (m_settings->TargetDPI / (realScale * 0.0254));
    // An empty or inverted rectangle stands for the whole target. RECT excludes its right and
    // bottom edges while QRect's corner constructor includes them, hence the minus one.
    const bool whole = rect.right <= rect.left || rect.bottom <= rect.top;
    const QRect target = whole ? QRect(0, 0, renderer->GetTargetWidth(), renderer->GetTargetHeight())
                               : QRect(QPoint(rect.left, rect.top), QPoint(rect.right - 1, rect.bottom - 1));
    // Target pixels of the table's layout millimetres: (x, y) is the table point at the
    // target's top-left corner, in metres of the table's paper.
    const double k = Zoom() * Dpi() / 25.4;
    // The vertical axis of the paper points up, so y enters with the opposite sign to x. At 4000
    // pixels per metre, x = 0.02 and y = -0.05 move the origin to (-80, -200).
    const double originX = -x * zoom, originY = y * zoom;
    const double bottomMm = (target.bottom() + 1 - originY) / k;
    // Rows are counted from the table's top to the bottom of the target, with one more for a row
    // that is cut off. With 100 mm down to the bottom, 7 mm of header and offset and rows of 5 mm,
    // 93 / 5 gives 18, plus 1 is 19.
    m_visibleRows = std::max(0, int((bottomMm - s->m_headerHeight - s->m_offsetFromHeader) / s->m_rowHeight) + 1);
    p->save();
    p->setClipRect(target, Qt::IntersectClip);
    p->translate(originX, originY);
    // While printing, the row count is not corrected, and the selection, sort arrows and corner
    // are left out.
    m_printing = true;
    m_drawing = true;
    DrawCells(*p, x0);
    DrawHeader(*p, x0);
    m_drawing = false;
    m_printing = false;
    p->restore();
    m_layer->EndReadMode();
    m_visibleRows = visible;
    m_viewX = sx;
    m_viewY = sy;
    m_viewScale = sz;
    m_realScale = sr;
    m_settings->TargetScale = st;
}

// ---- Layout ----------------------------------------------------------------------------------

QFont CAttrBrowser::MakeFont(const CAttrBrowserSettings::FontStyle& style) const
{
    QFont f(plat::MapFontFamily(style.faceName));
    // The size in points at the table's zoom, as pixels at the target DPI.
    f.setPixelSize(std::max(1, int(std::lround(style.size / 72.0 * Dpi() * Zoom()))));
    f.setBold(style.style & 1);
    f.setItalic(style.style & 2);
    f.setUnderline(style.style & 4);
    f.setStrikeOut(style.style & 8);
    return f;
}

// Works out the area left for data, in screen millimetres: the width without the control column
// and the height without the header band. It reads sizes set by RecalcFontMetrics, so after a zoom
// it has to run second.
void CAttrBrowser::UpdateClientMetrics()
{
    CAttrBrowserSettings* s = GetSettings();
    if (!s || !m_widget) return;
    const QSize c = m_widget->ClientSize();
    const double z = Zoom();
    m_visibleWidth = ToScreenMm(c.width()) - s->m_cellControlSize * z;
    m_visibleHeight = ToScreenMm(c.height()) - (s->m_offsetFromHeader + s->m_headerHeight) * z;
    // A new QImage holds undefined pixels, so each change of size must be followed by DrawTable,
    // which fills the image first.
    if (m_internalBitmap.size() != c && !c.isEmpty())
        m_internalBitmap = QImage(c, QImage::Format_ARGB32_Premultiplied);
}

// Measures the fonts at the current zoom and divides the zoom out again, giving sizes in layout
// millimetres. Since fonts are rounded to whole pixels, the results differ slightly between zoom
// levels, and this must run again after each zoom change.
void CAttrBrowser::RecalcFontMetrics()
{
    CAttrBrowserSettings* s = GetSettings();
    if (!s) return;
    const double z = Zoom();
    // Fifty digits are measured together and averaged, which spreads the rounding of a single
    // glyph's width.
    const QString zeros(50, u'0');
    auto measure = [&](const CAttrBrowserSettings::FontStyle& style, float& charWidth, float& height) {
        QFontMetricsF m(MakeFont(style));
        charWidth = float(m.horizontalAdvance(zeros) / (Dpi() * 50 * z / 25.4));
        height = float(m.height() / (z * Dpi() / 25.4));
    };
    measure(s->m_headerFont, m_headerCharWidth, m_headerTextHeight);
    measure(s->m_tableFont, m_tableCharWidth, m_tableTextHeight);
    // The control column holds two square marks with three gaps. With a gap of 1 and a text height
    // of 4 it is 3 + 8 = 11 mm wide.
    s->m_cellControlSize = 3 * s->m_cellControlField + 2 * std::max(m_headerTextHeight, m_tableTextHeight);
    s->m_headerHeight = s->m_headerUpField + m_headerTextHeight + s->m_headerDownField;
    s->m_rowHeight = s->m_cellUpField + m_tableTextHeight + s->m_cellDownField;
    for (auto& f : s->m_fields)
        if (f->width == -1) {
            const int t = std::clamp(f->columnType, 0, 9);
            f->width = float(std::trunc(100 * (CAttrBrowserSettings::kDefaultFieldWidths[t] * m_tableCharWidth +
                                               f->leftField + f->rightField)) / 100);
        }
}

// Builds the right edge of each column in screen millimetres, measured from the table's left side
// before scrolling, for HitTest to search. It then sets up the horizontal bar and ends with a row
// layout. ScrollRows calls back here when the row count changes, but its layout branch leaves the
// count alone, so the two do not loop.
void CAttrBrowser::RecalcColumnPositions()
{
    CAttrBrowserSettings* s = GetSettings();
    if (!s || s->m_fields.empty()) return;
    const double z = Zoom();
    double sum = 0;
    for (auto& f : s->m_fields) sum += std::max(0.0f, f->width);
    // The extra 2 mm keep the last column's edge clear of the end of the scrolled width.
    m_tableWidth = (s->m_cellControlSize + sum) * z + 2;
    m_rightEdges.resize(s->m_fields.size());
    double edge = s->m_cellControlSize * z;
    for (size_t i = 0; i < s->m_fields.size(); ++i) {
        // A column with zero or negative width gets the same edge as its left neighbour, so the
        // indexes still match the settings' field list.
        edge += std::max(0.0f, s->m_fields[i]->width) * z;
        m_rightEdges[i] = edge;
    }
    if (m_tableWidth > m_visibleWidth) {
        m_horScroll = std::min(m_horScroll, m_tableWidth);
        if (m_widget) {
            m_widget->m_syncing = true;
            m_widget->m_hbar->setEnabled(true);
            m_widget->m_hbar->setRange(0, int(m_tableWidth));
            m_widget->m_hbar->setPageStep(int(m_visibleWidth));
            m_widget->m_hbar->setValue(int(m_horScroll));
            m_widget->m_syncing = false;
        }
        m_hScrollActive = true;
    } else {
        // During a column drag the scroll offset is kept even if the table now fits, otherwise the
        // columns would jump under the pointer.
        if (m_mode == 0) m_horScroll = 0;
        if (m_widget) {
            m_widget->m_syncing = true;
            m_widget->m_hbar->setValue(0);
            m_widget->m_hbar->setEnabled(false);
            m_widget->m_syncing = false;
        }
        m_hScrollActive = false;
    }
    ScrollRows(SCROLL_LAYOUT, 0, true);
}

void CAttrBrowser::EnsureTopRow()
{
    // The hovered row and the anchor of a Shift selection are row positions that may no longer
    // exist, so both are forgotten. The top row itself is kept if one is set.
    m_hoveredRow = -1;
    m_anchorRow = -1;
    if (m_topRow == -1) {
        CBrowserIterator c(this);
        m_topRow = c.GetPosition();
        m_topOrdinal = 0;
    }
}

// ---- Scrolling -------------------------------------------------------------------------------

void CAttrBrowser::ScrollRows(int code, int position, bool redraw)
{
    m_hoveredRow = -1;
    CAttrBrowserSettings* s = GetSettings();
    // Except for a layout, nothing scrolls when all rows fit. In a drag even the layout is skipped
    // if there are rows, so callers that change the columns have to draw for themselves.
    if (!s || m_mode != 0 || m_rowCount == 0 || (!m_vScrollActive && code != SCROLL_LAYOUT)) {
        if (code == SCROLL_LAYOUT && s && m_rowCount == 0) {
            m_visibleRows = s->m_rowHeight > 0 ? int(m_visibleHeight / (Zoom() * s->m_rowHeight) + 1) : 0;
            m_vScrollActive = false;
            if (m_widget) {
                m_widget->m_syncing = true;
                m_widget->m_vbar->setValue(0);
                m_widget->m_vbar->setEnabled(false);
                m_widget->m_syncing = false;
            }
            if (redraw) {
                DrawTable();
                UpdateWindowFromTarget();
            }
        }
        return;
    }
    // The steps below may change the estimated count, and the comparison at the end decides
    // whether the layout must follow.
    const int oldCount = m_rowCount;
    auto setBar = [&](int value, bool toMax) {
        if (!m_widget) return;
        m_widget->m_syncing = true;
        m_widget->m_vbar->setValue(toMax ? m_widget->m_vbar->maximum() : value);
        m_widget->m_syncing = false;
    };
    // If the stored top row can no longer be found, the view starts again at the first row.
    CBrowserIterator c(this, m_topRow);
    if (c.IsEnd()) {
        m_topOrdinal = 0;
        c.First();
        if (c.IsEnd()) return;
    }
    if (code == SCROLL_LAYOUT) {
        // Counts a partly visible last row too: 93 mm of height with rows of 5 mm gives 19.
        m_visibleRows = s->m_rowHeight > 0 ? int(m_visibleHeight / (Zoom() * s->m_rowHeight) + 1) : 0;
        // A table with exactly as many rows as are visible still scrolls, because its last row may
        // be cut off.
        if (m_rowCount < m_visibleRows) {
            m_vScrollActive = false;
            if (m_widget) {
                m_widget->m_syncing = true;
                m_widget->m_vbar->setValue(0);
                m_widget->m_vbar->setEnabled(false);
                m_widget->m_syncing = false;
            }
            c.First();
            m_topOrdinal = 0;
        } else if (m_visibleRows >= 1) {
            m_vScrollActive = true;
            if (m_widget) {
                m_widget->m_syncing = true;
                m_widget->m_vbar->setEnabled(true);
                // The old value is read before setRange, which may change it, and is then set
                // again within the new count.
                const int pos = std::min(m_widget->m_vbar->value(), m_rowCount);
                // The page sits inside Qt's range: maximum = count + visible - page.
                m_widget->m_vbar->setRange(0, m_rowCount);
                m_widget->m_vbar->setPageStep(m_visibleRows);
                m_widget->m_vbar->setValue(pos);
                m_widget->m_syncing = false;
            }
        }
    } else {
        int d = 0, m = 0;
        bool move = true;
        switch (code) {
        case SCROLL_LINE_UP: d = -1; break;
        case SCROLL_LINE_DOWN: d = 1; break;
        case SCROLL_PAGE_UP: d = -m_visibleRows; break;
        case SCROLL_PAGE_DOWN: d = m_visibleRows; break;
        case SCROLL_TRACK: d = position - (m_widget ? m_topOrdinal : m_topOrdinal); break;
        case SCROLL_TOP:
            m_topOrdinal = 0;
            // The jump to the top or bottom makes no move, so m stays 0 and differs from d. That
            // sends it into the branches for a reached end.
            d = -1;
            move = false;
            break;
        case SCROLL_BOTTOM:
            d = 1;
            move = false;
            break;
        default: return;
        }
        const int64_t oldTop = c.GetPosition();
        if (move) m = c.Move(d);
        if (c.IsEnd()) {
            // Moved off the rows: back to where the walk ended.
            c.MoveTo(oldTop, true);
            c.Move(m);
        }
        m_topOrdinal += m;
        if (m == d) {
            // The step succeeded, so the row exists even if its ordinal lies beyond the estimate.
            // Reaching ordinal 103 with a count of 100 raises the count to 104.
            if (m_topOrdinal >= m_rowCount) m_rowCount = m_topOrdinal + 1;
            setBar(m_topOrdinal, false);
        } else if (d < 0) {
            // The first row was reached while the ordinal was not yet 0, so the estimate was off
            // by the remainder. With a count of 100 and ordinal 12, a page up that stops after 9
            // rows leaves 3, and the count becomes 97.
            if (m_topOrdinal != 0) {
                m_rowCount -= m_topOrdinal;
                m_topOrdinal = 0;
            }
            c.First();
            setBar(0, false);
        } else {
            if (code == SCROLL_LINE_DOWN) {
                c.Last();
                m_topOrdinal = m_rowCount - 1;
            } else {
                // Tests whether the end of the table was already near the old top row. Two rows
                // fewer than visible are walked, which leaves out the cut-off row. If the walk
                // falls short, the view keeps the row the partial move reached and does not jump
                // to the last page.
                CBrowserIterator w(this, oldTop);
                const int need = m_visibleRows - 2;
                const int walked = need > 0 ? w.Move(need) : 0;
                if (w.IsEnd() || walked < need) {
                    c.MoveTo(oldTop, true);
                    m_topOrdinal -= m;
                    m_topOrdinal += c.Move(m);
                } else {
                    c.Last();
                    m_topOrdinal = m_rowCount - 1;
                    // Steps back five rows from the last one, so that up to six rows are shown at
                    // the bottom. With a count of 1000 the top ordinal goes from 999 to 994. A
                    // shorter table stops at its first row.
                    for (int i = 0; i < 5; ++i) {
                        const int64_t here = c.GetPosition();
                        c.Prev();
                        if (c.IsEnd()) {
                            c.MoveTo(here, true);
                            break;
                        }
                        --m_topOrdinal;
                    }
                }
            }
            setBar(0, true);
        }
    }
    // Stored before the layout below, which starts its own iterator from this row.
    m_topRow = c.GetPosition();
    if (m_rowCount != oldCount) RecalcColumnPositions();
    if (redraw) {
        DrawTable();
        UpdateWindowFromTarget();
    }
}

void CAttrBrowser::HorizontalScroll(double position)
{
    if (!GetSettings() || m_mode != 0) return;
    // The view may go 5 mm past the table's end: a table of 300 mm in a visible width of 200
    // scrolls up to 105.
    position = std::clamp(position, 0.0, std::max(0.0, m_tableWidth - m_visibleWidth + 5));
    m_horScroll = position;
    if (m_widget) {
        m_widget->m_syncing = true;
        m_widget->m_hbar->setValue(int(position));
        m_widget->m_syncing = false;
    }
    DrawTable();
    UpdateWindowFromTarget();
}

void CAttrBrowser::SetZoomPercent(int percent)
{
    // The view scale is in pixels per metre. At 96 DPI, 100 percent is 96 * 1000 / 25.4, about
    // 3780.
    m_viewScale = Dpi() * 1000.0 * percent / 100 / 25.4;
    RecalcFontMetrics();
    UpdateClientMetrics();
    RecalcColumnPositions();
    DrawTable();
    UpdateWindowFromTarget();
}

namespace {
int RunZoomMenu(QMenu& menu, QPoint at)
{
    QAction* chosen = menu.exec(at);
    // Zero means the menu was dismissed, and OnZoomMenu then leaves the zoom as it is.
    return chosen ? chosen->data().toInt() : 0;
}
}  // namespace

// A replaceable pointer, so the menu can be answered without opening it on the screen.
int (*CAttrBrowser::sm_runZoomMenu)(QMenu&, QPoint) = RunZoomMenu;

void CAttrBrowser::OnZoomMenu()
{
    QMenu menu(m_widget);
    for (int p : {50, 100, 200}) menu.addAction(u"%1%"_s.arg(p))->setData(p);
    const int chosen = sm_runZoomMenu ? sm_runZoomMenu(menu, QCursor::pos()) : 0;
    if (chosen == 50 || chosen == 100 || chosen == 200) SetZoomPercent(chosen);
}

LRESULT CAttrBrowser::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // The low 16 bits of wParam hold the command number. Other messages go first to the cell
    // editors and then to the frame class.
    if (message == kWmCommand && (wParam & 0xFFFF) == 40330) {
        OnZoomMenu();
        return 0;
    }
    LRESULT result = 0;
    if (HandleEditorMessage(message, wParam, lParam, result)) return result;
    return CGisFrame::WindowProc(message, wParam, lParam);
}

// ---- Drawing ---------------------------------------------------------------------------------

void CAttrBrowser::DrawTable()
{
    CAttrBrowserSettings* s = GetSettings();
    if (!s || !m_layer || m_internalBitmap.isNull()) return;
    if (CanDrawFramesNow()) m_redrawPending = false;
    // A walk that corrects the row count lays the table out again, which asks for a drawing:
    // that drawing follows this one.
    if (m_drawing) {
        m_redrawAgain = true;
        return;
    }
    m_drawing = true;
    // A corrected row count changes the layout, so the pass is repeated with the new values. The
    // limit of three stops an endless repeat if the count keeps changing.
    for (int pass = 0; pass < 3; ++pass) {
        m_redrawAgain = false;
        QPainter p(&m_internalBitmap);
        p.fillRect(m_internalBitmap.rect(), Argb(s->m_backgroundColor));
        const double x0 = s->m_cellControlSize - m_horScroll / Zoom();
        DrawCells(p, x0);
        DrawHeader(p, x0);
        DrawRowMarks(p);
        // The painter is closed here because a QImage can have only one active painter, and the
        // next pass opens another.
        p.end();
        if (!m_redrawAgain) break;
    }
    m_drawing = false;
    // Plugins are called after the passes, so they draw over the finished table and are called
    // once per drawing.
    if (m_gisMain) {
        RECT r{0, 0, m_internalBitmap.width(), m_internalBitmap.height()};
        for (int i = 0; i < m_gisMain->PluginCount(); ++i)
            if (CPluginInfo2* pl = m_gisMain->PluginGet(i)) pl->OnGisFrameDraw(r, TYPE_ATTR_BROWSER, this, 1, nullptr);
    }
    m_layer->EndReadMode();
    UpdateDependentFrames();
}

void CAttrBrowser::DrawHeader(QPainter& p, double x0)
{
    CAttrBrowserSettings* s = GetSettings();
    const double k = Zoom() * Dpi() / 25.4;  // layout mm to pixels
    auto px = [&](double v) { return v * k; };
    const double hh = s->m_headerHeight;
    p.setFont(MakeFont(s->m_headerFont));
    const QPen border(Argb(s->m_linesColor), std::max(1.0, px(s->m_headerLineWidth)));
    double x = x0;
    for (auto& f : s->m_fields) {
        const double w = f->width;
        if (w > 0) {
            const QRectF cell(px(x), 0, px(w), px(hh));
            p.fillRect(cell, Argb(s->m_headerBgColor));
            const QRectF box(px(x + f->leftField), px(s->m_headerUpField + 0.3), px(w - f->leftField - f->rightField),
                             px(hh - s->m_headerDownField - s->m_headerUpField - 0.3));
            p.setPen(Argb(s->m_headerFont.color));
            const double tw = p.fontMetrics().horizontalAdvance(f->header);
            // A title that is too wide is set left, so that its beginning stays readable.
            p.drawText(box, (tw < box.width() ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignTop | Qt::TextSingleLine,
                       f->header);
            if (!m_printing && (f->sortDirection == 1 || f->sortDirection == 2)) {
                QFont g(plat::SymbolGlyphFamily());
                g.setPixelSize(p.font().pixelSize());
                g.setBold(true);
                p.save();
                p.setFont(g);
                p.setPen(QColor(0xFF, 0, 0));
                const QString glyph = plat::MapSymbolText(u"Wingdings"_s, QString(QChar(f->sortDirection == 1 ? 0xF1 : 0xF2)));
                p.drawText(QRectF(px(x), 0, px(w), px(hh)), Qt::AlignRight | Qt::AlignVCenter, glyph);
                p.restore();
            }
            if (s->m_drawHeaderBorder) {
                p.setPen(border);
                p.drawRect(cell);
            }
        }
        // A hidden column takes no room, in step with the edges that HitTest uses.
        x += std::max(0.0, w);
    }
    if (m_printing) return;
    // Drawn after the titles, because columns scrolled to the left reach into this corner.
    const QRectF corner(0, 0, px(s->m_cellControlSize), px(hh));
    p.fillRect(corner, Argb(s->m_headerBgColor));
    if (s->m_drawHeaderBorder) {
        p.setPen(border);
        p.drawRect(corner);
    }
    const QImage& pictures = MarkPictures();
    if (!pictures.isNull()) {
        const double lw = s->m_headerLineWidth;
        const double side = std::min(double(s->m_cellControlSize), hh) - 2 * lw;
        if (side > 0) {
            const QRectF square(px((s->m_cellControlSize - side) / 2), px((hh - side) / 2), px(side), px(side));
            p.drawImage(square, pictures, m_cornerHover ? QRect(96, 0, 32, 32) : QRect(64, 32, 32, 32));
        }
    }
}

// Draws the visible rows from the top row down. A failing column expression ends it before any
// cell is drawn, leaving the header and marks on the plain background. Otherwise it loads the rows
// together, then formats and paints each cell.
void CAttrBrowser::DrawCells(QPainter& p, double x0)
{
    CAttrBrowserSettings* s = GetSettings();
    const double k = Zoom() * Dpi() / 25.4;
    auto px = [&](double v) { return v * k; };
    // The walk corrects the estimated row count (not while printing).
    if (!m_printing) {
        CBrowserIterator c(this, m_topRow);
        int n = 0;
        while (!c.IsEnd() && n < m_visibleRows) {
            ++n;
            c.Next();
        }
        // Corrects the count when more rows exist than estimated, or when the walk ended early.
        // With top ordinal 90, count 100 and 20 visible rows, finding 20 raises the count to 110,
        // and finding 6 lowers it to 96. Finding exactly 10 changes nothing.
        if (m_topOrdinal + n >= m_rowCount + 1 || (n < m_rowCount - m_topOrdinal && n < m_visibleRows)) {
            m_rowCount = m_topOrdinal + n;
            RecalcColumnPositions();
        }
    }
    for (auto& f : s->m_fields)
        if (CreateParseDataForColumn(*f) != 0) {
            FreeParseData();
            return;
        }
    LoadScreenRows();
    p.setFont(MakeFont(s->m_tableFont));
    const QPen border(Argb(s->m_linesColor), std::max(1.0, px(s->m_tableLineWidth)));
    const double rh = s->m_rowHeight;
    const double y0 = s->m_offsetFromHeader + s->m_headerHeight;
    CBrowserIterator c(this, m_topRow);
    for (int r = 0; r < m_visibleRows && !c.IsEnd(); ++r, c.Next()) {
        const int o = m_topOrdinal + r;
        const bool selected = !m_printing && c.IsSelected();
        double x = x0;
        for (size_t ci = 0; ci < s->m_fields.size(); ++ci) {
            auto& f = *s->m_fields[ci];
            const double w = std::max(0.0f, f.width);
            if (w <= 0) continue;
            const QRectF cell(px(x), px(y0 + r * rh), px(w), px(rh));
            const QRectF box(px(x + f.leftField), px(y0 + r * rh + s->m_cellUpField + 0.3),
                             px(w - f.leftField - f.rightField), px(rh - s->m_cellUpField - s->m_cellDownField - 0.3));
            x += w;
            bool isNull = false;
            QString text;
            // Asks for no more characters than the column can hold, judged by the width of a
            // digit, plus one. A 20 mm column with digits of 2 mm gets 11.
            const int maxChars = m_tableCharWidth > 0 ? int(w / m_tableCharWidth) + 1 : kMaxCellText;
            CGisError* e = c.GetValueString(int(ci), isNull, text, &f.format, maxChars);
            // The stripe follows the row's ordinal, not its place on the screen, so the colours
            // move with the rows while scrolling.
            uint32_t fill = (o % 2 == 0) ? s->m_evenRowsColor : s->m_oddRowsColor;
            if (selected) fill = s->m_selectionColor;
            // The window's image is already filled with the background colour, so an equal fill is
            // skipped there. A print target has no such fill and gets each cell painted.
            if (m_printing || fill != s->m_backgroundColor) p.fillRect(cell, Argb(fill));
            p.setPen(Argb(s->m_tableFont.color));
            // A cell whose value fails to load shows neither text nor NULL, only its fill and
            // borders.
            if (!e && isNull) {
                p.fillRect(cell, Argb(s->m_nullColor));
                p.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, u"NULL"_s);
            } else if (!e) {
                text = CellDisplayText(text);
                Qt::Alignment a = Qt::AlignLeft;
                // Only a text that fits is centred or set right; a left one is not measured.
                if ((f.align == 1 || f.align == 2) && p.fontMetrics().horizontalAdvance(text) < box.width())
                    a = f.align == 1 ? Qt::AlignHCenter : Qt::AlignRight;
                p.drawText(box, a | Qt::AlignTop | Qt::TextSingleLine, text);
            }
            if (s->m_drawCellBorder) {
                p.setPen(border);
                p.drawRect(cell);
            }
            if (s->m_drawTextBorder) {
                p.setPen(border);
                p.drawRect(box);
            }
        }
    }
    FreeParseData();
}

// Collects which parts of a row the visible columns need, so that LoadScreenRows does not read
// geometry for a table showing plain attributes. Hidden columns add nothing, and the identifier
// column needs no loading.
int CAttrBrowser::ScreenRowParts()
{
    CAttrBrowserSettings* s = GetSettings();
    int parts = 0;
    for (const auto& f : s->m_fields) {
        if (f->width <= 0) continue;
        const int c = f->columnNumber;
        if (c == -1) {
            // An expression that was not parsed cannot tell what it reads, so both parts are
            // requested.
            if (!f->parsedExpression) {
                parts |= CVectorLoader::LOAD_MAP | CVectorLoader::LOAD_TAB;
                continue;
            }
            CExpressionTerm::SParseInfo info;
            f->parsedExpression->GetParseInfo(&info);
            if (info.objGeometry) parts |= CVectorLoader::LOAD_MAP;
            if (info.attrValues) parts |= CVectorLoader::LOAD_TAB;
            for (const auto& o : f->parsedExpression->m_optimize)
                if (o.column == CVectorGeoLayer::kTextColumn) parts |= CVectorLoader::LOAD_MAP;
        } else if (c == CVectorGeoLayer::kTextColumn || m_layer->GetAttrColumnType(c) == ATTRTYPE_GEOOBJ) {
            parts |= CVectorLoader::LOAD_MAP;
        } else if (c != CVectorGeoLayer::kUidColumn) {
            parts |= CVectorLoader::LOAD_TAB;
        }
    }
    return parts;
}

// Reads the visible rows in one batch before the cells ask for them one by one. It only prepares
// data: without a loader or needed parts it returns, and the cells are read singly.
void CAttrBrowser::LoadScreenRows()
{
    // Query rows are read through their own layer.
    if (!m_layer || m_visibleRows <= 0 || dynamic_cast<CVectorQueryLayer*>(m_layer)) return;
    CVectorLoader* loader = LayerBatchLoader(m_layer);
    if (!loader) return;
    const int parts = ScreenRowParts();
    if (!parts) return;
    std::vector<CVectorObjIndex*> rows;
    rows.reserve(size_t(m_visibleRows));
    CBrowserIterator c(this, m_topRow);
    for (int r = 0; r < m_visibleRows && !c.IsEnd(); ++r, c.Next())
        if (CVectorObjIndex* e = c.GetEntry()) rows.push_back(e);
    // A row that fails here fails again when its cells are read, which reports it.
    loader->LoadEntriesTogether(m_layer, rows.data(), rows.size(), parts);
}

const QImage& CAttrBrowser::MarkPictures()
{
    // One picture strip for every table window, taken from the resource module once found.
    static QImage pictures;
    // An image that was not found stays null, so the search is made again at the next call.
    // Callers check for null and draw simple shapes instead.
    if (pictures.isNull()) {
        const CResourceModule* m = CGisMain::GetResourceInstance();
        if (!m) m = CResourceModule::GetDefault();
        const res::ImageEntry* e = m ? m->FindImage(res::RK_BITMAP, 11318) : nullptr;
        if (e && e->png) pictures.loadFromData(e->png, int(e->size), "PNG");
    }
    return pictures;
}

QString CAttrBrowser::CellDisplayText(const QString& text)
{
    return text.size() > kMaxCellText ? text.left(kMaxCellText) + u"..."_s : text;
}

void CAttrBrowser::DrawRowMarks(QPainter& p)
{
    CAttrBrowserSettings* s = GetSettings();
    const double k = Zoom() * Dpi() / 25.4;
    auto px = [&](double v) { return v * k; };
    const double rh = s->m_rowHeight;
    const double y0 = s->m_offsetFromHeader + s->m_headerHeight;
    // The side equals the table font's text height, so two marks and their gaps fit the control
    // column as RecalcFontMetrics sized it.
    const double side = rh - s->m_cellUpField - s->m_cellDownField;
    p.setFont(MakeFont(s->m_tableFont));
    const QImage& pictures = MarkPictures();
    CBrowserIterator c(this, m_topRow);
    for (int r = 0; r < m_visibleRows && !c.IsEnd(); ++r, c.Next()) {
        const int o = m_topOrdinal + r;
        const double y = y0 + r * rh;
        const QRectF cell(0, px(y), px(s->m_cellControlSize), px(rh));
        p.fillRect(cell, Argb(o % 2 == 0 ? s->m_evenRowsColor : s->m_oddRowsColor));
        if (s->m_drawCellBorder) {
            p.setPen(QPen(Argb(s->m_linesColor), 1));
            p.drawRect(cell);
        }
        // State mark: a filled square when selected, a hover square otherwise.
        const QRectF mark(px(s->m_cellControlField), px(y + s->m_cellUpField), px(side), px(side));
        const bool sel = c.IsSelected();
        const bool hover = c.GetPosition() == m_hoveredRow;
        const QRectF geo(px(2 * s->m_cellControlField + side), px(y + s->m_cellUpField), px(side), px(side));
        if (!pictures.isNull()) {
            // The strip is made of 32-pixel tiles: the right column of the pair is for hover and
            // the lower row for selected rows. The empty tile also serves for a row without
            // geometry.
            const QRect state = sel ? (hover ? QRect(32, 32, 32, 32) : QRect(0, 32, 32, 32))
                                    : (hover ? QRect(32, 0, 32, 32) : QRect(0, 0, 32, 32));
            p.drawImage(mark, pictures, state);
            p.drawImage(geo, pictures, c.HasGeometry() ? QRect(64, 0, 32, 32) : QRect(0, 0, 32, 32));
            continue;
        }
        p.setPen(QPen(Qt::black, 1));
        if (sel) p.fillRect(mark, Argb(s->m_selectionColor));
        else if (hover) p.fillRect(mark, QColor(0xE0, 0xE0, 0xE0));
        p.drawRect(mark);
        if (sel) p.drawText(mark, Qt::AlignCenter, u"*"_s);
        // Geometry mark.
        p.setPen(QPen(Argb(s->m_linesColor), 1));
        p.drawRect(geo);
        if (c.HasGeometry()) {
            p.setPen(Argb(s->m_tableFont.color));
            p.drawText(geo, Qt::AlignCenter, u"O"_s);
        }
    }
}

// ---- Hit testing and the mouse ---------------------------------------------------------------

CAttrBrowser::SHit CAttrBrowser::HitTest(double x, double y, bool setCursor)
{
    SHit hit;
    CAttrBrowserSettings* s = GetSettings();
    auto cursor = [&](Qt::CursorShape shape) {
        if (setCursor && m_widget) m_widget->setCursor(shape);
    };
    if (!s || !m_layer) return hit;
    const double z = Zoom();
    const double ctl = s->m_cellControlSize * z, hh = s->m_headerHeight * z;
    // Undoes the horizontal scroll, giving the coordinate in which the right edges are stored.
    const double X = m_horScroll + x;
    if (x > 0 && x < ctl && y <= hh) {
        hit.code = HIT_CORNER;
        cursor(Qt::ArrowCursor);
        return hit;
    }
    if (x > ctl && y <= hh) {
        // Edges are tested before titles, since the 1 mm around an edge belongs to a title as
        // well. A hidden column shares its edge with its left neighbour, which is found first.
        for (size_t i = 0; i < m_rightEdges.size(); ++i)
            if (std::fabs(m_rightEdges[i] - X) <= 1.0) {
                hit.code = HIT_EDGE;
                hit.column = int(i);
                cursor(Qt::SizeHorCursor);
                return hit;
            }
        for (size_t i = 0; i < m_rightEdges.size(); ++i)
            if (m_rightEdges[i] > X) {
                hit.code = HIT_HEADER;
                hit.column = int(i);
                cursor(Qt::PointingHandCursor);
                if (setCursor && m_widget) {
                    const auto& f = *s->m_fields[i];
                    QString tip;
                    try {
                        tip = CDataConverter::GetDataTypeName(f.columnType);
                    } catch (const std::exception&) {
                        // The object column has no data type name.
                    }
                    if (f.columnNumber >= 0) {
                        const QString d = m_layer->GetAttrColumnDescription(f.columnNumber);
                        if (!d.isEmpty()) tip += u"\n"_s + d;
                    }
                    m_widget->setToolTip(tip);
                }
                return hit;
            }
    }
    const double band = (s->m_offsetFromHeader + s->m_headerHeight) * z;
    const double rh = s->m_rowHeight * z;
    if (y > band && rh > 0) {
        // With a header band of 7 mm and rows of 5 mm, y = 19 gives 12 / 5, so row 2 counted from
        // the top row.
        const int v = int((y - band) / rh);
        const int ordinal = m_topOrdinal + v;
        if (ordinal < m_rowCount && v < m_visibleRows && m_visibleHeight - v * rh > 0) {
            const double rowTop = band + v * rh;
            // Row positions cannot be calculated from ordinals, so the iterator walks down from
            // the top row. The result is -1 when the rows end first.
            auto rowCursor = [&]() -> int64_t {
                CBrowserIterator c(this, m_topRow);
                for (int i = 0; i < v && !c.IsEnd(); ++i) c.Next();
                return c.GetPosition();
            };
            if (x > ctl && y >= rowTop + s->m_cellUpField * z && y <= rowTop + rh - s->m_cellDownField * z) {
                int column = -1;
                for (size_t i = 0; i < m_rightEdges.size(); ++i)
                    if (m_rightEdges[i] > X) {
                        const auto& f = *s->m_fields[i];
                        const double left = m_rightEdges[i] - (f.width - f.leftField) * z;
                        const double right = m_rightEdges[i] - f.rightField * z;
                        // The margins beside the text belong to no column. A point there is
                        // reported as a read-only cell with column -1.
                        column = (X < left || X > right) ? -1 : int(i);
                        break;
                    }
                const int64_t row = rowCursor();
                if (row == -1) return hit;
                hit.ordinal = ordinal;
                hit.row = row;
                hit.column = column;
                // Decided before the value is read, which saves evaluating the cell at each mouse
                // move over a read-only layer or column.
                if (m_layer->m_readOnly || column == -1 || s->m_fields[size_t(column)]->readOnly) {
                    hit.code = HIT_READONLY_CELL;
                    cursor(Qt::ArrowCursor);
                    return hit;
                }
                CBrowserIterator c(this, row);
                bool isNull = true;
                QString text;
                CreateParseDataForColumn(*s->m_fields[size_t(column)]);
                CGisError* e = c.GetValueString(column, isNull, text, nullptr, -1);
                s->m_fields[size_t(column)]->parsedExpression.reset();
                // A NULL or failing cell is not reported as editable, and the test goes on below.
                if (!e && !isNull) {
                    hit.code = HIT_CELL;
                    // A text beyond the display limit is shown shortened, and the arrow replaces
                    // the text cursor there.
                    cursor(text.size() <= kMaxCellText ? Qt::IBeamCursor : Qt::ArrowCursor);
                    return hit;
                }
            }
            // The sensitive strip is as wide as a row is high, and is measured from the left side
            // of the window.
            if (x > 0 && x < rh) {
                hit.code = HIT_MARK;
                hit.ordinal = ordinal;
                hit.row = rowCursor();
                hit.column = -1;
                cursor(Qt::ArrowCursor);
                return hit;
            }
        }
    }
    // The cell test may already have filled in the row and column, so the result is emptied before
    // it is returned as no hit.
    hit = SHit();
    cursor(Qt::ArrowCursor);
    return hit;
}

void CAttrBrowser::OnMouseMove(QPoint pt, bool leftHeld)
{
    const double x = ToScreenMm(pt.x()), y = ToScreenMm(pt.y());
    m_movedRight = x > m_lastX;
    // The cursor stays as it was while a column is resized or moved.
    const SHit hit = HitTest(x, y, m_mode == 0 || m_mode == 3);
    m_hitRow = hit.row;
    UpdateCellButtons(hit);
    m_statusText = (hit.code == HIT_CELL || hit.code == HIT_MARK) ? plat::LoadResString(11331) + u" %1"_s.arg(hit.ordinal)
                                                                  : QString();
    bool drawn = false;
    const int64_t newHover = hit.code == HIT_MARK ? hit.row : -1;
    if (newHover != m_hoveredRow) {
        m_hoveredRow = newHover;
        drawn = true;
    }
    if ((hit.code == HIT_CORNER) != m_cornerHover) {
        m_cornerHover = hit.code == HIT_CORNER;
        drawn = true;
    }
    CAttrBrowserSettings* s = GetSettings();
    if (m_mode == 1) {
        if (leftHeld && s && m_hitColumn >= 0 && size_t(m_hitColumn) < s->m_fields.size()) {
            auto& f = *s->m_fields[size_t(m_hitColumn)];
            f.width = float(std::max(0.0, f.width + (x - m_resizeAnchor) / Zoom()));
            // The anchor follows the pointer only while the column has a width. With width 2 and
            // the anchor at 41, moving to 39 gives 0 and keeps 41, and moving on to 43 gives 2
            // again.
            if (f.width > 0) m_resizeAnchor = x;
            RecalcColumnPositions();
            drawn = true;
        } else if (!leftHeld) {
            // The button is no longer held although no release was handled, so the drag ends here.
            m_mode = 0;
        }
    } else if (m_mode == 2 && s) {
        if (hit.code == HIT_HEADER && hit.column != m_pressedColumn && m_pressedColumn >= 0) {
            auto moved = std::move(s->m_fields[size_t(m_pressedColumn)]);
            s->m_fields.erase(s->m_fields.begin() + m_pressedColumn);
            // After the erase, inserting at the target index puts the column exactly there in both
            // directions. Moving A in A B C D over index 2 gives B C A D.
            s->m_fields.insert(s->m_fields.begin() + hit.column, std::move(moved));
            m_pressedColumn = hit.column;
            m_hitColumn = -1;  // a release here is no longer a click on the pressed header
            RecalcColumnPositions();
            drawn = true;
        }
    }
    if (drawn) {
        DrawTable();
        UpdateWindowFromTarget();
    }
    m_lastX = x;
    m_lastY = y;
}

void CAttrBrowser::OnMouseLeave()
{
    m_statusText.clear();
    // Without a highlighted row or corner the picture would not change, so no drawing is made.
    if (m_hoveredRow == -1 && !m_cornerHover) return;
    m_hoveredRow = -1;
    m_cornerHover = false;
    DrawTable();
    UpdateWindowFromTarget();
}

void CAttrBrowser::OnLeftDown(QPoint pt, Qt::KeyboardModifiers mods)
{
    if (m_mode == 0 && m_widget) m_widget->setFocus();
    m_pressPoint = pt;
    const double x = ToScreenMm(pt.x()), y = ToScreenMm(pt.y());
    const SHit hit = HitTest(x, y, true);
    UpdateCellButtons(hit);
    m_hitColumn = hit.column;
    // Open editors are ended before a new action starts, and they are told what was hit. The mode
    // is checked only afterwards.
    EndEdit(hit.code, hit.column, hit.row, false);
    if (m_mode != 0) return;
    switch (hit.code) {
    case HIT_CELL:
    case HIT_READONLY_CELL: OpenCellEditor(hit); break;
    case HIT_CORNER: OnSettings(); break;
    case HIT_EDGE:
        m_mode = 1;
        m_resizeAnchor = x;
        // The grab keeps moves and the release coming here when the pointer leaves the widget
        // during the drag.
        if (m_widget) m_widget->grabMouse();
        break;
    case HIT_HEADER:
        m_mode = 2;
        m_pressedColumn = hit.column;
        if (m_widget) m_widget->grabMouse();
        break;
    case HIT_MARK: SelectRowsByClick(hit, mods); break;
    default: break;
    }
}

// A plain click selects just the clicked row, or unselects it if it was the only one selected.
// Ctrl toggles the row and keeps the others, and Shift gives all rows from the anchor the anchor's
// state.
void CAttrBrowser::SelectRowsByClick(const SHit& hit, Qt::KeyboardModifiers mods)
{
    if (hit.row == -1 || !m_layer) return;
    CBrowserIterator c(this, hit.row);
    // Both values are read before the selection is cleared, since afterwards the row would look
    // unselected. With five rows selected, a click on one of them leaves that one selected.
    const bool wasSelected = c.IsSelected();
    const bool exactlyOne = m_layer->GetSelectedObjectsCount() == 1;
    if (!(mods & Qt::ControlModifier) && m_gisMain) m_gisMain->ClearSelection(this);
    if ((mods & Qt::ShiftModifier) && m_anchorRow != -1) {
        CBrowserIterator w(this, m_anchorRow);
        const bool forward = hit.row > m_anchorRow;
        // The walk stops before the clicked row, which is then set separately. The anchor moves
        // there too, so a further Shift click continues from it.
        while (!w.IsEnd() && w.GetPosition() != hit.row) {
            w.Select(m_anchorState);
            if (forward) w.Next();
            else w.Prev();
        }
        c.Select(m_anchorState);
        m_anchorRow = hit.row;
    } else {
        const bool state = exactlyOne ? !wasSelected : !c.IsSelected();
        c.Select(state);
        m_anchorRow = hit.row;
        m_anchorState = state;
    }
    DrawTable();
    UpdateWindowFromTarget();
}

void CAttrBrowser::OnLeftUp(QPoint pt)
{
    if (m_mode == 1) {
        // The mode is reset before the layout, because ScrollRows ignores calls during a drag and
        // the rows would not be fitted.
        m_mode = 0;
        if (m_widget) m_widget->releaseMouse();
        RecalcColumnPositions();
        DrawTable();
        UpdateWindowFromTarget();
    } else if (m_mode == 2) {
        m_mode = 0;
        if (m_widget) m_widget->releaseMouse();
        // Only a release on the very pixel of the press counts as a click and sorts. Repeated
        // clicks switch between directions 1 and 2, and any other state starts with 1.
        if (pt == m_pressPoint) {
            const SHit hit = HitTest(ToScreenMm(pt.x()), ToScreenMm(pt.y()), false);
            CAttrBrowserSettings* s = GetSettings();
            if (hit.code == HIT_HEADER && s && sm_sortGeneral) {
                const int dir = s->m_fields[size_t(hit.column)]->sortDirection == 1 ? 2 : 1;
                sm_sortGeneral(this, hit.column, dir);
            }
        }
    }
    m_hoveredRow = -1;
    OnMouseMove(pt, false);
}

void CAttrBrowser::OnWheel(int delta, Qt::KeyboardModifiers mods, QPoint pt)
{
    CAttrBrowserSettings* s = GetSettings();
    if (!s) return;
    if ((mods & Qt::ControlModifier) && m_mode == 0) {
        if (delta > 0) {
            m_viewScale *= 1.3;
        } else if (delta < 0) {
            // The factor is 1 / 1.3, so one step out undoes one step in. Zooming out stops once a
            // row is less than 10 pixels high.
            if (Zoom() * s->m_rowHeight * Dpi() / 25.4 >= 10) m_viewScale *= 0.7692307829856873;
        }
        RecalcFontMetrics();
        UpdateClientMetrics();
        RecalcColumnPositions();
        m_horScroll = std::min(m_horScroll, m_tableWidth);
        DrawTable();
        UpdateWindowFromTarget();
    } else if (mods == Qt::NoModifier && m_mode == 0 && m_vScrollActive) {
        // One wheel notch of 120 gives three lines, and a delta of 40 gives one. Only the last
        // step asks for a redraw.
        const int steps = std::abs(delta) * 3 / 120;
        for (int i = 0; i < steps; ++i) ScrollRows(delta > 0 ? SCROLL_LINE_UP : SCROLL_LINE_DOWN, 0, i == steps - 1);
    }
    OnMouseMove(pt, false);
}

// ---- Keyboard --------------------------------------------------------------------------------

namespace {
// Windows virtual-key codes of the Qt keys a shortcut table may name.
uint32_t VirtualKeyOf(int key)
{
    // Qt's codes for letters and digits equal the Windows ones, so they pass through. Zero means
    // the key has no code here, and OnKeyDown then skips the shortcut table.
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return uint32_t(key);
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return uint32_t(key);
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return uint32_t(0x70 + (key - Qt::Key_F1));
    switch (key) {
    case Qt::Key_Insert: return 0x2D;
    case Qt::Key_Delete: return 0x2E;
    case Qt::Key_Home: return 0x24;
    case Qt::Key_End: return 0x23;
    case Qt::Key_PageUp: return 0x21;
    case Qt::Key_PageDown: return 0x22;
    case Qt::Key_Left: return 0x25;
    case Qt::Key_Up: return 0x26;
    case Qt::Key_Right: return 0x27;
    case Qt::Key_Down: return 0x28;
    case Qt::Key_Return:
    case Qt::Key_Enter: return 0x0D;
    case Qt::Key_Escape: return 0x1B;
    case Qt::Key_Space: return 0x20;
    case Qt::Key_Tab: return 0x09;
    case Qt::Key_Backspace: return 0x08;
    default: return 0;
    }
}
}  // namespace

// Looks in the user's shortcut table first, so an entry there overrides the built-in keys below.
// The return value tells the widget whether the key was used. Navigation keys count as used even
// when a drag keeps them from scrolling.
bool CAttrBrowser::OnKeyDown(int key, Qt::KeyboardModifiers mods)
{
    uint32_t m = 0;
    if (mods & Qt::ShiftModifier) m |= 1;
    if (mods & Qt::ControlModifier) m |= 2;
    if (mods & Qt::AltModifier) m |= 4;
    const uint32_t vk = VirtualKeyOf(key);
    if (vk && m_gisMain && m_gisMain->GetSettings()) {
        const CKeyboardShortcutArray& table = m_gisMain->GetSettings()->m_browserShortcuts;
        for (const SKeyboardShortcut& k : table)
            if (k.m_virtualKey == vk && (k.m_modifiers & ~8u) == m) {
                QWidget* target = k.m_command == 40012 ? m_gisMain->GetMainWindow() : GetSafeHwnd();
                // The command is posted, not run here, so it is handled after this key event has
                // returned.
                if (target) plat::PostMessage(target, kWmCommand, k.m_command, 0);
                return true;
            }
    }
    const bool paging = GetSettings() && m_mode == 0;
    switch (key) {
    case Qt::Key_PageUp:
        if (paging) ScrollRows(SCROLL_PAGE_UP, 0, true);
        break;
    case Qt::Key_PageDown:
        if (paging) ScrollRows(SCROLL_PAGE_DOWN, 0, true);
        break;
    case Qt::Key_End:
        if (paging) ScrollRows(SCROLL_BOTTOM, 0, true);
        break;
    case Qt::Key_Home:
        if (paging) ScrollRows(SCROLL_TOP, 0, true);
        break;
    case Qt::Key_Left:
        if (paging) HorizontalScroll(m_horScroll - 5);
        break;
    case Qt::Key_Right:
        if (paging) HorizontalScroll(m_horScroll + 5);
        break;
    case Qt::Key_Up:
        if (paging) ScrollRows(SCROLL_LINE_UP, 0, true);
        break;
    case Qt::Key_Down:
        if (paging) ScrollRows(SCROLL_LINE_DOWN, 0, true);
        break;
    case Qt::Key_Delete: OnDeleteKey(); return true;
    default: return false;
    }
    // The rows have moved under a resting pointer, so the last position is tested again to update
    // the hover mark and status text.
    OnMouseMove(QPoint(ToPixels(m_lastX), ToPixels(m_lastY)), false);
    return true;
}

QString CAttrBrowser::GetPaneText(int pane) const
{
    switch (pane) {
    // This is the current estimate, which may change while the user scrolls.
    case 11402: return plat::LoadResString(11329) + u" %1"_s.arg(m_rowCount);
    case 11403: return plat::LoadResString(11330) + u" %1"_s.arg(m_layer ? m_layer->GetSelectedObjectsCount() : 0);
    case 11404: return m_statusText;
    case 40330: return plat::LoadResString(10298) + u" %1%"_s.arg(GetZoomPercent());
    default: return QString();
    }
}
