// Menus as a model: a tree of items (command id, text, MF_ flags, data, images) read from the
// resource module, copied, edited by command id or by position, and rebuilt into Qt menus.
// A text's part after "\t" is the shortcut text shown at the right.
#pragma once
#include "platform/ui/ResourceModule.h"
#include "platform/ui/WinUser.h"

#include <QIcon>
#include <QString>
#include <memory>
#include <vector>

class QMenu;
class QMenuBar;

namespace plat {

class CommandDispatcher;

class CMenu {
public:
    struct Item {
        UINT id = 0;        // command id; 0 for separators and popups
        UINT flags = 0;     // MF_GRAYED, MF_DISABLED, MF_CHECKED, MF_SEPARATOR, MF_POPUP
        QString text;
        uintptr_t data = 0;
        QIcon bitmap, checkedBitmap, uncheckedBitmap;
        std::unique_ptr<CMenu> popup;
    };

    CMenu() = default;
    CMenu(const CMenu& other) { *this = other; }
    CMenu& operator=(const CMenu& other);
    CMenu(CMenu&&) = default;
    CMenu& operator=(CMenu&&) = default;

    // From a menu template of the module (null: the current module); false when missing.
    bool LoadMenu(UINT id, ResModule module = nullptr);
    void LoadFromTemplate(const res::MenuTemplate& tmpl);

    int GetMenuItemCount() const { return int(m_items.size()); }
    // Command id at a position: 0xFFFFFFFF for a popup or a bad position, 0 for a separator.
    UINT GetMenuItemID(int pos) const;
    CMenu* GetSubMenu(int pos) const;
    // MF_ flags of the item, 0xFFFFFFFF when there is none.
    UINT GetMenuState(UINT idOrPos, UINT flags) const;
    QString GetMenuString(UINT idOrPos, UINT flags) const;
    bool SetMenuString(UINT idOrPos, UINT flags, const QString& text);
    bool SetMenuItemData(UINT idOrPos, UINT flags, uintptr_t data);

    // Inserts before the position (or before the item with the command id); pos -1 appends.
    bool InsertMenu(UINT idOrPos, UINT flags, UINT id, const QString& text);
    bool AppendMenu(UINT flags, UINT id = 0, const QString& text = QString());
    // Inserts a popup (owned by this menu); returns it, null when the place does not exist.
    CMenu* InsertPopup(UINT idOrPos, UINT flags, const QString& text, CMenu popup = CMenu());
    CMenu* AppendPopup(const QString& text, CMenu popup = CMenu());
    // Removes the item (a popup with its submenu).
    bool DeleteMenu(UINT idOrPos, UINT flags);
    void RemoveAll() { m_items.clear(); }

    // Previous MF_GRAYED|MF_DISABLED (or MF_CHECKED) bits, 0xFFFFFFFF when there is none.
    UINT EnableMenuItem(UINT idOrPos, UINT flags);
    UINT CheckMenuItem(UINT idOrPos, UINT flags);

    // The item by position, or by command id searching submenus depth first; owner and
    // position receive where it was found.
    Item* FindItem(UINT idOrPos, UINT flags, CMenu** owner = nullptr, int* pos = nullptr);
    const Item* FindItem(UINT idOrPos, UINT flags) const;
    Item* ItemAt(int pos) { return pos >= 0 && pos < int(m_items.size()) ? &m_items[size_t(pos)] : nullptr; }
    const Item* ItemAt(int pos) const { return pos >= 0 && pos < int(m_items.size()) ? &m_items[size_t(pos)] : nullptr; }

    // Rebuilds a Qt menu (its old actions removed). Command actions carry the id as data and
    // go to the dispatcher when triggered; each submenu runs the update pass when it opens.
    void BuildInto(QMenu* menu, CommandDispatcher* dispatcher = nullptr) const;
    void BuildInto(QMenuBar* bar, CommandDispatcher* dispatcher = nullptr) const;

private:
    std::vector<Item> m_items;
};

}  // namespace plat
