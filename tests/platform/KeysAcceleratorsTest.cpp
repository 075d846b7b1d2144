// The virtual-key table both ways, key names, and the accelerator table.
#include "platform/ui/Accelerators.h"
#include "platform/ui/Keys.h"

#include <QLineEdit>
#include <QMainWindow>
#include <QShortcut>
#include <QTest>
#include <set>
#include <gtest/gtest.h>

using namespace plat;

TEST(VirtualKeys, TableBothWays)
{
    struct Case {
        DWORD vk;
        DWORD mods;
        QKeyCombination qt;
    } cases[] = {
        {'A', HOTKEYF_CONTROL, Qt::ControlModifier | Qt::Key_A},
        {'7', HOTKEYF_SHIFT | HOTKEYF_ALT, Qt::ShiftModifier | Qt::AltModifier | Qt::Key_7},
        {VK_F1 + 4, 0, QKeyCombination(Qt::Key_F5)},
        {VK_F1 + 23, HOTKEYF_CONTROL, Qt::ControlModifier | Qt::Key_F24},
        {VK_DELETE, HOTKEYF_EXT, QKeyCombination(Qt::Key_Delete)},
        {VK_PRIOR, HOTKEYF_CONTROL | HOTKEYF_EXT, Qt::ControlModifier | Qt::Key_PageUp},
        {VK_NUMPAD0 + 3, 0, Qt::KeypadModifier | Qt::Key_3},
        {VK_ADD, HOTKEYF_CONTROL, Qt::ControlModifier | Qt::KeypadModifier | Qt::Key_Plus},
        {VK_OEM_PLUS, HOTKEYF_CONTROL, Qt::ControlModifier | Qt::Key_Equal},
        {VK_OEM_4, 0, QKeyCombination(Qt::Key_BracketLeft)},
        {VK_RETURN, 0, QKeyCombination(Qt::Key_Return)},
        {VK_SPACE, HOTKEYF_ALT, Qt::AltModifier | Qt::Key_Space},
    };
    for (const Case& c : cases) {
        DWORD vk = 0, mods = 0;
        ASSERT_TRUE(ShortcutFromKeyCombination(c.qt, vk, mods)) << c.vk;
        EXPECT_EQ(vk, c.vk);
        EXPECT_EQ(mods, c.mods) << c.vk;
        const QKeySequence seq = KeySequenceFromShortcut(c.vk, c.mods);
        ASSERT_EQ(seq.count(), 1);
        // The stored form loses nothing the key sequence needs (the extended bit is not a key).
        const QKeyCombination back = seq[0];
        EXPECT_EQ(back.key(), c.qt.key()) << c.vk;
        EXPECT_EQ(back.keyboardModifiers(), c.qt.keyboardModifiers()) << c.vk;
    }
    // Shifted symbols are stored as their key with Shift; keys without a code are refused.
    DWORD vk = 0, mods = 0;
    ASSERT_TRUE(ShortcutFromKeyCombination(Qt::ShiftModifier | Qt::Key_Exclam, vk, mods));
    EXPECT_EQ(vk, DWORD('1'));
    EXPECT_EQ(mods, HOTKEYF_SHIFT);
    EXPECT_FALSE(ShortcutFromKeyCombination(QKeyCombination(Qt::Key_Launch0), vk, mods));
    EXPECT_TRUE(KeySequenceFromShortcut(0xE8, 0).isEmpty());
}

TEST(VirtualKeys, NamesFollowScanCodeAndExtendedFlag)
{
    struct Case {
        DWORD vk;
        bool ext;
        const char* name;
    } cases[] = {
        {'A', false, "A"},        {VK_F12, false, "F12"},       {VK_PRIOR, true, "Page Up"},
        {VK_PRIOR, false, "Num 9"}, {VK_DELETE, true, "Delete"}, {VK_DELETE, false, "Num Del"},
        {VK_RETURN, false, "Enter"}, {VK_SPACE, false, "Space"}, {VK_OEM_COMMA, false, ","},
        {VK_ESCAPE, false, "Esc"},  {VK_DIVIDE, true, "Num /"},  {VK_MULTIPLY, false, "Num *"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetKeyNameText(MapVirtualKeyToScanCode(c.vk), c.ext), QString::fromLatin1(c.name)) << c.vk;
    EXPECT_EQ(MapVirtualKeyToScanCode(0xE8), 0u);
    EXPECT_TRUE(GetKeyNameText(0, false).isEmpty());
}

TEST(Accelerators, OneShortcutPerSequenceFirstEnabledEntryRuns)
{
    QMainWindow win;
    auto* edit = new QLineEdit(&win);
    win.setCentralWidget(edit);
    std::vector<UINT> ran;
    std::set<UINT> disabled{7001};
    CAcceleratorTable table(
        &win, [&](UINT c) { ran.push_back(c); return true; }, [&](UINT c) { return !disabled.count(c); });
    table.SetEntries({
        {'Z', HOTKEYF_CONTROL, 7001},  // same key twice: one QShortcut, entries in order
        {'Z', HOTKEYF_CONTROL, 7002},
        {VK_F1 + 1, 0, 7003},
        {'Q', 0, 7004},
        {0xE8, 0, 7005},  // no Qt key: left out
    });
    EXPECT_EQ(table.ShortcutCount(), 3);
    EXPECT_EQ(win.findChildren<QShortcut*>().size(), 3);

    win.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&win));
    edit->setFocus();
    QApplication::processEvents();
    // Ctrl+Z reaches the table even though the line edit claims it for undo.
    QTest::keyClick(edit, Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_F2);
    // A plain letter stays in the field.
    QTest::keyClick(edit, Qt::Key_Q);
    EXPECT_EQ(ran, (std::vector<UINT>{7002, 7003}));
    EXPECT_EQ(edit->text(), u"q"_qs);

    disabled.insert(7002);
    EXPECT_FALSE(table.Activate(QKeySequence(Qt::ControlModifier | Qt::Key_Z)));
    // Outside an edit field a plain key is an accelerator too.
    win.setFocus();
    edit->clearFocus();
    QTest::keyClick(&win, Qt::Key_Q);
    EXPECT_EQ(ran.back(), 7004u);
}
