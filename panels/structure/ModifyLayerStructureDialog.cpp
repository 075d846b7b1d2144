/*
 * Edits the ordered fields of a CModifyAttrStructure in a table with in-place editors. InitList
 * fills m_fields from the old description, RebuildList draws them, and the list's editors hand
 * values to the dialog's Commit methods, which write them to the structure. Row operations commit
 * an open edit, copy the view's selection into each field's m_selected mark, change m_fields and
 * redraw. m_suppress mutes the list's signals while code changes the list. OnOK matches fields to
 * old columns by m_sourceColumn and asks before accepting a loss.
 */
#include "panels/structure/ModifyLayerStructureDialog.h"

#include "core/GisMain.h"
#include "core/ui/pages/SettingsDialogPageMap.h"
#include "foundation/controls/InputBox.h"
#include "foundation/format/DataConverter.h"
#include "foundation/resource/GRString.h"
#include "layers/VectorGeoLayer.h"
#include "model/store/VectorLayerStorage.h"
#include "panels/chooser/ChooseLayerDialog.h"
#include "panels/projection/ChooseProjectionDialog.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/WinUser.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>

using namespace Qt::StringLiterals;

namespace {

using SField = CModifyAttrStructure::SField;

QString typeName(uint32_t type)
{
    // The name table is filled on first use. A type beyond its end is shown as its number, so an
    // unknown type still gives a readable cell.
    if (CDataConverter::m_dataTypeName.isEmpty()) CDataConverter::InitStaticMembers();
    if (int(type) >= CDataConverter::m_dataTypeName.size()) return QString::number(type);
    return CDataConverter::GetDataTypeName(int(type));
}

// Whether a change of type keeps every value.
bool keepsValues(uint32_t from, uint32_t to)
{
    // OnOK asks this for two different types; a change of length within one type is judged there.
    // INT64 to DOUBLE counts as lossy because a double holds whole numbers exactly only up to
    // 2^53. The types left to the default, such as ATTRTYPE_STRING, lose values in any change.
    switch (from) {
    case ATTRTYPE_INT: return to >= ATTRTYPE_INT64 && to <= ATTRTYPE_STRING;
    case ATTRTYPE_INT64: return to == ATTRTYPE_DATETIME || to == ATTRTYPE_STRING;
    case ATTRTYPE_DOUBLE:
    case ATTRTYPE_DATETIME:
    case ATTRTYPE_FIXSTRING: return to == ATTRTYPE_STRING;
    case ATTRTYPE_FIXBINARY: return to == ATTRTYPE_BINARY;
    default: return false;
    }
}

// The whole number at the start of a text (blanks skipped, a sign allowed); false when none.
bool leadingInteger(const QString& text, long long& value)
{
    // Reading stops at the first character that is not a digit, so "12 chars" gives 12 and "-5"
    // gives -5. The range check is left to the caller.
    const QString t = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) negative = t[i++] == u'-';
    const qsizetype start = i;
    // The bound of 2^40 ends the loop before v can overflow: one more digit after a value just
    // below it gives about 1.1e13. A longer number is cut short there, yet stays far above the
    // largest size CommitType accepts, so it is still refused.
    long long v = 0;
    while (i < t.size() && t[i] >= u'0' && t[i] <= u'9' && v < (1LL << 40)) v = v * 10 + (t[i++].unicode() - u'0');
    if (i == start) return false;
    value = negative ? -v : v;
    return true;
}

// CommitName refuses a column name holding one of these: blank, line break, tab, quotes, backslash
// or the listed punctuation. An underscore passes, which GetUniqueColumnName needs for its "_1"
// endings.
constexpr char16_t kForbidden[] = u" \":;.,/*-+\\'\n\t";

}  // namespace

// ---- The list ----------------------------------------------------------------------------

CModifyLayerStructureDialog::CModifyLayerStructure_ListCtrl::CModifyLayerStructure_ListCtrl(
    CModifyLayerStructureDialog* owner, QWidget* parent)
    : QTableWidget(parent), m_owner(owner)
{
    // Whole rows must be selected, because recordSelection asks isRowSelected, which is false for
    // a row with only some cells selected.
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The view's own editing is off; BeginEdit places the editors itself, so that each value
    // passes through CommitEdit and its checks.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    verticalHeader()->hide();
}

bool CModifyLayerStructureDialog::CModifyLayerStructure_ListCtrl::BeginEdit(int row, int column)
{
    // One editor at a time: m_row, m_column and m_editor describe a single open edit, so a second
    // one is refused until the first is closed.
    if (m_mode != EDIT_NONE || !m_owner || !m_owner->m_structure) return false;
    if (row < 0 || row >= m_owner->m_structure->GetFieldsCount()) return false;
    const SField& field = m_owner->m_structure->m_fields[size_t(row)];
    if (column == COL_NAME || column == COL_DESCRIPTION) {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QString::number(column));
        edit->setFont(font());
        edit->setText(item(row, column) ? item(row, column)->text() : QString());
        edit->selectAll();
        // The filter lets eventFilter take Enter and Escape before the line edit or the dialog can
        // act on them.
        edit->installEventFilter(this);
        m_mode = column == COL_NAME ? EDIT_NAME : EDIT_DESCRIPTION;
        m_row = row;
        m_column = column;
        m_editor = edit;
        // The table takes ownership of the editor here, so closeEditor removes it from the cell
        // and does not delete it.
        setCellWidget(row, column, edit);
        edit->setFocus();
        return true;
    }
    if (column == COL_TYPE) {
        // The scroll bars stay hidden while the drop-down is open; closeEditor sets both back to
        // as-needed.
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto* combo = new QComboBox(this);
        combo->setObjectName(QString::number(COL_TYPE));
        for (uint32_t t = ATTRTYPE_INT; t <= ATTRTYPE_FIXBINARY; ++t) combo->addItem(typeName(t));
        combo->addItem(CGRString(IDS_REQUIRED_TEXT));
        // Types 1 to 8 stand at positions 0 to 7, so type 6 selects position 5. Flag bit 1 marks
        // the extra text kind, which was added last, at position 8. CommitType reverses this
        // mapping, so the order of the items must not change alone.
        combo->setCurrentIndex((field.m_field.m_flags & 1) ? kRequiredTextPosition : int(field.m_field.m_type) - 1);
        combo->installEventFilter(this);
        m_mode = EDIT_TYPE;
        m_row = row;
        m_column = column;
        m_editor = combo;
        setCellWidget(row, column, combo);
        // A choice from the list commits; Escape cancels.
        // (The view deletes a removed cell widget later, so the combo outlives this call.)
        connect(combo, &QComboBox::activated, this, [this] {
            // The mode test drops a signal that arrives after the edit was closed, since the combo
            // may still exist then.
            if (m_mode == EDIT_TYPE) CommitEdit();
        });
        combo->setFocus();
        if (m_owner->m_dropDown && isVisible()) combo->showPopup();
        return true;
    }
    return false;
}

// Ends an edit without touching its value; CommitEdit and CancelEdit both finish through here.
void CModifyLayerStructureDialog::CModifyLayerStructure_ListCtrl::closeEditor()
{
    // The state is copied and reset before the widget goes, so that events raised by its removal
    // find no edit open and cannot commit a second time.
    QWidget* editor = m_editor;
    const int row = m_row, column = m_column;
    m_mode = EDIT_NONE;
    m_row = m_column = -1;
    m_editor = nullptr;
    if (editor) {
        // The view deletes the widget later, so its remaining events must no longer reach this
        // filter.
        editor->removeEventFilter(this);
        removeCellWidget(row, column);
    }
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocus();
}

bool CModifyLayerStructureDialog::CModifyLayerStructure_ListCtrl::CommitEdit()
{
    // With no edit open there is nothing to refuse, so callers may commit first without testing
    // the mode.
    if (m_mode == EDIT_NONE) return true;
    const int row = m_row;
    switch (m_mode) {
    case EDIT_NAME: {
        const QString text = qobject_cast<QLineEdit*>(m_editor) ? qobject_cast<QLineEdit*>(m_editor)->text() : QString();
        // The name is checked while the editor is still open; a refused one stays there for the
        // user to correct.
        if (!m_owner->CommitName(row, text)) return false;
        closeEditor();
        return true;
    }
    case EDIT_DESCRIPTION: {
        const QString text = qobject_cast<QLineEdit*>(m_editor) ? qobject_cast<QLineEdit*>(m_editor)->text() : QString();
        // A description is not checked for content, so the editor can close first. The text was
        // copied before, as closing clears m_editor.
        closeEditor();
        m_owner->CommitDescription(row, text);
        return true;
    }
    case EDIT_TYPE: {
        auto* combo = qobject_cast<QComboBox*>(m_editor);
        // The position must be read before closeEditor clears m_editor. Closing comes before
        // CommitType because that may open a size question and redraws the rows.
        const int position = combo ? combo->currentIndex() : -1;
        closeEditor();
        // A refused size cancels the edit; the editor is closed either way.
        m_owner->CommitType(row, position);
        // True even when the size was refused: the field keeps its former type, and an action that
        // began by committing the edit goes on.
        return true;
    }
    default: return true;
    }
}

void CModifyLayerStructureDialog::CModifyLayerStructure_ListCtrl::CancelEdit()
{
    if (m_mode != EDIT_NONE) closeEditor();
}

void CModifyLayerStructureDialog::CModifyLayerStructure_ListCtrl::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QTableWidget::mousePressEvent(event);
        return;
    }
    if (m_mode != EDIT_NONE) {
        // A press outside the open editor ends it instead of starting another.
        CommitEdit();
        // The press is used up whether or not the value was accepted, so a refused name keeps both
        // its editor and the current selection.
        return;
    }
    // The base class goes first, so the row is selected and a check box toggled before an editor
    // may cover the cell. BeginEdit turns down the columns without an editor.
    QTableWidget::mousePressEvent(event);
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid()) BeginEdit(index.row(), index.column());
}

void CModifyLayerStructureDialog::CModifyLayerStructure_ListCtrl::keyPressEvent(QKeyEvent* event)
{
    // Enter is accepted here even with no edit open, so it does not travel on to the parent and
    // set off the dialog's default button.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        CommitEdit();
        event->accept();
        return;
    }
    // Escape is taken only during an edit; otherwise the base class handles it in the usual way.
    if (event->key() == Qt::Key_Escape && m_mode != EDIT_NONE) {
        CancelEdit();
        event->accept();
        return;
    }
    QTableWidget::keyPressEvent(event);
}

bool CModifyLayerStructureDialog::CModifyLayerStructure_ListCtrl::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_editor && (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        const bool escape = key->key() == Qt::Key_Escape;
        if (enter || escape) {
            // Qt first offers a key as a ShortcutOverride. Accepting it makes the key arrive as an
            // ordinary KeyPress, where the edit is committed or cancelled, instead of firing a
            // shortcut.
            if (event->type() == QEvent::ShortcutOverride) {
                event->accept();
                return true;
            }
            if (enter) CommitEdit();
            else CancelEdit();
            // The key is finished here, even if the commit was refused: the editor may already be
            // on its way to deletion and must not get the event.
            return true;
        }
    }
    return QTableWidget::eventFilter(watched, event);
}

// ---- The dialog --------------------------------------------------------------------------

CModifyLayerStructureDialog::CModifyLayerStructureDialog(QWidget* parent) : plat::CDialog(IDD, parent)
{
    OnControl(IDC_ADD, plat::BN_CLICKED, [this] { AddNewRow(); });
    OnControl(IDC_ADD_MORE, plat::BN_CLICKED, [this] { AddNewRowMore(); });
    OnControl(IDC_DELETE, plat::BN_CLICKED, [this] { DeleteRows(); });
    OnControl(IDC_UP, plat::BN_CLICKED, [this] { OnButtonUp(); });
    OnControl(IDC_DOWN, plat::BN_CLICKED, [this] { OnButtonDown(); });
    OnControl(IDC_GEOMETRY, plat::BN_CLICKED, [this] { OnGeometry(); });
    OnControl(IDC_PROJECTION, plat::BN_CLICKED, [this] { OnChooseProjection(); });
    OnControl(IDC_RESET, plat::BN_CLICKED, [this] { OnReset(); });
}

int RunModifyLayerStructureDialog(QWidget* parent, CModifyAttrStructure* structure)
{
    CModifyLayerStructureDialog dialog(parent);
    return dialog.ModifyLayerStructure(structure);
}

void InstallStructureAndProjectionDialogs(CGisMain* gis)
{
    // Without a gis the structure editor is left out, but the projection chooser below is still
    // set, as it does not depend on one.
    if (gis) gis->SetStructureEditor(&RunModifyLayerStructureDialog);
    CSettingsDialogPageMap::SetProjectionChooser([](QWidget* parent, CGeoProjectionNamed& projection, CGeoLayersArray* layers) {
        return intptr_t(CChooseProjectionDialog::Choose(parent, projection, layers));
    });
}

int CModifyLayerStructureDialog::ModifyLayerStructure(CModifyAttrStructure* structure)
{
    // The dialog keeps the pointer and writes edits straight into the structure, so its fields
    // change before OK and also when the user cancels. The caller must go by the result, and the
    // structure must outlive the dialog.
    m_structure = structure;
    if (!m_structure) return plat::IDCANCEL;
    return int(DoModal());
}

CModifyLayerStructureDialog::CModifyLayerStructure_ListCtrl* CModifyLayerStructureDialog::GetList() const
{
    // Gives null until OnInitDialog has put the list in place of the dialog's own control, which
    // is why callers test the result.
    return dynamic_cast<CModifyLayerStructure_ListCtrl*>(GetDlgItem(IDC_LIST));
}

int CModifyLayerStructureDialog::message(UINT id, UINT type, const QString& text)
{
    // A set m_message takes the place of the box and gets the id and box type, not the text
    // composed by OnOK.
    if (m_message) return m_message(id, type);
    return plat::MessageBox(GetDialog(), text.isEmpty() ? QString(CGRString(id)) : text, QString(), type);
}

bool CModifyLayerStructureDialog::layerHasGeometryFile() const
{
    // False for a new layer, which has no m_layer yet, as well as for a layer whose storage has no
    // map.
    return m_structure && m_structure->m_layer && m_structure->m_layer->m_layerStorage &&
           m_structure->m_layer->m_layerStorage->HasMap();
}

bool CModifyLayerStructureDialog::OnInitDialog()
{
    // The base class must run first, since the title, ReplaceDlgItem and the button states need
    // the dialog's controls.
    plat::CDialog::OnInitDialog();
    m_accepted = false;
    if (!m_structure) return true;
    if (m_structure->m_layer) SetWindowText(GetWindowText() + u" \""_s + m_structure->m_layer->m_name + u'"');
    auto* list = new CModifyLayerStructure_ListCtrl(this, GetDialog());
    ReplaceDlgItem(IDC_LIST, list);
    // Columns from header and width pairs, until either is empty.
    const QStringList parts = CGRString(IDS_COLUMNS).split(u'|');
    QStringList headers;
    QList<int> widths;
    // The string runs header, width, header, width: "Name|120|Type|60" would give the headers Name
    // and Type with widths 120 and 60. A last header without a width is dropped.
    for (qsizetype i = 0; i + 1 < parts.size() && headers.size() < 6; i += 2) {
        if (parts[i].isEmpty() || parts[i + 1].isEmpty()) break;
        headers << parts[i];
        widths << parts[i + 1].toInt();
    }
    while (headers.size() < 6) headers << QString(), widths << 80;
    // Both lists now hold six entries, filled up with blank headers of width 80 where the string
    // was short, so widths[c] below stays in range.
    list->setColumnCount(6);
    list->setHorizontalHeaderLabels(headers);
    for (int c = 0; c < 6; ++c) list->setColumnWidth(c, widths[c]);
    // Shown in the order 1, 2, 3, 4, 0, 5.
    list->horizontalHeader()->moveSection(0, 4);
    QObject::connect(list, &QTableWidget::itemSelectionChanged, GetDialog(), [this] { OnListNotify_LVN_ITEMCHANGED(); });
    QObject::connect(list, &QTableWidget::itemChanged, GetDialog(), [this](QTableWidgetItem* item) {
        // The signal also comes for cells written by code and for text columns. m_suppress drops
        // those of a redraw, and the column test leaves just the read-only check box.
        if (m_suppress || !item || item->column() != COL_READONLY || !m_structure) return;
        const int row = item->row();
        if (row < 0 || row >= m_structure->GetFieldsCount()) return;
        uint32_t& flags = m_structure->m_fields[size_t(row)].m_field.m_flags;
        if (item->checkState() == Qt::Checked) flags |= ATTRFLAG_READONLY;
        else flags &= ~uint32_t(ATTRFLAG_READONLY);
    });
    // Comes last, as it draws into the list found by GetList and needs its columns.
    InitList();
    return true;
}

void CModifyLayerStructureDialog::InitList()
{
    // The previous value is kept and put back at the end, because RebuildList below does the same;
    // simply setting false there would end the suppression too early for an outer caller.
    const bool suppress = m_suppress;
    m_suppress = true;
    CModifyAttrStructure& s = *m_structure;
    s.m_fields.clear();
    if (s.m_layer) {
        const CAttrsDescription& old = s.m_oldDescription;
        // Each old column becomes an unselected field whose m_sourceColumn is its old position.
        // That number stays with the field when it is moved or renamed, and tells OnOK which old
        // column it continues.
        for (int i = 0; i < old.GetFieldsCount(); ++i) s.m_fields.push_back({old.GetField(i), i, false});
    }
    // A new layer starts with geometry and no fields, and its projection button is enabled below.
    // For an existing layer both controls stay disabled here.
    s.m_hasGeometry = true;
    if (QWidget* w = GetDlgItem(IDC_GEOMETRY)) w->setEnabled(false);
    if (QWidget* w = GetDlgItem(IDC_PROJECTION)) w->setEnabled(false);
    if (s.m_layer) {
        s.m_hasGeometry = layerHasGeometryFile();
        // Taken from the layer again at each reset. A new layer has no such source, so a reset
        // leaves its chosen projection alone.
        s.m_projection = s.m_layer->m_projection;
    } else if (QWidget* w = GetDlgItem(IDC_PROJECTION)) {
        w->setEnabled(true);
    }
    CheckDlgButton(IDC_GEOMETRY, s.m_hasGeometry ? plat::BST_CHECKED : plat::BST_UNCHECKED);
    RebuildList();
    m_suppress = suppress;
}

QString CModifyLayerStructureDialog::GetTypeString(uint32_t type, uint32_t length, uint32_t flags)
{
    // Fixed text is stored as a byte length with two bytes per character, so a length of 20 shows
    // as (10); fixed binary of 20 bytes shows as (20). Both are tested before flag bit 1, which
    // replaces the name of the other types.
    if (type == ATTRTYPE_FIXSTRING) return typeName(type) + u'(' + QString::number(length / 2) + u')';
    if (type == ATTRTYPE_FIXBINARY) return typeName(type) + u'(' + QString::number(length) + u')';
    if (flags & 1) return CGRString(IDS_REQUIRED_TEXT);
    return typeName(type);
}

QString CModifyLayerStructureDialog::GetOldNameAndType(const SField& field) const
{
    // An added field has source -1 and so no old name; RebuildList shows "-" for the empty result.
    if (!m_structure || !m_structure->m_layer || field.m_sourceColumn < 0 ||
        field.m_sourceColumn >= m_structure->m_oldDescription.GetFieldsCount())
        return QString();
    const CAttrField& old = m_structure->m_oldDescription.GetField(field.m_sourceColumn);
    return old.m_name + u" ("_s + GetTypeString(old.m_type, old.m_length, old.m_flags) + u')';
}

void CModifyLayerStructureDialog::RebuildList()
{
    CModifyLayerStructure_ListCtrl* list = GetList();
    if (!list || !m_structure) return;
    const bool suppress = m_suppress;
    m_suppress = true;
    const int n = m_structure->GetFieldsCount();
    // Rows are added or removed at the end and existing items are reused. The view's selection
    // therefore stays on row numbers, not on fields, which callers must allow for after a change
    // of order.
    if (list->rowCount() != n) list->setRowCount(n);
    auto cell = [list](int row, int column) {
        QTableWidgetItem* item = list->item(row, column);
        if (!item) {
            item = new QTableWidgetItem;
            // Items are made without the editable flag; the read-only column alone gets a check
            // box.
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | (column == COL_READONLY ? Qt::ItemIsUserCheckable : Qt::NoItemFlags));
            list->setItem(row, column, item);
        }
        return item;
    };
    for (int i = 0; i < n; ++i) {
        const SField& f = m_structure->m_fields[size_t(i)];
        cell(i, COL_POSITION)->setText(QString::number(i));
        const QString old = GetOldNameAndType(f);
        cell(i, COL_OLD)->setText(old.isEmpty() ? u"-"_s : old);
        cell(i, COL_NAME)->setText(f.m_field.m_name);
        cell(i, COL_DESCRIPTION)->setText(f.m_field.m_description);
        cell(i, COL_TYPE)->setText(GetTypeString(f.m_field.m_type, f.m_field.m_length, f.m_field.m_flags));
        // This would raise itemChanged and write back into the flags being shown, were m_suppress
        // not set.
        cell(i, COL_READONLY)->setCheckState((f.m_field.m_flags & ATTRFLAG_READONLY) ? Qt::Checked : Qt::Unchecked);
    }
    m_suppress = suppress;
}

// Copies the view's selection into the fields, so that the marks travel with the fields when they
// are moved, while the view knows just row numbers.
void CModifyLayerStructureDialog::recordSelection()
{
    CModifyLayerStructure_ListCtrl* list = GetList();
    if (!list || !m_structure) return;
    for (int i = 0; i < m_structure->GetFieldsCount(); ++i)
        m_structure->m_fields[size_t(i)].m_selected = list->selectionModel()->isRowSelected(i, QModelIndex());
}

void CModifyLayerStructureDialog::selectMarked()
{
    CModifyLayerStructure_ListCtrl* list = GetList();
    if (!list || !m_structure) return;
    const bool suppress = m_suppress;
    m_suppress = true;
    // The reverse of recordSelection. Ranges span all columns so that isRowSelected holds for them
    // afterwards. The signal is suppressed, so the caller must call updateButtons itself.
    list->clearSelection();
    QItemSelection selection;
    for (int i = 0; i < m_structure->GetFieldsCount(); ++i)
        if (m_structure->m_fields[size_t(i)].m_selected)
            selection.select(list->model()->index(i, 0), list->model()->index(i, list->columnCount() - 1));
    list->selectionModel()->select(selection, QItemSelectionModel::Select);
    m_suppress = suppress;
}

bool CModifyLayerStructureDialog::commitOpenEdit()
{
    CModifyLayerStructure_ListCtrl* list = GetList();
    // False just for a refused name; the row operations and OnOK then stop, leaving the editor
    // open.
    return !list || list->CommitEdit();
}

void CModifyLayerStructureDialog::OnListNotify_LVN_ITEMCHANGED()
{
    if (m_suppress || !m_structure) return;
    recordSelection();
    updateButtons();
}

void CModifyLayerStructureDialog::updateButtons()
{
    // The caller must have tested m_structure, which is used here without a check.
    const auto& f = m_structure->m_fields;
    // Up needs a selected field with an unselected one directly above, down one directly below.
    // With the first two of three selected, up is off and down is on; with the first and third
    // selected, both are on.
    bool any = false, up = false, down = false;
    for (size_t i = 0; i < f.size(); ++i) {
        if (!f[i].m_selected) continue;
        any = true;
        if (i > 0 && !f[i - 1].m_selected) up = true;
        if (i + 1 < f.size() && !f[i + 1].m_selected) down = true;
    }
    if (QWidget* w = GetDlgItem(IDC_DELETE)) w->setEnabled(any);
    if (QWidget* w = GetDlgItem(IDC_UP)) w->setEnabled(up);
    if (QWidget* w = GetDlgItem(IDC_DOWN)) w->setEnabled(down);
}

QString CModifyLayerStructureDialog::GetUniqueColumnName(const QString& proposed) const
{
    QString name = proposed;
    auto taken = [this](const QString& n) {
        for (const SField& f : m_structure->m_fields)
            if (f.m_field.m_name.compare(n, Qt::CaseInsensitive) == 0) return true;
        return false;
    };
    while (m_structure && taken(name)) {
        // Counts at most six trailing ASCII digits, so the number fits an int. "Field" becomes
        // "Field_1", then "Field_2"; "Field9" becomes "Field10"; "A007" becomes "A8", as leading
        // zeros are lost. After 999999 a new "_1" is appended instead of a seventh digit. Names
        // differing only in case count as taken.
        qsizetype digits = 0;
        while (digits < 6 && digits < name.size() && name[name.size() - 1 - digits].isDigit() &&
               name[name.size() - 1 - digits].unicode() < 128)
            ++digits;
        if (digits == 0) {
            name += u"_1"_s;
            continue;
        }
        const int number = name.right(digits).toInt();
        if (number == 999999) name += u"_1"_s;
        else name = name.left(name.size() - digits) + QString::number(number + 1);
    }
    return name;
}

void CModifyLayerStructureDialog::AddNewRow()
{
    // An open edit is tied to a row number, which the insertion would shift, so it is settled
    // first.
    if (!m_structure || !commitOpenEdit()) return;
    recordSelection();
    SField field;
    field.m_field = CAttrField(ATTRTYPE_INT, 0, GetUniqueColumnName(u"Field"_s));
    field.m_sourceColumn = -1;
    auto& f = m_structure->m_fields;
    // The new field goes before the first selected one, or to the end when none is selected, as
    // find_if then returns end.
    auto at = std::find_if(f.begin(), f.end(), [](const SField& x) { return x.m_selected; });
    f.insert(at, field);
    RebuildList();
    // The view kept its row numbers, so the selection is read again. With B selected in A, B, C,
    // the new field lands in row 1 and is now the selected one, while B in row 2 is not.
    recordSelection();
}

void CModifyLayerStructureDialog::AddNewRowMore()
{
    if (!m_structure || !commitOpenEdit()) return;
    SChooseLayerParams params;
    params.m_multipleChoice = false;
    params.m_showRaster = false;
    params.m_further = false;
    params.m_autoPick = false;
    CChooseLayerDialog chooser(GetDialog(), params);
    if (chooser.DoModal(false) != plat::IDOK || chooser.m_chosen.isEmpty()) return;
    AddFieldsOfLayer(chooser.m_chosen.first());
}

void CModifyLayerStructureDialog::AddFieldsOfLayer(CGeoLayer* chosen)
{
    // A null pointer or a layer that is not a vector layer adds nothing.
    auto* layer = dynamic_cast<CVectorGeoLayer*>(chosen);
    if (!m_structure || !layer || !commitOpenEdit()) return;
    recordSelection();
    auto& f = m_structure->m_fields;
    const bool before = std::any_of(f.begin(), f.end(), [](const SField& x) { return x.m_selected; });
    const int count = layer->GetAttrColumnsCount();
    // The unique name is worked out against the fields already in m_fields, so each field must be
    // inserted before the next is made; otherwise two new ones could get the same name.
    auto makeField = [&](int c) {
        SField field;
        field.m_field = CAttrField(uint32_t(layer->GetAttrColumnType(c)), uint32_t(layer->GetAttrColumnSize(c)),
                                   GetUniqueColumnName(layer->GetAttrColumnName(c)), layer->GetAttrColumnDescription(c),
                                   layer->GetAttrColumnFlags(c));
        // Only the column's definition is taken over; like a row from AddNewRow, it continues no
        // column of the edited layer.
        field.m_sourceColumn = -1;
        return field;
    };
    if (before) {
        // Each goes in the place of the first selected row, last column first, so that they keep
        // their order.
        const auto at = std::find_if(f.begin(), f.end(), [](const SField& x) { return x.m_selected; }) - f.begin();
        // Adding X and Y before B in A, B gives A, Y, B and then A, X, Y, B. The place is held as
        // an index because an insertion may move the vector's storage and invalidate iterators.
        for (int c = count - 1; c >= 0; --c) {
            if (layer->GetAttrColumnType(c) == int(ATTRTYPE_GEOOBJ)) continue;
            SField field = makeField(c);
            f.insert(f.begin() + at, field);
        }
    } else {
        for (int c = 0; c < count; ++c)
            if (layer->GetAttrColumnType(c) != int(ATTRTYPE_GEOOBJ)) f.push_back(makeField(c));
    }
    RebuildList();
    recordSelection();
}

void CModifyLayerStructureDialog::DeleteRows()
{
    if (!m_structure || !commitOpenEdit()) return;
    if (QWidget* w = GetDlgItem(IDC_DELETE)) w->setEnabled(false);
    recordSelection();
    CModifyLayerStructure_ListCtrl* list = GetList();
    // Clearing must be muted: OnListNotify_LVN_ITEMCHANGED would record the empty selection and
    // wipe the marks that say what to delete.
    const bool suppress = m_suppress;
    m_suppress = true;
    if (list) list->clearSelection();
    m_suppress = suppress;
    auto& f = m_structure->m_fields;
    // At least one field has to stay. If none would, the message is shown and the selection
    // cleared above is restored from the marks. An empty list takes this path too.
    const bool someStay = std::any_of(f.begin(), f.end(), [](const SField& x) { return !x.m_selected; });
    if (!someStay) {
        message(IDS_DELETE_ALL, plat::MB_OK | plat::MB_ICONWARNING);
        selectMarked();
        updateButtons();
        return;
    }
    // Nothing is selected after the deletion and the signal was muted, so the buttons are switched
    // off by hand.
    if (QWidget* w = GetDlgItem(IDC_UP)) w->setEnabled(false);
    if (QWidget* w = GetDlgItem(IDC_DOWN)) w->setEnabled(false);
    f.erase(std::remove_if(f.begin(), f.end(), [](const SField& x) { return x.m_selected; }), f.end());
    RebuildList();
}

void CModifyLayerStructureDialog::MoveSelectedRows(bool up)
{
    if (!m_structure || !commitOpenEdit()) return;
    recordSelection();
    if (CModifyLayerStructure_ListCtrl* list = GetList()) {
        // Muted for the same reason as in DeleteRows: the marks just recorded steer the swaps
        // below.
        const bool suppress = m_suppress;
        m_suppress = true;
        list->clearSelection();
        m_suppress = suppress;
    }
    auto& f = m_structure->m_fields;
    const int n = int(f.size());
    // Each selected field moves one place and a block stays together: A, B*, C* becomes B*, A, C*
    // and then B*, C*, A. Going from the top matters, as going from the bottom would carry a
    // single field all the way up. Selected fields already at the top stay.
    if (up) {
        for (int j = 0; j + 1 < n; ++j)
            if (f[size_t(j + 1)].m_selected && !f[size_t(j)].m_selected) std::swap(f[size_t(j)], f[size_t(j + 1)]);
    } else {
        // The mirror of the upward pass, from the bottom: A*, B*, C becomes A*, C, B* and then C,
        // A*, B*.
        for (int k = n - 2; k >= 0; --k)
            if (f[size_t(k)].m_selected && !f[size_t(k + 1)].m_selected) std::swap(f[size_t(k)], f[size_t(k + 1)]);
    }
    RebuildList();
    // The view still had nothing selected; the marks moved with their fields and now select the
    // new rows.
    selectMarked();
    updateButtons();
}

void CModifyLayerStructureDialog::OnGeometry()
{
    if (!m_structure) return;
    // The question is put when geometry is being switched off and the layer has a map to lose.
    // Switching it back on, or off for a new layer, needs no answer.
    if (m_structure->m_hasGeometry && layerHasGeometryFile() &&
        message(IDS_REMOVE_GEOMETRY, plat::MB_OKCANCEL | plat::MB_ICONQUESTION) != plat::IDOK)
        return;
    m_structure->m_hasGeometry = !m_structure->m_hasGeometry;
    CheckDlgButton(IDC_GEOMETRY, m_structure->m_hasGeometry ? plat::BST_CHECKED : plat::BST_UNCHECKED);
    // A projection can be chosen only while the structure has geometry.
    if (QWidget* w = GetDlgItem(IDC_PROJECTION)) w->setEnabled(m_structure->m_hasGeometry);
}

void CModifyLayerStructureDialog::OnChooseProjection()
{
    if (!m_structure) return;
    CGeoLayersArray layers;
    if (CGisMain* gis = CGisMain::GetGisMain())
        for (int i = 0; i < gis->GetLayersCount(); ++i)
            if (CGeoLayer* l = gis->GetLayer(i)) layers.Add(l);
    CChooseProjectionDialog chooser(GetDialog(), m_structure->m_projection, &layers);
    // The choice goes into a separate object first, so a cancelled chooser leaves the structure's
    // projection as it was.
    CGeoProjectionNamed chosen;
    if (chooser.GetProjection(&chosen) == plat::IDOK) m_structure->m_projection = chosen;
}

void CModifyLayerStructureDialog::OnReset()
{
    if (!m_structure) return;
    // Cancelled before the fields are replaced, because the edited row may no longer exist
    // afterwards and its value is to be dropped anyway.
    if (CModifyLayerStructure_ListCtrl* list = GetList()) list->CancelEdit();
    InitList();
    if (CModifyLayerStructure_ListCtrl* list = GetList()) {
        const bool suppress = m_suppress;
        m_suppress = true;
        list->clearSelection();
        m_suppress = suppress;
    }
    for (SField& f : m_structure->m_fields) f.m_selected = false;
    // The muted clearing did not run updateButtons, so the states for an empty selection are set
    // here.
    for (int id : {int(IDC_UP), int(IDC_DOWN), int(IDC_DELETE)})
        if (QWidget* w = GetDlgItem(id)) w->setEnabled(false);
}

bool CModifyLayerStructureDialog::CommitName(int row, const QString& text)
{
    if (!m_structure || row < 0 || row >= m_structure->GetFieldsCount()) return false;
    // An empty name is refused without a message; the editor simply stays open.
    if (text.isEmpty()) return false;
    for (QChar c : text)
        if (QStringView(kForbidden).contains(c)) {
            message(IDS_BAD_CHARACTER, plat::MB_OK | plat::MB_ICONWARNING);
            return false;
        }
    // Only the ASCII digits are tested, and only in first place: "2a" is refused, "a2" passes.
    if (text[0] >= u'0' && text[0] <= u'9') {
        message(IDS_LEADING_DIGIT, plat::MB_OK | plat::MB_ICONWARNING);
        return false;
    }
    CModifyLayerStructure_ListCtrl* list = GetList();
    // Compared with the names the list shows, or with the field where a cell has no item. The
    // edited row is skipped, so confirming a name unchanged or altering just its case is accepted.
    for (int i = 0; i < m_structure->GetFieldsCount(); ++i) {
        if (i == row) continue;
        const QString shown = list && list->item(i, COL_NAME) ? list->item(i, COL_NAME)->text()
                                                              : m_structure->m_fields[size_t(i)].m_field.m_name;
        if (shown.compare(text, Qt::CaseInsensitive) == 0) {
            message(IDS_DUPLICATE, plat::MB_OK | plat::MB_ICONWARNING);
            return false;
        }
    }
    m_structure->m_fields[size_t(row)].m_field.m_name = text;
    // Just this cell is rewritten, without a redraw. The itemChanged it raises is ignored, as it
    // is not in the read-only column.
    if (list && list->item(row, COL_NAME)) list->item(row, COL_NAME)->setText(text);
    return true;
}

void CModifyLayerStructureDialog::CommitDescription(int row, const QString& text)
{
    if (!m_structure || row < 0 || row >= m_structure->GetFieldsCount()) return;
    m_structure->m_fields[size_t(row)].m_field.m_description = text;
    if (CModifyLayerStructure_ListCtrl* list = GetList(); list && list->item(row, COL_DESCRIPTION))
        list->item(row, COL_DESCRIPTION)->setText(text);
}

bool CModifyLayerStructureDialog::CommitType(int row, int position)
{
    if (!m_structure || row < 0 || row >= m_structure->GetFieldsCount()) return false;
    // CommitEdit passes -1 when it found no drop-down.
    if (position < 0 || position > kRequiredTextPosition) return false;
    CAttrField& field = m_structure->m_fields[size_t(row)].m_field;
    long long size = 0;
    // Positions 5 and 7 are types 6 and 8, the fixed text and fixed binary kinds, which need a
    // size from the user.
    if (position == 5 || position == 7) {
        const bool text = position == 5;
        // The question proposes 10, or the present size when the field already has the same kind.
        // A fixed text of 40 bytes proposes 20 characters.
        QString answer = u"10"_s;
        if (text && field.m_type == ATTRTYPE_FIXSTRING) answer = QString::number(field.m_length / 2);
        else if (!text && field.m_type == ATTRTYPE_FIXBINARY) answer = QString::number(field.m_length);
        const QString prompt = CGRString(text ? IDS_TEXT_LENGTH : IDS_BINARY_SIZE);
        int result;
        if (m_askSize) {
            result = m_askSize(prompt, answer);
        } else {
            CInputBox box(GetDialog(), prompt, answer);
            result = int(box.DoModal());
            answer = box.GetText();
        }
        // The field has not been touched up to here, so a cancelled or bad size leaves type,
        // length and flags as they were.
        if (result != plat::IDOK) return false;
        // The limit for text is halved because the length is doubled below: 1073741823 characters
        // give 2147483646 bytes, still within 0x7FFFFFFF.
        if (!leadingInteger(answer, size) || size <= 0 || size > (text ? 0x7FFFFFFF / 2 : 0x7FFFFFFF)) {
            message(IDS_BAD_SIZE, plat::MB_OK | plat::MB_ICONWARNING);
            return false;
        }
    }
    // The extra kind is an ordinary ATTRTYPE_STRING told apart by flag bit 1. Any other choice
    // must clear that bit, or the list would go on showing the extra kind's name; the other flag
    // bits are kept.
    if (position == kRequiredTextPosition) {
        field.m_flags |= 1;
        field.m_type = ATTRTYPE_STRING;
        field.m_length = 0;
    } else {
        field.m_flags &= ~1u;
        field.m_type = uint32_t(position + 1);
        // An answer of 10 is stored as 20 for fixed text and as 10 for fixed binary. Other types
        // have length 0.
        field.m_length = position == 7 ? uint32_t(size) : position == 5 ? uint32_t(size * 2) : 0;
    }
    RebuildList();
    // Not muted, so a changed selection also updates the marks and the buttons.
    if (CModifyLayerStructure_ListCtrl* list = GetList()) list->selectRow(row);
    return true;
}

void CModifyLayerStructureDialog::OnOK()
{
    // A refused name keeps the dialog open with its editor.
    if (!m_structure || !commitOpenEdit()) return;
    m_lastWarning.clear();
    if (m_structure->m_layer) {
        const CAttrsDescription& old = m_structure->m_oldDescription;
        // Geometry counts as lost when the layer has a map and the structure no longer asks for
        // one.
        const bool geometry = layerHasGeometryFile() && !m_structure->m_hasGeometry;
        bool removed = false, lossy = false;
        // Goes through the old columns, not the new fields, since a deleted column shows up just
        // as one that no field continues. Added fields have source -1 and match none. The loop
        // ends early once both kinds of loss are found.
        for (int c = 0; c < old.GetFieldsCount() && !(removed && lossy); ++c) {
            const SField* first = nullptr;
            for (const SField& f : m_structure->m_fields)
                if (f.m_sourceColumn == c) {
                    first = &f;
                    break;
                }
            if (!first) {
                removed = true;
                continue;
            }
            const CAttrField& was = old.GetField(c);
            const CAttrField& now = first->m_field;
            // A changed type is judged by keepsValues. With the type unchanged, only a shorter
            // fixed size loses data: fixed text going from 40 bytes to 20 is lossy, from 20 to 40
            // is not.
            if (was.m_type != now.m_type ? !keepsValues(was.m_type, now.m_type)
                                         : ((now.m_type == ATTRTYPE_FIXSTRING || now.m_type == ATTRTYPE_FIXBINARY) &&
                                            now.m_length < was.m_length))
                lossy = true;
        }
        if (geometry) m_lastWarning << 2;
        if (removed) m_lastWarning << 3;
        if (lossy) m_lastWarning << 4;
        if (!m_lastWarning.isEmpty()) {
            const QStringList pieces = CGRString(IDS_WARNING).split(u'|');
            // Pieces are counted from 1, and one absent from the string gives an empty text. A
            // removed column together with a lossy change gives piece 1, then 3 and 4 on lines of
            // their own, then 5 after a blank line.
            auto piece = [&pieces](int i) { return i - 1 < pieces.size() ? pieces[i - 1] : QString(); };
            QString text = piece(1);
            for (int p : m_lastWarning) text += u'\n' + piece(p);
            text += u"\n\n"_s + piece(5);
            // Any answer but Yes leaves the dialog open with the edits intact, and m_lastWarning
            // still tells what was asked.
            if (message(IDS_WARNING, plat::MB_YESNO | plat::MB_ICONWARNING, text) != plat::IDYES) return;
        }
    }
    // The check boxes have the last word on the read-only flag; a row without such an item has its
    // flag cleared.
    if (CModifyLayerStructure_ListCtrl* list = GetList())
        for (int i = 0; i < m_structure->GetFieldsCount() && i < list->rowCount(); ++i) {
            uint32_t& flags = m_structure->m_fields[size_t(i)].m_field.m_flags;
            if (list->item(i, COL_READONLY) && list->item(i, COL_READONLY)->checkState() == Qt::Checked)
                flags |= ATTRFLAG_READONLY;
            else
                flags &= ~uint32_t(ATTRFLAG_READONLY);
        }
    m_accepted = true;
    EndDialog(plat::IDOK);
}
