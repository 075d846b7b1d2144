// The attribute table window: the rows of one vector layer as a grid drawn into the frame's
// image, a row cursor over the layer's order or a sorted row list, virtual scrolling over an
// estimated row count, zoom, column resizing and reordering, and row selection by mouse.
#pragma once
#include "core/frames/GisFrame.h"
#include "core/settings/AttrBrowserSettings.h"
#include "core/ui/pages/SettingsDialogPageBrowserFileds.h"
#include "foundation/base/CellTextBuffer.h"
#include "layers/VectorGeoLayer.h"
#include "model/attrs/Attributes.h"
#include "platform/ui/Commands.h"

#include <QFont>
#include <QPoint>
#include <QRect>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <vector>

class CGisError;
class CUndoInstance;
class CVectorQueryLayer;
class CModifyAttrStructure;
class QMenu;
class QScrollBar;
class QPainter;
class CAttrBrowserWidget;
class CAttrBrowserEditTextControl;
class CAttrBrowserDateEdit;
class CAttrBrowserEditDate;
class CAttrBrowserEditString;
namespace plat {
class CMenu;
}

class CAttrBrowser : public CGisFrame, public CAttrBrowserColumnsHost, public plat::CCmdTarget {
public:
    class CBrowserIterator;

    // Hit-test codes.
    enum EHit : int { HIT_NONE = 0, HIT_EDGE = 1, HIT_HEADER = 2, HIT_CELL = 3, HIT_MARK = 4, HIT_CORNER = 5,
                      HIT_READONLY_CELL = 6 };
    // ScrollRows codes.
    enum EScroll : int { SCROLL_LINE_UP = 0, SCROLL_LINE_DOWN = 1, SCROLL_PAGE_UP = 2, SCROLL_PAGE_DOWN = 3,
                         SCROLL_TRACK = 5, SCROLL_TOP = 6, SCROLL_BOTTOM = 7, SCROLL_LAYOUT = 1000 };
    static constexpr int kGrowthStep = 16384;
    static constexpr int kMaxCellText = 4096;
    // The object column and the virtual "_uid" column.
    static constexpr int kUidColumn = 0x70000000;

    explicit CAttrBrowser(CGisMain* gis);
    ~CAttrBrowser() override;

    // Registers the class with the frame registry under "CAttrBrowser".
    static void RegisterFrameClass();

    QString GetRuntimeClassName() const override { return QStringLiteral("CAttrBrowser"); }
    void SetLayer(CVectorGeoLayer* layer);
    CVectorGeoLayer* GetLayer() const { return m_layer; }
    // The drawn table (the client size).
    const QImage& GetTarget() const { return m_internalBitmap; }
    CAttrBrowserSettings* GetSettings() const { return static_cast<CAttrBrowserSettings*>(m_settings); }

    // Frame operations.
    void FullRedraw() override;
    bool CanCloseNow() override;
    CGisFrame* CloneThisFrame() override;
    bool CreateFrameWindow(QWidget* parent) override;
    void DrawIntoTarget(const RECT& rect, CVectorRenderer* renderer, double x, double y, double zoom,
                        double realScale) override;
    void InternalUpdateData() override;
    void OnLayersClosing(CGeoLayersArray* layers) override;
    void OnLayersReverting(CGeoLayersArray* layers) override;
    void OnLayerModifyStructure(CGeoLayer* layer) override;
    void GetGeoLayers(CGeoLayersArray* layers) override;
    _tagXMLNode* ExportToXML(SGisFrameXMLParams* params) override;
    bool ImportFromXML(_tagXMLNode* element, SGisFrameXMLParams* params) override;

    // The columns page's host.
    int PrepareColumn(CAttrBrowserSettings::BrowserField& field) override;
    float GetCharWidth() const override { return m_tableCharWidth; }
    QString GetAttrColumnName(int column) const override;
    bool IsAttrColumnReadOnly(int column) const override;
    bool IsLayerReadOnly() const override { return !m_layer || m_layer->m_readOnly; }
    QString TranslateErrorCode(int status) const override;

    // Resolves a column's expression to a layer column or a parsed expression; 0 or the
    // parser's code (8: no iterator).
    int CreateParseDataForColumn(CAttrBrowserSettings::BrowserField& field);
    void FreeParseData();
    void RefreshAfterChange();
    // Re-maps the columns after the layer's attribute structure changed: by the change's field
    // records when given, else by the names of the structure snapshot.
    void ModifyStructure(CVectorGeoLayer* changed, const CModifyAttrStructure* change);

    // Layout and drawing.
    double Zoom() const;
    float Dpi() const;
    int ToPixels(double screenMm) const { return int(screenMm * Dpi() / 25.4); }
    double ToScreenMm(double pixels) const { return pixels / Dpi() * 25.4; }
    void UpdateClientMetrics();
    void RecalcFontMetrics();
    void RecalcColumnPositions();
    void DrawTable();
    void UpdateWindowFromTarget();
    void EnsureTopRow();
    void ScrollRows(int code, int position, bool redraw);
    void HorizontalScroll(double position);
    // Code, row ordinal, column, row position of the hit.
    struct SHit {
        int code = HIT_NONE;
        int ordinal = -1;
        int column = -1;
        int64_t row = -1;
    };
    SHit HitTest(double x, double y, bool setCursor);
    // A cell's text as drawn: at most 4096 characters, then "...".
    static QString CellDisplayText(const QString& text);
    void SetZoomPercent(int percent);
    // Command 40330: the zoom popup ("50%", "100%", "200%") at the pointer.
    void OnZoomMenu();
    // Runs the popup and gives the chosen item's id (0: none); tests answer in its place.
    static int (*sm_runZoomMenu)(QMenu& menu, QPoint at);
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    int GetZoomPercent() const { return int(Zoom() * 100); }

    // Mouse and keyboard (pixels in the client area).
    void OnMouseMove(QPoint p, bool leftHeld);
    void OnLeftDown(QPoint p, Qt::KeyboardModifiers mods);
    void OnLeftUp(QPoint p);
    void OnWheel(int delta, Qt::KeyboardModifiers mods, QPoint p);
    // True when the key was handled.
    bool OnKeyDown(int qtKey, Qt::KeyboardModifiers mods);
    void OnResize();
    // The pointer left the window: the hovered row's mark goes back to normal.
    void OnMouseLeave();

    // Status pane texts: 11402 rows, 11403 selected, 11404 the row under the pointer, 40330 zoom.
    QString GetPaneText(int pane) const;

    // The sort the header clicks, the menus and a workspace ask for (SortGeneral, ClearSort).
    static void (*sm_sortGeneral)(CAttrBrowser* browser, int column, int direction);
    static void (*sm_clearSort)(CAttrBrowser* browser);

    // ---- Editing and commands --------------------------------------------------------------
    // Messages of the cell editors: a date value (wParam the high, lParam the low 32 bits of a
    // FILETIME, zero included) and the cancel of a date editor.
    static constexpr UINT kWmDateValue = 0x0400 + 100;
    static constexpr UINT kWmDateCancel = 0x0400 + 102;
    static constexpr UINT kFirstPluginMenuId = 0xD000;

    CGisError* SortGeneral(int column, int direction);
    void ClearSort();
    bool IsQueryLayer() const;
    bool IsEditing() const { return m_mode == 3; }
    // Opens the editor of the hit cell (codes 3 and 6).
    void OpenCellEditor(const SHit& hit);
    void EndEdit(int hitCode, int hitColumn, int64_t hitRow, bool closeAll);
    void CloseEditors() { EndEdit(0, -1, -1, true); }
    void CommitTextEditor();
    void ApplyDateValue(DWORD high, DWORD low);
    void OnCellButton();
    // Rows copied; errors are thrown as CGisError*.
    int ClipboardCopy(int column);
    void ClipboardPasteColumn(int column);
    // The clipboard text as paste lines: CR removed, split at LF (an empty tail is no line),
    // each cut at its first TAB.
    static QStringList SplitPasteLines(QString text);
    // A pasted text that did not convert, made readable for its column type: blanks removed,
    // "," as ".", integers and reals written again; empty when it cannot convert.
    static QString ReformatPastedValue(QString line, int type);
    void OnDeleteKey();
    void OnNewRecord();
    void OnExludeRecordsCommand();
    void OnRemakeQuery();
    void AddRemoveAttributes(bool add);
    void ScrollToFirstSelected();
    void OnSettings();
    void OnSelectAll();
    void OnClearSelection();
    void OnCopy();
    void OnCut();
    void OnPaste();
    void OnClone();
    void OnScrollAllFrames();
    void OnAddAttributes() { AddRemoveAttributes(true); }
    void OnRemoveAttributes() { AddRemoveAttributes(false); }
    void OnZoomCommand() { OnZoomMenu(); }
    // Context menu at a client point (pixels); the screen point goes to the plug-ins.
    void OnContextMenu(QPoint client, QPoint screen);
    // Update handlers.
    void OnUpdateNewRecord(plat::CCmdUI* ui);
    void OnUpdateExclude(plat::CCmdUI* ui);
    void OnUpdateRemakeQuery(plat::CCmdUI* ui);
    void OnUpdateAddRemoveAttributes(plat::CCmdUI* ui);
    void OnUpdateSelectAll(plat::CCmdUI* ui);
    void OnUpdateSelectionRule(plat::CCmdUI* ui);
    void OnUpdateCut(plat::CCmdUI* ui);
    void OnUpdatePaste(plat::CCmdUI* ui);
    void OnUpdateAlways(plat::CCmdUI* ui);
    bool SelectionRule() const;
    // The window's commands (handed to the hot-key page).
    static const plat::CommandTable* BrowserCommandTable();
    const plat::CommandTable* GetCommandTable() const override { return BrowserCommandTable(); }
    // Runs a menu and gives the chosen id (0: none); tests answer in its place.
    static int (*sm_runContextMenu)(QMenu& menu, QPoint at);
    // Runs the settings dialog on the data (IDOK / IDCANCEL); tests act in its place.
    static int (*sm_runSettingsDialog)(CAttrBrowser* browser, void* settingsData);

    // Editor messages and WM_COMMAND through the command table; true when handled.
    bool HandleEditorMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
    // Shows the date or text button of the hit cell (command 2), or hides it.
    void UpdateCellButtons(const SHit& hit);
    QWidget* GetCellButton() const { return m_cellButton; }
    // A query row number as a sorted-list entry, and back.
    static CVectorObjIndex* QueryRowEntry(int64_t row) { return reinterpret_cast<CVectorObjIndex*>(intptr_t(row)); }
    static int64_t QueryRowOf(const CVectorObjIndex* e) { return int64_t(reinterpret_cast<intptr_t>(e)); }

    CAttrBrowserEditTextControl* GetTextEditor() const { return m_textEditor; }
    CAttrBrowserDateEdit* GetDateEditor() const { return m_dateEditor; }
    CAttrBrowserEditDate* GetDatePopup() const { return m_datePopup; }
    CAttrBrowserEditString* m_stringEditor = nullptr;  // while the modal editor runs
    int64_t m_editedRow = -1;
    int m_editedColumn = -1;
    // The cell button state: column and row of the last cell the pointer stood on.
    int m_buttonColumn = -1;
    int64_t m_buttonRow = -1;

    // State (read by the row cursor, the table commands and the tests).
    CVectorGeoLayer* m_layer = nullptr;
    CAttrsDescription m_structure;
    int64_t m_lastRowKey = -1;
    int m_rowCount = 0;
    // The sorted row list: null, or the entries in display order.
    std::unique_ptr<std::vector<CVectorObjIndex*>> m_sortedRows;
    size_t m_sortedCapacity = 0;
    int64_t m_topRow = -1;
    int m_topOrdinal = 0;
    int m_visibleRows = 0;
    double m_horScroll = 0;
    double m_tableWidth = 0;
    double m_visibleWidth = 0;
    double m_visibleHeight = 0;
    float m_headerCharWidth = 0, m_headerTextHeight = 0;
    float m_tableCharWidth = 0, m_tableTextHeight = 0;
    bool m_vScrollActive = false, m_hScrollActive = false;
    int m_mode = 0;
    int m_hitColumn = -1, m_pressedColumn = -1;
    double m_resizeAnchor = 0;
    QPoint m_pressPoint;
    double m_lastX = 0, m_lastY = 0;
    bool m_movedRight = false;
    int64_t m_hoveredRow = -1, m_anchorRow = -1;
    bool m_anchorState = false;
    int64_t m_hitRow = -1;
    QString m_statusText;
    bool m_closing = false;
    // Right edges of the columns, screen mm from the table's left edge.
    std::vector<double> m_rightEdges;
    QPointer<CAttrBrowserWidget> m_widget;
    bool m_drawing = false;
    bool m_redrawAgain = false;
    bool m_cornerHover = false;
    // The row-mark pictures (resource 11318), shared by every table; null while unavailable.
    static const QImage& MarkPictures();
    // Drawing into another frame's target: no control column, corner, sort glyphs or selection.
    bool m_printing = false;

private:
    CAttrBrowserEditTextControl* m_textEditor = nullptr;  // children of the widget
    CAttrBrowserDateEdit* m_dateEditor = nullptr;
    CAttrBrowserEditDate* m_datePopup = nullptr;
    QPointer<QWidget> m_cellButton;
    QFont m_editorFont;
    void DestroyEditors();
    // The editor rectangle of a cell (pixels) at a row ordinal.
    QRect EditorRect(int ordinal, int column) const;
    // Moves the open in-place editors over the edited cell; false when it is not visible.
    bool PlaceEditors();
    void NotifyPlugins(int code, CUndoInstance* undo);
    void PushUndo(CUndoInstance* undo);
    void RunMenu(plat::CMenu& menu, QPoint client, QPoint screen, const SHit& hit, bool header);
    int64_t GetLastRowKey();
    void AddDefaultColumn(int attr);
    void DrawHeader(QPainter& p, double x0);
    void DrawCells(QPainter& p, double x0);
    // The parts of the layer's objects that the shown columns read: attribute records for the
    // layer's columns, geometry for "_obj", "_text" and expressions over the object.
    int ScreenRowParts();
    // The rows of the screen loaded together, with the parts their shown columns read.
    void LoadScreenRows();
    void DrawRowMarks(QPainter& p);
    void SelectRowsByClick(const SHit& hit, Qt::KeyboardModifiers mods);
    QFont MakeFont(const CAttrBrowserSettings::FontStyle& style) const;
    int64_t KeyOfPosition(int64_t position) const;
};

// The row cursor: the layer's order through its iterator, or the window's sorted row list.
class CAttrBrowser::CBrowserIterator {
public:
    explicit CBrowserIterator(CAttrBrowser* browser);
    CBrowserIterator(CAttrBrowser* browser, int64_t position);
    ~CBrowserIterator();
    CBrowserIterator(const CBrowserIterator&) = delete;
    CBrowserIterator& operator=(const CBrowserIterator&) = delete;

    void First();
    void Last();
    void Next();
    void Prev();
    void MoveTo(int64_t position, bool nearest);
    int Move(int n);
    int64_t GetPosition() const { return m_atEnd ? -1 : m_position; }
    bool IsEnd() const { return m_atEnd; }
    bool IsSelected();
    void Select(bool state);
    bool HasGeometry();
    // The current row's index entry (null at the end).
    CVectorObjIndex* GetEntry();
    CGisError* GetValueString(int column, bool& isNull, QString& text, const SFormatValue* format, int maxChars);
    void GetValueBin(int column, bool& isNull, char** data, int* size);
    CGisError* UpdateValueString(int column, bool& layerFlag, const QString& text, bool* valid);
    CGisError* UpdateValueBin(int column, bool& layerFlag, const char* data);

private:
    void Init(CAttrBrowser* browser);
    bool ListMode() const { return !m_iterator; }
    int QueryRow() const;
    bool EntryLive(int64_t i) const;
    void SkipDeadForward();
    void SkipDeadBackward();
    void SyncFromIterator();
    CGisError* Write(int column, bool& layerFlag, const QString* text, const char* data, bool* valid,
                     const char* op);
    const CAttrBrowserSettings::BrowserField& Field(int column) const;
    // Brings the attribute rows of the entries after e in its block into memory.
    void PrefetchAhead(const CVectorObjIndex* e);

    int64_t m_position = -1;
    bool m_atEnd = true;
    bool m_plainIterator = false;  // a plain vector layer and its own iterator, no derived one
    CVectorGeoLayer::CIterator* m_iterator = nullptr;  // owned
    CVectorGeoLayer* m_layer = nullptr;
    CVectorQueryLayer* m_query = nullptr;  // m_layer when it is a query layer
    CAttrBrowser* m_browser = nullptr;
    // Lent to the texts of cells read into texts without a buffer (one made per cell).
    CCellTextBuffer m_text;
    const CVectorObjIndexBlock* m_block = nullptr;  // the block of the current entry
};

// The widget of the window: the image copied in paintEvent, two scroll bars carrying the
// table's ranges, and the mouse, wheel and key events handed to the table.
class CAttrBrowserWidget : public QWidget {
public:
    CAttrBrowserWidget(CAttrBrowser* browser, QWidget* parent);
    QScrollBar* m_vbar = nullptr;
    QScrollBar* m_hbar = nullptr;
    // The client size (the widget less the scroll bars).
    QSize ClientSize() const;
    CAttrBrowser* m_browser = nullptr;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void wheelEvent(QWheelEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void leaveEvent(QEvent*) override;
    void contextMenuEvent(QContextMenuEvent*) override;
    bool event(QEvent*) override;

private:
    bool m_syncing = false;
    friend class CAttrBrowser;
};
