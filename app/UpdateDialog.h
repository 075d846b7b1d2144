// The update check: the site's "downloadinfo.xml" read in the background, the newer versions
// listed, the chosen version's packages downloaded and verified, and the install script handed
// to the updater, which installs them after the program has closed. A small state machine
// driven by the two buttons and by the main frame's 200 ms timer.
#pragma once
#include "foundation/version/VersionInfo.h"
#include "platform/ui/Dialog.h"

#include <QFont>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

class CAsyncInternetDownloadTaskData;
class CAsyncInternetDownloadTaskFile;
class CGisMain;
class CMainFrame;
struct SMainFrameOptions;
struct _tagXMLNode;

// One module a version must deliver: the main program or a configured plug-in.
struct SUpdateModule {
    QString moduleName;  // "Main" or the plug-in's file name after the last "/"
    QString name;        // the plug-in's name
    bool used = false;   // loaded now
};

// The walk over the versions of a parsed "downloadinfo.xml": the listed versions (indexes into
// the "Version" elements, newest first) and the default one; false after a structure error.
// log receives each line.
bool WalkUpdateVersions(_tagXMLNode* root, const CVersionInfo& running, bool showCurrent,
                        const std::vector<SUpdateModule>& modules, const std::function<void(const QString&)>& log,
                        std::vector<int>& listed, int& defaultVersion);
// A package file name the site may give: letters, digits, ".", "_", "-", not "." or "..".
bool IsBarePackageName(const QString& name);
// The optional checks of a "Distribution": "SHA256" (64 hex digits) and "Size" (bytes); false
// when one is present and malformed.
bool ReadPackageChecks(const _tagXMLNode* distribution, QByteArray* sha256, int64_t* size);
// True when the file has the size and digest asked for (an empty digest, a negative size: not
// checked).
bool PackageMatches(const QString& path, const QByteArray& sha256, int64_t size);

class CUpdateDialog : public plat::CDialog {
public:
    enum { IDD = 139, IDC_LOG = 1021, IDC_PROGRESS = 1022, IDC_VERSIONS = 1010 };
    enum EState { STATE_IDLE = 0, STATE_CHECKING = 6, STATE_LISTED = 7, STATE_DOWNLOADING = 8, STATE_READY = 9 };

    // options null: the owner frame's settings block.
    CUpdateDialog(CMainFrame* owner, CGisMain* engine, SMainFrameOptions* options = nullptr);
    ~CUpdateDialog() override;

    intptr_t DoModal() override;
    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    void OnIdleCheck();

    void StartCheck();
    void ParseDownloadInfo();
    void DownloadNextFile();
    void SetState(int state);
    void UpdateButtons();
    void FillVersionList();
    void Log(const QString& text);
    void CancelTasks();
    // "Скачать" of the selected item (the version index); false when nothing started.
    bool DownloadVersion(int versionIndex, const QString& itemText);
    // "Установить": the script saved with the program folder, the updater started; false (the
    // program stays) when the hand-over failed.
    bool Install();
    // The script written as the hand-over writes it; its path, empty on failure.
    QString WriteInstallScript(const QString& programFolder);

    // The downloads and the script now belong to the caller: nothing removes them any more.
    void KeepDownloads() { m_handedOver = true; }
    int GetState() const { return m_state; }
    const QString& GetLogText() const { return m_log; }
    int GetDefaultVersion() const { return m_defaultVersion; }
    const std::vector<int>& GetListedVersions() const { return m_listed; }
    // The list's text of a listed version.
    QString VersionItemText(int versionIndex) const;
    CVersionInfo VersionOf(int versionIndex) const;
    QString GetDownloadFolder() const { return m_downloadFolder; }
    bool IsVisible() const { return m_visible; }
    bool IsBusy() const { return m_checkTask || m_fileTask; }
    QString Branch() const;
    QString Site() const;

    // The running version and the modules to deliver (the engine's unless set).
    CVersionInfo m_runningVersion;
    bool m_runningVersionSet = false;
    std::vector<SUpdateModule> m_extraModules;
    // The updater program (the program folder's "updater" unless set) and the folder the script
    // names as the one to install into (the engine's folder unless set).
    QString m_updaterPath;
    QString m_programFolder;
    // The start of a check writes the settings file (off: only the block changes).
    bool m_saveSettings = true;
    // Answers the plug-in question (unset: a message box).
    std::function<bool()> m_confirmPartial;
    // Counts the calls in state 0, for the schedule.
    static inline uint32_t sm_idleTicks = 0;

private:
    std::vector<SUpdateModule> modules() const;
    QString packageUrl(const QString& name) const;
    void removeDownloads();
    void showLog();
    QWidget* window() const;

    CMainFrame* m_owner;
    CGisMain* m_engine;
    SMainFrameOptions* m_options;
    bool m_visible = false;
    int m_state = STATE_IDLE;
    int m_defaultVersion = -1;
    std::vector<int> m_listed;
    std::unique_ptr<_tagXMLNode> m_info;
    std::unique_ptr<_tagXMLNode> m_script;
    QString m_downloadFolder;
    int m_nextPackage = 0;
    CAsyncInternetDownloadTaskData* m_checkTask = nullptr;
    CAsyncInternetDownloadTaskFile* m_fileTask = nullptr;
    QString m_log;
    QFont m_logFont;
    bool m_logFontMade = false;
    bool m_handedOver = false;
};
