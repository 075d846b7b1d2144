/*
 * Runs the modal size dialog and carries its values from one use to the next through one
 * process-wide record. The constructor copies the remembered size into the dialog's fields,
 * DoDataExchange moves them to and from the edit boxes, and an accepted result writes them back.
 * DoModal takes a stored answer function instead of the window when one is set.
 */
#include "mapview/RectangleSize.h"

#include "foundation/dialogs/DdxHelpers.h"

#include <QWidget>

namespace {

struct SRemembered {
    double width = 0;
    double height = 0;
    bool square = false;
};

SRemembered g_remembered;

CRectangleSize::Answer& AnswerHook()
{
    static CRectangleSize::Answer answer;
    return answer;
}

}  // namespace

CRectangleSize::CRectangleSize(QWidget* parent)
    : plat::CDialog(IDD, parent), m_width(g_remembered.width), m_height(g_remembered.height)
{
}

void CRectangleSize::SetAnswer(Answer answer) { AnswerHook() = std::move(answer); }

// The answer path never reaches OnOK, so the size is stored here, and only for IDOK. Any other
// result leaves the remembered size as it was.
intptr_t CRectangleSize::DoModal()
{
    if (!AnswerHook()) return plat::CDialog::DoModal();
    const intptr_t result = AnswerHook()(*this);
    if (result == plat::IDOK) {
        g_remembered.width = m_width;
        g_remembered.height = m_height;
    }
    return result;
}

double CRectangleSize::GetRememberedWidth() { return g_remembered.width; }
double CRectangleSize::GetRememberedHeight() { return g_remembered.height; }
bool CRectangleSize::GetRememberedSquare() { return g_remembered.square; }
void CRectangleSize::ResetRemembered() { g_remembered = SRemembered{}; }

bool CRectangleSize::OnInitDialog()
{
    OnControl(IDC_SQUARE, plat::BN_CLICKED, [this] {
        // Stored at the click, not on OK, so the choice outlasts a cancelled dialog, unlike width
        // and height.
        g_remembered.square = IsDlgButtonChecked(IDC_SQUARE) == plat::BST_CHECKED;
        ApplySquare();
    });
    OnControl(IDC_WIDTH, plat::EN_CHANGE, [this] {
        if (g_remembered.square) SetDlgItemText(IDC_HEIGHT, GetDlgItemText(IDC_WIDTH));
    });
    const bool ok = plat::CDialog::OnInitDialog();
    CheckDlgButton(IDC_SQUARE, g_remembered.square ? plat::BST_CHECKED : plat::BST_UNCHECKED);
    // Comes after the check box is set and the base has run, so the height copied from the width
    // is the last one written.
    ApplySquare();
    return ok;
}

void CRectangleSize::ApplySquare()
{
    if (QWidget* h = GetDlgItem(IDC_HEIGHT)) h->setEnabled(!g_remembered.square);
    if (g_remembered.square) SetDlgItemText(IDC_HEIGHT, GetDlgItemText(IDC_WIDTH));
}

void CRectangleSize::DoDataExchange(plat::CDataExchange* pDX)
{
    DDX_Double(pDX, IDC_WIDTH, m_width);
    DDX_Double(pDX, IDC_HEIGHT, m_height);
}

void CRectangleSize::OnOK()
{
    // A failed exchange keeps the dialog open and the remembered size unchanged.
    if (!UpdateData(true)) return;
    g_remembered.width = m_width;
    g_remembered.height = m_height;
    EndDialog(plat::IDOK);
}
