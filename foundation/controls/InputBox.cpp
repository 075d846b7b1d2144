/*
 * Runs a text prompt whose caption is set on init and whose text moves through the data exchange.
 */
#include "foundation/controls/InputBox.h"

CInputBox::CInputBox(QWidget* parent, const QString& caption, const QString& text)
    : plat::CDialog(10104, parent), m_caption(caption), m_text(text)
{
}

bool CInputBox::OnInitDialog()
{
    SetWindowText(m_caption);
    return plat::CDialog::OnInitDialog();
}

void CInputBox::DoDataExchange(plat::CDataExchange* pDX)
{
    plat::DDX_Text(pDX, 11019, m_text);
}
