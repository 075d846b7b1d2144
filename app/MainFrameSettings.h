// The main program's own settings block: its shortcut table and the options of the start-up
// dialog, the taskbar thumbnails and the update check, kept in "VeltaMainFrameSettings.xml" in
// the data folder, and the settings page "Общие" that edits it.
#pragma once
#include "core/ui/SettingsDialog.h"
#include "foundation/ui/KeyboardShortcuts.h"

#include <QString>
#include <cstdint>

struct _tagXMLNode;

struct SMainFrameOptions {
    CKeyboardShortcutArray shortcuts;
    int32_t showStartupDialog = 1;
    int32_t showTaskbarThumbnails = 1;
    bool useDefaultBranch = true;
    QString updateBranch;
    bool checkForUpdates = true;
    int checkIntervalDays = 1;
    uint64_t lastUpdateCheck = 0;  // FILETIME, UTC
    bool showCurrentVersion = false;
    // The update site's folder address ending with "/"; empty: no check runs.
    QString updateSite;
};

// The defaults with the 19 built-in shortcuts.
void InitMainFrameSettings(SMainFrameOptions* options);
// Appends "ShowStartupDialog", "ShowTaskbarThumbnails", "UpdateBranch",
// "CheckForUpdatesSchedule", "UpdateSite" (when set) and "Shortcuts" to the node.
void ExportMainFrameSettings(const SMainFrameOptions* options, _tagXMLNode* node);
// Reads what the node holds; missing elements leave their fields as they are.
void ImportMainFrameSettings(SMainFrameOptions* options, const _tagXMLNode* node);
QString MainFrameSettingsPath();
// The file into the block when it loads; otherwise the block stays.
void LoadMainFrameSettings(SMainFrameOptions* options);
// Written atomically; a failure is silent (false).
bool SaveMainFrameSettings(const SMainFrameOptions* options);

// One row of the update-interval list of the page.
struct SUpdateInterval {
    const char16_t* label;
    int days;
};
extern const SUpdateInterval kUpdateIntervals[7];
// The row whose days are closest to the number (the first of a tie).
int ClosestUpdateInterval(int days);

class CMainframeSettingsPageGeneral : public CSettingsDialogPageBase {
public:
    enum { IDD = 137 };
    enum { IDC_STARTUP = 1015, IDC_THUMBNAILS = 5077, IDC_CHECK = 5078, IDC_INTERVAL = 1010,
           IDC_DEFAULT_BRANCH = 5079, IDC_BRANCH = 1023, IDC_SHOW_VERSION = 5080 };

    explicit CMainframeSettingsPageGeneral(CSettingsDialog* owner) : CSettingsDialogPageBase(owner) {}
    bool Create(QWidget* parent) override;
    bool OnInitDialog() override;
    void DoDataExchange(plat::CDataExchange* pDX) override;

private:
    SMainFrameOptions* options() const;
    void enableControls();
    void onSwitchClicked();
};
