// The attribute table's work on its data: cell editing with the editors, sorting, the
// clipboard, deleting, adding and excluding rows, attribute records, the settings dialog, the
// context menus and the window's command table.
#include "panels/AttrBrowser.h"

#include "core/GisMain.h"
#include "core/plugins/PluginInfo2.h"
#include "core/settings/GisSettings.h"
#include "core/ui/SettingsDialog.h"
#include "core/ui/pages/SettingsDialogPageGisHotkeys.h"
#include "core/undo/Undo.h"
#include "foundation/error/GisError.h"
#include "foundation/ui/KeyboardShortcuts.h"
#include "layers/LayerExpression.h"
#include "layers/LayerExpressionParseData.h"
#include "layers/Value.h"
#include "layers/VectorQueryLayer.h"
#include "model/index/VectorObjIndex.h"
#include "model/objects/VectorObject.h"
#include "panels/editors/AttrBrowserCellEditors.h"
#include "platform/ui/Menu.h"
#include "panels/update/UpdateFieldDlg.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/ResourceModule.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <cmath>
#include <cstdlib>
#include <new>

using namespace Qt::StringLiterals;

namespace {
// RunMenu posts this message with the chosen id in wParam, and HandleEditorMessage hands the low
// 16 bits of that id to OnCmdMsg.
constexpr UINT kWmCommand = 0x0111;
constexpr UINT kWmEngineUiCommand = 0x0400 + 105;

// "%d" placeholders filled in order.
QString FormatInts(QString text, std::initializer_list<long long> values)
{
    // "%d of %d" with {3, 5} becomes "3 of %d" and then "3 of 5". The search can restart at the
    // front because the digits put in never form a new placeholder. Surplus values are dropped,
    // and surplus placeholders stay in the text.
    for (long long v : values) {
        const qsizetype at = text.indexOf(u"%d"_s);
        if (at < 0) break;
        text.replace(at, 2, QString::number(v));
    }
    return text;
}

// Returns the id stored in the chosen action, or 0 when the menu is dismissed. RunMenu reads 0 as
// no choice, so 0 cannot serve as a command id.
int RunMenuDefault(QMenu& menu, QPoint at)
{
    QAction* chosen = menu.exec(at);
    return chosen ? chosen->data().toInt() : 0;
}

// The data pointer is untyped to fit the hook's signature and must point to a
// CSettingsDialog::CSettingsData whose m_pBrowserSettings is set.
int RunSettingsDefault(CAttrBrowser* browser, void* data)
{
    auto* d = static_cast<CSettingsDialog::CSettingsData*>(data);
    CSettingsDialog dialog(browser->GetSafeHwnd(), d);
    const intptr_t rc = dialog.DoModal();
    // The dialog may end up holding a settings object of its own. After OK its content is copied
    // back into the caller's object, because OnSettings reads the result from there; when both
    // pointers are the same there is nothing to copy.
    if (rc == plat::IDOK && dialog.GetSettingsData()->m_pBrowserSettings &&
        dialog.GetSettingsData()->m_pBrowserSettings != d->m_pBrowserSettings)
        *d->m_pBrowserSettings = *dialog.GetSettingsData()->m_pBrowserSettings;
    return int(rc);
}

// The integer reading of a text (leading blanks, a sign, digits); false without digits.
bool ReadInteger(const QString& text, long long& out)
{
    // A character outside Latin-1 turns into a question mark here, which stops the number reading
    // at that place.
    const QByteArray b = text.toLatin1();
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old error left in it
    // would make a good number look out of range.
    errno = 0;
    out = std::strtoll(b.constData(), &end, 10);
    // Text after the digits is ignored: "12.7" and "12abc" both read as 12. A text without digits
    // leaves end at the start and fails, and so does a value too large for 64 bits.
    return end != b.constData() && errno == 0;
}

bool ReadReal(const QString& text, double& out)
{
    const QByteArray b = text.toLatin1();
    char* end = nullptr;
    out = std::strtod(b.constData(), &end);
    // Overflow and the words strtod takes for infinity or not-a-number still count as read here;
    // ReformatPastedValue filters them with isfinite.
    return end != b.constData();
}

}  // namespace

// Replaceable hook that shows a menu and returns the chosen id. RunMenu treats a null hook like a
// dismissed menu.
int (*CAttrBrowser::sm_runContextMenu)(QMenu&, QPoint) = RunMenuDefault;
// Replaceable hook that runs the settings dialog. OnSettings applies the edited copy only when
// this returns IDOK, and a null hook leaves the settings as they are.
int (*CAttrBrowser::sm_runSettingsDialog)(CAttrBrowser*, void*) = RunSettingsDefault;

// Without a layer the cast gives null and the answer is false, so a caller that needs an ordinary
// layer has to test m_layer as well.
bool CAttrBrowser::IsQueryLayer() const { return dynamic_cast<CVectorQueryLayer*>(m_layer) != nullptr; }

// Tells the plugins about a change to the rows. In this code 9 goes out before a deletion, 5 after
// it and 6 after an insert. The undo object may be null and is passed along as it is, so the call
// has to come before PushUndo gives that object away.
void CAttrBrowser::NotifyPlugins(int code, CUndoInstance* undo)
{
    if (!m_gisMain) return;
    for (int i = 0; i < m_gisMain->PluginCount(); ++i)
        if (CPluginInfo2* p = m_gisMain->PluginGet(i)) p->OnObjectChanged(TYPE_ATTR_BROWSER, this, code, undo);
}

// Takes over the undo object: it goes to the undo list, or is deleted when there is no list. The
// caller must not touch the pointer afterwards. Null is accepted, so callers need not check what
// sCreateUndoInstance returned.
void CAttrBrowser::PushUndo(CUndoInstance* undo)
{
    if (!undo) return;
    if (m_gisMain && m_gisMain->GetUndo()) m_gisMain->GetUndo()->AddUndo(undo);
    else delete undo;
}

// ---- Sorting ---------------------------------------------------------------------------------

CGisError* CAttrBrowser::SortGeneral(int column, int direction)
{
    // Direction 0 removes the sort, while 1 and 2 sort by the column. A failure leaves the current
    // row list and sort marks untouched, because the new rows are collected in locals and
    // installed at the end.
    CAttrBrowserSettings* s = GetSettings();
    if (!s || column < 0 || size_t(column) >= s->m_fields.size())
        return CGisError::Error(7, u"CAttrBrowser::SortGeneral invalid column %d", column);
    if (direction < 0 || direction > 2)
        return CGisError::Error(7, u"CAttrBrowser::SortGeneral invalid sortDirection %d", direction);
    auto& f = *s->m_fields[size_t(column)];
    // Asking for the direction already in force does nothing, so this call does not bring the
    // order up to date after values have changed.
    if (f.sortDirection == direction) return nullptr;
    if (!m_layer) return nullptr;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The destructor gives the cursor back on each of the returns below, errors included.
    struct SRestore {
        ~SRestore() { QApplication::restoreOverrideCursor(); }
    } restore;
    if (direction == 0) {
        ClearSort();
        return nullptr;
    }
    CLayerExpression* expr = m_layer->GetLayerExpressionBase();
    std::unique_ptr<CLayerExpressionParseData> temporary;
    CLayerExpressionParseData* parsed = nullptr;
    int key = f.columnNumber;
    // The geometry column has no stored attribute to compare. It is sorted by the text of the
    // object type, which an expression evaluates for each row.
    if (f.columnType == ATTRTYPE_GEOOBJ) {
        CLayerExpressionParseData* data = nullptr;
        const int rc = expr ? expr->GetParseData(u"GetObjTypeStr(_obj)"_s, &data, nullptr) : 8;
        if (rc)
            return CGisError::Error(3, u"CAttrBrowser::SortGeneral, GetParseData return \"%s\"",
                                    CValue::TranslateErrorCode(rc));
        // The parse data made here belongs to this call, while that of an ordinary column belongs
        // to the field. The parsed pointer only borrows from one of the two, so both must live
        // until CreateSortArray has returned.
        temporary.reset(data);
        parsed = data;
        key = -1;
    } else {
        const int rc = CreateParseDataForColumn(f);
        if (rc)
            return CGisError::Error(3, u"CAttrBrowser::SortGeneral, CreateParseDataForColumn return \"%s\"",
                                    CValue::TranslateErrorCode(rc));
        key = f.columnNumber;
        // A column number of -1 marks a calculated column, which is sorted by its parsed
        // expression. Otherwise parsed stays null and the attribute number is the key.
        if (key == -1) parsed = f.parsedExpression.get();
    }
    std::vector<CVectorObjIndex*> rows;
    int count = 0, capacity = 0;
    CGisError* error = nullptr;
    try {
        // A query layer returns its sorted rows as integers, an ordinary layer as index entries.
        // QueryRowEntry turns the integers into the same entry type, so m_sortedRows has one form
        // for both.
        if (auto* q = dynamic_cast<CVectorQueryLayer*>(m_layer)) {
            int* out = nullptr;
            error = q->CreateSortArray(&out, &count, &capacity, kGrowthStep, direction == 2, key, expr, parsed);
            if (!error) {
                rows.reserve(size_t(capacity));
                for (int i = 0; i < count; ++i) rows.push_back(QueryRowEntry(out[i]));
                // The array comes from the layer but is owned here, and it is released once its
                // content has been copied.
                delete[] out;
            }
        } else {
            CVectorObjIndex** out = nullptr;
            error = m_layer->CreateSortArray(&out, &count, &capacity, kGrowthStep, direction == 2, key, expr, parsed);
            if (!error) {
                rows.reserve(size_t(capacity));
                rows.assign(out, out + count);
                delete[] out;
            }
        }
    } catch (const std::bad_alloc&) {
        // Running out of memory is turned into an error object so that it takes the same exit as a
        // failed sort.
        error = CGisError::OutOfMemory();
    }
    // The field's parse data is dropped after success and failure alike, and not earlier, since
    // the sort was still reading it through the parsed pointer.
    f.parsedExpression.reset();
    if (error) return error;
    // One column at a time carries a sort mark. The marks are cleared here, and the new one is set
    // further down, once the list is in place.
    for (auto& g : s->m_fields) g->sortDirection = 0;
    m_sortedRows = std::make_unique<std::vector<CVectorObjIndex*>>(std::move(rows));
    m_sortedCapacity = size_t(capacity);
    m_rowCount = int(m_sortedRows->size());
    // The old top row names a position of the other kind: the new list starts at its top.
    m_topRow = -1;
    m_topOrdinal = 0;
    // With m_topRow at -1 this picks a valid top row from the new list, which has to happen before
    // scrolling and drawing use it.
    EnsureTopRow();
    f.sortDirection = direction;
    ScrollRows(SCROLL_TOP, 0, false);
    DrawTable();
    UpdateWindowFromTarget();
    return nullptr;
}

// Returns to the layer's own row order. Without a sorted list it returns at once and does not even
// reset the sort marks, so a caller that needs the marks cleared in that case does it itself, as
// OnSettings does.
void CAttrBrowser::ClearSort()
{
    if (!m_sortedRows) return;
    if (CAttrBrowserSettings* s = GetSettings())
        for (auto& g : s->m_fields) g->sortDirection = 0;
    // The list has to go before the rows are counted and the iterator is made below, because the
    // new top row must be a position in the unsorted order.
    m_sortedRows.reset();
    m_sortedCapacity = 0;
    // Query layers and ordinary layers count their rows by different calls. Both give 0 rows when
    // there is no layer.
    m_rowCount = m_layer ? (IsQueryLayer() ? m_layer->GetObjectsCountPrecise() : m_layer->GetNonDeletedObjectCount()) : 0;
    CBrowserIterator c(this);
    m_topRow = c.GetPosition();
    m_topOrdinal = 0;
    if (m_widget) {
        // setValue makes the scroll bar emit its change signal. The flag is up meanwhile, so that
        // this can be told apart from a scroll by the user.
        m_widget->m_syncing = true;
        m_widget->m_vbar->setValue(0);
        m_widget->m_syncing = false;
    }
    // These hold positions from the sorted list, which mean nothing in the other order.
    m_hoveredRow = m_anchorRow = -1;
    RecalcColumnPositions();
    DrawTable();
    UpdateWindowFromTarget();
}

// ---- Cell editing ----------------------------------------------------------------------------

void CAttrBrowser::DestroyEditors()
{
    // Closes the text, date and popup editors without writing their values. The edited row and the
    // mode are left alone, so the caller resets them, as EndEdit does when it closes everything.
    if (m_textEditor) {
        m_textEditor->DestroyWindow();
        m_textEditor = nullptr;
    }
    if (m_dateEditor) {
        // Delivery is switched off before hiding, because a control that loses the focus on the
        // way out could otherwise still send its value.
        m_dateEditor->m_deliver = nullptr;
        m_dateEditor->hide();
        // Deletion is put off to the event loop, since this code may be running inside a handler
        // of the control itself.
        m_dateEditor->deleteLater();
        m_dateEditor = nullptr;
    }
    if (m_datePopup) {
        m_datePopup->Dismiss();
        m_datePopup->deleteLater();
        m_datePopup = nullptr;
    }
    // The keyboard goes back to the table, but not while the table is hidden.
    if (m_widget && m_widget->isVisible()) m_widget->setFocus();
}

// Computes the pixel rectangle of a cell's text area. The caller must have checked that settings
// exist and that the column is in range, because nothing is checked here.
QRect CAttrBrowser::EditorRect(int ordinal, int column) const
{
    CAttrBrowserSettings* s = GetSettings();
    const auto& f = *s->m_fields[size_t(column)];
    const double z = Zoom();
    // m_rightEdges is already zoomed but not scrolled. At zoom 1, with a right edge of 100, a
    // width of 30 and a scroll of 20, the cell starts at 50. A left field of 2 and a right field
    // of 3 then place the editor from 52 to 77.
    const double cellLeft = m_rightEdges[size_t(column)] - f.width * z - m_horScroll;
    const double left = cellLeft + f.leftField * z;
    // Rows are placed relative to the top row. With top ordinal 10, ordinal 12, row height 5,
    // header height 7, offset 1 and upper field 0.5, the top at zoom 1 is 2 * 5 + 1 + 7 + 0.5 =
    // 18.5.
    const double top = ((ordinal - m_topOrdinal) * s->m_rowHeight + s->m_offsetFromHeader + s->m_headerHeight) * z +
                       s->m_cellUpField * z;
    const double right = left + (f.width - f.rightField - f.leftField) * z;
    const double bottom = top + (s->m_rowHeight - s->m_cellUpField - s->m_cellDownField) * z;
    // A QRect built from two points includes both corners, hence the 1 taken from the right and
    // bottom edges.
    return QRect(QPoint(ToPixels(left), ToPixels(top)), QPoint(ToPixels(right) - 1, ToPixels(bottom) - 1));
}

// Moves the open in-cell editor to where its row is now. False means that the edited row is no
// longer among the visible rows or the column is gone, and the caller has to deal with the editor.
bool CAttrBrowser::PlaceEditors()
{
    CAttrBrowserSettings* s = GetSettings();
    if (!s || m_editedColumn < 0 || size_t(m_editedColumn) >= s->m_fields.size()) return false;
    if (!m_textEditor && !m_dateEditor) return true;  // a popup or the modal editor: nothing to move
    // The row is looked up by its position value instead of a remembered ordinal, because
    // scrolling and refreshing change where it stands on the screen.
    CBrowserIterator c(this, m_topRow);
    for (int v = 0; v < m_visibleRows && !c.IsEnd(); ++v, c.Next())
        if (c.GetPosition() == m_editedRow) {
            const QRect r = EditorRect(m_topOrdinal + v, m_editedColumn);
            if (m_textEditor) m_textEditor->setGeometry(r);
            if (m_dateEditor) m_dateEditor->setGeometry(r);
            return true;
        }
    return false;
}

void CAttrBrowser::OpenCellEditor(const SHit& hit)
{
    CAttrBrowserSettings* s = GetSettings();
    if (!s || !m_layer || hit.row == -1 || hit.column < 0 || size_t(hit.column) >= s->m_fields.size()) return;
    auto& f = *s->m_fields[size_t(hit.column)];
    // The value of a calculated cell can be read only while its expression is parsed. The parse
    // data is dropped again right after the text has been fetched.
    if (hit.code == HIT_READONLY_CELL && f.columnNumber == -1) CreateParseDataForColumn(f);
    CBrowserIterator c(this, hit.row);
    // The iterator may settle on another row when the wanted one has gone. Without this test the
    // editor would open on a different record.
    if (c.GetPosition() != hit.row) return;
    bool isNull = true;
    QString text;
    CGisError* e = c.GetValueString(hit.column, isNull, text, nullptr, -1);
    f.parsedExpression.reset();
    // An unreadable value or a text above the limit opens no in-cell editor, and nothing has been
    // changed up to this point.
    if (e || text.size() > kMaxCellText) return;
    if (m_cellButton) m_cellButton->hide();
    const double z = Zoom();
    const double ctl = s->m_cellControlSize * z;
    double cellLeft = m_rightEdges[size_t(hit.column)] - f.width * z - m_horScroll;
    // A cell cut off on the left is scrolled into view first. With a control size of 5 and a cell
    // starting at -3, the scroll position is lowered by 8, which puts the cell at 5. This comes
    // before EditorRect, which reads the scroll position.
    if (cellLeft < ctl) {
        HorizontalScroll(m_horScroll - (ctl - cellLeft));
        cellLeft = m_rightEdges[size_t(hit.column)] - f.width * z - m_horScroll;
    }
    const QRect rect = EditorRect(hit.ordinal, hit.column);
    const bool readOnly = hit.code == HIT_READONLY_CELL;
    QWidget* editor = nullptr;
    try {
        // A read-only date is shown in the text control too, so its text can be selected and
        // copied. The date control is used for dates that may be changed.
        if (readOnly || f.columnType != ATTRTYPE_DATETIME) {
            m_textEditor = new CAttrBrowserEditTextControl(this, m_widget, rect, f.columnType, s, f.align, readOnly);
            m_textEditor->setText(text);
            // Filling in the text must not count as a change by the user, because CommitTextEditor
            // writes nothing unless the control is marked as modified.
            m_textEditor->setModified(false);
            m_textEditor->selectAll();
            editor = m_textEditor;
        } else {
            char* data = nullptr;
            int size = 0;
            bool binNull = true;
            c.GetValueBin(hit.column, binNull, &data, &size);
            // A null or too short value leaves the time at zero, and that is what the control
            // starts with.
            FILETIME ft{};
            if (data && size >= 8) std::memcpy(&ft, data, 8);
            m_dateEditor = new CAttrBrowserDateEdit(m_widget);
            m_dateEditor->setGeometry(rect);
            m_dateEditor->setFrame(false);
            m_dateEditor->setAlignment(f.align == 1 ? Qt::AlignHCenter : f.align == 2 ? Qt::AlignRight : Qt::AlignLeft);
            m_dateEditor->SetFormat(f.format.DateFormat, &ft, s->m_backgroundColor & 0xFFFFFF);
            // The guarded pointer turns null when the window is destroyed, so a late delivery
            // finds no target and is dropped.
            QPointer<QWidget> target = GetSafeHwnd();
            m_dateEditor->m_deliver = [target](bool cancel, const FILETIME& v) {
                if (!target) return;
                // The value is posted instead of applied directly, because ApplyDateValue disposes
                // of the very control that is calling. The 64-bit time travels as its high half in
                // wParam and its low half in lParam, and HandleEditorMessage puts them together
                // again.
                if (cancel) plat::PostMessage(target, kWmDateCancel, 0, 0);
                else plat::PostMessage(target, kWmDateValue, WPARAM(v.dwHighDateTime), LPARAM(v.dwLowDateTime));
            };
            m_dateEditor->show();
            editor = m_dateEditor;
        }
    } catch (const std::bad_alloc&) {
        plat::MessageBox(m_widget, plat::LoadResString(11341), QString(), plat::MB_ICONERROR);
        return;
    }
    // The editing state is set only after the control exists, so running out of memory above does
    // not leave the table in edit mode.
    m_editedRow = c.GetPosition();
    m_editedColumn = hit.column;
    // The font size is in points of 1/72 inch: 10 points at zoom 1 and 96 dpi give 13.33, cut to
    // 13 pixels.
    const int height = int(s->m_tableFont.size * z * Dpi() / 72);
    const QString face = s->m_tableFont.faceName.left(32);
    // The font is kept between edits and built again only when the zoom, the resolution or the
    // table font changes its height or face.
    if (m_editorFont.pixelSize() != height || m_editorFont.family() != face) {
        m_editorFont = QFont(face);
        m_editorFont.setPixelSize(std::max(1, height));
    }
    editor->setFont(m_editorFont);
    editor->setFocus();
    // Mode 3 means that an editor has the keyboard. The clipboard commands then go to the editor,
    // and deleting rows is blocked.
    m_mode = 3;
    m_hoveredRow = -1;
    // The last known mouse place is handled once more, since the cell under it has to be judged
    // anew after the mode change.
    OnMouseMove(QPoint(ToPixels(m_lastX), ToPixels(m_lastY)), false);
}

// Ends editing in one of two ways. With closeAll the editors go and nothing is written. Otherwise
// the hit says where the user went, and values still open are written.
void CAttrBrowser::EndEdit(int hitCode, int hitColumn, int64_t hitRow, bool closeAll)
{
    if (closeAll) {
        DestroyEditors();
        // The modal text dialog runs its own loop and cannot be destroyed from here, so it is told
        // not to save instead.
        if (m_stringEditor) m_stringEditor->DisableSaving();
        m_editedRow = -1;
        m_mode = 0;
        return;
    }
    // A hit on the cell being edited keeps its editor open, while one anywhere else commits it.
    if (m_mode == 3 && (hitCode != HIT_CELL || hitRow != m_editedRow || hitColumn != m_editedColumn)) {
        if (m_textEditor) CommitTextEditor();
        if (m_dateEditor) {
            const FILETIME v = m_dateEditor->GetFileTime();
            ApplyDateValue(v.dwHighDateTime, v.dwLowDateTime);
        }
    }
    // An open date popup is committed whatever was hit, including its own cell.
    if (m_datePopup) {
        const FILETIME v = m_datePopup->GetDateControl()->GetFileTime();
        ApplyDateValue(v.dwHighDateTime, v.dwLowDateTime);
    }
}

// Writes the text if the user changed it, then closes the editor. A refused text leaves the editor
// open with the focus in it, so callers cannot count on m_textEditor being null afterwards.
void CAttrBrowser::CommitTextEditor()
{
    if (m_textEditor && m_textEditor->isModified() && !m_textEditor->isReadOnly()) {
        CBrowserIterator c(this, m_editedRow);
        // The row disappeared while it was being edited, so the text is dropped instead of going
        // into another record.
        if (c.GetPosition() != m_editedRow) {
            CloseEditors();
            return;
        }
        const QString text = m_textEditor->text();
        bool flag = false, valid = false;
        // This call asks whether the text suits the column, and the one further down, without the
        // valid pointer, writes it. ClipboardPasteColumn works with the same two steps.
        CGisError* e = c.UpdateValueString(m_editedColumn, flag, text, &valid);
        if (e || !valid) {
            QApplication::beep();
            m_textEditor->setFocus();
            return;
        }
        c.UpdateValueString(m_editedColumn, flag, text, nullptr);
    }
    m_editedRow = -1;
    DrawTable();
    UpdateWindowFromTarget();
    CloseEditors();
}

// Shared end for the date control, the popup and a cancel. It writes the value, closes both
// controls and leaves edit mode. With m_editedRow at -1 it skips the write, which is how
// HandleEditorMessage cancels.
void CAttrBrowser::ApplyDateValue(DWORD high, DWORD low)
{
    if (m_editedRow != -1 && m_editedColumn >= 0) {
        CBrowserIterator c(this, m_editedRow);
        if (c.GetPosition() == m_editedRow) {
            // The structure holds its low half first, the reverse of this method's parameter
            // order.
            const FILETIME ft{low, high};
            bool flag = false;
            if (c.UpdateValueBin(m_editedColumn, flag, reinterpret_cast<const char*>(&ft)))
                plat::MessageBox(m_widget, plat::LoadResString(11342), QString(), plat::MB_ICONERROR);
        }
        DrawTable();
    }
    if (m_dateEditor) {
        m_dateEditor->m_deliver = nullptr;
        m_dateEditor->hide();
        m_dateEditor->deleteLater();
        m_dateEditor = nullptr;
    }
    if (m_datePopup) {
        m_datePopup->Dismiss();
        m_datePopup->deleteLater();
        m_datePopup = nullptr;
    }
    // A text editor still open keeps its row and mode, because they now belong to that editor.
    if (!m_textEditor) {
        m_editedRow = -1;
        m_mode = 0;
    }
    if (m_widget && m_widget->isVisible()) m_widget->setFocus();
    UpdateWindowFromTarget();
}

// Shows the small button at the right end of the cell under the mouse: an arrow for dates, dots
// for text. For other types, read-only cells and modes besides 0 and 3 the button is hidden.
void CAttrBrowser::UpdateCellButtons(const SHit& hit)
{
    CAttrBrowserSettings* s = GetSettings();
    if (!m_cellButton || !s) return;
    int kind = 0;  // 1 date, 2 text
    if ((m_mode == 0 || m_mode == 3) && hit.code == HIT_CELL && hit.column >= 0) {
        const int type = s->m_fields[size_t(hit.column)]->columnType;
        if (type == ATTRTYPE_DATETIME) kind = 1;
        else if (type == ATTRTYPE_STRING || type == ATTRTYPE_FIXSTRING) kind = 2;
    }
    if (!kind) {
        m_cellButton->hide();
        m_buttonColumn = -1;
        return;
    }
    const double z = Zoom();
    const auto& f = *s->m_fields[size_t(hit.column)];
    const int right = ToPixels(m_rightEdges[size_t(hit.column)] - m_horScroll);
    const int textRight = ToPixels(m_rightEdges[size_t(hit.column)] - m_horScroll - f.rightField * z);
    // The button fills the right field but is at least 20 pixels wide. With the cell's right edge
    // at 200, text ending at 190 gives a left edge of 180, and text ending at 170 gives 170.
    const int left = std::min(right - 20, textRight);
    const double rowTop = (s->m_offsetFromHeader + s->m_headerHeight) * z + (hit.ordinal - m_topOrdinal) * s->m_rowHeight * z;
    const QRect r(QPoint(left, ToPixels(rowTop + s->m_cellUpField * z)),
                  QPoint(right - 1, ToPixels(rowTop + (s->m_rowHeight - s->m_cellDownField) * z) - 1));
    // The button must not cover an open editor, so it gives way wherever the two would overlap.
    for (QWidget* ed : {static_cast<QWidget*>(m_textEditor), static_cast<QWidget*>(m_dateEditor)})
        if (ed && ed->geometry().intersects(r)) {
            m_cellButton->hide();
            m_buttonColumn = -1;
            return;
        }
    // OnCellButton works on the cell remembered here, not on the one under the mouse at the time
    // of the click.
    m_buttonColumn = hit.column;
    m_buttonRow = hit.row;
    if (auto* b = qobject_cast<QToolButton*>(m_cellButton.data())) b->setText(kind == 1 ? u"▼"_s : u"…"_s);
    m_cellButton->setGeometry(r);
    m_cellButton->show();
    m_cellButton->raise();
}

void CAttrBrowser::OnCellButton()
{
    // Values still open are written first, because m_editedRow and m_editedColumn are about to be
    // pointed at the button's cell and a later commit would hit the wrong one.
    if (m_textEditor) CommitTextEditor();
    if (m_dateEditor) {
        const FILETIME v = m_dateEditor->GetFileTime();
        ApplyDateValue(v.dwHighDateTime, v.dwLowDateTime);
    }
    if (m_datePopup) {
        const FILETIME v = m_datePopup->GetDateControl()->GetFileTime();
        ApplyDateValue(v.dwHighDateTime, v.dwLowDateTime);
    }
    CAttrBrowserSettings* s = GetSettings();
    if (!s || !m_layer || m_buttonColumn < 0 || size_t(m_buttonColumn) >= s->m_fields.size()) return;
    // Kept in a local, because mouse handling can move m_buttonColumn to another cell while the
    // dialog below is open.
    const int column = m_buttonColumn;
    CBrowserIterator c(this, m_buttonRow);
    // The row may have gone since the button was shown, and a lookup that ends on another row must
    // not be edited.
    if (c.GetPosition() != m_buttonRow || m_buttonRow == -1) return;
    m_mode = 3;
    if (m_cellButton) m_cellButton->hide();
    auto& f = *s->m_fields[size_t(column)];
    if (f.columnType == ATTRTYPE_DATETIME) {
        if (m_datePopup) return;
        char* data = nullptr;
        int size = 0;
        bool isNull = true;
        c.GetValueBin(column, isNull, &data, &size);
        FILETIME ft{};
        if (data && size >= 8) std::memcpy(&ft, data, 8);
        // Set before the popup exists, because ApplyDateValue takes the target cell from these two
        // fields when the popup delivers.
        m_editedRow = m_buttonRow;
        m_editedColumn = column;
        try {
            QPointer<QWidget> target = GetSafeHwnd();
            m_datePopup = new CAttrBrowserEditDate(m_widget, ft.dwLowDateTime, ft.dwHighDateTime,
                                                   [this, target](bool cancel, const FILETIME& v) {
                                                       // The popup reports through this window's message
                                                       // handling, which ends in ApplyDateValue. The target
                                                       // test comes first because the captured this is
                                                       // valid only while the window lives.
                                                       if (!target) return;
                                                       if (cancel) SendMessage(kWmDateCancel, 0, 0);
                                                       else SendMessage(kWmDateValue, WPARAM(v.dwHighDateTime),
                                                                        LPARAM(v.dwLowDateTime));
                                                   });
        } catch (const std::bad_alloc&) {
            m_mode = 0;
            m_editedRow = -1;
            plat::MessageBox(m_widget, plat::LoadResString(11341), QString(), plat::MB_ICONERROR);
            return;
        }
        // The button is hidden by now but keeps its geometry, so the popup can still be placed
        // below it.
        const QRect b = m_cellButton ? m_cellButton->geometry() : QRect();
        QPoint at(b.left(), b.bottom() + 1);
        const QSize client = m_widget ? m_widget->ClientSize() : QSize();
        const QSize size2 = m_datePopup->size();
        // A popup that would stick out is pushed back inside. At x 180 with a width of 60 in a
        // client area 200 wide, it overshoots by 40 and moves to 140. The next line does the same
        // for the height.
        if (at.x() + size2.width() > client.width()) at.rx() -= at.x() + size2.width() - client.width();
        if (at.y() + size2.height() > client.height()) at.ry() -= at.y() + size2.height() - client.height();
        m_datePopup->move(m_widget ? m_widget->mapToGlobal(at) : at);
        m_datePopup->show();
        m_datePopup->GetDateControl()->setFocus();
        return;
    }
    // Text is edited in a modal dialog rather than in the cell, so the table leaves edit mode
    // again.
    m_mode = 0;
    // The length limit is half the column size: a size of 40 allows 20 characters. Calculated
    // columns and strings of free length get -1, which stands for no limit.
    const int maxLength = f.columnType == ATTRTYPE_FIXSTRING && f.columnNumber >= 0
                              ? m_layer->GetAttrColumnSize(f.columnNumber) / 2
                              : -1;
    bool isNull = true;
    QString text;
    if (c.GetValueString(column, isNull, text, nullptr, -1)) return;
    m_editedRow = c.GetPosition();
    CAttrBrowserEditString dialog(m_widget, &text, maxLength);
    // The member points to an object on this stack frame, so it must be cleared before the method
    // returns, whatever the dialog's result.
    m_stringEditor = &dialog;
    const intptr_t rc = dialog.DoModal();
    // A refresh that lost the row forgets the dialog: its text is not written.
    const bool forgotten = m_stringEditor != &dialog;
    m_stringEditor = nullptr;
    if (rc == plat::IDOK && !forgotten) {
        // The dialog ran its own message loop and the table may have changed meanwhile, so the row
        // is looked up again before writing.
        CBrowserIterator w(this, m_editedRow);
        bool flag = false;
        if (w.GetPosition() == m_editedRow) w.UpdateValueString(column, flag, text, nullptr);
        DrawTable();
        UpdateWindowFromTarget();
    }
    m_editedRow = -1;
}

// ---- Clipboard -------------------------------------------------------------------------------

int CAttrBrowser::ClipboardCopy(int column)
{
    // Copies the selected rows as tab-separated text, with column -1 for the full width or an
    // index for one column, and returns the number of rows. While an editor is open its own text
    // is copied and the result is 0. Failures are thrown, so callers must catch CGisError.
    if (m_mode == 3) {
        if (m_textEditor) m_textEditor->copy();
        if (m_dateEditor) m_dateEditor->Copy();
        return 0;
    }
    const QString errorText = plat::LoadResString(11333);
    QClipboard* cb = QApplication::clipboard();
    if (!cb) throw CGisError::Error(2, errorText);
    cb->clear();
    CAttrBrowserSettings* s = GetSettings();
    if (!m_layer) return 0;
    // Full rows of an ordinary layer are also copied as map objects. They go to the clipboard
    // first, and the text is added to them at the end.
    if (column == -1 && !IsQueryLayer() && m_gisMain) {
        m_layer->m_lastOpId = m_gisMain->GetInternalUID();
        std::vector<CVectorGeoLayer*> layers{m_layer};
        m_gisMain->ClipboardCopyObjects(&layers);
    }
    m_layer->UpdateSelectedObjectsList(false);
    if (!s || m_layer->GetSelectedObjectsCount() == 0) return 0;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The parse data of the columns and the wait cursor are released on the way out, also when one
    // of the errors below is thrown.
    struct SRestore {
        CAttrBrowser* b;
        ~SRestore()
        {
            b->FreeParseData();
            QApplication::restoreOverrideCursor();
        }
    } restore{this};
    // Expressions are parsed once up front, so reading the rows does not have to parse them for
    // each cell.
    for (size_t i = 0; i < s->m_fields.size(); ++i)
        if (const int rc = CreateParseDataForColumn(*s->m_fields[i]))
            throw CGisError::Error(3, u"CAttrBrowser::ClipboardCopyColumn, error in column %d - \"%s\"", int(i),
                                   CValue::TranslateErrorCode(rc));
    QString text;
    int rows = 0;
    for (CBrowserIterator c(this); !c.IsEnd(); c.Next()) {
        if (!c.IsSelected()) continue;
        for (size_t i = 0; i < s->m_fields.size(); ++i) {
            if (column != -1 && int(i) != column) continue;
            if (column == -1 && i > 0) text += u'\t';
            bool isNull = true;
            QString value;
            c.GetValueString(int(i), isNull, value, &s->m_fields[i]->format, -1);
            // A tab or line break inside a value would be taken for a cell or row border on
            // pasting. A tab becomes four blanks, and the line breaks become one blank each.
            value.replace(u'\t', u"    "_s);
            value.replace(u'\r', u' ');
            value.replace(u'\n', u' ');
            text += value;
        }
        text += u"\r\n"_s;
        ++rows;
    }
    // Setting new clipboard data replaces everything there. The other formats, among them the
    // objects copied above, are therefore carried over into the new data before the text is set.
    auto* mime = new QMimeData;
    if (const QMimeData* old = cb->mimeData())
        for (const QString& f : old->formats())
            if (f != u"text/plain"_s) mime->setData(f, old->data(f));
    mime->setText(text);
    // The clipboard takes ownership of the data object, so it is not deleted here.
    cb->setMimeData(mime);
    return rows;
}

// Takes the first cell of each pasted row: "a\tb\r\nc\r\n" gives "a" and "c". Empty lines in the
// middle are kept, because each line stands for one selected row and dropping one would shift the
// rest.
QStringList CAttrBrowser::SplitPasteLines(QString text)
{
    text.remove(u'\r');
    QStringList lines = text.split(u'\n');
    // The part after the last line feed is a line only when it holds something.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    for (QString& l : lines) {
        const qsizetype tab = l.indexOf(u'\t');
        if (tab >= 0) l.truncate(tab);
    }
    return lines;
}

// Second attempt at a value the column refused. Blanks and no-break spaces go and a comma becomes
// a point, so "1 234,5" gives 1234.5 for a double and 1234 for an integer, which stops at the
// point. An empty result means the text could not be converted: 3000000000 does so for a 32-bit
// column.
QString CAttrBrowser::ReformatPastedValue(QString line, int type)
{
    line.remove(u' ');
    line.remove(QChar(0x00A0));
    line.replace(u',', u'.');
    long long n = 0;
    double d = 0;
    switch (type) {
    case ATTRTYPE_INT64: return ReadInteger(line, n) ? QString::number(n) : QString();
    // A reading outside int32 does not convert.
    case ATTRTYPE_INT: return ReadInteger(line, n) && n >= INT32_MIN && n <= INT32_MAX ? QString::number(n) : QString();
    // Every digit the double holds is kept.
    case ATTRTYPE_DOUBLE: return ReadReal(line, d) && std::isfinite(d) ? QString::asprintf("%.17g", d) : QString();
    default: return line;
    }
}

// Writes the clipboard lines into the selected rows of one column, top to bottom in the order
// shown, as a single undo step.
void CAttrBrowser::ClipboardPasteColumn(int column)
{
    CAttrBrowserSettings* s = GetSettings();
    if (!s || !m_layer || column < 0 || size_t(column) >= s->m_fields.size()) return;
    const auto& f = *s->m_fields[size_t(column)];
    QClipboard* cb = QApplication::clipboard();
    if (!cb) {
        CGisError::Error(2, plat::LoadResString(11333));
        return;
    }
    const QMimeData* mime = cb->mimeData();
    if (!mime || !mime->hasText()) return;
    QString text = mime->text();
    int selected = 0;
    for (CBrowserIterator c(this); !c.IsEnd(); c.Next())
        if (c.IsSelected()) ++selected;
    const QStringList lines = SplitPasteLines(text);
    // When the counts differ the user decides. After a yes the shorter side sets the end: spare
    // lines are ignored, and spare rows keep their values.
    if (lines.size() != selected) {
        const QString q = FormatInts(plat::LoadResString(11332), {lines.size(), selected});
        if (plat::MessageBox(m_widget, q, QString(), plat::MB_YESNO | plat::MB_ICONQUESTION) != plat::IDYES) return;
    }
    // A calculated column has no stored attribute to write to.
    if (f.columnNumber < 0) return;
    const int attr = f.columnNumber;
    const int type = f.columnType;
    CUndoInstance* undo = CUndoInstance::sCreateUndoInstance(plat::LoadResString(11344), false);
    // Two iterators work together: the browser's gives the displayed order, and this one, from the
    // layer, is moved to each record for the write.
    std::unique_ptr<CVectorGeoLayer::CIterator> w(m_layer->CreateIterator());
    bool warned = false;
    try {
        if (!w) throw CGisError::Error(2, u"CAttrBrowser::ClipboardPasteColumn, iterator error");
        int i = 0;
        for (CBrowserIterator c(this); !c.IsEnd() && i < lines.size(); c.Next()) {
            if (!c.IsSelected()) continue;
            // The line is used up even when its value turns out to be unusable, so the lines after
            // it still meet their own rows.
            const QString& raw = lines[i++];
            const int64_t key = KeyOfPosition(c.GetPosition());
            w->MoveTo(key, false);
            // The move may end on a different record. Writing there would change the wrong row, so
            // the paste stops instead.
            if (!w->IsValid() || w->GetId() != key)
                throw CGisError::Error(2, u"CAttrBrowser::ClipboardPasteColumn, iterator error");
            // The value is first tried without an undo object, as pasted and, if refused,
            // reformatted. The form that passed is then written with undo.
            bool ok = false;
            if (CGisError* e = m_layer->UpdateAttrValueAsString(w.get(), attr, raw, this, &ok, nullptr, nullptr)) throw e;
            QString line = raw;
            if (!ok) {
                line = ReformatPastedValue(raw, type);
                if (!line.isEmpty())
                    if (CGisError* e = m_layer->UpdateAttrValueAsString(w.get(), attr, line, this, &ok, nullptr, nullptr))
                        throw e;
                if (line.isEmpty() || !ok) {
                    // The row keeps its old value and the paste goes on. The user gets one message
                    // after the loop instead of one for each row.
                    warned = true;
                    continue;
                }
            }
            if (CGisError* e = m_layer->UpdateAttrValueAsString(w.get(), attr, line, this, nullptr, undo, nullptr)) throw e;
        }
        DrawTable();
        UpdateWindowFromTarget();
        if (warned) plat::MessageBox(m_widget, plat::LoadResString(11345), QString(), plat::MB_OK);
    } catch (CGisError*) {
        // Reported where it was made.
    } catch (const std::bad_alloc&) {
        CGisError::OutOfMemory();
    }
    // This stands outside the try block, so that rows written before an error can still be undone.
    PushUndo(undo);
}

// ---- Rows ------------------------------------------------------------------------------------

void CAttrBrowser::OnDeleteKey()
{
    // While a cell is being edited the Delete key belongs to the editor, so rows are deleted in
    // mode 0 only.
    if (!m_layer || m_layer->m_readOnly || m_mode != 0) return;
    CUndoInstance* undo = CUndoInstance::sCreateUndoInstance(plat::LoadResString(11396), false);
    // Plugins are told before the rows go and again afterwards, with the same undo object, which
    // is handed to the undo list last.
    NotifyPlugins(9, undo);
    m_layer->DeleteSelectedRecords(this, undo, nullptr);
    RefreshAfterChange();
    NotifyPlugins(5, undo);
    PushUndo(undo);
}

void CAttrBrowser::OnNewRecord()
{
    if (!m_layer || m_layer->m_readOnly || IsQueryLayer() || m_layer->m_attrDescription.GetFieldsCount() == 0) {
        plat::MessageBox(m_widget, plat::LoadResString(11394), QString(), plat::MB_ICONERROR);
        return;
    }
    CVectorObjIndex* entry = nullptr;
    // A non-zero result means the insert failed. Nothing has been created for undo yet, so leaving
    // here needs no cleanup.
    if (m_layer->InsertGeoObject(nullptr, true, this, &entry, -1) || !entry) return;
    CUndoInstance* undo = CUndoInstance::sCreateUndoInstance(plat::LoadResString(11397), false);
    // The creation is recorded together with the object's state after it. Both calls need an undo
    // object and an entry whose object is loaded.
    if (undo && entry->m_object) {
        undo->AddEntireObjectAfterCreate(entry->m_object, 2, m_layer, nullptr);
        undo->SetEnitreObjectAfter(entry->m_object);
    }
    NotifyPlugins(6, undo);
    PushUndo(undo);
    RefreshAfterChange();
    // The layout is brought up to date with the changed row count before the jump to the bottom.
    ScrollRows(SCROLL_LAYOUT, 0, false);
    ScrollRows(SCROLL_BOTTOM, 0, true);
}

void CAttrBrowser::OnExludeRecordsCommand()
{
    auto* q = dynamic_cast<CVectorQueryLayer*>(m_layer);
    if (!q || q->m_readOnly) {
        CGisError::Error(3, u"CAttrBrowser::OnExludeRecordsCommand, can't exlude records");
        return;
    }
    // The sorted list would still hold the rows about to be excluded, so the sort is given up
    // first. One marked column is enough, as ClearSort resets them all.
    if (CAttrBrowserSettings* s = GetSettings())
        for (auto& f : s->m_fields)
            if (f->sortDirection) {
                ClearSort();
                break;
            }
    CUndoInstance* undo = CUndoInstance::sCreateUndoInstance(plat::LoadResString(11398), false);
    q->ExludeSelectedRecords(this, undo);
    PushUndo(undo);
    DrawTable();
    UpdateWindowFromTarget();
}

void CAttrBrowser::OnRemakeQuery()
{
    auto* q = dynamic_cast<CVectorQueryLayer*>(m_layer);
    if (!q || q->m_sqlText.isEmpty()) return;
    if (q->RemakeQueryLayer()) {
        // The child frame goes once the command has returned.
        QPointer<QWidget> self = GetSafeHwnd();
        // The timer runs after this method has returned, so the callback uses copies and a guarded
        // window pointer, not this object.
        CGisMain* gis = m_gisMain;
        QTimer::singleShot(0, [self, gis] {
            if (self && gis && gis->GetMainWindow())
                plat::SendMessage(gis->GetMainWindow(), kWmEngineUiCommand, 6, LPARAM(self.data()));
        });
        return;
    }
    // The rows were made again: the sorted list and the counted rows are stale.
    ClearSort();
    // ClearSort returns early for an unsorted table, so the count and the top row are always set
    // again here from the new query result.
    m_lastRowKey = GetLastRowKey();
    m_rowCount = q->GetObjectsCountPrecise();
    m_topRow = -1;
    m_topOrdinal = 0;
    EnsureTopRow();
    ScrollRows(SCROLL_LAYOUT, 0, false);
    DrawTable();
    UpdateWindowFromTarget();
}

void CAttrBrowser::AddRemoveAttributes(bool add)
{
    if (!m_layer || m_layer->m_readOnly || IsQueryLayer()) return;
    CUndoInstance* undo = CUndoInstance::sCreateUndoInstance(plat::LoadResString(add ? 11399 : 11400), false);
    std::unique_ptr<CVectorGeoLayer::CIterator> it(m_layer->CreateIterator());
    if (it) {
        for (it->First(); it->IsValid(); it->Next()) {
            if (!it->IsSelected()) continue;
            CVectorObjIndex* e = it->GetIndex();
            // Skips rows already in the wanted state: adding passes over entries that have
            // attributes, removing over those that have none.
            if (!e || add == e->HasAttributes()) continue;
            // The object must be loaded before its attributes change. The first failure ends the
            // loop, and the rows done so far stay changed and are kept in the undo step.
            if (m_layer->LoadObject(e, 3)) break;
            if (add ? m_layer->AddAttributes(e, this, undo) : m_layer->RemoveAttributes(e, this, undo)) break;
        }
    }
    DrawTable();
    UpdateWindowFromTarget();
    PushUndo(undo);
}

// Counts rows from the start of the table, so that the ordinal matches the position it is stored
// with. With nothing selected the view does not move.
void CAttrBrowser::ScrollToFirstSelected()
{
    int ordinal = 0;
    for (CBrowserIterator c(this); !c.IsEnd(); c.Next(), ++ordinal)
        if (c.IsSelected()) {
            m_topRow = c.GetPosition();
            m_topOrdinal = ordinal;
            ScrollRows(SCROLL_LAYOUT, 0, true);
            return;
        }
}

void CAttrBrowser::OnSelectAll()
{
    if (!m_layer || !m_gisMain) return;
    // The selection is made under a fresh operation id, which the layer must have before SelectAll
    // runs.
    m_layer->m_lastOpId = m_gisMain->GetInternalUID();
    m_layer->SelectAll(this);
    DrawTable();
    UpdateWindowFromTarget();
}

void CAttrBrowser::OnClearSelection()
{
    if (m_gisMain) m_gisMain->ClearSelection(this);
    DrawTable();
    UpdateWindowFromTarget();
}

void CAttrBrowser::OnCopy()
{
    try {
        // Copy errors are thrown, and an exception must not escape from a command handler. A
        // CGisError needs no further report here.
        ClipboardCopy(-1);
    } catch (CGisError*) {
    } catch (const std::bad_alloc&) {
        CGisError::OutOfMemory();
    }
}

void CAttrBrowser::OnCut()
{
    if (m_mode == 3) {
        // The editor's own cut; the rows stay.
        if (m_textEditor) m_textEditor->cut();
        if (m_dateEditor) m_dateEditor->Copy();
        return;
    }
    if (!m_layer || m_layer->m_readOnly || IsQueryLayer()) return;
    try {
        ClipboardCopy(-1);
    } catch (CGisError*) {
        // Nothing may be deleted when the copy failed, or the rows would be lost without being on
        // the clipboard.
        return;
    } catch (const std::bad_alloc&) {
        CGisError::OutOfMemory();
        return;
    }
    CUndoInstance* undo = CUndoInstance::sCreateUndoInstance(plat::LoadResString(11396), false);
    m_layer->DeleteSelectedRecords(this, undo, nullptr);
    PushUndo(undo);
    RefreshAfterChange();
}

// Pastes into the open editor, or else as map objects into the layer. Text for a single column
// takes another way, through ClipboardPasteColumn from the header menu.
void CAttrBrowser::OnPaste()
{
    if (m_mode == 3) {
        if (m_textEditor) m_textEditor->paste();
        if (m_dateEditor) m_dateEditor->Paste();
        return;
    }
    if (m_gisMain && m_layer && m_gisMain->IsClipboardFormatAvailable()) {
        m_gisMain->ClipboardPasteObjects(m_layer, nullptr);
        RefreshAfterChange();
    }
}

void CAttrBrowser::OnClone()
{
    if (m_gisMain && m_gisMain->GetMainWindow()) plat::SendMessage(m_gisMain->GetMainWindow(), kWmCommand, 40012, 0);
}

void CAttrBrowser::OnScrollAllFrames()
{
    if (!m_gisMain) return;
    // Each frame gets the id that this window's command table maps to ScrollToFirstSelected.
    // Posting lets the frames handle it after this command has finished.
    for (int i = 0; i < m_gisMain->GetFramesCount(); ++i)
        if (CGisFrame* f = m_gisMain->GetFrame(i))
            if (f->GetSafeHwnd()) plat::PostMessage(f->GetSafeHwnd(), kWmCommand, 40032, 0);
}

// ---- Settings --------------------------------------------------------------------------------

void CAttrBrowser::OnSettings()
{
    // Editors are closed first, because the dialog can change the columns and sizes they were
    // placed by.
    CloseEditors();
    CAttrBrowserSettings* s = GetSettings();
    if (!s) return;
    // The dialog works on a copy, so anything but OK leaves the live settings as they were.
    CAttrBrowserSettings edited;
    edited = *s;
    SAttrBrowserSettingsContext context;
    context.m_pBrowser = this;
    context.m_pLayer = m_layer;
    // Starts as true, so the sort is dropped after OK unless the dialog clears the flag.
    context.m_bSortChanged = true;
    CSettingsDialog::CSettingsData data;
    data.m_pBrowserSettings = &edited;
    data.m_pFrame = this;
    data.m_initialPage = CSettingsDialog::ePageBrowser;
    data.m_pBrowserContext = &context;
    if (!sm_runSettingsDialog || sm_runSettingsDialog(this, &data) != plat::IDOK) return;
    *s = edited;
    ApplyBaseSettings(s);
    if (m_widget) {
        // Metrics, fonts and column positions all depend on the new settings and must be right
        // before the table is drawn again.
        UpdateClientMetrics();
        RecalcFontMetrics();
        RecalcColumnPositions();
    }
    if (context.m_bSortChanged) {
        // ClearSort does nothing without a sorted list, so in that case sort marks that came with
        // the edited settings are reset by hand.
        if (m_sortedRows) ClearSort();
        else
            for (auto& f : s->m_fields) f->sortDirection = 0;
        DrawTable();
        UpdateWindowFromTarget();
    } else {
        DrawTable();
        UpdateWindowFromTarget();
    }
}

// ---- Context menus ---------------------------------------------------------------------------

void CAttrBrowser::OnContextMenu(QPoint client, QPoint screen)
{
    const SHit hit = HitTest(ToScreenMm(client.x()), ToScreenMm(client.y()), false);
    CAttrBrowserSettings* s = GetSettings();
    plat::CMenu loaded;
    if (hit.code == HIT_HEADER) {
        if (!loaded.LoadMenu(11319) || !loaded.GetSubMenu(0)) return;
        plat::CMenu menu = *loaded.GetSubMenu(0);
        if (m_gisMain && m_gisMain->GetSettings()) m_gisMain->GetSettings()->m_browserShortcuts.ProcessMenu(&menu);
        // Sorting is not offered while a cell is being edited or when there are no rows.
        if (m_mode != 0 || m_rowCount == 0)
            for (UINT id : {11320u, 11321u, 11322u}) menu.DeleteMenu(id, plat::MF_BYCOMMAND);
        // A hit without a valid column counts as read-only. The next line relies on this: its
        // column lookup is reached only when readOnly is false.
        const bool readOnly = !s || hit.column < 0 || s->m_fields[size_t(hit.column)]->readOnly || IsLayerReadOnly();
        if (readOnly || s->m_fields[size_t(hit.column)]->columnNumber < 0) menu.DeleteMenu(11426, plat::MF_BYCOMMAND);
        if (readOnly) menu.DeleteMenu(40216, plat::MF_BYCOMMAND);
        if (s && hit.column >= 0) {
            const auto& f = *s->m_fields[size_t(hit.column)];
            // Menu ids follow the stored values: direction 2 checks item 11322, and align 1 checks
            // 11326. RunMenu turns the ids back into values in the same way.
            menu.CheckMenuItem(UINT(11320 + f.sortDirection), plat::MF_BYCOMMAND | plat::MF_CHECKED);
            const UINT alignItem = f.align == 1 ? 11326 : f.align == 2 ? 11328 : 11324;
            menu.CheckMenuItem(alignItem, plat::MF_BYCOMMAND | plat::MF_CHECKED);
        }
        RunMenu(menu, client, screen, hit, true);
    } else if ((hit.code == HIT_CELL || hit.code == HIT_NONE || hit.code == HIT_READONLY_CELL) && m_mode == 0) {
        if (!loaded.LoadMenu(11390) || !loaded.GetSubMenu(0)) return;
        plat::CMenu menu = *loaded.GetSubMenu(0);
        if (m_gisMain && m_gisMain->GetSettings()) m_gisMain->GetSettings()->m_browserShortcuts.ProcessMenu(&menu);
        menu.DeleteMenu(11426, plat::MF_BYCOMMAND);
        RunMenu(menu, client, screen, hit, false);
    }
}

void CAttrBrowser::RunMenu(plat::CMenu& menu, QPoint client, QPoint screen, const SHit& hit, bool header)
{
    (void)client;
    const POINT pt{screen.x(), screen.y()};
    // Plugins can add items to the menu before it is shown. One that returns true has taken over,
    // and no menu appears.
    DWORD nextId = kFirstPluginMenuId;
    if (m_gisMain)
        for (int i = 0; i < m_gisMain->PluginCount(); ++i)
            if (CPluginInfo2* p = m_gisMain->PluginGet(i))
                if (p->OnPopupMenuInit(TYPE_ATTR_BROWSER, this, pt, &menu, nextId)) return;
    // Enabling by the command table.
    std::function<void(plat::CMenu&)> update = [&](plat::CMenu& m) {
        // Submenus are walked by the same function, so nested items are greyed by the same rule.
        for (int i = 0; i < m.GetMenuItemCount(); ++i) {
            if (plat::CMenu* sub = m.GetSubMenu(i)) {
                update(*sub);
                continue;
            }
            const UINT id = m.GetMenuItemID(i);
            // Separators and entries without a command id of their own have nothing to ask for.
            if (!id || id == 0xFFFFFFFF) continue;
            plat::CCmdUI ui(id);
            // With a ui object OnCmdMsg asks about the state instead of running the command. An
            // item is greyed only when its handler explicitly disabled it; ids that no handler
            // knows stay as they are.
            if (OnCmdMsg(id, &ui) && ui.m_enableChanged && !ui.m_enabled)
                m.EnableMenuItem(UINT(i), plat::MF_BYPOSITION | plat::MF_GRAYED);
        }
    };
    // The header menu is left out, as OnContextMenu has already removed the items that do not
    // apply and its commands are handled below.
    if (!header) update(menu);
    QMenu qmenu(m_widget);
    menu.BuildInto(&qmenu);
    const int chosen = sm_runContextMenu ? sm_runContextMenu(qmenu, screen) : 0;
    if (!chosen) return;
    // Plugins see the choice first, and the first one to return true keeps it from the window.
    if (m_gisMain)
        for (int i = 0; i < m_gisMain->PluginCount(); ++i)
            if (CPluginInfo2* p = m_gisMain->PluginGet(i))
                if (p->OnPopupMenuCommand(TYPE_ATTR_BROWSER, this, pt, UINT(chosen))) return;
    if (!header) {
        // Posted, so that the command runs from the message loop after the menu code has finished.
        if (GetSafeHwnd()) plat::PostMessage(GetSafeHwnd(), kWmCommand, WPARAM(chosen), 0);
        return;
    }
    CAttrBrowserSettings* s = GetSettings();
    switch (chosen) {
    case 11320:
    case 11321:
    case 11322:
        // The item's distance from 11320 is the direction, so 11321 sorts with 1. The mode is
        // tested again because the menu has been open in between.
        if (m_mode == 0 && hit.column >= 0) SortGeneral(hit.column, chosen - 11320);
        break;
    case 11324:
    case 11326:
    case 11328:
        if (s && hit.column >= 0) {
            // The ids are two apart: 11328 gives (11328 - 11324) / 2 = 2.
            s->m_fields[size_t(hit.column)]->align = (chosen - 11324) / 2;
            DrawTable();
            UpdateWindowFromTarget();
        }
        break;
    case 11334: OnSettings(); break;
    case 11426:
        if (s && hit.column >= 0 && m_layer) {
            CUpdateFieldDlg dialog(m_widget, m_layer->m_uid, s->m_fields[size_t(hit.column)]->columnNumber);
            dialog.DoModal();
        }
        break;
    case 40214:
        if (hit.column >= 0) {
            int n = 0;
            try {
                // The row count returned here is shown to the user. A failed copy leaves the
                // switch without that message.
                n = ClipboardCopy(hit.column);
            } catch (CGisError*) {
                break;
            }
            plat::MessageBox(m_widget, FormatInts(u"Скопировано %d записей"_s, {n}), u"Сообщение"_s,
                             plat::MB_ICONINFORMATION);
        }
        break;
    case 40216:
        if (hit.column >= 0) ClipboardPasteColumn(hit.column);
        break;
    default: break;
    }
}

// ---- Command table and enabling --------------------------------------------------------------

bool CAttrBrowser::SelectionRule() const
{
    // With an editor open the answer is yes even without selected rows, since the clipboard
    // commands then act on the editor's text.
    if (m_mode == 3) return true;
    if (!m_layer) return false;
    if (auto* q = dynamic_cast<CVectorQueryLayer*>(m_layer)) {
        if (q->m_baseData.empty()) return false;
        // A row of a query is built from its base layers, so each of them must have a selection.
        // One base layer without a layer or a selection makes the answer false.
        for (const auto& b : q->m_baseData)
            if (!b->m_layer || b->m_layer->GetSelectedObjectsCount() == 0) return false;
        return true;
    }
    return m_layer->GetSelectedObjectsCount() != 0;
}

void CAttrBrowser::OnUpdateNewRecord(plat::CCmdUI* ui) { ui->Enable(m_layer && !m_layer->m_readOnly && !IsQueryLayer()); }

// Same condition as the guard in OnExludeRecordsCommand, so the item is grey where the command
// would only report an error.
void CAttrBrowser::OnUpdateExclude(plat::CCmdUI* ui) { ui->Enable(m_layer && !m_layer->m_readOnly && IsQueryLayer()); }

void CAttrBrowser::OnUpdateRemakeQuery(plat::CCmdUI* ui)
{
    auto* q = dynamic_cast<CVectorQueryLayer*>(m_layer);
    ui->Enable(q && !q->m_sqlText.isEmpty());
}

void CAttrBrowser::OnUpdateAddRemoveAttributes(plat::CCmdUI* ui)
{
    ui->Enable(m_layer && !m_layer->m_readOnly && !IsQueryLayer() && m_layer->m_attrDescription.GetFieldsCount() > 0);
}

void CAttrBrowser::OnUpdateSelectAll(plat::CCmdUI* ui) { ui->Enable(m_layer && m_layer->GetNonDeletedObjectCount() > 0); }

void CAttrBrowser::OnUpdateSelectionRule(plat::CCmdUI* ui) { ui->Enable(SelectionRule()); }

// In edit mode the cut goes to the editor, so the layer's read-only state and the selection matter
// only outside it.
void CAttrBrowser::OnUpdateCut(plat::CCmdUI* ui)
{
    ui->Enable(m_mode == 3 || (m_layer && !m_layer->m_readOnly && !IsQueryLayer() && SelectionRule()));
}

void CAttrBrowser::OnUpdatePaste(plat::CCmdUI* ui)
{
    const bool format = m_gisMain && m_gisMain->IsClipboardFormatAvailable();
    ui->Enable(format && (m_mode == 3 || (m_layer && !m_layer->m_readOnly && !IsQueryLayer())));
}

void CAttrBrowser::OnUpdateAlways(plat::CCmdUI* ui) { ui->Enable(true); }

// The table is built on the first call and lives until the program ends, so the returned pointer
// can be kept. The hot-key page gets the same table while static objects are being set up.
const plat::CommandTable* CAttrBrowser::BrowserCommandTable()
{
    static const plat::CommandTable table = [] {
        plat::CommandTable t;
        using B = CAttrBrowser;
        // Each entry ties an id to its handler and to the method that enables it. 40012 has an
        // enabling method only: the command itself is not handled here, and OnClone sends it to
        // the main window.
        t.On<B>(2, &B::OnCellButton, &B::OnUpdateAlways)
            .On<B>(11334, &B::OnSettings, &B::OnUpdateAlways)
            .On<B>(11391, &B::OnNewRecord, &B::OnUpdateNewRecord)
            .On<B>(11392, &B::OnExludeRecordsCommand, &B::OnUpdateExclude)
            .On<B>(11393, &B::OnRemakeQuery, &B::OnUpdateRemakeQuery)
            .On<B>(11401, &B::OnClone, &B::OnUpdateAlways)
            .On<B>(11405, &B::OnScrollAllFrames, &B::OnUpdateSelectionRule)
            .On<B>(11406, &B::OnAddAttributes, &B::OnUpdateAddRemoveAttributes)
            .On<B>(11407, &B::OnRemoveAttributes, &B::OnUpdateAddRemoveAttributes)
            .On<B>(40005, &B::OnSelectAll, &B::OnUpdateSelectAll)
            .OnUpdate<B>(40012, &B::OnUpdateAlways)
            .On<B>(40032, &B::ScrollToFirstSelected, &B::OnUpdateSelectionRule)
            .On<B>(40076, &B::OnClearSelection, &B::OnUpdateSelectionRule)
            .On<B>(40214, &B::OnSettings, &B::OnUpdateAlways)
            .On<B>(40216, &B::OnSettings, &B::OnUpdateAlways)
            .On<B>(40330, &B::OnZoomCommand, &B::OnUpdateAlways)
            .On<B>(57634, &B::OnCopy, &B::OnUpdateSelectionRule)
            .On<B>(57635, &B::OnCut, &B::OnUpdateCut)
            .On<B>(57637, &B::OnPaste, &B::OnUpdatePaste);
        return t;
    }();
    return &table;
}

namespace {
// The hot-key page lists the window's commands.
const bool kTableInstalled = (CSettingsDialogPageGisHotkeys::SetBrowserCommandTable(CAttrBrowser::BrowserCommandTable()),
                              true);
}  // namespace

// Takes the messages the date controls send and the menu commands. True means the message is used
// up; an unknown command returns false and is left to the caller.
bool CAttrBrowser::HandleEditorMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    result = 0;
    if (message == kWmDateValue) {
        // A posted value can arrive after its editor has been closed. Without an edited row and an
        // open date control it is swallowed, so it cannot change another cell.
        if (m_editedRow != -1 && (m_dateEditor || m_datePopup)) ApplyDateValue(DWORD(wParam), DWORD(lParam));
        return true;
    }
    if (message == kWmDateCancel) {
        if (m_dateEditor || m_datePopup) {
            // ApplyDateValue then skips its write and does just the closing, so the zeros passed
            // to it never reach the data.
            m_editedRow = -1;  // nothing is written
            ApplyDateValue(0, 0);
        }
        return true;
    }
    if (message == kWmCommand) {
        // The command id is the low word of wParam, so whatever the high word holds is cut off.
        const UINT id = UINT(wParam & 0xFFFF);
        if (OnCmdMsg(id, nullptr)) return true;
    }
    return false;
}
