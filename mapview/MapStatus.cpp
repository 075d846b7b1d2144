// The status panes of the active map (X, Y, scale, mode), the scale menu of the scale pane with
// its typed entry.
#include "core/GisMain.h"
#include "core/settings/MapSettings.h"
#include "foundation/controls/InputBox.h"
#include "foundation/resource/GRString.h"
#include "mapview/PlainMap.h"
#include "model/proj/VectorTransformer.h"
#include "platform/text/Format.h"
#include "platform/text/Numbers.h"
#include "platform/ui/PopupMenu.h"

#include <QWidget>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

constexpr UINT kPaneMode = 40167;
constexpr UINT kPaneX = 40168;
constexpr UINT kPaneY = 40169;
// The number serves twice: as the command id of the pane and, in decimal, as the object name by
// which OnStatusBarScaleClick finds the pane widget.
constexpr UINT kPaneScale = 40170;
constexpr UINT kScaleMenu = 10178;
constexpr UINT kScalePrompts = 10253;
// Reserved id in the scale menus: ApplyScaleCommand reads other non-zero ids as the scale itself,
// so this number cannot stand for a preset.
constexpr UINT kAskForScale = 32767;
constexpr const char16_t* kStatusBarId = u"59393";

// Entries of the status formats (10250).
enum EStatusFormat {
    // These values index m_statusList2, which Init splits from string 10250 at the '|' signs.
    // Their order must match the order of the parts in that string; an index past the end yields
    // an empty format.
    FMT_X_LAYOUT,
    FMT_X_MAP,
    FMT_Y_LAYOUT,
    FMT_Y_MAP,
    FMT_SCALE_LAYOUT,
    FMT_SCALE_MAP,
    FMT_LENGTH_LAYOUT,
    FMT_LENGTH_MAP,
};

}  // namespace

void CPlainMap::AddStatusCommands(plat::CommandTable& table)
{
    table.On<CPlainMap>(kPaneScale, &CPlainMap::OnStatusBarScaleClick, &CPlainMap::OnMapScaleStatusUpdateUI);
    table.OnUpdate<CPlainMap>(kPaneX, &CPlainMap::OnMapXStatusUpdateUI);
    table.OnUpdate<CPlainMap>(kPaneY, &CPlainMap::OnMapYStatusUpdateUI);
    table.OnUpdate<CPlainMap>(kPaneMode, &CPlainMap::OnMapModeStatusUpdateUI);
}

// ---- Panes ----------------------------------------------------------------------------------

namespace {

// The snapped pointer in map coordinates, through the linear transformer at the present view.
CVectorPoint CurrentMapPoint(CVectorTransformer* t, double x, double y, double zoom, const C2DPoint& window)
{
    CVectorPoint p;
    if (!t) return p;
    t->SetViewPosition(x, y, zoom);
    t->ScreenToMapD(&window, &p);
    return p;
}

}  // namespace

// With SwapCoordinates this pane shows p.y marked (n) while OnMapYStatusUpdateUI shows p.x marked
// (e), so the two handlers must change together. A layout is measured in metres of paper, hence
// millimetres through the factor 1000.
void CPlainMap::OnMapXStatusUpdateUI(plat::CCmdUI* ui)
{
    const CVectorPoint p = CurrentMapPoint(m_baseTransformer, m_viewX, m_viewY, m_viewScale, m_currentPoint);
    if (IsLayout())
        ui->SetText(plat::Format(m_statusList2.value(FMT_X_LAYOUT), p.x * 1000));
    else if (m_mapSettings && m_mapSettings->SwapCoordinates)
        ui->SetText(plat::Format(m_statusList2.value(FMT_X_MAP), u"(n)"_s, p.y));
    else
        ui->SetText(plat::Format(m_statusList2.value(FMT_X_MAP), QString(), p.x));
}

// Y grows upward in map coordinates, so on a layout the factor -1000 shows a point 0.05 m below
// the origin (y = -0.05) as 50.
void CPlainMap::OnMapYStatusUpdateUI(plat::CCmdUI* ui)
{
    const CVectorPoint p = CurrentMapPoint(m_baseTransformer, m_viewX, m_viewY, m_viewScale, m_currentPoint);
    if (IsLayout())
        ui->SetText(plat::Format(m_statusList2.value(FMT_Y_LAYOUT), p.y * -1000));
    else if (m_mapSettings && m_mapSettings->SwapCoordinates)
        ui->SetText(plat::Format(m_statusList2.value(FMT_Y_MAP), u"(e)"_s, p.x));
    else
        ui->SetText(plat::Format(m_statusList2.value(FMT_Y_MAP), QString(), p.y));
}

void CPlainMap::OnMapScaleStatusUpdateUI(plat::CCmdUI* ui)
{
    const double s = m_displayedScale;
    const double dpi = m_settings ? m_settings->TargetDPI : 96.0;
    if (IsLayout())
        ui->SetText(plat::Format(m_statusList2.value(FMT_SCALE_LAYOUT), s * 2.54 / dpi));
    else
        ui->SetText(plat::Format(m_statusList2.value(FMT_SCALE_MAP), dpi / (s * 2.54)));
}

void CPlainMap::OnMapModeStatusUpdateUI(plat::CCmdUI* ui) { ui->SetText(DescribeCurrentMode()); }

QString CPlainMap::DescribeCurrentMode()
{
    QString text = m_mode == MODE_PLUGIN_POINTS ? m_pluginPointCaption : m_statusList1.value(m_mode);
    const std::vector<CVectorPoint>& points = m_newObjectPoints.m_points;
    if (m_mode == MODE_CREATE_OBJECT && points.size() > 1) {
        // The segment being drawn: the last placed point to the pointer.
        const CVectorPoint& a = points[points.size() - 2];
        const CVectorPoint& b = points.back();
        const double length = std::hypot(b.x - a.x, b.y - a.y);
        text += IsLayout() ? plat::Format(m_statusList2.value(FMT_LENGTH_LAYOUT), length * 1000)
                           : plat::Format(m_statusList2.value(FMT_LENGTH_MAP), length);
    }
    return text;
}

// ---- Scale entry ----------------------------------------------------------------------------

void CPlainMap::OnStatusBarScaleClick()
{
    QWidget* main = m_gisMain ? m_gisMain->GetMainWindow() : nullptr;
    QWidget* bar = main ? main->findChild<QWidget*>(QString::fromUtf16(kStatusBarId)) : nullptr;
    QWidget* pane = bar ? bar->findChild<QWidget*>(QString::number(kPaneScale)) : nullptr;
    if (!pane) return;
    const QPoint corner = pane->mapToGlobal(QPoint(0, 0));
    plat::CMenu menu;
    if (!menu.LoadMenu(kScaleMenu)) return;
    const plat::CMenu* popup = menu.GetSubMenu(IsLayout() ? 1 : 0);
    if (!popup) return;
    // The flag is up just while TrackPopupMenu waits for the choice. TPM_RETURNCMD makes it return
    // the chosen id, or 0 when the menu is dismissed, and ApplyScaleCommand then does nothing.
    m_contextMenuOpen = true;
    const UINT command = plat::TrackPopupMenu(
        *popup, plat::TPM_LEFTALIGN | plat::TPM_BOTTOMALIGN | plat::TPM_RETURNCMD | plat::TPM_NONOTIFY | plat::TPM_RIGHTBUTTON,
        corner.x(), corner.y(), GetSafeHwnd() ? GetSafeHwnd() : main);
    m_contextMenuOpen = false;
    ApplyScaleCommand(command);
}

bool CPlainMap::ApplyScaleCommand(UINT command)
{
    if (command == 0) return false;
    const bool layout = IsLayout();
    if (command != kAskForScale) {
        // The id itself carries the scale: 250 on a map means 250 m per cm, so 1:25000; 50 on a
        // layout means 50 %, so the denominator is 100 / 50 = 2.
        SetScaleDenominatorAboutCentre(layout ? 100.0 / command : command * 100.0);
        return true;
    }
    QStringList prompts;
    BreakString(prompts, kScalePrompts);
    const double dpi = m_settings ? m_settings->TargetDPI : 96.0;
    const double denominator = dpi / (m_viewScale * 0.0254);
    const QString text = layout ? plat::Format(u"%.6lg", 100 / denominator) : plat::Format(u"%.12lg", denominator);
    CInputBox box(GetSafeHwnd(), prompts.value(layout ? 0 : 1), text);
    if (box.DoModal() != plat::IDOK) return false;
    return ApplyTypedScale(box.GetText());
}

bool CPlainMap::ApplyTypedScale(const QString& text)
{
    // The longest number at the start; none reads as 0. A negative or infinite value would
    // mirror or collapse the view.
    const double value = plat::StrToD(text);
    if (!std::isfinite(value) || !(value > 0)) return false;
    const double denominator = IsLayout() ? 100 / value : value;
    const double dpi = m_settings ? m_settings->TargetDPI : 96.0;
    const double zoom = dpi / (denominator * 0.0254);
    // Extreme input can pass the first test and fail here: 1e-320 on a layout makes the
    // denominator infinite and the zoom 0, 1e-310 on a map makes the zoom infinite.
    if (!std::isfinite(zoom) || !(zoom > 0)) return false;
    SetScaleDenominatorAboutCentre(denominator);
    return true;
}

// m_viewX and m_viewY are the top left corner with y growing upward, so the centre is x + w / 2z,
// y - h / 2z. That point is kept and the corner recomputed: going from zoom 1 to 2 in an 800 by
// 600 window moves the corner by +200 and -150.
void CPlainMap::SetScaleDenominatorAboutCentre(double denominator)
{
    const double dpi = m_settings ? m_settings->TargetDPI : 96.0;
    const double z1 = dpi / (denominator * 0.0254);
    const double z = m_viewScale;
    if (!std::isfinite(z1) || !(z1 > 0) || !(z > 0)) return;
    QWidget* window = GetSafeHwnd();
    const double w = window ? window->width() : GetTargetWidth();
    const double h = window ? window->height() : GetTargetHeight();
    SetViewPosition(m_viewX + w / (2 * z) - w / (2 * z1), m_viewY - h / (2 * z) + h / (2 * z1), z1);
}
