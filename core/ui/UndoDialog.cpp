/*
 * Shows an undo history as a list of steps and moves the history to the step that is
 * double-clicked. The model and delegate keep no step data but the row count: titles, ids and
 * colours are read from CUndoHistoryAccess when a row is painted, so Refresh must follow a change
 * of the history. Mouse and keyboard events in the list end in OnSelectStep and OnDoubleClick,
 * which take the row from the list's selection. Refresh has no effect until OnInitDialog has
 * created the list.
 */
#include "core/ui/UndoDialog.h"

#include "core/GisMain.h"
#include "core/ui/UndoHistory.h"
#include "foundation/resource/GRString.h"
#include "platform/text/Format.h"
#include "platform/text/Numbers.h"
#include "platform/ui/Window.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTreeView>

namespace {

constexpr unsigned kColumnsString = 10294;
const QColor kUndoneColor(0xC0, 0xC0, 0xC0);

// Rows drawn from the steps of their index; the count is what the last Refresh set.
class CUndoListModel : public QAbstractTableModel {
public:
    explicit CUndoListModel(CUndoHistoryAccess* history, QObject* parent)
        : QAbstractTableModel(parent), m_history(history)
    {
        // The string splits into pairs of title and width. Five parts give two columns, with parts
        // 0 and 2 as titles; the fifth part has no width after it and is left out.
        BreakString(m_columns, kColumnsString);
        m_titles.clear();
        for (qsizetype i = 0; i + 1 < m_columns.size(); i += 2)
            m_titles << m_columns[i];
    }

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : m_count; }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_titles.size()); }

    QVariant headerData(int section, Qt::Orientation o, int role) const override
    {
        if (o == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < m_titles.size())
            return m_titles[section];
        if (o == Qt::Horizontal && role == Qt::TextAlignmentRole)
            return int((section == 0 ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter);
        return {};
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        const int row = index.row();
        // The history may already be shorter than the rows the view knows, until the next Refresh;
        // such rows read as empty instead of asking for a step that is gone.
        if (!m_history || !index.isValid() || row >= m_history->GetStepsCount()) return {};
        if (role == Qt::TextAlignmentRole)
            return int((index.column() == 0 ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter);
        if (role != Qt::DisplayRole) return {};
        const int elements = m_history->GetStepElementsCount(row);
        // A step without elements shows only its background.
        if (elements <= 0) return {};
        switch (index.column()) {
        case 0: return QString::number(row + 1);
        case 1: return m_history->GetStepTitle(row);
        case 2:
            return elements == 1 ? plat::Format(u"%I64i", m_history->GetStepObjectId(row))
                                 : plat::Format(u"%I64i+ (%i)", m_history->GetStepObjectId(row), elements);
        case 3: return m_history->GetStepDetails(row);
        default: return {};
        }
    }

    // True when the count changed.
    bool SetCount(int count)
    {
        // An equal count does not mean equal steps, so all rows are reported as changed, and false
        // tells Refresh not to scroll.
        if (count == m_count) {
            if (m_count > 0) emit dataChanged(index(0, 0), index(m_count - 1, columnCount() - 1));
            return false;
        }
        // Only the difference is announced to the view, so surviving rows keep their selection.
        // From 3 to 5 rows, rows 3 and 4 are inserted; from 5 to 3 rows, the same two are removed.
        // m_count changes between begin and end, since rowCount answers from it.
        if (count > m_count) {
            beginInsertRows({}, m_count, count - 1);
            m_count = count;
            endInsertRows();
        } else {
            beginRemoveRows({}, count, m_count - 1);
            m_count = count;
            endRemoveRows();
        }
        if (m_count > 0) emit dataChanged(index(0, 0), index(m_count - 1, columnCount() - 1));
        return true;
    }

    int ColumnWidth(int column) const
    {
        const qsizetype i = 2 * qsizetype(column) + 1;
        return i < m_columns.size() ? plat::WToI(m_columns[i]) : 100;
    }

    CUndoHistoryAccess* m_history;
    int m_count = 0;
    QStringList m_columns;
    QStringList m_titles;
};

// Done steps in the text colour (selected-text colour when selected), undone ones grey.
class CUndoListDelegate : public QStyledItemDelegate {
public:
    CUndoListDelegate(CUndoHistoryAccess* history, QObject* parent) : QStyledItemDelegate(parent), m_history(history) {}

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        // With position 3, rows 0 to 2 keep their colours and the rows from 3 on turn grey. Both
        // palette entries are set, so a selected undone row is grey as well.
        if (m_history && index.row() >= m_history->GetPosition()) {
            option->palette.setColor(QPalette::Text, kUndoneColor);
            option->palette.setColor(QPalette::HighlightedText, kUndoneColor);
        }
    }

private:
    CUndoHistoryAccess* m_history;
};

bool keyStaysInList(int key)
{
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
        return true;
    default:
        return false;
    }
}

}  // namespace

class CUndoDialogList : public QTreeView {
public:
    CUndoDialogList(CUndoDialog* owner, CUndoHistoryAccess* history)
        : m_owner(owner), m_model(new CUndoListModel(history, this))
    {
        // setModel creates the selection model and the columns, so it comes before the widths and
        // the connection to selectionModel().
        setModel(m_model);
        setItemDelegate(new CUndoListDelegate(history, this));
        setRootIsDecorated(false);
        setItemsExpandable(false);
        setUniformRowHeights(true);
        setAllColumnsShowFocus(true);
        setSelectionMode(QAbstractItemView::SingleSelection);
        setSelectionBehavior(QAbstractItemView::SelectRows);
        setEditTriggers(QAbstractItemView::NoEditTriggers);
        for (int c = 0; c < m_model->columnCount(); ++c)
            setColumnWidth(c, m_model->ColumnWidth(c));
        // Keyboard moves arrive here as well as mouse ones. During a right click the handler stays
        // quiet, because mousePressEvent calls OnSelectStep itself once the row is set.
        connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] {
            if (!m_inRightClick) m_owner->OnSelectStep(ctrlHeld());
        });
        // A click on the row that is already current changes no row, so it is caught here. Qt
        // emits clicked on release, which is why mouseReleaseEvent opens a MouseScope too.
        connect(this, &QTreeView::clicked, this, [this] { m_owner->OnSelectStep(ctrlHeld()); });
    }

    CUndoListModel* Model() const { return m_model; }

protected:
    void mousePressEvent(QMouseEvent* e) override
    {
        if (e->button() != Qt::RightButton) {
            const MouseScope scope(this, e);
            QTreeView::mousePressEvent(e);
            return;
        }
        // A right click selects the row under it, selects the step's objects and always shows them.
        const QModelIndex at = indexAt(e->position().toPoint());
        m_inRightClick = true;
        if (at.isValid()) setCurrentIndex(at);
        m_inRightClick = false;
        m_owner->OnSelectStep(true);
    }

    // Anywhere in the list, on a row or not, as the native list reports it.
    void mouseDoubleClickEvent(QMouseEvent* e) override
    {
        {
            const MouseScope scope(this, e);
            QTreeView::mouseDoubleClickEvent(e);
        }
        if (e->button() == Qt::LeftButton) m_owner->OnDoubleClick();
    }

    void mouseReleaseEvent(QMouseEvent* e) override
    {
        const MouseScope scope(this, e);
        QTreeView::mouseReleaseEvent(e);
    }

    void keyPressEvent(QKeyEvent* e) override
    {
        if (keyStaysInList(e->key())) {
            QTreeView::keyPressEvent(e);
            return;
        }
        // The application's shortcuts (Undo, Redo, ...) keep working while the list has the focus.
        CGisMain* gis = CGisMain::GetGisMain();
        // The queue takes ownership of posted events and delivers them later, when Qt is done with
        // e, so a heap copy is sent. Without a main window the key is dropped, and accept() keeps
        // it from reaching the dialog.
        if (QWidget* main = gis ? gis->GetMainWindow() : nullptr)
            QCoreApplication::postEvent(main, new QKeyEvent(e->type(), e->key(), e->modifiers(), e->text(),
                                                            e->isAutoRepeat(), ushort(e->count())));
        e->accept();
    }

private:
    // Within a mouse event its own modifiers count, otherwise the keyboard's state.
    struct MouseScope {
        CUndoDialogList* list;
        MouseScope(CUndoDialogList* l, QMouseEvent* e) : list(l)
        {
            list->m_inMouse = true;
            list->m_mouseModifiers = e->modifiers();
        }
        ~MouseScope() { list->m_inMouse = false; }
    };
    bool ctrlHeld() const
    {
        const Qt::KeyboardModifiers m = m_inMouse ? m_mouseModifiers : QApplication::keyboardModifiers();
        return m & Qt::ControlModifier;
    }

    bool m_inMouse = false;
    Qt::KeyboardModifiers m_mouseModifiers;
    CUndoDialog* m_owner;
    CUndoListModel* m_model;
    bool m_inRightClick = false;
};

CResizeableDialog::CControlLayout CUndoDialog::sm_controlsLayout[] = {
    {CUndoDialog::IDC_LIST, 0, 0, 256, 256, {}},
    {0, 0, 0, 0, 0, {}},
};

CUndoDialog::CUndoDialog(CUndoHistoryAccess* history)
    : CResizeableDialog(IDD, nullptr, sm_controlsLayout), m_pHistory(history)
{
}

CUndoDialog::~CUndoDialog()
{
    DestroyWindow();
}

bool CUndoDialog::Create(QWidget* parent)
{
    if (GetDialog()) return true;
    return CResizeableDialog::Create(IDD, parent);
}

void CUndoDialog::Show(bool show)
{
    if (QDialog* d = GetDialog()) {
        d->setVisible(show);
        if (show) Refresh();
    }
}

bool CUndoDialog::IsVisible() const
{
    QDialog* d = GetDialog();
    return d && d->isVisible();
}

QTreeView* CUndoDialog::GetList() const
{
    return qobject_cast<QTreeView*>(GetDlgItem(IDC_LIST));
}

bool CUndoDialog::OnInitDialog()
{
    // The template's list becomes the history's own list before the layout records it.
    m_list = new CUndoDialogList(this, m_pHistory);
    ReplaceDlgItem(IDC_LIST, m_list);
    CResizeableDialog::OnInitDialog();
    Refresh();
    m_list->setFocus();
    // The focus has been set by hand; false is MFC's way to say that the dialog should leave it
    // there.
    return false;
}

// The base handler is not called, so the window and its list live on, and a later Show(true)
// brings them back and refreshes them.
void CUndoDialog::OnOK()
{
    if (QDialog* d = GetDialog()) d->hide();
}

void CUndoDialog::OnCancel()
{
    if (QDialog* d = GetDialog()) d->hide();
}

void CUndoDialog::Refresh()
{
    if (!m_list || !m_pHistory) return;
    const int count = m_pHistory->GetStepsCount();
    // Scrolls only when the number of steps changed; an undo that moves just the position leaves
    // the view where it is.
    if (m_list->Model()->SetCount(count) && count > 0) m_list->scrollTo(m_list->Model()->index(count - 1, 0));
    // The delegate reads the position while painting and the model knows nothing of it, so the
    // colours need a repaint of their own.
    m_list->viewport()->update();
}

int CUndoDialog::selectedRow() const
{
    if (!m_list) return -1;
    const QModelIndexList rows = m_list->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void CUndoDialog::OnSelectStep(bool showSelection)
{
    if (!m_pHistory) return;
    plat::CWnd* frame = m_pHistory->GetActiveFrame();
    const int row = selectedRow();
    // Checked against the history and not the list, which may still show an older count. Selecting
    // works without a frame; updating and showing need one.
    if (row >= 0 && row < m_pHistory->GetStepsCount()) m_pHistory->SelectStepObjects(row, frame, true);
    if (!frame) return;
    if (QWidget* w = frame->GetSafeHwnd()) w->update();
    if (showSelection) frame->SendMessage(WM_COMMAND, kShowSelectionCommand, 0);
}

void CUndoDialog::OnDoubleClick()
{
    if (!m_pHistory) return;
    // The row becomes the new position, so the chosen step itself ends up undone. With five steps
    // all done, row 2 gives target 2: three undos, and steps 0 and 1 remain done. With no row
    // selected the target is the step count, which redoes everything.
    const int selected = selectedRow();
    const int target = selected >= 0 ? selected : m_pHistory->GetStepsCount();
    // A history that does not move (nothing to do) ends the walk.
    while (m_pHistory->GetPosition() > target) {
        const int before = m_pHistory->GetPosition();
        // Single steps run without the engine's update; InternalUpdateData does it once at the
        // end.
        m_pHistory->DoUndo(false);
        if (m_pHistory->GetPosition() >= before) break;
    }
    while (m_pHistory->GetPosition() < target) {
        const int before = m_pHistory->GetPosition();
        m_pHistory->DoRedo(false);
        if (m_pHistory->GetPosition() <= before) break;
    }
    Refresh();
    m_pHistory->InternalUpdateData();
}
