// Commands by numeric id: per-class command tables (id or id range, handler, update handler),
// command targets, and the dispatcher that offers a command to its route of targets in order
// and runs the update pass (enable, check, text) for menus and toolbars.
#pragma once
#include "platform/win/WinTypes.h"

#include <QString>
#include <functional>
#include <vector>

class QAction;
class QMenu;

namespace plat {

// What an update handler may change about one command.
class CCmdUI {
public:
    explicit CCmdUI(UINT id) : m_nID(id) {}
    void Enable(bool on = true) { m_enabled = on; m_enableChanged = true; }
    void SetCheck(int check = 1) { m_check = check; m_checkChanged = true; }
    void SetText(const QString& text) { m_text = text; m_textChanged = true; }

    UINT m_nID;
    bool m_enabled = true;
    int m_check = 0;
    QString m_text;
    bool m_enableChanged = false;
    bool m_checkChanged = false;
    bool m_textChanged = false;
    // Set for a menu item (its update pass), clear for toolbar buttons and other elements.
    bool m_menu = false;
};

class CCmdTarget;

struct CommandEntry {
    UINT first = 0;
    UINT last = 0;
    std::function<void(CCmdTarget&, UINT)> onCommand;     // may be empty
    std::function<void(CCmdTarget&, CCmdUI&)> onUpdate;   // may be empty
};

// One class's table; a derived class's table names its base class's table, which is searched
// after its own entries.
class CommandTable {
public:
    explicit CommandTable(const CommandTable* base = nullptr) : m_base(base) {}

    template <class T>
    CommandTable& On(UINT id, void (T::*fn)(), void (T::*upd)(CCmdUI*) = nullptr)
    {
        CommandEntry e{id, id, {}, {}};
        if (fn)
            e.onCommand = [fn](CCmdTarget& t, UINT) { (static_cast<T&>(t).*fn)(); };
        if (upd)
            e.onUpdate = [upd](CCmdTarget& t, CCmdUI& ui) { (static_cast<T&>(t).*upd)(&ui); };
        m_entries.push_back(std::move(e));
        return *this;
    }
    template <class T>
    CommandTable& OnRange(UINT first, UINT last, void (T::*fn)(UINT), void (T::*upd)(CCmdUI*) = nullptr)
    {
        CommandEntry e{first, last, {}, {}};
        if (fn)
            e.onCommand = [fn](CCmdTarget& t, UINT id) { (static_cast<T&>(t).*fn)(id); };
        if (upd)
            e.onUpdate = [upd](CCmdTarget& t, CCmdUI& ui) { (static_cast<T&>(t).*upd)(&ui); };
        m_entries.push_back(std::move(e));
        return *this;
    }
    template <class T>
    CommandTable& OnUpdate(UINT id, void (T::*upd)(CCmdUI*))
    {
        return On<T>(id, nullptr, upd);
    }

    // The first entry (own entries first, then the base's) that covers the id and has a
    // command handler (wantUpdate false) or an update handler (wantUpdate true).
    const CommandEntry* Find(UINT id, bool wantUpdate) const;
    // Every id with a command handler, own entries first (ranges expanded), no repeats.
    std::vector<UINT> CommandIds() const;
    const std::vector<CommandEntry>& Entries() const { return m_entries; }
    const CommandTable* Base() const { return m_base; }

private:
    const CommandTable* m_base;
    std::vector<CommandEntry> m_entries;
};

class CCmdTarget {
public:
    virtual ~CCmdTarget() = default;
    virtual const CommandTable* GetCommandTable() const { return nullptr; }
    // update null: run the command; otherwise run its update handler. True when handled.
    virtual bool OnCmdMsg(UINT id, CCmdUI* update);
    // True when the target has a command handler for the id.
    virtual bool HasCommandHandler(UINT id) const;
};

class CommandDispatcher {
public:
    // A route stage appends its targets, in order, at the time of each command.
    using Route = std::function<void(std::vector<CCmdTarget*>&)>;
    void AddRoute(Route route) { m_routes.push_back(std::move(route)); }
    void ClearRoutes() { m_routes.clear(); }
    std::vector<CCmdTarget*> Targets() const;

    // Offers the command to the route in order; true when a target took it.
    bool Dispatch(UINT id);
    // The first target with an update handler decides; without one the command is enabled
    // exactly when some target has a handler for it. Returns whether any target knew it.
    bool Update(CCmdUI& ui);
    // Update pass over actions whose data is a command id (separators and submenus skipped);
    // menu marks each CCmdUI as a menu item's.
    void UpdateActions(const QList<QAction*>& actions, bool menu = false);
    void UpdateMenu(QMenu* menu) ;

private:
    std::vector<Route> m_routes;
};

}  // namespace plat
