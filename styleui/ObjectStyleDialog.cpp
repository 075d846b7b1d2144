/*
 * Edits a working copy of an object style, m_style, on tabbed pages next to a live four-cell
 * preview. The static Run functions fill the copy, show the dialog modally and hand the result
 * back only after OK. Tables at the top tie control ids to style words and mixed flags, so most
 * handlers are generic loops over them. User changes flow from a notification through
 * ReadControls, ReadTextLists or ReadColors into m_style and then to UpdatePreview; WriteControls
 * goes the other way. The flags m_writing and m_initialised keep programmatic changes from being
 * read back as user input.
 */
#include "styleui/ObjectStyleDialog.h"

#include "core/GisMain.h"
#include "core/settings/MapSettings.h"
#include "foundation/controls/ColorControl.h"
#include "foundation/dialogs/DdxHelpers.h"
#include "foundation/resource/GRString.h"
#include "foundation/resource/ResourceLists.h"
#include "layers/VectorGeoLayer.h"
#include "mapview/PlainMap.h"
#include "mapview/WindowlessMap.h"
#include "model/objects/VectorObject.h"
#include "platform/text/Format.h"
#include "platform/text/Numbers.h"
#include "platform/ui/ResourceModule.h"
#include "platform/ui/WinUser.h"
#include "render/styles/AVOSRenderer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QPainter>
#include <QTabWidget>
#include <cmath>
#include <tuple>

using namespace Qt::StringLiterals;

// Hook that shows the catalog choice. It may be unset: ProcessStyleChoose tests it before calling
// and then treats the choice as cancelled.
std::function<bool(QWidget*, int, uint32_t, uint32_t, const GUID&, CVectorGeoLayer*, CObjectStyleDialog::SStyleChoice&)>
    CObjectStyleDialog::sm_chooseStyle;

namespace {

constexpr double kPi = 3.141592653589793;
// Five degrees in radians (5 * pi / 180), because the shadow angle is stored in radians and only
// shown in degrees.
constexpr float kShadowAngleStep = 0.08726646f;
// Item data of the "mixed" entry, which sits at position 0 while the objects differ. Ordinary type
// entries carry their own position as data, from 0 up, so -1 cannot clash with them.
constexpr int kMarkerData = -1;
constexpr int kUserData = 255;

// Style words of the object style record, in record order.
enum : int {
    // These values serve both as word numbers for GetWord and SetWord and as indexes into the
    // mixed flags, so the order must not change. W_FILL_Y is 21, which is why code below takes a
    // flag under 22 as a style word and a larger one as a text flag.
    W_POINT_TYPE = 0, W_POINT_VALUE, W_POINT_FG, W_POINT_BG,
    W_LINE_TYPE, W_LINE_VALUE, W_LINE_WIDTH, W_LINE_C1, W_LINE_C2,
    W_OUTLINE_TYPE, W_OUTLINE_VALUE, W_OUTLINE_WIDTH, W_OUTLINE_C1, W_OUTLINE_C2,
    W_FILL_FG, W_FILL_BG, W_FILL_TYPE, W_FILL_VALUE, W_FILL_SIZE, W_FILL_ROTATION, W_FILL_X, W_FILL_Y,
};
using M = CVectorObjectStyleMixed;

// The page frames in page order, and each page's kind bit (the assignments page has none).
constexpr int kFrames[CObjectStyleDialog::PAGE_COUNT] = {11022, 11023, 11024, 11064, 11027};
// Bits of m_parts for pages 0 to 3. The table has one entry fewer than there are pages, so code
// must check page < 4 before indexing it.
constexpr uint32_t kPageKinds[4] = {4, 2, 1, 8};

// Colour controls of the style: control, flag (a style word 0..21 or a text flag) and whether
// it is a text colour.
struct SColorControl {
    int m_id;
    int m_flag;
};
// ReadColors and WriteColors both walk this table, and OnInitDialog puts a swatch in place of each
// control listed. A new text colour needs a row here and a case in both of those methods; a colour
// that is a style word needs only the row.
constexpr SColorControl kColors[] = {
    {11025, W_FILL_FG}, {11026, W_FILL_BG}, {11045, W_OUTLINE_C1}, {11049, W_OUTLINE_C2},
    {11053, W_LINE_C1}, {11057, W_LINE_C2}, {11058, W_POINT_FG},   {11059, W_POINT_BG},
    {11070, M::TEXT_FILL_COLOR}, {11071, M::TEXT_BACKGROUND_COLOR}, {11072, M::TEXT_OUTLINE_COLOR},
    {11076, M::TEXT_SHADOW_COLOR},
};

// Controls the text-layout lock disables.
constexpr int kLayoutControls[] = {11065, 11066, 11067, 11068, 11069, 11075, 11073, 11074, 11078, 11079};

// Spins: the spin, its edit and the value it steps.
enum class ESpin { Integer, Offset, Rotation, FillSize, Width, TextUnit, ShadowAngle, LineSpacing };
struct SSpin {
    int m_spin;
    int m_edit;
    int m_flag;
    ESpin m_kind;
    // Id of the combo holding the units of the value, or 0 when the value has no unit choice.
    int m_units;
};
// WindowProc looks spins up here by id and OnSpinDeltaPos uses the kind to choose the step. A spin
// without a row has its notification passed on to the base class.
constexpr SSpin kSpins[] = {
    {11051, 11050, W_FILL_VALUE, ESpin::Integer, 0},
    {11060, 11052, W_OUTLINE_VALUE, ESpin::Integer, 0},
    {11085, 11084, W_LINE_VALUE, ESpin::Integer, 0},
    {11062, 11061, W_POINT_VALUE, ESpin::Integer, 0},
    {11034, 11031, W_FILL_X, ESpin::Offset, 0},
    {11035, 11032, W_FILL_Y, ESpin::Offset, 0},
    {11036, 11033, W_FILL_ROTATION, ESpin::Rotation, 0},
    {11038, 11037, W_FILL_SIZE, ESpin::FillSize, 11039},
    {11047, 11046, W_OUTLINE_WIDTH, ESpin::Width, 11048},
    {11055, 11054, W_LINE_WIDTH, ESpin::Width, 11056},
    {11081, 11080, M::TEXT_OUTLINE_WIDTH, ESpin::TextUnit, 11082},
    {11088, 11087, M::TEXT_SHADOW_DISTANCE, ESpin::TextUnit, 11089},
    {11091, 11090, M::TEXT_SHADOW_ANGLE, ESpin::ShadowAngle, 0},
    {11079, 11078, M::TEXT_LINE_SPACING, ESpin::LineSpacing, 0},
};

// Looks at entry 0 only, since the marker is inserted nowhere else. Font entries are added without
// data, which reads as 0, so they are not mistaken for it.
bool HasMarker(const QComboBox* c) { return c && c->count() > 0 && c->itemData(0).toInt() == kMarkerData; }

// Position of the catalog entry, or -1 if the list has none or the combo is missing. The entry is
// found by its data because its position depends on how many ordinary entries come before it.
int UserEntry(const QComboBox* c)
{
    if (!c) return -1;
    for (int i = 0; i < c->count(); ++i)
        if (c->itemData(i).toInt() == kUserData) return i;
    return -1;
}

// The last ordinary entry (neither marker nor user entry).
int LastOrdinary(const QComboBox* c)
{
    int last = -1;
    for (int i = 0; c && i < c->count(); ++i)
        if (c->itemData(i).toInt() != kMarkerData && c->itemData(i).toInt() != kUserData) last = i;
    return last;
}

GUID NullGuid() { return GUID{}; }

// A scale field: at most 63 characters; not a finite number above 0 counts as 1.
double ReadScale(const QString& text)
{
    double v = 0;
    // Falling back to 1 also keeps OnScaleChange from dividing by zero while the field is empty or
    // half typed.
    if (!plat::ScanDouble(text.left(63), v) || !std::isfinite(v) || v <= 0) return 1;
    return v;
}

// The preview area: its painting is the dialog's.
class CPreviewArea : public QWidget {
public:
    explicit CPreviewArea(CObjectStyleDialog* owner) : m_owner(owner) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        m_owner->PaintPreview(&p);
    }

private:
    CObjectStyleDialog* m_owner;
};

}  // namespace

// One row per type list: combo, string list, type word, value word, catalog reference and the kind
// passed to the chooser. Outline and line share the same strings and kind but keep separate words
// and references. Handlers hold pointers to these rows, which works because the table is static.
const CObjectStyleDialog::STypeList CObjectStyleDialog::kTypeLists[4] = {
    {11029, 10106, W_FILL_TYPE, W_FILL_VALUE, CVectorObjectStyleAdvanced::REF_FILL, 4},
    {11042, 10157, W_OUTLINE_TYPE, W_OUTLINE_VALUE, CVectorObjectStyleAdvanced::REF_OUTLINE, 2},
    {11083, 10157, W_LINE_TYPE, W_LINE_VALUE, CVectorObjectStyleAdvanced::REF_LINE, 2},
    {11092, 10252, W_POINT_TYPE, W_POINT_VALUE, CVectorObjectStyleAdvanced::REF_SYMBOL, 1},
};

CObjectStyleDialog::CObjectStyleDialog(QWidget* parent) : plat::CDialog(IDD, parent)
{
    m_preview = std::make_unique<CAVOSRenderer>();
    CMapSettings* settings = m_preview->GetMap()->GetMapSettings();
    m_previewBackground = settings ? settings->BackgroundColor : 0xFFFFFFFFu;
    const double dpi = settings && settings->TargetDPI > 0 ? settings->TargetDPI : 96;
    // Together with m_targetScale this makes both scale fields start at 1000. At 96 dpi the zoom
    // is 3.7795, and OnInitDialog shows 96 / (3.7795 * 0.0254) = 1000.
    m_zoom = dpi / 25.4;
    m_targetScale = 1.0;
    m_style.m_parts = 0;

    for (const STypeList& list : kTypeLists) {
        const STypeList* l = &list;
        OnControl(UINT(list.m_combo), plat::CBN_SELCHANGE, [this, l] {
            // The order matters: the first call stores the new type in m_style, and the second
            // reads it from there to decide which controls to enable.
            ProcessStyleTypeComboChange(*l);
            RunTypeHandler(l->m_combo);
        });
    }
    const int chooseIds[4] = {11030, 11077, 11086, 11063};
    for (int i = 0; i < 4; ++i) {
        const STypeList* l = &kTypeLists[i];
        OnControl(UINT(chooseIds[i]), plat::BN_CLICKED, [this, l] {
            if (ProcessStyleChoose(*l)) RunTypeHandler(l->m_combo);
        });
    }
    for (int id : {11031, 11032, 11033, 11037, 11046, 11050, 11052, 11054, 11061, 11084})
        OnControl(UINT(id), plat::EN_CHANGE, [this] { OnEditChange(); });
    for (int id : {11039, 11048, 11056}) OnControl(UINT(id), plat::CBN_SELCHANGE, [this] { OnEditChange(); });
    // Text controls get their own handler because font and alignment lists are not part of
    // DoDataExchange and need ReadTextLists as well.
    for (int id : {11078, 11080, 11087, 11090}) OnControl(UINT(id), plat::EN_CHANGE, [this] { OnTextChange(); });
    for (int id : {11066, 11067, 11068, 11069, 11075}) OnControl(UINT(id), plat::BN_CLICKED, [this] { OnTextChange(); });
    OnControl(11065, plat::CBN_SELCHANGE, [this] { OnTextChange(); });
    OnControl(11065, plat::CBN_EDITCHANGE, [this] { OnTextChange(); });
    for (int id : {11073, 11074, 11082, 11089}) OnControl(UINT(id), plat::CBN_SELCHANGE, [this] { OnTextChange(); });
    for (const SColorControl& c : kColors) OnControl(UINT(c.m_id), plat::BN_CLICKED, [this] { OnColorChange(); });
    OnControl(11040, plat::BN_CLICKED, [this] { OnBGColorChange(); });
    OnControl(11041, plat::EN_CHANGE, [this] { OnScaleChange(); });
    OnControl(11043, plat::EN_CHANGE, [this] { OnScaleChange(); });
    OnControl(11044, plat::BN_CLICKED, [this] { OnEqualScale(); });
    OnControl(11295, plat::BN_CLICKED, [this] { OnObjTypeOnOff(); });
}

CObjectStyleDialog::~CObjectStyleDialog()
{
    // The window goes first: its preview area paints through the renderer.
    DestroyWindow();
}

// ---- Filling ---------------------------------------------------------------------------------

void CObjectStyleDialog::SetObjectStyle(const CVectorObjectStyle& style, uint32_t kinds,
                                        const CVectorObjectStyleMixed* mixed)
{
    // Assigning through the base reference replaces only the base part; whatever the advanced
    // style adds is kept. The kinds argument is stored afterwards, so it wins over the parts in
    // the given style.
    static_cast<CVectorObjectStyle&>(m_style) = style;
    m_style.m_parts = kinds;
    if (mixed) m_style.m_mixed = *mixed;
}

void CObjectStyleDialog::AddObjectStyle(CVectorObject* object)
{
    if (object) m_style.AddObjectStyle(object);
}

// Replaces the whole working copy, including m_parts, so changes to single members must come after
// this call.
void CObjectStyleDialog::SetObjectStyleAdvanced(const CVectorObjectStyleAdvanced& style, bool combinedStyleMode,
                                                bool textLayoutLock)
{
    m_style = style;
    m_combinedMode = combinedStyleMode;
    m_textLayoutLock = textLayoutLock;
}

// A null text keeps the current text style, but the lock is still taken over.
void CObjectStyleDialog::SetTextStyle(const CTextPrimitive* text, bool textLayoutLock)
{
    if (text) m_style.m_textStyle.CopyStyleFrom(*text);
    m_textLayoutLock = textLayoutLock;
}

void CObjectStyleDialog::SetGeoLayer(CVectorGeoLayer* layer)
{
    m_layer = layer;
    m_preview->SetDataLayer(layer);
}

// Does nothing without a layer, so SetGeoLayer has to be called first.
void CObjectStyleDialog::ConvertUserStyleToLayerStyleIfPossible()
{
    if (m_layer) m_style.ConvertUserStyleToLayerStyleIfPossible(m_layer);
}

// The available pages follow from the m_parts already in style. On anything but OK, style is left
// untouched.
bool CObjectStyleDialog::RunForSelection(CPlainMap* map, CVectorObjectStyleAdvanced& style, CVectorGeoLayer* layer)
{
    CObjectStyleDialog dialog(map ? map->GetSafeHwnd() : nullptr);
    dialog.SetObjectStyleAdvanced(style, false, false);
    dialog.SetGeoLayer(layer);
    if (dialog.DoModal() != plat::IDOK) return false;
    style = dialog.ResultStyleAdvanced();
    return true;
}

bool CObjectStyleDialog::RunForLayer(QWidget* parent, CVectorObjectStyleAdvanced& style, uint32_t pages,
                                     CVectorGeoLayer* layer, bool textLayoutLock)
{
    CObjectStyleDialog dialog(parent);
    dialog.SetObjectStyleAdvanced(style, false, textLayoutLock);
    // Must follow SetObjectStyleAdvanced, which would otherwise overwrite the requested pages with
    // the parts stored in style.
    dialog.m_style.m_parts = pages;
    dialog.SetGeoLayer(layer);
    if (dialog.DoModal() != plat::IDOK) return false;
    style = dialog.ResultStyleAdvanced();
    return true;
}

// ---- Pages -----------------------------------------------------------------------------------

bool CObjectStyleDialog::IsPageAvailable(int page) const
{
    // The assignments page depends on the combined mode alone, the others on their kind bit. With
    // m_parts = 5 (4 | 1), pages 0 and 2 are available while 1 and 3 are not.
    if (page == PAGE_ASSIGN) return m_combinedMode;
    return page >= 0 && page < 4 && (m_style.m_parts & kPageKinds[page]) != 0;
}

// Turns the flat template into tabs: whatever lies completely inside a page's frame moves to that
// page's widget and is recorded in m_pageControls. If the tab widget cannot take its place in the
// dialog, the controls stay where the template put them and nothing is recorded.
void CObjectStyleDialog::BuildPages()
{
    QDialog* d = GetDialog();
    if (!d || !GetDlgItem(11021)) return;
    m_tabs = new QTabWidget;
    if (ReplaceDlgItem(11021, m_tabs) != m_tabs) {
        delete m_tabs;
        m_tabs = nullptr;
        return;
    }
    const QStringList titles = plat::LoadResString(10105).split(u'|');
    for (int page = 0; page < PAGE_COUNT; ++page) {
        auto* widget = new QWidget;
        if (QWidget* frame = GetDlgItem(kFrames[page])) {
            const QRect fr = frame->geometry();
            frame->hide();
            // Only direct children are searched, so geometries share the frame's coordinates and
            // controls already moved to an earlier page are not seen again. The search returns a
            // finished list, which lets the loop change parents as it goes.
            for (QWidget* w : d->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                if (w == frame || w == m_tabs || !fr.contains(w->geometry())) continue;
                const QPoint at = w->pos() - fr.topLeft();
                // Qt hides a widget when its parent changes, hence the show() below. The position
                // is taken before the move, relative to the frame's corner, so the layout inside
                // the page stays the same.
                w->setParent(widget);
                w->move(at);
                w->show();
                w->setEnabled(IsPageAvailable(page));
                m_pageControls.push_back({w, page});
            }
        }
        m_tabs->addTab(widget, titles.value(page));
    }
    // Connected after the tabs are added, because adding the first one already emits
    // currentChanged and would call ShowPage during the build.
    QObject::connect(m_tabs, &QTabWidget::currentChanged, d, [this](int page) {
        if (page != m_page) ShowPage(page);
    });
    // QRect::bottom() is the last row inside the rectangle, so the 1 turns it into a height and 12
    // pixels of margin follow. An OK button whose bottom is 387 gives a dialog height of 400.
    if (QWidget* ok = GetDlgItem(plat::IDOK)) d->resize(d->width(), ok->geometry().bottom() + 1 + 12);
}

// A negative page hides every recorded control but leaves m_page alone, so OnObjTypeOnOff can hide
// everything and later return to the same page.
void CObjectStyleDialog::ShowPage(int page)
{
    if (page >= 0) m_page = page;
    for (const CDialogControl& c : m_pageControls) c.m_wnd->setVisible(c.m_page == page);
    if (m_tabs && page >= 0 && m_tabs->currentIndex() != page) {
        // Without the block, the tab change would come back here through currentChanged.
        const QSignalBlocker block(m_tabs);
        m_tabs->setCurrentIndex(page);
    }
    if (page < 0) return;
    // The box mirrors the page's kind bit. The assignments page has no bit to switch, so there the
    // box is cleared and disabled.
    if (auto* onOff = qobject_cast<QCheckBox*>(GetDlgItem(11295))) {
        const QSignalBlocker block(onOff);
        if (page < 4) {
            onOff->setChecked((m_style.m_parts & kPageKinds[page]) != 0);
            onOff->setEnabled(true);
        } else {
            onOff->setChecked(false);
            onOff->setEnabled(false);
        }
    }
}

// Works by page only and turns on controls that the current type or the layout lock wants off. The
// type handlers and ApplyTextLayoutLock must therefore run after it.
void CObjectStyleDialog::EnableRecordedControls()
{
    for (const CDialogControl& c : m_pageControls) c.m_wnd->setEnabled(IsPageAvailable(c.m_page));
}

// Only disables controls, so it has to come after any step that may enable them again.
void CObjectStyleDialog::ApplyTextLayoutLock()
{
    if (!m_textLayoutLock) return;
    for (int id : kLayoutControls) EnableDlgItem(this, id, false);
}

// ---- Initialisation --------------------------------------------------------------------------

QComboBox* CObjectStyleDialog::Combo(int id) const { return qobject_cast<QComboBox*>(GetDlgItem(id)); }

// The order of steps is part of the contract: custom widgets replace the template's before
// BuildPages moves controls to tabs, lists are filled before values are written, and the lock
// comes after the type handlers. m_initialised is set near the end, so edits and spins are ignored
// until then.
bool CObjectStyleDialog::OnInitDialog()
{
    plat::CDialog::OnInitDialog();
    // Swatches and the preview area in the places of the template's ones.
    for (const SColorControl& c : kColors) {
        auto* color = new CColorControl;
        // On failure the new widget is still ours to delete. Later code finds swatches with
        // dynamic_cast and skips a control that was not replaced.
        if (ReplaceDlgItem(c.m_id, color) != color) delete color;
    }
    {
        auto* bg = new CColorControl;
        if (ReplaceDlgItem(11040, bg) != bg) delete bg;
        auto* area = new CPreviewArea(this);
        if (ReplaceDlgItem(11020, area) == area) m_previewArea = area;
        else delete area;
    }

    if (QWidget* onOff = GetDlgItem(11295); onOff && !m_combinedMode) onOff->hide();
    BuildPages();

    // Initial values.
    CMapSettings* settings = m_preview->GetMap()->GetMapSettings();
    const double dpi = settings && settings->TargetDPI > 0 ? settings->TargetDPI : 96;
    {
        // Before the fields are filled their notifications would read them half-written.
        const bool was = m_writing;
        m_writing = true;
        SetDlgItemText(11041, plat::Format(u"%.12lg", dpi / (m_zoom * 0.0254)));
        SetDlgItemText(11043, plat::Format(u"%.12lg", m_targetScale * 1000));
        m_writing = was;
    }
    {
        const int ids[] = {11066, 11068, 11067, 11069, 11075};
        const int flags[] = {M::TEXT_BOLD, M::TEXT_ITALIC, M::TEXT_UNDERLINE, M::TEXT_STRIKEOUT, M::TEXT_UPPER_CASE};
        // A third state is offered only where the objects differ; otherwise the user could put a
        // uniform property into an undecided state.
        for (int i = 0; i < 5; ++i)
            if (auto* c = qobject_cast<QCheckBox*>(GetDlgItem(ids[i]))) c->setTristate(IsWordMixed(flags[i]));
    }
    // The unit lists must exist before WriteControls, which passes their combos to the data
    // exchange.
    FillComboBox(GetDialog(), 11048, 10108);
    FillComboBox(GetDialog(), 11056, 10108);
    FillComboBox(GetDialog(), 11039, 10107);
    FillComboBox(GetDialog(), 11073, 10109);
    FillComboBox(GetDialog(), 11074, 10110);
    FillComboBox(GetDialog(), 11082, 10111);
    FillComboBox(GetDialog(), 11089, 10111);
    if (QComboBox* font = Combo(11065)) {
        const QSignalBlocker block(font);
        // The style's own face goes in first, so it can be selected even when it is not installed.
        // MatchFixedString ignores case by default, so a family differing only in case is not
        // added twice.
        font->addItem(m_style.m_textStyle.m_fontFace);
        for (const QString& face : QFontDatabase::families())
            if (font->findText(face, Qt::MatchFixedString) < 0) font->addItem(face);
        if (IsWordMixed(M::TEXT_FONT_FACE)) {
            font->insertItem(0, GetMixedText(), kMarkerData);
            font->setCurrentIndex(0);
        } else {
            font->setCurrentIndex(font->findText(m_style.m_textStyle.m_fontFace, Qt::MatchFixedString));
        }
    }
    for (const STypeList& list : kTypeLists) InitStyleTypeCombo(list);

    WriteControls();
    // The preview background belongs to the dialog and not to the style, so WriteColors does not
    // cover it.
    if (auto* bg = dynamic_cast<CColorControl*>(GetDlgItem(11040))) bg->SetColor(m_previewBackground, false);

    // Alignment lists.
    const uint32_t flags = m_style.m_textStyle.m_textFlags;
    // The lower bit of each pair is tested first, and neither bit means entry 0. Flags of 0x90
    // select entry 1 horizontally (0x10) and entry 2 vertically (0x80).
    const int hEntry = (flags & 0x10) ? 1 : (flags & 0x20) ? 2 : 0;
    const int vEntry = (flags & 0x40) ? 1 : (flags & 0x80) ? 2 : 0;
    for (auto [id, entry, flag] : {std::tuple{11073, hEntry, int(M::TEXT_HALIGN)}, std::tuple{11074, vEntry, int(M::TEXT_VALIGN)}})
        if (QComboBox* c = Combo(id)) {
            const QSignalBlocker block(c);
            if (IsWordMixed(flag)) {
                c->insertItem(0, GetMixedText(), kMarkerData);
                c->setCurrentIndex(0);
            } else {
                c->setCurrentIndex(entry);
            }
        }

    ShowPage(PAGE_POLYGON);
    // Opens the first page whose kind is in use; with m_parts = 1 that is page 2. The call above
    // remains in effect when none of the four bits is set.
    for (int page = 0; page < 4; ++page)
        if (m_style.m_parts & kPageKinds[page]) {
            ShowPage(page);
            break;
        }
    // Handlers run only for parts in use, because they enable controls by type without asking
    // whether the page is available.
    if (m_style.m_parts & 4) {
        OnPolyBrushTypeChange();
        OnPolyPenTypeChange();
    }
    if (m_style.m_parts & 2) OnLinePenTypeChange();
    if (m_style.m_parts & 1) OnSymbolStyleTypeChange();
    ApplyPreviewView();
    ApplyTextLayoutLock();
    m_initialised = true;
    UpdatePreview();
    return true;
}

// Fills a type list and selects the entry for the stored type. The catalog entry is present only
// while the type is a catalog one and uniform, and the marker only while the type is mixed.
void CObjectStyleDialog::InitStyleTypeCombo(const STypeList& list)
{
    QComboBox* c = Combo(list.m_combo);
    if (!c) return;
    const QSignalBlocker block(c);
    c->clear();
    const QStringList entries = plat::LoadResString(list.m_strings).split(u'|');
    for (int i = 0; i < entries.size(); ++i) c->addItem(entries[i], i);
    uint32_t& type = TypeWord(list);
    const bool mixed = IsWordMixed(list.m_typeWord);
    if (type != CVectorObjectStyleAdvanced::TYPE_USER_CATALOG || mixed) {
        if (const int user = UserEntry(c); user >= 0) c->removeItem(user);
        if (mixed) {
            c->insertItem(0, GetMixedText(), kMarkerData);
            c->setCurrentIndex(0);
        } else {
            const int last = LastOrdinary(c);
            // Writes through the reference, so an out-of-range type is corrected in m_style too:
            // with five entries, type 9 becomes 4. The signed 64-bit comparison lets an empty
            // list, whose last is -1, give 0 instead of a huge unsigned value.
            if (int64_t(type) > last) type = uint32_t(std::max(0, last));
            c->setCurrentIndex(int(type));
        }
    } else {
        int user = UserEntry(c);
        if (user < 0) {
            c->addItem(CGRString(10275u), kUserData);
            user = c->count() - 1;
        }
        c->setCurrentIndex(user);
    }
}

// ---- Data exchange ---------------------------------------------------------------------------

uint32_t& CObjectStyleDialog::TypeWord(const STypeList& list)
{
    // Returns a reference into m_style, so callers both read and assign the word through it.
    switch (list.m_typeWord) {
    case W_FILL_TYPE: return m_style.m_fillType;
    case W_OUTLINE_TYPE: return m_style.m_polyLineType;
    case W_LINE_TYPE: return m_style.m_lineType;
    default: return m_style.m_pointType;
    }
}

uint32_t& CObjectStyleDialog::ValueWord(const STypeList& list)
{
    switch (list.m_valueWord) {
    case W_FILL_VALUE: return m_style.m_fillValue;
    case W_OUTLINE_VALUE: return m_style.m_polyLineValue;
    case W_LINE_VALUE: return m_style.m_lineValue;
    default: return m_style.m_pointValue;
    }
}

// Decides whether a field can be read while the user is still typing. Text beginning with '*' is
// let through for the mixed exchange to handle. For integers it is enough that some leading part
// is a number, and an empty field fails.
bool CObjectStyleDialog::ScansQuietly(int id, bool integer) const
{
    const QString text = GetDlgItemText(id).left(64);
    if (text.startsWith(u'*')) return true;
    if (integer) {
        qsizetype end = 0;
        plat::StrToUL(text, &end, 10);
        return end > 0;
    }
    double v = 0;
    return plat::ScanDouble(text, v);
}

// Moves words, text bits and the assignment text between m_style and the controls, in the
// direction set by m_bSaveAndValidate. Colours, type lists, alignment and font are not included;
// they have their own methods. Each field also carries its mixed flag both ways.
void CObjectStyleDialog::DoDataExchange(plat::CDataExchange* pDX)
{
    const bool save = pDX->m_bSaveAndValidate;
    // A quiet read leaves a word whose text does not scan as it is.
    auto take = [&](int id, bool integer) { return !save || !m_quiet || ScansQuietly(id, integer); };
    auto flag = [this](int i) -> uint8_t& { return m_style.m_mixed.m_flags[i]; };
    auto dword = [&](int id, uint32_t& v, int f) {
        if (!take(id, true)) return;
        // The exchange functions take a bool by reference while the flags are stored as bytes, so
        // the flag is copied out and back.
        bool m = flag(f) != 0;
        DDX_DWORDMixed(pDX, id, v, m);
        flag(f) = m ? 1 : 0;
    };
    auto real = [&](int id, float& v, int f) {
        if (!take(id, false)) return;
        bool m = flag(f) != 0;
        DDX_FloatMixed(pDX, id, v, m);
        flag(f) = m ? 1 : 0;
    };
    auto bi = [&](int id, float& v, int units, int f) {
        if (!take(id, false)) return;
        bool m = flag(f) != 0;
        DDX_BiFloatMixed(pDX, id, v, Combo(units), m);
        flag(f) = m ? 1 : 0;
    };
    auto tri = [&](int id, float& v, int units, int f) {
        if (!take(id, false)) return;
        bool m = flag(f) != 0;
        DDX_TriFloatMixed(pDX, id, v, Combo(units), m);
        flag(f) = m ? 1 : 0;
    };
    CVectorObjectStyleAdvanced& s = m_style;
    dword(11050, s.m_fillValue, W_FILL_VALUE);
    real(11031, s.m_fillXOffset, W_FILL_X);
    real(11032, s.m_fillYOffset, W_FILL_Y);
    real(11033, s.m_fillRotation, W_FILL_ROTATION);
    bi(11037, s.m_fillSize, 11039, W_FILL_SIZE);
    dword(11052, s.m_polyLineValue, W_OUTLINE_VALUE);
    tri(11046, s.m_polyLineWidth, 11048, W_OUTLINE_WIDTH);
    dword(11084, s.m_lineValue, W_LINE_VALUE);
    tri(11054, s.m_lineWidth, 11056, W_LINE_WIDTH);
    dword(11061, s.m_pointValue, W_POINT_VALUE);

    CTextPrimitive& t = s.m_textStyle;
    // The three arrays are parallel and must stay in step; note that 11068 comes before 11067. The
    // bits skip 0x10 to 0x80, which hold the alignment.
    const int checks[5] = {11066, 11068, 11067, 11069, 11075};
    const uint32_t bits[5] = {0x1, 0x2, 0x4, 0x8, 0x200};
    const int checkFlags[5] = {M::TEXT_BOLD, M::TEXT_ITALIC, M::TEXT_UNDERLINE, M::TEXT_STRIKEOUT, M::TEXT_UPPER_CASE};
    for (int i = 0; i < 5; ++i) {
        bool m = flag(checkFlags[i]) != 0;
        DDX_CheckBitMixed(pDX, checks[i], t.m_textFlags, bits[i], m);
        flag(checkFlags[i]) = m ? 1 : 0;
    }
    bi(11080, t.m_outlineWidth, 11082, M::TEXT_OUTLINE_WIDTH);
    bi(11087, t.m_shadowDistance, 11089, M::TEXT_SHADOW_DISTANCE);
    if (take(11090, false)) {
        bool m = flag(M::TEXT_SHADOW_ANGLE) != 0;
        float degrees = float(double(t.m_shadowAngle) * 180 / kPi);
        DDX_FloatMixed(pDX, 11090, degrees, m);
        // The field shows degrees and the style keeps radians: 0.7853982 appears as 45 and is
        // converted back here. A mixed field has no common angle to store, so the old value stays.
        if (save && !m) t.m_shadowAngle = float(double(degrees) * kPi / 180);
        flag(M::TEXT_SHADOW_ANGLE) = m ? 1 : 0;
    }
    real(11078, t.m_lineSpacing, M::TEXT_LINE_SPACING);
    plat::DDX_Text(pDX, 11446, s.m_assignText);
}

// Quiet mode is for reading while the user types: fields that do not scan are skipped and keep
// their old value. The earlier mode is restored instead of cleared, so a nested call does not
// change its caller's mode.
bool CObjectStyleDialog::ReadControls(bool quiet)
{
    const bool was = m_quiet;
    m_quiet = quiet;
    const bool ok = UpdateData(true);
    m_quiet = was;
    return ok;
}

void CObjectStyleDialog::WriteControls()
{
    const bool was = m_writing;
    // Filling the fields sends change notifications. This flag makes the edit, text and scale
    // handlers return at once, so they don't read controls that are only partly written.
    m_writing = true;
    UpdateData(false);
    WriteColors();
    m_writing = was;
}

void CObjectStyleDialog::WriteColors()
{
    for (const SColorControl& c : kColors)
        if (auto* w = dynamic_cast<CColorControl*>(GetDlgItem(c.m_id))) {
            const uint32_t color = c.m_flag < 22 ? m_style.GetWord(c.m_flag)
                                   : c.m_flag == M::TEXT_FILL_COLOR ? m_style.m_textStyle.m_fillColor
                                   : c.m_flag == M::TEXT_BACKGROUND_COLOR ? m_style.m_textStyle.m_backgroundColor
                                   : c.m_flag == M::TEXT_OUTLINE_COLOR ? m_style.m_textStyle.m_outlineColor
                                                                      : m_style.m_textStyle.m_shadowColor;
            w->SetColor(color, IsWordMixed(c.m_flag));
        }
}

// Takes colour and mixed flag from each swatch. For a mixed swatch a colour is stored too, so the
// flag has to be checked before the word is used.
void CObjectStyleDialog::ReadColors()
{
    for (const SColorControl& c : kColors) {
        auto* w = dynamic_cast<CColorControl*>(GetDlgItem(c.m_id));
        if (!w) continue;
        SetWordMixed(c.m_flag, w->GetMixed());
        const uint32_t color = w->GetColor();
        CTextPrimitive& t = m_style.m_textStyle;
        switch (c.m_flag) {
        case M::TEXT_FILL_COLOR: t.m_fillColor = color; break;
        case M::TEXT_BACKGROUND_COLOR: t.m_backgroundColor = color; break;
        case M::TEXT_OUTLINE_COLOR: t.m_outlineColor = color; break;
        case M::TEXT_SHADOW_COLOR: t.m_shadowColor = color; break;
        default: m_style.SetWord(c.m_flag, color); break;
        }
    }
}

// Reads what DoDataExchange leaves out: both alignment lists and the font. Once the user picks a
// real entry, the marker is removed and the property stops being mixed.
void CObjectStyleDialog::ReadTextLists()
{
    CTextPrimitive& t = m_style.m_textStyle;
    const uint32_t groups[2][3] = {{0, 0x10, 0x20}, {0, 0x40, 0x80}};
    const int ids[2] = {11073, 11074};
    const int flags[2] = {M::TEXT_HALIGN, M::TEXT_VALIGN};
    const uint32_t masks[2] = {0x30, 0xC0};
    for (int g = 0; g < 2; ++g) {
        QComboBox* c = Combo(ids[g]);
        if (!c) continue;
        int index = c->currentIndex();
        if (HasMarker(c)) {
            if (index <= 0) continue;  // still mixed: each object keeps its own bits
            const QSignalBlocker block(c);
            c->removeItem(0);
            // With the marker in place, entry n sits at n + 1, so the index moves down by one to
            // match the table columns.
            c->setCurrentIndex(--index);
        }
        SetWordMixed(flags[g], false);
        // The mask clears both bits of the pair before one is set, so they cannot end up set
        // together. Flags 0x11 with horizontal entry 2 become (0x11 & ~0x30) | 0x20 = 0x21, and
        // the bold bit survives. No selection counts as entry 0.
        t.m_textFlags = (t.m_textFlags & ~masks[g]) | (index >= 0 && index < 3 ? groups[g][index] : 0u);
    }
    if (QComboBox* font = Combo(11065)) {
        if (HasMarker(font) && font->currentIndex() > 0) {
            const int index = font->currentIndex();
            const QSignalBlocker block(font);
            font->removeItem(0);
            font->setCurrentIndex(index - 1);
        }
        const QString face = font->currentIndex() >= 0 ? font->itemText(font->currentIndex()) : font->currentText();
        const QString typed = font->currentText();
        // In an editable combo the text may differ from the selected item, and then the typed name
        // wins. The marker text and an empty field are not font names, so both leave the stored
        // face as it is.
        const QString chosen = font->isEditable() && typed != face ? typed : face;
        if (chosen == GetMixedText() && HasMarker(font)) return;
        if (!chosen.isEmpty()) {
            t.m_fontFace = chosen;
            SetWordMixed(M::TEXT_FONT_FACE, false);
        }
    }
}

// ---- Type lists and the catalog choice -------------------------------------------------------

void CObjectStyleDialog::ProcessStyleTypeComboChange(const STypeList& list)
{
    QComboBox* c = Combo(list.m_combo);
    if (!c) return;
    const QSignalBlocker block(c);
    int index = c->currentIndex();
    if (HasMarker(c)) {
        // The marker is still selected, so the objects keep their different types.
        if (index <= 0) return;
        c->removeItem(0);
        c->setCurrentIndex(--index);
        SetWordMixed(list.m_typeWord, false);
    }
    if (index < 0) return;
    uint32_t& type = TypeWord(list);
    // The position can be used as the type because the marker has been removed by now, which makes
    // position and item data agree again.
    type = c->itemData(index).toInt() == kUserData ? CVectorObjectStyleAdvanced::TYPE_USER_CATALOG : uint32_t(index);
    SetWordMixed(list.m_typeWord, false);
    if (type != CVectorObjectStyleAdvanced::TYPE_USER_CATALOG) {
        // An ordinary type has no catalog element, so the reference and its copy are cleared. The
        // catalog entry goes too, since choosing it again would have no element behind it.
        m_style.m_refs[list.m_ref].m_catalogGuid = NullGuid();
        m_style.m_refs[list.m_ref].m_elementGuid = NullGuid();
        m_style.m_refs[list.m_ref].m_copy.reset();
        if (const int user = UserEntry(c); user >= 0) c->removeItem(user);
    }
}

// Lets the user pick a style through the hook and stores type, value and catalog reference
// together. Fields are read first, so the chooser starts from what is on screen, and a failed read
// stops here.
bool CObjectStyleDialog::ProcessStyleChoose(const STypeList& list)
{
    if (!ReadControls(false)) return false;
    SStyleChoice choice;
    CVectorObjectStyleAdvanced::SCatalogRef& ref = m_style.m_refs[list.m_ref];
    // While the preview runs on the renderer's own sample layer, the chooser gets no layer.
    CVectorGeoLayer* layer = m_preview->GetDataLayer() == m_preview->GetSampleLayer() ? nullptr : m_layer;
    const bool ok = sm_chooseStyle && sm_chooseStyle(GetDialog(), list.m_kind, TypeWord(list), ValueWord(list),
                                                     ref.m_elementGuid, layer, choice);
    // Runs even when the choice was cancelled, because the catalogs may have been edited in the
    // meantime.
    if (choice.m_catalogsChanged && list.m_kind == 4)
        if (CGisMain* gis = CGisMain::GetGisMain()) gis->ClearGraphicsCache();
    if (ok) {
        QComboBox* c = Combo(list.m_combo);
        if (c) {
            const QSignalBlocker block(c);
            if (IsWordMixed(list.m_typeWord) && HasMarker(c)) c->removeItem(0);
            if (choice.m_type != CVectorObjectStyleAdvanced::TYPE_USER_CATALOG) {
                if (const int user = UserEntry(c); user >= 0) c->removeItem(user);
                const int last = LastOrdinary(c);
                c->setCurrentIndex(int64_t(choice.m_type) > last ? last : int(choice.m_type));
            } else {
                int user = UserEntry(c);
                if (user < 0) {
                    c->addItem(CGRString(10275u), kUserData);
                    user = c->count() - 1;
                }
                c->setCurrentIndex(user);
            }
        }
        // Cleared only after the combo is updated, because the removal of the marker above depends
        // on the flag still being set.
        SetWordMixed(list.m_typeWord, false);
        SetWordMixed(list.m_valueWord, false);
        TypeWord(list) = choice.m_type;
        ValueWord(list) = choice.m_value;
        if (choice.m_type == CVectorObjectStyleAdvanced::TYPE_USER_CATALOG) {
            ref.m_elementGuid = choice.m_elementGuid;
            ref.m_catalogGuid = choice.m_catalogGuid;
        } else {
            ref.m_elementGuid = NullGuid();
            ref.m_catalogGuid = NullGuid();
        }
        ref.m_copy.reset();
        WriteControls();
    }
    // Also true for a cancelled choice if the catalogs changed: the caller then runs the type
    // handler, which repaints the preview.
    return ok || choice.m_catalogsChanged;
}

void CObjectStyleDialog::RunTypeHandler(int combo)
{
    switch (combo) {
    case 11029: OnPolyBrushTypeChange(); break;
    case 11042: OnPolyPenTypeChange(); break;
    case 11083: OnLinePenTypeChange(); break;
    case 11092: OnSymbolStyleTypeChange(); break;
    default: break;
    }
}

// Enables fill controls by type: 0 turns all of them off and 1 leaves only the foreground colour.
// From 2 on, the background, the chooser and the value are available, and above 2 also the size,
// rotation and offsets in 11031 to 11039. Type 255 has no value to edit, so 11050 and 11051 are
// off.
void CObjectStyleDialog::OnPolyBrushTypeChange()
{
    const uint32_t t = m_style.m_fillType;
    EnableDlgItem(this, 11025, t != 0);
    EnableDlgItem(this, 11026, t > 1);
    EnableDlgItem(this, 11030, t > 1);
    EnableDlgItem(this, 11050, t >= 2 && t < 255);
    EnableDlgItem(this, 11051, t >= 2 && t < 255);
    for (int id = 11031; id <= 11039; ++id) EnableDlgItem(this, id, t > 2);
    UpdatePreview();
}

// Width and first colour need any type but 0; the chooser and second colour need 2 or more. The
// value and its spin are also off for 255.
void CObjectStyleDialog::OnPolyPenTypeChange()
{
    const uint32_t t = m_style.m_polyLineType;
    for (int id : {11046, 11047, 11048, 11045}) EnableDlgItem(this, id, t != 0);
    for (int id : {11077, 11049}) EnableDlgItem(this, id, t >= 2);
    for (int id : {11052, 11060}) EnableDlgItem(this, id, t >= 2 && t < 255);
    UpdatePreview();
}

void CObjectStyleDialog::OnLinePenTypeChange()
{
    const uint32_t t = m_style.m_lineType;
    for (int id : {11054, 11055, 11056, 11053}) EnableDlgItem(this, id, t != 0);
    for (int id : {11086, 11057}) EnableDlgItem(this, id, t >= 2);
    for (int id : {11084, 11085}) EnableDlgItem(this, id, t >= 2 && t < 255);
    UpdatePreview();
}

// Unlike the line handlers there is no step at 2: for any type but 0 the chooser and both colours
// are on.
void CObjectStyleDialog::OnSymbolStyleTypeChange()
{
    const uint32_t t = m_style.m_pointType;
    for (int id : {11063, 11058, 11059}) EnableDlgItem(this, id, t != 0);
    for (int id : {11061, 11062}) EnableDlgItem(this, id, t != 0 && t != 255);
    UpdatePreview();
}

// ---- Notifications ---------------------------------------------------------------------------

LRESULT CObjectStyleDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == plat::WM_NOTIFY && lParam) {
        const auto* nm = reinterpret_cast<const plat::NMUPDOWN*>(lParam);
        // The notification header comes first in the structure, so the code can be checked before
        // iDelta is read. A handled spin ends here and does not reach the base class.
        if (nm->hdr.code == plat::UDN_DELTAPOS)
            for (const SSpin& s : kSpins)
                if (uintptr_t(s.m_spin) == nm->hdr.idFrom) {
                    OnSpinDeltaPos(s.m_spin, nm->iDelta);
                    return 0;
                }
    }
    return plat::CDialog::WindowProc(message, wParam, lParam);
}

// Steps one value in m_style and writes it back to the controls. The fields are read first so that
// stepping starts from what the user has typed; if that read fails, nothing changes.
void CObjectStyleDialog::OnSpinDeltaPos(int spin, int delta)
{
    const SSpin* s = nullptr;
    for (const SSpin& x : kSpins)
        if (x.m_spin == spin) s = &x;
    if (!s || !m_initialised) return;
    if (!ReadControls(false)) return;
    // Stepping a mixed value makes it uniform, starting from whatever the word currently holds.
    SetWordMixed(s->m_flag, false);
    CTextPrimitive& t = m_style.m_textStyle;
    QComboBox* units = s->m_units ? Combo(s->m_units) : nullptr;
    const float d = float(delta);
    switch (s->m_kind) {
    case ESpin::Integer: {
        uint32_t& v = s->m_flag == W_FILL_VALUE      ? m_style.m_fillValue
                      : s->m_flag == W_OUTLINE_VALUE ? m_style.m_polyLineValue
                      : s->m_flag == W_LINE_VALUE    ? m_style.m_lineValue
                                                     : m_style.m_pointValue;
        // The sum is made in 64 bits so that 0 with a delta of -1 stays 0 instead of wrapping to
        // 4294967295.
        v = uint32_t(std::max<int64_t>(0, int64_t(v) + delta));
        break;
    }
    case ESpin::Offset: (s->m_flag == W_FILL_X ? m_style.m_fillXOffset : m_style.m_fillYOffset) += d; break;
    case ESpin::Rotation: m_style.m_fillRotation += 5 * d; break;
    // Two step sizes go along with the unit combo, since a sensible step for one unit would be far
    // too coarse or too fine for another.
    case ESpin::FillSize: BiFloatSpinChange(m_style.m_fillSize, units, 5 * d, 0.1f * d); break;
    case ESpin::Width:
        BiFloatSpinChange(s->m_flag == W_OUTLINE_WIDTH ? m_style.m_polyLineWidth : m_style.m_lineWidth, units, 0.5f * d, d);
        break;
    case ESpin::TextUnit:
        BiFloatSpinChange(s->m_flag == M::TEXT_OUTLINE_WIDTH ? t.m_outlineWidth : t.m_shadowDistance, units, 0.01f * d, d);
        break;
    // The step is in radians, so one click turns the shadow by 5 degrees and 18 clicks by 90.
    case ESpin::ShadowAngle: t.m_shadowAngle += kShadowAngleStep * d; break;
    case ESpin::LineSpacing: t.m_lineSpacing = float(double(t.m_lineSpacing) + 0.1 * delta); break;
    }
    WriteControls();
    UpdatePreview();
}

// The quiet read lets the preview follow the typing: a lone minus sign does not scan, so the last
// good value stays in use. Its result can be ignored, as OnOK reads again in full.
void CObjectStyleDialog::OnEditChange()
{
    if (!m_initialised || m_writing) return;
    ReadControls(true);
    UpdatePreview();
}

void CObjectStyleDialog::OnTextChange()
{
    if (!m_initialised || m_writing) return;
    ReadControls(true);
    ReadTextLists();
    UpdatePreview();
}

void CObjectStyleDialog::OnColorChange()
{
    ReadColors();
    UpdatePreview();
}

void CObjectStyleDialog::OnBGColorChange()
{
    if (auto* bg = dynamic_cast<CColorControl*>(GetDlgItem(11040))) m_previewBackground = bg->GetColor();
    UpdatePreview();
}

// Tests only m_writing, not m_initialised, which is why OnInitDialog sets m_writing while it fills
// the two scale fields.
void CObjectStyleDialog::OnScaleChange()
{
    if (m_writing) return;
    CMapSettings* settings = m_preview->GetMap()->GetMapSettings();
    const double dpi = settings && settings->TargetDPI > 0 ? settings->TargetDPI : 96;
    // The inverse of the formula in OnInitDialog: at 96 dpi, 500 gives 96 / (500 * 0.0254) =
    // 7.559, twice the starting zoom. The same 500 in the second field gives a target scale of
    // 0.5.
    m_zoom = dpi / (ReadScale(GetDlgItemText(11041)) * 0.0254);
    m_targetScale = ReadScale(GetDlgItemText(11043)) / 1000;
    ApplyPreviewView();
    UpdatePreview();
}

// Sets only the text. The zoom follows through the field's change notification, which runs
// OnScaleChange, so m_writing must not be set here.
void CObjectStyleDialog::OnEqualScale() { SetDlgItemText(11041, plat::Format(u"%.12lg", m_targetScale * 1000)); }

// Switches the current page's kind on or off; on page 1 with m_parts = 5, switching on gives 7.
// Afterwards the enabled states are rebuilt from scratch: pages first, then types, then the layout
// lock.
void CObjectStyleDialog::OnObjTypeOnOff()
{
    if (m_page < 0 || m_page >= 4) return;
    const uint32_t kind = kPageKinds[m_page];
    const bool on = GetCheckboxState(this, 11295);
    m_style.m_parts = on ? (m_style.m_parts | kind) : (m_style.m_parts & ~kind);
    ShowPage(-1);
    EnableRecordedControls();
    // The type handlers of every part in use run again, so that re-enabling the pages leaves no
    // control on that its type turns off.
    if (m_style.m_parts & 4) {
        OnPolyBrushTypeChange();
        OnPolyPenTypeChange();
    }
    if (m_style.m_parts & 2) OnLinePenTypeChange();
    if (m_style.m_parts & 1) OnSymbolStyleTypeChange();
    ApplyTextLayoutLock();
    ShowPage(m_page);
    UpdatePreview();
}

// This read is not quiet, and if it fails the dialog stays open. The lists and colours are read as
// well because the data exchange does not cover them, and the Run functions collect m_style once
// the dialog has ended.
void CObjectStyleDialog::OnOK()
{
    if (!ReadControls(false)) return;
    ReadTextLists();
    ReadColors();
    EndDialog(plat::IDOK);
}

// ---- Preview ---------------------------------------------------------------------------------

void CObjectStyleDialog::ApplyPreviewView()
{
    CWindowlessMap* map = m_preview->GetMap();
    map->SetTargetScale(m_targetScale, false);
    map->SetViewPosition(0, 0, m_zoom);
    // The renderer keeps a zoom of its own next to the map's, and both must agree.
    m_preview->m_zoom = m_zoom;
}

void CObjectStyleDialog::UpdatePreview()
{
    if (m_previewArea) m_previewArea->update();
}

// Draws four cells side by side in page order: polygon kind 4, then 2, 1 and 8. Each paint hands
// the renderer the current size and background, so resizing or a new background needs no more than
// a repaint.
void CObjectStyleDialog::PaintPreview(QPainter* painter)
{
    if (!m_previewArea || !painter) return;
    const int w = m_previewArea->width(), h = m_previewArea->height();
    // Rounded up so the cells cover the full width: 402 pixels give cells of 101, 404 in all, and
    // the last one runs 2 pixels past the edge. A width of 0 gives 0 and ends the method below.
    const int cell = (w + 3) / 4;
    if (cell <= 0 || h <= 0) return;
    m_preview->m_width = cell;
    m_preview->m_height = h;
    m_preview->m_normalBackground = m_previewBackground;
    m_style.UpdateCache();
    const int kinds[4] = {4, 2, 1, 8};
    for (int i = 0; i < 4; ++i) {
        // A kind that is not in use is drawn as 0 instead of being skipped, so the other cells
        // keep their places.
        const int kind = (m_style.m_parts & uint32_t(kinds[i])) ? kinds[i] : 0;
        m_preview->Draw(&m_style, kind, painter, i * cell, 0, false);
    }
}
