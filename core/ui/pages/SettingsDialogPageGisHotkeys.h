// The hot-key page: a domain list (map window, attribute browser, main window, loaded plug-ins),
// the domain's commands with their shortcuts, and the shortcut editor of one command with its
// key field, which takes every key combination while it has the focus.
#pragma once
#include "core/ui/SettingsDialog.h"
#include "foundation/ui/KeyboardShortcuts.h"

#include <QWidget>
#include <vector>

class CPluginInfo2;
class QKeyEvent;
class QTreeWidget;
class QTreeWidgetItem;

namespace plat {
class CommandTable;
}

class CSettingsDialogPageGisHotkeys : public CSettingsDialogPageBase {
public:
    enum { IDD = 11387 };

    // The command tables of the map window and attribute browser classes; each class hands its
    // table in once (the tables live as long as the process).
    static void SetMapCommandTable(const plat::CommandTable* table);
    static void SetBrowserCommandTable(const plat::CommandTable* table);

    // The key field: key in the low byte, modifiers (1 Shift, 2 Ctrl, 4 Alt, 8 extended) in the
    // high byte. While it has the focus every key event of the process comes to it.
    class CHotkeyControl : public QWidget {
    public:
        explicit CHotkeyControl(QWidget* parent = nullptr);
        ~CHotkeyControl() override;
        void SetHotKey(uint32_t virtualKey, uint32_t modifiers);  // no notification
        void GetHotKey(uint32_t& virtualKey, uint32_t& modifiers) const;
        uint16_t GetHotKey() const { return uint16_t((m_key & 0xFF) | ((m_modifiers & 0xFF) << 8)); }
        // One keyboard event as the key field sees it (the press or release of a key).
        void ProcessKeyEvent(const QKeyEvent* event);
        static CHotkeyControl* GetKeyboardOwner();

    protected:
        bool event(QEvent* e) override;
        void focusInEvent(QFocusEvent* e) override;
        void focusOutEvent(QFocusEvent* e) override;
        void paintEvent(QPaintEvent* e) override;

    private:
        void setAndNotify(uint32_t virtualKey, uint32_t modifiers);
        void release();
        uint32_t m_key = 0;
        uint32_t m_modifiers = 0;
    };

    // The shortcuts of one command.
    class CHotkeyDialog : public plat::CDialog {
    public:
        enum { IDD = 10182 };
        CHotkeyDialog(QWidget* parent, CKeyboardShortcutArray* shortcuts, uint32_t command, const QString& text);
        bool OnInitDialog() override;
        void OnSelectionChanged();
        void OnHotkeyChanged();
        void OnDelete();

    private:
        QTreeWidget* list() const;
        CHotkeyControl* keyField() const;
        int selectedRow() const;
        void appendNewRow();

        CKeyboardShortcutArray* m_shortcuts;
        uint32_t m_command;
        QString m_text;
        int m_lastSelected = -2;
    };

    explicit CSettingsDialogPageGisHotkeys(CSettingsDialog* owner) : CSettingsDialogPageBase(owner) {}
    bool Create(QWidget* parent) override;
    bool OnInitDialog() override;
    void OnPluginsChange() override;
    void BuildDomainCombo();
    void OnTargetChange();
    void OnListDblClick();
    void UpdateHotKeys(QTreeWidgetItem* row, const CKeyboardShortcutArray* shortcuts);
    static int sCompareFunc(const QString& a, const QString& b);

    // The command table and shortcut list of the current domain (either may be null).
    bool GetCurrentDomain(const plat::CommandTable** table, CKeyboardShortcutArray** shortcuts,
                          CPluginInfo2** plugin) const;

private:
    enum EDomain { eMap, eBrowser, eMainFrame, ePlugin };
    struct SDomain {
        EDomain kind;
        int pluginIndex;
    };
    QTreeWidget* list() const;
    std::vector<SDomain> m_domains;
};
