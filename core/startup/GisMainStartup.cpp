// Engine start-up and shutdown, each in its fixed order.
#include "core/GisMain.h"
#include "exchange/GisDataExchange.h"
#include "core/OracleBase.h"
#include "core/clipboard/ClipboardState.h"
#include "core/frames/GisFrame.h"
#include "core/undo/Undo.h"
#include "core/plugins/PluginInfo2.h"
#include "core/settings/GisSettings.h"
#include "core/settings/UISettings.h"
#include "core/startup/CrashLog.h"
#include "core/watcher/GisMainCommWindow.h"
#include "foundation/base/GrowBuffer.h"
#include "foundation/busy/BusyIndicator.h"
#include "foundation/format/DataConverter.h"
#include "foundation/resource/ResourceModule.h"
#include "foundation/task/AsyncTask.h"
#include "layers/GeoLayer.h"
#include "model/store/VectorLayerStorage.h"
#include "model/proj/ProjectionCatalog.h"
#include "model/store/VectorCache.h"
#include "model/store/VectorLoader.h"
#include "platform/file/File.h"
#include "platform/file/TempFiles.h"
#include "platform/ini/IniFile.h"
#include "platform/module/Module.h"
#include "platform/path/Path.h"
#include "platform/proc/Process.h"
#include "platform/sys/System.h"
#include "platform/time/Time.h"
#include "raster/RasterCache.h"
#include "render/styles/StyleCatalog.h"
#include "render/styles/UserStyleCatalogArray.h"

#include <QFile>
#include <cstdlib>
#include <dlfcn.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

int CGisMain::sm_mainThreadId = 0;

namespace {

constexpr const char16_t* kMutexName = u"GisVeltaMutex";
constexpr const char16_t* kEngineFileName = u"libmapcore.so";

// The arguments after the program name, as the kernel holds them.
QStringList readStartArguments()
{
    QByteArray bytes;
    QFile f(u"/proc/self/cmdline"_s);
    if (f.open(QIODevice::ReadOnly)) bytes = f.readAll();
    QStringList args;
    for (const QByteArray& a : bytes.split('\0')) args << QFile::decodeName(a);
    if (!args.isEmpty() && args.last().isEmpty()) args.removeLast();
    if (!args.isEmpty()) args.removeFirst();
    return args;
}

// Workspaces open the layers they name through the engine's list.
CGisError* openVectorLayerReference(CGisMain* gis, const CVectorLayerStorage& storage, CVectorGeoLayer** layer)
{
    if (!gis) return CGisError::Error(2, u"CGisMain::OpenVectorLayer, no engine");
    return gis->OpenVectorLayer(storage, layer);
}

// The storage a layer reference names (file storages).
CVectorLayerStorage* createStorageReference(_tagXMLNode* node, SGisFrameXMLParams* params)
{
    return CVectorLayerStorageFile::CreateFromXML(node, params);
}

// WM_USER+104 to the main window: wParam the error object, lParam the log line (const QString*).
void notifyMainWindow(CGisError* error, const QString* line)
{
    CGisMain* gis = CGisMain::GetGisMain();
    if (QWidget* w = gis ? gis->GetMainWindow() : nullptr)
        plat::SendMessage(w, CGisError::kMainWindowMessage, WPARAM(error), LPARAM(line));
}

}  // namespace

CGisMain::CGisMain() : CGisMain(EStartup::Full) {}

CGisMain::CGisMain(EStartup mode) { Startup(mode); }

CGisMain::~CGisMain() { Shutdown(); }

void CGisMain::Startup(EStartup mode)
{
    // The task manager, the program and its arguments.
    m_taskManager = std::make_unique<CAsyncTaskManager>();
    SetIdleTaskManager(m_taskManager.get());
    m_executablePath = plat::GetExecutablePath();
    m_startArguments = readStartArguments();
    // Program folder, "mapcore.ini", data folder.
    InitFolders();
    // The log (a bare engine leaves the log as it is).
    const bool full = mode == EStartup::Full;
    if (full) CGisError::Init(sm_dataPath);
    // One engine per process.
    if (sm_gisMain) {
        CGisError::Error(2, u"CGisMain::CGisMain, there is already an instance of CGisMain!");
        std::exit(1);
    }
    sm_gisMain = this;
    m_fullStartup = full;
    sm_mainThreadId = int(::syscall(SYS_gettid));
    m_gisVersion = CVersionInfo(VELTA_VERSION_MAJOR, VELTA_VERSION_MINOR, VELTA_VERSION_BUILD);
    CGisError::SetMainWindowNotify(&notifyMainWindow);
    // The undo history and the engine clipboard's state (its format needs no registration:
    // it is a MIME type).
    m_undo = std::make_unique<CUndo>();
    m_clipboard = std::make_unique<SClipboardState>();
    SetPluginUndoRemover([this](CPluginInfo2* plugin) { m_undo->DeletePluginUndo(plugin); });
    if (!full) {
        InitProcessorFeatures();
        InitIdentity();
        return;
    }
    StartupFull();
}

void CGisMain::StartupFull()
{
    // Crash logging.
    crash_log::Install(CGisError::GetLogFileName(), sm_mainThreadId);

    // The first-instance lock and, for the first process only, the upgrade copy.
    plat::IniFile ini;
    ini.Load(GetIniPath());
    m_instanceLock = std::make_unique<plat::InstanceLock>();
    if (!m_instanceLock->Acquire(QString::fromUtf16(kMutexName)))
        CGisError::Error(2, u"CGisMain::CGisMain, cannot create the lock %ls: %ls", kMutexName, m_instanceLock->ErrorText());
    if (m_instanceLock->IsHeld() && m_instanceLock->IsFirst() && ini.GetInt(u"Upgrade", u"EnableUpgradeOnStartup", 0) != 0)
        RunUpgradeCopy(ini);
    // The user files.
    if (ini.GetInt(u"UserFiles", u"CopyUserFiles", 1) != 0) RunUserFileCopy(ini);

    // Processor features and the C random seed (the members start reset).
    InitProcessorFeatures();
    std::srand(plat::GetTickCount());

    // The engine module, its version and the resource module of exactly that version.
    if (!sm_mapcoreInstance) {
        CGisError::Error(2, u"CGisMain::CGisMain, cannot get handle of the core DLL (%s)", kEngineFileName);
        std::exit(1);
    }
    const QString enginePath = plat::GetEnginePath();
    if (!GetFileVersion(enginePath, m_gisVersion)) {
        CGisError::Error(2, u"CGisMain::CGisMain, cannot get version of %s", enginePath);
        std::exit(1);
    }
    LoadResourceModule();

    CreateEngineObjects();
    StartThreadsAndWindow();
}

void CGisMain::CreateEngineObjects()
{
    // Settings.
    m_settings = std::make_unique<CGisSettings>();
    m_uiSettings = std::make_unique<CUISettings>();
    m_settings->Load();
    m_uiSettings->Load();
    // The coordinate-system catalogs' folder and the standard catalog when it is missing.
    CProjectionCatalog::EnsureStandardProjectionsFile(sm_dataPath);
    // Style catalogs.
    CreateStandardStyleCatalog();
    CreateUserStyleCatalogs();
    // Object cache and vector loader; workspaces open their vector layers through the engine.
    CreateVectorStore();
    // The raster block cache, after the loader.
    CreateRasterCache();
    if (!CGeoLayer::sm_openers.openVectorLayer) CGeoLayer::sm_openers.openVectorLayer = &openVectorLayerReference;
    if (!CGeoLayer::sm_openers.createStorageFromXML) CGeoLayer::sm_openers.createStorageFromXML = &createStorageReference;
    // The shared geometry buffers: the creator's reference and one AddRef, both released at shutdown.
    m_pointsBuffer = new CGrowBuffer(32768, 32768);
    m_partsBuffer = new CGrowBuffer(8192, 8192);
    m_pointsBuffer->AddRef();
    m_partsBuffer->AddRef();
    // The converter's tables (from the resource module).
    CDataConverter::InitStaticMembers();
    // Creator name and program id.
    InitIdentity();
    // The plug-in update script.
    ApplyUpdateScript();
}

void CGisMain::StartThreadsAndWindow()
{
    // The busy indicator (it lives on the UI thread).
    m_ownBusyIndicator = std::make_unique<CBusyIndicator>();
    m_busyIndicator = m_ownBusyIndicator.get();
    if (CVectorLoader* loader = GetVectorLoaderObject()) loader->SetBusyIndicator(m_busyIndicator);
    // The hidden window with its 100 ms timer; the database messages go to it.
    m_commWindow = std::make_unique<CGisMainCommWindow>(this);
    m_commWindow->SetTimer(1, 100);
    // The exchange hub (its timer work comes with the tick).
    GetDataExchange();
    m_databaseTarget = m_commWindow.get();
    // The layer-file watcher.
    m_stopFlag = false;
    m_watcherThread = std::make_unique<std::thread>([this] { UpdateThreadProc(this); });
    // Change propagation counts its interval from here.
    m_lastUpdateCheck = plat::GetTickCount();
}

void CGisMain::RunUpgradeCopy(const plat::IniFile& ini)
{
    QString from = plat::FromStoredPath(ini.GetString(u"Upgrade", u"UpgradePath", u"", 260).trimmed());
    if (from.isEmpty()) return;
    from = plat::WithTrailingSlash(from);
    if (!plat::FolderExists(from)) return;
    const QStringList patterns = ini.GetNumberedList(u"Upgrade", u"File%i", 260);
    if (DoFileCopy(from, sm_mapcorePath, patterns, COPY_CREATE_SUBFOLDER | COPY_KEEP_BACKUP) != COPY_COPIED) return;
    // The program starts again with its own arguments; this process ends.
    QStringList argv{m_executablePath};
    argv << m_startArguments;
    plat::ProcessOptions options;
    options.workingFolder = sm_mapcorePath;
    options.stdinMode = options.stdoutMode = options.stderrMode = plat::StdStream::Inherit;
    // The restarted process must be able to hold the lock as the first one.
    m_instanceLock->Release();
    plat::Process restart;
    if (!restart.Start(argv, options)) {
        CGisError::Error(2, u"CGisMain::CGisMain, cannot start %ls again: %ls", m_executablePath, restart.ErrorText());
        m_instanceLock->Acquire(QString::fromUtf16(kMutexName));
        return;
    }
    std::exit(0);
}

void CGisMain::RunUserFileCopy(const plat::IniFile& ini)
{
    const QStringList patterns = ini.GetNumberedList(u"UserFiles", u"File%i", 260);
    DoFileCopy(sm_mapcorePath + u"Data/"_s, sm_dataPath, patterns, COPY_CREATE_SUBFOLDER | COPY_KEEP_BACKUP);
}

void CGisMain::SetMainWindow(QWidget* window)
{
    m_mainWindow = window;
    if (m_busyIndicator) m_busyIndicator->SetMainWindow(window);
}

bool CGisMain::IsLayerOperationUnderWay() const
{
    return m_layerOperationDepth > 0 || (m_busyIndicator && m_busyIndicator->IsBusy());
}

void CGisMain::Shutdown()
{
    if (m_fullStartup) {
        ShutdownFull();
    } else {
        // Plug-in code must not outlive the engine it was given.
        if (!m_plugins.empty()) PluginShutdown();
        ReleaseClipboard();
        m_undo.reset();
        DeleteLayersAndFrames();
        ReleaseRasterCache();
        m_dataExchange.reset();
        ReleaseStyleCatalogs();
        ReleaseVectorStore();
        m_uiSettings.reset();
        m_settings.reset();
        if (m_oracleBase) m_oracleBase->Release();
        m_oracleBase = nullptr;
        FreeResourceModule();
    }
    if (m_taskManager) m_taskManager->Cleanup();
    m_taskManager.reset();
    CGisError::SetMainWindowNotify(nullptr);
    if (sm_mapcoreInstance) {
        dlclose(sm_mapcoreInstance);
        sm_mapcoreInstance = nullptr;
    }
    sm_progId = 0;
    sm_gisMain = nullptr;
}

void CGisMain::ShutdownFull()
{
    // The watcher ends now, whatever it waits for.
    m_stopFlag = true;
    if (m_commWindow) m_commWindow->WakeWatcher();
    // Plug-ins hear that the engine closes, before anything is unloaded.
    for (CPluginInfo2* p : std::vector<CPluginInfo2*>(m_plugins)) p->OnGisClosure();
    // Background tasks stop before anything they could use goes (at most 2000 ms).
    m_taskManager->Cleanup();
    // Settings files.
    SaveSettings();
    // The menus the engine made; the main window's own menu stays.
    m_mainMenuCopy.reset();
    m_mainMenu = nullptr;
    m_mainShortcuts = nullptr;
    // Plug-ins: virtual ones from the last to the first, then every module plug-in.
    PluginUnloadScheduled(false);
    for (size_t i = m_plugins.size(); i-- > 0;) {
        CPluginInfo2* p = m_plugins[i];
        if (p->m_hModule) continue;
        p->OnBeforeExit();
        PluginRemoveVirtual(p);
    }
    for (CPluginInfo2* p : std::vector<CPluginInfo2*>(m_plugins)) PluginScheduleForUnload(p);
    PluginUnloadScheduled(false);
    // The busy indicator.
    if (CVectorLoader* loader = GetVectorLoaderObject()) loader->SetBusyIndicator(nullptr);
    if (m_ownBusyIndicator) m_ownBusyIndicator->FinalizeThread();
    if (m_busyIndicator == m_ownBusyIndicator.get()) m_busyIndicator = nullptr;
    m_ownBusyIndicator.reset();
    // The watcher (its requests time out while this thread waits here).
    if (m_watcherThread && m_watcherThread->joinable()) m_watcherThread->join();
    m_watcherThread.reset();
    // Frames, the database module's layer notification, the open layers. The clipboard's spill file and the undo steps go first:
    // steps refer to the layers.
    ReleaseClipboard();
    m_undo.reset();
    DeleteLayersAndFrames();
    // The raster cache: the readers went with their layers.
    ReleaseRasterCache();
    // The exchange modules.
    m_dataExchange.reset();
    // The database module.
    if (m_oracleBase) {
        m_oracleBase->Release();
        m_oracleBase = nullptr;
        if (m_oracleModule && m_settings && m_settings->UnloadOracleDllWhenFinished) {
            dlclose(m_oracleModule);
            m_oracleModule = nullptr;
        }
    }
    // No window message reaches the engine from here.
    m_databaseTarget = nullptr;
    m_commWindow.reset();
    // The shared geometry buffers: the engine holds the creator's reference and one AddRef.
    for (CGrowBuffer* b : {m_pointsBuffer, m_partsBuffer}) {
        if (!b) continue;
        b->Release();
        b->Release();
    }
    m_pointsBuffer = m_partsBuffer = nullptr;
    // The vector store and the workspace hook into it.
    if (CGeoLayer::sm_openers.openVectorLayer == &openVectorLayerReference) CGeoLayer::sm_openers.openVectorLayer = nullptr;
    if (CGeoLayer::sm_openers.createStorageFromXML == &createStorageReference)
        CGeoLayer::sm_openers.createStorageFromXML = nullptr;
    ReleaseVectorStore();
    // Style catalogs and settings.
    ReleaseStyleCatalogs();
    m_uiSettings.reset();
    m_settings.reset();
    // Released memory blocks.
    MemoryFreeReleasedBlocks();
    // The resource module.
    FreeResourceModule();
    // Crash logging and the log.
    crash_log::Uninstall();
    CGisError::Release();
    // The first-instance lock goes last.
    m_instanceLock.reset();
}
