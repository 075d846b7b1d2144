/*
 * Runs a window's stored shortcuts through QShortcut objects and an event filter on the whole
 * application. SetEntries builds the shortcuts; when one fires, Activate walks the entries of its
 * sequence and puts each to the enabled test and the dispatcher. The filter acts earlier, when a
 * text field could claim a key, and withholds that chance for the table's combinations. The
 * shortcut map thus also records which sequences the table owns.
 */
#include "platform/ui/Accelerators.h"

#include "platform/ui/Keys.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDockWidget>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QTextEdit>
#include <QWidget>

namespace plat {

namespace {

bool isTextField(const QObject* o)
{
    if (qobject_cast<const QLineEdit*>(o) || qobject_cast<const QPlainTextEdit*>(o) ||
        qobject_cast<const QTextEdit*>(o) || qobject_cast<const QAbstractSpinBox*>(o))
        return true;
    if (auto* c = qobject_cast<const QComboBox*>(o))
        return c->isEditable();
    return false;
}

// The top-level window a widget belongs to for shortcuts: a floating docking window belongs to
// the window it docks in.
const QWidget* shortcutWindow(const QWidget* w)
{
    const QWidget* top = w ? w->window() : nullptr;
    // Loops because a dock may itself sit in another floating dock; a dock without a parent ends
    // the climb.
    while (top && qobject_cast<const QDockWidget*>(top) && top->parentWidget())
        top = top->parentWidget()->window();
    return top;
}

}  // namespace

CAcceleratorTable::CAcceleratorTable(QWidget* window, Dispatch dispatch, IsEnabled isEnabled)
    : QObject(window), m_window(window), m_dispatch(std::move(dispatch)), m_isEnabled(std::move(isEnabled))
{
    qApp->installEventFilter(this);
}

CAcceleratorTable::~CAcceleratorTable()
{
    qApp->removeEventFilter(this);
}

void CAcceleratorTable::SetEntries(const std::vector<SAccelEntry>& entries)
{
    for (auto& [seq, sc] : m_shortcuts)
        delete sc;
    m_shortcuts.clear();
    m_entries = entries;
    if (!m_window)
        return;
    for (const SAccelEntry& e : m_entries) {
        const QKeySequence seq = KeySequenceFromShortcut(e.virtualKey, e.modifiers);
        // A later entry on the same sequence gets no shortcut but stays in m_entries, where
        // Activate reaches it if the earlier one does not run.
        if (seq.isEmpty() || m_shortcuts.count(seq))
            continue;
        auto* sc = new QShortcut(seq, m_window, nullptr, nullptr, Qt::WindowShortcut);
        sc->setAutoRepeat(true);
        connect(sc, &QShortcut::activated, this, [this, seq] { Activate(seq); });
        // Qt sends this signal instead of activated when another shortcut in reach has the same
        // sequence; without it the key would run nothing here.
        connect(sc, &QShortcut::activatedAmbiguously, this, [this, seq] { Activate(seq); });
        m_shortcuts.emplace(seq, sc);
    }
}

bool CAcceleratorTable::Activate(const QKeySequence& sequence)
{
    // Copy: a command may replace the table.
    const std::vector<SAccelEntry> entries = m_entries;
    // Restores the former sequence on each return, so a command that calls Activate again finds
    // its own sequence back afterwards.
    struct ActiveScope {
        QKeySequence& slot;
        QKeySequence saved;
        ActiveScope(QKeySequence& s, const QKeySequence& now) : slot(s), saved(s) { slot = now; }
        ~ActiveScope() { slot = saved; }
    } scope(m_active, sequence);
    for (const SAccelEntry& e : entries) {
        if (KeySequenceFromShortcut(e.virtualKey, e.modifiers) != sequence)
            continue;
        if (m_isEnabled && !m_isEnabled(e.command))
            continue;
        // A refusal by the dispatcher passes the key on to the next entry, just as a disabled
        // command does.
        if (m_dispatch && m_dispatch(e.command))
            return true;
    }
    return false;
}

bool CAcceleratorTable::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::ShortcutOverride || !m_window || !isTextField(watched))
        return false;
    auto* w = qobject_cast<QWidget*>(watched);
    if (!w || shortcutWindow(w) != shortcutWindow(m_window))
        return false;
    auto* ke = static_cast<QKeyEvent*>(event);
    const Qt::KeyboardModifiers m = ke->modifiers();
    const bool fkey = ke->key() >= Qt::Key_F1 && ke->key() <= Qt::Key_F35;
    if (!(m & (Qt::ControlModifier | Qt::AltModifier)) && !fkey)
        return false;
    if (!HasSequence(QKeySequence(ke->keyCombination())))
        return false;
    // Not overridden: the shortcut map gets the key.
    event->ignore();
    // True stops delivery, so the field cannot accept the event and keep the key for itself.
    return true;
}

}  // namespace plat
