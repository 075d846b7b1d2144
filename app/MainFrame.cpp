/*
 * Builds and runs the main window: toolbars, five dockable panels, a status bar and an MDI area,
 * with menu, button, key and pane input turned into numbered commands. OnCreate makes the widgets
 * and the command routes; OnStartup must follow it, and gives the engine the dispatcher and the
 * menu, restores the layout and opens the files of the command line. Commands go through
 * m_dispatcher and end at this class's command table. Idle passes and a timer refresh what is
 * shown. OnClose saves and closes the children, and the destructor withdraws what was registered
 * with the engine.
 */
#include "app/MainFrame.h"

#include "app/AboutDlg.h"
#include "app/StartupDialog.h"
#include "app/UpdateDialog.h"

#include "app/AppResources.h"
#include "app/ChildFrame.h"
#include "app/GisStatusBar.h"
#include "app/SizingControlBar.h"
#include "core/GisMain.h"
#include "core/plugins/DockState.h"
#include "core/plugins/PluginInfo2.h"
#include "core/settings/UISettings.h"
#include "core/undo/Undo.h"
#include "foundation/dialogs/ErrorPanelDialog.h"
#include "foundation/error/GisError.h"
#include "foundation/resource/GRString.h"
#include "panels/layers/LayersControlTree.h"
#include "panels/sql/SQLDlg.h"
#include "platform/ui/Keys.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Idle.h"

#include <QApplication>
#include <QCloseEvent>
#include <QActionEvent>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMenu>
#include <QMenuBar>
#include <QPageSetupDialog>
#include <QPrinter>
#include <QScreen>
#include <QStatusTipEvent>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

constexpr uintptr_t kFrameTimer = 1;
// Both numbers serve twice: as the id of a status pane and as the command that a click on this
// pane posts.
constexpr UINT kOracleIndicator = 117;
constexpr UINT kErrorIndicator = 110;

QString partAfterLastBreak(const QString& s)
{
    // "Prompt\nUndo" gives "Undo"; a string without a break comes back whole, unlike in
    // GetToolTipText, which then gives nothing.
    const qsizetype nl = s.lastIndexOf(u'\n');
    return nl >= 0 ? s.mid(nl + 1) : s;
}

// A panel whose subsystem has not put its control in yet.
QWidget* standIn(QWidget* parent, UINT controlId)
{
    auto* w = new QWidget(parent);
    if (controlId) w->setObjectName(QString::number(controlId));
    return w;
}

}  // namespace

// Set by the constructor and cleared by the destructor. A child that is being destroyed finds the
// frame through it, so it has to be null once the frame is gone.
CMainFrame* CMainFrame::sm_pMainFrame = nullptr;

CMainFrame::SHooks& CMainFrame::Hooks()
{
    // Made on first use and shared by the whole program. createBars reads the panel hooks while it
    // builds, so these have to be set before OnCreate.
    static SHooks hooks = [] {
        SHooks h;
        h.createAttrBrowser = [](CGisMain* gis, CVectorGeoLayer* layer, const QString& name) {
            return gis->CreateAttrBrowser(layer, name);
        };
        h.sqlDialog = [](CMainFrame* frame) {
            CSQLDlg dialog(frame);
            dialog.DoModal();
        };
        return h;
    }();
    return hooks;
}

CMainFrame::CMainFrame(CGisMain* engine) : QMainWindow(nullptr), plat::CWnd(this), m_pGisMain(engine)
{
    InitMainFrameSettings(&m_settings);
    m_projectName = velta::String(velta::IDS_PROJECT_NAME);
    sm_pMainFrame = this;
    // CGisApp owns the frame and deletes it; if Qt also deleted it on closing, it would be
    // destroyed twice.
    setAttribute(Qt::WA_DeleteOnClose, false);
}

CMainFrame::~CMainFrame()
{
    // The MDI area outlives this part of the object and reports its children going away.
    if (m_mdiArea) disconnect(m_mdiArea, nullptr, this, nullptr);
    KillTimer(kFrameTimer);
    delete m_pUpdateDialog;
    m_pUpdateDialog = nullptr;
    if (m_pGisMain) {
        // Each pointer is withdrawn only if it still leads to this frame. That keeps a
        // registration made by someone else, and it covers a frame whose OnCreate failed before
        // OnStartup registered anything. The engine must still be alive here.
        if (m_pGisMain->GetMainWindow() == this) m_pGisMain->SetMainWindow(nullptr);
        if (m_pGisMain->GetMainMenu() == &m_menu) m_pGisMain->MainMenuInit(nullptr, 0, nullptr);
        if (m_pGisMain->GetCommandDispatcher() == &m_dispatcher) m_pGisMain->SetCommandDispatcher(nullptr);
    }
    // The panel belongs to m_errorPanel and dies with this object, so the error system must let go
    // of it first.
    if (m_errorPanel && CGisError::GetErrorPanel() == &*m_errorPanel) CGisError::SetErrorPanel(nullptr);
    plat::SetIdleHandler({});
    delete m_accel;
    m_accel = nullptr;
    if (sm_pMainFrame == this) sm_pMainFrame = nullptr;
}

// Ids 1 to 5 lie in slots 0 to 4, so GetBar(4) returns m_bars[3]; any other id gives null.
CSizingControlBarCF* CMainFrame::GetBar(UINT id) const { return id >= 1 && id <= 5 ? m_bars[id - 1] : nullptr; }
QWidget* CMainFrame::GetPanel(UINT id) const { return id >= 1 && id <= 5 ? m_panels[id - 1] : nullptr; }

// ---- Creation ----------------------------------------------------------------------------------

void CMainFrame::createToolBar(QToolBar*& bar, UINT id, UINT resource, const QString& title, UINT normal, UINT disabled)
{
    bar = new QToolBar(title, this);
    bar->setObjectName(QString::number(id));
    bar->setWindowTitle(title);
    bar->setAllowedAreas(Qt::AllToolBarAreas);
    bar->setIconSize(QSize(24, 24));
    const QPixmap images = velta::ToolbarStrip(normal);
    const QPixmap grey = velta::ToolbarStrip(disabled);
    // Counts buttons, not entries, because the strips leave out separators: in the list 10, 0, 20
    // the button for 20 takes image 1, which starts at pixel 24.
    int image = 0;
    for (UINT cmd : velta::ToolbarButtons(resource)) {
        if (cmd == 0) {
            bar->addSeparator();
            continue;
        }
        QIcon icon(images.copy(image * 24, 0, 24, 24));
        icon.addPixmap(grey.copy(image * 24, 0, 24, 24), QIcon::Disabled);
        ++image;
        QAction* a = bar->addAction(icon, QString());
        a->setData(cmd);
        a->setObjectName(QString::number(cmd));
        a->setToolTip(GetToolTipText(cmd));
        a->setStatusTip(GetMessageString(cmd));
        // This dispatches without asking for the enabled state, as WM_COMMAND does, because a
        // disabled QAction does not emit triggered.
        connect(a, &QAction::triggered, this, [this, cmd] { m_dispatcher.Dispatch(cmd); });
    }
    addToolBar(Qt::TopToolBarArea, bar);
}

void CMainFrame::createBars(const QStringList& titles)
{
    // The first two titles belong to the toolbars, so bar 1 takes title 2 and bar 5 title 6. A
    // list that is too short gives empty titles.
    auto title = [&titles](int i) { return i < titles.size() ? titles[i] : QString(); };
    for (UINT id = 1; id <= 5; ++id) {
        auto* bar = new CSizingControlBarCF(title(int(id) + 1), this, id);
        m_bars[id - 1] = bar;
        QWidget* panel = nullptr;
        switch (id) {
        case ID_LAYERS_BAR: {
            auto* tree = new CLayersControlTree(m_pGisMain);
            tree->Create(bar, 9000);
            // The tree is handed the MDI area, which therefore has to exist before createBars is
            // called.
            tree->SetMDIClient(m_mdiArea);
            panel = tree;
            break;
        }
        case ID_ATTRS_BAR: panel = standIn(bar, 9001); break;
        case ID_SEARCH_BAR:
            if (Hooks().createSearchPanel) panel = Hooks().createSearchPanel(this, bar);
            if (!panel) panel = standIn(bar, 0);
            break;
        case ID_ERRORS_BAR:
            m_errorPanel = std::make_unique<CErrorPanelDialog>(bar);
            m_errorPanel->Create(bar);
            panel = m_errorPanel->GetDialog();
            // Takes the window flags off the dialog, so that it sits inside the bar instead of
            // opening as a window of its own.
            if (panel) panel->setWindowFlags(Qt::Widget);
            // Errors go to this panel from here on, even before the frame is shown; OnStartup asks
            // HasError for those that came early.
            CGisError::SetErrorPanel(&*m_errorPanel);
            break;
        case ID_STYLES_BAR:
            if (Hooks().createStylesPanel) panel = Hooks().createStylesPanel(m_pGisMain, bar);
            if (!panel) panel = standIn(bar, 9002);
            bar->m_szHorz = bar->m_szVert = bar->m_szFloat = QSize(32, 400);
            bar->m_szMinHorz = bar->m_szMinVert = bar->m_szMinFloat = QSize(24, 200);
            bar->setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
            break;
        }
        // Bar 2's panel comes from the composition root when it is set.
        if (id == ID_ATTRS_BAR && Hooks().createObjectAttrsPanel) {
            delete panel;
            panel = Hooks().createObjectAttrsPanel(m_pGisMain, bar);
        }
        // The layers panel's styled rows need room for the layer name beside their swatches.
        if (id == ID_LAYERS_BAR || id == ID_ATTRS_BAR) bar->m_szVert = QSize(360, 300);
        if (id == ID_SEARCH_BAR) bar->m_szHorz = bar->m_szVert = bar->m_szFloat = QSize(500, 400);
        if (id == ID_ERRORS_BAR) bar->m_szHorz = bar->m_szVert = bar->m_szFloat = QSize(600, 200);
        m_panels[id - 1] = panel;
        if (panel) bar->setWidget(panel);
    }
}

void CMainFrame::registerStatusConfigurations()
{
    using P = CGisStatusBar::SPane;
    // Short names keep the tables readable. A pane row reads: id, text, icon while enabled, icon
    // while disabled, width, style; an icon number of 0 gives a null icon.
    const uint32_t ST = CGisStatusBar::SBPS_STRETCH, DI = CGisStatusBar::SBPS_DISABLED;
    auto icon = [](uint32_t id) { return id ? velta::Icon(id) : QIcon(); };
    auto pane = [&](uint32_t id, uint32_t text, uint32_t on, uint32_t off, int width, uint32_t style) {
        return P{id, text, icon(on), icon(off), width, style};
    };
    // Pane 110 shows the map configuration's icon in all three (an 18-pixel pane cannot show
    // its text).
    m_wndStatusBar->SetAt(0, {pane(0, 0, 0, 0, 1, ST), pane(117, 0, 0, 0, 18, 0), pane(110, 110, 5040, 0, 18, DI),
                              pane(0, 0, 0, 0, 50, 0)});
    m_wndStatusBar->SetAt(1, {pane(40168, 0, 0, 0, 120, 0), pane(40169, 0, 0, 0, 120, 0), pane(40170, 0, 0, 0, 120, 0),
                              pane(40001, 104, 5034, 5042, 18, DI), pane(40294, 136, 5074, 5075, 18, DI),
                              pane(40002, 105, 5035, 5043, 18, DI), pane(40030, 106, 5036, 5044, 18, DI),
                              pane(40040, 107, 5037, 5045, 18, DI), pane(40037, 108, 5038, 5046, 18, DI),
                              pane(40038, 109, 5039, 5047, 18, DI), pane(40153, 111, 5041, 5048, 18, DI),
                              pane(40167, 0, 0, 0, 1, ST), pane(117, 0, 0, 0, 18, 0), pane(110, 110, 5040, 0, 18, DI),
                              pane(0, 0, 0, 0, 50, 0)});
    m_wndStatusBar->SetAt(2, {pane(11402, 0, 0, 0, 200, 0), pane(11403, 0, 0, 0, 200, 0), pane(11404, 0, 0, 0, 200, 0),
                              pane(40330, 0, 0, 0, 200, ST), pane(117, 0, 0, 0, 18, 0), pane(110, 110, 5040, 0, 18, DI),
                              pane(0, 0, 0, 0, 50, 0)});
    // List 0 is also the prompt list. Its first pane stretches and has id 0, so a prompt gets the
    // free width and the update pass does not overwrite it.
    m_wndStatusBar->SetPromptConfiguration(0);
    // m_updateTarget is not set yet at this point, so the first switch asks no command route for
    // its panes.
    m_wndStatusBar->SetConfiguration(0);
}

// Toolbars side by side at the top, the layers bar over the attributes bar at the left, the
// styles bar at the right, search and errors floating in the middle, hidden.
void CMainFrame::initialLayout()
{
    for (UINT id = 1; id <= 5; ++id) {
        CSizingControlBarCF* bar = m_bars[id - 1];
        // Taking every bar out first makes the splitting below start from an empty layout. It also
        // hides the bars, which is why the docked ones are shown again further down.
        removeDockWidget(bar);
    }
    addDockWidget(Qt::LeftDockWidgetArea, m_bars[0], Qt::Vertical);
    // The split needs the first bar to be docked already; the second one then takes the lower part
    // of its place.
    splitDockWidget(m_bars[0], m_bars[1], Qt::Vertical);
    addDockWidget(Qt::RightDockWidgetArea, m_bars[4], Qt::Vertical);
    const QRect r = frameGeometry();
    // This is the top left corner that would centre a window of 400 x 300: with left 0 and right
    // 999 the x is 299. The bars use their own m_szFloat, so they stand only roughly in the
    // middle.
    const QPoint centre((r.left() + r.right() - 400) / 2, (r.top() + r.bottom() - 300) / 2);
    for (UINT id : {ID_SEARCH_BAR, ID_ERRORS_BAR}) {
        CSizingControlBarCF* bar = m_bars[id - 1];
        // A bar that is to float must first belong to a dock area again, since it was removed
        // above.
        addDockWidget(Qt::TopDockWidgetArea, bar);
        bar->setFloating(true);
        // Only after floating does the geometry hold; for a docked bar the main window's layout
        // decides it.
        bar->setGeometry(QRect(centre, bar->m_szFloat));
        bar->hide();
    }
    for (UINT id : {ID_LAYERS_BAR, ID_ATTRS_BAR, ID_STYLES_BAR}) m_bars[id - 1]->show();
    // The map toolbar stands beside the main toolbar on one line.
    removeToolBar(m_wndToolBar);
    removeToolBar(m_wndMapToolBar);
    // The order of adding is the order on the line: OnCreate made the map toolbar first, but here
    // the main toolbar comes to stand before it.
    addToolBar(Qt::TopToolBarArea, m_wndToolBar);
    addToolBar(Qt::TopToolBarArea, m_wndMapToolBar);
    m_wndToolBar->show();
    m_wndMapToolBar->show();
}

int CMainFrame::OnCreate()
{
    setWindowIcon(velta::Icon(velta::IDR_MAINFRAME));
    setDockOptions(QMainWindow::AnimatedDocks);
    m_mdiArea = new QMdiArea(this);
    m_mdiArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_mdiArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setCentralWidget(m_mdiArea);
    connect(m_mdiArea, &QMdiArea::subWindowActivated, this, &CMainFrame::onSubWindowActivated);

    // Loaded before OnStartup needs the shortcuts and the start-up dialog setting from it.
    LoadMainFrameSettings(&m_settings);
    QStringList titles;
    BreakString(titles, velta::String(velta::IDS_BAR_TITLES));

    // Title 0 is the map toolbar's and title 1 the main toolbar's; value() gives an empty title
    // when the string holds fewer.
    createToolBar(m_wndMapToolBar, IDW_MAP_TOOLBAR, velta::IDR_MAPTOOLBAR, titles.value(0), 5082, 5083);
    createToolBar(m_wndToolBar, IDW_MAIN_TOOLBAR, velta::IDR_MAINTOOLBAR, titles.value(1), 5080, 5081);

    for (int i = 0; i < 10; ++i) m_oracleIcons[i] = velta::Icon(5086 + uint32_t(i));
    m_wndStatusBar = new CGisStatusBar(this);
    setStatusBar(m_wndStatusBar);
    registerStatusConfigurations();
    // Posting lets the status bar finish its mouse event before the command runs, and the
    // WM_COMMAND branch drops the command if it is disabled.
    m_wndStatusBar->m_onPaneClick = [this](uint32_t id) { PostMessage(WM_COMMAND, id, 0); };
    m_wndStatusBar->m_updateTarget = &m_dispatcher;

    createBars(titles);
    initialLayout();

    // Commands: the plug-ins, the active frame, then this frame.
    if (m_pGisMain) m_pGisMain->InstallCommandRoutes(&m_dispatcher);
    m_dispatcher.AddRoute([this](std::vector<plat::CCmdTarget*>& t) { t.push_back(this); });
    // The table gets two callbacks: the first runs a command and says whether it was handled, the
    // second says whether it is enabled at the moment.
    m_accel = new plat::CAcceleratorTable(
        this,
        [this](UINT cmd) {
            // All plug-in hot keys share this one id, so RunPluginHotKey has to find out which key
            // was pressed. The key counts as handled even if no plug-in key matched.
            if (cmd == PLUGIN_HOTKEY_COMMAND) {
                RunPluginHotKey();
                return true;
            }
            return m_dispatcher.Dispatch(cmd);
        },
        [this](UINT cmd) {
            plat::CCmdUI ui(cmd);
            m_dispatcher.Update(ui);
            return ui.m_enabled;
        });
    // The filter sits on the whole application because menus are recognised by their Show event,
    // whenever they are created; eventFilter picks out those of this window.
    qApp->installEventFilter(this);

    m_openMemory.filterIndex = 5;
    setWindowTitle(velta::String(velta::IDR_MAINFRAME));
    // Five ticks a second turn the Oracle indicator and give the update dialog its regular check.
    SetTimer(kFrameTimer, 200);
    return 0;
}

// ---- Start-up ----------------------------------------------------------------------------------

void CMainFrame::OnStartup(const QStringList& arguments)
{
    m_dockState = std::make_unique<CDockState>();
    // A first start (no bar layout saved yet) takes the available screen less a margin.
    if (!barlayout::LoadToolbarsFile(this, *m_dockState))
        if (const QScreen* s = screen()) setGeometry(s->availableGeometry().adjusted(24, 24, -24, -24));
    if (m_pGisMain) {
        // The engine knows the dispatcher and the main window before it receives the menu and
        // loads plug-ins, so code run by those calls can already use both.
        m_pGisMain->SetCommandDispatcher(&m_dispatcher);
        m_pGisMain->SetMainWindow(this);
        m_menu.RemoveAll();
        if (const res::MenuTemplate* t = plat::FindMenuTemplate(velta::Resources(), velta::IDR_MAINFRAME))
            m_menu.LoadFromTemplate(*t);
        m_pGisMain->MainMenuInit(&m_menu, -3, &m_settings.shortcuts);
        m_pGisMain->PluginAutoLoad(m_dockState.get());
    }
    // The stored state was read before PluginAutoLoad, which takes it too, but is applied only
    // after that call: a bar that a plug-in adds while loading exists by then.
    m_dockState->ApplyTo(this);
    for (CSizingControlBarCF* bar : m_bars) bar->ApplySizeToCurrentPlace();
    setFocus();
    // Has to come after the plug-ins are loaded, because their hot keys go into the same table.
    RebuildAccelerators();
    watchMenus(menuBar());
    show();
    // Fills m_fileArguments, which decides below whether the start-up dialog appears; the files
    // themselves are opened at the very end.
    processArguments(arguments);
    if (!m_pUpdateDialog) m_pUpdateDialog = new CUpdateDialog(this, m_pGisMain);
    if (m_errorPanel && m_errorPanel->HasError()) {
        const CUISettings* ui = m_pGisMain ? m_pGisMain->GetUISettings() : nullptr;
        // Without user interface settings the panel shows itself.
        if (!ui || ui->AutoShow) showErrorsBar(true);
        // Taken from the bar's real state after the possible showing: the indicator lights up only
        // while errors wait in a hidden panel.
        m_errorIndicator = m_bars[ID_ERRORS_BAR - 1]->isHidden();
    }
    if (m_fileArguments.isEmpty() && m_settings.showStartupDialog) CStartupDialog::Run(this, false);
    for (const QString& path : m_fileArguments) {
        if (Hooks().openFileByExtension) Hooks().openFileByExtension(this, path);
        else OpenFileByExtension(path);
    }
}

void CMainFrame::processArguments(const QStringList& args)
{
    m_fileArguments.clear();
    // Starts at 1, as entry 0 is the program itself. For "prog -rem note a.map" the word "note" is
    // skipped and only "a.map" becomes a file argument.
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        const bool hasNext = i + 1 < args.size();
        if (a.isEmpty()) continue;
        if (a.compare(u"-rem"_s, Qt::CaseInsensitive) == 0) {
            // Skips one following word, whatever it is, even another switch.
            if (hasNext) ++i;
        } else if (a.compare(u"-console"_s, Qt::CaseInsensitive) == 0) {
            CGisError::AllocConsole();
        } else if (a.compare(u"-createPYImage"_s, Qt::CaseInsensitive) == 0) {
            if (!hasNext) {
                CGisError::Error(3, u"Command line, -createPYImage must be followed by a parameters file name");
                continue;
            }
            // Moves the index on, so the parameters file is not taken for a file to open.
            const QString file = args[++i];
            if (Hooks().createPyramidImage) Hooks().createPyramidImage(file);
        } else if (a.compare(u"-exit"_s, Qt::CaseInsensitive) == 0 || a.compare(u"-quit"_s, Qt::CaseInsensitive) == 0) {
            // The default exit is queued because QCoreApplication::exit has no effect before the
            // event loop runs. The rest of the start-up therefore still takes place.
            if (Hooks().postQuit) Hooks().postQuit();
            else QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
        } else if (a.startsWith(u'-')) {
            // Since each other word with a leading dash ends here, a file whose name begins with a
            // dash cannot be given as it stands.
            CGisError::Error(3, u"Command line, unknown parameter %s", a);
        } else {
            m_fileArguments.push_back(a);
        }
    }
}

// ---- Close -------------------------------------------------------------------------------------

bool CMainFrame::OnClose()
{
    if (m_pGisMain && m_pGisMain->IsAnyLayerModified()) {
        const int answer = plat::MessageBox(this, u"Есть измененные слои. Сохранить их перед закрытием?"_s,
                                            velta::String(velta::IDR_MAINFRAME), plat::MB_YESNOCANCEL | plat::MB_ICONQUESTION);
        // Up to here nothing has been stored or taken down, so Cancel leaves the program as it
        // was. A failed save after Yes also keeps the window open, while No goes on without
        // saving.
        if (answer == plat::IDCANCEL) return false;
        if (answer == plat::IDYES && !m_pGisMain->SaveAll(false, nullptr)) return false;
    }
    if (Hooks().autosave) Hooks().autosave(this);
    else Autosave();
    // The layout and the plug-in settings are written while the bars and plug-ins still exist.
    barlayout::SaveToolbarsFile(this);
    if (m_pGisMain) m_pGisMain->PluginSaveSettings();
    SaveMainFrameSettings(&m_settings);
    // Errors reported while the children close no longer reach a panel that is about to go; the
    // destructor's test then finds nothing left to withdraw.
    if (m_errorPanel && CGisError::GetErrorPanel() == &*m_errorPanel) CGisError::SetErrorPanel(nullptr);
    KillTimer(kFrameTimer);
    if (m_mdiArea) m_mdiArea->closeAllSubWindows();
    return true;
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
    // After one successful close further close events are ignored, so OnClose does not save a
    // second time.
    if (m_closing || !OnClose()) {
        event->ignore();
        return;
    }
    m_closing = true;
    event->accept();
    // This only announces the end: CGisApp quits the event loop here and deletes the frame later
    // in its destructor.
    if (m_onClosed) m_onClosed();
}

// ---- Timer and idle ------------------------------------------------------------------------------

void CMainFrame::OnTimer(uintptr_t id)
{
    if (id != kFrameTimer) return;
    if (m_pGisMain && m_pGisMain->OracleGetBase()) {
        // Without a state query of the module here, the module's presence counts as connected.
        m_oracleFrame = (m_oracleFrame + 7) % 8;
        // Adding 7 modulo 8 steps back by one without going negative: 0, 7, 6 and so on. The icon
        // index thus runs through 1 to 8, and icon 9 is left for the state without a connection.
        m_wndStatusBar->SetIndicator(m_oracleIcons[1 + m_oracleFrame], u"Подключение к серверу Oracle"_s);
    } else {
        m_wndStatusBar->SetIndicator(m_oracleIcons[9], u"Подключение к серверу Oracle отсутствует"_s);
    }
    if (m_pUpdateDialog) m_pUpdateDialog->OnIdleCheck();
}

void CMainFrame::OnIdleUpdateCmdUI()
{
    // Only toolbars that are direct children of the frame are looked at, and hidden ones are
    // passed over to save the queries.
    for (QToolBar* tb : findChildren<QToolBar*>(Qt::FindDirectChildrenOnly))
        if (!tb->isHidden()) m_dispatcher.UpdateActions(tb->actions());
    if (m_wndStatusBar && !m_wndStatusBar->isHidden()) m_wndStatusBar->OnUpdateCmdUI(&m_dispatcher);
}

// ---- Accelerators, prompts and tool tips ------------------------------------------------------

void CMainFrame::RebuildAccelerators()
{
    m_undoShortcutText.clear();
    m_redoShortcutText.clear();
    std::vector<plat::SAccelEntry> entries;
    for (const SKeyboardShortcut& s : m_settings.shortcuts) {
        // The mask keeps the three lowest modifier bits: 0x0B becomes 3. RunPluginHotKey uses the
        // same mask, or its comparison would not match.
        entries.push_back({s.m_virtualKey, s.m_modifiers & 7u, s.m_command});
        QString* text = s.m_command == 57643 ? &m_undoShortcutText : s.m_command == 57644 ? &m_redoShortcutText : nullptr;
        // The first shortcut is preceded by a tab and later ones by a comma, so shortcuts A and B
        // give "\tA, B", ready to be put after the menu text.
        if (text) *text += (text->isEmpty() ? u"\t"_s : u", "_s) + HotkeyToString(s.m_modifiers, s.m_virtualKey);
    }
    if (m_pGisMain)
        for (int i = 0; i < m_pGisMain->PluginCount(); ++i)
            if (CPluginInfo2* p = m_pGisMain->PluginGet(i))
                for (const SKeyboardShortcut& k : *p->GetHotKeys())
                    entries.push_back({k.m_virtualKey, k.m_modifiers & 7u, PLUGIN_HOTKEY_COMMAND});
    // Replaces the whole set, so this method has to run again after any change of the shortcuts or
    // plug-in keys.
    if (m_accel) m_accel->SetEntries(entries);
}

// Qt does not give the keyboard's state: the key sequence that fired the accelerator stands for
// it, and every plug-in hot key on that sequence runs, in plug-in and hot-key order.
void CMainFrame::RunPluginHotKey()
{
    if (!m_pGisMain || !m_accel) return;
    const QKeySequence fired = m_accel->ActiveSequence();
    // Without a sequence that has just fired there is nothing to compare with, so a call from
    // elsewhere runs no plug-in command.
    if (fired.isEmpty()) return;
    for (int i = 0; i < m_pGisMain->PluginCount(); ++i) {
        CPluginInfo2* p = m_pGisMain->PluginGet(i);
        if (!p) continue;
        // A copy, because the command run in the loop could change the plug-in's own list.
        const CKeyboardShortcutArray keys = *p->GetHotKeys();
        for (const SKeyboardShortcut& k : keys)
            if (plat::KeySequenceFromShortcut(k.m_virtualKey, k.m_modifiers & 7u) == fired)
                p->OnCmdMsg(k.m_command, nullptr);
    }
}

QString CMainFrame::GetMessageString(UINT id) const
{
    QString text;
    // A plug-in's text comes first, but an empty one falls through to the program's strings and
    // then to plat::LoadResString. From "Prompt\nTip" the part before the first break is returned,
    // and without a break the whole text.
    if (m_pGisMain && m_pGisMain->PluginGetCommandString(id, text) && !text.isEmpty()) {
        const qsizetype nl = text.indexOf(u'\n');
        return nl >= 0 ? text.left(nl) : text;
    }
    text = velta::String(id);
    if (text.isEmpty()) text = plat::LoadResString(id);
    const qsizetype nl = text.indexOf(u'\n');
    return nl >= 0 ? text.left(nl) : text;
}

QString CMainFrame::GetToolTipText(UINT id) const
{
    if (id == 0) return QString();
    QString text;
    // Here a plug-in's answer ends the search even when it is empty, while GetMessageString would
    // go on looking.
    if (!(m_pGisMain && m_pGisMain->PluginGetCommandString(id, text))) {
        text = velta::String(id);
        if (text.isEmpty()) text = plat::LoadResString(id);
    }
    const qsizetype nl = text.indexOf(u'\n');
    // A text without a break has no tool tip part: the result is empty rather than the long
    // prompt.
    return nl >= 0 ? text.mid(nl + 1) : QString();
}

// Every menu of the frame shows the prompt of the item under the mouse in the status bar and
// writes the idle message (empty) when it closes.
void CMainFrame::watchMenus(QWidget* w)
{
    if (w) w->installEventFilter(this);
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event)
{
    // Popups of the menu bar (rebuilt by the engine for each frame type) list the children
    // when they hold the window commands.
    if (event->type() == QEvent::ActionAdded && watched == menuBar()) {
        QAction* a = static_cast<QActionEvent*>(event)->action();
        QMenu* popup = a ? a->menu() : nullptr;
        if (popup && !popup->property("velta_windows").isValid()) {
            // The mark prevents a second connection when the same popup is added again, or when
            // this filter sees one event twice, being installed on both the application and the
            // menu bar.
            popup->setProperty("velta_windows", true);
            connect(popup, &QMenu::aboutToShow, this, [this, popup] { FillWindowMenu(popup); });
        }
    }
    if (event->type() == QEvent::Show) {
        auto* menu = qobject_cast<QMenu*>(watched);
        if (menu && !menu->property("velta_prompts").isValid() && menu->window() && menu->parentWidget() &&
            menu->parentWidget()->window() == this) {
            // Connected on the first showing only; without the mark each opening would add another
            // pair of handlers.
            menu->setProperty("velta_prompts", true);
            // Submenus and separators carry no command, so they leave the last prompt standing.
            connect(menu, &QMenu::hovered, this, [this](QAction* a) {
                if (!a || a->menu() || a->isSeparator()) return;
                if (m_wndStatusBar) m_wndStatusBar->SetWindowText(GetMessageString(a->data().toUInt()));
            });
            // The empty text makes the status bar return from the prompt list to the one it showed
            // before.
            connect(menu, &QMenu::aboutToHide, this, [this] {
                if (m_wndStatusBar) m_wndStatusBar->SetWindowText(QString());
            });
        }
    }
    // The event is passed on in every case; the filter watches and consumes nothing itself.
    return QMainWindow::eventFilter(watched, event);
}

bool CMainFrame::event(QEvent* event)
{
    if (event->type() == QEvent::StatusTip) {
        // Tips of toolbar buttons take the same way as menu prompts, so the status bar switches
        // its panes for them too. An empty tip switches back. The base class would use the bar's
        // own message display instead.
        if (m_wndStatusBar) m_wndStatusBar->SetWindowText(static_cast<QStatusTipEvent*>(event)->tip());
        return true;
    }
    return QMainWindow::event(event);
}

// Keys that other windows hand on to the frame (the undo history list) go through the
// accelerator table.
void CMainFrame::keyPressEvent(QKeyEvent* event)
{
    if (m_accel && m_accel->Activate(QKeySequence(event->keyCombination()))) {
        event->accept();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

// ---- Messages ----------------------------------------------------------------------------------

LRESULT CMainFrame::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_COMMAND: {
        // A disabled command is ignored, as the framework does.
        plat::CCmdUI ui(plat::LOWORD(wParam));
        m_dispatcher.Update(ui);
        if (ui.m_enabled) m_dispatcher.Dispatch(ui.m_nID);
        return 0;
    }
    case WM_SHOW_ERROR_PANEL:
        return OnShowErrorPanel(wParam, lParam);
    case WM_ENGINE_UI_COMMAND:
        // A hook that is set replaces the frame's own handling completely.
        return Hooks().engineUICommand ? Hooks().engineUICommand(this, wParam, lParam) : OnEngineUICommand(wParam, lParam);
    case plat::WM_CLOSE:
        close();
        return 0;
    }
    return plat::CWnd::WindowProc(message, wParam, lParam);
}

LRESULT CMainFrame::OnShowErrorPanel(WPARAM wParam, LPARAM lParam)
{
    // Any non-zero parameter announces an error; both zero asks to hide the panel.
    if (wParam || lParam) {
        const CUISettings* ui = m_pGisMain ? m_pGisMain->GetUISettings() : nullptr;
        if (!ui || ui->AutoShow) showErrorsBar(true);
        // With AutoShow off and the panel closed this becomes true, and the next update pass
        // enables the error pane.
        m_errorIndicator = m_bars[ID_ERRORS_BAR - 1]->isHidden();
    } else {
        showErrorsBar(false);
    }
    return 0;
}

void CMainFrame::showErrorsBar(bool show) { m_bars[ID_ERRORS_BAR - 1]->setVisible(show); }

// ---- Command table -----------------------------------------------------------------------------

const plat::CommandTable* CMainFrame::GetCommandTable() const
{
    // Built once on the first call and shared from then on. An entry ties an id to a handler and,
    // where given, to an update method that sets the enabled state, check mark or text. Menus,
    // buttons, keys and panes all reach a handler by this id alone, so a changed id must also
    // change in the resources and the status pane lists.
    static const plat::CommandTable table = [] {
        plat::CommandTable t;
        t.On<CMainFrame>(57643, &CMainFrame::OnEditUndo, &CMainFrame::OnUpdateEditUndo);
        t.On<CMainFrame>(57644, &CMainFrame::OnEditRedo, &CMainFrame::OnUpdateEditRedo);
        t.On<CMainFrame>(5085, &CMainFrame::OnUndoHistory, &CMainFrame::OnUpdateUndoHistory);
        t.On<CMainFrame>(57606, &CMainFrame::OnFilePrintSetup);
        t.On<CMainFrame>(57665, &CMainFrame::OnAppExit);
        t.On<CMainFrame>(5032, &CMainFrame::OnGisSettings);
        t.On<CMainFrame>(5030, &CMainFrame::OnViewMainToolBar, &CMainFrame::OnUpdateViewMainToolBar);
        t.On<CMainFrame>(59392, &CMainFrame::OnViewMapToolBar, &CMainFrame::OnUpdateViewMapToolBar);
        t.On<CMainFrame>(5009, &CMainFrame::OnViewLayersBar, &CMainFrame::OnUpdateViewLayersBar);
        t.On<CMainFrame>(5021, &CMainFrame::OnViewAttrsBar, &CMainFrame::OnUpdateViewAttrsBar);
        t.On<CMainFrame>(5049, &CMainFrame::OnViewStylesBar, &CMainFrame::OnUpdateViewStylesBar);
        // One handler serves eight ids; OnClipboardStyle works out from the id which of them is
        // meant.
        t.OnRange<CMainFrame>(5050, 5057, &CMainFrame::OnClipboardStyle, &CMainFrame::OnUpdateClipboardStyle);
        t.On<CMainFrame>(5028, &CMainFrame::OnViewSearchBar, &CMainFrame::OnUpdateViewSearchBar);
        t.On<CMainFrame>(5033, &CMainFrame::OnViewErrorsBar, &CMainFrame::OnUpdateViewErrorsBar);
        t.On<CMainFrame>(59393, &CMainFrame::OnViewStatusBar, &CMainFrame::OnUpdateViewStatusBar);
        t.On<CMainFrame>(kErrorIndicator, &CMainFrame::OnErrorIndicator, &CMainFrame::OnUpdateErrorIndicator);
        t.On<CMainFrame>(kOracleIndicator, &CMainFrame::OnOracleIndicator);
        t.On<CMainFrame>(PLUGIN_HOTKEY_COMMAND, &CMainFrame::OnPluginHotKey);
        t.On<CMainFrame>(5058, &CMainFrame::OnFileOpen);
        t.On<CMainFrame>(5000, &CMainFrame::OnOpenLayer);
        t.On<CMainFrame>(5001, &CMainFrame::OnOpenRaster);
        t.On<CMainFrame>(5023, &CMainFrame::OnOpenProject);
        t.On<CMainFrame>(57603, &CMainFrame::OnSaveAll, &CMainFrame::OnUpdateModified);
        t.On<CMainFrame>(5026, &CMainFrame::OnSaveLayerCopy, &CMainFrame::OnUpdateLayersExist);
        t.On<CMainFrame>(5019, &CMainFrame::OnSaveActiveWindow);
        t.On<CMainFrame>(5022, &CMainFrame::OnSaveProject);
        t.On<CMainFrame>(5013, &CMainFrame::OnRevertLayers, &CMainFrame::OnUpdateModified);
        t.On<CMainFrame>(5012, &CMainFrame::OnCloseLayers, &CMainFrame::OnUpdateLayersExist);
        t.On<CMainFrame>(5029, &CMainFrame::OnCloseAll, &CMainFrame::OnUpdateLayersExist);
        t.On<CMainFrame>(57600, &CMainFrame::OnNewMap, &CMainFrame::OnUpdateNewMap);
        t.On<CMainFrame>(5017, &CMainFrame::OnNewReport, &CMainFrame::OnUpdateNewMap);
        t.On<CMainFrame>(5006, &CMainFrame::OnNewList, &CMainFrame::OnUpdateNewList);
        t.On<CMainFrame>(5086, &CMainFrame::OnImportTextFiles);
        t.On<CMainFrame>(5113, &CMainFrame::OnPublicCadastralMap);
        t.On<CMainFrame>(5071, &CMainFrame::OnImport);
        t.On<CMainFrame>(5073, &CMainFrame::OnExport, &CMainFrame::OnUpdateLayersExist);
        t.On<CMainFrame>(40012, &CMainFrame::OnCloneWindow, &CMainFrame::OnUpdateCloneWindow);
        t.On<CMainFrame>(5008, &CMainFrame::OnNewVectorLayer, &CMainFrame::OnUpdateNewVectorLayer);
        t.On<CMainFrame>(5027, &CMainFrame::OnQueryOnSelection, &CMainFrame::OnUpdateQueryOnSelection);
        t.On<CMainFrame>(5007, &CMainFrame::OnSqlQuery, &CMainFrame::OnUpdateSqlQuery);
        t.On<CMainFrame>(5063, &CMainFrame::OnUpdateField, &CMainFrame::OnUpdateUpdateField);
        t.On<CMainFrame>(5015, &CMainFrame::OnChangeStructure, &CMainFrame::OnUpdateLayersExist);
        t.On<CMainFrame>(5079, &CMainFrame::OnPrevVersions, &CMainFrame::OnUpdateLayersExist);
        t.On<CMainFrame>(5060, &CMainFrame::OnRasterReferencing, &CMainFrame::OnUpdateRasterReferencing);
        t.On<CMainFrame>(5106, &CMainFrame::OnRasterTransformer);
        t.On<CMainFrame>(5108, &CMainFrame::OnPyramidRaster);
        t.On<CMainFrame>(5096, &CMainFrame::OnOracleIndicator);
        t.On<CMainFrame>(5098, &CMainFrame::OnOracleOpenLayer);
        t.On<CMainFrame>(5100, &CMainFrame::OnDatabaseUpdateLayers, &CMainFrame::OnUpdateLayersExist);
        t.On<CMainFrame>(5102, &CMainFrame::OnOracleUploadLayer, &CMainFrame::OnUpdateLayersExist);
        t.On<CMainFrame>(5061, &CMainFrame::OnOpenAutosaved);
        t.On<CMainFrame>(5104, &CMainFrame::OnCheckUpdates);
        // The application's about box, reached through the frame's routing.
        t.On<CMainFrame>(57664, &CMainFrame::OnAppAbout);
        return t;
    }();
    return &table;
}

bool CMainFrame::OnCmdMsg(UINT id, plat::CCmdUI* update) { return plat::CCmdTarget::OnCmdMsg(id, update); }

void CMainFrame::OnEditUndo()
{
    if (CUndo* u = m_pGisMain ? m_pGisMain->GetUndo() : nullptr) u->DoUndo(m_pGisMain, true);
}

void CMainFrame::OnEditRedo()
{
    if (CUndo* u = m_pGisMain ? m_pGisMain->GetUndo() : nullptr) u->DoRedo(m_pGisMain, true);
}

void CMainFrame::OnUpdateEditUndo(plat::CCmdUI* ui)
{
    const CUndo* u = m_pGisMain ? m_pGisMain->GetUndo() : nullptr;
    ui->Enable(u && u->bHasUndo());
    // With the string "Prompt\nUndo", the description "move" and the shortcut K the text becomes
    // "Undo move\tK"; the tab sets the shortcut off in the menu. RebuildAccelerators prepares the
    // last part.
    ui->SetText(partAfterLastBreak(velta::String(57643)) + u' ' + (u ? u->DescribeUndo() : QString()) +
                m_undoShortcutText);
}

void CMainFrame::OnUpdateEditRedo(plat::CCmdUI* ui)
{
    const CUndo* u = m_pGisMain ? m_pGisMain->GetUndo() : nullptr;
    ui->Enable(u && u->bHasRedo());
    // Put together like the undo text, from the redo string, description and shortcuts.
    ui->SetText(partAfterLastBreak(velta::String(57644)) + u' ' + (u ? u->DescribeRedo() : QString()) +
                m_redoShortcutText);
}

void CMainFrame::OnUndoHistory()
{
    // One command both opens and closes the history; the check mark follows from the same query.
    if (CUndo* u = m_pGisMain ? m_pGisMain->GetUndo() : nullptr) u->ShowUndoDialog(!u->IsUndoDialogVisible());
}

void CMainFrame::OnUpdateUndoHistory(plat::CCmdUI* ui)
{
    const CUndo* u = m_pGisMain ? m_pGisMain->GetUndo() : nullptr;
    ui->SetCheck(u && u->IsUndoDialogVisible() ? 1 : 0);
}

void CMainFrame::OnFilePrintSetup()
{
    // Static, so the page setup chosen once lasts until the program ends.
    static QPrinter printer;
    QPageSetupDialog dialog(&printer, this);
    plat::ModalLoopScope modal;
    dialog.exec();
}

void CMainFrame::OnAppExit() { close(); }

void CMainFrame::OnOpenAutosaved() { CStartupDialog::Run(this, true); }

void CMainFrame::OnAppAbout() { CAboutDlg::Run(m_pGisMain, this); }

void CMainFrame::OnCheckUpdates()
{
    // Normally OnStartup has made the dialog already. It is kept between uses and deleted by the
    // destructor, and OnTimer goes on calling it.
    if (!m_pUpdateDialog) m_pUpdateDialog = new CUpdateDialog(this, m_pGisMain);
    m_pUpdateDialog->DoModal();
}

void CMainFrame::OnGisSettings()
{
    // The dialog works on a copy, so cancelling leaves m_settings untouched. The block points into
    // this copy, which must therefore outlive the OnGisSettings call.
    SMainFrameOptions copy = m_settings;
    SMainFrameSettings block;
    block.m_rootName = u"Оболочка"_s;
    block.m_pages.push_back(new CMainframeSettingsPageGeneral(nullptr));
    block.m_pageNames.push_back(u"Общие"_s);
    block.m_pMainSettings = &copy;
    block.m_pShortcuts = &copy.shortcuts;
    block.m_pCommandTable = GetCommandTable();
    const bool confirmed = m_pGisMain && m_pGisMain->OnGisSettings(this, &block);
    // Pages the dialog never took over.
    for (CSettingsDialogPageBase* page : block.m_pages) delete page;
    block.m_pages.clear();
    if (confirmed) m_settings = copy;
    // Runs after a cancel as well: the table is then rebuilt from the unchanged settings and the
    // plug-ins' present hot keys.
    RebuildAccelerators();
}

// isHidden tells whether the bar itself was switched off. isVisible would also be false while the
// whole main window is not shown.
bool CMainFrame::isBarVisible(const QWidget* bar) const { return bar && !bar->isHidden(); }

void CMainFrame::toggle(QWidget* bar)
{
    // A bar that is hidden gets true and is shown, one that is not gets false and is hidden.
    if (bar) bar->setVisible(bar->isHidden());
}

void CMainFrame::OnViewMainToolBar() { toggle(m_wndToolBar); }
void CMainFrame::OnUpdateViewMainToolBar(plat::CCmdUI* ui) { ui->SetCheck(isBarVisible(m_wndToolBar)); }
void CMainFrame::OnViewMapToolBar() { toggle(m_wndMapToolBar); }
void CMainFrame::OnUpdateViewMapToolBar(plat::CCmdUI* ui) { ui->SetCheck(isBarVisible(m_wndMapToolBar)); }
// The handlers address the panels by slot, which is the bar id less one.
void CMainFrame::OnViewLayersBar() { toggle(m_bars[0]); }
void CMainFrame::OnUpdateViewLayersBar(plat::CCmdUI* ui) { ui->SetCheck(isBarVisible(m_bars[0])); }
void CMainFrame::OnViewAttrsBar() { toggle(m_bars[1]); }
void CMainFrame::OnUpdateViewAttrsBar(plat::CCmdUI* ui) { ui->SetCheck(isBarVisible(m_bars[1])); }
void CMainFrame::OnViewStylesBar() { toggle(m_bars[4]); }
void CMainFrame::OnUpdateViewStylesBar(plat::CCmdUI* ui) { ui->SetCheck(isBarVisible(m_bars[4])); }
void CMainFrame::OnClipboardStyle(UINT id)
{
    // Ids 5050 to 5053 pass 0 to 3 with true, ids 5054 to 5057 pass 0 to 3 with false. For 5055
    // that is 5 % 4 = 1 and false.
    if (Hooks().clipboardStyle) Hooks().clipboardStyle(this, int(id - 5050) % 4, id < 5054);
}
// Without the hook all eight commands stay disabled.
void CMainFrame::OnUpdateClipboardStyle(plat::CCmdUI* ui) { ui->Enable(bool(Hooks().clipboardStyle)); }

void CMainFrame::OnViewSearchBar()
{
    // Decided before the hook runs, so the bar ends in the state the hook was told even if the
    // hook touches the bar.
    const bool show = m_bars[2]->isHidden();
    if (Hooks().searchPanelShow) Hooks().searchPanelShow(this, show);
    m_bars[2]->setVisible(show);
}

void CMainFrame::OnUpdateViewSearchBar(plat::CCmdUI* ui) { ui->SetCheck(isBarVisible(m_bars[2])); }

void CMainFrame::OnViewErrorsBar()
{
    toggle(m_bars[3]);
    // Opening the panel settles the indicator, since the errors are now in view; closing it leaves
    // the indicator as it is.
    if (isBarVisible(m_bars[3])) m_errorIndicator = false;
}

void CMainFrame::OnUpdateViewErrorsBar(plat::CCmdUI* ui) { ui->SetCheck(isBarVisible(m_bars[3])); }
void CMainFrame::OnViewStatusBar() { toggle(m_wndStatusBar); }
void CMainFrame::OnUpdateViewStatusBar(plat::CCmdUI* ui) { ui->SetCheck(isBarVisible(m_wndStatusBar)); }

void CMainFrame::OnErrorIndicator()
{
    // A click on the pane always shows the panel and never hides it, unlike the menu command.
    showErrorsBar(true);
    m_errorIndicator = false;
}

// Carries m_errorIndicator to the status pane. The pane has no icon for the disabled state, so
// enabling shows its picture and disabling clears it.
void CMainFrame::OnUpdateErrorIndicator(plat::CCmdUI* ui) { ui->Enable(m_errorIndicator); }

void CMainFrame::OnOracleIndicator()
{
    if (m_pGisMain) m_pGisMain->OracleSettings();
}

// For the shared id arriving through the dispatcher; the accelerator callback calls
// RunPluginHotKey directly.
void CMainFrame::OnPluginHotKey() { RunPluginHotKey(); }
