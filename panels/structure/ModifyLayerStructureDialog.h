// The editor of a vector layer's attribute structure before the engine creates or rewrites the
// layer: the ordered fields with names, types, sizes, descriptions and read-only marks and,
// for a new layer, the coordinate system. It edits the caller's structure and no layer.
#pragma once
#include "layers/ModifyAttrStructure.h"
#include "platform/ui/Dialog.h"

#include <QList>
#include <QPointer>
#include <QTableWidget>
#include <functional>

class CGeoLayer;

class CModifyLayerStructureDialog : public plat::CDialog {
public:
    enum { IDD = 40094 };
    enum {
        IDC_LIST = 11105,
        IDC_ADD = 11106,
        IDC_ADD_MORE = 11471,
        IDC_DELETE = 11107,
        IDC_UP = 11108,
        IDC_DOWN = 11109,
        IDC_GEOMETRY = 11119,
        IDC_PROJECTION = 11111,
        IDC_RESET = 11124,
    };
    enum {
        IDS_COLUMNS = 10145,
        IDS_BAD_CHARACTER = 10147,
        IDS_LEADING_DIGIT = 10149,
        IDS_DUPLICATE = 10150,
        IDS_BINARY_SIZE = 10151,
        IDS_REMOVE_GEOMETRY = 10156,
        IDS_WARNING = 10158,
        IDS_BAD_SIZE = 10165,
        IDS_DELETE_ALL = 10169,
        IDS_TEXT_LENGTH = 10170,
        IDS_REQUIRED_TEXT = 40251,
    };
    // List columns: read-only mark, position, old name and type, name, type, description.
    enum { COL_READONLY = 0, COL_POSITION = 1, COL_OLD = 2, COL_NAME = 3, COL_TYPE = 4, COL_DESCRIPTION = 5 };
    // Drop-down position of the extra text kind (after the types 1 to 8).
    static constexpr int kRequiredTextPosition = 8;

    // The field list with in-place editors kept on their cells: a line edit over a name (id 3)
    // or a description (id 5), a drop-down over a type (id 4).
    class CModifyLayerStructure_ListCtrl : public QTableWidget {
    public:
        enum EMode { EDIT_NONE = 0, EDIT_NAME = 1, EDIT_TYPE = 2, EDIT_DESCRIPTION = 3 };
        CModifyLayerStructure_ListCtrl(CModifyLayerStructureDialog* owner, QWidget* parent);

        // Opens the editor of a cell (columns 3, 4 and 5); false for another column.
        bool BeginEdit(int row, int column);
        // Takes the open editor's value; false (the editor stays open) when it is refused.
        bool CommitEdit();
        // Closes the open editor without taking its value.
        void CancelEdit();
        EMode GetEditMode() const { return m_mode; }
        int GetEditRow() const { return m_row; }
        QWidget* GetEditor() const { return m_editor; }

    protected:
        void mousePressEvent(QMouseEvent* event) override;
        void keyPressEvent(QKeyEvent* event) override;
        bool eventFilter(QObject* watched, QEvent* event) override;

    private:
        void closeEditor();
        CModifyLayerStructureDialog* m_owner;
        EMode m_mode = EDIT_NONE;
        int m_row = -1;
        int m_column = -1;
        QPointer<QWidget> m_editor;
    };

    explicit CModifyLayerStructureDialog(QWidget* parent);

    // Runs the dialog over the structure; on IDOK it holds the edited fields, read-only marks
    // and coordinate system.
    int ModifyLayerStructure(CModifyAttrStructure* structure);
    // The structure a dialog made with Create edits.
    void SetStructure(CModifyAttrStructure* structure) { m_structure = structure; }

    bool OnInitDialog() override;
    void OnOK() override;
    void AddNewRow();
    void AddNewRowMore();
    // The fields of the layer added as AddNewRowMore adds those of the chosen layer.
    void AddFieldsOfLayer(CGeoLayer* layer);
    void DeleteRows();
    void OnButtonUp() { MoveSelectedRows(true); }
    void OnButtonDown() { MoveSelectedRows(false); }
    void MoveSelectedRows(bool up);
    void OnGeometry();
    void OnChooseProjection();
    void OnReset();
    void OnListNotify_LVN_ITEMCHANGED();

    // Commits of the in-place editors; false when refused.
    bool CommitName(int row, const QString& text);
    void CommitDescription(int row, const QString& text);
    bool CommitType(int row, int position);

    static QString GetTypeString(uint32_t type, uint32_t length, uint32_t flags);
    QString GetOldNameAndType(const CModifyAttrStructure::SField& field) const;
    QString GetUniqueColumnName(const QString& name) const;

    CModifyLayerStructure_ListCtrl* GetList() const;
    CModifyAttrStructure* GetStructure() const { return m_structure; }
    // Whether OnOK ended the dialog (for a dialog made with Create).
    bool IsAccepted() const { return m_accepted; }
    // The pieces (2 geometry, 3 removed columns, 4 lossy change) of the last warning on OK.
    const QList<int>& GetLastWarning() const { return m_lastWarning; }

    // Messages by string id with their box type; unset, a message box. Returns the answer.
    std::function<int(UINT id, UINT type)> m_message;
    // The size question (prompt, answer in and out): IDOK or IDCANCEL; unset, the input box.
    std::function<int(const QString& prompt, QString& answer)> m_askSize;
    // Whether the type drop-down opens its list at once.
    bool m_dropDown = true;

private:
    friend class CModifyLayerStructure_ListCtrl;
    int message(UINT id, UINT type, const QString& text = QString());
    void InitList();
    void RebuildList();
    void recordSelection();
    void selectMarked();
    void updateButtons();
    bool commitOpenEdit();
    bool layerHasGeometryFile() const;

    CModifyAttrStructure* m_structure = nullptr;
    bool m_suppress = false;
    bool m_accepted = false;
    QList<int> m_lastWarning;
};

// The engine's structure editor: the dialog owned by parent over the structure.
int RunModifyLayerStructureDialog(QWidget* parent, CModifyAttrStructure* structure);

class CGisMain;
// Makes these dialogs the engine's structure editor and the map settings page's
// coordinate-system chooser.
void InstallStructureAndProjectionDialogs(CGisMain* gis);
