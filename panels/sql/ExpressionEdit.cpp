/*
 * Puts a ">" button beside a single-line edit and, on a press, runs a modal builder that works on
 * a copy of the edit's text. The button is a sibling of the edit, so the edit's event handler
 * passes resizing, hiding and disabling on to it. The builder lists the columns of the layers
 * given through SetLayers and the functions read from an XML resource, and inserts the selected
 * row into its copy. OK hands that copy back to the edit. Fields refer to layers by position, so
 * the layer list must not change while the builder is open.
 */
#include "panels/sql/ExpressionEdit.h"

#include "core/GisMain.h"
#include "foundation/format/DataConverter.h"
#include "foundation/resource/ResourceLists.h"
#include "foundation/resource/ResourceModule.h"
#include "foundation/xml/XmlNode.h"
#include "layers/VectorGeoLayer.h"
#include "platform/ui/MessageBox.h"

#include <QEvent>
#include <QMouseEvent>
#include <QTreeWidget>
#include <new>
#include <stdexcept>

namespace {

constexpr unsigned kFunctionListId = 10163;
constexpr unsigned kFunctionColumnsId = 10189;
constexpr unsigned kFieldColumnsId = 10188;
constexpr unsigned kUidTypeId = 10200;
constexpr int kColumnsList = 11206;
constexpr int kExpression = 11207;
constexpr int kFunctionsList = 11208;
constexpr int kInsertColumn = 11210;
constexpr int kInsertFunction = 11211;
// The column number that asks a layer for the name of its row identifier. The builder's table
// holds -1 instead, and InsertColumn turns that into this value.
constexpr int kUidColumn = 0x70000000;
constexpr int kButtonWidth = 20;
constexpr int kButtonGap = 4;

// The engine's module is preferred and the default one stands in when there is none; callers still
// test the result for null.
const CResourceModule* EngineResources()
{
    if (CResourceModule* m = CGisMain::GetResourceInstance()) return m;
    return CResourceModule::GetDefault();
}

}  // namespace

CExpressionEdit::CToolWindow::CToolWindow(CExpressionEdit* edit, QWidget* parent)
    : QPushButton(QStringLiteral(">"), parent), m_edit(edit)
{
}

void CExpressionEdit::CToolWindow::mousePressEvent(QMouseEvent* e)
{
    // The base class handles the press first, because the builder is modal and the call below
    // returns only when it has closed.
    QPushButton::mousePressEvent(e);
    if (e->button() == Qt::LeftButton && m_edit) m_edit->CreateToolDialog();
}

CExpressionEdit::CExpressionEdit(QWidget* parent) : QLineEdit(parent) {}

// Text and read-only state are copied before the replacement, after which the old control may be
// gone. A control that is not a QLineEdit is replaced too, but nothing is copied from it. A null
// dialog, or an edit that already stands under the id, gives false.
bool CExpressionEdit::SubclassDlgItem(plat::CDialog* dialog, int id)
{
    QWidget* old = dialog ? dialog->GetDlgItem(id) : nullptr;
    if (!old || old == this) return false;
    if (auto* edit = qobject_cast<QLineEdit*>(old)) {
        setText(edit->text());
        setReadOnly(edit->isReadOnly());
    }
    // The button waits until the edit stands in its place, then comes at once.
    m_toolWindowPending = false;
    // With the flag down, events that reach the edit during the replacement cannot make the button
    // too early. On failure it goes up again, and event() makes the button once the edit has a
    // parent.
    if (dialog->ReplaceDlgItem(id, this) != this) {
        m_toolWindowPending = true;
        return false;
    }
    CreateToolWindow();
    SyncToolWindow();
    return true;
}

void CExpressionEdit::SetLayers(CVectorGeoLayer* layer)
{
    // A null layer leaves the list empty, and the builder then shows no columns.
    m_layers.clear();
    if (layer) m_layers.Add(layer);
}

void CExpressionEdit::SetLayers(const CGeoLayersArray& layers) { m_layers = layers; }

void CExpressionEdit::CreateToolDialog()
{
    CToolDialog dialog(this);
    // setText replaces the whole text and starts the edit's undo history afresh; any other way out
    // of the dialog leaves the edit as it was.
    if (dialog.DoModal() == plat::IDOK) setText(dialog.m_result);
}

bool CExpressionEdit::event(QEvent* e)
{
    // The base class goes first, so that geometry, visibility and enabled state are already the
    // new ones when the button is brought in line with them.
    const bool result = QLineEdit::event(e);
    if (e->type() == QEvent::Resize) {
        if (m_toolWindow) {
            const QRect r = geometry();
            // QRect::right() is x + width - 1, hence the + 1: an edit at x 10 and 176 wide has
            // right() 185, so the button starts at 185 + 1 + 4 = 190, where CreateToolWindow puts
            // it as well.
            m_toolWindow->setGeometry(r.right() + 1 + kButtonGap, r.top(), kButtonWidth, r.height());
        }
    } else if (m_toolWindowPending && parentWidget()) {
        CreateToolWindow();
    }
    SyncToolWindow();
    return result;
}

// The button takes its room from the edit: of 200 pixels the edit keeps 176, the gap 4 and the
// button 20. A second call would shrink the edit again. The flag is cleared first because
// setGeometry can send events back into event() before this method ends.
void CExpressionEdit::CreateToolWindow()
{
    m_toolWindowPending = false;
    const QRect r = geometry();
    // A child of the edit would be clipped to the edit's rectangle, so the button gets the same
    // parent instead.
    auto* button = new CToolWindow(this, parentWidget());
    button->setObjectName(QStringLiteral("0"));
    button->setFont(font());
    button->setFocusPolicy(Qt::TabFocus);
    setGeometry(r.x(), r.y(), r.width() - kButtonWidth - kButtonGap, r.height());
    button->setGeometry(r.x() + r.width() - kButtonWidth, r.y(), kButtonWidth, r.height());
    // Stored after both moves, so that the resize branch of event() does not move the new button
    // while the edit shrinks. The QPointer becomes null by itself if the parent deletes the button
    // first.
    m_toolWindow = button;
    // The edit may go first; the button then must not call back into it.
    connect(this, &QObject::destroyed, button, [button] { delete button; });
    button->show();
}

void CExpressionEdit::SyncToolWindow()
{
    if (!m_toolWindow) return;
    // isHidden() tells whether the widget itself was hidden, not whether it is on screen, so the
    // comparison also holds in a window that is not shown yet.
    if (m_toolWindow->isHidden() != isHidden()) m_toolWindow->setVisible(!isHidden());
    if (m_toolWindow->isEnabled() != isEnabled()) m_toolWindow->setEnabled(isEnabled());
}

QString CExpressionEdit::FillFunctionList(QTreeWidget* list)
{
    try {
        const CResourceModule* module = EngineResources();
        XNode root;
        // Fails before the list is touched, so an unreadable resource leaves it as it was.
        if (!module || !root.LoadUtf8FromResource(module->GetHandle(), kFunctionListId))
            return QStringLiteral("CExpressionEdit::FillFunctionList") + QStringLiteral("error in xNode::LoadUtf8FromResource");
        list->setSelectionBehavior(QAbstractItemView::SelectRows);
        list->setRootIsDecorated(false);
        InitListColumns(list, kFunctionColumnsId, module);
        int groupId = 0;
        for (XNode* group : root.GetChildren()) {
            if (group->m_name != u"FuncGroup") continue;
            const QString* groupName = group->GetAttrValue(u"name");
            auto* header = new QTreeWidgetItem(list, {groupName ? *groupName : QString()});
            header->setData(0, Qt::UserRole, groupId++);
            // Enabled but not selectable, so a click on a header does not select it as a function.
            header->setFlags(Qt::ItemIsEnabled);
            // Spanning and expanding act through the tree, so the item must already belong to the
            // list, as it does from its constructor.
            header->setFirstColumnSpanned(true);
            header->setExpanded(true);
            for (XNode* func : group->GetChildren()) {
                if (func->m_name != u"Func") continue;
                const QString* name = func->GetAttrValue(u"name");
                const QString* note = func->GetAttrValue(u"note");
                auto* item = new QTreeWidgetItem(header, {name ? *name : QString(), note ? *note : QString()});
                item->setToolTip(0, item->text(0));
                item->setToolTip(1, item->text(1));
            }
        }
        list->expandAll();
    } catch (const std::bad_alloc&) {
        return QStringLiteral("Out of memory");
    }
    return QString();
}

// ---- Builder ---------------------------------------------------------------------------------

bool CExpressionEdit::CToolDialog::SelectionKeeper::eventFilter(QObject* watched, QEvent* e)
{
    if (auto* edit = qobject_cast<QLineEdit*>(watched)) {
        // The filter sees the event before the edit does, so the selection is still there. With
        // "b" selected in "a + b" this keeps start 4 and length 1; without a selection it keeps
        // the cursor position and length 0.
        if (e->type() == QEvent::FocusOut) {
            start = edit->hasSelectedText() ? edit->selectionStart() : edit->cursorPosition();
            length = edit->hasSelectedText() ? int(edit->selectedText().size()) : 0;
        } else if (e->type() == QEvent::FocusIn) {
            // With the focus back, the edit's live selection counts again.
            start = -1;
        }
    }
    return false;
}

CExpressionEdit::CToolDialog::CToolDialog(CExpressionEdit* edit) : plat::CDialog(10162, edit), m_edit(edit) {}

bool CExpressionEdit::CToolDialog::OnInitDialog()
{
    plat::CDialog::OnInitDialog();
    SetDlgItemText(kExpression, m_edit->text());
    if (auto* expression = qobject_cast<QLineEdit*>(GetDlgItem(kExpression))) {
        // The edit drops its selection when the lists take the focus; what was selected then is
        // what an insertion replaces.
        m_selectionKeeper = std::make_unique<SelectionKeeper>();
        expression->installEventFilter(m_selectionKeeper.get());
    }
    const CResourceModule* module = EngineResources();
    if (auto* columns = qobject_cast<QTreeWidget*>(GetDlgItem(kColumnsList))) {
        columns->setSelectionBehavior(QAbstractItemView::SelectRows);
        InitListColumns(columns, kFieldColumnsId, module);
        const QString uidType = module ? module->LoadString(kUidTypeId) : QString();
        const CGeoLayersArray& layers = m_edit->GetLayers();
        // The position counts skipped layers too, so that it fits GetLayers(): with a non-vector
        // layer at 0 and a vector layer at 1, the fields carry layer 1.
        for (int l = 0; l < layers.size(); ++l) {
            auto* layer = dynamic_cast<CVectorGeoLayer*>(layers[l]);
            if (!layer) continue;
            auto* group = new QTreeWidgetItem(columns, {layer->m_name});
            group->setFlags(Qt::ItemIsEnabled);
            group->setFirstColumnSpanned(true);
            auto add = [&](const QString& text, const QString& type, int column) {
                auto* item = new QTreeWidgetItem(group, {text, type});
                // The row stores its index in m_fields, so the entry has to be appended after this
                // line, not before it.
                item->setData(0, Qt::UserRole, int(m_fields.size()));
                item->setToolTip(0, text);
                m_fields.push_back({l, column});
            };
            add(QStringLiteral("_uid"), uidType, -1);
            const int count = layer->GetAttrColumnsCount();
            for (int c = 0; c < count; ++c) {
                QString text = layer->GetAttrColumnName(c);
                const QString description = layer->GetAttrColumnDescription(c);
                // The description is for display; InsertColumn asks the layer for the bare name.
                if (!description.isEmpty()) text += QStringLiteral(" {%1}").arg(description);
                const int type = layer->GetAttrColumnType(c);
                QString typeName;
                try {
                    typeName = CDataConverter::GetDataTypeName(type);
                } catch (const std::invalid_argument&) {
                    // an unknown type code: no type text rather than an exception out of the dialog
                }
                QString typeText = typeName;
                // Type 6 shows half the column size and type 8 the full one: a size of 100 gives
                // (50) and (100).
                if (type == 6) typeText = QStringLiteral("%1(%2)").arg(typeName).arg(layer->GetAttrColumnSize(c) / 2);
                else if (type == 8) typeText = QStringLiteral("%1(%2)").arg(typeName).arg(layer->GetAttrColumnSize(c));
                add(text, typeText, c);
            }
        }
        columns->expandAll();
        OnControl(kColumnsList, plat::NM_DBLCLK, [this] { InsertColumn(); });
    }
    if (auto* functions = qobject_cast<QTreeWidget*>(GetDlgItem(kFunctionsList))) {
        const QString error = FillFunctionList(functions);
        if (!error.isEmpty()) plat::MessageBox(GetDialog(), error, QString(), plat::MB_OK);
        OnControl(kFunctionsList, plat::NM_DBLCLK, [this] { InsertFunction(); });
    }
    OnControl(kInsertColumn, plat::BN_CLICKED, [this] { InsertColumn(); });
    OnControl(kInsertFunction, plat::BN_CLICKED, [this] { InsertFunction(); });
    return true;
}

void CExpressionEdit::CToolDialog::InsertText(const QString& text)
{
    // insert() replaces the selection and goes into the edit's own undo.
    if (auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(kExpression))) {
        // The kept range is restored only while the focus is elsewhere; otherwise the edit's
        // present selection decides. The setFocus below resets the keeper through FocusIn.
        if (!edit->hasFocus() && m_selectionKeeper && m_selectionKeeper->start >= 0)
            edit->setSelection(m_selectionKeeper->start, m_selectionKeeper->length);
        edit->insert(text);
        edit->setFocus();
    }
}

void CExpressionEdit::CToolDialog::InsertColumn()
{
    auto* columns = qobject_cast<QTreeWidget*>(GetDlgItem(kColumnsList));
    QTreeWidgetItem* item = columns ? columns->currentItem() : nullptr;
    // A current row need not be selected, and a group row has no parent; neither gives anything to
    // insert.
    if (!item || !item->isSelected() || !item->parent()) return;
    const int entry = item->data(0, Qt::UserRole).toInt();
    if (entry < 0 || entry >= int(m_fields.size())) return;
    const SField& f = m_fields[size_t(entry)];
    auto* layer = dynamic_cast<CVectorGeoLayer*>(m_edit->GetLayers().value(f.layer));
    if (!layer) return;
    InsertText(layer->GetAttrColumnName(f.column < 0 ? kUidColumn : f.column));
}

void CExpressionEdit::CToolDialog::InsertFunction()
{
    auto* functions = qobject_cast<QTreeWidget*>(GetDlgItem(kFunctionsList));
    QTreeWidgetItem* item = functions ? functions->currentItem() : nullptr;
    if (!item || !item->isSelected() || !item->parent()) return;
    InsertText(item->text(0) + QStringLiteral(" ()"));
}

void CExpressionEdit::CToolDialog::OnOK()
{
    // Read before the base class handles OK, since CreateToolDialog takes m_result as soon as
    // DoModal has returned.
    m_result = GetDlgItemText(kExpression);
    plat::CDialog::OnOK();
}
