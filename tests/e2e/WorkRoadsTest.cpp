// The table, query, project and closing roads of the assembled program: a table of a layer with
// a cell edited and saved; SQL into a new table and an update taken back by one undo; a project
// saved, everything closed and the project reopened; the close of a modified program.
#include "ProgramFixture.h"

#include "common/AttrBrowserDriver.h"
#include "mapview/MapLayer.h"
#include "panels/AttrBrowser.h"
#include "panels/editors/AttrBrowserCellEditors.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDirIterator>
#include <QPlainTextEdit>
#include <QPushButton>

using namespace e2e;
using namespace Qt::StringLiterals;

namespace {

// The tests change data through menus, dialogs and keys, then read it back through values or
// bytes. Where a result must be in the files and not just in memory, the program is stopped and
// started again and the layer reopened; pointers taken before the stop are not used after it.
class WorkRoads : public ProgramTest {
protected:
    CAttrBrowser* activeTable()
    {
        CMapChildFrame* child = frame()->GetActiveChild();
        // Null when no window is active and also when the active one is not a table, so callers
        // check the result before using it.
        return child ? dynamic_cast<CAttrBrowser*>(child->GetGisFrame()) : nullptr;
    }
    // A stored layer of three rows at base opened, and its table through "Новый список" (the only
    // layer is taken without asking).
    void openTable(const QString& base, CVectorGeoLayer*& layer, CAttrBrowser*& table)
    {
        // Three triangles give three rows with uids 1, 2 and 3; the tests count on that order. The
        // results go out through references because ASSERT needs a function returning void, so the
        // caller has to check table itself.
        WriteLayer(gis(), base, {{0, 0, 10, 0, 10, 10}, {20, 0, 30, 0, 30, 10}, {40, 0, 50, 0, 50, 10}});
        ASSERT_EQ(gis()->OpenVectorLayer(CVectorLayerStorageFile(base), &layer), nullptr);
        command(5006);
        Spin(50);
        table = activeTable();
        ASSERT_TRUE(table) << "a table window opened";
        EXPECT_EQ(table->GetLayer(), layer);
    }
    // The statement typed into the SQL dialog and run; the dialog closes on success.
    void runSql(const QString& sql, bool openTable)
    {
        bool ran = false;
        // The handler has to be waiting before the command below runs, because the command opens a
        // modal dialog.
        WhenModal<QDialog>([&](QDialog* d) {
            ran = true;
            auto* text = d->findChild<QPlainTextEdit*>(u"11427"_s);
            ASSERT_TRUE(text);
            // The box is ticked on request but never cleared, so false leaves it as the dialog
            // shows it.
            if (openTable) d->findChild<QCheckBox*>(u"11441"_s)->setChecked(true);
            text->setPlainText(sql);
            QTest::mouseClick(d->findChild<QPushButton*>(u"1"_s), Qt::LeftButton);
            // A dialog still visible after OK means the statement failed. It is rejected after the
            // failure is noted, as an open modal dialog would keep the test from going on.
            if (d->isVisible()) {
                ADD_FAILURE() << "the statement did not run: " << sql.toStdString();
                d->reject();
            }
        });
        command(5007);
        Spin(30);
        // Without this check, a dialog that never opened would pass unnoticed, since the handler's
        // own checks would not run.
        EXPECT_TRUE(ran);
    }
    static QStringList values(CVectorGeoLayer* layer, int column)
    {
        QStringList out;
        layer->ForEachEntry([&](CVectorObjIndex* e) {
            // Entries without geometry are skipped, so the list holds the rows that still have a
            // shape, in the layer's own order.
            if (e->HasGeometry()) out << layer->AttrGetAsString(e, column);
        });
        return out;
    }
    static QByteArray bytes(const QString& path)
    {
        QFile f(path);
        // A file that cannot be opened reads as empty, the same as an empty file, so a comparison
        // means something once one side is known not to be empty.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

}  // namespace

TEST_F(WorkRoads, TableCellEditedAndSavedThenSqlSelectIntoATableAndAnUpdateUndone)
{
    ASSERT_TRUE(start());
    const QString base = folder() + u"/parcels"_s;
    CVectorGeoLayer* layer = nullptr;
    CAttrBrowser* table = nullptr;
    openTable(base, layer, table);
    ASSERT_TRUE(table);
    QWidget* grid = table->m_widget;
    ASSERT_TRUE(grid);
    focus(grid);
    // Row and column count from zero while uids start at 1, so row 1 is the object with uid 2 that
    // is checked below.
    QTest::mouseClick(grid, Qt::LeftButton, Qt::NoModifier, uitest::AttrCellPoint(table, 1, 0));
    Spin(20);
    CAttrBrowserEditTextControl* editor = table->GetTextEditor();
    ASSERT_TRUE(editor) << "a click on a cell opens its editor";
    // The old text is selected first, so that the typed 42 replaces it and is not added to it.
    editor->selectAll();
    QTest::keyClicks(editor, u"42"_s);
    QTest::keyClick(editor, Qt::Key_Return);
    Spin(20);
    EXPECT_EQ(layer->AttrGetAsString(layer->GetObjectById(2), 0), u"42"_s);
    // The keys last went to the cell editor, so the focus is put back on the grid before the
    // shortcut.
    focus(grid);
    QTest::keyClick(frame()->windowHandle(), Qt::Key_S, Qt::ControlModifier);
    Spin(50);
    EXPECT_FALSE(gis()->IsAnyLayerModified()) << "Ctrl+S saved the edit";

    // SELECT ... INTO opens its result in a table window.
    const int windows = int(frame()->GetChildren().size());
    runSql(u"SELECT * FROM parcels WHERE N > 1 INTO big"_s, true);
    EXPECT_EQ(int(frame()->GetChildren().size()), windows + 1);
    CAttrBrowser* result = activeTable();
    ASSERT_TRUE(result);
    ASSERT_TRUE(result->GetLayer());
    EXPECT_EQ(result->GetLayer()->m_name, u"big"_s);
    // The column now holds 0, 42 and 0, so N > 1 keeps a single row.
    EXPECT_EQ(result->m_rowCount, 1);

    // An UPDATE is one step of "Отменить".
    const QStringList before = values(layer, 0);
    runSql(u"UPDATE parcels SET N = (N + 100)"_s, false);
    // Each row gains 100: 0, 42 and 0 become 100, 142 and 100. One undo then has to bring back all
    // three.
    EXPECT_EQ(values(layer, 0), (QStringList{u"100"_s, u"142"_s, u"100"_s}));
    command(57643);
    Spin(20);
    EXPECT_EQ(values(layer, 0), before);

    // The saved edit is in the files: a fresh program reads it.
    stop();
    // The update was undone after the save, so the restarted program is expected to read the saved
    // 42 and no trace of the added 100.
    ASSERT_TRUE(start());
    CVectorGeoLayer* reread = nullptr;
    ASSERT_EQ(gis()->OpenVectorLayer(CVectorLayerStorageFile(base), &reread), nullptr);
    EXPECT_EQ(values(reread, 0), (QStringList{u"0"_s, u"42"_s, u"0"_s}));
}

TEST_F(WorkRoads, ProjectSavedClosedAndReopenedWithItsWindowsViewsAndLayers)
{
    ASSERT_TRUE(start());
    WriteLayer(gis(), folder() + u"/roads"_s, {{0, 0, 500, 0, 500, 20, 0, 20}});
    WriteLayer(gis(), folder() + u"/lakes"_s, {{100, 100, 200, 100, 200, 200, 100, 200}});
    openWithDialog(folder() + u"/roads.geoind"_s);
    CPlainMap* first = activeMap();
    ASSERT_TRUE(first);
    QTest::keyClick(first->GetSafeHwnd(), Qt::Key_Right);
    Spin(20);
    command(57600);
    Spin(20);
    openWithDialog(folder() + u"/lakes.geoind"_s);
    // Two windows and not three: the new map was empty and active, so the second layer was added
    // to it instead of opening a window of its own.
    ASSERT_EQ(frame()->GetChildren().size(), 2u) << "the second layer went into the active new map";

    // What is compared for each map window: its layer names in order, the map point under the
    // window's corner and the zoom, which together fix the visible part of the map.
    struct SView {
        QStringList layers;
        double x = 0, y = 0, zoom = 0;
        bool operator==(const SView&) const = default;
    };
    auto views = [this] {
        std::vector<SView> out;
        for (CMapChildFrame* c : frame()->GetChildren()) {
            auto* map = dynamic_cast<CPlainMap*>(c->GetGisFrame());
            // Windows that do not hold a map are left out. The rest keep the frame's order, and
            // the comparison below pairs them by index, so that order has to survive the reopening
            // too.
            if (!map) continue;
            SView v;
            for (int i = 0; i < map->GetLayersCount(); ++i) v.layers << map->GetLayer(i)->m_layer->m_name;
            const CVectorPoint origin = mapPoint(map, 0, 0);
            v.x = origin.x;
            v.y = origin.y;
            v.zoom = map->GetZoom();
            out.push_back(v);
        }
        return out;
    };
    const std::vector<SView> saved = views();
    ASSERT_EQ(saved.size(), 2u);

    const QString project = folder() + u"/work.geoProject"_s;
    WhenModal<QFileDialog>([project](QFileDialog* dlg) {
        dlg->findChild<QLineEdit*>(u"fileNameEdit"_s)->setText(project);
        // accept is a protected member of QFileDialog, so it is called by name through the
        // meta-object.
        QMetaObject::invokeMethod(dlg, "accept");
    });
    command(5022);
    Spin(20);
    ASSERT_TRUE(QFile::exists(project));

    command(5029);
    Spin(50);
    // Windows and layers must both be gone before the project is opened, or the views compared
    // below could be left over from before and not restored from the file.
    EXPECT_TRUE(frame()->GetChildren().isEmpty()) << "«Закрыть все» closes the windows";
    EXPECT_EQ(gis()->GetLayersCount(), 0) << "and the layers";

    openWithDialog(project);
    Spin(50);
    const std::vector<SView> reopened = views();
    ASSERT_EQ(reopened.size(), 2u);
    for (size_t i = 0; i < saved.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(reopened[i].layers, saved[i].layers);
        EXPECT_NEAR(reopened[i].x, saved[i].x, 1e-6);
        EXPECT_NEAR(reopened[i].y, saved[i].y, 1e-6);
        // The tolerance is relative because zoom can be of any size: a zoom of 2000 may differ by
        // 0.000002. The corner coordinates above use a fixed 0.000001.
        EXPECT_NEAR(reopened[i].zoom, saved[i].zoom, 1e-9 * saved[i].zoom);
    }
    // Each layer is opened once; a second copy made by the project would raise the count.
    EXPECT_EQ(gis()->GetLayersCount(), 2);
}

TEST_F(WorkRoads, ClosingAModifiedProgramAsksAndNoKeepsTheFilesAndAutosaves)
{
    ASSERT_TRUE(start());
    const QString base = folder() + u"/parcels"_s;
    WriteLayer(gis(), base, {{0, 0, 100, 0, 100, 100, 0, 100}});
    openWithDialog(base + u".geoind"_s);
    CPlainMap* map = activeMap();
    ASSERT_TRUE(map);
    // Both files are read before the edit, so that they can be compared byte for byte after the
    // close.
    const QByteArray index = bytes(base + u".geoind"_s), geometry = bytes(base + u".geomap"_s);
    ASSERT_FALSE(index.isEmpty());
    QWidget* w = map->GetSafeHwnd();
    focus(w);
    // This counts on the square lying under the middle of the freshly opened map. If the click
    // missed it, Delete would change nothing and the check for a modified layer below would stop
    // the test before the close.
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(w->width() / 2, w->height() / 2));
    Spin(20);
    QTest::keyClick(w, Qt::Key_Delete);
    Spin(20);
    ASSERT_TRUE(gis()->IsAnyLayerModified());

    QString asked;
    WhenModal<QMessageBox>([&asked](QMessageBox* box) {
        // The text is kept for a check after the close; if no question appears, asked stays empty
        // and that check fails.
        asked = box->text();
        Press(box, u"Нет"_s);
    });
    frame()->close();
    Spin(50);
    EXPECT_EQ(asked, u"Есть измененные слои. Сохранить их перед закрытием?"_s);
    EXPECT_EQ(bytes(base + u".geoind"_s), index) << "«Нет» keeps the files as they were";
    EXPECT_EQ(bytes(base + u".geomap"_s), geometry);
    QStringList autosaves;
    // Without a flag for subdirectories, QDirIterator looks in the autosave folder itself. The
    // expected count of one also needs the folder to hold no project file before the close.
    for (QDirIterator it(CMainFrame::AutosaveFolder(), {u"*.geoProject"_s}, QDir::Files); it.hasNext();)
        autosaves << it.next();
    EXPECT_EQ(autosaves.size(), 1) << "the close wrote its autosave";
}

// "Обновить поле..." on a stored layer: a constant taken back by Ctrl+Z, then an expression
// saved with Ctrl+S that a fresh program reads.
TEST_F(WorkRoads, FieldUpdateFromTheMenuUndoneThenSavedAndReread)
{
    ASSERT_TRUE(start());
    const QString base = folder() + u"/parcels"_s;
    CVectorGeoLayer* layer = nullptr;
    CAttrBrowser* table = nullptr;
    openTable(base, layer, table);
    ASSERT_TRUE(table);
    ASSERT_TRUE(enabled(5063));

    // The dialog over the only writable layer: field "N", a mode, a text, OK.
    auto update = [&](int mode, const QString& text) {
        // Mode 0 writes a constant and mode 1 an expression. The mode picks the button, 11620 or
        // 11621, and the matching text field, 11601 or 11422.
        bool ran = false;
        WhenModal<QDialog>([&](QDialog* d) {
            ran = true;
            auto* fields = d->findChild<QComboBox*>(u"11423"_s);
            ASSERT_TRUE(fields);
            const int n = fields->findText(u"N"_s);
            ASSERT_GE(n, 0);
            fields->setCurrentIndex(n);
            // Choosing the field from code does not emit activated, so it is sent as a user's
            // choice would send it.
            emit fields->activated(n);
            d->findChild<QAbstractButton*>(QString::number(11620 + mode))->click();
            d->findChild<QLineEdit*>(QString::number(mode == 0 ? 11601 : 11422))->setText(text);
            QTest::mouseClick(d->findChild<QPushButton*>(u"1"_s), Qt::LeftButton);
            // As with the SQL dialog, one that stays open after OK counts as a failure and is
            // rejected so that the test can go on.
            if (d->isVisible()) {
                ADD_FAILURE() << "the update did not run: " << text.toStdString();
                d->reject();
            }
        });
        command(5063);
        Spin(30);
        EXPECT_TRUE(ran);
    };
    update(0, u"5"_s);
    EXPECT_EQ(values(layer, 0), (QStringList{u"5"_s, u"5"_s, u"5"_s}));
    focus(table->m_widget);
    QTest::keyClick(frame()->windowHandle(), Qt::Key_Z, Qt::ControlModifier);
    Spin(30);
    // All three rows go from 5 back to 0 by a single key press, so the update has to be one undo
    // step and not one for each row.
    EXPECT_EQ(values(layer, 0), (QStringList{u"0"_s, u"0"_s, u"0"_s})) << "one Ctrl+Z takes the whole field back";

    update(1, u"_uid * 10 + N"_s);
    // With N back at 0, uids 1, 2 and 3 give 10, 20 and 30. Had the undo left N at 5, the result
    // would be 15, 25 and 35.
    EXPECT_EQ(values(layer, 0), (QStringList{u"10"_s, u"20"_s, u"30"_s}));
    focus(table->m_widget);
    QTest::keyClick(frame()->windowHandle(), Qt::Key_S, Qt::ControlModifier);
    Spin(50);
    EXPECT_FALSE(gis()->IsAnyLayerModified());

    stop();
    ASSERT_TRUE(start());
    CVectorGeoLayer* reread = nullptr;
    ASSERT_EQ(gis()->OpenVectorLayer(CVectorLayerStorageFile(base), &reread), nullptr);
    // Read by a restarted program, so these values come from the files that Ctrl+S wrote.
    EXPECT_EQ(values(reread, 0), (QStringList{u"10"_s, u"20"_s, u"30"_s}));
}
