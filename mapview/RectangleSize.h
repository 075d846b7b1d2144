// Width and height of a rectangle created by a single click. The last accepted size and the
// square check box stay for the whole process; while square, the height follows the width.
#pragma once
#include "platform/ui/Dialog.h"

#include <functional>

class CRectangleSize : public plat::CDialog {
public:
    enum : int { IDD = 11397, IDC_WIDTH = 11637, IDC_HEIGHT = 11638, IDC_SQUARE = 11682 };

    explicit CRectangleSize(QWidget* parent);

    // IDOK or IDCANCEL. With an answer set (tests), that answer runs instead of the dialog.
    intptr_t DoModal() override;
    using Answer = std::function<intptr_t(CRectangleSize& dialog)>;
    static void SetAnswer(Answer answer);

    bool OnInitDialog() override;
    void DoDataExchange(plat::CDataExchange* pDX) override;
    void OnOK() override;

    // What the next dialog starts with.
    static double GetRememberedWidth();
    static double GetRememberedHeight();
    static bool GetRememberedSquare();
    // Back to the start of the process: 0, 0, not square.
    static void ResetRemembered();

    // After OK.
    double m_width = 0;
    double m_height = 0;

private:
    void ApplySquare();
};
