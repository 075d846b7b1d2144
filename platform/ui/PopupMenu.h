// Tracking a menu model as a popup at a screen point (TrackPopupMenu with TPM_RETURNCMD): the
// chosen command id comes back, 0 when the menu was dismissed.
#pragma once
#include "platform/ui/Menu.h"

#include <functional>

class QWidget;

namespace plat {

constexpr UINT TPM_LEFTALIGN = 0x0000;
constexpr UINT TPM_RIGHTBUTTON = 0x0002;
constexpr UINT TPM_TOPALIGN = 0x0000;
constexpr UINT TPM_BOTTOMALIGN = 0x0020;
constexpr UINT TPM_NONOTIFY = 0x0080;
constexpr UINT TPM_RETURNCMD = 0x0100;

// Shows the menu with its top-left (TPM_BOTTOMALIGN: bottom-left) corner at the screen point
// and waits until it closes. Without TPM_RETURNCMD the result is non-zero when a command was
// chosen.
UINT TrackPopupMenu(const CMenu& menu, UINT flags, int x, int y, QWidget* owner);

// Tests and scripts answer the popups here: the hook gets the menu and returns the chosen
// command, 0 to dismiss it. Empty: the real menu.
using PopupMenuHook = std::function<UINT(const CMenu& menu)>;
void SetPopupMenuHook(PopupMenuHook hook);

}  // namespace plat
