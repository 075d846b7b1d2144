// The raster page of the layer properties dialog: adjustments made live on copies of the raster
// entries held by the dialog's preview map, written to the real entries on OK.
#include "core/GisMain.h"
#include "core/settings/MapSettings.h"
#include "foundation/controls/ColorControl.h"
#include "foundation/controls/SliderConrol.h"
#include "foundation/resource/ResourceLists.h"
#include "foundation/resource/ResourceModule.h"
#include "layers/RasterGeoLayer.h"
#include "mapview/PlainMap.h"
#include "mapview/RasterMapLayer.h"
#include "panels/layerprops/LayersPropertiesDialog.h"
#include "platform/text/Format.h"
#include "platform/ui/ResourceModule.h"
#include "raster/RasterBase.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// The order is that of the value arguments of GetChannelValues and SetChannelValues and of the
// neutral values 0, 1, 1. ApplyRaster spells out the same order by hand, so a reordering here must
// be made there too.
constexpr int kSliderIds[3] = {11200, 11198, 11197};

QComboBox* Combo(plat::CDialog* d, int id) { return qobject_cast<QComboBox*>(d->GetDlgItem(id)); }
// Tells whether row 0 is the mixed entry. While it is there, the real choices sit one row lower,
// so type 2 is at row 3; code reading or setting the row has to allow for that.
bool HasMixedEntry(QComboBox* c) { return c && c->count() > 0 && c->itemText(0) == GetMixedText(); }

// The lane shifts of a channel choice: all, red, green, blue.
std::vector<int> ChannelShifts(int choice)
{
    // Each shift is the bit position of a 16-bit lane in a 64-bit value: red at 32, green at 16,
    // blue at 0. Any other choice, including -1 for no selection, means all three lanes.
    switch (choice) {
    case 1: return {32};
    case 2: return {16};
    case 3: return {0};
    default: return {32, 16, 0};
    }
}

// Spreads the three colour bytes over 16-bit lanes and drops the alpha: 0xFF102030 becomes
// 0x001000200030.
uint64_t ColorToLanes(uint32_t argb)
{
    return uint64_t(argb & 0xFF) | uint64_t((argb >> 8) & 0xFF) << 16 | uint64_t((argb >> 16) & 0xFF) << 32;
}

// The reverse of ColorToLanes. Only the low byte of each lane is kept and the alpha is always
// 0xFF, so 0x001000200030 gives 0xFF102030.
uint32_t LanesToColor(uint64_t lanes)
{
    return 0xFF000000u | uint32_t((lanes >> 32) & 0xFF) << 16 | uint32_t((lanes >> 16) & 0xFF) << 8 |
           uint32_t(lanes & 0xFF);
}

QCursor PickCursor()
{
    const CResourceModule* m = CGisMain::GetResourceInstance();
    if (!m) m = CResourceModule::GetDefault();
    const res::ImageEntry* e = m ? m->FindImage(res::RK_CURSOR, 10233) : nullptr;
    QPixmap picture;
    // A missing or undecodable picture falls back to the standard cross cursor, so a pick can
    // start without the resource.
    if (e && e->png && picture.loadFromData(e->png, e->size, "PNG")) return QCursor(picture, e->hotX, e->hotY);
    return QCursor(Qt::CrossCursor);
}

// Watches the application while a pick runs: pointer moves and clicks, Escape, the grab ending.
class CPickFilter : public QObject {
public:
    CPickFilter(CLayersPropertiesDialog* dialog, QObject* parent) : QObject(parent), m_dialog(dialog) {}
    bool eventFilter(QObject* watched, QEvent* event) override { return m_dialog->PickEventFilter(watched, event); }

private:
    CLayersPropertiesDialog* m_dialog;
};

}  // namespace

CRasterMapLayer* CLayersPropertiesDialog::GetRasterCopy(const CMapLayer* layer) const
{
    for (const auto& [real, copy] : m_rasterCopies)
        if (real == layer) return copy;
    // Null for a layer that is not a raster layer of this dialog, and for one that could not be
    // cloned.
    return nullptr;
}

CSliderConrol* CLayersPropertiesDialog::GetSlider(int id) const
{
    // The cast gives null when the slider did not replace the dialog's item, so callers test the
    // result.
    return dynamic_cast<CSliderConrol*>(const_cast<CLayersPropertiesDialog*>(this)->GetDlgItem(id));
}

// ---- Preparation -------------------------------------------------------------------------------

void CLayersPropertiesDialog::PrepareRasterPage()
{
    FillComboBox(GetDialog(), 11077, 10230);
    FillComboBox(GetDialog(), 11078, 10231);
    if (auto* c = Combo(this, 11077)) c->setCurrentIndex(0);
    for (int id : kSliderIds) {
        auto* slider = new CSliderConrol;
        // A slider that was not put in place is still owned here and has to be deleted.
        if (ReplaceDlgItem(id, slider) != slider) {
            delete slider;
            continue;
        }
        switch (id) {
        case 11200:
            slider->SetLimits(-256, 256, false, false);
            slider->SetParams(0, 64);
            break;
        case 11198:
            slider->SetLimits(0.1, 10, true, true);
            slider->SetParams(2, 1);
            break;
        default:
            slider->SetLimits(0, 1, false, false);
            slider->SetParams(3, 0.1);
            break;
        }
    }
    auto* color = new CColorControl;
    if (ReplaceDlgItem(11206, color) != color) delete color;
    if (QWidget* readout = GetDlgItem(11238)) readout->hide();

    CGisMain* gis = CGisMain::GetGisMain();
    // The controls above are set up even without raster layers; only the preview and its copies
    // need one.
    if (m_rasterCount == 0 || !gis) return;
    // A dialog run again makes its page again: the earlier preview and its copies go first.
    m_rasterCopies.clear();
    delete m_preview;
    CMapSettings* settings = gis->CreateMapSettings();
    m_preview = new CPlainMap(gis, settings, QString());
    bool first = true;
    for (CMapLayer* l : m_layers) {
        auto* raster = l->m_kind == CMapLayer::KIND_RASTER ? dynamic_cast<CRasterMapLayer*>(l) : nullptr;
        if (!raster) continue;
        auto* copy = dynamic_cast<CRasterMapLayer*>(raster->Clone(nullptr));
        if (!copy) continue;
        m_preview->GetLayersList().push_back(copy);
        m_rasterCopies.emplace_back(raster, copy);
        // The first layer gives the value, and a later layer that differs only sets the mixed
        // flag. Types 0, 0, 2 give value 0, mixed.
        auto merge = [first](auto& mixed, const auto& v) {
            if (first) mixed.m_value = v;
            else if (!(mixed.m_value == v)) mixed.m_mixed = true;
        };
        merge(m_transparencyType, int(raster->m_transparencyType));
        merge(m_cacheOnOpen, raster->m_cacheOnOpen);
        // Compared as a plain colour, so lane bits that the colour control cannot show do not make
        // the layers count as different.
        const uint32_t argb = LanesToColor(raster->m_transparentColor);
        if (first) m_transparentColor = argb;
        else if (m_transparentColor != argb) m_transparentColorMixed = true;
        first = false;
    }
    // Called once, after all copies are in the list.
    gis->OnMapLayersContentChanged(m_preview, nullptr);
    if (auto* c = dynamic_cast<CColorControl*>(GetDlgItem(11206))) c->SetColor(m_transparentColor, m_transparentColorMixed);

    // The map window fills the frame and moves the map.
    if (QWidget* frame = GetDlgItem(11203); frame && m_preview->CreateFrameWindow(frame)) {
        QWidget* w = m_preview->GetSafeHwnd();
        w->setGeometry(frame->rect());
        w->show();
        m_preview->SetMode(CPlainMap::MODE_MOVE_MAP);
    }
}

void CLayersPropertiesDialog::PositionRasterPreview()
{
    QWidget* frame = GetDlgItem(11203);
    if (!m_preview || m_rasterCopies.empty() || !frame) return;
    CRasterGeoLayer* data = m_rasterCopies.front().second->m_rasterLayer;
    CVectorPoint lo{}, hi{};
    // Bounds that fail or have no height end here, because the height is the divisor of the scale
    // below.
    if (!data || data->CalcBounds(lo, hi) != nullptr || !(hi.y > lo.y)) return;
    const double w = frame->width(), h = frame->height();
    // The scale is in pixels per map unit and makes the frame show a twentieth of the height of
    // the first copy's data. With data 1000 units high and a frame of 200 pixels, s is 4 and 50
    // units are visible.
    const double s = h * 20 / (hi.y - lo.y);
    // The position passed is the top left corner, with y growing upwards: half the visible width
    // left of the data's centre and half the visible height above it. For y from 0 to 1000 in the
    // example, that is 500 + 25 = 525.
    m_preview->SetViewPosition((lo.x + hi.x) / 2 - w / (2 * s), (lo.y + hi.y) / 2 + h / (2 * s), s);
    m_preview->FullRedraw();
}

// ---- Sliders -----------------------------------------------------------------------------------

void CLayersPropertiesDialog::LoadRasterSliders()
{
    QComboBox* channel = Combo(this, 11077);
    const std::vector<int> shifts = ChannelShifts(channel ? channel->currentIndex() : 0);
    // Neutral values, shown when there are no copies.
    double first[3] = {0, 1, 1};
    bool mixed[3] = {};
    bool any = false;
    for (const auto& [real, copy] : m_rasterCopies)
        for (int shift : shifts) {
            double v[3];
            copy->GetChannelValues(shift, v[0], v[1], v[2]);
            for (int i = 0; i < 3; ++i) {
                if (!any) first[i] = v[i];
                else if (v[i] != first[i]) mixed[i] = true;
            }
            any = true;
        }
    for (int i = 0; i < 3; ++i)
        if (CSliderConrol* s = GetSlider(kSliderIds[i])) s->SetValue(first[i], mixed[i]);
}

void CLayersPropertiesDialog::UpdateRasterEnabling()
{
    QComboBox* type = Combo(this, 11078);
    const bool mixed = HasMixedEntry(type) && type->currentIndex() == 0;
    const int index = type ? type->currentIndex() - (HasMixedEntry(type) ? 1 : 0) : 0;
    // The colour can be edited unless every layer is known to have type 0.
    EnableDlgItem(this, 11206, mixed || index != 0);
}

void CLayersPropertiesDialog::ApplyRaster()
{
    QComboBox* type = Combo(this, 11078);
    // Once a real type is chosen, the mixed entry goes. The rows then move up by one, so row 3 has
    // to be selected again as row 2.
    if (type && HasMixedEntry(type) && type->currentIndex() > 0) {
        const int index = type->currentIndex();
        type->removeItem(0);
        type->setCurrentIndex(index - 1);
        m_transparencyType.m_mixed = false;
    }
    UpdateRasterEnabling();
    const bool typeMixed = HasMixedEntry(type) && type->currentIndex() == 0;
    const int typeIndex = type ? type->currentIndex() - (HasMixedEntry(type) ? 1 : 0) : 0;
    auto* color = dynamic_cast<CColorControl*>(GetDlgItem(11206));
    // A missing colour control counts as mixed, so the copies keep their own colours.
    const bool colorMixed = !color || color->GetMixed();

    QComboBox* channel = Combo(this, 11077);
    const std::vector<int> shifts = ChannelShifts(channel ? channel->currentIndex() : 0);
    CSliderConrol* sliders[3] = {GetSlider(11200), GetSlider(11198), GetSlider(11197)};
    for (const auto& [real, copy] : m_rasterCopies) {
        for (int shift : shifts) {
            double v[3];
            // The current values are read first, so that a slider still showing mixed leaves its
            // value in each lane as it was.
            copy->GetChannelValues(shift, v[0], v[1], v[2]);
            for (int i = 0; i < 3; ++i)
                if (sliders[i] && !sliders[i]->GetMixed()) v[i] = sliders[i]->GetValue();
            copy->SetChannelValues(shift, v[0], v[1], v[2]);
        }
        // The index is -1 when nothing is selected; the type then stays unchanged.
        if (!typeMixed && typeIndex >= 0) copy->m_transparencyType = uint32_t(typeIndex);
        if (!colorMixed) copy->m_transparentColor = ColorToLanes(color->GetColor());
    }
    if (m_preview) m_preview->FullRedraw();
}

void CLayersPropertiesDialog::OnRasterReset()
{
    // Choosing all channels first makes ApplyRaster write the neutral values to all three lanes.
    // The transparency type and colour are not reset.
    if (auto* c = Combo(this, 11077)) c->setCurrentIndex(0);
    const double neutral[3] = {0, 1, 1};
    for (int i = 0; i < 3; ++i)
        if (CSliderConrol* s = GetSlider(kSliderIds[i])) s->SetValue(neutral[i], false);
    ApplyRaster();
}

void CLayersPropertiesDialog::OnCacheNow()
{
    // Works on the readers of the real layers, not on the copies, and whatever the state of the
    // cache-on-open box.
    for (const auto& [real, copy] : m_rasterCopies)
        if (CRasterBase* reader = real->m_rasterLayer ? real->m_rasterLayer->GetRaster() : nullptr)
            reader->TryPutToWindowsCache();
}

// ---- Colour pick -------------------------------------------------------------------------------

bool CLayersPropertiesDialog::ReadPixelAt(const QPoint& global, uint32_t& rgb)
{
    if (QGuiApplication::platformName() == u"xcb"_s)
        if (QScreen* screen = QGuiApplication::screenAt(global)) {
            // The grab takes coordinates relative to the screen, while the pointer position is
            // global.
            const QPoint at = global - screen->geometry().topLeft();
            const QImage one = screen->grabWindow(0, at.x(), at.y(), 1, 1).toImage();
            if (!one.isNull()) {
                rgb = one.pixel(0, 0) & 0xFFFFFF;
                return true;
            }
        }
    // Reached on other platforms or when the screen grab gave nothing. Only this program's widgets
    // can be read this way; elsewhere the result is false.
    QWidget* w = QApplication::widgetAt(global);
    if (!w) return false;
    const QImage one = w->grab(QRect(w->mapFromGlobal(global), QSize(1, 1))).toImage();
    if (one.isNull()) return false;
    rgb = one.pixel(0, 0) & 0xFFFFFF;
    return true;
}

void CLayersPropertiesDialog::StartPick()
{
    QDialog* d = GetDialog();
    // A second start must do nothing: it would save the neutral values of the running pick over
    // the real adjustment.
    if (m_picking || !d) return;
    m_picking = true;
    if (QWidget* readout = GetDlgItem(11238)) readout->show();
    for (const auto& [real, copy] : m_rasterCopies) {
        // Saved before the copies are made neutral below, since EndPick restores from here.
        m_savedParams[copy] = {copy->m_brightness, copy->m_contrastAlpha, copy->m_complementAlpha,
                               copy->m_transparentColor, copy->m_transparencyType};
        // During the pick the preview shows the raster with neutral adjustment and type 0, so the
        // colour read is not one changed by the sliders.
        copy->SetAllValues(0, 1, 1);
        copy->m_transparencyType = 0;
    }
    if (m_preview) m_preview->FullRedraw();
    m_pickFilter = new CPickFilter(this, d);
    // Installed on the application, since the filter must see events whichever widget they are
    // sent to.
    qApp->installEventFilter(m_pickFilter);
    d->grabMouse(PickCursor());
}

void CLayersPropertiesDialog::EndPick()
{
    if (!m_picking) return;
    // Cleared before the mouse is released, so that an event raised by the release cannot enter
    // EndPick again through the filter.
    m_picking = false;
    if (QDialog* d = GetDialog()) d->releaseMouse();
    if (m_pickFilter) {
        qApp->removeEventFilter(m_pickFilter);
        // EndPick is often called from inside this filter's own eventFilter, so the object must
        // outlive the current event.
        m_pickFilter->deleteLater();
        m_pickFilter = nullptr;
    }
    if (QWidget* readout = GetDlgItem(11238)) readout->hide();
    for (const auto& [real, copy] : m_rasterCopies) {
        auto it = m_savedParams.find(copy);
        if (it == m_savedParams.end()) continue;
        copy->m_brightness = it->second.Brightness;
        copy->m_contrastAlpha = it->second.ContrastAlpha;
        copy->m_complementAlpha = it->second.ComplementAlpha;
        copy->m_transparentColor = it->second.TransparentColor;
        copy->m_transparencyType = it->second.TransparencyType;
    }
    m_savedParams.clear();
    if (m_preview) m_preview->FullRedraw();
}

void CLayersPropertiesDialog::OnPickColor(uint32_t rgb, bool take)
{
    if (!m_picking) return;
    rgb &= 0xFFFFFF;
    if (!take) {
        if (QWidget* readout = GetDlgItem(11238)) {
            SetDlgItemText(11238, plat::Format(plat::LoadResString(10232), rgb));
            // Painted at once, so the text keeps up with the pointer.
            readout->repaint();
        }
        return;
    }
    m_pickedColor = rgb;
    // The pick ends before the colour is applied. EndPick puts back the saved colour and type,
    // which would otherwise overwrite the picked ones, and ApplyRaster needs the saved channel
    // values back in the copies.
    EndPick();
    if (auto* color = dynamic_cast<CColorControl*>(GetDlgItem(11206))) color->SetColor(0xFF000000u | rgb, false);
    if (QComboBox* type = Combo(this, 11078)) {
        const int zero = HasMixedEntry(type) ? 1 : 0;
        // With type 0 selected the next type is chosen, as type 0 leaves the colour control off. A
        // mixed or other type stays as it is.
        if (type->currentIndex() == zero) type->setCurrentIndex(zero + 1);
    }
    ApplyRaster();
}

bool CLayersPropertiesDialog::PickEventFilter(QObject* watched, QEvent* event)
{
    // Widgets only: a window's event comes again to its widget.
    if (!m_picking || !watched->isWidgetType()) return false;
    switch (event->type()) {
    case QEvent::KeyPress:
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            EndPick();
            // Escape is consumed, so it ends the pick and does not also reach the dialog. Other
            // keys pass through.
            return true;
        }
        return false;
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress: {
        auto* me = static_cast<QMouseEvent*>(event);
        const bool take = event->type() == QEvent::MouseButtonPress && me->button() == Qt::LeftButton;
        // Other buttons are swallowed and the pick goes on.
        if (event->type() == QEvent::MouseButtonPress && !take) return true;
        uint32_t rgb = 0;
        if (ReadPixelAt(me->globalPosition().toPoint(), rgb)) OnPickColor(rgb, take);
        else if (take) EndPick();
        return true;
    }
    case QEvent::MouseButtonRelease:
    // Swallowed while the pick runs, so they do not work the controls under the pointer.
    case QEvent::MouseButtonDblClick: return true;
    case QEvent::UngrabMouse:
    case QEvent::WindowDeactivate:
    case QEvent::Hide:
        // The grab ended: the pick is lost.
        if (watched == GetDialog()) EndPick();
        return false;
    default: return false;
    }
}

// ---- Writing back ------------------------------------------------------------------------------

void CLayersPropertiesDialog::WriteRasterBack()
{
    // Must come first: during a pick the copies hold neutral values, which would otherwise be
    // written to the real layers.
    EndPick();
    for (const auto& [real, copy] : m_rasterCopies) {
        // Copied without a test for mixed values, because ApplyRaster left each layer's own values
        // in its copy wherever a control stayed mixed.
        real->m_brightness = copy->m_brightness;
        real->m_contrastAlpha = copy->m_contrastAlpha;
        real->m_complementAlpha = copy->m_complementAlpha;
        real->m_transparentColor = copy->m_transparentColor;
        real->m_transparencyType = copy->m_transparencyType;
        // This value comes from the dialog's field, not from the copy, so the mixed case has to be
        // tested here.
        if (!m_cacheOnOpen.m_mixed) real->m_cacheOnOpen = m_cacheOnOpen.m_value;
    }
}
