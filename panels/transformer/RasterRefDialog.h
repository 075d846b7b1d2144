// The transformer's referencing window (template 10205): one raster's files, format, target
// system and parameters, and its control points on the raster map, on a copy of a map window
// and in the point list.
#pragma once
#include "foundation/dialogs/ResizeableDialog.h"
#include "mapview/PlainMap.h"
#include "panels/transformer/RasterTransformer.h"

#include <QElapsedTimer>
#include <QTreeWidget>
#include <functional>
#include <memory>

class CRasterGeoLayer;
class QLineEdit;

// A map of one side: the raster in pixel coordinates (source) or the copy of a map window
// (target), with the points' crosses over it.
class CRasterTransformer::CTransformerMap : public CPlainMap {
public:
    CTransformerMap(CGisMain* gis, CMapSettings* settings, CRasterRefDialog* dialog, bool referenceSide);

    void DrawSelection(const RECT* rect) override;
    void OnLButtonDown(int x, int y, Qt::KeyboardModifiers modifiers) override;
    void OnLButtonUp(int x, int y, Qt::KeyboardModifiers modifiers) override;
    void OnMouseMove(int x, int y, Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers) override;
    void OnKeyDown(uint32_t vk, bool extended, bool autoRepeat, Qt::KeyboardModifiers modifiers) override;
    void OnTimer() override;
    QCursor GetCurrentCursor() const override;

    // Window pixels of a map point and back, by the view origin and scale alone.
    QPointF ToWindow(const C2DPoint& p) const;
    C2DPoint ToMap(double x, double y) const;
    // The point coordinate this side edits.
    C2DPoint& Coordinate(CRasterTransformer::SPoint& p) const;
    // Redraws the crosses and shows them.
    void RedrawOverlay();

    bool IsDragging() const { return m_dragging; }
    int GetCurrentPoint() const { return m_current; }
    bool IsReferenceSide() const { return m_side; }
    // The milliseconds clock of the auto-scroll (tests replace it).
    std::function<int64_t()> m_clockMs;

private:
    bool MapBusy() const;
    void SetCurrent(int index);

    CRasterRefDialog* m_dialog;
    bool m_side;
    bool m_dragging = false;
    int m_current = -1;
    C2DPoint m_saved;
    QPoint m_lastMouse;
    int64_t m_scrollClock = 0;
    QElapsedTimer m_elapsed;
};

// The point list: six columns, texts computed when shown, an in-place editor (id 2).
class CRasterTransformer::CPointList : public QTreeWidget {
public:
    explicit CPointList(CRasterRefDialog* dialog, QWidget* parent);

    void Rebuild();
    void RefreshTexts();
    QString CellText(int row, int column, int decimals) const;
    // Moves the editor over the cell (row or column negative: hides it).
    void ShowEditor(int row, int column, bool makeVisible);
    QLineEdit* Editor() const { return m_editor; }
    int EditRow() const { return m_row; }
    int EditColumn() const { return m_column; }
    // A key for the editor: true when taken.
    bool EditorKey(int key, Qt::KeyboardModifiers modifiers);
    void DeleteSelected();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnEditorText(const QString& text);
    void PlaceEditor();

    CRasterRefDialog* m_dialog;
    QLineEdit* m_editor = nullptr;
    int m_row = -1;
    int m_column = -1;
    bool m_filling = false;
};

class CRasterTransformer::CRasterRefDialog : public CResizeableDialog {
public:
    enum { IDD = 10205 };
    enum : int {
        IDC_SOURCE = 11601,
        IDC_TARGET = 11602,
        IDC_NAME = 11603,
        IDC_SYSTEM = 11604,
        IDC_CHOOSE_TARGET = 11627,
        IDC_CHOOSE_SYSTEM = 11629,
        IDC_DISPLAY = 11630,
        IDC_LABEL = 11632,
        IDC_POINTS = 11633,
        IDC_PLACE = 11634,
        IDC_FORMAT = 11635,
        IDC_PARAMETERS = 11636,
        IDC_SWITCH = 11637,
        IDC_AXES = 11638,
    };

    CRasterRefDialog(QWidget* parent, const SRaster* raster, CPlainMap* referenceMap);
    ~CRasterRefDialog() override;

    intptr_t DoModal() override;
    bool OnInitDialog() override;
    void DoDataExchange(plat::CDataExchange* dx) override;
    void OnOK() override;
    void OnCancel() override;

    // Hooks of the three editors the commands run (tests replace them): the target system
    // (true on OK), the display properties of the raster's map layer, and the transformer's
    // parameter page on the raster's settings form.
    static std::function<bool(QWidget*, CGeoProjectionNamed&)> sm_chooseSystem;
    static std::function<bool(QWidget*, CPlainMap*, CMapLayer*)> sm_displayProperties;
    static std::function<bool(QWidget*, _tagXMLNode*)> sm_parameters;

    void OnChooseTarget();
    void OnChooseSystem();
    void OnDisplay();
    void OnParameters();
    void OnSwitch();
    void OnAxes();
    void MarkModified() { m_modified = true; }
    bool IsModified() const { return m_modified; }
    // After a point change: refit, repaint the list, mark modified.
    void PointsChanged();
    void RefreshControls();

    SRaster& Raster() { return m_raster; }
    CTransformerMap* RasterMap() const { return m_rasterMap; }
    CTransformerMap* ReferenceMap() const { return m_referenceMap; }
    CTransformerMap* ShownMap() const { return m_showReference && m_referenceMap ? m_referenceMap : m_rasterMap; }
    CPointList* Points() const { return m_list; }
    CRasterGeoLayer* Layer() const { return m_layer.get(); }
    // The raster's own georeference, remembered before the raster map set it to the identity.
    const double* SavedAffine() const { return m_savedAffine; }

protected:
    void OnSize(UINT type, int cx, int cy) override;

private:
    void PlaceMaps();
    bool FilterKey(QObject* watched, QKeyEvent* event);

    SRaster m_raster;
    bool m_new;
    CPlainMap* m_sourceMap;
    CTransformerMap* m_rasterMap = nullptr;
    CTransformerMap* m_referenceMap = nullptr;
    std::unique_ptr<CRasterGeoLayer> m_layer;
    CPointList* m_list = nullptr;
    bool m_showReference = false;
    bool m_modified = false;
    double m_savedAffine[6] = {1, 0, 0, 0, 1, 0};
    QObject* m_keyFilter = nullptr;
};
