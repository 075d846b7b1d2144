// Keyboard shortcuts of commands (virtual key, modifiers, command id), their texts, and the
// menu functions that build menus from resource strings with those texts after a tab.
#pragma once
#include "platform/ui/Menu.h"

#include <QString>
#include <cstdint>
#include <vector>

struct _tagXMLNode;

struct SKeyboardShortcut {
    uint32_t m_virtualKey = 0;
    uint32_t m_modifiers = 0;  // 1 Shift, 2 Ctrl, 4 Alt, 8 extended key
    uint32_t m_command = 0;
    bool operator==(const SKeyboardShortcut&) const = default;

    // Attributes "virtualKey", "modifiers", "command" (unsigned decimal); a null element
    // leaves the record unchanged, missing attributes read 0.
    void ExportAsXML(_tagXMLNode* element) const;
    void ImportFromXML(const _tagXMLNode* element);
};

// Text of a shortcut: "Ctrl-", "Shift-", "Alt-" and the key's name ("#%02X" when it has none).
QString HotkeyToString(uint32_t modifiers, uint32_t virtualKey);

class CKeyboardShortcutArray : public std::vector<SKeyboardShortcut> {
public:
    // One "Shortcut" child per record, in order, appended to the node.
    void ExportAsXML(_tagXMLNode* node) const;
    // Null: nothing. Otherwise the array becomes the node's children named exactly "Shortcut".
    void ImportFromXML(const _tagXMLNode* node);

    // Appends the texts of the command's shortcuts (a tab, then ", "-separated); true when any.
    bool ProcessCommand(QString& text, uint32_t command) const;
    // Appends the shortcut texts to every command item of the menu and its submenus.
    void ProcessMenu(plat::CMenu* menu) const;
    // Inserts a command item with the resource string and its shortcut texts (empty string:
    // nothing is inserted).
    void AddMenuItem(plat::CMenu* menu, int position, unsigned stringId, uint32_t command, bool enabled,
                     bool checked) const;

    static void AddMenuSeparator(plat::CMenu* menu, int position);
    // A new empty popup titled with the resource string, "###" when that is empty or missing.
    static plat::CMenu* AddSubmenu(plat::CMenu* menu, int position, unsigned stringId);
    static bool SetMenuItemState(plat::CMenu* menu, uint32_t command, bool enabled, bool checked);
    static plat::CMenu* FindMenuItem(plat::CMenu* menu, uint32_t command, int* position);
    static void EmptyMenu(plat::CMenu* menu);
    static void CopyMenu(const plat::CMenu* source, plat::CMenu* target);
};
