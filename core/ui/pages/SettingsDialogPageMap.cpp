/*
 * Moves map settings between five dialog pages and the one CMapSettings object they share through
 * the owner. DoDataExchange binds most fields directly and uses local copies where the control
 * needs another type or scale. Colours stay outside that exchange: OnInitDialog creates their
 * controls from the settings and OnOK reads them back after the base class has run. The projection
 * and the page number size are written as soon as the user changes them. Without a settings object
 * the pages still open, but edit nothing.
 */
#include "core/ui/pages/SettingsDialogPageMap.h"

#include "core/frames/GisFrame.h"
#include "core/settings/MapSettings.h"
#include "core/ui/pages/PageHelpers.h"
#include "foundation/resource/ResourceLists.h"
#include "layers/GeoLayer.h"
#include "platform/text/Format.h"

#include <QSlider>

using namespace settingspages;

namespace {

// A static inside the function is built on the first call, so a chooser can be installed during
// start-up whatever the order of static initialisation. The one instance serves the whole process.
CSettingsDialogPageMap::ProjectionChooser& projectionChooser()
{
    static CSettingsDialogPageMap::ProjectionChooser chooser;
    return chooser;
}

}  // namespace

// Gives the live object, not a copy, so the pages see each other's edits. The result is null
// without an owner or without map settings, and callers must test it; an owner must have its
// settings data in place.
CMapSettings* GetWorkingMapSettings(CSettingsDialog* owner)
{
    return owner ? owner->GetSettingsData()->m_pMapSettings : nullptr;
}

// ---- Display and rendering ------------------------------------------------------------------

void CSettingsDialogPageMap::SetProjectionChooser(ProjectionChooser chooser) { projectionChooser() = std::move(chooser); }
bool CSettingsDialogPageMap::HasProjectionChooser() { return bool(projectionChooser()); }

bool CSettingsDialogPageMap::Create(QWidget* parent) { return plat::CDialog::Create(IDD, parent); }

bool CSettingsDialogPageMap::OnInitDialog()
{
    CMapSettings* s = GetWorkingMapSettings(m_pOwner);
    OnControl(11273, plat::BN_CLICKED, [this] { OnProjectionChoose(); });
    // The entries must exist before UpdateData(false) below, which selects them by index.
    FillComboBox(GetDialog(), 11243, 10235);
    FillComboBox(GetDialog(), 11244, 10234);
    // With Layout set, the check box for DrawObjectsInUidOrder cannot be changed by the user.
    if (s && s->Layout)
        EnableDlgItem(this, 11563, false);
    m_background = PutColorControl(this, 11250, s ? s->BackgroundColor : 0xFFFFFFFF, false);
    showProjectionName();
    if (s)
        UpdateData(false);
    return true;
}

void CSettingsDialogPageMap::DoDataExchange(plat::CDataExchange* pDX)
{
    CMapSettings* s = GetWorkingMapSettings(m_pOwner);
    if (!s)
        return;
    DDX_Float(pDX, 11242, s->TargetDPI);
    plat::DDX_CBIndex(pDX, 11243, s->FramesRedraw);
    plat::DDX_CBIndex(pDX, 11244, s->VectorRenderingQuality);
    // DDX_DWORD works on an unsigned variable while the settings hold int, so both reserves pass
    // through locals. They are copied back only when saving; showing the page leaves the settings
    // untouched.
    uint32_t checkReserve = uint32_t(s->ObjectCheckReserve);
    DDX_DWORD(pDX, 11245, checkReserve);
    uint32_t printReserve = uint32_t(s->ObjectPrintReserve);
    DDX_DWORD(pDX, 11246, printReserve);
    if (pDX->m_bSaveAndValidate) {
        s->ObjectCheckReserve = int(checkReserve);
        s->ObjectPrintReserve = int(printReserve);
    }
    DDX_Float(pDX, 11247, s->MinimalDistanceBetweenPoints);
    DDX_Float(pDX, 11248, s->MinimalObjectSize);
    DDX_Float(pDX, 11249, s->MinimalTextHeight);
    DDX_CheckBool(pDX, 11563, s->DrawObjectsInUidOrder);
    DDX_CheckBool(pDX, 11140, s->SwapCoordinates);
    // The scale is edited in its display form. Converting back only on save keeps a mere display
    // from altering TargetScale through rounding.
    double scale = CGisFrameSettings::TargetScaleToDisplay(s->TargetScale);
    DDX_Double(pDX, 11251, scale);
    if (pDX->m_bSaveAndValidate)
        s->TargetScale = CGisFrameSettings::DisplayToTargetScale(scale);
}

void CSettingsDialogPageMap::OnOK()
{
    CSettingsDialogPageBase::OnOK();
    // The colour is not part of DoDataExchange and is copied here, provided OnInitDialog obtained
    // a control.
    if (CMapSettings* s = GetWorkingMapSettings(m_pOwner); s && m_background)
        s->BackgroundColor = m_background->GetColor();
}

void CSettingsDialogPageMap::showProjectionName()
{
    CMapSettings* s = GetWorkingMapSettings(m_pOwner);
    SetDlgItemText(11272, s ? s->MapProjection.GetName() : QString());
}

// Lets the installed chooser edit a copy of the projection, so any result other than IDOK leaves
// the settings as they were. An accepted projection is stored at once and does not wait for OnOK.
void CSettingsDialogPageMap::OnProjectionChoose()
{
    CMapSettings* s = GetWorkingMapSettings(m_pOwner);
    if (!s || !projectionChooser())
        return;
    // The chooser also receives the frame's layers; without a frame the list stays empty.
    CGeoLayersArray layers;
    if (CGisFrame* frame = m_pOwner->GetSettingsData()->m_pFrame)
        frame->GetGeoLayers(&layers);
    CGeoProjectionNamed chosen = s->MapProjection;
    if (projectionChooser()(GetDialog(), chosen, &layers) != plat::IDOK)
        return;
    s->MapProjection = chosen;
    showProjectionName();
}

// ---- Selection and editing ------------------------------------------------------------------

bool CSettingsDialogPageMap2::Create(QWidget* parent) { return plat::CDialog::Create(IDD, parent); }

// Control ids are unique only within a page: 11251 is the minimal object size here but the target
// scale on the display page, and 11243 and 11244 are combo boxes there.
void CSettingsDialogPageMap2::DoDataExchange(plat::CDataExchange* pDX)
{
    CMapSettings* s = GetWorkingMapSettings(m_pOwner);
    if (!s)
        return;
    DDX_Float(pDX, 11251, s->SelectionMinimalObjectSize);
    DDX_Float(pDX, 11243, s->MaximalDistanceToLine);
    DDX_Float(pDX, 11244, s->MaximalDistanceToPoint);
    DDX_TextInt(pDX, 11252, s->ControlsDisplacement);
    DDX_TextInt(pDX, 11253, s->ControlsSize);
    DDX_TextInt(pDX, 11254, s->EditNodeSize);
    DDX_TextInt(pDX, 11255, s->SelectedNodeSize);
    DDX_TextUInt(pDX, 11256, s->DelayBeforeBeginMoving);
}

// ---- Behaviour ------------------------------------------------------------------------------

bool CSettingsDialogPageMap3::Create(QWidget* parent) { return plat::CDialog::Create(IDD, parent); }

bool CSettingsDialogPageMap3::OnInitDialog()
{
    // SnapMode is exchanged as an index into this list, so it is filled before the base class
    // initialises the dialog.
    FillComboBox(GetDialog(), 11264, 10290);
    return plat::CDialog::OnInitDialog();
}

void CSettingsDialogPageMap3::DoDataExchange(plat::CDataExchange* pDX)
{
    CMapSettings* s = GetWorkingMapSettings(m_pOwner);
    if (!s)
        return;
    DDX_CheckBool(pDX, 11257, s->AutoScrollEnabled);
    DDX_TextInt(pDX, 11258, s->AutoScrollZoneSize);
    DDX_Double(pDX, 11259, s->AutoScrollMinimalSpeed);
    DDX_Double(pDX, 11260, s->AutoScrollMaximalSpeed);
    DDX_Int(pDX, 11267, s->KeyboardScrollSpeed);
    uint32_t segments = uint32_t(s->SegmentsPerEllipse);
    DDX_DWORD(pDX, 11263, segments);
    DDX_CheckBool(pDX, 11261, s->AllowSpecifyingTextHeight);
    DDX_CheckBool(pDX, 11262, s->AllowSpecifyingTextAngle);
    uint32_t nodeSize = uint32_t(s->NodeSize);
    DDX_DWORD(pDX, 11266, nodeSize);
    // These two went through unsigned locals for DDX_DWORD, so an edit reaches the settings only
    // by this copy; a new field of that kind needs its line here too.
    if (pDX->m_bSaveAndValidate) {
        s->SegmentsPerEllipse = int(segments);
        s->NodeSize = int(nodeSize);
    }
    plat::DDX_CBIndex(pDX, 11264, s->SnapMode);
    DDX_CheckBool(pDX, 11265, s->MoveSeveralPointsAtOnce);
}

// ---- Grid -----------------------------------------------------------------------------------

bool CSettingsDialogPageMap4::Create(QWidget* parent) { return plat::CDialog::Create(IDD, parent); }

// Creates the colour controls with the current grid colours, or 0 without settings, and keeps the
// pointers for OnOK.
bool CSettingsDialogPageMap4::OnInitDialog()
{
    CMapSettings* s = GetWorkingMapSettings(m_pOwner);
    m_color = PutColorControl(this, 11270, s ? s->GridColor : 0, true);
    m_colorStrong = PutColorControl(this, 11271, s ? s->GridColorStrong : 0, true);
    return plat::CDialog::OnInitDialog();
}

void CSettingsDialogPageMap4::DoDataExchange(plat::CDataExchange* pDX)
{
    CMapSettings* s = GetWorkingMapSettings(m_pOwner);
    if (!s)
        return;
    DDX_CheckBool(pDX, 11267, s->ShowGrid);
    // The ids of the zero point are not consecutive: x is in 11268 and y in 11266.
    DDX_Double(pDX, 11268, s->GridZeroPoint.x);
    DDX_Double(pDX, 11266, s->GridZeroPoint.y);
    DDX_Double(pDX, 11269, s->GridMinimalStep);
    plat::DDX_Text(pDX, 11272, s->GridFontFace);
    DDX_Double(pDX, 11273, s->GridFontSize);
}

void CSettingsDialogPageMap4::OnOK()
{
    CSettingsDialogPageBase::OnOK();
    CMapSettings* s = GetWorkingMapSettings(m_pOwner);
    if (!s)
        return;
    // Each control is tested on its own, so a missing one leaves just its own colour unchanged.
    if (m_color)
        s->GridColor = m_color->GetColor();
    if (m_colorStrong)
        s->GridColorStrong = m_colorStrong->GetColor();
}

// ---- Page layout ----------------------------------------------------------------------------

bool CSettingsDialogPageMap5::Create(QWidget* parent) { return plat::CDialog::Create(IDD, parent); }

bool CSettingsDialogPageMap5::OnInitDialog()
{
    CMapSettings* s = GetWorkingMapSettings(m_pOwner);
    OnControl(11319, plat::BN_CLICKED, [this] { OnUpdateUI(); });
    // The ids, the start colours and the targets array in OnOK run in parallel; a colour added or
    // moved in one must be changed in all three.
    const int ids[4] = {11276, 11277, 11278, 11279};
    const uint32_t colors[4] = {s ? s->LayoutBackgroundColor : 0, s ? s->MarginsColor : 0, s ? s->PageBordersColor : 0,
                                s ? s->PageNumbersColor : 0};
    for (int i = 0; i < 4; ++i)
        m_colors[i] = PutColorControl(this, ids[i], colors[i], i != 0);
    if (auto* slider = qobject_cast<QSlider*>(GetDlgItem(11317))) {
        // The range comes first because QSlider clamps values to it, and its default ends at 99: a
        // size of 1.0 gives 100 and would otherwise land on 99.
        slider->setRange(1, 100);
        if (s)
            slider->setValue(int(s->PageNumbersSize * 100.0f));
    }
    // The handler ignores its arguments and reads the slider itself, so this call fills the
    // percent label. It also writes the position back, so a stored size of 0 becomes 0.01 on
    // opening.
    OnHScroll(0, 0, nullptr);
    if (s)
        UpdateData(false);
    // Has to follow UpdateData(false), which sets the check box that OnUpdateUI reads.
    OnUpdateUI();
    return true;
}

void CSettingsDialogPageMap5::DoDataExchange(plat::CDataExchange* pDX)
{
    CMapSettings* s = GetWorkingMapSettings(m_pOwner);
    if (!s)
        return;
    // The fields show the work area times 1000, so 0.21 appears as 210 and is divided back on save
    // only.
    double width = s->WorkArea.x * 1000;
    double height = s->WorkArea.y * 1000;
    DDX_Double(pDX, 11274, width);
    DDX_Double(pDX, 11275, height);
    if (pDX->m_bSaveAndValidate) {
        s->WorkArea.x = width / 1000;
        s->WorkArea.y = height / 1000;
    }
    DDX_CheckBool(pDX, 11315, s->ShowPageNumbers);
    DDX_CheckBool(pDX, 11318, s->DisplayCornerCoordinates);
    DDX_CheckBool(pDX, 11319, s->UsePrinterPaperSize);
}

// Stores the slider position as a fraction, 25 giving 0.25, and shows "25 %" beside it.
// DoDataExchange therefore has no entry for this size.
void CSettingsDialogPageMap5::OnHScroll(UINT, UINT, QWidget*)
{
    CMapSettings* s = GetWorkingMapSettings(m_pOwner);
    auto* slider = qobject_cast<QSlider*>(GetDlgItem(11317));
    if (!s || !slider)
        return;
    s->PageNumbersSize = float(slider->value()) / 100.0f;
    SetDlgItemText(11316, plat::Format(u"%i %%", int(s->PageNumbersSize * 100.0f)));
}

// The work area is open to editing only while the printer's paper size is not used. The disabled
// fields still take part in DoDataExchange.
void CSettingsDialogPageMap5::OnUpdateUI()
{
    const bool enable = IsDlgButtonChecked(11319) != plat::BST_CHECKED;
    EnableDlgItem(this, 11274, enable);
    EnableDlgItem(this, 11275, enable);
}

void CSettingsDialogPageMap5::OnOK()
{
    CSettingsDialogPageBase::OnOK();
    CMapSettings* s = GetWorkingMapSettings(m_pOwner);
    if (!s)
        return;
    // Same order as ids and colors in OnInitDialog, so m_colors[i] is written to the setting it
    // was created from.
    uint32_t* targets[4] = {&s->LayoutBackgroundColor, &s->MarginsColor, &s->PageBordersColor, &s->PageNumbersColor};
    for (int i = 0; i < 4; ++i)
        if (m_colors[i])
            *targets[i] = m_colors[i]->GetColor();
}
