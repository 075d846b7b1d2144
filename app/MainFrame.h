// The main frame: menu, the two toolbars, the status bar with its pane configurations, the five
// docking bars with their panels, the MDI client for child frames, the accelerator table and the
// frame's own commands; its start-up step, its 200 ms timer and its orderly close.
#pragma once
#include "app/MainFrameSettings.h"
#include "platform/ui/Accelerators.h"
#include "platform/ui/Commands.h"
#include "platform/ui/Menu.h"
#include "platform/ui/Window.h"

#include <QIcon>
#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

class CDockState;
class CGisFrame;
class CMapChildFrame;
class CVectorGeoLayer;
class QMdiSubWindow;
class QMenu;
struct SGisFrameXMLParams;
class CErrorPanelDialog;
class CGisError;
class CGeoLayer;
class CGisMain;
class CGisStatusBar;
class CSizingControlBarCF;
class CUpdateDialog;
class QMdiArea;
class QToolBar;

// What the open dialog remembers between uses.
struct SOpenDialogMemory {
    int filterIndex = 1;
    int presentation = 0;
    QString folder;
};

class CMainFrame : public QMainWindow, public plat::CWnd, public plat::CCmdTarget {
public:
    enum : UINT {
        AFX_IDW_STATUS_BAR = 59393,
        IDW_MAIN_TOOLBAR = 6,
        IDW_MAP_TOOLBAR = 7,
        ID_LAYERS_BAR = 1,
        ID_ATTRS_BAR = 2,
        ID_SEARCH_BAR = 3,
        ID_ERRORS_BAR = 4,
        ID_STYLES_BAR = 5,
        PLUGIN_HOTKEY_COMMAND = 118,
        WM_SHOW_ERROR_PANEL = 0x0400 + 104,
        WM_ENGINE_UI_COMMAND = 0x0400 + 105,
    };

    // Steps that the child frames, workspaces, start-up, open and update dialogs and the
    // pyramid builder fill in; unset ones are skipped.
    struct SHooks {
        // Opens one file by its extension (layer, workspace, saved window).
        std::function<void(CMainFrame*, const QString& path)> openFileByExtension;
        // The autosave of the close.
        std::function<void(CMainFrame*)> autosave;
        // "-createPYImage FILE": builds the pyramid raster of a parameters file.
        std::function<CGisError*(const QString& parametersFile)> createPyramidImage;
        // WM_USER+105 from the engine.
        std::function<LRESULT(CMainFrame*, WPARAM, LPARAM)> engineUICommand;
        // The search panel's own handling when its bar is shown or hidden by command 5028.
        std::function<void(CMainFrame*, bool show)> searchPanelShow;
        // The search panel made inside bar 3 (unset or null: an empty stand-in).
        std::function<QWidget*(CMainFrame*, QWidget* bar)> createSearchPanel;
        // The quit message of "-exit" / "-quit" (default: a queued quit of the application).
        std::function<void()> postQuit;

        // Frames of classes that live in other subsystems; until one is set its commands stay
        // disabled. A new map (report: a map in layout mode named "Отчет"), an attribute table
        // for a layer under a name.
        std::function<CGisFrame*(CGisMain*, bool report)> createMap;
        std::function<CGisFrame*(CGisMain*, CVectorGeoLayer* layer, const QString& name)> createAttrBrowser;
        // The query layer on the selection (5027) and the SQL dialog (5007).
        std::function<void(CMainFrame*)> createQueryLayerOnSelection;
        std::function<void(CMainFrame*)> sqlDialog;
        // The raster opener; unset: no raster reader knows the file.
        std::function<CGisError*(CGisMain*, const QString& path, CGeoLayer** layer)> openRasterLayer;
        // A layer of the open dialog put into a map's layer list (vector layers at the end,
        // rasters after the leading rasters); true when it was added. Then the layer controls
        // hear of the map's new content.
        std::function<bool(CGisFrame* map, CGeoLayer* layer)> addLayerToMap;
        std::function<void(CGisFrame* map)> mapLayersContentChanged;
        // The object attributes panel of bar 2 (unset: an empty stand-in 9001).
        std::function<QWidget*(CGisMain*, QWidget* bar)> createObjectAttrsPanel;
        // The styles panel of bar 5 (unset: an empty stand-in 9002) and its clipboard slots,
        // commands 5050-5053 capturing and 5054-5057 applying; unset: the commands are disabled.
        std::function<QWidget*(CGisMain*, QWidget* bar)> createStylesPanel;
        std::function<bool(CMainFrame*, int slot, bool capture)> clipboardStyle;
    };
    static SHooks& Hooks();
    static CMainFrame* GetMainFrame() { return sm_pMainFrame; }

    explicit CMainFrame(CGisMain* engine);
    ~CMainFrame() override;

    // WM_CREATE: settings, toolbars, status bar, docking bars and the initial layout, timer 1.
    int OnCreate();
    // The post-create start-up step: layout restore, engine hand-over, plug-ins, accelerators,
    // arguments (the first is the program path), update dialog, start-up errors, start-up
    // dialog, files.
    void OnStartup(const QStringList& arguments);
    // WM_CLOSE; false when the close was refused.
    bool OnClose();
    void OnTimer(uintptr_t id) override;
    // The idle update of toolbars and status panes.
    void OnIdleUpdateCmdUI();

    void RebuildAccelerators();
    void RunPluginHotKey();
    QString GetMessageString(UINT id) const;
    // The tool tip of a command, empty when none.
    QString GetToolTipText(UINT id) const;

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    const plat::CommandTable* GetCommandTable() const override;
    bool OnCmdMsg(UINT id, plat::CCmdUI* update) override;

    // ---- Child frames, workspaces and autosave ----------------------------------------------
    // A new MDI child holding the engine frame (taken over); null (and the frame deleted) when
    // its window could not be made.
    CMapChildFrame* CreateChild(CGisFrame* frame);
    CGisFrame* CreateAttributeTableWindow(CVectorGeoLayer* layer);
    CMapChildFrame* GetActiveChild() const;
    QList<CMapChildFrame*> GetChildren() const;
    void OnChildDestroyed(CMapChildFrame* child);
    bool SaveWorkspace(const QString& path, bool userSave);
    bool OpenWorkspace(const QString& path, bool silent);
    void OpenFrameFile(const QString& path);
    bool OpenFileByExtension(const QString& path);
    void Autosave();
    // The autosave into a folder whose autosave numbers were found before (a file may have
    // appeared since); the file written, empty when none.
    QString AutosaveInFolder(const QString& folder, const std::vector<uint32_t>& found);
    static QString AutosaveFolder();
    LRESULT OnEngineUICommand(WPARAM wParam, LPARAM lParam);
    // Opens one path as the open dialog does with presentation P; false when a new map could
    // not be made (the remaining paths are then skipped).
    struct SOpenRun {
        int presentation = 0;
        CGisFrame* target = nullptr;
        bool newMapMade = false;
        bool layersAdded = false;
    };
    bool OpenForPresentation(const QString& path, SOpenRun& run);
    void FinishOpenRun(SOpenRun& run);
    // The window list of the "Окно" popup.
    void FillWindowMenu(QMenu* menu);

    // ---- Parts for tests and the other frame code ---------------------------------------
    CGisMain* GetGisMain() const { return m_pGisMain; }
    CGisStatusBar* GetStatusBar() const { return m_wndStatusBar; }
    QToolBar* GetMainToolBar() const { return m_wndToolBar; }
    QToolBar* GetMapToolBar() const { return m_wndMapToolBar; }
    CSizingControlBarCF* GetBar(UINT id) const;
    QWidget* GetPanel(UINT barId) const;
    CErrorPanelDialog* GetErrorPanel() const { return m_errorPanel.get(); }
    QMdiArea* GetMdiArea() const { return m_mdiArea; }
    plat::CommandDispatcher* GetDispatcher() { return &m_dispatcher; }
    plat::CAcceleratorTable* GetAccelerators() const { return m_accel; }
    plat::CMenu* GetMenuModel() { return &m_menu; }
    SMainFrameOptions& GetSettings() { return m_settings; }
    bool GetErrorIndicator() const { return m_errorIndicator; }
    const QString& GetUndoShortcutText() const { return m_undoShortcutText; }
    const QString& GetRedoShortcutText() const { return m_redoShortcutText; }
    const QStringList& GetFileArguments() const { return m_fileArguments; }
    QString m_projectName;
    SOpenDialogMemory m_openMemory;
    // Runs once the close was accepted (the application ends its message loop there: modeless
    // windows of the engine must not keep it running).
    std::function<void()> m_onClosed;
    // Made in the start-up step, checked on every frame tick, deleted with the frame.
    CUpdateDialog* m_pUpdateDialog = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createToolBar(QToolBar*& bar, UINT id, UINT resource, const QString& title, UINT normal, UINT disabled);
    void createBars(const QStringList& titles);
    void registerStatusConfigurations();
    void initialLayout();
    void processArguments(const QStringList& arguments);
    void showErrorsBar(bool show);
    LRESULT OnShowErrorPanel(WPARAM wParam, LPARAM lParam);
    bool isBarVisible(const QWidget* bar) const;
    void toggle(QWidget* bar);
    void watchMenus(QWidget* w);
    void onSubWindowActivated(QMdiSubWindow* window);
    void showMenuForType(int type);
    int runOpenDialog(SOpenDialogMemory& memory);

    // Commands of the child frames, workspaces and layers
    void OnFileOpen();
    void OnOpenLayer();
    void OnOpenRaster();
    void OnOpenProject();
    void OnSaveAll();
    void OnUpdateModified(plat::CCmdUI* ui);
    void OnUpdateLayersExist(plat::CCmdUI* ui);
    void OnSaveLayerCopy();
    void OnSaveActiveWindow();
    void OnSaveProject();
    void OnRevertLayers();
    void OnCloseLayers();
    void OnCloseAll();
    void OnNewMap();
    void OnNewReport();
    void OnUpdateNewMap(plat::CCmdUI* ui);
    void OnNewList();
    void OnImportTextFiles();
    void OnPublicCadastralMap();
    void OnImport();
    void OnExport();
    void OnUpdateNewList(plat::CCmdUI* ui);
    void OnCloneWindow();
    void OnUpdateCloneWindow(plat::CCmdUI* ui);
    void OnNewVectorLayer();
    void OnUpdateNewVectorLayer(plat::CCmdUI* ui);
    void OnQueryOnSelection();
    void OnUpdateQueryOnSelection(plat::CCmdUI* ui);
    void OnSqlQuery();
    void OnUpdateSqlQuery(plat::CCmdUI* ui);
    void OnUpdateField();
    void OnUpdateUpdateField(plat::CCmdUI* ui);
    void OnChangeStructure();
    void OnPrevVersions();
    void OnRasterReferencing();
    void OnUpdateRasterReferencing(plat::CCmdUI* ui);
    void OnRasterTransformer();
    void OnPyramidRaster();
    void OnOracleOpenLayer();
    void OnDatabaseUpdateLayers();
    void OnOracleUploadLayer();
    CMapChildFrame* createMapChild(bool report);

    // Commands
    void OnEditUndo();
    void OnEditRedo();
    void OnUpdateEditUndo(plat::CCmdUI* ui);
    void OnUpdateEditRedo(plat::CCmdUI* ui);
    void OnUndoHistory();
    void OnUpdateUndoHistory(plat::CCmdUI* ui);
    void OnFilePrintSetup();
    void OnAppExit();
    void OnOpenAutosaved();
    void OnAppAbout();
    void OnCheckUpdates();
    void OnGisSettings();
    void OnViewMainToolBar();
    void OnUpdateViewMainToolBar(plat::CCmdUI* ui);
    void OnViewMapToolBar();
    void OnUpdateViewMapToolBar(plat::CCmdUI* ui);
    void OnViewLayersBar();
    void OnUpdateViewLayersBar(plat::CCmdUI* ui);
    void OnViewAttrsBar();
    void OnUpdateViewAttrsBar(plat::CCmdUI* ui);
    void OnViewStylesBar();
    void OnClipboardStyle(UINT id);
    void OnUpdateClipboardStyle(plat::CCmdUI* ui);
    void OnUpdateViewStylesBar(plat::CCmdUI* ui);
    void OnViewSearchBar();
    void OnUpdateViewSearchBar(plat::CCmdUI* ui);
    void OnViewErrorsBar();
    void OnUpdateViewErrorsBar(plat::CCmdUI* ui);
    void OnViewStatusBar();
    void OnUpdateViewStatusBar(plat::CCmdUI* ui);
    void OnErrorIndicator();
    void OnUpdateErrorIndicator(plat::CCmdUI* ui);
    void OnOracleIndicator();
    void OnPluginHotKey();

    static CMainFrame* sm_pMainFrame;

    CGisMain* m_pGisMain;
    CGisStatusBar* m_wndStatusBar = nullptr;
    QToolBar* m_wndToolBar = nullptr;
    QToolBar* m_wndMapToolBar = nullptr;
    CSizingControlBarCF* m_bars[5] = {};
    QWidget* m_panels[5] = {};
    std::unique_ptr<CErrorPanelDialog> m_errorPanel;
    SMainFrameOptions m_settings;
    QString m_undoShortcutText, m_redoShortcutText;
    bool m_errorIndicator = false;
    QIcon m_oracleIcons[10];
    int m_oracleFrame = 0;
    QMdiArea* m_mdiArea = nullptr;
    plat::CMenu m_menu;
    plat::CommandDispatcher m_dispatcher;
    plat::CAcceleratorTable* m_accel = nullptr;
    std::unique_ptr<CDockState> m_dockState;
    QStringList m_fileArguments;
    bool m_closing = false;
    CMapChildFrame* m_activeChild = nullptr;
    CMapChildFrame* m_lastCreated = nullptr;
};
