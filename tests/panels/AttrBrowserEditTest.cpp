// Editing in the attribute table: the cell editors opened by clicks and driven by keys, the
// date editor, its popup and calendar, the long-text dialog, sorting against SQLite's order,
// the clipboard, row commands with their undo steps, enabling, the settings and context menus.
#include "AttrBrowserTestSupport.h"

#include "core/plugins/PluginInfo2.h"
#include "core/settings/GisSettings.h"
#include "core/settings/UISettings.h"
#include "core/ui/SettingsDialog.h"
#include "core/ui/pages/SettingsDialogPageBrowserFileds.h"
#include "platform/ui/Window.h"
#include <QListWidget>
#include "core/undo/Undo.h"
#include "foundation/resource/ResourceModule.h"
#include "layers/VectorQueryLayer.h"
#include "model/store/VectorStoreHooks.h"
#include "layers/Value.h"
#include "model/primitives/VectorPrimitive.h"
#include "panels/editors/AttrBrowserCellEditors.h"
#include "platform/time/Time.h"
#include "platform/ui/MessageBox.h"
#include "common/UiDriver.h"
#include "platform/ui/Dialog.h"
#include <QComboBox>
#include <QDialog>

#include <QAction>
#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QClipboard>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

// A plug-in that logs what an attribute table tells it: change codes in the order they arrive and
// the menu commands it is offered. Setting takeOver makes it claim the whole context menu instead
// of just adding an item.
class RecordingPlugin : public CPluginInfo2 {
public:
    using CPluginInfo2::CPluginInfo2;
    std::vector<int> codes;
    std::vector<UINT> commands;
    bool takeOver = false;
    bool OnPopupMenuInit(int sourceType, void*, POINT, plat::CMenu* menu, DWORD& nextId) override
    {
        if (sourceType != CGisFrame::TYPE_ATTR_BROWSER) return false;
        // The id is used and then advanced through the reference, so whoever adds items next gets
        // a fresh one. The context menu test expects this item to end up as 0xD000.
        menu->AppendMenu(0, UINT(nextId++), u"Команда модуля"_s);
        return takeOver;
    }
    bool OnPopupMenuCommand(int, void*, POINT, UINT command) override
    {
        // The command is logged before the decision, so a choice the plug-in declines is still
        // visible to the test. 0xD000 is claimed by returning true; 40005 is logged but left to
        // the table.
        commands.push_back(command);
        return command >= 0xD000;
    }
    void OnObjectChanged(int sourceType, void*, int changeKind, CUndoInstance*) override
    {
        if (sourceType == CGisFrame::TYPE_ATTR_BROWSER) codes.push_back(changeKind);
    }
};

// Builds a FILETIME from calendar fields; the omitted ones are zero, so Ft(2020, 5, 1) is
// midnight. The result of the conversion is not examined, so callers have to pass real dates.
FILETIME Ft(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0)
{
    SYSTEMTIME st{};
    st.wYear = WORD(y);
    st.wMonth = WORD(mo);
    st.wDay = WORD(d);
    st.wHour = WORD(h);
    st.wMinute = WORD(mi);
    st.wSecond = WORD(s);
    st.wMilliseconds = WORD(ms);
    FILETIME ft{};
    plat::SystemTimeToFileTime(st, ft);
    return ft;
}

// Objects in memory only; new UIDs from a counter.
class CountingLoader : public CVectorLoaderBase {
public:
    // Starts above the UIDs the tests use for their own rows, which stay at 60 or below, so a new
    // record can't collide with an existing one.
    int64_t m_next = 100;
    CGisError* LoadSingleObject(CVectorGeoLayer*, CVectorObjIndex*, int) override { return nullptr; }
    CGisError* GetNewObjectUID(CVectorGeoLayer*, int64_t* first, int64_t count) override
    {
        *first = m_next;
        // Reserves the whole block: a request for 3 at 100 returns 100 and leaves 103 as the next
        // free UID.
        m_next += count;
        return nullptr;
    }
};

// Joins the two halves into one number that can be compared and sorted. The high half is widened
// first, because shifting a 32-bit value by 32 is undefined.
uint64_t Ticks(const FILETIME& f) { return (uint64_t(f.dwHighDateTime) << 32) | f.dwLowDateTime; }

// Surrounds the table tests with the resource module, the counting loader and a message box hook
// that stores the text in m_boxes and answers m_boxAnswer without showing anything. SetUp replaces
// engine and process-wide state, and TearDown puts it back, so what a test changes does not reach
// the next one.
class AttrBrowserEditTest : public AttrBrowserTest {
protected:
    std::unique_ptr<CVectorGeoLayer> m_typed;
    std::vector<QString> m_boxes;
    int m_boxAnswer = plat::IDYES;

    std::unique_ptr<CResourceModule> m_lookpack;
    CountingLoader m_loader;
    CVectorLoaderBase* m_oldLoader = nullptr;

    void SetUp() override
    {
        AttrBrowserTest::SetUp();
        QString why;
        m_lookpack = CResourceModule::Load(QStringLiteral(VELTA_BIN_DIR "/lookpack.so"), &why);
        // A fatal failure in SetUp makes the test framework skip the test body.
        ASSERT_TRUE(m_lookpack) << why.toStdString();
        CResourceModule::SetDefault(m_lookpack.get());
        if (!m_gis->GetSettings() || !m_gis->GetUISettings()) m_gis->CreateSettings();
        // The current loader is remembered before it is replaced, since TearDown has to hand it
        // back. The cache is passed through unchanged.
        m_oldLoader = m_gis->GetVectorLoader();
        m_gis->SetVectorStore(m_gis->GetVectorCache(), &m_loader);
        // The hook captures this fixture, so it must be removed before the fixture is destroyed;
        // TearDown does that first.
        plat::SetMessageBoxHook([this](QWidget*, const QString& text, const QString&, UINT) {
            m_boxes.push_back(text);
            return m_boxAnswer;
        });
        // The clipboard is shared by the whole process. Text or an engine block left by an earlier
        // test would change the paste and enabling checks.
        QApplication::clipboard()->clear();
    }
    void TearDown() override
    {
        plat::SetMessageBoxHook({});
        // m_loader is a member of this fixture, so the engine has to stop pointing at it before
        // the fixture goes away.
        m_gis->SetVectorStore(m_gis->GetVectorCache(), m_oldLoader);
        // Restored only when OpenersToTestLayer ran. Otherwise m_savedOpeners is still the empty
        // default, and assigning it would wipe the real openers.
        if (m_openersSaved) CGeoLayer::sm_openers = m_savedOpeners;
        CAttrBrowser::sm_runContextMenu = m_savedMenu;
        CAttrBrowser::sm_runSettingsDialog = m_savedSettings;
        // The tables go before the layer they show. The layer is then taken out of the engine,
        // which was given a raw pointer, and destroyed last.
        m_browsers.clear();
        m_parents.clear();
        if (m_typed) m_gis->RemoveLayer(m_typed.get());
        m_typed.reset();
        AttrBrowserTest::TearDown();
        CResourceModule::SetDefault(nullptr);
    }
    // Replaces the workspace openers so that a table imported from XML gets the fixture's m_layer
    // instead of a layer opened from storage. The layer travels through a static because the
    // lambdas capture nothing; a null one is reported as error 3.
    void OpenersToTestLayer()
    {
        static CVectorGeoLayer* s_layer = nullptr;
        s_layer = m_layer.get();
        m_savedOpeners = CGeoLayer::sm_openers;
        m_openersSaved = true;
        CGeoLayer::sm_openers.createStorageFromXML = [](_tagXMLNode*, SGisFrameXMLParams*) -> CVectorLayerStorage* {
            return new CTestStorage;
        };
        CGeoLayer::sm_openers.openVectorLayer = [](CGisMain*, const CVectorLayerStorage&, CVectorGeoLayer** out) -> CGisError* {
            *out = s_layer;
            return s_layer ? nullptr : CGisError::Error(3, u"no layer");
        };
    }
    decltype(CGeoLayer::sm_openers) m_savedOpeners{};
    bool m_openersSaved = false;
    // The initialisers copy the static hooks while the fixture is being constructed, before a test
    // body can replace them, so TearDown has the earlier values to restore.
    int (*m_savedMenu)(QMenu&, QPoint) = CAttrBrowser::sm_runContextMenu;
    int (*m_savedSettings)(CAttrBrowser*, void*) = CAttrBrowser::sm_runSettingsDialog;

    // Columns Int (int32), Big (int64), Real (double), When (date), Text; no geometry file.
    enum { C_INT, C_BIG, C_REAL, C_WHEN, C_TEXT };
    // Makes one row per element of ints, with UIDs from 1, and registers the layer with the
    // engine. reals and dates are indexed by the same counter, so they must be at least as long as
    // ints.
    CVectorGeoLayer* MakeTyped(const std::vector<int>& ints, const std::vector<double>& reals,
                               const std::vector<FILETIME>& dates)
    {
        m_typed = MakeLayer(true, true);
        m_typed->m_name = u"Типы"_s;
        CAttrsDescription& d = m_typed->m_attrDescription;
        d.AddField(CAttrField(ATTRTYPE_INT, 0, u"Int"_s));
        d.AddField(CAttrField(ATTRTYPE_INT64, 0, u"Big"_s));
        d.AddField(CAttrField(ATTRTYPE_DOUBLE, 0, u"Real"_s));
        d.AddField(CAttrField(ATTRTYPE_DATETIME, 0, u"When"_s));
        d.AddField(CAttrField(ATTRTYPE_STRING, 0, u"Text"_s));
        d.CountDispsAndSize();
        for (size_t i = 0; i < ints.size(); ++i) {
            const int64_t uid = int64_t(i) + 1;
            EXPECT_TRUE(m_typed->CreateNewObject(uid, nullptr, 3));
            CVectorObjIndex* e = m_typed->GetObjectById(uid);
            EXPECT_TRUE(m_typed->AttrSetAsInt64(e, C_INT, ints[i], nullptr, nullptr));
            // Scaled so that small inputs leave the 32-bit range: 12 becomes 120000000000.
            EXPECT_TRUE(m_typed->AttrSetAsInt64(e, C_BIG, int64_t(ints[i]) * 10000000000LL, nullptr, nullptr));
            // Seventeen significant digits are enough to bring a double back exactly from text, so
            // the sort tests compare the very values they passed in.
            EXPECT_TRUE(m_typed->AttrSetAsString(e, C_REAL, QString::number(reals[i], 'g', 17), nullptr, nullptr));
            // The date goes in as the eight raw bytes of the FILETIME, with no text format
            // involved. Update returns null on success.
            EXPECT_EQ(m_typed->Update(e, C_WHEN, reinterpret_cast<const char*>(&dates[i]), 8, nullptr, nullptr), nullptr);
            EXPECT_TRUE(m_typed->AttrSetAsString(e, C_TEXT, u"t%1"_s.arg(uid), nullptr, nullptr));
        }
        // Added after the rows are filled in. The engine receives a raw pointer while m_typed
        // keeps the ownership.
        m_gis->AddLayer(m_typed.get());
        return m_typed.get();
    }
    // Fills n predictable rows: row 3 holds 3, 30000000000, 4.5, 3 January 2020 10:00 and "t3".
    // The day comes from the row number, so n must not exceed 31.
    CVectorGeoLayer* MakeTyped(int n)
    {
        std::vector<int> ints;
        std::vector<double> reals;
        std::vector<FILETIME> dates;
        for (int i = 1; i <= n; ++i) {
            ints.push_back(i);
            reals.push_back(i * 1.5);
            dates.push_back(Ft(2020, 1, i, 10));
        }
        return MakeTyped(ints, reals, dates);
    }
    // Reads the stored bytes directly, past the display format. A cell that yields fewer than
    // eight bytes comes back as a zero FILETIME, the same ticks as 1601-01-01.
    static FILETIME DateOf(CVectorGeoLayer* l, int64_t uid)
    {
        char* data = nullptr;
        int size = 0;
        FILETIME ft{};
        l->GetBinaryAttrValue(l->GetObjectById(uid), C_WHEN, &data, &size);
        if (data && size >= 8) std::memcpy(&ft, data, 8);
        return ft;
    }
    static void Click(CAttrBrowser* b, QPoint p) { QTest::mouseClick(b->m_widget, Qt::LeftButton, Qt::NoModifier, p); }
    // Brings delayed work to an end before a check. Plain processEvents does not run deleteLater
    // requests made outside an event loop, so DeferredDelete events are sent explicitly; the last
    // pass handles what those deletions posted.
    static void Settle()
    {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    // Returns one column's texts in the order the table shows its rows, with "<null>" for a null
    // cell. The parse data for the column is created before the walk and freed after it, so
    // GetValueString has it throughout.
    static std::vector<QString> Column(CAttrBrowser* b, int column)
    {
        std::vector<QString> out;
        b->CreateParseDataForColumn(*b->GetSettings()->m_fields[size_t(column)]);
        for (CAttrBrowser::CBrowserIterator c(b); !c.IsEnd(); c.Next()) {
            bool isNull = true;
            QString t;
            c.GetValueString(column, isNull, t, nullptr, -1);
            out.push_back(isNull ? u"<null>"_s : t);
        }
        b->FreeParseData();
        return out;
    }
    // Asks the table for a command's state through the route the user interface uses, without
    // running the command. The id must also be handled: an unhandled one fails the expectation, so
    // it can't pass as merely disabled.
    bool Enabled(CAttrBrowser* b, UINT id)
    {
        plat::CCmdUI ui(id);
        EXPECT_TRUE(b->OnCmdMsg(id, &ui)) << id;
        return ui.m_enabled;
    }
};

// ---- Text editor -----------------------------------------------------------------------------

TEST_F(AttrBrowserEditTest, TextEditorWritesOnEnterAndTabCancelsOnEscapeAndUndoes)
{
    CVectorGeoLayer* layer = MakeTable(5);
    CAttrBrowser* b = Shown(layer);
    CUndo* undo = m_gis->GetUndo();
    // Undo steps are compared against this starting count, so steps made while the table was set
    // up do not matter.
    const int steps = undo->GetStepsCount();

    // Cell rows count from 0 and UIDs from 1, so row 1 is the object with UID 2 and the editor
    // shows "row2".
    Click(b, CellPoint(b, 1, 1));
    CAttrBrowserEditTextControl* ed = b->GetTextEditor();
    ASSERT_TRUE(ed);
    EXPECT_EQ(b->m_mode, 3);
    EXPECT_EQ(ed->text(), u"row2"_s);
    // The text opens fully selected, which is why typing "novoe" replaces it instead of adding to
    // it.
    EXPECT_EQ(ed->selectedText(), u"row2"_s);
    EXPECT_FALSE(ed->isReadOnly());
    QTest::keyClicks(ed, u"novoe"_s);
    QTest::keyClick(ed, Qt::Key_Return);
    // Closing may be finished by posted events, so they are run before the editor pointer and the
    // mode are checked.
    Settle();
    EXPECT_EQ(layer->AttrGetAsString(layer->GetObjectById(2), 1), u"novoe"_s);
    EXPECT_EQ(b->GetTextEditor(), nullptr);
    EXPECT_EQ(b->m_mode, 0);
    EXPECT_EQ(undo->GetStepsCount(), steps + 1);

    // Tab commits too.
    Click(b, CellPoint(b, 2, 1));
    ASSERT_TRUE(b->GetTextEditor());
    QTest::keyClicks(b->GetTextEditor(), u"tab"_s);
    QTest::keyClick(b->GetTextEditor(), Qt::Key_Tab);
    Settle();
    EXPECT_EQ(layer->AttrGetAsString(layer->GetObjectById(3), 1), u"tab"_s);
    EXPECT_EQ(undo->GetStepsCount(), steps + 2);

    // Escape writes nothing.
    Click(b, CellPoint(b, 3, 1));
    ASSERT_TRUE(b->GetTextEditor());
    QTest::keyClicks(b->GetTextEditor(), u"lost"_s);
    QTest::keyClick(b->GetTextEditor(), Qt::Key_Escape);
    Settle();
    EXPECT_EQ(layer->AttrGetAsString(layer->GetObjectById(4), 1), u"row4"_s);
    EXPECT_EQ(b->m_mode, 0);
    // Still two steps: a cancelled edit must not leave an empty entry in the undo list.
    EXPECT_EQ(undo->GetStepsCount(), steps + 2);

    // A click on another cell commits the open editor and opens one there.
    Click(b, CellPoint(b, 0, 1));
    QTest::keyClicks(b->GetTextEditor(), u"first"_s);
    // One click does two jobs: "first" is written to UID 1, then a new editor opens on UID 5.
    Click(b, CellPoint(b, 4, 1));
    Settle();
    EXPECT_EQ(layer->AttrGetAsString(layer->GetObjectById(1), 1), u"first"_s);
    ASSERT_TRUE(b->GetTextEditor());
    EXPECT_EQ(b->GetTextEditor()->text(), u"row5"_s);
    QTest::keyClick(b->GetTextEditor(), Qt::Key_Escape);
    Settle();

    // The engine's undo reverts the last write.
    ASSERT_TRUE(undo->DoUndo(m_gis.get(), true));
    // One undo takes back one edit: "first" is gone again, while "tab" from an earlier step stays.
    EXPECT_EQ(layer->AttrGetAsString(layer->GetObjectById(1), 1), u"row1"_s);
    EXPECT_EQ(layer->AttrGetAsString(layer->GetObjectById(3), 1), u"tab"_s);
}

// Covers the ways an editor ends without a write: text the column can't hold, a read-only cell,
// and a row that disappears. It also checks that a refresh leaves an editor alone while its row
// still exists.
TEST_F(AttrBrowserEditTest, TextThatDoesNotConvertStaysReadOnlyCellsOpenReadOnlyLostRowCloses)
{
    CVectorGeoLayer* layer = MakeTable(5);
    CAttrBrowser* b = Shown(layer);
    const int steps = m_gis->GetUndo()->GetStepsCount();

    Click(b, CellPoint(b, 1, 0));
    ASSERT_TRUE(b->GetTextEditor());
    QTest::keyClicks(b->GetTextEditor(), u"abc"_s);
    QTest::keyClick(b->GetTextEditor(), Qt::Key_Return);
    Settle();
    ASSERT_TRUE(b->GetTextEditor());  // beeped and stays
    EXPECT_EQ(b->m_mode, 3);
    // The refused text left neither a value nor an undo step behind: the cell is still 2.
    EXPECT_EQ(layer->AttrGetAsInt(layer->GetObjectById(2), 0), 2);
    EXPECT_EQ(m_gis->GetUndo()->GetStepsCount(), steps);
    // The rejected "abc" is still in the editor, so it has to be selected or "42" would be typed
    // into it.
    b->GetTextEditor()->selectAll();
    QTest::keyClicks(b->GetTextEditor(), u"42"_s);
    QTest::keyClick(b->GetTextEditor(), Qt::Key_Return);
    Settle();
    EXPECT_EQ(layer->AttrGetAsInt(layer->GetObjectById(2), 0), 42);

    // A read-only column (the object column) and a read-only layer open read-only editors.
    Click(b, CellPoint(b, 1, 2));
    ASSERT_TRUE(b->GetTextEditor());
    EXPECT_TRUE(b->GetTextEditor()->isReadOnly());
    QTest::keyClick(b->GetTextEditor(), Qt::Key_Escape);
    Settle();
    // The flag is set while the table is already on screen, so it must be honoured when the next
    // editor opens, not just when the table is created.
    layer->m_readOnly = true;
    Click(b, CellPoint(b, 2, 1));
    ASSERT_TRUE(b->GetTextEditor());
    EXPECT_TRUE(b->GetTextEditor()->isReadOnly());
    QTest::keyClicks(b->GetTextEditor(), u"zz"_s);
    QTest::keyClick(b->GetTextEditor(), Qt::Key_Return);
    Settle();
    EXPECT_EQ(layer->AttrGetAsString(layer->GetObjectById(3), 1), u"row3"_s);
    layer->m_readOnly = false;

    // A refresh that keeps the edited row keeps its editor over the cell.
    Click(b, CellPoint(b, 2, 1));
    ASSERT_TRUE(b->GetTextEditor());
    const QRect before = b->GetTextEditor()->geometry();
    b->RefreshAfterChange();
    ASSERT_TRUE(b->GetTextEditor());
    EXPECT_EQ(b->GetTextEditor()->geometry(), before);
    QTest::keyClick(b->GetTextEditor(), Qt::Key_Escape);
    Settle();

    // A refresh that loses the edited row closes the editors without writing.
    Click(b, CellPoint(b, 3, 1));
    ASSERT_TRUE(b->GetTextEditor());
    QTest::keyClicks(b->GetTextEditor(), u"gone"_s);
    // The object disappears while its editor is open with unsaved text. RefreshAfterChange has to
    // notice that the row is gone and drop the edit instead of writing to it.
    Kill(4);
    b->RefreshAfterChange();
    Settle();
    EXPECT_EQ(b->GetTextEditor(), nullptr);
    EXPECT_EQ(b->m_mode, 0);
    // -1 stands for no edited row.
    EXPECT_EQ(b->m_editedRow, -1);
}

// ---- Date editor, popup, calendar --------------------------------------------------------------

TEST_F(AttrBrowserEditTest, DateEditorWritesEveryValueAndEscapeWritesNothing)
{
    CVectorGeoLayer* layer = MakeTyped(3);
    CAttrBrowser* b = Shown(layer, 900, 300);
    // The editor follows the column's pattern.
    b->GetSettings()->m_fields[C_WHEN]->format.DateFormat = u"DD.MM.YYYY hh:mm:ss.ttt"_s;
    Click(b, CellPoint(b, 0, C_WHEN));
    CAttrBrowserDateEdit* ed = b->GetDateEditor();
    ASSERT_TRUE(ed);
    EXPECT_EQ(ed->text(), u"01.01.2020 10:00:00.000"_s);
    // Up on the month field (the caret inside it).
    ed->setCursorPosition(4);
    // Position 4 lies in the month digits of "01.01.2020", so Up changes the month and leaves day
    // and time as they were.
    QTest::keyClick(ed, Qt::Key_Up);
    EXPECT_EQ(ed->text(), u"01.02.2020 10:00:00.000"_s);
    // Typing over everything: 1601-01-01 00:00:00.000 is FILETIME 0 and is written.
    ed->setCursorPosition(0);
    // Seventeen digits, one for each slot of the pattern; the caret steps over the separators by
    // itself.
    QTest::keyClicks(ed, u"01011601000000000"_s);
    EXPECT_EQ(ed->text(), u"01.01.1601 00:00:00.000"_s);
    QTest::keyClick(ed, Qt::Key_Return);
    Settle();
    // Zero ticks is an ordinary date here and must be stored, not taken for an empty value.
    EXPECT_EQ(Ticks(DateOf(layer, 1)), 0u);
    EXPECT_EQ(b->GetDateEditor(), nullptr);
    EXPECT_EQ(b->m_mode, 0);

    // Escape: nothing written.
    Click(b, CellPoint(b, 1, C_WHEN));
    ASSERT_TRUE(b->GetDateEditor());
    b->GetDateEditor()->setCursorPosition(0);
    QTest::keyClicks(b->GetDateEditor(), u"15"_s);
    QTest::keyClick(b->GetDateEditor(), Qt::Key_Escape);
    Settle();
    // The 15 typed over the day was never stored: UID 2 keeps 2 January.
    EXPECT_EQ(Ticks(DateOf(layer, 2)), Ticks(Ft(2020, 1, 2, 10)));
    EXPECT_EQ(b->GetDateEditor(), nullptr);
    EXPECT_EQ(b->m_mode, 0);

    // A click elsewhere applies the typed value; Backspace clears a digit first.
    Click(b, CellPoint(b, 2, C_WHEN));
    ASSERT_TRUE(b->GetDateEditor());
    b->GetDateEditor()->setCursorPosition(2);
    // The caret stands behind the second digit of day 03, so Backspace leaves "0_" and the
    // following 7 makes it 07.
    QTest::keyClick(b->GetDateEditor(), Qt::Key_Backspace);
    EXPECT_EQ(b->GetDateEditor()->text(), u"0_.01.2020 10:00:00.000"_s);
    QTest::keyClicks(b->GetDateEditor(), u"7"_s);
    Click(b, CellPoint(b, 0, C_TEXT));
    Settle();
    EXPECT_EQ(Ticks(DateOf(layer, 3)), Ticks(Ft(2020, 1, 7, 10)));
}

// Follows the popup through each way it can end: hidden from outside, Enter, Escape, and
// destruction of its table. The first two write the value, Escape does not, and the last must not
// call back into a table that is gone.
TEST_F(AttrBrowserEditTest, DatePopupButtonsCalendarAndOutsideClick)
{
    CVectorGeoLayer* layer = MakeTyped(3);
    CAttrBrowser* b = Shown(layer, 900, 300);
    // The pointer over a date cell shows its button; command 2 opens the popup.
    MoveMouse(b, CellPoint(b, 0, C_WHEN));
    ASSERT_TRUE(b->GetCellButton());
    EXPECT_TRUE(b->GetCellButton()->isVisible());
    QTest::mouseClick(b->GetCellButton(), Qt::LeftButton);
    CAttrBrowserEditDate* popup = b->GetDatePopup();
    ASSERT_TRUE(popup);
    EXPECT_TRUE(popup->isVisible());
    // This test leaves the column's date pattern as it was, hence the " - " between date and time
    // that the previous test does not have.
    EXPECT_EQ(popup->GetDateControl()->text(), u"01.01.2020 - 10:00:00.000"_s);
    // The popup's buttons carry their control id as object name, so they can be looked up by the
    // number written as text.
    auto button = [&](int id) { return popup->findChild<QAbstractButton*>(QString::number(id)); };
    ASSERT_TRUE(button(11409) && button(11421) && button(11389));
    QTest::mouseClick(button(11409), Qt::LeftButton);  // month up
    QTest::mouseClick(button(11421), Qt::LeftButton);  // millisecond down: 000 -> 999
    // Each field wraps on its own: milliseconds go from 000 to 999 without borrowing from the
    // seconds.
    EXPECT_EQ(popup->GetDateControl()->text(), u"01.02.2020 - 10:00:00.999"_s);
    // A click outside closes the popup: its value goes to the table first.
    popup->hide();
    Settle();
    EXPECT_EQ(Ticks(DateOf(layer, 1)), Ticks(Ft(2020, 2, 1, 10, 0, 0, 999)));
    EXPECT_EQ(b->GetDatePopup(), nullptr);
    EXPECT_EQ(b->m_mode, 0);

    // The calendar takes the day and keeps the time; Enter writes.
    MoveMouse(b, CellPoint(b, 1, C_WHEN));
    QTest::mouseClick(b->GetCellButton(), Qt::LeftButton);
    // The earlier popup is gone by now, so the pointer has to be fetched again.
    popup = b->GetDatePopup();
    ASSERT_TRUE(popup);
    QTest::mouseClick(popup->findChild<QAbstractButton*>(u"11389"_s), Qt::LeftButton);
    ASSERT_TRUE(popup->IsCalendarOpen());
    EXPECT_EQ(popup->GetCalendar()->selectedDate(), QDate(2020, 1, 2));
    // A field button closes the calendar; the drop button opens it again.
    QTest::mouseClick(popup->findChild<QAbstractButton*>(u"11413"_s), Qt::LeftButton);  // second up
    EXPECT_FALSE(popup->IsCalendarOpen());
    EXPECT_EQ(popup->GetDateControl()->text(), u"02.01.2020 - 10:00:01.000"_s);
    QTest::mouseClick(popup->findChild<QAbstractButton*>(u"11389"_s), Qt::LeftButton);
    ASSERT_TRUE(popup->IsCalendarOpen());
    // The signal is emitted directly, which saves finding the pixel position of a day in the
    // calendar.
    emit popup->GetCalendar()->clicked(QDate(2021, 3, 4));
    EXPECT_FALSE(popup->IsCalendarOpen());
    // Only the date part comes from the calendar; the second added just before is still there.
    EXPECT_EQ(popup->GetDateControl()->text(), u"04.03.2021 - 10:00:01.000"_s);
    QTest::keyClick(popup->GetDateControl(), Qt::Key_Return);
    Settle();
    EXPECT_EQ(Ticks(DateOf(layer, 2)), Ticks(Ft(2021, 3, 4, 10, 0, 1)));
    EXPECT_EQ(b->GetDatePopup(), nullptr);

    // A table destroyed while its popup is open: the popup closes without calling back.
    {
        CAttrBrowser* other = Shown(layer, 900, 300);
        MoveMouse(other, CellPoint(other, 0, C_WHEN));
        QTest::mouseClick(other->GetCellButton(), Qt::LeftButton);
        ASSERT_TRUE(other->GetDatePopup());
        // These pointers turn null when their widget is deleted, so the test can tell the popup's
        // end from the table widget's survival without touching freed memory.
        QPointer<QWidget> popup = other->GetDatePopup();
        QPointer<QWidget> widget = other->m_widget.data();
        for (auto it = m_browsers.begin(); it != m_browsers.end(); ++it)
            if (it->get() == other) {
                // Erasing the owning entry destroys the table. The iterator is invalid afterwards,
                // so the loop has to stop here.
                m_browsers.erase(it);
                break;
            }
        Settle();
        EXPECT_FALSE(popup);  // gone with the table, not left to call a dead table back
        ASSERT_TRUE(widget);
        // The widget outlived its table object, so the test deletes it itself; that has to work
        // with no table behind it.
        delete widget.data();
        Settle();
    }

    // Escape in the popup writes nothing.
    MoveMouse(b, CellPoint(b, 2, C_WHEN));
    QTest::mouseClick(b->GetCellButton(), Qt::LeftButton);
    popup = b->GetDatePopup();
    ASSERT_TRUE(popup);
    QTest::mouseClick(popup->findChild<QAbstractButton*>(u"11408"_s), Qt::LeftButton);  // year up
    QTest::keyClick(popup->GetDateControl(), Qt::Key_Escape);
    Settle();
    // The year button had already moved the popup to 2021, yet the stored date is still 3 January
    // 2020.
    EXPECT_EQ(Ticks(DateOf(layer, 3)), Ticks(Ft(2020, 1, 3, 10)));
    EXPECT_EQ(b->GetDatePopup(), nullptr);
    EXPECT_EQ(b->m_mode, 0);
}

// ---- Long-text dialog ------------------------------------------------------------------------

TEST_F(AttrBrowserEditTest, LongTextLimitSizeAndWordWrapRemembered)
{
    CUISettings* ui = m_gis->GetUISettings();
    ASSERT_TRUE(ui);
    // The dialog reads these remembered settings when it opens, so they are put into a known state
    // first: no wrapping and no stored size.
    ui->EditStringWordWrap = false;
    ui->EditStringSize = POINT{0, 0};
    QString text = u"12345678901"_s;
    // Eleven characters against a limit of ten, so the dialog starts one over the limit.
    CAttrBrowserEditString dialog(nullptr, &text, 10);
    QString infoOver, infoFits;
    bool stayed = false;
    // DoModal blocks until the dialog ends. The zero timer fires inside its event loop, so this
    // code works on the running dialog; the timer has to be set before the call.
    QTimer::singleShot(0, [&] {
        auto* edit = qobject_cast<QPlainTextEdit*>(dialog.VisibleEdit());
        ASSERT_TRUE(edit);
        EXPECT_EQ(edit->objectName(), u"11381"_s);  // no word wrap
        infoOver = plat::GetWindowText(dialog.GetDlgItem(11380));
        auto* ok = qobject_cast<QPushButton*>(dialog.GetDlgItem(1));
        ok->click();
        // OK was pressed with the text still too long. The dialog must stay open, which is
        // recorded here and checked after the modal loop.
        stayed = dialog.GetDialog()->isVisible();
        // Word wrap moves the text to the other edit and is remembered.
        qobject_cast<QCheckBox*>(dialog.GetDlgItem(11429))->click();
        // Wrapping is done by a second edit control, so the visible one has to be asked for again;
        // the old pointer now refers to the hidden edit.
        auto* wrapped = qobject_cast<QPlainTextEdit*>(dialog.VisibleEdit());
        EXPECT_EQ(wrapped->objectName(), u"11379"_s);
        EXPECT_EQ(wrapped->toPlainText(), u"12345678901"_s);
        wrapped->setPlainText(u"1234567890"_s);
        infoFits = plat::GetWindowText(dialog.GetDlgItem(11380));
        dialog.GetDialog()->resize(640, 420);
        // Lets the resize take effect before OK, so the size stored on closing is the new one.
        QCoreApplication::processEvents();
        ok->click();
    });
    EXPECT_EQ(dialog.DoModal(), plat::IDOK);
    EXPECT_TRUE(infoOver.endsWith(u"11 !!!"_s)) << infoOver.toStdString();
    EXPECT_TRUE(stayed);
    ASSERT_FALSE(m_boxes.empty());
    // The warning repeats the text of the information line, so both must report the same count.
    EXPECT_EQ(m_boxes.back(), infoOver);
    EXPECT_TRUE(infoFits.endsWith(u"10 "_s)) << infoFits.toStdString();
    EXPECT_EQ(text, u"1234567890"_s);
    EXPECT_TRUE(ui->EditStringWordWrap);
    EXPECT_GT(ui->EditStringSize.x, 0);

    // The next dialog opens word-wrapped and at least at the remembered size.
    QString again = u"x"_s;
    CAttrBrowserEditString next(nullptr, &again, -1);
    QSize opened;
    QString wrapName;
    QTimer::singleShot(0, [&] {
        opened = next.GetDialog()->size();
        wrapName = next.VisibleEdit()->objectName();
        next.OnCancel();
    });
    EXPECT_EQ(next.DoModal(), plat::IDCANCEL);
    EXPECT_EQ(wrapName, u"11379"_s);
    // Compared with "at least", because the dialog may open larger than the remembered size.
    EXPECT_GE(opened.width(), int(ui->EditStringSize.x));
    EXPECT_EQ(again, u"x"_s);
}

TEST_F(AttrBrowserEditTest, TextCellButtonRunsTheLongTextDialog)
{
    CVectorGeoLayer* layer = MakeTyped(2);
    CAttrBrowser* b = Shown(layer, 900, 300);
    MoveMouse(b, CellPoint(b, 1, C_TEXT));
    ASSERT_TRUE(b->GetCellButton()->isVisible());
    // The click below runs the dialog and returns only after it has closed, so the steps inside it
    // are queued beforehand. m_stringEditor is set just for that time.
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(b->m_stringEditor);
        auto* edit = qobject_cast<QPlainTextEdit*>(b->m_stringEditor->VisibleEdit());
        EXPECT_EQ(edit->toPlainText(), u"t2"_s);
        edit->setPlainText(u"длинный\nтекст"_s);
        qobject_cast<QPushButton*>(b->m_stringEditor->GetDlgItem(1))->click();
    });
    QTest::mouseClick(b->GetCellButton(), Qt::LeftButton);
    EXPECT_EQ(layer->AttrGetAsString(layer->GetObjectById(2), C_TEXT), u"длинный\nтекст"_s);
    EXPECT_EQ(b->m_stringEditor, nullptr);
    EXPECT_EQ(b->m_mode, 0);

    // The row deleted while the dialog runs: the dialog is forgotten, told, and writes nothing.
    MoveMouse(b, CellPoint(b, 0, C_TEXT));
    bool okEnabled = true;
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(b->m_stringEditor);
        // The pointer is copied because the refresh makes the table drop m_stringEditor, while the
        // dialog itself is still running and has to be examined and ended.
        CAttrBrowserEditString* dialog = b->m_stringEditor;
        qobject_cast<QPlainTextEdit*>(dialog->VisibleEdit())->setPlainText(u"поздно"_s);
        CVectorObjIndex* e = layer->GetObjectById(1);
        // Both the geometry and the attribute data are removed, which takes the row out of the
        // table under the open dialog.
        e->m_object->DeleteMapData(nullptr);
        e->m_object->DeleteTabData(nullptr);
        b->RefreshAfterChange();
        okEnabled = dialog->GetDlgItem(1)->isEnabled();
        // The OK button is disabled by now, so the dialog is ended with IDOK directly. This takes
        // the path of an accepted text whose row no longer exists.
        dialog->EndDialog(plat::IDOK);
    });
    QTest::mouseClick(b->GetCellButton(), Qt::LeftButton);
    EXPECT_FALSE(okEnabled);
    ASSERT_FALSE(m_boxes.empty());
    EXPECT_EQ(m_boxes.back(), plat::LoadResString(11327));
    EXPECT_EQ(b->m_editedRow, -1);
}

// ---- Sorting ---------------------------------------------------------------------------------

// The values in SQLite's ORDER BY order (python3's sqlite3 module).
std::vector<QString> SqliteOrder(const QString& type, const std::vector<QString>& values, bool desc)
{
    // Writes a small script that fills an in-memory table and prints the values in ORDER BY order.
    // The values are pasted in as literals, so callers pass numbers only.
    QString script = u"import sqlite3,sys\nc=sqlite3.connect(':memory:')\nc.execute('create table t(v %1)')\n"_s.arg(type);
    for (const QString& v : values) script += u"c.execute('insert into t values(%1)')\n"_s.arg(v);
    // repr prints a real with enough digits to read back to the same double, so nothing is lost on
    // the way through the text output.
    script += u"for r in c.execute('select v from t order by v %1'): print(repr(r[0]))\n"_s.arg(desc ? u"desc"_s : u"asc"_s);
    QProcess p;
    p.start(u"python3"_s, {u"-c"_s, script});
    // If python3 can't be started the output is empty, and the comparison with the table's rows
    // fails instead of passing unnoticed.
    p.waitForFinished(20000);
    std::vector<QString> out;
    for (const QString& l : QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts))
        out.push_back(l.trimmed());
    return out;
}

// Sorts the table and compares its order with the one SQLite gives for the same values, for
// integers, reals and dates in both directions. Row 9 has no attribute record and must come last
// either way.
TEST_F(AttrBrowserEditTest, HeaderClicksSortLikeSqliteAndRowsWithoutTheKeyGoLast)
{
    // The value 5 appears twice. The check compares key values and not UIDs, so the order of the
    // two equal rows is left open.
    const std::vector<int> ints{5, -3, 12, 0, 5, 7, -40, 2};
    // Includes negative values, a large one and the close pair 2.5 and 2.4999, which a comparison
    // of rounded values could swap.
    const std::vector<double> reals{2.5, -1.25, 1e10, 0.0, -7.75, 3.125, 2.4999, 100.5};
    const std::vector<FILETIME> dates{Ft(2020, 5, 1), Ft(1999, 12, 31, 23), Ft(2020, 5, 1, 0, 0, 1), Ft(1601, 1, 2),
                                      Ft(2045, 1, 1),  Ft(2000, 2, 29),     Ft(1980, 7, 7),          Ft(2020, 4, 30)};
    CVectorGeoLayer* layer = MakeTyped(ints, reals, dates);
    // A row without an attribute record.
    ASSERT_TRUE(layer->CreateNewObject(9, nullptr, 1));
    ASSERT_TRUE(layer->GetObjectById(9)->HasGeometryOrAttributes());
    ASSERT_FALSE(layer->GetObjectById(9)->HasAttributes());
    CAttrBrowser* b = Shown(layer, 900, 300);
    CAttrBrowserSettings* s = b->GetSettings();
    // Aims just inside the right edge of the first column, halfway down the header. ToPixels turns
    // table units into widget pixels.
    const QPoint header(b->ToPixels(b->m_rightEdges[C_INT] - 5), b->ToPixels(s->m_headerHeight * b->Zoom() / 2));

    // Lists the sort keys in the order shown, in the same text form that expected() produces:
    // ticks for dates, normalised digits for reals, "none" for a row without attributes.
    auto keys = [&](int column) {
        std::vector<QString> out;
        for (CAttrBrowser::CBrowserIterator c(b); !c.IsEnd(); c.Next()) {
            if (!c.GetEntry() || !c.GetEntry()->HasAttributes()) {
                out.push_back(u"none"_s);
                continue;
            }
            if (column == C_WHEN) {
                char* data = nullptr;
                int size = 0;
                bool isNull = true;
                c.GetValueBin(column, isNull, &data, &size);
                FILETIME ft{};
                std::memcpy(&ft, data, 8);
                out.push_back(QString::number(Ticks(ft)));
            } else if (column == C_REAL) {
                bool isNull = true;
                QString t;
                c.GetValueString(column, isNull, t, nullptr, -1);
                // The shown text may have a decimal comma. It is turned into a number and printed
                // again so that only the value counts, not the column's format.
                out.push_back(QString::number(t.replace(u',', u'.').toDouble(), 'g', 17));
            } else {
                bool isNull = true;
                QString t;
                c.GetValueString(column, isNull, t, nullptr, -1);
                out.push_back(t);
            }
        }
        return out;
    };
    auto expected = [&](int column, bool desc) {
        std::vector<QString> values;
        for (size_t i = 0; i < ints.size(); ++i)
            values.push_back(column == C_INT ? QString::number(ints[i])
                             : column == C_REAL ? QString::number(reals[i], 'g', 17)
                                                : QString::number(Ticks(dates[i])));
        std::vector<QString> order = SqliteOrder(column == C_REAL ? u"real"_s : u"integer"_s, values, desc);
        // Python prints 1e10 as "10000000000.0" and Qt as "10000000000", so reals are brought to
        // one spelling before comparison.
        if (column == C_REAL)
            for (QString& v : order) v = QString::number(v.toDouble(), 'g', 17);
        const bool hasNone = layer->GetObjectById(9)->HasGeometryOrAttributes();
        // SQLite never sees row 9. It is added at the end for both directions, because descending
        // order must not bring it to the top.
        if (hasNone) order.push_back(u"none"_s);
        return order;
    };

    Click(b, header);
    EXPECT_EQ(s->m_fields[C_INT]->sortDirection, 1);
    EXPECT_EQ(keys(C_INT), expected(C_INT, false));
    Click(b, header);
    EXPECT_EQ(s->m_fields[C_INT]->sortDirection, 2);
    EXPECT_EQ(keys(C_INT), expected(C_INT, true));
    // A third click goes back to ascending: header clicks alternate between 1 and 2 and do not
    // reach the unsorted state.
    Click(b, header);
    EXPECT_EQ(s->m_fields[C_INT]->sortDirection, 1);
    EXPECT_EQ(keys(C_INT), expected(C_INT, false));
    EXPECT_EQ(b->m_topOrdinal, 0);
    EXPECT_EQ(b->m_topRow, 0);  // the list's first position
    // The drawn first row is the smallest key.
    EXPECT_EQ(CAttrBrowser::CBrowserIterator(b, b->m_topRow).GetEntry(), CAttrBrowser::CBrowserIterator(b).GetEntry());

    for (int column : {C_REAL, C_WHEN})
        for (int dir : {1, 2}) {
            ASSERT_EQ(b->SortGeneral(column, dir), nullptr);
            EXPECT_EQ(keys(column), expected(column, dir == 2)) << column << " " << dir;
            // Only one column holds the sort; sorting by another resets the direction of the first
            // to 0.
            EXPECT_EQ(s->m_fields[C_INT]->sortDirection, 0);
        }

    // Errors: code 7 for a bad column or direction; the same direction does nothing.
    CGisError* e = b->SortGeneral(99, 1);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->m_code, 7);
    EXPECT_EQ(e->m_text, u"CAttrBrowser::SortGeneral invalid column 99"_s);
    e = b->SortGeneral(0, 3);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->m_text, u"CAttrBrowser::SortGeneral invalid sortDirection 3"_s);
    // The loop above ended with this column in direction 2, so the call repeats the current sort
    // and must return without an error.
    EXPECT_EQ(b->SortGeneral(C_WHEN, 2), nullptr);

    // Direction 0 clears the sort: the layer's order again, from the top.
    ASSERT_EQ(b->SortGeneral(C_WHEN, 0), nullptr);
    EXPECT_FALSE(b->m_sortedRows);
    // With the sort gone Walk yields UIDs again, so the first entry is 1; in a sorted table it
    // yields list positions.
    EXPECT_EQ(Walk(b).front(), 1);
    EXPECT_EQ(s->m_fields[C_WHEN]->sortDirection, 0);
}

// The object column has no attribute value to sort by, so its order comes from the type names. The
// second half exports a sorted table and imports it into another one, which must show the same
// order.
TEST_F(AttrBrowserEditTest, ObjectColumnSortsByTypeNamesAndASortedTableComesBackFromAWorkspace)
{
    CVectorGeoLayer* layer = MakeTable(6);
    ASSERT_EQ(layer->InitExpression(), nullptr);
    // Has to come before the import, which finds its layer through the replaced openers.
    OpenersToTestLayer();
    CAttrBrowser* b = Browser(layer);
    CAttrBrowserSettings* s = b->GetSettings();
    ASSERT_EQ(s->m_fields[2]->columnType, ATTRTYPE_GEOOBJ);
    // UID 5 gets type 0, which the loop skips, so that object has no primitive and shows as
    // "None".
    const int types[6] = {CVectorPrimitive::TYPE_POLYGON, CVectorPrimitive::TYPE_POLYLINE, CVectorPrimitive::TYPE_POINT,
                          CVectorPrimitive::TYPE_POLYLINE, 0, CVectorPrimitive::TYPE_POLYGON};
    for (int64_t uid = 1; uid <= 6; ++uid)
        if (types[uid - 1]) {
            CVectorPrimitive prim;
            prim.m_type = types[uid - 1];
            layer->GetObjectById(uid)->m_object->m_primitives.push_back(std::move(prim));
        }
    auto typeNames = [&] {
        std::vector<QString> out;
        for (CAttrBrowser::CBrowserIterator c(b); !c.IsEnd(); c.Next())
            out.push_back(CValue::ObjectTypeText(c.GetEntry()->m_object->GetObjectType()));
        return out;
    };
    CGisError* err = b->SortGeneral(2, 1);
    ASSERT_EQ(err, nullptr) << err->m_text.toStdString();
    EXPECT_EQ(s->m_fields[2]->sortDirection, 1);
    ASSERT_TRUE(b->m_sortedRows);
    // Alphabetical by name: None, Point, Polygon, Polyline. Equal types stand together.
    EXPECT_EQ(typeNames(), (std::vector<QString>{u"None"_s, u"Point"_s, u"Polygon"_s, u"Polygon"_s, u"Polyline"_s,
                                                 u"Polyline"_s}));
    ASSERT_EQ(b->SortGeneral(2, 2), nullptr);
    EXPECT_EQ(typeNames(), (std::vector<QString>{u"Polyline"_s, u"Polyline"_s, u"Polygon"_s, u"Polygon"_s, u"Point"_s,
                                                 u"None"_s}));

    ASSERT_EQ(b->SortGeneral(0, 2), nullptr);
    EXPECT_EQ(Walk(b), (std::vector<int64_t>{0, 1, 2, 3, 4, 5}));  // list positions
    std::unique_ptr<_tagXMLNode> node(b->ExportToXML(nullptr));
    ASSERT_TRUE(node);
    CAttrBrowser r(m_gis.get());
    // The second table starts empty and takes its columns, sort direction and layer from the node.
    ASSERT_TRUE(r.ImportFromXML(node.get(), nullptr));
    ASSERT_TRUE(r.m_sortedRows);
    EXPECT_EQ(r.GetSettings()->m_fields[0]->sortDirection, 2);
    EXPECT_EQ(Column(&r, 0), (std::vector<QString>{u"6"_s, u"5"_s, u"4"_s, u"3"_s, u"2"_s, u"1"_s}));
}

// ---- Clipboard -------------------------------------------------------------------------------

TEST_F(AttrBrowserEditTest, CopyRowsAndColumnsAsText)
{
    CVectorGeoLayer* layer = MakeTable(5);
    // Tabs and line breaks separate cells and rows in the copied text, so inside a value they must
    // be replaced: the tab becomes four blanks, the carriage return and line feed one blank each.
    ASSERT_TRUE(layer->AttrSetAsString(layer->GetObjectById(2), 1, u"a\tb"_s, nullptr, nullptr));
    ASSERT_TRUE(layer->AttrSetAsString(layer->GetObjectById(4), 1, u"line1\r\nline2"_s, nullptr, nullptr));
    CAttrBrowser* b = Shown(layer);
    b->GetSettings()->m_fields.erase(b->GetSettings()->m_fields.begin() + 2);  // two columns
    // Column positions are derived from the field list, so they are recomputed after a field is
    // erased.
    b->RecalcColumnPositions();
    for (int64_t uid : {2, 4, 5}) layer->SelectObject(layer->GetObjectById(uid), true, nullptr);

    // -1 copies every column and returns the number of rows. The rows appear in table order with a
    // line break after the last one too.
    EXPECT_EQ(b->ClipboardCopy(-1), 3);
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    ASSERT_TRUE(mime);
    EXPECT_EQ(mime->text(), u"2\ta    b\r\n4\tline1  line2\r\n5\trow5\r\n"_s);
    // The engine's object block rides in the same data.
    EXPECT_TRUE(mime->hasFormat(CGisMain::ClipboardMimeType()));
    EXPECT_TRUE(m_gis->IsClipboardFormatAvailable());

    EXPECT_EQ(b->ClipboardCopy(1), 3);
    EXPECT_EQ(QApplication::clipboard()->text(), u"a    b\r\nline1  line2\r\nrow5\r\n"_s);
    // A single column goes out as plain text only, without the engine's object block.
    EXPECT_FALSE(QApplication::clipboard()->mimeData()->hasFormat(CGisMain::ClipboardMimeType()));

    // Nothing selected: nothing copied.
    layer->ClearSelection(nullptr);
    EXPECT_EQ(b->ClipboardCopy(-1), 0);
}

// Runs pasted text through the conversion of each column type. Lines are matched to the selected
// rows from the top; text that does not fit is reported, and a different number of lines is asked
// about first.
TEST_F(AttrBrowserEditTest, PasteConvertsReformatsSkipsAndAsks)
{
    CVectorGeoLayer* layer = MakeTyped(3);
    CAttrBrowser* b = Shown(layer, 900, 300);
    auto select = [&](std::initializer_list<int64_t> uids) {
        layer->ClearSelection(nullptr);
        for (int64_t u : uids) layer->SelectObject(layer->GetObjectById(u), true, nullptr);
    };
    const int steps = m_gis->GetUndo()->GetStepsCount();

    select({1, 3});
    // The two lines go to UIDs 1 and 3. UID 2 lies between them but is not selected, so it keeps
    // 3.0.
    QApplication::clipboard()->setText(u"1,5\r\n2,5\r\n"_s);
    b->ClipboardPasteColumn(C_REAL);
    EXPECT_DOUBLE_EQ(layer->AttrGetAsString(layer->GetObjectById(1), C_REAL).replace(u',', u'.').toDouble(), 1.5);
    EXPECT_DOUBLE_EQ(layer->AttrGetAsString(layer->GetObjectById(3), C_REAL).replace(u',', u'.').toDouble(), 2.5);
    EXPECT_DOUBLE_EQ(layer->AttrGetAsString(layer->GetObjectById(2), C_REAL).replace(u',', u'.').toDouble(), 3.0);
    // The break after the last line does not count as a third line, so the numbers match and no
    // question is asked.
    EXPECT_TRUE(m_boxes.empty());
    // Two cells were written, yet the paste is a single undo step.
    EXPECT_EQ(m_gis->GetUndo()->GetStepsCount(), steps + 1);

    // Reals written with a decimal comma and grouping blanks keep every digit.
    const struct {
        const char16_t* text;
        double value;
    } reals[] = {{u"0,0000001", 0.0000001}, {u"55,75582612", 55.75582612}, {u"1 234,5678901", 1234.5678901}};
    select({2});
    for (const auto& r : reals) {
        QApplication::clipboard()->setText(QString::fromUtf16(r.text));
        b->ClipboardPasteColumn(C_REAL);
        CValue v;
        bool isNull = true;
        // Read as a value and not as text, since the column's display format could hide lost
        // digits; the comparison below is exact.
        ASSERT_EQ(layer->GetAttrValue(layer->GetObjectById(2), C_REAL, isNull, &v), nullptr);
        EXPECT_FALSE(isNull);
        EXPECT_EQ(v.GetAsDouble(), r.value) << QString::fromUtf16(r.text).toStdString();
    }
    EXPECT_TRUE(m_boxes.empty());

    QApplication::clipboard()->setText(u"7"_s);
    b->ClipboardPasteColumn(C_INT);
    EXPECT_EQ(layer->AttrGetAsInt(layer->GetObjectById(2), C_INT), 7);

    // The blanks between digit groups are dropped and the text after the tab is ignored. The
    // number is the largest 64-bit integer, so a detour through double would spoil it.
    QApplication::clipboard()->setText(u"9 223 372 036 854 775 807\tignored"_s);
    b->ClipboardPasteColumn(C_BIG);
    EXPECT_EQ(layer->AttrGetAsInt64(layer->GetObjectById(2), C_BIG), INT64_MAX);

    // Above 2147483647, the largest value of a 32-bit column. The cell keeps its 7 and a message
    // appears; the number is not cut down to fit.
    QApplication::clipboard()->setText(u"3 000 000 000"_s);
    b->ClipboardPasteColumn(C_INT);
    EXPECT_EQ(layer->AttrGetAsInt(layer->GetObjectById(2), C_INT), 7);
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes.back(), plat::LoadResString(11345));

    // Three lines into two rows: asked; No changes nothing.
    select({1, 2});
    // Emptied so that the count below covers this paste alone.
    m_boxes.clear();
    m_boxAnswer = plat::IDNO;
    QApplication::clipboard()->setText(u"x1\nx2\nx3"_s);
    b->ClipboardPasteColumn(C_TEXT);
    ASSERT_EQ(m_boxes.size(), 1u);
    // The question names both numbers: three lines, two rows.
    EXPECT_TRUE(m_boxes[0].contains(u"3"_s) && m_boxes[0].contains(u"2"_s));
    EXPECT_EQ(layer->AttrGetAsString(layer->GetObjectById(1), C_TEXT), u"t1"_s);
    m_boxAnswer = plat::IDYES;
    b->ClipboardPasteColumn(C_TEXT);
    EXPECT_EQ(layer->AttrGetAsString(layer->GetObjectById(1), C_TEXT), u"x1"_s);
    // After Yes the first two lines are written and the third is dropped.
    EXPECT_EQ(layer->AttrGetAsString(layer->GetObjectById(2), C_TEXT), u"x2"_s);

    // The paste is one undo step.
    ASSERT_TRUE(m_gis->GetUndo()->DoUndo(m_gis.get(), true));
    EXPECT_EQ(layer->AttrGetAsString(layer->GetObjectById(1), C_TEXT), u"t1"_s);
    EXPECT_EQ(layer->AttrGetAsString(layer->GetObjectById(2), C_TEXT), u"t2"_s);
}

// ---- Rows ------------------------------------------------------------------------------------

TEST_F(AttrBrowserEditTest, DeleteCutNewRecordAndAttributeRecords)
{
    CVectorGeoLayer* layer = MakeTable(5);
    CAttrBrowser* b = Shown(layer);
    RecordingPlugin plugin(m_gis.get(), nullptr);
    // The engine is given the address of a local object, so it has to be removed again before the
    // test ends.
    ASSERT_TRUE(m_gis->PluginAddVirtual(&plugin));
    CUndo* undo = m_gis->GetUndo();
    const int steps = undo->GetStepsCount();

    layer->SelectObject(layer->GetObjectById(2), true, nullptr);
    layer->SelectObject(layer->GetObjectById(3), true, nullptr);
    QTest::keyClick(b->m_widget, Qt::Key_Delete);
    // One deletion sends two notifications, and plug-ins see them in this order.
    EXPECT_EQ(plugin.codes, (std::vector<int>{9, 5}));
    EXPECT_EQ(Walk(b), (std::vector<int64_t>{1, 4, 5}));
    EXPECT_EQ(b->m_rowCount, 3);
    EXPECT_EQ(undo->GetStepsCount(), steps + 1);
    ASSERT_TRUE(undo->DoUndo(m_gis.get(), true));
    // The table is refreshed explicitly after the undo, before its rows are walked.
    b->RefreshAfterChange();
    EXPECT_EQ(Walk(b), (std::vector<int64_t>{1, 2, 3, 4, 5}));

    // The Delete key on a read-only layer does nothing.
    layer->m_readOnly = true;
    // Something is selected on purpose; with no selection the key would do nothing anyway and the
    // check would prove nothing.
    layer->SelectObject(layer->GetObjectById(1), true, nullptr);
    QTest::keyClick(b->m_widget, Qt::Key_Delete);
    EXPECT_EQ(Walk(b).size(), 5u);
    layer->m_readOnly = false;

    // Cut: the rows go to the clipboard and out of the layer.
    layer->ClearSelection(nullptr);
    layer->SelectObject(layer->GetObjectById(4), true, nullptr);
    b->OnCut();
    // The object column is still present, so another tab follows the name.
    EXPECT_TRUE(QApplication::clipboard()->text().startsWith(u"4\trow4\t"_s));
    EXPECT_EQ(Walk(b), (std::vector<int64_t>{1, 2, 3, 5}));

    // A new record at the end, scrolled into view; undo takes it away.
    plugin.codes.clear();
    const int before = undo->GetStepsCount();
    b->OnNewRecord();
    std::vector<int64_t> rows = Walk(b);
    ASSERT_EQ(rows.size(), 5u);
    // The UID comes from the fixture's counting loader, which starts at 100, so the new row sorts
    // behind the existing ones.
    EXPECT_GT(rows.back(), 5);
    EXPECT_EQ(plugin.codes, (std::vector<int>{6}));
    EXPECT_EQ(undo->GetStepsCount(), before + 1);
    EXPECT_TRUE(layer->GetObjectById(rows.back())->HasAttributes());
    ASSERT_TRUE(undo->DoUndo(m_gis.get(), true));
    b->RefreshAfterChange();
    EXPECT_EQ(Walk(b), (std::vector<int64_t>{1, 2, 3, 5}));

    // Attribute records of the selected objects removed and added back.
    layer->ClearSelection(nullptr);
    layer->SelectObject(layer->GetObjectById(2), true, nullptr);
    b->OnRemoveAttributes();
    EXPECT_FALSE(layer->GetObjectById(2)->HasAttributes());
    b->OnAddAttributes();
    EXPECT_TRUE(layer->GetObjectById(2)->HasAttributes());
    ASSERT_TRUE(undo->DoUndo(m_gis.get(), true));
    // Removing and adding are separate undo steps. Undoing once takes back the adding, so the
    // record is missing again.
    EXPECT_FALSE(layer->GetObjectById(2)->HasAttributes());
    m_gis->PluginRemoveVirtual(&plugin);

    // Without attribute columns no record can be made.
    layer->m_readOnly = true;
    // Here it is the read-only flag that makes the command refuse and show its message.
    b->OnNewRecord();
    EXPECT_EQ(m_boxes.back(), plat::LoadResString(11394));
    layer->m_readOnly = false;
}

// Works on a query table and the table of its base layer side by side. A query row is identified
// by its number and not by a UID, so sorting, selecting and excluding have to map the shown
// position back to the right base object.
TEST_F(AttrBrowserEditTest, QueryTableExcludesSortsAndEnablingAsATable)
{
    CVectorGeoLayer* layer = MakeTable(5);
    // UID 2 is left out, so from the second row on the query's positions no longer match the UIDs.
    for (int64_t uid : {1, 3, 4, 5}) layer->SelectObject(layer->GetObjectById(uid), true, nullptr);
    ASSERT_EQ(m_gis->CreateQueryLayerOnSelection(layer, u"q"_s), nullptr);
    auto* q = CVectorQueryLayer::AsQuery(m_gis->GetLayerByName(u"q"_s));
    ASSERT_TRUE(q);
    // Cleared so that the selection checked below can only come from the query table.
    layer->ClearSelection(nullptr);
    CAttrBrowser* b = Shown(q);
    CAttrBrowser* v = Shown(layer);
    EXPECT_EQ(Column(b, 1), (std::vector<QString>{u"row1"_s, u"row3"_s, u"row4"_s, u"row5"_s}));

    // Sorting a query: the list holds row numbers.
    ASSERT_EQ(b->SortGeneral(0, 2), nullptr);
    EXPECT_EQ(Column(b, 1), (std::vector<QString>{u"row5"_s, u"row4"_s, u"row3"_s, u"row1"_s}));
    CAttrBrowser::CBrowserIterator c(b);
    c.Next();
    c.Select(true);  // row4
    // Selecting in the query marks the object of the base layer: the second place in descending
    // order is UID 4.
    EXPECT_TRUE(layer->GetObjectById(4)->IsSelected());
    EXPECT_TRUE(c.IsSelected());

    // Exclusion clears the sort and drops the row; undo brings it back.
    ASSERT_TRUE(Enabled(b, 11392));
    b->OnExludeRecordsCommand();
    // Row numbers shift when a row is excluded, so the sorted list of numbers can't be kept.
    EXPECT_FALSE(b->m_sortedRows);
    EXPECT_EQ(Column(b, 1), (std::vector<QString>{u"row1"_s, u"row3"_s, u"row5"_s}));
    ASSERT_TRUE(m_gis->GetUndo()->DoUndo(m_gis.get(), true));
    EXPECT_EQ(Column(b, 1), (std::vector<QString>{u"row1"_s, u"row3"_s, u"row4"_s, u"row5"_s}));

    // A sorted query list drops the rows its layer no longer verifies when a base layer changes.
    ASSERT_EQ(b->SortGeneral(0, 2), nullptr);
    Kill(3);
    // Marks the base layer as changed by hand. The query is updated before the table, because the
    // table checks its sorted rows against what the query then holds.
    layer->m_changeMark |= 1;
    q->InternalUpdateData();
    b->InternalUpdateData();
    EXPECT_EQ(Column(b, 1), (std::vector<QString>{u"row5"_s, u"row4"_s, u"row1"_s}));
    EXPECT_EQ(b->m_rowCount, 3);
    b->ClearSort();

    // Enabling of vector, query and read-only tables.
    layer->ClearSelection(nullptr);
    layer->SelectObject(layer->GetObjectById(1), true, nullptr);
    // The three flags are the expected states on the editable layer, on the query, and on the same
    // layer once it is read-only.
    struct Case {
        UINT id;
        bool vector, query, readOnly;
    } cases[] = {
        {11391, true, false, false},  {11392, false, true, false}, {11393, false, false, false},
        {11406, true, false, false},  {11407, true, false, false}, {57635, true, false, false},
        {57634, true, true, true},    {40076, true, true, true},   {40005, true, true, true},
        {11334, true, true, true},    {11401, true, true, true},   {57637, false, false, false},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(Enabled(v, k.id), k.vector) << "vector " << k.id;
        EXPECT_EQ(Enabled(b, k.id), k.query) << "query " << k.id;
    }
    layer->m_readOnly = true;
    // Only the vector table is asked again; the query's states were covered in the loop above.
    for (const Case& k : cases) EXPECT_EQ(Enabled(v, k.id), k.readOnly) << "read-only " << k.id;
    layer->m_readOnly = false;
    // Paste needs the engine's block on the clipboard.
    v->ClipboardCopy(-1);
    // Paste was disabled in the list above because the clipboard held no engine block. The copy
    // puts one there, which enables the command for the layer but not for the query.
    EXPECT_TRUE(Enabled(v, 57637));
    EXPECT_FALSE(Enabled(b, 57637));
}

// Takes the place of the main window. Each message is logged and then passed on, so the normal
// handling still happens.
class RecordingMain : public QWidget, public plat::CWnd {
public:
    RecordingMain() : plat::CWnd(this) {}
    std::vector<std::pair<UINT, WPARAM>> messages;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        messages.emplace_back(message, wParam);
        return plat::CWnd::WindowProc(message, wParam, lParam);
    }
};

// Re-running a query either replaces its rows or asks the main window to close the table. The
// request must arrive after the command has returned, because closing at once would destroy the
// table while its own method is still running.
TEST_F(AttrBrowserEditTest, RemakeQueryShowsTheNewRowsOrClosesTheChildAfterTheCommand)
{
    CVectorGeoLayer* layer = MakeTable(3);
    layer->SelectObject(layer->GetObjectById(2), true, nullptr);
    ASSERT_EQ(m_gis->CreateQueryLayerOnSelection(layer, u"q2"_s), nullptr);
    auto* q = CVectorQueryLayer::AsQuery(m_gis->GetLayerByName(u"q2"_s));
    ASSERT_TRUE(q);
    CAttrBrowser* b = Shown(q);
    // No query text: nothing to re-run.
    EXPECT_FALSE(Enabled(b, 11393));
    q->m_sqlText = u"SELECT * FROM \"Участки\""_s;
    EXPECT_TRUE(Enabled(b, 11393));
    RecordingMain main;
    m_gis->SetMainWindow(&main);
    // The SQL hooks are static, so they are saved here and put back below for the tests that
    // follow.
    const auto saved = CVectorQueryLayer::sm_sql;
    CVectorQueryLayer::sm_sql = {};  // no SQL engine: the re-run fails
    auto closes = [&] {
        return std::count(main.messages.begin(), main.messages.end(), std::pair<UINT, WPARAM>(0x0400 + 105, 6));
    };
    b->OnRemakeQuery();
    // The request has been posted but not delivered; it arrives when events are processed.
    EXPECT_EQ(closes(), 0);  // not while the command runs
    QCoreApplication::processEvents();
    EXPECT_EQ(closes(), 1);

    // A run that succeeds: the table shows the new rows, unsorted.
    static CVectorGeoLayer* s_source;
    // The source layer is passed through a static because the hook lambda captures nothing.
    s_source = layer;
    // Plays a successful run: the query had one row and now gets three.
    CVectorQueryLayer::sm_sql.executeSubQuery = [](const QString&, CVectorQueryLayer* l, bool) -> CGisError* {
        EXPECT_EQ(l->AddSource(s_source, nullptr), nullptr);
        for (int64_t uid : {1, 2, 3}) l->AppendRow({s_source->GetObjectById(uid)});
        return nullptr;
    };
    // Sorted first, so that the check below can show that the re-run clears the sort.
    ASSERT_EQ(b->SortGeneral(0, 2), nullptr);
    b->OnRemakeQuery();
    QCoreApplication::processEvents();
    CVectorQueryLayer::sm_sql = saved;
    // The recording window is a local object, so the engine must let go of it before the test
    // ends.
    m_gis->SetMainWindow(nullptr);
    // Still one request, the one from the failed run; the successful run closes nothing.
    EXPECT_EQ(closes(), 1);
    EXPECT_FALSE(b->m_sortedRows);
    EXPECT_EQ(b->m_rowCount, 3);
    EXPECT_EQ(Walk(b).size(), 3u);
}

// ---- Settings and menus ----------------------------------------------------------------------

TEST_F(AttrBrowserEditTest, SettingsDropColumnsAndTheSortCornerClickRunsThem)
{
    CVectorGeoLayer* layer = MakeTable(4);
    CAttrBrowser* b = Shown(layer);
    ASSERT_EQ(b->SortGeneral(0, 2), nullptr);
    static SAttrBrowserSettingsContext seen;
    seen = SAttrBrowserSettingsContext{};
    // Replaces the settings dialog: it copies the context it was given, edits the settings as the
    // columns page would, and accepts.
    CAttrBrowser::sm_runSettingsDialog = [](CAttrBrowser*, void* data) {
        auto* d = static_cast<CSettingsDialog::CSettingsData*>(data);
        seen = *static_cast<SAttrBrowserSettingsContext*>(d->m_pBrowserContext);
        // The columns page deletes the first column.
        d->m_pBrowserSettings->m_fields.erase(d->m_pBrowserSettings->m_fields.begin());
        return int(plat::IDOK);
    };
    CAttrBrowserSettings* s = b->GetSettings();
    const QPoint corner(b->ToPixels(s->m_cellControlSize * b->Zoom() / 2), b->ToPixels(s->m_headerHeight * b->Zoom() / 2));
    Click(b, corner);
    EXPECT_EQ(seen.m_pBrowser, static_cast<CAttrBrowserColumnsHost*>(b));
    EXPECT_EQ(seen.m_pLayer, layer);
    EXPECT_TRUE(seen.m_bSortChanged);
    ASSERT_EQ(s->m_fields.size(), 2u);
    EXPECT_EQ(s->m_fields[0]->header, u"Name"_s);
    // The deleted column was the one sorted by, so the sort goes with it.
    EXPECT_FALSE(b->m_sortedRows);
    EXPECT_EQ(b->m_rightEdges.size(), 2u);

    // Cancel changes nothing.
    CAttrBrowser::sm_runSettingsDialog = [](CAttrBrowser*, void* data) {
        static_cast<CSettingsDialog::CSettingsData*>(data)->m_pBrowserSettings->m_fields.clear();
        return int(plat::IDCANCEL);
    };
    b->OnSettings();
    EXPECT_EQ(s->m_fields.size(), 2u);
}

TEST_F(AttrBrowserEditTest, TheColumnsPageOfTheRealDialogDeletesTheSortedColumn)
{
    CVectorGeoLayer* layer = MakeTable(4);
    CAttrBrowser* b = Shown(layer);
    ASSERT_EQ(b->SortGeneral(1, 2), nullptr);
    bool deleted = false;
    // Queued before OnSettings, which does not return until the dialog has closed.
    QTimer::singleShot(0, [&] {
        auto* dialog = dynamic_cast<CSettingsDialog*>(plat::CWnd::FromWidget(QApplication::activeModalWidget()));
        ASSERT_TRUE(dialog);
        for (CSettingsDialogPageBase* page : dialog->GetPages())
            if (auto* fields = dynamic_cast<CSettingsDialogPageBrowser_Fileds*>(page)) {
                dialog->ShowPage(fields);
                auto* list = qobject_cast<QListWidget*>(fields->GetDlgItem(11344));
                ASSERT_TRUE(list);
                ASSERT_EQ(list->count(), 3);
                list->setCurrentRow(1);  // "Name", the sorted one
                fields->OnDeleteField();
                deleted = true;
            }
        dialog->OnOK();
    });
    b->OnSettings();
    // A failed assertion inside the lambda leaves only the lambda, so the flag is checked again
    // here.
    ASSERT_TRUE(deleted);
    ASSERT_EQ(b->GetSettings()->m_fields.size(), 2u);
    // The object column moved up from position 2 to 1.
    EXPECT_EQ(b->GetSettings()->m_fields[1]->columnType, ATTRTYPE_GEOOBJ);
    EXPECT_FALSE(b->m_sortedRows);
    EXPECT_EQ(Walk(b), (std::vector<int64_t>{1, 2, 3, 4}));
}

// Replaces the menu runner, so no menu is shown: the test supplies the choice and inspects the
// items. It covers the column menu, the table menu and the part plug-ins take in both.
TEST_F(AttrBrowserEditTest, ContextMenusCheckMarksAndChoices)
{
    CVectorGeoLayer* layer = MakeTable(4);
    CAttrBrowser* b = Shown(layer);
    CAttrBrowserSettings* s = b->GetSettings();
    static std::map<int, std::pair<bool, bool>> items;  // id -> (checked, enabled)
    static int answer;
    // Records the check and enabled state of the entries with a nonzero id, then returns the
    // prepared answer. An answer of 0 means that nothing was chosen.
    CAttrBrowser::sm_runContextMenu = [](QMenu& menu, QPoint) {
        items.clear();
        for (QAction* a : menu.actions())
            if (a->data().toInt()) items[a->data().toInt()] = {a->isChecked(), a->isEnabled()};
        return answer;
    };
    auto headerPoint = [&](int column) {
        return QPoint(b->ToPixels(b->m_rightEdges[size_t(column)] - 5), b->ToPixels(s->m_headerHeight * b->Zoom() / 2));
    };
    s->m_fields[1]->align = 2;
    answer = 11322;
    b->OnContextMenu(headerPoint(1), QPoint());
    EXPECT_TRUE(items.count(11320) && items.count(40216) && items.count(11426));
    // The states are recorded before the choice is carried out. Item 11320 is checked here
    // although the chosen 11322 sets direction 2 right afterwards.
    EXPECT_TRUE(items[11320].first);
    EXPECT_TRUE(items[11328].first);
    EXPECT_FALSE(items[11324].first);
    EXPECT_EQ(s->m_fields[1]->sortDirection, 2);
    EXPECT_EQ(Column(b, 1).front(), u"row4"_s);

    // The check follows the sort direction; alignment items set the align.
    answer = 11326;
    b->OnContextMenu(headerPoint(1), QPoint());
    EXPECT_TRUE(items[11322].first);
    EXPECT_EQ(s->m_fields[1]->align, 1);
    // A read-only column offers no paste.
    answer = 0;
    b->OnContextMenu(headerPoint(2), QPoint());
    // Column 2 is the object column, which can't be written.
    EXPECT_FALSE(items.count(40216));
    EXPECT_FALSE(items.count(11426));
    // The field update item opens the dialog on the table's layer and that column.
    int shownColumn = -2;
    QString shownLayer;
    // Registered before the menu call, because the choice opens a modal dialog. The handler reads
    // what it needs and rejects the dialog so the call can return.
    uitest::OnModal([&](QWidget* w) {
        shownColumn = uitest::Ctl<QComboBox>(w, 11423)->currentData().toInt();
        shownLayer = plat::GetWindowText(uitest::Ctl<QWidget>(w, 11424));
        qobject_cast<QDialog*>(w)->reject();
    });
    answer = 11426;
    b->OnContextMenu(headerPoint(1), QPoint());
    EXPECT_EQ(shownColumn, s->m_fields[1]->columnNumber);
    EXPECT_EQ(shownLayer, layer->m_name);
    // Copy one column: the count is told.
    layer->SelectObject(layer->GetObjectById(2), true, nullptr);
    answer = 40214;
    b->OnContextMenu(headerPoint(1), QPoint());
    ASSERT_FALSE(m_boxes.empty());
    EXPECT_EQ(m_boxes.back(), u"Скопировано 1 записей"_s);
    EXPECT_EQ(QApplication::clipboard()->text(), u"row2\r\n"_s);

    // The table menu posts its choice through the command table; enabling shows.
    answer = 40005;
    b->OnContextMenu(CellPoint(b, 0, 1), QPoint());
    EXPECT_TRUE(items.count(57634));
    EXPECT_FALSE(items[11392].second);  // exclusion: not a query
    EXPECT_TRUE(items[11391].second);
    // The table menu posts its command, so the selection changes only after events are processed;
    // the same holds for the next choice.
    QCoreApplication::processEvents();
    EXPECT_EQ(layer->GetSelectedObjectsCount(), 4);
    answer = 40076;
    b->OnContextMenu(CellPoint(b, 0, 1), QPoint());
    QCoreApplication::processEvents();
    EXPECT_EQ(layer->GetSelectedObjectsCount(), 0);

    // Plug-ins add items from 0xD000, see the choice first, and may take the menu over.
    RecordingPlugin plugin(m_gis.get(), nullptr);
    ASSERT_TRUE(m_gis->PluginAddVirtual(&plugin));
    answer = 0xD000;
    b->OnContextMenu(CellPoint(b, 0, 1), QPoint());
    EXPECT_TRUE(items.count(0xD000));
    // The plug-in sees its own item once and claims it.
    EXPECT_EQ(plugin.commands, (std::vector<UINT>{0xD000}));
    answer = 40005;
    b->OnContextMenu(headerPoint(1), QPoint());  // a header choice the plug-in leaves alone
    EXPECT_EQ(plugin.commands.back(), 40005u);
    plugin.takeOver = true;
    // The runner refills this map whenever it is called, so an empty map afterwards proves that it
    // was not called.
    items.clear();
    b->OnContextMenu(CellPoint(b, 0, 1), QPoint());
    EXPECT_TRUE(items.empty());  // no menu shown
    m_gis->PluginRemoveVirtual(&plugin);
}

// Compares pixels of the drawn table with the picture they are cut from. The picture is a grid of
// 32 by 32 tiles: hovering moves one tile to the right, selection one tile down.
TEST_F(AttrBrowserEditTest, RowMarksAndTheCornerAreCutFromTheMarkPictures)
{
    const QImage& pictures = CAttrBrowser::MarkPictures();
    ASSERT_FALSE(pictures.isNull());
    EXPECT_EQ(pictures.size(), QSize(128, 64));
    CVectorGeoLayer* layer = MakeTable(3);
    CAttrBrowser* b = Shown(layer);
    CAttrBrowserSettings* s = b->GetSettings();
    layer->SelectObject(layer->GetObjectById(2), true, nullptr);
    b->DrawTable();
    const double z = b->Zoom();
    // The mark is a square as high as the row without its upper and lower margins.
    const double side = s->m_rowHeight - s->m_cellUpField - s->m_cellDownField;
    // The picture's pixel (px, py) of a mark in visible row v.
    auto markPixel = [&](int v, int px, int py) {
        // Scales a pixel of the 32-pixel tile to the size of the mark. The added half aims at the
        // middle of the source pixel, so rounding does not land on its neighbour.
        const double x = s->m_cellControlField + side * (px + 0.5) / 32;
        const double y = s->m_offsetFromHeader + s->m_headerHeight + v * s->m_rowHeight + s->m_cellUpField + side * (py + 0.5) / 32;
        // The alpha byte is forced to opaque on both sides, so only the colours are compared.
        return b->GetTarget().pixel(b->ToPixels(x * z), b->ToPixels(y * z)) | 0xFF000000u;
    };
    EXPECT_EQ(markPixel(0, 22, 10), pictures.pixel(22, 10) | 0xFF000000u);       // normal
    EXPECT_EQ(markPixel(1, 22, 10), pictures.pixel(22, 32 + 10) | 0xFF000000u);  // selected
    // Makes sure the probed pixel differs between the two tiles; otherwise the checks above could
    // not tell them apart.
    EXPECT_NE(pictures.pixel(22, 10), pictures.pixel(22, 42));
    MoveMouse(b, MarkPoint(b, 2));
    EXPECT_EQ(markPixel(2, 22, 10), pictures.pixel(32 + 22, 10) | 0xFF000000u);  // hover
    // The corner shows its hover picture under the pointer.
    const QPoint corner(b->ToPixels(s->m_cellControlSize * z / 2), b->ToPixels(s->m_headerHeight * z / 2));
    // Taken before the pointer moves, as the reference for the hover picture.
    const QRgb before = b->GetTarget().pixel(corner) | 0xFF000000u;
    MoveMouse(b, corner);
    EXPECT_TRUE(b->m_cornerHover);
    EXPECT_NE(b->GetTarget().pixel(corner) | 0xFF000000u, before);
}

// Copies two of three rows from one table and pastes them into the table of another layer, using
// the engine's object block and not the text on the clipboard.
TEST_F(AttrBrowserEditTest, PasteCommandPutsTheEngineObjectsIntoTheTablesLayer)
{
    CVectorGeoLayer* from = MakeTable(3);
    CAttrBrowser* a = Shown(from);
    from->SelectObject(from->GetObjectById(1), true, nullptr);
    from->SelectObject(from->GetObjectById(3), true, nullptr);
    a->OnCopy();
    ASSERT_TRUE(m_gis->IsClipboardFormatAvailable());
    CVectorGeoLayer* to = MakeTable(1);
    CAttrBrowser* b = Shown(to);
    ASSERT_TRUE(Enabled(b, 57637));
    b->OnPaste();
    const std::vector<QString> names = Column(b, 1);
    // One row was there and two were added. They follow it in the order they had in the source,
    // and the unselected row2 is not among them.
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[1], u"row1"_s);
    EXPECT_EQ(names[2], u"row3"_s);
    EXPECT_EQ(b->m_rowCount, 3);
}

// Sends key presses to the table widget and checks what the commands did. The commands may run
// from posted events, so events are processed after each key.
TEST_F(AttrBrowserEditTest, DefaultShortcutsReachTheCommands)
{
    CVectorGeoLayer* layer = MakeTable(3);
    CAttrBrowser* b = Shown(layer);
    QTest::keyClick(b->m_widget, Qt::Key_A, Qt::ControlModifier);
    QCoreApplication::processEvents();
    EXPECT_EQ(layer->GetSelectedObjectsCount(), 3);
    QTest::keyClick(b->m_widget, Qt::Key_C, Qt::ControlModifier);
    QCoreApplication::processEvents();
    // The copied text has one line break for each row.
    EXPECT_EQ(QApplication::clipboard()->text().count(u"\r\n"_s), 3);
    QTest::keyClick(b->m_widget, Qt::Key_W, Qt::ControlModifier);
    QCoreApplication::processEvents();
    EXPECT_EQ(layer->GetSelectedObjectsCount(), 0);
    QTest::keyClick(b->m_widget, Qt::Key_Return, Qt::ControlModifier);
    QCoreApplication::processEvents();
    // Ctrl+Enter added a record to the three rows.
    EXPECT_EQ(Walk(b).size(), 4u);

    // F scrolls to the first selected row.
    CVectorGeoLayer* big = MakeTable(60);
    // The widget is far too low for 60 rows, so finding a row really has to scroll.
    CAttrBrowser* t = Shown(big, 640, 150);
    big->SelectObject(big->GetObjectById(40), true, nullptr);
    big->SelectObject(big->GetObjectById(45), true, nullptr);
    ASSERT_EQ(t->m_topOrdinal, 0);
    QTest::keyClick(t->m_widget, Qt::Key_F);
    QCoreApplication::processEvents();
    EXPECT_EQ(t->m_topRow, 40);
    // The ordinal counts from 0, so UID 40 stands at position 39. UID 45 is selected as well, but
    // the first selected row wins.
    EXPECT_EQ(t->m_topOrdinal, 39);
}

}  // namespace
