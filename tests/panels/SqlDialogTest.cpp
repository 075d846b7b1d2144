// The SQL query dialog driven by control id: the lists it offers, insertions into the
// statement, runs with their undo step and result tables (compared with SQLite on the same
// rows), the remembered statement and size.
#include "common/QtPrinters.h"
#include "panels/sql/SQLDlg.h"

#include "common/UiDriver.h"
#include "core/settings/UISettings.h"
#include "core/undo/Undo.h"
#include "foundation/error/GisError.h"
#include "foundation/format/DataConverter.h"
#include "foundation/resource/ResourceModule.h"
#include "layers/QueryLayerSupport.h"
#include "layers/sql/SQLEngine.h"
#include "panels/AttrBrowser.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/ResourceModule.h"
#include "platform/ui/Window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <algorithm>
#include <functional>

using namespace Qt::StringLiterals;

namespace {

// The engine's main window as far as the engine asks it for attribute tables.
class TableOpener : public QWidget, public plat::CWnd {
public:
    // QWidget is the first base, so it is already constructed when its pointer goes to plat::CWnd.
    explicit TableOpener(CGisMain* gis) : plat::CWnd(this), m_gis(gis) {}
    ~TableOpener() override { Close(); }
    std::vector<CAttrBrowser*> tables;
    // Message WM_USER + 105 with wParam 2 asks for a table; lParam carries the layer pointer and
    // the result carries the new browser pointer, 0 if none was made. Other messages go on to the
    // base class.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == WM_USER + 105 && wParam == 2) {
            auto* b = static_cast<CAttrBrowser*>(m_gis->CreateAttrBrowser(reinterpret_cast<CVectorGeoLayer*>(lParam), u"t"_s));
            if (b) tables.push_back(b);
            return LRESULT(b);
        }
        return plat::CWnd::WindowProc(message, wParam, lParam);
    }
    // The engine is told of each browser before it is deleted, so it is handed a pointer to a live
    // object. Clearing the vector lets the destructor call this again without deleting twice.
    void Close()
    {
        for (CAttrBrowser* b : tables) {
            m_gis->OnDeleteGisFrame(b);
            delete b;
        }
        tables.clear();
    }

private:
    // Not owned. Close uses it, so the engine must outlive this window.
    CGisMain* m_gis;
};

// Keeps the error texts in order of arrival, so a test can compare the whole list and also notice
// an error it did not expect.
struct RecordingPanel : CAbstractErrorPanel {
    QStringList texts;
    void OnError(CGisError* error, const QString&) override { texts << error->m_text; }
};

// A layer the dialog must not offer.
class FakeRaster : public CGeoLayer {
public:
    // The type is what marks this layer as a raster; the listing test adds it between two vector
    // layers and expects it to be absent.
    explicit FakeRaster(CGisMain* gis) : CGeoLayer(gis)
    {
        m_type = TYPE_RASTER;
        m_name = u"снимок"_s;
    }
    CGisError* CalcBounds(CVectorPoint&, CVectorPoint&) override { return nullptr; }
    void AppendXMLForReference(_tagXMLNode*, SGisFrameXMLParams*) override {}
};

// Tests run against the engine in m_gis, with message boxes and errors diverted into m_messages
// and m_panel. Run opens the dialog and hands its window to a lambda, and Values reads a layer
// back for comparison with SQLite.
class SqlDialogTest : public query_test::QuerySqliteTest {
protected:
    // Stays loaded while it is the default module; TearDown clears the default before this member
    // is destroyed.
    std::unique_ptr<CResourceModule> m_lookpack;
    QStringList m_messages;
    RecordingPanel m_panel;
    std::unique_ptr<TableOpener> m_main;

    void SetUp() override
    {
        QuerySqliteTest::SetUp();
        // A failed ASSERT in the base SetUp only leaves that function, so the failure has to be
        // checked here before m_gis is used.
        if (HasFatalFailure()) return;
        QString why;
        m_lookpack = CResourceModule::Load(QStringLiteral(VELTA_BIN_DIR "/lookpack.so"), &why);
        ASSERT_TRUE(m_lookpack) << why.toStdString();
        CResourceModule::SetDefault(m_lookpack.get());
        CDataConverter::InitStaticMembers();
        m_gis->CreateSettings();
        // Records the text and answers OK at once, so an unexpected box shows up in m_messages
        // instead of blocking the test in a modal loop.
        plat::SetMessageBoxHook([this](QWidget*, const QString& text, const QString&, UINT) {
            m_messages << text;
            return plat::IDOK;
        });
        CGisError::SetErrorPanel(&m_panel);
        m_main = std::make_unique<TableOpener>(m_gis.get());
        // Table requests reach TableOpener through this pointer, so it is set before a dialog
        // runs.
        m_gis->SetMainWindow(m_main.get());
    }
    void TearDown() override
    {
        // The order matters: the engine lets go of the window first, then the window closes its
        // tables through m_gis, and only then does the base fixture tear down.
        m_gis->SetMainWindow(nullptr);
        m_main.reset();
        CGisError::SetErrorPanel(nullptr);
        plat::SetMessageBoxHook({});
        QuerySqliteTest::TearDown();
        CResourceModule::SetDefault(nullptr);
    }

    // The layer's rows (N, NAME), sorted; read through a result that is dropped again.
    Rows Values(const QString& layer)
    {
        // Reads through the SQL engine rather than the layer's own storage. The result layer "chk"
        // is removed again, so repeated calls can use the same name and the dialog's layer list
        // stays as the test made it.
        CSQLEngine engine;
        engine.SetParams(nullptr, false);
        if (CGisError* e = engine.Execute(plat::Format(u"SELECT N, NAME FROM %s INTO chk", layer))) {
            // ASSERT macros need a void function, so a failure is added by hand and an empty
            // result returned.
            ADD_FAILURE() << e->m_text.toStdString();
            return {};
        }
        auto* q = CVectorQueryLayer::AsQuery(m_gis->GetLayerByName(u"chk"_s));
        Rows rows;
        // Columns 0 and 1 are N and NAME, in the order of the SELECT above.
        for (int row : ValidRows(q)) rows.push_back({Cell(q, row, 0), Cell(q, row, 1)});
        // The layer is taken out of the engine before it is deleted, so the engine keeps no
        // pointer to freed memory.
        m_gis->RemoveLayer(q);
        delete q;
        // Sorting makes the comparison independent of the order in which either engine yields its
        // rows.
        return Sorted(rows);
    }

    // Runs the dialog with fn acting on its window; fn must close it. The dialog's result.
    intptr_t Run(const std::function<void(QWidget*)>& fn)
    {
        // Without this flag a dialog that never opened would skip the checks in fn and the test
        // could still pass.
        bool ran = false;
        // Registered before DoModal, because DoModal does not return until the dialog is closed.
        uitest::OnModal([&](QWidget* w) {
            ran = true;
            fn(w);
            // A failed assertion returns early: the dialog must not stay open.
            if (w->isVisible())
                if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
        });
        // Each run builds a new dialog, so whatever survives from one run to the next must have
        // come through the settings.
        CSQLDlg dialog(m_main.get());
        const intptr_t result = dialog.DoModal();
        EXPECT_TRUE(ran);
        return result;
    }
    static QPlainTextEdit* Statement(QWidget* w) { return uitest::Ctl<QPlainTextEdit>(w, 11427); }
    static void Click(QWidget* w, int id) { QTest::mouseClick(uitest::Ctl<QPushButton>(w, id), Qt::LeftButton); }
    // Types the statement and runs it.
    static void RunStatement(QWidget* w, const QString& sql)
    {
        Statement(w)->setPlainText(sql);
        Click(w, 1);
    }
    // The events go to the viewport because item rectangles are in viewport coordinates. The
    // single click comes first, so the item is already pressed and current when the double click
    // arrives.
    static void DoubleClick(QAbstractItemView* view, const QRect& rect)
    {
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center());
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, rect.center());
    }
    static void DoubleClickRow(QListWidget* list, int row)
    {
        // A failure here leaves only this helper; the calling lambda goes on to its next line.
        ASSERT_LT(row, list->count());
        DoubleClick(list, list->visualItemRect(list->item(row)));
    }
    static QStringList Texts(QListWidget* list)
    {
        QStringList t;
        for (int i = 0; i < list->count(); ++i) t << list->item(i)->text();
        return t;
    }
    // The first setPosition moves cursor and anchor together, the second moves the cursor alone.
    // Start 7 with length 8 therefore selects characters 7 to 14 and leaves the cursor at 15.
    static void Select(QPlainTextEdit* edit, int start, int length)
    {
        QTextCursor c = edit->textCursor();
        c.setPosition(start);
        c.setPosition(start + length, QTextCursor::KeepAnchor);
        edit->setTextCursor(c);
    }
    // Qt returns line breaks in a selection as U+2029, so comparing with a plain literal works
    // here because the statements are single lines.
    static QString Selected(QPlainTextEdit* edit) { return edit->textCursor().selectedText(); }
    // Counts the engine's undo steps, which are separate from the text undo inside the statement
    // edit.
    int Steps() const { return m_gis->GetUndo()->GetStepsCount(); }
};

// The statement is put straight into the settings, so what the edit shows can only come from
// there. The expected list a, b, q covers both vector layers and the query layer made by SELECT
// INTO, without the raster.
TEST_F(SqlDialogTest, ListsVectorAndQueryLayersAndTheLastStatement)
{
    Layer(u"a"_s, {{1, u"x"_s}});
    m_gis->AddLayer(new FakeRaster(m_gis.get()));
    Layer(u"b"_s, {{2, u"y"_s}});
    ASSERT_EQ(CSQLEngine().Execute(u"SELECT * FROM b INTO q"_s), nullptr);
    m_gis->GetUISettings()->LastSQLQuery = u"SELECT * FROM a INTO r"_s;
    const intptr_t result = Run([&](QWidget* w) {
        EXPECT_EQ(Texts(uitest::Ctl<QListWidget>(w, 11432)), (QStringList{u"a"_s, u"b"_s, u"q"_s}));
        EXPECT_EQ(Statement(w)->toPlainText(), u"SELECT * FROM a INTO r");
        auto* templates = uitest::Ctl<QComboBox>(w, 11428);
        // The count is asserted because index 5 is read below. A failed ASSERT leaves the lambda,
        // after which Run rejects the dialog.
        ASSERT_EQ(templates->count(), 6);
        EXPECT_EQ(templates->itemText(0), u"SELECT * FROM <table> WHERE <condition> INTO selection");
        EXPECT_EQ(templates->itemText(5),
                  u"INSERT INTO <table> (<column>) SELECT <col1> FROM <source_table> WHERE <condition>");
        // The function list is the expression edit's.
        auto* functions = uitest::Ctl<QTreeWidget>(w, 11434);
        ASSERT_GE(functions->topLevelItemCount(), 1);
        EXPECT_EQ(functions->topLevelItem(0)->child(0)->text(0), u"abs");
        Click(w, 2);
    });
    EXPECT_EQ(result, plat::IDCANCEL);
    EXPECT_TRUE(m_messages.isEmpty());
}

// An unknown table gives one error in the panel and leaves the dialog open. The statement is
// remembered although it failed and the dialog was then cancelled.
TEST_F(SqlDialogTest, WithoutLayersAStatementStillRuns)
{
    EXPECT_EQ(Run([&](QWidget* w) {
                  EXPECT_EQ(uitest::Ctl<QListWidget>(w, 11432)->count(), 0);
                  RunStatement(w, u"SELECT * FROM nowhere INTO r"_s);
                  ASSERT_TRUE(w->isVisible());
                  EXPECT_EQ(m_panel.texts.size(), 1);
                  Click(w, 2);
              }),
              plat::IDCANCEL);
    EXPECT_EQ(m_gis->GetUISettings()->LastSQLQuery, u"SELECT * FROM nowhere INTO r");
}

// The list frames the layer's own columns N and NAME with _uid in front and _obj behind, each
// followed by its type name in brackets.
TEST_F(SqlDialogTest, ColumnsOfTheChosenLayer)
{
    Layer(u"a"_s, {{1, u"x"_s}});
    Run([&](QWidget* w) {
        auto* layers = uitest::Ctl<QListWidget>(w, 11432);
        auto* columns = uitest::Ctl<QListWidget>(w, 11433);
        layers->setCurrentRow(0);
        const QString int64 = CDataConverter::GetDataTypeName(ATTRTYPE_INT64);
        EXPECT_EQ(Texts(columns), (QStringList{u"_uid ("_s + int64 + u')', u"N ("_s + CDataConverter::GetDataTypeName(ATTRTYPE_INT) + u')',
                                               u"NAME ("_s + CDataConverter::GetDataTypeName(ATTRTYPE_STRING) + u')',
                                               u"_obj ("_s + CDataConverter::GetDataTypeName(ATTRTYPE_GEOOBJ) + u')'}));
        // The item stores the length of the part after the column name: blank, two brackets and
        // the type name. With a type name of five letters the text has 12 characters, 8 of them
        // are stored as suffix, and the remaining 4 are "_uid".
        EXPECT_EQ(columns->item(0)->data(Qt::UserRole).toInt(), int64.size() + 3);
        // A layer closed while the dialog is open lists nothing.
        layers->clearSelection();
        EXPECT_EQ(columns->count(), 0);
        CGeoLayer* a = m_gis->GetLayerByName(u"a"_s);
        // The layer leaves the engine but is not deleted, so its row in the open dialog is stale
        // while the pointer stays valid for adding it back.
        m_gis->RemoveLayer(a);
        // Clearing the selection left row 0 current, so this call changes the selection and not
        // the current row.
        layers->setCurrentRow(0);
        EXPECT_EQ(columns->count(), 0);
        QPlainTextEdit* edit = Statement(w);
        edit->setPlainText(u"X"_s);
        DoubleClickRow(layers, 0);
        EXPECT_EQ(edit->toPlainText(), u"X") << "a closed layer inserts nothing";
        // Gives the layer back to the engine, which would otherwise end the test without it.
        m_gis->AddLayer(a);
        Click(w, 2);
    });
}

TEST_F(SqlDialogTest, InsertionsReplaceTheSelectionLessItsBlanks)
{
    Layer(u"parcels"_s, {{1, u"x"_s}});
    Run([&](QWidget* w) {
        QPlainTextEdit* edit = Statement(w);
        auto* templates = uitest::Ctl<QComboBox>(w, 11428);
        auto* layers = uitest::Ctl<QListWidget>(w, 11432);
        auto* columns = uitest::Ctl<QListWidget>(w, 11433);
        // Setting plain text resets the edit's undo history, so "typed" is the oldest state that
        // Ctrl+Z can reach.
        edit->setPlainText(u"typed"_s);
        // A template replaces the whole text, undoably; each confirmed choice is one.
        templates->setFocus();
        // One Down lands on index 0, which means that no template was chosen when the dialog
        // opened.
        QTest::keyClick(templates, Qt::Key_Down);
        ASSERT_EQ(templates->currentIndex(), 0);
        EXPECT_EQ(edit->toPlainText(), u"SELECT * FROM <table> WHERE <condition> INTO selection");
        EXPECT_EQ(w->focusWidget(), edit);
        QTest::keyClick(edit, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(edit->toPlainText(), u"typed");
        templates->setFocus();
        QTest::keyClick(templates, Qt::Key_Down);
        // Focus moved to the edit after the first key, but the test sends the key to the combo box
        // directly, so the choice still goes from 1 to 2.
        QTest::keyClick(templates, Qt::Key_Down);
        ASSERT_EQ(templates->currentIndex(), 2);
        EXPECT_EQ(edit->toPlainText(), u"UPDATE <table> SET <column> = <expression>");

        // "<table> " with its blank: the layer's name goes in, the blank stays.
        Select(edit, 7, 8);
        ASSERT_EQ(Selected(edit), u"<table> ");
        DoubleClickRow(layers, 0);
        EXPECT_EQ(edit->toPlainText(), u"UPDATE parcels SET <column> = <expression>");
        EXPECT_EQ(Selected(edit), u"parcels");
        EXPECT_EQ(w->focusWidget(), edit);

        // "UPDATE parcels SET " is 19 characters long, so the selection starts at "<column>" and
        // includes the blank after it.
        Select(edit, 19, 9);
        ASSERT_EQ(Selected(edit), u"<column> ");
        // The double click on the layer also selected it, so its columns are listed: row 0 is
        // _uid, row 1 is N, row 2 is NAME.
        DoubleClickRow(columns, 1);
        EXPECT_EQ(edit->toPlainText(), u"UPDATE parcels SET N = <expression>");
        EXPECT_EQ(Selected(edit), u"N");
        // The inserted name is selected: a second double click replaces it again.
        DoubleClickRow(columns, 0);
        EXPECT_EQ(edit->toPlainText(), u"UPDATE parcels SET _uid = <expression>");
        EXPECT_EQ(Selected(edit), u"_uid");

        // A function goes in as "name ()" in place of the selection.
        Select(edit, 26, 12);
        ASSERT_EQ(Selected(edit), u"<expression>");
        auto* functions = uitest::Ctl<QTreeWidget>(w, 11434);
        QTreeWidgetItem* sin = nullptr;
        for (int g = 0; g < functions->topLevelItemCount() && !sin; ++g)
            for (int k = 0; k < functions->topLevelItem(g)->childCount(); ++k)
                if (functions->topLevelItem(g)->child(k)->text(0) == u"sin") sin = functions->topLevelItem(g)->child(k);
        ASSERT_NE(sin, nullptr);
        // A row inside a collapsed group has no visible rectangle to click. Scrolling to it opens
        // the group and brings the row into view.
        functions->scrollToItem(sin);
        DoubleClick(functions, functions->visualItemRect(sin));
        EXPECT_EQ(edit->toPlainText(), u"UPDATE parcels SET _uid = sin ()");
        // A group row inserts nothing.
        functions->scrollToItem(functions->topLevelItem(0));
        DoubleClick(functions, functions->visualItemRect(functions->topLevelItem(0)));
        EXPECT_EQ(edit->toPlainText(), u"UPDATE parcels SET _uid = sin ()");

        // Ctrl+Z takes the insertions back one by one, down to the template.
        QTest::keyClick(edit, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(edit->toPlainText(), u"UPDATE parcels SET _uid = <expression>");
        QTest::keyClick(edit, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(edit->toPlainText(), u"UPDATE parcels SET N = <expression>");
        QTest::keyClick(edit, Qt::Key_Z, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(edit->toPlainText(), u"UPDATE <table> SET <column> = <expression>");

        // With no selection the text goes in at the cursor.
        edit->moveCursor(QTextCursor::End);
        DoubleClickRow(columns, 2);
        EXPECT_EQ(edit->toPlainText(), u"UPDATE <table> SET <column> = <expression>NAME");
        Click(w, 2);
    });
    // Editing the statement uses the text edit's own undo, so the engine's undo list stays empty.
    EXPECT_EQ(Steps(), 0);
}

TEST_F(SqlDialogTest, FailingStatementsKeepTheDialogAndHandOverTheirStep)
{
    Layer(u"a"_s, {{1, u"one"_s}, {2, u"two"_s}, {3, u"three"_s}});
    // Taken before the dialog runs, as the state that the undo at the end has to restore.
    const Rows before = Values(u"a"_s);
    const intptr_t result = Run([&](QWidget* w) {
        // A syntax error: nothing changed, nothing recorded.
        RunStatement(w, u"UPDATE a N = 1"_s);
        EXPECT_TRUE(w->isVisible());
        EXPECT_EQ(Statement(w)->toPlainText(), u"UPDATE a N = 1");
        EXPECT_EQ(m_gis->GetUISettings()->LastSQLQuery, u"UPDATE a N = 1");
        EXPECT_EQ(m_panel.texts, QStringList{u"CSQLEngine::CreateUpdateDescryption, ожидается \"SET\" вместо N"_s});
        EXPECT_EQ(Steps(), 0);

        // The second item fails on the first row after the first item was written there.
        m_panel.texts.clear();
        RunStatement(w, u"UPDATE a SET N = (N + 100), NAME = round(N)"_s);
        EXPECT_TRUE(w->isVisible());
        EXPECT_EQ(m_panel.texts,
                  QStringList{u"SQLEngine::UpdateExecuteWork, EvaluateParseData invalid parametr выражение round(N)"_s});
        EXPECT_EQ(Steps(), 1);
        // The partial write stays in the layer; the recorded step is what makes it possible to
        // take it back.
        EXPECT_NE(Values(u"a"_s), before);
        EXPECT_EQ(m_gis->GetUndo()->GetStep(0)->m_title, u"sql операция");
        Click(w, 2);
    });
    EXPECT_EQ(result, plat::IDCANCEL);
    EXPECT_EQ(m_gis->GetUISettings()->LastSQLQuery, u"UPDATE a SET N = (N + 100), NAME = round(N)");
    // The step outlives the cancelled dialog and still restores the rows.
    ASSERT_TRUE(m_gis->GetUndo()->DoUndo(m_gis.get(), true));
    EXPECT_EQ(Values(u"a"_s), before);

    // The failed statement is back at the next opening.
    Run([&](QWidget* w) {
        EXPECT_EQ(Statement(w)->toPlainText(), u"UPDATE a SET N = (N + 100), NAME = round(N)");
        Click(w, 2);
    });
}

// The same change is written for both engines. N = 2 occurs twice, so both rows must change: 2|two
// becomes 7|two! and 2|deux becomes 7|deux!, while 1|one fails the condition and stays.
TEST_F(SqlDialogTest, UpdateMatchesSqliteAndIsOneUndoStep)
{
    Layer(u"a"_s, {{1, u"one"_s}, {2, u"two"_s}, {3, u"three"_s}, {4, u"four"_s}, {2, u"deux"_s}});
    const Rows before = Values(u"a"_s);
    // Both sides must start from the same rows, or the comparison after the update would prove
    // nothing.
    ASSERT_EQ(before, Sorted(Sqlite(u"SELECT N, NAME FROM a"_s)));
    const QString sql = u"UPDATE a SET N = (N * 3 + 1), NAME = (NAME + \"!\") WHERE N > 1"_s;
    EXPECT_EQ(Run([&](QWidget* w) { RunStatement(w, sql); }), plat::IDOK);
    EXPECT_TRUE(m_panel.texts.isEmpty()) << m_panel.texts.join(u'\n').toStdString();
    // SQLite joins text with || and single quotes, where the engine's statement uses + and double
    // quotes.
    Exec(u"UPDATE a SET N = N * 3 + 1, NAME = NAME || '!' WHERE N > 1"_s);
    const Rows after = Sorted(Sqlite(u"SELECT N, NAME FROM a"_s));
    // Guards against an empty success: if neither side changed a row, the next comparison would
    // pass as well.
    EXPECT_NE(after, before);
    EXPECT_EQ(Values(u"a"_s), after);
    EXPECT_EQ(m_gis->GetUISettings()->LastSQLQuery, sql);
    ASSERT_EQ(Steps(), 1);
    ASSERT_TRUE(m_gis->GetUndo()->DoUndo(m_gis.get(), true));
    EXPECT_EQ(Values(u"a"_s), before);
    ASSERT_TRUE(m_gis->GetUndo()->DoRedo(m_gis.get(), true));
    EXPECT_EQ(Values(u"a"_s), after);
}

TEST_F(SqlDialogTest, SelectIntoOpensItsTableOnlyWhenAsked)
{
    Layer(u"a"_s, {{1, u"one"_s}, {2, u"two"_s}, {3, u"three"_s}, {4, u"four"_s}, {2, u"deux"_s}});
    // SQLite supplies the expected number of rows. The values above 1 are 2, 3, 4 and 2, so the
    // count is 4.
    const Rows count = Sqlite(u"SELECT count(*) FROM a WHERE N > 1"_s);
    ASSERT_EQ(count.size(), 1u);
    EXPECT_EQ(Run([&](QWidget* w) {
                  uitest::Ctl<QCheckBox>(w, 11441)->setChecked(true);
                  RunStatement(w, u"SELECT * FROM a WHERE N > 1 INTO res"_s);
              }),
              plat::IDOK);
    // Asserted because element 0 is read next. The table got here through the message handled by
    // TableOpener.
    ASSERT_EQ(m_main->tables.size(), 1u);
    EXPECT_EQ(m_main->tables[0]->GetLayer(), m_gis->GetLayerByName(u"res"_s));
    // Result cells are text, so the row count is turned into text for the comparison.
    EXPECT_EQ(QString::number(m_main->tables[0]->m_rowCount), count[0][0]);
    EXPECT_EQ(Steps(), 0) << "a SELECT records nothing";

    EXPECT_EQ(Run([&](QWidget* w) {
                  EXPECT_EQ(Texts(uitest::Ctl<QListWidget>(w, 11432)), (QStringList{u"a"_s, u"res"_s}));
                  // The tick from the first run is not carried over, so the second SELECT makes
                  // its layer but opens no table.
                  EXPECT_FALSE(uitest::Ctl<QCheckBox>(w, 11441)->isChecked());
                  RunStatement(w, u"SELECT * FROM a WHERE N > 1 INTO res2"_s);
              }),
              plat::IDOK);
    EXPECT_EQ(m_main->tables.size(), 1u);
    auto* kept = CVectorQueryLayer::AsQuery(m_gis->GetLayerByName(u"res2"_s));
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(QString::number(ValidRows(kept).size()), count[0][0]);
}

// The size goes from 720 x 482 to 880 x 572 and must come back from the settings. Of the extra 160
// in width the layer list takes 40 and the function list 80; the statement edit takes the full
// 160.
TEST_F(SqlDialogTest, ALargerSizeSurvivesAReopen)
{
    QSize opening;
    Run([&](QWidget* w) {
        opening = w->size();
        EXPECT_EQ(opening, QSize(720, 482)) << "the template's size";
        w->resize(opening + QSize(160, 90));
        // Delivers pending resize and layout events before the control positions are read.
        QApplication::processEvents();
        // The lists share the extra width and take the extra height; the edit moves down.
        EXPECT_EQ(uitest::Ctl<QListWidget>(w, 11432)->width(), 170 + 40);
        EXPECT_EQ(uitest::Ctl<QTreeWidget>(w, 11434)->width(), 336 + 80);
        EXPECT_EQ(uitest::Ctl<QListWidget>(w, 11433)->height(), 212 + 90);
        EXPECT_EQ(Statement(w)->geometry(), QRect(8, 346 + 90, 704 + 160, 92));
        Click(w, 2);
    });
    EXPECT_EQ(m_gis->GetUISettings()->SQLDlgSize.x, 880);
    EXPECT_EQ(m_gis->GetUISettings()->SQLDlgSize.y, 572);
    Run([&](QWidget* w) {
        EXPECT_EQ(w->size(), QSize(880, 572));
        Click(w, 2);
    });
    // A recorded size below the template's opens at the template's.
    m_gis->GetUISettings()->SQLDlgSize = POINT{300, 900};
    Run([&](QWidget* w) {
        EXPECT_EQ(w->size(), QSize(720, 900));
        EXPECT_EQ(w->minimumSize(), opening);
        Click(w, 2);
    });
}

TEST_F(SqlDialogTest, MissingFunctionListIsShownAndTheRestWorks)
{
    Layer(u"a"_s, {{1, u"one"_s}});
    // The same template without the function list resource.
    static res::DialogTemplate tmpl;
    // Assigned apart from the declaration, because a static initializer would run once only, while
    // the lookpack is loaded anew for each test.
    tmpl = *plat::FindDialogTemplate(m_lookpack->GetTables(), 10184);
    // The table set holds one dialog template and nothing else, so the dialog can open but the
    // lookup of the function list fails.
    static const res::ResourceTables tables = {res::kResourceMagic, sizeof(res::ResourceTables), nullptr, 0, &tmpl, 1,
                                               nullptr, 0, nullptr, 0};
    CResourceModule bare(&tables);
    CResourceModule::SetDefault(&bare);
    EXPECT_EQ(Run([&](QWidget* w) {
                  EXPECT_EQ(uitest::Ctl<QTreeWidget>(w, 11434)->topLevelItemCount(), 0);
                  RunStatement(w, u"UPDATE a SET N = 5"_s);
              }),
              plat::IDOK);
    // The bare module is local to this test, so the default must point back to the lookpack before
    // it is destroyed.
    CResourceModule::SetDefault(m_lookpack.get());
    EXPECT_EQ(m_messages, QStringList{u"CExpressionEdit::FillFunctionListerror in xNode::LoadUtf8FromResource"_s});
    // The missing list costs one message, and the UPDATE still runs: N becomes 5 and NAME is
    // untouched.
    EXPECT_EQ(Values(u"a"_s), (Rows{{u"5"_s, u"one"_s}}));
}

}  // namespace
