/*
 * Runs a menu model as a modal popup, or hands it to a hook, and reduces the choice to a command
 * id or a 0/1 answer.
 */
#include "platform/ui/PopupMenu.h"

#include <QAction>
#include <QMenu>

namespace plat {

namespace {
PopupMenuHook& Hook()
{
    static PopupMenuHook hook;
    return hook;
}
}  // namespace

void SetPopupMenuHook(PopupMenuHook hook) { Hook() = std::move(hook); }

UINT TrackPopupMenu(const CMenu& menu, UINT flags, int x, int y, QWidget* owner)
{
    if (Hook()) {
        const UINT id = Hook()(menu);
        if (flags & TPM_RETURNCMD) return id;
        return id != 0 ? 1 : 0;
    }
    QMenu popup(owner);
    menu.BuildInto(&popup, nullptr);
    QPoint at(x, y);
    // Here y names the bottom edge: with y 500, a menu 120 pixels high opens at 380.
    if (flags & TPM_BOTTOMALIGN) at.ry() -= popup.sizeHint().height();
    QAction* chosen = popup.exec(at);
    if (!chosen) return 0;
    const UINT id = chosen->data().toUInt();
    if (flags & TPM_RETURNCMD) return id;
    return id != 0 ? 1 : 0;
}

}  // namespace plat
