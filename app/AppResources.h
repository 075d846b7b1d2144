// The main program's own resources (apart from the engine's resource module): the frame menu
// (128), the two toolbars (128, 132), the frame's strings (100-136 and the prompt and tool tip
// of every frame command under its command id), the general settings page (137) and the icons
// and toolbar images: the command pictures come from the icon theme and our SVG resources.
#pragma once
#include "platform/ui/ResourceModule.h"

#include <QIcon>
#include <QPixmap>
#include <QString>
#include <cstdint>
#include <vector>

namespace velta {

enum : uint32_t {
    IDR_MAINFRAME = 128,      // menu, icon, title string
    IDR_MAINTOOLBAR = 128,    // toolbar
    IDR_MAPTOOLBAR = 132,     // toolbar
    IDD_SETTINGS_GENERAL = 137,
    IDS_PROJECT_NAME = 102,
    IDS_BAR_TITLES = 103,
    IDS_ERROR_INDICATOR = 110,
    IDS_NO_AUTOSAVE = 115,
    IDS_IMPORT_FILTER = 116,
    IDS_PUBLIC_MAP_TEXTS = 117,
};

// The module the main program's dialogs, menus and strings come from.
plat::ResModule Resources();
// A string of the main program (empty when it has none).
QString String(uint32_t id);
// The commands of a toolbar resource in button order, 0 for a separator.
std::vector<uint32_t> ToolbarButtons(uint32_t toolbarId);
// An icon resource (status panes, Oracle indicator, the program) at 16 x 16; null when unknown.
QIcon Icon(uint32_t id);
// A toolbar image strip (bitmaps 5080 to 5083): one 24-pixel-wide image per button of the
// toolbar (its CommandIcon), separators skipped; the disabled strips are grey.
QPixmap ToolbarStrip(uint32_t bitmapId);

// The freedesktop icon theme of the standard actions (Debian's breeze-icon-theme).
inline constexpr char kIconTheme[] = "breeze";
// Makes kIconTheme the theme of QIcon::fromTheme (once, with the XDG data folders' "icons"
// among the search paths); false when the theme is not installed.
bool InstallIconTheme();
// The picture of a command: for a standard action (open, save, print, undo, redo, clipboard,
// delete, zoom, pan, select, properties) the icon theme's, else and when the theme lacks it
// our own SVG picture; null for a command without one.
QIcon CommandIcon(uint32_t cmd);
// The theme icon name of a standard action; empty for the program's own pictures.
QString CommandThemeIconName(uint32_t cmd);
// Our own SVG picture of a command (also the fallback of the standard ones); null when none.
// Its name() is its resource path.
QIcon CommandOwnIcon(uint32_t cmd);

}  // namespace velta
