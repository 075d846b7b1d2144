/*
 * Asks what to do about an existing target and hands the answer back in two places: m_name is the
 * name to write, or empty to skip, and the caller's policy word keeps an answer meant for all
 * targets. Skip closes with OK just as overwrite does, so the caller must look at m_name and not
 * only at the result code. The policy pointer is written through while the dialog runs and must
 * stay valid that long.
 */
#include "exchange/OverWritePolicyDlg.h"

#include "exchange/GisDataExchange.h"
#include "foundation/resource/GRString.h"
#include "platform/ui/FileDialog.h"
#include "platform/ui/MessageBox.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

COverWritePolicyDlg::COverWritePolicyDlg(CGisDataExchange* hub, const QString& name, int kind, int32_t* policy,
                                         QWidget* parent)
    : plat::CDialog(IDD, parent), m_name(name), m_hub(hub), m_kind(kind), m_policy(policy)
{
    OnControl(IDC_OVERWRITE, plat::BN_CLICKED, [this] { OnOverwrite(); });
    OnControl(IDC_SKIP, plat::BN_CLICKED, [this] { OnSkip(); });
    OnControl(IDC_ANOTHER, plat::BN_CLICKED, [this] { OnAnotherName(); });
}

bool COverWritePolicyDlg::OnInitDialog()
{
    plat::CDialog::OnInitDialog();
    SetDlgItemText(IDC_NAME, m_name);
    // The flag is cleared once read, so it bars overwriting for this question only.
    if (*m_policy & CGisDataExchange::POLICY_LAYER_OPEN) {
        if (QWidget* overwrite = GetDlgItem(IDC_OVERWRITE)) overwrite->setEnabled(false);
        *m_policy &= ~CGisDataExchange::POLICY_LAYER_OPEN;
    }
    return true;
}

void COverWritePolicyDlg::OnCancel()
{
    m_name.clear();
    plat::CDialog::OnCancel();
}

void COverWritePolicyDlg::OnOverwrite()
{
    if (IsDlgButtonChecked(IDC_ALL)) *m_policy = CGisDataExchange::POLICY_OVERWRITE;
    EndDialog(plat::IDOK);
}

void COverWritePolicyDlg::OnSkip()
{
    if (IsDlgButtonChecked(IDC_ALL)) *m_policy = CGisDataExchange::POLICY_SKIP;
    m_name.clear();
    EndDialog(plat::IDOK);
}

// Leaves the policy alone: a new name answers for this target only, even with the box for all
// ticked.
void COverWritePolicyDlg::OnAnotherName()
{
    QString extension, filter;
    if (m_kind == CGisDataExchange::kKindLayer)
        filter = CGRString(10172u);
    else
        CGisDataExchange::GetFileFiltrsByFormat(m_kind, &extension, &filter);
    for (;;) {
        plat::CFileDialog dialog(false, extension, m_name.left(260), plat::OFN_HIDEREADONLY | plat::OFN_OVERWRITEPROMPT,
                                 filter, GetDialog());
        if (dialog.DoModal() != plat::IDOK) return;  // the question stays open
        QString chosen = dialog.GetPathName();
        if (m_kind == CGisDataExchange::kKindLayer) {
            const QFileInfo info(chosen);
            // The layer name goes on without its extension; the extra 1 is for the dot.
            if (!info.suffix().isEmpty()) chosen.chop(info.suffix().size() + 1);
            if (m_hub && m_hub->IsLayerPathOpen(chosen)) {
                plat::MessageBox(GetDialog(), u"The layer is already open"_s, QString(), plat::MB_OK | plat::MB_ICONWARNING);
                // Opens the chooser again, starting from the old m_name.
                continue;
            }
        }
        m_name = chosen;
        EndDialog(plat::IDOK);
        return;
    }
}
