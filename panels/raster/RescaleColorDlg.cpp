/*
 * Turns the user's choice of full range, statistics or explicit limits into a centre and a
 * half-width for three channels of a TIFF, then stores them with the raster. Run builds the dialog
 * and passes the raster to DoModal, which resets the fields before the window opens. OnInitDialog
 * selects the full range, and DoDataExchange moves the fields to and from the controls. OnOK reads
 * them back, sets the raster's values, refreshes its derived constants and saves, in that order.
 */
#include "panels/raster/RescaleColorDlg.h"

#include "core/GisMain.h"
#include "foundation/xml/XmlNode.h"
#include "platform/text/Format.h"
#include "platform/text/Numbers.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/WinUser.h"
#include "raster/RasterTiff.h"

#include <QFileInfo>
#include <cstdlib>
#include <memory>

using namespace Qt::StringLiterals;

CRescaleColorDlg::CRescaleColorDlg(QWidget* parent) : plat::CDialog(IDD, parent) {}

int CRescaleColorDlg::Run(CRasterBase* raster)
{
    CGisMain* gis = CGisMain::GetGisMain();
    CRescaleColorDlg dialog(gis ? gis->GetMainWindow() : nullptr);
    return dialog.DoModal(raster);
}

int CRescaleColorDlg::DoModal(CRasterBase* raster)
{
    m_pRaster = raster;
    const QFileInfo info(raster ? raster->GetFileName() : QString());
    // Whole megabytes, rounded down: a file of 1.9 MB shows 1 and a smaller one than 1 MB shows 0,
    // as does a null raster or a missing file.
    m_sizeMB = info.exists() ? info.size() / 1024 / 1024 : 0;
    m_min = 0;
    m_max = 65535;
    m_factor = 2.0;
    return int(plat::CDialog::DoModal());
}

bool CRescaleColorDlg::OnInitDialog()
{
    plat::CDialog::OnInitDialog();
    CheckRadioButton(IDC_FULL, IDC_MINMAX, IDC_FULL);
    return true;
}

void CRescaleColorDlg::DoDataExchange(plat::CDataExchange* pDX)
{
    QString path = m_pRaster ? m_pRaster->GetFileName() : QString();
    QString size = QString::number(m_sizeMB);
    QString min = QString::number(m_min), max = QString::number(m_max);
    QString factor = plat::Format(u"%g", m_factor);
    plat::DDX_Text(pDX, IDC_PATH, path);
    plat::DDX_Text(pDX, IDC_SIZE, size);
    plat::DDX_Text(pDX, IDC_MIN, min);
    plat::DDX_Text(pDX, IDC_MAX, max);
    plat::DDX_Text(pDX, IDC_FACTOR, factor);
    if (pDX->m_bSaveAndValidate) {
        // The clamp comes before the narrowing to 32 bits. Without it 4294967296 would wrap to 0
        // and pass the limit check in OnOK; with it the value stays above 65535 and is refused.
        // Text that is not an unsigned number gives 0.
        m_min = uint32_t(std::min<qulonglong>(min.trimmed().toULongLong(), 0xFFFFFFFFull));
        m_max = uint32_t(std::min<qulonglong>(max.trimmed().toULongLong(), 0xFFFFFFFFull));
        m_factor = plat::StrToD(factor.trimmed());
    }
}

void CRescaleColorDlg::OnOK()
{
    if (!UpdateData(true)) return;
    // A null raster or one of another type gives null here, and the dialog then closes with OK
    // without writing anything.
    auto* tiff = dynamic_cast<CRasterTiff*>(m_pRaster);
    if (!tiff) {
        EndDialog(plat::IDOK);
        return;
    }
    if (IsDlgButtonChecked(IDC_MINMAX)) {
        if (m_min > 65535) {
            plat::MessageBox(GetDialog(), u"Минимальное значение превысило 65535"_s);
            return;
        }
        if (m_max > 65535) {
            plat::MessageBox(GetDialog(), u"Максимальное значение превысило 65535"_s);
            return;
        }
        // Limits 1000 and 5000 give centre 3000 and half-width 2000. The absolute value makes
        // swapped limits give the same pair, and the checks above keep both results within 16
        // bits.
        const int mid = int((m_min + m_max) / 2);
        const int dev = std::abs((int(m_max) - int(m_min)) / 2);
        for (int c = 0; c < 3; ++c) {
            tiff->m_mid[c] = uint16_t(mid);
            tiff->m_dev[c] = uint16_t(dev);
        }
        tiff->m_deviationFactor = 1.0;
    } else if (IsDlgButtonChecked(IDC_STATISTICS)) {
        tiff->CreateStatistic(m_factor);
    } else {
        for (int c = 0; c < 3; ++c) {
            tiff->m_mid[c] = 32768;
            tiff->m_dev[c] = 32767;
        }
        tiff->m_deviationFactor = 1.0;
    }
    // Runs after whichever branch has set the values, and before they are saved.
    tiff->InitAcceleratingConstants48Bit();
    // Other sections of a ".xref" that appeared meanwhile are kept; the file is replaced whole.
    const QString xref = tiff->GetFileName() + u".xref"_s;
    // A missing file and one that cannot be loaded both leave root null, and a new root element is
    // then created.
    std::unique_ptr<_tagXMLNode> root(QFileInfo::exists(xref) ? _tagXMLNode::LoadFromFile(xref) : nullptr);
    if (!root) root.reset(_tagXMLNode::CreateNode(u"VeltaRasterReferencing"_s));
    if (!tiff->SaveReferencingParams(root.get())) root->SaveToFile(xref);
    EndDialog(plat::IDOK);
}
