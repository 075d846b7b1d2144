// The main menus (main, map window, attribute table) built from the main program's menu with
// the plug-ins' menus and the shortcut texts, command routing and requests to the main window.
#include "core/GisMain.h"

#include "core/frames/GisFrame.h"
#include "core/plugins/PluginInfo2.h"
#include "core/plugins/PluginMenus.h"
#include "core/settings/GisSettings.h"
#include "core/ui/SettingsDialog.h"
#include "foundation/ui/KeyboardShortcuts.h"
#include "model/store/VectorCache.h"
#include "platform/ui/Commands.h"
#include "platform/ui/Menu.h"
#include "platform/ui/Window.h"
#include "raster/RasterCache.h"

#include <QMainWindow>
#include <algorithm>
#include <climits>
#include <QMenuBar>

namespace {

constexpr UINT kMainFrameCommand = WM_USER + 105;

// A copy of the menu with the window type's popup inserted at the position (clamped to the
// menu) and the type's shortcut texts over the whole menu.
void buildFrameMenu(plat::CMenu* target, const plat::CMenu* from, int type, int position,
                    const CKeyboardShortcutArray* mainShortcuts, const CKeyboardShortcutArray* typeShortcuts)
{
    // The source already carries the plug-ins' items and the main shortcut texts, so only the new
    // popup still needs the main table. The type's own shortcuts run last, over the finished menu,
    // and so reach the popup's items too.
    CKeyboardShortcutArray::CopyMenu(from, target);
    QString caption;
    std::unique_ptr<plat::CMenu> popup(CGisFrame::GetFrameMenuForFrameType(type, caption));
    if (popup) {
        if (mainShortcuts) mainShortcuts->ProcessMenu(popup.get());
        const int count = target->GetMenuItemCount();
        // A position past the end turns into an append: 9 on a bar of 6 items clamps to 6, which
        // is the count. One that is still negative after MainMenuInit's adjustment clamps to 0 and
        // lands first.
        const int pos = std::clamp(position, 0, count);
        if (pos >= count) target->AppendPopup(caption, std::move(*popup));
        else target->InsertPopup(UINT(pos), plat::MF_BYPOSITION, caption, std::move(*popup));
    }
    if (typeShortcuts) typeShortcuts->ProcessMenu(target);
}

}  // namespace

// ---- Menus ------------------------------------------------------------------------------------

// A negative position counts from the end of the main program's menu: -3 on a bar of n items
// is n-3, before the last three items.
void CGisMain::MainMenuInit(plat::CMenu* mainMenu, int position, CKeyboardShortcutArray* shortcuts)
{
    // The menu and the shortcut table stay the caller's and must outlive their use here. The copy
    // is taken before the first rebuild, because UpdateMainMenus empties mainMenu and refills it
    // from that copy.
    m_mainMenu = mainMenu;
    m_mainShortcuts = shortcuts;
    if (position < 0 && mainMenu) position += mainMenu->GetMenuItemCount();
    m_menuInsertPosition = position;
    m_mainMenuCopy = std::make_unique<plat::CMenu>();
    m_mapMenu = std::make_unique<plat::CMenu>();
    m_browserMenu = std::make_unique<plat::CMenu>();
    if (mainMenu) CKeyboardShortcutArray::CopyMenu(mainMenu, m_mainMenuCopy.get());
    UpdateMainMenus();
}

// Rebuilds the three menus from the untouched copy, so repeated calls don't pile up items. The
// menu objects are emptied in place, which keeps pointers from GetMainMenuForGisFrameType valid
// across rebuilds. Until MainMenuInit has supplied a menu the call does nothing.
void CGisMain::UpdateMainMenus()
{
    if (!m_mainMenu || !m_mainMenuCopy) return;
    CKeyboardShortcutArray::EmptyMenu(m_mainMenu);
    CKeyboardShortcutArray::EmptyMenu(m_mapMenu.get());
    CKeyboardShortcutArray::EmptyMenu(m_browserMenu.get());
    CKeyboardShortcutArray::CopyMenu(m_mainMenuCopy.get(), m_mainMenu);
    DWORD nextId = kPluginMenuFirstId;
    if (m_mainShortcuts) m_mainShortcuts->ProcessMenu(m_mainMenu);
    // Numbering starts again at kPluginMenuFirstId on each rebuild, so a plug-in drops its old id
    // map before its menu is built.
    for (CPluginInfo2* p : std::vector<CPluginInfo2*>(m_plugins)) {
        p->ResetMenuItemIdsMap();
        p->ProcessGisMainMenu(m_mainMenu, nextId);
        p->ProcessToolbarCommandIds(nextId);
    }
    const CGisSettings* s = m_settings.get();
    buildFrameMenu(m_mapMenu.get(), m_mainMenu, CGisFrame::TYPE_MAP, m_menuInsertPosition, m_mainShortcuts,
                   s ? &s->m_mapShortcuts : nullptr);
    buildFrameMenu(m_browserMenu.get(), m_mainMenu, CGisFrame::TYPE_ATTR_BROWSER, m_menuInsertPosition,
                   m_mainShortcuts, s ? &s->m_browserShortcuts : nullptr);
    // The menu bar shows the menu of the active child's type.
    if (auto* frame = qobject_cast<QMainWindow*>(m_mainWindow)) {
        const CGisFrame* active = GetActiveFrame(0);
        if (plat::CMenu* shown = GetMainMenuForGisFrameType(active ? active->GetType() : 0))
            shown->BuildInto(frame->menuBar(), m_commandDispatcher);
    }
}

plat::CMenu* CGisMain::GetMainMenuForGisFrameType(int type) const
{
    if (!m_mainMenuCopy) return nullptr;
    if (type == CGisFrame::TYPE_MAP) return m_mapMenu.get();
    if (type == CGisFrame::TYPE_ATTR_BROWSER) return m_browserMenu.get();
    return m_mainMenu;
}

void CGisMain::AppendMainMenuShortcuts(plat::CMenu* menu) const
{
    if (m_mainShortcuts && menu) m_mainShortcuts->ProcessMenu(menu);
}

// ---- Command routing --------------------------------------------------------------------------

bool CGisMain::OnCmdMsg(UINT id, plat::CCmdUI* update)
{
    // A handler may load or unload plug-ins, so the loop walks a copy, and PluginFind confirms
    // that a pointer is still listed before it is followed. The first plug-in that handles the
    // command ends the search.
    for (CPluginInfo2* p : std::vector<CPluginInfo2*>(m_plugins))
        if (PluginFind(p) >= 0 && p->OnCmdMsg(id, update)) return true;
    return false;
}

void CGisMain::AppendCommandTargets(std::vector<plat::CCmdTarget*>& targets) const
{
    targets.insert(targets.end(), m_plugins.begin(), m_plugins.end());
}

void CGisMain::InstallCommandRoutes(plat::CommandDispatcher* dispatcher)
{
    if (!dispatcher) return;
    // Both routes gather their targets when called, so they see the plug-ins and the active frame
    // of that moment. They hold this object's pointer and must not run after it is destroyed.
    dispatcher->AddRoute([this](std::vector<plat::CCmdTarget*>& t) { AppendCommandTargets(t); });
    dispatcher->AddRoute([this](std::vector<plat::CCmdTarget*>& t) {
        // A frame takes part only if its class also derives from CCmdTarget; with no active frame
        // the cast gives null and nothing is added.
        if (auto* target = dynamic_cast<plat::CCmdTarget*>(GetActiveFrame(0))) t.push_back(target);
    });
}

bool CGisMain::ExecuteCommand(UINT id)
{
    if (m_commandDispatcher) return m_commandDispatcher->Dispatch(id);
    return OnCmdMsg(id, nullptr);
}

// The code travels in WPARAM under one message number, and the call waits for the window's answer.
// A result of 0 can also mean that there is no main window.
LRESULT CGisMain::PerformUIMainFrameCommand(UINT code, LPARAM argument)
{
    if (!m_mainWindow) return 0;
    return plat::SendMessage(m_mainWindow, kMainFrameCommand, WPARAM(code), argument);
}

// ---- Settings dialog --------------------------------------------------------------------------

void CGisMain::ApplyCacheSettings()
{
    if (!m_settings) return;
    // A null pointer or another kind of cache fails the cast and is left alone. Purge comes second
    // so that it works against the new limit.
    if (auto* cache = dynamic_cast<CVectorCache*>(m_vectorCache)) {
        cache->SetMaxSize(int64_t(m_settings->VectorCacheSize));
        cache->Purge();
    }
    // The new maximum purges; the block size stays as the cache was made.
    if (m_rasterCache) m_rasterCache->SetMaxSize(int(std::min<uint64_t>(m_settings->RasterCacheSize, INT_MAX)));
}

bool CGisMain::OnGisSettings(QWidget* parent, SMainFrameSettings* mainFrameSettings)
{
    if (!m_settings) return false;
    CSettingsDialog::CSettingsData data;
    data.m_pGisSettings = m_settings.get();
    data.m_pMapSettings = &m_settings->m_defaultMapSettings;
    data.m_pBrowserSettings = &m_settings->m_defaultBrowserSettings;
    data.m_pRasterSettings = m_settings->GetRasterTransformerDefaults();
    data.m_initialPage = 0;
    data.m_bShowPlugins = true;
    data.m_pMainFrameSettings = mainFrameSettings;
    CSettingsDialog dialog(parent, &data);
    // Cancelling leaves here, before anything is copied back, refreshed or saved.
    if (dialog.DoModal() != plat::IDOK) return false;

    // The whole-object copy has to come before the others: the map and browser defaults are
    // members of the same settings object, so a later whole copy would overwrite what their own
    // copies put there. Comparing each pointer with its live target avoids copying an object onto
    // itself.
    const CSettingsDialog::CSettingsData* edited = dialog.GetSettingsData();
    // Copies first: the dialog's pointers name its working copies.
    if (edited->m_pGisSettings && edited->m_pGisSettings != m_settings.get()) *m_settings = *edited->m_pGisSettings;
    if (edited->m_pRasterSettings && m_settings->GetRasterTransformerDefaults() &&
        edited->m_pRasterSettings != m_settings->GetRasterTransformerDefaults())
        *m_settings->GetRasterTransformerDefaults() = *edited->m_pRasterSettings;
    if (edited->m_pMapSettings && edited->m_pMapSettings != &m_settings->m_defaultMapSettings)
        m_settings->m_defaultMapSettings = *edited->m_pMapSettings;
    if (edited->m_pBrowserSettings && edited->m_pBrowserSettings != &m_settings->m_defaultBrowserSettings)
        m_settings->m_defaultBrowserSettings = *edited->m_pBrowserSettings;
    // The menus are rebuilt because the shortcut tables of the map and attribute windows live in
    // the settings just replaced.
    ApplyCacheSettings();
    UpdateMainMenus();
    UpdateLayerControls(nullptr);
    m_settings->Save();
    PluginSaveSettings();
    return true;
}
