#include "mapview/PointCoordinates.h"

#include "core/GisMain.h"
#include "core/settings/UISettings.h"
#include "foundation/dialogs/DdxHelpers.h"
#include "model/proj/GeoProjection.h"
#include "platform/text/Format.h"

#include <QWidget>

using namespace Qt::StringLiterals;

namespace {

CPointCoordinates::Answer& AnswerHook()
{
    static CPointCoordinates::Answer answer;
    return answer;
}

// The choice when no engine keeps the user-interface settings.
int g_coordinateSystem = 0;

// Coordinates are written with 15 significant digits, so that showing a point in the other
// system and back does not move it; reading refuses a text that is no number.
void ExchangeCoordinate(plat::CDataExchange* pDX, int id, double& value)
{
    if (pDX->m_bSaveAndValidate) DDX_Double(pDX, id, value);
    else plat::SetWindowText(pDX->PrepareCtrl(id), plat::Format(u"%.15lg", value));
}

bool Usable(const CGeoProjectionNamed* cs) { return cs && cs->m_type != CGeoProjection::eNone; }

}  // namespace

CPointCoordinates::CPointCoordinates(QWidget* parent, const CVectorPoint& point, CGeoProjectionNamed* layerSystem,
                                     CGeoProjectionNamed* mapSystem, bool layout, bool swap)
    : plat::CDialog(IDD, parent),
      m_x(point.x),
      m_y(point.y),
      m_z(point.z),
      m_value(point.value),
      m_layerSystem(layerSystem),
      m_mapSystem(mapSystem),
      m_layout(layout),
      m_swap(swap && !layout),
      m_transformer(nullptr, nullptr)
{
    if (layout) {
        m_x *= 1000;
        m_y *= -1000;
    }
    if (Usable(layerSystem) && Usable(mapSystem) && *layerSystem != *mapSystem) {
        m_transformer.SetViewPosition(0, 0, 1);
        // A pair the transformer cannot convert is edited directly.
        m_conversionAvailable = !m_transformer.SetSourceCS(layerSystem) && !m_transformer.SetDestanationCS(mapSystem);
    }
}

void CPointCoordinates::SetAnswer(Answer answer) { AnswerHook() = std::move(answer); }

intptr_t CPointCoordinates::DoModal()
{
    if (AnswerHook()) return AnswerHook()(*this);
    return plat::CDialog::DoModal();
}

int CPointCoordinates::GetCoordinateSystem()
{
    CGisMain* gis = CGisMain::GetGisMain();
    CUISettings* ui = gis ? gis->GetUISettings() : nullptr;
    return (ui ? ui->PointCoordinatesSystem : g_coordinateSystem) == 1 ? 1 : 0;
}

void CPointCoordinates::SetCoordinateSystem(int system)
{
    CGisMain* gis = CGisMain::GetGisMain();
    if (CUISettings* ui = gis ? gis->GetUISettings() : nullptr) ui->PointCoordinatesSystem = system;
    else g_coordinateSystem = system;
}

bool CPointCoordinates::OnInitDialog()
{
    if (m_swap) {
        SetDlgItemText(IDC_LABEL_X, u"X(n):"_s);
        SetDlgItemText(IDC_LABEL_Y, u"Y(e):"_s);
    }
    const struct {
        int id;
        const CGeoProjectionNamed* cs;
    } options[] = {{IDC_LAYER_SYSTEM, m_layerSystem}, {IDC_MAP_SYSTEM, m_mapSystem}};
    for (const auto& o : options) {
        SetDlgItemText(o.id, plat::Format(GetDlgItemText(o.id), o.cs ? o.cs->GetName() : u"-"_s));
        if (QWidget* w = GetDlgItem(o.id)) w->setEnabled(Usable(o.cs));
    }
    CheckRadioButton(IDC_LAYER_SYSTEM, IDC_MAP_SYSTEM, IDC_LAYER_SYSTEM + GetCoordinateSystem());
    OnControl(IDC_LAYER_SYSTEM, plat::BN_CLICKED, [this] { OnSystemClicked(0); });
    OnControl(IDC_MAP_SYSTEM, plat::BN_CLICKED, [this] { OnSystemClicked(1); });
    return plat::CDialog::OnInitDialog();
}

void CPointCoordinates::DoDataExchange(plat::CDataExchange* pDX)
{
    // The controls show the point in the chosen system; the stored point stays in the layer's.
    CVectorPoint p{m_x, m_y, m_z, m_value};
    const bool convert = GetCoordinateSystem() == 1 && m_conversionAvailable;
    if (convert) m_transformer.TransformPoint(p, p, 0);
    const int ids[3] = {IDC_X, IDC_Y, IDC_Z};
    double* fields[3] = {m_swap ? &p.y : &p.x, m_swap ? &p.x : &p.y, &p.z};
    bool edited = false;
    for (int i = 0; i < 3; ++i) {
        ExchangeCoordinate(pDX, ids[i], *fields[i]);
        if (pDX->m_bSaveAndValidate) edited |= GetDlgItemText(ids[i]) != m_shown[i];
    }
    DDX_INT64(pDX, IDC_VALUE, p.value);
    if (!pDX->m_bSaveAndValidate) {
        for (int i = 0; i < 3; ++i) m_shown[i] = GetDlgItemText(ids[i]);
        return;
    }
    m_value = p.value;
    // The printed digits and the conversion there and back are not exact: coordinates nobody
    // edited stay as stored.
    if (!edited) return;
    if (convert) m_transformer.TransformPoint(p, p, 1);
    m_x = p.x;
    m_y = p.y;
    m_z = p.z;
}

void CPointCoordinates::OnSystemClicked(int system)
{
    // What was typed is kept: read in the system shown, shown again in the other one.
    if (!UpdateData(true)) {
        CheckRadioButton(IDC_LAYER_SYSTEM, IDC_MAP_SYSTEM, IDC_LAYER_SYSTEM + GetCoordinateSystem());
        return;
    }
    SetCoordinateSystem(system);
    UpdateData(false);
}
