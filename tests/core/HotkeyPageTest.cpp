// The hot-key page: commands of a domain's table (ids from 128, handlers only), shortcuts of
// vanished commands dropped, the key field's captured combinations, the shortcut editor, and a
// shortcut stored as a virtual key that the menus show.
#include "core/plugins/PluginInfo2.h"
#include "core/settings/GisSettings.h"
#include "core/ui/pages/SettingsDialogPageGisHotkeys.h"
#include "foundation/ui/KeyboardShortcuts.h"
#include "platform/ui/Commands.h"
#include "platform/ui/Keys.h"
#include "platform/ui/Menu.h"

#include "SettingsPagesTestUtil.h"

#include "foundation/resource/GRString.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

using namespace Qt::StringLiterals;
using pagestest::PagesFixture;
using CHotkeyControl = CSettingsDialogPageGisHotkeys::CHotkeyControl;

namespace {

// Handlers for the command tables. Their bodies are empty because the page reads the entries and
// does not run the commands; the three signatures fit a single command, a command range and a menu
// update.
struct MapCommands : plat::CCmdTarget {
    void a() {}
    void r(UINT) {}
    void u(plat::CCmdUI*) {}
};

// The table is static because the page class is given its address and keeps it between calls. It
// is built on the first call, and the inner variable hides the outer one while the entries are
// added.
const plat::CommandTable& mapTable()
{
    static plat::CommandTable t = [] {
        plat::CommandTable t;
        t.On<MapCommands>(40001, &MapCommands::a);
        t.OnRange<MapCommands>(40010, 40012, &MapCommands::r);
        t.On<MapCommands>(100, &MapCommands::a);          // below 128: not listed
        t.OnUpdate<MapCommands>(40050, &MapCommands::u);  // no handler: not a command
        return t;
    }();
    return t;
}

const plat::CommandTable& mainTable()
{
    static plat::CommandTable t = [] {
        plat::CommandTable t;
        t.On<MapCommands>(57600, &MapCommands::a);
        return t;
    }();
    return t;
}

// Turns a braced list into the array type of the settings, so that tests can assign and compare
// whole shortcut tables.
CKeyboardShortcutArray keys(std::initializer_list<SKeyboardShortcut> list)
{
    CKeyboardShortcutArray a;
    a.assign(list.begin(), list.end());
    return a;
}

struct HotkeyPage : PagesFixture {
    // Owned by the fixture, while the dialog's working data holds just a pointer to it. Tests
    // therefore see the page's changes here directly.
    CGisSettings engine;
    void SetUp() override
    {
        PagesFixture::SetUp();
        // The tables are static pointers shared by all pages, so they are set anew for each test
        // and the map table is cleared in TearDown.
        CSettingsDialogPageGisHotkeys::SetMapCommandTable(&mapTable());
        // The browser domain without a table (the attribute table installs its own).
        CSettingsDialogPageGisHotkeys::SetBrowserCommandTable(nullptr);
        // One shortcut for each fate: 40001 is listed, 50000 is in no table entry and gets
        // dropped, and 100 is kept without being listed.
        engine.m_mapShortcuts = keys({{'S', 0, 40001}, {'Q', 2, 50000}, {'Z', 0, 100}});
        work()->m_pGisSettings = &engine;
    }
    void TearDown() override
    {
        CSettingsDialogPageGisHotkeys::SetMapCommandTable(nullptr);
        PagesFixture::TearDown();
    }
    static QStringList column(QTreeWidget* l, int c)
    {
        QStringList out;
        for (int i = 0; i < l->topLevelItemCount(); ++i) out << l->topLevelItem(i)->text(c);
        return out;
    }
    // Looks for the command number as text in column 1 and returns null when no row has it.
    static QTreeWidgetItem* rowOf(QTreeWidget* l, const QString& id)
    {
        for (int i = 0; i < l->topLevelItemCount(); ++i)
            if (l->topLevelItem(i)->text(1) == id) return l->topLevelItem(i);
        return nullptr;
    }
};

TEST_F(HotkeyPage, DomainCommandsAndCleanedShortcuts)
{
    auto page = open<CSettingsDialogPageGisHotkeys>();
    auto* combo = ctl<QComboBox>(*page, 11304);
    EXPECT_EQ(combo->count(), 2) << "no main program block: map and browser only";
    auto* l = ctl<QTreeWidget>(*page, 11305);
    // The range entry is spread into single commands, 40010 to 40012. Commands 100 and 40050 stay
    // out.
    EXPECT_EQ(column(l, 1), (QStringList{u"40001"_s, u"40010"_s, u"40011"_s, u"40012"_s}));
    EXPECT_EQ(rowOf(l, u"40001"_s)->text(2), HotkeyToString(0, 'S'));
    // 50000 is in no command entry; 100 is, though it is not listed.
    EXPECT_EQ(engine.m_mapShortcuts, keys({{'S', 0, 40001}, {'Z', 0, 100}}));

    // The browser domain has no table here: an empty list, its shortcuts untouched.
    engine.m_browserShortcuts = keys({{'B', 0, 12345}});
    combo->setCurrentIndex(1);
    // The handler of the selection change is called directly after the index is set, and it
    // refills the list for the new domain.
    page->OnTargetChange();
    EXPECT_EQ(l->topLevelItemCount(), 0);
    // Without a table there is nothing to tell a vanished command from a living one, so the
    // cleaning must leave these shortcuts alone.
    EXPECT_EQ(engine.m_browserShortcuts.size(), 1u);

    CKeyboardShortcutArray mainKeys = keys({{'N', 2, 57600}});
    SMainFrameSettings main;
    main.m_pShortcuts = &mainKeys;
    main.m_pCommandTable = &mainTable();
    work()->m_pMainFrameSettings = &main;
    // The domain list is rebuilt here, so the main program's block has to be in place before the
    // call.
    page->OnPluginsChange();
    EXPECT_EQ(combo->count(), 3);
    combo->setCurrentIndex(2);
    page->OnTargetChange();
    EXPECT_EQ(column(l, 2), QStringList{HotkeyToString(2, 'N')});
    // The block is a local declared after the page, so it dies before the page does. The pointer
    // is cleared to keep the page from reaching a dead object.
    work()->m_pMainFrameSettings = nullptr;
}

TEST_F(HotkeyPage, LoadedPluginDomainListsItsOwnTable)
{
    CGisError* error = nullptr;
    CPluginInfo2* plugin = gis->PluginLoad(QStringLiteral(VELTA_BUILD_DIR "/tests/plugins/TestPlugin.so"), &error, nullptr);
    ASSERT_NE(plugin, nullptr);
    // Command 101 exists in the plug-in's table and 999 does not, so the cleaning should remove
    // just the second one.
    plugin->GetHotKeys()->assign({{'K', 2, 101}, {'L', 2, 999}});
    auto page = open<CSettingsDialogPageGisHotkeys>();
    auto* combo = ctl<QComboBox>(*page, 11304);
    EXPECT_EQ(combo->count(), 2) << "plug-ins only when the dialog shows them";
    // Setting the flag does not change the list by itself; the call below rebuilds it with the
    // plug-in domain added.
    work()->m_bShowPlugins = true;
    page->OnPluginsChange();
    ASSERT_EQ(combo->count(), 3);
    EXPECT_EQ(combo->itemText(2), u"Модуль: Test plug-in");
    EXPECT_EQ(combo->itemData(2).toULongLong(), 0u);
    combo->setCurrentIndex(2);
    page->OnTargetChange();
    // Its commands (100 to 102, 110) are all below 128; 999 is none of them.
    EXPECT_EQ(ctl<QTreeWidget>(*page, 11305)->topLevelItemCount(), 0);
    // A command below 128 is hidden from the list but still counts as known, so its shortcut
    // survives.
    EXPECT_EQ(*plugin->GetHotKeys(), keys({{'K', 2, 101}}));
    // The page refers to the plug-in's shortcuts and commands, so it is destroyed before the
    // plug-ins are shut down.
    page.reset();
    gis->PluginShutdown();
}

TEST_F(HotkeyPage, KeyFieldCapturesCombinations)
{
    QWidget parent;
    CHotkeyControl field(&parent);
    struct Step {
        QEvent::Type type;
        int key;
        Qt::KeyboardModifiers mods;
        uint32_t vk, modifiers;
    };
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    // The steps run in order on one field, so a step starts from the state the previous one left.
    // Modifier bits are 1 for Shift, 2 for Control and 4 for Alt: Ctrl+Shift+F5 gives key 116 and
    // 2 + 1 = 3. For a modifier key the event's own key decides: Control pressed with no modifiers
    // reported gives 2, and released with Control still reported gives 0.
    const Step steps[] = {
        {QEvent::KeyPress, Qt::Key_Control, none, 0, 2},  // held modifiers shown alone
        {QEvent::KeyRelease, Qt::Key_Control, Qt::ControlModifier, 0, 0},  // and cleared on release
        {QEvent::KeyPress, Qt::Key_F5, Qt::ControlModifier | Qt::ShiftModifier, 116, 3},
        {QEvent::KeyRelease, Qt::Key_F5, Qt::ControlModifier | Qt::ShiftModifier, 116, 3},  // a key stays
        {QEvent::KeyPress, Qt::Key_Delete, none, 0, 0},  // Delete clears a field holding a key
        {QEvent::KeyPress, Qt::Key_Delete, none, plat::VK_DELETE, 8},  // in an empty field it is the key
        {QEvent::KeyPress, Qt::Key_Backspace, none, 0, 0},
        {QEvent::KeyPress, Qt::Key_Delete, Qt::KeypadModifier, plat::VK_DELETE, 0},  // number-pad Delete
        {QEvent::KeyPress, Qt::Key_F4, Qt::AltModifier, 115, 4},
        {QEvent::KeyPress, Qt::Key_Exclam, Qt::ShiftModifier, '1', 1},
    };
    for (const Step& s : steps) {
        QKeyEvent e(s.type, s.key, s.mods);
        field.ProcessKeyEvent(&e);
        // 99 is no expected value in the table, so an output that is left unwritten makes the
        // check fail.
        uint32_t vk = 99, mods = 99;
        field.GetHotKey(vk, mods);
        EXPECT_EQ(vk, s.vk) << s.key;
        EXPECT_EQ(mods, s.modifiers) << s.key;
    }
    // The packed form has the key in the low byte and the modifiers in the high one: '1' is 49 and
    // Shift is 1, so 49 + 256 = 305.
    EXPECT_EQ(field.GetHotKey(), uint16_t(('1') | (1 << 8)));
}

TEST_F(HotkeyPage, FocusedKeyFieldTakesEveryKeyOfTheApplication)
{
    QWidget window;
    auto* other = new QPushButton(&window);
    auto* field = new CHotkeyControl(&window);
    window.show();
    QApplication::setActiveWindow(&window);
    field->setFocus();
    // Focus changes arrive as events, so the loop must run before the field owns the keyboard.
    uitest::Spin(20);
    ASSERT_EQ(CHotkeyControl::GetKeyboardOwner(), field);
    bool clicked = false;
    QObject::connect(other, &QPushButton::clicked, [&] { clicked = true; });
    // Both key clicks are sent to other widgets, the button and the window, to prove that the
    // field takes them before their receivers do.
    QTest::keyClick(other, Qt::Key_Space);
    QTest::keyClick(&window, Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_FALSE(clicked) << "the key went to the button";
    uint32_t vk = 0, mods = 0;
    field->GetHotKey(vk, mods);
    EXPECT_EQ(vk, uint32_t(plat::VK_TAB));
    // The 1 is Shift, from the Shift+Tab click that replaced the Space entered before it.
    EXPECT_EQ(mods, 1u);
    EXPECT_TRUE(field->hasFocus()) << "Tab did not move the focus";
    other->setFocus();
    uitest::Spin(20);
    EXPECT_EQ(CHotkeyControl::GetKeyboardOwner(), nullptr);
    // The same click as before now reaches the button, which shows that the capture ends with the
    // focus.
    QTest::keyClick(other, Qt::Key_Space);
    EXPECT_TRUE(clicked);
}

TEST_F(HotkeyPage, ShortcutAssignedInTheEditorIsStoredAndShownInMenus)
{
    auto page = open<CSettingsDialogPageGisHotkeys>();
    auto* l = ctl<QTreeWidget>(*page, 11305);
    QTreeWidgetItem* row = rowOf(l, u"40011"_s);
    ASSERT_NE(row, nullptr);
    // The double-click handler is called without a position and edits the selected row, so the
    // selection has to come first.
    row->setSelected(true);

    QStringList rowsSeen;
    bool deleteOnNewRow = true;
    // Registered before the editor opens, because the call that opens it does not return until the
    // dialog is closed.
    uitest::OnModal([&](QWidget* w) {
        auto* list = uitest::Ctl<QTreeWidget>(w, 11308);
        auto* field = uitest::Ctl<CHotkeyControl>(w, 11309);
        ASSERT_TRUE(list && field);
        EXPECT_EQ(uitest::Ctl<QLabel>(w, 11306)->text(), u"40011");
        EXPECT_FALSE(field->isEnabled()) << "nothing selected";
        // The command has no shortcut yet, so the single row is the one for a new shortcut.
        ASSERT_EQ(list->topLevelItemCount(), 1);
        list->topLevelItem(0)->setSelected(true);
        EXPECT_TRUE(field->isEnabled());
        // Read while the new-shortcut row is selected and before a key is entered; that row has
        // nothing to delete, so the button must be disabled.
        deleteOnNewRow = uitest::Ctl<QPushButton>(w, 11111)->isEnabled();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_F5, Qt::ControlModifier | Qt::ShiftModifier);
        field->ProcessKeyEvent(&press);
        // Entering the key turns the new row into a shortcut at once, and another new row appears
        // below it.
        rowsSeen = column(list, 0);
        // Button 1 accepts the changes and button 2 cancels them.
        uitest::Ctl<QPushButton>(w, 1)->click();
    });
    page->OnListDblClick();
    EXPECT_FALSE(deleteOnNewRow);
    ASSERT_EQ(rowsSeen.size(), 2) << "a fresh new-shortcut row follows";
    EXPECT_EQ(rowsSeen[0], HotkeyToString(3, 116));
    EXPECT_EQ(rowsSeen[1], CGRString(10261u));
    EXPECT_EQ(row->text(2), HotkeyToString(3, 116));
    ASSERT_EQ(engine.m_mapShortcuts.size(), 3u) << "the empty new row stores nothing";
    // Opening the page had dropped 50000 and left two shortcuts, so this one comes third, at the
    // end: key 116 (F5), modifiers 3 (Ctrl+Shift), command 40011.
    EXPECT_EQ(engine.m_mapShortcuts.back(), (SKeyboardShortcut{116, 3, 40011}));

    plat::CMenu menu;
    menu.AppendMenu(plat::MF_STRING, 40011, u"Команда"_s);
    // The shortcut text is put after a tab character, which menus use to set it apart in a column
    // of its own.
    engine.m_mapShortcuts.ProcessMenu(&menu);
    EXPECT_EQ(menu.GetMenuString(40011, plat::MF_BYCOMMAND), u"Команда\t"_s + HotkeyToString(3, 116));

    // Editing again and deleting the shortcut; Cancel would keep the list.
    uitest::OnModal([&](QWidget* w) {
        auto* list = uitest::Ctl<QTreeWidget>(w, 11308);
        list->topLevelItem(0)->setSelected(true);
        uitest::Ctl<QPushButton>(w, 11111)->click();
        uitest::Ctl<QPushButton>(w, 2)->click();
    });
    page->OnListDblClick();
    // The editor works on its own copy: the shortcut was deleted in the dialog, but cancelling
    // leaves the stored three as they were.
    EXPECT_EQ(engine.m_mapShortcuts.size(), 3u);
    uitest::OnModal([&](QWidget* w) {
        auto* list = uitest::Ctl<QTreeWidget>(w, 11308);
        list->topLevelItem(0)->setSelected(true);
        uitest::Ctl<QPushButton>(w, 11111)->click();
        // Just the row for a new shortcut remains after the deletion.
        EXPECT_EQ(list->topLevelItemCount(), 1);
        uitest::Ctl<QPushButton>(w, 1)->click();
    });
    page->OnListDblClick();
    EXPECT_EQ(engine.m_mapShortcuts.size(), 2u);
    EXPECT_TRUE(row->text(2).isEmpty());
}

}  // namespace
