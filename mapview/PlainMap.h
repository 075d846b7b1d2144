// The map window's logic: its entries, view, transformers, renderer target and back buffer,
// the drawing pipeline (full, partial, scrolled, into another target), its reaction to data
// changes and its "GisFrame" XML. The widget (CPlainMapWindow) only shows the back buffer and
// forwards size, paint and timer events, so a map without a window draws the same way.
#pragma once
#include "core/frames/GisFrame.h"
#include "model/geometry/Point2D.h"
#include "model/objects/VectorObject.h"
#include "platform/ui/Commands.h"
#include "mapview/LayoutFrame.h"
#include "render/RendererMap.h"

#include <QCursor>
#include <QElapsedTimer>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <Qt>
#include <cstdint>
#include <functional>
#include <vector>

class CGeoLayer;
class CGisError;
class CGrowBuffer;
class CMapLayer;
class CMapSettings;
class CMatrix3x3;
class CVectorObjectStyleAdvanced;
struct CFramePrimitive;
class CTextPrimitive;
class CPluginInfo2;
class CPrintSettings;
class QPrinter;
class CVectorRenderer;
class CUndoInstance;
class CUndoElementEntireObject;
class CVectorObjIndex;
class CVectorTransformer;
class CVectorTransformerAdvanced;
class CVectorGeoLayer;
class CVectorMapLayer;
class CObjectPropertiesDialog;
class QPainter;
struct SVectorRendererParams;
namespace plat {
class CMenu;
}

class CPlainMap : public CGisFrame, public CRendererMap, public plat::CCmdTarget {
public:
    // A highlighted object set of one layer.
    class CTargetLayer {
    public:
        int64_t m_layerUid = -1;
        int64_t m_uidLimit = -1;
        std::vector<CVectorObjIndex*> m_entries;
        CTargetLayer() { m_entries.reserve(0x4000); }
    };

    // Node flags of one primitive: bit 0 selected, bit 1 current.
    class CPrimitivePointState {
    public:
        std::vector<int> m_points;
        int m_anchor = 0;
        int m_direction = 0;
    };

    // Node flags of the object under node editing, one state per primitive.
    class CObjectPointState {
    public:
        std::vector<CPrimitivePointState> m_primitives;

        void Rebuild(const CVectorObject* object);
        // True when the states had to change to fit the object.
        bool Match(const CVectorObject* object);
        void ClearAll() { SetBits(0, ~0); }
        // new = bits OR (NOT mask AND old), in every flags word.
        void SetBits(int bits, int mask);
        void SelectOnly(int primitive, int point);
        bool AnySelected() const;
        // Selected nodes (anchor and direction flags counted); the last one found in primitive and
        // point (-1 anchor, -2 direction point).
        int CountSelected(int* primitive, int* point) const;
        CVectorPoint* GetPoint(CVectorObject* object, int primitive, int point) const;
        int* GetFlags(int primitive, int point);
    };

    // Points digitised so far; while digitising, the last element follows the pointer.
    class CNewObjectPoints {
    public:
        std::vector<CVectorPoint> m_points;
        int m_current = -1;

        void Reset()
        {
            m_points.clear();
            m_current = -1;
        }
        void Add(const CVectorPoint& p, bool force);
        void InsertBeforeFloating(const CVectorPoint& p);
        void DropAfterCurrent();
        // True when no point is left.
        bool Undo();
        void SetFloating(double x, double y, double z, int64_t value);
        int GetCount() const { return int(m_points.size()); }
    };

    static bool PointsEqual(const CVectorPoint& a, const CVectorPoint& b)
    {
        return a.x == b.x && a.y == b.y && a.z == b.z && a.value == b.value;
    }

    enum EMode : int {
        MODE_MOVE_MAP = 1,
        MODE_MANAGE_OBJECTS = 2,
        MODE_MANAGE_POINTS = 3,
        MODE_CREATE_OBJECT = 4,
        MODE_MEASURE = 5,
        MODE_PLUGIN_POINTS = 6,
        MODE_SELECT_BY_POLYGON = 7,
        MODE_MOVE_FRAME_VIEW = 8,
    };

    CPlainMap(CGisMain* gis, CMapSettings* settings, const QString& name);
    ~CPlainMap() override;
    CPlainMap(const CPlainMap&) = delete;
    CPlainMap& operator=(const CPlainMap&) = delete;
    // Creation by class name: settings copied from the engine's defaults, no name.
    static CPlainMap* CreateObject(CGisMain* gis);

    QString GetRuntimeClassName() const override { return QStringLiteral("CPlainMap"); }

    // ---- Settings, name, view ---------------------------------------------------------------
    void ApplySettings(CMapSettings* settings, bool redraw);
    CMapSettings* GetMapSettings() const override { return m_mapSettings; }
    void SetName(const QString& name) override;
    // Fits a map rectangle into the window with a 10% margin on every side.
    void SetViewPositionTo(C2DPoint corner1, C2DPoint corner2);
    CVectorTransformer* GetTransformerForLayer(CGeoLayer* layer);
    CVectorTransformer* GetAdditionalTransformerForLayer(CGeoLayer* layer);
    void InitTransformerDisplacement(CVectorTransformer* transformer, bool plainOnly);
    CVectorTransformer* GetBaseTransformer() const { return m_baseTransformer; }
    double GetDisplayedScale() const { return m_displayedScale; }
    // The scale denominator of the current view.
    double GetScaleDenominator() const;

    // ---- Target and back buffer ----------------------------------------------------------------
    CGisError* SetTargetSize(int width, int height, bool keepContent);
    int GetTargetWidth() const;
    int GetTargetHeight() const;
    const QImage& GetBackBuffer() const { return m_backBuffer; }
    // Copies the back buffer (the rectangle, or all of it) to the painter at the same place.
    void DrawToDC(QPainter* painter, const RECT* rect) const;
    // Copies the whole back buffer to the window.
    void Redraw();
    // Copies the renderer target into the back buffer (the rectangle or all) and draws the
    // overlays over it.
    virtual void DrawSelection(const RECT* rect);

    // ---- Entries -----------------------------------------------------------------------------
    void AddLayer(CMapLayer* entry, bool redraw);
    CMapLayer* GetLayer(int index) const;
    int GetLayersCount() const { return int(m_layers.size()); }
    // The entry list in drawing order, for the layer tree's reordering and removal.
    std::vector<CMapLayer*>& GetLayersList() { return m_layers; }
    // -1 when the map does not list the entry.
    int GetLayerIndex(const CMapLayer* entry) const
    {
        for (size_t i = 0; i < m_layers.size(); ++i)
            if (m_layers[i] == entry) return int(i);
        return -1;
    }
    std::vector<CTargetLayer>& GetTargetLayers() { return m_targetLayers; }
    void SetTargetLayer(int64_t uid) { m_targetLayerUid = uid; }
    int64_t GetTargetLayer() const { return m_targetLayerUid; }
    CVectorObject& GetClipRegion() { return m_clipRegion; }

    // ---- Layer pass: each data layer once, through the first qualifying entry ------------------
    struct SLayerLoopingParams {
        bool m_visibleOnly = false;     // shown and visible in the last drawing
        bool m_selectableOnly = false;  // Selectable
        bool m_skipReadOnly = false;    // not ReadOnly
    };
    void LayerLoopingInit();
    CVectorMapLayer* LayerLoopingNext(SLayerLoopingParams* params);

    // ---- Hit testing -------------------------------------------------------------------------
    // One hit: the data layer and the object's index entry.
    class COFSPElement {
    public:
        CVectorGeoLayer* m_layer = nullptr;
        CVectorObjIndex* m_entry = nullptr;
    };
    // The objects under a window point, entries in list order (the topmost layer's hits last).
    CGisError* GetObjectsFromScreenPoint(C2DPoint* windowPoint, std::vector<COFSPElement>* hits);
    // The flags word of the node-editing object's node under a window point, or null.
    int* GetOPMPointFlagForPoint(C2DPoint* windowPoint, int* primitive, int* point);
    // The object under node editing (loaded when needed) or null; null forgets it.
    void SetOPMObject(CVectorObject* object);
    CVectorObject* GetOPMObject();

    // ---- Overlays (the selection pass over the back buffer) -----------------------------------
    // The overlay pass: selected objects, selection box and handles, rubber rectangle.
    static void DrawOverlays(CPlainMap* map, QPainter* painter, const RECT* rect);
    void DrawSelectedObject(QPainter* painter, CVectorObject* object, CVectorTransformer* transformer,
                            SVectorRendererParams* params = nullptr);
    // One node mark: bit 0 a filled square, else a frame; bit 1 (state 0) the current-node frame.
    void DrawOPMPoint(QPainter* painter, int x, int y, int flags);
    // Where the last measure label was drawn (with its margin).
    QRect GetMeasureLabelRect() const { return m_measureLabelRect; }
    // The handle rectangle of the selection box, column and row each -1, 0 or 1.
    RECT GetSelectionControlRect(int column, int row) const;
    int GetSelectedCount() const { return m_selectedCount; }
    int GetSelectedEditableCount() const { return m_selectedEditableCount; }
    int64_t GetFirstSelectedLayerUid() const { return m_firstSelectedLayerUid; }
    int64_t GetFirstSelectedObjectUid() const { return m_firstSelectedObjectUid; }
    bool GetSelectionBox(double& left, double& top, double& right, double& bottom) const
    {
        left = m_selLeft, top = m_selTop, right = m_selRight, bottom = m_selBottom;
        return m_selectionBoxValid;
    }
    int64_t GetNodeEditLayerUid() const { return m_nodeEditLayerUid; }
    int64_t GetNodeEditObjectUid() const { return m_nodeEditObjectUid; }

    // ---- Pointer input ---------------------------------------------------------------------
    // Button and modifier state come with each call (as Qt delivers them).
    virtual void OnMouseMove(int x, int y, Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers);
    virtual void OnLButtonDown(int x, int y, Qt::KeyboardModifiers modifiers);
    virtual void OnLButtonUp(int x, int y, Qt::KeyboardModifiers modifiers);
    // One wheel step of delta (120 a notch) about the window point.
    void OnMouseWheel(int x, int y, int delta, Qt::KeyboardModifiers modifiers);
    // The hold time: a press on a selection becomes a drag after DelayBeforeBeginMoving ms.
    void ProcessUITimeouts();
    bool IsLeftButtonHeld() const { return m_leftDown; }
    // The map clock: tests stop it and move it on by hand.
    void UseManualClock(uint32_t start)
    {
        m_manualClock = true;
        m_manualTicks = start;
    }
    void AdvanceClock(uint32_t ms) { m_manualTicks += ms; }
    uint32_t GetClockMs() const { return TickMs(); }

    // ---- Pointer machine of every mode: other buttons, keys, context menu, auto-scroll ----------
    // Moves with autoScrollStep false come from the auto-scroll step itself (no nested step).
    void OnMouseMove(int x, int y, Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers, bool autoScrollStep);
    void OnLButtonDblClk(int x, int y, Qt::KeyboardModifiers modifiers);
    void OnMButtonDown(int x, int y);
    void OnMButtonUp(int x, int y);
    void OnMButtonDblClk(int x, int y);
    // button 1: the first extra button (Qt::BackButton), 2: the second (Qt::ForwardButton).
    void OnXButtonDown(int button, int x, int y, Qt::KeyboardModifiers modifiers);
    void OnRButtonDown(int x, int y, Qt::KeyboardModifiers modifiers);
    // vk: Windows virtual key; extended: the key's extended-key bit.
    virtual void OnKeyDown(uint32_t vk, bool extended, bool autoRepeat, Qt::KeyboardModifiers modifiers);
    void OnKeyUp(uint32_t vk, Qt::KeyboardModifiers modifiers);
    // Replays the last pointer move so that snapping, rubber bands and the cursor follow.
    void ReplayMouseMove();
    // Cursor resource id for the present mode and state (10106 pan, 10190 digitising, 11452 node,
    // 11453 segment, 10145 copy); 0 for the system arrow.
    unsigned GetCurrentCursorId() const;
    virtual QCursor GetCurrentCursor() const;
    // A cursor of the resource module (0: the arrow), or the nearest system shape without it.
    static QCursor CursorById(unsigned id);
    // Captures the pointer while the left button is held or the middle button pans.
    void ProcessMouseCapture();
    // MinimalSpeed + (MaximalSpeed - MinimalSpeed) x min(1, distance / ZoneSize).
    double CalculateAutoScrollSpeed(double distance) const;
    // The auto-scroll part of the 15 ms timer.
    void AutoScrollStep();
    // Point picking for a plug-in: kind 1 one click, 2 and 5 two points, 3 polygon, 4 polyline.
    void PluginObtainPoints(CPluginInfo2* plugin, int kind, const QString& caption, CVectorGeoLayer* layer);
    int GetPluginPointKind() const { return m_pluginPointKind; }
    const QString& GetPluginPointCaption() const { return m_pluginPointCaption; }
    int GetPreviousMode() const { return m_previousMode; }
    // Preview maps of other windows are not interactive: no handles, no object drags, and
    // double clicks, Delete, Backspace, the shortcut table and the context menu do nothing.
    bool IsInteractive() const { return m_interactive; }
    void SetInteractive(bool interactive) { m_interactive = interactive; }
    bool IsMiddlePanning() const { return m_middlePan; }
    bool IsContextMenuOpen() const { return m_contextMenuOpen; }
    // Menu 10110 as the right button shows it at the window point (false when it is missing).
    bool BuildContextMenu(plat::CMenu& menu);
    // Tracks a context menu at the screen point; returns the chosen command (0 none). Tests
    // replace it to choose without a modal loop.
    static UINT (*sm_trackContextMenu)(CPlainMap* map, plat::CMenu* menu, QPoint screenPoint);
    // The view fitted to the layers (the middle-button double click); unset: nothing.
    static void (*sm_viewEntireLayers)(CPlainMap* map, const std::vector<CGeoLayer*>& layers);

    // ---- Editing operations that gestures end in (snapping, nodes, objects, creation) ----------
    struct SSnapToLineParams {
        C2DPoint m_point;                                    // screen
        C2DPoint m_out;                                      // screen
        std::vector<CVectorObject::CSnapPoint>* m_list = nullptr;  // every segment hit
        bool m_exact = false;
        bool m_skipReadOnly = false;
        bool m_updateMarker = false;
    };
    // Snapping (MapSnap.cpp). SnapToMap: true when out was put onto a vertex or a grid node.
    virtual bool SnapToMap(const C2DPoint* point, C2DPoint* out, bool updateMarker,
                           std::vector<CVectorObject::CSnapPoint>* list, bool exact, bool skipReadOnly);
    virtual bool SnapToLine(SSnapToLineParams& params);
    bool GetSnapPoint(C2DPoint* point, C2DPoint* out) { return SnapToMap(point, out, false, nullptr, false, false); }
    // Both change the drag point.
    virtual void AdjustDstPointStrictTo45Degrees(C2DPoint base, double baseAngle);
    virtual bool AdjustDstPointSoNewPointWillBeOnTheLine();
    // Digitising with Ctrl: drops the points a trace added, then tries a trace to the pointer.
    virtual void DropTracedPoints();
    virtual bool TryTracing(bool longerWay);
    // Objects (MapObjects.cpp).
    virtual CGisError* SelectByRect(bool toggle);
    virtual CGisError* SelectByPoly(bool toggle);
    virtual CGisError* DisplaceSelectedObjects();
    virtual CGisError* DeleteSelectedObjects();
    virtual void OnObjectStyle();
    virtual void OnFrameProperties();
    // Double click on a single selected text object: true when it was one.
    virtual bool EditSelectedText();
    // Creation (MapCreate.cpp).
    virtual void EndObjectCreating(int dropCount);
    virtual void SetCreateNewObjectMode(int kind);
    // Node editing in mode 3 (MapNodes.cpp): hover on every move in state 0, the press, the
    // rectangle release of state 1, the release of states 11 and 12, the Ctrl slide of state 11
    // and the double click.
    virtual void NodeHover(Qt::KeyboardModifiers modifiers);
    virtual void NodePress(Qt::KeyboardModifiers modifiers);
    virtual void NodeRectangleSelection(bool toggle);
    virtual void MoveSelectedNodes();
    virtual void InsertHoveredNode();
    virtual void SlideSelectedNodes();
    virtual void EditSelectedNodeCoordinates();
    virtual void DeleteSelectedPoints();
    virtual void DeleteAllPointsAtSelectedLocations();
    virtual void OnContinueDigitizingExistingObject();
    // Snap marker: kind 0 none, 1 vertex, 2 line; screen position. Drawn with the overlays.
    int m_snapMarkerKind = 0;
    C2DPoint m_snapMarker;

    // The single selected object of the map's shown vector layers (all, or the non-read-only
    // ones), loaded with the parts, with its layer's transformer; null unless exactly one.
    CVectorObject* GetSingleSelectedObject(int parts, CVectorTransformer** transformer);
    CVectorObject* GetSingleSelectedNonROObject(int parts, CVectorTransformer** transformer);
    void ProcessOPMPointRectangleSelection(const CVectorPoint* min, const CVectorPoint* max, const CVectorPoint* point,
                                           bool toggle, int& flags);
    // Moves every vertex at the point's location (this one too) by the displacement.
    void ProcessAllOtherPointsAtThisLocation(CVectorPoint point, CVectorObjIndex* entry, CVectorGeoLayer* layer,
                                             CMatrix3x3* displacement, CVectorTransformer* transformer,
                                             CUndoInstance* undo);
    // Inserts the point into every other line that passes exactly through it.
    void AddPointsToOtherLinesAtThisLocation(C2DPoint& screenPoint, CUndoInstance* undo);
    // Coincident vertices of one object that DeleteAllPointsAtSelectedLocations removes.
    struct SDPPoint {
        int m_primitive = 0;
        int m_point = 0;
    };
    struct SDPObject {
        CVectorGeoLayer* m_layer = nullptr;
        CVectorObjIndex* m_entry = nullptr;
        int m_cursor = 0;
        std::vector<SDPPoint> m_points;  // ascending (primitive, point)
    };

    // The dialogs the editing asks; each answers true for OK. Unset, a dialog answers Cancel.
    struct SEditDialogs {
        // Width and height of a clicked rectangle (millimetres in a layout).
        static std::function<bool(CPlainMap* map, double& width, double& height)> sm_rectangleSize;
        // The text of a new or edited text: the primitive (anchor, direction, style, lines) is
        // edited in place; height is the text height in map units (millimetres in a layout),
        // preset when presetHeight, and angle the angle in degrees, preset when presetAngle.
        struct STextRequest {
            CTextPrimitive* m_text = nullptr;
            CVectorTransformer* m_transformer = nullptr;
            bool m_layout = false;
            bool m_presetHeight = false;
            bool m_presetAngle = false;
            double m_height = 0;
            double m_angle = 0;
        };
        static std::function<bool(CPlainMap* map, STextRequest& request)> sm_textEdit;
        // The combined style of the selection; layer is the single layer taking part, or null.
        static std::function<bool(CPlainMap* map, CVectorObjectStyleAdvanced& style, CVectorGeoLayer* layer)>
            sm_objectStyle;
        // The frame of a layout polygon: frame the current frame part (null none); on OK
        // frameOn tells whether the polygon keeps a frame and out holds it.
        static std::function<bool(CPlainMap* map, CVectorObjIndex* entry, const CFramePrimitive* frame, bool& frameOn,
                                  CFramePrimitive& out)>
            sm_editFrame;
        // A node's coordinates in the layer's system (x, y, z, value).
        static std::function<bool(CPlainMap* map, CVectorGeoLayer* layer, CVectorPoint& point)> sm_pointCoordinates;
    };

    // Node-editing and creation state.
    int m_lastClickedPrimitive = -1;
    int m_lastClickedPoint = -1;
    int m_hoverNodePrimitive = -1;
    int m_hoverNodePoint = -1;
    int m_hoverInsertBefore = -1;  // hovered segment: m_hoverPrimitive, A m_hoverPointBefore, B m_hoverPointAfter
    int64_t m_editedObjectUid = -1;
    int m_editedPrimitive = -1;
    int m_editedPart = 0;
    int m_modeBeforeContinuation = 0;
    double m_directionLength = 40.0;
    // A continuation left without EndObjectCreating (its last point removed, another mode):
    // the edited object is forgotten, so that the next digitising makes a new object; with
    // restoreMode the mode saved when it began comes back.
    void EndContinuation(bool restoreMode);
    // The kind the next digitising in mode 4 makes (SetCreateNewObjectMode also enters the mode).
    void SetNewObjectKind(int kind) { m_newObjectKind = kind; }

protected:
    bool BuildNewObjectPrimitive(CVectorObject* object, CVectorTransformer* transformer, int count);
    void InsertDigitisedPointsIntoLines(CVectorTransformer* transformer, int count, CUndoInstance* undo);
    // The whole-object undo element of the object in the step, made with the object as it is
    // now when there is none; null while the step does not record.
    CUndoElementEntireObject* FindOrAddEntireElement(CUndoInstance* undo, CVectorObject* object);
    // Rebuilds the object's primitives without the vertices whose flag has bit 0; the object is
    // deleted when nothing remains. Records into the undo step.
    void RemoveFlaggedPoints(CVectorObject* object, const std::vector<std::vector<int>>& flags, CUndoInstance* undo);
    // Candidate entries of the searches, kept from one pointer move to the next.
    std::vector<CVectorObjIndex*> m_searchScratch;

public:

    // ---- Commands ----------------------------------------------------------------------------
    // The map's command table: the row groups below, each filled by its own part.
    const plat::CommandTable* GetCommandTable() const override { return MapCommandTable(); }
    static const plat::CommandTable* MapCommandTable();
    static void AddStatusCommands(plat::CommandTable& table);
    static void AddMapCommands(plat::CommandTable& table);
    static void AddLayoutCommands(plat::CommandTable& table);

    // ---- Status panes and scale entry (MapStatus.cpp) ------------------------------------------
    // The panes of the main frame's status bar: X 40168, Y 40169, scale 40170, mode 40167.
    void OnMapXStatusUpdateUI(plat::CCmdUI* ui);
    void OnMapYStatusUpdateUI(plat::CCmdUI* ui);
    void OnMapScaleStatusUpdateUI(plat::CCmdUI* ui);
    void OnMapModeStatusUpdateUI(plat::CCmdUI* ui);
    QString DescribeCurrentMode();
    // Command 40170: the scale menu at the scale pane of the main window's status bar.
    void OnStatusBarScaleClick();
    // A command of the scale menu: a value id, 32767 asks for one. False when the view stayed.
    bool ApplyScaleCommand(UINT command);
    // A typed value (denominator for a map, per cent for a layout); not finite or not above 0
    // is refused. False when the view stayed.
    bool ApplyTypedScale(const QString& text);
    // Zooms to the scale denominator about the window centre.
    void SetScaleDenominatorAboutCentre(double denominator);
    // Makes CRectangleSize and CPointCoordinates answer the editing dialogs' hooks (SEditDialogs).
    static void InstallCoordinateDialogs();

    // ---- Map commands ------------------------------------------------------------------------
    // Tool modes, snapping and settings switches.
    void OnMSnapToNone();
    void OnMSnapToPoints();
    void OnMSnapToLines();
    void OnMSnapToNoneUpdateUI(plat::CCmdUI* ui);
    void OnMSnapToPointsUpdateUI(plat::CCmdUI* ui);
    void OnMSnapToLinesUpdateUI(plat::CCmdUI* ui);
    void OnMAutoScroll();
    void OnMAutoScrollUpdateUI(plat::CCmdUI* ui);
    void OnMMoveMap();
    void OnMManageObjects();
    void OnMManagePoints();
    void OnMMeasure();
    void OnMSelectingObjects();
    void OnMMoveFrameView();
    void OnMMoveMapUpdateUI(plat::CCmdUI* ui);
    void OnMManageObjectsUpdateUI(plat::CCmdUI* ui);
    void OnMManagePointsUpdateUI(plat::CCmdUI* ui);
    void OnMMeasureUpdateUI(plat::CCmdUI* ui);
    void OnMSelectingObjectsUpdateUI(plat::CCmdUI* ui);
    void OnMMoveFrameViewUpdateUI(plat::CCmdUI* ui);
    // Modes 3, 5 and 7: picking for a plug-in ends, the mode's own state starts afresh.
    void EnterToolMode(int mode);
    void OnMNewPoint();
    void OnMNewPoly();
    void OnMNewPolyline();
    void OnMNewRectangle();
    void OnMNewEllipse();
    void OnMNewText();
    void OnMNewPointUpdateUI(plat::CCmdUI* ui);
    void OnMNewPolyUpdateUI(plat::CCmdUI* ui);
    void OnMNewPolylineUpdateUI(plat::CCmdUI* ui);
    void OnMNewRectangleUpdateUI(plat::CCmdUI* ui);
    void OnMNewEllipseUpdateUI(plat::CCmdUI* ui);
    void OnMNewTextUpdateUI(plat::CCmdUI* ui);
    // Enabled with a usable target layer; checked while mode 4 digitises that kind.
    void EnableIfHaveTargetCheckIfCreatingThisObject(plat::CCmdUI* ui, int kind);
    void OnMMoveAll();
    void OnMMoveAllUpdateUI(plat::CCmdUI* ui);
    void OnMAllowTextHeight();
    void OnMAllowTextAngle();
    void OnMAllowTextHeightUpdateUI(plat::CCmdUI* ui);
    void OnMAllowTextAngleUpdateUI(plat::CCmdUI* ui);
    void OnMViewGrid();
    void OnMViewGridUpdateUI(plat::CCmdUI* ui);
    void OnShowLayoutNodes();
    void OnShowLayoutNodesUpdateUI(plat::CCmdUI* ui);
    void OnShowLayoutPageNumbers();
    void OnShowLayoutPageNumbersUpdateUI(plat::CCmdUI* ui);
    // Selection, view and settings.
    void OnMSelectAll();
    void OnSelectAllUpdateUI(plat::CCmdUI* ui);
    void OnMViewEntire();
    void OnMViewEntireUpdateUI(plat::CCmdUI* ui);
    void OnMFindSelection();
    void OnMFindSelectionUpdateUI(plat::CCmdUI* ui);
    void OnSettings();
    void OnUpdateUIEnableIfHaveSelection(plat::CCmdUI* ui);
    void OnEnableIfHasSelectedObjects(plat::CCmdUI* ui) { OnUpdateUIEnableIfHaveSelection(ui); }
    void OnEnableNotInLayoutUpdateUI(plat::CCmdUI* ui);
    void OnMCloneUpdateUI(plat::CCmdUI* ui);
    void OnDelNodesUpdateUI(plat::CCmdUI* ui);
    void OnFramePropertiesEnable(plat::CCmdUI* ui);
    void OnDeleteSelectedObjects();
    void OnDeleteSelectedPoints();
    // Object operations over the selection and the target set.
    void OnObjectsCombineNew();
    void OnObjectsEraseOverlay();
    void OnObjectsEraseOutside();
    void OnObjectsCombineUpdateUI(plat::CCmdUI* ui);
    void OnObjectsEraseOverlayUpdateUI(plat::CCmdUI* ui);
    void OnObjectsCreateBuffer();
    void OnMCheckGeometry();
    void OnObjectsDivideThePolyline();
    void OnObjectsDisaggregate();
    void OnObjectsSplitPolylineAtNode();
    void OnObjectsSplitPolylineAtNodeUI(plat::CCmdUI* ui);
    // 1 polylines to polygons, 2 polygons to polylines, 3 reversed points, 4 orthogonalized.
    void ObjectsSimpleOperation(int code);
    void OnObjectsConvertToPolygon();
    void OnObjectsConvertToPolyline();
    void OnObjectsReversePoints();
    void OnObjectsOrtho();
    // Properties of the selected objects (40166): the dialog over every selected object, its
    // edits applied in one undo step. show answers for the dialog (unset: shown modally).
    void OnSelObjsProperties();
    void RunSelObjsProperties(const std::function<intptr_t(CObjectPropertiesDialog&)>& show);
    // Layers, target, clipboard and clip region.
    void OnMAddLayer();
    void OnMAddLayerUpdateUI(plat::CCmdUI* ui);
    void OnMCreateThematicLayer();
    void OnCreateTempLayer();
    void OnCopy();
    void OnCut();
    void OnPaste();
    void OnPasteUpdateUI(plat::CCmdUI* ui);
    void OnPasteByLayers();
    void OnPasteByLayersUpdateUI(plat::CCmdUI* ui);
    void OnSetTarget();
    void OnClearTarget();
    void OnClearTargetUpdateUI(plat::CCmdUI* ui);
    void OnClearSelection();
    void OnSetClipRegion();
    void OnSetClipRegionUpdateUI(plat::CCmdUI* ui);
    void OnResetClipRegion();
    void OnResetClipRegionUpdateUI(plat::CCmdUI* ui);

    // Accessors under the names other parts call them by.
    CVectorTransformer* GetTransformerBase() const { return m_baseTransformer; }
    int GetLayerCount() const { return int(m_layers.size()); }
    std::vector<CMapLayer*>& GetLayers() { return m_layers; }
    CObjectPointState& GetOPMObjectPointsState() { return m_objectPointState; }
    // Fits the view to the data layers (their bounds in map coordinates, 5% margins).
    void ViewEntireLayers(CGeoLayersArray* layers);
    // The grid spacing in map units for the current zoom; 0 when there is no finite step above 0.
    double GetGridStep() const;
    // The target layer while it names an open vector or query layer, else null (UID kept).
    CVectorGeoLayer* GetTargetGeoLayer() const;
    int64_t GetTargetLayerUID() const { return m_targetLayerUid; }
    void SetTargetLayer(CVectorGeoLayer* layer);
    // Forgets the target layer unless an entry shows it editable.
    void CheckTarget();
    bool CanCloseNow() override;
    // Where Add layer inserts a raster entry: before the first entry that is not a top-level
    // raster entry, else at the end.
    int GetRasterInsertPosition() const;
    // Makes the entry of a raster layer for Add layer; unset, raster layers are not added.
    static inline CMapLayer* (*sm_createRasterEntry)(CGeoLayer* layer) = nullptr;
    // The map-layer properties dialog that a new thematic entry opens in (true on OK); tests
    // replace it.
    static bool (*sm_mapLayersProperties)(QWidget* parent, const std::vector<CMapLayer*>& entries);
    // The live objects of one layout layer copied under new UIDs into another; the style
    // catalog with them. Stops at the first failure.
    void CopyLayoutObjects(CVectorGeoLayer* from, CVectorGeoLayer* to);
    // Whether the engine's clipboard format is on the clipboard; cached until the clipboard changes.
    bool IsEngineClipboardFormatPresent() const;
    // WM_COMMAND at the map window (its keys and menus): the routing of the window that holds
    // the map (the map's own table without one), unless the command's update rule disables it.
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

    // ---- Layouts: creation, rotated copy, page, object order, printing, image export ---------
    void OnMCreateLayout();
    void OnLayoutCreateCopyRot();
    void OnLayoutProperties();
    void OnMoveObjectsTop() { MoveObjects(false); }
    void OnMoveObjectsBottom() { MoveObjects(true); }
    // Selected objects of the layout layer to the highest UIDs (top) or the lowest (bottom).
    void MoveObjects(bool bottom);
    void OnFilePrint();
    void OnExport();
    void OnLayoutOnlyUpdateUI(plat::CCmdUI* ui);
    void OnMoveObjectsUpdateUI(plat::CCmdUI* ui);
    void OnMCreateLayoutUpdateUI(plat::CCmdUI* ui);
    // The printable area of the print settings' printer, truncated to 0.1 mm.
    static C2DPoint PrinterWorkArea(const CPrintSettings& print);
    // In a layout with "UsePrinterPaperSize": "WorkArea" from the printer when one answers.
    bool ApplyPrinterPaperSize();
    // Prints the layout page by page on the printer (the print settings' page ranges apply);
    // false when a page could not be started.
    bool PrintLayout(QPrinter* printer);
    // One printer page in tiles of the renderer's target: origin in page metres, the page's
    // offset and the whole layout in printer pixels, page the printable size.
    bool PrintPage(QPainter* printer, CVectorRenderer* renderer, C2DPoint origin, double pixelsPerMetre,
                   QPoint pageOffset, QPoint total, QSize page);
    struct SLayoutExport {
        QString m_path;
        int m_format = 0;  // 0 BMP, 1 JPEG
        int m_width = 0;
        int m_height = 0;
        int m_dpi = 96;
        int m_quality = 95;
        bool m_bound = false;  // georeference through m_frame
        SLayoutFrameInfo m_frame;
    };
    // The page as one image (and its world file); nothing of the target changes unless it all
    // succeeded. The error is not displayed.
    CGisError* ExportLayout(const SLayoutExport& params);
    struct SLayoutHooks {
        // The JPEG encoder (empty: LibJPEGTurbo/64/cjpeg of the program folder).
        static QString sm_encoderPath;
    };

    // The map window's input parts in the engine's hooks (plug-in point picking, input
    // time-outs); the program installs them at start-up, each map makes sure of them too.
    static void InstallInputHooks();

    // ---- Modes -------------------------------------------------------------------------------
    bool SetMode(int mode);
    int GetMode() const { return m_mode; }
    int GetDragState() const { return m_dragState; }
    int GetNewObjectKind() const { return m_newObjectKind; }
    CNewObjectPoints& GetNewObjectPoints() { return m_newObjectPoints; }
    // The plug-in waiting for points in mode 6 (null none).
    void SetPluginPointRequest(CPluginInfo2* plugin);
    CPluginInfo2* GetPluginPointRequest() const { return m_pluginPointRequest; }
    // The waiting plug-in while it is still loaded, else null.
    CPluginInfo2* GetLivePluginPointRequest();

    // ---- Drawing -----------------------------------------------------------------------------
    virtual CGisError* InternalDraw(const RECT* rect, bool refreshOverlay);
    // A raster entry drawn into the renderer's target through its reader.
    void DrawRasterEntry(CMapLayer* entry, CVectorRenderer* renderer);
    void FullRedraw() override;
    CGisError* MoveAndRedrawMap(int dx, int dy);
    void DrawIntoTarget(const RECT& rect, CVectorRenderer* target, double x, double y, double zoom,
                        double realScale) override;
    // Microseconds the last drawing took.
    double GetLastDrawTime() const { return m_lastDrawTime; }
    // The largest partial-redraw answer of the plug-ins (0 scroll, 1 no scroll, 2 full).
    int GetPartialRedrawAnswer();

    // ---- Frame base and renderer map ---------------------------------------------------------
    CGisMain* GetGisMain() const override { return m_gisMain; }
    double GetZoom() const override { return m_viewScale; }
    double GetRealScale() const override { return m_realScale; }
    double GetLineWidthCoeff() const override;
    bool CanDrawFramesNow() const override;
    CGisFrame* GetFrame() const override { return const_cast<CPlainMap*>(this); }
    void AddFrameDependency(CGisFrame* other) override { CGisFrame::AddFrameDependency(other); }
    void RemoveFrameDependency(CGisFrame* other) override { CGisFrame::RemoveFrameDependency(other); }
    CGisFrame* CloneThisFrame() override;
    bool CreateFrameWindow(QWidget* parent) override;
    void InternalUpdateData() override;
    void OnLayersClosing(CGeoLayersArray* layers) override;
    void OnLayersReverting(CGeoLayersArray* layers) override;
    void GetGeoLayers(CGeoLayersArray* layers) override;
    _tagXMLNode* ExportToXML(SGisFrameXMLParams* params) override;
    bool ImportFromXML(_tagXMLNode* element, SGisFrameXMLParams* params) override;
    void AdjustFrameRefGuids(SGisFrameXMLParams* params) override;

    // ---- Clip-region block of the frame XML --------------------------------------------------
    // {total length, N, N records of (n, m, n part sizes, m points x y)}, little-endian.
    static QByteArray EncodeClipRegion(const CVectorObject& region);
    // False (region left empty) unless the first int32 equals the length and every record lies
    // inside the block; bytes after the N-th record are ignored.
    static bool DecodeClipRegion(const char* data, qsizetype length, CVectorObject& region);

    // ---- Window events (the widget calls them) -----------------------------------------------
    void OnSize(int cx, int cy);
    void OnPaint(QPainter* painter, const RECT& rect);
    virtual void OnTimer();
    void OnKillFocus() { m_keyState = 0; }
    bool IsResizing() const { return m_resizing; }
    bool IsDrawing() const { return m_drawDepth > 0; }
    void SetOverlayDirty() { m_overlayDirty = true; }

    // Hooks of the tool parts: input time-outs, the overlays over the back buffer, the grid step
    // of the map commands. Unset: nothing happens (no grid).
    struct SHooks {
        static void (*sm_processUITimeouts)(CPlainMap* map);
        static void (*sm_drawOverlays)(CPlainMap* map, QPainter* painter, const RECT* rect);
        static double (*sm_getGridStep)(CPlainMap* map);
    };

    // Auto-scroll state the input parts drive.
    double m_autoScrollSpeedX = 0;
    double m_autoScrollSpeedY = 0;
    uint32_t m_autoScrollTick = 0;
    int m_mouseX = 0;
    int m_mouseY = 0;
    C2DPoint m_pressPoint;
    C2DPoint m_dragPoint;
    C2DPoint m_currentPoint;
    C2DPoint m_centerPoint;
    int m_dragState = 0;

protected:
    CPlainMap();
    void Init(CMapSettings* settings);
    double CalcDisplayedScale(double zoom, double viewY, int targetHeight) const;
    void PluginDrawStage(const RECT& rect, int stage, void* target);
    void DrawTargetSet(const RECT& clip);
    bool IsLayout() const;
    void CloseLayoutWindowLater();

    // Milliseconds since construction (steady clock).
    uint32_t TickMs() const { return m_manualClock ? m_manualTicks : uint32_t(m_clock.elapsed()); }

    QElapsedTimer m_clock;
    double m_lastDrawTime = 0;
    double m_displayedScale = 1.0;
    std::vector<CMapLayer*> m_layers;  // owned
    CMapSettings* m_mapSettings = nullptr;  // the frame settings
    CGrowBuffer* m_points = nullptr;
    CGrowBuffer* m_parts = nullptr;
    CVectorTransformer* m_baseTransformer = nullptr;
    CVectorTransformerAdvanced* m_reprojectTransformer = nullptr;
    CVectorTransformer* m_additionalTransformer = nullptr;
    CVectorTransformerAdvanced* m_additionalReprojectTransformer = nullptr;
    QImage m_backBuffer;
    std::vector<CTargetLayer> m_targetLayers;
    CVectorObject m_clipRegion;
    CObjectPointState m_objectPointState;
    int64_t m_nodeEditLayerUid = -1;
    int64_t m_nodeEditObjectUid = -1;
    CNewObjectPoints m_newObjectPoints;
    int m_mode = MODE_MANAGE_OBJECTS;
    int m_newObjectKind = 2;
    bool m_overlayDirty = false;
    bool m_resizing = false;
    bool m_paintPending = false;
    uint16_t m_keyState = 0;
    int64_t m_targetLayerUid = -1;
    CPluginInfo2* m_pluginPointRequest = nullptr;
    CUndoInstance* m_pendingUndo = nullptr;
    int m_creationAnchor1 = -1;
    int m_creationAnchor2 = 0;
    QString m_statusText1;
    QString m_statusText2;
    QStringList m_statusList1;
    QStringList m_statusList2;
    int m_drawDepth = 0;
    bool m_timerBusy = false;
    int64_t m_loopStamp = 0;
    int m_loopIndex = 0;
    int m_hoverPrimitive = -1;
    int m_hoverPointBefore = -1;
    int m_hoverPointAfter = -1;
    int m_selectedCount = 0;
    int m_selectedEditableCount = 0;
    int64_t m_firstSelectedLayerUid = -1;
    int64_t m_firstSelectedObjectUid = -1;
    bool m_selectionBoxValid = false;
    double m_selLeft = 0, m_selTop = 0, m_selRight = 0, m_selBottom = 0;
    bool m_manualClock = false;
    uint32_t m_manualTicks = 0;
    bool m_leftDown = false;
    int m_panRefX = 0;
    int m_panRefY = 0;
    uint32_t m_pressTime = 0;
    int m_hitCycle = -1;
    Qt::KeyboardModifiers m_modifiers;
    bool m_presentPending = false;
    bool m_suppressPresent = false;

    // Pointer machine: modes 3-8, other buttons, the plug-in request and the frame-view drag.
    void PressDigitize();
    void MoveDigitize();
    void EndDigitizing();
    bool AnswerPluginPoints(const CVectorPoint* points, int count);
    void ReturnFromPluginMode();
    CVectorGeoLayer* GetDigitizingLayer();
    CVectorGeoLayer* GetPluginPointLayer();
    CVectorTransformer* GetDigitizingTransformer();
    CVectorPoint WindowToLayer(CVectorGeoLayer* layer, const C2DPoint& p);
    void PressFrameView();
    void MoveFrameView();
    void ReleaseFrameView();
    void RemoveLastDigitizedPoint();
    void PresentOverlays();
    void ShowContextMenu(int x, int y);
    void ComputeAutoScrollSpeeds(int x, int y);
    void DrawNodes(QPainter* painter, const RECT& work);
    void DrawRubberBands(QPainter* painter);
    void DrawMeasureLabel(QPainter* painter);
    QRect m_measureLabelRect;
    Qt::MouseButtons m_lastButtons;
    // The vertices under the pointer while digitising with Ctrl (tracing takes them from here).
    std::vector<CVectorObject::CSnapPoint> m_pointerSnapList;
    int m_previousMode = MODE_MANAGE_OBJECTS;
    bool m_middlePan = false;
    bool m_contextMenuOpen = false;
    bool m_interactive = true;
    double m_defaultTextHeight = 20;
    uint64_t m_pluginPointArrayVersion = 0;  // with the creation tick: the plug-in is still loaded
    uint32_t m_pluginPointCreationTick = 0;
    int m_pluginPointKind = 0;
    QString m_pluginPointCaption;
    int64_t m_pluginPointLayerUid = -1;
    int64_t m_frameViewLayerUid = -1;
    int64_t m_frameViewObjectUid = -1;
    int m_frameViewPrimitive = -1;
    C2DPoint m_frameViewStart;

    // Rubber-band moves with nothing else on the overlay repaint the window only along the old
    // and the new band, while target and back buffer are as the last such pass left them.
    struct SBandFrame {
        bool valid = false;
        qint64 targetKey = 0, backKey = 0;
        QRectF band;
        int snapKind = 0;
        C2DPoint snap;
    } m_bandFrame;
    bool IsBandOnlyPass() const;
    void RememberBandFrame();
    bool PresentBandEdges();
};
