// The attribute table's grid driven by mouse, wheel and key events at positions taken from its
// layout: hit codes, scrolling over an estimated row count, zoom, column widths and order,
// row selection seen in the drawn pixels, long cells, shortcuts and the status panes.
#include "AttrBrowserTestSupport.h"

#include "core/settings/GisSettings.h"
#include "platform/ui/Window.h"
#include "render/VectorRendererGDIPlus.h"

#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QWheelEvent>

using namespace Qt::StringLiterals;

namespace {

class AttrBrowserGridTest : public AttrBrowserTest {
protected:
    void Wheel(CAttrBrowser* b, int delta, Qt::KeyboardModifiers mods, QPoint at = QPoint(50, 100))
    {
        QWheelEvent e(QPointF(at), QPointF(b->m_widget->mapToGlobal(at)), QPoint(), QPoint(0, delta), Qt::NoButton,
                      mods, Qt::NoScrollPhase, false);
        QApplication::sendEvent(b->m_widget, &e);
    }
    static double RowPixels(CAttrBrowser* b) { return b->Zoom() * b->GetSettings()->m_rowHeight * b->Dpi() / 25.4; }
    // A pixel inside a row's cell of a column, clear of the text (v: visible row index).
    static QRgb CellPixel(CAttrBrowser* b, int v, int column)
    {
        CAttrBrowserSettings* s = b->GetSettings();
        const double z = b->Zoom();
        const double right = b->m_rightEdges[size_t(column)] - b->m_horScroll;
        const double left = right - s->m_fields[size_t(column)]->width * z;
        const double top = (s->m_offsetFromHeader + s->m_headerHeight + v * s->m_rowHeight) * z;
        return b->GetTarget().pixel(b->ToPixels(left) + 2, b->ToPixels(top) + 2) | 0xFF000000u;
    }
    static void Click(CAttrBrowser* b, QPoint p, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QTest::mouseClick(b->m_widget, Qt::LeftButton, mods, p);
    }
};

TEST_F(AttrBrowserGridTest, HitCodesAtLayoutPoints)
{
    CAttrBrowser* b = Shown(MakeTable(5));
    CAttrBrowserSettings* s = b->GetSettings();
    const double z = b->Zoom();
    const double headerY = s->m_headerHeight * z / 2;
    const double edge0 = b->m_rightEdges[0];
    struct Case {
        const char* what;
        double x, y;
        int code;
    } cases[] = {
        {"corner", s->m_cellControlSize * z / 2, headerY, CAttrBrowser::HIT_CORNER},
        {"edge", edge0 + 0.5, headerY, CAttrBrowser::HIT_EDGE},
        {"header", edge0 - 5, headerY, CAttrBrowser::HIT_HEADER},
        {"beyond the columns", b->m_rightEdges.back() + 20, headerY, CAttrBrowser::HIT_NONE},
        {"mark", b->ToScreenMm(MarkPoint(b, 1).x()), b->ToScreenMm(MarkPoint(b, 1).y()), CAttrBrowser::HIT_MARK},
        {"cell", b->ToScreenMm(CellPoint(b, 1, 1).x()), b->ToScreenMm(CellPoint(b, 1, 1).y()), CAttrBrowser::HIT_CELL},
        {"read-only cell", b->ToScreenMm(CellPoint(b, 1, 2).x()), b->ToScreenMm(CellPoint(b, 1, 2).y()),
         CAttrBrowser::HIT_READONLY_CELL},
        {"below the rows", b->ToScreenMm(CellPoint(b, 7, 1).x()), b->ToScreenMm(CellPoint(b, 7, 1).y()),
         CAttrBrowser::HIT_NONE},
    };
    for (const Case& c : cases) {
        const CAttrBrowser::SHit hit = b->HitTest(c.x, c.y, false);
        EXPECT_EQ(hit.code, c.code) << c.what;
    }
    const CAttrBrowser::SHit cell = b->HitTest(b->ToScreenMm(CellPoint(b, 2, 0).x()), b->ToScreenMm(CellPoint(b, 2, 0).y()), false);
    EXPECT_EQ(cell.ordinal, 2);
    EXPECT_EQ(cell.column, 0);
    EXPECT_EQ(cell.row, 3);
    // The status pane tells the row under the pointer.
    MoveMouse(b, CellPoint(b, 2, 1));
    EXPECT_TRUE(b->GetPaneText(11404).endsWith(u" 2"_s)) << b->GetPaneText(11404).toStdString();
    EXPECT_TRUE(b->GetPaneText(11402).endsWith(u" 5"_s));
    // Hovering a mark marks its row; leaving the window reverts it.
    MoveMouse(b, MarkPoint(b, 3));
    EXPECT_EQ(b->m_hoveredRow, 4);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(b->m_widget, &leave);
    EXPECT_EQ(b->m_hoveredRow, -1);
    EXPECT_TRUE(b->GetPaneText(11404).isEmpty());
}

TEST_F(AttrBrowserGridTest, WheelKeysAndPagingOverTheEnd)
{
    CAttrBrowser* b = Shown(MakeTable(100));
    ASSERT_TRUE(b->m_vScrollActive);
    ASSERT_GT(b->m_visibleRows, 5);
    Wheel(b, -120, Qt::NoModifier);
    EXPECT_EQ(b->m_topOrdinal, 3);
    EXPECT_EQ(b->m_topRow, 4);
    Wheel(b, 120, Qt::NoModifier);
    EXPECT_EQ(b->m_topOrdinal, 0);

    // A page down from a top row with visible rows - 2 rows below it: the fifth row before
    // the last goes on top and the thumb to the bottom.
    const int v = b->m_visibleRows;
    b->m_topRow = 102 - v;
    b->m_topOrdinal = 101 - v;
    QTest::keyClick(b->m_widget, Qt::Key_PageDown);
    EXPECT_EQ(b->m_topOrdinal, 94);
    EXPECT_EQ(b->m_topRow, 95);
    EXPECT_EQ(b->m_widget->m_vbar->value(), b->m_widget->m_vbar->maximum());
    // From there fewer rows follow: the view stops where the move ended.
    QTest::keyClick(b->m_widget, Qt::Key_PageDown);
    EXPECT_EQ(b->m_topRow, 100);
    EXPECT_EQ(b->m_topOrdinal, 99);
    QTest::keyClick(b->m_widget, Qt::Key_Home);
    EXPECT_EQ(b->m_topOrdinal, 0);
    EXPECT_EQ(b->m_topRow, 1);
    QTest::keyClick(b->m_widget, Qt::Key_End);
    EXPECT_EQ(b->m_topRow, 95);
    QTest::keyClick(b->m_widget, Qt::Key_Down);
    EXPECT_EQ(b->m_topRow, 96);
    QTest::keyClick(b->m_widget, Qt::Key_Up);
    EXPECT_EQ(b->m_topRow, 95);

    // Fewer rows than the page: paging down from the top keeps the first row on top.
    CAttrBrowser* few = Shown(MakeTable(3));
    QTest::keyClick(few->m_widget, Qt::Key_PageDown);
    EXPECT_EQ(few->m_topRow, 1);
}

TEST_F(AttrBrowserGridTest, OverEstimatedCountIsCorrectedByTheWalks)
{
    CAttrBrowser* b = Shown(MakeTable(60));
    b->m_rowCount = 500;  // the layer's counts over-estimate the live rows
    b->RecalcColumnPositions();
    EXPECT_EQ(b->m_widget->m_vbar->maximum(), 500);
    // End puts the last rows on top by the estimate; no walk over the whole table.
    QTest::keyClick(b->m_widget, Qt::Key_End);
    EXPECT_EQ(b->m_topRow, 55);
    EXPECT_EQ(b->m_topOrdinal, 494);
    // Paging back to the start corrects the count by what the walks did not find.
    for (int i = 0; i < 10; ++i) QTest::keyClick(b->m_widget, Qt::Key_PageUp);
    EXPECT_EQ(b->m_topOrdinal, 0);
    EXPECT_EQ(b->m_topRow, 1);
    EXPECT_EQ(b->m_rowCount, 60);
    EXPECT_EQ(b->m_widget->m_vbar->maximum(), 60);
    // A drawing whose walk meets the end early corrects it too.
    b->m_rowCount = 500;
    b->m_topRow = 58;
    b->m_topOrdinal = 57;
    b->DrawTable();
    EXPECT_EQ(b->m_rowCount, 60);
}

TEST_F(AttrBrowserGridTest, ZoomByCtrlWheelStopsBelowTenPixelRowsAndPanes)
{
    CAttrBrowser* b = Shown(MakeTable(20));
    EXPECT_EQ(b->GetZoomPercent(), 100);
    EXPECT_TRUE(b->GetPaneText(40330).endsWith(u" 100%"_s)) << b->GetPaneText(40330).toStdString();
    Wheel(b, 120, Qt::ControlModifier);
    EXPECT_EQ(b->GetZoomPercent(), 130);
    for (int i = 0; i < 30; ++i) Wheel(b, -120, Qt::ControlModifier);
    const double stopped = RowPixels(b);
    EXPECT_LT(stopped, 10);
    EXPECT_GE(stopped / 0.7692307829856873, 10 - 1e-6);
    const double scale = b->GetViewScale();
    Wheel(b, -120, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(b->GetViewScale(), scale);
    // Command 40330 opens the zoom menu; its choice sets the zoom.
    static QStringList s_items;
    auto* const savedMenu = CAttrBrowser::sm_runZoomMenu;
    CAttrBrowser::sm_runZoomMenu = [](QMenu& menu, QPoint) {
        s_items.clear();
        for (QAction* a : menu.actions()) s_items << a->text();
        return 50;
    };
    plat::SendMessage(b->m_widget, 0x0111, 40330, 0);
    CAttrBrowser::sm_runZoomMenu = savedMenu;
    EXPECT_EQ(s_items, (QStringList{u"50%"_s, u"100%"_s, u"200%"_s}));
    EXPECT_EQ(b->GetZoomPercent(), 50);
    EXPECT_TRUE(b->GetPaneText(40330).endsWith(u" 50%"_s));
    b->SetZoomPercent(200);
    EXPECT_EQ(b->GetZoomPercent(), 200);
    EXPECT_NEAR(RowPixels(b), 2 * b->GetSettings()->m_rowHeight * b->Dpi() / 25.4, 0.5);
}

TEST_F(AttrBrowserGridTest, ColumnResizeNeverBelowZeroAndHeaderDragReorders)
{
    CAttrBrowser* b = Shown(MakeTable(5));
    CAttrBrowserSettings* s = b->GetSettings();
    const int headerY = b->ToPixels(s->m_headerHeight * b->Zoom() / 2);
    const float width0 = s->m_fields[0]->width;
    // Drag the first column's right edge 300 pixels to the left.
    const QPoint edge(b->ToPixels(b->m_rightEdges[0]), headerY);
    QTest::mousePress(b->m_widget, Qt::LeftButton, {}, edge);
    EXPECT_EQ(b->m_mode, 1);
    MoveMouse(b, QPoint(edge.x() - 300, headerY), Qt::LeftButton);
    QTest::mouseRelease(b->m_widget, Qt::LeftButton, {}, QPoint(edge.x() - 300, headerY));
    EXPECT_EQ(b->m_mode, 0);
    EXPECT_EQ(s->m_fields[0]->width, 0.0f);
    EXPECT_GT(width0, 0.0f);
    ASSERT_EQ(s->m_fields.size(), 3u);
    EXPECT_DOUBLE_EQ(b->m_rightEdges[0], s->m_cellControlSize * b->Zoom());  // the slot stays, empty

    // Drag the "Name" header over the "_obj" header: the two change places.
    const QPoint name(b->ToPixels((b->m_rightEdges[0] + b->m_rightEdges[1]) / 2), headerY);
    const QPoint obj(b->ToPixels((b->m_rightEdges[1] + b->m_rightEdges[2]) / 2), headerY);
    QTest::mousePress(b->m_widget, Qt::LeftButton, {}, name);
    EXPECT_EQ(b->m_mode, 2);
    MoveMouse(b, obj, Qt::LeftButton);
    QTest::mouseRelease(b->m_widget, Qt::LeftButton, {}, obj);
    EXPECT_EQ(s->m_fields[1]->expression, u"_obj"_s);
    EXPECT_EQ(s->m_fields[2]->expression, u"Name"_s);
    EXPECT_EQ(b->m_mode, 0);
}

TEST_F(AttrBrowserGridTest, ClicksOnTheMarksSelectRows)
{
    CVectorGeoLayer* layer = MakeTable(6);
    CAttrBrowser* b = Shown(layer);
    const QRgb selection = b->GetSettings()->m_selectionColor | 0xFF000000u;
    auto selected = [&]() {
        std::vector<int> rows;
        for (int v = 0; v < 6; ++v)
            if (CellPixel(b, v, 1) == selection) rows.push_back(v);
        return rows;
    };
    EXPECT_TRUE(selected().empty());
    Click(b, MarkPoint(b, 0));
    EXPECT_EQ(selected(), (std::vector<int>{0}));
    Click(b, MarkPoint(b, 2), Qt::ControlModifier);
    EXPECT_EQ(selected(), (std::vector<int>{0, 2}));
    EXPECT_EQ(layer->GetSelectedObjectsCount(), 2);
    Click(b, MarkPoint(b, 1));
    EXPECT_EQ(selected(), (std::vector<int>{1}));
    Click(b, MarkPoint(b, 4), Qt::ShiftModifier);
    EXPECT_EQ(selected(), (std::vector<int>{1, 2, 3, 4}));
    Click(b, MarkPoint(b, 3), Qt::ControlModifier);
    EXPECT_EQ(selected(), (std::vector<int>{1, 2, 4}));
    // Exactly one selected: a plain click on it clears it.
    Click(b, MarkPoint(b, 5));
    EXPECT_EQ(selected(), (std::vector<int>{5}));
    Click(b, MarkPoint(b, 5));
    EXPECT_TRUE(selected().empty());
    EXPECT_EQ(layer->GetSelectedObjectsCount(), 0);
    EXPECT_TRUE(b->GetPaneText(11403).endsWith(u" 0"_s));
}

TEST_F(AttrBrowserGridTest, LongCellShowsNoIBeam)
{
    CAttrBrowser* b = Shown(MakeTable(2, {}, 5000));
    MoveMouse(b, CellPoint(b, 0, 1));
    EXPECT_EQ(b->HitTest(b->ToScreenMm(CellPoint(b, 0, 1).x()), b->ToScreenMm(CellPoint(b, 0, 1).y()), true).code,
              CAttrBrowser::HIT_CELL);
    EXPECT_EQ(b->m_widget->cursor().shape(), Qt::ArrowCursor);
    CAttrBrowser::CBrowserIterator c(b);
    bool isNull = true;
    QString text;
    ASSERT_EQ(c.GetValueString(1, isNull, text, nullptr, -1), nullptr);
    ASSERT_EQ(text.size(), 5000);
    const QString shown = CAttrBrowser::CellDisplayText(text);
    EXPECT_EQ(shown.size(), 4099);
    EXPECT_EQ(shown, text.left(4096) + u"..."_s);
    EXPECT_EQ(CAttrBrowser::CellDisplayText(text.left(4096)), text.left(4096));
    CAttrBrowser* shortText = Shown(MakeTable(2));
    MoveMouse(shortText, CellPoint(shortText, 0, 1));
    EXPECT_EQ(shortText->m_widget->cursor().shape(), Qt::IBeamCursor);
}

class CommandWindow : public QWidget, public plat::CWnd {
public:
    CommandWindow() : plat::CWnd(this) {}
    std::vector<WPARAM> commands;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == 0x0111) commands.push_back(wParam);
        return plat::CWnd::WindowProc(message, wParam, lParam);
    }
};

TEST_F(AttrBrowserGridTest, ShortcutWithTheExtendedKeyFlagFires)
{
    if (!m_gis->GetSettings()) m_gis->CreateSettings();
    CGisSettings* settings = m_gis->GetSettings();
    ASSERT_TRUE(settings);
    CAttrBrowser* b = Shown(MakeTable(2));
    CommandWindow main;
    m_gis->SetMainWindow(&main);
    settings->m_browserShortcuts.clear();
    settings->m_browserShortcuts.push_back(SKeyboardShortcut{0x2D, 10, 40012});  // Ctrl+Insert, extended
    QTest::keyClick(b->m_widget, Qt::Key_Insert);
    QCoreApplication::processEvents();
    EXPECT_TRUE(main.commands.empty());
    QTest::keyClick(b->m_widget, Qt::Key_Insert, Qt::ControlModifier);
    QCoreApplication::processEvents();
    EXPECT_EQ(main.commands, (std::vector<WPARAM>{40012}));
    m_gis->SetMainWindow(nullptr);
}

TEST_F(AttrBrowserGridTest, DrawIntoTargetPrintsHeaderAndRowsWithoutControlsOrSelection)
{
    CVectorGeoLayer* layer = MakeTable(50);
    CAttrBrowser* b = Shown(layer, 640, 150);
    CAttrBrowserSettings* s = b->GetSettings();
    layer->SelectObject(layer->GetObjectById(50), true, nullptr);
    ASSERT_EQ(b->SortGeneral(0, 2), nullptr);  // sorted: no glyph when printed
    b->DrawTable();
    const double viewScale = b->GetViewScale();
    const int visible = b->m_visibleRows, rows = b->m_rowCount;

    CVectorRendererGDIPlus r;
    ASSERT_EQ(r.SetTargetSize(400, 300, false), nullptr);
    r.GetPainter()->fillRect(0, 0, 400, 300, Qt::black);
    // 1:1 on paper at 96 dpi: one table millimetre is 96 / 25.4 pixels; the table's point
    // (0, 0) at the target pixel (40, 20).
    const double zoom = 96 / 0.0254;
    const double k = zoom / 1000;
    b->DrawIntoTarget(RECT{0, 0, 400, 300}, &r, -40 / zoom, 20 / zoom, zoom, 96 / 0.0254);
    const QImage& img = r.GetTargetImage();
    const auto at = [&](double xmm, double ymm) { return img.pixel(int(40 + xmm * k), int(20 + ymm * k)) | 0xFF000000u; };
    // Left of the table's left edge and above its top: untouched.
    EXPECT_EQ(img.pixel(20, 10) | 0xFF000000u, 0xFF000000u);
    // The first column's header at the table's left (no control column).
    EXPECT_EQ(at(0.6, s->m_headerHeight / 2), s->m_headerBgColor | 0xFF000000u);
    // The first row (UID 50 sorted down) is selected and shows no selection colour; the rows
    // run to the bottom of the target, more than the window shows.
    const double y0 = s->m_offsetFromHeader + s->m_headerHeight;
    EXPECT_EQ(at(0.5, y0 + s->m_rowHeight / 2), s->m_evenRowsColor | 0xFF000000u);
    // Rows run to the bottom of the target: more than the window shows at 400 pixels.
    const int printed = int(((300 - 20) / k - y0) / s->m_rowHeight);
    const uint32_t last = at(0.5, y0 + (printed - 0.5) * s->m_rowHeight);
    EXPECT_TRUE(last == (s->m_evenRowsColor | 0xFF000000u) || last == (s->m_oddRowsColor | 0xFF000000u)) << std::hex << last;
    EXPECT_GT(printed, visible);
    bool textFound = false;
    for (int x = int(40 + s->m_fields[0]->leftField * k); x < int(40 + (s->m_fields[0]->width - 1) * k); ++x)
        for (int y = int(20 + (y0 + 0.5) * k); y < int(20 + (y0 + s->m_rowHeight - 0.5) * k); ++y)
            if ((img.pixel(x, y) | 0xFF000000u) == (s->m_tableFont.color | 0xFF000000u)) textFound = true;
    EXPECT_TRUE(textFound);
    // The window's own view is back.
    EXPECT_DOUBLE_EQ(b->GetViewScale(), viewScale);
    EXPECT_EQ(b->m_visibleRows, visible);
    EXPECT_EQ(b->m_rowCount, rows);
}

}  // namespace
