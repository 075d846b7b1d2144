/*
 * Renumbers plug-in menu trees into the engine's id range and moves their popups into a shared
 * menu, recording each command's former id.
 */
#include "core/plugins/PluginMenus.h"

void PluginAdjustMenuIds(plat::CMenu* menu, DWORD& nextId, CPluginIdMap& map)
{
    if (!menu) return;
    for (int pos = 0; pos < menu->GetMenuItemCount(); ++pos) {
        plat::CMenu::Item* item = menu->ItemAt(pos);
        if (item->popup || (item->flags & plat::MF_POPUP)) {
            // The recursion shares nextId and map, so ids stay distinct across the whole tree; the
            // popup item itself gets none.
            PluginAdjustMenuIds(item->popup.get(), nextId, map);
            continue;
        }
        if (item->flags & plat::MF_SEPARATOR) continue;
        map[nextId] = item->id;
        item->id = nextId++;
    }
}

plat::CMenu* PluginAppendSubmenu(plat::CMenu* target, plat::CMenu source, DWORD* nextId, CPluginIdMap* map)
{
    plat::CMenu* first = nullptr;
    while (source.GetMenuItemCount() > 0) {
        plat::CMenu::Item* item = source.ItemAt(0);
        if (!item->popup) break;
        const QString caption = item->text.left(256);
        // Caption and submenu must be taken out first, since DeleteMenu removes the item that
        // holds them.
        plat::CMenu sub = std::move(*item->popup);
        source.DeleteMenu(0, plat::MF_BYPOSITION);
        if (nextId && map) PluginAdjustMenuIds(&sub, *nextId, *map);
        if (!target) continue;
        plat::CMenu* added = target->AppendPopup(caption, std::move(sub));
        if (!first) first = added;
    }
    return first;
}
