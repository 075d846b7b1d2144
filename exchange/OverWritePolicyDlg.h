// The question before an existing target is written over: overwrite, skip or another name,
// optionally for all later targets of the same request.
#pragma once
#include "platform/ui/Dialog.h"

#include <cstdint>

class CGisDataExchange;

class COverWritePolicyDlg : public plat::CDialog {
public:
    enum : UINT { IDD = 10193, IDC_NAME = 11452, IDC_ANOTHER = 11111, IDC_OVERWRITE = 11112, IDC_SKIP = 11113,
                  IDC_ALL = 11441 };

    COverWritePolicyDlg(CGisDataExchange* hub, const QString& name, int kind, int32_t* policy, QWidget* parent);

    bool OnInitDialog() override;
    // Closing without a button skips the target.
    void OnCancel() override;

    // The answer: the name to write, empty to skip.
    QString m_name;

private:
    void OnOverwrite();
    void OnSkip();
    void OnAnotherName();

    CGisDataExchange* m_hub;
    int m_kind;
    int32_t* m_policy;
};
