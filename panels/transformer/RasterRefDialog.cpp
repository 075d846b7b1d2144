/*
 * Lets a user tie a raster to map coordinates by placing pairs of points on two maps and in a
 * list. The dialog owns one SRaster, which both maps and the list edit in place: the raster map
 * changes source points, the reference map target points. After an edit they call PointsChanged,
 * which recalculates the transform, updates the list and marks the dialog as modified; the maps
 * are redrawn by the editing code. The raster is opened in DoModal before the window appears and
 * is shown with an identity transform, so its map coordinates are its pixels. The caller receives
 * the edited copy when the dialog ends with IDOK.
 */
#include "panels/transformer/RasterRefDialog.h"

#include "core/GisMain.h"
#include "core/settings/MapSettings.h"
#include "core/ui/SettingsDialog.h"
#include "foundation/error/GisError.h"
#include "foundation/resource/ResourceLists.h"
#include "foundation/xml/XmlNode.h"
#include "layers/RasterGeoLayer.h"
#include "mapview/MapLayer.h"
#include "mapview/RasterMapLayer.h"
#include "panels/layerprops/LayersPropertiesDialog.h"
#include "panels/projection/ChooseProjectionDialog.h"
#include "platform/text/Format.h"
#include "platform/ui/FileDialog.h"
#include "platform/ui/Keys.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/WinUser.h"
#include "raster/OpenGeoreferencingFile.h"
#include "raster/RasterBase.h"

#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <cmath>

using namespace Qt::StringLiterals;

using SPoint = CRasterTransformer::SPoint;

// Replacements for the three child dialogs. When one is set, its handler calls it instead of
// opening the dialog, and a true result counts as OK.
std::function<bool(QWidget*, CGeoProjectionNamed&)> CRasterTransformer::CRasterRefDialog::sm_chooseSystem;
std::function<bool(QWidget*, CPlainMap*, CMapLayer*)> CRasterTransformer::CRasterRefDialog::sm_displayProperties;
std::function<bool(QWidget*, _tagXMLNode*)> CRasterTransformer::CRasterRefDialog::sm_parameters;

namespace {

const QString kRasterFilter =
    u"Растровые слои (*.tif, *.bmp, *.ecw, *.jpg, *.png)|*.tif;*.tiff;*.bmp;*.ecw;*.jpg;*.jpeg;*.png||"_s;
// Both arrays are indexed by the raster's format number, which is also the selection index of the
// format combo box. A new format needs an entry in each array, in the same order, and another item
// added in OnInitDialog.
const QString kFormatNames[] = {u"Windows Bitmap (*.BMP)"_s};
const QString kFormatExts[] = {u".bmp"_s};

}  // namespace

// ---- The maps ------------------------------------------------------------------------------

CRasterTransformer::CTransformerMap::CTransformerMap(CGisMain* gis, CMapSettings* settings, CRasterRefDialog* dialog,
                                                     bool referenceSide)
    : CPlainMap(gis, settings, QString()), m_dialog(dialog), m_side(referenceSide)
{
    m_elapsed.start();
    // Auto-scroll reads time through this function alone, so both the start of a scroll and its
    // later steps must use it and not another clock.
    m_clockMs = [this] { return m_elapsed.elapsed(); };
}

// Map y grows upwards and window y downwards, hence the reversed subtraction. With the top left at
// (100, 200) and zoom 2, map point (110, 190) lands at window (20, 20).
QPointF CRasterTransformer::CTransformerMap::ToWindow(const C2DPoint& p) const
{
    const double z = GetZoom();
    return QPointF((p.x - GetViewXLeftTop()) * z, (GetViewYLeftTop() - p.y) * z);
}

C2DPoint CRasterTransformer::CTransformerMap::ToMap(double x, double y) const
{
    // A zoom that is not positive is taken as 1, which avoids a division by zero. ToWindow
    // multiplies and needs no such guard.
    const double z = GetZoom() > 0 ? GetZoom() : 1;
    return C2DPoint{GetViewXLeftTop() + x / z, GetViewYLeftTop() - y / z};
}

// Picks the half of the pair this map edits. It returns a reference into the given point, so
// assigning to the result changes the raster itself. Drawing, hit testing, dragging and undo share
// their code between both maps this way.
C2DPoint& CRasterTransformer::CTransformerMap::Coordinate(SPoint& p) const
{
    return m_side ? p.TargetPoint : p.SourcePoint;
}

bool CRasterTransformer::CTransformerMap::MapBusy() const { return GetDragState() != 0; }

void CRasterTransformer::CTransformerMap::DrawSelection(const RECT* rect)
{
    CPlainMap::DrawSelection(rect);
    // The marks are painted straight into the map's back buffer, on top of what the base class has
    // drawn, so the base call has to come first.
    QImage& back = const_cast<QImage&>(GetBackBuffer());
    if (back.isNull() || !m_dialog) return;
    QPainter p(&back);
    SRaster& r = m_dialog->Raster();
    const QFontMetrics fm(p.font());
    for (int i = 0; i < int(r.Points.size()); ++i) {
        SPoint& pt = r.Points[size_t(i)];
        const QPointF w = ToWindow(Coordinate(pt));
        const int x = int(std::lround(w.x())), y = int(std::lround(w.y()));
        // White lines one pixel either side of each arm keep the coloured cross visible on a
        // background of a similar colour. They are drawn first so that the colour ends up on top.
        p.setPen(Qt::white);
        p.drawLine(x - 12, y - 1, x + 12, y - 1);
        p.drawLine(x - 12, y + 1, x + 12, y + 1);
        p.drawLine(x - 1, y - 12, x - 1, y + 12);
        p.drawLine(x + 1, y - 12, x + 1, y + 12);
        // Red marks the current point. Otherwise the colour tells the side: green on the reference
        // map, blue on the raster.
        const QColor color = i == m_current ? QColor(255, 0, 0) : m_side ? QColor(0, 128, 0) : QColor(0, 0, 255);
        p.setPen(color);
        p.drawLine(x - 12, y, x + 12, y);
        p.drawLine(x, y - 12, x, y + 12);
        const int tw = fm.horizontalAdvance(pt.Name);
        // The label is centred over the point and ends 15 pixels above it, clear of the 12-pixel
        // arm. For a font height of 14 and y = 100 it covers rows 71 to 84, and the arm starts at
        // 88.
        const QRect box(x - tw / 2, y - fm.height() - 15, tw, fm.height());
        p.fillRect(box, Qt::white);
        p.drawText(box, Qt::AlignCenter, pt.Name);
    }
    // The cropping outline in source pixels.
    if (!m_side && r.croppingType != 0 && r.Points.size() > 2 && r.CalcInverse()) {
        double minX = r.MinPoint.x, minY = r.MinPoint.y, maxX = r.MaxPoint.x, maxY = r.MaxPoint.y;
        // Type 1 crops to the bounding box of the target points: (0, 0), (10, 5) and (4, 8) give
        // 0..10 by 0..8. Other non-zero types use the stored MinPoint and MaxPoint.
        if (r.croppingType == 1) {
            minX = maxX = r.Points[0].TargetPoint.x;
            minY = maxY = r.Points[0].TargetPoint.y;
            for (const SPoint& pt : r.Points) {
                minX = std::min(minX, pt.TargetPoint.x);
                maxX = std::max(maxX, pt.TargetPoint.x);
                minY = std::min(minY, pt.TargetPoint.y);
                maxY = std::max(maxY, pt.TargetPoint.y);
            }
        }
        const C2DPoint corners[4] = {{minX, minY}, {maxX, minY}, {maxX, maxY}, {minX, maxY}};
        QPolygonF poly;
        for (const C2DPoint& c : corners) {
            // The rectangle is known in target coordinates, but this map shows source pixels, so
            // each corner goes through the inverse transform. All four are converted separately
            // because a rotated raster turns the rectangle into a slanted figure, which two
            // corners could not describe.
            const C2DPoint s{r.inverse[0] * c.x + r.inverse[1] * c.y + r.inverse[2],
                             r.inverse[3] * c.x + r.inverse[4] * c.y + r.inverse[5]};
            poly << ToWindow(s);
        }
        p.setPen(QColor(255, 0, 0));
        p.setBrush(Qt::NoBrush);
        p.drawPolygon(poly);
    }
}

void CRasterTransformer::CTransformerMap::RedrawOverlay()
{
    DrawSelection(nullptr);
    Redraw();
}

void CRasterTransformer::CTransformerMap::SetCurrent(int index)
{
    // Mouse moves call this constantly. Returning on an unchanged index avoids a redraw for each
    // of them.
    if (index == m_current) return;
    // Must be stored before the cursor is set, since GetCurrentCursor chooses by m_current.
    m_current = index;
    if (QWidget* w = GetSafeHwnd()) w->setCursor(GetCurrentCursor());
    RedrawOverlay();
}

QCursor CRasterTransformer::CTransformerMap::GetCurrentCursor() const
{
    // While the base map is dragging, its own cursor applies. Otherwise an arrow means a point is
    // under the pointer, and the side's own cursor means there is none.
    if (MapBusy()) return CPlainMap::GetCurrentCursor();
    if (m_current >= 0) return QCursor(Qt::ArrowCursor);
    return CursorById(m_side ? 10190u : 11453u);
}

// Starts a drag in one of three ways. A point under the pointer is picked up. On the reference map
// an empty spot moves the target of the single selected list row there, and does nothing if the
// selection is not exactly one row. On the raster an empty spot creates a new point. Each way sets
// m_current, m_saved and m_dragging, and the closing OnMouseMove then puts the point under the
// pointer and redraws.
void CRasterTransformer::CTransformerMap::OnLButtonDown(int x, int y, Qt::KeyboardModifiers modifiers)
{
    if (QWidget* w = GetSafeHwnd()) w->setFocus();
    // The point under the pointer, as the last move would have found it.
    if (!m_dragging && !MapBusy()) OnMouseMove(x, y, Qt::NoButton, modifiers);
    SRaster& r = m_dialog->Raster();
    CPointList* list = m_dialog->Points();
    if (m_current >= 0 && m_current < int(r.Points.size())) {
        if (list) {
            list->clearSelection();
            if (QTreeWidgetItem* item = list->topLevelItem(m_current)) item->setSelected(true);
        }
        // Kept so that Escape can put the coordinate back.
        m_saved = Coordinate(r.Points[size_t(m_current)]);
        m_dragging = true;
        if (QWidget* w = GetSafeHwnd()) w->grabMouse();
    } else if (m_side) {
        const QList<QTreeWidgetItem*> selected = list ? list->selectedItems() : QList<QTreeWidgetItem*>();
        if (selected.size() != 1) return;
        const int row = list->indexOfTopLevelItem(selected.front());
        if (row < 0 || row >= int(r.Points.size())) return;
        m_current = row;
        m_saved = r.Points[size_t(row)].TargetPoint;
        r.Points[size_t(row)].TargetPoint = ToMap(x, y);
        m_dialog->PointsChanged();
        m_dragging = true;
        if (QWidget* w = GetSafeHwnd()) w->grabMouse();
    } else {
        SPoint p;
        p.Name = plat::Format(u"%i", ++r.CurrentPointNumber);
        p.SourcePoint = ToMap(x, y);
        // With a valid fit the new point gets a predicted target. For coefficients 2, 0, 100, 0,
        // -2, 500 the source (10, 20) gives (120, 460). Without a fit the target keeps its default
        // value.
        if (r.fitValid)
            p.TargetPoint = C2DPoint{r.affine[0] * p.SourcePoint.x + r.affine[1] * p.SourcePoint.y + r.affine[2],
                                     r.affine[3] * p.SourcePoint.x + r.affine[4] * p.SourcePoint.y + r.affine[5]};
        // A negative error means not calculated, and the list shows it as "-".
        p.error = -1;
        r.Points.push_back(p);
        m_current = int(r.Points.size()) - 1;
        m_saved = p.SourcePoint;
        m_dialog->PointsChanged();
        if (list) {
            list->Rebuild();
            // Opens the editor on the first target column, so the reference coordinate can be
            // typed straight after the click.
            list->ShowEditor(m_current, 3, true);
        }
        m_dragging = true;
    }
    OnMouseMove(x, y, Qt::LeftButton, modifiers);
}

void CRasterTransformer::CTransformerMap::OnLButtonUp(int, int, Qt::KeyboardModifiers)
{
    // The point already holds its last dragged position, so nothing is left to commit. The speeds
    // are cleared so that a later drag starts with scrolling at rest.
    m_dragging = false;
    m_autoScrollSpeedX = m_autoScrollSpeedY = 0;
    if (QWidget* w = GetSafeHwnd()) w->releaseMouse();
}

// Works in three modes. A move during a map drag goes to the base class. While a point is dragged,
// the point follows the pointer and the auto-scroll speeds are set. Otherwise the move looks for a
// point under the pointer and makes it current.
void CRasterTransformer::CTransformerMap::OnMouseMove(int x, int y, Qt::MouseButtons buttons,
                                                      Qt::KeyboardModifiers modifiers)
{
    // Remembered for OnTimer, which replays the position after it has scrolled the map.
    m_lastMouse = QPoint(x, y);
    if (MapBusy()) {
        CPlainMap::OnMouseMove(x, y, buttons, modifiers);
        return;
    }
    SRaster& r = m_dialog->Raster();
    if (m_dragging) {
        if (m_current >= 0 && m_current < int(r.Points.size())) {
            Coordinate(r.Points[size_t(m_current)]) = ToMap(x, y);
            m_dialog->PointsChanged();
            RedrawOverlay();
        }
        const CMapSettings* s = GetMapSettings();
        const double band = s ? s->AutoScrollZoneSize : 50;
        const double w = GetTargetWidth(), h = GetTargetHeight();
        // Speed depends on how deep the pointer is in the edge band, positive at the left and top,
        // negative at the right and bottom. With a band of 50 and a width of 800, x = 10 passes a
        // depth of 40, x = 780 a depth of 30 with the sign reversed, and x = 400 gives 0.
        auto speed = [&](double pos, double size) -> double {
            if (pos < band) return CalculateAutoScrollSpeed(band - pos);
            if (pos > size - band) return -CalculateAutoScrollSpeed(pos - (size - band));
            return 0;
        };
        const bool wasStill = m_autoScrollSpeedX == 0 && m_autoScrollSpeedY == 0;
        m_autoScrollSpeedX = speed(x, w);
        m_autoScrollSpeedY = speed(y, h);
        // The clock starts when scrolling begins. Otherwise the first timer step would also count
        // the time the pointer spent away from the edge.
        if (wasStill) m_scrollClock = m_clockMs();
        return;
    }
    int found = -1;
    // The catch area reaches 8 window pixels each way, whatever the zoom. Since y is flipped, y +
    // 8 gives the lower map bound: with the top left at (100, 200), zoom 2 and pointer (50, 40),
    // it spans 121..129 by 176..184. Where points overlap, the one with the lowest index wins.
    const C2DPoint a = ToMap(x - 8, y + 8), b = ToMap(x + 8, y - 8);
    for (int i = 0; i < int(r.Points.size()) && found < 0; ++i) {
        const C2DPoint& c = Coordinate(r.Points[size_t(i)]);
        if (c.x >= a.x && c.x <= b.x && c.y >= a.y && c.y <= b.y) found = i;
    }
    if (QWidget* w = GetSafeHwnd()) w->setCursor(found >= 0 ? QCursor(Qt::ArrowCursor) : GetCurrentCursor());
    SetCurrent(found);
}

// Keeps the map scrolling while a dragged point is held in the edge band, even if the mouse does
// not move.
void CRasterTransformer::CTransformerMap::OnTimer()
{
    CPlainMap::OnTimer();
    const CMapSettings* s = GetMapSettings();
    if (!m_dragging || !s || !s->AutoScrollEnabled || MapBusy()) return;
    if (m_autoScrollSpeedX == 0 && m_autoScrollSpeedY == 0) return;
    if (QGuiApplication::applicationState() != Qt::ApplicationActive && m_clockMs == nullptr) return;
    const int64_t now = m_clockMs();
    const int64_t dt = now - m_scrollClock;
    if (dt <= 0) return;
    // Speeds are per second and dt is in milliseconds: a speed of 200 over 50 ms moves the map by
    // 10 pixels. Measuring real time keeps the pace independent of the timer's interval.
    const int dx = int(m_autoScrollSpeedX * double(dt) / 1000), dy = int(m_autoScrollSpeedY * double(dt) / 1000);
    MoveAndRedrawMap(dx, dy);
    m_scrollClock += dt;
    // The map has moved under a resting pointer, so the last position is replayed to bring the
    // dragged point back under it and to update the speeds.
    OnMouseMove(m_lastMouse.x(), m_lastMouse.y(), Qt::LeftButton, Qt::NoModifier);
}

// Escape during a drag puts back the coordinate saved at the press and recalculates the fit. A
// point created by that press stays in the list, since only its coordinate is restored.
void CRasterTransformer::CTransformerMap::OnKeyDown(uint32_t vk, bool, bool, Qt::KeyboardModifiers)
{
    if (vk != plat::VK_ESCAPE || !m_dragging) return;
    m_dragging = false;
    m_autoScrollSpeedX = m_autoScrollSpeedY = 0;
    if (QWidget* w = GetSafeHwnd()) w->releaseMouse();
    SRaster& r = m_dialog->Raster();
    if (m_current >= 0 && m_current < int(r.Points.size())) Coordinate(r.Points[size_t(m_current)]) = m_saved;
    m_dialog->PointsChanged();
    FullRedraw();
    RedrawOverlay();
}

// ---- The point list --------------------------------------------------------------------------

CRasterTransformer::CPointList::CPointList(CRasterRefDialog* dialog, QWidget* parent)
    : QTreeWidget(parent), m_dialog(dialog)
{
    setRootIsDecorated(false);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setAllColumnsShowFocus(true);
    InitListColumns(this, 11470);
    // A child of the viewport, so that its geometry uses the same coordinates as visualRect in
    // PlaceEditor.
    m_editor = new QLineEdit(viewport());
    m_editor->setObjectName(u"2"_s);
    m_editor->setFrame(true);
    m_editor->setMaxLength(std::numeric_limits<int>::max());
    m_editor->setFont(font());
    m_editor->hide();
    m_editor->installEventFilter(this);
    // textEdited is emitted for typing but not for setText. Opening a cell therefore does not
    // write its value, rounded to 6 decimals, back into the point.
    connect(m_editor, &QLineEdit::textEdited, this, [this](const QString& t) { OnEditorText(t); });
}

// Columns 1 and 2 are the source, 3 and 4 the target, 5 the error. Swapped axes change the display
// alone: a target of x = 500, y = 7000 then shows 7000 in column 3 and 500 in column 4.
// OnEditorText has to apply the same exchange when it writes.
QString CRasterTransformer::CPointList::CellText(int row, int column, int decimals) const
{
    SRaster& r = m_dialog->Raster();
    if (row < 0 || row >= int(r.Points.size())) return QString();
    const SPoint& p = r.Points[size_t(row)];
    auto num = [decimals](double v) { return QString::number(v, 'f', decimals); };
    switch (column) {
    case 0: return p.Name;
    case 1: return num(p.SourcePoint.x);
    case 2: return num(p.SourcePoint.y);
    case 3: return num(r.SwapCoordinates ? p.TargetPoint.y : p.TargetPoint.x);
    case 4: return num(r.SwapCoordinates ? p.TargetPoint.x : p.TargetPoint.y);
    case 5: return p.error < 0 ? u"-"_s : plat::Format(u"%.7lf", p.error);
    default: return QString();
    }
}

// Adds or removes rows at the end and then rewrites the texts, instead of clearing the list, so
// the remaining items keep their selection. An item taken out of the tree belongs to the caller
// and must be deleted; a new one is owned by the tree it is created in.
void CRasterTransformer::CPointList::Rebuild()
{
    const int rows = int(m_dialog->Raster().Points.size());
    while (topLevelItemCount() > rows) delete takeTopLevelItem(topLevelItemCount() - 1);
    while (topLevelItemCount() < rows) new QTreeWidgetItem(this);
    RefreshTexts();
}

void CRasterTransformer::CPointList::RefreshTexts()
{
    // Cells show 3 decimals, the editor 6. Text in an open editor is not touched, so typing can go
    // on while the rows are refreshed.
    for (int row = 0; row < topLevelItemCount(); ++row)
        for (int c = 0; c < columnCount(); ++c) topLevelItem(row)->setText(c, CellText(row, c, 3));
}

void CRasterTransformer::CPointList::ShowEditor(int row, int column, bool makeVisible)
{
    if (row != m_row || column != m_column) {
        m_row = row;
        m_column = column;
    }
    // The call with -1, -1 closes the editor. It returns before the selection is cleared, and
    // DeleteSelected relies on that.
    if (row < 0 || column < 0 || row >= topLevelItemCount()) {
        m_editor->hide();
        return;
    }
    m_filling = true;
    m_editor->setText(CellText(row, column, 6));
    m_filling = false;
    m_editor->selectAll();
    clearSelection();
    topLevelItem(row)->setSelected(true);
    // Scrolling comes before placing, because it changes the rectangle PlaceEditor reads for the
    // cell.
    if (makeVisible) scrollToItem(topLevelItem(row));
    PlaceEditor();
    m_editor->show();
    m_editor->setFocus();
}

void CRasterTransformer::CPointList::PlaceEditor()
{
    if (m_row < 0 || m_column < 0 || m_row >= topLevelItemCount()) return;
    QRect cell = visualRect(indexFromItem(topLevelItem(m_row), m_column));
    // viewport coordinates start below the header: a cell scrolled above it goes out of sight.
    if (cell.top() < 0) cell.translate(0, -1000);
    m_editor->setGeometry(cell);
}

void CRasterTransformer::CPointList::scrollContentsBy(int dx, int dy)
{
    QTreeWidget::scrollContentsBy(dx, dy);
    // The open editor is a separate widget and has to be moved to its cell again after each
    // scroll.
    if (m_editor->isVisible()) PlaceEditor();
}

// Writes each edit to the point at once, so the fit, the list and the visible map follow the
// typing and there is no separate commit.
void CRasterTransformer::CPointList::OnEditorText(const QString& text)
{
    if (m_filling) return;
    SRaster& r = m_dialog->Raster();
    if (m_row < 0 || m_row >= int(r.Points.size())) return;
    SPoint& p = r.Points[size_t(m_row)];
    if (m_column == 0) {
        p.Name = text;
    } else {
        // A text that does not start with a number sets 0.
        double v = 0;
        const QByteArray bytes = text.trimmed().toLatin1();
        char* end = nullptr;
        v = std::strtod(bytes.constData(), &end);
        // Trailing text is ignored, so "12abc" gives 12. strtod also accepts "inf" and "nan",
        // which are turned into 0 to keep them out of the fit.
        if (end == bytes.constData() || !std::isfinite(v)) v = 0;
        const bool swap = r.SwapCoordinates;
        switch (m_column) {
        case 1: p.SourcePoint.x = v; break;
        case 2: p.SourcePoint.y = v; break;
        case 3: (swap ? p.TargetPoint.y : p.TargetPoint.x) = v; break;
        case 4: (swap ? p.TargetPoint.x : p.TargetPoint.y) = v; break;
        default: break;
        }
    }
    m_dialog->PointsChanged();
    if (CTransformerMap* map = m_dialog->ShownMap()) map->RedrawOverlay();
}

// Returns true for keys used here, which keeps them from the line edit. Enter and Escape both just
// close the editor and hand the focus to the visible map. Escape does not bring back the old
// value, as the text was stored while it was typed.
bool CRasterTransformer::CPointList::EditorKey(int key, Qt::KeyboardModifiers modifiers)
{
    if (!m_editor->isVisible()) return false;
    switch (key) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab: {
        const bool back = key == Qt::Key_Backtab || (modifiers & Qt::ShiftModifier);
        int c = m_column < 1 || m_column > 4 ? 1 : m_column;
        // Goes round the coordinate columns: 4 is followed by 1, and backwards 1 by 4. A column
        // outside 1..4 counts as 1 first, so Tab from the name goes to column 2.
        c = back ? (c == 1 ? 4 : c - 1) : (c == 4 ? 1 : c + 1);
        ShowEditor(m_row, c, true);
        return true;
    }
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        m_editor->hide();
        if (CTransformerMap* map = m_dialog->ShownMap())
            if (QWidget* w = map->GetSafeHwnd()) w->setFocus();
        return true;
    case Qt::Key_Up:
        // At the first or last row the key is still consumed, and the editor stays where it is.
        if (m_row > 0) ShowEditor(m_row - 1, m_column, true);
        return true;
    case Qt::Key_Down:
        if (m_row + 1 < topLevelItemCount()) ShowEditor(m_row + 1, m_column, true);
        return true;
    default: return false;
    }
}

bool CRasterTransformer::CPointList::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_editor) {
        if (event->type() == QEvent::KeyPress) {
            auto* k = static_cast<QKeyEvent*>(event);
            if (EditorKey(k->key(), k->modifiers())) return true;
        } else if (event->type() == QEvent::FocusOut) {
            // Hides the editor when the focus leaves it, but lets the event go on, as the line
            // edit handles it too.
            m_editor->hide();
        }
    }
    return QTreeWidget::eventFilter(watched, event);
}

void CRasterTransformer::CPointList::mousePressEvent(QMouseEvent* event)
{
    // The base class handles selection first. ShowEditor then selects the clicked row alone if the
    // cell is a coordinate. A click on the name, the error or empty space closes the editor.
    QTreeWidget::mousePressEvent(event);
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid() && index.column() >= 1 && index.column() <= 4 && event->button() == Qt::LeftButton)
        ShowEditor(index.row(), index.column(), false);
    else
        ShowEditor(-1, -1, false);
}

void CRasterTransformer::CPointList::DeleteSelected()
{
    ShowEditor(-1, -1, false);
    std::vector<int> rows;
    for (QTreeWidgetItem* item : selectedItems()) rows.push_back(indexOfTopLevelItem(item));
    // Erased from the highest index down, since each removal shifts the rows after it. For rows 1
    // and 3, erasing 1 first would leave the old row 4 at index 3.
    std::sort(rows.begin(), rows.end());
    auto& points = m_dialog->Raster().Points;
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        if (*it >= 0 && *it < int(points.size())) points.erase(points.begin() + *it);
    Rebuild();
    m_dialog->PointsChanged();
    // Both maps show every point, so both must be redrawn, including the hidden one.
    if (CTransformerMap* m = m_dialog->RasterMap()) m->RedrawOverlay();
    if (CTransformerMap* m = m_dialog->ReferenceMap()) m->RedrawOverlay();
}

void CRasterTransformer::CPointList::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Delete) {
        DeleteSelected();
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

// ---- The window --------------------------------------------------------------------------------

namespace {

CResizeableDialog::CControlLayout g_layout[] = {
    {CRasterTransformer::CRasterRefDialog::IDC_PLACE, 0, 0, 256, 256, {}},
    {CRasterTransformer::CRasterRefDialog::IDC_POINTS, 0, 256, 256, 256, {}},
    {1, 256, 256, 256, 256, {}},
    {2, 256, 256, 256, 256, {}},
    {0, 0, 0, 0, 0, {}},
};

// Keys before the dialog handles them.
class CKeyFilter : public QObject {
public:
    explicit CKeyFilter(std::function<bool(QObject*, QKeyEvent*)> f) : m_f(std::move(f)) {}
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) return m_f(watched, static_cast<QKeyEvent*>(event));
        return false;
    }

private:
    std::function<bool(QObject*, QKeyEvent*)> m_f;
};

}  // namespace

// Works on a copy of the caller's raster, or on the defaults when none is given, in which case
// DoModal asks for a file first. Without a reference map m_referenceMap is not created, and the
// switch button stays disabled.
CRasterTransformer::CRasterRefDialog::CRasterRefDialog(QWidget* parent, const SRaster* raster, CPlainMap* referenceMap)
    : CResizeableDialog(IDD, parent, g_layout), m_new(raster == nullptr), m_sourceMap(referenceMap)
{
    CGisMain* gis = CGisMain::GetGisMain();
    m_raster = raster ? *raster : CRasterTransformer::DefaultRaster(gis);
    CMapSettings* rs = gis ? gis->CreateMapSettings() : new CMapSettings;
    // The raster map shows pixels, so it gets an empty projection instead of the one from the
    // general settings.
    rs->MapProjection = CGeoProjectionNamed();
    rs->VectorRenderingQuality = 1;
    m_rasterMap = new CTransformerMap(gis, rs, this, false);
    m_layer = std::make_unique<CRasterGeoLayer>(gis);
    if (referenceMap) {
        CMapSettings* ms = gis ? gis->CreateMapSettings() : new CMapSettings;
        if (referenceMap->GetMapSettings()) *ms = *referenceMap->GetMapSettings();
        m_referenceMap = new CTransformerMap(gis, ms, this, true);
        // The layers are cloned into this dialog's own map, which keeps a separate list from the
        // caller's map. The view position and zoom are copied below so that it opens at the same
        // place.
        for (int i = 0; i < referenceMap->GetLayersCount(); ++i)
            if (CMapLayer* entry = referenceMap->GetLayer(i))
                if (CMapLayer* copy = entry->Clone(nullptr)) m_referenceMap->GetLayersList().push_back(copy);
        if (gis) gis->OnMapLayersContentChanged(m_referenceMap, nullptr);
        m_referenceMap->SetViewPosition(referenceMap->GetViewXLeftTop(), referenceMap->GetViewYLeftTop(),
                                        referenceMap->GetZoom());
    }
}

CRasterTransformer::CRasterRefDialog::~CRasterRefDialog()
{
    // The maps go first: the raster map's layer entry points to m_layer, which is a member and is
    // destroyed after this body has run. Deleting the key filter also removes it from the
    // application.
    delete m_rasterMap;
    delete m_referenceMap;
    delete m_keyFilter;
}

// Opens the raster before the window is created, so a cancelled file choice or a failed open
// returns IDCANCEL without showing the dialog.
intptr_t CRasterTransformer::CRasterRefDialog::DoModal()
{
    if (m_new) {
        plat::CFileDialog dlg(true, QString(), QString(),
                              plat::OFN_HIDEREADONLY | plat::OFN_FILEMUSTEXIST | plat::OFN_ENABLESIZING, kRasterFilter,
                              m_pParentWnd);
        if (dlg.DoModal() != plat::IDOK) return plat::IDCANCEL;
        SRaster started;
        CGisError* e = CRasterTransformer::StartRaster(CGisMain::GetGisMain(), dlg.GetPathName(), started, *m_layer,
                                                       m_savedAffine);
        if (e) {
            plat::MessageBox(m_pParentWnd, plat::Format(u"Невозможно открыть растр\r\n%s", e->m_text), QString(),
                             plat::MB_OK | plat::MB_ICONERROR);
            return plat::IDCANCEL;
        }
        m_raster = started;
    } else {
        CGisError* e = COpenGeoreferencingFile::OpenRasterFile(m_raster.SourceFilename, m_layer.get(), false);
        if (!e && m_layer->GetRaster()) {
            // The file's own transform has to be read here, because it is replaced with the
            // identity below.
            double* a = m_savedAffine;
            m_layer->GetRaster()->GetAffineTransform(&a[0], &a[1], &a[2], &a[3], &a[4], &a[5]);
        }
        if (e) {
            plat::MessageBox(m_pParentWnd, plat::Format(u"Невозможно открыть растр\r\n%s", e->m_text), QString(),
                             plat::MB_OK | plat::MB_ICONERROR);
            return plat::IDCANCEL;
        }
    }
    // The identity makes x' = x and y' = y, so one map unit is one raster pixel and clicks on the
    // raster map give source points directly in pixels.
    if (CRasterBase* r = m_layer->GetRaster()) r->SetAffineTransform(1, 0, 0, 0, 1, 0);
    // The raster drawn in its pixels with the raster's display adjustments.
    if (CRasterMapLayer* entry = CRasterMapLayer::sCreate(m_layer.get())) {
        m_raster.RasterParameters.Clone(entry);
        // The entry refers to the layer by plain pointer and m_layer stays the owner, so the layer
        // must outlive the map.
        entry->m_layer = m_layer.get();
        entry->m_rasterLayer = m_layer.get();
        entry->m_name = m_layer->m_name;
        m_rasterMap->GetLayersList().push_back(entry);
        if (CGisMain* gis = m_rasterMap->GetGisMain()) gis->OnMapLayersContentChanged(m_rasterMap, nullptr);
    }
    return CResizeableDialog::DoModal();
}

bool CRasterTransformer::CRasterRefDialog::OnInitDialog()
{
    CResizeableDialog::OnInitDialog();
    if (auto* combo = qobject_cast<QComboBox*>(GetDlgItem(IDC_FORMAT))) combo->addItem(kFormatNames[0]);
    if (auto* axes = qobject_cast<QComboBox*>(GetDlgItem(IDC_AXES))) {
        axes->addItem(u"X на восток, Y на север"_s);
        axes->addItem(u"X на север, Y на восток"_s);
    }
    // The list replaces the control from the template under the same id. It is created before the
    // maps get any input, as their mouse handlers work with it.
    m_list = new CPointList(this, GetDialog());
    ReplaceDlgItem(IDC_POINTS, m_list);
    m_list->Rebuild();
    QWidget* place = GetDlgItem(IDC_PLACE);
    QWidget* host = GetDialog();
    m_rasterMap->CreateFrameWindow(host);
    m_rasterMap->SetMode(7);
    if (m_referenceMap) {
        m_referenceMap->CreateFrameWindow(host);
        m_referenceMap->SetMode(7);
        if (QWidget* w = m_referenceMap->GetSafeHwnd()) w->hide();
    }
    // Needs both map windows to exist, and comes before OnMViewEntire so that the raster map
    // already has its final size by then.
    PlaceMaps();
    if (QWidget* w = m_rasterMap->GetSafeHwnd()) w->show();
    m_rasterMap->OnMViewEntire();
    if (place) place->lower();
    if (QWidget* sw = GetDlgItem(IDC_SWITCH)) sw->setEnabled(m_referenceMap != nullptr);
    SetDlgItemText(IDC_LABEL, u"Растр"_s);

    OnControl(IDC_CHOOSE_TARGET, plat::BN_CLICKED, [this] { OnChooseTarget(); });
    OnControl(IDC_CHOOSE_SYSTEM, plat::BN_CLICKED, [this] { OnChooseSystem(); });
    OnControl(IDC_DISPLAY, plat::BN_CLICKED, [this] { OnDisplay(); });
    OnControl(IDC_PARAMETERS, plat::BN_CLICKED, [this] { OnParameters(); });
    OnControl(IDC_SWITCH, plat::BN_CLICKED, [this] { OnSwitch(); });
    OnControl(IDC_AXES, plat::CBN_SELCHANGE, [this] { OnAxes(); });

    m_keyFilter = new CKeyFilter([this](QObject* w, QKeyEvent* e) { return FilterKey(w, e); });
    // Installed on the application, so it sees a key before the focused control and its filters
    // do. FilterKey therefore has to ignore keys meant for other windows.
    QApplication::instance()->installEventFilter(m_keyFilter);
    // Comes after the combo boxes are filled, because selecting an index needs the items to be
    // there.
    UpdateData(false);
    if (QWidget* w = m_rasterMap->GetSafeHwnd()) w->setFocus();
    // By dialog convention false means that the focus has already been set here, on the raster
    // map, and must not be moved to the first control.
    return false;
}

// Enter and Escape are consumed so that they do not close the dialog; Escape is passed to the
// visible map if it has the focus, to cancel a drag. Keys typed in the cell editor go on to
// CPointList::eventFilter, except Ctrl, which switches maps from there too.
bool CRasterTransformer::CRasterRefDialog::FilterKey(QObject* watched, QKeyEvent* event)
{
    QWidget* target = qobject_cast<QWidget*>(watched);
    if (!target || !GetDialog() || target->window() != GetDialog()) return false;
    // The editor's own keys come first; Ctrl still switches the maps.
    if (m_list && target == m_list->Editor() && event->key() != Qt::Key_Control) return false;
    CTransformerMap* shown = ShownMap();
    QWidget* shownWindow = shown ? shown->GetSafeHwnd() : nullptr;
    switch (event->key()) {
    case Qt::Key_Escape:
        if (shownWindow && shownWindow->hasFocus()) shown->OnKeyDown(plat::VK_ESCAPE, false, false, event->modifiers());
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter: return true;
    case Qt::Key_Control:
        OnSwitch();
        return true;
    default: return false;
    }
}

void CRasterTransformer::CRasterRefDialog::DoDataExchange(plat::CDataExchange* dx)
{
    plat::DDX_Text(dx, IDC_SOURCE, m_raster.SourceFilename);
    plat::DDX_Text(dx, IDC_TARGET, m_raster.TargetFilename);
    plat::DDX_Text(dx, IDC_NAME, m_raster.Name);
    plat::DDX_CBIndex(dx, IDC_FORMAT, m_raster.format);
    // The combo box exchanges an int, while the raster keeps a bool, so the value goes through a
    // local and is copied back when saving.
    int axes = m_raster.SwapCoordinates ? 1 : 0;
    plat::DDX_CBIndex(dx, IDC_AXES, axes);
    if (dx->m_bSaveAndValidate) m_raster.SwapCoordinates = axes != 0;
    if (!dx->m_bSaveAndValidate) SetDlgItemText(IDC_SYSTEM, m_raster.Projection.GetName());
}

void CRasterTransformer::CRasterRefDialog::RefreshControls()
{
    UpdateData(false);
    if (m_list) m_list->RefreshTexts();
}

// Must be called after every change to the points. The fit is calculated first, because the list
// shows the errors that belong to it. Rows are rebuilt when their number differs from the points,
// otherwise the texts are just rewritten.
void CRasterTransformer::CRasterRefDialog::PointsChanged()
{
    m_raster.CalcAffine();
    if (m_list) {
        if (m_list->topLevelItemCount() != int(m_raster.Points.size())) m_list->Rebuild();
        else m_list->RefreshTexts();
    }
    m_modified = true;
}

void CRasterTransformer::CRasterRefDialog::OnChooseTarget()
{
    // Takes over what was typed in the controls first. RefreshControls at the end writes all
    // fields back and would otherwise overwrite unsaved text. The handlers for the system and the
    // parameters do the same.
    UpdateData(true);
    // A format outside the table falls back to 0, for which the filter below becomes "Windows
    // Bitmap (*.BMP)|*.bmp||".
    const int f = m_raster.format >= 0 && m_raster.format < int(std::size(kFormatExts)) ? m_raster.format : 0;
    const QString filter = kFormatNames[f] + u"|*"_s + kFormatExts[f] + u"||"_s;
    plat::CFileDialog dlg(false, kFormatExts[f], m_raster.TargetFilename,
                          plat::OFN_HIDEREADONLY | plat::OFN_OVERWRITEPROMPT, filter, GetDialog());
    if (dlg.DoModal() != plat::IDOK) return;
    m_raster.TargetFilename = dlg.GetPathName();
    m_modified = true;
    RefreshControls();
}

void CRasterTransformer::CRasterRefDialog::OnChooseSystem()
{
    UpdateData(true);
    // The choice is made on a copy, so cancelling leaves the raster's projection as it was.
    CGeoProjectionNamed system = m_raster.Projection;
    const bool ok = sm_chooseSystem ? sm_chooseSystem(GetDialog(), system)
                                    : CChooseProjectionDialog::Choose(GetDialog(), system, nullptr) == plat::IDOK;
    if (!ok) return;
    m_raster.Projection = system;
    m_modified = true;
    RefreshControls();
}

// Edits the layer entry on the raster map, not m_raster. The settings reach the raster in OnOK,
// which copies them from this entry.
void CRasterTransformer::CRasterRefDialog::OnDisplay()
{
    CMapLayer* entry = m_rasterMap->GetLayersCount() > 0 ? m_rasterMap->GetLayer(0) : nullptr;
    if (!entry) return;
    const bool ok = sm_displayProperties ? sm_displayProperties(GetDialog(), m_rasterMap, entry)
                                         : CLayersPropertiesDialog::RunForEntry(GetDialog(), m_rasterMap, entry);
    if (!ok) return;
    m_rasterMap->FullRedraw();
    m_modified = true;
}

void CRasterTransformer::CRasterRefDialog::OnParameters()
{
    UpdateData(true);
    std::unique_ptr<_tagXMLNode> record(_tagXMLNode::CreateNode(u"DefaultRasterTransformerSettings"_s));
    // The settings page works on an XML record, so the parameters make a round trip: written to
    // the record here, edited there, and read back into a copy once accepted. A cancelled dialog
    // discards the record.
    m_raster.SaveLoadXML(record.get(), true, true);
    bool ok = false;
    if (sm_parameters) {
        ok = sm_parameters(GetDialog(), record.get());
    } else {
        CSettingsDialog::CSettingsData data;
        data.m_pRasterSettings = record.get();
        data.m_initialPage = CSettingsDialog::ePageRTransformer;
        CSettingsDialog dialog(GetDialog(), &data);
        ok = dialog.DoModal() == plat::IDOK;
    }
    if (!ok) return;
    // The page edits the parameters; files, names and points stay the window's.
    SRaster edited = m_raster;
    edited.SaveLoadXML(record.get(), false, true);
    // Copied field by field to keep the rest of the record out of the raster. A new parameter on
    // the page needs a line here, or its edit is lost.
    m_raster.superSampling = edited.superSampling;
    m_raster.transformInterpolation = edited.transformInterpolation;
    m_raster.pixelSize = edited.pixelSize;
    m_raster.PixelSizeUser = edited.PixelSizeUser;
    m_raster.BackgroundColor = edited.BackgroundColor;
    m_raster.memoryLimit1 = edited.memoryLimit1;
    m_raster.memoryLimit2 = edited.memoryLimit2;
    m_raster.SwapCoordinates = edited.SwapCoordinates;
    m_raster.croppingType = edited.croppingType;
    m_raster.MinPoint = edited.MinPoint;
    m_raster.MaxPoint = edited.MaxPoint;
    m_modified = true;
    RefreshControls();
    // The cropping settings may have changed, so the outline on the raster map has to be drawn
    // again.
    m_rasterMap->FullRedraw();
    m_rasterMap->RedrawOverlay();
}

void CRasterTransformer::CRasterRefDialog::OnSwitch()
{
    if (!m_referenceMap) return;
    CTransformerMap* shown = ShownMap();
    // No switch during a drag: the visible map holds the mouse and the drag state, and hiding it
    // would leave the drag unfinished.
    if (shown->IsDragging() || shown->GetDragState() != 0) return;
    CTransformerMap* other = shown == m_rasterMap ? m_referenceMap : m_rasterMap;
    QWidget* hiddenNow = shown->GetSafeHwnd();
    QWidget* showNow = other->GetSafeHwnd();
    // Read before hiding, because a hidden window loses the focus and the answer would then be
    // false.
    const bool hadFocus = hiddenNow && hiddenNow->hasFocus();
    if (hiddenNow) hiddenNow->hide();
    if (showNow) showNow->show();
    m_showReference = other == m_referenceMap;
    if (showNow) {
        const QPoint at = showNow->mapFromGlobal(QCursor::pos());
        // Replays the real pointer position on the map that has just appeared, so its current
        // point and cursor are right before the mouse moves.
        other->OnMouseMove(at.x(), at.y(), Qt::NoButton, Qt::NoModifier);
    }
    other->RedrawOverlay();
    SetDlgItemText(IDC_LABEL, m_showReference ? u"Референсная карта"_s : u"Растр"_s);
    if (hadFocus && showNow) showNow->setFocus();
}

void CRasterTransformer::CRasterRefDialog::OnAxes()
{
    if (auto* axes = qobject_cast<QComboBox*>(GetDlgItem(IDC_AXES))) m_raster.SwapCoordinates = axes->currentIndex() != 0;
    // Only the display changes. The stored target points keep their x and y, so the fit need not
    // be recalculated.
    if (m_list) m_list->RefreshTexts();
}

void CRasterTransformer::CRasterRefDialog::OnOK()
{
    if (!UpdateData(true)) return;
    // Display settings changed through OnDisplay live in the map's entry and are collected here,
    // before the caller copies the raster. With no raster entry on the map the old settings stay.
    if (auto* entry = dynamic_cast<CRasterMapLayer*>(m_rasterMap->GetLayersCount() ? m_rasterMap->GetLayer(0) : nullptr))
        m_raster.RasterParameters.CopyFrom(*entry);
    EndDialog(plat::IDOK);
}

void CRasterTransformer::CRasterRefDialog::OnCancel()
{
    if (m_modified &&
        plat::MessageBox(GetDialog(),
                         u"В параметры трансформации были внесены изменения, закрыть диалог не сохраняя их?"_s,
                         QString(), plat::MB_OKCANCEL | plat::MB_ICONQUESTION) != plat::IDOK)
        return;
    EndDialog(plat::IDCANCEL);
}

// Both maps lie over the same placeholder, one of them hidden, so a switch needs no new layout. A
// map that is absent or has no window yet is skipped.
void CRasterTransformer::CRasterRefDialog::PlaceMaps()
{
    QWidget* place = GetDlgItem(IDC_PLACE);
    if (!place) return;
    const QRect r = place->geometry();
    for (CTransformerMap* m : {m_rasterMap, m_referenceMap})
        if (m && m->GetSafeHwnd()) m->GetSafeHwnd()->setGeometry(r);
}

void CRasterTransformer::CRasterRefDialog::OnSize(UINT type, int cx, int cy)
{
    // The base class moves the controls first; the maps then take the placeholder's new geometry.
    CResizeableDialog::OnSize(type, cx, cy);
    PlaceMaps();
}

// Copies the raster to result on IDOK alone. After a cancel or a failed open the caller's result
// is left untouched.
int CRasterTransformer::RunRasterRefWindow(QWidget* parent, const SRaster* raster, CPlainMap* map, SRaster& result)
{
    CRasterRefDialog dialog(parent, raster, map);
    const intptr_t rc = dialog.DoModal();
    if (rc == plat::IDOK) result = dialog.Raster();
    return int(rc);
}
