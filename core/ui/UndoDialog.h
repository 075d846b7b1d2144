// The undo history window: every step of the history, done steps in the text colour and undone
// ones in light grey; a click selects and shows a step's objects, a double click undoes or redoes
// up to that step. Modeless; OK, Cancel and the close button only hide it.
#pragma once
#include "foundation/dialogs/ResizeableDialog.h"

class CUndoHistoryAccess;
class QTreeView;

class CUndoDialog : public CResizeableDialog {
public:
    enum { IDD = 10197 };
    enum { IDC_LIST = 11559 };
    // The map window's "show the selection" command.
    static constexpr UINT kShowSelectionCommand = 40032;

    explicit CUndoDialog(CUndoHistoryAccess* history);
    ~CUndoDialog() override;

    // Creates the window (hidden) with the parent, normally the engine's main window.
    using CResizeableDialog::Create;
    bool Create(QWidget* parent);
    void Show(bool show);
    bool IsVisible() const;
    // Item count := number of steps; scrolls the last row into view when it changed; repaints.
    void Refresh();

    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

    // The list's handlers (its clicks, selection changes and double clicks call them).
    void OnSelectStep(bool showSelection);
    void OnDoubleClick();

    QTreeView* GetList() const;
    CUndoHistoryAccess* GetHistory() const { return m_pHistory; }

    static CControlLayout sm_controlsLayout[];

private:
    int selectedRow() const;

    CUndoHistoryAccess* m_pHistory;
    class CUndoDialogList* m_list = nullptr;
};
