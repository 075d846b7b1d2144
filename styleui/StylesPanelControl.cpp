/*
 * Shows saved styles as a scrolling column of rows, and applies one to the selected objects or
 * captures their style into a clipboard slot. The directories own the styles; BuildDisplayElements
 * flattens them into m_rows, whose raw pointers hold only while the directories and their m_styles
 * vectors stay unchanged. CalcYCoords then derives the row tops from part counts and panel width.
 * Painting, hit testing and the hint window share these tops and m_scroll, which keeps them
 * aligned. Clicks end in ProcessStyleInternal, and a timer shows and hides the hint. Files are
 * read in the constructor and saved in the destructor.
 */
#include "styleui/StylesPanelControl.h"

#include "core/GisMain.h"
#include "core/settings/GisSettings.h"
#include "core/undo/Undo.h"
#include "foundation/busy/BusyIndicator.h"
#include "foundation/busy/BusyScope.h"
#include "foundation/error/GisError.h"
#include "foundation/resource/GRString.h"
#include "layers/GeoLayer.h"
#include "layers/VectorGeoLayer.h"
#include "mapview/MapEditSupport.h"
#include "mapview/WindowlessMap.h"
#include "render/VectorRendererGDIPlus.h"
#include "model/index/VectorObjIndex.h"
#include "render/styles/AVOSRenderer.h"
#include "styleui/ObjectStyleDialog.h"
#include "styleui/StyleDirectoriesDialog.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QTextLayout>
#include <QWheelEvent>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

constexpr unsigned kBusyTitle = 10123, kBusyText = 10124, kUndoTitle = 10227;
constexpr unsigned kClipboardName = 10254, kSlotName = 10255;
// Bits of m_parts in the order their previews are stacked, top to bottom: a style with parts 5
// shows the square of bit 4 first, then that of bit 1.
constexpr int kPartOrder[4] = {4, 2, 1, 8};

// Counts from the first call, when the static timer starts, so only differences between two
// readings mean anything.
int64_t MonotonicMs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

// A style without parts still counts as one, so its row keeps a height and can be clicked;
// DrawElement fills that square with the mixed preview.
int PartsCount(const CVectorObjectStyleAdvanced* s) { return std::max(1, s->GetStylesCount()); }

// The text word-wrapped into the rectangle, the last line ending in an ellipsis when it does not
// fit; vertically centred when it fits.
void DrawWrapped(QPainter* dc, const QRect& r, const QString& text, Qt::Alignment horizontal)
{
    const QFontMetrics fm = dc->fontMetrics();
    QStringList lines;
    QTextLayout layout(text, dc->font());
    layout.beginLayout();
    int used = 0;
    bool cut = false;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(r.width());
        // The first line is kept even when the rectangle is lower than one line. With height 50
        // and line height 16, three lines use 48 and a fourth would need 64, so the text is cut
        // there.
        if (used + fm.height() > r.height() && !lines.isEmpty()) {
            cut = true;
            break;
        }
        lines << text.mid(line.textStart(), line.textLength());
        used += fm.height();
    }
    layout.endLayout();
    // The ellipsis is appended before eliding, so it shows even when the last kept line is short;
    // elidedText then shortens the line if the addition made it too wide.
    if (cut && !lines.isEmpty()) lines.back() = fm.elidedText(lines.back() + u"…"_s, Qt::ElideRight, r.width());
    // In the example of height 50 with 48 used, the text starts 1 pixel below the top; the max
    // keeps a line taller than the rectangle from starting above it.
    int y = r.top() + std::max(0, (r.height() - used) / 2);
    for (const QString& l : lines) {
        // Wrapping breaks between words only, so a single word wider than the rectangle is elided
        // here; trimming removes the space left at a break, which would shift right-aligned text.
        dc->drawText(QRect(r.left(), y, r.width(), fm.height()), int(horizontal) | Qt::AlignVCenter,
                     fm.elidedText(l.trimmed(), Qt::ElideRight, r.width()));
        y += fm.height();
    }
}

}  // namespace

const GUID CStylesPanelControl::kClipboardGuid = {0x7D1A190F, 0xDF89, 0x40D7, {0x9B, 0x46, 0xB9, 0xBD, 0x91, 0x4F, 0x4D, 0xD7}};

QString CStylesPanelControl::StyleFolder() { return CGisMain::GetApplicationDataPath() + u"ObjectStyles/"_s; }

// Prepares the slots and reads the directories, but builds no rows: the panel has no size until
// Create.
CStylesPanelControl::CStylesPanelControl(CGisMain* gis) : m_gis(gis ? gis : CGisMain::GetGisMain())
{
    m_renderer = std::make_unique<CAVOSRenderer>(m_gis);
    m_renderer->m_selectedBackground = 0xFFC0D0FF;
    // Without tracking, Qt sends move events only while a button is down, and the hover would not
    // follow the cursor.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // Qt no longer clears the background before painting, so paintEvent has to cover the whole
    // widget itself.
    setAttribute(Qt::WA_OpaquePaintEvent);

    m_clipboard.m_name = CGRString(kClipboardName);
    for (int i = 1; i <= kSlotCount; ++i) {
        CVectorObjectStyleAdvanced slot;
        slot.m_name = QString(CGRString(kSlotName)).replace(u"%i"_s, QString::number(i));
        m_clipboard.m_styles.push_back(slot);
    }
    // Set before the load: on a first start, with no file yet, the mark stays and SaveAllStyles
    // writes the new slots.
    m_clipboard.m_modified = true;
    const QString folder = StyleFolder();
    const QString clipboardPath = folder + QString::fromUtf16(kClipboardFile);
    if (QFileInfo::exists(clipboardPath)) m_clipboard.LoadFromFile(clipboardPath);
    // Name and GUID are set after the load so that the fixed values win over anything read from
    // the file.
    m_clipboard.m_fileName = QString::fromUtf16(kClipboardFile);
    m_clipboard.m_guid = kClipboardGuid;

    // A listed file that exists but does not load keeps its place in the list for the next start;
    // only a missing file leaves it.
    CGisSettings* settings = m_gis ? m_gis->GetSettings() : nullptr;
    if (settings) {
        const QStringList names = settings->m_styleDirectories;
        // The index counts every name in the settings, including skipped ones, because m_failed
        // needs the original place.
        for (int i = 0; i < names.size(); ++i) {
            const QString path = folder + names[i];
            if (!QFileInfo::exists(path)) {
                CGisError::Error(101, u"CAVOSDirectory::LoadFromFile, cannot open %s", path);
                continue;
            }
            auto* dir = new CAVOSDirectory;
            dir->m_fileName = names[i];
            // LoadFromFile returns true on failure here. The directory object is then dropped and
            // just its name and place are remembered.
            if (dir->LoadFromFile(path)) {
                delete dir;
                m_failed.emplace_back(i, names[i]);
                continue;
            }
            m_directories.push_back(dir);
        }
    }
}

// The order matters: rows go first because they point into the directories, then styles are saved
// and names collected while the directories still exist, and only then are these deleted.
CStylesPanelControl::~CStylesPanelControl()
{
    if (m_timer) killTimer(m_timer);
    m_rows.clear();
    SaveAllStyles();
    if (CGisSettings* settings = m_gis ? m_gis->GetSettings() : nullptr)
        settings->m_styleDirectories = DirectoryListForSettings();
    for (CAVOSDirectory* d : m_directories) delete d;
    m_directories.clear();
    // The hint reads the panel's rows and scroll position. Left to QWidget's destructor as an
    // ordinary child, it would outlive those members.
    delete m_hint;
}

QStringList CStylesPanelControl::DirectoryListForSettings() const
{
    QStringList list;
    for (const CAVOSDirectory* d : m_directories) list << d->m_fileName;
    // Names that failed to load go back where they stood, unless a loaded directory took them.
    for (const auto& [index, name] : m_failed) {
        if (list.contains(name)) continue;
        // With A, B, C in the settings and B failed, the loaded list is A, C and B returns at
        // index 1. The min covers a list that has become shorter than the old place. m_failed is
        // in ascending order, so earlier insertions put later ones right.
        list.insert(std::min<qsizetype>(index, list.size()), name);
    }
    return list;
}

// A second call moves the panel and rebuilds the rows but keeps the existing hint and timer.
bool CStylesPanelControl::Create(const QRect& rect, QWidget* parent, UINT id)
{
    setParent(parent);
    setObjectName(QString::number(id));
    setGeometry(rect);
    // Set by hand because Qt holds back the resize event of a hidden widget until it is shown,
    // while BuildDisplayElements needs the width now for the row heights.
    m_width = rect.width();
    m_height = rect.height();
    ResizeRenderer();
    if (!m_hint) m_hint = new CHintWindow(this);
    BuildDisplayElements();
    if (!m_timer) m_timer = startTimer(kTimerMs);
    show();
    return true;
}

// Both sides take the width, since each part is drawn as a square and RowHeight counts on that.
void CStylesPanelControl::ResizeRenderer()
{
    m_renderer->m_width = std::max(1, m_width);
    m_renderer->m_height = std::max(1, m_width);
}

int64_t CStylesPanelControl::Now() const { return m_manualClock ? m_manualMs : MonotonicMs(); }

QPoint CStylesPanelControl::CursorPos() const { return m_cursorOverride ? m_cursor : mapFromGlobal(QCursor::pos()); }

// ---- Rows ------------------------------------------------------------------------------------

void CStylesPanelControl::RemoveAllDisplayedElements()
{
    m_rows.clear();
    m_hovered = -1;
    update();
}

// Has to run after styles or directories are added, removed or shown and hidden, because the rows
// hold addresses of elements in m_styles.
void CStylesPanelControl::BuildDisplayElements()
{
    m_rows.clear();
    m_hovered = -1;
    auto add = [this](CAVOSDirectory* dir) {
        const size_t header = m_rows.size();
        m_rows.push_back({nullptr, dir, 0});
        for (CVectorObjectStyleAdvanced& s : dir->m_styles) {
            // A style that is not shown gets no row, so its drawing cache is released.
            if (s.m_shown) m_rows.push_back({&s, dir, 0});
            else s.ClearCache();
        }
        // The header was added before it was known whether a style would follow; a directory with
        // none shown loses it again.
        if (m_rows.size() == header + 1) m_rows.pop_back();
    };
    add(&m_clipboard);
    for (CAVOSDirectory* d : m_directories) add(d);
    CalcYCoords();
}

// At width 100 a style with three parts is 300 high. The height must match what DrawElement
// advances by, or clicks would land on the wrong row.
int CStylesPanelControl::RowHeight(int row) const
{
    const SDisplayElement& e = m_rows[size_t(row)];
    return e.m_style ? PartsCount(e.m_style) * m_width : int(kHeaderHeight);
}

// Needed after any change of width, rows or part counts. Ends by finding the hovered row again,
// since another one may now lie under a cursor that has not moved.
void CStylesPanelControl::CalcYCoords()
{
    int y = 0;
    for (size_t i = 0; i < m_rows.size(); ++i) {
        m_rows[i].m_y = y;
        y += RowHeight(int(i));
    }
    m_total = y;
    // Pulls the scroll back when the content no longer fills the panel: total 500, height 300 and
    // scroll 250 leave 250 below the top, so the scroll becomes 200. Content shorter than the
    // panel gives 0.
    if (m_total - m_scroll < m_height) m_scroll = std::max(0, m_total - m_height);
    m_hovered = -1;
    OnMouseMove(CursorPos());
    update();
}

QWidget* CStylesPanelControl::MainWindow() const
{
    QWidget* main = m_gis ? m_gis->GetMainWindow() : nullptr;
    return main ? main : window();
}

// Puts the hint on the side where the main window has more room. A panel 220 wide at the left edge
// of a window 1000 wide has 0 on its left and 780 on its right, so the hint goes right.
void CStylesPanelControl::CalcLayout()
{
    QWidget* main = MainWindow();
    if (main == this || !main) {
        m_hintRight = true;
        return;
    }
    // Screen edges: a floating bar compares with the main window as well.
    const int left = mapToGlobal(QPoint(0, 0)).x() - main->mapToGlobal(QPoint(0, 0)).x();
    const int right = main->mapToGlobal(QPoint(main->width(), 0)).x() - mapToGlobal(QPoint(width(), 0)).x();
    m_hintRight = left < right;
}

// Binary search for the last row whose top is at or above y, in content pixels. With tops 0, 20
// and 120, y 50 gives row 1. Any y below the content gives the last row, so callers check the
// lower end themselves; no rows give -1.
int CStylesPanelControl::GetIndexFromY(int y) const
{
    if (m_rows.empty()) return -1;
    int lo = 0, hi = int(m_rows.size()) - 1;
    if (y < m_rows[0].m_y) return -1;
    while (lo < hi) {
        // Rounded up, because with lo and hi adjacent a mid rounded down would equal lo and the
        // loop would never end.
        const int mid = (lo + hi + 1) / 2;
        if (m_rows[size_t(mid)].m_y <= y) lo = mid;
        else hi = mid - 1;
    }
    return lo;
}

// Takes panel coordinates. The test against m_total - m_scroll excludes the blank area under the
// last row, which GetIndexFromY would count as that row.
int CStylesPanelControl::ElementFromPoint(const QPoint& p) const
{
    if (p.x() < 0 || p.x() >= m_width || p.y() < 0 || p.y() >= m_height || p.y() >= m_total - m_scroll) return -1;
    return GetIndexFromY(p.y() + m_scroll);
}

QRect CStylesPanelControl::RowRect(int row) const
{
    if (row < 0 || row >= int(m_rows.size())) return {};
    return QRect(0, m_rows[size_t(row)].m_y - m_scroll, m_width, RowHeight(row));
}

void CStylesPanelControl::SetScrollPos(int pos)
{
    // For content shorter than the panel the upper limit is negative, and the outer max turns it
    // into 0.
    pos = std::max(0, std::min(pos, m_total - m_height));
    if (pos == m_scroll) return;
    m_scroll = pos;
    update();
    OnMouseMove(CursorPos());
}

// ---- Painting --------------------------------------------------------------------------------

int CStylesPanelControl::DrawElement(QPainter* dc, int row)
{
    const SDisplayElement& e = m_rows[size_t(row)];
    int y = e.m_y - m_scroll;
    const bool highlighted = row == m_hovered;
    if (e.m_style) {
        e.m_style->UpdateCache();
        bool any = false;
        for (int part : kPartOrder) {
            if (!(e.m_style->m_parts & uint32_t(part))) continue;
            any = true;
            m_renderer->Draw(e.m_style, part, dc, 0, y, highlighted);
            y += m_width;
        }
        if (!any) {
            m_renderer->Draw(e.m_style, CAVOSRenderer::KIND_MIXED, dc, 0, y, highlighted);
            y += m_width;
        }
        // The separator is drawn only between two styles, on the last pixel line of the upper one,
        // so it adds no height; a header needs none because it has its own frame.
        if (row + 1 < int(m_rows.size()) && m_rows[size_t(row) + 1].m_style) {
            dc->setPen(QColor(0xC0, 0xC0, 0xFF));
            dc->drawLine(0, y - 1, m_width - 1, y - 1);
        }
        return y;
    }
    const QRect band(0, y, m_width, kHeaderHeight);
    QLinearGradient g(band.topLeft(), band.bottomLeft());
    g.setColorAt(0, QColor(0xFA, 0xFF, 0xA5));
    g.setColorAt(1, QColor(0xFF, 0xDF, 0x8A));
    dc->fillRect(band, g);
    dc->setPen(QColor(0x80, 0x80, 0xFF));
    dc->drawRect(band.adjusted(0, 0, -1, -1));
    dc->setPen(Qt::black);
    dc->setFont(QApplication::font());
    const QRect inner = band.adjusted(2, 2, -2, -2);
    dc->drawText(inner, Qt::AlignCenter, dc->fontMetrics().elidedText(e.m_directory->m_name, Qt::ElideRight, inner.width()));
    return y + kHeaderHeight;
}

void CStylesPanelControl::paintEvent(QPaintEvent*)
{
    QPainter dc(this);
    int y = 0;
    int row = GetIndexFromY(m_scroll);
    if (row >= 0) {
        while (row < int(m_rows.size()) && y < m_height) y = DrawElement(&dc, row++);
    }
    // Fills what the rows leave free, or everything when there are none.
    if (y < height()) dc.fillRect(QRect(0, y, width(), height() - y), palette().color(QPalette::Base));
}

// ---- Mouse and timer -------------------------------------------------------------------------

void CStylesPanelControl::OnMouseMove(const QPoint& p)
{
    const int hovered = ElementFromPoint(p);
    if (hovered != m_hovered) {
        const QRect old = RowRect(m_hovered);
        m_hovered = hovered;
        if (!old.isEmpty()) update(old);
        const QRect now = RowRect(m_hovered);
        if (!now.isEmpty()) update(now);
    }
    // Small jitter does not restart the rest time: from rest point (10, 10) a move to (14, 14) is
    // ignored, while (15, 10) sets a new point and time.
    if (std::abs(p.x() - m_restPoint.x()) >= kRestDistance || std::abs(p.y() - m_restPoint.y()) >= kRestDistance) {
        m_restPoint = p;
        m_restTime = Now();
    }
}

// Works from the cursor position rather than mouse events, so it also notices a cursor that left
// the panel without one. The side is worked out on each tick because the panel may have been
// moved.
void CStylesPanelControl::OnTimer()
{
    CalcLayout();
    const QPoint cursor = CursorPos();
    if (m_hovered >= 0 && ElementFromPoint(cursor) < 0) OnMouseMove(cursor);
    const bool inside = rect().contains(cursor);
    QWidget* main = MainWindow();
    // kTimerMs is both the tick and the least rest time, so the hint usually appears between 300
    // and 600 ms after the cursor stops. The active window test keeps it from popping up over
    // another program.
    if (m_hint && !m_hint->IsShown() && inside && main && main->isEnabled() && isVisible() &&
        (main == this || QApplication::activeWindow() == main) && Now() - m_restTime > kTimerMs) {
        const QPoint topLeft = mapToGlobal(QPoint(0, 0));
        const int left = m_hintRight ? topLeft.x() + m_width : topLeft.x() - kHintWidth;
        // One pixel higher and two taller than the panel: the frame takes the extra lines, and the
        // names line up with their rows.
        m_hint->ShowHint(QRect(left, topLeft.y() - 1, kHintWidth, m_height + 2), m_hintRight);
    }
    // The hint stays while the cursor is over it, so its scroll bar can be used.
    if (m_hint && m_hint->IsShown() && !inside && !m_hint->rect().contains(m_hint->mapFromGlobal(mapToGlobal(cursor))))
        m_hint->HideHint();
}

void CStylesPanelControl::OnMouseWheel(int delta)
{
    // One wheel notch is 120 and scrolls a quarter of a square: 25 pixels at width 100. A positive
    // delta scrolls up.
    int pos = m_scroll - (delta / 120) * m_width / 4;
    pos = std::max(0, std::min(pos, m_total - m_height));
    if (pos == m_scroll) return;
    m_scroll = pos;
    update();
    OnMouseMove(CursorPos());
    if (m_hint && m_hint->IsShown()) {
        m_hint->update();
        m_hint->UpdateScrollBar();
    }
}

// A plain click applies the style, Ctrl captures into it. Capturing is limited to the clipboard
// slots, so Ctrl on a directory's style does nothing; a header does nothing either way.
void CStylesPanelControl::OnLButtonDown(const QPoint& p, bool ctrl)
{
    const int row = ElementFromPoint(p);
    if (row < 0) {
        setFocus();
        return;
    }
    const SDisplayElement e = m_rows[size_t(row)];
    if (!e.m_style) return;
    if (ctrl) {
        if (e.m_directory == &m_clipboard) ProcessStyleInternal(e.m_style, e.m_directory, true);
        return;
    }
    ProcessStyleInternal(e.m_style, e.m_directory, false);
}

// On a clipboard slot this edits the slot's style; anywhere else, blank space included, it opens
// the directories dialog.
void CStylesPanelControl::OnRButtonDown(const QPoint& p)
{
    if (m_hint && m_hint->IsShown()) m_hint->HideHint();
    setFocus();
    const int row = ElementFromPoint(p);
    if (row >= 0 && m_rows[size_t(row)].m_style && m_rows[size_t(row)].m_directory == &m_clipboard) {
        CVectorObjectStyleAdvanced* style = m_rows[size_t(row)].m_style;
        CObjectStyleDialog dialog(this);
        dialog.SetObjectStyleAdvanced(*style, true, false);
        if (dialog.DoModal() == plat::IDOK) {
            *style = dialog.ResultStyleAdvanced();
            m_clipboard.m_modified = true;
            // The edit may have changed the number of parts, and with it this row's height and the
            // tops below.
            CalcYCoords();
            update();
        }
        return;
    }
    {
        CStyleDirectoriesDialog dialog(this);
        dialog.DoModal();
    }
    // Done whatever the dialog returned, since the directories may have changed and the old rows
    // would point to styles that are gone.
    BuildDisplayElements();
}

// The width sets the height of style rows as well: from 80 to 100, a row of three parts grows from
// 240 to 300, so all tops are computed again.
void CStylesPanelControl::resizeEvent(QResizeEvent*)
{
    m_width = width();
    m_height = height();
    ResizeRenderer();
    CalcYCoords();
}

void CStylesPanelControl::mouseMoveEvent(QMouseEvent* event) { OnMouseMove(event->position().toPoint()); }

void CStylesPanelControl::mousePressEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    if (event->button() == Qt::LeftButton) OnLButtonDown(p, event->modifiers() & Qt::ControlModifier);
    else if (event->button() == Qt::RightButton) OnRButtonDown(p);
    else if (event->button() == Qt::MiddleButton) setFocus();
}

void CStylesPanelControl::wheelEvent(QWheelEvent* event)
{
    OnMouseWheel(event->angleDelta().y());
    event->accept();
}

void CStylesPanelControl::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_timer) OnTimer();
}

void CStylesPanelControl::leaveEvent(QEvent*)
{
    // A point outside the panel hits no row, which clears the hover and repaints the row that had
    // it.
    if (m_hovered >= 0) OnMouseMove(QPoint(-1, -1));
}

// ---- Styles ----------------------------------------------------------------------------------

bool CStylesPanelControl::ProcessClipboardStyle(int slot, bool capture)
{
    if (slot < 0 || slot >= int(m_clipboard.m_styles.size())) return false;
    return ProcessStyleInternal(&m_clipboard.m_styles[size_t(slot)], &m_clipboard, capture);
}

// Refuses headers and rows out of range; capturing into a style outside the clipboard needs
// anyDirectory.
bool CStylesPanelControl::ProcessStyle(int row, bool capture, bool anyDirectory)
{
    if (row < 0 || row >= int(m_rows.size()) || !m_rows[size_t(row)].m_style) return false;
    const SDisplayElement e = m_rows[size_t(row)];
    if (capture && e.m_directory != &m_clipboard && !anyDirectory) return false;
    return ProcessStyleInternal(e.m_style, e.m_directory, capture);
}

// Walks the selected objects of each vector layer, either merging their styles into this one or
// applying this one to them, with one undo instance for the whole run. True does not mean that an
// object was changed: an empty selection returns it too.
bool CStylesPanelControl::ProcessStyleInternal(CVectorObjectStyleAdvanced* style, CAVOSDirectory* directory,
                                               bool capture)
{
    if (!style || !m_gis) return true;
    CUndoInstance* undo = mapedit::NewUndo(kUndoTitle);
    bool first = true;
    {
        CBusyScope busy(m_gis->GetBusyIndicator(), kBusyTitle, kBusyText);
        if (!capture) style->UpdateCache();
        CWindowlessMap* map = m_renderer->GetMap();
        CVectorRenderer* renderer = map ? map->GetRenderer() : nullptr;
        for (int i = 0; i < m_gis->GetLayersCount(); ++i) {
            CGeoLayer* g = m_gis->GetLayer(i);
            if (!g || g->GetType() != CGeoLayer::TYPE_VECTOR) continue;
            auto* layer = dynamic_cast<CVectorGeoLayer*>(g);
            if (!layer) continue;
            // Brought up to date before the count is read, as the count and the walk below depend
            // on this list.
            layer->UpdateSelectedObjectsList();
            if (layer->GetSelectedObjectsCount() == 0) continue;
            const bool attrs = style->InitAttrsForLayer(layer);
            for (CVectorObjIndex* e = layer->FirstSelected(attrs ? 0 : 1); e; e = layer->NextSelected()) {
                CVectorObject* o = e->m_object;
                if (!o) continue;
                if (capture) {
                    // The old style is cleared only when the first object turns up, so capturing
                    // with nothing selected leaves the slot as it was and unmarked. Later objects,
                    // from other layers too, are added to the same style.
                    if (first) {
                        style->Reset();
                        directory->m_modified = true;
                        first = false;
                    }
                    style->AddObjectStyle(o);
                } else {
                    // The state before must be recorded ahead of ApplyStyle. On success the state
                    // after completes the entry; otherwise the entry for this object is dropped.
                    undo->AddObjectStyleBefore(o, nullptr);
                    if (style->ApplyStyle(o, renderer, nullptr, undo)) {
                        o->MarkMapAsModified(nullptr);
                        undo->SetObjectStyleAfter(o);
                    } else {
                        undo->ResetCurrentObject();
                    }
                }
                busy.Step();
            }
        }
    }
    mapedit::AddUndo(m_gis, undo);
    // The captured style may have a different number of parts, so the rows below it move.
    if (capture) CalcYCoords();
    return true;
}

// Writes only what is marked modified; the folder is created first because it may not exist on a
// first start.
void CStylesPanelControl::SaveAllStyles()
{
    const QString folder = StyleFolder();
    QDir().mkpath(folder);
    if (m_clipboard.m_modified) m_clipboard.SaveToFile(folder + QString::fromUtf16(kClipboardFile));
    for (CAVOSDirectory* d : m_directories)
        if (d->m_modified) d->SaveToFile(folder + d->m_fileName);
}

// ---- Hint window -----------------------------------------------------------------------------

CStylesPanelControl::CHintWindow::CHintWindow(CStylesPanelControl* panel)
    : QWidget(panel, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus), m_panel(panel)
{
    setObjectName(u"CStylesPanelControlHintWindow"_s);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(0xFF, 0xFF, 0xE0));
    setPalette(p);
    setAutoFillBackground(true);
    m_bar = new QScrollBar(Qt::Vertical, this);
    m_bar->setFocusPolicy(Qt::NoFocus);
    m_bar->setSingleStep(32);
    m_barWidth = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    connect(m_bar, &QScrollBar::valueChanged, this, [this](int v) { OnScroll(v); });
}

// Does nothing while the hint is shown, so a change of side takes effect only after it was hidden.
void CStylesPanelControl::CHintWindow::ShowHint(const QRect& screen, bool right)
{
    if (m_shown) return;
    m_right = right;
    setGeometry(screen);
    show();
    // The bar sits on the edge next to the panel: at x 0 when the hint lies right of it, at the
    // far end when it lies left.
    m_bar->setGeometry(right ? 0 : screen.width() - m_barWidth, 1, m_barWidth, screen.height() - 2);
    UpdateScrollBar();
    m_shown = true;
}

void CStylesPanelControl::CHintWindow::HideHint()
{
    hide();
    m_shown = false;
}

void CStylesPanelControl::CHintWindow::UpdateScrollBar()
{
    // Changing range or value would emit valueChanged, and OnScroll would write a half-updated
    // position back into the panel.
    const QSignalBlocker block(m_bar);
    const int page = m_panel->m_height;
    m_bar->setPageStep(std::max(1, page));
    m_bar->setRange(0, std::max(0, m_panel->m_total - page));
    m_bar->setEnabled(m_panel->m_total > page);
    m_bar->setValue(m_panel->m_scroll);
}

// The bar's range already ends at the panel's lowest scroll position, so the value needs no
// clamping here.
void CStylesPanelControl::CHintWindow::OnScroll(int value)
{
    if (value == m_panel->m_scroll) return;
    m_panel->m_scroll = value;
    m_panel->update();
    update();
}

void CStylesPanelControl::CHintWindow::paintEvent(QPaintEvent*)
{
    QPainter dc(this);
    const int w = width(), h = height();
    dc.setPen(QColor(0x7F, 0x9D, 0xB9));
    dc.drawLine(0, 0, w - 1, 0);
    dc.drawLine(0, h - 1, w - 1, h - 1);
    // The side line is drawn on the outer edge only; the other edge is taken by the scroll bar.
    if (m_right) dc.drawLine(w - 1, 0, w - 1, h - 1);
    else dc.drawLine(0, 0, 0, h - 1);
    const int left = m_right ? m_barWidth : 1;
    const int right = m_right ? w - 1 : w - m_barWidth;
    dc.setFont(QApplication::font());
    const std::vector<SDisplayElement>& rows = m_panel->m_rows;
    int row = m_panel->GetIndexFromY(m_panel->m_scroll);
    if (row < 0) return;
    // Starts at the panel's topmost visible row and uses the panel's tops and heights, so each
    // name stands beside its previews.
    for (; row < int(rows.size()); ++row) {
        const int top = rows[size_t(row)].m_y - m_panel->m_scroll + 1;
        if (top >= h - 1) break;
        const QRect band(left, top, right - left, m_panel->RowHeight(row));
        if (rows[size_t(row)].m_style) {
            dc.setPen(Qt::black);
            // The names are aligned towards the panel. The band loses its last pixel line here so
            // that the text stays clear of the separator below.
            DrawWrapped(&dc, band.adjusted(5, 0, -5, -1), rows[size_t(row)].m_style->m_name,
                        m_right ? Qt::AlignLeft : Qt::AlignRight);
        } else {
            dc.fillRect(band, palette().color(QPalette::Highlight));
            dc.setPen(Qt::white);
            dc.drawText(band, Qt::AlignCenter, rows[size_t(row)].m_directory->m_name);
        }
        dc.setPen(QColor(0xDF, 0xDF, 0xC0));
        dc.drawLine(band.left(), band.bottom(), band.right(), band.bottom());
    }
}
