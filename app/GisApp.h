// The application object: creates the engine and the main frame, runs the idle work, and
// deletes the frame and then the engine at the end.
#pragma once
#include "platform/ui/WinUser.h"

#include <QIcon>
#include <QStringList>

class CGisMain;
class CMainFrame;

class CGisApp {
public:
    explicit CGisApp(const QStringList& arguments);
    ~CGisApp();
    CGisApp(const CGisApp&) = delete;
    CGisApp& operator=(const CGisApp&) = delete;

    // The whole start-up; FALSE ends the program.
    BOOL InitInstance();
    // The toolbar and status-pane update pass, then the engine's idle work.
    BOOL OnIdle(long count);

    CGisMain* m_pGisMain = nullptr;
    CMainFrame* m_pMainWnd = nullptr;
    QIcon m_smallIcon;

private:
    QStringList m_arguments;
};
