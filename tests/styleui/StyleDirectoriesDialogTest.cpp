// The style directories dialog over a panel's directories: the tree's three states and their
// click, the list's check boxes, layout and menus, folder renames, copies and moves, export,
// directory deletion, new and imported directories.
#include "styleui/StyleDirectoriesDialog.h"

#include "common/UiDriver.h"
#include "core/UndoTestSupport.h"
#include "core/settings/GisSettings.h"
#include "foundation/resource/ResourceModule.h"
#include "platform/ui/FileDialog.h"
#include "platform/ui/Menu.h"
#include "platform/ui/MessageBox.h"
#include "styleui/StylesPanelControl.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QTest>

using namespace Qt::StringLiterals;
using uitest::Ctl;

namespace {

// Drives a real dialog over a real panel by replacing only what would wait for a user: message
// boxes, the input box, popup menus and file dialogs are answered by hooks that SetUp, the command
// helpers or a test install. A test fills the panel's directories, calls Open, then acts through
// Select, ListCommand, TreeCommand or direct mouse calls. It checks the directories in memory, the
// tree, the list, the panel's rows or the files on disk. The dialog works on the panel's own
// directories, so a pointer returned by AddDirectory shows each edit at once.
class StyleDirectoriesDialog : public UndoEngineTest {
protected:
    // Members are destroyed in reverse order, so the module declared first outlives the panel and
    // the dialog.
    std::unique_ptr<CResourceModule> m_lookpack;
    std::unique_ptr<CStylesPanelControl> m_panel;
    std::unique_ptr<CStyleDirectoriesDialog> m_dialog;
    // An empty list makes the input box report a cancel, so a test that expects a prompt fills
    // this first.
    QStringList m_answers;  // input box answers, in order
    // Given to yes/no boxes only; other boxes get IDOK.
    int m_yesNo = plat::IDYES;
    // Texts of the message boxes in order, questions included, so a test clears it before it
    // counts errors.
    QStringList m_boxes;

    void SetUp() override
    {
        UndoEngineTest::SetUp();
        QString why;
        m_lookpack = CResourceModule::Load(QStringLiteral(VELTA_BIN_DIR "/lookpack.so"), &why);
        ASSERT_TRUE(m_lookpack) << why.toStdString();
        CResourceModule::SetDefault(m_lookpack.get());
        m_gis->CreateSettings();
        plat::SetMessageBoxHook([this](QWidget*, const QString& text, const QString&, UINT type) {
            m_boxes << text;
            // The low four bits of the type hold the button set; the mask drops icon and default
            // button flags, which would otherwise spoil the comparison.
            return (type & 0xF) == plat::MB_YESNO ? m_yesNo : int(plat::IDOK);
        });
        CStyleDirectoriesDialog::sm_inputBox = [this](QWidget*, const QString&, QString& text) {
            if (m_answers.isEmpty()) return false;
            text = m_answers.takeFirst();
            return true;
        };
        m_panel = std::make_unique<CStylesPanelControl>(m_gis.get());
        m_panel->UseManualClock(true);
        // The point lies outside the panel's 100 by 400 rectangle, so no row is under the cursor.
        m_panel->SetCursorOverride(true, QPoint(-100, -100));
        m_panel->Create(QRect(0, 0, 100, 400), nullptr, CStylesPanelControl::kControlId);
    }
    void TearDown() override
    {
        // The dialog was built on the panel's pointer and writes changed directories as it closes,
        // so it must go first.
        m_dialog.reset();
        m_panel.reset();
        // These hooks are static and their lambdas capture the fixture or a test's locals, so they
        // must not survive into the next test.
        CStyleDirectoriesDialog::sm_inputBox = nullptr;
        CStyleDirectoriesDialog::sm_trackMenu = nullptr;
        plat::CFileDialog::SetHook(nullptr);
        UndoEngineTest::TearDown();
        // The default is a bare pointer; it is cleared here, before the fixture's destructor frees
        // the module.
        CResourceModule::SetDefault(nullptr);
    }
    // Each set bit of parts counts as one cell in the layout test: 2 gives one, 6 two, 15 four.
    static CVectorObjectStyleAdvanced Style(const QString& name, uint32_t parts = 2, bool shown = true)
    {
        CVectorObjectStyleAdvanced s;
        s.m_name = name;
        s.m_parts = parts;
        s.m_shown = shown;
        return s;
    }
    // The panel's array receives the bare pointer and the fixture never deletes it. Tests call
    // this before Open, so that the tree has a root for the directory. Nothing is written to disk
    // until a save.
    CAVOSDirectory* AddDirectory(const QString& name, const QStringList& styles)
    {
        auto* d = new CAVOSDirectory;
        d->m_name = name;
        d->m_fileName = name + u".veltaStyleDir"_s;
        for (const QString& s : styles) d->m_styles.push_back(Style(s));
        m_panel->Directories().push_back(d);
        return d;
    }
    CStyleDirectoriesDialog* Open()
    {
        m_dialog = std::make_unique<CStyleDirectoriesDialog>(m_panel.get());
        EXPECT_TRUE(m_dialog->Create(CStyleDirectoriesDialog::IDD, m_panel.get()));
        // The dialog is shown so that the list has its real size and the tree can take mouse
        // events.
        m_dialog->GetDialog()->show();
        return m_dialog.get();
    }
    void Select(const QString& path)
    {
        QTreeWidgetItem* item = m_dialog->ItemByPath(path);
        // A fatal assertion in a helper leaves only the helper; the test itself goes on with the
        // old selection.
        ASSERT_TRUE(item) << path.toStdString();
        m_dialog->Tree()->setCurrentItem(item);
    }
    int State(const QString& path)
    {
        QTreeWidgetItem* item = m_dialog->ItemByPath(path);
        // A missing path gives -1, which equals none of the states 1 to 3, so the comparison fails
        // without a null access.
        return item ? CStyleDirectoriesDialog::ItemState(item) : -1;
    }
    static QStringList Names(const CAVOSDirectory* d)
    {
        QStringList out;
        for (const auto& s : d->m_styles) out << s.m_name;
        return out;
    }
    // The list's menu command on an element (-1: none) through the right click.
    void ListCommand(UINT command, int element)
    {
        CStyleDirectoriesDialog::CList* list = m_dialog->List();
        // Stands in for the popup: it picks the command as a user would, but returns 0, no choice,
        // when the item is grayed. A disabled command therefore does nothing and the test's later
        // checks fail.
        CStyleDirectoriesDialog::sm_trackMenu = [command](QWidget*, plat::CMenu& menu, QPoint) -> UINT {
            return menu.GetMenuState(command, plat::MF_BYCOMMAND) & plat::MF_GRAYED ? 0 : command;
        };
        // Without an element the click lands two pixels inside the bottom right corner, so the
        // list must not be so full that an element lies there.
        list->OnRButtonDown(element >= 0 ? list->PreviewPoint(element) : QPoint(list->ClientWidth() - 2, list->height() - 2));
    }
    void TreeCommand(UINT command, const QString& path)
    {
        CStyleDirectoriesDialog::sm_trackMenu = [command](QWidget*, plat::CMenu& menu, QPoint) -> UINT {
            return menu.GetMenuState(command, plat::MF_BYCOMMAND) & plat::MF_GRAYED ? 0 : command;
        };
        // An empty path stands for a click beside the nodes. A misspelt path also gives null and
        // acts the same way, so a wrong path does not fail here.
        m_dialog->OnTreeRClick(path.isEmpty() ? nullptr : m_dialog->ItemByPath(path), QPoint());
    }
};

}  // namespace

// All shown 2, some 3, none 1, from the list's check boxes; the state image of a folder in state
// 3 hides all of it, and again shows all.
TEST_F(StyleDirectoriesDialog, TriStateOfFoldersAndItsClick)
{
    // Folder a holds two styles and b lies directly in the root, so the folder and its root can be
    // in different states.
    AddDirectory(u"Мои стили"_s, {u"a/x"_s, u"a/y"_s, u"b"_s});
    Open();
    EXPECT_EQ(State(u"Буфер стилей"_s), 2);
    EXPECT_EQ(State(u"Мои стили/a"_s), 2);
    Select(u"Мои стили/a"_s);
    CStyleDirectoriesDialog::CList* list = m_dialog->List();
    ASSERT_EQ(list->Elements().size(), 2u);
    list->OnLButtonDown(list->CheckBoxPoint(0), Qt::NoModifier);
    EXPECT_FALSE(list->Elements()[0].m_style->m_shown);
    EXPECT_EQ(State(u"Мои стили/a"_s), 3);
    EXPECT_EQ(State(u"Мои стили"_s), 3);
    // Now 0 of 2 are shown in the folder, state 1, but 1 of 3 in the root, state 3.
    list->OnLButtonDown(list->CheckBoxPoint(1), Qt::NoModifier);
    EXPECT_EQ(State(u"Мои стили/a"_s), 1);
    EXPECT_EQ(State(u"Мои стили"_s), 3) << "b is still shown";
    // Back to a mixed folder, the state the click below starts from.
    list->OnLButtonDown(list->CheckBoxPoint(1), Qt::NoModifier);
    ASSERT_EQ(State(u"Мои стили/a"_s), 3);

    CStyleDirectoriesDialog::CStateTree* tree = m_dialog->Tree();
    QTreeWidgetItem* a = m_dialog->ItemByPath(u"Мои стили/a"_s);
    // The list clicks above may have set the mark already; clearing it lets the later check prove
    // that the state image click sets it.
    m_panel->Directories()[0]->m_modified = false;
    // Item views take mouse input on their viewport, so the event goes there and not to the tree
    // widget.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, tree->StateImagePoint(a));
    EXPECT_EQ(State(u"Мои стили/a"_s), 1) << "a click in state 3 hides all";
    EXPECT_FALSE(m_panel->Directories()[0]->m_styles[0].m_shown);
    EXPECT_FALSE(m_panel->Directories()[0]->m_styles[1].m_shown);
    EXPECT_TRUE(m_panel->Directories()[0]->m_styles[2].m_shown);
    EXPECT_TRUE(m_panel->Directories()[0]->m_modified);
    // From state 1 the same click shows both styles; b was never hidden, so the root returns to 2
    // as well.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, tree->StateImagePoint(a));
    EXPECT_EQ(State(u"Мои стили/a"_s), 2);
    EXPECT_EQ(State(u"Мои стили"_s), 2);
}

// The check box of one of three selected elements sets all three; the selection stays; Shift
// extends from the anchor.
TEST_F(StyleDirectoriesDialog, CheckBoxOfASelectedElementSetsAllSelected)
{
    AddDirectory(u"D"_s, {u"1"_s, u"2"_s, u"3"_s, u"4"_s, u"5"_s});
    Open();
    Select(u"D"_s);
    CStyleDirectoriesDialog::CList* list = m_dialog->List();
    ASSERT_EQ(list->Elements().size(), 5u);
    // The plain click selects element 0 alone; the two Ctrl clicks add 2 and 3 and leave 1 between
    // them unselected.
    list->OnLButtonDown(list->PreviewPoint(0), Qt::NoModifier);
    list->OnLButtonDown(list->PreviewPoint(2), Qt::ControlModifier);
    list->OnLButtonDown(list->PreviewPoint(3), Qt::ControlModifier);
    ASSERT_EQ(list->SelectedCount(), 3);
    // Element 2 goes from shown to hidden and 0 and 3 take the same value, while 1 and 4 keep
    // theirs. No modifier is held, yet a check box click must not reduce the selection to one
    // element.
    list->OnLButtonDown(list->CheckBoxPoint(2), Qt::NoModifier);
    const std::vector<bool> shown = {false, true, false, false, true};
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(list->Elements()[i].m_style->m_shown, shown[i]) << i;
    EXPECT_EQ(list->SelectedCount(), 3);
    // A plain click on a preview drops the old selection and sets the anchor at 1; Shift on 4 then
    // selects 1, 2, 3 and 4.
    list->OnLButtonDown(list->PreviewPoint(1), Qt::NoModifier);
    list->OnLButtonDown(list->PreviewPoint(4), Qt::ShiftModifier);
    EXPECT_EQ(list->SelectedCount(), 4) << "1 to 4";
    EXPECT_FALSE(list->Elements()[0].m_selected);
}

// With three cells a row, a four-part style starts its own row and reaches past the edge; the
// next one starts a new row after it.
TEST_F(StyleDirectoriesDialog, FourPartStyleStartsItsOwnRow)
{
    CAVOSDirectory* d = AddDirectory(u"D"_s, {});
    d->m_styles = {Style(u"one"_s, 2), Style(u"four"_s, 15), Style(u"two"_s, 6), Style(u"none"_s, 0)};
    Open();
    Select(u"D"_s);
    CStyleDirectoriesDialog::CList* list = m_dialog->List();
    const int cell = list->CellWidth();
    // The width taken by the scroll bar is added back below, so that the client area, not the
    // widget, measures three and a half cells.
    const int bar = list->width() - list->ClientWidth();
    list->resize(cell * 3 + cell / 2 + bar, list->height());
    list->LayoutElements();
    const auto& e = list->Elements();
    ASSERT_EQ(e.size(), 4u);
    const int row = list->RowHeight();
    struct SPlace {
        int x, y;
    };
    // "one" takes cell 0 and leaves two, too few for "four", which goes to the second row and
    // covers cells 0 to 3. "two" opens the third row in cells 0 and 1, and "none" fits in cell 2
    // although it has no parts.
    const SPlace want[] = {{0, 0}, {0, row}, {0, 2 * row}, {2 * cell, 2 * row}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(e[i].m_x, want[i].x) << i;
        EXPECT_EQ(e[i].m_y, want[i].y) << i;
    }
    // Starts as true so that the check below proves HitTest wrote false.
    bool check = true;
    EXPECT_EQ(list->HitTest(QPoint(3 * cell + 5, row + 5), &check), 1) << "the fourth cell past the edge";
    EXPECT_FALSE(check);
}

// Renaming folder old to new renames old/x only; a sibling's name selects the sibling.
TEST_F(StyleDirectoriesDialog, FolderRenameKeepsSimilarNames)
{
    // Only the first and last names lie in the renamed folder. "older/y" and "old-style" merely
    // begin with the same letters, which a plain prefix test without the slash would catch.
    CAVOSDirectory* d = AddDirectory(u"D"_s, {u"old/x"_s, u"older/y"_s, u"old-style"_s, u"Old/z"_s});
    Open();
    m_answers = {u"new"_s};
    TreeCommand(40231, u"D/old"_s);
    EXPECT_EQ(Names(d), QStringList({u"new/x"_s, u"older/y"_s, u"old-style"_s, u"new/z"_s}))
        << "the path compares without case";
    EXPECT_TRUE(m_dialog->ItemByPath(u"D/new"_s));
    // The answer matches the sibling "older" except for case, so the command moves the selection
    // there and leaves the names as they are.
    m_answers = {u"OLDER"_s};
    TreeCommand(40231, u"D/new"_s);
    EXPECT_EQ(m_dialog->Tree()->currentItem(), m_dialog->ItemByPath(u"D/older"_s));
    EXPECT_EQ(Names(d)[0], u"new/x"_s);
}

// Moving a/x and a/y to b/ in one directory through the copy dialog leaves exactly b/x and b/y.
TEST_F(StyleDirectoriesDialog, MoveWithinOneDirectory)
{
    // c stands between the two styles to be moved, so they are not neighbours in the vector.
    CAVOSDirectory* d = AddDirectory(u"D"_s, {u"a/x"_s, u"c"_s, u"a/y"_s});
    Open();
    Select(u"D/a"_s);
    // Run on the empty area, this command selects both styles of the folder.
    ListCommand(40224, -1);
    ASSERT_EQ(m_dialog->List()->SelectedCount(), 2);
    // Proves that the copy dialog opened; without it the checks inside the handler could be
    // skipped unnoticed.
    bool seen = false;
    // The handler is set before the command, because ListCommand does not return until the modal
    // dialog closes.
    uitest::OnModal([&](QWidget* w) {
        seen = true;
        EXPECT_FALSE(Ctl<QWidget>(w, 11454)->isEnabled());
        auto* folder = Ctl<QComboBox>(w, 11459);
        EXPECT_EQ(folder->currentText(), u"a/"_s);
        // Typed without a slash, yet the styles must end up as b/x and b/y.
        folder->setEditText(u"b"_s);
        Ctl<QAbstractButton>(w, 1)->click();
    });
    // The right click falls on element 0, which is already selected, and must keep the other one
    // selected too, since both are moved.
    ListCommand(40291, 0);
    ASSERT_TRUE(seen);
    QStringList names = Names(d);
    // Only the set of names matters here, not the order a move leaves in the vector.
    names.sort();
    EXPECT_EQ(names, QStringList({u"b/x"_s, u"b/y"_s, u"c"_s}));
    EXPECT_TRUE(m_dialog->ItemByPath(u"D/b"_s));
    EXPECT_FALSE(m_dialog->ItemByPath(u"D/a"_s));
}

// A copy onto an existing name replaces it, or keeps it with skip; a copy into the same folder of
// the same directory leaves the style alone.
TEST_F(StyleDirectoriesDialog, CopyReplacesOrSkips)
{
    CAVOSDirectory* src = AddDirectory(u"S"_s, {u"f/x"_s});
    CAVOSDirectory* dst = AddDirectory(u"T"_s, {u"x"_s, u"g/y"_s});
    src->m_styles[0].m_lineColor1 = 0xFFFF0000;
    dst->m_styles[0].m_lineColor1 = 0xFF0000FF;
    Open();
    // Skip runs first: once the replacing pass has copied the source colour, a skipped copy could
    // no longer be told from a replaced one.
    for (bool skip : {true, false}) {
        // The dialog gets the address of a vector element, so the source vector must not grow or
        // shrink while it is in use. The "f/" is the part cut from the name: f/x copied to an
        // empty folder becomes x and meets the x in T.
        CStyleDirectoriesDialog::CStyleCopyDialog copy(m_dialog->GetDialog(), src, m_panel.get(), {&src->m_styles[0]},
                                                       u"f/"_s, false);
        // Target 2 is T; the later call reaches S with 1.
        copy.Perform(2, QString(), skip);
        ASSERT_EQ(dst->m_styles.size(), 2u);
        EXPECT_EQ(dst->m_styles[0].m_lineColor1, skip ? 0xFF0000FFu : 0xFFFF0000u) << skip;
    }
    // The target equals the source. A move that wrote the style and then removed the original
    // would lose it, so the name must still be there afterwards.
    CStyleDirectoriesDialog::CStyleCopyDialog self(m_dialog->GetDialog(), src, m_panel.get(), {&src->m_styles[0]},
                                                   u"f/"_s, true);
    self.Perform(1, u"f"_s, false);
    EXPECT_EQ(Names(src), QStringList{u"f/x"_s}) << "moved onto itself: kept";
    EXPECT_EQ(Names(dst), QStringList({u"x"_s, u"g/y"_s}));
}

// An export writes the directory elsewhere and keeps its mark, so its own file still gets the
// unsaved change; the list's export takes the selected styles without their folders.
TEST_F(StyleDirectoriesDialog, ExportKeepsUnsavedChanges)
{
    CAVOSDirectory* d = AddDirectory(u"D"_s, {u"f/x"_s, u"y"_s});
    // Puts the old name on disk, so that finding the new one there later proves a second write.
    m_panel->SaveAllStyles();
    Open();
    d->m_styles[1].m_name = u"изменён"_s;
    // The style is edited directly, past the dialog, so the mark must be set by hand.
    d->m_modified = true;
    const QString out = m_xdg.filePath(u"out.veltaStyleDir"_s);
    plat::CFileDialog::SetHook([&](plat::CFileDialog& dialog) {
        dialog.SetPathName(out);
        return int(plat::IDOK);
    });
    TreeCommand(40240, u"D"_s);
    EXPECT_TRUE(d->m_modified);
    CAVOSDirectory exported;
    // A null result means success; otherwise the result is an error.
    ASSERT_EQ(exported.LoadFromFile(out), nullptr);
    EXPECT_EQ(Names(&exported), QStringList({u"f/x"_s, u"изменён"_s}));
    // Closing writes the directories still marked as changed, so this comes before the file is
    // read back.
    m_dialog.reset();
    CAVOSDirectory own;
    ASSERT_EQ(own.LoadFromFile(CStylesPanelControl::StyleFolder() + u"D.veltaStyleDir"_s), nullptr);
    EXPECT_EQ(Names(&own)[1], u"изменён"_s) << "written when the dialog closed";

    Open();
    Select(u"D/f"_s);
    // Selects what the list shows for folder f, which is f/x alone; y must not reach the file.
    ListCommand(40224, -1);
    ListCommand(40249, 0);
    // The same file and the same object are used again: both the export and the load must replace
    // the old content, as only x is expected.
    ASSERT_EQ(exported.LoadFromFile(out), nullptr);
    EXPECT_EQ(Names(&exported), QStringList{u"x"_s});

    plat::CFileDialog::SetHook([&](plat::CFileDialog& dialog) {
        // The parent folders do not exist, so the file cannot be created and the export has to
        // report it.
        dialog.SetPathName(m_xdg.filePath(u"no/such/folder/out.veltaStyleDir"_s));
        return int(plat::IDOK);
    });
    m_boxes.clear();
    TreeCommand(40240, u"D"_s);
    ASSERT_EQ(m_boxes.size(), 1) << "a failed export is shown";
    EXPECT_TRUE(m_boxes[0].contains(u"SaveToFile"_s));
}

// Deleting a directory removes its root and its panel rows; its file stays; the clipboard's root
// only leaves the tree.
TEST_F(StyleDirectoriesDialog, DeleteDirectoryKeepsItsFile)
{
    AddDirectory(u"A"_s, {u"a"_s});
    AddDirectory(u"B"_s, {u"b"_s});
    m_panel->SaveAllStyles();
    m_panel->BuildDisplayElements();
    // A directory takes one row more than it has styles: five for the clipboard's four, two each
    // for A and B.
    ASSERT_EQ(m_panel->Rows().size(), 5u + 2u + 2u);
    Open();
    m_yesNo = plat::IDNO;
    TreeCommand(40243, u"A"_s);
    EXPECT_EQ(m_panel->Directories().size(), 2u) << "No keeps it";
    m_yesNo = plat::IDYES;
    TreeCommand(40243, u"A"_s);
    ASSERT_EQ(m_panel->Directories().size(), 1u);
    EXPECT_EQ(m_panel->Directories()[0]->m_name, u"B"_s);
    EXPECT_FALSE(m_dialog->ItemByPath(u"A"_s));
    // Rows point to their directory, so they may not outlive the one being deleted. They stay
    // empty until the next BuildDisplayElements.
    EXPECT_TRUE(m_panel->Rows().empty()) << "rows dropped before the array changed";
    EXPECT_TRUE(QFile::exists(CStylesPanelControl::StyleFolder() + u"A.veltaStyleDir"_s));
    TreeCommand(40243, u"Буфер стилей"_s);
    EXPECT_FALSE(m_dialog->ItemByPath(u"Буфер стилей"_s));
    // The clipboard directory belongs to the panel apart from the array; its four styles survive
    // and its rows return after the rebuild below.
    EXPECT_EQ(m_panel->ClipboardDirectory().m_styles.size(), 4u);
    m_dialog.reset();
    m_panel->BuildDisplayElements();
    ASSERT_EQ(m_panel->Rows().size(), 5u + 2u);
    EXPECT_EQ(m_panel->Rows()[5].m_directory->m_name, u"B"_s);
}

// A new directory takes the first free file name, enters the settings list and is written; an
// import does the same with the file's styles; a file that does not load shows its error.
TEST_F(StyleDirectoriesDialog, NewAndImportedDirectories)
{
    Open();
    // A slash separates folders in style names and tree paths, so the directory's name gets an
    // underscore in its place.
    m_answers = {u"Новый/каталог"_s};
    TreeCommand(40238, QString());
    ASSERT_EQ(m_panel->Directories().size(), 1u);
    CAVOSDirectory* made = m_panel->Directories()[0];
    EXPECT_EQ(made->m_name, u"Новый_каталог"_s);
    EXPECT_EQ(made->m_fileName, u"UserDirectory1.veltaStyleDir"_s);
    EXPECT_TRUE(m_gis->GetSettings()->m_styleDirectories.contains(made->m_fileName));
    EXPECT_TRUE(QFile::exists(CStylesPanelControl::StyleFolder() + made->m_fileName));
    EXPECT_EQ(m_dialog->Tree()->currentItem(), m_dialog->ItemByPath(u"Новый_каталог"_s));
    // Differs from the existing name only in case, so no second directory may appear.
    m_answers = {u"новый_КАТАЛОГ"_s};
    TreeCommand(40238, QString());
    EXPECT_EQ(m_panel->Directories().size(), 1u) << "an existing name selects it";

    m_answers = {u"n"_s};
    // The new directory is still the tree's current item, so the style lands in it, without a
    // folder prefix.
    ListCommand(40228, -1);
    ASSERT_EQ(made->m_styles.size(), 1u);
    EXPECT_EQ(made->m_styles[0].m_name, u"n"_s);

    // A local object used only to produce a valid file; it never joins the panel's array.
    CAVOSDirectory file;
    file.m_name = u"Импорт"_s;
    file.m_styles.push_back(Style(u"p/q"_s));
    const QString path = m_xdg.filePath(u"in.veltaStyleDir"_s);
    ASSERT_EQ(file.SaveToFile(path), nullptr);
    // Captures the path by reference and stays installed, so the second import below reads the
    // same file.
    plat::CFileDialog::SetHook([&](plat::CFileDialog& dialog) {
        dialog.SetPathName(path);
        return int(plat::IDOK);
    });
    TreeCommand(40241, QString());
    ASSERT_EQ(m_panel->Directories().size(), 2u);
    // Number 1 is taken by the directory made above. The imported file's own name, "in", is not
    // used, and the root takes its name from the file's content.
    EXPECT_EQ(m_panel->Directories()[1]->m_fileName, u"UserDirectory2.veltaStyleDir"_s);
    EXPECT_EQ(Names(m_panel->Directories()[1]), QStringList{u"p/q"_s});
    EXPECT_TRUE(m_dialog->ItemByPath(u"Импорт/p"_s));
    EXPECT_TRUE(QFile::exists(CStylesPanelControl::StyleFolder() + u"UserDirectory2.veltaStyleDir"_s));

    // Opening for writing only truncates the valid file, so nothing of it is left after the short
    // text.
    QFile bad(path);
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("not a directory");
    // Closing flushes the text to disk before the import reads it.
    bad.close();
    m_boxes.clear();
    TreeCommand(40241, QString());
    // The failed import must not leave a half-made directory in the array.
    EXPECT_EQ(m_panel->Directories().size(), 2u);
    ASSERT_EQ(m_boxes.size(), 1) << "a failed import is shown";
    EXPECT_TRUE(m_boxes[0].contains(u"invalid file"_s));
}
