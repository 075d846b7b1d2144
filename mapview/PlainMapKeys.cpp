// Keys, the middle, right and extra buttons, the context menu and auto-scrolling of the map
// window. Keys and menu choices post map commands (WM_COMMAND) to the map window; the
// commands' handlers live with the map commands.
#include "core/GisMain.h"
#include "core/settings/GisSettings.h"
#include "core/settings/MapSettings.h"
#include "core/undo/Undo.h"
#include "foundation/resource/ResourceModule.h"
#include "foundation/ui/KeyboardShortcuts.h"
#include "layers/GeoLayer.h"
#include "mapview/MapLayer.h"
#include "mapview/PlainMap.h"
#include "model/store/VectorCache.h"
#include "platform/ui/Keys.h"
#include "platform/ui/Menu.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/PopupMenu.h"
#include "platform/ui/Window.h"

#include <QGuiApplication>
#include <QWidget>
#include <algorithm>
#include <cmath>

using plat::MF_BYCOMMAND;
using plat::MF_BYPOSITION;
using plat::MF_SEPARATOR;
using plat::VK_BACK;
using plat::VK_CONTROL;
using plat::VK_DELETE;
using plat::VK_DOWN;
using plat::VK_ESCAPE;
using plat::VK_LEFT;
using plat::VK_MENU;
using plat::VK_RIGHT;
using plat::VK_SHIFT;
using plat::VK_SPACE;
using plat::VK_UP;

namespace {

constexpr UINT kContextMenu = 10110;
constexpr UINT kCmdDuplicateWindow = 40012;
constexpr UINT kCmdDeleteNodes = 40003;
constexpr UINT kCmdDeleteObjects = 40051;
constexpr UINT kCmdSelectAll = 40005;
constexpr UINT kCmdClearSelection = 40076;

plat::ResModule ResourceTables()
{
    const CResourceModule* module = CGisMain::GetResourceInstance();
    if (!module) module = CResourceModule::GetDefault();
    return module ? module->GetTables() : nullptr;
}

// TPM_RETURNCMD makes the call return the chosen id instead of sending a command, so
// ShowContextMenu can offer it to the plug-ins first. 0 means dismissed.
UINT TrackContextMenu(CPlainMap* map, plat::CMenu* menu, QPoint screenPoint)
{
    return plat::TrackPopupMenu(*menu, plat::TPM_RETURNCMD, screenPoint.x(), screenPoint.y(), map->GetSafeHwnd());
}

// Removes a direct item of this menu by command id; true when it was there.
bool RemoveOwnItem(plat::CMenu* menu, UINT id)
{
    for (int i = 0; i < menu->GetMenuItemCount(); ++i) {
        const plat::CMenu::Item* item = menu->ItemAt(i);
        if (!item->popup && !(item->flags & MF_SEPARATOR) && item->id == id) return menu->DeleteMenu(UINT(i), MF_BYPOSITION);
    }
    return false;
}

// The layout-only pairs, in the menu and in each submenu below it.
void RemoveLayoutGroups(plat::CMenu* menu)
{
    // Position 0 is counted after 40133 and 40135 are gone, so it means the first item left. A
    // menu without 40133 loses nothing by position.
    if (RemoveOwnItem(menu, 40133)) {
        RemoveOwnItem(menu, 40135);
        menu->DeleteMenu(0, MF_BYPOSITION);
    }
    if (RemoveOwnItem(menu, 40153)) RemoveOwnItem(menu, 40204);
    for (int i = 0; i < menu->GetMenuItemCount(); ++i)
        if (plat::CMenu* sub = menu->GetSubMenu(i)) RemoveLayoutGroups(sub);
}

}  // namespace

UINT (*CPlainMap::sm_trackContextMenu)(CPlainMap*, plat::CMenu*, QPoint) = &TrackContextMenu;
// While this is null, a middle double click has no effect.
void (*CPlainMap::sm_viewEntireLayers)(CPlainMap*, const std::vector<CGeoLayer*>&) = nullptr;

// ---- Keys ------------------------------------------------------------------------------------

void CPlainMap::OnKeyDown(uint32_t vk, bool extended, bool autoRepeat, Qt::KeyboardModifiers modifiers)
{
    m_modifiers = modifiers;
    const bool isModifier = vk == VK_SHIFT || vk == VK_CONTROL || vk == VK_MENU;
    // A modifier can change what the pointer does where it stands, so its first press replays the
    // last mouse move. Auto-repeats go on to the shortcut lookup.
    if (isModifier && !autoRepeat) {
        ReplayMouseMove();
        return;
    }
    if (!isModifier) {
        if (vk == VK_ESCAPE) {
            // Escape takes back one thing per press: a running gesture, then the plug-in point
            // mode, then unfinished digitizing. Otherwise it falls through to the shortcut table.
            switch (m_dragState) {
            case 1:
                m_dragState = 0;
                PresentOverlays();
                return;
            case 2:
            case 3:
            case 4:
            case 5:
            case 10:
            case 11:
            case 12:
                // This break leaves just the inner switch, so the plug-in mode test below returns
                // to the previous mode.
                if (m_mode == MODE_PLUGIN_POINTS) break;
                // The gesture is abandoned: nothing moves.
                m_hoverPrimitive = m_hoverPointBefore = m_hoverPointAfter = -1;
                m_dragState = 0;
                PresentOverlays();
                return;
            default: break;
            }
            if (m_mode == MODE_PLUGIN_POINTS) {
                SetMode(m_previousMode);
                return;
            }
            if (m_dragState == 20) {
                EndObjectCreating(0);
                return;
            }
            if (m_dragState == 30 || m_dragState == 40) {
                m_dragState = 0;
                m_newObjectPoints.Reset();
                PresentOverlays();
                return;
            }
        } else if (vk == VK_LEFT || vk == VK_UP || vk == VK_RIGHT || vk == VK_DOWN) {
            // The deltas move the picture, not the view: with the fallback step of 32, Left gives
            // dx = 32 and Down gives dy = -32.
            const int step = m_mapSettings ? m_mapSettings->KeyboardScrollSpeed : 32;
            const int dx = vk == VK_LEFT ? step : vk == VK_RIGHT ? -step : 0;
            const int dy = vk == VK_UP ? step : vk == VK_DOWN ? -step : 0;
            MoveAndRedrawMap(dx, dy);
            m_presentPending = true;
            ReplayMouseMove();
            return;
        }
    }
    // Escape and the arrows are handled above, so a map that is not interactive can still be
    // scrolled by keys.
    if (!m_interactive) return;
    uint32_t mods = 0;
    if (modifiers & Qt::ShiftModifier) mods |= plat::HOTKEYF_SHIFT;
    if (modifiers & Qt::ControlModifier) mods |= plat::HOTKEYF_CONTROL;
    if (modifiers & Qt::AltModifier) mods |= plat::HOTKEYF_ALT;
    if (vk == VK_DELETE) {
        // Delete never reaches the shortcut table: Shift+Delete deletes rather than cuts.
        if (m_dragState != 0) return;
        if (m_mode == MODE_MANAGE_OBJECTS) DeleteSelectedObjects();
        else if (m_mode == MODE_MANAGE_POINTS && (mods & plat::HOTKEYF_SHIFT)) DeleteAllPointsAtSelectedLocations();
        else if (m_mode == MODE_MANAGE_POINTS) DeleteSelectedPoints();
        return;
    }
    // Also set when no target window exists; a key bound in the table must not run the Space or
    // Backspace defaults below as well.
    bool matched = false;
    if (CGisSettings* settings = m_gisMain ? m_gisMain->GetSettings() : nullptr) {
        // The loop walks a copy of the table and does not stop at a hit: two rows with the same
        // key and modifiers post both commands.
        for (const SKeyboardShortcut& row : CKeyboardShortcutArray(settings->m_mapShortcuts)) {
            // The extended-key flag is masked out, so a row stored with Ctrl plus that flag
            // matches Ctrl. Shift, Ctrl and Alt must match exactly.
            if (row.m_virtualKey != vk || (row.m_modifiers & ~plat::HOTKEYF_EXT) != mods) continue;
            matched = true;
            QWidget* target = row.m_command == kCmdDuplicateWindow && m_gisMain ? m_gisMain->GetMainWindow() : GetSafeHwnd();
            if (target) plat::PostMessage(target, WM_COMMAND, row.m_command, 0);
        }
    }
    (void)extended;
    if (matched) return;
    if (vk == VK_SPACE) {
        CVectorCache* cache = m_gisMain ? m_gisMain->GetVectorCacheObject() : nullptr;
        CUndo* undo = m_gisMain ? m_gisMain->GetUndo() : nullptr;
        // 64-bit sizes: a cache above 2 GiB must not show a negative size.
        const QString text = QStringLiteral("Cache size: %1 bytes\nUndo buffer: %2 bytes")
                                 .arg(qlonglong(cache ? cache->GetCurrentSize() : 0))
                                 .arg(qlonglong(undo ? undo->GetCurrentMemorySize() : 0));
        plat::MessageBox(GetSafeHwnd(), text);
        return;
    }
    if (vk == VK_BACK && (m_dragState == 20 || m_dragState == 30 || m_dragState == 40 || m_dragState == 50))
        RemoveLastDigitizedPoint();
}

void CPlainMap::OnKeyUp(uint32_t vk, Qt::KeyboardModifiers modifiers)
{
    m_modifiers = modifiers;
    if (vk == VK_SHIFT || vk == VK_CONTROL || vk == VK_MENU) ReplayMouseMove();
}

// A true result from Undo() ends the digitizing, with the state back at 0 before EndContinuation
// runs. In the other cases the overlay and the replayed move show the shortened line.
void CPlainMap::RemoveLastDigitizedPoint()
{
    // A plug-in request stays in state 50 with no points left.
    if (m_newObjectPoints.Undo() && m_dragState != 50) {
        m_dragState = 0;
        EndContinuation(true);
    }
    m_overlayDirty = true;
    ReplayMouseMove();
}

// ---- Middle, extra and right buttons ---------------------------------------------------------

void CPlainMap::OnMButtonDown(int x, int y)
{
    QWidget* w = GetSafeHwnd();
    if (w) w->setFocus();
    m_panRefX = x;
    m_panRefY = y;
    // Set before the cursor and the capture are worked out, so both calls run with the new state;
    // OnMButtonUp keeps the same order.
    m_middlePan = true;
    m_lastButtons |= Qt::MiddleButton;
    if (w) w->setCursor(GetCurrentCursor());
    ProcessMouseCapture();
}

void CPlainMap::OnMButtonUp(int x, int y)
{
    (void)x, (void)y;
    m_middlePan = false;
    m_lastButtons &= ~Qt::MouseButtons(Qt::MiddleButton);
    if (QWidget* w = GetSafeHwnd()) w->setCursor(GetCurrentCursor());
    ProcessMouseCapture();
}

void CPlainMap::OnMButtonDblClk(int x, int y)
{
    (void)x, (void)y;
    // The data layers of the shown entries, each once.
    std::vector<CGeoLayer*> layers;
    // A fresh stamp written into a layer marks it as seen, so a repeat is found without a search:
    // entries for A, B, A yield A, B. Without the main object the list itself is searched.
    const int64_t stamp = m_gisMain ? m_gisMain->GetNextPassStamp() : 0;
    for (CMapLayer* e : m_layers) {
        // Tested before the stamp is written, or a hidden entry would mark a layer that a later
        // shown entry uses.
        if (!e->m_show || !e->m_layer) continue;
        if (m_gisMain) {
            if (e->m_layer->m_lastOpId == stamp) continue;
            e->m_layer->m_lastOpId = stamp;
        } else if (std::find(layers.begin(), layers.end(), e->m_layer) != layers.end()) {
            continue;
        }
        layers.push_back(e->m_layer);
    }
    if (sm_viewEntireLayers) sm_viewEntireLayers(this, layers);
}

void CPlainMap::OnXButtonDown(int button, int x, int y, Qt::KeyboardModifiers modifiers)
{
    (void)x, (void)y;
    m_modifiers = modifiers;
    if (button == 1) {
        if (m_dragState == 20 || m_dragState == 30 || m_dragState == 40 || m_dragState == 50) RemoveLastDigitizedPoint();
        else if (m_mode == MODE_MANAGE_POINTS && m_dragState == 0) DeleteSelectedPoints();
    } else if (button == 2) {
        OnContinueDigitizingExistingObject();
    }
}

void CPlainMap::OnRButtonDown(int x, int y, Qt::KeyboardModifiers modifiers)
{
    if (QWidget* w = GetSafeHwnd()) w->setFocus();
    if (!m_interactive) return;
    // States 20 and 50 finish here instead of being abandoned, so this test must come before the
    // general one below.
    if (m_dragState == 20 || m_dragState == 50) {
        EndDigitizing();
        return;
    }
    if (m_middlePan) return;
    if (m_dragState != 0) {
        // The right button abandons the gesture.
        if (m_dragState == 30 || m_dragState == 40) m_newObjectPoints.Reset();
        m_dragState = 0;
        m_hoverPrimitive = m_hoverPointBefore = m_hoverPointAfter = -1;
        m_overlayDirty = true;
        // Replayed after the state and the hover indices are cleared, so the pointer's place is
        // judged without the gesture.
        OnMouseMove(x, y, m_lastButtons | Qt::RightButton, modifiers, true);
        return;
    }
    ShowContextMenu(x, y);
}

// ---- Context menu ----------------------------------------------------------------------------

bool CPlainMap::BuildContextMenu(plat::CMenu& menu)
{
    plat::CMenu full;
    if (!full.LoadMenu(kContextMenu, ResourceTables()) || !full.GetSubMenu(0)) return false;
    // The popup is submenu 0 of the loaded resource; the edits below work on it.
    menu = *full.GetSubMenu(0);
    if (CGisSettings* settings = m_gisMain ? m_gisMain->GetSettings() : nullptr) settings->m_mapShortcuts.ProcessMenu(&menu);
    if (m_gisMain) m_gisMain->AppendMainMenuShortcuts(&menu);
    if (IsLayout()) {
        // Position 0 is counted after these three ids are gone; swapping the steps could remove
        // another item.
        for (UINT id : {40017u, 40286u, 40151u}) menu.DeleteMenu(id, MF_BYCOMMAND);
        menu.DeleteMenu(0, MF_BYPOSITION);
        menu.DeleteMenu(40329, MF_BYCOMMAND);
    } else {
        for (UINT id : {57607u, 40128u, 40130u}) menu.DeleteMenu(id, MF_BYCOMMAND);
        RemoveLayoutGroups(&menu);
    }
    plat::CMenu* owner = nullptr;
    int position = -1;
    // Looked up after the removals above, which may shift its position.
    if (menu.FindItem(kCmdClearSelection, MF_BYCOMMAND, &owner, &position) && owner) {
        const CKeyboardShortcutArray* shortcuts =
            m_gisMain && m_gisMain->GetSettings() ? &m_gisMain->GetSettings()->m_mapShortcuts : nullptr;
        // Takes the place of missing settings, so the items below are added in either case.
        const CKeyboardShortcutArray none;
        const CKeyboardShortcutArray& table = shortcuts ? *shortcuts : none;
        if (m_mode == MODE_MANAGE_OBJECTS) {
            // The first item goes in at position, so the second needs position + 1.
            table.AddMenuItem(owner, position, 40050, kCmdSelectAll, !m_layers.empty(), false);
            table.AddMenuItem(owner, position + 1, 40051, kCmdDeleteObjects, m_selectedCount > 0, false);
        } else if (m_mode == MODE_MANAGE_POINTS) {
            // -1 means that no object's points are being edited, and neither item is enabled.
            const bool edited = m_nodeEditObjectUid != -1;
            table.AddMenuItem(owner, position, 40004, kCmdSelectAll, edited, false);
            table.AddMenuItem(owner, position + 1, 40003, kCmdDeleteNodes, edited && m_objectPointState.AnySelected(), false);
        }
    }
    return true;
}

void CPlainMap::ShowContextMenu(int x, int y)
{
    // Cleared and redrawn first, so the point marker does not stay on screen behind the menu.
    if (m_mode == MODE_MANAGE_POINTS && m_hoverPrimitive >= 0) {
        m_hoverPrimitive = m_hoverPointBefore = m_hoverPointAfter = -1;
        PresentOverlays();
    }
    plat::CMenu menu;
    if (!BuildContextMenu(menu)) return;
    QWidget* w = GetSafeHwnd();
    const QPoint screen = w ? w->mapToGlobal(QPoint(x, y)) : QPoint(x, y);
    const POINT sp{screen.x(), screen.y()};
    // A true result means a plug-in has dealt with the popup, and the standard menu is not shown.
    if (m_gisMain && m_gisMain->PluginPopupMenuInit(TYPE_MAP, this, sp, &menu)) return;
    m_contextMenuOpen = true;
    const UINT command = sm_trackContextMenu ? sm_trackContextMenu(this, &menu, screen) : 0;
    m_contextMenuOpen = false;
    if (command == 0) return;
    if (m_gisMain && m_gisMain->PluginPopupMenuCommand(TYPE_MAP, this, sp, command)) return;
    // The deletions run before this method returns; commands in the default branch are posted and
    // handled later.
    switch (command) {
    case kCmdDeleteNodes: DeleteSelectedPoints(); break;
    case kCmdDuplicateWindow:
        if (QWidget* main = m_gisMain ? m_gisMain->GetMainWindow() : nullptr) plat::SendMessage(main, WM_COMMAND, command, 0);
        break;
    case kCmdDeleteObjects: DeleteSelectedObjects(); break;
    default:
        if (w) plat::PostMessage(w, WM_COMMAND, command, 0);
        break;
    }
}

// ---- Auto-scroll -----------------------------------------------------------------------------

double CPlainMap::CalculateAutoScrollSpeed(double distance) const
{
    // With the fallback values, a distance of 25 in a zone of 50 gives a share of 0.5 and a speed
    // of 100 + 1400 * 0.5 = 800 pixels a second.
    const double minimal = m_mapSettings ? m_mapSettings->AutoScrollMinimalSpeed : 100.0;
    const double maximal = m_mapSettings ? m_mapSettings->AutoScrollMaximalSpeed : 1500.0;
    const double zone = m_mapSettings ? m_mapSettings->AutoScrollZoneSize : 50;
    // Beyond the window edge the distance exceeds the zone and the share is capped at 1. A zone of
    // 0 means full speed and avoids dividing by zero.
    const double share = zone > 0 ? std::min(1.0, distance / zone) : 1.0;
    return minimal + (maximal - minimal) * share;
}

// Sets the signed speeds for AutoScrollStep. With the fallback settings and a width of 800, x = 10
// lies 40 deep and gives +1220; x = 780 lies 30 deep and gives -940.
void CPlainMap::ComputeAutoScrollSpeeds(int x, int y)
{
    const QWidget* w = GetSafeHwnd();
    const int right = w ? w->width() : GetTargetWidth(), bottom = w ? w->height() : GetTargetHeight();
    const int zone = m_mapSettings ? m_mapSettings->AutoScrollZoneSize : 50;
    const bool wasStill = m_autoScrollSpeedX == 0 && m_autoScrollSpeedY == 0;
    auto speed = [&](int v, int high) {
        if (v <= zone) return CalculateAutoScrollSpeed(zone - v);
        if (v >= high - zone) return -CalculateAutoScrollSpeed(v - high + zone);
        return 0.0;
    };
    m_autoScrollSpeedX = speed(x, right);
    m_autoScrollSpeedY = speed(y, bottom);
    // Restarted just when nothing was scrolling; otherwise the first step would cover the whole
    // idle time.
    if (wasStill) m_autoScrollTick = TickMs();
}

void CPlainMap::AutoScrollStep()
{
    static const int kScrollStates[] = {1, 3, 4, 5, 11, 12, 20, 30, 40, 50};
    const bool state = std::find(std::begin(kScrollStates), std::end(kScrollStates), m_dragState) != std::end(kScrollStates) &&
                       (m_dragState != 50 || m_newObjectPoints.GetCount() > 0);
    if (!state || !m_mapSettings || !m_mapSettings->AutoScrollEnabled) return;
    if (m_autoScrollSpeedX == 0 && m_autoScrollSpeedY == 0) return;
    if (!IsActive() || QGuiApplication::applicationState() != Qt::ApplicationActive) return;
    const uint32_t now = TickMs();
    // Unsigned subtraction stays right when the millisecond counter wraps: from 0xFFFFFFFB to 5
    // gives 10.
    const uint32_t elapsed = now - m_autoScrollTick;
    if (elapsed == 0) return;
    // Speeds are per second and the time is in milliseconds: 800 over 15 ms gives 12 pixels.
    // Truncating toward zero treats both directions alike.
    MoveAndRedrawMap(int(std::trunc(m_autoScrollSpeedX * elapsed / 1000)), int(std::trunc(m_autoScrollSpeedY * elapsed / 1000)));
    // The replayed move must not run a nested step.
    OnMouseMove(m_mouseX, m_mouseY, m_lastButtons, m_modifiers, false);
    // Advanced by the time measured above, not set to the current clock, so the time this step
    // itself took counts for the next one.
    m_autoScrollTick += elapsed;
}
