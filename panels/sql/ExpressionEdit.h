// The expression edit: a single-line edit with a ">" button beside it that opens the builder,
// and the function list of the expression language shared by every list that offers it.
#pragma once
#include "layers/GeoLayer.h"

#include <QLineEdit>
#include <QPushButton>
#include <QString>

class CVectorGeoLayer;
class QTreeWidget;

class CExpressionEdit : public QLineEdit {
public:
    // The companion button; a press opens its edit's builder.
    class CToolWindow : public QPushButton {
    public:
        CToolWindow(CExpressionEdit* edit, QWidget* parent);
        CExpressionEdit* GetEdit() const { return m_edit; }

    protected:
        void mousePressEvent(QMouseEvent* e) override;

    private:
        CExpressionEdit* m_edit;
    };

    explicit CExpressionEdit(QWidget* parent = nullptr);

    void SetLayers(CVectorGeoLayer* layer);
    void SetLayers(const CGeoLayersArray& layers);
    const CGeoLayersArray& GetLayers() const { return m_layers; }

    // Runs the builder modally; on OK the edit's text becomes the builder's.
    void CreateToolDialog();
    CToolWindow* GetToolWindow() const { return m_toolWindow; }

    // Fills the list with the groups and functions of resource 10163; the error text, empty on
    // success. What was filled before an error stays.
    static QString FillFunctionList(QTreeWidget* list);

    // The builder itself, run by CreateToolDialog; unset: the button does nothing. Returns true
    // with the new text in *text when the user confirmed.
    static bool (*sm_runToolDialog)(CExpressionEdit* edit, QString* text);

protected:
    bool event(QEvent* e) override;

private:
    void CreateToolWindow();
    void SyncToolWindow();

    CGeoLayersArray m_layers;
    CToolWindow* m_toolWindow = nullptr;
    bool m_toolWindowPending = true;
};
