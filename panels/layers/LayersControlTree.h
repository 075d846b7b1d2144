// The layers panel: every open frame as a top-level row and, under each map, the map's layer
// list as a tree of map layers and groups, with per-layer switches in hot zones of each row.
// The rows are painted whole by the panel; the tree's own selection is only the caret, the
// panel keeps its own multi-selection of layer rows of one map.
#pragma once
#include "core/frames/GisFrame.h"
#include "panels/layerprops/LayersPropertiesDialog.h"

#include "platform/ui/Menu.h"

#include <QBasicTimer>
#include <QCursor>
#include <QTreeWidget>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

class CAVOSRenderer;
class CGisMain;
class CMapLayer;
class CPlainMap;
class CVectorMapLayer;
class QPainter;

class CLayersControlTree : public QTreeWidget, public CAbstractLayersControl {
    Q_OBJECT
public:
    // Hit-test answers besides the sub-item codes.
    enum EHit : int { HIT_NONE = 0, HIT_FRAME = 101, HIT_ROW = 1000 };
    // Sub-item codes.
    enum ESub : int {
        SUB_VISIBILITY = 1,
        SUB_KIND = 2,
        SUB_VECTOR_NAME = 10,
        SUB_VECTOR_SELECTABLE = 11,
        SUB_VECTOR_READONLY = 12,
        SUB_VECTOR_TARGET = 13,
        SUB_AREA = 15,
        SUB_LINE = 16,
        SUB_POINT = 17,
        SUB_TEXT = 18,
        SUB_RASTER_NAME = 20,
        SUB_GROUP_NAME = 30,
        SUB_THEMATIC_NAME = 40,
        SUB_THEMATIC_SELECTABLE = 41,
        SUB_THEMATIC_READONLY = 42,
        SUB_THEMATIC_TARGET = 43,
    };
    enum { ROW_HEIGHT = 32 };

    // Hooks of the map commands; unset, nothing happens.
    struct SHooks {
        // A read-only or vanished layer cannot stay a map's target.
        static inline void (*sm_checkTarget)(CPlainMap* map) = nullptr;
        // The properties dialog of the selected layers (map layers of one map, top row first);
        // true on OK.
        static inline bool (*sm_layersProperties)(QWidget* parent, const std::vector<CMapLayer*>& layers) =
            &CLayersPropertiesDialog::Run;
        // Shows the context menu at the screen point and answers the chosen command (0: none).
        // Unset: a Qt menu built from it.
        static inline UINT (*sm_trackMenu)(QWidget* owner, const plat::CMenu& menu, QPoint screen) = nullptr;
    };
    // Source type of the panel in the plug-ins' context-menu calls.
    enum { POPUP_SOURCE = 0x70000000 };

    explicit CLayersControlTree(CGisMain* gis);
    ~CLayersControlTree() override;

    // Makes the window a child of parent with the control id as object name; lists the frames
    // the engine already has.
    bool Create(QWidget* parent, int id);

    // ---- CAbstractLayersControl -------------------------------------------------------------
    void AddFrame(CGisFrame* frame) override;
    void RemoveFrame(CGisFrame* frame) override;
    void UpdateFrame(CGisFrame* frame) override;
    void UpdateFrameName(CGisFrame* frame) override;
    void EnsureFrameIsVisible(CGisFrame* frame) override;
    void SetMDIClient(QWidget* client) override { m_mdiClient = client; }
    void Update() override;
    void OnFrameActivate(CGisFrame* frame, bool active) override;
    void OnIdle() override;

    // ---- Rows --------------------------------------------------------------------------------
    QTreeWidgetItem* FindFrameItem(const CGisFrame* frame) const;
    QTreeWidgetItem* FindLayerItem(const CMapLayer* layer) const;
    static CGisFrame* GetItemFrame(const QTreeWidgetItem* item);  // the row's own frame or its frame's
    static CMapLayer* GetItemLayer(const QTreeWidgetItem* item);  // null for frame rows
    static bool IsFrameItem(const QTreeWidgetItem* item);
    // 1 for a row directly under its frame, plus one per enclosing group.
    static int GetItemDepth(const QTreeWidgetItem* item);
    // The map of a row when it is a map (layout or not), else null.
    static CPlainMap* GetItemMap(const QTreeWidgetItem* item);
    static bool IsLayoutMap(const CGisFrame* frame);

    // ---- Hot zones ---------------------------------------------------------------------------
    // HIT_NONE, HIT_FRAME, the first sub-item code under the point, or HIT_ROW (viewport
    // coordinates).
    int MyHitTest(const QPoint& point, QTreeWidgetItem** item = nullptr) const;
    // The sub-item's rectangle in viewport coordinates (empty when the row has no such zone).
    QRect GetSubItemRect(const QTreeWidgetItem* item, int code) const;
    // The user setting of large swatches (true without UI settings).
    bool BigIcons() const;
    // The style preview renderer of the large swatches, made on first use.
    CAVOSRenderer* PreviewRenderer();
    // The four swatches of a vector row whose style row is shown.
    void DrawSwatches(QPainter* painter, QTreeWidgetItem* item, const CVectorMapLayer* layer, const QColor& background);

    // ---- Images of the rows ------------------------------------------------------------------
    static int VisibilityImage(const CMapLayer* layer);
    static int KindImage(const CMapLayer* layer);
    static int SelectableImage(const CMapLayer* layer);
    static int ReadOnlyImage(const CMapLayer* layer);
    int TargetImage(const QTreeWidgetItem* item) const;
    static int FrameImage(const CGisFrame* frame);

    // ---- Multi-selection ---------------------------------------------------------------------
    static bool _isSelected(const QTreeWidgetItem* item);
    static void _selectItem(QTreeWidgetItem* item, bool select);
    void _unselectAll(QTreeWidgetItem* root = nullptr);
    // Children of selected rows become selected; the has-selection flag is recomputed.
    void AdjustSelection();
    CPlainMap* GetSelectionMap() const { return m_selectionMap; }
    bool HasSelection() const { return m_hasSelection; }
    QTreeWidgetItem* GetAnchor() const { return m_anchor; }
    // The selected layer rows of the selection map in pre-order.
    std::vector<QTreeWidgetItem*> GetSelectedItems() const;
    // Pre-order within one frame's subtree.
    static QTreeWidgetItem* NextItem(QTreeWidgetItem* item);
    static QTreeWidgetItem* PrevItem(QTreeWidgetItem* item);

    // ---- Commands -----------------------------------------------------------------------------
    // Runs a command of the context menu on the clicked row (the layer commands act on the
    // selection); false for a command the panel does not know.
    bool OnCommand(unsigned command, QTreeWidgetItem* clicked);
    // Removes the selected layers from the selection map and destroys them.
    void RemoveSelectedLayers();
    // Sorts the selected layers of one group by name, top to bottom.
    void SortSelectedLayers();
    // Opens the properties of the selected layers; on OK the selection map is redrawn.
    void OnSelectedLayersProperties();
    // Activates the MDI child holding the frame's window.
    void ActivateGisFrame(CGisFrame* frame);
    // The context menu of the row under the viewport point (swatches toggle their kind).
    void OnContextMenu(const QPoint& point, Qt::KeyboardModifiers mods);
    // Menu 10136's sub-menu for the row with its items enabled and checked.
    bool PrepareContextMenu(QTreeWidgetItem* clicked, plat::CMenu& menu) const;
    // A new group layer under or beside the clicked row, named by a prompt.
    void NewGroup(QTreeWidgetItem* clicked);

    // ---- Drag and drop -------------------------------------------------------------------------
    bool IsDragging() const { return m_dragging; }
    QTreeWidgetItem* GetDropTarget() const { return m_dropTarget; }
    bool GetInsertAbove() const { return m_insertAbove; }
    // Moves (or copies) the selected layers to the drop target; false when nothing was dropped.
    bool DropSelection(QTreeWidgetItem* target, bool insertAbove, bool copy);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void onItemExpansion(QTreeWidgetItem* item, bool expanded);
    // Inverts a switch of the clicked layer or, when it is selected, of every selected layer.
    template <typename Apply>
    void applyToClickedOrSelected(QTreeWidgetItem* item, Apply apply);
    void repaintAll();
    // The widget of the MDI client's active child, or null.
    QWidget* activeChild() const;
    void selectionClick(QTreeWidgetItem* item, int code, Qt::KeyboardModifiers mods);
    QString toolTipFor(const QTreeWidgetItem* item, int code) const;
    void swatchClick(QTreeWidgetItem* item, int code);
    void swatchToggle(QTreeWidgetItem* item, int code, bool ctrl);
    void startDrag();
    void trackDrag(const QPoint& pos, Qt::KeyboardModifiers mods);
    void endDrag();
    // Rebuilds a map's rows keeping the marks of the selected layers.
    void rebuildKeepingSelection(CPlainMap* map);
    std::vector<CGeoLayer*> selectedDataLayers(bool vectorOnly) const;

    QWidget* m_mdiClient = nullptr;
    bool m_created = false;
    CPlainMap* m_selectionMap = nullptr;
    bool m_hasSelection = false;
    QTreeWidgetItem* m_anchor = nullptr;
    bool m_clickedRowSelected = false;
    bool m_collapseOnRelease = false;
    QTreeWidgetItem* m_pressedItem = nullptr;
    bool m_rebuilding = false;
    bool m_dragging = false;
    QTreeWidgetItem* m_dropTarget = nullptr;
    bool m_insertAbove = false;
    int m_hoverCountdown = 0;
    unsigned m_hitFlags = 0;
    QPoint m_lastPos;
    QPoint m_pressPos;
    QBasicTimer m_dragTimer;
    std::unique_ptr<CAVOSRenderer> m_preview;
    QCursor m_moveCursor, m_copyCursor;
    bool m_cursorsLoaded = false;
};
