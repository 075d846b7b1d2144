// Renumbering of plug-in menus: every command item of a plug-in menu that goes into a shared
// menu gets an engine id, and the plug-in's map keeps engine id -> the plug-in's own id.
#pragma once
#include "platform/ui/Menu.h"
#include "platform/win/WinTypes.h"

#include <cstdint>
#include <map>

using CPluginIdMap = std::map<uint32_t, uint32_t>;

// Engine ids of plug-in items of the context menu that is open.
constexpr DWORD kPluginPopupFirstId = 0xD000;
constexpr DWORD kPluginPopupLastId = 0xD7FF;
// Engine ids of plug-in items of the main menus and plug-in toolbar buttons.
constexpr DWORD kPluginMenuFirstId = 0xD800;

// Gives every command item of the tree (submenus recursively, separators skipped) the id
// nextId++, recording map[new] = old.
void PluginAdjustMenuIds(plat::CMenu* menu, DWORD& nextId, CPluginIdMap& map);

// Moves the leading popups of the source into the target (renumbered when both nextId and map
// are given); the source is used up. The first popup moved (now in the target), or null.
plat::CMenu* PluginAppendSubmenu(plat::CMenu* target, plat::CMenu source, DWORD* nextId, CPluginIdMap* map);
