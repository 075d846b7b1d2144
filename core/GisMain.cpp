/*
 * Sets up and holds what the engine shares: its folders, an identity number, the resource library,
 * settings, the optional Oracle module and the vector cache with its loader. InitFolders comes
 * first, since the identity is read from the data folder and both libraries are looked up by
 * default in the program folder. Settings come next, because the vector store takes its limits
 * from them and temporary files their folder; without them defaults apply. Functions that return a
 * CGisError pointer report success as null, while a resource library that can't be used ends the
 * process.
 */
#include "core/GisMain.h"

#include "core/OracleBase.h"
#include "core/clipboard/ClipboardState.h"
#include "core/undo/Undo.h"
#include "layers/GeoLayer.h"
#include "model/store/VectorCache.h"
#include "model/store/VectorLoader.h"
#include "core/settings/GisSettings.h"
#include "core/settings/SettingsFiles.h"
#include "core/settings/UISettings.h"
#include "foundation/resource/ResourceModule.h"
#include "platform/file/TempFiles.h"
#include "platform/ini/IniFile.h"
#include "platform/path/Path.h"
#include "platform/sys/System.h"
#include "platform/ui/Menu.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/ResourceModule.h"
#include "platform/ui/Window.h"
#include "render/styles/StyleCatalog.h"
#include "render/styles/UserStyleCatalogArray.h"

#include <QApplication>
#include <algorithm>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <random>
#include <sys/random.h>
#include <unistd.h>
#include <vector>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

using namespace Qt::StringLiterals;

// The static functions reach the engine object through this pointer and have to cope with null, as
// GetTempFileNameW does.
CGisMain* CGisMain::sm_gisMain = nullptr;
QString CGisMain::sm_mapcorePath;
QString CGisMain::sm_dataPath;
void* CGisMain::sm_mapcoreInstance = nullptr;
uint64_t CGisMain::sm_progId = 0;
// Both flags stay false until InitProcessorFeatures runs, and for good on processors other than
// x86.
bool CGisMain::sm_bSSE2 = false;
bool CGisMain::sm_bSSE3 = false;
CResourceModule* CGisMain::sm_resourceModule = nullptr;
const char16_t* const CGisMain::kNoOracleText = u"Данная сборка ГИС не поддерживает работу с БД Oracle.";

namespace {

QString withSlash(QString path)
{
    // An empty path stays empty. With a slash added, an unknown folder would turn into the file
    // system's root.
    if (!path.isEmpty() && !path.endsWith(u'/')) path += u'/';
    return path;
}

constexpr const char16_t* kInstallationFile = u"Installation.id";

uint32_t randomNonZero()
{
    // Zero is excluded because parseInstallation rejects it: a stored zero would be thrown away at
    // the next start. random_device stands in when getrandom fails or returns too few bytes.
    uint32_t v = 0;
    while (v == 0) {
        if (getrandom(&v, sizeof v, 0) != ssize_t(sizeof v)) v = std::random_device{}();
    }
    return v;
}

bool parseInstallation(const QByteArray& text, uint32_t& value)
{
    // Accepts exactly eight hexadecimal digits once surrounding blanks are trimmed: "0000002A\n"
    // gives 42, while "2A" and "00000000" are refused. A refused text may still have changed
    // value, so callers must go by the result.
    bool ok = false;
    const QByteArray t = text.trimmed();
    if (t.size() != 8) return false;
    value = t.toUInt(&ok, 16);
    return ok && value != 0;
}

}  // namespace

// Program folder: the folder of libmapcore.so, also published as MAPCOREDLLPATH. Data folder:
// [Main] "DataPath" of "mapcore.ini" (variables expanded, blanks trimmed), else XDG_DATA_HOME +
// "Gis Velta Demo/" (the program folder + "Data/" when no such folder can be named); created one
// level deep.
void CGisMain::InitFolders()
{
    Dl_info info{};
    // The address of one of the engine's own functions leads to the library that contains it,
    // wherever that was loaded from.
    if (dladdr(reinterpret_cast<void*>(&CGisMain::GetProgId), &info) && info.dli_fname) {
        const QString lib = QFile::decodeName(info.dli_fname);
        sm_mapcorePath = withSlash(QFileInfo(lib).absolutePath());
        // RTLD_NOLOAD returns a handle to the library already in memory and doesn't load another.
        // It is fetched once, while the handle is still null.
        if (!sm_mapcoreInstance) sm_mapcoreInstance = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    }
    ::setenv("MAPCOREDLLPATH", QFile::encodeName(sm_mapcorePath).constData(), 1);

    // When the program folder is unknown the file isn't loaded, so the lookup below gives its
    // empty default and the data folder falls back to the XDG one.
    plat::IniFile ini;
    if (!sm_mapcorePath.isEmpty()) ini.Load(GetIniPath());
    QString data = plat::ExpandEnvironmentStrings(ini.GetString(u"Main", u"DataPath", u"", 260)).trimmed();
    if (!data.isEmpty()) data = plat::FromStoredPath(data);
    if (data.isEmpty()) {
        const QString base = plat::GetXdgDataHome();
        // The folder name is appended directly, so the XDG base has to end in a slash, as the
        // program folder does through withSlash.
        data = base.isEmpty() ? sm_mapcorePath + u"Data/"_s : base + u"Gis Velta Demo/"_s;
    }
    sm_dataPath = withSlash(data);
    // The result is ignored: mkdir also fails when the folder exists, which is the normal case
    // after the first start.
    if (!sm_dataPath.isEmpty()) QDir().mkdir(sm_dataPath);
}

void CGisMain::InitProcessorFeatures()
{
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    // CPUID leaf 1 reports SSE2 in bit 26 of EDX and SSE3 in bit 0 of ECX. If the processor lacks
    // the leaf, the call returns 0 and both flags keep false.
    if (__get_cpuid(1, &a, &b, &c, &d)) {
        sm_bSSE2 = (d >> 26) & 1;
        sm_bSSE3 = c & 1;
    }
#endif
}

void CGisMain::InitIdentity()
{
    // Zeroing the whole array first terminates the name copied below and leaves an empty name when
    // the user has no passwd entry. The name is cut to 255 units, so the array must hold at least
    // 256.
    std::fill(std::begin(m_creatorInfo), std::end(m_creatorInfo), char16_t(0));
    // getpwuid_r stores the strings here and pw_name points into it, so the buffer has to live
    // until the name is converted.
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name) {
        const QString name = QString::fromLocal8Bit(found->pw_name).left(255);
        std::copy(name.utf16(), name.utf16() + name.size(), m_creatorInfo);
    }
    const uint32_t installation = ReadInstallationNumber(sm_dataPath);
    // The user ID fills the upper half and the installation number the lower: user 1000 with
    // number 0x2A gives 0x000003E80000002A. InitFolders must have set the data folder by now.
    sm_progId = (uint64_t(GetDomainUserID()) << 32) | installation;
}

uint32_t CGisMain::GetDomainUserID() { return uint32_t(getuid()); }

// The number lives in one small text file (8 hex digits). A new one is written beside it and
// linked into place, so two first starts racing each other agree on one number.
uint32_t CGisMain::ReadInstallationNumber(const QString& dataFolder)
{
    const QString path = dataFolder + QString::fromUtf16(kInstallationFile);
    uint32_t value = 0;
    // Each round first tries to read the number and then to create it. A lost race leads to
    // another round, whose read normally finds the winner's number. After three rounds the last
    // generated number is returned without being stored.
    for (int attempt = 0; attempt < 3; ++attempt) {
        QFile f(path);
        if (f.open(QIODevice::ReadOnly)) {
            if (parseInstallation(f.read(64), value)) return value;
            // Unreadable content: replace it.
            f.close();
            // link() refuses an existing target, so the unusable file has to go before a new one
            // can take its name.
            QFile::remove(path);
        }
        value = randomNonZero();
        const QByteArray target = QFile::encodeName(path);
        // The process ID keeps the temporary files of two starting processes apart. A leftover
        // with the same name is emptied by O_TRUNC, and O_NOFOLLOW refuses a symbolic link in its
        // place.
        const QByteArray temp = target + ".tmp" + QByteArray::number(getpid());
        int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) return value;  // no writable data folder: a number for this run only
        // Padded to the eight digits that parseInstallation demands: 42 is written as "0000002A"
        // and a line end.
        const QByteArray text = QByteArray::number(value, 16).rightJustified(8, '0').toUpper() + '\n';
        // The contents are complete and flushed to disk before the file gets its final name, so a
        // reader doesn't find a half-written number there.
        const bool written = ::write(fd, text.constData(), size_t(text.size())) == ssize_t(text.size()) && ::fsync(fd) == 0;
        ::close(fd);
        const bool linked = written && ::link(temp.constData(), target.constData()) == 0;
        // Saved at once, because the unlink that follows may change errno.
        const int linkErr = errno;
        ::unlink(temp.constData());
        if (linked) return value;
        // An existing target is the one failure worth another round. With any other, such as a
        // file system without hard links, the number serves this run and isn't kept.
        if (!written || linkErr != EEXIST) return value;
        // Another process got there first: read its number.
    }
    return value;
}

CResourceModule* CGisMain::GetResourceInstance() { return sm_resourceModule; }

CGisError* CGisMain::CheckResourceModule(const QString& path, const CVersionInfo& required)
{
    CVersionInfo v;
    if (!GetFileVersion(path, v)) return CGisError::Error(2, u"CGisMain::CGisMain, cannot get version of %s", path);
    // The version must match exactly; a newer library is refused just like an older one.
    if (v != required)
        return CGisError::Error(2, u"CGisMain::CGisMain, invalid resource DLL version (%u.%u.%u, requrired: %u.%u.%u)",
                                v.m_major, v.m_minor, v.m_build, required.m_major, required.m_minor, required.m_build);
    return nullptr;
}

void CGisMain::LoadResourceModule(const QString& path)
{
    const QString file = path.isEmpty() ? sm_mapcorePath + u"lookpack.so"_s : path;
    if (CheckResourceModule(file, m_gisVersion)) std::exit(1);
    // Loaded into a local first, so the module in use and the pointers to it are untouched until
    // the new one is ready.
    std::unique_ptr<CResourceModule> m = CResourceModule::Load(file);
    if (!m) {
        CGisError::Error(2, u"CGisMain::CGisMain, cannot load resource library %s", file);
        std::exit(1);
    }
    // The old module is released before the new one is published, which lets it withdraw the
    // static pointer and the window layer's handle while they still refer to it.
    FreeResourceModule();
    m_resourceModule = std::move(m);
    sm_resourceModule = m_resourceModule.get();
    // Dialogs and menus of the window layer come from it too.
    plat::SetResourceHandle(m_resourceModule->GetTables());
}

void CGisMain::FreeResourceModule()
{
    if (!m_resourceModule) return;
    // Both shared pointers are cleared only if they still refer to this module, so one set by
    // someone else survives. This has to precede the reset, which destroys the tables being
    // compared.
    if (plat::GetResourceHandle() == m_resourceModule->GetTables()) plat::SetResourceHandle(nullptr);
    if (sm_resourceModule == m_resourceModule.get()) sm_resourceModule = nullptr;
    m_resourceModule.reset();
}

// ---- Database module ----------------------------------------------------------------------

void CGisMain::ShowOracleMissing()
{
    // A message box needs a QApplication. In a console program the function returns silently and
    // the caller's error result is the only sign.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    plat::MessageBox(m_mainWindow, QString::fromUtf16(kNoOracleText), QString(), plat::MB_OK | plat::MB_ICONERROR);
}

// Loads the module on first use and counts its users. Every successful call needs one
// OracleRelease, even if base was null. A failed call adds no use, sets *base to null when base is
// given and leaves the members as they were.
CGisError* CGisMain::OracleInit(COracleBase** base)
{
    if (m_oracleBase) {
        // Also taken when the count is 0 but the module was kept loaded: it goes back to 1 without
        // loading anything.
        ++m_oracleUseCount;
        if (base) *base = m_oracleBase;
        return nullptr;
    }
    if (base) *base = nullptr;
    const QString file = sm_mapcorePath + QString::fromUtf16(kOracleModuleName);
    if (!QFileInfo::exists(file)) {
        ShowOracleMissing();
        return CGisError::GetGisError();
    }
    void* h = dlopen(QFile::encodeName(file).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!h) return CGisError::Error(101, u"CGisMain::OracleInit, cannot load %s library", kOracleModuleName);
    auto fn = reinterpret_cast<OracleGetBaseFn>(dlsym(h, kOracleGetBaseName));
    if (!fn) {
        dlclose(h);
        return CGisError::Error(100, u"CGisMain::OracleInit, cannot find initialization routine");
    }
    COracleBase* obj = fn(this);
    if (!obj) {
        dlclose(h);
        return CGisError::GetGisError();
    }
    // The members are set after the last step that can fail, so a failure above needs to close
    // only its own handle.
    m_oracleModule = h;
    m_oracleBase = obj;
    m_oracleUseCount = 1;
    if (base) *base = obj;
    return nullptr;
}

// With "UnloadOracleDllWhenFinished" off (its default) the module stays loaded at use count 0.
void CGisMain::OracleRelease()
{
    // The count stops at 0, so a surplus release can't wrap it or hide a later user.
    if (m_oracleUseCount > 0) --m_oracleUseCount;
    if (m_oracleUseCount != 0 || !m_oracleBase || !m_settings || !m_settings->UnloadOracleDllWhenFinished) return;
    // The object goes before dlclose, because the code that releases it lies in the library being
    // unloaded.
    m_oracleBase->Release();
    m_oracleBase = nullptr;
    if (m_oracleModule) dlclose(m_oracleModule);
    m_oracleModule = nullptr;
}

void CGisMain::OracleSettings()
{
    // The dialog runs between a matched init and release, so the module can't be unloaded while it
    // is open. The two commands below follow the same pattern.
    COracleBase* b = nullptr;
    if (OracleInit(&b)) return;
    b->SettingsDialog(m_mainWindow);
    OracleRelease();
}

void CGisMain::OracleOpenLayer()
{
    COracleBase* b = nullptr;
    if (OracleInit(&b)) return;
    b->OpenLayerDialog(m_mainWindow);
    OracleRelease();
}

void CGisMain::OracleUploadLayer()
{
    COracleBase* b = nullptr;
    if (OracleInit(&b)) return;
    b->UploadLayerDialog(m_mainWindow);
    OracleRelease();
}

// ---- Settings -----------------------------------------------------------------------------

void CGisMain::CreateSettings()
{
    m_settings = std::make_unique<CGisSettings>();
    m_settings->Load();
    m_uiSettings = std::make_unique<CUISettings>();
    m_uiSettings->Load();
    // Comes last because the script works on settings already loaded, and saves them again if it
    // was applied.
    ApplyUpdateScript();
}

void CGisMain::SaveSettings()
{
    if (m_settings) m_settings->Save();
    if (m_uiSettings) m_uiSettings->Save();
}

CMapSettings* CGisMain::CreateMapSettings() const
{
    // The caller owns the new object. It is a copy of the default map settings, so changing it
    // doesn't affect them; before CreateSettings it has the class's own defaults.
    auto* s = new CMapSettings;
    if (m_settings) *s = m_settings->m_defaultMapSettings;
    return s;
}

CAttrBrowserSettings* CGisMain::CreateBrowserSettings() const
{
    auto* s = new CAttrBrowserSettings;
    if (m_settings) *s = m_settings->m_defaultBrowserSettings;
    return s;
}

bool CGisMain::ApplyUpdateScript()
{
    if (!m_settings || !settings_files::ApplyUpdateScript(*m_settings)) return false;
    m_settings->Save();
    return true;
}

// The settings' temporary folder once the engine has its settings, else the private folder.
QString CGisMain::GetTempFileNameW(const QString& prefix, plat::File* file, uint32_t access, uint32_t share)
{
    // The function is static, so it finds the settings through the engine pointer, which may still
    // be null early in a start.
    const CGisSettings* settings = sm_gisMain ? sm_gisMain->m_settings.get() : nullptr;
    const QString folder = settings ? settings->TemporaryPath : plat::GetPrivateTempFolder();
    // An unset folder and a failed creation both end in an empty name, which is reported below and
    // returned. Callers must check for it.
    const QString name = folder.isEmpty() ? QString() : plat::CreateTempFile(folder, prefix, file, access, share);
    if (name.isEmpty()) CGisError::Error(2, u"CGisMain::GetTempFileName, can't create temporary file at %s", folder);
    return name;
}

// ---- Vector cache and loader --------------------------------------------------------------

void CGisMain::CreateVectorStore()
{
    // A second call changes nothing, so limits altered in the settings since then take effect only
    // after ReleaseVectorStore and a new call.
    if (m_ownVectorCache) return;
    const CGisSettings* s = m_settings.get();
    // The settings are unsigned 64-bit; the cache holds its limit to its own range.
    const uint64_t cacheSize = s ? s->VectorCacheSize : uint64_t(CVectorCache::kDefaultMaxSize);
    // The limit is applied before the conversion to a signed type. A setting of 2^63 or more would
    // otherwise turn into a negative size.
    m_ownVectorCache = std::make_unique<CVectorCache>(
        this, int64_t(std::min<uint64_t>(cacheSize, uint64_t(CVectorCache::kMaxMaxSize))));
    m_ownVectorLoader = std::make_unique<CVectorLoader>(this, m_ownVectorCache.get());
    if (s) {
        // Capped at 2^40 bytes, 1 TiB, again before the conversion: the largest 64-bit setting
        // becomes 2^40 and not -1.
        m_ownVectorLoader->SetMappingSize(int64_t(std::min<uint64_t>(s->VectorLoaderMappingSize, uint64_t(1) << 40)));
        m_ownVectorLoader->SetRespectReadOnly(s->RespectReadOnlyFileAttribute);
    }
    SetVectorStore(m_ownVectorCache.get(), m_ownVectorLoader.get());
    // The watcher's re-reads of layers other processes append to.
    if (!m_layerUpdater)
        SetLayerUpdater([this](CVectorGeoLayer* layer, uint32_t& changes) -> CGisError* {
            // The loader is looked up at each call and not captured, so the callback can outlive
            // this store. With no loader, or one of another type, it reports success and leaves
            // changes untouched.
            auto* loader = dynamic_cast<CVectorLoader*>(GetVectorLoader());
            if (!loader) return nullptr;
            int updated = 0;
            CGisError* e = loader->UpdateLayer(layer, &updated);
            changes = uint32_t(updated);
            return e;
        });
}

void CGisMain::ReleaseVectorStore()
{
    // The shared pointers are cleared only when they refer to this object's own cache; a store set
    // from elsewhere stays in place.
    if (m_vectorCache == m_ownVectorCache.get()) SetVectorStore(nullptr, nullptr);
    // The loader was built with a pointer to the cache, so it is destroyed first.
    m_ownVectorLoader.reset();
    m_ownVectorCache.reset();
}
