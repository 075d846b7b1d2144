/*
 * Shows the selected objects' properties and attributes in a two-column list and edits values in
 * place, with one edit and one button moved over the current row. InternalUpdateData compares the
 * selection with m_objects, and FillList then rebuilds the rows or refreshes their text. A row's
 * user data is either a negative marker or the object's index and column packed together. The edit
 * code unpacks it to find the layer, so m_objects and the rows must change together. Objects are
 * kept by UID and looked up again at each use. Typing writes to the layer at once, with an undo
 * step.
 */
#include "panels/attrs/ObjectAttrsList.h"

#include "core/GisMain.h"
#include "core/frames/GisFrame.h"
#include "core/settings/UISettings.h"
#include "core/undo/Undo.h"
#include "foundation/resource/GRString.h"
#include "layers/VectorGeoLayer.h"
#include "model/attrs/AttrField.h"
#include "model/attrs/Attributes.h"
#include "model/index/VectorObjIndex.h"
#include "model/objects/VectorObject.h"
#include "model/primitives/LayoutFramePart.h"
#include "model/store/VectorStoreHooks.h"
#include "panels/editors/AttrBrowserCellEditors.h"
#include "platform/text/Format.h"
#include "platform/time/Time.h"
#include "platform/ui/Menu.h"
#include "platform/ui/PopupMenu.h"
#include "platform/ui/WinUser.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QWheelEvent>
#include <algorithm>
#include <new>

using namespace Qt::StringLiterals;

// When set, this is called in place of the platform's popup menu. It returns the chosen command,
// or 0 for none.
std::function<UINT(CObjectAttrsList*, plat::CMenu&, QPoint)> CObjectAttrsList::sm_trackMenu;

namespace {

// The masks share 0x20000800 and differ in 0x40 for geometry and 0x80 for attributes. One set bit
// is enough to count the part as gone, so a shared bit removes both.
constexpr uint32_t kGeometryGone = 0x20000840u, kAttributesGone = 0x20000880u;

// A part stored or made in this session (new objects have no position yet), not deleted.
bool LiveGeometry(const CVectorObjIndex* e)
{
    return e && (e->m_mapPosition != 0 || (e->m_flags & VOI_MAP_LOADED)) && !(e->m_flags & kGeometryGone);
}
bool LiveAttributes(const CVectorObjIndex* e)
{
    return e && (e->m_tabPosition != 0 || (e->m_flags & VOI_TAB_LOADED)) && !(e->m_flags & kAttributesGone);
}

// Gives null for a layer that no longer exists or is not a vector one, so callers holding an old
// UID need just one test.
CVectorGeoLayer* VectorLayer(CGisMain* gis, int64_t uid)
{
    CGeoLayer* layer = gis ? gis->GetLayerByUID(uid) : nullptr;
    return layer && layer->GetType() == CGeoLayer::TYPE_VECTOR ? dynamic_cast<CVectorGeoLayer*>(layer) : nullptr;
}

// Converts UTC to local time for display; a time that cannot be converted gives an empty text.
QString TimeText(const FILETIME& utc)
{
    FILETIME local{};
    SYSTEMTIME t{};
    if (!plat::FileTimeToLocalFileTime(utc, local) || !plat::FileTimeToSystemTime(local, t)) return QString();
    return plat::Format(u"%02i.%02i.%04i %02i:%02i:%02i.%03i", int(t.wDay), int(t.wMonth), int(t.wYear), int(t.wHour),
                        int(t.wMinute), int(t.wSecond), int(t.wMilliseconds));
}

// Puts the user in the high 32 bits and the installation in the low ones. The widening comes
// before the shift, or the user's bits would be lost. User 2 on installation 5 gives
// 0x0000000200000005.
int64_t ProgramId(uint32_t installation, uint32_t user) { return int64_t((uint64_t(user) << 32) | installation); }

// Rows as high as the font plus 3 pixels.
class CRowDelegate : public QStyledItemDelegate {
public:
    explicit CRowDelegate(CObjectAttrsList* list) : QStyledItemDelegate(list), m_list(list) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        // Row height depends on the font alone, so all rows are equal, as the list's uniform row
        // heights require.
        s.setHeight(m_list->FontHeight() + 3);
        return s;
    }

private:
    CObjectAttrsList* m_list;
};

}  // namespace

// ---- The edit ---------------------------------------------------------------------------------

CObjectAttrsList::CMyEdit::CMyEdit(CObjectAttrsList* owner) : QLineEdit(owner->viewport()), m_owner(owner)
{
    // The parent is the viewport, not the list, so the edit shares its coordinates with
    // visualItemRect and is clipped together with the rows.
    setObjectName(QString::number(kEditId));
    setFrame(true);
}

bool CObjectAttrsList::CMyEdit::event(QEvent* e)
{
    // Tab and the dialog keys belong to the edit.
    if (e->type() == QEvent::KeyPress) {
        // Qt's own event handling would use Tab to move the focus before keyPressEvent saw it, so
        // the key is passed on directly.
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) {
            keyPressEvent(k);
            return true;
        }
    }
    return QLineEdit::event(e);
}

// Enter goes on to the next editable row and Escape restores the value. Up and Down go to the
// list, whose selection change then brings the edit along. For other keys the row is scrolled into
// view first, so that typing does not change a value out of sight.
void CObjectAttrsList::CMyEdit::keyPressEvent(QKeyEvent* e)
{
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: m_owner->OnEditEnter(); return;
    case Qt::Key_Escape: m_owner->OnEditEscape(); return;
    case Qt::Key_Up:
    case Qt::Key_Down: m_owner->keyPressEvent(e); return;
    default: break;
    }
    if (m_owner->m_currentRow >= 0)
        if (QTreeWidgetItem* item = m_owner->topLevelItem(m_owner->m_currentRow)) m_owner->scrollToItem(item);
    m_owner->RepositionEdit();
    QLineEdit::keyPressEvent(e);
}

// The presses of these keys went to the list, so their releases are dropped here too.
void CObjectAttrsList::CMyEdit::keyReleaseEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Up || e->key() == Qt::Key_Down) return;
    QLineEdit::keyReleaseEvent(e);
}

// ---- Construction -----------------------------------------------------------------------------

CObjectAttrsList::CObjectAttrsList(CGisMain* gis, QWidget* parent, int controlId)
    : QTreeWidget(parent), m_gis(gis ? gis : CGisMain::GetGisMain())
{
    // The main object can still be null after the fallback in the initializer, which is why later
    // uses test m_gis.
    setObjectName(QString::number(controlId));
    setColumnCount(2);
    setHeaderLabels({u"Параметр"_s, u"Значение"_s});
    header()->setObjectName(u"1"_s);
    header()->setSectionsClickable(false);
    header()->setStretchLastSection(false);
    header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSortingEnabled(false);
    setItemDelegate(new CRowDelegate(this));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    m_edit = new CMyEdit(this);
    m_edit->hide();
    m_button = new QPushButton(u">"_s, viewport());
    m_button->setObjectName(QString::number(kButtonId));
    m_button->hide();
    // Qt sends textEdited for the user's typing but not for setText, so filling the edit from code
    // does not start a write.
    connect(m_edit, &QLineEdit::textEdited, this, [this](const QString& t) { OnUserEdit(t); });
    connect(m_button, &QPushButton::clicked, this, [this] { OnMoreButton(); });
    connect(this, &QTreeWidget::itemSelectionChanged, this, [this] { OnSelectionChanged(); });
    // Follows the user dragging the border between the columns. With 400 usable pixels, a first
    // column of 100 stores a share of 0.25 and gives the second one 300. The width set here
    // reports section 1 and is ignored, and m_sizingColumns keeps out the widths set by
    // CalcColumnsWidth.
    connect(header(), &QHeaderView::sectionResized, this, [this](int section, int, int size) {
        if (m_sizingColumns || section != 0) return;
        const int width = viewport()->width() - 2;
        if (width > 0) m_nameShare = std::clamp(double(size) / width, 0.05, 0.95);
        QTreeWidget::setColumnWidth(1, std::max(10, width - size));
        RepositionEdit();
    });
    CalcColumnsWidth();
    const CUISettings* ui = m_gis ? m_gis->GetUISettings() : nullptr;
    // Has to come after the edit and the button are created, since SetFontHeight sets their font
    // too.
    SetFontHeight(ui ? ui->AttrsListFontSize : 13);
    m_timer.setObjectName(QString::number(kTimerId));
    // The timer catches layout changes that none of the handlers below notice. It costs little,
    // because RepositionEdit moves a widget only when its rectangle has changed.
    connect(&m_timer, &QTimer::timeout, this, [this] { RepositionEdit(); });
    m_timer.start(kTimerMs);
    if (m_gis) m_gis->SetObjectAttributesInfo(this);
}

CObjectAttrsList::~CObjectAttrsList()
{
    m_timer.stop();
    // Another list may have registered itself since, so the registration is cleared only if it is
    // still this one.
    if (m_gis && m_gis->GetObjectAttributesInfo() == this) m_gis->SetObjectAttributesInfo(nullptr);
}

// Without settings the extra rows are shown, while HexId falls back to decimal.
bool CObjectAttrsList::ShowAdditionalInfo() const
{
    const CUISettings* ui = m_gis ? m_gis->GetUISettings() : nullptr;
    return !ui || ui->AttrsListShowAdditionalInfo;
}

bool CObjectAttrsList::HexId() const
{
    const CUISettings* ui = m_gis ? m_gis->GetUISettings() : nullptr;
    return ui && ui->AttrsListHexID;
}

// Hexadecimal is padded to 16 digits: 255 becomes 0x00000000000000FF, or plain 255 in decimal.
QString CObjectAttrsList::FormatId(int64_t id) const
{
    return HexId() ? plat::Format(u"0x%016I64X", id) : plat::Format(u"%I64i", id);
}

// A missing row reads as a plain one, so callers need no separate test for row -1.
int CObjectAttrsList::RowData(int row) const
{
    const QTreeWidgetItem* item = row >= 0 ? topLevelItem(row) : nullptr;
    return item ? item->data(0, Qt::UserRole).toInt() : kPlainRow;
}

// ---- Following the selection --------------------------------------------------------------------

void CObjectAttrsList::InternalUpdateData()
{
    // Picks the cheapest update: a different selection rebuilds the rows, the same selection with
    // changed data refreshes the texts, and otherwise nothing is touched.
    if (!m_gis) return;
    std::vector<CVectorGeoLayer*> layers;
    for (int i = 0; i < m_gis->GetLayersCount(); ++i) {
        CGeoLayer* layer = m_gis->GetLayer(i);
        if (layer && layer->GetType() == CGeoLayer::TYPE_VECTOR)
            if (auto* v = dynamic_cast<CVectorGeoLayer*>(layer)) layers.push_back(v);
    }
    // The selection is compared as an ordered list, so a fixed order by UID keeps a mere
    // reordering of the layers from looking like a new selection.
    std::stable_sort(layers.begin(), layers.end(), [](auto* a, auto* b) { return a->m_uid < b->m_uid; });
    std::vector<SSelectedObject> found;
    bool changed = false;
    for (CVectorGeoLayer* layer : layers) {
        if (int(found.size()) >= kMaxObjects) break;
        layer->UpdateSelectedObjectsList();
        bool supplied = false;
        for (CVectorObjIndex* e : layer->m_selection) {
            if (int(found.size()) >= kMaxObjects) break;
            if (!LiveGeometry(e) && !LiveAttributes(e)) continue;
            SSelectedObject o;
            o.m_layerUid = layer->m_uid;
            o.m_objectId = e->m_uid;
            found.push_back(o);
            supplied = true;
        }
        // Only layers that supplied an object count. Changes made by this list are left out, since
        // UpdateCurrentAttribute has already put them in the rows and a refresh would reset the
        // edit while the user types.
        if (supplied && (layer->m_changeMark & (CVectorGeoLayer::CHANGE_MAP | CVectorGeoLayer::CHANGE_TAB)) &&
            layer->m_changeSource != static_cast<void*>(this))
            changed = true;
    }
    if (found == m_objects) {
        if (changed) FillList(false);
        return;
    }
    m_objects = std::move(found);
    FillList(true);
}

void CObjectAttrsList::DropRows()
{
    m_objects.clear();
    m_edit->hide();
    m_button->hide();
    m_currentRow = -1;
    clear();
}

// A changed structure makes the column numbers stored in the rows invalid. Dropping m_objects
// first makes any selected object look new, so the rows are built again rather than refreshed.
void CObjectAttrsList::OnLayerModifyStructure()
{
    DropRows();
    InternalUpdateData();
}

// With rebuild set, the rows are made anew and the current row is lost. Without it, texts are
// replaced in place, which needs the same number and order of rows as before; anything that
// changes those, such as the extra rows being switched on, must ask for a rebuild.
void CObjectAttrsList::FillList(bool rebuild)
{
    if (rebuild) {
        m_edit->hide();
        m_button->hide();
        m_currentRow = -1;
        // Clearing the list would otherwise report a selection change and run OnSelectionChanged
        // in the middle of the fill.
        const QSignalBlocker quiet(this);
        clear();
    }
    const bool more = ShowAdditionalInfo();
    std::vector<QTreeWidgetItem*> added;
    int nextRow = 0;
    for (size_t index = 0; index < m_objects.size(); ++index) {
        SSelectedObject& so = m_objects[index];
        CVectorGeoLayer* layer = VectorLayer(m_gis, so.m_layerUid);
        CVectorObjIndex* e = layer ? layer->GetObjectById(so.m_objectId) : nullptr;
        const bool geometry = LiveGeometry(e), attributes = LiveAttributes(e);
        if (!e || (!geometry && !attributes)) continue;
        // Names the parts that are alive, so a deleted part is not requested. The PART_ bits are
        // tested directly against the entry's flags, so both sets must keep the same values. The
        // object is loaded if a part is missing, and skipped if loading fails.
        const int parts = (geometry ? CVectorObject::PART_MAP : 0) | (attributes ? CVectorObject::PART_TAB : 0);
        if ((e->m_flags & parts) != uint32_t(parts) || !e->m_object)
            if (layer->LoadObject(e, parts) || !e->m_object) continue;
        CVectorObject* o = e->m_object;
        // A part that appeared or vanished changes the number of rows, so refreshing in place
        // would put texts in the wrong rows. The fill starts over as a rebuild, which skips this
        // test and so cannot repeat itself.
        if (!rebuild && (geometry != so.m_hasGeometry || attributes != so.m_hasAttributes)) {
            FillList(true);
            return;
        }
        std::vector<SRow> rows;
        rows.push_back({u"Слой:"_s, layer->m_name, kInfoRow});
        rows.push_back({u"ID объекта:"_s, FormatId(so.m_objectId), kInfoRow});
        if (geometry && more) {
            uint32_t kinds = 0;
            int64_t points = 0;
            int partCount = 0;
            QStringList frames;
            for (const CVectorPrimitive& p : o->m_primitives) {
                kinds |= uint32_t(p.m_type) & 0xF;
                points += p.GetPointCount();
                partCount += p.GetPartCount();
                if (p.m_type == CVectorPrimitive::TYPE_POLYGON)
                    if (const CFramePrimitive* frame = p.GetFramePrimitive()) {
                        const SLayoutFramePart part = SLayoutFramePart::From(frame);
                        CGisFrame* bound = m_gis->GetFrameByGuid(&part.m_guid);
                        frames << (bound ? bound->GetName() : u"<< Карты не существует >>"_s);
                    }
            }
            QString kindText;
            static const char16_t* const kNames[] = {u", Point", u", Polyline", u", Polygon", u", Text"};
            // Bit i selects name i. Kinds of 5, bits 0 and 2, give ", Point, Polygon", and the
            // mid(2) below drops the leading comma and space.
            for (int i = 0; i < 4; ++i)
                if (kinds & (1u << i)) kindText += QString::fromUtf16(kNames[i]);
            rows.push_back({u"Примитивов:"_s, plat::Format(u"%i", o->GetPrimitivesCount()), kInfoRow});
            rows.push_back({u"Тип примитивов:"_s, kindText.mid(2), kInfoRow});
            rows.push_back({u"Всего точек:"_s, plat::Format(u"%I64i", points), kInfoRow});
            rows.push_back({u"Всего частей:"_s, plat::Format(u"%i", partCount), kInfoRow});
            rows.push_back({u"Фрейм:"_s, frames.isEmpty() ? u"Нет"_s : frames.join(u", "_s), kInfoRow});
            rows.push_back({u"Объект изменен:"_s, TimeText(o->m_modified), kInfoRow});
            rows.push_back({u"  кем (ID):"_s, FormatId(ProgramId(o->m_installation, o->m_userId)), kInfoRow});
        }
        // Counted from the object's own first row; it becomes a row number of the whole list when
        // m_changeInfoRow is set.
        int changeInfo = -1;
        if (attributes) {
            if (more && o->m_attributes) {
                changeInfo = int(rows.size());
                rows.push_back({u"Данные изменены:"_s, TimeText(o->m_attributes->m_time), kInfoRow});
                rows.push_back({u"  кем (ID):"_s,
                                FormatId(ProgramId(o->m_attributes->m_installation, o->m_attributes->m_userId)), kInfoRow});
            }
            rows.push_back({u"Атрибуты:"_s, QString(), kPlainRow});
            const int columns = layer->GetAttrColumnsCount();
            for (int c = 0; c < columns; ++c) {
                // A skipped column does not shift the others, as the row data keeps the layer's
                // column number, not a count of shown rows.
                if (layer->GetAttrColumnType(c) == ATTRTYPE_GEOOBJ) continue;
                const uint32_t flags = layer->GetAttrColumnFlags(c);
                QString name = u"  "_s + layer->GetAttrColumnName(c);
                if ((flags & 3) == 3) name += u" (r/o, req)"_s;
                else if (flags & 1) name += u" (req)"_s;
                else if (flags & 2) name += u" (r/o)"_s;
                const QString description = layer->GetAttrColumnDescription(c);
                if (!description.isEmpty()) name += u" {"_s + description + u'}';
                // A value that is null or could not be read keeps kPlainRow, so SetEditToItem
                // shows no edit for it.
                bool isNull = true;
                QString value;
                int data = kPlainRow;
                if (layer->GetAttrValueAsString(e, c, isNull, value, nullptr, -1)) {
                    value.clear();
                } else if (isNull) {
                    value = u"<< NULL >>"_s;
                } else {
                    // Packs the object's index above 16 bits of column: object 2 with column 5
                    // gives 131077, and shifting by 16 and masking with 0xFFFF give 2 and 5 back.
                    // The column must therefore stay below 65536. On a read-only layer the row can
                    // be viewed but not changed.
                    data = layer->m_readOnly ? kInfoRow : int((index << 16) | size_t(c));
                }
                rows.push_back({name, value, data});
            }
        }
        if (rebuild) {
            // These describe the layout just built. A later refresh finds its rows by m_firstRow
            // and uses the two part flags to tell whether the layout still holds.
            so.m_firstRow = nextRow;
            so.m_hasGeometry = geometry;
            so.m_hasAttributes = attributes;
            so.m_changeInfoRow = changeInfo >= 0 ? nextRow + changeInfo : -1;
            rows.push_back({u"=========="_s, QString(), kPlainRow});
            for (const SRow& r : rows) {
                auto* item = new QTreeWidgetItem({r.name, r.value});
                item->setData(0, Qt::UserRole, r.data);
                item->setToolTip(1, r.value.left(kMaxShown));
                added.push_back(item);
            }
            nextRow += int(rows.size());
        } else {
            // Starts after the layer and ID rows, which identify the object. The others are found
            // by their offset from m_firstRow, in the order in which they were built.
            for (size_t k = 2; k < rows.size(); ++k)
                if (QTreeWidgetItem* item = topLevelItem(so.m_firstRow + int(k))) {
                    item->setText(1, rows[k].value);
                    item->setData(0, Qt::UserRole, rows[k].data);
                }
        }
    }
    if (rebuild && !added.empty()) {
        QList<QTreeWidgetItem*> list(added.begin(), added.end());
        const QSignalBlocker quiet(this);
        // Items go in as one list, so the view does not have to handle every row separately.
        addTopLevelItems(list);
    }
    if (CVectorLoaderBase* loader = m_gis ? m_gis->GetVectorLoader() : nullptr) loader->EndPendingReadMode();
    // The current row's text may have changed under the edit, so it is loaded again together with
    // m_entryText.
    if (!rebuild && m_currentRow >= 0) SetEditToItem(m_currentRow);
}

// ---- The in-place edit ------------------------------------------------------------------------

void CObjectAttrsList::SetEditText(const QString& text)
{
    // OnUserEdit leaves at once while this flag is set, so text placed by code is not written back
    // to the layer.
    m_suppress = true;
    m_edit->setText(text);
    m_suppress = false;
}

// Moves the edit to a row, or hides it for a plain one. The row becomes current in both cases, so
// Enter can go on from there. Info rows get a read-only edit, from which the text can still be
// copied.
void CObjectAttrsList::SetEditToItem(int row)
{
    m_edit->hide();
    m_button->hide();
    m_currentRow = row;
    QTreeWidgetItem* item = row >= 0 ? topLevelItem(row) : nullptr;
    const int data = RowData(row);
    if (!item || data == kPlainRow) return;
    bool readOnly = true, button = false;
    if (data >= 0) {
        const size_t index = size_t(data >> 16);
        const int column = data & 0xFFFF;
        CVectorGeoLayer* layer = index < m_objects.size() ? VectorLayer(m_gis, m_objects[index].m_layerUid) : nullptr;
        if (layer && !(layer->GetAttrColumnFlags(column) & ATTRFLAG_READONLY)) {
            const int type = layer->GetAttrColumnType(column);
            if (type >= 1 && type <= 6) readOnly = false;
            // The button opens the text dialog, so it is offered for writable string columns
            // alone.
            button = !readOnly && (type == ATTRTYPE_STRING || type == ATTRTYPE_FIXSTRING);
        }
    }
    QString text = item->text(1);
    // Keeps the whole text, even when the edit shows a part. Escape and the text dialog both start
    // from it.
    m_entryText = text;
    // A shortened text must not be editable, or typing would store the cut version with its dots.
    // The button stays, so a long string can still be changed in the dialog.
    if (text.size() > kMaxShown) {
        text = text.left(kMaxShown) + u"..."_s;
        readOnly = true;
    }
    m_edit->setReadOnly(readOnly);
    SetEditText(text);
    m_edit->selectAll();
    scrollToItem(item);
    m_edit->show();
    m_button->setVisible(button);
    // Forgets the old rectangles, so that the call below sets the geometry even if the place is
    // the same.
    m_editRect = m_buttonRect = QRect();
    RepositionEdit();
}

// Fits the edit, and the button if shown, to the value cell of the current row. It is called from
// the timer and from many handlers, so it does nothing without a visible edit.
void CObjectAttrsList::RepositionEdit()
{
    if (m_currentRow < 0 || !m_edit->isVisibleTo(this)) return;
    QTreeWidgetItem* item = topLevelItem(m_currentRow);
    if (!item) return;
    QRect cell = visualItemRect(item);
    const int left = columnViewportPosition(1);
    cell.setLeft(left);
    cell.setWidth(columnWidth(1));
    QRect edit = cell, button;
    if (m_button->isVisibleTo(this)) {
        // The button is a square as high as the row, at the right edge. With the cell ending at
        // 299 and 16 high, it starts at 284 and the edit ends at 283.
        const int side = cell.height();
        button = QRect(cell.right() - side + 1, cell.top(), side, side);
        edit.setRight(button.left() - 1);
    }
    // Scrolled above the header: out of sight.
    if (cell.top() < 0) {
        edit.translate(0, -1000);
        button.translate(0, -1000);
    }
    if (edit != m_editRect) {
        m_editRect = edit;
        m_edit->setGeometry(edit);
    }
    if (!button.isNull() && button != m_buttonRect) {
        m_buttonRect = button;
        m_button->setGeometry(button);
    }
}

// Writes the text to the current attribute. True means it was written or there was nothing to
// write, as on a read-only row; false means it was refused, and OnUserEdit then puts the old value
// back.
bool CObjectAttrsList::UpdateCurrentAttribute(const QString& text)
{
    const int data = RowData(m_currentRow);
    if (m_currentRow < 0 || m_edit->isReadOnly() || data < 0) return true;
    const size_t index = size_t(data >> 16);
    const int column = data & 0xFFFF;
    if (index >= m_objects.size()) return false;
    SSelectedObject& so = m_objects[index];
    CVectorGeoLayer* layer = VectorLayer(m_gis, so.m_layerUid);
    CVectorObjIndex* e = layer ? layer->GetObjectById(so.m_objectId) : nullptr;
    if (!e || !LiveAttributes(e)) return false;
    // Live geometry is loaded along with the attributes, because the undo step below records the
    // entire object with these parts.
    const int parts = CVectorObject::PART_TAB | (LiveGeometry(e) ? CVectorObject::PART_MAP : 0);
    if (layer->LoadObject(e, parts) || !e->m_object) return false;
    bool suits = false;
    // The first call asks whether the text suits the column, so a bad value leaves before an undo
    // step is made. The call further down has no such flag and does the write.
    if (layer->UpdateAttrValueAsString(e, column, text, this, &suits, nullptr) || !suits) return false;
    CUndoInstance* undo = nullptr;
    try {
        undo = CUndoInstance::sCreateUndoInstance(CGRString(10220u), false);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // The order matters: the object's state is recorded, the value is written, then the new state
    // is recorded. After a failed write the started record is reset and the step deleted, so
    // nothing reaches the history.
    undo->AddEntireObjectBefore(e->m_object, parts, nullptr);
    if (layer->UpdateAttrValueAsString(e, column, text, this, nullptr, nullptr)) {
        undo->ResetCurrentObject();
        CUndoInstance::sDeleteUndoInstance(undo);
        return false;
    }
    undo->SetEnitreObjectAfter(e->m_object);
    // The history takes over the step; without one it is deleted here and the value stays.
    if (CUndo* history = m_gis->GetUndo()) history->AddUndo(undo);
    else CUndoInstance::sDeleteUndoInstance(undo);
    // The row is updated by hand, as InternalUpdateData ignores changes whose source is this list.
    if (QTreeWidgetItem* item = topLevelItem(m_currentRow)) item->setText(1, text);
    if (so.m_changeInfoRow >= 0 && e->m_object && e->m_object->m_attributes) {
        const CAttributes* a = e->m_object->m_attributes;
        if (QTreeWidgetItem* item = topLevelItem(so.m_changeInfoRow)) item->setText(1, TimeText(a->m_time));
        // Relies on FillList placing the row for who changed the data directly below the one for
        // the time.
        if (QTreeWidgetItem* item = topLevelItem(so.m_changeInfoRow + 1))
            item->setText(1, FormatId(ProgramId(a->m_installation, a->m_userId)));
    }
    return true;
}

// Runs on every edit by the user, so each accepted keystroke is a write and an undo step of its
// own.
void CObjectAttrsList::OnUserEdit(const QString& text)
{
    if (m_suppress) return;
    if (UpdateCurrentAttribute(text)) return;
    // Refused: the row's value back, the caret and selection where they were.
    const int cursor = m_edit->cursorPosition();
    // Read before the text is replaced, since setText moves the caret and drops the selection. If
    // "12" was the last accepted text and "12x" is refused, the caret at 3 is brought back to 2.
    const int start = m_edit->selectionStart(), length = m_edit->selectionLength();
    QTreeWidgetItem* item = topLevelItem(m_currentRow);
    SetEditText(item ? item->text(1) : m_entryText);
    if (start >= 0 && length > 0) m_edit->setSelection(start, length);
    else m_edit->setCursorPosition(std::min(cursor, int(m_edit->text().size())));
}

// The value was already written while typing, so Enter just moves to the next editable row. The
// search wraps: from row 9 of 10 it goes on at row 0, and the current row comes last. From no row,
// -1, it starts at 0.
void CObjectAttrsList::OnEditEnter()
{
    const int n = topLevelItemCount();
    for (int step = 1; step <= n; ++step) {
        const int row = (std::max(m_currentRow, -1) + step) % n;
        if (RowData(row) >= 0) {
            setCurrentItem(topLevelItem(row));
            return;
        }
    }
}

// Writes the entry text back as an ordinary edit, so it goes through the same checks and adds an
// undo step of its own instead of removing earlier ones.
void CObjectAttrsList::OnEditEscape()
{
    if (m_edit->isReadOnly()) return;
    SetEditText(m_entryText);
    OnUserEdit(m_entryText);
    m_edit->selectAll();
}

void CObjectAttrsList::OnMoreButton()
{
    const int data = RowData(m_currentRow);
    if (data < 0) return;
    const size_t index = size_t(data >> 16);
    const int column = data & 0xFFFF;
    CVectorGeoLayer* layer = index < m_objects.size() ? VectorLayer(m_gis, m_objects[index].m_layerUid) : nullptr;
    QTreeWidgetItem* item = topLevelItem(m_currentRow);
    if (!layer || !item) return;
    // The column's size is halved for the dialog: 20 gives 10, while 0 or 1 gives -1.
    const int size = layer->GetAttrColumnSize(column);
    QString text = m_entryText;
    CAttrBrowserEditString dialog(this, &text, size > 1 ? size / 2 : -1);
    // The dialog runs its own event loop, during which the selection may have gone, so the current
    // row is tested again.
    if (dialog.DoModal() == plat::IDOK && m_currentRow >= 0) {
        const bool wasReadOnly = m_edit->isReadOnly();
        m_edit->setReadOnly(false);  // the whole text is written even when the edit shows a part
        const bool ok = UpdateCurrentAttribute(text);
        m_edit->setReadOnly(wasReadOnly);
        // Loads the edit again, which renews m_entryText and decides afresh whether the text must
        // be shortened.
        if (ok) SetEditToItem(m_currentRow);
    }
    if (m_edit->isVisible()) m_edit->setFocus();
}

// ---- Selection, sizes, font ----------------------------------------------------------------

void CObjectAttrsList::OnSelectionChanged()
{
    const QList<QTreeWidgetItem*> items = selectedItems();
    if (items.isEmpty()) {
        m_edit->hide();
        m_button->hide();
        m_currentRow = -1;
        return;
    }
    SetEditToItem(indexOfTopLevelItem(items.front()));
    // The edit takes the focus so that the user can type at once after choosing a row.
    if (m_edit->isVisibleTo(this)) m_edit->setFocus();
}

// Shares out the width by m_nameShare, so the columns keep their proportion when the panel is
// resized. A viewport of 302 with a share of 0.5 gives 150 and 150. The flag stops the header's
// handler from taking these widths for a drag by the user.
void CObjectAttrsList::CalcColumnsWidth()
{
    const int width = std::max(2, viewport()->width() - 2);
    const int first = int(width * m_nameShare);
    m_sizingColumns = true;
    setColumnWidth(0, first);
    setColumnWidth(1, std::max(10, width - first));
    m_sizingColumns = false;
    horizontalScrollBar()->setValue(0);
}

// Applies the height and stores it in the settings, when there are any. It does not limit the
// value; the wheel and the menu keep it between 6 and 72 themselves.
void CObjectAttrsList::SetFontHeight(int height)
{
    m_fontHeight = height;
    QFont f = font();
    f.setPixelSize(height);
    setFont(f);
    m_edit->setFont(f);
    m_button->setFont(f);
    header()->setFont(f);
    if (CUISettings* ui = m_gis ? m_gis->GetUISettings() : nullptr) ui->AttrsListFontSize = height;
    // The delegate derives the row height from the font, so the rows have to be laid out again
    // before the edit is placed.
    doItemsLayout();
    viewport()->update();
    header()->viewport()->update();
    m_editRect = m_buttonRect = QRect();
    RepositionEdit();
}

void CObjectAttrsList::resizeEvent(QResizeEvent* event)
{
    QTreeWidget::resizeEvent(event);
    CalcColumnsWidth();
    RepositionEdit();
}

void CObjectAttrsList::scrollContentsBy(int dx, int dy)
{
    QTreeWidget::scrollContentsBy(dx, dy);
    RepositionEdit();
}

void CObjectAttrsList::keyPressEvent(QKeyEvent* event)
{
    QTreeWidget::keyPressEvent(event);
    if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) RepositionEdit();
}

void CObjectAttrsList::wheelEvent(QWheelEvent* event)
{
    if (event->modifiers() & Qt::ControlModifier) {
        // A usual wheel notch reports 120, so one notch changes the height by 1: 13 becomes 14.
        // Smaller movements divide to 0 and leave it alone.
        const int height = std::clamp(m_fontHeight + event->angleDelta().y() / 120, 6, 72);
        SetFontHeight(height);
        FillList(true);
        event->accept();
        return;
    }
    QTreeWidget::wheelEvent(event);
    RepositionEdit();
}

void CObjectAttrsList::mousePressEvent(QMouseEvent* event)
{
    QTreeWidget::mousePressEvent(event);
    // The click gives the focus to the list, so it is handed to the edit after the base class has
    // changed the selection.
    if (m_edit->isVisibleTo(this)) m_edit->setFocus();
}

void CObjectAttrsList::mouseDoubleClickEvent(QMouseEvent* event)
{
    QTreeWidget::mouseDoubleClickEvent(event);
    SelectSingleObject();
}

// Narrows a selection of several objects to the one that owns the chosen row. With one object or
// no chosen row there is nothing to do.
void CObjectAttrsList::SelectSingleObject()
{
    const QList<QTreeWidgetItem*> items = selectedItems();
    if (m_objects.size() < 2 || items.isEmpty() || !m_gis) return;
    const int row = indexOfTopLevelItem(items.front());
    const SSelectedObject* owner = nullptr;
    for (const SSelectedObject& o : m_objects)
        if (o.m_firstRow <= row) owner = &o;
    if (!owner) return;
    // A copy, because the pointer leads into m_objects, which is replaced below.
    const SSelectedObject kept = *owner;
    CVectorGeoLayer* layer = VectorLayer(m_gis, kept.m_layerUid);
    CVectorObjIndex* e = layer ? layer->GetObjectById(kept.m_objectId) : nullptr;
    if (!e) return;
    m_gis->ClearSelection(this);
    layer->SelectObject(e, true, this);
    // Set directly, so the list already matches the new selection when InternalUpdateData next
    // compares them.
    m_objects = {kept};
    FillList(true);
}

// ---- Context menu --------------------------------------------------------------------------

void CObjectAttrsList::contextMenuEvent(QContextMenuEvent* event)
{
    RunContextMenu(event->globalPos());
    event->accept();
}

void CObjectAttrsList::RunContextMenu(QPoint screen)
{
    plat::CMenu loaded;
    if (!loaded.LoadMenu(10152) || !loaded.GetSubMenu(0)) return;
    plat::CMenu menu = *loaded.GetSubMenu(0);
    const bool several = m_objects.size() > 1 && !selectedItems().isEmpty();
    auto check = [&](UINT id, bool on) {
        menu.CheckMenuItem(id, plat::MF_BYCOMMAND | (on ? plat::MF_CHECKED : plat::MF_UNCHECKED));
    };
    auto enable = [&](UINT id, bool on) {
        menu.EnableMenuItem(id, plat::MF_BYCOMMAND | (on ? plat::MF_ENABLED : plat::MF_GRAYED));
    };
    // The heights and limits here must agree with those in OnMenuCommand, or the menu would mark
    // the wrong size or offer a step that does nothing.
    check(40101, ShowAdditionalInfo());
    enable(40103, several);
    check(40116, HexId());
    check(40110, m_fontHeight == 18);
    check(40111, m_fontHeight == 13);
    check(40112, m_fontHeight == 11);
    enable(40113, m_fontHeight < 72);
    enable(40114, m_fontHeight > 6);
    const POINT at{screen.x(), screen.y()};
    // Plug-ins are asked twice: before the menu is shown, when a true answer ends it, and again
    // with the chosen command, which they may take before OnMenuCommand sees it.
    if (m_gis && m_gis->PluginPopupMenuInit(kPopupSource, this, at, &menu)) return;
    const UINT command = sm_trackMenu ? sm_trackMenu(this, menu, screen)
                                      : plat::TrackPopupMenu(menu, plat::TPM_RETURNCMD, screen.x(), screen.y(), this);
    if (!command) return;
    if (m_gis && m_gis->PluginPopupMenuCommand(kPopupSource, this, at, command)) return;
    OnMenuCommand(command);
}

void CObjectAttrsList::OnMenuCommand(UINT command)
{
    CUISettings* ui = m_gis ? m_gis->GetUISettings() : nullptr;
    switch (command) {
    case 40101:
        if (ui) ui->AttrsListShowAdditionalInfo = !ui->AttrsListShowAdditionalInfo;
        // Switching the extra rows changes the number of rows for an object, so a refresh in place
        // is not enough.
        FillList(true);
        break;
    case 40103: SelectSingleObject(); break;
    case 40110: SetFontHeight(18); break;
    case 40111: SetFontHeight(13); break;
    case 40112: SetFontHeight(11); break;
    // Steps of 3 are cut at the limits: 71 goes to 72, and below 7 goes to 6.
    case 40113: SetFontHeight(std::min(72, m_fontHeight + 3)); break;
    case 40114: SetFontHeight(std::max(6, m_fontHeight - 3)); break;
    case 40116:
        if (ui) ui->AttrsListHexID = !ui->AttrsListHexID;
        FillList(true);
        break;
    default: break;
    }
}
