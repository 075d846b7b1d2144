/*
 * Draws the classes of a thematic layer as a table of painted rows and lets the user change them,
 * in the table or in a dialog for one class. The table keeps no copies: ElementOfRow hands out the
 * owner's own elements, so an edit changes them at once and the cells need just a repaint. The
 * dialog works on its own copy in m_element. Both show styles through CThematicPreview, which
 * draws short-lived objects on a windowless map with one reused layer. Call Refill after the
 * number of classes changes, since the row count and the default row's place come from it.
 */
#include "panels/layerprops/ThematicPage.h"

#include "core/GisMain.h"
#include "foundation/resource/ResourceLists.h"
#include "layers/VectorGeoLayer.h"
#include "mapview/WindowlessMap.h"
#include "model/index/VectorObjIndex.h"
#include "model/objects/VectorObject.h"
#include "model/primitives/VectorPrimitive.h"
#include "platform/text/Format.h"
#include "platform/ui/ResourceModule.h"
#include "platform/ui/WinUser.h"
#include "render/VectorRendererGDIPlus.h"
#include "render/VectorRendererParams.h"

#include <QComboBox>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

constexpr int IDC_CONDITION = 11196;
constexpr int IDC_VALUE1 = 11197;
constexpr int IDC_VALUE2 = 11198;
constexpr int IDC_NOTE = 11199;
constexpr int IDC_COMPARE = 11200;
constexpr int IDC_PREVIEW = 11203;

// Lines and polygons get one part that holds each given point, so four corners give m_partSizes =
// {4}. Point primitives get no part sizes.
CVectorPrimitive Contour(int type, std::initializer_list<CVectorPoint> points)
{
    CVectorPrimitive p;
    p.m_type = type;
    p.m_points.assign(points);
    if (type != CVectorPrimitive::TYPE_POINT) p.m_partSizes = {int32_t(points.size())};
    return p;
}

// Picks one piece of a resource string split at '|'. With "a|b", index 1 gives "b"; an index past
// the end gives an empty string, because QStringList::value checks the range.
QString Part(unsigned id, int index) { return plat::LoadResString(id).split(u'|').value(index); }

// The painted cells of the list.
class CThematicDelegate : public QStyledItemDelegate {
public:
    explicit CThematicDelegate(CLayersPropertiesDialog::CThematicList* list) : QStyledItemDelegate(list), m_list(list) {}
    QSize sizeHint(const QStyleOptionViewItem& o, const QModelIndex& i) const override
    {
        return QSize(QStyledItemDelegate::sizeHint(o, i).width(), CLayersPropertiesDialog::CThematicList::kRowHeight);
    }
    // Fills the cell first and then draws either a picture (columns 2 and 4) or centred text. A
    // selected row takes the highlight colours even in a disabled list, because selection is
    // tested before the enabled state.
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const bool selected = option.state & QStyle::State_Selected;
        const bool enabled = m_list->isEnabled();
        const QPalette& pal = option.palette;
        const QColor background = selected ? pal.color(QPalette::Highlight) : enabled ? pal.color(QPalette::Base) : pal.color(QPalette::Button);
        const QColor text = selected ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::ButtonText);
        const QRect r = option.rect;
        p->fillRect(r, background);
        const int row = index.row(), column = index.column();
        CLayersPropertiesDialog::SElement* e = m_list->ElementOfRow(row);
        if (!e) return;
        if (column == 2 || column == 4) {
            // A disabled list leaves the picture cells blank, with just the background already
            // painted.
            if (!enabled) return;
            const int left = column == 2 ? 8 : 0;
            const QImage image =
                column == 2 ? m_list->Preview().DrawSample(e->m_style, r.width() - left, r.height(), background)
                            : m_list->Preview().DrawMarker(e->m_textSymbol, m_list->MarkerScale(), r.width(), r.height(), background);
            p->drawImage(r.left() + left, r.top(), image);
            return;
        }
        bool grey = false;
        QString s = m_list->CellText(row, column, &grey);
        // Reduced to plain line feeds before the split, or each line but the last would end in a
        // carriage return.
        s.replace(u"\r\n"_s, u"\n"_s);
        p->setPen(grey ? pal.color(QPalette::Disabled, QPalette::Text) : text);
        const QRect area = r.adjusted(4, 0, -4, 0);
        QStringList lines = s.split(u'\n');
        // Each line is shortened on its own, so a long note on the second line does not cut the
        // condition above it.
        for (QString& l : lines) l = option.fontMetrics.elidedText(l, Qt::ElideRight, area.width());
        p->drawText(area, Qt::AlignCenter, lines.join(u'\n'));
    }

private:
    CLayersPropertiesDialog::CThematicList* m_list;
};

// The element dialog's preview: the samples in the class's style; a click edits the style.
class CPreviewArea : public QWidget {
public:
    CPreviewArea(CLayersPropertiesDialog::CThematicElementDialog* owner, CThematicPreview* preview)
        : m_owner(owner), m_preview(preview)
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        // Reads the owner's m_element at paint time, so after a style edit an update() of this
        // widget is enough. The divisor 8 gives narrower margins than the default used in the
        // list.
        p.drawImage(0, 0, m_preview->DrawSample(m_owner->m_element.m_style, width(), height(), palette().color(QPalette::Button), 8));
    }
    void mousePressEvent(QMouseEvent* e) override
    {
        if (e->button() == Qt::LeftButton) m_owner->OnPreviewClick();
    }

private:
    CLayersPropertiesDialog::CThematicElementDialog* m_owner;
    CThematicPreview* m_preview;
};

}  // namespace

// ---- Preview ------------------------------------------------------------------------------------

CThematicPreview::CThematicPreview() : m_map(std::make_unique<CWindowlessMap>(CGisMain::GetGisMain()))
{
    m_layer = CVectorMapLayer::sCreate(nullptr);
    if (m_layer) {
        m_layer->m_textFullRestyleFlags = 4;
        m_map->AddEntry(m_layer);
    }
}

CThematicPreview::~CThematicPreview() = default;

// Gives the sample layer the data layer to draw with. Call it again when the data layer changes;
// without a sample layer it does nothing.
void CThematicPreview::Bind(CVectorGeoLayer* layer)
{
    if (m_layer) m_layer->m_vectorLayer = layer;
}

CVectorTransformer* CThematicPreview::GetTransformer() const { return m_map->GetTransformer(); }

// Renders one object and returns an image of at least 1 x 1 pixel. The image is filled with the
// background first, so the early exits return a plain cell and callers need no error path.
// SetTargetSize returns true on failure.
QImage CThematicPreview::draw(CVectorObject* object, int width, int height, const QColor& background)
{
    width = std::max(1, width);
    height = std::max(1, height);
    QImage out(width, height, QImage::Format_ARGB32_Premultiplied);
    out.fill(background);
    if (!m_layer || m_map->SetTargetSize(width, height)) return out;
    // One map unit per pixel, the top-left corner at (0, height).
    m_map->SetViewPosition(0, height, 1);
    CVectorRendererGDIPlus* renderer = m_map->GetRenderer();
    if (!renderer) return out;
    renderer->EraseBackground(background.rgba(), nullptr);
    renderer->SetClipRect(nullptr, true, nullptr, nullptr);
    SVectorRendererParams params;
    renderer->InitRendererParams(&params, m_map.get(), m_layer, m_map->GetTransformer(), nullptr);
    renderer->DrawObject(object, &params);
    const QImage& target = renderer->GetTargetImage();
    // A deep copy, since the renderer keeps its target image and the next call to draw uses the
    // same renderer.
    if (!target.isNull()) out = target.copy(0, 0, width, height);
    return out;
}

QImage CThematicPreview::DrawSample(const CVectorObjectStyle& style, int width, int height, const QColor& background,
                                    int marginDivisor)
{
    // The geometry follows the height alone; the width just cuts it off. With h = 40 and divisor
    // 8, b is 5: the square runs from 5 to 35, the line from x = 45 to 75, and the points stand at
    // x = 100 and 117.5.
    const double h = height, b = h / marginDivisor;
    CVectorObjIndex entry;
    CVectorObject object(&entry, nullptr);
    object.m_style = style;
    object.m_primitives.push_back(Contour(CVectorPrimitive::TYPE_POLYGON, {{b, h - b}, {h - b, h - b}, {h - b, b}, {b, b}}));
    object.m_primitives.push_back(
        Contour(CVectorPrimitive::TYPE_POLYLINE, {{h + b, b}, {h + 2 * b, h - b}, {2 * h - 2 * b, h - b}, {2 * h - b, b}}));
    object.m_primitives.push_back(Contour(CVectorPrimitive::TYPE_POINT, {{2.5 * h, h / 2}, {3 * h - b / 2, h / 2}}));
    entry.m_object = &object;
    const QImage image = draw(&object, width, height, background);
    // Unlinked before the locals go: object is destroyed ahead of entry, which would otherwise
    // still point at it.
    entry.m_object = nullptr;
    return image;
}

QImage CThematicPreview::DrawMarker(const CTextPrimitive& marker, double scale, int width, int height, const QColor& background)
{
    CVectorObjIndex entry;
    CVectorObject object(&entry, nullptr);
    CVectorPrimitive p;
    p.m_type = CVectorPrimitive::TYPE_TEXT;
    p.m_textPart = std::make_unique<CTextPrimitive>(marker);
    CTextPrimitive& t = *p.m_textPart;
    // Size and angle of the marker lie in the vector from anchor to direction, so the vector is
    // scaled and the anchor moved to the middle. Anchor (10, 10), direction (13, 14) and scale 2
    // in an 80 x 40 cell become (40, 20) and (46, 28).
    const double dx = marker.m_direction.x - marker.m_anchor.x, dy = marker.m_direction.y - marker.m_anchor.y;
    t.m_anchor = CVectorPoint{width / 2.0, height / 2.0, 0, 0};
    t.m_direction = CVectorPoint{t.m_anchor.x + dx * scale, t.m_anchor.y + dy * scale, 0, 0};
    // Centred placement both ways.
    t.m_textFlags = (t.m_textFlags & ~0xA0u) | 0x50u;
    object.m_primitives.push_back(std::move(p));
    const uint32_t flags = m_layer ? m_layer->m_textFlags : 0;
    // The layer gets the same placement bits as the text. Its old flags are put back after
    // drawing, because the layer is shared by later samples.
    if (m_layer) m_layer->m_textFlags = (flags & ~0xA0u) | 0x50u;
    entry.m_object = &object;
    const QImage image = draw(&object, width, height, background);
    entry.m_object = nullptr;
    if (m_layer) m_layer->m_textFlags = flags;
    return image;
}

// ---- The list ------------------------------------------------------------------------------------

CLayersPropertiesDialog::CThematicList::CThematicList(CLayersPropertiesDialog* owner) : m_owner(owner)
{
    setItemDelegate(new CThematicDelegate(this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(true);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(kRowHeight);
    // The string holds title and width in turn: "A|120|B|80" makes two columns, 120 and 80 pixels
    // wide. A last piece without a partner is ignored.
    const QStringList parts = plat::LoadResString(10190).split(u'|');
    setColumnCount(int(parts.size() / 2));
    QStringList titles;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) titles << parts[i];
    setHorizontalHeaderLabels(titles);
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) setColumnWidth(int(i / 2), parts[i + 1].toInt());
    QObject::connect(this, &QTableWidget::itemSelectionChanged, this, [this] { m_owner->UpdateThematicButtons(); });
}

CLayersPropertiesDialog::CThematicList::~CThematicList() = default;

// Signals are blocked while rows change, so UpdateThematicButtons is not called from here and the
// caller has to bring the buttons up to date. The items stay empty; the delegate asks CellText for
// the texts.
void CLayersPropertiesDialog::CThematicList::Refill(int select)
{
    const QSignalBlocker block(this);
    setRowCount(int(m_owner->m_elements.size()) + 1);
    for (int r = 0; r < rowCount(); ++r)
        for (int c = 0; c < columnCount(); ++c)
            if (!item(r, c)) setItem(r, c, new QTableWidgetItem);
    clearSelection();
    if (select >= 0 && select < rowCount()) selectRow(select);
    viewport()->update();
}

int CLayersPropertiesDialog::CThematicList::SelectedRow() const
{
    const QModelIndexList rows = selectionModel() ? selectionModel()->selectedRows() : QModelIndexList();
    return rows.isEmpty() ? -1 : rows.front().row();
}

// With three classes, rows 0 to 2 give the classes and row 3 the default element. A row whose
// class is already gone from m_elements gives null until Refill runs. Do not keep the pointer over
// a change of m_elements.
CLayersPropertiesDialog::SElement* CLayersPropertiesDialog::CThematicList::ElementOfRow(int row)
{
    if (row < 0 || row >= rowCount()) return nullptr;
    if (IsDefaultRow(row)) return &m_owner->m_defaultElement;
    return size_t(row) < m_owner->m_elements.size() ? &m_owner->m_elements[size_t(row)] : nullptr;
}

QString CLayersPropertiesDialog::CThematicList::ConditionText(const SElement& e)
{
    QString text;
    // Chooses between quoted text and number, so a range from 1.5 to 20 reads "[1.5, 20)" and the
    // same range of texts A and B reads "["A", "B")".
    auto value = [&e](int k) {
        if (e.m_useStrings) return u"\""_s + (k == 1 ? e.m_value1Text : e.m_value2Text) + u"\""_s;
        return plat::Format(u"%.12lg"_s, k == 1 ? e.m_value1 : e.m_value2);
    };
    switch (e.m_condition) {
    case SElement::COND_EQUAL: text = u"["_s + value(1) + u"]"_s; break;
    case SElement::COND_FROM_TO: text = u"["_s + value(1) + u", "_s + value(2) + u")"_s; break;
    case SElement::COND_ABOVE_UP_TO: text = u"("_s + value(1) + u", "_s + value(2) + u"]"_s; break;
    default: text = u"-"_s; break;
    }
    if (!e.m_note.isEmpty()) text += u"\r\n("_s + e.m_note + u")"_s;
    return text;
}

QString CLayersPropertiesDialog::CThematicList::CellText(int row, int column, bool* grey) const
{
    if (grey) *grey = false;
    // ElementOfRow is not const because the mouse handlers edit through it; here the element is
    // just read.
    auto* self = const_cast<CThematicList*>(this);
    const SElement* e = self->ElementOfRow(row);
    if (!e) return QString();
    const bool last = IsDefaultRow(row);
    switch (column) {
    case 0:
        if (!last) return ConditionText(*e);
        // The default row turns grey while the owner does not use the default class; its text
        // changes with it.
        if (grey) *grey = !m_owner->m_useDefault;
        return Part(10193, m_owner->m_useDefault ? 0 : 1);
    case 1:
        if (last) {
            if (grey) *grey = true;
            return u"-"_s;
        }
        return Part(10191, e->m_useStrings ? 1 : 0);
    case 3: return Part(10194, e->m_display ? 0 : 1);
    // Columns 2 and 4 end here: they are pictures and have no text.
    default: return QString();
    }
}

double CLayersPropertiesDialog::CThematicList::MarkerScale() const
{
    // With a largest marker of 16 the factor is 40 * 0.8 / 16 = 2. Without a positive size it is
    // 1, which also avoids a division by zero.
    return m_owner->m_maxMarkerSize > 0 ? kRowHeight * 0.8 / m_owner->m_maxMarkerSize : 1.0;
}

void CLayersPropertiesDialog::CThematicList::mousePressEvent(QMouseEvent* e)
{
    // The base class goes first so that the row is selected before a style or marker dialog opens.
    QTableWidget::mousePressEvent(e);
    if (e->button() != Qt::LeftButton) return;
    const QModelIndex at = indexAt(e->position().toPoint());
    SElement* element = at.isValid() ? ElementOfRow(at.row()) : nullptr;
    if (!element) return;
    if (at.column() == 2) {
        selectRow(at.row());
        if (m_owner->EditElementStyle(*element)) {
            // The scale of each marker depends on the largest one, so one edit can change other
            // rows too; hence the repaint of the whole viewport.
            m_owner->RecalcMaxMarkerSize();
            viewport()->update();
        }
    } else if (at.column() == 4) {
        selectRow(at.row());
        if (m_owner->EditElementMarker(*element, m_preview.GetTransformer())) {
            m_owner->RecalcMaxMarkerSize();
            viewport()->update();
        }
    }
}

void CLayersPropertiesDialog::CThematicList::mouseDoubleClickEvent(QMouseEvent* e)
{
    // The base class is not called. Column 3 flips the display flag in any row, the default row
    // included; elsewhere the default row switches its use on or off, and a class row opens the
    // dialog.
    if (e->button() != Qt::LeftButton) return;
    const QModelIndex at = indexAt(e->position().toPoint());
    SElement* element = at.isValid() ? ElementOfRow(at.row()) : nullptr;
    if (!element) return;
    if (at.column() == 3) {
        element->m_display = !element->m_display;
        viewport()->update();
    } else if (at.column() == 2 || at.column() == 4) {
        // The click already edited the style or the marker.
    } else if (IsDefaultRow(at.row())) {
        m_owner->ToggleUseDefault();
    } else {
        m_owner->EditElement(at.row());
    }
}

// ---- The element dialog -------------------------------------------------------------------------

CLayersPropertiesDialog::CThematicElementDialog::CThematicElementDialog(QWidget* parent, const SElement& element,
                                                                         CLayersPropertiesDialog* owner)
    : plat::CDialog(IDD, parent), m_element(element), m_owner(owner)
{
    if (owner && owner->m_thematic) m_preview.Bind(owner->m_thematic->m_vectorLayer);
    OnControl(IDC_CONDITION, plat::CBN_SELCHANGE, [this] { UpdateEnabling(); });
}

// The window is destroyed here, while m_element and m_preview still exist, because the preview
// widget holds pointers to both this dialog and m_preview.
CLayersPropertiesDialog::CThematicElementDialog::~CThematicElementDialog() { DestroyWindow(); }

bool CLayersPropertiesDialog::CThematicElementDialog::OnInitDialog()
{
    plat::CDialog::OnInitDialog();
    // The lists must be filled before UpdateData(false): DoDataExchange limits the condition index
    // to the number of entries, which needs at least one.
    FillComboBox(GetDialog(), IDC_CONDITION, 10192);
    FillComboBox(GetDialog(), IDC_COMPARE, 10191);
    auto* preview = new CPreviewArea(this, &m_preview);
    m_previewWidget = ReplaceDlgItem(IDC_PREVIEW, preview);
    // If the replacement hands back another widget, the new one was not taken over and is deleted
    // here.
    if (m_previewWidget != preview) delete preview;
    UpdateData(false);
    UpdateEnabling();
    return true;
}

void CLayersPropertiesDialog::CThematicElementDialog::DoDataExchange(plat::CDataExchange* pDX)
{
    auto* condition = qobject_cast<QComboBox*>(GetDlgItem(IDC_CONDITION));
    auto* compare = qobject_cast<QComboBox*>(GetDlgItem(IDC_COMPARE));
    if (!pDX->m_bSaveAndValidate) {
        if (condition) condition->setCurrentIndex(std::clamp(m_element.m_condition, 0, condition->count() - 1));
        if (compare) compare->setCurrentIndex(m_element.m_useStrings ? 1 : 0);
        SetDlgItemText(IDC_VALUE1, m_element.m_useStrings ? m_element.m_value1Text : plat::Format(u"%.12lg"_s, m_element.m_value1));
        SetDlgItemText(IDC_VALUE2, m_element.m_useStrings ? m_element.m_value2Text : plat::Format(u"%.12lg"_s, m_element.m_value2));
        plat::DDX_Text(pDX, IDC_NOTE, m_element.m_note);
        return;
    }
    const int code = condition ? std::max(0, condition->currentIndex()) : m_element.m_condition;
    const bool strings = compare && compare->currentIndex() != 0;
    // Numbers go into locals first, and m_element is changed after they have been read. A field
    // that is not read keeps its old number.
    double v1 = m_element.m_value1, v2 = m_element.m_value2;
    // Numbers are refused unless they scan; an edit not in use keeps its value unread.
    if (!strings) {
        if (code != 0) DDX_Double(pDX, IDC_VALUE1, v1);
        if (code == 2 || code == 3) DDX_Double(pDX, IDC_VALUE2, v2);
    }
    m_element.m_condition = code;
    m_element.m_useStrings = strings;
    plat::DDX_Text(pDX, IDC_NOTE, m_element.m_note);
    // The texts are stored in both modes, but the numbers are replaced just in number mode, so
    // switching to texts leaves the old numbers in place.
    m_element.m_value1Text = GetDlgItemText(IDC_VALUE1);
    m_element.m_value2Text = GetDlgItemText(IDC_VALUE2);
    if (!strings) {
        m_element.m_value1 = v1;
        m_element.m_value2 = v2;
    }
}

void CLayersPropertiesDialog::CThematicElementDialog::OnOK()
{
    // When the exchange fails the dialog stays open for a correction.
    if (!UpdateData(true)) return;
    EndDialog(plat::IDOK);
}

void CLayersPropertiesDialog::CThematicElementDialog::UpdateEnabling()
{
    auto* condition = qobject_cast<QComboBox*>(GetDlgItem(IDC_CONDITION));
    // Condition 0 uses no value, 1 the first, 2 and 3 both. DoDataExchange tests the same codes,
    // so change the two together.
    const int code = condition ? condition->currentIndex() : 0;
    if (QWidget* w = GetDlgItem(IDC_VALUE1)) w->setEnabled(code != 0);
    if (QWidget* w = GetDlgItem(IDC_VALUE2)) w->setEnabled(code == 2 || code == 3);
}

void CLayersPropertiesDialog::CThematicElementDialog::OnPreviewClick()
{
    // Edits the dialog's copy, so the owner's list is untouched by this click.
    if (m_owner && m_owner->EditElementStyle(m_element) && m_previewWidget) m_previewWidget->update();
}
