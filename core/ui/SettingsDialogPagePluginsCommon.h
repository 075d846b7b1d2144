// The plug-ins page: the registered plug-in modules of the engine settings, their registration
// and removal, automatic loading, and loading or unloading on the spot. It works on the live
// engine settings, not on the dialog's copy: its changes survive a cancelled dialog.
#pragma once
#include "core/ui/SettingsDialog.h"

#include <cstdint>

class CPluginSettingsRecord;
class QTreeWidget;

class CSettingsDialogPagePluginsCommon : public CSettingsDialogPageBase {
public:
    enum { IDD = 10172 };
    enum { IDC_LIST = 11274, IDC_LOAD = 11275, IDC_DELETE = 11276, IDC_ADD = 11277, IDC_UNLOAD = 11112 };
    static constexpr UINT kTimerPeriod = 300;

    explicit CSettingsDialogPagePluginsCommon(CSettingsDialog* owner);
    ~CSettingsDialogPagePluginsCommon() override;

    bool Create(QWidget* parent) override;
    bool OnInitDialog() override;

    void AddPluginItem(const CPluginSettingsRecord& record);
    void UpdatePluginItem(int row);
    void UpdateLoadedFlag();
    bool IsPluginLoaded(int index) const;
    int GetListSelectedItem() const;
    // row: the row the notification is about, -1 for none.
    void OnListItemChanged(int row);

    void OnAdd();
    void OnDelete();
    void OnLoad();
    void OnUnload();

    QTreeWidget* GetList() const;

protected:
    void OnTimer(uintptr_t id) override;
    void OnDestroy() override;

private:
    void EnableWindow(int id, bool enable);

    uint64_t m_arrayVersion = 0;
    bool m_initialized = false;
};
