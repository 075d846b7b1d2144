// The thematic page of the layer properties dialog: the owner-drawn list of a thematic layer's
// classes (rows 40 pixels high, the default class last) and the dialog of one class.
#pragma once
#include "panels/layerprops/LayersPropertiesDialog.h"

#include <QImage>
#include <QTableWidget>
#include <memory>

class CWindowlessMap;
class QLineEdit;

// A map without a window drawing sample objects and markers in a style, one map unit per
// pixel, y growing upwards, over the data layer's style catalogue.
class CThematicPreview {
public:
    CThematicPreview();
    ~CThematicPreview();
    void Bind(CVectorGeoLayer* layer);
    // The area, line and point samples of a cell of height h (3h wide at most) in the style,
    // h / marginDivisor from the cell's edges (a list row: the thirds of 40 pixels).
    QImage DrawSample(const CVectorObjectStyle& style, int width, int height, const QColor& background,
                      int marginDivisor = 6);
    // The marker at the centre of the cell, its size vector multiplied by scale.
    QImage DrawMarker(const CTextPrimitive& marker, double scale, int width, int height, const QColor& background);
    CVectorTransformer* GetTransformer() const;

private:
    QImage draw(CVectorObject* object, int width, int height, const QColor& background);
    std::unique_ptr<CWindowlessMap> m_map;
    CVectorMapLayer* m_layer = nullptr;  // owned by the map
};

class CLayersPropertiesDialog::CThematicList : public QTableWidget {
public:
    static constexpr int kRowHeight = 40;

    explicit CThematicList(CLayersPropertiesDialog* owner);
    ~CThematicList() override;

    void Bind(CVectorGeoLayer* layer) { m_preview.Bind(layer); }
    // One row per class and the default row, with the row selected (-1: none).
    void Refill(int select);
    int SelectedRow() const;
    bool IsDefaultRow(int row) const { return row == rowCount() - 1; }
    SElement* ElementOfRow(int row);

    // "[%.12lg]", "[%.12lg, %.12lg)", "(%.12lg, %.12lg]" or the quoted texts, "-" for condition
    // 0, with the note on a second line.
    static QString ConditionText(const SElement& element);
    // The texts shown in a row's first, second and fourth columns; grey ones are marked.
    QString CellText(int row, int column, bool* grey = nullptr) const;
    // The factor of a marker's size vector that lets the largest marker fill 80 percent of a row.
    double MarkerScale() const;
    CThematicPreview& Preview() { return m_preview; }

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
    CLayersPropertiesDialog* m_owner;
    CThematicPreview m_preview;
};

class CLayersPropertiesDialog::CThematicElementDialog : public plat::CDialog {
public:
    enum { IDD = 10164 };
    CThematicElementDialog(QWidget* parent, const SElement& element, CLayersPropertiesDialog* owner);
    ~CThematicElementDialog() override;

    bool OnInitDialog() override;
    void DoDataExchange(plat::CDataExchange* pDX) override;
    void OnOK() override;
    void UpdateEnabling();
    // The style dialog over the class's style, on a click in the preview.
    void OnPreviewClick();

    SElement m_element;

private:
    CLayersPropertiesDialog* m_owner;
    CThematicPreview m_preview;
    QWidget* m_previewWidget = nullptr;
};
