// The list of autosaved workspaces shown at start and by command 5061: reopen the newest, the
// selected ones or none; its check box edits the frame's "show at start" option.
#pragma once
#include "platform/ui/Dialog.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

class CGisMain;
class CMainFrame;

class CStartupDialog : public plat::CDialog {
public:
    enum { IDD = 135, IDC_LIST = 1011, IDC_OPEN_LAST = 1012, IDC_OPEN_SELECTED = 1013, IDC_ALWAYS = 1014 };

    struct SFound {
        QString name;
        int64_t size = 0;
        int64_t writeTime = 0;  // nanoseconds since the epoch
    };

    CStartupDialog(CMainFrame* owner, CGisMain* engine);

    // IDNO without showing anything when no autosave exists; else the dialog's result, the
    // chosen workspaces opened after it closed.
    intptr_t DoModal() override;
    bool OnInitDialog() override;

    // The autosaves of the folder, newest first; equal times keep name order.
    static std::vector<SFound> FindAutosaves(const QString& folder);
    const std::vector<SFound>& GetFound() const { return m_found; }

    // Command 5061: the dialog, or string 115 when there is nothing to show.
    static void Run(CMainFrame* owner, bool fromCommand);

private:
    void onOpenLast();
    void onOpenSelected();
    void enableOpenSelected();

    CMainFrame* m_owner;
    CGisMain* m_engine;
    QString m_folder;
    std::vector<SFound> m_found;
    QStringList m_toOpen;
};
