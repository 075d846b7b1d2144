/*
 * Starts the program and takes it down: the engine is made first and the main frame on top of it,
 * and the destructor deletes them in the opposite order. The idle handler calls back into this
 * object, so it is installed once the frame exists and removed before anything is deleted.
 */
#include "app/GisApp.h"

#include "app/AppAssembly.h"
#include "app/AppResources.h"
#include "app/MainFrame.h"
#include "core/GisMain.h"
#include "platform/ui/Idle.h"

#include <QCoreApplication>

CGisApp::CGisApp(const QStringList& arguments) : m_arguments(arguments) {}

CGisApp::~CGisApp()
{
    plat::SetIdleHandler({});
    delete m_pMainWnd;
    m_pMainWnd = nullptr;
    delete m_pGisMain;
    m_pGisMain = nullptr;
}

BOOL CGisApp::InitInstance()
{
    // Common controls, OLE and the framework's profile have no counterpart here.
    m_pGisMain = new CGisMain();
    velta::AssembleProgram(m_pGisMain);
    m_smallIcon = velta::Icon(velta::IDR_MAINFRAME);
    m_pMainWnd = new CMainFrame(m_pGisMain);
    // OnCreate reports success as 0. On failure only the frame goes here; the engine is left to
    // the destructor.
    if (m_pMainWnd->OnCreate() != 0) {
        delete m_pMainWnd;
        m_pMainWnd = nullptr;
        return plat::FALSE;
    }
    m_pMainWnd->m_onClosed = [] { QCoreApplication::quit(); };
    plat::SetIdleHandler([this](long count) { return OnIdle(count) != plat::FALSE; });
    m_pMainWnd->OnStartup(m_arguments);
    return plat::TRUE;
}

BOOL CGisApp::OnIdle(long count)
{
    // The update pass runs for count 0 only, the engine's work for every count.
    if (m_pMainWnd && count == 0) m_pMainWnd->OnIdleUpdateCmdUI();
    return m_pGisMain && m_pGisMain->OnIdle(count) ? plat::TRUE : plat::FALSE;
}
