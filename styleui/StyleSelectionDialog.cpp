/*
 * Shows style catalogs as a tree of folders beside a list of drawn samples, and returns the chosen
 * style. A source number ties the two together: a small value names a built-in type, and an
 * address points at a user catalog. Selecting a tree item or typing a filter fills the list
 * through OnTreeSelChanged, and the list reports its selection back to switch the OK button. Menu
 * commands change a catalog, mostly rebuild the tree with Init, and pass the catalog to
 * SaveCatalog. Init finds the place again from m_type, m_value and m_elementGuid, so commands set
 * these first.
 */
#include "styleui/StyleSelectionDialog.h"

#include "core/GisMain.h"
#include "core/settings/GisSettings.h"
#include "core/settings/MapSettings.h"
#include "foundation/controls/InputBox.h"
#include "foundation/dialogs/DdxHelpers.h"
#include "foundation/error/GisError.h"
#include "foundation/resource/GRString.h"
#include "layers/VectorGeoLayer.h"
#include "mapview/MapLayer.h"
#include "mapview/WindowlessMap.h"
#include "model/objects/VectorObject.h"
#include "model/proj/VectorTransformer.h"
#include "platform/gfx/FontMap.h"
#include "platform/text/Format.h"
#include "platform/text/TextUtil.h"
#include "platform/ui/FileDialog.h"
#include "platform/ui/Menu.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/PopupMenu.h"
#include "render/VectorRendererGDIPlus.h"
#include "render/styles/StyleCatalog.h"
#include "render/styles/UserStyleCatalogArray.h"
#include "render/styles/VectorObjectStyleAdvanced.h"
#include "styleui/StyleCopyDialog.h"
#include "styleui/StyleEditors.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QScrollBar>
#include <QTreeWidget>
#include <QWheelEvent>
#include <algorithm>
#include <map>

namespace {

constexpr int kDataRole = Qt::UserRole;
constexpr UINT kDefButton2 = 0x0100;

// Zero means a folder or no item. Roots hold a type number or the address of a user catalog, so a
// nonzero value marks a root.
uintptr_t ItemData(const QTreeWidgetItem* item)
{
    return item ? uintptr_t(item->data(0, kDataRole).toULongLong()) : 0;
}

// A null GUID stands for "no user element wanted" and makes the searches below go by number.
bool IsNull(const GUID& g)
{
    static const GUID null{};
    return std::memcmp(&g, &null, sizeof g) == 0;
}

bool SameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Without a running GUI application there is no palette to ask, so the fallback is used. The alpha
// byte is forced to full, so system colours are drawn opaque.
uint32_t Argb(QPalette::ColorRole role, uint32_t fallback)
{
    if (!qGuiApp) return fallback;
    return QGuiApplication::palette().color(role).rgb() | 0xFF000000u;
}

// "/" typed into a name is kept as "_", so a name never moves into another folder.
QString NoSlash(QString text) { return text.replace(u'/', u'_'); }

// The text the input box gave; false on Cancel.
bool Ask(QWidget* parent, unsigned prompt, QString& text)
{
    // The text passed in is the box's starting value and is left as it was on Cancel.
    CInputBox box(parent, CGRString(prompt), text);
    if (box.DoModal() != plat::IDOK) return false;
    text = box.GetText();
    return true;
}

// Closing the box without choosing Yes counts as No, which is also the default button.
bool AskYesNo(QWidget* parent, const QString& text)
{
    return plat::MessageBox(parent, text, QString(), plat::MB_YESNO | plat::MB_ICONQUESTION | kDefButton2) ==
           plat::IDYES;
}

// A missing error or one with an empty text still gives a message, the general one from the
// resources.
void ShowError(QWidget* parent, CGisError* error)
{
    plat::MessageBox(parent, error && !error->m_text.isEmpty() ? error->m_text : CGRString(10297u), QString(),
                     plat::MB_OK | plat::MB_ICONERROR);
}

}  // namespace

CResizeableDialog::CControlLayout CStyleSelectionDialog::sm_controlsLayout[] = {
    {11291, 0, 0, 0, 256, {}},   {11292, 0, 0, 256, 256, {}},   {11478, 0, 256, 0, 256, {}},
    {11452, 0, 256, 256, 256, {}}, {1, 256, 256, 256, 256, {}}, {2, 256, 256, 256, 256, {}},
    {0, 0, 0, 0, 0, {}},
};

// ---- The list --------------------------------------------------------------------------------

CStyleSelectionDialog::CStylesList::CStylesList(CStyleSelectionDialog* owner)
    : QAbstractScrollArea(nullptr), m_owner(owner)
{
    CGisMain* gis = owner->GetGis();
    m_map = std::make_unique<CWindowlessMap>(gis);
    CMapSettings* settings = m_map->GetMapSettings();
    // The user's default map settings come first, and the lines below then fix the projection,
    // quality and background, so samples are drawn on white whatever those defaults hold.
    if (gis && gis->GetSettings()) *settings = gis->GetSettings()->m_defaultMapSettings;
    settings->MapProjection = CGeoProjectionNamed();
    settings->VectorRenderingQuality = 1;
    settings->BackgroundColor = 0xFFFFFFFF;
    m_map->GetRenderer()->SetQuality(1);
    CVectorGeoLayer* layer = owner->GetLayer();
    // The map needs a layer entry to draw through. When the dialog is opened without a layer, an
    // empty one is made and kept by the list.
    if (!layer) {
        m_sampleLayer = std::make_unique<CVectorGeoLayer>(gis);
        layer = m_sampleLayer.get();
    }
    m_entry = CVectorMapLayer::sCreate(layer);
    m_map->AddEntry(m_entry);
    setFrameShape(QFrame::StyledPanel);
    setFocusPolicy(Qt::StrongFocus);
    // The bar is always shown, so the viewport width, and with it the number of columns, does not
    // depend on how many elements there are.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setSingleStep(LINE_STEP);
}

CStyleSelectionDialog::CStylesList::~CStylesList()
{
    // The order matters: the object and the map's entry both refer to the layer, so the layer goes
    // last.
    m_object.reset();
    m_map.reset();
    m_sampleLayer.reset();
}

// Builds the one object that is drawn for all cells; DrawCell just moves its points and changes
// its style. A symbol has two points, while lines and fills have four in a single part, and
// DrawCell relies on these numbers. It must run before the first redraw.
void CStyleSelectionDialog::CStylesList::CreateSampleObject(int kind)
{
    m_kind = kind;
    m_object = std::make_unique<CVectorObject>();
    m_object->m_layer = m_entry ? m_entry->m_vectorLayer : nullptr;
    m_object->m_primitives.resize(1);
    CVectorPrimitive& p = m_object->m_primitives[0];
    if (kind == KIND_SYMBOL) p.Initialize(CVectorPrimitive::TYPE_POINT, 2, 0);
    else {
        p.Initialize(kind == KIND_LINE ? CVectorPrimitive::TYPE_POLYLINE : CVectorPrimitive::TYPE_POLYGON, 4, 1);
        p.m_partSizes[0] = 4;
    }
}

int CStyleSelectionDialog::CStylesList::GetColumns() const
{
    // At least one column, even in a very narrow window, because other methods divide by this
    // number.
    return std::max(1, viewport()->width() / CELL_WIDTH);
}

int CStyleSelectionDialog::CStylesList::GetRows() const
{
    const int c = GetColumns();
    // Rounds up, so a partly filled last row counts: 7 elements in 3 columns give (7 + 2) / 3 = 3
    // rows.
    return (int(m_elements.size()) + c - 1) / c;
}

void CStyleSelectionDialog::CStylesList::UpdateScrollBar()
{
    QScrollBar* bar = verticalScrollBar();
    const int h = viewport()->height();
    const int total = GetRows() * CELL_HEIGHT;
    // Changing the range can move the bar's value, which calls scrollContentsBy and from there
    // Redraw, which comes back here. The flag cuts that loop.
    m_updatingBar = true;
    bar->setPageStep(std::max(1, h));
    bar->setRange(0, std::max(0, total - h));
    bar->setEnabled(total > h);
    m_updatingBar = false;
}

// Replaces the whole content. The path is the folder's prefix with its closing slash, which Redraw
// cuts from the labels, and the source is the data of the tree root. The anchor and scroll
// position go back to the start, since they belong to the old elements.
void CStyleSelectionDialog::CStylesList::SetElements(std::vector<SStyleElement> elements, const QString& path,
                                                     uintptr_t source)
{
    m_elements = std::move(elements);
    m_path = path;
    m_source = source;
    m_anchor = 0;
    m_updatingBar = true;
    verticalScrollBar()->setValue(0);
    m_updatingBar = false;
    Redraw();
}

void CStyleSelectionDialog::CStylesList::DrawCell(const SStyleElement& e, int x, int y)
{
    CVectorRendererGDIPlus* renderer = m_map->GetRenderer();
    const uint32_t text = Argb(QPalette::WindowText, 0xFF000000);
    const uint32_t selection = Argb(QPalette::Highlight, 0xFF3399FF);
    const uint32_t selectionText = Argb(QPalette::HighlightedText, 0xFFFFFFFF);
    if (e.m_selected) {
        const RECT r{x, y, x + CELL_WIDTH, y + CELL_HEIGHT};
        renderer->EraseBackground(selection, &r);
    }
    CStyleCatalog* catalog = m_owner->CatalogOfSource(e.m_source);
    CStyleCatalogElement* element = catalog ? catalog->GetStyle(m_kind, e.m_index) : nullptr;
    // A user catalog gives its own address as the source, while built-in styles give their type
    // number, which goes straight into the style below.
    const bool user = IsAddress(e.m_source);
    CVectorObjectStyleAdvanced style;
    static_cast<CVectorObjectStyle&>(style) = CVectorObjectStyle();
    const uint32_t type = user ? uint32_t(TYPE_USER) : uint32_t(e.m_source);
    CVectorPrimitive& p = m_object->m_primitives[0];
    int ref = -1;
    auto at = [&](int i, double px, double py) {
        p.m_points[size_t(i)].x = x + px + 0.5;
        // The map's y axis points up and the cell's points down, so y is negated; the half puts a
        // point in the middle of its pixel. In a cell at (200, 0) the point (10, 10) becomes
        // (210.5, -10.5).
        p.m_points[size_t(i)].y = -(y + py + 0.5);
    };
    switch (m_kind) {
    case KIND_FILL:
        at(0, 10, 10), at(1, 190, 10), at(2, 190, 110), at(3, 10, 110);
        style.m_polyLineType = 1;
        style.m_fillForeground = text;
        style.m_fillBackground = 0xFFFFFFC0;
        style.m_fillType = type;
        style.m_fillValue = uint32_t(e.m_index);
        ref = CVectorObjectStyleAdvanced::REF_FILL;
        break;
    case KIND_LINE:
        at(0, 20, 100), at(1, 40, 20), at(2, 160, 20), at(3, 180, 100);
        style.m_lineType = type;
        style.m_lineValue = uint32_t(e.m_index);
        style.m_lineWidth = 3.5f;
        // Lines and symbols take the highlighted text colour in a selected cell, so they stand out
        // from the selection background painted above.
        style.m_lineColor1 = e.m_selected ? selectionText : text;
        style.m_lineColor2 = 0xFFFF8040;
        ref = CVectorObjectStyleAdvanced::REF_LINE;
        break;
    default:
        at(0, 100, 60), at(1, 150, 60);
        style.m_pointType = type;
        style.m_pointValue = uint32_t(e.m_index);
        style.m_pointForeground = e.m_selected ? selectionText : text;
        style.m_fillBackground = 0xFF808080;
        style.m_pointBackground = 0xFF808080;
        ref = CVectorObjectStyleAdvanced::REF_SYMBOL;
        break;
    }
    // A user element is drawn through the style's copy of it (the list keeps the copies).
    if (user && element && ref >= 0) {
        // Copies are kept by the element's address, so scrolling does not copy an element again
        // for each redraw. An address can be reused and an element can change, which is why Init
        // empties this store.
        std::unique_ptr<CStyleCatalogElement>& copy = m_copies[element];
        if (!copy) copy.reset(element->CreateCopy());
        // The style only borrows the copy, although its pointer type owns what it holds. No return
        // may be put between here and the release at the end.
        style.m_refs[ref].m_copy.reset(copy.get());
    }
    m_object->m_style = style;
    SVectorRendererParams params;
    params.m_substitutionEntry = m_entry;
    renderer->InitRendererParams(&params, m_map.get(), m_entry, m_map->GetTransformer(), nullptr);
    params.m_userStyles = &style;
    renderer->DrawObject(m_object.get(), &params);
    // Takes the borrowed copy back out of the style. Without this the style's destructor would
    // delete it, and m_copies would keep a dangling pointer and delete it again.
    if (ref >= 0) (void)style.m_refs[ref].m_copy.release();
    ++m_renderedCells;
}

// Draws the visible cells into the renderer's image and gathers their labels; painting later just
// copies the result. It has to be called after any change to the elements, the selection or the
// scroll position.
void CStyleSelectionDialog::CStylesList::Redraw()
{
    QWidget* vp = viewport();
    const int w = std::max(1, vp->width()), h = std::max(1, vp->height());
    // Comes first, because a shorter list can pull the scroll position back, and that position is
    // read below.
    UpdateScrollBar();
    m_renderedCells = 0;
    // A true result ends the redraw, and the labels of the previous one stay.
    if (m_map->SetTargetSize(w, h)) return;
    m_map->SetViewPosition(0, 0, 1);
    CVectorRendererGDIPlus* renderer = m_map->GetRenderer();
    renderer->SetClipRect(nullptr, true, nullptr, m_map->GetTransformer());
    renderer->EraseBackground(m_map->GetMapSettings()->BackgroundColor, nullptr);

    const int columns = GetColumns();
    const int pos = verticalScrollBar()->value();
    const int firstRow = pos / CELL_HEIGHT;
    // The part of the first row that is scrolled out of sight. If cells were 150 high, position
    // 400 would give row 2 and a shift of 100, so drawing would start at y = -100.
    const int shift = pos % CELL_HEIGHT;
    const int n = int(m_elements.size());
    m_labels.clear();
    for (int row = firstRow, y = -shift; y < h && row * columns < n; ++row, y += CELL_HEIGHT) {
        for (int c = 0; c < columns; ++c) {
            const int i = row * columns + c;
            if (i >= n) break;
            const SStyleElement& e = m_elements[size_t(i)];
            DrawCell(e, c * CELL_WIDTH, y);
            CStyleCatalog* catalog = m_owner->CatalogOfSource(e.m_source);
            const CStyleCatalogElement* el = catalog ? catalog->GetStyle(m_kind, e.m_index) : nullptr;
            // The label leaves out the open folder: with path "Roads/", the name "Roads/Main"
            // shows as "Main". Elements of deeper folders keep the rest of their path, and sources
            // without a catalog show a bare number.
            const QString name = el ? el->m_name.mid(m_path.size()) : QString();
            m_labels.push_back({QRect(c * CELL_WIDTH + 10, y + 120, CELL_WIDTH - 20, 25),
                                plat::Format(u"#%i, %s", e.m_index, name), e.m_selected});
        }
    }
    vp->update();
}

int CStyleSelectionDialog::CStylesList::HitTest(const QPoint& point) const
{
    if (point.x() < 0 || point.y() < 0 || point.x() >= viewport()->width() || point.y() >= viewport()->height())
        return -1;
    const int columns = GetColumns();
    const int c = point.x() / CELL_WIDTH;
    // The strip to the right of the last full column belongs to no cell. Without this check a
    // click there would hit the first cell of the next row.
    if (c >= columns) return -1;
    const int row = (point.y() + verticalScrollBar()->value()) / CELL_HEIGHT;
    const int i = row * columns + c;
    return i < int(m_elements.size()) ? i : -1;
}

QPoint CStyleSelectionDialog::CStylesList::CellCenter(int position)
{
    const int columns = GetColumns();
    const int top = position / columns * CELL_HEIGHT;
    QScrollBar* bar = verticalScrollBar();
    if (top < bar->value() || top + CELL_HEIGHT > bar->value() + viewport()->height()) bar->setValue(top);
    // The bar's value is read again, since setValue may have stopped at the end of the range and
    // the cell may then not be at the top.
    return QPoint(position % columns * CELL_WIDTH + CELL_WIDTH / 2, top - bar->value() + CELL_HEIGHT / 2);
}

void CStyleSelectionDialog::CStylesList::ClearSelection()
{
    for (SStyleElement& e : m_elements) e.m_selected = false;
}

int CStyleSelectionDialog::CStylesList::GetSelectedCount() const
{
    return int(std::count_if(m_elements.begin(), m_elements.end(), [](const SStyleElement& e) { return e.m_selected; }));
}

CStyleSelectionDialog::SStyleElement* CStyleSelectionDialog::CStylesList::GetFirstSelected()
{
    const int i = GetFirstSelectedIndex();
    // The pointer leads into m_elements, so it is valid only until the list is filled again or an
    // element is erased.
    return i < 0 ? nullptr : &m_elements[size_t(i)];
}

int CStyleSelectionDialog::CStylesList::GetFirstSelectedIndex() const
{
    for (size_t i = 0; i < m_elements.size(); ++i)
        if (m_elements[i].m_selected) return int(i);
    return -1;
}

// Adds the first match to the selection and scrolls to its row; it does not clear what was
// selected before. When nothing matches it returns false and changes nothing.
bool CStyleSelectionDialog::CStylesList::SelectStyle(uint32_t value, const GUID& elementGuid)
{
    int found = -1;
    for (size_t i = 0; i < m_elements.size() && found < 0; ++i) {
        const SStyleElement& e = m_elements[i];
        // With a GUID only elements of user catalogs are compared, and their numbers are ignored.
        // Without one the number within the source decides.
        if (!IsNull(elementGuid)) {
            if (!IsAddress(e.m_source)) continue;
            const CStyleCatalogElement* el =
                reinterpret_cast<CStyleCatalog*>(e.m_source)->GetStyle(m_kind, e.m_index);
            if (el && SameGuid(el->m_guid, elementGuid)) found = int(i);
        } else if (uint32_t(e.m_index) == value) {
            found = int(i);
        }
    }
    if (found < 0) return false;
    m_elements[size_t(found)].m_selected = true;
    m_updatingBar = true;
    UpdateScrollBar();
    verticalScrollBar()->setValue(found / GetColumns() * CELL_HEIGHT);
    m_updatingBar = false;
    Redraw();
    return true;
}

// Handles the usual list clicks: a plain click selects one cell, Ctrl toggles one, and Shift
// selects from the anchor. A position of -1, outside the cells, clears the selection unless Ctrl
// is held.
void CStyleSelectionDialog::CStylesList::LeftClick(int position, bool shift, bool ctrl)
{
    if (m_elements.empty()) return;
    if (!ctrl) ClearSelection();
    if (position >= 0 && position < int(m_elements.size())) {
        if (shift) {
            // The anchor is clamped because elements may have been erased since it was set. A
            // Shift click does not move it: with anchor 2, Shift on 5 selects 2 to 5, and then
            // Shift on 0 selects 0 to 2.
            const int anchor = std::clamp(m_anchor, 0, int(m_elements.size()) - 1);
            // The anchor's state before this click (a plain click cleared it above).
            const bool state = ctrl ? m_elements[size_t(anchor)].m_selected : true;
            for (int i = std::min(anchor, position); i <= std::max(anchor, position); ++i)
                m_elements[size_t(i)].m_selected = state;
        } else {
            // A plain click has cleared the cell above, so this turns it on; with Ctrl it flips
            // the cell's own state.
            m_elements[size_t(position)].m_selected = !m_elements[size_t(position)].m_selected;
            m_anchor = position;
        }
    }
    Redraw();
    setFocus();
    m_owner->OnListSelChanged();
}

void CStyleSelectionDialog::CStylesList::RightClick(const QPoint& point) { m_owner->OnListMenu(point); }

void CStyleSelectionDialog::CStylesList::DoubleClick(const QPoint&)
{
    // Queued, so the dialog closes after this mouse event has been handled and not while the list
    // is still inside it. OnOK checks the selection itself, so a double click on empty space does
    // nothing.
    if (QDialog* d = m_owner->GetDialog())
        QMetaObject::invokeMethod(d, [o = m_owner] { o->OnOK(); }, Qt::QueuedConnection);
}

void CStyleSelectionDialog::CStylesList::DrawLabels(QPainter* painter) const
{
    if (m_labels.empty()) return;
    QFont font(plat::MapFontFamily(QStringLiteral("Arial")));
    font.setPointSize(10);
    painter->setFont(font);
    const QColor selectionText = QColor::fromRgba(Argb(QPalette::HighlightedText, 0xFFFFFFFF));
    // The rectangles were computed by Redraw for the scroll position of that moment, so labels and
    // image always come from the same pass.
    for (const SLabel& l : m_labels) {
        painter->setPen(l.m_selected ? selectionText : QColor::fromRgba(0xFF202080));
        painter->drawText(l.m_rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, l.m_text);
    }
}

QImage CStyleSelectionDialog::CStylesList::GetImage() const
{
    // A separate copy, so the labels are not painted into the renderer's own image.
    QImage image = m_map->GetRenderer()->GetTargetImage().copy();
    QPainter painter(&image);
    DrawLabels(&painter);
    return image;
}

void CStyleSelectionDialog::CStylesList::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    painter.drawImage(0, 0, m_map->GetRenderer()->GetTargetImage());
    DrawLabels(&painter);
}

void CStyleSelectionDialog::CStylesList::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    Redraw();
}

void CStyleSelectionDialog::CStylesList::scrollContentsBy(int, int)
{
    // Changes to the bar made by the list itself are skipped, because the code that makes them
    // redraws on its own.
    if (m_updatingBar) return;
    Redraw();
    setFocus();
}

void CStyleSelectionDialog::CStylesList::wheelEvent(QWheelEvent* event)
{
    const int d = event->angleDelta().y();
    if (d == 0) return;
    QScrollBar* bar = verticalScrollBar();
    // Two line steps per event. The sign of the wheel's angle counts and its size does not.
    bar->setValue(bar->value() + (d > 0 ? -2 : 2) * LINE_STEP);
    event->accept();
}

void CStyleSelectionDialog::CStylesList::mousePressEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    if (event->button() == Qt::LeftButton)
        LeftClick(HitTest(p), event->modifiers() & Qt::ShiftModifier, event->modifiers() & Qt::ControlModifier);
    else if (event->button() == Qt::RightButton)
        RightClick(p);
}

void CStyleSelectionDialog::CStylesList::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) DoubleClick(event->position().toPoint());
}

// ---- The dialog ------------------------------------------------------------------------------

CStyleSelectionDialog::CStyleSelectionDialog(QWidget* parent, int kind, uint32_t type, uint32_t value,
                                             const GUID& elementGuid, CVectorGeoLayer* layer)
    : CResizeableDialog(IDD, parent, sm_controlsLayout), m_gis(CGisMain::GetGisMain()), m_type(type),
      m_value(value), m_layer(layer), m_kind(kind)
{
    // The GUID is kept just for the user type. For other types it stays null, and the searches go
    // by m_value.
    if (type == TYPE_USER) m_elementGuid = elementGuid;
}

CStyleSelectionDialog::~CStyleSelectionDialog() = default;

bool CStyleSelectionDialog::RunForChoice(QWidget* parent, int kind, uint32_t type, uint32_t value,
                                         const GUID& elementGuid, CVectorGeoLayer* layer,
                                         CObjectStyleDialog::SStyleChoice& choice)
{
    CStyleSelectionDialog dialog(parent, kind, type, value, elementGuid, layer);
    const bool ok = dialog.DoModal() == plat::IDOK;
    // Reported on Cancel too, since catalogs may have been edited while the dialog was open. The
    // other fields are written only on OK, so the caller's old choice survives a Cancel.
    choice.m_catalogsChanged = dialog.GetCatalogsChanged();
    if (ok) {
        choice.m_type = dialog.GetType();
        choice.m_value = dialog.GetValue();
        choice.m_elementGuid = dialog.GetElementGuid();
        choice.m_catalogGuid = dialog.GetCatalogGuid();
    }
    return ok;
}

bool CStyleSelectionDialog::OnInitDialog()
{
    CResizeableDialog::OnInitDialog();
    m_tree = qobject_cast<QTreeWidget*>(GetDlgItem(11291));
    auto* list = new CStylesList(this);
    // The sample object has to exist before the list is first shown or filled, because DrawCell
    // uses it without a check.
    list->CreateSampleObject(m_kind);
    m_list = list;
    ReplaceDlgItem(11292, list);
    if (m_tree) {
        m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
        QObject::connect(m_tree, &QWidget::customContextMenuRequested, m_tree, [this](const QPoint& p) {
            // The request's point is in viewport coordinates, so it is mapped to the screen
            // through the viewport and not through the tree.
            OnTreeRClicked(m_tree->itemAt(p), m_tree->viewport()->mapToGlobal(p));
        });
    }
    OnControl(11291, plat::TVN_SELCHANGED, [this] { OnTreeSelChanged(); });
    // Typing in the filter fills the list again from the same tree item.
    OnControl(11452, plat::EN_CHANGE, [this] { OnTreeSelChanged(); });
    Init();
    // By the dialog convention false means the focus has already been set; Init gave it to the
    // list.
    return false;
}

void CStyleSelectionDialog::OnSize(UINT type, int cx, int cy)
{
    CResizeableDialog::OnSize(type, cx, cy);
}

// Turns a source into its catalog. An address is cast back without a check that the catalog still
// exists, so items and elements that hold it must be gone once it is deleted. The fill types 2 and
// 3 have no catalog and give null.
CStyleCatalog* CStyleSelectionDialog::CatalogOfSource(uintptr_t source) const
{
    if (IsAddress(source)) return reinterpret_cast<CStyleCatalog*>(source);
    if (source == StandardType(m_kind)) return m_gis ? m_gis->GetStandardStyleCatalog() : nullptr;
    if (source == LayerType(m_kind)) return m_layer ? m_layer->GetStyleCatalog() : nullptr;
    return nullptr;
}

QString CStyleSelectionDialog::RootText(uint32_t type) const
{
    QStringList entries;
    BreakString(entries, m_kind == KIND_SYMBOL ? 10252u : m_kind == KIND_LINE ? 10157u : 10106u);
    // The type number is the position in a list of names from the resources; a number past its end
    // gives an empty text. For the layer's own catalog the layer's name follows in brackets.
    QString text = int(type) < entries.size() ? entries[int(type)] : QString();
    if (type == LayerType(m_kind) && m_layer) text += QStringLiteral(" (") + m_layer->m_name + u')';
    return text;
}

// Rebuilds the tree from the catalogs and finds the current style again. All item pointers from
// before are dead afterwards, and so are folders that were added by hand and hold no element yet.
void CStyleSelectionDialog::Init()
{
    if (!m_tree || !m_list) return;
    m_list->ClearCopies();
    // Clearing the tree changes its current item; the flag keeps OnTreeSelChanged from filling the
    // list in the middle of it.
    m_building = true;
    m_tree->clear();
    m_building = false;
    std::vector<uint32_t> types;
    if (m_kind == KIND_FILL) types = {2, 3, 4};
    else types = {StandardType(m_kind)};
    if (m_layer) types.push_back(LayerType(m_kind));
    for (uint32_t type : types) {
        auto* root = new QTreeWidgetItem(QStringList{RootText(type)});
        root->setData(0, kDataRole, qulonglong(type));
        m_tree->addTopLevelItem(root);
        CStyleCatalog* catalog = CatalogOfSource(type);
        // The number is looked up just in the root of the current type, because each catalog
        // counts from 0 and the same number exists in several. The user catalogs below are matched
        // by GUID alone.
        if (catalog) ProcessStyleCatalog(root, catalog, type == m_type);
        else if (type == m_type) m_tree->setCurrentItem(root);
    }
    if (CUserStyleCatalogArray* users = m_gis ? m_gis->GetUserStyleCatalogs() : nullptr) {
        for (int i = 0; i < users->GetUserCatalogsCount(); ++i) {
            CStyleCatalog* catalog = users->GetUserCatalog(i);
            auto* root = new QTreeWidgetItem(QStringList{catalog->m_name});
            root->setData(0, kDataRole, qulonglong(uintptr_t(catalog)));
            m_tree->addTopLevelItem(root);
            ProcessStyleCatalog(root, catalog, false);
        }
    }
    // By now setting the current tree item has filled the list with the right folder, so the style
    // can be selected in it.
    if (m_list->SelectStyle(m_value, m_elementGuid)) OnListSelChanged();
    m_list->setFocus();
}

// Builds the folders from the slashes in the element names. For "A/B/x" the prefixes "A/" and
// "A/B/" give the nested folders A and B; x itself appears in the list, not in the tree. The
// folder of the current style becomes the current item.
void CStyleSelectionDialog::ProcessStyleCatalog(QTreeWidgetItem* root, CStyleCatalog* catalog, bool selectByValue)
{
    // Keyed by the full prefix, so folders with the same name under different parents stay apart.
    std::map<QString, QTreeWidgetItem*> folders;
    const int n = catalog->GetStyleCount(m_kind);
    for (int i = 0; i < n; ++i) {
        const CStyleCatalogElement* e = catalog->GetStyle(m_kind, i);
        if (!e) continue;
        QTreeWidgetItem* deepest = root;
        for (int at = e->m_name.indexOf(u'/'); at >= 0; at = e->m_name.indexOf(u'/', at + 1)) {
            const QString prefix = e->m_name.left(at + 1);
            auto found = folders.find(prefix);
            if (found != folders.end()) {
                deepest = found->second;
                continue;
            }
            // Finds where the last part of the prefix starts. For "A/B/" the search from position
            // 2 finds the slash at 1, so from is 2 and the text is "B"; for "A/" nothing is found
            // and from is 0.
            const int from = prefix.lastIndexOf(u'/', prefix.size() - 2) + 1;
            const QString text = prefix.mid(from, prefix.size() - 1 - from);
            auto* item = new QTreeWidgetItem(QStringList{text});
            item->setData(0, kDataRole, qulonglong(0));
            int pos = deepest->childCount();
            for (int c = 0; c < deepest->childCount(); ++c)
                if (deepest->child(c)->text(0).compare(text, Qt::CaseSensitive) > 0) {
                    pos = c;
                    break;
                }
            deepest->insertChild(pos, item);
            deepest->setExpanded(true);
            folders.emplace(prefix, item);
            deepest = item;
        }
        if ((selectByValue && uint32_t(i) == m_value) || (!IsNull(m_elementGuid) && SameGuid(e->m_guid, m_elementGuid)))
            m_tree->setCurrentItem(deepest);
    }
}

// Climbs from the item to its root and collects the folder names on the way: starting at B under A
// gives "A/B/". The item is passed by reference and ends up at the root, so a caller that still
// needs the clicked item must pass a copy.
CStyleCatalog* CStyleSelectionDialog::CatalogFromTreeItem(QTreeWidgetItem*& item, uintptr_t& rootData,
                                                          QString& path) const
{
    path.clear();
    rootData = 0;
    if (!item) return nullptr;
    while (item && ItemData(item) == 0 && item->parent()) {
        path = item->text(0) + u'/' + path;
        item = item->parent();
    }
    rootData = ItemData(item);
    return CatalogOfSource(rootData);
}

// The reverse of CatalogFromTreeItem: first the root that stands for the catalog, then one level
// for each part of the path. Null when the root or a part is missing.
QTreeWidgetItem* CStyleSelectionDialog::FindTreeItemByPath(CStyleCatalog* catalog, const QString& path) const
{
    if (!m_tree || !catalog) return nullptr;
    QTreeWidgetItem* item = nullptr;
    for (int i = 0; i < m_tree->topLevelItemCount() && !item; ++i) {
        QTreeWidgetItem* root = m_tree->topLevelItem(i);
        const uintptr_t data = ItemData(root);
        if ((data == StandardType(m_kind) || data == LayerType(m_kind) || IsAddress(data)) &&
            CatalogOfSource(data) == catalog)
            item = root;
    }
    if (!item) return nullptr;
    const QStringList segments = path.split(u'/');
    for (int i = 0; i < segments.size(); ++i) {
        // The closing slash leaves an empty last part, which is skipped: "A/B/" splits into A, B
        // and "". An empty path therefore gives the root.
        if (segments[i].isEmpty() && i == segments.size() - 1) break;
        item = FindTreeItemByText(m_tree, item, segments[i]);
        if (!item) return nullptr;
    }
    return item;
}

bool CStyleSelectionDialog::CheckFilter(const CStyleCatalogElement* element, const QString& path,
                                        const QString& text) const
{
    if (!element) return false;
    // The prefix alone is compared, so a folder also lists the elements of the folders below it.
    if (!path.isEmpty() && element->m_name.left(path.size()) != path) return false;
    if (text.isEmpty()) return true;
    return element->m_name.mid(path.size()).toLower().contains(text, Qt::CaseSensitive);
}

void CStyleSelectionDialog::OnTreeSelChanged()
{
    if (m_building || !m_tree || !m_list) return;
    QTreeWidgetItem* item = m_tree->currentItem();
    uintptr_t root = 0;
    QString path;
    CStyleCatalog* catalog = CatalogFromTreeItem(item, root, path);
    const QString filter = GetDlgItemText(11452);
    std::vector<SStyleElement> elements;
    if (item) {
        // These two fill types have no catalog, just a fixed number of styles, and the filter is
        // not applied to them.
        if (m_kind == KIND_FILL && (root == 2 || root == 3)) {
            const int n = root == 2 ? HATCH_COUNT : PATTERN_COUNT;
            for (int i = 0; i < n; ++i) elements.push_back({i, root, false});
        } else if (catalog) {
            const int n = catalog->GetStyleCount(m_kind);
            // Elements go in by rising catalog index. The delete command of the list's menu
            // depends on this order.
            for (int i = 0; i < n; ++i)
                if (CheckFilter(catalog->GetStyle(m_kind, i), path, filter)) elements.push_back({i, root, false});
        }
    }
    // Without a current item the list is emptied too, so no element of a removed catalog stays
    // behind.
    m_list->SetElements(std::move(elements), path, root);
    OnListSelChanged();
}

void CStyleSelectionDialog::OnListSelChanged()
{
    // OK needs exactly one selected element; the list allows several for the menu commands.
    if (QWidget* ok = GetDlgItem(plat::IDOK)) ok->setEnabled(m_list && m_list->GetSelectedCount() == 1);
}

void CStyleSelectionDialog::OnOK()
{
    // Checked again because a double click gets here without going through the OK button.
    if (!m_list || m_list->GetSelectedCount() != 1) return;
    const SStyleElement* e = m_list->GetFirstSelected();
    m_value = uint32_t(e->m_index);
    // A style from a user catalog is returned by the GUIDs of the catalog and element, since its
    // number shifts when others are deleted. Built-in and layer styles are returned by type and
    // number, with null GUIDs.
    if (IsAddress(e->m_source)) {
        auto* catalog = reinterpret_cast<CStyleCatalog*>(e->m_source);
        m_catalogGuid = catalog->m_guid;
        const CStyleCatalogElement* el = catalog->GetStyle(m_kind, e->m_index);
        m_elementGuid = el ? el->m_guid : GUID{};
        m_type = TYPE_USER;
    } else {
        m_type = uint32_t(e->m_source);
        m_elementGuid = GUID{};
        m_catalogGuid = GUID{};
    }
    EndDialog(plat::IDOK);
}

void CStyleSelectionDialog::SaveCatalog(CStyleCatalog* catalog)
{
    // An unmodified catalog is skipped, so commands can end with this call whether or not they
    // changed something.
    if (!catalog || !catalog->m_modified) return;
    if (!catalog->m_fileName.isEmpty()) {
        if (CGisError* error = catalog->WriteToFile()) {
            catalog->m_modified = true;
            ShowError(GetDialog(), error);
        }
    }
    // The notice goes out even when writing failed or the catalog has no file, because the change
    // in memory already affects what is drawn.
    if (m_gis) m_gis->OnAnyLayerModify();
}

// An index of 0x7FFFFFFF is past any count, and the editor takes it as a new element. The tree is
// rebuilt only after a change, so otherwise the selection stays.
void CStyleSelectionDialog::OpenEditor(CStyleCatalog* catalog, int index)
{
    if (!catalog) return;
    const bool changed = RunStyleEditor(m_kind, m_list, catalog, index);
    if (changed) {
        m_catalogsChanged = true;
        Init();
    }
}

// ---- The list's menu -------------------------------------------------------------------------

void CStyleSelectionDialog::OnListMenu(const QPoint& point)
{
    m_list->setFocus();
    const int hit = m_list->HitTest(point);
    auto& elements = m_list->Elements();
    // A right click on an unselected cell selects that one alone; on a selected cell it keeps the
    // whole selection, so a command can work on several.
    if (hit >= 0 && !elements[size_t(hit)].m_selected) {
        m_list->ClearSelection();
        elements[size_t(hit)].m_selected = true;
        m_list->Redraw();
        OnListSelChanged();
    }
    const uintptr_t source = m_list->GetSource();
    // The current style is set from the list before the command runs, so that a rebuild by Init
    // comes back to this source and element.
    m_type = IsAddress(source) ? uint32_t(TYPE_USER) : uint32_t(source);
    m_value = 0;
    m_elementGuid = GUID{};
    CStyleCatalog* catalog = CatalogOfSource(source);
    const SStyleElement* first = m_list->GetFirstSelected();
    CStyleCatalogElement* target = first && catalog ? catalog->GetStyle(m_kind, first->m_index) : nullptr;
    if (first) {
        m_value = uint32_t(first->m_index);
        if (IsAddress(source) && target) m_elementGuid = target->m_guid;
    }
    plat::CMenu menu;
    if (!menu.LoadMenu(10185)) return;
    plat::CMenu* popup = menu.GetSubMenu(0);
    if (!popup) return;
    const int count = m_list->GetSelectedCount();
    auto grey = [&](std::initializer_list<UINT> ids) {
        for (UINT id : ids) popup->EnableMenuItem(id, plat::MF_BYCOMMAND | plat::MF_GRAYED);
    };
    // Three conditions grey items one after another, and an item greyed by one stays grey. The
    // first covers commands that need an element, the second those that work on exactly one, and
    // the third those that need a catalog.
    if (!target) grey({40261, 40263, 40266, 40267, 40259});
    if (count != 1) grey({40258, 40261, 40263});
    if (!catalog) grey({40258, 40259, 40257, 40263, 40267});
    const QPoint screen = m_list->viewport()->mapToGlobal(point);
    // TPM_RETURNCMD makes the call return the chosen id instead of sending it, and 0 when the menu
    // was dismissed.
    const UINT command = plat::TrackPopupMenu(*popup, plat::TPM_RETURNCMD | plat::TPM_NONOTIFY | plat::TPM_RIGHTBUTTON,
                                              screen.x(), screen.y(), m_list);
    if (command) OnListCommand(command);
}

// Runs a command on the list's selection. The catalog is looked up once at the top and passed to
// SaveCatalog at the end, which the cases reach by break.
void CStyleSelectionDialog::OnListCommand(UINT command)
{
    const uintptr_t source = m_list->GetSource();
    CStyleCatalog* catalog = CatalogOfSource(source);
    auto& elements = m_list->Elements();
    const SStyleElement* first = m_list->GetFirstSelected();
    CStyleCatalogElement* target = first && catalog ? catalog->GetStyle(m_kind, first->m_index) : nullptr;
    QWidget* parent = GetDialog();
    switch (command) {
    case 40256:
        for (SStyleElement& e : elements) e.m_selected = true;
        m_list->Redraw();
        OnListSelChanged();
        break;
    case 40257: OpenEditor(catalog, 0x7FFFFFFF); break;
    case 40258:
        if (target) OpenEditor(catalog, first->m_index);
        break;
    case 40259: {
        if (!catalog) break;
        if (!AskYesNo(parent, plat::Format(CGRString(10277u), m_list->GetSelectedCount()))) break;
        int deleted = 0;
        // Each deletion moves the later catalog elements down by one, so indices are corrected by
        // the number deleted so far. With 2, 4 and 7 listed and the first two selected, it deletes
        // 2, then 4 - 1 = 3, and 7 becomes 5.
        for (size_t i = 0; i < elements.size();) {
            if (!elements[i].m_selected) {
                elements[i].m_index -= deleted;
                ++i;
                continue;
            }
            catalog->DeleteStyle(m_kind, elements[i].m_index - deleted);
            ++deleted;
            elements.erase(elements.begin() + ptrdiff_t(i));
        }
        // The first element left in the list, or element 0 of the catalog when none is left,
        // becomes the current one, so Init reopens a place that still exists.
        m_value = 0;
        if (IsAddress(source)) {
            const CStyleCatalogElement* e = catalog->GetStyle(m_kind, elements.empty() ? 0 : elements[0].m_index);
            m_elementGuid = e ? e->m_guid : GUID{};
        }
        Init();
        break;
    }
    case 40261: {
        if (!target) break;
        const QString text = plat::Format(CGRString(10276u), target->m_name, plat::GuidToString(target->m_guid),
                                          catalog->m_name, plat::GuidToString(catalog->m_guid), target->GetFileSize());
        plat::MessageBox(parent, text, QString(), plat::MB_OK | plat::MB_ICONINFORMATION);
        break;
    }
    case 40263: {
        if (!target) break;
        // Splits the folder from the name: only the part after the last slash is offered for
        // editing. Without a slash the result is -1, so the whole name is offered and the folder
        // part is empty.
        const int slash = target->m_name.lastIndexOf(u'/');
        QString text = target->m_name.mid(slash + 1);
        if (!Ask(parent, 10278, text)) break;
        text = NoSlash(text);
        if (text.isEmpty()) break;
        target->m_name = target->m_name.left(slash + 1) + text;
        catalog->m_modified = true;
        m_list->Redraw();
        break;
    }
    case 40266:
    case 40267: {
        if (!catalog) break;
        // Both commands share the copy dialog and differ in its last argument. The numbers are
        // gathered beforehand, because the dialog works on catalog indices and not on list
        // positions.
        std::vector<int> indices;
        for (const SStyleElement& e : elements)
            if (e.m_selected) indices.push_back(e.m_index);
        CStyleCopyDialog copy(m_list, catalog, m_kind, indices, m_list->GetPath(), command == 40267);
        copy.SetSelectionDialog(this);
        if (copy.DoModal() == plat::IDOK) Init();
        break;
    }
    default: break;
    }
    SaveCatalog(catalog);
}

// ---- The tree's menu -------------------------------------------------------------------------

void CStyleSelectionDialog::OnTreeRClicked(QTreeWidgetItem* item, const QPoint& screen)
{
    if (!item || !m_tree) return;
    // The clicked item becomes the current one first, so the list shows the folder the command
    // will work on.
    m_tree->setCurrentItem(item);
    // A second pointer, since CatalogFromTreeItem moves the one it gets up to the root, while item
    // must stay at the clicked place.
    QTreeWidgetItem* root = item;
    uintptr_t data = 0;
    QString path;
    CStyleCatalog* catalog = CatalogFromTreeItem(root, data, path);
    // The built-in types without a catalog get no menu.
    if (!catalog) return;
    const bool isRoot = ItemData(item) != 0;
    plat::CMenu menu;
    if (!menu.LoadMenu(10185)) return;
    plat::CMenu* popup = menu.GetSubMenu(1);
    if (!popup) return;
    // The standard catalog cannot be removed as a whole, and export works on whole catalogs, so it
    // is greyed for a folder.
    if (isRoot && data == StandardType(m_kind)) popup->EnableMenuItem(40278, plat::MF_BYCOMMAND | plat::MF_GRAYED);
    if (!isRoot) popup->EnableMenuItem(40276, plat::MF_BYCOMMAND | plat::MF_GRAYED);
    const UINT command = plat::TrackPopupMenu(*popup, plat::TPM_RETURNCMD | plat::TPM_NONOTIFY | plat::TPM_RIGHTBUTTON,
                                              screen.x(), screen.y(), m_tree);
    QWidget* parent = GetDialog();
    CUserStyleCatalogArray* users = m_gis ? m_gis->GetUserStyleCatalogs() : nullptr;
    // The catalog that SaveCatalog gets at the end. Import and creation put another one here; a
    // case that returns skips that save.
    CStyleCatalog* concerned = catalog;
    switch (command) {
    case 40268: {
        QString text;
        if (!Ask(parent, 10264, text)) return;
        text = NoSlash(text);
        if (text.isEmpty()) return;
        // An existing folder of that name is selected instead of adding a second. A new one is
        // just a tree item until an element's name contains it.
        QTreeWidgetItem* child = FindTreeItemByText(m_tree, item, text);
        if (!child) {
            child = new QTreeWidgetItem(QStringList{text});
            child->setData(0, kDataRole, qulonglong(0));
            item->addChild(child);
            item->setExpanded(true);
        }
        m_tree->setCurrentItem(child);
        break;
    }
    case 40269: {
        if (isRoot) {
            QString text = catalog->m_name;
            if (!Ask(parent, 10265, text)) return;
            text = NoSlash(text);
            // An empty name or one already in use ends the command without a rename.
            if (text.isEmpty() || FindTreeItemByText(m_tree, nullptr, text)) break;
            catalog->m_name = text;
            catalog->m_modified = true;
            item->setText(0, text);
        } else {
            QString text = item->text(0);
            if (!Ask(parent, 10264, text)) return;
            text = NoSlash(text);
            // A change of letter case alone counts as no change.
            if (text.isEmpty() || text.compare(item->text(0), Qt::CaseInsensitive) == 0) break;
            // Cuts the folder's own name and its slash from the path: for B at "A/B/" it is 4 - 1
            // - 1 = 2 characters, "A/". Renaming to C then gives "A/C/".
            const QString parentPath = path.left(path.size() - item->text(0).size() - 1);
            const QString newPath = parentPath + text + u'/';
            for (int i = catalog->GetStyleCount(m_kind) - 1; i >= 0; --i) {
                CStyleCatalogElement* e = catalog->GetStyle(m_kind, i);
                // A folder exists only as a prefix in names, so renaming it means rewriting every
                // element below it, deeper folders included. If the new folder already exists, the
                // two merge when the tree is rebuilt.
                if (e && e->m_name.startsWith(path, Qt::CaseInsensitive)) e->m_name = newPath + e->m_name.mid(path.size());
            }
            catalog->m_modified = true;
            Init();
            // Init has deleted all items, item among them, so the folder is found again by its new
            // path.
            if (QTreeWidgetItem* moved = FindTreeItemByPath(catalog, newPath)) m_tree->setCurrentItem(moved);
        }
        break;
    }
    case 40275: {
        plat::CFileDialog dialog(true, QStringLiteral(".veltaStyleCat"), QString(),
                                 plat::OFN_EXPLORER | plat::OFN_ENABLESIZING, CGRString(10279u), parent);
        if (dialog.DoModal() != plat::IDOK) return;
        // Read into a separate object, so a file that fails to load leaves the existing catalogs
        // untouched.
        auto read = std::make_unique<CStyleCatalog>();
        if (CGisError* error = read->ReadFromFile(dialog.GetPathName())) {
            ShowError(parent, error);
            return;
        }
        if (!users) return;
        CStyleCatalog* same = nullptr;
        for (int i = users->GetUserCatalogsCount() - 1; i >= 0 && !same; --i)
            if (SameGuid(users->GetUserCatalog(i)->m_guid, read->m_guid)) same = users->GetUserCatalog(i);
        if (same) {
            // All three kinds are merged, not just the one this dialog shows, because a catalog
            // file holds them together.
            for (int kind : {1, 2, 4})
                for (int i = 0; i < read->GetStyleCount(kind); ++i) {
                    const CStyleCatalogElement* e = read->GetStyle(kind, i);
                    if (!e) continue;
                    CStyleCatalogElement* copy = e->CreateCopy();
                    // Each element is matched by GUID to find the number it should take. A
                    // negative result means the copy was not accepted, so it is deleted here.
                    if (same->UpdateStyle(kind, same->GetStyleNumber(kind, e->m_guid), copy, true) < 0) delete copy;
                }
            same->m_modified = true;
            concerned = same;
        } else {
            // From here the array owns the catalog if it accepts it. If it refuses, the catalog is
            // deleted and concerned becomes null, which SaveCatalog ignores.
            CStyleCatalog* added = read.release();
            if (!users->AddUserCatalog(added)) {
                delete added;
                concerned = nullptr;
            } else {
                concerned = added;
            }
        }
        Init();
        break;
    }
    case 40276: {
        plat::CFileDialog dialog(false, QStringLiteral(".veltaStyleCat"), QString(),
                                 plat::OFN_EXPLORER | plat::OFN_ENABLESIZING | plat::OFN_OVERWRITEPROMPT |
                                     plat::OFN_HIDEREADONLY,
                                 CGRString(10279u), parent);
        if (dialog.DoModal() != plat::IDOK) return;
        // Writing a copy to another file does not bring the catalog's own file up to date, so the
        // modified flag is put back as it was.
        const bool modified = catalog->m_modified;
        if (CGisError* error = catalog->WriteToFile(dialog.GetPathName())) ShowError(parent, error);
        catalog->m_modified = modified;
        break;
    }
    case 40277: {
        QString text;
        if (!Ask(parent, 10265, text)) return;
        text = NoSlash(text);
        if (text.isEmpty() || !users) return;
        for (int i = 0; i < users->GetUserCatalogsCount(); ++i) {
            CStyleCatalog* c = users->GetUserCatalog(i);
            // The name of an existing catalog, in any letter case, selects that catalog instead of
            // creating a second one with the same name.
            if (c->m_name.compare(text, Qt::CaseInsensitive) == 0) {
                concerned = c;
                if (QTreeWidgetItem* r = FindTreeItemByPath(c, QString())) m_tree->setCurrentItem(r);
                SaveCatalog(concerned);
                return;
            }
        }
        CStyleCatalog* created = users->CreateNewUserCatalog(text);
        if (!created) return;
        concerned = created;
        auto* r = new QTreeWidgetItem(QStringList{created->m_name});
        r->setData(0, kDataRole, qulonglong(uintptr_t(created)));
        m_tree->addTopLevelItem(r);
        m_tree->setCurrentItem(r);
        break;
    }
    case 40278: {
        if (!AskYesNo(parent, CGRString(isRoot ? 10269u : 10266u))) return;
        if (isRoot) {
            if (IsAddress(data) && users) {
                for (int i = 0; i < users->GetUserCatalogsCount(); ++i)
                    if (users->GetUserCatalog(i) == catalog) {
                        // The tree item goes before the catalog, since it holds the catalog's
                        // address.
                        delete item;
                        users->DeleteUserCatalog(i);
                        if (m_gis) m_gis->OnAnyLayerModify();
                        Init();
                        // Returns straight away: the catalog no longer exists, so it must not
                        // reach SaveCatalog below.
                        return;
                    }
            }
            delete item;
        } else {
            // Goes backwards, so a deletion shifts just the elements already looked at and the
            // remaining indices stay right.
            for (int i = catalog->GetStyleCount(m_kind) - 1; i >= 0; --i) {
                const CStyleCatalogElement* e = catalog->GetStyle(m_kind, i);
                if (e && e->m_name.startsWith(path, Qt::CaseInsensitive)) catalog->DeleteStyle(m_kind, i);
            }
            catalog->m_modified = true;
            delete item;
        }
        // The deleted elements' addresses may be used again, so the stored copies are dropped, and
        // the list is filled anew because the numbers have shifted.
        m_list->ClearCopies();
        OnTreeSelChanged();
        break;
    }
    default: return;
    }
    SaveCatalog(concerned);
}
