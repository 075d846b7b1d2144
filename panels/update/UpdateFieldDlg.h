// The field update dialog: one attribute field of every or of the selected objects of a vector
// or query layer, from a constant, an expression evaluated per object or another layer's field
// matched on a key, written as one undo step.
#pragma once
#include "platform/ui/Dialog.h"

#include <QString>
#include <cstdint>

class CExpressionEdit;
class CVectorGeoLayer;

// One run of the update, as the dialog's OK does it.
struct SUpdateFieldWork {
    CVectorGeoLayer* target = nullptr;
    int column = -1;  // -1: no field chosen
    bool selectedOnly = false;
    int mode = 0;  // 0 constant, 1 expression, 2 join
    QString text;  // the constant or the expression
    CVectorGeoLayer* source = nullptr;
    int targetKey = -1;
    int sourceKey = -1;
    int sourceValue = -1;
};

struct SUpdateFieldOutcome {
    bool walked = false;  // false: refused before any row was touched
    int written = 0;      // rows written
    QString message;      // to show; empty when there is none
    bool errorIcon = false;
};

// Checks the choices, walks the target's rows and writes them into one undo step titled by
// string 40207, which goes to the engine's undo history (an empty step is dropped).
SUpdateFieldOutcome UpdateLayerField(const SUpdateFieldWork& work);

class CUpdateFieldDlg : public plat::CDialog {
public:
    enum { IDD = 10183 };
    enum {
        IDC_CONSTANT_MODE = 11620,
        IDC_EXPRESSION_MODE = 11621,
        IDC_JOIN_MODE = 11622,
        IDC_LAYER_NAME = 11424,
        IDC_SET_LAYER = 11425,
        IDC_FIELD = 11423,
        IDC_SELECTED_ONLY = 11427,
        IDC_CONSTANT = 11601,
        IDC_EXPRESSION = 11422,
        IDC_SOURCE_NAME = 11426,
        IDC_SET_SOURCE = 11428,
        IDC_TARGET_KEY = 11611,
        IDC_SOURCE_KEY = 11613,
        IDC_SOURCE_VALUE = 11429,
        IDC_TARGET_LABEL = 11612,
        IDC_SOURCE_LABEL = 11615,
    };
    enum {
        IDS_NO_LAYER = 40205,
        IDS_NO_FIELD = 40206,
        IDS_UNDO_TITLE = 40207,
        IDS_NO_EXPRESSION = 40208,
        IDS_READ_ONLY_FIELD = 40250,
    };

    // With layer -1 and column -1 the dialog starts from the remembered layer and column.
    CUpdateFieldDlg(QWidget* parent, int64_t layer, int column);

    bool OnInitDialog() override;
    void OnType(UINT id);
    void OnSetLayer();
    void OnSetSourceLayer();
    void OnFieldSelChange();
    void OnOK() override;

    // What the runs opened from the menu remember for the process.
    struct SRemembered {
        int64_t layer = -1;
        int column = -1;
        QString text;
    };
    static SRemembered& Remembered();

private:
    void UpdateControls(bool refill);
    void UpdateForJoin();
    CVectorGeoLayer* TargetLayer() const;
    CVectorGeoLayer* SourceLayer() const;
    // The item data of a list's current entry, -1 when none.
    int ChosenData(int id) const;
    SUpdateFieldWork Work() const;

    int64_t m_layer = -1;
    int m_column = -1;
    bool m_layerGiven = false;
    int m_mode = 0;
    int64_t m_source = -1;
    bool m_emptyEntry = false;
    int m_labelLength = 0;
    CExpressionEdit* m_expression = nullptr;
};
