// CGisMain: the one engine object of the process. Every subsystem reaches shared state through
// it. Members are grouped by subsystem below; add new ones to the group they belong to (or a
// new, titled group) rather than in between.
#pragma once
#include "foundation/error/GisError.h"
#include "foundation/version/VersionInfo.h"

#include "core/EngineHooks.h"
#include "platform/text/Format.h"
#include "platform/win/WinTypes.h"

#include <QString>
#include <QStringList>
#include <QByteArray>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

class CResourceModule;
namespace plat {
class File;
class IniFile;
class InstanceLock;
}  // namespace plat
class CAsyncTaskManager;
class CAttrsDescription;
class CGeoProjectionNamed;
class CGrowBuffer;
class CObjectAttrsPanel;
class CSearchPanel;
class CVectorLayerStorage;
class CVectorObject;
struct SLayerFileRecord;
class CVectorCache;
class CVectorCacheBase;
class CVectorLoader;
class CVectorLoaderBase;
class CStyleCatalog;
class CUserStyleCatalogArray;
class COracleBase;
class CPluginInfo2;
class CDockState;
class CKeyboardShortcutArray;
class QEvent;
class QObject;
class QWidget;
class CGisSettings;
class CGisDataExchange;
class CRasterBase;
class CRasterCache;
class CRasterGeoLayer;
struct SImportParams;
struct SExportParams;
class CUndo;
class CGeoLayer;
class CVectorGeoLayer;
class CGisFrame;
class CPlainMap;
class CAbstractLayersControl;
class CBusyIndicator;
struct CClipboardHeader;
class CUISettings;
class CMapSettings;
class CAttrBrowserSettings;
namespace plat {
class File;
}
struct _tagXMLNode;
struct SGisFrameXMLParams;
class CGeoLayer;
class CGeoLayersArray;
class CVectorGeoLayer;
class CModifyAttrStructure;
class CVectorLayerStorageFile;
class CAsyncTaskManager;
struct SMainFrameSettings;
namespace plat {
class CMenu;
class CCmdTarget;
class CCmdUI;
class CommandDispatcher;
}  // namespace plat

class CGisMain {
public:
    // Full: the whole start-up of the main program's engine (core/startup). Bare: only the
    // folders, the instance check, the identity and the processor flags, for tests of single
    // subsystems. A second engine object in the process reports an error and ends the process
    // with exit code 1; so does every fatal start-up failure.
    enum class EStartup { Full, Bare };
    CGisMain();
    explicit CGisMain(EStartup mode);
    virtual ~CGisMain();
    CGisMain(const CGisMain&) = delete;
    CGisMain& operator=(const CGisMain&) = delete;

    // ---- Instance -----------------------------------------------------------------------
    static CGisMain* GetGisMain() { return sm_gisMain; }

    // ---- Running counter and modification flag -----------------------------------------
    // The engine's 64-bit counter: layer UIDs and pass stamps. First value handed out is 1.
    int64_t GetInternalUID() { return ++m_uidCounter; }
    void OnAnyLayerModify() { m_anyLayerModified = true; }
    bool IsAnyLayerModified() const { return m_anyLayerModified; }

    // ---- Vector cache and loader ---------------------------------------------------------
    // Null until the layer store is set up; not owned here.
    CVectorCacheBase* GetVectorCache() const { return m_vectorCache; }
    CVectorLoaderBase* GetVectorLoader() const { return m_vectorLoader; }
    void SetVectorStore(CVectorCacheBase* cache, CVectorLoaderBase* loader)
    {
        m_vectorCache = cache;
        m_vectorLoader = loader;
    }
    // Start-up: the engine's own object cache (limit "VectorCacheSize") and vector loader
    // ("VectorLoaderMappingSize", "RespectReadOnlyFileAttribute"), installed as the two above.
    // Released at shutdown after the layers are gone.
    void CreateVectorStore();
    void ReleaseVectorStore();
    // The engine's own ones (null before CreateVectorStore).
    CVectorCache* GetVectorCacheObject() const { return m_ownVectorCache.get(); }
    CVectorLoader* GetVectorLoaderObject() const { return m_ownVectorLoader.get(); }

    // ---- Raster cache and readers -----------------------------------------------------------
    // The one raster block cache ("RasterCacheSize", "RasterElementCacheSize"; the defaults
    // without settings). Start-up makes it after the vector loader; a bare engine makes it when
    // asked. Released at shutdown after the layers.
    void CreateRasterCache();
    void ReleaseRasterCache();
    CRasterCache* GetRasterCache() const { return m_rasterCache.get(); }
    // The cache limits of the settings, applied when the settings dialog is accepted: the vector
    // cache's limit and the raster cache's maximum, each purging.
    void ApplyCacheSettings();
    // A new reader for the extension (with its dot, any case), constructed for the layer
    // without opening a file.
    CGisError* CreateRasterBaseForFileExtension(const QString& extension, CRasterGeoLayer* layer, CRasterBase** raster);
    // The open raster layer of the path (compared exactly), or a new one opened with its
    // georeference and appended to the layers.
    CGisError* OpenRasterLayer(const QString& path, CRasterGeoLayer** layer);

    // ---- Identity -----------------------------------------------------------------------
    // Low 32 bits: the installation number; high 32 bits: the user id.
    static uint64_t GetProgId() { return sm_progId; }
    static uint32_t GetInstallationNumber() { return uint32_t(sm_progId); }
    // The user name of the process, 256 UTF-16 units, zero-filled.
    const char16_t* GetCreatorInfo() const { return m_creatorInfo; }
    const CVersionInfo* GetGisVersion() const { return &m_gisVersion; }

    // ---- Folders (each with a trailing "/") ---------------------------------------------
    static QString GetApplicationDataPath() { return sm_dataPath; }
    static QString GetPluginsDataPath() { return sm_dataPath + QStringLiteral("Plugins/"); }
    static QString GetMapcorePath() { return sm_mapcorePath; }
    static QString GetOSGeo4WPath() { return sm_mapcorePath + QStringLiteral("OSGeo4W/bin/"); }

    // ---- Temporary files ----------------------------------------------------------------
    // A new file prefix + four hex digits + ".tmp" in the settings' temporary folder (the
    // private temporary folder while there are no settings), opened
    // with access and share into file (closed when null). Empty (and the error reported) when
    // none can be made.
    static QString GetTempFileNameW(const QString& prefix, plat::File* file, uint32_t access, uint32_t share);

    // ---- Processor ----------------------------------------------------------------------
    static bool CPUHasSSE2() { return sm_bSSE2; }
    static bool CPUHasSSE3() { return sm_bSSE3; }

    // ---- Modules ------------------------------------------------------------------------
    // dlopen handle of libmapcore.so itself.
    static void* GetMapcoreInstance() { return sm_mapcoreInstance; }
    // The loaded lookpack (null until LoadResourceModule).
    static CResourceModule* GetResourceInstance();
    // The engine's check before loading its resource module: the module's ".gisversion" must
    // equal required in all three parts. Null when it does; otherwise the reported error.
    static CGisError* CheckResourceModule(const QString& path, const CVersionInfo& required);
    // Checks and loads lookpack (path empty: program folder + "lookpack.so"); any failure is
    // reported and ends the process with exit code 1.
    void LoadResourceModule(const QString& path = QString());
    void FreeResourceModule();

    // ---- Main window --------------------------------------------------------------------
    QWidget* GetMainWindow() const { return m_mainWindow; }
    // Remembers the main window (the target of WM_USER+104, WM_USER+105 and the owner of the
    // engine's message boxes) and gives it to the busy indicator.
    void SetMainWindow(QWidget* window);
    // A message box owned by the main window, without caption, with the error icon and the text
    // "%s\n%s" (the code's description, the error's text); Retry and Cancel with retry, else OK.
    // The button pressed (IDOK for a null error, which shows nothing).
    int DisplayError(CGisError* error, bool retry = false);

    // ---- Database module ----------------------------------------------------------------
    // "oraclebridge.so" beside the engine; this build ships none, and its commands say so.
    static const char16_t* const kNoOracleText;
    CGisError* OracleInit(COracleBase** base);
    void OracleRelease();
    // May be called from the module's threads; worked off by the engine tick.
    void OracleReleaseQueue() { ++m_oracleReleaseRequests; }
    int TakeOracleReleaseRequests() { return m_oracleReleaseRequests.exchange(0); }
    COracleBase* OracleGetBase() const { return m_oracleBase; }
    void OracleSettings();
    void OracleOpenLayer();
    void OracleUploadLayer();

    // ---- Settings -----------------------------------------------------------------------
    // Creates the engine and interface settings and reads their files (start-up calls it before
    // the catalogs, caches and loaders are made); then applies the plug-in update script.
    void CreateSettings();
    // Writes both settings objects (shutdown).
    void SaveSettings();
    CGisSettings* GetSettings() const { return m_settings.get(); }
    CUISettings* GetUISettings() const { return m_uiSettings.get(); }
    // New frame settings, copies of the defaults; owned by the caller.
    CMapSettings* CreateMapSettings() const;
    CAttrBrowserSettings* CreateBrowserSettings() const;
    // A new attribute table of the layer under that name, added to the frames (panels).
    CGisFrame* CreateAttrBrowser(CVectorGeoLayer* layer, const QString& name);
    // Runs the commands of UpdateScript.xml once each; saves the engine settings when the
    // plug-in records changed. True then.
    bool ApplyUpdateScript();
    // ---- Plug-ins -----------------------------------------------------------------------
    // True when the file's dynamic symbol table names "VeltaPluginInit2" (no code of it runs).
    bool PluginIsModuleValidPlugin(const QString& path);
    // Checks the file's version and entry, loads it by full path and enters its plug-in; null
    // with the error in *outError (outError may be null) on failure, leaving nothing behind.
    CPluginInfo2* PluginLoad(const QString& path, CGisError** outError, CDockState* dockState);
    // Loads every plug-in record of the engine settings marked autoLoad and copies the loaded
    // plug-in's name, author and version into it; failures are skipped silently.
    void PluginAutoLoad(CDockState* dockState);
    int PluginFind(const CPluginInfo2* plugin) const;
    int PluginCount() const { return int(m_plugins.size()); }
    CPluginInfo2* PluginGet(int index) const;
    uint64_t PluginGetCurrentArrayVersion() const { return m_pluginArrayVersion; }
    bool PluginScheduleForUnload(CPluginInfo2* plugin);
    void PluginUnloadScheduled(bool saveSettings);
    bool PluginAddVirtual(CPluginInfo2* plugin);
    bool PluginRemoveVirtual(CPluginInfo2* plugin);
    bool PluginSetGisFrameMessageHook(CPluginInfo2* plugin, bool install);
    // Offers a frame's event to the hooked plug-ins in order; true when one took it, with
    // result the answer of the frame's event filter.
    bool PluginForwardMessage(int frameType, void* frame, QEvent* event, bool& result);
    // Installs the event filter that forwards the frame widget's events; owned by the widget.
    QObject* PluginInstallFrameFilter(QWidget* frameWidget, int frameType, void* frame);
    void PluginSaveSettings();
    // The engine tick's plug-in work: scheduled unloads (with their settings saved), then every
    // plug-in's OnExternalTimer.
    void PluginTimerTick();
    // Shutdown: OnGisClosure to every plug-in; virtual ones get OnBeforeExit and leave the
    // list; module plug-ins are unloaded without saving.
    void PluginShutdown();
    // Engine-side walks over the hooks that other windows need.
    bool PluginGetCommandString(uint32_t id, QString& text);
    int PluginAllowMapPartialRedraw(int frameType, void* frame);
    // Context menus: true when a plug-in took the click over (the menu is not shown), and
    // after the menu closed (command 0 when none) true when a plug-in handled the command.
    bool PluginPopupMenuInit(int sourceType, void* source, POINT screenPoint, plat::CMenu* menu);
    bool PluginPopupMenuCommand(int sourceType, void* source, POINT screenPoint, UINT command);
    // Project files: "PluginsSettings" with one "Plugin" per plug-in (empty ones dropped), and
    // its reading by short name.
    void PluginAppendProjectSettings(_tagXMLNode* parent, SGisFrameXMLParams* params);
    void PluginLoadProjectSettings(_tagXMLNode* parent, SGisFrameXMLParams* params);
    // Undo steps of a plug-in are removed through this when it is unloaded (the undo history
    // fills it in).
    void SetPluginUndoRemover(std::function<void(CPluginInfo2*)> remover) { m_pluginUndoRemover = std::move(remover); }

    // ---- Menus and command routing (the plug-in side) ----------------------------------
    // The main menu model the main program shows and a copy of it as built; rebuilt in place.
    void MainMenuInit(plat::CMenu* mainMenu, int position, CKeyboardShortcutArray* shortcuts);
    // Refills the main menu from the copy and lets every plug-in add its menus and renumber
    // its toolbars from 0xD800; the main window's menu bar is rebuilt from the model.
    void UpdateMainMenus();
    plat::CMenu* GetMainMenu() const { return m_mainMenu; }
    // The command router: every command (or update request) goes to the plug-ins in list
    // order first; true when one handled it.
    bool OnCmdMsg(UINT id, plat::CCmdUI* update);
    // A dispatcher route stage: the plug-ins in list order.
    void AppendCommandTargets(std::vector<plat::CCmdTarget*>& targets) const;
    // The main program's dispatcher (menus and plug-in toolbar buttons go through it).
    void SetCommandDispatcher(plat::CommandDispatcher* dispatcher) { m_commandDispatcher = dispatcher; }
    plat::CommandDispatcher* GetCommandDispatcher() const { return m_commandDispatcher; }
    // A command from a menu or toolbar button: through the dispatcher when one is set,
    // otherwise through OnCmdMsg.
    bool ExecuteCommand(UINT id);

    // Builds the three menus anew when given; the map and browser menus are those of the
    // active frame types. Null before MainMenuInit.
    plat::CMenu* GetMainMenuForGisFrameType(int type) const;
    // Adds the main program's shortcut texts to a menu built elsewhere.
    void AppendMainMenuShortcuts(plat::CMenu* menu) const;
    // Adds the engine's route stages to a dispatcher: the plug-ins in list order, then the
    // active frame (when it is a command target). The main program adds its own stages after.
    void InstallCommandRoutes(plat::CommandDispatcher* dispatcher);
    // WM_USER+105 to the main window, synchronously; 0 without a main window.
    LRESULT PerformUIMainFrameCommand(UINT code, LPARAM argument);
    // Runs the settings dialog and applies it on OK (false on Cancel: nothing changes).
    bool OnGisSettings(QWidget* parent, SMainFrameSettings* mainFrameSettings);

    // ---- Closing, reverting and saving layers --------------------------------------------
    // The modified vector layers (modified flags, or their own style catalog modified); with
    // choose the user picks among them. False when the user cancelled or a save failed.
    bool SaveAll(bool choose, QWidget* owner = nullptr);
    // Saves the modified vector layers of the set, stored ones before temporary ones. False
    // when the user cancelled a save or any save failed; the layers that failed are added to
    // failed when given.
    bool SaveVectorLayers(CGeoLayersArray* layers, CGeoLayersArray* failed = nullptr);
    // Closes the set and every layer that depends on it (the set grows to that closure). With
    // ask the user may save, discard or cancel first. False (and nothing closed) on a nested
    // request, on Cancel and when a save failed.
    bool DoCloseLayers(CGeoLayersArray* layers, bool ask);
    bool DoCloseLayer(CGeoLayer* layer, bool ask);
    void CloseLayers(QWidget* owner = nullptr);
    void RevertLayers(QWidget* owner = nullptr);
    // Rereads each stored vector layer of the set in place (address and UID kept).
    void DoRevertLayers(CGeoLayersArray* layers);
    // True when a vector layer has unsaved changes (modified flags or its own catalog).
    static bool HasUnsavedChanges(const CGeoLayer* layer);
    // The any-layer-modified flag := some vector layer has a modified flag set.
    void ResetModificationFlag();
    // The layer chooser of the panels; until one is set every choice is cancelled.
    void SetLayerChooser(LayerChooser chooser) { m_layerChooser = std::move(chooser); }
    bool HasLayerChooser() const { return bool(m_layerChooser); }
    int RunLayerChooser(QWidget* owner, SChooseLayerParams& params, CGeoLayersArray& chosen);

    // ---- Attribute-structure changes -----------------------------------------------------
    // Lets the user pick a writable vector layer and edit its attribute structure.
    void ChangeLayerStructure(QWidget* parent);
    // Rewrites every row of the layer for the edited structure. Every new row is built first;
    // the layer changes only when all were built (on an error it stays as it was).
    CGisError* ModifyLayerStructure(CVectorGeoLayer* layer, CModifyAttrStructure* structure);
    void OnLayerAttrStructureChanged(CVectorGeoLayer* layer, CModifyAttrStructure* structure);
    // The layer files at the storage (kinds 1 geometry, 2 attributes) with the system and the
    // description (either may be null).
    CGisError* CreateNewLayer(const CVectorLayerStorage& storage, int kinds, const CGeoProjectionNamed* projection,
                              CAttrsDescription* description);
    // Interactive: the structure editor over an empty structure; on OK with at least one kind
    // the layer files are made at path (no extension) and the layer is opened into the list,
    // without a map (created receives it). Cancel, or nothing to make: success, nothing done.
    CGisError* CreateNewLayer(const QString& path, CVectorGeoLayer** created = nullptr);
    // The layer-structure editor of the panels: IDOK when the structure was edited.
    void SetStructureEditor(StructureEditor editor) { m_structureEditor = std::move(editor); }
    bool HasStructureEditor() const { return bool(m_structureEditor); }

    // ---- Query layers from a selection (core/layers) ---------------------------------------
    // Interactive: the user picks a layer with a selection and names the new query layer, whose
    // attribute table then opens.
    void CreateQueryLayerOnSelection();
    // A query layer over the selected objects (vector source) or selected rows (query source),
    // appended to the layer list. Other sources make nothing.
    CGisError* CreateQueryLayerOnSelection(CVectorGeoLayer* source, const QString& name);
    // The one-line input box (caption, text in and out): IDOK or IDCANCEL. Unset, CInputBox runs.
    using TextPrompt = std::function<int(QWidget* owner, const QString& caption, QString& text)>;
    void SetTextPrompt(TextPrompt prompt) { m_textPrompt = std::move(prompt); }

    // ---- Idle work and engine services ---------------------------------------------------
    // The main program's idle handler; always FALSE (no more idle time wanted).
    BOOL OnIdle(long count);
    // The background task manager whose idle work OnIdle runs; not owned.
    void SetIdleTaskManager(CAsyncTaskManager* manager) { m_idleTaskManager = manager; }
    // 16 MB blocks; a released block is reused by the next allocation or freed at the tick.
    static DWORD MemoryGetBlockSize() { return kMemoryBlockSize; }
    void* MemoryAllocBlock();
    void MemoryReleaseBlock(void* block);
    void MemoryFreeReleasedBlocks();
    int MemoryReleasedBlockCount() const { return int(m_releasedBlocks.size()); }
    // The resource string (lookpack, else the current module) formatted with the arguments,
    // shown owned by the main window without caption in the given style; the button pressed.
    template <class... Args>
    int DisplayMessageBox(UINT style, UINT stringId, const Args&... args)
    {
        return ShowMessageText(style, plat::Format(LoadResourceText(stringId).utf16(), args...));
    }
    // Tool windows of other subsystems, reached through the factories those subsystems set.
    void ShowPrevVersionsDialog(QWidget* owner, CVectorGeoLayer* layer);
    void RasterReferencing(QWidget* parent);
    bool IsActiveRasterReferencing() const;
    CRasterReferencingWindow* GetRasterReferencingDlg() const { return m_rasterReferencing.get(); }
    void RasterTransformerStart();
    void WebLayerCreateDialog();
    void SetToolWindows(SEngineToolWindows tools);
    // Null until the tool windows were set.
    const SEngineToolWindows* GetToolWindows() const { return m_toolWindows.get(); }
    // The engine tick's share: the queued database-module releases.
    void OracleProcessReleaseQueue();

    // ---- Style catalogs -------------------------------------------------------------------
    CStyleCatalog* GetStandardStyleCatalog() const { return m_standardCatalog.get(); }
    CUserStyleCatalogArray* GetUserStyleCatalogs() const { return m_userCatalogs.get(); }
    // Reads the data folder's "StyleCatalog.dat" (a failure leaves it empty) and gives it the
    // standard-library GUID and name.
    void CreateStandardStyleCatalog();
    // Loads the user catalogs named in the engine settings (created before).
    void CreateUserStyleCatalogs();
    // User catalogs first (they save themselves), then the standard catalog.
    void ReleaseStyleCatalogs();
    // Drops the drawing objects cached by the catalogs' elements.
    void ClearStyleCatalogsGraphicsCache();
    // The catalogs' cached drawing objects and the renderers' shared brush caches.
    void ClearGraphicsCache();


    // ---- Undo history ---------------------------------------------------------------------
    CUndo* GetUndo() const { return m_undo.get(); }

    // ---- Layers and frames (the least the undo history, frames and clipboard need) -------
    // Layers are owned, kept in ascending UID order; frames and layer controls are not owned.
    int GetLayersCount() const { return int(m_layers.size()); }
    CGeoLayer* GetLayer(int index) const;
    CGeoLayer* GetLayerByUID(int64_t uid) const;
    CGeoLayer* GetLayerByName(const QString& name) const;
    void AddLayer(CGeoLayer* layer);
    // Takes the layer out of the list without deleting it; false when it was not there.
    bool RemoveLayer(CGeoLayer* layer);
    // Every vector layer's ClearSelection(owner) in list order.
    void ClearSelection(void* owner);
    int GetFramesCount() const { return int(m_frames.size()); }
    CGisFrame* GetFrame(int index) const { return m_frames[size_t(index)]; }
    CGisFrame* GetFrameByName(const QString& name) const;
    CGisFrame* GetFrameByGuid(const GUID* guid) const;
    CGisFrame* GetActiveFrame(int type = 0) const;
    void AddGisFrame(CGisFrame* frame);
    void OnDeleteGisFrame(CGisFrame* frame);
    void OnGisFrameNameChanged(CGisFrame* frame);
    // The frame's OnFrameActivate, then every layer control's.
    void OnGisFrameActivate(CGisFrame* frame, bool active);
    // Every other control's Update(), then every plug-in's OnLayerControlChange(originator).
    void UpdateLayerControls(CAbstractLayersControl* originator);
    // A new map frame with the settings (the map takes them) and a unique form of the name,
    // in the frame list; its window is made by the main program.
    CPlainMap* CreatePlainMap(CMapSettings* settings, const QString& name);
    // Every other layer control's UpdateFrame(map).
    void OnMapLayersContentChanged(CPlainMap* map, CAbstractLayersControl* originator);
    QString CreateUniqueMapName(const QString& wanted) const;
    void AddLayersControl(CAbstractLayersControl* control);
    void RemoveLayersControl(CAbstractLayersControl* control);
    // Data changed since the last engine update; the update refreshes every frame.
    void SetDataChanged() { m_dataChanged = true; }
    bool IsDataChanged() const { return m_dataChanged; }
    void InternalUpdateData();
    // The pass counter's next value (alias of the running counter).
    int64_t GetNextPassStamp() { return GetInternalUID(); }

    // ---- Layer import and export -----------------------------------------------------------
    // The exchange hub (made at start-up, or at the first call on a bare engine).
    CGisDataExchange* GetDataExchange();
    // Foreign files into new stored layers, appended to out when given; the last error.
    CGisError* LayersImport(SImportParams* params, CGeoLayersArray* out);
    CGisError* LayersExport(SExportParams* params);

    // ---- Busy indicator and messages -------------------------------------------------------
    CBusyIndicator* GetBusyIndicator() const { return m_busyIndicator; }
    void SetBusyIndicator(CBusyIndicator* busy) { m_busyIndicator = busy; }

    // ---- Engine clipboard ------------------------------------------------------------------
    // The MIME type standing for the registered clipboard format.
    static QString ClipboardMimeType();
    bool IsClipboardFormatAvailable() const;
    CGisError* ClipboardOpenForWrite(int kind, int flags);
    CGisError* ClipboardAddData(int size, char** out);
    // The same, throwing the error (CGisError*) instead.
    void ClipboardAddDataThrow(int size, char** out);
    CGisError* ClipboardOpenForRead(CClipboardHeader* header);
    const char* ClipboardGetData(int size);
    const char* ClipboardGetDataNoAdvance(int size);
    // Bytes of the stream not read yet (what the counts in it are bounded by).
    int64_t ClipboardRemaining() const;
    void ClipboardClose();
    bool ClipboardCopyObjects(std::vector<CVectorGeoLayer*>* layers);
    bool ClipboardPasteObjects(CVectorGeoLayer* target, std::vector<CVectorGeoLayer*>* targets);
    // The spill file of the last write (empty when none).
    const QString& GetClipboardSpillPath() const { return m_clipboardSpillPath; }
    // Stream capacity before it spills (tests use small ones).
    void SetClipboardBufferCapacity(int bytes);
    // The form of a spill file's name the reader accepts (in the private temporary folder).
    static bool IsClipboardSpillPath(const QString& path);

    // ---- Start-up and shutdown (core/startup) ----------------------------------------------
    bool IsFullStartup() const { return m_fullStartup; }
    // The copy of the upgrade and user files. Flags: 1 create the pattern's sub-folder in the
    // target, 2 keep a backup ("NAME.bak") while replacing. Result: 1 stopped because access was
    // denied, 2 at least one file copied, 3 nothing copied. Links are never followed and
    // nothing is written outside the target folder.
    enum : int { COPY_CREATE_SUBFOLDER = 1, COPY_KEEP_BACKUP = 2 };
    enum : int { COPY_ACCESS_DENIED = 1, COPY_COPIED = 2, COPY_NOTHING = 3 };
    static int DoFileCopy(const QString& source, const QString& target, const QStringList& patterns, int flags);
    // "mapcore.ini" beside the engine.
    static QString GetIniPath() { return sm_mapcorePath + QStringLiteral("mapcore.ini"); }
    // The program file and the arguments the process was started with (the restart after an
    // upgrade passes them again).
    const QString& GetExecutablePath() const { return m_executablePath; }
    const QStringList& GetStartArguments() const { return m_startArguments; }
    // Kernel thread id of the thread that made the engine (the UI thread).
    static int GetMainThreadId() { return sm_mainThreadId; }
    CAsyncTaskManager* GetAsyncTaskManager() const { return m_taskManager.get(); }
    CGrowBuffer* GetObjPointsBuffer() const { return m_pointsBuffer; }
    CGrowBuffer* GetObjPartsBuffer() const { return m_partsBuffer; }

    // ---- Open layers (core/layers) ---------------------------------------------------------
    // (The list itself and its lookups are in "Layers and frames" above.)
    CVectorGeoLayer* GetVectorLayerByName(const QString& name, bool withQueryLayers) const;
    // Loads the asked parts (1 geometry, 2 attributes) of an object; null on any failure.
    CVectorObject* GetObjectedByIds(int64_t layerUID, int64_t objectId, int flags);
    // The file set of a new stored layer through the vector loader (flags: 1 geometry, 2
    // attributes, 3 both); an existing set of the same base name is replaced.
    CGisError* CreateNewLayer(CVectorLayerStorage* storage, int flags, const CGeoProjectionNamed* projection,
                              const CAttrsDescription* description);
    // Opening an equal storage (same type, same path) again gives the open layer.
    CGisError* OpenVectorLayer(const CVectorLayerStorage& storage, CVectorGeoLayer** layer);
    // An unsaved layer without files (geometry, and attributes when a description is given).
    CVectorGeoLayer* CreateTemporaryGeoLayer(const QString& name, CAttrsDescription* description);
    QString CreateUniqueLayerName(const QString& name) const;
    // Brings every vector layer up to date with its files; propagates when anything changed.
    void UpdateLayers();
    // The panels register themselves (null clears).
    void SetObjectAttributesInfo(CObjectAttrsPanel* panel) { m_objectAttrsPanel = panel; }
    CObjectAttrsPanel* GetObjectAttributesInfo() const { return m_objectAttrsPanel; }
    void SetSearchDialog(CSearchPanel* panel) { m_searchPanel = panel; }
    CSearchPanel* GetSearchDialog() const { return m_searchPanel; }
    // Brings one vector layer up to date with its files (the store's incremental update);
    // changes receives the change-mark bits. Unset: nothing is read.
    using LayerUpdater = std::function<CGisError*(CVectorGeoLayer* layer, uint32_t& changes)>;
    void SetLayerUpdater(LayerUpdater updater) { m_layerUpdater = std::move(updater); }
    CGisError* UpdateLayer(CVectorGeoLayer* layer, uint32_t& changes);
    // Layer operations (save, structure change, paste, undo, a modal question inside one)
    // hold this; reloads and reverts the watcher asks for wait for a later tick meanwhile.
    void BeginLayerOperation() { ++m_layerOperationDepth; }
    void EndLayerOperation()
    {
        if (m_layerOperationDepth > 0) --m_layerOperationDepth;
    }
    bool IsLayerOperationUnderWay() const;
    class CLayerOperationScope {
    public:
        explicit CLayerOperationScope(CGisMain* gis) : m_gis(gis)
        {
            if (m_gis) m_gis->BeginLayerOperation();
        }
        ~CLayerOperationScope()
        {
            if (m_gis) m_gis->EndLayerOperation();
        }
        CLayerOperationScope(const CLayerOperationScope&) = delete;
        CLayerOperationScope& operator=(const CLayerOperationScope&) = delete;

    private:
        CGisMain* m_gis;
    };

    // ---- Hidden window, engine tick and layer-file watcher (core/watcher) ----------------
    class CGisMainCommWindow;
    // Null before the end of start-up and after shutdown step 16 (and in a bare engine).
    CGisMainCommWindow* GetCommWindow() const { return m_commWindow.get(); }
    // True from the first step of shutdown.
    bool IsStopping() const { return m_stopFlag.load(); }
    // Layers the watcher asked to reload while a layer operation was under way (by UID).
    const std::vector<int64_t>& GetDeferredReloads() const { return m_deferredReloads; }
    // Called by the database module from any thread; each waits for the UI thread.
    void DatabaseUpdateLayerByQueryID(int64_t queryId, void* data);
    void DatabaseUpdateLayer(CVectorGeoLayer* layer);
    void DatabaseActualizeLayerObjects(CVectorGeoLayer* layer, const std::vector<int64_t>* ids);
    void DatabaseUpdateLayers();
    // The watcher thread's body; returns 0.
    static unsigned UpdateThreadProc(void* engine);
    // Whether the watcher thread runs (tests).
    bool IsWatcherRunning() const;
    // One engine tick (the hidden window's 100 ms timer).
    void OnTimer();

protected:
    // The numeric user id of the process.
    uint32_t GetDomainUserID();
    // A random number kept in the data folder; made on first use.
    static uint32_t ReadInstallationNumber(const QString& dataFolder);

private:
    // ---- Start-up and shutdown
    void Startup(EStartup mode);
    void Shutdown();
    void StartupFull();
    void ShutdownFull();
    void ReadIniFolders();
    void RunUpgradeCopy(const plat::IniFile& ini);
    void RunUserFileCopy(const plat::IniFile& ini);
    void CreateEngineObjects();
    void StartThreadsAndWindow();
    void DeleteLayersAndFrames();
    void InitFolders();
    // Shutdown: the clipboard's spill file and the open layers.
    void ReleaseClipboard();
    void ReleaseLayers();
    void InitIdentity();
    void InitProcessorFeatures();
    void ShowOracleMissing();

    // ---- Instance and folders
    static CGisMain* sm_gisMain;
    static QString sm_mapcorePath;
    static QString sm_dataPath;
    static void* sm_mapcoreInstance;
    // ---- Identity and processor
    static uint64_t sm_progId;
    static bool sm_bSSE2;
    static bool sm_bSSE3;
    char16_t m_creatorInfo[256] = {};
    CVersionInfo m_gisVersion;
    // ---- Counter and flags
    int64_t m_uidCounter = 0;
    bool m_anyLayerModified = false;
    // ---- Vector cache and loader
    CVectorCacheBase* m_vectorCache = nullptr;
    CVectorLoaderBase* m_vectorLoader = nullptr;
    std::unique_ptr<CVectorCache> m_ownVectorCache;
    std::unique_ptr<CVectorLoader> m_ownVectorLoader;
    // ---- Modules
    static CResourceModule* sm_resourceModule;
    std::unique_ptr<CResourceModule> m_resourceModule;
    // ---- Main window
    QWidget* m_mainWindow = nullptr;
    // ---- Settings
    std::unique_ptr<CGisSettings> m_settings;
    std::unique_ptr<CUISettings> m_uiSettings;
    // ---- Database module
    void* m_oracleModule = nullptr;
    COracleBase* m_oracleBase = nullptr;
    int m_oracleUseCount = 0;
    std::atomic<int> m_oracleReleaseRequests{0};
    // ---- Style catalogs
    std::unique_ptr<CStyleCatalog> m_standardCatalog;
    std::unique_ptr<CUserStyleCatalogArray> m_userCatalogs;
    // ---- Plug-ins
    void PluginUnloadOne(CPluginInfo2* plugin, bool saveSettings);
    std::vector<CPluginInfo2*> m_plugins;
    uint64_t m_pluginArrayVersion = 0;
    std::vector<CPluginInfo2*> m_pluginUnloadQueue;
    std::vector<CPluginInfo2*> m_pluginFrameMessageHooks;
    std::function<void(CPluginInfo2*)> m_pluginUndoRemover;
    // ---- Undo history
    std::unique_ptr<CUndo> m_undo;
    // ---- Layers and frames
    std::vector<CGeoLayer*> m_layers;
    std::vector<CGisFrame*> m_frames;
    std::vector<CAbstractLayersControl*> m_layerControls;
    bool m_dataChanged = false;
    CBusyIndicator* m_busyIndicator = nullptr;
    // ---- Engine clipboard
    struct SClipboardState;
    std::unique_ptr<SClipboardState> m_clipboard;
    QString m_clipboardSpillPath;
    // ---- Start-up and shutdown
    static int sm_mainThreadId;
    bool m_fullStartup = false;
    QString m_executablePath;
    QStringList m_startArguments;
    std::unique_ptr<plat::InstanceLock> m_instanceLock;
    std::unique_ptr<CBusyIndicator> m_ownBusyIndicator;
    std::unique_ptr<CAsyncTaskManager> m_taskManager;
    CGrowBuffer* m_pointsBuffer = nullptr;
    CGrowBuffer* m_partsBuffer = nullptr;
    // ---- Open layers
    CObjectAttrsPanel* m_objectAttrsPanel = nullptr;
    CSearchPanel* m_searchPanel = nullptr;
    LayerUpdater m_layerUpdater;
    int m_layerOperationDepth = 0;
    // ---- Hidden window, engine tick and layer-file watcher
    void HandleLayerFileRequest(SLayerFileRecord* record, LRESULT& answer);
    void HandleReloadRequest(int index);
    void ReloadLayer(CVectorGeoLayer* layer, bool propagate);
    LRESULT HandleDatabaseMessage(WPARAM code, LPARAM data);
    void ActualizeLayerObjects(CVectorGeoLayer* layer, const std::vector<int64_t>* ids);
    void RunDeferredReloads();
    std::unique_ptr<CGisMainCommWindow> m_commWindow;
    std::atomic<bool> m_stopFlag{false};
    std::atomic<CGisMainCommWindow*> m_databaseTarget{nullptr};
    std::unique_ptr<std::thread> m_watcherThread;
    uint32_t m_lastUpdateCheck = 0;
    bool m_inTick = false;
    bool m_inPropagation = false;
    std::vector<int64_t> m_deferredReloads;
    // ---- Menus and command routing
    plat::CMenu* m_mainMenu = nullptr;
    std::unique_ptr<plat::CMenu> m_mainMenuCopy;
    std::unique_ptr<plat::CMenu> m_mapMenu;
    std::unique_ptr<plat::CMenu> m_browserMenu;
    int m_menuInsertPosition = 0;
    CKeyboardShortcutArray* m_mainShortcuts = nullptr;
    plat::CommandDispatcher* m_commandDispatcher = nullptr;
    // ---- Closing, reverting and saving layers
    int m_closeGuard = 0;
    LayerChooser m_layerChooser;
    // ---- Attribute-structure changes
    StructureEditor m_structureEditor;
    TextPrompt m_textPrompt;
    CGisError* CreateLayerAttributeFile(CVectorGeoLayer* layer, CVectorLayerStorageFile* storage,
                                        CModifyAttrStructure* structure);
    CGisError* RebuildLayerRows(CVectorGeoLayer* layer, CModifyAttrStructure* structure);
    // ---- Idle work and engine services
    static constexpr DWORD kMemoryBlockSize = 0x1000000;
    QString LoadResourceText(UINT stringId) const;
    int ShowMessageText(UINT style, const QString& text);
    CAsyncTaskManager* m_idleTaskManager = nullptr;
    std::vector<void*> m_releasedBlocks;
    std::unique_ptr<SEngineToolWindows> m_toolWindows;
    std::unique_ptr<CRasterReferencingWindow> m_rasterReferencing;
    std::unique_ptr<CRasterTransformerTool> m_rasterTransformer;
    // ---- Layer import and export
    std::unique_ptr<CGisDataExchange> m_dataExchange;
    // ---- Raster block cache
    std::unique_ptr<CRasterCache> m_rasterCache;
};
