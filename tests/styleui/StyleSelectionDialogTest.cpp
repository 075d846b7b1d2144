// The style selection dialog and the style copy dialog by control id: the roots per kind, the
// folders and the filter, the list's geometry, wheel and selection rules, the choice per
// source, the list and tree menus (answered through the popup hook) and the copies.
#include "bench/MapEditScript.h"
#include "styleui/StyleCopyDialog.h"
#include "styleui/StyleSelectionDialog.h"

#include "common/EngineUiFixture.h"
#include "common/UiDriver.h"
#include "foundation/resource/GRString.h"
#include "layers/VectorGeoLayer.h"
#include "platform/text/TextUtil.h"
#include "platform/ui/FileDialog.h"
#include "platform/ui/PopupMenu.h"
#include "render/styles/StyleCatalog.h"
#include "render/styles/UserStyleCatalogArray.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QScrollBar>
#include <QTreeWidget>
#include <QWheelEvent>
#include <gtest/gtest.h>
#include <deque>
#include <memory>

using namespace Qt::StringLiterals;
using uitest::Ctl;

namespace {

// Each call makes a new GUID, so elements with equal names remain distinct for the code that
// matches by GUID. Nothing here deletes the object: the caller hands it on to a catalog.
CStyleCatalogElementFill* Fill(const QString& name)
{
    auto* e = new CStyleCatalogElementFill();
    e->m_name = name;
    e->m_guid = plat::CreateGuid();
    return e;
}

void AddFills(CStyleCatalog* c, std::initializer_list<const char*> names)
{
    // An index equal to the count appends, and the count is read again for each name. Names
    // therefore get consecutive indices in the order given, which the tests rely on when they
    // address styles by number.
    for (const char* n : names) c->UpdateFillStyle(c->GetFillCount(), Fill(QString::fromUtf8(n)), true);
}

QStringList Names(const CStyleCatalog* c)
{
    QStringList out;
    for (int i = 0; i < c->GetFillCount(); ++i) out << c->GetFillStyle(i)->m_name;
    return out;
}

// Fixture for the selection and the copy dialog. A test queues its answers first and then calls a
// dialog handler: popup menus take the next entry of commands through the hook, file dialogs are
// answered by CFileDialog's hook, nested dialogs by uitest::OnModal, and message boxes by
// OnMessageBox. The handler has finished when it returns, so results can be checked on the next
// line.
class StyleSelectionDialog : public uitest::EngineUiFixture {
protected:
    void SetUp() override
    {
        uitest::EngineUiFixture::SetUp();
        if (HasFatalFailure()) return;
        // The catalogs must exist before a test starts, since Standard and NewUser use them
        // without a check.
        gis->CreateStandardStyleCatalog();
        gis->CreateUserStyleCatalogs();
        // Stands in for the user at a popup menu: it returns the next queued command as the
        // choice. The lambda holds this, so it must be removed before the fixture goes away.
        plat::SetPopupMenuHook([this](const plat::CMenu& menu) -> UINT {
            menus.push_back(&menu);
            // With nothing queued the menu counts as dismissed and the greyed list keeps its old
            // contents. A test that wants to inspect a menu without choosing anything has to queue
            // a 0.
            if (commands.empty()) return 0;
            const UINT c = commands.front();
            commands.pop_front();
            // A greyed command is still returned, although a user could not pick it; the flag lets
            // a test find out. 0 is no command and is not looked up.
            if (c && (menu.GetMenuState(c, plat::MF_BYCOMMAND) & plat::MF_GRAYED)) greyedAnswer = true;
            lastMenuGreyed.clear();
            // GetMenuState gives 0xFFFFFFFF for an id that is not in the menu. That value has the
            // grey bit set too, so absence is tested first; otherwise missing commands would be
            // listed as greyed.
            for (UINT id : {40256u, 40257u, 40258u, 40259u, 40261u, 40263u, 40266u, 40267u, 40268u, 40269u, 40275u,
                            40276u, 40277u, 40278u})
                if (menu.GetMenuState(id, plat::MF_BYCOMMAND) != 0xFFFFFFFF &&
                    (menu.GetMenuState(id, plat::MF_BYCOMMAND) & plat::MF_GRAYED))
                    lastMenuGreyed << id;
            return c;
        });
    }
    void TearDown() override
    {
        // The hook goes first because it refers to this fixture. The dialog follows before the
        // layer it may have been given, and the base class comes last because the layer was built
        // on gis.
        plat::SetPopupMenuHook({});
        plat::CFileDialog::SetHook({});
        m_dialog.reset();
        m_layer.reset();
        uitest::EngineUiFixture::TearDown();
    }
    int OnMessageBox(QWidget* w, const QString& text, const QString& c, UINT type) override
    {
        uitest::EngineUiFixture::OnMessageBox(w, text, c, type);
        // Every Yes/No question is answered Yes here, so deletions go through without a setting in
        // the test.
        return (type & 0xF) == plat::MB_YESNO ? plat::IDYES : plat::IDOK;
    }
    CStyleCatalog* Standard() { return gis->GetStandardStyleCatalog(); }
    CStyleCatalog* NewUser(const QString& name) { return gis->GetUserStyleCatalogs()->CreateNewUserCatalog(name); }
    // Created on first use and then shared within the test. Its name is the text that appears in
    // brackets after the layer's root.
    CVectorGeoLayer* Layer()
    {
        if (!m_layer) {
            m_layer = std::make_unique<CVectorGeoLayer>(gis.get());
            m_layer->m_name = u"parcels"_s;
        }
        return m_layer.get();
    }
    // The new dialog is built before the old one is destroyed. Tree items, lists and other
    // pointers taken from the earlier dialog are invalid afterwards. The defaults mean that no
    // style is chosen yet.
    CStyleSelectionDialog* Open(int kind, uint32_t type = 0, uint32_t value = 0, GUID guid = GUID{},
                                CVectorGeoLayer* layer = nullptr)
    {
        m_dialog = std::make_unique<CStyleSelectionDialog>(nullptr, kind, type, value, guid, layer);
        EXPECT_TRUE(m_dialog->Create(CStyleSelectionDialog::IDD));
        // A fixed size keeps the number of columns and rows from depending on the default size of
        // the window.
        m_dialog->GetDialog()->resize(900, 600);
        m_dialog->GetDialog()->show();
        return m_dialog.get();
    }
    QStringList Roots()
    {
        QStringList out;
        QTreeWidget* t = m_dialog->GetTree();
        for (int i = 0; i < t->topLevelItemCount(); ++i) out << t->topLevelItem(i)->text(0);
        return out;
    }
    // Changing the current item refills the list. For kind 4 without a layer the roots are 0
    // hatches, 1 patterns, 2 the standard catalog and 3 the first user catalog; with a layer its
    // root takes 3 and user catalogs start at 4.
    void SelectRoot(int i) { m_dialog->GetTree()->setCurrentItem(m_dialog->GetTree()->topLevelItem(i)); }
    // These are indices within the source catalog, not positions in the list: a filtered list can
    // hold one element with index 2.
    std::vector<int> Indices()
    {
        std::vector<int> out;
        for (const auto& e : m_dialog->GetList()->Elements()) out.push_back(e.m_index);
        return out;
    }
    void Filter(const QString& text) { Ctl<QLineEdit>(m_dialog->GetDialog(), 11452)->setText(text); }
    bool OkEnabled() { return m_dialog->GetDlgItem(plat::IDOK)->isEnabled(); }
    // Splits a string resource into its entries, so expected labels come from the same resource as
    // the dialog's. An entry that does not exist gives an empty string.
    QString Entry(unsigned id, int i)
    {
        QStringList e;
        BreakString(e, id);
        return e.value(i);
    }

    // Declared before m_dialog so that the layer is destroyed after it.
    std::unique_ptr<CVectorGeoLayer> m_layer;
    std::unique_ptr<CStyleSelectionDialog> m_dialog;
    // Consumed from the front, one entry for each menu shown.
    std::deque<UINT> commands;
    std::vector<const plat::CMenu*> menus;
    QList<UINT> lastMenuGreyed;
    // Once set, it stays set for the rest of the test, so one check covers all menus before it.
    bool greyedAnswer = false;
};

}  // namespace

// The roots of each kind in type order, the layer's root only with a layer, then the user
// catalogs; the hatch and pattern roots list 53 and 166 samples whatever the filter.
TEST_F(StyleSelectionDialog, RootsPerKindAndBuiltInFills)
{
    // Made before the dialog opens, so it is the last root in each list below.
    NewUser(u"Мои"_s);
    Open(4);
    EXPECT_EQ(Roots(), (QStringList{Entry(10106, 2), Entry(10106, 3), Entry(10106, 4), u"Мои"_s}));
    Open(4, 0, 0, GUID{}, Layer());
    EXPECT_EQ(Roots(), (QStringList{Entry(10106, 2), Entry(10106, 3), Entry(10106, 4),
                                    Entry(10106, 5) + u" (parcels)"_s, u"Мои"_s}));
    Open(2, 0, 0, GUID{}, Layer());
    EXPECT_EQ(Roots(), (QStringList{Entry(10157, 2), Entry(10157, 3) + u" (parcels)"_s, u"Мои"_s}));
    Open(1);
    EXPECT_EQ(Roots(), (QStringList{Entry(10252, 1), u"Мои"_s}));

    // Opened again without the layer, so that roots 0 and 1 are the hatches and the patterns of
    // kind 4.
    Open(4);
    // The filter zzz would match no name, so the full counts show that these two roots ignore it.
    // The last index is one less than the count because numbering starts at 0.
    for (const QString& filter : {QString(), u"zzz"_s}) {
        Filter(filter);
        SelectRoot(0);
        EXPECT_EQ(Indices().size(), 53u) << filter.toStdString();
        EXPECT_EQ(Indices().back(), 52);
        SelectRoot(1);
        EXPECT_EQ(Indices().size(), 166u) << filter.toStdString();
        EXPECT_EQ(Indices().back(), 165);
    }
}

// a/b/x, a/c and a/B/y give the folder a with B and b in case-sensitive order (c is a style);
// a lists its styles with the folder cut from the name; the filter matches as typed against the
// lower-cased rest of the name.
TEST_F(StyleSelectionDialog, FoldersAndFilter)
{
    // The order fixes the indices: a/c is 0, a/b/x is 1, Road1 is 2 and a/B/y is 3.
    AddFills(Standard(), {"a/c", "a/b/x", "Road1", "a/B/y"});
    Open(4);
    QTreeWidgetItem* root = m_dialog->GetTree()->topLevelItem(2);
    // Road1 has no slash and so adds no folder; the three others share a.
    ASSERT_EQ(root->childCount(), 1);
    QTreeWidgetItem* a = root->child(0);
    EXPECT_EQ(a->text(0), u"a"_s);
    ASSERT_EQ(a->childCount(), 2);
    EXPECT_EQ(a->child(0)->text(0), u"B"_s);
    EXPECT_EQ(a->child(1)->text(0), u"b"_s);
    m_dialog->GetTree()->setCurrentItem(a);
    // A folder lists the styles of its subfolders too, so a/b/x and a/B/y appear beside a/c.
    EXPECT_EQ(Indices(), (std::vector<int>{0, 1, 3}));
    EXPECT_EQ(m_dialog->GetList()->GetPath(), u"a/"_s);
    m_dialog->GetTree()->setCurrentItem(a->child(1));
    // The list compares the path with case: b gives a/b/x alone and leaves out a/B/y, although the
    // path search below ignores case.
    EXPECT_EQ(Indices(), (std::vector<int>{1}));
    // Both B and b fit this path when case is ignored, and the first child in tree order is
    // returned.
    EXPECT_EQ(m_dialog->FindTreeItemByPath(Standard(), u"A/B/"_s), a->child(0)) << "segments ignore case";
    // A missing segment gives null, not the nearest existing parent.
    EXPECT_EQ(m_dialog->FindTreeItemByPath(Standard(), u"a/q/"_s), nullptr);

    SelectRoot(2);
    EXPECT_EQ(Indices().size(), 4u) << "a root lists the whole catalog";
    // Road1 is compared as road1, so the lower-case filter finds it. The filter itself is not
    // lowered, so one with a capital letter, like Road below, cannot match.
    Filter(u"road"_s);
    EXPECT_EQ(Indices(), (std::vector<int>{2}));
    Filter(u"Road"_s);
    EXPECT_TRUE(Indices().empty());
}

// 450 pixels give 2 columns, 5 styles 3 rows and 450 pixels of rows; a wheel message scrolls
// two 32-pixel steps whatever its delta; only visible cells are drawn.
TEST_F(StyleSelectionDialog, ListGeometryAndWheel)
{
    AddFills(Standard(), {"s0", "s1", "s2", "s3", "s4"});
    Open(4);
    CStyleSelectionDialog::CStylesList* list = m_dialog->GetList();
    list->viewport()->setFixedSize(450, 200);
    // The outer widget is made wider by the scroll bar and 4 pixels and higher by 4, to leave the
    // viewport at 450 by 200. Spin then lets the layout settle before the root is selected.
    list->resize(450 + list->verticalScrollBar()->sizeHint().width() + 4, 204);
    uitest::Spin(10);
    SelectRoot(2);
    // Columns follow from this width, so the checks after it would mean nothing if it were
    // different.
    ASSERT_EQ(list->viewport()->width(), 450);
    EXPECT_EQ(list->GetColumns(), 2);
    EXPECT_EQ(list->GetRows(), 3);
    QScrollBar* bar = list->verticalScrollBar();
    EXPECT_EQ(bar->minimum(), 0);
    // In Qt the maximum is the last scroll position, not the end of the content: with a page of
    // 200 it would be 250 for 450 pixels of rows.
    EXPECT_EQ(bar->maximum() + bar->pageStep(), 450) << "the range 0-449 with the page";
    // Rows are 150 pixels high, so at the top a viewport of 200 touches two of them: 2 rows of 2
    // columns make 4 cells out of 5 styles.
    EXPECT_LE(list->GetLastRenderedCells(), 4) << "only the visible cells";
    SelectRoot(0);
    const QImage image = list->GetImage();
    int dark = 0;
    // Counts pixels darker than middle grey in a 160 by 90 part of the first cell. The threshold
    // of 100 is far below the 14400 pixels looked at, so it asks for some drawing and not for an
    // exact pattern.
    for (int y = 20; y < 110; ++y)
        for (int x = 20; x < 180; ++x) dark += qGray(image.pixel(x, y)) < 128;
    EXPECT_GT(dark, 100) << "the first hatch is drawn in its cell";
    SelectRoot(2);
    // One unit and four usual notches of 120 must scroll the same distance, 2 times 32 pixels. The
    // bar is set back to 0 each time so that the steps do not add up.
    for (int delta : {-1, -480}) {
        bar->setValue(0);
        QWheelEvent wheel(QPointF(10, 10), list->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, delta),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        // sendEvent delivers at once, so the new scroll position can be read on the next line.
        QApplication::sendEvent(list->viewport(), &wheel);
        EXPECT_EQ(bar->value(), 64) << delta;
    }
    EXPECT_EQ(list->HitTest(QPoint(210, 10)), 1 + 0) << "row 0 scrolled by 64 still shows the first row";
}

// Shift after a Ctrl-click that deselected the anchor deselects the whole range; OK only with
// exactly one selection.
TEST_F(StyleSelectionDialog, ShiftTakesTheAnchorsState)
{
    AddFills(Standard(), {"s0", "s1", "s2", "s3", "s4"});
    Open(4);
    SelectRoot(2);
    CStyleSelectionDialog::CStylesList* list = m_dialog->GetList();
    // The flags of LeftClick are Shift and then Ctrl. This plain click leaves 1 selected alone;
    // the Ctrl-clicks on 3 and 2 add to it, so three are selected and OK is off.
    list->LeftClick(1, false, false);
    EXPECT_TRUE(OkEnabled());
    list->LeftClick(3, false, true);
    list->LeftClick(2, false, true);
    EXPECT_FALSE(OkEnabled());
    EXPECT_EQ(list->GetSelectedCount(), 3);
    list->LeftClick(2, false, true);  // deselects the new anchor
    // The range from anchor 2 to 4 takes the anchor's state, which is unselected, so 3 is cleared
    // along with it. 1 lies outside the range and remains selected.
    list->LeftClick(4, true, true);
    std::vector<bool> state;
    for (const auto& e : list->Elements()) state.push_back(e.m_selected);
    EXPECT_EQ(state, (std::vector<bool>{false, true, false, false, false}));
    // A plain click drops the earlier selection and makes 0 a selected anchor, so Shift up to 2
    // selects 0, 1 and 2.
    list->LeftClick(0, false, false);
    list->LeftClick(2, true, false);
    EXPECT_EQ(list->GetSelectedCount(), 3);
}

// OK gives the source's type, the index and the GUIDs of a user element; opening again on the
// result reselects it and scrolls its row to the top.
TEST_F(StyleSelectionDialog, ChoicePerSourceAndReselection)
{
    AddFills(Standard(), {"s0", "s1"});
    CStyleCatalog* user = NewUser(u"Мои"_s);
    // All thirty share one name, so the right element can be found again only by its GUID or
    // index.
    for (int i = 0; i < 30; ++i) AddFills(user, {"u"});
    // Opening with type 2 and value 7 must select the hatch root and its element 7 without a
    // click.
    Open(4, 2, 7);
    EXPECT_EQ(m_dialog->GetTree()->currentItem(), m_dialog->GetTree()->topLevelItem(0)) << "the hatch root";
    EXPECT_EQ(m_dialog->GetList()->GetSelectedCount(), 1);
    EXPECT_EQ(m_dialog->GetList()->GetFirstSelected()->m_index, 7);
    // The dialog object outlives OnOK, which is why its result can be read afterwards.
    m_dialog->OnOK();
    EXPECT_EQ(m_dialog->GetType(), 2u);
    EXPECT_EQ(m_dialog->GetValue(), 7u);

    Open(4);
    SelectRoot(3);
    m_dialog->GetList()->LeftClick(25, false, false);
    m_dialog->OnOK();
    // 255 is the type reported for an element of a user catalog; the value is its index there.
    EXPECT_EQ(m_dialog->GetType(), 255u);
    EXPECT_EQ(m_dialog->GetValue(), 25u);
    EXPECT_TRUE(plat::GuidToString(m_dialog->GetElementGuid()) == plat::GuidToString(user->GetFillStyle(25)->m_guid));
    EXPECT_TRUE(plat::GuidToString(m_dialog->GetCatalogGuid()) == plat::GuidToString(user->m_guid));

    // Copied first, because Open destroys the dialog that holds it.
    const GUID chosen = m_dialog->GetElementGuid();
    // The value passed is 0 although the style sits at index 25, so the reselection has to go by
    // GUID.
    Open(4, 255, 0, chosen);
    EXPECT_EQ(m_dialog->GetTree()->currentItem(), m_dialog->GetTree()->topLevelItem(3));
    ASSERT_EQ(m_dialog->GetList()->GetFirstSelectedIndex(), 25);
    // Integer division gives the row: with 3 columns 25 is in row 8, at pixel 1200. The limit
    // applies because rows near the end cannot be scrolled up to the top edge.
    EXPECT_EQ(m_dialog->GetList()->verticalScrollBar()->value(),
              std::min(25 / m_dialog->GetList()->GetColumns() * 150, m_dialog->GetList()->verticalScrollBar()->maximum()));
    EXPECT_TRUE(OkEnabled());
}

// The list menu greys by target, count and catalog; deleting positions 1 and 3 removes the
// catalog's elements 1 and 3; a rename keeps the folder and turns "/" into "_".
TEST_F(StyleSelectionDialog, ListMenuGreyingDeleteAndRename)
{
    AddFills(Standard(), {"f/s0", "f/s1", "f/s2", "f/s3", "f/s4"});
    Open(4);
    SelectRoot(0);
    // The queued 0 makes the hook record the greyed commands and then dismiss the menu.
    commands = {0};
    m_dialog->OnListMenu(QPoint(5, 5));
    for (UINT id : {40261u, 40263u, 40266u, 40267u, 40259u, 40258u, 40257u})
        EXPECT_TRUE(lastMenuGreyed.contains(id)) << id << " greyed on a hatch";

    // The standard root lists the whole catalog unfiltered, so list positions and catalog indices
    // agree here.
    SelectRoot(2);
    m_dialog->GetList()->LeftClick(1, false, false);
    m_dialog->GetList()->LeftClick(3, false, true);
    commands = {40259};
    m_dialog->OnListMenu(QPoint(-1, -1));
    EXPECT_FALSE(greyedAnswer);
    // Removing 1 first and then whatever stands at 3 would take f/s4 and leave f/s3, since the
    // later elements move up. The expected names exclude such a shift.
    EXPECT_EQ(Names(Standard()), (QStringList{u"f/s0"_s, u"f/s2"_s, u"f/s4"_s}));
    ASSERT_FALSE(messages.isEmpty());
    // The message has to contain the number of styles deleted.
    EXPECT_TRUE(messages.back().contains(u"2"_s));

    SelectRoot(2);
    // Position 1 is f/s2 after the deletion.
    m_dialog->GetList()->LeftClick(1, false, false);
    // Set up before the menu call, because the input box opens and closes inside OnListMenu.
    uitest::OnModal([](QWidget* d) {
        Ctl<QLineEdit>(d, 11019)->setText(u"new/name"_s);
        Ctl<QAbstractButton>(d, plat::IDOK)->click();
    });
    commands = {40263};
    m_dialog->OnListMenu(QPoint(-1, -1));
    // A slash separates folders in style names, so keeping it would have moved the style into a
    // subfolder f/new. The part f/ was not typed and is kept.
    EXPECT_EQ(Standard()->GetFillStyle(1)->m_name, u"f/new_name"_s);
    EXPECT_TRUE(Standard()->m_modified || !Standard()->m_fileName.isEmpty());
}

// Renaming the folder old to new moves old/x and old/y/z and leaves older/w; a new folder
// under a root; a new catalog; deleting a folder deletes its styles.
TEST_F(StyleSelectionDialog, TreeMenuFoldersAndCatalogs)
{
    CStyleCatalog* user = NewUser(u"Мои"_s);
    AddFills(user, {"old/x", "old/y/z", "older/w"});
    Open(4);
    QTreeWidgetItem* root = m_dialog->GetTree()->topLevelItem(3);
    QTreeWidgetItem* old = m_dialog->FindTreeItemByPath(user, u"old/"_s);
    ASSERT_TRUE(old);
    // The text is copied into the inner lambda because that runs later, when the input box appears
    // and the argument passed here is already gone.
    auto answer = [](const QString& text) {
        uitest::OnModal([text](QWidget* d) {
            Ctl<QLineEdit>(d, 11019)->setText(text);
            Ctl<QAbstractButton>(d, plat::IDOK)->click();
        });
    };
    answer(u"new"_s);
    commands = {40269};
    m_dialog->OnTreeRClicked(old, QPoint());
    // The prefix compared includes the slash: old/ fits old/x and old/y/z but not older/w.
    EXPECT_EQ(Names(user), (QStringList{u"new/x"_s, u"new/y/z"_s, u"older/w"_s}));
    // The item is looked up again by its new path instead of using the pointer from before the
    // command.
    EXPECT_EQ(m_dialog->GetTree()->currentItem(), m_dialog->FindTreeItemByPath(user, u"new/"_s));
    EXPECT_FALSE(user->m_modified) << "written to its own file";

    // Fetched again because the rename may have rebuilt the tree and its items.
    root = m_dialog->GetTree()->topLevelItem(3);
    answer(u"a/b"_s);
    commands = {40268};
    m_dialog->OnTreeRClicked(root, QPoint());
    ASSERT_TRUE(m_dialog->GetTree()->currentItem());
    // The slash is replaced, so one folder a_b appears and not b inside a. It is shown and made
    // current although no style has been put in it.
    EXPECT_EQ(m_dialog->GetTree()->currentItem()->text(0), u"a_b"_s);

    answer(u"Второй"_s);
    // The new catalog is added after the existing user catalog, even though the menu was opened on
    // the standard root.
    commands = {40277};
    m_dialog->OnTreeRClicked(m_dialog->GetTree()->topLevelItem(2), QPoint());
    ASSERT_EQ(gis->GetUserStyleCatalogs()->GetUserCatalogsCount(), 2);
    EXPECT_EQ(gis->GetUserStyleCatalogs()->GetUserCatalog(1)->m_name, u"Второй"_s);
    EXPECT_EQ(m_dialog->GetTree()->currentItem()->text(0), u"Второй"_s);

    // Another dismissed menu, queued to read its greyed commands.
    commands = {0};
    m_dialog->OnTreeRClicked(m_dialog->GetTree()->topLevelItem(2), QPoint());
    EXPECT_TRUE(lastMenuGreyed.contains(40278u)) << "the standard root cannot be deleted";
    commands = {0};
    m_dialog->OnTreeRClicked(m_dialog->FindTreeItemByPath(user, u"new/"_s), QPoint());
    EXPECT_TRUE(lastMenuGreyed.contains(40276u)) << "only roots export";

    // On a folder this command removes the styles below it and keeps the catalog; older/w is
    // untouched.
    commands = {40278};
    m_dialog->OnTreeRClicked(m_dialog->FindTreeItemByPath(user, u"new/"_s), QPoint());
    EXPECT_EQ(Names(user), (QStringList{u"older/w"_s}));
}

// An export writes the catalog; an import of a catalog of another GUID adds a user catalog, one
// of the same GUID merges into it by element GUID; an unreadable file shows its error.
TEST_F(StyleSelectionDialog, ImportAndExport)
{
    CStyleCatalog* user = NewUser(u"Мои"_s);
    AddFills(user, {"a", "b"});
    Open(4);
    const QString exported = xdg.path() + u"/out.veltaStyleCat"_s;
    // Gives the same path to the export and to the imports that follow, as if the user had picked
    // this file each time.
    plat::CFileDialog::SetHook([&](plat::CFileDialog& d) {
        d.SetPathName(exported);
        return int(plat::IDOK);
    });
    commands = {40276};
    m_dialog->OnTreeRClicked(m_dialog->GetTree()->topLevelItem(3), QPoint());
    // A second catalog with the GUIDs of the exported one, to be changed and written back as the
    // file to import.
    CStyleCatalog read;
    ASSERT_EQ(read.ReadFromFile(exported), nullptr);
    EXPECT_EQ(Names(&read), (QStringList{u"a"_s, u"b"_s}));

    // Same GUID: b replaced, c appended.
    read.GetFillStyle(1)->m_name = u"b2"_s;
    // Index 5 is past the two elements, and the style is simply added as the third.
    read.UpdateFillStyle(5, Fill(u"c"_s), false);
    ASSERT_EQ(read.WriteToFile(exported), nullptr);
    commands = {40275};
    // Clicked on the standard root, yet the styles go into the user catalog: the GUID in the file
    // decides the target.
    m_dialog->OnTreeRClicked(m_dialog->GetTree()->topLevelItem(2), QPoint());
    // a and b are found by element GUID, so b takes its new name in place; c has a GUID the
    // catalog does not know and is appended.
    EXPECT_EQ(Names(user), (QStringList{u"a"_s, u"b2"_s, u"c"_s}));
    EXPECT_EQ(gis->GetUserStyleCatalogs()->GetUserCatalogsCount(), 1);

    // The elements keep their GUIDs and the catalog alone gets a new one, which is enough for it
    // to be added as a separate catalog.
    read.m_guid = plat::CreateGuid();
    read.m_name = u"Чужой"_s;
    ASSERT_EQ(read.WriteToFile(exported), nullptr);
    commands = {40275};
    m_dialog->OnTreeRClicked(m_dialog->GetTree()->topLevelItem(2), QPoint());
    ASSERT_EQ(gis->GetUserStyleCatalogs()->GetUserCatalogsCount(), 2);
    EXPECT_EQ(Roots().back(), u"Чужой"_s);

    QFile bad(exported);
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("not a catalog");
    // Closed before the import so that the text is on disk when the file is read.
    bad.close();
    // Cleared so that the one message counted belongs to the failed import; the number of catalogs
    // must stay at 2.
    messages.clear();
    commands = {40275};
    m_dialog->OnTreeRClicked(m_dialog->GetTree()->topLevelItem(2), QPoint());
    EXPECT_EQ(gis->GetUserStyleCatalogs()->GetUserCatalogsCount(), 2);
    EXPECT_EQ(messages.size(), 1) << "the read error is shown";
}

// ---- The copy dialog -------------------------------------------------------------------------

using StyleCopyDialog = StyleSelectionDialog;

// The radio and combos start on the source; the folder list of a three-level tree lists every
// folder, also after a deep branch.
TEST_F(StyleCopyDialog, DestinationsAndFolders)
{
    CStyleCatalog* user = NewUser(u"Мои"_s);
    AddFills(user, {"a/b/c/x", "a/d", "e/y"});
    AddFills(Standard(), {"s/t"});
    Open(4);
    const std::vector<int> indices{0};
    // The source is the user catalog with the folder a/, which decides the radio button, the
    // destination and the folder shown at the start.
    CStyleCopyDialog copy(nullptr, user, 4, indices, u"a/"_s, false);
    copy.SetSelectionDialog(m_dialog.get());
    ASSERT_TRUE(copy.Create(CStyleCopyDialog::IDD));
    QWidget* d = copy.GetDialog();
    EXPECT_EQ(copy.GetRadio(), 2);
    EXPECT_EQ(copy.GetDestination(), user);
    EXPECT_EQ(copy.GetDlgItemText(plat::IDOK), u"Копировать"_s);
    auto* folders = Ctl<QComboBox>(d, 11459);
    QStringList listed;
    for (int i = 0; i < folders->count(); ++i) listed << folders->itemText(i);
    // The empty entry stands for the catalog without a folder. a/b/ is listed although no style
    // lies directly in it, and e/ shows that the walk returns to the top level after the deep
    // branch.
    EXPECT_EQ(listed, (QStringList{QString(), u"a/"_s, u"a/b/"_s, u"a/b/c/"_s, u"e/"_s}));
    EXPECT_EQ(folders->currentText(), u"a/"_s);
    EXPECT_FALSE(Ctl<QWidget>(d, 11457)->isEnabled());

    // Changing the destination rebuilds the folder list in the same combo box, so it is read again
    // below.
    Ctl<QAbstractButton>(d, 11454)->click();
    EXPECT_EQ(copy.GetDestination(), Standard());
    EXPECT_FALSE(Ctl<QWidget>(d, 11458)->isEnabled());
    listed.clear();
    for (int i = 0; i < folders->count(); ++i) listed << folders->itemText(i);
    EXPECT_EQ(listed, (QStringList{QString(), u"s/"_s}));
    // Without an open layer this choice has no catalog behind it: the destination is null and OK
    // has to be disabled.
    Ctl<QAbstractButton>(d, 11455)->click();
    EXPECT_EQ(copy.GetDestination(), nullptr) << "no open layer";
    EXPECT_FALSE(copy.GetDlgItem(plat::IDOK)->isEnabled());
    // Works from the style names alone and leaves out the empty entry that the combo box adds.
    EXPECT_EQ(CStyleCopyDialog::FoldersOfNames(user, 4), (QStringList{u"a/"_s, u"a/b/"_s, u"a/b/c/"_s, u"e/"_s}));
    // Closed while the selection dialog it was given still exists.
    copy.DestroyWindow();
}

// Replace and skip by element GUID; a move that skips still deletes from the source; a layer's
// catalog gets no stamp.
TEST_F(StyleCopyDialog, ReplaceSkipMoveAndStamp)
{
    CStyleCatalog* user = NewUser(u"Мои"_s);
    AddFills(user, {"f/a", "f/b"});
    CStyleCatalog* dest = NewUser(u"Куда"_s);
    const std::vector<int> both{0, 1};
    // The path f/ is cut from the front of each name and g/ is put there instead, so f/a arrives
    // as g/a.
    ASSERT_TRUE(CStyleCopyDialog::CopyStyles(gis.get(), user, 4, both, u"f/"_s, dest, u"g/"_s, false, false, true,
                                             nullptr));
    EXPECT_EQ(Names(dest), (QStringList{u"g/a"_s, u"g/b"_s}));
    EXPECT_EQ(dest->GetFillStyle(0)->m_catalogName, u"Куда"_s);
    // The new name makes a replacement visible; the GUID is unchanged, and it links this style to
    // its copy in dest.
    user->GetFillStyle(0)->m_name = u"f/a2"_s;
    // An empty target folder leaves the bare names. Copies keep the GUID of their source, so g/a
    // and g/b are overwritten at their positions with a2 and b, and the count stays at 2.
    ASSERT_TRUE(CStyleCopyDialog::CopyStyles(gis.get(), user, 4, both, u"f/"_s, dest, QString(), false, false, true,
                                             nullptr));
    EXPECT_EQ(Names(dest), (QStringList{u"a2"_s, u"b"_s})) << "replaced in place";
    // No name starts with h/ afterwards, as both GUIDs are already in dest and are skipped.
    ASSERT_TRUE(CStyleCopyDialog::CopyStyles(gis.get(), user, 4, both, u"f/"_s, dest, u"h/"_s, true, true, true,
                                             nullptr));
    EXPECT_EQ(Names(dest), (QStringList{u"a2"_s, u"b"_s})) << "skipped";
    EXPECT_EQ(user->GetFillCount(), 0) << "a move deletes the skipped styles too";

    CStyleCatalog* layerCatalog = Layer()->GetStyleCatalog();
    // The move emptied the user catalog, so z gets index 0.
    AddFills(user, {"z"});
    const std::vector<int> one{0};
    ASSERT_TRUE(CStyleCopyDialog::CopyStyles(gis.get(), user, 4, one, QString(), layerCatalog, QString(), false,
                                             false, false, nullptr));
    ASSERT_EQ(layerCatalog->GetFillCount(), 1);
    // Fill sets no catalog name, so this one dates from adding z to the user catalog. The copy
    // into the layer does not overwrite it, unlike the copy into dest above.
    EXPECT_EQ(layerCatalog->GetFillStyle(0)->m_catalogName, u"Мои"_s) << "keeps its own stamp";
}

// ---- The script's answer lines ---------------------------------------------------------------

// A dialog block picks a tree path by "@N" and text, clicks list elements with Ctrl, prints both
// and right-clicks an element whose menu and input box are answered by queued lines.
TEST_F(StyleSelectionDialog, ScriptLinesDriveTheDialog)
{
    // The fixture's hook would dismiss each menu, as its queue is empty, and the script's menu
    // line would never be used.
    plat::SetPopupMenuHook({});
    AddFills(Standard(), {"f/a", "f/b", "f/c"});
    testing::internal::CaptureStdout();
    {
        // The scope ends the dialog and the answers before the captured output is read.
        mapscript::CDialogAnswers answers;
        mapscript::CDialogAnswers::SBlock block;
        block.m_id = u"11383"_s;
        // Root 2 is the standard catalog, then its folder f. The menu and input lines come before
        // ritem because the right click opens both boxes at once and needs its answers waiting.
        // The prints come earlier and so show the state before the rename. The last line presses
        // button 2, Cancel, which ends DoModal.
        block.m_lines = {u"tree 11291 @2/f"_s, u"item 11292 0"_s, u"item 11292 2 ctrl"_s, u"print 11291"_s,
                         u"print 11292"_s, u"menu 40263"_s, u"input новое"_s, u"ritem 11292 1"_s, u"click 2"_s};
        answers.Queue(block);
        CStyleSelectionDialog dialog(nullptr, 4, 0, 0, GUID{}, nullptr);
        EXPECT_EQ(dialog.DoModal(), plat::IDCANCEL);
        QString error;
        EXPECT_TRUE(answers.QueueAnswerLine(u"ask yes"_s, error));
        // Passes if the line is refused or if it leaves an error text; silent acceptance is the
        // one result that fails.
        EXPECT_FALSE(answers.QueueAnswerLine(u"ask maybe"_s, error) && error.isEmpty());
        // A click belongs in a dialog block and is not accepted as a line of its own.
        EXPECT_FALSE(answers.QueueAnswerLine(u"click 1"_s, error));
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ctl 11291 on " + (Entry(10106, 4) + u"/f"_s).toStdString()), std::string::npos) << out;
    // Three elements are listed, with 0 and 2 selected by the plain and the Ctrl click.
    EXPECT_NE(out.find("ctl 11292 on 3: 0 2"), std::string::npos) << out;
    // The rename applies to the element under the pointer, 1, although 0 and 2 had been selected
    // before.
    EXPECT_EQ(Standard()->GetFillStyle(1)->m_name, u"f/новое"_s) << "the right-clicked element renamed";
}

// A new style saved in the fill editor that the list menu opened sets the catalogs-changed flag
// and shows up in the rebuilt list.
TEST_F(StyleSelectionDialog, EditorSaveSetsTheCatalogsChangedFlag)
{
    CStyleCatalog* user = NewUser(u"Мои"_s);
    AddFills(user, {"a"});
    QImage image(3, 3, QImage::Format_RGB32);
    image.fill(Qt::blue);
    const QString png = xdg.path() + u"/p.png"_s;
    ASSERT_TRUE(image.save(png));
    // Answers the file dialog that the editor's load button opens.
    plat::CFileDialog::SetHook([&](plat::CFileDialog& d) {
        d.SetPathName(png);
        return int(plat::IDOK);
    });
    Open(4);
    SelectRoot(3);
    bool shown = false;
    // Runs inside the OnListMenu call below, while the editor is modal. It sets the name, loads
    // the picture and saves; the final Cancel closes the editor and does not undo the save.
    uitest::OnModal([&](QWidget* d) {
        // Proves that the expected dialog really opened; if the handler never ran, shown would
        // stay false.
        shown = d->objectName() == u"11396"_s;
        Ctl<QLineEdit>(d, 11449)->setText(u"новая"_s);
        Ctl<QAbstractButton>(d, 11114)->click();
        Ctl<QAbstractButton>(d, 11115)->click();
        Ctl<QAbstractButton>(d, plat::IDCANCEL)->click();
    });
    // Checked before the menu call so that the flag can be traced to the save in the editor.
    EXPECT_FALSE(m_dialog->GetCatalogsChanged());
    commands = {40257};
    m_dialog->OnListMenu(QPoint(-1, -1));
    EXPECT_TRUE(shown);
    EXPECT_TRUE(m_dialog->GetCatalogsChanged());
    ASSERT_EQ(user->GetFillCount(), 2);
    EXPECT_EQ(user->GetFillStyle(1)->m_name, u"новая"_s);
}
