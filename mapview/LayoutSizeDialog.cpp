/*
 * Lets the user edit a layout's page size, colours and two switches directly in the map settings
 * it is given. The constructor takes the size over in millimetres, OnInitDialog fills the colour
 * controls, and DoDataExchange moves numbers and check boxes both ways. OnOK runs that exchange
 * first, then converts the size back to metres and stores the colours; size and colours reach the
 * settings only there.
 */
#include "mapview/LayoutSizeDialog.h"

#include "core/settings/MapSettings.h"
#include "core/ui/pages/PageHelpers.h"
#include "foundation/dialogs/DdxHelpers.h"

#include <algorithm>

namespace {

constexpr double kMaxPageMetres = 100.0;

// Forces full alpha and keeps the colour: 0x00123456 becomes 0xFF123456.
uint32_t Opaque(uint32_t argb) { return argb | 0xFF000000u; }

uint32_t ColorOf(plat::CDialog* dialog, int id, uint32_t fallback)
{
    auto* c = dynamic_cast<CColorControl*>(dialog->GetDlgItem(id));
    // A missing control, or one of another type, keeps the present colour.
    return c ? c->GetColor() : fallback;
}

}  // namespace

CLayoutSizeDialog::CLayoutSizeDialog(QWidget* parent, CMapSettings* settings)
    : plat::CDialog(IDD, parent), m_settings(settings)
{
    if (settings) {
        m_widthMm = settings->WorkArea.x * 1000;
        m_heightMm = settings->WorkArea.y * 1000;
    }
}

bool CLayoutSizeDialog::OnInitDialog()
{
    if (!m_settings) return false;
    settingspages::PutColorControl(this, IDC_GENERAL_BACKGROUND, Opaque(m_settings->BackgroundColor), false);
    settingspages::PutColorControl(this, IDC_LAYOUT_BACKGROUND, Opaque(m_settings->LayoutBackgroundColor), false);
    settingspages::PutColorControl(this, IDC_MARGINS, m_settings->MarginsColor, true);
    settingspages::PutColorControl(this, IDC_PAGE_BORDERS, m_settings->PageBordersColor, true);
    OnControl(IDC_PRINTER_PAPER, plat::BN_CLICKED, [this] { UpdateEnabling(); });
    CDialog::OnInitDialog();
    // Reads the check box, so it runs after the base class's initialisation.
    UpdateEnabling();
    return true;
}

void CLayoutSizeDialog::DoDataExchange(plat::CDataExchange* pDX)
{
    DDX_Double(pDX, IDC_WIDTH, m_widthMm);
    DDX_Double(pDX, IDC_HEIGHT, m_heightMm);
    // The flags go through int copies for DDX_Check and are stored only when saving.
    int corner = m_settings->DisplayCornerCoordinates ? 1 : 0;
    int printer = m_settings->UsePrinterPaperSize ? 1 : 0;
    plat::DDX_Check(pDX, IDC_CORNER_COORDINATES, corner);
    plat::DDX_Check(pDX, IDC_PRINTER_PAPER, printer);
    if (pDX->m_bSaveAndValidate) {
        m_settings->DisplayCornerCoordinates = corner != 0;
        m_settings->UsePrinterPaperSize = printer != 0;
    }
}

void CLayoutSizeDialog::UpdateEnabling()
{
    // With the printer's paper in use the size cannot be typed in.
    const bool fixed = IsDlgButtonChecked(IDC_PRINTER_PAPER) != 0;
    if (QWidget* w = GetDlgItem(IDC_WIDTH)) w->setEnabled(!fixed);
    if (QWidget* w = GetDlgItem(IDC_HEIGHT)) w->setEnabled(!fixed);
}

void CLayoutSizeDialog::OnOK()
{
    if (!UpdateData(true)) return;
    // Caps a side at 100 m: 250000 mm would be 250 m and is stored as 100.
    m_settings->WorkArea.x = std::min(m_widthMm * 0.001, kMaxPageMetres);
    m_settings->WorkArea.y = std::min(m_heightMm * 0.001, kMaxPageMetres);
    m_settings->BackgroundColor = Opaque(ColorOf(this, IDC_GENERAL_BACKGROUND, m_settings->BackgroundColor));
    m_settings->LayoutBackgroundColor = Opaque(ColorOf(this, IDC_LAYOUT_BACKGROUND, m_settings->LayoutBackgroundColor));
    // Margins and borders keep their alpha, unlike the two backgrounds above.
    m_settings->MarginsColor = ColorOf(this, IDC_MARGINS, m_settings->MarginsColor);
    m_settings->PageBordersColor = ColorOf(this, IDC_PAGE_BORDERS, m_settings->PageBordersColor);
    EndDialog(plat::IDOK);
}
