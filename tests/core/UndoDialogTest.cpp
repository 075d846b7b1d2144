// The undo history window over a history stand-in: rows drawn from the steps, undone steps apart,
// jumps by double click, selecting a step's objects, keys handed to the main window, hiding.
#include "core/GisMain.h"
#include "core/ui/UndoDialog.h"
#include "core/ui/UndoHistory.h"
#include "foundation/resource/ResourceModule.h"
#include "platform/ui/Window.h"

#include "common/EngineUiFixture.h"
#include "common/UiDriver.h"

#include <QDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

// Gtest picks this overload for QString values in failure messages, so it has to be declared
// before the assertions that use it.
void PrintTo(const QString& s, std::ostream* os);

namespace {

struct Step {
    QString title, details;
    int elements;
    int64_t objectId;
};

// A frame that records its commands and repaints.
struct Frame : QWidget, plat::CWnd {
    std::vector<WPARAM> commands;
    int paints = 0;
    // Ties the CWnd half to the widget half of the same object, so the window under test can send
    // it messages while the test watches its painting.
    Frame() { Attach(this); }
    LRESULT WindowProc(UINT m, WPARAM w, LPARAM) override
    {
        // Keeps the whole wParam of commands; other messages are swallowed with the same 0 answer.
        if (m == WM_COMMAND) commands.push_back(w);
        return 0;
    }
    // Draws nothing. Tests compare the count before and after an action to see whether a repaint
    // took place.
    void paintEvent(QPaintEvent*) override { ++paints; }
};

// Models a history as a list and a position: steps below the position are done, those at or above
// it are undone. Both directions log the index of the step they touch, which is why undo lowers
// the position before logging and redo raises it after. From 5 an undo logs "undo 4"; from 1 a
// redo logs "redo 1".
struct FakeHistory : CUndoHistoryAccess {
    std::vector<Step> steps;
    int position = 0;
    QStringList log;  // "undo i", "redo i", "select i", "update"
    plat::CWnd* active = nullptr;
    plat::CWnd* selectSource = nullptr;

    int GetStepsCount() const override { return int(steps.size()); }
    int GetPosition() const override { return position; }
    QString GetStepTitle(int i) const override { return steps[size_t(i)].title; }
    QString GetStepDetails(int i) const override { return steps[size_t(i)].details; }
    int GetStepElementsCount(int i) const override { return steps[size_t(i)].elements; }
    int64_t GetStepObjectId(int i) const override { return steps[size_t(i)].objectId; }
    bool DoUndo(bool update) override
    {
        // A jump may take many steps, so the window has to ask for no update on each one and call
        // InternalUpdateData once at the end.
        EXPECT_FALSE(update);
        // At either end the call succeeds without moving or logging.
        if (position == 0) return true;
        --position;
        log << u"undo %1"_s.arg(position);
        return true;
    }
    bool DoRedo(bool update) override
    {
        EXPECT_FALSE(update);
        if (position == int(steps.size())) return true;
        log << u"redo %1"_s.arg(position);
        ++position;
        return true;
    }
    void SelectStepObjects(int i, plat::CWnd* source, bool clearFirst) override
    {
        EXPECT_TRUE(clearFirst);
        selectSource = source;
        log << u"select %1"_s.arg(i);
    }
    plat::CWnd* GetActiveFrame() const override { return active; }
    void InternalUpdateData() override { log << u"update"_s; }
};

// The darkest grey level of the pixels of a row's title cell.
int darkest(QTreeView* view, int row)
{
    // Renders the viewport into an image, so the colours can be read without looking at the
    // screen.
    const QImage img = view->viewport()->grab().toImage();
    // Clipped to the image so that no pixel outside it is read. A row scrolled out of view gives
    // an empty rectangle and the result 255, the same as blank white, so rows have to be visible
    // to be measured.
    const QRect r = view->visualRect(view->model()->index(row, 1)) & img.rect();
    int best = 255;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            best = std::min(best, qGray(img.pixel(x, y)));
    return best;
}

struct UndoDialogTest : uitest::EngineUiFixture {
    QWidget mainWindow;
    FakeHistory history;
    std::unique_ptr<CUndoDialog> dlg;

    UndoDialogTest() : EngineUiFixture(CGisMain::EStartup::Bare, false) {}
    void SetUp() override
    {
        EngineUiFixture::SetUp();
        if (HasFatalFailure()) return;
        gis->SetMainWindow(&mainWindow);
        mainWindow.resize(300, 200);
        mainWindow.show();
        // Each step brings one case: a single element, several elements, none at all, an id too
        // large for 32 bits, and empty details.
        history.steps = {
            {u"Перемещение"_s, u"Polygon"_s, 1, 17},
            {u"Удаление"_s, u"Point, Text (подпись)"_s, 3, 5},
            {u"Пустой"_s, u"x"_s, 0, -1},
            {u"Стиль"_s, u"Polyline"_s, 1, 40000000000},
            {u"Атрибуты"_s, QString(), 1, 9},
        };
        // Equal to the number of steps: everything is done and nothing can be redone.
        history.position = 5;
        dlg = std::make_unique<CUndoDialog>(&history);
        ASSERT_TRUE(dlg->Create(&mainWindow));
        dlg->Show(true);
        // Row rectangles and mouse events need a window that is laid out and on screen.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg->GetDialog()));
    }
    void TearDown() override
    {
        // Destroyed while its parent window, the history it points at and the engine still exist.
        dlg.reset();
        EngineUiFixture::TearDown();
    }
    QTreeView* list() { return dlg->GetList(); }
    QString cell(int row, int column) { return list()->model()->index(row, column).data().toString(); }
    // The centre of the title cell in viewport coordinates, which is why mouse events are sent to
    // the viewport and not to the view.
    QPoint rowPoint(int row) { return list()->visualRect(list()->model()->index(row, 1)).center(); }
    void doubleClickRow(int row)
    {
        QTest::mouseDClick(list()->viewport(), Qt::LeftButton, {}, rowPoint(row));
    }
};

}  // namespace

TEST_F(UndoDialogTest, ListsEveryStepFromTheHistory)
{
    ASSERT_TRUE(list());
    // Controls carry their numeric id as object name.
    EXPECT_EQ(list()->objectName(), u"11559"_s);
    EXPECT_EQ(list()->parentWidget(), dlg->GetDialog());
    EXPECT_EQ(dlg->GetDialog()->parentWidget(), &mainWindow);
    QAbstractItemModel* m = list()->model();
    ASSERT_EQ(m->columnCount(), 4);
    EXPECT_EQ(m->headerData(1, Qt::Horizontal).toString(), u"Действие"_s);
    EXPECT_EQ(list()->columnWidth(1), 200);
    ASSERT_EQ(m->rowCount(), 5);
    const QStringList expected[] = {
        {u"1"_s, u"Перемещение"_s, u"17"_s, u"Polygon"_s},
        {u"2"_s, u"Удаление"_s, u"5+ (3)"_s, u"Point, Text (подпись)"_s},
        {QString(), QString(), QString(), QString()},  // no elements: background only
        {u"4"_s, u"Стиль"_s, u"40000000000"_s, u"Polyline"_s},
        {u"5"_s, u"Атрибуты"_s, u"9"_s, QString()},
    };
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(cell(r, c), expected[r][c]) << r << "," << c;
    // Only the horizontal part is compared, so a vertical alignment flag does not matter.
    EXPECT_EQ(m->index(0, 0).data(Qt::TextAlignmentRole).toInt() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);

    // A new step: the count follows, and the last row comes into view.
    for (int i = 0; i < 40; ++i)
        history.steps.push_back({u"Шаг"_s, QString(), 1, i});
    // The steps were pushed behind the window's back, so it learns of them only here. The position
    // is still 5 of 45: it is the last row that is scrolled to, not the current step.
    dlg->Refresh();
    ASSERT_EQ(m->rowCount(), 45);
    const QRect last = list()->visualRect(m->index(44, 1));
    EXPECT_TRUE(list()->viewport()->rect().contains(last)) << "scrolled to the last row";
    // Shrinks the history and lowers the position with it, as a position past the end would make
    // no sense.
    history.steps.resize(3);
    history.position = 3;
    dlg->Refresh();
    EXPECT_EQ(m->rowCount(), 3);
}

TEST_F(UndoDialogTest, UndoneStepsAreShownApart)
{
    history.steps.resize(4);
    // The third step has no elements and would be drawn without text, leaving no pixels to
    // measure.
    history.steps[2].elements = 1;
    // Rows 0 and 1 are now done, rows 2 and 3 undone.
    history.position = 2;
    dlg->Refresh();
    QApplication::processEvents();
    // Done rows in the text colour, undone rows (at and after the position) in light grey.
    EXPECT_LT(darkest(list(), 0), 0x60);
    // Dark means below 0x60 and light at least 0xB0; the wide gap leaves room for font smoothing,
    // which blends text with the background.
    EXPECT_LT(darkest(list(), 1), 0x60);
    EXPECT_GE(darkest(list(), 2), 0xB0);
    EXPECT_GE(darkest(list(), 3), 0xB0);
    history.position = 3;
    dlg->Refresh();
    EXPECT_LT(darkest(list(), 2), 0x60) << "redone: drawn as done again";
}

TEST_F(UndoDialogTest, DoubleClickUndoesAndRedoesToThatPoint)
{
    struct Case {
        const char* name;
        int position;
        int row;  // -1: no selection
        int after;
        QStringList log;
    } cases[] = {
        {"first row undoes everything", 5, 0, 0,
         {u"undo 4"_s, u"undo 3"_s, u"undo 2"_s, u"undo 1"_s, u"undo 0"_s, u"update"_s}},
        {"no selection redoes everything", 1, -1, 5,
         {u"redo 1"_s, u"redo 2"_s, u"redo 3"_s, u"redo 4"_s, u"update"_s}},
        {"a grey row: the steps before it are redone, it stays undone", 1, 3, 3,
         {u"redo 1"_s, u"redo 2"_s, u"update"_s}},
        {"a done row is undone with the later ones", 4, 2, 2, {u"undo 3"_s, u"undo 2"_s, u"update"_s}},
        {"the row at the position changes nothing", 3, 3, 3, {u"update"_s}},
    };
    // After a double click the position equals the clicked row, whichever way it has to go: from 4
    // to row 2 undoes 3 and 2, from 1 to row 3 redoes 1 and 2. Without a selection the target is
    // the number of steps. The data is updated once even when nothing moved.
    for (const Case& c : cases) {
        history.position = c.position;
        dlg->Refresh();
        // The case without a row depends on this, since the previous case leaves its row selected.
        list()->clearSelection();
        if (c.row >= 0) {
            list()->setCurrentIndex(list()->model()->index(c.row, 0));
        }
        // Cleared after the selection is set up, because selecting a row can log an entry of its
        // own.
        history.log.clear();
        if (c.row >= 0) {
            // The press selects the row again (no change), the double click jumps.
            doubleClickRow(c.row);
            // Removes what the press may have logged, so the exact comparison below sees the jump
            // alone.
            history.log.removeAll(u"select %1"_s.arg(c.row));
        } else {
            // Below the last row.
            QTest::mouseDClick(list()->viewport(), Qt::LeftButton, {}, QPoint(10, list()->viewport()->height() - 4));
        }
        EXPECT_EQ(history.position, c.after) << c.name;
        EXPECT_EQ(history.log, c.log) << c.name;
    }
}

TEST_F(UndoDialogTest, ClickSelectsTheStepsObjectsInTheActiveFrame)
{
    // No active frame: the objects are still selected, nothing is sent.
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, rowPoint(1));
    EXPECT_TRUE(history.log.contains(u"select 1"_s));
    EXPECT_EQ(history.selectSource, nullptr);

    Frame frame;
    frame.resize(100, 100);
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    // From here on the window has a frame to work with; it asks the history for it on a click.
    history.active = &frame;
    struct Case {
        const char* name;
        int row;
        Qt::MouseButton button;
        Qt::KeyboardModifiers modifiers;
        // Whether the frame is also told to show the selection: with Ctrl or the right button it
        // is, with a plain left click it is not.
        bool shows;
    } cases[] = {
        {"left click", 3, Qt::LeftButton, {}, false},
        {"Ctrl and click", 0, Qt::LeftButton, Qt::ControlModifier, true},
        {"right click", 4, Qt::RightButton, {}, true},
    };
    for (const Case& c : cases) {
        history.log.clear();
        frame.commands.clear();
        // Flushes paints still pending from the previous case, so that an increase of the counter
        // can come only from this click.
        QApplication::processEvents();
        const int paints = frame.paints;
        QTest::mouseClick(list()->viewport(), c.button, c.modifiers, rowPoint(c.row));
        // Repaints may be queued, so they are delivered before counting.
        QApplication::processEvents();
        EXPECT_TRUE(history.log.contains(u"select %1"_s.arg(c.row))) << c.name;
        // The frame has two base classes; the cast picks the CWnd part, whose address is what the
        // history was given.
        EXPECT_EQ(history.selectSource, static_cast<plat::CWnd*>(&frame)) << c.name;
        EXPECT_GT(frame.paints, paints) << c.name << ": the frame is redrawn";
        const bool sent = !frame.commands.empty();
        EXPECT_EQ(sent, c.shows) << c.name;
        // Runs over nothing when no command was sent; that case is settled by the check above.
        for (WPARAM w : frame.commands)
            EXPECT_EQ(w, WPARAM(CUndoDialog::kShowSelectionCommand)) << c.name;
        EXPECT_EQ(history.position, 5) << c.name << ": a click never moves the history";
    }
    // The frame is local and dies here, while the history lives on in the fixture.
    history.active = nullptr;
}

TEST_F(UndoDialogTest, OtherKeysGoToTheMainWindow)
{
    struct KeyLog : QObject {
        std::vector<std::pair<int, Qt::KeyboardModifiers>> keys;
        // Watches without consuming: false lets every event go on to the main window.
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::KeyPress) {
                auto* k = static_cast<QKeyEvent*>(e);
                if (k->key() == Qt::Key_Control) return false;  // the modifier's own key-down
                keys.emplace_back(k->key(), k->modifiers());
            }
            return false;
        }
    } keys;
    mainWindow.installEventFilter(&keys);
    list()->setFocus();
    // Starts at row 1, so that a single Down key has to end on row 2.
    list()->setCurrentIndex(list()->model()->index(1, 0));
    QTest::keyClick(list(), Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClick(list(), Qt::Key_Down);
    QTest::keyClick(list(), Qt::Key_F5);
    QApplication::processEvents();
    // Three keys were pressed and two arrive, since the list keeps Down for itself. Asserted
    // because the entries are indexed next.
    ASSERT_EQ(keys.keys.size(), 2u);
    EXPECT_EQ(keys.keys[0].first, int(Qt::Key_Z));
    EXPECT_EQ(keys.keys[0].second, Qt::ControlModifier);
    EXPECT_EQ(keys.keys[1].first, int(Qt::Key_F5));
    EXPECT_EQ(list()->currentIndex().row(), 2) << "arrows act on the list";
    mainWindow.removeEventFilter(&keys);
}

TEST_F(UndoDialogTest, ClosingOnlyHidesTheWindow)
{
    EXPECT_TRUE(dlg->IsVisible());
    // Closing has to leave the dialog object alive, as the same window is shown again below.
    dlg->GetDialog()->close();
    QApplication::processEvents();
    EXPECT_FALSE(dlg->IsVisible());
    ASSERT_TRUE(dlg->GetDialog()) << "the window object survives";
    dlg->Show(true);
    EXPECT_TRUE(dlg->IsVisible());
    // Packs the button id and the click notification as a real Cancel button would. The message is
    // handled before the call returns, so no event processing is needed.
    dlg->SendMessage(WM_COMMAND, plat::MAKEWPARAM(plat::IDCANCEL, plat::BN_CLICKED), 0);
    EXPECT_FALSE(dlg->IsVisible()) << "Cancel hides";
    EXPECT_TRUE(dlg->Create(&mainWindow)) << "a second create keeps the window";
    dlg->Show(true);
    EXPECT_TRUE(dlg->IsVisible());
}
