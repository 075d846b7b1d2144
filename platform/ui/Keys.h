// Windows virtual-key codes kept in stored shortcuts, and the two-way table to Qt keys.
#pragma once
#include "platform/win/WinTypes.h"

#include <QKeySequence>
#include <QString>

namespace plat {

// Modifier bits of stored shortcuts.
constexpr DWORD HOTKEYF_SHIFT = 0x01;
constexpr DWORD HOTKEYF_CONTROL = 0x02;
constexpr DWORD HOTKEYF_ALT = 0x04;
constexpr DWORD HOTKEYF_EXT = 0x08;

enum : DWORD {
    VK_BACK = 0x08, VK_TAB = 0x09, VK_CLEAR = 0x0C, VK_RETURN = 0x0D, VK_SHIFT = 0x10, VK_CONTROL = 0x11,
    VK_MENU = 0x12, VK_PAUSE = 0x13, VK_CAPITAL = 0x14, VK_ESCAPE = 0x1B, VK_SPACE = 0x20, VK_PRIOR = 0x21,
    VK_NEXT = 0x22, VK_END = 0x23, VK_HOME = 0x24, VK_LEFT = 0x25, VK_UP = 0x26, VK_RIGHT = 0x27,
    VK_DOWN = 0x28, VK_SNAPSHOT = 0x2C, VK_INSERT = 0x2D, VK_DELETE = 0x2E, VK_LWIN = 0x5B, VK_RWIN = 0x5C,
    VK_APPS = 0x5D, VK_NUMPAD0 = 0x60, VK_NUMPAD9 = 0x69, VK_MULTIPLY = 0x6A, VK_ADD = 0x6B,
    VK_SEPARATOR = 0x6C, VK_SUBTRACT = 0x6D, VK_DECIMAL = 0x6E, VK_DIVIDE = 0x6F, VK_F1 = 0x70,
    VK_F12 = 0x7B, VK_F24 = 0x87, VK_NUMLOCK = 0x90, VK_SCROLL = 0x91, VK_LSHIFT = 0xA0, VK_RSHIFT = 0xA1,
    VK_LCONTROL = 0xA2, VK_RCONTROL = 0xA3, VK_LMENU = 0xA4, VK_RMENU = 0xA5, VK_OEM_1 = 0xBA,
    VK_OEM_PLUS = 0xBB, VK_OEM_COMMA = 0xBC, VK_OEM_MINUS = 0xBD, VK_OEM_PERIOD = 0xBE, VK_OEM_2 = 0xBF,
    VK_OEM_3 = 0xC0, VK_OEM_4 = 0xDB, VK_OEM_5 = 0xDC, VK_OEM_6 = 0xDD, VK_OEM_7 = 0xDE, VK_OEM_102 = 0xE2,
};

// The scan code of a virtual key on the US layout (MapVirtualKey), 0 when it has none.
UINT MapVirtualKeyToScanCode(DWORD vk);
// The name the system keyboard layout gives a scan code (GetKeyNameText); empty when none.
QString GetKeyNameText(UINT scanCode, bool extended);

// Qt key (with Qt::KeypadModifier for the number pad) of a virtual key; 0 when none.
int QtKeyFromVirtualKey(DWORD vk);
// Virtual key and the extended flag of a Qt key; false when the key has no virtual key.
bool VirtualKeyFromQtKey(int qtKey, Qt::KeyboardModifiers mods, DWORD& vk, bool& extended);

// A stored shortcut as a Qt key sequence (empty when the key is unknown).
QKeySequence KeySequenceFromShortcut(DWORD vk, DWORD modifiers);
// A Qt key combination as a stored shortcut (modifiers in HOTKEYF_ bits); false when unknown.
bool ShortcutFromKeyCombination(QKeyCombination key, DWORD& vk, DWORD& modifiers);

}  // namespace plat
