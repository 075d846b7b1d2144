/*
 * Links a plug-in to the engine through command routing, context-menu state, resources, message
 * hooks and weak references. The engine gives plug-in commands ids of its own, so an incoming id
 * first passes through TranslateId, which turns it back into the plug-in's id before the base
 * command target dispatches it. A context menu runs as a pair: OnPopupMenuInit starts with an
 * empty map, then OnPopupMenuCommand ends the session and routes the chosen command.
 * SPluginReference checks that a plug-in is still listed, walking the engine's list only when its
 * version has changed.
 */
#include "core/plugins/PluginInfo2.h"

#include "core/GisMain.h"
#include "foundation/resource/ResourceModule.h"
#include "platform/module/Module.h"
#include "platform/path/Path.h"
#include "platform/time/Time.h"
#include "platform/ui/MessageBox.h"

#include <QApplication>
#include <QToolBar>
#include <QWidget>
#include <dlfcn.h>

using namespace Qt::StringLiterals;

uint32_t CPluginInfo2::sm_freeToolbarID = 0xC800;
CPluginInfo2::SMapPointsHooks CPluginInfo2::sm_mapPointsHooks;

// The main window may have destroyed the toolbar already; the QPointer is then null and the delete
// does nothing.
CPluginToolbarInfo::~CPluginToolbarInfo() { delete m_pToolbar; }

CPluginInfo2::CPluginInfo2(CGisMain* engine, void* module)
    : m_hModule(module), m_pGisMain(engine), m_creationTick(plat::GetTickCount())
{
}

CPluginInfo2::~CPluginInfo2()
{
    DeleteToolbars();
}

bool CPluginInfo2::TranslateId(UINT id, UINT& own) const
{
    auto it = m_menuItemIdsMap.find(id);
    if (it != m_menuItemIdsMap.end()) {
        own = it->second;
        return true;
    }
    // Popup entries outlive their menu until the next OnPopupMenuInit, so the flag keeps stale
    // ones from matching.
    if (m_popupActive) {
        it = m_popupMenuItemIdsMap.find(id);
        if (it != m_popupMenuItemIdsMap.end()) {
            own = it->second;
            return true;
        }
    }
    own = id;
    return false;
}

bool CPluginInfo2::OnCmdMsg(UINT id, plat::CCmdUI* update)
{
    UINT own = id;
    TranslateId(id, own);
    return plat::CCmdTarget::OnCmdMsg(own, update);
}

bool CPluginInfo2::HasCommandHandler(UINT id) const
{
    UINT own = id;
    TranslateId(id, own);
    return plat::CCmdTarget::HasCommandHandler(own);
}

CResourceModule* CPluginInfo2::GetResourceModule()
{
    if (!m_resourcesLooked && m_hModule) {
        // Set before the lookup, so a module without tables is searched only once; a null module
        // leaves it unset and yields null.
        m_resourcesLooked = true;
        auto fn = reinterpret_cast<res::GetResourceTablesFn>(dlsym(m_hModule, res::kGetResourceTablesName));
        if (fn) {
            auto m = std::make_unique<CResourceModule>(fn(), plat::GetModulePathOf(reinterpret_cast<const void*>(fn)));
            if (m->IsValid()) m_resources = std::move(m);
        }
    }
    return m_resources.get();
}

bool CPluginInfo2::GetCommandString(uint32_t id, QString& text)
{
    UINT own = 0;
    // An id that neither map knows is not treated as this plug-in's command, so no text is
    // offered.
    if (!TranslateId(id, own)) return false;
    if (!m_hModule) return false;
    CResourceModule* r = GetResourceModule();
    text = r ? r->LoadString(own) : QString();
    return !text.isEmpty();
}

bool CPluginInfo2::OnPopupMenuInit(int sourceType, void* source, POINT screenPoint, plat::CMenu* menu, DWORD& nextId)
{
    m_popupMenuItemIdsMap.clear();
    m_popupSourceType = sourceType;
    m_popupSource = source;
    m_popupActive = true;
    return false;
}

bool CPluginInfo2::OnPopupMenuCommand(int sourceType, void* source, POINT screenPoint, UINT command)
{
    if (!m_popupActive) return false;
    // Cleared before routing because it->second is already the plug-in's own id; with the flag
    // still set, OnCmdMsg could translate it a second time through the popup map.
    m_popupActive = false;
    auto it = m_popupMenuItemIdsMap.find(command);
    bool handled = false;
    // The handler may still ask where the menu came from.
    if (it != m_popupMenuItemIdsMap.end()) handled = OnCmdMsg(it->second, nullptr);
    m_popupSourceType = 0;
    m_popupSource = nullptr;
    return handled;
}

QString CPluginInfo2::GetSettingsFileName()
{
    return CGisMain::GetPluginsDataPath() + GetShortName() + u".xml"_s;
}

void CPluginInfo2::ScheduleToUnload()
{
    if (m_pGisMain) m_pGisMain->PluginScheduleForUnload(this);
}

void CPluginInfo2::InstallGisFrameMessageHook()
{
    // Calls nest: after two installs the engine has been told once, and it takes two removals to
    // bring the count to 0 and unhook.
    if (m_frameMessageHookCount == 0 && m_pGisMain) m_pGisMain->PluginSetGisFrameMessageHook(this, true);
    ++m_frameMessageHookCount;
}

void CPluginInfo2::RemoveGisFrameMessageHook()
{
    if (m_frameMessageHookCount <= 0) return;
    if (--m_frameMessageHookCount == 0 && m_pGisMain) m_pGisMain->PluginSetGisFrameMessageHook(this, false);
}

QString CPluginInfo2::GetShortName() const
{
    if (!m_shortName.isEmpty()) return m_shortName;
    if (m_hModule) {
        // The file the module was loaded from.
        const QString path = plat::GetModulePathOf(dlsym(m_hModule, kPluginEntryName));
        if (!path.isEmpty()) {
            QString name = plat::FileNameOf(path);
            const int dot = int(name.lastIndexOf(u'.'));
            // "libfoo.so" gives "libfoo"; a name whose only dot comes first is kept whole.
            if (dot > 0) name.truncate(dot);
            return name;
        }
    }
    return u"VirtualPlugin"_s;
}

void CPluginInfo2::ObtainMapPoints(CPlainMap* map, int kind, const QString& prompt, CVectorGeoLayer* layer)
{
    if (map && sm_mapPointsHooks.obtain) sm_mapPointsHooks.obtain(map, this, kind, prompt, layer);
}

void CPluginInfo2::CancelObtainMapPoints(CPlainMap* map)
{
    if (map && sm_mapPointsHooks.cancel) sm_mapPointsHooks.cancel(map);
}

int CPluginInfo2::MessageBoxW(const QString& text, const QString& caption, UINT type)
{
    QWidget* owner = m_pGisMain ? m_pGisMain->GetMainWindow() : nullptr;
    return plat::MessageBox(owner, text, caption, type);
}

// ---- SPluginReference ------------------------------------------------------------------------

void SPluginReference::Set(CGisMain* engine, CPluginInfo2* plugin)
{
    m_pGisMain = engine;
    m_pPlugin = plugin;
    m_arrayVersion = engine ? engine->PluginGetCurrentArrayVersion() : 0;
    m_creationTick = plugin ? plugin->m_creationTick : 0;
}

CPluginInfo2* SPluginReference::GetPlugin()
{
    if (!m_pPlugin) return nullptr;
    if (!m_pGisMain) {
        m_pPlugin = nullptr;
        return nullptr;
    }
    const uint64_t now = m_pGisMain->PluginGetCurrentArrayVersion();
    if (m_arrayVersion == now) return m_pPlugin;
    for (int i = 0; i < m_pGisMain->PluginCount(); ++i) {
        CPluginInfo2* p = m_pGisMain->PluginGet(i);
        // The stored pointer is only compared, not followed: it may be dangling, or its address
        // reused by a newer plug-in, which the creation tick helps tell apart.
        if (p == m_pPlugin && p->m_creationTick == m_creationTick) {
            m_arrayVersion = now;
            return p;
        }
    }
    m_pPlugin = nullptr;
    return nullptr;
}
