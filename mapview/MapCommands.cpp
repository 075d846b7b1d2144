// The map's command rows and their update handlers: tool modes, snapping and settings switches,
// select all, view entire, find selection, the grid step and the settings command.
#include "core/GisMain.h"
#include "core/plugins/PluginInfo2.h"
#include "core/settings/MapSettings.h"
#include "core/ui/SettingsDialog.h"
#include "foundation/busy/BusyScope.h"
#include "geoops/CheckGeometryDialog.h"
#include "geoops/ObjectsOperations.h"
#include "layers/VectorGeoLayer.h"
#include "mapview/MapLayer.h"
#include "mapview/PlainMap.h"
#include "model/proj/VectorTransformer.h"

#include <QWidget>
#include <algorithm>
#include <cmath>

// A row ties a command id to its handler and to the handler that sets its enabled and checked
// state. Several rows share one update handler, so a change to such a rule reaches all of them. A
// row without an update handler has no enabling rule in this table.
void CPlainMap::AddMapCommands(plat::CommandTable& t)
{
    using M = CPlainMap;
    t.On<M>(40299, &M::OnMSnapToNone, &M::OnMSnapToNoneUpdateUI)
        .On<M>(40001, &M::OnMSnapToPoints, &M::OnMSnapToPointsUpdateUI)
        .On<M>(40294, &M::OnMSnapToLines, &M::OnMSnapToLinesUpdateUI)
        .On<M>(40002, &M::OnMAutoScroll, &M::OnMAutoScrollUpdateUI)
        .On<M>(40008, &M::OnMMoveMap, &M::OnMMoveMapUpdateUI)
        .On<M>(40009, &M::OnMManageObjects, &M::OnMManageObjectsUpdateUI)
        .On<M>(40010, &M::OnMManagePoints, &M::OnMManagePointsUpdateUI)
        .On<M>(40155, &M::OnMMeasure, &M::OnMMeasureUpdateUI)
        .On<M>(40171, &M::OnMSelectingObjects, &M::OnMSelectingObjectsUpdateUI)
        .On<M>(40325, &M::OnMMoveFrameView, &M::OnMMoveFrameViewUpdateUI)
        .On<M>(40028, &M::OnMNewPoint, &M::OnMNewPointUpdateUI)
        .On<M>(40020, &M::OnMNewPoly, &M::OnMNewPolyUpdateUI)
        .On<M>(40022, &M::OnMNewPolyline, &M::OnMNewPolylineUpdateUI)
        .On<M>(40024, &M::OnMNewRectangle, &M::OnMNewRectangleUpdateUI)
        .On<M>(40026, &M::OnMNewEllipse, &M::OnMNewEllipseUpdateUI)
        .On<M>(40034, &M::OnMNewText, &M::OnMNewTextUpdateUI)
        .On<M>(40005, &M::OnMSelectAll, &M::OnSelectAllUpdateUI)
        .On<M>(40011, &M::OnMViewEntire, &M::OnMViewEntireUpdateUI)
        .On<M>(40017, &M::OnMAddLayer, &M::OnMAddLayerUpdateUI)
        .On<M>(40151, &M::OnMCreateThematicLayer, &M::OnMAddLayerUpdateUI)
        .On<M>(40030, &M::OnMMoveAll, &M::OnMMoveAllUpdateUI)
        .On<M>(40032, &M::OnMFindSelection, &M::OnMFindSelectionUpdateUI)
        .On<M>(40037, &M::OnMAllowTextHeight, &M::OnMAllowTextHeightUpdateUI)
        .On<M>(40038, &M::OnMAllowTextAngle, &M::OnMAllowTextAngleUpdateUI)
        .On<M>(40040, &M::OnMViewGrid, &M::OnMViewGridUpdateUI)
        .On<M>(57634, &M::OnCopy, &M::OnUpdateUIEnableIfHaveSelection)
        .On<M>(57635, &M::OnCut, &M::OnUpdateUIEnableIfHaveSelection)
        .On<M>(57637, &M::OnPaste, &M::OnPasteUpdateUI)
        .On<M>(40069, &M::OnPasteByLayers, &M::OnPasteByLayersUpdateUI)
        .On<M>(40074, &M::OnSetTarget, &M::OnUpdateUIEnableIfHaveSelection)
        .On<M>(40078, &M::OnClearTarget, &M::OnClearTargetUpdateUI)
        .On<M>(40076, &M::OnClearSelection, &M::OnUpdateUIEnableIfHaveSelection)
        .On<M>(40121, &M::OnSetClipRegion, &M::OnSetClipRegionUpdateUI)
        .On<M>(40122, &M::OnResetClipRegion, &M::OnResetClipRegionUpdateUI)
        .On<M>(40153, &M::OnShowLayoutNodes, &M::OnShowLayoutNodesUpdateUI)
        .On<M>(40204, &M::OnShowLayoutPageNumbers, &M::OnShowLayoutPageNumbersUpdateUI)
        .On<M>(40286, &M::OnCreateTempLayer, &M::OnEnableNotInLayoutUpdateUI)
        .On<M>(40284, &M::OnFrameProperties, &M::OnFramePropertiesEnable)
        .On<M>(40164, &M::OnSettings)
        .On<M>(40280, &M::OnObjectsCombineNew, &M::OnObjectsCombineUpdateUI)
        .On<M>(40086, &M::OnObjectsEraseOverlay, &M::OnObjectsEraseOverlayUpdateUI)
        .On<M>(40087, &M::OnObjectsEraseOutside, &M::OnObjectsEraseOverlayUpdateUI)
        .On<M>(40079, &M::OnObjectsCreateBuffer, &M::OnUpdateUIEnableIfHaveSelection)
        .On<M>(40306, &M::OnMCheckGeometry)
        .On<M>(40132, &M::OnObjectsDivideThePolyline, &M::OnUpdateUIEnableIfHaveSelection)
        .On<M>(40140, &M::OnObjectsDisaggregate, &M::OnUpdateUIEnableIfHaveSelection)
        .On<M>(40126, &M::OnObjectsSplitPolylineAtNode, &M::OnObjectsSplitPolylineAtNodeUI)
        .On<M>(40142, &M::OnObjectsConvertToPolygon, &M::OnUpdateUIEnableIfHaveSelection)
        .On<M>(40144, &M::OnObjectsConvertToPolyline, &M::OnUpdateUIEnableIfHaveSelection)
        .On<M>(40147, &M::OnObjectsReversePoints, &M::OnUpdateUIEnableIfHaveSelection)
        .On<M>(40123, &M::OnObjectsOrtho, &M::OnUpdateUIEnableIfHaveSelection)
        .On<M>(40166, &M::OnSelObjsProperties, &M::OnUpdateUIEnableIfHaveSelection)
        .On<M>(40209, &M::OnContinueDigitizingExistingObject)
        .OnUpdate<M>(40012, &M::OnMCloneUpdateUI)
        .On<M>(40051, &M::OnDeleteSelectedObjects, &M::OnUpdateUIEnableIfHaveSelection)
        .On<M>(40003, &M::OnDeleteSelectedPoints, &M::OnDelNodesUpdateUI);
}

// Sends the command through the command target found above the map's window, or to the map itself
// when there is none. The route is asked twice: with a CCmdUI, to learn whether the command is
// enabled, and then with null, to run it.
BOOL CPlainMap::OnCommand(WPARAM wParam, LPARAM)
{
    const UINT id = plat::LOWORD(wParam);
    QWidget* w = GetSafeHwnd();
    plat::CCmdTarget* route = dynamic_cast<plat::CCmdTarget*>(w ? plat::CWnd::FromWidgetOrAncestor(w->parentWidget()) : nullptr);
    if (!route) route = this;
    plat::CCmdUI ui(id);
    // A disabled command is reported as handled, so it does not run. When no update handler
    // answers, the command goes ahead.
    if (route->OnCmdMsg(id, &ui) && !ui.m_enabled) return plat::TRUE;
    return route->OnCmdMsg(id, nullptr) ? plat::TRUE : plat::FALSE;
}

// ---- Snapping and switches ----------------------------------------------------------------------

namespace {

// The snap marker follows a new snap mode at once: the last pointer position is replayed with
// no button down.
void RefreshPointerFeedback(CPlainMap* map)
{
    map->SetOverlayDirty();
    map->OnMouseMove(map->m_mouseX, map->m_mouseY, Qt::NoButton, Qt::NoModifier, true);
}

void SetSnapMode(CPlainMap* map, int mode)
{
    // The commands below use 0 for none, 1 for points and 2 for lines. Without settings only the
    // pointer feedback is refreshed.
    if (CMapSettings* s = map->GetMapSettings()) s->SnapMode = mode;
    RefreshPointerFeedback(map);
}

int SnapModeOf(const CPlainMap* map)
{
    const CMapSettings* s = map->GetMapSettings();
    // Missing settings count as no snapping.
    return s ? s->SnapMode : 0;
}

}  // namespace

void CPlainMap::OnMSnapToNone() { SetSnapMode(this, 0); }
// A toggle: 1 goes back to 0, while 0 and 2 both become 1.
void CPlainMap::OnMSnapToPoints() { SetSnapMode(this, SnapModeOf(this) == 1 ? 0 : 1); }
// Likewise 2 goes back to 0, while 0 and 1 become 2; both commands write the same value, so one
// replaces the other.
void CPlainMap::OnMSnapToLines() { SetSnapMode(this, SnapModeOf(this) == 2 ? 0 : 2); }
void CPlainMap::OnMSnapToNoneUpdateUI(plat::CCmdUI* ui) { ui->SetCheck(SnapModeOf(this) == 0); }
void CPlainMap::OnMSnapToPointsUpdateUI(plat::CCmdUI* ui) { ui->SetCheck(SnapModeOf(this) != 0); }
void CPlainMap::OnMSnapToLinesUpdateUI(plat::CCmdUI* ui) { ui->SetCheck(SnapModeOf(this) == 2); }

void CPlainMap::OnMAutoScroll()
{
    if (!m_mapSettings) return;
    m_mapSettings->AutoScrollEnabled = !m_mapSettings->AutoScrollEnabled;
    m_autoScrollTick = TickMs();
}

void CPlainMap::OnMAutoScrollUpdateUI(plat::CCmdUI* ui) { ui->SetCheck(m_mapSettings && m_mapSettings->AutoScrollEnabled); }

void CPlainMap::OnMMoveAll()
{
    if (!m_mapSettings) return;
    m_mapSettings->MoveSeveralPointsAtOnce = !m_mapSettings->MoveSeveralPointsAtOnce;
    DrawSelection(nullptr);
    Redraw();
}

void CPlainMap::OnMMoveAllUpdateUI(plat::CCmdUI* ui) { ui->SetCheck(m_mapSettings && m_mapSettings->MoveSeveralPointsAtOnce); }

void CPlainMap::OnMAllowTextHeight()
{
    // Unlike the grid switch, this one and the next ask for no redraw: they only change a setting.
    if (m_mapSettings) m_mapSettings->AllowSpecifyingTextHeight = !m_mapSettings->AllowSpecifyingTextHeight;
}

void CPlainMap::OnMAllowTextAngle()
{
    if (m_mapSettings) m_mapSettings->AllowSpecifyingTextAngle = !m_mapSettings->AllowSpecifyingTextAngle;
}

void CPlainMap::OnMAllowTextHeightUpdateUI(plat::CCmdUI* ui)
{
    ui->SetCheck(m_mapSettings && m_mapSettings->AllowSpecifyingTextHeight);
}

void CPlainMap::OnMAllowTextAngleUpdateUI(plat::CCmdUI* ui)
{
    ui->SetCheck(m_mapSettings && m_mapSettings->AllowSpecifyingTextAngle);
}

void CPlainMap::OnMViewGrid()
{
    if (!m_mapSettings) return;
    m_mapSettings->ShowGrid = !m_mapSettings->ShowGrid;
    FullRedraw();
}

void CPlainMap::OnMViewGridUpdateUI(plat::CCmdUI* ui) { ui->SetCheck(m_mapSettings && m_mapSettings->ShowGrid); }

void CPlainMap::OnShowLayoutNodes()
{
    if (!IsLayout() || m_layers.empty()) return;
    // Only the first layer is switched; if it is not a vector layer nothing happens.
    if (auto* first = dynamic_cast<CVectorMapLayer*>(m_layers.front())) {
        first->m_showNodes = !first->m_showNodes;
        FullRedraw();
    }
}

void CPlainMap::OnShowLayoutNodesUpdateUI(plat::CCmdUI* ui)
{
    const bool on = IsLayout() && !m_layers.empty();
    // Null outside a layout, with no layers, or when the first layer is no vector layer; the
    // command then shows as unchecked.
    const auto* first = on ? dynamic_cast<const CVectorMapLayer*>(m_layers.front()) : nullptr;
    const bool nodes = first && first->m_showNodes;
    // A toolbar button only shows the state; a menu item is also disabled outside a layout.
    if (ui->m_menu) ui->Enable(on);
    ui->SetCheck(on && nodes);
}

void CPlainMap::OnShowLayoutPageNumbers()
{
    if (!IsLayout()) return;
    m_mapSettings->ShowPageNumbers = !m_mapSettings->ShowPageNumbers;
    FullRedraw();
}

void CPlainMap::OnShowLayoutPageNumbersUpdateUI(plat::CCmdUI* ui)
{
    ui->Enable(IsLayout());
    ui->SetCheck(m_mapSettings && m_mapSettings->ShowPageNumbers);
}

// ---- Tool modes ---------------------------------------------------------------------------------

void CPlainMap::EnterToolMode(int mode)
{
    // A plugin may still be waiting for points from the user. It gets null and a count of 0, so it
    // is not left waiting once the mode is gone.
    if (m_mode == MODE_PLUGIN_POINTS && m_pluginPointRequest) {
        CPluginInfo2* waiting = GetLivePluginPointRequest();
        // Cleared after the plugin is looked up but before it is called: a callback that changes
        // the tool again then finds no request, and the plugin is not answered twice.
        m_pluginPointRequest = nullptr;
        if (waiting) waiting->OnPluginObtainPointsResult(this, nullptr, 0);
    }
    m_mode = mode;
    if (mode == MODE_MANAGE_POINTS) {
        // Point editing starts with no object set; the other modes start with an empty point list.
        SetOPMObject(nullptr);
    } else {
        m_newObjectPoints.Reset();
        // The kinds are those of the new-object commands below: measuring collects a polyline (3),
        // selecting by polygon a polygon (2).
        m_newObjectKind = mode == MODE_MEASURE ? 3 : 2;
    }
    m_dragState = 0;
    DrawSelection(nullptr);
    Redraw();
    // Comes after m_mode is set, so that the cursor is asked for in the new mode.
    if (QWidget* w = GetSafeHwnd()) w->setCursor(GetCurrentCursor());
}

// Moving the map, managing objects and moving a frame's view go through SetMode; the other three
// commands need the resets in EnterToolMode.
void CPlainMap::OnMMoveMap() { SetMode(MODE_MOVE_MAP); }
void CPlainMap::OnMManageObjects() { SetMode(MODE_MANAGE_OBJECTS); }
void CPlainMap::OnMManagePoints() { EnterToolMode(MODE_MANAGE_POINTS); }
void CPlainMap::OnMMeasure() { EnterToolMode(MODE_MEASURE); }
void CPlainMap::OnMSelectingObjects() { EnterToolMode(MODE_SELECT_BY_POLYGON); }
void CPlainMap::OnMMoveFrameView() { SetMode(MODE_MOVE_FRAME_VIEW); }
void CPlainMap::OnMMoveMapUpdateUI(plat::CCmdUI* ui) { ui->SetCheck(m_mode == MODE_MOVE_MAP); }
void CPlainMap::OnMManageObjectsUpdateUI(plat::CCmdUI* ui) { ui->SetCheck(m_mode == MODE_MANAGE_OBJECTS); }
void CPlainMap::OnMManagePointsUpdateUI(plat::CCmdUI* ui) { ui->SetCheck(m_mode == MODE_MANAGE_POINTS); }
void CPlainMap::OnMMeasureUpdateUI(plat::CCmdUI* ui) { ui->SetCheck(m_mode == MODE_MEASURE); }
void CPlainMap::OnMSelectingObjectsUpdateUI(plat::CCmdUI* ui) { ui->SetCheck(m_mode == MODE_SELECT_BY_POLYGON); }
void CPlainMap::OnMMoveFrameViewUpdateUI(plat::CCmdUI* ui) { ui->SetCheck(m_mode == MODE_MOVE_FRAME_VIEW); }

// The numbers 1 to 6 are object kinds. Each has to match the one in its update handler below, or
// the wrong command shows as checked.
void CPlainMap::OnMNewPoint() { SetCreateNewObjectMode(1); }
void CPlainMap::OnMNewPoly() { SetCreateNewObjectMode(2); }
void CPlainMap::OnMNewPolyline() { SetCreateNewObjectMode(3); }
void CPlainMap::OnMNewRectangle() { SetCreateNewObjectMode(4); }
void CPlainMap::OnMNewEllipse() { SetCreateNewObjectMode(5); }
void CPlainMap::OnMNewText() { SetCreateNewObjectMode(6); }
void CPlainMap::OnMNewPointUpdateUI(plat::CCmdUI* ui) { EnableIfHaveTargetCheckIfCreatingThisObject(ui, 1); }
void CPlainMap::OnMNewPolyUpdateUI(plat::CCmdUI* ui) { EnableIfHaveTargetCheckIfCreatingThisObject(ui, 2); }
void CPlainMap::OnMNewPolylineUpdateUI(plat::CCmdUI* ui) { EnableIfHaveTargetCheckIfCreatingThisObject(ui, 3); }
void CPlainMap::OnMNewRectangleUpdateUI(plat::CCmdUI* ui) { EnableIfHaveTargetCheckIfCreatingThisObject(ui, 4); }
void CPlainMap::OnMNewEllipseUpdateUI(plat::CCmdUI* ui) { EnableIfHaveTargetCheckIfCreatingThisObject(ui, 5); }
void CPlainMap::OnMNewTextUpdateUI(plat::CCmdUI* ui) { EnableIfHaveTargetCheckIfCreatingThisObject(ui, 6); }

void CPlainMap::EnableIfHaveTargetCheckIfCreatingThisObject(plat::CCmdUI* ui, int kind)
{
    // Drawing needs a layer to receive the object, so without a target the command is disabled.
    ui->Enable(GetTargetGeoLayer() != nullptr);
    // The kind alone is not enough: EnterToolMode also sets it, to 2 or 3, for selecting and
    // measuring.
    ui->SetCheck(m_mode == MODE_CREATE_OBJECT && m_newObjectKind == kind);
}

// ---- Enabling rules shared by several rows ------------------------------------------------------

void CPlainMap::OnUpdateUIEnableIfHaveSelection(plat::CCmdUI* ui) { ui->Enable(m_selectedCount > 0); }
void CPlainMap::OnEnableNotInLayoutUpdateUI(plat::CCmdUI* ui) { ui->Enable(!IsLayout()); }
void CPlainMap::OnMCloneUpdateUI(plat::CCmdUI* ui) { ui->Enable(true); }
void CPlainMap::OnSelectAllUpdateUI(plat::CCmdUI* ui)
{
    // There must be something to select: layers when managing objects, an object under edit (uid
    // other than -1) when managing points.
    ui->Enable((m_mode == MODE_MANAGE_OBJECTS && !m_layers.empty()) ||
               (m_mode == MODE_MANAGE_POINTS && m_nodeEditObjectUid != -1));
}
void CPlainMap::OnMViewEntireUpdateUI(plat::CCmdUI* ui) { ui->Enable(!m_layers.empty()); }
void CPlainMap::OnMFindSelectionUpdateUI(plat::CCmdUI* ui) { ui->Enable(m_selectionBoxValid); }

void CPlainMap::OnDelNodesUpdateUI(plat::CCmdUI* ui)
{
    // Needs both an object under edit and at least one selected point.
    ui->Enable(m_nodeEditObjectUid != -1 && m_objectPointState.AnySelected());
}

void CPlainMap::OnFramePropertiesEnable(plat::CCmdUI* ui)
{
    // Needs exactly one selected object and at least two frames.
    ui->Enable(m_selectedCount == 1 && m_gisMain && m_gisMain->GetFramesCount() > 1);
}

void CPlainMap::OnDeleteSelectedObjects() { DeleteSelectedObjects(); }
void CPlainMap::OnDeleteSelectedPoints() { DeleteSelectedPoints(); }

void CPlainMap::OnObjectsCombineNew() { CObjectsOperations::OpenCombineDialog(this, CObjectsOperations::eCombine); }
void CPlainMap::OnObjectsEraseOverlay() { CObjectsOperations::OpenCombineDialog(this, CObjectsOperations::eEraseOverlay); }
void CPlainMap::OnObjectsEraseOutside() { CObjectsOperations::OpenCombineDialog(this, CObjectsOperations::eEraseOutside); }
void CPlainMap::OnObjectsCombineUpdateUI(plat::CCmdUI* ui) { ui->Enable(m_selectedCount > 1); }
void CPlainMap::OnObjectsCreateBuffer() { CObjectsOperations::CreateBufferOnMap(this); }
void CPlainMap::OnMCheckGeometry()
{
    CObjOperationsCheckGeometryDlg dialog(this, GetSafeHwnd());
    dialog.DoModal();
}
void CPlainMap::OnObjectsDivideThePolyline() { CObjectsOperations::DivideOnMap(this); }
void CPlainMap::OnObjectsDisaggregate() { CObjectsOperations::DisaggregateOnMap(this); }
void CPlainMap::OnObjectsSplitPolylineAtNode() { CObjectsOperations::SplitPolylineAtNode(this); }
void CPlainMap::OnObjectsSplitPolylineAtNodeUI(plat::CCmdUI* ui) { ui->Enable(CObjectsOperations::CanSplitPolylineAtNode(this)); }
void CPlainMap::ObjectsSimpleOperation(int code) { CObjectsOperations::SimpleOperationOnMap(this, code); }
// The operation codes are 1 for polygon, 2 for polyline, 3 for reversed points and 4 for ortho;
// they are passed on unchanged.
void CPlainMap::OnObjectsConvertToPolygon() { ObjectsSimpleOperation(1); }
void CPlainMap::OnObjectsConvertToPolyline() { ObjectsSimpleOperation(2); }
void CPlainMap::OnObjectsReversePoints() { ObjectsSimpleOperation(3); }
void CPlainMap::OnObjectsOrtho() { ObjectsSimpleOperation(4); }
// The erase outside command uses this rule as well: a selection to work on and at least one target
// layer.
void CPlainMap::OnObjectsEraseOverlayUpdateUI(plat::CCmdUI* ui) { ui->Enable(!m_targetLayers.empty() && m_selectedCount > 0); }

// ---- Select all ---------------------------------------------------------------------------------

void CPlainMap::OnMSelectAll()
{
    // What is selected depends on the mode: objects of the layers, or points of the edited object.
    // In other modes the command does nothing.
    if (m_mode == MODE_MANAGE_OBJECTS) {
        CBusyScope busy(m_gisMain ? m_gisMain->GetBusyIndicator() : nullptr, 10146, 0);
        // The old selection goes first, so objects in layers the loop passes over do not stay
        // selected.
        if (m_gisMain) m_gisMain->ClearSelection(this);
        SLayerLoopingParams loop;
        // Hidden layers and layers not open to selection are left out.
        loop.m_visibleOnly = true;
        loop.m_selectableOnly = true;
        LayerLoopingInit();
        while (CVectorMapLayer* entry = LayerLoopingNext(&loop)) entry->m_vectorLayer->SelectAll(this);
        DrawSelection(nullptr);
        Redraw();
    } else if (m_mode == MODE_MANAGE_POINTS) {
        m_objectPointState.SetBits(1, 1);
        DrawSelection(nullptr);
        Redraw();
    }
}

// ---- View ---------------------------------------------------------------------------------------

void CPlainMap::OnMViewEntire()
{
    // Refused during a drag, since the view would move under it.
    if (m_layers.empty() || m_dragState != 0 || !m_gisMain) return;
    SChooseLayerParams params;
    params.m_map = this;
    params.m_autoPick = true;
    CGeoLayersArray chosen;
    if (m_gisMain->RunLayerChooser(GetSafeHwnd(), params, chosen) != plat::IDOK) return;
    ViewEntireLayers(&chosen);
}

// Joins the bounds of the given layers in map units, then sets the zoom and corner that show them
// with a margin. The transformers are moved on the way and put back before the view is changed.
void CPlainMap::ViewEntireLayers(CGeoLayersArray* layers)
{
    if (!layers) return;
    bool any = false;
    double xmin = 0, xmax = 0, ymin = 0, ymax = 0;
    for (CGeoLayer* layer : *layers) {
        if (!layer) continue;
        CVectorPoint mn, mx;
        // A non-zero return means the layer gave no bounds to use.
        if (layer->CalcBounds(mn, mx)) continue;
        // Zero in both x values is taken as an empty layer.
        if (mn.x == 0 && mx.x == 0) continue;
        CVectorTransformer* t = GetTransformerForLayer(layer);
        if (!t) continue;
        // Origin 0 and zoom 1: the window point of a layer point is (x, -y) in map units.
        t->SetViewPosition(0, 0, 1);
        // A displacement left over would shift the corners, and with them the box.
        t->ResetDisplacement();
        // All four corners are needed: a reprojected rectangle may be turned or skewed, so two
        // opposite corners need not hold its extremes.
        const CVectorPoint corners[4] = {{mn.x, mn.y, 0, 0}, {mx.x, mn.y, 0, 0}, {mx.x, mx.y, 0, 0}, {mn.x, mx.y, 0, 0}};
        for (const CVectorPoint& c : corners) {
            C2DPoint s;
            t->MapToScreenD(&c, &s);
            // Window y grows downwards and map y upwards, hence the minus.
            const double x = s.x, y = -s.y;
            // A corner that cannot be projected may come out infinite or NaN; it is skipped so
            // that it cannot spoil the minimum and maximum.
            if (!std::isfinite(x) || !std::isfinite(y)) continue;
            // The first usable corner starts the box; starting from 0 would pull the map origin
            // into it.
            if (!any) {
                xmin = xmax = x;
                ymin = ymax = y;
                any = true;
            }
            xmin = std::min(xmin, x);
            xmax = std::max(xmax, x);
            ymin = std::min(ymin, y);
            ymax = std::max(ymax, y);
        }
    }
    // The transformers go back to the current view.
    m_baseTransformer->SetViewPosition(m_viewX, m_viewY, m_viewScale);
    m_reprojectTransformer->SetViewPosition(m_viewX, m_viewY, m_viewScale);
    // The transformers are already restored here, so returning early keeps the current view.
    if (!any) return;
    const double w = xmax - xmin, h = ymax - ymin;
    QWidget* window = GetSafeHwnd();
    const double W = window ? window->width() : GetTargetWidth();
    const double H = window ? window->height() : GetTargetHeight();
    // A single point, or a line along an axis, has no extent in one direction and gives no zoom;
    // the view stays.
    if (w == 0 || h == 0 || W == 0 || H == 0) return;
    // The box is widened by 10 percent and the smaller zoom wins, so that both directions fit:
    // 1000 x 500 units in an 1100 x 1100 window give 1 and 2, so zoom is 1.
    const double zx = W / (1.1 * w), zy = H / (1.1 * h);
    const double zoom = zx <= zy ? zx : zy;
    // Written as a negation so that NaN fails too.
    if (!(zoom > 0) || !std::isfinite(zoom)) return;
    // Half the margin goes to each side, and the spare window space is split evenly. In that
    // example left is xmin - 50 and top is ymax + 25 + 275 = ymax + 300, which centres the box.
    const double left = xmin - 0.05 * w - (W - 1.1 * w * zoom) / (2 * zoom);
    const double top = ymax + 0.05 * h + (H - 1.1 * h * zoom) / (2 * zoom);
    SetViewPosition(left, top, zoom);
}

void CPlainMap::OnMFindSelection()
{
    if (!m_selectionBoxValid) return;
    // The selection box is in window coordinates, so it is turned into map coordinates with the
    // transformer at the current view and without displacement; any other position would give the
    // wrong area.
    m_baseTransformer->SetViewPosition(m_viewX, m_viewY, m_viewScale);
    m_baseTransformer->ResetDisplacement();
    const C2DPoint s1{m_selLeft, m_selTop}, s2{m_selRight, m_selBottom};
    CVectorPoint p1, p2;
    m_baseTransformer->ScreenToMapD(&s1, &p1);
    m_baseTransformer->ScreenToMapD(&s2, &p2);
    SetViewPositionTo(C2DPoint{p1.x, p1.y}, C2DPoint{p2.x, p2.y});
}

// Finds the smallest step of 1, 2 or 5 times a power of ten whose lines lie at least
// GridMinimalStep apart at the current zoom. A result of 0 means there is no usable step.
double CPlainMap::GetGridStep() const
{
    const double minimal = m_mapSettings ? m_mapSettings->GridMinimalStep : 0;
    // The least distance in map units: a minimal step of 50 at a scale of 0.2 gives 250.
    const double a = minimal / m_viewScale;
    // Also catches a scale of 0, which gives infinity or NaN.
    if (!(a > 0) || !std::isfinite(a)) return 0;
    // The power of ten at or below a: 100 for 250.
    const double d = std::pow(10.0, std::floor(std::log10(a)));
    if (!(d > 0) || !std::isfinite(d)) return 0;
    const double r = a / d;
    // 250 / 100 = 2.5 goes up to 5, so the step is 500; a ratio above 5 goes to 10, the next
    // power.
    const double step = d * (r <= 1 ? 1 : r <= 2 ? 2 : r <= 5 ? 5 : 10);
    return step > 0 && std::isfinite(step) ? step : 0;
}

// ---- Settings -----------------------------------------------------------------------------------

void CPlainMap::OnSettings()
{
    if (m_dragState != 0 || !m_mapSettings) return;
    CSettingsDialog::CSettingsData data;
    data.m_pMapSettings = m_mapSettings;
    CSettingsDialog dialog(GetSafeHwnd(), &data);
    if (dialog.DoModal() != plat::IDOK) return;
    const CSettingsDialog::CSettingsData* edited = dialog.GetSettingsData();
    // The dialog may hand back another object or the one it was given. Only another one is copied
    // over, by value, so m_mapSettings keeps its address.
    if (edited->m_pMapSettings && edited->m_pMapSettings != m_mapSettings) *m_mapSettings = *edited->m_pMapSettings;
    ApplySettings(m_mapSettings, true);
}

namespace {

// Evaluated during static initialisation, this connects the hooks to the map's methods; the value
// itself only gives the lambda a variable to initialise.
const bool s_hooks = [] {
    CPlainMap::SHooks::sm_getGridStep = [](CPlainMap* map) { return map->GetGridStep(); };
    CPlainMap::sm_viewEntireLayers = [](CPlainMap* map, const std::vector<CGeoLayer*>& layers) {
        // ViewEntireLayers takes a CGeoLayersArray, so the pointers are copied over, nulls
        // included; those are skipped there.
        CGeoLayersArray list;
        for (CGeoLayer* layer : layers) list.push_back(layer);
        map->ViewEntireLayers(&list);
    };
    return true;
}();

}  // namespace
