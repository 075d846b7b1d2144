/*
 * Edits how a layout frame is tied to a map window. The constructor copies the frame part into
 * m_part and turns its ratio into a denominator, and DoDataExchange moves both to and from the
 * controls. The handlers for the map list, the view and the fit first read the controls with
 * UpdateData(true), then change members, then write back with UpdateData(false), so typed values
 * survive. OnOK turns the denominator back into a ratio, and Edit runs the dialog and hands over
 * the result.
 */
#include "mapview/EditFrameDialog.h"

#include "core/GisMain.h"
#include "core/settings/MapSettings.h"
#include "foundation/dialogs/DdxHelpers.h"
#include "mapview/PlainMap.h"
#include "model/index/VectorObjIndex.h"
#include "render/VectorRenderer.h"

#include <QComboBox>
#include <QPainter>
#include <QWidget>
#include <algorithm>
#include <functional>

namespace {

// The preview control: the dialog paints it.
class CFramePreview : public QWidget {
public:
    // The callback captures the dialog, so it must not be called once the dialog is gone.
    std::function<QImage(QSize)> m_render;
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        // Calling an empty std::function throws, and a paint may come before the callback is set.
        if (!m_render) return;
        QPainter p(this);
        p.drawImage(0, 0, m_render(size()));
    }
};

// A frame without a window is measured by its renderer's target instead.
QSize WindowSize(CGisFrame* frame)
{
    if (QWidget* w = frame->GetSafeHwnd()) return w->size();
    if (CVectorRenderer* r = frame->GetVectorRenderer()) return QSize(r->GetTargetWidth(), r->GetTargetHeight());
    return QSize();
}

}  // namespace

CEditFrameDialog::CEditFrameDialog(QWidget* parent, const CFramePrimitive* part, CPlainMap* layout,
                                   CVectorObjIndex* frameObject)
    : plat::CDialog(IDD, parent), m_layout(layout)
{
    if (part) {
        m_bound = true;
        m_part = SLayoutFramePart::From(part);
        // A ratio of 0.002 is shown as 500; a ratio of zero is shown as 0 rather than divided by.
        m_denominator = m_part.m_ratio != 0 ? 1 / m_part.m_ratio : 0;
    } else {
        m_part = SLayoutFramePart{};
        m_part.m_applyScale = 1;
        m_part.m_flags = SLayoutFramePart::FLAG_FIXED_ORIGIN;
        m_denominator = 1;
    }
    // The box is copied, so the object is not needed after construction. Without an object the box
    // stays empty and OnFit does nothing.
    if (frameObject) {
        m_xmin = frameObject->m_xmin;
        m_ymin = frameObject->m_ymin;
        m_xmax = frameObject->m_xmax;
        m_ymax = frameObject->m_ymax;
    }
}

bool CEditFrameDialog::OnInitDialog()
{
    CGisMain* gis = m_layout ? m_layout->GetGisMain() : nullptr;
    if (auto* combo = qobject_cast<QComboBox*>(GetDlgItem(IDC_FRAME))) {
        combo->clear();
        int chosen = -1;
        // Each row keeps the frame's index as its data, because leaving out the layout itself
        // shifts the rows: with the layout at index 1 of three frames, rows 0 and 1 hold indexes 0
        // and 2.
        for (int i = 0; gis && i < gis->GetFramesCount(); ++i) {
            CGisFrame* f = gis->GetFrame(i);
            if (f == m_layout) continue;
            combo->addItem(f->GetName(), i);
            if (m_bound && f->GetGuid() == m_part.m_guid) chosen = combo->count() - 1;
        }
        // If the bound map is not in the list, the first row is chosen; an empty list has no
        // choice.
        combo->setCurrentIndex(combo->count() ? std::max(chosen, 0) : -1);
    }
    auto* preview = new CFramePreview;
    preview->m_render = [this](QSize s) { return RenderPreview(s); };
    ReplaceDlgItem(IDC_PREVIEW, preview);
    // Needs the filled list, and must be set before the origin fields are first exchanged, since
    // it decides their order.
    m_swapShown = SwapShown();
    OnControl(IDC_UNBOUND, plat::BN_CLICKED, [this] { UpdateEnabling(); });
    OnControl(IDC_BOUND, plat::BN_CLICKED, [this] { UpdateEnabling(); });
    OnControl(IDC_FIXED_ORIGIN, plat::BN_CLICKED, [this] { UpdateEnabling(); });
    OnControl(IDC_FRAME, plat::CBN_SELCHANGE, [this] { OnFrameChanged(); });
    OnControl(IDC_TAKE_VIEW, plat::BN_CLICKED, [this] { OnTakeView(); });
    OnControl(IDC_FIT, plat::BN_CLICKED, [this] { OnFit(); });
    CDialog::OnInitDialog();
    UpdateEnabling();
    return true;
}

CGisFrame* CEditFrameDialog::GetChosenFrame() const
{
    auto* combo = qobject_cast<QComboBox*>(GetDlgItem(IDC_FRAME));
    CGisMain* gis = m_layout ? m_layout->GetGisMain() : nullptr;
    if (!combo || !gis || combo->currentIndex() < 0) return nullptr;
    const int index = combo->currentData().toInt();
    // The index dates from when the list was filled, so it is checked against the present count;
    // null is returned if it no longer fits.
    return index >= 0 && index < gis->GetFramesCount() ? gis->GetFrame(index) : nullptr;
}

bool CEditFrameDialog::SwapShown() const
{
    auto* map = dynamic_cast<CPlainMap*>(GetChosenFrame());
    return map && map->GetMapSettings() && map->GetMapSettings()->SwapCoordinates;
}

void CEditFrameDialog::DoDataExchange(plat::CDataExchange* pDX)
{
    // The controls exchange ints, so the bool and the flag bit pass through locals and are stored
    // only when saving.
    int radio = m_bound ? 1 : 0;
    plat::DDX_Radio(pDX, IDC_UNBOUND, radio);
    int fixed = m_part.FixedOrigin() ? 1 : 0;
    plat::DDX_Check(pDX, IDC_FIXED_ORIGIN, fixed);
    // m_part keeps X and Y in fixed places and only the fields trade roles: with X 10 and Y 20, a
    // map with swapped coordinates shows 20 first.
    double& first = m_swapShown ? m_part.m_originY : m_part.m_originX;
    double& second = m_swapShown ? m_part.m_originX : m_part.m_originY;
    DDX_Double(pDX, IDC_ORIGIN_1, first);
    DDX_Double(pDX, IDC_ORIGIN_2, second);
    DDX_Double(pDX, IDC_DENOMINATOR, m_denominator);
    DDX_Double(pDX, IDC_ROTATION, m_part.m_rotation);
    int apply = m_part.m_applyScale ? 1 : 0;
    plat::DDX_Check(pDX, IDC_APPLY_SCALE, apply);
    if (pDX->m_bSaveAndValidate) {
        m_bound = radio == 1;
        // Only the fixed origin bit changes; the other flags are carried through.
        m_part.m_flags = fixed ? (m_part.m_flags | SLayoutFramePart::FLAG_FIXED_ORIGIN)
                               : (m_part.m_flags & ~SLayoutFramePart::FLAG_FIXED_ORIGIN);
        m_part.m_applyScale = apply ? 1 : 0;
    }
}

void CEditFrameDialog::UpdateEnabling()
{
    // Reads the buttons, not m_bound, because a click does not run an exchange and the member may
    // lag behind.
    const bool bound = IsDlgButtonChecked(IDC_BOUND) != 0;
    const bool fixed = IsDlgButtonChecked(IDC_FIXED_ORIGIN) != 0;
    // This is the projection of the layout, not that of the chosen map.
    const bool plain = m_layout && m_layout->GetMapSettings() && m_layout->GetMapSettings()->MapProjection.m_type == 0;
    for (int id : {int(IDC_FRAME), int(IDC_FIXED_ORIGIN), int(IDC_TAKE_VIEW), int(IDC_DENOMINATOR), int(IDC_APPLY_SCALE),
                   int(IDC_ROTATION)})
        if (QWidget* w = GetDlgItem(id)) w->setEnabled(bound);
    for (int id : {int(IDC_ORIGIN_1), int(IDC_ORIGIN_2)})
        if (QWidget* w = GetDlgItem(id)) w->setEnabled(bound && fixed);
    if (QWidget* w = GetDlgItem(IDC_FIT)) w->setEnabled(bound && plain);
    RepaintPreview();
}

void CEditFrameDialog::OnTakeView()
{
    CGisFrame* frame = GetChosenFrame();
    if (!frame || !UpdateData(true)) return;
    m_part.m_originX = frame->GetViewXLeftTop();
    m_part.m_originY = frame->GetViewYLeftTop();
    m_part.m_guid = frame->GetGuid();
    // Must stay between the two exchanges: the fields are read in the order they were shown in,
    // then written in the order of the new map.
    m_swapShown = SwapShown();
    UpdateData(false);
    RepaintPreview();
}

void CEditFrameDialog::OnFit()
{
    CGisFrame* frame = GetChosenFrame();
    if (!frame || !m_layout || !UpdateData(true)) return;
    const QSize px = WindowSize(frame);
    const double zoom = frame->GetViewScale();
    const double t = m_layout->GetTargetScale() * 1000;
    const double fw = m_xmax - m_xmin, fh = m_ymax - m_ymin;
    if (fw <= 0 || fh <= 0 || zoom <= 0) return;
    // The larger value wins, so that the view fits in both directions. With a window of 800 by
    // 600, t 1000, a box of 200 by 100 and zoom 2, the candidates are 2000 and 3000, and 3000 is
    // taken.
    m_denominator = std::max(px.width() * t / (fw * zoom), px.height() * t / (fh * zoom));
    UpdateData(false);
    RepaintPreview();
}

void CEditFrameDialog::OnFrameChanged()
{
    // With a fixed origin, a new map brings its own view corner; otherwise the typed origin stays
    // and only the order of the two fields may change.
    if (IsDlgButtonChecked(IDC_FIXED_ORIGIN)) OnTakeView();
    else {
        if (!UpdateData(true)) return;
        m_swapShown = SwapShown();
        UpdateData(false);
    }
    RepaintPreview();
}

void CEditFrameDialog::RepaintPreview()
{
    if (QWidget* w = GetDlgItem(IDC_PREVIEW)) w->update();
}

QImage CEditFrameDialog::RenderPreview(QSize size) const
{
    // A QImage with a zero side is null and cannot be painted on, so each side is at least 1.
    QImage out(size.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    const QWidget* control = GetDlgItem(IDC_PREVIEW);
    out.fill(control ? control->palette().color(QPalette::Button) : QColor(Qt::lightGray));
    CGisFrame* frame = GetChosenFrame();
    CVectorRenderer* r = frame ? frame->GetVectorRenderer() : nullptr;
    if (!r || r->GetTargetImage().isNull()) return out;
    const QImage scaled = r->GetTargetImage().scaled(out.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPainter p(&out);
    // Centres the picture: a 100 by 100 image in a 200 by 100 control is drawn at x 50.
    p.drawImage((out.width() - scaled.width()) / 2, (out.height() - scaled.height()) / 2, scaled);
    return out;
}

void CEditFrameDialog::OnOK()
{
    if (!UpdateData(true)) return;
    // The part takes the GUID of the map chosen now; a bound frame with no map to choose becomes
    // unbound.
    if (m_bound) {
        if (CGisFrame* frame = GetChosenFrame()) m_part.m_guid = frame->GetGuid();
        else m_bound = false;
    }
    // A denominator of 500 is stored as 0.002; zero or a negative value gives ratio 1.
    m_part.m_ratio = m_denominator > 0 ? 1 / m_denominator : 1;
    EndDialog(plat::IDOK);
}

// On Cancel frameOn and out are left untouched. On OK out is written even if the frame is unbound,
// so the caller has to look at frameOn first.
bool CEditFrameDialog::Edit(CPlainMap* layout, CVectorObjIndex* entry, const CFramePrimitive* frame, bool& frameOn,
                            CFramePrimitive& out)
{
    CEditFrameDialog dialog(layout ? layout->GetSafeHwnd() : nullptr, frame, layout, entry);
    if (dialog.DoModal() != plat::IDOK) return false;
    frameOn = dialog.IsBound();
    dialog.CopyPartTo(&out);
    return true;
}
