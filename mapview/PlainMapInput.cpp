// Pointer input of the map window: the drag-state machine of the move-map and manage-objects
// modes (click, rubber band, hold time before a drag), and the wheel zoom about the pointer.
#include "core/GisMain.h"
#include "core/settings/MapSettings.h"
#include "layers/VectorGeoLayer.h"
#include "mapview/PlainMap.h"
#include "model/index/VectorObjIndex.h"

#include <QGuiApplication>
#include <algorithm>

namespace {

struct SInstall {
    SInstall() { CPlainMap::SHooks::sm_processUITimeouts = [](CPlainMap* map) { map->ProcessUITimeouts(); }; }
} g_install;

}  // namespace

void CPlainMap::ProcessUITimeouts()
{
    if (m_dragState != 2 && m_dragState != 10) return;
    const uint32_t delay = m_mapSettings ? m_mapSettings->DelayBeforeBeginMoving : 300;
    const uint32_t now = TickMs();
    if (now - m_pressTime < delay) return;
    m_dragPoint = m_currentPoint;
    m_dragState = m_dragState == 2 ? 3 : 11;
    m_overlayDirty = true;
    m_autoScrollTick = now;
}

void CPlainMap::OnMouseMove(int x, int y, Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers)
{
    // A release outside the window still ends the gesture.
    if (m_leftDown && !(buttons & Qt::LeftButton)) OnLButtonUp(x, y, modifiers);
    ProcessUITimeouts();
    m_mouseX = x;
    m_mouseY = y;
    m_modifiers = modifiers;
    m_currentPoint = C2DPoint{double(x), double(y)};
    if (m_mode == MODE_MOVE_MAP && m_leftDown) {
        MoveAndRedrawMap(x - m_panRefX, y - m_panRefY);
        m_panRefX = x;
        m_panRefY = y;
        m_presentPending = true;
    }
    switch (m_dragState) {
    case 1: m_overlayDirty = true; break;
    case 3:
    case 11: m_dragPoint = m_currentPoint; m_overlayDirty = true; break;
    default: break;
    }
    if (!m_suppressPresent) {
        if (m_overlayDirty) {
            DrawSelection(nullptr);
            m_presentPending = true;
        }
        if (m_presentPending) Redraw();
    }
    m_overlayDirty = m_presentPending = m_suppressPresent = false;
    if (SHooks::sm_autoScrollMouseMove) SHooks::sm_autoScrollMouseMove(this, x, y);
}

void CPlainMap::OnLButtonDown(int x, int y, Qt::KeyboardModifiers modifiers)
{
    OnMouseMove(x, y, Qt::NoButton, modifiers);
    m_panRefX = x;
    m_panRefY = y;
    m_leftDown = true;
    m_pressTime = TickMs();
    m_pressPoint = m_currentPoint;
    m_autoScrollTick = m_pressTime;
    const bool ctrl = modifiers & Qt::ControlModifier, shift = modifiers & Qt::ShiftModifier,
               alt = modifiers & Qt::AltModifier;
    if (m_mode != MODE_MANAGE_OBJECTS) return;

    if (m_selectionBoxValid) {
        for (int row = -1; row <= 1; ++row)
            for (int column = -1; column <= 1; ++column) {
                if (!column && !row) continue;
                const RECT h = GetSelectionControlRect(column, row);
                if (x < h.left || x >= h.right || y < h.top || y >= h.bottom) continue;
                if (column && row) {
                    m_dragState = 4;
                    m_centerPoint = C2DPoint{column < 0 ? m_selRight : m_selLeft, row < 0 ? m_selBottom : m_selTop};
                    m_pressPoint = C2DPoint{column < 0 ? m_selLeft : m_selRight, row < 0 ? m_selTop : m_selBottom};
                } else {
                    m_dragState = 5;
                    m_centerPoint = C2DPoint{(m_selLeft + m_selRight) / 2, (m_selTop + m_selBottom) / 2};
                    m_pressPoint = m_currentPoint;
                }
                m_dragPoint = m_currentPoint;
                DrawSelection(nullptr);
                Redraw();
                return;
            }
    }
    std::vector<COFSPElement> hits;
    GetObjectsFromScreenPoint(&m_pressPoint, &hits);
    bool mayDrag = false;
    if (alt || hits.empty()) {
        if (!shift && m_gisMain) m_gisMain->ClearSelection(this);
        m_dragState = 1;
    } else {
        const int last = int(hits.size()) - 1;
        if (!ctrl) {
            m_hitCycle = last;
        } else if (--m_hitCycle < 0 || m_hitCycle > last) {
            m_hitCycle = last;
        }
        const COFSPElement& chosen = hits[size_t(m_hitCycle)];
        if (shift) chosen.m_layer->SelectObject(chosen.m_entry, !chosen.m_entry->IsSelected(), this);
        const bool anySelected =
            std::any_of(hits.begin(), hits.end(), [](const COFSPElement& h) { return h.m_entry->IsSelected(); });
        if (anySelected && !ctrl) {
            mayDrag = true;
        } else {
            if (!shift) {
                if (m_gisMain) m_gisMain->ClearSelection(this);
                chosen.m_layer->SelectObject(chosen.m_entry, true, this);
            }
            mayDrag = chosen.m_entry->IsSelected();
        }
        m_dragPoint = m_pressPoint;
        m_dragState = mayDrag ? 2 : 1;
    }
    DrawSelection(nullptr);
    Redraw();
}

void CPlainMap::OnLButtonUp(int x, int y, Qt::KeyboardModifiers modifiers)
{
    if (!m_leftDown) return;
    m_leftDown = false;
    const bool shift = modifiers & Qt::ShiftModifier;
    switch (m_dragState) {
    case 1:
        if (m_mode == MODE_MANAGE_OBJECTS) {
            m_currentPoint = C2DPoint{double(x), double(y)};
            SelectByRect(shift);
            m_overlayDirty = true;
        }
        break;
    case 3:
    case 4:
    case 5:
        DisplaceSelectedObjects();
        m_dragState = 0;
        FullRedraw();
        break;
    default: break;
    }
    m_dragState = 0;
    if (m_overlayDirty) {
        DrawSelection(nullptr);
        Redraw();
        m_overlayDirty = false;
    }
}

void CPlainMap::OnMouseWheel(int x, int y, int delta, Qt::KeyboardModifiers modifiers)
{
    const double z = m_viewScale;
    double z2 = delta > 0 ? z * (1 + delta / 240.0) : z / (1 + std::abs(delta) / 240.0);
    z2 = std::clamp(z2, 1e-12, 1e12);
    const double x0 = m_viewX, y0 = m_viewY;
    const double x1 = x0 + x / z - x / z2, y1 = y0 - y / z + y / z2;
    auto reexpress = [&](C2DPoint& a) {
        a = C2DPoint{(a.x / z + x0 - x1) * z2, (y1 - (y0 - a.y / z)) * z2};
    };
    reexpress(m_pressPoint);
    if (m_dragState == 4 || m_dragState == 5) reexpress(m_centerPoint);
    m_viewX = x1;
    m_viewY = y1;
    m_viewScale = z2;
    m_suppressPresent = true;
    OnMouseMove(x, y, QGuiApplication::mouseButtons(), modifiers);
    FullRedraw();
}
