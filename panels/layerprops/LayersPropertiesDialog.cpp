/*
 * Edits the common and per-kind properties of one or several map layers in a single tabbed dialog.
 * On opening, the layers' values are merged into members, each with a mixed flag that is set where
 * the layers differ; data exchange moves these members to and from the controls. On OK a value
 * still flagged as mixed is skipped, so each layer keeps its own. The thematic page works on
 * copies of the elements that are put back on OK. Collecting, preparing the pages, building the
 * tabs, filling the controls and enabling them must run in that order, as each step reads the
 * results of earlier ones.
 */
#include "panels/layerprops/LayersPropertiesDialog.h"

#include "core/GisMain.h"
#include "foundation/controls/ColorControl.h"
#include "foundation/resource/ResourceLists.h"
#include "layers/GeoLayer.h"
#include "layers/VectorGeoLayer.h"
#include "mapview/MapLayer.h"
#include "mapview/PlainMap.h"
#include "panels/layerprops/ThematicPage.h"
#include "panels/sql/ExpressionEdit.h"
#include "platform/text/Format.h"
#include "platform/ui/ResourceModule.h"
#include "platform/ui/WinUser.h"
#include "render/styles/StyleCatalog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QTabWidget>
#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// Draw and restyle boxes in the order area, line, point, text with their kind bits.
constexpr int kDrawIds[4] = {11164, 11165, 11166, 11167};
// Paired by index with kKindBits, so a box added or moved here must move there too.
// RestylePartMask repeats the same pairing by hand: 11163 gives 1, 11162 gives 2, 11161 gives 4
// and 11168 gives 8.
constexpr int kRestyleIds[4] = {11161, 11162, 11163, 11168};
constexpr uint32_t kKindBits[4] = {4, 2, 1, 8};
// TextFullRestyleFlags bits of the boxes 11169, 11170, 11172, 11171.
constexpr uint32_t kFullBits[4] = {1, 2, 4, 8};
// Paired by index with kTextFlagBits; the ids are deliberately not in ascending order, for example
// 11186 belongs to 0x2 and 11185 to 0x4.
constexpr int kTextFlagIds[5] = {11184, 11186, 11185, 11187, 11188};
// The bits 0x30 and 0xC0 of the same flags word are left out because they hold the two alignments,
// which are merged and written as numbers.
constexpr uint32_t kTextFlagBits[5] = {0x1, 0x2, 0x4, 0x8, 0x200};
// Disabled when only thematic layers are edited.
constexpr int kVectorOnlyIds[] = {11161, 11162, 11163, 11168, 11179, 11169, 11180, 11170, 11181, 11182, 11183,
                                  11171, 11191, 11192, 11172, 11184, 11186, 11185, 11187, 11188, 11189, 11190};

// Callers cast a layer that passes this test to CVectorMapLayer without a further check, so a kind
// may be admitted here only if its class derives from it.
bool IsVectorLike(const CMapLayer* l)
{
    return l && (l->m_kind == CMapLayer::KIND_VECTOR || l->m_kind == CMapLayer::KIND_THEMATIC);
}

// The first call seeds the value and later calls compare with that seed. The flag is raised but
// not cleared here, so it must start false. Sizes 5, 5, 7 leave the value 5 with mixed set.
template <class T>
void Merge(T& value, bool& mixed, const T& v, bool first)
{
    if (first) value = v;
    else if (!(value == v)) mixed = true;
}

template <class T>
void Merge(TDdxMixed<T>& m, const T& v, bool first)
{
    Merge(m.m_value, m.m_mixed, v, first);
}

// Touches one bit, so several boxes can share a mask while each has its own mixed flag. With bit
// 2, a first source of 6 sets the bit; a second source of 4 lacks it and makes that box mixed
// while bit 4 stays common.
void MergeBit(uint32_t& mask, bool& mixed, uint32_t source, uint32_t bit, bool first)
{
    if (first) mask = (mask & ~bit) | (source & bit);
    else if ((mask & bit) != (source & bit)) mixed = true;
}

// A partly checked box counts as on, because some of the layers have the option and its dependent
// fields must stay usable. A missing control counts as off.
bool CheckedOrMixed(plat::CDialog* d, int id)
{
    auto* c = qobject_cast<QCheckBox*>(d->GetDlgItem(id));
    return c && c->checkState() != Qt::Unchecked;
}

QComboBox* Combo(plat::CDialog* d, int id) { return qobject_cast<QComboBox*>(d->GetDlgItem(id)); }

// The mixed entry is recognised by its text at index 0. While it is present, every real entry sits
// one place further down, which all index calculations on these combos must allow for.
bool HasMixedEntry(QComboBox* c) { return c && c->count() > 0 && c->itemText(0) == GetMixedText(); }

}  // namespace

// Wires the controls to their handlers. Handlers that depend on check boxes all lead to
// UpdateEnabling, which works out the whole state afresh, so it does not matter which box was
// clicked.
CLayersPropertiesDialog::CLayersPropertiesDialog(QWidget* parent, const std::vector<CMapLayer*>& layers)
    : plat::CDialog(IDD, parent), m_layers(layers)
{
    // Null entries go once, here, so the loops over m_layers can use each pointer without a test.
    // The list may become empty by this, which DoModal handles.
    std::erase(m_layers, nullptr);
    for (int id : {11561, 11294, 11295, 11160, 11161, 11162, 11163, 11168, 11169, 11170, 11171, 11172, 11173, 11174})
        OnControl(UINT(id), plat::BN_CLICKED, [this] { UpdateEnabling(); });
    OnControl(11076, plat::CBN_SELCHANGE, [this] {
        DropMixedEntry(11076, m_labelMode.m_mixed);
        UpdateEnabling();
    });
    OnControl(11180, plat::CBN_SELCHANGE, [this] { DropMixedEntry(11180, m_fontMixed); });
    OnControl(11189, plat::CBN_SELCHANGE, [this] { DropMixedEntry(11189, m_hAlignMixed); });
    OnControl(11190, plat::CBN_SELCHANGE, [this] { DropMixedEntry(11190, m_vAlignMixed); });
    // The callback takes no arguments, so the id is captured by value and the step comes from
    // m_lastSpinDelta, which WindowProc has stored just before.
    for (int id : {11084, 11182, 11192, 11094, 11095, 11097})
        OnControl(UINT(id), plat::UDN_DELTAPOS, [this, id] {
            // The delta of the press being reported.
            OnSpin(id, m_lastSpinDelta);
        });
    OnControl(11179, plat::BN_CLICKED, [this] { OnRestyleStyle(); });
    OnControl(11199, plat::BN_CLICKED, [this] { OnThematicAdd(); });
    OnControl(11205, plat::BN_CLICKED, [this] { OnThematicEdit(); });
    OnControl(11201, plat::BN_CLICKED, [this] { OnThematicDelete(); });
    OnControl(11202, plat::BN_CLICKED, [this] { OnThematicMove(-1); });
    OnControl(11204, plat::BN_CLICKED, [this] { OnThematicMove(1); });
    OnControl(11112, plat::BN_CLICKED, [this] { OnLabelStyle(); });
    // The raster page.
    OnControl(11077, plat::CBN_SELCHANGE, [this] { LoadRasterSliders(); });
    OnControl(11078, plat::CBN_SELCHANGE, [this] { ApplyRaster(); });
    for (int id : {11200, 11198, 11197, 11206}) OnControl(UINT(id), 0, [this] { ApplyRaster(); });
    OnControl(11196, plat::BN_CLICKED, [this] { OnRasterReset(); });
    OnControl(11207, plat::BN_CLICKED, [this] { StartPick(); });
    OnControl(11208, plat::BN_CLICKED, [this] { OnCacheNow(); });
}

CLayersPropertiesDialog::~CLayersPropertiesDialog()
{
    // The preview map owns the raster copies; its window goes with the dialog.
    EndPick();
    // The window is destroyed while this object and the preview map still exist, since child
    // controls such as the thematic list were given a pointer to the dialog.
    DestroyWindow();
    delete m_preview;
}

bool CLayersPropertiesDialog::Run(QWidget* parent, const std::vector<CMapLayer*>& layers)
{
    CLayersPropertiesDialog dialog(parent, layers);
    return dialog.DoModal() == plat::IDOK;
}

bool CLayersPropertiesDialog::RunForEntry(QWidget* parent, CPlainMap*, CMapLayer* entry)
{
    return entry && Run(parent, {entry});
}

// Without layers there is nothing to merge or show, so the result is a cancel and no window is
// opened.
intptr_t CLayersPropertiesDialog::DoModal()
{
    if (m_layers.empty()) return plat::IDCANCEL;
    return plat::CDialog::DoModal();
}

LRESULT CLayersPropertiesDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // The delta must be stored before the base class handles the message, because that is where
    // the spin handlers get called. Only the header is read until the code proves that the
    // structure is an NMUPDOWN.
    if (message == plat::WM_NOTIFY && lParam) {
        const auto* nm = reinterpret_cast<const plat::NMUPDOWN*>(lParam);
        if (nm->hdr.code == plat::UDN_DELTAPOS) m_lastSpinDelta = nm->iDelta;
    }
    return plat::CDialog::WindowProc(message, wParam, lParam);
}

// ---- Collecting the values ---------------------------------------------------------------------

void CLayersPropertiesDialog::Collect()
{
    // Two extra first flags are needed because the first layer of the list may lack the values
    // concerned. With a raster followed by a vector layer, k is already 1 when the vector layer
    // has to seed the vector members. firstOwn does the same for values that thematic layers do
    // not take part in.
    bool firstVector = true, firstOwn = true;
    for (size_t k = 0; k < m_layers.size(); ++k) {
        CMapLayer* l = m_layers[k];
        const bool first = k == 0;
        switch (l->m_kind) {
        case CMapLayer::KIND_VECTOR: ++m_vectorCount; break;
        case CMapLayer::KIND_RASTER: ++m_rasterCount; break;
        case CMapLayer::KIND_GROUP: ++m_groupCount; break;
        case CMapLayer::KIND_THEMATIC: ++m_thematicCount; break;
        default: break;
        }
        Merge(m_show, l->m_show, first);
        // A scale of 0 means that there is no limit, so the switch has no field of its own in the
        // layer and is derived from the number.
        Merge(m_minOn, l->m_minimalDisplayScale != 0, first);
        Merge(m_maxOn, l->m_maximalDisplayScale != 0, first);
        // Limits of 1000 and 5000 agree on the switch but differ in value. The value becomes mixed
        // and so does the switch, and OK then leaves both layers as they are unless the user
        // decides the switch.
        Merge(m_minScale, m_minScaleMixed, l->m_minimalDisplayScale, first);
        Merge(m_maxScale, m_maxScaleMixed, l->m_maximalDisplayScale, first);
        // A differing value makes its switch mixed, as the values stay per layer.
        if (m_minScaleMixed) m_minOn.m_mixed = true;
        if (m_maxScaleMixed) m_maxOn.m_mixed = true;

        if (!IsVectorLike(l)) continue;
        auto* v = static_cast<CVectorMapLayer*>(l);
        // Collects each data layer once, in order of appearance, though several map layers may
        // show the same one. The first of them is the layer handed to the style dialogs.
        if (v->m_vectorLayer && std::find(m_dataLayers.begin(), m_dataLayers.end(), v->m_vectorLayer) == m_dataLayers.end())
            m_dataLayers.push_back(v->m_vectorLayer);
        const bool f = firstVector;
        firstVector = false;
        Merge(m_selectable, v->m_selectable, f);
        Merge(m_showNodes, v->m_showNodes, f);
        Merge(m_nodesColor, m_nodesColorMixed, v->m_nodesColor, f);
        // The member is unsigned, so a negative size is raised to 0 before the cast; otherwise -1
        // would become 4294967295.
        Merge(m_nodesSize, m_nodesSizeMixed, uint32_t(std::max(0, v->m_nodesSize)), f);
        for (int i = 0; i < 4; ++i) MergeBit(m_drawMask, m_drawMixed[i], v->m_objectTypesToDraw, kKindBits[i], f);
        Merge(m_labelMode, int(v->m_labelingMode), f);
        Merge(m_labelHeight, m_labelHeightMixed, v->m_labelingHeight, f);
        Merge(m_labelMinOn, v->m_labelingMinScale != 0, f);
        Merge(m_labelMaxOn, v->m_labelingMaxScale != 0, f);
        Merge(m_labelMin, m_labelMinMixed, v->m_labelingMinScale, f);
        Merge(m_labelMax, m_labelMaxMixed, v->m_labelingMaxScale, f);
        Merge(m_labelText, m_labelTextMixed, v->m_labelingText, f);
        Merge(m_moveX, m_moveXMixed, v->m_labelingMoveX, f);
        Merge(m_moveY, m_moveYMixed, v->m_labelingMoveY, f);
        // The first vector-like layer supplies the label style to show; the others are accumulated
        // into m_labelMixed, which OnOK passes along when it copies the style back.
        if (f) m_labelStyle.CopyStyleFrom(v->m_labelingStyle);
        else m_labelMixed.AccumulateTextStyle(m_labelStyle, v->m_labelingStyle);

        // Thematic layers stop here: restyling and the text overrides below are merged from plain
        // vector layers only, and OnOK stops at the same point.
        if (l->m_kind != CMapLayer::KIND_VECTOR) continue;
        const bool o = firstOwn;
        firstOwn = false;
        Merge(m_showUniStyles, v->m_showUniStyles, o);
        for (int i = 0; i < 4; ++i) MergeBit(m_restyleMask, m_restyleMixed[i], v->m_objectTypesToRestyle, kKindBits[i], o);
        // 7 joins the kind bits 1, 2 and 4. The text part, bit 8, is kept in separate fields of
        // the layer and is added by the next call.
        m_restyle.AddStyle(&v->m_objectRestyleStyle, 7, v->m_vectorLayer);
        m_restyle.AddTextRestyleStyle(v);
        for (int i = 0; i < 4; ++i) MergeBit(m_fullRestyle, m_fullRestyleMixed[i], v->m_textFullRestyleFlags, kFullBits[i], o);
        Merge(m_fontFace, m_fontMixed, v->m_textFontFace, o);
        Merge(m_textSize, m_textSizeMixed, v->m_textSize, o);
        Merge(m_lineSpacing, m_lineSpacingMixed, v->m_textLineSpacing, o);
        for (int i = 0; i < 5; ++i) MergeBit(m_textFlags, m_textFlagMixed[i], v->m_textFlags, kTextFlagBits[i], o);
        // The horizontal alignment lies in bits 4-5 and the vertical one in bits 6-7. Flags of
        // 0x90 give (0x10 >> 4) = 1 and (0x80 >> 6) = 2.
        Merge(m_hAlign, m_hAlignMixed, int((v->m_textFlags & 0x30) >> 4), o);
        Merge(m_vAlign, m_vAlignMixed, int((v->m_textFlags & 0xC0) >> 6), o);
    }
    if (m_layers.size() == 1) {
        m_name = m_layers.front()->m_name;
    } else {
        // The joined names are for display; with more than one layer the exchange does not read
        // the field back.
        QStringList names;
        for (CMapLayer* l : m_layers) names << l->m_name;
        m_name = names.join(u", "_s);
    }
    // The marker text takes the place of the value, so the expression field needs no mixed state
    // of its own: OnOK compares the text with the marker.
    m_labelText = m_labelTextMixed ? GetMixedText() : m_labelText;
}

// ---- Initialisation ----------------------------------------------------------------------------

void CLayersPropertiesDialog::FillFonts()
{
    QComboBox* c = Combo(this, 11180);
    if (!c) return;
    for (const QString& face : QFontDatabase::families()) {
        bool held = false;
        // An entry counts as held when it begins with the face name, whatever the case, so running
        // this over a combo that already has entries does not add those faces again.
        for (int i = 0; i < c->count() && !held; ++i) held = c->itemText(i).startsWith(face, Qt::CaseInsensitive);
        if (!held) c->addItem(face);
    }
}

bool CLayersPropertiesDialog::OnInitDialog()
{
    if (m_layers.empty()) {
        EndDialog(plat::IDCANCEL);
        return false;
    }
    // The lists must be filled before the first UpdateData, which selects their entries by index.
    FillComboBox(GetDialog(), 11076, 10185);
    FillComboBox(GetDialog(), 11085, 10186);
    FillComboBox(GetDialog(), 11183, 10187);
    FillComboBox(GetDialog(), 11189, 10109);
    FillComboBox(GetDialog(), 11190, 10110);
    FillFonts();

    auto* color = new CColorControl;
    // The replacement belongs to the dialog only if ReplaceDlgItem hands it back; otherwise it is
    // still owned here and must be deleted. Later code finds these controls by a cast and skips
    // them when the replacement failed.
    if (ReplaceDlgItem(11178, color) != color) delete color;
    for (int id : {11088, 11089}) {
        auto* expression = new CExpressionEdit;
        if (ReplaceDlgItem(id, expression) != expression) delete expression;
    }

    // The counts and data layers found here decide what the two page preparations and BuildPages
    // do, so this comes before them.
    Collect();
    PrepareThematicPage();
    PrepareRasterPage();

    // General texts.
    if (QWidget* name = GetDlgItem(11157)) {
        // A name can be edited only for a single entry that has a layer behind it.
        const bool own = m_layers.size() == 1 && m_layers.front()->m_layer;
        name->setEnabled(own);
    }
    if (m_layers.size() == 1 && m_layers.front()->m_layer)
        SetDlgItemText(11209, m_layers.front()->m_layer->GetStoragePath());
    else
        SetDlgItemText(11209, QString());
    // The control's own text is the format string and is overwritten by the result, so this can
    // work only once per window.
    SetDlgItemText(11175, plat::Format(GetDlgItemText(11175), int(m_layers.size())));
    {
        // The text is a list separated by "|": part 0 is the lead, parts 1 to 4 belong to vector,
        // raster, group and thematic layers. With vector and thematic layers present, parts 0, 1
        // and 4 are joined, each kind followed by a comma and a space, and the last two characters
        // are then cut.
        const QStringList parts = GetDlgItemText(11176).split(u'|');
        QString text = parts.value(0);
        const int counts[4] = {m_vectorCount, m_rasterCount, m_groupCount, m_thematicCount};
        bool any = false;
        for (int i = 0; i < 4; ++i)
            if (counts[i] > 0) {
                text += parts.value(i + 1) + u", "_s;
                any = true;
            }
        if (any) text.chop(2);
        SetDlgItemText(11176, text);
    }
    if (auto* e = dynamic_cast<CExpressionEdit*>(GetDlgItem(11088))) {
        CGeoLayersArray layers;
        for (CVectorGeoLayer* l : m_dataLayers) layers.Add(l);
        e->SetLayers(layers);
    }

    // Must follow the two Prepare calls, since the tabs are enabled by m_thematic and
    // m_rasterCopies.
    BuildPages();
    PositionRasterPreview();
    LoadRasterSliders();
    ShowPage(PAGE_VECTOR);
    // A single thematic layer opens on its own page even when vector layers are selected too; with
    // group layers alone the vector page set above stays.
    if (m_thematicCount == 1 && m_tabs && m_tabs->isTabEnabled(PAGE_THEMATIC)) ShowPage(PAGE_THEMATIC);
    else if (m_vectorCount + m_thematicCount > 0) ShowPage(PAGE_VECTOR);
    else if (m_rasterCount > 0) ShowPage(PAGE_RASTER);

    // The controls get their values before the enabling runs, because the enabling looks at the
    // check boxes and combos and not at the members.
    UpdateData(false);
    UpdateEnabling();
    UpdateRasterEnabling();
    return true;
}

// Turns a flat dialog template into tabs. Each page has a frame in the template; the controls
// lying wholly inside it are moved to the page's widget, and their page is noted in m_pageControls
// for ShowPage.
void CLayersPropertiesDialog::BuildPages()
{
    QDialog* d = GetDialog();
    QWidget* tabPlace = GetDlgItem(11158);
    if (!d || !tabPlace) return;
    m_tabs = new QTabWidget;
    if (ReplaceDlgItem(11158, m_tabs) != m_tabs) {
        delete m_tabs;
        m_tabs = nullptr;
        return;
    }
    // ShowPage sets m_page before it changes the tab, so the comparison lets through only page
    // changes that came from the user.
    QObject::connect(m_tabs, &QTabWidget::currentChanged, d, [this](int page) {
        if (page != m_page) ShowPage(page);
    });
    const QStringList titles = plat::LoadResString(10184).split(u'|');
    const int frames[3] = {11177, 11193, 11194};
    // The order is vector, raster, thematic, the same as in frames. The thematic page needs
    // exactly one thematic layer, as m_thematic stays null otherwise.
    const bool applies[3] = {m_vectorCount + m_thematicCount > 0, !m_rasterCopies.empty(), m_thematic != nullptr};
    for (int page = 0; page < 3; ++page) {
        auto* widget = new QWidget;
        QWidget* frame = GetDlgItem(frames[page]);
        if (frame) {
            const QRect fr = frame->geometry();
            frame->hide();
            // Only direct children are looked at, so a control already moved to an earlier page
            // cannot be taken again. The list is complete before the loop starts, which makes
            // changing parents inside it possible.
            for (QWidget* w : d->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                if (w == frame || w == m_tabs || !fr.contains(w->geometry())) continue;
                // Positions change from dialog to frame coordinates: with the frame at (10, 40), a
                // control at (25, 60) goes to (15, 20).
                const QPoint at = w->pos() - fr.topLeft();
                // Qt hides a widget when its parent changes, so the earlier state is remembered
                // and put back after the move.
                const bool hidden = w->isHidden();
                w->setParent(widget);
                w->move(at);
                w->setVisible(!hidden);
                m_pageControls.push_back({w, page});
            }
        }
        widget->setEnabled(applies[page]);
        m_tabs->addTab(widget, titles.value(page));
        m_tabs->setTabEnabled(page, applies[page]);
    }
    // The expression edits' ">" buttons go with their edits.
    for (int id : {11088, 11089})
        if (auto* e = dynamic_cast<CExpressionEdit*>(GetDlgItem(id)))
            if (QWidget* button = e->GetToolWindow(); button && button->parentWidget() != e->parentWidget()) {
                button->setParent(e->parentWidget());
                const QRect r = e->geometry();
                // Qt sends no resize event when the size stays the same, so the width goes down by
                // one and back, say 200, 199, 200, to make the edit react after its button got a
                // new parent.
                e->resize(r.width() - 1, r.height());
                e->resize(r.width(), r.height());
                button->setVisible(!e->isHidden());
                // Without this entry the button would not be switched by ShowPage together with
                // its edit.
                m_pageControls.push_back({button, id == 11088 ? PAGE_VECTOR : PAGE_THEMATIC});
            }
    // Shrinks the dialog to end 12 pixels below the OK button. QRect::bottom is the last row
    // inside the rectangle, hence the 1: a bottom of 487 gives a height of 500.
    if (QWidget* ok = GetDlgItem(plat::IDOK)) d->resize(d->width(), ok->geometry().bottom() + 1 + 12);
}

void CLayersPropertiesDialog::ShowPage(int page)
{
    m_page = page;
    for (const CDialogControl& c : m_pageControls) c.m_wnd->setVisible(c.m_page == page);
    // The colour read-out shows only during a pick.
    if (QWidget* readout = GetDlgItem(11238)) readout->setVisible(m_picking && page == PAGE_RASTER);
    if (m_tabs && m_tabs->currentIndex() != page) {
        // The tab change made here would otherwise come back through currentChanged; blocking the
        // signal keeps the switch to a single pass.
        const QSignalBlocker block(m_tabs);
        m_tabs->setCurrentIndex(page);
    }
}

// ---- Exchange ----------------------------------------------------------------------------------

void CLayersPropertiesDialog::ExchangeCombo(plat::CDataExchange* pDX, int id, int& index, bool& mixed)
{
    auto* c = qobject_cast<QComboBox*>(pDX->PrepareCtrl(id));
    // Fail has to leave by an exception, as the lines below use the combo without a test.
    if (!c) pDX->Fail();
    if (pDX->m_bSaveAndValidate) {
        const bool entry = HasMixedEntry(c);
        // Index 0 is the mixed entry, so the user chose nothing: the flag stays up and the stored
        // index is left alone.
        if (entry && c->currentIndex() == 0) {
            mixed = true;
            return;
        }
        mixed = false;
        // With the entries mixed, A, B and B selected, the current index 2 becomes 1, the value
        // the layers use.
        index = c->currentIndex() - (entry ? 1 : 0);
    } else if (mixed) {
        // The exchange may run several times, so the entry is added only when it is not there yet.
        if (!HasMixedEntry(c)) c->insertItem(0, GetMixedText());
        c->setCurrentIndex(0);
    } else {
        c->setCurrentIndex(index + (HasMixedEntry(c) ? 1 : 0));
    }
}

void CLayersPropertiesDialog::DoDataExchange(plat::CDataExchange* pDX)
{
    // With several layers the field shows the joined names and is written but not read, so the
    // list cannot end up as a layer's name.
    if (m_layers.size() == 1) plat::DDX_Text(pDX, 11157, m_name);
    else if (!pDX->m_bSaveAndValidate) plat::DDX_Text(pDX, 11157, m_name);
    DDX_CheckBoolMixed(pDX, 11561, m_show);
    DDX_CheckBoolMixed(pDX, 11294, m_minOn);
    DDX_CheckBoolMixed(pDX, 11295, m_maxOn);
    // An edit that is not in use keeps its value unread.
    const bool save = pDX->m_bSaveAndValidate;
    if (!save || GetCheckboxState(this, 11294)) DDX_DoubleMixed(pDX, 11090, m_minScale, m_minScaleMixed);
    if (!save || GetCheckboxState(this, 11295)) DDX_DoubleMixed(pDX, 11091, m_maxScale, m_maxScaleMixed);
    if (!m_rasterCopies.empty()) {
        ExchangeCombo(pDX, 11078, m_transparencyType.m_value, m_transparencyType.m_mixed);
        DDX_CheckBoolMixed(pDX, 11210, m_cacheOnOpen);
    }
    // Everything further down belongs to vector-like layers, and its members hold no collected
    // values without one.
    if (m_vectorCount + m_thematicCount == 0) return;

    DDX_CheckBoolMixed(pDX, 11159, m_selectable);
    DDX_CheckBoolMixed(pDX, 11160, m_showNodes);
    if (auto* c = dynamic_cast<CColorControl*>(GetDlgItem(11178))) {
        if (save) {
            // The colour control keeps its own mixed state, so both halves are read and written
            // together.
            m_nodesColorMixed = c->GetMixed();
            m_nodesColor = c->GetColor();
        } else {
            c->SetColor(m_nodesColor, m_nodesColorMixed);
        }
    }
    DDX_DWORDMixed(pDX, 11096, m_nodesSize, m_nodesSizeMixed);
    for (int i = 0; i < 4; ++i) DDX_CheckBitMixed(pDX, kDrawIds[i], m_drawMask, kKindBits[i], m_drawMixed[i]);
    ExchangeCombo(pDX, 11076, m_labelMode.m_value, m_labelMode.m_mixed);
    // Uses the mode read by the line above, so that exchange must come first. With labels off the
    // fields are disabled, and text left in them must not stop the dialog from closing.
    const bool labels = !save || m_labelMode.m_mixed || m_labelMode.m_value != 0;
    if (labels) {
        DDX_BiDoubleMixed(pDX, 11083, m_labelHeight, Combo(this, 11085), m_labelHeightMixed);
        DDX_CheckBoolMixed(pDX, 11173, m_labelMinOn);
        DDX_CheckBoolMixed(pDX, 11174, m_labelMaxOn);
        if (!save || GetCheckboxState(this, 11173)) DDX_DoubleMixed(pDX, 11086, m_labelMin, m_labelMinMixed);
        if (!save || GetCheckboxState(this, 11174)) DDX_DoubleMixed(pDX, 11087, m_labelMax, m_labelMaxMixed);
        plat::DDX_Text(pDX, 11088, m_labelText);
        DDX_DoubleMixed(pDX, 11092, m_moveX, m_moveXMixed);
        DDX_DoubleMixed(pDX, 11093, m_moveY, m_moveYMixed);
    }
    // Only thematic layers remain at this point; they have no restyling to exchange.
    if (m_vectorCount == 0) return;

    DDX_CheckBoolMixed(pDX, 11211, m_showUniStyles);
    for (int i = 0; i < 4; ++i) DDX_CheckBitMixed(pDX, kRestyleIds[i], m_restyleMask, kKindBits[i], m_restyleMixed[i]);
    // The order follows kFullBits and not the ids: 11172 stands for bit 4 and 11171 for bit 8.
    const int fullIds[4] = {11169, 11170, 11172, 11171};
    for (int i = 0; i < 4; ++i) DDX_CheckBitMixed(pDX, fullIds[i], m_fullRestyle, kFullBits[i], m_fullRestyleMixed[i]);
    if (QComboBox* font = Combo(this, 11180)) {
        if (save) {
            const QString text = font->currentText();
            // The font is compared by its text instead of its index; on the marker m_fontFace
            // keeps its previous value.
            m_fontMixed = text == GetMixedText();
            if (!m_fontMixed) m_fontFace = text;
        } else if (m_fontMixed) {
            if (!HasMixedEntry(font)) font->insertItem(0, GetMixedText());
            font->setCurrentIndex(0);
        } else {
            font->setCurrentText(m_fontFace);
        }
    }
    // Read under the same condition by which UpdateEnabling enables the field, so a disabled size
    // is neither parsed nor taken over.
    if (!save || CheckedOrMixed(this, 11170))
        DDX_BiDoubleMixed(pDX, 11181, m_textSize, Combo(this, 11183), m_textSizeMixed);
    if (!save || CheckedOrMixed(this, 11171)) DDX_FloatMixed(pDX, 11191, m_lineSpacing, m_lineSpacingMixed);
    for (int i = 0; i < 5; ++i) DDX_CheckBitMixed(pDX, kTextFlagIds[i], m_textFlags, kTextFlagBits[i], m_textFlagMixed[i]);
    ExchangeCombo(pDX, 11189, m_hAlign, m_hAlignMixed);
    ExchangeCombo(pDX, 11190, m_vAlign, m_vAlignMixed);
}

// ---- Enabling ----------------------------------------------------------------------------------

void CLayersPropertiesDialog::UpdateEnabling()
{
    auto enable = [this](int id, bool on) { EnableDlgItem(this, id, on); };
    const bool show = GetCheckboxState(this, 11561) || CheckedOrMixed(this, 11561);
    enable(11294, show);
    enable(11295, show);
    // A mixed switch is not enough here: one limit for all layers makes sense only once the box is
    // really checked.
    enable(11090, show && GetCheckboxState(this, 11294));
    enable(11091, show && GetCheckboxState(this, 11295));
    if (m_vectorCount + m_thematicCount > 0) {
        const bool nodes = CheckedOrMixed(this, 11160);
        enable(11178, nodes);
        enable(11096, nodes);
        enable(11097, nodes);
        QComboBox* mode = Combo(this, 11076);
        // Mode 0 means no labels. With the mixed entry present index 1 is mode 0, so the offset is
        // removed before the test.
        const bool labels = mode && !(HasMixedEntry(mode) && mode->currentIndex() == 0) &&
                            mode->currentIndex() - (HasMixedEntry(mode) ? 1 : 0) != 0;
        const bool mixedMode = mode && HasMixedEntry(mode) && mode->currentIndex() == 0;
        // In the mixed state some of the layers may have labels, so the fields stay open for them.
        const bool on = labels || mixedMode;
        for (int id : {11083, 11084, 11085, 11173, 11174, 11112, 11088, 11092, 11093, 11094, 11095}) enable(id, on);
        enable(11086, on && GetCheckboxState(this, 11173));
        enable(11087, on && GetCheckboxState(this, 11174));
    }
    if (m_vectorCount > 0) {
        bool restyle = false;
        for (int id : kRestyleIds) restyle = restyle || CheckedOrMixed(this, id);
        enable(11179, restyle);
        enable(11180, CheckedOrMixed(this, 11169));
        for (int id : {11181, 11182, 11183}) enable(id, CheckedOrMixed(this, 11170));
        for (int id : {11191, 11192}) enable(id, CheckedOrMixed(this, 11171));
        for (int id : {11184, 11186, 11185, 11187, 11188, 11189, 11190}) enable(id, CheckedOrMixed(this, 11172));
    } else if (m_thematicCount > 0) {
        // These controls share the enabled vector page with fields that do apply to thematic
        // layers, so they must be switched off one by one.
        for (int id : kVectorOnlyIds) enable(id, false);
        enable(11211, false);
    }
}

// Once a real entry is chosen the mixed one is removed, so the user cannot go back to it. Index 3
// becomes 2 after the removal. If the removal triggers the handler again, the call ends at the
// first test because the marker is gone.
void CLayersPropertiesDialog::DropMixedEntry(int id, bool& mixed)
{
    QComboBox* c = Combo(this, id);
    if (!c || !HasMixedEntry(c) || c->currentIndex() == 0) return;
    const int index = c->currentIndex();
    c->removeItem(0);
    c->setCurrentIndex(index - 1);
    mixed = false;
}

// ---- Spins -------------------------------------------------------------------------------------

void CLayersPropertiesDialog::OnSpin(int id, int delta)
{
    int edit = 0;
    switch (id) {
    case 11084: edit = 11083; break;
    case 11182: edit = 11181; break;
    case 11192: edit = 11191; break;
    case 11094: edit = 11092; break;
    case 11095: edit = 11093; break;
    case 11097: edit = 11096; break;
    default: return;
    }
    // The field is read and written by exchange objects of its own, so a press affects this one
    // value and not the whole dialog. Text that cannot be read raises CUserException, and the
    // press then ends without a new value being shown.
    try {
        plat::CDataExchange read(this, true);
        plat::CDataExchange write(this, false);
        bool mixed = false;
        switch (id) {
        case 11084:
        case 11182: {
            QComboBox* units = Combo(this, id == 11084 ? 11085 : 11183);
            double& value = id == 11084 ? m_labelHeight : m_textSize;
            bool& flag = id == 11084 ? m_labelHeightMixed : m_textSizeMixed;
            DDX_BiDoubleMixed(&read, edit, value, units, mixed);
            // A mixed field starts from zero. The first unit starts from negative zero, so the
            // sign can still tell the units apart when the number itself cannot; this is also why
            // the clamp below allows both signs.
            if (mixed) value = units && units->currentIndex() == 0 ? -0.0 : 0.0;
            // One step for each of the two units: 0.5 or 2 for the label height, 0.1 or 1 for the
            // text size.
            const double s0 = id == 11084 ? 0.5 : 0.1, s1 = id == 11084 ? 2 : 1;
            BiDoubleSpinChange(value, units, s0 * delta, s1 * delta);
            value = std::clamp(value, -10000.0, 10000.0);
            flag = false;
            DDX_BiDoubleMixed(&write, edit, value, units, flag);
            break;
        }
        case 11097: {
            uint32_t size = m_nodesSize;
            DDX_DWORDMixed(&read, edit, size, mixed);
            if (mixed) size = 0;
            // Computed in signed 64 bits: a size of 0 with a delta of -1 gives -1 and is clamped
            // to 0, where unsigned arithmetic would wrap and end at 256.
            m_nodesSize = uint32_t(std::clamp(int64_t(size) + delta, int64_t(0), int64_t(256)));
            m_nodesSizeMixed = false;
            DDX_DWORDMixed(&write, edit, m_nodesSize, m_nodesSizeMixed);
            break;
        }
        case 11192:
            DDX_FloatMixed(&read, edit, m_lineSpacing, mixed);
            if (mixed) m_lineSpacing = 0;
            m_lineSpacing = std::clamp(float(double(m_lineSpacing) + 0.1 * delta), 0.0f, 10000.0f);
            m_lineSpacingMixed = false;
            DDX_FloatMixed(&write, edit, m_lineSpacing, m_lineSpacingMixed);
            break;
        // Only the two offset spins, 11094 and 11095, get here, as the first switch has returned
        // for unknown ids. Each unit of delta is worth 0.2, so 1.0 with a delta of 3 becomes 1.6.
        default: {
            double& value = id == 11094 ? m_moveX : m_moveY;
            bool& flag = id == 11094 ? m_moveXMixed : m_moveYMixed;
            DDX_DoubleMixed(&read, edit, value, mixed);
            if (mixed) value = 0;
            value = std::clamp(value + 0.2 * delta, -10000.0, 10000.0);
            flag = false;
            DDX_DoubleMixed(&write, edit, value, flag);
            break;
        }
        }
    } catch (const plat::CUserException&) {
    }
}

// ---- Style buttons -----------------------------------------------------------------------------

uint32_t CLayersPropertiesDialog::RestylePartMask() const
{
    // The control helpers take a non-const dialog; the cast serves reading the boxes only.
    auto* self = const_cast<CLayersPropertiesDialog*>(this);
    uint32_t mask = 0;
    // Reads the boxes and not m_restyleMask, which is stale between exchanges, so the style button
    // sees clicks made since. Mixed boxes count as on.
    if (CheckedOrMixed(self, 11163)) mask |= 1;
    if (CheckedOrMixed(self, 11162)) mask |= 2;
    if (CheckedOrMixed(self, 11161)) mask |= 4;
    if (CheckedOrMixed(self, 11168)) mask |= 8;
    return mask;
}

void CLayersPropertiesDialog::OnRestyleStyle()
{
    if (!sm_objectStyleDialog) return;
    // The style dialog works on a copy, and cancelling it leaves m_restyle as it was.
    CVectorObjectStyleAdvanced copy = m_restyle;
    copy.m_parts = RestylePartMask();
    CVectorGeoLayer* layer = m_dataLayers.empty() ? nullptr : m_dataLayers.front();
    if (sm_objectStyleDialog(GetDialog(), copy, copy.m_parts, layer, true)) m_restyle = copy;
}

void CLayersPropertiesDialog::OnLabelStyle()
{
    if (!sm_objectStyleDialog) return;
    CVectorObjectStyleAdvanced style;
    style.m_parts = CVectorObjectStyleAdvanced::PART_TEXT;
    style.m_textStyle.CopyStyleFrom(m_labelStyle);
    // The mixed flags travel with the style in both directions, so attributes on which the layers
    // disagree can still be left alone on OK.
    style.m_mixed = m_labelMixed;
    CVectorGeoLayer* layer = m_dataLayers.empty() ? nullptr : m_dataLayers.front();
        // The label's font, flags, alignment and line spacing have no other editor: no lock.
    if (!sm_objectStyleDialog(GetDialog(), style, CVectorObjectStyleAdvanced::PART_TEXT, layer, false)) return;
    m_labelStyle.CopyStyleFrom(style.m_textStyle);
    m_labelMixed = style.m_mixed;
}

// ---- Writing back ------------------------------------------------------------------------------

void CLayersPropertiesDialog::OnOK()
{
    // When a field cannot be read the dialog stays open, and as nothing has been written yet no
    // layer is half changed.
    if (!UpdateData(true)) return;
    const uint32_t parts = RestylePartMask();
    if (m_layers.size() == 1) m_layers.front()->m_name = m_name;
    bool catalogModified = false;
    for (CMapLayer* l : m_layers) {
        if (!m_show.m_mixed) l->m_show = m_show.m_value;
        // A mixed switch, or a checked one whose number is still mixed, leaves the layer's limit
        // alone. Unchecking writes 0, which removes it: layers with 1000 and 5000 both end at 0.
        if (!m_minOn.m_mixed && !(m_minOn.m_value && m_minScaleMixed))
            l->m_minimalDisplayScale = m_minOn.m_value ? m_minScale : 0;
        if (!m_maxOn.m_mixed && !(m_maxOn.m_value && m_maxScaleMixed))
            l->m_maximalDisplayScale = m_maxOn.m_value ? m_maxScale : 0;
        if (!IsVectorLike(l)) continue;
        auto* v = static_cast<CVectorMapLayer*>(l);
        if (!m_selectable.m_mixed) v->m_selectable = m_selectable.m_value;
        if (!m_showNodes.m_mixed) v->m_showNodes = m_showNodes.m_value;
        if (!m_nodesColorMixed) v->m_nodesColor = m_nodesColor;
        // Repeats the spin's upper limit for a typed number, which also makes the cast to a signed
        // value fit.
        if (!m_nodesSizeMixed) v->m_nodesSize = int32_t(std::min<uint32_t>(m_nodesSize, 256));
        for (int i = 0; i < 4; ++i)
            if (!m_drawMixed[i]) v->m_objectTypesToDraw = (v->m_objectTypesToDraw & ~kKindBits[i]) | (m_drawMask & kKindBits[i]);
        if (!m_labelMode.m_mixed) v->m_labelingMode = m_labelMode.m_value;
        if (!m_labelHeightMixed) v->m_labelingHeight = m_labelHeight;
        if (!m_labelMinOn.m_mixed && !(m_labelMinOn.m_value && m_labelMinMixed))
            v->m_labelingMinScale = m_labelMinOn.m_value ? m_labelMin : 0;
        if (!m_labelMaxOn.m_mixed && !(m_labelMaxOn.m_value && m_labelMaxMixed))
            v->m_labelingMaxScale = m_labelMaxOn.m_value ? m_labelMax : 0;
        // Looks at the layer's own mode after it was updated above, so with a mixed mode only the
        // layers that show labels get the style.
        if (v->m_labelingMode != 0) v->m_labelingStyle.CopyStyleFrom(m_labelStyle, &m_labelMixed);
        if (m_labelText != GetMixedText()) v->m_labelingText = m_labelText;
        if (!m_moveXMixed) v->m_labelingMoveX = m_moveX;
        if (!m_moveYMixed) v->m_labelingMoveY = m_moveY;

        if (l->m_kind != CMapLayer::KIND_VECTOR) continue;
        if (!m_showUniStyles.m_mixed) v->m_showUniStyles = m_showUniStyles.m_value;
        for (int i = 0; i < 4; ++i)
            if (!m_restyleMixed[i])
                v->m_objectTypesToRestyle = (v->m_objectTypesToRestyle & ~kKindBits[i]) | (m_restyleMask & kKindBits[i]);
        if (parts != 0) {
            // Bits 1, 2 and 4 share one style object and go through ApplyStyle; bit 8, the text,
            // is copied by the next line with its mixed flags.
            if (parts & 7) m_restyle.ApplyStyle(&v->m_objectRestyleStyle, int(parts & 7), v->m_vectorLayer);
            if (parts & 8) v->CopyTextStyleFrom(&m_restyle.m_textStyle, &m_restyle.m_mixed);
            CStyleCatalog* catalog = v->m_vectorLayer ? v->m_vectorLayer->GetStyleCatalog() : nullptr;
            // Only noted here, so that several layers lead to a single notification after all
            // writing is done.
            if (catalog && catalog->m_modified) catalogModified = true;
        }
        // Writes the box's bit unless it is mixed, then returns the bit the layer ends up with.
        // With a mixed box a new text size therefore reaches just the layers that already override
        // the size. The second argument is the bit's index in kFullBits.
        auto setBit = [&](uint32_t bit, int i) {
            if (!m_fullRestyleMixed[i]) v->m_textFullRestyleFlags = (v->m_textFullRestyleFlags & ~bit) | (m_fullRestyle & bit);
            return (v->m_textFullRestyleFlags & bit) != 0;
        };
        if (setBit(1, 0) && !m_fontMixed) v->m_textFontFace = m_fontFace;
        if (setBit(2, 1) && !m_textSizeMixed) v->m_textSize = m_textSize;
        if (setBit(8, 3) && !m_lineSpacingMixed) v->m_textLineSpacing = m_lineSpacing;
        if (setBit(4, 2)) {
            for (int i = 0; i < 5; ++i)
                if (!m_textFlagMixed[i])
                    v->m_textFlags = (v->m_textFlags & ~kTextFlagBits[i]) | (m_textFlags & kTextFlagBits[i]);
            // The two bits are cleared before the new number goes in: alignment 2 becomes 0x20,
            // and the neighbouring flags survive.
            if (!m_hAlignMixed) v->m_textFlags = (v->m_textFlags & ~0x30u) | ((uint32_t(m_hAlign) << 4) & 0x30u);
            if (!m_vAlignMixed) v->m_textFlags = (v->m_textFlags & ~0xC0u) | ((uint32_t(m_vAlign) << 6) & 0xC0u);
        }
    }
    WriteThematicBack();
    WriteRasterBack();
    if (catalogModified)
        if (CGisMain* gis = CGisMain::GetGisMain()) gis->OnAnyLayerModify();
    EndDialog(plat::IDOK);
}

// ---- Thematic page -----------------------------------------------------------------------------

void CLayersPropertiesDialog::PrepareThematicPage()
{
    // The page edits one element list, so with no thematic layer or with several m_thematic stays
    // null and the tab is disabled.
    if (m_thematicCount != 1) return;
    for (CMapLayer* l : m_layers)
        if (l->m_kind == CMapLayer::KIND_THEMATIC) m_thematic = dynamic_cast<CThematicMapLayer*>(l);
    if (!m_thematic) return;
    // Adding, moving and deleting work on these copies, so cancelling the dialog leaves the
    // layer's elements untouched.
    m_elements = m_thematic->m_elements;
    m_defaultElement = m_thematic->m_defaultElement;
    m_useDefault = m_thematic->m_useDefaultElement;
    RecalcMaxMarkerSize();
    SetDlgItemText(11089, m_thematic->m_expression);
    if (auto* e = dynamic_cast<CExpressionEdit*>(GetDlgItem(11089))) {
        CGeoLayersArray layers;
        if (m_thematic->m_vectorLayer) layers.Add(m_thematic->m_vectorLayer);
        e->SetLayers(layers);
    }
    auto* list = new CThematicList(this);
    if (ReplaceDlgItem(11195, list) != list) {
        delete list;
        return;
    }
    m_thematicList = list;
    // The data layer is bound before the first refill below, so the rows are never built without
    // it.
    list->Bind(m_thematic->m_vectorLayer);
    RefreshThematicList(-1);
}

void CLayersPropertiesDialog::WriteThematicBack()
{
    // If the list could not be placed the page could not be used, and the layer keeps its elements
    // and expression.
    if (!m_thematic || !m_thematicList) return;
    m_thematic->m_expression = GetDlgItemText(11089);
    m_thematic->m_elements = m_elements;
    m_thematic->m_useDefaultElement = m_useDefault;
    m_thematic->m_defaultElement = m_defaultElement;
}

void CLayersPropertiesDialog::RefreshThematicList(int select)
{
    if (!m_thematicList) return;
    // The largest marker is worked out first, so it matches the elements when the rows are
    // refilled. The buttons come last because they depend on the new selection.
    RecalcMaxMarkerSize();
    m_thematicList->Refill(select);
    UpdateThematicButtons();
}

void CLayersPropertiesDialog::RecalcMaxMarkerSize()
{
    // A marker's size is the distance from its anchor to its direction point: (1, 1) and (4, 5)
    // give 5. Starting from the default element makes the result valid for an empty list too.
    auto size = [](const SElement& e) {
        return std::hypot(e.m_textSymbol.m_direction.x - e.m_textSymbol.m_anchor.x,
                          e.m_textSymbol.m_direction.y - e.m_textSymbol.m_anchor.y);
    };
    m_maxMarkerSize = size(m_defaultElement);
    for (const SElement& e : m_elements) m_maxMarkerSize = std::max(m_maxMarkerSize, size(e));
}

void CLayersPropertiesDialog::UpdateThematicButtons()
{
    if (!m_thematicList) return;
    // The default element takes an extra last row that can be neither deleted nor moved. With
    // three elements there are four rows: delete works on rows 0 to 2, up on 1 and 2, down on 0
    // and 1, while edit accepts row 3 as well.
    const int rows = int(m_elements.size()) + 1;
    const int sel = m_thematicList->SelectedRow();
    EnableDlgItem(this, 11205, sel >= 0);
    EnableDlgItem(this, 11201, sel >= 0 && sel < rows - 1);
    EnableDlgItem(this, 11202, sel > 0 && sel < rows - 1);
    EnableDlgItem(this, 11204, sel >= 0 && sel < rows - 2);
}

bool CLayersPropertiesDialog::EditElementStyle(SElement& element)
{
    if (!sm_objectStyleDialog) return false;
    CVectorGeoLayer* layer = m_thematic ? m_thematic->m_vectorLayer : nullptr;
    CVectorObjectStyleAdvanced style;
    // The element's style is loaded into a temporary one and applied back only after OK, so a
    // cancel changes nothing.
    style.AddStyle(&element.m_style, 7, layer);
    style.m_parts = 7;
    if (!sm_objectStyleDialog(GetDialog(), style, 7, layer, true)) return false;
    style.ApplyStyle(&element.m_style, 7, layer);
    CStyleCatalog* catalog = layer ? layer->GetStyleCatalog() : nullptr;
    // Reported at once and not on OK, because the catalog belongs to the data layer and stays
    // changed even if this dialog is cancelled later.
    if (catalog && catalog->m_modified)
        if (CGisMain* gis = CGisMain::GetGisMain()) gis->OnAnyLayerModify();
    return true;
}

bool CLayersPropertiesDialog::EditElementMarker(SElement& element, CVectorTransformer* transformer)
{
    if (!sm_markerTextDialog) return false;
    CTextPrimitive marker = element.m_textSymbol;
    if (!sm_markerTextDialog(GetDialog(), marker, transformer)) return false;
    element.m_textSymbol = marker;
    return true;
}

bool CLayersPropertiesDialog::EditElement(int row)
{
    // The default row has the index m_elements.size() and is refused here; its edit action is the
    // toggle in OnThematicEdit.
    if (row < 0 || size_t(row) >= m_elements.size()) return false;
    CThematicElementDialog dialog(GetDialog(), m_elements[size_t(row)], this);
    if (dialog.DoModal() != plat::IDOK) return false;
    m_elements[size_t(row)] = dialog.m_element;
    RefreshThematicList(row);
    return true;
}

void CLayersPropertiesDialog::OnThematicAdd()
{
    if (!m_thematicList) return;
    CThematicElementDialog dialog(GetDialog(), SElement(), this);
    if (dialog.DoModal() != plat::IDOK) return;
    const int sel = m_thematicList->SelectedRow();
    // Inserts before the selected element; with the default row or nothing selected it appends.
    // For three elements, row 1 gives 1, while row 3 and -1 both give 3.
    const size_t at = sel >= 0 && size_t(sel) < m_elements.size() ? size_t(sel) : m_elements.size();
    m_elements.insert(m_elements.begin() + std::ptrdiff_t(at), dialog.m_element);
    RefreshThematicList(int(at));
}

void CLayersPropertiesDialog::OnThematicEdit()
{
    if (!m_thematicList) return;
    const int sel = m_thematicList->SelectedRow();
    if (sel < 0) return;
    if (m_thematicList->IsDefaultRow(sel)) ToggleUseDefault();
    else EditElement(sel);
}

void CLayersPropertiesDialog::OnThematicDelete()
{
    if (!m_thematicList) return;
    const int sel = m_thematicList->SelectedRow();
    if (sel < 0 || size_t(sel) >= m_elements.size()) return;
    m_elements.erase(m_elements.begin() + sel);
    // The same index now names the following element, or the default row when the last element was
    // removed, so there is always a row to select.
    RefreshThematicList(sel);
}

void CLayersPropertiesDialog::OnThematicMove(int delta)
{
    if (!m_thematicList) return;
    const int sel = m_thematicList->SelectedRow();
    const int rows = int(m_elements.size()) + 1;
    // Repeats the limits of the buttons, which keeps both swap indexes inside m_elements whatever
    // state the buttons are in.
    const bool can = delta < 0 ? sel > 0 && sel < rows - 1 : sel >= 0 && sel < rows - 2;
    if (!can) return;
    std::swap(m_elements[size_t(sel)], m_elements[size_t(sel + delta)]);
    RefreshThematicList(sel + delta);
}

void CLayersPropertiesDialog::ToggleUseDefault()
{
    m_useDefault = !m_useDefault;
    // The rows stay the same, so a repaint is enough and the selection is kept.
    if (m_thematicList) m_thematicList->viewport()->update();
}
