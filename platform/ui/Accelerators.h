// The accelerator table of a window: stored shortcuts (virtual key, modifiers, command) with one
// QShortcut per distinct key sequence, since two Qt shortcuts on one sequence fire neither. A
// key runs the first entry of its sequence, in table order, whose command is enabled. While an
// edit field has the focus, Ctrl, Alt and function-key combinations of the table still go to
// the accelerators; plain and Shift keys stay with the field. Floating docking windows of the
// window count as part of it.
#pragma once
#include "platform/win/WinTypes.h"

#include <QKeySequence>
#include <QObject>
#include <QPointer>
#include <functional>
#include <map>
#include <vector>

class QShortcut;
class QWidget;

namespace plat {

struct SAccelEntry {
    DWORD virtualKey = 0;
    DWORD modifiers = 0;  // HOTKEYF_ bits
    UINT command = 0;
};

class CAcceleratorTable : public QObject {
public:
    using Dispatch = std::function<bool(UINT command)>;
    using IsEnabled = std::function<bool(UINT command)>;

    CAcceleratorTable(QWidget* window, Dispatch dispatch, IsEnabled isEnabled = {});
    ~CAcceleratorTable() override;

    void SetEntries(const std::vector<SAccelEntry>& entries);
    const std::vector<SAccelEntry>& Entries() const { return m_entries; }
    int ShortcutCount() const { return int(m_shortcuts.size()); }
    // Runs the entries of a sequence as a key press would; true when a command ran.
    bool Activate(const QKeySequence& sequence);
    bool HasSequence(const QKeySequence& sequence) const { return m_shortcuts.count(sequence) != 0; }
    // The key sequence being run while a command of the table is dispatched (empty otherwise).
    const QKeySequence& ActiveSequence() const { return m_active; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_window;
    Dispatch m_dispatch;
    IsEnabled m_isEnabled;
    std::vector<SAccelEntry> m_entries;
    std::map<QKeySequence, QShortcut*> m_shortcuts;
    QKeySequence m_active;
};

}  // namespace plat
