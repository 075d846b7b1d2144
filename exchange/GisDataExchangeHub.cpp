/*
 * Gives the rest of the program one place to reach external formats: it answers format and file
 * name questions, and loads optional shared modules for ECW rasters, CAD data and GDAL at run
 * time. A module is opened on demand, its entry points are looked up by name, and the raw handle
 * is kept in a member whose non-null value means "loaded". Objects and function pointers taken
 * from a module become useless once it is closed, so they are released or cleared together with
 * the handle. Functions returning CGisError* give null on success.
 */
#include "exchange/GisDataExchange.h"

#include "core/GisMain.h"
#include "exchange/OverWritePolicyDlg.h"
#include "exchange/TeighaTarget.h"
#include "foundation/error/GisError.h"
#include "foundation/resource/GRString.h"
#include "layers/GeoLayer.h"
#include "platform/file/File.h"
#include "exchange/shp/SHPExchange.h"
#include "platform/module/Module.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <dlfcn.h>

using namespace Qt::StringLiterals;

// An empty function object means that nothing is installed yet; the constructor relies on that
// test.
std::function<CGisError*(CGisMain*, const QString&, const QString&, const SImportParams*, CVectorGeoLayer**)>
    CGisDataExchange::sm_shp2Layer;
std::function<CGisError*(CVectorGeoLayer*, const QString&, const SExportParams*, CGisDataExchange*)>
    CGisDataExchange::sm_layer2Shp;
std::function<CGisError*(COracleBase*, const STabHeader&, const QString&, CVectorGeoLayer**)>
    CGisDataExchange::sm_openLinkedTable;
// A plain pointer with a constant initializer is set before any dynamic initializer runs, so an
// early assignment is not overwritten. GetInstance skips the call while it is null.
void (*CGdalBridgeLoader::sm_setProjSearchPath)(void*, const QString&) = nullptr;

// The shapefile road installs itself with the first hub; an initializer of its own could run
// before the hooks above are constructed.
CGisDataExchange::CGisDataExchange(CGisMain* gis) : m_gis(gis)
{
    // This one hook stands for the whole set: once it is filled, later hubs do not install again.
    if (!sm_shp2Layer) CSHPExchange::InstallHooks();
}

CGisDataExchange::~CGisDataExchange()
{
    TeighaUnload();
    // A reader still alive runs the module's code when it is deleted: the module then stays.
    if (m_ecwModule && m_ecwGetCountRefs && m_ecwGetCountRefs() == 0) freeEcwModule();
}

// The format number counts from 1 and indexes two parallel resource lists. With the pattern
// "*.mif" the extension becomes ".mif" and the filter "description|*.mif||". Either output pointer
// may be null.
CGisError* CGisDataExchange::GetFileFiltrsByFormat(int format, QString* extension, QString* filter)
{
    QStringList descriptions, patterns;
    BreakString(descriptions, 10287u);
    BreakString(patterns, 10286u);
    if (format < 1 || format > descriptions.size() || format > patterns.size())
        return CGisError::Error(3, u"CGisDataExchange::GetFileFiltrsByFormat, invalid format %i", format);
    const QString& pattern = patterns[format - 1];
    if (filter) *filter = descriptions[format - 1] + u'|' + pattern + u"||"_s;
    if (extension) *extension = pattern.mid(1);
    return nullptr;
}

// Compares the strings exactly, so two spellings of one path count as different layers.
bool CGisDataExchange::IsLayerPathOpen(const QString& path) const
{
    if (!m_gis) return false;
    for (int i = 0; i < m_gis->GetLayersCount(); ++i) {
        const CGeoLayer* layer = m_gis->GetLayer(i);
        if (layer && layer->GetStoragePath() == path) return true;
    }
    return false;
}

// Returns the name to write to: the path itself when it is free or may be overwritten, an empty
// string to skip the file, otherwise the name left in the dialog. A layer path carries no
// extension, so its existence is judged by the ".geoind" file.
QString CGisDataExchange::CorrectFileNameForLayer(const QString& path, int kind, int32_t* policy)
{
    int32_t local = POLICY_ASK;
    if (!policy) policy = &local;
    const QString probe = kind == kKindLayer ? path + u".geoind"_s : path;
    if (!plat::FileExists(probe)) return path;
    const bool open = kind == kKindLayer && IsLayerPathOpen(path);
    // The open-layer bit travels in the same word as the answer and is masked out before
    // comparing. An overwrite answer does not cover a layer that is open now: that case still goes
    // to the dialog.
    const int32_t word = *policy & ~POLICY_LAYER_OPEN;
    if (word == POLICY_OVERWRITE && !open) return path;
    if (word == POLICY_SKIP) return QString();
    if (open) *policy |= POLICY_LAYER_OPEN;
    COverWritePolicyDlg dialog(this, path, kind, policy, m_gis ? m_gis->GetMainWindow() : nullptr);
    dialog.DoModal();
    *policy &= ~POLICY_LAYER_OPEN;
    return dialog.m_name;
}

// Polls for the moment when no reader is left and then drops the module; the next ECW request
// loads it again.
void CGisDataExchange::OnTimer()
{
    if (m_ecwModule && m_ecwGetCountRefs && m_ecwGetCountRefs() == 0) freeEcwModule();
}

// ---- ECW reader module ---------------------------------------------------------------------

QString CGisDataExchange::EcwModulePath() { return CGisMain::GetMapcorePath() + u"EcwReader.so"_s; }

void CGisDataExchange::freeEcwModule()
{
    if (m_ecwModule) dlclose(m_ecwModule);
    m_ecwModule = nullptr;
    m_ecwGetRasterBase = nullptr;
    m_ecwGetCountRefs = nullptr;
}

CGisError* CGisDataExchange::CreateRasterBaseForFileExtension(const QString& extension, CRasterGeoLayer* layer,
                                                              CRasterBase** raster)
{
    // Another extension returns null with *raster untouched, so callers must look at *raster and
    // not only at the error. The extension includes its dot.
    if (!raster || extension.compare(u".ecw"_s, Qt::CaseInsensitive) != 0) return nullptr;
    if (!m_ecwModule) {
        // The local object owns the handle until all three symbols are found. The members are
        // filled only after that, so a non-null m_ecwModule implies that both function pointers
        // are usable.
        plat::Module module;
        if (!module.Load(EcwModulePath()))
            return CGisError::Error(2, u"CGisDataExchange::CreateRasterBaseForFileExtension, cannot load %s library",
                                    u"EcwReader.so"_s);
        using SetParams = int32_t (*)(uint32_t, int32_t);
        const auto setParams = module.SymbolAs<SetParams>("SetParams");
        const auto getRaster = module.SymbolAs<CRasterBase* (*)(CRasterGeoLayer*)>("GetRasterBase");
        const auto getCount = module.SymbolAs<int32_t (*)()>("GetCountRefs");
        const char* missing = !setParams ? "SetParams" : !getRaster ? "GetRasterBase" : !getCount ? "GetCountRefs" : nullptr;
        if (missing)
            return CGisError::Error(2, u"CGisDataExchange::CreateRasterBaseForFileExtension, cannot find %s function",
                                    QString::fromLatin1(missing));
        setParams(128, 200);
        m_ecwGetRasterBase = getRaster;
        m_ecwGetCountRefs = getCount;
        m_ecwModule = module.Release();
    }
    *raster = m_ecwGetRasterBase(layer);
    return *raster ? nullptr : CGisError::OutOfMemory();
}

// ---- CAD module ----------------------------------------------------------------------------

QString CGisDataExchange::TeighaModulePath() { return CGisMain::GetMapcorePath() + u"Teigha/cadbridge.so"_s; }

bool CGisDataExchange::TeighaExists() { return plat::FileExists(TeighaModulePath()); }

// A second load without an unload in between is an error, not a repeat. The members are set last,
// so a failed load leaves the hub in its unloaded state.
CGisError* CGisDataExchange::TeighaLoad()
{
    if (m_teighaModule) return CGisError::Error(2, u"CGisDataExchange::TeighaLoad, Модуль уже загружен");
    plat::Module module;
    if (!module.Load(TeighaModulePath()))
        return CGisError::Error(2, u"CGisDataExchange::TeighaLoad, ошибка загрузки модуля cadbridge.dll\r\n"
                                   u"Библиотеки Teigha не установлены или повреждены.");
    auto entry = module.SymbolAs<T_GetTeighaTargetFunc>("T_GetTeighaTarget");
    CTeighaTarget* target = entry ? entry(m_gis) : nullptr;
    if (!target) return CGisError::Error(2, u"CGisDataExchange::TeighaLoad, ошибка инициализации функций");
    target->Initialize();
    m_teighaTarget = target;
    m_teighaModule = module.Release();
    return nullptr;
}

CGisError* CGisDataExchange::TeighaUnload()
{
    if (!m_teighaModule) return nullptr;
    // The target's code lives in the module, so it has to be released before dlclose. Calling this
    // with nothing loaded does nothing.
    if (m_teighaTarget) m_teighaTarget->Release();
    m_teighaTarget = nullptr;
    dlclose(m_teighaModule);
    m_teighaModule = nullptr;
    return nullptr;
}

// Finds dispensable libraries by trial: each file is renamed aside, the CAD module is loaded, and
// the file comes back if that fails. Files already set aside stay so during later trials, so the
// result is a set the module can do without as a whole. The module must be unloaded on entry,
// since TeighaLoad refuses a second load.
void CGisDataExchange::DeleteUnusedLibs()
{
    if (TeighaLoad()) {
        CGisError::Error(3, u"CGisDataExchange::DeleteUnusedLibs, библиотека изначально не грузится");
        return;
    }
    TeighaUnload();
    const QString folder = QFileInfo(TeighaModulePath()).absolutePath();
    QDir dir(folder);
    if (!dir.exists()) {
        CGisError::Error(3, u"Ошибка поиска");
        return;
    }
    // The names are listed before the first rename, so files renamed in this run are not visited
    // again.
    const QStringList files = dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString& name : files) {
        if (name.endsWith(u".unused"_s, Qt::CaseInsensitive)) continue;
        const QString path = dir.filePath(name), moved = path + u".unused"_s;
        if (!QFile::rename(path, moved)) continue;
        // The module itself moved aside fails to load and comes back as well.
        if (TeighaLoad()) {
            QFile::rename(moved, path);
        } else {
            TeighaUnload();
        }
    }
}

// ---- GDAL bridge ---------------------------------------------------------------------------

QString CGdalBridgeLoader::ModulePath() { return CGisMain::GetMapcorePath() + u"GDAL_Bridge.so"_s; }

CGdalBridgeLoader::~CGdalBridgeLoader()
{
    if (m_module) dlclose(m_module);
}

// Loads the library on the first call and asks it for the bridge on each call. The PROJ path is
// set only in the call that loaded the library. If the entry point is missing the handle is kept,
// and the destructor closes it.
void* CGdalBridgeLoader::GetInstance(QString* error)
{
    bool loadedNow = false;
    if (!m_module) {
        plat::Module module;
        if (!module.Load(ModulePath())) {
            if (error) *error = u"LoadLibrary failed"_s;
            return nullptr;
        }
        m_module = module.Release();
        loadedNow = true;
    }
    using GetBridge = void* (*)();
    auto entry = reinterpret_cast<GetBridge>(dlsym(m_module, "Get_GDAL_Bridge"));
    if (!entry) {
        if (error) *error = u"GetProcAddress failed"_s;
        return nullptr;
    }
    void* bridge = entry();
    // PROJ keeps the system's data folder unless the program tree brings its own.
    const QString proj = CGisMain::GetOSGeo4WPath() + u"../share/proj"_s;
    if (loadedNow && bridge && sm_setProjSearchPath && plat::FolderExists(proj)) sm_setProjSearchPath(bridge, proj);
    return bridge;
}

CGdalBridgeLoader::CGdalBridgeLoader(const CGdalBridgeLoader& other)
{
    // The same handle again, with the loader's reference count raised for this copy.
    if (other.m_module) m_module = dlopen(ModulePath().toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
}

CGdalBridgeLoader& CGdalBridgeLoader::operator=(const CGdalBridgeLoader& other)
{
    if (this == &other) return *this;
    // Dropping our own reference first is harmless to the source object: it still holds its
    // reference, so the library stays mapped and RTLD_NOLOAD can find it.
    if (m_module) dlclose(m_module);
    m_module = nullptr;
    if (other.m_module) m_module = dlopen(ModulePath().toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    return *this;
}
