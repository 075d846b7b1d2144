// CGisMain: the one engine object of the process. Every subsystem reaches shared state through
// it. Members are grouped by subsystem below; add new ones to the group they belong to (or a
// new, titled group) rather than in between.
#pragma once
#include "foundation/error/GisError.h"
#include "foundation/version/VersionInfo.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <memory>

class CResourceModule;
namespace plat {
class File;
}
class CVectorCacheBase;
class CVectorLoaderBase;
class CStyleCatalog;
class CUserStyleCatalogArray;
class COracleBase;
class QWidget;
class CGisSettings;
class CUISettings;
class CMapSettings;
class CAttrBrowserSettings;
namespace plat {
class File;
}

class CGisMain {
public:
    // Light: sets up the instance pointer, folders, identity and processor flags. A second
    // engine object in the process reports an error and ends the process with exit code 1.
    CGisMain();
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
    // Remembers the main window, the target of WM_USER+104 (start-up wires the rest).
    void SetMainWindow(QWidget* window) { m_mainWindow = window; }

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
    // Runs the commands of UpdateScript.xml once each; saves the engine settings when the
    // plug-in records changed. True then.
    bool ApplyUpdateScript();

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

protected:
    // The numeric user id of the process.
    uint32_t GetDomainUserID();
    // A random number kept in the data folder; made on first use.
    static uint32_t ReadInstallationNumber(const QString& dataFolder);

private:
    void InitFolders();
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
};
