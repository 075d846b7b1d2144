/*
 * Edits the look of the attribute browser directly in the dialog's settings data. Numbers and
 * check boxes travel through DoDataExchange, the nine colours are loaded in OnInitDialog and
 * copied back in OnOK, and a font is written as soon as its dialog is accepted. With no browser
 * settings present, the page shows but stores nothing.
 */
#include "core/ui/pages/SettingsDialogPageBrowser.h"

#include "core/ui/pages/PageHelpers.h"
#include "foundation/resource/ResourceLists.h"

#include <QFontDialog>
#include <QFontInfo>

using namespace settingspages;

namespace {

// Entry i belongs to entry i of the table in colorOf, so both must keep one order; 11382 comes
// before 11381 here.
constexpr int kColorIds[9] = {11375, 11376, 11377, 11378, 11379, 11380, 11382, 11381, 11383};

// The system font dialog for screen fonts, started from the description.
bool runFontDialog(QWidget* parent, const CSettingsDialogPageBrowser::SFontDescription& d,
                   CSettingsDialogPageBrowser::SFontChoice& chosen)
{
    QFont initial(d.faceName);
    // Qt accepts only pixel sizes above 0.
    initial.setPixelSize(std::max(d.height, 1));
    initial.setWeight(d.weight >= 700 ? QFont::Bold : QFont::Normal);
    initial.setItalic(d.italic);
    initial.setUnderline(d.underline);
    initial.setStrikeOut(d.strikeOut);
    bool ok = false;
    const QFont f = QFontDialog::getFont(&ok, initial, parent);
    if (!ok)
        return false;
    // A font sized in pixels, like the initial one, reports -1 as its point size; QFontInfo then
    // gives the real one. Rounding to tenths turns 9.75 points into 98.
    const double points = f.pointSizeF() > 0 ? f.pointSizeF() : QFontInfo(f).pointSizeF();
    chosen.pointSizeTenths = int(points * 10 + 0.5);
    chosen.faceName = f.family();
    // Qt's weights are the OpenType ones (400 normal, 700 bold), as the system dialog's.
    chosen.weight = int(f.weight());
    chosen.italic = f.italic();
    chosen.underline = f.underline();
    chosen.strikeOut = f.strikeOut();
    return true;
}

CSettingsDialogPageBrowser::FontChooser& fontChooser()
{
    // Built on first use and shared by all pages; SetFontChooser replaces it, and an empty chooser
    // brings the system dialog back.
    static CSettingsDialogPageBrowser::FontChooser chooser = runFontDialog;
    return chooser;
}

}  // namespace

void CSettingsDialogPageBrowser::SetFontChooser(FontChooser chooser)
{
    fontChooser() = chooser ? std::move(chooser) : FontChooser(runFontDialog);
}

CSettingsDialogPageBrowser::SFontDescription CSettingsDialogPageBrowser::DescribeFont(
    const CAttrBrowserSettings::FontStyle& font, int pixelsPerInch)
{
    SFontDescription d;
    // A point is 1/72 inch: 10 points at 96 pixels per inch are 13.33 pixels, cut to 13.
    d.height = int(double(pixelsPerInch) * double(font.size) / 72.0);
    d.weight = (font.style & 1) ? 700 : 400;
    d.italic = font.style & 2;
    d.underline = font.style & 4;
    d.strikeOut = font.style & 8;
    d.faceName = font.faceName.left(31);
    return d;
}

void CSettingsDialogPageBrowser::TakeFontChoice(CAttrBrowserSettings::FontStyle& font, const SFontChoice& chosen)
{
    font.size = float(chosen.pointSizeTenths) / 10.0f;
    font.faceName = chosen.faceName;
    // The style bits mirror DescribeFont, so bold and italic give 1 | 2 = 3. Bold needs a weight
    // of exactly 700. The font's colour is left alone, as it has its own colour control.
    font.style = (chosen.weight == 700 ? 1 : 0) | (chosen.italic ? 2 : 0) | (chosen.underline ? 4 : 0) |
                 (chosen.strikeOut ? 8 : 0);
}

bool CSettingsDialogPageBrowser::Create(QWidget* parent) { return plat::CDialog::Create(IDD, parent); }

uint32_t* CSettingsDialogPageBrowser::colorOf(int index) const
{
    CAttrBrowserSettings* s = settings();
    if (!s)
        return nullptr;
    // Pointers into the live settings, gathered anew at each call. The index must be 0 to 8.
    uint32_t* colors[9] = {&s->m_backgroundColor, &s->m_selectionColor, &s->m_nullColor,
                           &s->m_headerBgColor,   &s->m_headerFont.color, &s->m_evenRowsColor,
                           &s->m_oddRowsColor,    &s->m_tableFont.color,  &s->m_linesColor};
    return colors[index];
}

bool CSettingsDialogPageBrowser::OnInitDialog()
{
    OnControl(11366, plat::BN_CLICKED, [this] { OnChoiceHeaderFont(); });
    OnControl(11367, plat::BN_CLICKED, [this] { OnChoiceTableFont(); });
    // The combo is filled before the base call, since an index can be selected only among entries
    // that exist.
    FillComboBox(GetDialog(), 11358, 10234);
    for (int i = 0; i < 9; ++i) {
        const uint32_t* c = colorOf(i);
        m_colors[i] = PutColorControl(this, kColorIds[i], c ? *c : 0, true);
    }
    return plat::CDialog::OnInitDialog();
}

void CSettingsDialogPageBrowser::DoDataExchange(plat::CDataExchange* pDX)
{
    CAttrBrowserSettings* s = settings();
    if (!s)
        return;
    DDX_Float(pDX, 11353, s->TargetDPI);
    plat::DDX_CBIndex(pDX, 11358, s->VectorRenderingQuality);
    DDX_CheckBool(pDX, 11354, s->m_drawHeaderBorder);
    DDX_CheckBool(pDX, 11355, s->m_drawCellBorder);
    DDX_CheckBool(pDX, 11357, s->m_drawTextBorder);
    DDX_TextFloat(pDX, 11359, s->m_headerLineWidth);
    DDX_TextFloat(pDX, 11356, s->m_tableLineWidth);
    DDX_TextFloat(pDX, 11362, s->m_headerUpField);
    DDX_TextFloat(pDX, 11363, s->m_headerDownField);
    DDX_TextFloat(pDX, 11360, s->m_cellUpField);
    DDX_TextFloat(pDX, 11361, s->m_cellDownField);
}

void CSettingsDialogPageBrowser::OnOK()
{
    CSettingsDialogPageBase::OnOK();
    // The colour controls are not part of DoDataExchange, so they are copied by hand; a control
    // that could not be placed is null and skipped.
    for (int i = 0; i < 9; ++i)
        if (uint32_t* c = colorOf(i); c && m_colors[i])
            *c = m_colors[i]->GetColor();
}

void CSettingsDialogPageBrowser::OnChoiceHeaderFont()
{
    if (CAttrBrowserSettings* s = settings())
        BrowserChooseFont(s->m_headerFont);
}

void CSettingsDialogPageBrowser::OnChoiceTableFont()
{
    if (CAttrBrowserSettings* s = settings())
        BrowserChooseFont(s->m_tableFont);
}

void CSettingsDialogPageBrowser::BrowserChooseFont(CAttrBrowserSettings::FontStyle& font)
{
    QWidget* page = GetDialog();
    const int ppi = page ? page->logicalDpiY() : 96;
    SFontChoice chosen;
    // The choice goes into a local first, so a cancelled dialog leaves the font as it was.
    if (fontChooser()(page, DescribeFont(font, ppi), chosen))
        TakeFontChoice(font, chosen);
}
