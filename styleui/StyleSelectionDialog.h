// The style selection dialog: one style of one kind (1 symbol, 2 line, 4 fill) picked from the
// built-in hatches and patterns, the standard catalog, the layer's catalog and the user
// catalogs, shown as rendered samples in folders with a name filter; on the way the catalogs
// are managed (folders, renames, deletes, copies and moves, new, imported and exported
// catalogs) and the element editors opened.
#pragma once
#include "foundation/dialogs/ResizeableDialog.h"
#include "platform/win/WinTypes.h"
#include "styleui/ObjectStyleDialog.h"

#include <QAbstractScrollArea>
#include <QImage>
#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class CGisMain;
class CStyleCatalog;
class CStyleCatalogElement;
class CVectorGeoLayer;
class CVectorMapLayer;
class CVectorObject;
class CWindowlessMap;
class QTreeWidget;
class QTreeWidgetItem;

class CStyleSelectionDialog : public CResizeableDialog {
public:
    enum { IDD = 11383 };
    enum : int { KIND_SYMBOL = 1, KIND_LINE = 2, KIND_FILL = 4 };
    enum : uint32_t { TYPE_USER = 255 };
    enum : int { CELL_WIDTH = 200, CELL_HEIGHT = 150, LINE_STEP = 32 };
    enum : int { HATCH_COUNT = 53, PATTERN_COUNT = 166 };

    // One list entry: the style's index in its catalog (or the hatch or pattern number) and its
    // source, the root's type 1-5 or the address of a user catalog (any value above 0xFFFF).
    struct SStyleElement {
        int m_index = 0;
        uintptr_t m_source = 0;
        bool m_selected = false;
    };

    // The grid of rendered samples with its own vertical bar.
    class CStylesList : public QAbstractScrollArea {
    public:
        explicit CStylesList(CStyleSelectionDialog* owner);
        ~CStylesList() override;

        void CreateSampleObject(int kind);
        // Lays out the cells, renders the visible ones and shows them.
        void Redraw();
        // Viewport point -> element position, or -1.
        int HitTest(const QPoint& point) const;
        void ClearSelection();
        int GetSelectedCount() const;
        SStyleElement* GetFirstSelected();
        int GetFirstSelectedIndex() const;
        // Selects the element of the GUID (non-null) or of the value and scrolls its row to the top.
        bool SelectStyle(uint32_t value, const GUID& elementGuid);

        void SetElements(std::vector<SStyleElement> elements, const QString& path, uintptr_t source);
        // Forgets the drawing copies of user elements (after any change of the catalogs).
        void ClearCopies() { m_copies.clear(); }
        std::vector<SStyleElement>& Elements() { return m_elements; }
        const QString& GetPath() const { return m_path; }
        uintptr_t GetSource() const { return m_source; }
        int GetColumns() const;
        int GetRows() const;
        // What the window shows: the rendered cells and their labels.
        QImage GetImage() const;
        int GetLastRenderedCells() const { return m_renderedCells; }

        // The centre of the element's cell in viewport coordinates, its row scrolled into view.
        QPoint CellCenter(int position);
        // The mouse as the window gets it (viewport coordinates).
        void LeftClick(int position, bool shift, bool ctrl);
        void RightClick(const QPoint& point);
        void DoubleClick(const QPoint& point);

    protected:
        void paintEvent(QPaintEvent* event) override;
        void resizeEvent(QResizeEvent* event) override;
        void scrollContentsBy(int dx, int dy) override;
        void wheelEvent(QWheelEvent* event) override;
        void mousePressEvent(QMouseEvent* event) override;
        void mouseDoubleClickEvent(QMouseEvent* event) override;

    private:
        void UpdateScrollBar();
        void DrawCell(const SStyleElement& e, int x, int y);
        void DrawLabels(class QPainter* painter) const;
        struct SLabel {
            QRect m_rect;
            QString m_text;
            bool m_selected;
        };

        CStyleSelectionDialog* m_owner;
        std::unique_ptr<CVectorGeoLayer> m_sampleLayer;
        std::unique_ptr<CWindowlessMap> m_map;
        CVectorMapLayer* m_entry = nullptr;  // owned by the map
        std::unique_ptr<CVectorObject> m_object;
        int m_kind = KIND_FILL;
        std::vector<SStyleElement> m_elements;
        QString m_path;
        uintptr_t m_source = 0;
        int m_anchor = 0;
        std::vector<SLabel> m_labels;
        // The drawing copies of user elements, made on their first draw.
        std::map<const CStyleCatalogElement*, std::unique_ptr<CStyleCatalogElement>> m_copies;
        int m_renderedCells = 0;
        bool m_updatingBar = false;
    };

    CStyleSelectionDialog(QWidget* parent, int kind, uint32_t type, uint32_t value, const GUID& elementGuid,
                          CVectorGeoLayer* layer);
    ~CStyleSelectionDialog() override;

    // The object style dialog's choice: this dialog run modally; true on OK.
    static bool RunForChoice(QWidget* parent, int kind, uint32_t type, uint32_t value, const GUID& elementGuid,
                             CVectorGeoLayer* layer, CObjectStyleDialog::SStyleChoice& choice);

    bool OnInitDialog() override;
    void OnOK() override;

    // Rebuilds the tree and reselects the current style.
    void Init();
    void ProcessStyleCatalog(QTreeWidgetItem* root, CStyleCatalog* catalog, bool selectByValue);
    QTreeWidgetItem* FindTreeItemByPath(CStyleCatalog* catalog, const QString& path) const;
    CStyleCatalog* CatalogFromTreeItem(QTreeWidgetItem*& item, uintptr_t& rootData, QString& path) const;
    bool CheckFilter(const CStyleCatalogElement* element, const QString& path, const QString& text) const;
    void OnListSelChanged();
    void OnTreeSelChanged();
    // The tree's menu on the item (nothing without one) at the screen point.
    void OnTreeRClicked(QTreeWidgetItem* item, const QPoint& screen);
    // The list's menu at the viewport point.
    void OnListMenu(const QPoint& point);
    void OnListCommand(UINT command);

    int GetKind() const { return m_kind; }
    uint32_t GetType() const { return m_type; }
    uint32_t GetValue() const { return m_value; }
    const GUID& GetElementGuid() const { return m_elementGuid; }
    const GUID& GetCatalogGuid() const { return m_catalogGuid; }
    bool GetCatalogsChanged() const { return m_catalogsChanged; }
    CVectorGeoLayer* GetLayer() const { return m_layer; }
    QTreeWidget* GetTree() const { return m_tree; }
    CStylesList* GetList() const { return m_list; }
    CGisMain* GetGis() const { return m_gis; }

    // The types of the roots of the kind: the standard catalog's and the layer catalog's.
    static uint32_t StandardType(int kind) { return kind == KIND_SYMBOL ? 1 : kind == KIND_LINE ? 2 : 4; }
    static uint32_t LayerType(int kind) { return kind == KIND_SYMBOL ? 2 : kind == KIND_LINE ? 3 : 5; }
    // The catalog of a list or root source: standard, layer or user; null for hatches and patterns.
    CStyleCatalog* CatalogOfSource(uintptr_t source) const;
    static bool IsAddress(uintptr_t source) { return source > 0xFFFF; }

protected:
    void OnSize(UINT type, int cx, int cy) override;

private:
    // Writes a modified catalog to its own file (an error box on failure, the mark kept) and
    // marks the engine modified.
    void SaveCatalog(CStyleCatalog* catalog);
    void OpenEditor(CStyleCatalog* catalog, int index);
    QString RootText(uint32_t type) const;
    void PlaceList();

    static CControlLayout sm_controlsLayout[];

    CGisMain* m_gis;
    uint32_t m_type;
    uint32_t m_value;
    GUID m_elementGuid{};
    GUID m_catalogGuid{};
    bool m_catalogsChanged = false;
    CVectorGeoLayer* m_layer;
    int m_kind;
    QTreeWidget* m_tree = nullptr;
    CStylesList* m_list = nullptr;
    bool m_building = false;
};
