// Keys, the other buttons, the wheel, auto-scrolling and the context menu of the map window.
#include "mapview/MapInputFixtures.h"

#include "core/settings/GisSettings.h"
#include "foundation/resource/ResourceModule.h"
#include "platform/ui/Keys.h"
#include "platform/ui/Menu.h"
#include "platform/ui/MessageBox.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

using namespace maptest;

namespace {

using plat::VK_BACK;
using plat::VK_DELETE;
using plat::VK_ESCAPE;
using plat::VK_INSERT;
using plat::VK_LEFT;
using plat::VK_UP;

// Puts the map into a real child window and loads the resource module, so that key events, posted
// commands and menus work. The squares and the recording map come from MapPointer.
class MapKeys : public MapPointer {
protected:
    std::unique_ptr<CResourceModule> m_lookpack;
    QWidget m_parent;
    void SetUp() override
    {
        MapPointer::SetUp();
        // A failed assertion in the base SetUp returns from that function alone; without this
        // check the code below would run on a half-built fixture.
        if (HasFatalFailure()) return;
        // The shortcut table is part of the settings, so the key tests need them to exist.
        if (!m_gis->GetSettings()) m_gis->CreateSettings();
        QString why;
        m_lookpack = CResourceModule::Load(QStringLiteral(VELTA_BIN_DIR "/lookpack.so"), &why);
        ASSERT_TRUE(m_lookpack) << why.toStdString();
        CResourceModule::SetDefault(m_lookpack.get());
        m_parent.resize(200, 200);
        ASSERT_TRUE(m_map->CreateFrameWindow(&m_parent));
        m_map->GetSafeHwnd()->resize(200, 200);
        // Lets the queued window events run first. The view is set after them, so that window
        // point (0, 0) is known whatever the resize did to it.
        QApplication::processEvents();
        m_map->SetView(1000.37, 5200.21, 1);
        Draw();
    }
    void TearDown() override
    {
        // The tracker is a static pointer that some tests replace; put back here, it cannot leak
        // into the next test, even when an assertion ends this one early.
        CPlainMap::sm_trackContextMenu = sm_realTrack;
        MapPointer::TearDown();
        // Cleared after the map is gone and before the module, which lives until the fixture is
        // destroyed, is released. Otherwise the default would point to an unloaded module.
        CResourceModule::SetDefault(nullptr);
    }
    void Key(uint32_t vk, Qt::KeyboardModifiers mods = Qt::NoModifier, bool extended = false)
    {
        m_map->OnKeyDown(vk, extended, false, mods);
        m_map->OnKeyUp(vk, mods);
    }
    // Commands posted to the map window so far.
    std::vector<unsigned> Posted()
    {
        // Posted messages wait in the queue until events are processed. The swap below then
        // empties the record, so each call returns what arrived since the previous one.
        QApplication::processEvents();
        std::vector<unsigned> out;
        out.swap(m_gesture->m_commands);
        return out;
    }
    static inline UINT (*sm_realTrack)(CPlainMap*, plat::CMenu*, QPoint) = CPlainMap::sm_trackContextMenu;
};

TEST_F(MapKeys, EscapeAbandonsEachGesture)
{
    // Rubber band: nothing is selected on the release that follows.
    m_map->OnLButtonDown(195, 5, Qt::NoModifier);
    // State 1 is the rubber band: (195, 5) is right of and above the squares, so the press hits no
    // object.
    ASSERT_EQ(m_map->GetDragState(), 1);
    Key(VK_ESCAPE);
    EXPECT_EQ(m_map->GetDragState(), 0);
    m_map->OnLButtonUp(150, 50, Qt::NoModifier);
    EXPECT_EQ(m_gesture->m_rectSelections, 0);
    // Dragging, scaling and rotating: the objects stay where they were.
    Click(20, 20);
    ASSERT_EQ(Selected(), (std::vector<int64_t>{1}));
    struct SCase {
        int x, y, state;
    } presses[] = {{20, 20, 3}, {0, 0, 4}, {50, 1, 5}};
    // Object 1 fills 10 to 90 on both axes. The presses are inside it, off its upper left corner,
    // and above the middle of its top edge, which start states 3, 4 and 5 in turn. Escape must
    // leave state 0 before the next press.
    for (const SCase& c : presses) {
        m_map->OnLButtonDown(c.x, c.y, Qt::NoModifier);
        // The clock is manual, so without this step the move would come at the very moment of the
        // press.
        m_map->AdvanceClock(300);
        m_map->OnMouseMove(c.x + 30, c.y + 30, Qt::LeftButton, Qt::NoModifier);
        ASSERT_EQ(m_map->GetDragState(), c.state);
        Key(VK_ESCAPE);
        EXPECT_EQ(m_map->GetDragState(), 0);
        m_map->OnLButtonUp(c.x + 30, c.y + 30, Qt::NoModifier);
    }
    EXPECT_EQ(m_gesture->m_displacements, 0);
    // Digitising ends through EndObjectCreating; measuring and selecting polygons drop their points.
    m_map->SetTargetLayer(m_layer->m_uid);
    m_map->SetMode(CPlainMap::MODE_CREATE_OBJECT);
    m_gesture->SetKind(3);
    Click(30, 150);
    Key(VK_ESCAPE);
    EXPECT_EQ(m_gesture->Count("EndObjectCreating"), 1);
    // The loop ends in polygon selection, and that is the mode the point picking below has to come
    // back to.
    for (int mode : {CPlainMap::MODE_MEASURE, CPlainMap::MODE_SELECT_BY_POLYGON}) {
        m_map->SetMode(mode);
        Click(30, 150);
        // One placed point is enough to enter the state: 30 when measuring, 40 when selecting by
        // polygon.
        ASSERT_EQ(m_map->GetDragState(), mode == CPlainMap::MODE_MEASURE ? 30 : 40);
        Key(VK_ESCAPE);
        EXPECT_EQ(m_map->GetDragState(), 0);
        EXPECT_EQ(m_map->GetNewObjectPoints().GetCount(), 0);
    }
    // Point picking: back to the previous mode, the plug-in told that nothing was picked.
    m_plugin->ObtainMapPoints(m_map.get(), 3, QString(), m_layer);
    Click(30, 150);
    Key(VK_ESCAPE);
    EXPECT_EQ(m_map->GetMode(), CPlainMap::MODE_SELECT_BY_POLYGON);
    // Asserted before the element is read. Cancelling gives one answer with a null pointer, not an
    // empty list and not the point clicked so far.
    ASSERT_EQ(m_plugin->m_answers.size(), 1u);
    EXPECT_TRUE(m_plugin->m_answers[0].null);
    // Covers the whole test: no Escape above may have posted a command.
    EXPECT_EQ(Posted(), (std::vector<unsigned>{}));
}

// Delete is handled directly by the map and its meaning depends on the mode. Shift changes the
// call when managing points but makes no difference when managing objects.
TEST_F(MapKeys, DeleteComesBeforeTheShortcutTable)
{
    struct SCase {
        int mode;
        Qt::KeyboardModifiers mods;
        const char* call;
    } cases[] = {{CPlainMap::MODE_MANAGE_OBJECTS, Qt::NoModifier, "DeleteSelectedObjects"},
                 {CPlainMap::MODE_MANAGE_OBJECTS, Qt::ShiftModifier, "DeleteSelectedObjects"},
                 {CPlainMap::MODE_MANAGE_POINTS, Qt::NoModifier, "DeleteSelectedPoints"},
                 {CPlainMap::MODE_MANAGE_POINTS, Qt::ShiftModifier, "DeleteAllPointsAtSelectedLocations"}};
    for (const SCase& c : cases) {
        m_map->SetMode(c.mode);
        // Cleared after SetMode, so that the count covers this key press alone.
        m_gesture->m_calls.clear();
        Key(VK_DELETE, c.mods, true);
        EXPECT_EQ(m_gesture->Count(c.call), 1) << c.call << " " << int(c.mods);
        EXPECT_EQ(Posted(), (std::vector<unsigned>{})) << "Shift+Delete does not cut";
    }
    // Not while a gesture runs, and never in a preview map.
    m_map->SetMode(CPlainMap::MODE_MANAGE_OBJECTS);
    m_gesture->m_calls.clear();
    // An open rubber band makes the first Delete fall inside a gesture; the release ends it, so
    // the second Delete tests the preview map alone. One count at the end covers both.
    m_map->OnLButtonDown(195, 5, Qt::NoModifier);
    Key(VK_DELETE);
    m_map->OnLButtonUp(195, 5, Qt::NoModifier);
    m_map->SetInteractive(false);
    Key(VK_DELETE);
    EXPECT_EQ(m_gesture->Count("DeleteSelectedObjects"), 0);
}

// Rows match on key, modifiers and extended bit together: A posts 40002, Ctrl+A posts 40005, and
// Shift+V matches no row and posts nothing. Ctrl+Insert and Ctrl+C lead to the same command.
TEST_F(MapKeys, ShortcutRowsPostTheirCommands)
{
    struct SCase {
        uint32_t vk;
        Qt::KeyboardModifiers mods;
        bool extended;
        std::vector<unsigned> posted;
    } cases[] = {
        {VK_INSERT, Qt::ControlModifier, true, {57634}},  // the row carries the extended bit
        {VK_INSERT, Qt::ShiftModifier, true, {57637}},
        {'C', Qt::ControlModifier, false, {57634}},
        {'A', Qt::NoModifier, false, {40002}},
        {'A', Qt::ControlModifier, false, {40005}},
        {'V', Qt::ControlModifier | Qt::AltModifier, false, {40069}},
        {'V', Qt::ShiftModifier, false, {}},
        {'1', Qt::NoModifier, false, {40008}},
    };
    // The comma operator runs Key to its end first; the value compared is what Posted then
    // returns.
    for (const SCase& c : cases) EXPECT_EQ((Key(c.vk, c.mods, c.extended), Posted()), c.posted) << c.vk;
    // Every matching row posts.
    m_gis->GetSettings()->m_mapShortcuts.push_back(SKeyboardShortcut{'G', 0, 40011});
    Key('G');
    EXPECT_EQ(Posted(), (std::vector<unsigned>{40040, 40011}));
    // Arrow keys pan even in a preview map, where the table is not used.
    m_map->SetInteractive(false);
    Key('A');
    EXPECT_EQ(Posted(), (std::vector<unsigned>{}));
    const CVectorPoint before = ToMap(0, 0);
    Key(VK_LEFT);
    Key(VK_UP);
    // ToMap is read after a redraw, so that it reflects the new view. One arrow press moves the
    // view by 32 pixels, which is 32 map units at zoom 1: left lowers x, up raises y.
    ASSERT_EQ(m_map->InternalDraw(nullptr, false), nullptr);
    EXPECT_NEAR(ToMap(0, 0).x, before.x - 32, 1e-9);
    EXPECT_NEAR(ToMap(0, 0).y, before.y + 32, 1e-9);
}

// The mouse stays still while Ctrl goes down and up, so a changed cursor shows that the key
// handler repeats the last move with the new modifiers.
TEST_F(MapKeys, ModifierKeysReplayTheMoveAndSpaceShowsTheSizes)
{
    Click(20, 20);
    m_map->OnLButtonDown(20, 20, Qt::NoModifier);
    m_map->AdvanceClock(300);
    m_map->OnMouseMove(30, 30, Qt::LeftButton, Qt::NoModifier);
    ASSERT_EQ(m_map->GetDragState(), 3);
    EXPECT_EQ(m_map->GetCurrentCursorId(), 0u);
    m_map->OnKeyDown(plat::VK_CONTROL, false, false, Qt::ControlModifier);
    EXPECT_EQ(m_map->GetCurrentCursorId(), 10145u) << "Ctrl turns the move into a copy at once";
    m_map->OnKeyUp(plat::VK_CONTROL, Qt::NoModifier);
    EXPECT_EQ(m_map->GetCurrentCursorId(), 0u);
    m_map->OnLButtonUp(30, 30, Qt::NoModifier);

    QStringList texts;
    // Takes the place of the real message box, which would wait for a user. It keeps the text and
    // answers OK.
    plat::SetMessageBoxHook([&](QWidget*, const QString& text, const QString&, UINT) {
        texts << text;
        return plat::IDOK;
    });
    Key(plat::VK_SPACE);
    // Removed straight after the key, because the lambda refers to the local list.
    plat::SetMessageBoxHook({});
    ASSERT_EQ(texts.size(), 1);
    EXPECT_TRUE(texts[0].startsWith(u"Cache size: "_s)) << texts[0].toStdString();
    EXPECT_TRUE(texts[0].contains(u" bytes\nUndo buffer: "_s)) << texts[0].toStdString();
}

// Removing points is a chain: the state holds while a point is left and falls to 0 with the last
// one. A plug-in request is the exception and keeps waiting in state 50.
TEST_F(MapKeys, BackspaceRemovesPointsDownToStateZero)
{
    m_map->SetTargetLayer(m_layer->m_uid);
    m_map->SetMode(CPlainMap::MODE_CREATE_OBJECT);
    m_gesture->SetKind(3);
    for (int x : {20, 60, 100}) {
        m_map->OnMouseMove(x, 150, Qt::NoButton, Qt::NoModifier);
        Click(x, 150);
    }
    // An index, so 2 stands for three points. The two removals below leave index 0, which is one
    // point and still state 20.
    ASSERT_EQ(m_map->GetNewObjectPoints().m_current, 2);
    Key(VK_BACK);
    EXPECT_EQ(m_map->GetNewObjectPoints().m_current, 1);
    m_map->OnXButtonDown(1, 100, 150, Qt::NoModifier);  // the first extra button does the same
    EXPECT_EQ(m_map->GetNewObjectPoints().m_current, 0);
    EXPECT_EQ(m_map->GetDragState(), 20);
    Key(VK_BACK);
    EXPECT_EQ(m_map->GetDragState(), 0);
    EXPECT_EQ(m_map->GetNewObjectPoints().GetCount(), 0);
    // A plug-in request stays in state 50 with no points left.
    m_plugin->ObtainMapPoints(m_map.get(), 4, QString(), m_layer);
    Click(20, 150);
    Key(VK_BACK);
    EXPECT_EQ(m_map->GetDragState(), 50);
    EXPECT_EQ(m_map->GetNewObjectPoints().GetCount(), 0);
    m_map->SetMode(CPlainMap::MODE_MANAGE_POINTS);
    m_map->OnXButtonDown(1, 10, 10, Qt::NoModifier);
    m_map->OnXButtonDown(2, 10, 10, Qt::NoModifier);
    // Counts over the whole test: the first extra button, used above while digitising, removed a
    // point and did not reach the node deletion.
    EXPECT_EQ(m_gesture->Count("DeleteSelectedPoints"), 1);
    EXPECT_EQ(m_gesture->Count("OnContinueDigitizingExistingObject"), 1);
}

// Zooming about the cursor moves the map under a press made elsewhere. The press pixel must be
// recomputed, or the rubber band would start from another map point.
TEST_F(MapKeys, WheelKeepsThePressPointOnItsMapPointAndClamps)
{
    m_map->OnLButtonDown(195, 5, Qt::NoModifier);
    ASSERT_EQ(m_map->GetDragState(), 1);
    const CVectorPoint pressed = ToMap(195, 5);
    m_map->OnMouseWheel(60, 80, 120, Qt::NoModifier);
    ASSERT_EQ(m_map->InternalDraw(nullptr, false), nullptr);
    // Reads the press point the map holds now, not (195, 5), and converts it through the view
    // after the zoom.
    const CVectorPoint again = ToMap(m_map->m_pressPoint.x, m_map->m_pressPoint.y);
    EXPECT_NEAR(again.x, pressed.x, 1e-9);
    EXPECT_NEAR(again.y, pressed.y, 1e-9);
    EXPECT_EQ(m_map->GetDragState(), 1) << "the wheel does not end the gesture";
    m_map->OnLButtonUp(60, 80, Qt::NoModifier);
    // A positive delta raises the zoom value. Ten notches from either start would pass 1e12, and
    // the result must be exactly the limit, neither a refused step nor an overshoot.
    for (double start : {5e11, 9e11}) {
        m_map->SetView(0, 0, start);
        m_map->OnMouseWheel(10, 10, 1200, Qt::NoModifier);
        EXPECT_EQ(m_map->GetZoom(), 1e12);
        m_map->OnMouseWheel(10, 10, -120000, Qt::NoModifier);
        EXPECT_GE(m_map->GetZoom(), 1e-12);
    }
    // The lower limit is checked the same way: ten notches down from 2e-12 end exactly at 1e-12.
    m_map->SetView(0, 0, 2e-12);
    m_map->OnMouseWheel(10, 10, -1200, Qt::NoModifier);
    EXPECT_EQ(m_map->GetZoom(), 1e-12);
}

TEST_F(MapKeys, AutoScrollSpeedsAndTheTimerStep)
{
    // The speed grows with the depth in the border band, from 100 at its inner edge to 1500 at
    // depth 50, and stays there beyond. Depth 40 gives 100 + 1120 = 1220.
    EXPECT_DOUBLE_EQ(m_map->CalculateAutoScrollSpeed(40), 100 + 1400 * 40.0 / 50);
    EXPECT_DOUBLE_EQ(m_map->CalculateAutoScrollSpeed(80), 1500);
    struct SCase {
        int x, y;
        // The bands are 50 pixels wide in the 200 pixel window. At x = 10 the depth is 40, so
        // 1220; at x = 195 it is 45, so 1360 with a minus for the right side. Coordinates 50 and
        // 150 still count, with depth 0 and speed 100. At y = -20 the depth is 70, capped at 1500.
        double sx, sy;
    } cases[] = {{10, 100, 1220, 0}, {195, 100, -1360, 0}, {100, 100, 0, 0}, {100, 150, 0, -100}, {100, -20, 0, 1500},
                 {50, 100, 100, 0}};
    for (const SCase& c : cases) {
        m_map->OnMouseMove(c.x, c.y, Qt::NoButton, Qt::NoModifier);
        EXPECT_DOUBLE_EQ(m_map->m_autoScrollSpeedX, c.sx) << c.x << "," << c.y;
        EXPECT_DOUBLE_EQ(m_map->m_autoScrollSpeedY, c.sy) << c.x << "," << c.y;
    }
    // The timer scrolls by speed x elapsed time in a gesture state, in an active frame.
    m_map->OnMouseMove(195, 100, Qt::NoButton, Qt::NoModifier);
    m_map->OnLButtonDown(195, 100, Qt::NoModifier);
    ASSERT_EQ(m_map->GetDragState(), 1) << "a rubber band";
    // Moving to x = 10 sets the horizontal speed to 1220, while y = 100 is outside both bands and
    // gives no vertical scrolling.
    m_map->OnMouseMove(10, 100, Qt::LeftButton, Qt::NoModifier);
    m_parent.show();
    m_parent.activateWindow();
    // Some platforms cannot activate a window. The speed checks above have already run by then, so
    // the skip gives up the timer part alone.
    if (!QTest::qWaitForWindowActive(&m_parent, 2000) || QGuiApplication::applicationState() != Qt::ApplicationActive)
        GTEST_SKIP() << "no active window on this platform";
    m_map->OnFrameActivate(true);
    const double x0 = m_map->GetViewXLeftTop();
    m_map->AdvanceClock(100);
    m_map->OnTimer();
    EXPECT_NEAR(m_map->GetViewXLeftTop(), x0 - 122, 1e-9) << "trunc(1220 x 100 / 1000) pixels at zoom 1";
    // The timer works from the time since its last step. With the clock unchanged it adds nothing,
    // however often it fires.
    m_map->OnTimer();
    EXPECT_NEAR(m_map->GetViewXLeftTop(), x0 - 122, 1e-9) << "no time passed";
    m_map->GetMapSettings()->AutoScrollEnabled = false;
    // With scrolling on, these 100 units of time would move the view by another 122, so an
    // unchanged position proves the setting is respected.
    m_map->AdvanceClock(100);
    m_map->OnTimer();
    EXPECT_NEAR(m_map->GetViewXLeftTop(), x0 - 122, 1e-9);
    m_map->OnLButtonUp(10, 100, Qt::NoModifier);
}

// Walks the menu and its submenus depth first and stops at the first misplaced separator. The
// reason, with the path of menu texts leading to it, goes into why, which is left untouched on
// success. An item with id 0 counts as a separator.
bool MenuIsClean(const plat::CMenu& menu, std::string& why, const std::string& path = "menu")
{
    const int n = menu.GetMenuItemCount();
    bool previousSeparator = true;  // a separator at the top counts as a doubled one
    for (int i = 0; i < n; ++i) {
        const bool separator = menu.GetMenuItemID(i) == 0;
        if (separator && previousSeparator) {
            why = path + (i == 0 ? " starts with a separator" : " has two separators in a row");
            return false;
        }
        previousSeparator = separator;
        if (plat::CMenu* sub = menu.GetSubMenu(i))
            if (!MenuIsClean(*sub, why, path + "/" + menu.GetMenuString(UINT(i), plat::MF_BYPOSITION).toStdString()))
                return false;
    }
    // The count is tested because previousSeparator starts as true: an empty menu would otherwise
    // be reported as ending with a separator.
    if (n > 0 && previousSeparator) {
        why = path + " ends with a separator";
        return false;
    }
    return true;
}

bool Has(plat::CMenu& menu, UINT id)
{
    return menu.FindItem(id, plat::MF_BYCOMMAND) != nullptr;
}

// The two kinds of map have opposite sets: the seven ids missing from the ordinary menu are
// present for a layout, and four of the ordinary ones are missing there. Command 40076 belongs to
// both.
TEST_F(MapKeys, ContextMenuOfAMapAndOfALayout)
{
    plat::CMenu menu;
    ASSERT_TRUE(m_map->BuildContextMenu(menu));
    std::string why;
    EXPECT_TRUE(MenuIsClean(menu, why)) << why;
    for (UINT gone : {57607u, 40128u, 40130u, 40133u, 40135u, 40153u, 40204u}) EXPECT_FALSE(Has(menu, gone)) << gone;
    for (UINT kept : {40017u, 40286u, 40151u, 40329u, 40076u}) EXPECT_TRUE(Has(menu, kept)) << kept;
    // Mode 2: select all and delete objects before "clear selection", with their shortcut texts.
    plat::CMenu* owner = nullptr;
    int position = -1;
    // Also yields the menu that directly holds the item and its index there, so the neighbours can
    // be checked even if the item sits in a submenu.
    ASSERT_NE(menu.FindItem(40076, plat::MF_BYCOMMAND, &owner, &position), nullptr);
    // Guards the two lookups below, which step back by one and two positions.
    ASSERT_GE(position, 2);
    EXPECT_EQ(owner->GetMenuItemID(position - 2), 40005u);
    EXPECT_EQ(owner->GetMenuItemID(position - 1), 40051u);
    EXPECT_EQ(owner->GetMenuString(40005, plat::MF_BYCOMMAND), u"Выделить все объекты\tCtrl-A"_s);
    EXPECT_TRUE(owner->GetMenuString(40076, plat::MF_BYCOMMAND).endsWith(u"\tCtrl-W"_s));
    EXPECT_EQ(owner->GetMenuState(40051, plat::MF_BYCOMMAND) & plat::MF_GRAYED, plat::MF_GRAYED) << "nothing selected";
    // Mode 3: the node pair.
    m_map->SetMode(CPlainMap::MODE_MANAGE_POINTS);
    // Builds into the menu already filled above. The absence of 40051 shows that the old items do
    // not remain.
    ASSERT_TRUE(m_map->BuildContextMenu(menu));
    EXPECT_TRUE(Has(menu, 40003));
    EXPECT_FALSE(Has(menu, 40051));
    EXPECT_TRUE(menu.GetMenuString(40005, plat::MF_BYCOMMAND).startsWith(u"Выделить все узлы"_s));

    // A layout page.
    auto* settings = new CMapSettings;
    // Set before the map is constructed with these settings. This second map has no window, and
    // building the menu does not need one.
    settings->Layout = true;
    CGestureMap layout(m_gis.get(), settings);
    ASSERT_TRUE(layout.BuildContextMenu(menu));
    EXPECT_TRUE(MenuIsClean(menu, why)) << why;
    for (UINT gone : {40017u, 40286u, 40151u, 40329u}) EXPECT_FALSE(Has(menu, gone)) << gone;
    for (UINT kept : {57607u, 40128u, 40130u, 40133u, 40135u, 40153u, 40204u, 40076u}) EXPECT_TRUE(Has(menu, kept)) << kept;
}

// Replaces menu tracking by an immediate choice. The members are static because the hook is a
// plain function pointer and carries no object. s_calls keeps counting from test to test, so a
// test either resets it or compares with an earlier value.
struct STrack {
    static inline UINT s_choice = 0;
    static inline int s_calls = 0;
    static inline bool s_openSeen = false;
    static UINT Choose(CPlainMap* map, plat::CMenu*, QPoint)
    {
        ++s_calls;
        // Sampled during the call, since the menu is closed again by the time the right button
        // handler returns.
        s_openSeen = map->IsContextMenuOpen() && map->GetCurrentCursorId() == 0;
        return s_choice;
    }
};

// Can step in at two points: by claiming the menu before it is shown, or by handling the command
// chosen from it.
class CMenuPlugin : public CPluginInfo2 {
public:
    bool m_takeMenu = false;
    UINT m_handled = 0;
    explicit CMenuPlugin(CGisMain* gis) : CPluginInfo2(gis, nullptr) {}
    bool OnPopupMenuInit(int, void*, POINT, plat::CMenu*, DWORD&) override { return m_takeMenu; }
    bool OnPopupMenuCommand(int, void*, POINT, UINT command) override { return command == m_handled; }
};

TEST_F(MapKeys, RightButtonShowsTheMenuOrAbandonsTheGesture)
{
    CPlainMap::sm_trackContextMenu = &STrack::Choose;
    STrack::s_calls = 0;
    // Two of the choices are carried out by direct calls, 40011 is posted to the window, and 0
    // means the menu was closed without a choice.
    struct SCase {
        UINT choice;
        const char* call;
        std::vector<unsigned> posted;
    } cases[] = {{40051, "DeleteSelectedObjects", {}}, {40003, "DeleteSelectedPoints", {}}, {40011, nullptr, {40011}},
                 {0, nullptr, {}}};
    for (const SCase& c : cases) {
        STrack::s_choice = c.choice;
        m_gesture->m_calls.clear();
        m_map->OnRButtonDown(100, 100, Qt::NoModifier);
        if (c.call) EXPECT_EQ(m_gesture->Count(c.call), 1) << c.choice;
        EXPECT_EQ(Posted(), c.posted) << c.choice;
        EXPECT_TRUE(STrack::s_openSeen) << "the arrow while the menu is open";
        EXPECT_FALSE(m_map->IsContextMenuOpen());
    }
    EXPECT_EQ(STrack::s_calls, int(std::size(cases)));
    // Plug-ins may take the menu over, or handle the chosen command.
    CMenuPlugin plugin(m_gis.get());
    // Registered by the address of a local object, so it must be removed again before the test
    // returns.
    ASSERT_TRUE(m_gis->PluginAddVirtual(&plugin));
    plugin.m_handled = 40011;
    STrack::s_choice = 40011;
    m_map->OnRButtonDown(100, 100, Qt::NoModifier);
    EXPECT_EQ(Posted(), (std::vector<unsigned>{}));
    plugin.m_takeMenu = true;
    m_map->OnRButtonDown(100, 100, Qt::NoModifier);
    // Just one more call for two presses: the handled command still came from a shown menu,
    // whereas a plug-in that takes the menu over keeps it from being shown.
    EXPECT_EQ(STrack::s_calls, int(std::size(cases)) + 1);
    m_gis->PluginRemoveVirtual(&plugin);

    // During a measurement the right button discards the points; while digitising it ends the object.
    m_map->SetMode(CPlainMap::MODE_MEASURE);
    // The click places a point and so starts the gesture; without it the right button would open
    // the menu.
    Click(20, 150);
    m_map->OnRButtonDown(60, 150, Qt::NoModifier);
    EXPECT_EQ(m_map->GetDragState(), 0);
    EXPECT_EQ(m_map->GetNewObjectPoints().GetCount(), 0);
    m_map->SetTargetLayer(m_layer->m_uid);
    m_map->SetMode(CPlainMap::MODE_CREATE_OBJECT);
    Click(20, 150);
    m_map->OnRButtonDown(60, 150, Qt::NoModifier);
    EXPECT_EQ(m_gesture->Count("EndObjectCreating"), 1);
    EXPECT_EQ(STrack::s_calls, int(std::size(cases)) + 1) << "no menu during a gesture";
    // A preview map shows no menu.
    m_map->SetInteractive(false);
    m_map->OnRButtonDown(100, 100, Qt::NoModifier);
    EXPECT_EQ(STrack::s_calls, int(std::size(cases)) + 1);
}

TEST_F(MapKeys, MiddleButtonPansAndItsDoubleClickFitsTheShownLayers)
{
    const CVectorPoint before = ToMap(100, 100);
    m_map->OnMButtonDown(100, 100);
    EXPECT_EQ(m_map->GetCurrentCursorId(), 10106u);
    m_map->OnMouseMove(90, 120, Qt::MiddleButton, Qt::NoModifier);
    ASSERT_EQ(m_map->InternalDraw(nullptr, false), nullptr);
    // The map point grabbed at (100, 100) must now lie under (90, 120), so the view follows the
    // cursor exactly.
    EXPECT_NEAR(ToMap(90, 120).x, before.x, 1e-9);
    EXPECT_NEAR(ToMap(90, 120).y, before.y, 1e-9);
    // Released outside the window: the next move ends the pan.
    m_map->OnMouseMove(300, 300, Qt::NoButton, Qt::NoModifier);
    EXPECT_FALSE(m_map->IsMiddlePanning());
    EXPECT_EQ(m_map->GetCurrentCursorId(), 0u);

    // Static so that the lambda can reach it without a capture; a capturing lambda would not
    // convert to the function pointer of the hook.
    static std::vector<CGeoLayer*> fitted;
    auto* const installed = CPlainMap::sm_viewEntireLayers;
    CPlainMap::sm_viewEntireLayers = [](CPlainMap*, const std::vector<CGeoLayer*>& layers) { fitted = layers; };
    CVectorGeoLayer* hidden = NewLayer();
    Show(hidden)->m_show = false;
    // The fixture has already shown this layer, so the map now holds two entries for the same
    // data. The list to fit must name it once and leave out the hidden layer.
    Show(m_layer);
    m_map->OnMButtonDblClk(50, 50);
    CPlainMap::sm_viewEntireLayers = installed;
    EXPECT_EQ(fitted, (std::vector<CGeoLayer*>{m_layer})) << "each shown data layer once";
}

// Sends real Qt events to the widget to check the translation into the handlers; the other tests
// mostly call the handlers directly.
TEST_F(MapKeys, WindowEventsReachTheHandlers)
{
    QWidget* w = m_map->GetSafeHwnd();
    m_parent.show();
    QApplication::processEvents();
    // Escape in a rubber band, through the widget.
    m_map->OnLButtonDown(195, 5, Qt::NoModifier);
    QTest::keyClick(w, Qt::Key_Escape);
    EXPECT_EQ(m_map->GetDragState(), 0);
    m_map->OnLButtonUp(195, 5, Qt::NoModifier);
    QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(Posted(), (std::vector<unsigned>{40005}));
    // The right button opens the menu; Back and Forward are the two extra buttons.
    CPlainMap::sm_trackContextMenu = &STrack::Choose;
    // The counter may carry calls from an earlier test, so the check below uses the difference.
    const int calls = STrack::s_calls;
    STrack::s_choice = 0;
    QTest::mouseClick(w, Qt::RightButton, Qt::NoModifier, QPoint(100, 100));
    EXPECT_EQ(STrack::s_calls, calls + 1);
    m_map->SetMode(CPlainMap::MODE_MANAGE_POINTS);
    QTest::mouseClick(w, Qt::BackButton, Qt::NoModifier, QPoint(100, 100));
    QTest::mouseClick(w, Qt::ForwardButton, Qt::NoModifier, QPoint(100, 100));
    EXPECT_EQ(m_gesture->Count("DeleteSelectedPoints"), 1);
    EXPECT_EQ(m_gesture->Count("OnContinueDigitizingExistingObject"), 1);
    // A double click of the left button runs the double-click handler and no press.
    m_map->SetMode(CPlainMap::MODE_MANAGE_OBJECTS);
    // Point (20, 20) lies on object 1 alone, and the double click there must end in one style
    // call.
    QTest::mouseDClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    EXPECT_EQ(m_gesture->Count("OnObjectStyle"), 1);
}

}  // namespace
