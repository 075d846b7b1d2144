/*
 * Finds and runs the handlers behind command ids. The dispatcher gathers targets from its route
 * stages afresh for each request and asks them in order; a target looks in its class's table and
 * on through the base tables. Running a command and updating its state take the same path, told
 * apart by whether a CCmdUI is passed. UpdateActions carries the resulting state over to the
 * QActions.
 */
#include "platform/ui/Commands.h"

#include <QAction>
#include <QMenu>
#include <algorithm>

namespace plat {

// An entry without the wanted handler does not end the search, so a derived table can add just an
// update handler while the base's command handler stays in force. The pointer may dangle once its
// table gains entries.
const CommandEntry* CommandTable::Find(UINT id, bool wantUpdate) const
{
    for (const CommandTable* t = this; t; t = t->m_base)
        for (const CommandEntry& e : t->m_entries)
            if (id >= e.first && id <= e.last && (wantUpdate ? bool(e.onUpdate) : bool(e.onCommand)))
                return &e;
    return nullptr;
}

std::vector<UINT> CommandTable::CommandIds() const
{
    std::vector<UINT> ids;
    for (const CommandTable* t = this; t; t = t->m_base)
        for (const CommandEntry& e : t->m_entries) {
            if (!e.onCommand)
                continue;
            // The 64-bit counter lets a range end at the largest UINT without wrapping to 0 and
            // looping forever.
            for (uint64_t id = e.first; id <= e.last; ++id)
                if (std::find(ids.begin(), ids.end(), UINT(id)) == ids.end())
                    ids.push_back(UINT(id));
        }
    return ids;
}

// The table must belong to the object's own class or a base of it, since handlers made by On cast
// the target to that class.
bool CCmdTarget::OnCmdMsg(UINT id, CCmdUI* update)
{
    const CommandTable* table = GetCommandTable();
    if (!table)
        return false;
    if (update) {
        const CommandEntry* e = table->Find(id, true);
        if (!e)
            return false;
        e->onUpdate(*this, *update);
        return true;
    }
    const CommandEntry* e = table->Find(id, false);
    if (!e)
        return false;
    e->onCommand(*this, id);
    return true;
}

bool CCmdTarget::HasCommandHandler(UINT id) const
{
    const CommandTable* table = GetCommandTable();
    return table && table->Find(id, false);
}

std::vector<CCmdTarget*> CommandDispatcher::Targets() const
{
    std::vector<CCmdTarget*> targets;
    for (const Route& r : m_routes)
        r(targets);
    targets.erase(std::remove(targets.begin(), targets.end(), nullptr), targets.end());
    return targets;
}

bool CommandDispatcher::Dispatch(UINT id)
{
    for (CCmdTarget* t : Targets())
        if (t->OnCmdMsg(id, nullptr))
            return true;
    return false;
}

bool CommandDispatcher::Update(CCmdUI& ui)
{
    const std::vector<CCmdTarget*> targets = Targets();
    for (CCmdTarget* t : targets)
        if (t->OnCmdMsg(ui.m_nID, &ui)) {
            // A handler that set only the check mark or text leaves enabling open, so the presence
            // of a command handler decides.
            if (!ui.m_enableChanged) {
                bool any = false;
                for (CCmdTarget* h : targets)
                    any = any || h->HasCommandHandler(ui.m_nID);
                ui.m_enabled = any;
            }
            return true;
        }
    bool any = false;
    for (CCmdTarget* t : targets)
        any = any || t->HasCommandHandler(ui.m_nID);
    ui.m_enabled = any;
    return any;
}

void CommandDispatcher::UpdateActions(const QList<QAction*>& actions, bool menu)
{
    for (QAction* a : actions) {
        if (a->isSeparator() || a->menu() || !a->data().isValid())
            continue;
        bool ok = false;
        const UINT id = a->data().toUInt(&ok);
        if (!ok || id == 0)
            continue;
        CCmdUI ui(id);
        ui.m_menu = menu;
        Update(ui);
        a->setEnabled(ui.m_enabled);
        if (ui.m_checkChanged) {
            // QAction ignores setChecked while it is not checkable, so this comes first.
            a->setCheckable(true);
            a->setChecked(ui.m_check != 0);
        }
        if (ui.m_textChanged)
            a->setText(ui.m_text);
    }
}

void CommandDispatcher::UpdateMenu(QMenu* menu)
{
    if (menu)
        UpdateActions(menu->actions(), true);
}

}  // namespace plat
