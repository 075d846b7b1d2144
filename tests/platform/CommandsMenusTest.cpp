// Command tables, routing order, the update pass and the menu model.
#include "platform/ui/Commands.h"
#include "platform/ui/Menu.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <gtest/gtest.h>

using namespace plat;

namespace {

// Handlers append here, so a test can check both which target ran and in what order. The fixture
// clears it before each test.
std::vector<std::string> g_log;

// First target in the route. It shares command 100 with the frame, which lets the tests see who
// wins, and wantSave drives what its update handler reports.
struct Engine : CCmdTarget {
    bool wantSave = true;
    void OnSave() { g_log.push_back("engine:save"); }
    void OnUpdateSave(CCmdUI* ui) { ui->Enable(wantSave); }
    void OnPlugin(UINT id) { g_log.push_back("engine:range" + std::to_string(id)); }
    const CommandTable* GetCommandTable() const override
    {
        // A function-local static is built on the first call and then lives on, so the returned
        // pointer stays valid for the dispatcher.
        static const CommandTable t = CommandTable()
                                          .On<Engine>(100, &Engine::OnSave, &Engine::OnUpdateSave)
                                          .OnRange<Engine>(5000, 5009, &Engine::OnPlugin);
        return &t;
    }
};

// Holds the entries a derived frame inherits. Table() is static so that a derived class can chain
// to it without an object.
struct FrameBase : CCmdTarget {
    void OnZoom() { g_log.push_back("frame:zoom"); }
    void OnSave() { g_log.push_back("frame:save"); }
    // Leaves Enable alone on purpose: id 300 has no command handler, so the item has to end up
    // grey while the check and text still apply.
    void OnUpdateGrid(CCmdUI* ui) { ui->SetCheck(1); ui->SetText(u"Сетка"_qs); }
    static const CommandTable& Table()
    {
        static const CommandTable t = CommandTable()
                                          .On<FrameBase>(200, &FrameBase::OnZoom)
                                          .On<FrameBase>(100, &FrameBase::OnSave)
                                          .OnUpdate<FrameBase>(300, &FrameBase::OnUpdateGrid);
        return t;
    }
    const CommandTable* GetCommandTable() const override { return &Table(); }
};

struct MapFrame : FrameBase {
    void OnZoomMap() { g_log.push_back("map:zoom"); }
    const CommandTable* GetCommandTable() const override
    {
        // The base table goes in as the parent. Lookup meets the entry for 200 here first and
        // reaches 100 and 300 through the parent.
        static const CommandTable t = CommandTable(&FrameBase::Table()).On<MapFrame>(200, &MapFrame::OnZoomMap);
        return &t;
    }
};

// Two-stage route: engine first, then whichever frame is active.
struct Fixture : ::testing::Test {
    Engine engine;
    MapFrame frame;
    CCmdTarget* active = nullptr;
    CommandDispatcher d;
    void SetUp() override
    {
        g_log.clear();
        active = &frame;
        d.AddRoute([this](std::vector<CCmdTarget*>& v) { v.push_back(&engine); });
        // The lambda captures this and reads active when the route is collected, so a test can
        // switch the frame after setup. A null pointer is pushed as it is, and the dispatcher has
        // to pass over it.
        d.AddRoute([this](std::vector<CCmdTarget*>& v) { v.push_back(active); });
    }
};

const char16_t kOpen[] = u"&Открыть\tCtrl-O";
// The last field is the depth, and a popup owns the deeper rows that follow it. So 110 and 111 at
// depth 2 belong to the export popup, and 102 at depth 1 returns to the file menu. Reordering rows
// changes the tree.
const res::MenuItem kMenuItems[] = {
    {0, u"&Файл", res::MF_POPUP_, 0},
    {101, kOpen, 0, 1},
    {0, nullptr, res::MF_SEPARATOR_, 1},
    {0, u"Экспорт", res::MF_POPUP_, 1},
    {110, u"MIF", 0, 2},
    {111, u"SHP", res::MF_GRAYED_, 2},
    {102, u"Выход", 0, 1},
    {0, u"&Вид", res::MF_POPUP_, 0},
    {200, u"Масштаб", res::MF_CHECKED_, 1},
};
const res::MenuTemplate kMenu{128, kMenuItems, sizeof(kMenuItems) / sizeof(kMenuItems[0])};

}  // namespace

using CommandRouting = Fixture;

TEST_F(CommandRouting, FirstTargetInRouteWinsAndDerivedTableComesFirst)
{
    EXPECT_TRUE(d.Dispatch(100));   // engine before the frame
    EXPECT_TRUE(d.Dispatch(200));   // the map's own entry before its base class's
    EXPECT_TRUE(d.Dispatch(5003));  // id range
    EXPECT_FALSE(d.Dispatch(999));
    EXPECT_EQ(g_log, (std::vector<std::string>{"engine:save", "map:zoom", "engine:range5003"}));
    active = nullptr;  // no active frame: the stage adds nothing
    EXPECT_FALSE(d.Dispatch(200));
}

TEST_F(CommandRouting, UpdatePass)
{
    // Each row feeds wantSave to the engine, then states the enabled and check values expected
    // after one update pass. Only id 100 depends on wantSave.
    struct Case {
        UINT id;
        bool wantSave;
        bool enabled;
        int check;
    } cases[] = {
        {100, true, true, 0},   // update handler enables
        {100, false, false, 0}, // update handler greys even though handlers exist
        {200, true, true, 0},   // command handler without update handler: enabled
        {300, true, false, 1},  // update handler that leaves enabling alone, no command: grey
        {999, true, false, 0},  // nobody knows it
    };
    for (const Case& c : cases) {
        engine.wantSave = c.wantSave;
        CCmdUI ui(c.id);
        d.Update(ui);
        EXPECT_EQ(ui.m_enabled, c.enabled) << c.id;
        EXPECT_EQ(ui.m_check, c.check) << c.id;
    }
    // Own entries come before inherited ones. The 200 found in both tables is listed once, and 300
    // is absent because it has only an update handler.
    EXPECT_EQ(frame.GetCommandTable()->CommandIds(), (std::vector<UINT>{200, 100}));
}

TEST_F(CommandRouting, MenuRebuildTriggersAndUpdatesOnOpen)
{
    CMenu menu;
    menu.LoadFromTemplate(kMenu);
    // The text differs from what the update handler sets, so the later comparison proves that the
    // handler ran.
    menu.GetSubMenu(1)->AppendMenu(MF_STRING, 300, u"Сетка?"_qs);
    QMenuBar bar;
    menu.BuildInto(&bar, &d);
    ASSERT_EQ(bar.actions().size(), 2);
    QMenu* file = bar.actions()[0]->menu();
    ASSERT_TRUE(file);
    // Open, separator, export and exit; the two export items sit one level deeper and are not
    // counted.
    ASSERT_EQ(file->actions().size(), 4);
    EXPECT_EQ(file->actions()[0]->text(), QString::fromUtf16(kOpen));  // shortcut text after the tab
    EXPECT_TRUE(file->actions()[1]->isSeparator());
    QMenu* exportMenu = file->actions()[2]->menu();
    ASSERT_TRUE(exportMenu);
    EXPECT_FALSE(exportMenu->actions()[1]->isEnabled());

    QMenu* view = bar.actions()[1]->menu();
    // Emitting the signal by hand runs the update pass without showing a window.
    emit view->aboutToShow();
    EXPECT_TRUE(view->actions()[0]->isEnabled());
    EXPECT_FALSE(view->actions()[1]->isEnabled());
    EXPECT_TRUE(view->actions()[1]->isChecked());
    EXPECT_EQ(view->actions()[1]->text(), u"Сетка"_qs);
    view->actions()[0]->trigger();
    // A single entry shows that the action fired once and that the update pass ran no command.
    EXPECT_EQ(g_log, (std::vector<std::string>{"map:zoom"}));

    menu.BuildInto(&bar, &d);  // rebuilding replaces, never doubles
    EXPECT_EQ(bar.actions().size(), 2);
    // Counting child menus as well as actions catches old QMenu objects left behind under the bar
    // after a rebuild.
    EXPECT_EQ(bar.findChildren<QMenu*>(Qt::FindDirectChildrenOnly).size(), 2);
}

TEST(MenuModel, CopyAndEditByIdAndPosition)
{
    CMenu menu;
    menu.LoadFromTemplate(kMenu);
    ASSERT_EQ(menu.GetMenuItemCount(), 2);
    // A popup has no command id, so it reports all bits set, unlike a separator, which reports 0.
    EXPECT_EQ(menu.GetMenuItemID(0), 0xFFFFFFFFu);
    CMenu* file = menu.GetSubMenu(0);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->GetMenuItemCount(), 4);
    EXPECT_EQ(file->GetMenuItemID(1), 0u);  // separator
    EXPECT_EQ(menu.GetMenuState(111, MF_BYCOMMAND), UINT(MF_GRAYED));  // found two levels down
    EXPECT_EQ(menu.GetMenuState(200, MF_BYCOMMAND), UINT(MF_CHECKED));

    CMenu copy(menu);
    EXPECT_TRUE(copy.SetMenuString(110, MF_BYCOMMAND, u"MapInfo MIF"_qs));
    EXPECT_EQ(menu.GetMenuString(110, MF_BYCOMMAND), u"MIF"_qs);  // deep copy
    EXPECT_EQ(copy.GetMenuString(110, MF_BYCOMMAND), u"MapInfo MIF"_qs);

    // The setters return the state before the change: grey comes back here, and the next line
    // reads 0 for enabled.
    EXPECT_EQ(copy.EnableMenuItem(111, MF_BYCOMMAND | MF_ENABLED), UINT(MF_GRAYED));
    EXPECT_EQ(copy.GetMenuState(111, MF_BYCOMMAND), 0u);
    EXPECT_EQ(copy.CheckMenuItem(200, MF_BYCOMMAND | MF_UNCHECKED), UINT(MF_CHECKED));
    // An id found nowhere in the tree gives all bits set instead of a previous state.
    EXPECT_EQ(copy.EnableMenuItem(4242, MF_BYCOMMAND), 0xFFFFFFFFu);

    // Insert before an item found by id lands in that item's submenu.
    EXPECT_TRUE(copy.InsertMenu(111, MF_BYCOMMAND, 112, u"DXF"_qs));
    // The path is file menu, then position 2, the export popup. Its order is now 110, 112, 111.
    CMenu* exp = copy.GetSubMenu(0)->GetSubMenu(2);
    ASSERT_TRUE(exp);
    EXPECT_EQ(exp->GetMenuItemID(1), 112u);
    EXPECT_EQ(exp->GetMenuItemID(2), 111u);
    // By position, and -1 appends.
    EXPECT_TRUE(copy.GetSubMenu(0)->InsertMenu(0, MF_BYPOSITION, 100, u"Новый"_qs));
    EXPECT_TRUE(copy.GetSubMenu(0)->InsertMenu(UINT(-1), MF_BYPOSITION | MF_SEPARATOR, 0, QString()));
    EXPECT_EQ(copy.GetSubMenu(0)->GetMenuItemID(0), 100u);
    EXPECT_EQ(copy.GetSubMenu(0)->GetMenuItemID(copy.GetSubMenu(0)->GetMenuItemCount() - 1), 0u);
    EXPECT_TRUE(copy.DeleteMenu(110, MF_BYCOMMAND));
    EXPECT_EQ(copy.GetMenuState(110, MF_BYCOMMAND), 0xFFFFFFFFu);
    // By position this removes a whole top-level popup, the view menu, which leaves one. The
    // original still has two, as the last check confirms.
    EXPECT_TRUE(copy.DeleteMenu(1, MF_BYPOSITION));
    EXPECT_EQ(copy.GetMenuItemCount(), 1);
    EXPECT_FALSE(copy.DeleteMenu(5, MF_BYPOSITION));
    EXPECT_EQ(menu.GetMenuItemCount(), 2);
}

TEST(CommandUpdateKind, MenusMarkTheirItemsToolbarsDoNot)
{
    // Records the m_menu flag at each update call, so the order of the calls below is the order of
    // the expected values.
    struct Target : CCmdTarget {
        std::vector<bool> seen;
        void OnUpdate(CCmdUI* ui) { seen.push_back(ui->m_menu); }
        const CommandTable* GetCommandTable() const override
        {
            static const CommandTable t = CommandTable().OnUpdate<Target>(400, &Target::OnUpdate);
            return &t;
        }
    } target;
    CommandDispatcher d;
    d.AddRoute([&](std::vector<CCmdTarget*>& v) { v.push_back(&target); });
    QMenu menu;
    // The command id travels in the action's data, which is how the update pass knows which
    // command the action stands for.
    menu.addAction(u"Узлы"_qs)->setData(400u);
    d.UpdateMenu(&menu);
    d.UpdateActions(menu.actions());
    CCmdUI direct(400);
    d.Update(direct);
    // Only UpdateMenu sets the flag. The same action passed through UpdateActions, as for a
    // toolbar, and a bare CCmdUI both leave it false.
    EXPECT_EQ(target.seen, (std::vector<bool>{true, false, false}));
}
