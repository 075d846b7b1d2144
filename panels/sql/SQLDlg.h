// The SQL query dialog: one statement written with the help of templates and of lists of the
// open layers, their columns and the expression functions, run as one undoable step.
#pragma once
#include "foundation/dialogs/ResizeableDialog.h"

#include <QString>
#include <cstdint>
#include <vector>

class CSQLDlg : public CResizeableDialog {
public:
    enum { IDD = 10184 };

    explicit CSQLDlg(QWidget* parent);

    bool OnInitDialog() override;
    void OnOK() override;

    void OnSampleSelect();
    void OnLayerSelect();
    void OnLayerDBLClick();
    void OnColumnDBLClick();
    void OnFuncListNotify_NM_DBLCLK();

    // Replaces the statement's selection (less its trailing blanks) by text and selects it.
    void ReplaceString(const QString& text);

    // The statement templates, in the order of the drop-down.
    static const char16_t* const kTemplates[6];

protected:
    void OnSize(UINT type, int cx, int cy) override;

private:
    std::vector<int64_t> m_layers;  // UIDs; list entries hold their position here
    bool m_recordSize = false;
    CControlLayout m_layoutTable[15];
};
