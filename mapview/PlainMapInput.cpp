// Pointer input of the map window: the drag-state machine of every tool mode (click, rubber
// band, hold time before a drag, handles, nodes, digitising, plug-in point picking, the view of
// a layout frame), the Shift constraints of the drag states, the cursor and the wheel zoom.
#include "core/GisMain.h"
#include "core/frames/GisFrame.h"
#include "core/plugins/PluginInfo2.h"
#include "core/settings/MapSettings.h"
#include "core/undo/Undo.h"
#include "foundation/resource/ResourceModule.h"
#include "layers/VectorGeoLayer.h"
#include "mapview/LayoutFrame.h"
#include "mapview/PlainMap.h"
#include "mapview/PlainMapWindow.h"
#include "model/geometry/PlaneGeometry.h"
#include "model/index/VectorObjIndex.h"
#include "model/proj/VectorTransformer.h"
#include "render/VectorRenderer.h"

#include <QGuiApplication>
#include <QHash>
#include <QPixmap>
#include <QRegion>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr unsigned kCursorPan = 10106;
constexpr unsigned kCursorDigitize = 10190;
constexpr unsigned kCursorNode = 11452;
constexpr unsigned kCursorSegment = 11453;
constexpr unsigned kCursorCopy = 10145;

// The last polygon primitive with a frame part, -1 when none.
int LastFramePrimitive(const CVectorObject* object)
{
    // The size is cast to int before the subtraction, so an empty list starts at -1 and the loop
    // does not run.
    for (int i = int(object->m_primitives.size()) - 1; i >= 0; --i)
        if (object->m_primitives[size_t(i)].GetFramePrimitive()) return i;
    return -1;
}

// The states in which a pointer move goes to MoveDigitize: 20 for a new object, 30 for measuring,
// 40 for the selecting polygon and 50 for plug-in points. Unlike the other drag states, they
// outlive the release of the button.
bool IsDigitizingState(int state)
{
    return state == 20 || state == 30 || state == 40 || state == 50;
}

// Installed by the first map: the plug-in host's hooks live in another file, whose static
// initialisation may run after this one.
struct SInstall {
    SInstall()
    {
        CPlainMap::SHooks::sm_processUITimeouts = [](CPlainMap* map) { map->ProcessUITimeouts(); };
        CPluginInfo2::sm_mapPointsHooks.obtain = [](CPlainMap* map, CPluginInfo2* plugin, int kind, const QString& prompt,
                                                    CVectorGeoLayer* layer) {
            map->PluginObtainPoints(plugin, kind, prompt, layer);
        };
        CPluginInfo2::sm_mapPointsHooks.cancel = [](CPlainMap* map) {
            if (map->GetMode() == CPlainMap::MODE_PLUGIN_POINTS) map->SetMode(map->GetPreviousMode());
        };
    }
};

}  // namespace

// The function-local static runs the SInstall constructor on the first call; later calls do
// nothing.
void CPlainMap::InstallInputHooks() { static const SInstall once; }

// ---- Plug-in point requests -------------------------------------------------------------------

void CPlainMap::SetPluginPointRequest(CPluginInfo2* plugin)
{
    // The pointer is stored together with the array version and creation tick of the reference,
    // because a bare pointer could not tell whether the plug-in still exists when the points are
    // finally picked.
    SPluginReference reference;
    reference.Set(m_gisMain, plugin);
    m_pluginPointRequest = plugin;
    m_pluginPointArrayVersion = reference.m_arrayVersion;
    m_pluginPointCreationTick = reference.m_creationTick;
}

// Rebuilds a reference from the stored parts and asks it for the plug-in. The array version is
// copied back since GetPlugin works on the local reference. A plug-in that is gone also clears the
// request, so later calls return null at once.
CPluginInfo2* CPlainMap::GetLivePluginPointRequest()
{
    if (!m_pluginPointRequest) return nullptr;
    SPluginReference reference;
    reference.m_pGisMain = m_gisMain;
    reference.m_pPlugin = m_pluginPointRequest;
    reference.m_arrayVersion = m_pluginPointArrayVersion;
    reference.m_creationTick = m_pluginPointCreationTick;
    // A map without an engine cannot lose its plug-in.
    CPluginInfo2* plugin = m_gisMain ? reference.GetPlugin() : m_pluginPointRequest;
    m_pluginPointArrayVersion = reference.m_arrayVersion;
    if (!plugin) m_pluginPointRequest = nullptr;
    return plugin;
}

void CPlainMap::PluginObtainPoints(CPluginInfo2* plugin, int kind, const QString& caption, CVectorGeoLayer* layer)
{
    // A request still running is ended first. Otherwise m_previousMode would be overwritten below
    // with MODE_PLUGIN_POINTS, and the map could not find its way back to the mode the user had.
    // With a null plug-in the call does no more than this.
    if (m_mode == MODE_PLUGIN_POINTS) SetMode(m_previousMode);
    if (!plugin) return;
    SetPluginPointRequest(plugin);
    m_pluginPointKind = kind;
    m_pluginPointCaption = caption.isEmpty() ? QStringLiteral("Выбор точек для подключаемого модуля") : caption;
    m_pluginPointLayerUid = layer ? layer->m_uid : -1;
    m_previousMode = m_mode;
    SetMode(MODE_PLUGIN_POINTS);
    // Kinds 3 and 4 digitise a list of points, so the state is 50 before the first press and
    // OnLButtonDown goes straight to PressDigitize. The other kinds wait for a press: 1 answers
    // with one point on the press, 2 and 5 with the press and release points.
    if (kind == 3 || kind == 4) {
        m_newObjectKind = kind == 3 ? 2 : 3;
        m_newObjectPoints.Reset();
        m_dragState = 50;
    }
}

void CPlainMap::ReturnFromPluginMode()
{
    // Mode 0 first, so that SetMode does not cancel the request that is being answered.
    m_mode = 0;
    m_pluginPointRequest = nullptr;
    SetMode(m_previousMode);
}

bool CPlainMap::AnswerPluginPoints(const CVectorPoint* points, int count)
{
    // The plug-in is looked up before ReturnFromPluginMode, which clears the request. The mode is
    // restored even when the plug-in has gone; the caller then gets false and the points are
    // dropped.
    CPluginInfo2* plugin = GetLivePluginPointRequest();
    ReturnFromPluginMode();
    if (plugin) plugin->OnPluginObtainPointsResult(this, points, count);
    return plugin != nullptr;
}

void CPlainMap::EndDigitizing()
{
    if (m_mode != MODE_PLUGIN_POINTS) {
        EndObjectCreating(0);
        return;
    }
    // The plug-in receives the whole digitised list once the map is back in its mode, so that
    // it may ask for points again from its answer.
    const std::vector<CVectorPoint> points = m_newObjectPoints.m_points;
    // The list was copied above because a new request of kind 3 or 4, made from within the answer,
    // resets m_newObjectPoints while the plug-in may still be reading the array it was given.
    m_newObjectPoints.Reset();
    AnswerPluginPoints(points.data(), int(points.size()));
    PresentOverlays();
}

// ---- Helpers ---------------------------------------------------------------------------------

void CPlainMap::PresentOverlays()
{
    DrawSelection(nullptr);
    Redraw();
    // The overlay is now on the screen, so the common end of OnLButtonUp or the next pointer move
    // need not draw it again.
    m_overlayDirty = false;
}

CVectorGeoLayer* CPlainMap::GetPluginPointLayer()
{
    if (m_pluginPointLayerUid < 0 || !m_gisMain) return nullptr;
    return dynamic_cast<CVectorGeoLayer*>(m_gisMain->GetLayerByUID(m_pluginPointLayerUid));
}

CVectorGeoLayer* CPlainMap::GetDigitizingLayer()
{
    // State 50 digitises in the layer named by the plug-in, the other states in the target layer.
    // The uid is looked up anew on each call, so a layer removed in the middle of digitising gives
    // null and not a stale pointer.
    const int64_t uid = m_dragState == 50 ? m_pluginPointLayerUid : m_targetLayerUid;
    if (uid < 0 || !m_gisMain) return nullptr;
    auto* layer = dynamic_cast<CVectorGeoLayer*>(m_gisMain->GetLayerByUID(uid));
    if (!layer || (layer->GetType() != CGeoLayer::TYPE_VECTOR && layer->GetType() != CGeoLayer::TYPE_QUERY))
        return nullptr;
    return layer;
}

CVectorTransformer* CPlainMap::GetDigitizingTransformer()
{
    return GetTransformerForLayer(GetDigitizingLayer());
}

CVectorPoint CPlainMap::WindowToLayer(CVectorGeoLayer* layer, const C2DPoint& p)
{
    // Without a transformer the result keeps the window coordinates unchanged, so callers for whom
    // that matters check GetTransformerForLayer first.
    CVectorPoint out{p.x, p.y, 0, 0};
    if (CVectorTransformer* t = GetTransformerForLayer(layer)) t->ScreenToMapD(&p, &out);
    out.z = 0;
    out.value = 0;
    return out;
}

void CPlainMap::ProcessMouseCapture()
{
    // While a button is held Qt's implicit grab captures the pointer; a grab taken otherwise
    // (a popup, a modal step) is let go once neither the left button nor the middle pan holds.
    QWidget* w = GetSafeHwnd();
    if (!w || m_leftDown || m_middlePan) return;
    if (QWidget::mouseGrabber() == w) w->releaseMouse();
}

// The order of the tests is the priority: an open context menu gives the arrow, a middle-button
// pan beats the tool mode, and the copy cursor comes last. An id of 0 means the arrow.
unsigned CPlainMap::GetCurrentCursorId() const
{
    if (m_contextMenuOpen) return 0;
    if (m_middlePan || m_mode == MODE_MOVE_MAP) return kCursorPan;
    if (m_mode == MODE_MOVE_FRAME_VIEW) return m_dragState == 60 ? kCursorPan : 0;
    if (m_mode == MODE_CREATE_OBJECT || m_mode == MODE_MEASURE || m_mode == MODE_PLUGIN_POINTS) return kCursorDigitize;
    if (m_dragState == 40) return kCursorDigitize;
    if (m_mode == MODE_MANAGE_POINTS) {
        // A node under the pointer carries bit 1 in its flags word.
        for (const CPrimitivePointState& s : m_objectPointState.m_primitives) {
            if ((s.m_anchor | s.m_direction) & 2) return kCursorNode;
            for (int f : s.m_points)
                if (f & 2) return kCursorNode;
        }
        // Tested after the loop over the nodes, so a node under the pointer wins over the segment
        // it lies on.
        if (m_hoverPrimitive >= 0) return kCursorSegment;
    }
    if (m_dragState == 3 && (m_modifiers & Qt::ControlModifier)) return kCursorCopy;
    return 0;
}

QCursor CPlainMap::GetCurrentCursor() const { return CursorById(GetCurrentCursorId()); }

QCursor CPlainMap::CursorById(unsigned id)
{
    if (!id) return QCursor(Qt::ArrowCursor);
    // Kept for the program's life: cursors must not be freed after the application object.
    static auto* cache = new QHash<unsigned, QCursor>;
    auto it = cache->find(id);
    if (it != cache->end()) return *it;
    const CResourceModule* module = CGisMain::GetResourceInstance();
    if (!module) module = CResourceModule::GetDefault();
    // The entry may be missing or its image unreadable; both leave the pixmap null and lead to the
    // system shapes. Past that branch e cannot be null, which the hot spot at the end relies on.
    const res::ImageEntry* e = module ? module->FindImage(res::RK_CURSOR, id) : nullptr;
    QPixmap pixmap;
    if (e && e->png) pixmap.loadFromData(e->png, e->size, "PNG");
    if (pixmap.isNull()) {
        // Without the resource module: the nearest system shape.
        const Qt::CursorShape shape = id == kCursorPan       ? Qt::OpenHandCursor
                                      : id == kCursorCopy    ? Qt::DragCopyCursor
                                      : id == kCursorSegment ? Qt::PointingHandCursor
                                      : id == kCursorNode    ? Qt::SizeAllCursor
                                                             : Qt::CrossCursor;
        // The fallback is not put in the cache, so the resource is looked for again on the next
        // call.
        return QCursor(shape);
    }
    return *cache->insert(id, QCursor(pixmap, e->hotX, e->hotY));
}

// ---- Hold time -------------------------------------------------------------------------------

void CPlainMap::ProcessUITimeouts()
{
    // State 2 is an object pressed but not yet dragged, and 10 is its counterpart that leads to
    // the node drag 11. A release before the delay finds state 2 still set, and OnLButtonUp then
    // displaces nothing: that was a plain click.
    if (m_dragState != 2 && m_dragState != 10) return;
    const uint32_t delay = m_mapSettings ? m_mapSettings->DelayBeforeBeginMoving : 300;
    const uint32_t now = TickMs();
    if (now - m_pressTime < delay) return;
    m_dragPoint = m_currentPoint;
    m_dragState = m_dragState == 2 ? 3 : 11;
    m_overlayDirty = true;
    m_autoScrollTick = now;
}

// ---- Pointer move ----------------------------------------------------------------------------

void CPlainMap::OnMouseMove(int x, int y, Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers)
{
    OnMouseMove(x, y, buttons, modifiers, true);
}

void CPlainMap::ReplayMouseMove()
{
    // Runs the last move again with the same position, buttons and modifiers, so the snapping and
    // the drag state are worked out afresh although the pointer stood still.
    OnMouseMove(m_mouseX, m_mouseY, m_lastButtons, m_modifiers, true);
}

void CPlainMap::OnMouseMove(int x, int y, Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers, bool autoScrollStep)
{
    // A release the window never received still ends the gesture.
    if (m_middlePan && !(buttons & Qt::MiddleButton)) OnMButtonUp(x, y);
    // Called before m_mouseX and m_mouseY take the new position. OnLButtonUp therefore sees that
    // the pointer has moved and ends the gesture at x, y instead of at the last known point.
    if (m_leftDown && !(buttons & Qt::LeftButton)) OnLButtonUp(x, y, modifiers);
    // Runs before the switch below, so the move that first finds the delay expired already drags
    // the objects or nodes to the new position.
    ProcessUITimeouts();
    m_mouseX = x;
    m_mouseY = y;
    m_lastButtons = buttons;
    m_modifiers = modifiers;
    const bool shift = modifiers & Qt::ShiftModifier, ctrl = modifiers & Qt::ControlModifier;
    const C2DPoint position{double(x), double(y)};
    m_currentPoint = position;
    const int snapMode = m_mapSettings ? m_mapSettings->SnapMode : 0;
    if (snapMode != 0) {
        // Snap points are collected under the same condition on which MoveDigitize may try
        // tracing: digitising with Ctrl held. In other cases the list is emptied, so no points of
        // an earlier move stay in it.
        std::vector<CVectorObject::CSnapPoint>* list = IsDigitizingState(m_dragState) && ctrl ? &m_pointerSnapList : nullptr;
        if (!list) m_pointerSnapList.clear();
        // Snapping to the map comes first, and snap mode 2 falls back to snapping to a line when
        // that finds nothing.
        if (!SnapToMap(&position, &m_currentPoint, true, list, false, false) && snapMode == 2) {
            SSnapToLineParams line;
            line.m_point = position;
            line.m_exact = false;
            line.m_skipReadOnly = true;
            line.m_updateMarker = true;
            if (SnapToLine(line)) m_currentPoint = line.m_out;
        }
    }
    if (m_middlePan || (m_mode == MODE_MOVE_MAP && m_leftDown)) {
        // Moves the map by the step since the last event and then advances the reference point.
        // Measuring from the press point would add the whole distance again on each move.
        MoveAndRedrawMap(x - m_panRefX, y - m_panRefY);
        m_panRefX = x;
        m_panRefY = y;
        m_presentPending = true;
    }
    switch (m_dragState) {
    case 1: m_overlayDirty = true; break;
    case 3:
    case 11:
        m_dragPoint = m_currentPoint;
        // In a node drag Ctrl takes precedence over Shift: the nodes slide and the 45 degree
        // constraint is not applied.
        if (m_dragState == 11 && ctrl) SlideSelectedNodes();
        else if (shift) AdjustDstPointStrictTo45Degrees(m_pressPoint, 0);
        m_overlayDirty = true;
        break;
    case 4:
        m_dragPoint = m_currentPoint;
        // Shift keeps the proportions while scaling. A press point level with the centre on either
        // axis would divide by zero, so the constraint is skipped there.
        if (shift && m_pressPoint.x != m_centerPoint.x && m_pressPoint.y != m_centerPoint.y) {
            const double sx = (m_dragPoint.x - m_centerPoint.x) / (m_pressPoint.x - m_centerPoint.x);
            const double sy = (m_dragPoint.y - m_centerPoint.y) / (m_pressPoint.y - m_centerPoint.y);
            // The axis with the larger factor wins, and the other takes its size but keeps its own
            // sign, so a mirrored drag stays mirrored. With centre (0,0), press (100,50) and
            // pointer (150,-40) the factors are 1.5 and -0.8; y becomes -1.5 * 50 = -75.
            if (std::fabs(sx) > std::fabs(sy))
                m_dragPoint.y = m_centerPoint.y + std::copysign(sx, sy) * (m_pressPoint.y - m_centerPoint.y);
            else
                m_dragPoint.x = m_centerPoint.x + std::copysign(sy, sx) * (m_pressPoint.x - m_centerPoint.x);
        }
        m_overlayDirty = true;
        break;
    case 5:
        m_dragPoint = m_currentPoint;
        if (shift) {
            const double a0 = GetVectorAngle(m_pressPoint.x - m_centerPoint.x, m_pressPoint.y - m_centerPoint.y);
            const double a1 = GetVectorAngle(m_dragPoint.x - m_centerPoint.x, m_dragPoint.y - m_centerPoint.y);
            const double step = M_PI / 8;
            // Rounds the turn to steps of 22.5 degrees counted from the press direction a0, not
            // from the horizontal. A turn of 30 degrees gives (30 + 11.25) / 22.5 = 1.83, cut to
            // 1, so 22.5 degrees. The point is then put 100 pixels from the centre, because just
            // its direction counts here.
            const double a = std::trunc((a1 - a0 + M_PI / 16) / step) * step + a0;
            m_dragPoint = C2DPoint{m_centerPoint.x + 100 * std::cos(a), m_centerPoint.y + 100 * std::sin(a)};
        }
        m_overlayDirty = true;
        break;
    case 12:
        m_dragPoint = m_currentPoint;
        if (shift) AdjustDstPointSoNewPointWillBeOnTheLine();
        m_overlayDirty = true;
        break;
    case 20:
    case 30:
    case 40:
    case 50: MoveDigitize(); break;
    case 60: MoveFrameView(); break;
    default: break;
    }
    // Hover is looked up between gestures only, so the node or segment a drag began on does not
    // change while it runs.
    if (m_mode == MODE_MANAGE_POINTS && m_dragState == 0) NodeHover(modifiers);
    // OnMouseWheel sets the flag because it repaints the whole map itself afterwards. The flags
    // are cleared below in either case, so it holds for a single move.
    if (!m_suppressPresent) {
        const bool overlay = m_overlayDirty, present = overlay || m_presentPending;
        if (overlay) {
            // The window shows the back buffer of the last band-only pass if nothing wrote it since.
            const bool bandOnly = !m_presentPending && m_bandFrame.valid && m_backBuffer.cacheKey() == m_bandFrame.backKey;
            DrawSelection(nullptr);
            if (!(bandOnly && PresentBandEdges())) m_presentPending = true;
        }
        if (m_presentPending) Redraw();
        // Comes after the drawing, since it records the keys and the band of what the window shows
        // now. A move that presented nothing leaves the record as it was.
        if (present) RememberBandFrame();
    }
    m_overlayDirty = m_presentPending = m_suppressPresent = false;
    ComputeAutoScrollSpeeds(x, y);
    if (QWidget* w = GetSafeHwnd()) w->setCursor(GetCurrentCursor());
    // The last step, after the drag has been applied and the speeds computed for this position. A
    // caller that passes false gets the move without a scroll step.
    if (autoScrollStep && (m_autoScrollSpeedX != 0 || m_autoScrollSpeedY != 0)) AutoScrollStep();
}

// A pass whose overlay is the rubber band alone, nothing selected, no plug-ins to draw.
bool CPlainMap::IsBandOnlyPass() const
{
    return m_dragState == 1 && m_mode == MODE_MANAGE_OBJECTS && m_selectedCount == 0 && !m_selectionBoxValid &&
           m_renderer && !m_backBuffer.isNull() && (!m_gisMain || m_gisMain->PluginCount() == 0);
}

void CPlainMap::RememberBandFrame()
{
    // While valid is false the other fields may hold values of an older pass and must not be read.
    m_bandFrame.valid = IsBandOnlyPass();
    if (!m_bandFrame.valid) return;
    // The key of the map image tells PresentBandEdges later whether the map under the band has
    // been drawn anew; if so, repainting the edges alone would leave old map content in the rest
    // of the window.
    m_bandFrame.targetKey = m_renderer->GetTargetImage().cacheKey();
    m_bandFrame.backKey = m_backBuffer.cacheKey();
    m_bandFrame.band = QRectF(QPointF(m_pressPoint.x, m_pressPoint.y), QPointF(m_currentPoint.x, m_currentPoint.y));
    m_bandFrame.snapKind = m_snapMarkerKind;
    m_bandFrame.snap = m_snapMarker;
}

// After DrawSelection: repaints the edges of the last and of the new band when the window
// showed the last band-only pass and only the band moved since; false asks for a full repaint.
bool CPlainMap::PresentBandEdges()
{
    const SBandFrame& last = m_bandFrame;
    QWidget* w = GetSafeHwnd();
    // A snap marker that appeared, vanished, changed its kind or moved lies outside the band
    // edges, so each of these asks for the full repaint. The position counts only when a marker is
    // shown.
    if (!w || !last.valid || !IsBandOnlyPass() || last.snapKind != m_snapMarkerKind ||
        (m_snapMarkerKind != 0 && !(last.snap.x == m_snapMarker.x && last.snap.y == m_snapMarker.y)) ||
        last.targetKey != m_renderer->GetTargetImage().cacheKey())
        return false;
    QRegion edges;
    auto addEdges = [&](const QRectF& r) {
        const QRectF n = r.normalized();
        // The limit keeps the conversions to int below in range. Written as a negated test, it
        // rejects NaN coordinates as well, because comparisons with NaN are false.
        if (!(std::fabs(n.left()) < 1e6 && std::fabs(n.top()) < 1e6 && std::fabs(n.right()) < 1e6 &&
              std::fabs(n.bottom()) < 1e6))
            return false;
        // Each edge becomes a strip five pixels wide, which leaves room for the pen and for
        // rounding. A left edge at 10.4 gives l = 8 and covers columns 8 to 12, since a QRect
        // built from two points includes both.
        const int l = int(std::floor(n.left())) - 2, t = int(std::floor(n.top())) - 2;
        const int r1 = int(std::ceil(n.right())) + 2, b1 = int(std::ceil(n.bottom())) + 2;
        edges += QRect(QPoint(l, t), QPoint(r1, t + 4));
        edges += QRect(QPoint(l, b1 - 4), QPoint(r1, b1));
        edges += QRect(QPoint(l, t), QPoint(l + 4, b1));
        edges += QRect(QPoint(r1 - 4, t), QPoint(r1, b1));
        return true;
    };
    // The old band has to be covered to erase its lines and the new one to show them.
    if (!addEdges(last.band) ||
        !addEdges(QRectF(QPointF(m_pressPoint.x, m_pressPoint.y), QPointF(m_currentPoint.x, m_currentPoint.y))))
        return false;
    // repaint paints at once instead of queueing an update, so the window already shows this band
    // when RememberBandFrame records it.
    w->repaint(edges & QRegion(0, 0, m_backBuffer.width(), m_backBuffer.height()));
    return true;
}

void CPlainMap::MoveDigitize()
{
    m_dragPoint = m_currentPoint;
    // Kind 5 is a plain press and release without a point list, so there is no floating point to
    // move.
    if (m_dragState == 50 && m_pluginPointKind == 5) {
        m_overlayDirty = true;
        return;
    }
    CVectorTransformer* t = GetDigitizingTransformer();
    // The constraints below start from the point at m_current, so nothing can be done while the
    // list has none.
    if (!t || m_newObjectPoints.m_current < 0) return;
    const bool shift = m_modifiers & Qt::ShiftModifier, ctrl = m_modifiers & Qt::ControlModifier,
               alt = m_modifiers & Qt::AltModifier;
    DropTracedPoints();
    std::vector<CVectorPoint>& points = m_newObjectPoints.m_points;
    auto toScreen = [&](const CVectorPoint& p) {
        C2DPoint s;
        t->MapToScreenD(&p, &s);
        return s;
    };
    auto toMap = [&](const C2DPoint& s) {
        CVectorPoint p;
        t->ScreenToMapD(&s, &p);
        p.z = 0;
        p.value = 0;
        return p;
    };
    const int snapMode = m_mapSettings ? m_mapSettings->SnapMode : 0;
    switch (m_newObjectKind) {
    case 2:
    case 3: {
        // A successful trace takes the place of the Shift constraint; when it fails, Shift still
        // applies.
        if (ctrl && snapMode != 0 && TryTracing(alt)) break;
        if (!shift) break;
        const int last = m_newObjectPoints.m_current;
        const C2DPoint base = toScreen(points[size_t(last)]);
        double baseAngle = 0;
        // Shift alone counts the 45 degree steps from the direction of the previous segment, and
        // with Ctrl, or for the first segment, from the horizontal. The y difference is negated
        // because window y grows downwards: from (0,200) to (100,100) the segment rises at 45
        // degrees.
        if (!ctrl && last >= 1) {
            const C2DPoint before = toScreen(points[size_t(last) - 1]);
            baseAngle = GetVectorAngle(base.x - before.x, -(base.y - before.y));
        }
        AdjustDstPointStrictTo45Degrees(base, baseAngle);
        break;
    }
    case 6: {
        const double dx = m_dragPoint.x - m_pressPoint.x, dy = m_dragPoint.y - m_pressPoint.y;
        double length = std::hypot(dx, dy), angle = GetVectorAngle(dx, dy);
        const bool heightAllowed = m_mapSettings && m_mapSettings->AllowSpecifyingTextHeight;
        const bool angleAllowed = m_mapSettings && m_mapSettings->AllowSpecifyingTextAngle;
        if (!heightAllowed) length = m_defaultTextHeight;
        // Without a free angle the text stays horizontal and a drag to the left gives length 0:
        // with press x 100 and pointer x 80 the point stays at 100. With a free angle but a fixed
        // height the pointer sets the direction alone.
        if (!angleAllowed) {
            angle = 0;
            length = std::max(dx, 0.0);
        }
        m_dragPoint = C2DPoint{m_pressPoint.x + length * std::cos(angle), m_pressPoint.y + length * std::sin(angle)};
        // Here the 45 degree steps are the default and Shift releases them, the reverse of the
        // other kinds.
        if (angleAllowed && !shift) AdjustDstPointStrictTo45Degrees(m_pressPoint, 0);
        break;
    }
    case 1:
    case 4:
    case 5: {
        double dx = m_dragPoint.x - m_pressPoint.x, dy = m_dragPoint.y - m_pressPoint.y;
        if (shift) {
            if (m_newObjectKind == 1) {
                AdjustDstPointStrictTo45Degrees(m_pressPoint, 0);
                dx = m_dragPoint.x - m_pressPoint.x;
                dy = m_dragPoint.y - m_pressPoint.y;
            } else {
                // Shift makes both sides as long as the longer one and keeps the direction of
                // each. Press (100,100) with dx 30 and dy -50 gives 50 and -50, so the drag point
                // is (150,50); with Ctrl the first corner becomes (50,150).
                const double m = std::max(std::fabs(dx), std::fabs(dy));
                dx = std::copysign(m, dx);
                dy = std::copysign(m, dy);
                m_dragPoint = C2DPoint{m_pressPoint.x + dx, m_pressPoint.y + dy};
            }
        }
        // With Ctrl the press point is the centre of the shape.
        const C2DPoint first = ctrl ? C2DPoint{m_pressPoint.x - dx, m_pressPoint.y - dy} : m_pressPoint;
        // The first point is rewritten on each move, because Ctrl may be pressed or released
        // during the gesture and the corner then has to go back to the press point.
        if (!points.empty()) points.front() = toMap(first);
        break;
    }
    default: break;
    }
    // What becomes the floating end is the constrained drag point, not the pointer; PressDigitize
    // later takes over exactly this point.
    const CVectorPoint floating = toMap(m_dragPoint);
    m_newObjectPoints.SetFloating(floating.x, floating.y, 0, 0);
    m_overlayDirty = true;
}

// ---- Press -----------------------------------------------------------------------------------

void CPlainMap::OnLButtonDown(int x, int y, Qt::KeyboardModifiers modifiers)
{
    // A move to the press position goes first, so snapping, hover and the floating point are up to
    // date. m_leftDown is set only after the pan reference below, otherwise this move would pan
    // the map by the distance from an old reference.
    OnMouseMove(x, y, m_lastButtons | Qt::LeftButton, modifiers, true);
    if (QWidget* w = GetSafeHwnd()) w->setFocus();
    m_panRefX = x;
    m_panRefY = y;
    m_leftDown = true;
    m_lastButtons |= Qt::LeftButton;
    m_pressTime = TickMs();
    ProcessMouseCapture();
    m_pressPoint = m_currentPoint;
    m_autoScrollTick = m_pressTime;
    const bool ctrl = modifiers & Qt::ControlModifier, shift = modifiers & Qt::ShiftModifier,
               alt = modifiers & Qt::AltModifier;

    if (m_mode == MODE_MANAGE_OBJECTS) {
        // The handles are tested before the objects, so a handle lying over an object scales or
        // turns the selection instead of selecting anew.
        if (m_selectionBoxValid && m_interactive) {
            for (int row = -1; row <= 1; ++row)
                for (int column = -1; column <= 1; ++column) {
                    if (!column && !row) continue;
                    const RECT h = GetSelectionControlRect(column, row);
                    if (x < h.left || x >= h.right || y < h.top || y >= h.bottom) continue;
                    // A corner handle scales about the opposite corner, an edge handle turns about
                    // the middle of the box. For the corner the press point is the exact box
                    // corner and not the pointer, so the scale factors are measured from the box
                    // itself.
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
                    PresentOverlays();
                    return;
                }
        }
        std::vector<COFSPElement> hits;
        GetObjectsFromScreenPoint(&m_pressPoint, &hits);
        // Alt forces a rubber band even over an object. Without Shift the old selection is cleared
        // right at the press, with Shift the band adds to what is there.
        if (alt || hits.empty()) {
            if (!shift && m_gisMain) m_gisMain->ClearSelection(this);
            m_dragState = 1;
        } else {
            const int last = int(hits.size()) - 1;
            // Ctrl steps through objects lying on top of each other. With three hits a plain press
            // chooses index 2, and presses with Ctrl then choose 1, 0 and 2 again. The upper bound
            // catches an index left from a place with more hits.
            if (!ctrl) {
                m_hitCycle = last;
            } else if (--m_hitCycle < 0 || m_hitCycle > last) {
                m_hitCycle = last;
            }
            const COFSPElement& chosen = hits[size_t(m_hitCycle)];
            if (shift) chosen.m_layer->SelectObject(chosen.m_entry, !chosen.m_entry->IsSelected(), this);
            // Evaluated after the Shift toggle above, so an object just deselected no longer
            // counts and cannot start a drag by itself.
            const bool anySelected =
                std::any_of(hits.begin(), hits.end(), [](const COFSPElement& h) { return h.m_entry->IsSelected(); });
            bool mayDrag;
            // A press on something already selected keeps the whole selection, so that several
            // objects can be dragged together. Ctrl skips this, since it must reach the object
            // chosen by cycling.
            if (anySelected && !ctrl) {
                mayDrag = true;
            } else {
                if (!shift) {
                    if (m_gisMain) m_gisMain->ClearSelection(this);
                    chosen.m_layer->SelectObject(chosen.m_entry, true, this);
                }
                mayDrag = chosen.m_entry->IsSelected();
            }
            if (m_interactive && mayDrag) {
                // With a snap mode set, OnMouseMove has already snapped the press point. With
                // snapping off it is done here, so the drag is still measured from a point of the
                // map.
                if ((m_mapSettings ? m_mapSettings->SnapMode : 0) == 0) {
                    SnapToMap(&m_pressPoint, &m_dragPoint, false, nullptr, false, false);
                    m_pressPoint = m_dragPoint;
                } else {
                    m_dragPoint = m_pressPoint;
                }
                // The drag proper begins in ProcessUITimeouts once the hold time has passed.
                m_dragState = 2;
            } else if (m_interactive) {
                m_dragState = 1;
            }
        }
        PresentOverlays();
        return;
    }
    // The press only opens a band; OnLButtonUp decides whether it was a click that starts a
    // polygon or a rectangle. Presses in state 40 pass on to PressDigitize below.
    if (m_mode == MODE_SELECT_BY_POLYGON && m_dragState == 0) {
        // A target layer that cannot be reprojected takes no polygon.
        if (GetDigitizingTransformer()) m_dragState = 1;
        return;
    }
    if (m_mode == MODE_MANAGE_POINTS) {
        NodePress(modifiers);
        return;
    }
    if ((m_mode == MODE_MOVE_MAP || m_mode == MODE_PLUGIN_POINTS || m_mode == MODE_MOVE_FRAME_VIEW) &&
        m_dragState != 40 && m_dragState != 50) {
        if (m_mode == MODE_PLUGIN_POINTS) {
            CVectorGeoLayer* layer = GetPluginPointLayer();
            if (!GetTransformerForLayer(layer)) return;
            switch (m_pluginPointKind) {
            case 1: {
                const CVectorPoint point = WindowToLayer(layer, m_pressPoint);
                AnswerPluginPoints(&point, 1);
                break;
            }
            case 2: m_dragState = 1; break;
            case 5: m_dragState = 50; break;
            default: break;
            }
        } else if (m_mode == MODE_MOVE_FRAME_VIEW) {
            PressFrameView();
        }
        return;
    }
    if (m_mode == MODE_CREATE_OBJECT || m_mode == MODE_MEASURE || m_dragState == 40 || m_dragState == 50)
        PressDigitize();
}

void CPlainMap::PressDigitize()
{
    CVectorGeoLayer* layer = GetDigitizingLayer();
    if (!GetTransformerForLayer(layer)) return;
    if (m_dragState == 0) m_dragState = m_mode == MODE_CREATE_OBJECT ? 20 : 30;
    if (m_newObjectPoints.GetCount() > 0) {
        // The press fixes the floating end as MoveDigitize left it, with snapping and constraints,
        // and adds a copy of it to follow the pointer.
        const CVectorPoint floating = m_newObjectPoints.m_points.back();
        m_newObjectPoints.Add(floating, false);
    } else {
        const CVectorPoint p = WindowToLayer(layer, m_currentPoint);
        m_newObjectPoints.Add(p, false);
        const bool textOptions =
            m_mapSettings && (m_mapSettings->AllowSpecifyingTextAngle || m_mapSettings->AllowSpecifyingTextHeight);
        if (m_newObjectKind == 6 && !textOptions && m_dragState == 20) {
            // A text is placed by one click.
            m_newObjectPoints.InsertBeforeFloating(p);
            m_newObjectPoints.Add(p, false);
            EndObjectCreating(0);
        }
    }
    PresentOverlays();
}

// ---- Release ---------------------------------------------------------------------------------

void CPlainMap::OnLButtonUp(int x, int y, Qt::KeyboardModifiers modifiers)
{
    // Drops a release that OnMouseMove has already handled in place of the window, or one whose
    // press did not arrive here.
    if (!m_leftDown) return;
    m_leftDown = false;
    m_lastButtons &= ~Qt::MouseButtons(Qt::LeftButton);
    ProcessMouseCapture();
    const bool shift = modifiers & Qt::ShiftModifier;
    if (m_mode == MODE_MANAGE_POINTS) m_overlayDirty = true;
    // A release away from the last move (no move event in between) counts where it happened.
    if (x != m_mouseX || y != m_mouseY) m_currentPoint = C2DPoint{double(x), double(y)};
    bool goesOn = false;
    switch (m_dragState) {
    case 1:
        // Less than 8 pixels on both axes is a click: an offset of (7,-7) starts a polygon, (8,0)
        // selects by rectangle.
        if (m_mode == MODE_SELECT_BY_POLYGON && std::fabs(m_currentPoint.x - m_pressPoint.x) < 8 &&
            std::fabs(m_currentPoint.y - m_pressPoint.y) < 8) {
            // A click starts a selecting polygon.
            m_dragState = 40;
            m_newObjectPoints.Reset();
            m_newObjectPoints.Add(WindowToLayer(GetDigitizingLayer(), m_pressPoint), false);
            PresentOverlays();
            return;
        }
        if (m_mode == MODE_MANAGE_OBJECTS || m_mode == MODE_SELECT_BY_POLYGON) {
            SelectByRect(shift);
            m_overlayDirty = true;
        } else if (m_mode == MODE_PLUGIN_POINTS) {
            CVectorGeoLayer* layer = GetPluginPointLayer();
            // The corners are passed as press and release, unsorted, so the second may be the
            // smaller one.
            const CVectorPoint points[2] = {WindowToLayer(layer, m_pressPoint), WindowToLayer(layer, m_currentPoint)};
            AnswerPluginPoints(points, 2);
        } else if (m_mode == MODE_MANAGE_POINTS) {
            NodeRectangleSelection(shift);
        }
        break;
    case 3:
    case 4:
    case 5:
        DisplaceSelectedObjects();
        // Set before FullRedraw and not left to the common end, so that the repaint no longer
        // finds a drag in progress.
        m_dragState = 0;
        FullRedraw();
        break;
    case 11: MoveSelectedNodes(); break;
    case 12: InsertHoveredNode(); break;
    case 20: {
        goesOn = true;
        std::vector<CVectorPoint>& points = m_newObjectPoints.m_points;
        // With fewer than two points the button was clicked without a move and the object goes on.
        // Two-point kinds can thus be drawn by dragging or by click, move and click; kinds 2 and 3
        // go on until the double click.
        if (points.size() < 2) break;
        // A copy, since the calls below change the list it comes from.
        const CVectorPoint second = points[1];
        if (m_newObjectKind == 4 || m_newObjectKind == 5 || m_newObjectKind == 6) {
            m_newObjectPoints.Add(second, m_newObjectKind == 4);
            EndObjectCreating(0);
        } else if (m_newObjectKind == 1) {
            m_newObjectPoints.InsertBeforeFloating(second);
            m_newObjectPoints.Add(second, true);
            EndObjectCreating(0);
        }
        break;
    }
    case 50:
        goesOn = true;
        if (m_pluginPointKind == 5) {
            CVectorGeoLayer* layer = GetPluginPointLayer();
            const CVectorPoint points[2] = {WindowToLayer(layer, m_pressPoint), WindowToLayer(layer, m_currentPoint)};
            AnswerPluginPoints(points, 2);
        }
        break;
    case 30:
    case 40: goesOn = true; break;
    case 60: ReleaseFrameView(); break;
    default: break;
    }
    if (goesOn) return;
    m_dragState = 0;
    if (m_overlayDirty) PresentOverlays();
}

// ---- Double click ----------------------------------------------------------------------------

void CPlainMap::OnLButtonDblClk(int x, int y, Qt::KeyboardModifiers modifiers)
{
    if (!m_interactive) return;
    const bool shift = modifiers & Qt::ShiftModifier;
    switch (m_dragState) {
    case 20:
    case 50: EndDigitizing(); return;
    case 40:
        // The selection needs the digitised points, so it runs before the shared reset below.
        // Measuring, state 30, just drops its points.
        SelectByPoly(shift);
        [[fallthrough]];
    case 30:
        m_dragState = 0;
        m_newObjectPoints.Reset();
        PresentOverlays();
        return;
    default: break;
    }
    if (m_mode == MODE_MANAGE_POINTS) {
        EditSelectedNodeCoordinates();
        return;
    }
    if (!EditSelectedText()) OnObjectStyle();
}

// ---- The view of a layout frame (mode 8) -----------------------------------------------------

void CPlainMap::PressFrameView()
{
    std::vector<COFSPElement> hits;
    GetObjectsFromScreenPoint(&m_pressPoint, &hits);
    const COFSPElement* best = nullptr;
    int bestPrimitive = -1;
    for (const COFSPElement& h : hits) {
        // Among overlapping hits the largest uid wins, and of equal ones the later hit. The test
        // stands before LoadObject, so an object that cannot win is not loaded for nothing.
        if (best && h.m_entry->m_uid < best->m_entry->m_uid) continue;
        if ((!h.m_entry->m_object || !(h.m_entry->m_flags & VOI_MAP_LOADED)) &&
            h.m_layer->LoadObject(h.m_entry, CVectorObject::PART_MAP))
            continue;
        if (!h.m_entry->m_object) continue;
        const int primitive = LastFramePrimitive(h.m_entry->m_object);
        if (primitive < 0) continue;
        best = &h;
        bestPrimitive = primitive;
    }
    if (!best) return;
    CVectorObject* object = best->m_entry->m_object;
    // The object is kept by its uids and not by pointer; MoveFrameView and ReleaseFrameView look
    // it up again and so notice when it is gone.
    m_frameViewLayerUid = best->m_layer->m_uid;
    m_frameViewObjectUid = best->m_entry->m_uid;
    m_frameViewPrimitive = bestPrimitive;
    const SLayoutFramePart frame = SLayoutFramePart::From(object->m_primitives[size_t(bestPrimitive)].GetFramePrimitive());
    // A frame without a fixed origin starts from the view of the frame it shows, so that the first
    // move continues from what is visible and does not jump.
    if (frame.FixedOrigin()) {
        m_frameViewStart = C2DPoint{frame.m_originX, frame.m_originY};
    } else if (CGisFrame* shown = m_gisMain ? m_gisMain->GetFrameByGuid(&frame.m_guid) : nullptr) {
        m_frameViewStart = C2DPoint{shown->GetViewXLeftTop(), shown->GetViewYLeftTop()};
    } else {
        m_frameViewStart = C2DPoint{0, 0};
    }
    delete m_pendingUndo;
    m_pendingUndo = CUndoInstance::sCreateUndoInstance(QStringLiteral("Изменение вида фрейма"), false);
    // The state before the change has to be recorded here, because MoveFrameView writes into the
    // object itself during the drag.
    if (m_pendingUndo) m_pendingUndo->AddEntireObjectBefore(object, 1, nullptr);
    m_dragState = 60;
}

void CPlainMap::MoveFrameView()
{
    CVectorObject* object = m_gisMain ? m_gisMain->GetObjectedByIds(m_frameViewLayerUid, m_frameViewObjectUid, 1) : nullptr;
    CFramePrimitive* part = object && int(object->m_primitives.size()) > m_frameViewPrimitive && m_frameViewPrimitive >= 0
                                ? object->m_primitives[size_t(m_frameViewPrimitive)].GetFramePrimitive()
                                : nullptr;
    if (!part) {
        m_dragState = 0;
        return;
    }
    SLayoutFramePart frame = SLayoutFramePart::From(part);
    const double targetScale = m_settings ? m_settings->TargetScale : 1.0;
    const double k = m_viewScale * targetScale * 1000 * frame.m_ratio;
    // A frame scale of 0 would send the centre to infinity: nothing moves.
    if (k == 0 || !std::isfinite(k)) return;
    // Pixels become map units, with x negated so the content follows the pointer, and y not, as
    // map y grows upwards. With k = 2, a drag of 100 right and 40 down gives ox = -50 and oy = 20.
    const double ox = -(m_currentPoint.x - m_pressPoint.x) / k, oy = (m_currentPoint.y - m_pressPoint.y) / k;
    const double a = -frame.m_rotation * M_PI / 180;
    frame.m_flags |= SLayoutFramePart::FLAG_FIXED_ORIGIN;
    // The offset is turned back by the frame's rotation: at 90 degrees (-50,20) becomes (20,50).
    // It is added to the origin stored at the press and not to the last one, so rounding errors do
    // not build up.
    frame.m_originX = m_frameViewStart.x + ox * std::cos(a) - oy * std::sin(a);
    frame.m_originY = m_frameViewStart.y + ox * std::sin(a) + oy * std::cos(a);
    // frame is a local copy; the part changes only here.
    frame.To(part);
    object->MarkMapAsModified(this);
    InternalDraw(nullptr, false);
    m_overlayDirty = true;
}

void CPlainMap::ReleaseFrameView()
{
    CVectorObject* object = m_gisMain ? m_gisMain->GetObjectedByIds(m_frameViewLayerUid, m_frameViewObjectUid, 1) : nullptr;
    CUndoInstance* step = m_pendingUndo;
    // The member is cleared at once, so the step has one owner: this function, which either hands
    // it to the undo list or deletes it.
    m_pendingUndo = nullptr;
    const CFramePrimitive* part = object && m_frameViewPrimitive >= 0 && int(object->m_primitives.size()) > m_frameViewPrimitive
                                      ? object->m_primitives[size_t(m_frameViewPrimitive)].GetFramePrimitive()
                                      : nullptr;
    const double targetScale = m_settings ? m_settings->TargetScale : 1.0;
    if (!object || !step || !part || m_viewScale * targetScale * 1000 * SLayoutFramePart::From(part).m_ratio == 0) {
        delete step;
        return;
    }
    step->SetEnitreObjectAfter(object);
    if (m_gisMain) {
        // The plug-ins are told before AddUndo, while the step still belongs to this function.
        for (int i = 0; i < m_gisMain->PluginCount(); ++i)
            if (CPluginInfo2* plugin = m_gisMain->PluginGet(i)) plugin->OnObjectChanged(TYPE_MAP, this, 11, step);
        if (CUndo* undo = m_gisMain->GetUndo()) {
            undo->AddUndo(step);
            return;
        }
    }
    delete step;
}

// ---- Wheel -----------------------------------------------------------------------------------

void CPlainMap::OnMouseWheel(int x, int y, int delta, Qt::KeyboardModifiers modifiers)
{
    const double z = m_viewScale;
    // One notch of 120 multiplies the scale by 1 + 120 / 240 = 1.5, and a notch back divides by
    // the same factor, so the two cancel out.
    double z2 = delta > 0 ? z * (1 + delta / 240.0) : z / (1 + std::abs(delta) / 240.0);
    z2 = std::clamp(z2, 1e-12, 1e12);
    const double x0 = m_viewX, y0 = m_viewY;
    // Keeps the map point under the pointer in place. With scale 1, left edge 0 and x = 300, a
    // scale of 1.5 gives a left edge of 300 - 200 = 100, and 100 + 300 / 1.5 is 300 again.
    const double x1 = x0 + x / z - x / z2, y1 = y0 - y / z + y / z2;
    auto reexpress = [&](C2DPoint& a) {
        a = C2DPoint{(a.x / z + x0 - x1) * z2, (y1 - (y0 - a.y / z)) * z2};
    };
    // The press point is kept in window pixels and has to move with the map, or a drag in progress
    // would change its size on zooming. In the same example x = 60 becomes (60 - 100) * 1.5 = -60.
    reexpress(m_pressPoint);
    if (m_dragState == 4 || m_dragState == 5) reexpress(m_centerPoint);
    m_viewX = x1;
    m_viewY = y1;
    m_viewScale = z2;
    m_suppressPresent = true;
    // Works out the current point and the drag again at the new scale. The stored buttons are
    // passed on, since a missing left or middle button would be taken for a release.
    OnMouseMove(x, y, m_lastButtons, modifiers, true);
    FullRedraw();
}
