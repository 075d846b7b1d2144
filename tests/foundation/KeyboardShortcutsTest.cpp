// Shortcut texts and the menu functions.
#include "foundation/resource/ResourceModule.h"
#include "foundation/ui/KeyboardShortcuts.h"
#include "foundation/xml/XmlNode.h"
#include "platform/ui/Keys.h"

#include <gtest/gtest.h>

using namespace plat;

namespace {
// Id 702 exists but is empty, which tests a different case from an id that is not in the table.
const res::StringEntry kStrings[] = {{700, u"Открыть"}, {701, u"Экспорт"}, {702, u""}};
const res::ResourceTables kTables{res::kResourceMagic, sizeof(res::ResourceTables), kStrings, 3, nullptr, 0, nullptr, 0, nullptr, 0};

// Menu functions look up texts in the default module. It is set before each test and cleared
// afterwards, because the module is a member and dies with the fixture.
struct WithStrings : ::testing::Test {
    CResourceModule module{&kTables};
    void SetUp() override { CResourceModule::SetDefault(&module); }
    void TearDown() override { CResourceModule::SetDefault(nullptr); }
};
}  // namespace

TEST(HotkeyText, ModifiersInOrderAndKeyNames)
{
    struct Case {
        // The modifier bits are 1 for Shift, 2 for Ctrl, 4 for Alt and 8 for an extended key. The
        // text has the fixed order Ctrl, Shift, Alt, so 7 gives all three. A key of 0 leaves just
        // the prefix, and a key without a name becomes # and two hex digits.
        uint32_t mods, vk;
        const char* text;
    } cases[] = {
        {7, 'S', "Ctrl-Shift-Alt-S"},
        {7, 0, "Ctrl-Shift-Alt-"},
        {2, 0, "Ctrl-"},
        {0, 0xE8, "#E8"},
        {4, 0x07, "Alt-#07"},
        {2 | 8, VK_NEXT, "Ctrl-Page Down"},
        {0, VK_NEXT, "Num 3"},  // without the extended bit the key is the number pad's
        {1, VK_F1 + 10, "Shift-F11"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HotkeyToString(c.mods, c.vk), QString::fromLatin1(c.text));
}

using ShortcutMenus = WithStrings;

TEST_F(ShortcutMenus, CommandTextsAndMenuItems)
{
    CKeyboardShortcutArray keys;
    keys.push_back({'O', 2, 57601});
    // A second shortcut for the same command; both appear in the menu text, in the order of the
    // array.
    keys.push_back({VK_F1 + 2, 0, 57601});
    keys.push_back({'E', 2, 5006});

    QString text = u"Открыть"_qs;
    EXPECT_TRUE(keys.ProcessCommand(text, 57601));
    EXPECT_EQ(text, u"Открыть\tCtrl-O, F3"_qs);
    QString none = u"Без клавиш"_qs;
    // Without a shortcut for the command the text stays untouched and the result is false.
    EXPECT_FALSE(keys.ProcessCommand(none, 4242));
    EXPECT_EQ(none, u"Без клавиш"_qs);

    CMenu menu;
    keys.AddMenuItem(&menu, 0, 700, 57601, true, false);
    keys.AddMenuItem(&menu, 1, 702, 57602, true, false);  // empty string: nothing
    keys.AddMenuItem(&menu, 1, 999, 57603, true, false);  // missing string: nothing
    // The two skipped items took up no place, so position 1 is still free.
    CMenu* sub = CKeyboardShortcutArray::AddSubmenu(&menu, 1, 701);
    // Unlike an item, a submenu is added even when its string is missing, under the name ###.
    CMenu* unnamed = CKeyboardShortcutArray::AddSubmenu(&menu, 2, 4242);
    ASSERT_TRUE(sub && unnamed);
    CKeyboardShortcutArray::AddMenuSeparator(sub, 0);
    keys.AddMenuItem(sub, 1, 701, 5006, false, true);
    // One item and two submenus.
    ASSERT_EQ(menu.GetMenuItemCount(), 3);
    EXPECT_EQ(menu.GetMenuString(0, MF_BYPOSITION), u"Открыть\tCtrl-O, F3"_qs);
    EXPECT_EQ(menu.GetMenuString(2, MF_BYPOSITION), u"###"_qs);
    EXPECT_EQ(sub->GetMenuString(5006, MF_BYCOMMAND), u"Экспорт\tCtrl-E"_qs);
    EXPECT_EQ(sub->GetMenuState(5006, MF_BYCOMMAND), UINT(MF_GRAYED | MF_CHECKED));

    // A second-level item is found and changed; an unknown id is not.
    CMenu* deeper = CKeyboardShortcutArray::AddSubmenu(sub, 2, 701);
    deeper->AppendMenu(MF_STRING, 9000, u"Глубоко"_qs);
    EXPECT_TRUE(CKeyboardShortcutArray::SetMenuItemState(&menu, 9000, false, true));
    EXPECT_EQ(menu.GetMenuState(9000, MF_BYCOMMAND), UINT(MF_GRAYED | MF_CHECKED));
    EXPECT_FALSE(CKeyboardShortcutArray::SetMenuItemState(&menu, 9001, true, false));
    int pos = -1;
    // Returns the menu that directly holds the item, and the position counts within that menu, not
    // from the top.
    EXPECT_EQ(CKeyboardShortcutArray::FindMenuItem(&menu, 9000, &pos), deeper);
    EXPECT_EQ(pos, 0);
    EXPECT_EQ(CKeyboardShortcutArray::FindMenuItem(&menu, 9001, &pos), nullptr);

    // ProcessMenu appends to every command item, recursing; items without keys stay as they are.
    CMenu plain;
    plain.AppendMenu(MF_STRING, 57601, u"Открыть"_qs);
    plain.AppendMenu(MF_SEPARATOR);
    plain.AppendPopup(u"Ещё"_qs)->AppendMenu(MF_STRING, 5006, u"Экспорт"_qs);
    plain.AppendMenu(MF_STRING, 1, u"Другое"_qs);
    keys.ProcessMenu(&plain);
    EXPECT_EQ(plain.GetMenuString(57601, MF_BYCOMMAND), u"Открыть\tCtrl-O, F3"_qs);
    EXPECT_EQ(plain.GetMenuString(5006, MF_BYCOMMAND), u"Экспорт\tCtrl-E"_qs);
    EXPECT_EQ(plain.GetMenuString(1, MF_BYCOMMAND), u"Другое"_qs);

    // CopyMenu copies the tree deeply; EmptyMenu clears.
    CMenu target;
    CKeyboardShortcutArray::CopyMenu(&menu, &target);
    EXPECT_EQ(target.GetMenuItemCount(), 3);
    EXPECT_EQ(target.GetMenuState(9000, MF_BYCOMMAND), UINT(MF_GRAYED | MF_CHECKED));
    // Changing the copy at its deepest level shows that the nested menus are not shared with the
    // source.
    target.SetMenuString(9000, MF_BYCOMMAND, u"x"_qs);
    EXPECT_EQ(menu.GetMenuString(9000, MF_BYCOMMAND), u"Глубоко"_qs);
    CKeyboardShortcutArray::EmptyMenu(&target);
    EXPECT_EQ(target.GetMenuItemCount(), 0);
}

TEST(ShortcutXml, RoundTripAndExactChildNames)
{
    CKeyboardShortcutArray keys;
    keys.push_back({'O', 2, 57601});
    // The command is above 2147483647, the largest signed 32-bit value, so export and import must
    // both treat it as unsigned.
    keys.push_back({VK_NEXT, 2 | 8, 4000000000u});
    _tagXMLNode node;
    node.m_name = u"MapShortcuts"_qs;
    keys.ExportAsXML(&node);
    ASSERT_EQ(node.GetChildCount(), 2);
    EXPECT_EQ(*node.GetChild(1)->GetAttrValue(u"command"), u"4000000000"_qs);
    // Key codes are stored as decimal numbers; 'O' is 79.
    EXPECT_EQ(*node.GetChild(0)->GetAttrValue(u"virtualKey"), u"79"_qs);

    node.AppendChild(u"shortcut"_qs)->AppendAttr(u"command"_qs, u"1"_qs);  // wrong case: skipped
    node.AppendChild(u"Shortcut"_qs)->AppendAttr(u"command"_qs, u"5"_qs);  // missing attributes: 0
    CKeyboardShortcutArray back;
    // Import replaces the list, so this entry must vanish: two exported shortcuts and the one with
    // missing attributes make three.
    back.push_back({1, 1, 1});
    back.ImportFromXML(&node);
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[0], keys[0]);
    EXPECT_EQ(back[1], keys[1]);
    EXPECT_EQ(back[2], (SKeyboardShortcut{0, 0, 5}));
    // A null node leaves the list as it is instead of clearing it.
    back.ImportFromXML(nullptr);
    EXPECT_EQ(back.size(), 3u);
}
