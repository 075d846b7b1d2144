// The engine's plug-in host: the plug-in list, loading with its checks, unloading on the tick,
// the frame-message hooks, the plug-in side of the main menus and of command routing.
#include "core/GisMain.h"
#include "core/plugins/DockState.h"
#include "core/plugins/PluginInfo2.h"
#include "core/settings/GisSettings.h"
#include "foundation/ui/KeyboardShortcuts.h"
#include "foundation/version/VersionInfo.h"
#include "foundation/xml/XmlNode.h"
#include "platform/module/Module.h"
#include "platform/path/Path.h"
#include "platform/ui/Commands.h"
#include "platform/ui/Menu.h"

#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QMainWindow>
#include <QMenuBar>
#include <QPointer>
#include <algorithm>
#include <dlfcn.h>
#include <new>

using namespace Qt::StringLiterals;

namespace {

// Matches by address without following the pointer. The result tells the caller whether the list
// changed, and so whether m_pluginArrayVersion has to move on.
template <class T>
bool eraseOne(std::vector<T*>& v, const T* p)
{
    auto it = std::find(v.begin(), v.end(), p);
    if (it == v.end()) return false;
    v.erase(it);
    return true;
}

// Stored names may be Windows paths or relative to the program folder.
QString pluginPath(const QString& given)
{
    const QString p = plat::FromStoredPath(given);
    return plat::IsFullPath(p) ? plat::MakeFullPath(u"/"_s, p) : plat::MakeFullPath(CGisMain::GetMapcorePath(), p);
}

// Passes a frame widget's events to the plug-ins' message hooks. The widget is its QObject parent
// and deletes it. The engine is looked up for each event, so the filter does nothing while
// GetGisMain gives null.
class CPluginFrameFilter final : public QObject {
public:
    CPluginFrameFilter(QWidget* widget, int frameType, void* frame)
        : QObject(widget), m_frameType(frameType), m_frame(frame)
    {
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        CGisMain* gis = CGisMain::GetGisMain();
        // True by default, so a hook that claims the event without setting the result keeps it
        // from the widget.
        bool result = true;
        if (gis && gis->PluginForwardMessage(m_frameType, m_frame, event, result)) return result;
        return false;
    }

private:
    int m_frameType;
    void* m_frame;
};

}  // namespace

// Tests only the exported entry name. PluginLoad also compares versions and runs the entry
// function, so it may still refuse a module accepted here.
bool CGisMain::PluginIsModuleValidPlugin(const QString& path)
{
    return plat::ModuleExportsSymbol(pluginPath(path), kPluginEntryName, true);
}

// Checks the file from outside before loading it, then lets the entry function create the plug-in
// object. Failure returns null and hands the error to outError, if given. Asking for a plug-in
// that is already loaded returns the existing object and doesn't use dockState.
CPluginInfo2* CGisMain::PluginLoad(const QString& pathIn, CGisError** outError, CDockState* dockState)
{
    if (outError) *outError = nullptr;
    const QString path = pluginPath(pathIn);
    CPluginInfo2* plugin = nullptr;
    plat::Module module;
    // Undoes whatever stage was reached. The plug-in may already be listed or hooked, so it leaves
    // both lists first, and it is deleted before the module is freed because its destructor's code
    // lives there.
    auto fail = [&](CGisError* error) -> CPluginInfo2* {
        if (plugin) {
            if (eraseOne(m_plugins, plugin)) ++m_pluginArrayVersion;
            eraseOne(m_pluginFrameMessageHooks, plugin);
            delete plugin;
        }
        module.Free();
        if (outError) *outError = error;
        return nullptr;
    };
    try {
        CVersionInfo version;
        if (!GetFileVersion(path, version))
            return fail(CGisError::Error(100, u"CGisMain::PluginLoad, cannot get file version of %s", path));
        if (version != m_gisVersion)
            return fail(CGisError::Error(100, u"CGisMain::PluginLoad, invalid plug-in version: %i.%i.%i, %s",
                                         int(version.m_major), int(version.m_minor), int(version.m_build), path));
        if (!QFileInfo(path).isReadable())
            return fail(CGisError::Error(101, u"CGisMain::PluginLoad, cannot load plugin %s", path));
        if (!plat::ModuleExportsSymbol(path, kPluginEntryName, true))
            return fail(CGisError::Error(100, u"CGisMain::PluginLoad, %s is not a gis plugin", path));
        // By full path only: the modules it needs are found through its own RPATH ($ORIGIN).
        if (!module.Load(path)) return fail(CGisError::Error(101, u"CGisMain::PluginLoad, cannot load plugin %s", path));
        // Loading a library again gives the same handle and raises its use count. Free drops that
        // extra count, and the running plug-in keeps its own.
        for (CPluginInfo2* p : m_plugins)
            if (p->m_hModule == module.Handle()) {
                module.Free();
                return p;
            }
        auto entry = module.SymbolAs<VeltaPluginInit2Fn>(kPluginEntryName);
        if (!entry) return fail(CGisError::Error(100, u"CGisMain::PluginLoad, %s is not a gis plugin", path));
        CGisError* error = nullptr;
        const bool ok = entry(this, module.Handle(), &plugin, &error);
        if (ok && error) return fail(error);
        if (!ok || !plugin)
            return fail(error ? error
                              : CGisError::Error(100, u"CGisMain::PluginLoad, initialization of plugin %s failed", path));
        // The handle marks the plug-in as a real module rather than a virtual one. It has to be
        // listed before UpdateMainMenus, which walks the list, and LoadSettings comes after that
        // rebuild has dealt with its command ids.
        plugin->m_hModule = module.Handle();
        m_plugins.push_back(plugin);
        ++m_pluginArrayVersion;
        plugin->OnPostInit();
        UpdateMainMenus();
        plugin->LoadSettings(dockState);
        // Gives up the local hold so that the library stays loaded after the return;
        // PluginUnloadOne closes it later through m_hModule.
        module.Release();
        return plugin;
    } catch (const std::bad_alloc&) {
        return fail(CGisError::OutOfMemory());
    } catch (...) {
        return fail(CGisError::Error(100, u"CGisMain::PluginLoad, loading of plugin %s failed", path));
    }
}

void CGisMain::PluginAutoLoad(CDockState* dockState)
{
    CGisSettings* settings = GetSettings();
    if (!settings) return;
    // The loop goes by index and takes the record's reference only after PluginLoad, because
    // plug-in code runs in there and could make the list grow and move. A plug-in that fails to
    // load keeps its stored name and version.
    for (size_t i = 0; i < settings->m_plugins.size(); ++i) {
        if (!settings->m_plugins[i].autoLoad) continue;
        CGisError* error = nullptr;
        CPluginInfo2* p = PluginLoad(settings->m_plugins[i].FileName, &error, dockState);
        if (!p) continue;
        CPluginSettingsRecord& record = settings->m_plugins[i];
        record.Name = p->m_name;
        record.Author = p->m_author;
        record.VersionMajor = int(p->m_versionMajor);
        record.VersionMinor = int(p->m_versionMinor);
        record.VersionBuild = int(p->m_versionBuild);
    }
}

// Compares addresses only, so it can be asked about a plug-in that has since been deleted;
// OnCmdMsg and PluginTimerTick rely on this.
int CGisMain::PluginFind(const CPluginInfo2* plugin) const
{
    auto it = std::find(m_plugins.begin(), m_plugins.end(), plugin);
    return it == m_plugins.end() ? -1 : int(it - m_plugins.begin());
}

CPluginInfo2* CGisMain::PluginGet(int index) const
{
    return index >= 0 && index < int(m_plugins.size()) ? m_plugins[size_t(index)] : nullptr;
}

// Only queues the plug-in, since the request may come from its own code, which must not be
// unmapped while it runs; PluginTimerTick does the unloading. Virtual plug-ins are refused, having
// no module to close. Asking twice returns true without a second entry.
bool CGisMain::PluginScheduleForUnload(CPluginInfo2* plugin)
{
    if (!plugin || plugin->m_settingsPageMarker || !plugin->m_hModule) return false;
    if (std::find(m_pluginUnloadQueue.begin(), m_pluginUnloadQueue.end(), plugin) == m_pluginUnloadQueue.end())
        m_pluginUnloadQueue.push_back(plugin);
    return true;
}

void CGisMain::PluginUnloadOne(CPluginInfo2* plugin, bool saveSettings)
{
    if (saveSettings) {
        // The folder may not exist yet when no full save ran before: the settings would be lost.
        QDir().mkpath(GetPluginsDataPath());
        plugin->SaveSettings();
    }
    // From here to the delete, whatever still refers to the plug-in is cleared while its code is
    // mapped: hooks, toolbars, undo entries and both lists.
    plugin->OnBeforeExit();
    eraseOne(m_pluginFrameMessageHooks, plugin);
    plugin->DeleteToolbars();
    if (m_pluginUndoRemover) m_pluginUndoRemover(plugin);
    if (eraseOne(m_plugins, plugin)) ++m_pluginArrayVersion;
    eraseOne(m_pluginUnloadQueue, plugin);
    void* module = plugin->m_hModule;
    // The object's code lives in the module: delete it first.
    delete plugin;
    if (module) dlclose(module);
}

void CGisMain::PluginUnloadScheduled(bool saveSettings)
{
    // PluginUnloadOne takes its plug-in out of the queue, which ends the loop, and plug-ins queued
    // during an unload are handled too. The menus are rebuilt once, at the end.
    if (m_pluginUnloadQueue.empty()) return;
    while (!m_pluginUnloadQueue.empty()) PluginUnloadOne(m_pluginUnloadQueue.front(), saveSettings);
    UpdateMainMenus();
}

// Lists a plug-in without a module. Unlike PluginLoad it neither calls OnPostInit nor rebuilds the
// menus, and PluginRemoveVirtual doesn't delete the object, so it stays the caller's.
bool CGisMain::PluginAddVirtual(CPluginInfo2* plugin)
{
    if (!plugin || plugin->m_hModule) return false;
    m_plugins.push_back(plugin);
    ++m_pluginArrayVersion;
    return true;
}

bool CGisMain::PluginRemoveVirtual(CPluginInfo2* plugin)
{
    if (!plugin || plugin->m_hModule || !eraseOne(m_plugins, plugin)) return false;
    ++m_pluginArrayVersion;
    eraseOne(m_pluginFrameMessageHooks, plugin);
    eraseOne(m_pluginUnloadQueue, plugin);
    return true;
}

// Removal goes by address and works even for a plug-in no longer listed. Installing needs a listed
// one, and repeating it leaves a single entry.
bool CGisMain::PluginSetGisFrameMessageHook(CPluginInfo2* plugin, bool install)
{
    if (!install) return eraseOne(m_pluginFrameMessageHooks, plugin);
    if (PluginFind(plugin) < 0) return false;
    if (std::find(m_pluginFrameMessageHooks.begin(), m_pluginFrameMessageHooks.end(), plugin) ==
        m_pluginFrameMessageHooks.end())
        m_pluginFrameMessageHooks.push_back(plugin);
    return true;
}

bool CGisMain::PluginForwardMessage(int frameType, void* frame, QEvent* event, bool& result)
{
    if (m_pluginFrameMessageHooks.empty()) return false;
    // A hook may remove itself (or another) while it runs.
    const std::vector<CPluginInfo2*> hooks = m_pluginFrameMessageHooks;
    for (CPluginInfo2* p : hooks) {
        // An earlier hook in this round may have had this plug-in removed, so it is looked up in
        // the live list before the call.
        if (std::find(m_pluginFrameMessageHooks.begin(), m_pluginFrameMessageHooks.end(), p) ==
            m_pluginFrameMessageHooks.end())
            continue;
        if (p->OnGisFrameMessage(frameType, frame, event, result)) return true;
    }
    return false;
}

// Meant to be called once per frame: each call adds another filter, and the hooks would then see
// each event twice.
QObject* CGisMain::PluginInstallFrameFilter(QWidget* frameWidget, int frameType, void* frame)
{
    if (!frameWidget) return nullptr;
    auto* filter = new CPluginFrameFilter(frameWidget, frameType, frame);
    frameWidget->installEventFilter(filter);
    return filter;
}

void CGisMain::PluginSaveSettings()
{
    QDir().mkpath(GetPluginsDataPath());
    for (CPluginInfo2* p : std::vector<CPluginInfo2*>(m_plugins)) p->SaveSettings();
}

void CGisMain::PluginTimerTick()
{
    // Unloading comes first, so plug-ins already queued get no further timer call.
    PluginUnloadScheduled(true);
    for (CPluginInfo2* p : std::vector<CPluginInfo2*>(m_plugins))
        if (PluginFind(p) >= 0) p->OnExternalTimer();
}

void CGisMain::PluginShutdown()
{
    // All plug-ins hear of the closure while the whole list still stands; only then does the
    // second loop take it apart.
    for (CPluginInfo2* p : std::vector<CPluginInfo2*>(m_plugins)) p->OnGisClosure();
    for (CPluginInfo2* p : std::vector<CPluginInfo2*>(m_plugins)) {
        if (p->m_hModule) {
            // Queued directly, because PluginScheduleForUnload would refuse a plug-in with
            // m_settingsPageMarker set.
            if (std::find(m_pluginUnloadQueue.begin(), m_pluginUnloadQueue.end(), p) == m_pluginUnloadQueue.end())
                m_pluginUnloadQueue.push_back(p);
        } else {
            p->OnBeforeExit();
            PluginRemoveVirtual(p);
        }
    }
    // Nothing is saved here, so settings worth keeping have to be written earlier, as
    // PluginSaveSettings does.
    PluginUnloadScheduled(false);
}

bool CGisMain::PluginGetCommandString(uint32_t id, QString& text)
{
    for (CPluginInfo2* p : m_plugins)
        if (p->GetCommandString(id, text)) return true;
    return false;
}

int CGisMain::PluginAllowMapPartialRedraw(int frameType, void* frame)
{
    // The highest answer wins; with no plug-ins the starting value is returned.
    int answer = CPluginInfo2::ePartialRedrawScroll;
    for (CPluginInfo2* p : m_plugins) answer = std::max(answer, int(p->AllowMapPartialRedraw(frameType, frame)));
    return answer;
}

bool CGisMain::PluginPopupMenuInit(int sourceType, void* source, POINT screenPoint, plat::CMenu* menu)
{
    DWORD nextId = kPluginPopupFirstId;
    // The first plug-in to return true ends the round, and those after it aren't asked.
    for (CPluginInfo2* p : std::vector<CPluginInfo2*>(m_plugins))
        if (p->OnPopupMenuInit(sourceType, source, screenPoint, menu, nextId)) return true;
    return false;
}

bool CGisMain::PluginPopupMenuCommand(int sourceType, void* source, POINT screenPoint, UINT command)
{
    for (CPluginInfo2* p : std::vector<CPluginInfo2*>(m_plugins))
        if (p->OnPopupMenuCommand(sourceType, source, screenPoint, command)) return true;
    return false;
}

void CGisMain::PluginAppendProjectSettings(_tagXMLNode* parent, SGisFrameXMLParams* params)
{
    if (!parent) return;
    _tagXMLNode* all = parent->AppendChild(u"PluginsSettings"_s);
    for (CPluginInfo2* p : m_plugins) {
        _tagXMLNode* node = all->AppendChild(u"Plugin"_s);
        node->AppendAttr(u"name"_s, p->GetShortName());
        p->AppendProjectSettings(node, params);
        // The name is an attribute and doesn't count as a child, so a plug-in that wrote nothing
        // leaves no node, and the parent stays unchanged if none wrote.
        if (node->GetChildCount() == 0) all->RemoveChild(node);
    }
    if (all->GetChildCount() == 0) parent->RemoveChild(all);
}

void CGisMain::PluginLoadProjectSettings(_tagXMLNode* parent, SGisFrameXMLParams* params)
{
    _tagXMLNode* all = parent ? parent->GetChild(u"PluginsSettings") : nullptr;
    if (!all) return;
    for (_tagXMLNode* node : all->GetChildren(u"Plugin")) {
        const QString* name = node->GetAttrValue(u"name");
        if (!name) continue;
        // Matched by the short name written on saving. Nodes of plug-ins that aren't loaded are
        // passed over, and if two share a name the first one listed gets the node.
        for (CPluginInfo2* p : m_plugins)
            if (p->GetShortName() == *name) {
                p->LoadProjectSettings(node, params);
                break;
            }
    }
}
