/*
 * Translates keys between Windows virtual keys, scan codes, key names and Qt keys by linear search
 * in constant tables, where the first matching row wins. Digits, letters, number-pad digits and
 * function keys are computed from their ranges before the Qt table is searched. The shortcut
 * functions at the end wrap the two Qt conversions and add the modifier bits. Going to Qt and back
 * is not exact for every key: left and right variants merge into one Qt key, and shifted
 * characters return as their unshifted key.
 */
#include "platform/ui/Keys.h"

using namespace Qt::StringLiterals;

namespace plat {

namespace {

// A null name marks a scan code that has a name only with the extended flag, such as 0x5B, "Left
// Windows".
struct ScanName {
    UINT scan;
    const char* name;
    const char* extendedName;  // null: the same as name
};

// Names of the US English layout as the system gives them.
const ScanName kScanNames[] = {
    {0x01, "Esc", nullptr}, {0x02, "1", nullptr}, {0x03, "2", nullptr}, {0x04, "3", nullptr},
    {0x05, "4", nullptr}, {0x06, "5", nullptr}, {0x07, "6", nullptr}, {0x08, "7", nullptr},
    {0x09, "8", nullptr}, {0x0A, "9", nullptr}, {0x0B, "0", nullptr}, {0x0C, "-", nullptr},
    {0x0D, "=", nullptr}, {0x0E, "Backspace", nullptr}, {0x0F, "Tab", nullptr}, {0x10, "Q", nullptr},
    {0x11, "W", nullptr}, {0x12, "E", nullptr}, {0x13, "R", nullptr}, {0x14, "T", nullptr},
    {0x15, "Y", nullptr}, {0x16, "U", nullptr}, {0x17, "I", nullptr}, {0x18, "O", nullptr},
    {0x19, "P", nullptr}, {0x1A, "[", nullptr}, {0x1B, "]", nullptr}, {0x1C, "Enter", "Num Enter"},
    {0x1D, "Ctrl", "Right Ctrl"}, {0x1E, "A", nullptr}, {0x1F, "S", nullptr}, {0x20, "D", nullptr},
    {0x21, "F", nullptr}, {0x22, "G", nullptr}, {0x23, "H", nullptr}, {0x24, "J", nullptr},
    {0x25, "K", nullptr}, {0x26, "L", nullptr}, {0x27, ";", nullptr}, {0x28, "'", nullptr},
    {0x29, "`", nullptr}, {0x2A, "Shift", nullptr}, {0x2B, "\\", nullptr}, {0x2C, "Z", nullptr},
    {0x2D, "X", nullptr}, {0x2E, "C", nullptr}, {0x2F, "V", nullptr}, {0x30, "B", nullptr},
    {0x31, "N", nullptr}, {0x32, "M", nullptr}, {0x33, ",", nullptr}, {0x34, ".", nullptr},
    {0x35, "/", "Num /"}, {0x36, "Right Shift", nullptr}, {0x37, "Num *", "Prnt Scrn"},
    {0x38, "Alt", "Right Alt"}, {0x39, "Space", nullptr}, {0x3A, "Caps Lock", nullptr},
    {0x3B, "F1", nullptr}, {0x3C, "F2", nullptr}, {0x3D, "F3", nullptr}, {0x3E, "F4", nullptr},
    {0x3F, "F5", nullptr}, {0x40, "F6", nullptr}, {0x41, "F7", nullptr}, {0x42, "F8", nullptr},
    {0x43, "F9", nullptr}, {0x44, "F10", nullptr}, {0x45, "Pause", "Num Lock"},
    {0x46, "Scroll Lock", "Break"}, {0x47, "Num 7", "Home"}, {0x48, "Num 8", "Up"},
    {0x49, "Num 9", "Page Up"}, {0x4A, "Num -", nullptr}, {0x4B, "Num 4", "Left"},
    {0x4C, "Num 5", nullptr}, {0x4D, "Num 6", "Right"}, {0x4E, "Num +", nullptr},
    {0x4F, "Num 1", "End"}, {0x50, "Num 2", "Down"}, {0x51, "Num 3", "Page Down"},
    {0x52, "Num 0", "Insert"}, {0x53, "Num Del", "Delete"}, {0x54, "Sys Req", nullptr},
    {0x56, "\\", nullptr}, {0x57, "F11", nullptr}, {0x58, "F12", nullptr},
    {0x5B, nullptr, "Left Windows"}, {0x5C, nullptr, "Right Windows"}, {0x5D, nullptr, "Application"},
    {0x64, "F13", nullptr}, {0x65, "F14", nullptr}, {0x66, "F15", nullptr}, {0x67, "F16", nullptr},
    {0x68, "F17", nullptr}, {0x69, "F18", nullptr}, {0x6A, "F19", nullptr}, {0x6B, "F20", nullptr},
    {0x6C, "F21", nullptr}, {0x6D, "F22", nullptr}, {0x6E, "F23", nullptr}, {0x76, "F24", nullptr},
};

// Several virtual keys may share a scan code: VK_HOME and number-pad 7 (0x67) both give 0x47. The
// table can therefore be searched only from virtual key to scan code; the extended flag is what
// tells such keys apart.
struct VkScan {
    DWORD vk;
    UINT scan;
};

const VkScan kVkScan[] = {
    {VK_BACK, 0x0E}, {VK_TAB, 0x0F}, {VK_CLEAR, 0x4C}, {VK_RETURN, 0x1C}, {VK_SHIFT, 0x2A},
    {VK_CONTROL, 0x1D}, {VK_MENU, 0x38}, {VK_PAUSE, 0x45}, {VK_CAPITAL, 0x3A}, {VK_ESCAPE, 0x01},
    {VK_SPACE, 0x39}, {VK_PRIOR, 0x49}, {VK_NEXT, 0x51}, {VK_END, 0x4F}, {VK_HOME, 0x47},
    {VK_LEFT, 0x4B}, {VK_UP, 0x48}, {VK_RIGHT, 0x4D}, {VK_DOWN, 0x50}, {VK_SNAPSHOT, 0x54},
    {VK_INSERT, 0x52}, {VK_DELETE, 0x53}, {'0', 0x0B}, {'1', 0x02}, {'2', 0x03}, {'3', 0x04},
    {'4', 0x05}, {'5', 0x06}, {'6', 0x07}, {'7', 0x08}, {'8', 0x09}, {'9', 0x0A}, {'A', 0x1E},
    {'B', 0x30}, {'C', 0x2E}, {'D', 0x20}, {'E', 0x12}, {'F', 0x21}, {'G', 0x22}, {'H', 0x23},
    {'I', 0x17}, {'J', 0x24}, {'K', 0x25}, {'L', 0x26}, {'M', 0x32}, {'N', 0x31}, {'O', 0x18},
    {'P', 0x19}, {'Q', 0x10}, {'R', 0x13}, {'S', 0x1F}, {'T', 0x14}, {'U', 0x16}, {'V', 0x2F},
    {'W', 0x11}, {'X', 0x2D}, {'Y', 0x15}, {'Z', 0x2C}, {VK_LWIN, 0x5B}, {VK_RWIN, 0x5C},
    {VK_APPS, 0x5D}, {0x60, 0x52}, {0x61, 0x4F}, {0x62, 0x50}, {0x63, 0x51}, {0x64, 0x4B},
    {0x65, 0x4C}, {0x66, 0x4D}, {0x67, 0x47}, {0x68, 0x48}, {0x69, 0x49}, {VK_MULTIPLY, 0x37},
    {VK_ADD, 0x4E}, {VK_SUBTRACT, 0x4A}, {VK_DECIMAL, 0x53}, {VK_DIVIDE, 0x35}, {0x70, 0x3B},
    {0x71, 0x3C}, {0x72, 0x3D}, {0x73, 0x3E}, {0x74, 0x3F}, {0x75, 0x40}, {0x76, 0x41},
    {0x77, 0x42}, {0x78, 0x43}, {0x79, 0x44}, {0x7A, 0x57}, {0x7B, 0x58}, {0x7C, 0x64},
    {0x7D, 0x65}, {0x7E, 0x66}, {0x7F, 0x67}, {0x80, 0x68}, {0x81, 0x69}, {0x82, 0x6A},
    {0x83, 0x6B}, {0x84, 0x6C}, {0x85, 0x6D}, {0x86, 0x6E}, {0x87, 0x76}, {VK_NUMLOCK, 0x45},
    {VK_SCROLL, 0x46}, {VK_LSHIFT, 0x2A}, {VK_RSHIFT, 0x36}, {VK_LCONTROL, 0x1D},
    {VK_RCONTROL, 0x1D}, {VK_LMENU, 0x38}, {VK_RMENU, 0x38}, {VK_OEM_1, 0x27}, {VK_OEM_PLUS, 0x0D},
    {VK_OEM_COMMA, 0x33}, {VK_OEM_MINUS, 0x0C}, {VK_OEM_PERIOD, 0x34}, {VK_OEM_2, 0x35},
    {VK_OEM_3, 0x29}, {VK_OEM_4, 0x1A}, {VK_OEM_5, 0x2B}, {VK_OEM_6, 0x1B}, {VK_OEM_7, 0x28},
    {VK_OEM_102, 0x56},
};

// One row serves both directions, so a Qt value that appeared twice would always return the first
// row's virtual key. That is why VK_RWIN and the left and right Shift, Ctrl and Alt codes have no
// rows and are handled in QtKeyFromVirtualKey instead.
struct VkQt {
    DWORD vk;
    int qt;          // Qt::Key, with Qt::KeypadModifier for the number pad
    bool extended;   // the key sends the extended flag on a standard keyboard
};

const VkQt kVkQt[] = {
    {VK_BACK, Qt::Key_Backspace, false}, {VK_TAB, Qt::Key_Tab, false}, {VK_CLEAR, Qt::Key_Clear, false},
    {VK_RETURN, Qt::Key_Return, false}, {VK_SHIFT, Qt::Key_Shift, false}, {VK_CONTROL, Qt::Key_Control, false},
    {VK_MENU, Qt::Key_Alt, false}, {VK_PAUSE, Qt::Key_Pause, false}, {VK_CAPITAL, Qt::Key_CapsLock, false},
    {VK_ESCAPE, Qt::Key_Escape, false}, {VK_SPACE, Qt::Key_Space, false}, {VK_PRIOR, Qt::Key_PageUp, true},
    {VK_NEXT, Qt::Key_PageDown, true}, {VK_END, Qt::Key_End, true}, {VK_HOME, Qt::Key_Home, true},
    {VK_LEFT, Qt::Key_Left, true}, {VK_UP, Qt::Key_Up, true}, {VK_RIGHT, Qt::Key_Right, true},
    {VK_DOWN, Qt::Key_Down, true}, {VK_SNAPSHOT, Qt::Key_Print, true}, {VK_INSERT, Qt::Key_Insert, true},
    {VK_DELETE, Qt::Key_Delete, true}, {VK_LWIN, Qt::Key_Meta, true}, {VK_APPS, Qt::Key_Menu, true},
    {VK_MULTIPLY, int(Qt::Key_Asterisk) | int(Qt::KeypadModifier), false},
    {VK_ADD, int(Qt::Key_Plus) | int(Qt::KeypadModifier), false},
    {VK_SUBTRACT, int(Qt::Key_Minus) | int(Qt::KeypadModifier), false},
    {VK_DECIMAL, int(Qt::Key_Period) | int(Qt::KeypadModifier), false},
    {VK_DIVIDE, int(Qt::Key_Slash) | int(Qt::KeypadModifier), true}, {VK_NUMLOCK, Qt::Key_NumLock, true},
    {VK_SCROLL, Qt::Key_ScrollLock, false}, {VK_OEM_1, Qt::Key_Semicolon, false},
    {VK_OEM_PLUS, Qt::Key_Equal, false}, {VK_OEM_COMMA, Qt::Key_Comma, false},
    {VK_OEM_MINUS, Qt::Key_Minus, false}, {VK_OEM_PERIOD, Qt::Key_Period, false},
    {VK_OEM_2, Qt::Key_Slash, false}, {VK_OEM_3, Qt::Key_QuoteLeft, false},
    {VK_OEM_4, Qt::Key_BracketLeft, false}, {VK_OEM_5, Qt::Key_Backslash, false},
    {VK_OEM_6, Qt::Key_BracketRight, false}, {VK_OEM_7, Qt::Key_Apostrophe, false},
};

// Shifted characters of the US layout, taken back to their unshifted key.
int unshiftedQtKey(int key)
{
    // With Shift held Qt reports the character, while a virtual key names the physical key:
    // Shift+1 arrives as Key_Exclam and must become Key_1, whose code is that of '1'. Keys not
    // listed pass through unchanged.
    switch (key) {
    case Qt::Key_Exclam: return Qt::Key_1;
    case Qt::Key_At: return Qt::Key_2;
    case Qt::Key_NumberSign: return Qt::Key_3;
    case Qt::Key_Dollar: return Qt::Key_4;
    case Qt::Key_Percent: return Qt::Key_5;
    case Qt::Key_AsciiCircum: return Qt::Key_6;
    case Qt::Key_Ampersand: return Qt::Key_7;
    case Qt::Key_Asterisk: return Qt::Key_8;
    case Qt::Key_ParenLeft: return Qt::Key_9;
    case Qt::Key_ParenRight: return Qt::Key_0;
    case Qt::Key_Underscore: return Qt::Key_Minus;
    case Qt::Key_Plus: return Qt::Key_Equal;
    case Qt::Key_Colon: return Qt::Key_Semicolon;
    case Qt::Key_QuoteDbl: return Qt::Key_Apostrophe;
    case Qt::Key_Less: return Qt::Key_Comma;
    case Qt::Key_Greater: return Qt::Key_Period;
    case Qt::Key_Question: return Qt::Key_Slash;
    case Qt::Key_AsciiTilde: return Qt::Key_QuoteLeft;
    case Qt::Key_BraceLeft: return Qt::Key_BracketLeft;
    case Qt::Key_Bar: return Qt::Key_Backslash;
    case Qt::Key_BraceRight: return Qt::Key_BracketRight;
    case Qt::Key_Backtab: return Qt::Key_Tab;
    default: return key;
    }
}

}  // namespace

// Left and right Ctrl both give 0x1D, and likewise both Alt keys give 0x38, so the side is lost
// here; the two Shift keys keep separate codes.
UINT MapVirtualKeyToScanCode(DWORD vk)
{
    for (const VkScan& e : kVkScan)
        if (e.vk == vk)
            return e.scan;
    return 0;
}

// The first row with the scan code decides. For 0x1C the flag selects between "Enter" and "Num
// Enter"; for 0x1E it makes no difference and the name is "A"; 0x5B without the flag gives an
// empty string.
QString GetKeyNameText(UINT scanCode, bool extended)
{
    for (const ScanName& e : kScanNames)
        if (e.scan == scanCode) {
            const char* n = extended && e.extendedName ? e.extendedName : e.name;
            return n ? QString::fromLatin1(n) : QString();
        }
    return QString();
}

// The range tests come first because the table has no rows for those keys. A result of 0 means no
// Qt key, which callers test for.
int QtKeyFromVirtualKey(DWORD vk)
{
    if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z'))
        return int(vk);  // Qt::Key_0.. and Qt::Key_A.. share the codes
    // VK_NUMPAD0 + 7 is 0x67 and becomes Key_7 with the keypad bit, which keeps it apart from the
    // 7 of the main row.
    if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9)
        return int(Qt::Key_0 + (vk - VK_NUMPAD0)) | int(Qt::KeypadModifier);
    // Relies on both sets numbering the function keys without gaps: 0x74 is 4 past VK_F1 and gives
    // Key_F5.
    if (vk >= VK_F1 && vk <= VK_F24)
        return Qt::Key_F1 + int(vk - VK_F1);
    // From here the sided keys fold into one Qt key. The way back yields the general code, or
    // VK_LWIN for Key_Meta.
    if (vk == VK_RWIN)
        return Qt::Key_Meta;
    if (vk == VK_LSHIFT || vk == VK_RSHIFT)
        return Qt::Key_Shift;
    if (vk == VK_LCONTROL || vk == VK_RCONTROL)
        return Qt::Key_Control;
    if (vk == VK_LMENU || vk == VK_RMENU)
        return Qt::Key_Alt;
    for (const VkQt& e : kVkQt)
        if (e.vk == vk)
            return e.qt;
    return 0;
}

// Tries special cases, then ranges, then the table, from the most specific to the least. When it
// returns false, vk is left as it was but extended has been set to false.
bool VirtualKeyFromQtKey(int qtKey, Qt::KeyboardModifiers mods, DWORD& vk, bool& extended)
{
    const bool keypad = mods.testFlag(Qt::KeypadModifier);
    // The caller may pass a combined value; modifier bits left in it would defeat the comparisons
    // below.
    int key = qtKey & ~int(Qt::KeyboardModifierMask);
    // On the number pad * and + are keys of their own. Unshifting them would turn VK_MULTIPLY into
    // '8' and VK_ADD into VK_OEM_PLUS.
    if (!keypad)
        key = unshiftedQtKey(key);
    extended = false;
    // Key_Return, the main Enter, goes through the table and gets the same virtual key with
    // extended false.
    if (key == Qt::Key_Enter) {
        vk = VK_RETURN;
        extended = true;  // the number pad's Enter
        return true;
    }
    // Must precede the general digit test, which would otherwise report number-pad 7 as '7' (0x37)
    // instead of 0x67.
    if (keypad && key >= Qt::Key_0 && key <= Qt::Key_9) {
        vk = VK_NUMPAD0 + DWORD(key - Qt::Key_0);
        return true;
    }
    if ((key >= Qt::Key_0 && key <= Qt::Key_9) || (key >= Qt::Key_A && key <= Qt::Key_Z)) {
        vk = DWORD(key);
        return true;
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24) {
        vk = VK_F1 + DWORD(key - Qt::Key_F1);
        return true;
    }
    // The keypad bit is part of the table's value: Key_Slash with it finds VK_DIVIDE, extended,
    // and without it VK_OEM_2.
    const int wanted = keypad ? (key | int(Qt::KeypadModifier)) : key;
    for (const VkQt& e : kVkQt)
        if (e.qt == wanted) {
            vk = e.vk;
            extended = e.extended;
            return true;
        }
    if (keypad) {
        // Number-pad navigation keys (Num Lock off) carry the keypad flag but no extended bit.
        for (const VkQt& e : kVkQt)
            if (e.qt == key) {
                // The row's own flag is ignored on purpose: Key_Home from the number pad gives
                // VK_HOME with extended false, from the separate navigation block VK_HOME with
                // extended true.
                vk = e.vk;
                extended = false;
                return true;
            }
    }
    return false;
}

// 'S' with HOTKEYF_CONTROL becomes Ctrl+S. HOTKEYF_EXT is not consulted, since the Qt key is
// derived from the virtual key alone.
QKeySequence KeySequenceFromShortcut(DWORD vk, DWORD modifiers)
{
    const int key = QtKeyFromVirtualKey(vk);
    if (!key)
        return QKeySequence();
    int mods = 0;
    if (modifiers & HOTKEYF_SHIFT)
        mods |= Qt::ShiftModifier;
    if (modifiers & HOTKEYF_CONTROL)
        mods |= Qt::ControlModifier;
    if (modifiers & HOTKEYF_ALT)
        mods |= Qt::AltModifier;
    // The key may already carry the keypad bit; the OR keeps it beside the other modifiers, and
    // fromCombined separates them again.
    return QKeySequence(QKeyCombination::fromCombined(key | mods));
}

// Ctrl+Shift+1, reported as Key_Exclam with both modifiers, gives vk '1' and modifiers 0x01 | 0x02
// = 0x03. When the key is unknown, modifiers is not written.
bool ShortcutFromKeyCombination(QKeyCombination key, DWORD& vk, DWORD& modifiers)
{
    bool ext = false;
    if (!VirtualKeyFromQtKey(int(key.key()), key.keyboardModifiers(), vk, ext))
        return false;
    modifiers = 0;
    const Qt::KeyboardModifiers m = key.keyboardModifiers();
    // Qt reports Shift+Tab as Key_Backtab, which the lookup turns into VK_TAB. Shift is set for it
    // even if the modifier is absent, or the shortcut would be stored as plain Tab.
    if (m.testFlag(Qt::ShiftModifier) || key.key() == Qt::Key_Backtab)
        modifiers |= HOTKEYF_SHIFT;
    if (m.testFlag(Qt::ControlModifier))
        modifiers |= HOTKEYF_CONTROL;
    if (m.testFlag(Qt::AltModifier))
        modifiers |= HOTKEYF_ALT;
    // Keeps the difference between keys that share a virtual key, such as the two Enter keys.
    if (ext)
        modifiers |= HOTKEYF_EXT;
    return true;
}

}  // namespace plat
