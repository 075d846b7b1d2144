// The expression edit: a single-line edit with a ">" button beside it that opens the builder,
// and the function list of the expression language shared by every list that offers it.
#pragma once
#include "layers/GeoLayer.h"
#include "platform/ui/Dialog.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <memory>
#include <vector>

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

    // Takes the place of the dialog's edit with the id (its geometry, text and state) and makes
    // the button at once; the dialog's window owns the edit from then on. False when the
    // dialog has no such control.
    bool SubclassDlgItem(plat::CDialog* dialog, int id);

    void SetLayers(CVectorGeoLayer* layer);
    void SetLayers(const CGeoLayersArray& layers);
    const CGeoLayersArray& GetLayers() const { return m_layers; }

    // Runs the builder modally; on OK the edit's text becomes the builder's.
    void CreateToolDialog();
    CToolWindow* GetToolWindow() const { return m_toolWindow; }

    // Fills the list with the groups and functions of resource 10163; the error text, empty on
    // success. What was filled before an error stays.
    static QString FillFunctionList(QTreeWidget* list);

    // The builder: the columns of the edit's layers and the functions, inserted into its own
    // copy of the expression.
    class CToolDialog : public plat::CDialog {
    public:
        struct SField {
            int layer;   // position in the layer list
            int column;  // -1: the row identifier
        };
        explicit CToolDialog(CExpressionEdit* edit);
        bool OnInitDialog() override;
        void OnOK() override;

        QString m_result;
        std::vector<SField> m_fields;

    private:
        void InsertText(const QString& text);
        void InsertColumn();
        void InsertFunction();

        struct SelectionKeeper : QObject {
            int start = -1;  // -1: nothing kept
            int length = 0;
            bool eventFilter(QObject* watched, QEvent* e) override;
        };

        CExpressionEdit* m_edit;
        std::unique_ptr<SelectionKeeper> m_selectionKeeper;
    };

protected:
    bool event(QEvent* e) override;

private:
    void CreateToolWindow();
    void SyncToolWindow();

    CGeoLayersArray m_layers;
    QPointer<CToolWindow> m_toolWindow;
    bool m_toolWindowPending = true;
};
