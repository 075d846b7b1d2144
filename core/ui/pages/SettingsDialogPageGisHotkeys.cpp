/*
 * Lets the user pick a command domain (map, browser, main frame or a plugin), lists its commands
 * with their shortcuts, and edits the shortcuts of one command in a modal dialog. GetCurrentDomain
 * turns the combo row into a command table and a live shortcut array, on which the list and the
 * edit both work. The dialog gets a copy of one command's shortcuts, and the page merges it back
 * only after OK. Its key field takes over the application's keyboard while focused, through a
 * single shared event filter, and reports each change to its parent as EN_CHANGE.
 */
#include "core/ui/pages/SettingsDialogPageGisHotkeys.h"

#include "core/GisMain.h"
#include "core/plugins/PluginInfo2.h"
#include "core/settings/GisSettings.h"
#include "foundation/dialogs/DdxHelpers.h"
#include "foundation/resource/GRString.h"
#include "foundation/resource/ResourceLists.h"
#include "platform/text/Format.h"
#include "platform/ui/Commands.h"
#include "platform/ui/Keys.h"

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTreeWidget>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Both tables are borrowed pointers that stay null until the static setters are called; until then
// their domains show an empty list.
const plat::CommandTable* g_mapTable = nullptr;
const plat::CommandTable* g_browserTable = nullptr;

constexpr uintptr_t kFixedDomainData = 0xFFFF;
// Lower ids are left out of the list, yet their shortcuts are kept, since tableHasCommand tests
// the full ranges.
constexpr UINT kFirstListedCommand = 128;

// The command entries of a table: command handlers with a single id or an id range.
template <class F>
void forEachCommandEntry(const plat::CommandTable* table, F f)
{
    for (const plat::CommandEntry& e : table->Entries())
        if (e.onCommand)
            f(e.first, e.last);
}

bool tableHasCommand(const plat::CommandTable* table, uint32_t id)
{
    bool found = false;
    // The walk cannot be stopped early, so the result is accumulated and a later entry must not
    // reset it.
    forEachCommandEntry(table, [&](UINT first, UINT last) { found = found || (id >= first && id <= last); });
    return found;
}

void styleList(QTreeWidget* list)
{
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setAllColumnsShowFocus(true);
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
}

// ---- The key field's keyboard ownership ----

CSettingsDialogPageGisHotkeys::CHotkeyControl* g_owner = nullptr;

// Stands for the low-level keyboard hook: installed while a key field has the focus, it hands
// every key event of the application to that field and lets none through.
class KeyboardHook : public QObject {
public:
    bool eventFilter(QObject*, QEvent* e) override
    {
        const QEvent::Type t = e->type();
        if (t != QEvent::KeyPress && t != QEvent::KeyRelease && t != QEvent::ShortcutOverride)
            return false;
        // ShortcutOverride is only accepted, not processed: Qt then delivers the key as an
        // ordinary KeyPress instead of firing a shortcut, and processing both would count the key
        // twice.
        if (g_owner && t != QEvent::ShortcutOverride)
            g_owner->ProcessKeyEvent(static_cast<QKeyEvent*>(e));
        e->accept();
        return true;
    }
};

KeyboardHook* g_hook = nullptr;

void installHook()
{
    // One filter serves all key fields; a second installation would only register another object
    // for the same g_owner.
    if (!g_hook) {
        g_hook = new KeyboardHook;
        qApp->installEventFilter(g_hook);
    }
}

void removeHook()
{
    if (g_hook) {
        qApp->removeEventFilter(g_hook);
        delete g_hook;
        g_hook = nullptr;
    }
}

// Runs during static initialisation, so the class name is known before a dialog needs to create
// the field by it.
const bool g_registered = [] {
    plat::RegisterControlClass("CHotkeyControl", [](QWidget* parent) {
        return new CSettingsDialogPageGisHotkeys::CHotkeyControl(parent);
    });
    return true;
}();

}  // namespace

void CSettingsDialogPageGisHotkeys::SetMapCommandTable(const plat::CommandTable* table) { g_mapTable = table; }
void CSettingsDialogPageGisHotkeys::SetBrowserCommandTable(const plat::CommandTable* table) { g_browserTable = table; }

// ---- CHotkeyControl -------------------------------------------------------------------------

using CHotkeyControl = CSettingsDialogPageGisHotkeys::CHotkeyControl;

CHotkeyControl::CHotkeyControl(QWidget* parent) : QWidget(parent)
{
    (void)g_registered;
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled, false);
}

CHotkeyControl::~CHotkeyControl() { release(); }

CHotkeyControl* CHotkeyControl::GetKeyboardOwner() { return g_owner; }

void CHotkeyControl::release()
{
    // A field that is not the owner, for example one being destroyed while another has the focus,
    // leaves the owner and its hook alone. The destructor also comes through here, so g_owner
    // never points to a dead field.
    if (g_owner == this)
        g_owner = nullptr;
    if (!g_owner)
        removeHook();
}

void CHotkeyControl::SetHotKey(uint32_t virtualKey, uint32_t modifiers)
{
    // Sends no EN_CHANGE, so the dialog can load a row's shortcut into the field without
    // OnHotkeyChanged running in response.
    m_key = virtualKey & 0xFF;
    m_modifiers = modifiers & 0xFF;
    update();
}

void CHotkeyControl::GetHotKey(uint32_t& virtualKey, uint32_t& modifiers) const
{
    virtualKey = m_key;
    modifiers = m_modifiers;
}

void CHotkeyControl::setAndNotify(uint32_t virtualKey, uint32_t modifiers)
{
    // The values are stored before the message goes out, because the parent's handler reads them
    // back with GetHotKey.
    SetHotKey(virtualKey, modifiers);
    if (QWidget* p = parentWidget())
        plat::SendMessage(p, WM_COMMAND, plat::MAKEWPARAM(WORD(plat::CWnd::GetDlgCtrlID(this)), WORD(plat::EN_CHANGE)),
                          LPARAM(this));
}

// Turns Qt key events into a virtual key plus HOTKEYF flags. Pressing Ctrl and then K first
// reports (0, CONTROL), then (K, CONTROL); releasing both changes nothing, as a key is now held in
// m_key. Pressing and releasing Ctrl alone ends in (0, 0).
void CHotkeyControl::ProcessKeyEvent(const QKeyEvent* e)
{
    const int key = e->key();
    const Qt::KeyboardModifiers qm = e->modifiers();
    uint32_t mods = 0;
    if (qm & Qt::ShiftModifier) mods |= plat::HOTKEYF_SHIFT;
    if (qm & Qt::ControlModifier) mods |= plat::HOTKEYF_CONTROL;
    if (qm & Qt::AltModifier) mods |= plat::HOTKEYF_ALT;
    const bool isModifierKey = key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt;
    if (e->type() == QEvent::KeyRelease) {
        // A held key stays; released modifiers do not.
        if (m_key == 0)
            setAndNotify(0, 0);
        return;
    }
    if (e->type() != QEvent::KeyPress)
        return;
    // The press of a modifier key counts as held (X11 reports the state before the press).
    if (key == Qt::Key_Shift) mods |= plat::HOTKEYF_SHIFT;
    if (key == Qt::Key_Control) mods |= plat::HOTKEYF_CONTROL;
    if (key == Qt::Key_Alt) mods |= plat::HOTKEYF_ALT;
    // A modifier press starts a new combination, so a key recorded earlier is dropped here.
    if (isModifierKey) {
        setAndNotify(0, mods);
        return;
    }
    DWORD vk = 0;
    bool extended = false;
    // A key without a virtual key code leaves the present combination as it is.
    if (!plat::VirtualKeyFromQtKey(key, qm, vk, extended))
        return;
    // Qt reports Shift+Tab as a key of its own, Key_Backtab, so Shift is set explicitly.
    if (key == Qt::Key_Backtab)
        mods |= plat::HOTKEYF_SHIFT;
    const bool plain = !(mods & (plat::HOTKEYF_SHIFT | plat::HOTKEYF_CONTROL | plat::HOTKEYF_ALT));
    // Plain Backspace or Delete clears a recorded key, but in an empty field it falls through and
    // is recorded itself. Delete can thus still be assigned: the first press clears, the second
    // records.
    if ((vk == plat::VK_BACK || vk == plat::VK_DELETE) && plain && m_key != 0) {
        setAndNotify(0, 0);
        return;
    }
    if (extended)
        mods |= plat::HOTKEYF_EXT;
    setAndNotify(vk, mods);
}

// Keys are taken in event() rather than in keyPressEvent, because QWidget::event would use Tab and
// Backtab to move the focus first.
bool CHotkeyControl::event(QEvent* e)
{
    switch (e->type()) {
    case QEvent::ShortcutOverride:
        e->accept();
        return true;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        // Reached only without the hook (the field never had the focus).
        ProcessKeyEvent(static_cast<QKeyEvent*>(e));
        return true;
    default:
        return QWidget::event(e);
    }
}

void CHotkeyControl::focusInEvent(QFocusEvent* e)
{
    g_owner = this;
    installHook();
    QWidget::focusInEvent(e);
    update();
}

void CHotkeyControl::focusOutEvent(QFocusEvent* e)
{
    release();
    QWidget::focusOutEvent(e);
    update();
}

// Draws the frame through the current style so that the field looks like a line edit; the text is
// built from the stored key at each paint.
void CHotkeyControl::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    QStyleOptionFrame frame;
    frame.initFrom(this);
    frame.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, this);
    frame.state |= QStyle::State_Sunken;
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &frame, &p, this);
    const QString text = HotkeyToString(m_modifiers, m_key);
    p.setPen(palette().color(isEnabled() ? QPalette::Text : QPalette::PlaceholderText));
    p.drawText(rect().adjusted(4, 0, -4, 0), Qt::AlignVCenter | Qt::AlignLeft, text);
}

// ---- CHotkeyDialog --------------------------------------------------------------------------

using CHotkeyDialog = CSettingsDialogPageGisHotkeys::CHotkeyDialog;

// The array belongs to the caller and is edited in place, even before OK. A caller that wants
// Cancel to have no effect must pass a copy.
CHotkeyDialog::CHotkeyDialog(QWidget* parent, CKeyboardShortcutArray* shortcuts, uint32_t command, const QString& text)
    : plat::CDialog(IDD, parent), m_shortcuts(shortcuts), m_command(command), m_text(text)
{
}

QTreeWidget* CHotkeyDialog::list() const { return qobject_cast<QTreeWidget*>(GetDlgItem(11308)); }

CHotkeyControl* CHotkeyDialog::keyField() const { return dynamic_cast<CHotkeyControl*>(GetDlgItem(11309)); }

bool CHotkeyDialog::OnInitDialog()
{
    OnControl(11308, plat::LVN_ITEMCHANGED, [this] { OnSelectionChanged(); });
    OnControl(11309, plat::EN_CHANGE, [this] { OnHotkeyChanged(); });
    OnControl(11111, plat::BN_CLICKED, [this] { OnDelete(); });
    SetDlgItemText(11306, plat::Format(u"%i", int(m_command)));
    SetDlgItemText(11307, m_text);
    QTreeWidget* l = list();
    if (l) {
        InitListColumns(l, 10260);
        styleList(l);
        // List row i stands for entry i of m_shortcuts; the other methods index both with the same
        // number. The blank row is appended after this loop so that it comes last.
        for (const SKeyboardShortcut& k : *m_shortcuts)
            l->addTopLevelItem(new QTreeWidgetItem(QStringList{HotkeyToString(k.m_modifiers, k.m_virtualKey)}));
    }
    appendNewRow();
    OnSelectionChanged();
    return true;
}

// Adds the blank entry and its list row together. The last row is always this placeholder, which
// the user fills to create a new shortcut.
void CHotkeyDialog::appendNewRow()
{
    m_shortcuts->push_back(SKeyboardShortcut{});
    if (QTreeWidget* l = list())
        l->addTopLevelItem(new QTreeWidgetItem(QStringList{CGRString(10261u)}));
}

int CHotkeyDialog::selectedRow() const
{
    QTreeWidget* l = list();
    if (!l)
        return -1;
    for (int i = 0; i < l->topLevelItemCount(); ++i)
        if (l->topLevelItem(i)->isSelected())
            return i;
    return -1;
}

void CHotkeyDialog::OnSelectionChanged()
{
    const int row = selectedRow();
    // Notifications that leave the selected row unchanged are ignored, so the key field is not
    // reloaded.
    if (row == m_lastSelected)
        return;
    m_lastSelected = row;
    const int count = list() ? list()->topLevelItemCount() : 0;
    if (row < 0) {
        EnableDlgItem(this, 11309, false);
        EnableDlgItem(this, 11111, false);
        return;
    }
    EnableDlgItem(this, 11309, true);
    // The placeholder in the last row cannot be deleted.
    EnableDlgItem(this, 11111, row != count - 1);
    if (CHotkeyControl* k = keyField(); k && size_t(row) < m_shortcuts->size())
        k->SetHotKey((*m_shortcuts)[size_t(row)].m_virtualKey, (*m_shortcuts)[size_t(row)].m_modifiers);
}

void CHotkeyDialog::OnHotkeyChanged()
{
    const int row = selectedRow();
    CHotkeyControl* k = keyField();
    QTreeWidget* l = list();
    if (row < 0 || !k || !l || size_t(row) >= m_shortcuts->size())
        return;
    uint32_t vk = 0, mods = 0;
    k->GetHotKey(vk, mods);
    SKeyboardShortcut& s = (*m_shortcuts)[size_t(row)];
    s.m_virtualKey = vk;
    s.m_modifiers = mods;
    l->topLevelItem(row)->setText(0, HotkeyToString(mods, vk));
    // Filling the placeholder makes it a real shortcut, so a new one is needed: with two
    // shortcuts, editing row 2 adds row 3. Delete is enabled here because the selection has not
    // moved and OnSelectionChanged would not do it. The reference s is not used past this point,
    // as growing the array may move its entries.
    if (row == l->topLevelItemCount() - 1) {
        appendNewRow();
        EnableDlgItem(this, 11111, true);
    }
}

void CHotkeyDialog::OnDelete()
{
    const int row = selectedRow();
    QTreeWidget* l = list();
    if (row < 0 || !l || row == l->topLevelItemCount() - 1)
        return;
    // Entry and row go together to keep the indices matched. takeTopLevelItem hands over ownership
    // of the item, hence the delete.
    m_shortcuts->erase(m_shortcuts->begin() + row);
    delete l->takeTopLevelItem(row);
}

// ---- The page -------------------------------------------------------------------------------

bool CSettingsDialogPageGisHotkeys::Create(QWidget* parent) { return plat::CDialog::Create(IDD, parent); }

QTreeWidget* CSettingsDialogPageGisHotkeys::list() const { return qobject_cast<QTreeWidget*>(GetDlgItem(11305)); }

bool CSettingsDialogPageGisHotkeys::OnInitDialog()
{
    OnControl(11304, plat::CBN_SELCHANGE, [this] { OnTargetChange(); });
    OnControl(11305, plat::NM_DBLCLK, [this] { OnListDblClick(); });
    if (QTreeWidget* l = list()) {
        InitListColumns(l, 10259);
        styleList(l);
        l->headerItem()->setTextAlignment(1, Qt::AlignHCenter);
        l->headerItem()->setTextAlignment(2, Qt::AlignHCenter);
    }
    BuildDomainCombo();
    return true;
}

// Plugin entries hold indices into the plugin list, so a change there calls for a full rebuild,
// which also returns the selection to the first domain.
void CSettingsDialogPageGisHotkeys::OnPluginsChange() { BuildDomainCombo(); }

void CSettingsDialogPageGisHotkeys::BuildDomainCombo()
{
    auto* combo = qobject_cast<QComboBox*>(GetDlgItem(11304));
    if (!combo)
        return;
    combo->clear();
    // m_domains runs parallel to the combo rows; each addItem below needs its matching push_back.
    m_domains.clear();
    QStringList fixed;
    BreakString(fixed, 10258u);
    // Pads the names so that fixed[i] is valid even if the resource string has fewer than three
    // parts. Their order must match kinds.
    while (fixed.size() < 3)
        fixed.append(QString());
    const CSettingsDialog::CSettingsData* data = m_pOwner->GetSettingsData();
    const SMainFrameSettings* main = data->m_pMainFrameSettings;
    const EDomain kinds[3] = {eMap, eBrowser, eMainFrame};
    for (int i = 0; i < 3; ++i) {
        if (kinds[i] == eMainFrame && (!main || !main->m_pShortcuts || !main->m_pCommandTable))
            continue;
        combo->addItem(fixed[i], QVariant::fromValue<qulonglong>(kFixedDomainData));
        m_domains.push_back({kinds[i], -1});
    }
    if (CGisMain* gis = CGisMain::GetGisMain(); gis && data->m_bShowPlugins) {
        for (int i = 0; i < gis->PluginCount(); ++i) {
            CPluginInfo2* p = gis->PluginGet(i);
            // Plugins without a loaded module are skipped, so the combo row differs from the
            // plugin index, and the latter is stored in m_domains.
            if (!p || !p->m_hModule)
                continue;
            combo->addItem(u"Модуль: "_s + p->m_name, QVariant::fromValue<qulonglong>(qulonglong(i)));
            m_domains.push_back({ePlugin, i});
        }
    }
    combo->setCurrentIndex(0);
    // Called directly because the first item added to an empty combo already becomes current, so
    // setCurrentIndex(0) may signal no change.
    OnTargetChange();
}

// Returns true only if both the table and the shortcut array were found; plugin is set for plugin
// domains alone. The array is the live one, not a copy, so callers change the settings directly.
bool CSettingsDialogPageGisHotkeys::GetCurrentDomain(const plat::CommandTable** table, CKeyboardShortcutArray** shortcuts,
                                                     CPluginInfo2** plugin) const
{
    *table = nullptr;
    *shortcuts = nullptr;
    *plugin = nullptr;
    auto* combo = qobject_cast<QComboBox*>(GetDlgItem(11304));
    const int index = combo ? combo->currentIndex() : -1;
    // Also covers the time while the combo is being filled, when an item exists before its
    // m_domains entry.
    if (index < 0 || size_t(index) >= m_domains.size())
        return false;
    const CSettingsDialog::CSettingsData* data = m_pOwner->GetSettingsData();
    CGisSettings* gis = data->m_pGisSettings;
    switch (m_domains[size_t(index)].kind) {
    case eMap:
        *table = g_mapTable;
        *shortcuts = gis ? &gis->m_mapShortcuts : nullptr;
        break;
    case eBrowser:
        *table = g_browserTable;
        *shortcuts = gis ? &gis->m_browserShortcuts : nullptr;
        break;
    case eMainFrame:
        if (data->m_pMainFrameSettings) {
            *table = data->m_pMainFrameSettings->m_pCommandTable;
            *shortcuts = data->m_pMainFrameSettings->m_pShortcuts;
        }
        break;
    case ePlugin:
        // The plugin is looked up anew on each call, so one that can no longer be found yields
        // false.
        if (CGisMain* main = CGisMain::GetGisMain())
            if (CPluginInfo2* p = main->PluginGet(m_domains[size_t(index)].pluginIndex)) {
                *plugin = p;
                *table = p->GetPluginMessageMap();
                *shortcuts = p->GetHotKeys();
            }
        break;
    }
    return *table && *shortcuts;
}

int CSettingsDialogPageGisHotkeys::sCompareFunc(const QString& a, const QString& b)
{
    // Compares by character code, not by the rules of a language: "Z" sorts before "a".
    return QString::compare(a, b, Qt::CaseSensitive);
}

void CSettingsDialogPageGisHotkeys::OnTargetChange()
{
    QTreeWidget* l = list();
    if (!l)
        return;
    const plat::CommandTable* table = nullptr;
    CKeyboardShortcutArray* shortcuts = nullptr;
    CPluginInfo2* plugin = nullptr;
    // A domain without a command table or shortcut list shows an empty list.
    l->clear();
    if (!GetCurrentDomain(&table, &shortcuts, &plugin))
        return;
    struct SRow {
        QString text;
        UINT id;
    };
    std::vector<SRow> rows;
    forEachCommandEntry(table, [&](UINT first, UINT last) {
        // Starts at 128 if the range begins lower: 100 to 130 lists 128, 129 and 130. The break at
        // last ends the loop before ++id could wrap round at the largest UINT.
        for (UINT id = std::max(first, kFirstListedCommand); id <= last && id >= first; ++id) {
            QString text;
            if (plugin) {
                if (!plugin->IsShowCommandInHotKeyEditor(id))
                    continue;
                CGRString s;
                // A plugin's command texts come from its own resource module, where the same id
                // may mean something else than in the application.
                s.LoadStringW(id, plugin->GetResourceModule());
                text = s;
            } else {
                text = CGRString(id);
            }
            // Command strings hold the prompt and the tooltip separated by a line feed; only the
            // first part is shown.
            if (const qsizetype lf = text.indexOf(u'\n'); lf >= 0)
                text.truncate(lf);
            rows.push_back({text, id});
            if (id == last)
                break;
        }
    });
    // The stable sort keeps commands with equal texts in table order.
    std::stable_sort(rows.begin(), rows.end(), [](const SRow& a, const SRow& b) { return sCompareFunc(a.text, b.text) < 0; });
    for (const SRow& r : rows) {
        auto* item = new QTreeWidgetItem;
        item->setText(0, r.text);
        item->setText(1, plugin ? plat::Format(u"[%i]", int(r.id)) : plat::Format(u"%i", int(r.id)));
        item->setTextAlignment(1, Qt::AlignHCenter);
        item->setTextAlignment(2, Qt::AlignHCenter);
        // The id is kept as item data, from which UpdateHotKeys and OnListDblClick read it, so the
        // shown text can be formatted freely.
        item->setData(0, Qt::UserRole, uint(r.id));
        l->addTopLevelItem(item);
        UpdateHotKeys(item, shortcuts);
    }
    // Showing a domain also removes shortcuts whose command its table does not have. Going
    // backwards keeps the indices still to be visited valid after an erase.
    for (size_t i = shortcuts->size(); i-- > 0;)
        if (!tableHasCommand(table, (*shortcuts)[i].m_command))
            shortcuts->erase(shortcuts->begin() + qsizetype(i));
}

void CSettingsDialogPageGisHotkeys::UpdateHotKeys(QTreeWidgetItem* row, const CKeyboardShortcutArray* shortcuts)
{
    if (!row || !shortcuts)
        return;
    QString text;
    shortcuts->ProcessCommand(text, row->data(0, Qt::UserRole).toUInt());
    // Menus separate the caption from the shortcut with a tab, which has no use in a column of its
    // own.
    if (text.startsWith(u'\t'))
        text.remove(0, 1);
    row->setText(2, text);
}

void CSettingsDialogPageGisHotkeys::OnListDblClick()
{
    QTreeWidget* l = list();
    if (!l)
        return;
    QTreeWidgetItem* row = nullptr;
    for (int i = 0; i < l->topLevelItemCount() && !row; ++i)
        if (l->topLevelItem(i)->isSelected())
            row = l->topLevelItem(i);
    const plat::CommandTable* table = nullptr;
    CKeyboardShortcutArray* shortcuts = nullptr;
    CPluginInfo2* plugin = nullptr;
    if (!row || !GetCurrentDomain(&table, &shortcuts, &plugin))
        return;
    const uint32_t command = row->data(0, Qt::UserRole).toUInt();
    // The dialog works on this copy, so leaving it without OK changes nothing in the domain's
    // array.
    CKeyboardShortcutArray edited;
    for (const SKeyboardShortcut& k : *shortcuts)
        if (k.m_command == command)
            edited.push_back(k);
    CHotkeyDialog dlg(GetDialog(), &edited, command, row->text(0));
    if (dlg.DoModal() != plat::IDOK)
        return;
    // All old entries of the command go first, then the edited set is appended. Entries of other
    // commands keep their relative order.
    for (size_t i = shortcuts->size(); i-- > 0;)
        if ((*shortcuts)[i].m_command == command)
            shortcuts->erase(shortcuts->begin() + qsizetype(i));
    for (SKeyboardShortcut k : edited)
        if (k.m_virtualKey != 0) {
            // Entries made in the dialog start out default-constructed and carry no command id
            // until this point.
            k.m_command = command;
            shortcuts->push_back(k);
        }
    UpdateHotKeys(row, shortcuts);
}
