// The attribute window of the selected object.
#include "plugins/zoneplan/AttrDlg.h"

#include "core/GisMain.h"
#include "layers/VectorGeoLayer.h"
#include "model/attrs/Attributes.h"
#include "model/index/VectorObjIndex.h"
#include "model/objects/VectorObject.h"
#include "plugins/zoneplan/TPLayer.h"
#include "plugins/zoneplan/ZoneplanApp.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QGroupBox>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolTip>
#include <QWheelEvent>

using namespace Qt::StringLiterals;
using namespace plat;

namespace {

// The attribute rows are not in this table, as they are made at run time; BuildItems stretches
// them itself.
CResizeableDialog::CControlLayout s_attrLayout[] = {
    {1003, 0, 0, 256, 256, {}},
    {1, 0, 256, 0, 256, {}},
    {2, 0, 256, 0, 256, {}},
    {0, 0, 0, 0, 0, {}},
};

// Rows number their widgets upwards from here in creation order. An optional row takes three ids
// (check box, label, value) and the others two, so an optional first row uses 513 to 515 and the
// next starts at 516.
constexpr int kFirstRowId = 513;

// Shows a row label's error as its tooltip.
class CLabelTips : public QObject {
public:
    CLabelTips(CAttrDlg* owner, QObject* parent) : QObject(parent), m_owner(owner) {}
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::ToolTip) return false;
        auto* w = qobject_cast<QWidget*>(watched);
        QDialog* d = m_owner->GetDialog();
        if (!w || !d) return false;
        auto* help = static_cast<QHelpEvent*>(event);
        // The filter sits on the dialog and on each label; GetToolTipText compares with label
        // geometry, so a label's position is first mapped to the dialog.
        const QPoint at = w == d ? help->pos() : w->mapTo(d, help->pos());
        const QString text = m_owner->GetToolTipText(at);
        if (text.isEmpty()) {
            QToolTip::hideText();
            // With nothing to show, the dialog's own event ends here, while a label's goes on to
            // its normal handling.
            return w == d;
        }
        QToolTip::showText(help->globalPos(), text.left(1024), w);
        return true;
    }
    CAttrDlg* m_owner;
};

}  // namespace

// Qt's combo box changes its selection on a wheel turn, which would store a new attribute value;
// ignored, the event passes to the parent.
void CAttrDlg::CComboBoxEx::wheelEvent(QWheelEvent* event) { event->ignore(); }

bool CAttrDlg::CComboBoxEx::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        const QString text = currentText().left(1024);
        if (text.isEmpty()) QToolTip::hideText();
        else QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text, this);
        return true;
    }
    return QComboBox::event(event);
}

// The dialog is created once, hidden, and kept until the destructor; closing it only hides it.
CAttrDlg::CAttrDlg(ZONEPLAN_APP* plugin)
    : CResizeableDialogEx(plugin->GetPluginResources(), plugin->m_pGisMain->GetMainWindow(), 1002, s_attrLayout),
      m_plugin(plugin), m_styles(plugin->GetPluginResources())
{
    Create(1002, plugin->m_pGisMain->GetMainWindow());
    if (QDialog* d = GetDialog()) d->hide();
    m_styles.LoadStyleTable(QString());
}

CAttrDlg::~CAttrDlg()
{
    ClearItems();
    DestroyWindow();
}

bool CAttrDlg::OnInitDialog()
{
    CResizeableDialogEx::OnInitDialog();
    QDialog* d = GetDialog();
    // The control's initial text is a template: BuildItems replaces its %s with the type name.
    m_titleTemplate = GetDlgItemText(1005);
    SetDlgItemText(1005, QString());
    SetDlgItemText(1006, QString());
    if (QWidget* status = GetDlgItem(1006)) {
        QPalette p = status->palette();
        p.setColor(QPalette::WindowText, QColor(255, 0, 0));
        status->setPalette(p);
    }
    // The sample control only supplies the height of a row and is then removed.
    if (QWidget* sample = GetDlgItem(1004)) {
        m_rowHeight = sample->height();
        delete sample;
    }
    const QWidget* group = GetDlgItem(1003);
    // The height of everything around the group box: a dialog of 300 with a group of 220 leaves
    // 80.
    m_baseHeight = d->height() - (group ? group->height() : 0);
    m_minHeight = m_baseHeight;
    m_tips = new CLabelTips(this, d);
    d->installEventFilter(m_tips);
    return true;
}

void CAttrDlg::OnCancel()
{
    if (QDialog* d = GetDialog()) d->hide();
    m_plugin->m_showAttrWindow = false;
    m_plugin->m_pGisMain->UpdateMainMenus();
}

// The modification time of the object's attributes, 0 when they are not loaded. SetObject compares
// it to notice changes made elsewhere.
uint64_t CAttrDlg::Stamp(CVectorObjIndex* object)
{
    if (!object || !object->m_object || !object->m_object->m_attributes) return 0;
    return object->m_object->m_attributes->m_time.value();
}

void CAttrDlg::SetObject(TP_Layer* type, CVectorObjIndex* object)
{
    // A non-zero LoadObject result counts as failure. An object whose attributes cannot be had
    // leaves the window as it was; a null type empties it.
    if (type) {
        CVectorGeoLayer* layer = type->GetLayer();
        if (!layer || !object || layer->LoadObject(object, CVectorObject::PART_TAB) || !object->m_object ||
            !object->m_object->m_attributes)
            return;
    }
    // SetValue and OnEnableClicked renew the stamp, so an edit made in this window does not cause
    // a rebuild here.
    if (type == m_type && object == m_object && object && Stamp(object) == m_stamp) return;
    m_type = type;
    // From here on the type and the object are either both set or both null, as the other methods
    // expect.
    m_object = type ? object : nullptr;
    m_stamp = Stamp(m_object);
    QPointer<QWidget> focus = QApplication::focusWidget();
    QDialog* d = GetDialog();
    // BuildItems has several early returns, so painting is switched off and on around it, not
    // inside.
    if (d) d->setUpdatesEnabled(false);
    BuildItems(true);
    if (d) {
        d->setUpdatesEnabled(true);
        d->update();
    }
    if (focus) focus->setFocus();
}

void CAttrDlg::ClearItems()
{
    for (SItem* item : m_items) {
        // Rows may go from within their own notification: the widgets leave on the next turn.
        for (QWidget* w : {static_cast<QWidget*>(item->label.data()), static_cast<QWidget*>(item->edit.data()),
                           static_cast<QWidget*>(item->combo.data()), static_cast<QWidget*>(item->check.data())}) {
            if (!w) continue;
            // Handlers connected on the widget itself capture the item deleted below, so they are
            // cut first.
            w->disconnect();
            w->hide();
            // The new rows use the same numbers from 513 on while the old widgets still wait for
            // deletion, so the old names must go.
            w->setObjectName(QString());
            w->deleteLater();
        }
        delete item;
    }
    m_items.clear();
}

QString CAttrDlg::ColumnValue(const SItem* item) const
{
    CVectorGeoLayer* layer = m_type ? m_type->GetLayer() : nullptr;
    if (!layer) return QString();
    return tp::ColumnText(layer, m_object, item->attribute->m_name);
}

void CAttrDlg::PaintLabel(SItem* item)
{
    if (!item->label) return;
    QPalette p = item->label->palette();
    // Taking the normal colour from the dialog lets a corrected row lose its red.
    p.setColor(QPalette::WindowText, item->error.isEmpty() ? GetDialog()->palette().color(QPalette::WindowText)
                                                           : QColor(255, 0, 0));
    item->label->setPalette(p);
}

// With rebuild true, replaces all rows from the current object. With false, refreshes the title
// and status and stretches the existing rows to the new width, which keeps typed text and focus.
void CAttrDlg::BuildItems(bool rebuild)
{
    QDialog* d = GetDialog();
    if (!d) return;
    if (rebuild) ClearItems();
    SetDlgItemText(1006, QString());
    if (!m_type || !m_object) {
        SetDlgItemText(1005, QString());
        return;
    }
    SetDlgItemText(1005, QString(m_titleTemplate).replace(u"%s"_s, m_type->GetName()));
    CVectorGeoLayer* layer = m_type->GetLayer();
    if (!layer || layer->LoadObject(m_object, CVectorObject::PART_MAP) || !m_object->m_object) return;
    const QString kind = m_type->CheckObjectType(m_object);
    if (!kind.isEmpty()) SetDlgItemText(1006, kind);
    if (!m_type->GetEnabledFiledsValue(m_object, m_options)) return;

    QWidget* group = GetDlgItem(1003);
    const QRect box = group ? group->geometry() : QRect(0, 0, d->width(), d->height());
    // right is one past the last pixel, while QRect::setRight takes the last one. With left 10,
    // width 300 and row height 20, right is 310, a combo ends at 309 and an edit at 289, just as
    // when they were created.
    const int left = box.left(), right = box.left() + box.width();
    // From the left edge, a check box starts at 5, the label at 25 and the value at 100.
    const int x0 = left + 20;
    const int valueLeft = left + 100;
    // The fraction is cut off: a row height of 18 gives a step of 21.
    const int step = int(m_rowHeight * 1.2);
    if (!rebuild) {
        for (SItem* item : m_items) {
            if (item->combo) {
                QRect g = item->combo->geometry();
                g.setRight(right - 1);
                item->combo->setGeometry(g);
                if (QLineEdit* e = item->combo->lineEdit()) e->deselect();
            } else if (item->edit) {
                QRect g = item->edit->geometry();
                g.setRight(right - 1 - m_rowHeight);
                item->edit->setGeometry(g);
            }
        }
        return;
    }
    ++m_buildCount;
    int rows = 0;
    // This must skip the same attribute as the loop that makes the rows, or the height would not
    // fit them.
    for (const TP_Attribute* a : m_type->m_attributes)
        if (a->m_name != u"GLOBALID"_s) ++rows;
    // With a base of 80 and five rows of step 21 this is 80 + 10 + 105 = 195.
    m_minHeight = m_baseHeight + 10 + step * rows;
    // Qt sends no resize event for an unchanged size, so one pixel is added to force a real
    // change. The resize can come back through OnSize, which finds no rows yet.
    d->resize(d->width(), d->height() == m_minHeight ? m_minHeight + 1 : m_minHeight);

    int id = kFirstRowId;
    int y = box.top() + 10;
    for (TP_Attribute* a : m_type->m_attributes) {
        if (a->m_name == u"GLOBALID"_s) continue;
        const QString value = tp::ColumnText(layer, m_object, a->m_name);
        auto* item = new SItem;
        item->attribute = a;
        m_items.push_back(item);
        // Only optional attributes can be inactive; their row is still built, but disabled.
        const bool inactive = a->IsOptional() && !m_type->IsAttributeEnabled(a, m_options);
        if (a->IsOptional()) {
            auto* check = new QCheckBox(d);
            check->setObjectName(QString::number(id++));
            check->setGeometry(x0 - 15, y - 3, 15, m_rowHeight);
            check->setChecked(!inactive);
            // A child added to a dialog that is already visible stays hidden until shown.
            check->show();
            item->check = check;
            // clicked comes from the user only, so the setChecked above cannot set it off.
            QObject::connect(check, &QCheckBox::clicked, d, [this, item] { OnEnableClicked(item); });
        }
        auto* label = new QLabel(d);
        label->setObjectName(QString::number(id++));
        label->setTextFormat(Qt::PlainText);
        label->setText(label->fontMetrics().elidedText(a->m_viewName, Qt::ElideRight, 70));
        label->setGeometry(x0 + 5, y, 70, m_rowHeight);
        label->setFont(d->font());
        label->setEnabled(!inactive);
        if (m_tips) label->installEventFilter(m_tips);
        label->show();
        item->label = label;
        if (!a->m_dictionary.empty()) {
            auto* combo = new CComboBoxEx(d);
            combo->setObjectName(QString::number(id++));
            combo->setEditable(true);
            combo->setInsertPolicy(QComboBox::NoInsert);
            combo->setGeometry(valueLeft, y, right - valueLeft, m_rowHeight);
            combo->view()->setMinimumWidth(512);
            int selected = -1;
            for (size_t k = 0; k < a->m_dictionary.size(); ++k) {
                // The item data keeps the dictionary index, because OnValueTyped filters the list
                // and positions then no longer match.
                combo->addItem(a->m_dictionary[k].description, int(k));
                if (selected < 0 && a->m_dictionary[k].value == value) selected = int(k);
            }
            // Stays -1 when the stored value is not in the dictionary, so no entry is selected.
            combo->setCurrentIndex(selected);
            combo->setEnabled(!inactive);
            combo->show();
            item->combo = combo;
            // textEdited is not emitted for setText, so OnValueTyped can restore the text without
            // calling itself.
            QObject::connect(combo->lineEdit(), &QLineEdit::textEdited, d, [this, item] { OnValueTyped(item); });
            QObject::connect(combo, &QComboBox::activated, d, [this, item](int index) { OnValueSelected(item, index); });
        } else {
            auto* edit = new QLineEdit(d);
            edit->setObjectName(QString::number(id++));
            edit->setGeometry(valueLeft, y, right - valueLeft - m_rowHeight, m_rowHeight);
            edit->setText(value);
            edit->setCursorPosition(0);
            edit->setEnabled(!inactive);
            edit->show();
            item->edit = edit;
            // Filled before it is connected: only later changes are edits.
            item->skipNextChange = false;
            QObject::connect(edit, &QLineEdit::textChanged, d, [this, item] { OnValueEdited(item); });
        }
        ValidateItem(item, value);
        y += step;
    }
    d->update();
}

// An unmet enable condition comes first and hides any value error. The value itself is checked
// only while the attribute is enabled, so a switched-off row shows no complaint about its content.
void CAttrDlg::ValidateItem(SItem* item, const QString& value)
{
    if (!m_type || !m_object) return;
    item->error = m_type->CheckEnableConditions(m_object, item->attribute, m_options);
    if (!item->error.isEmpty()) {
        if (item->label) item->label->setEnabled(true);
    } else if (m_type->IsAttributeEnabled(item->attribute, m_options)) {
        item->error = item->attribute->Validate(value);
    }
    PaintLabel(item);
}

void CAttrDlg::ApplyStyle(TP_Layer* type, CVectorObjIndex* object) { m_styles.ApplyStyle(type, object); }

// Stores the value even when it fails validation: the error only marks the row.
void CAttrDlg::SetValue(SItem* item, const QString& value)
{
    if (!m_type || !m_object) return;
    ValidateItem(item, value);
    m_type->SetAttrValue(m_object, value, item->attribute);
    ApplyStyle(m_type, m_object);
    // Taken after the store, so that SetObject for the same object does not rebuild the rows under
    // the user's cursor.
    m_stamp = Stamp(m_object);
    // Enable conditions of other attributes may depend on this value, so the rest are checked
    // again with what is stored.
    for (SItem* other : m_items)
        if (other != item) ValidateItem(other, ColumnValue(other));
}

// Runs on each text change, so each keystroke is stored at once. The flag swallows a single change
// and resets itself.
void CAttrDlg::OnValueEdited(SItem* item)
{
    if (item->skipNextChange) {
        item->skipNextChange = false;
        return;
    }
    if (!item->edit) return;
    SetValue(item, item->edit->text());
    GetDialog()->update();
}

void CAttrDlg::OnValueSelected(SItem* item, int index)
{
    if (!item->combo || index < 0) return;
    // In a list filtered down to dictionary entries 4 and 7, choosing the second gives index 1 but
    // data 7.
    const int k = item->combo->itemData(index).toInt();
    if (k < 0 || size_t(k) >= item->attribute->m_dictionary.size()) return;
    SetValue(item, item->attribute->m_dictionary[size_t(k)].value);
    GetDialog()->update();
}

// Narrows the list to entries containing the typed text in any letter case; empty text matches
// all. Nothing is stored until an entry is chosen.
void CAttrDlg::OnValueTyped(SItem* item)
{
    CComboBoxEx* combo = item->combo;
    if (!combo) return;
    const QString typed = combo->currentText();
    const QString upper = typed.toUpper();
    {
        // clear() also empties the edit line, which is why the typed text was saved first.
        const QSignalBlocker block(combo);
        combo->clear();
        const auto& dictionary = item->attribute->m_dictionary;
        for (size_t k = 0; k < dictionary.size(); ++k)
            if (dictionary[k].descriptionUpper.contains(upper)) combo->addItem(dictionary[k].description, int(k));
        // Adding to an empty combo box selects its first entry, which the user has not chosen.
        combo->setCurrentIndex(-1);
    }
    combo->showPopup();
    if (QLineEdit* e = combo->lineEdit()) {
        e->setText(typed);
        e->setCursorPosition(int(typed.size()));
    }
    combo->view()->setCursor(Qt::ArrowCursor);
}

void CAttrDlg::OnEnableClicked(SItem* item)
{
    if (!m_type || !m_object || !item->check) return;
    m_type->SetAttributeEnabled(m_object, item->attribute, item->check->isChecked());
    m_stamp = Stamp(m_object);
    // The rebuild deletes item, so nothing may use it after this call.
    BuildItems(true);
}

QString CAttrDlg::GetToolTipText(QPoint point) const
{
    // Label geometry is in dialog coordinates, widened by one pixel on each side. A row without an
    // error gives an empty text, as does a point outside the labels.
    for (const SItem* item : m_items)
        if (item->label && item->label->geometry().adjusted(-1, -1, 1, 1).contains(point)) return item->error.left(1024);
    return QString();
}

void CAttrDlg::OnSize(UINT type, int cx, int cy)
{
    CResizeableDialogEx::OnSize(type, cx, cy);
    QDialog* d = GetDialog();
    if (!d) return;
    // Set when this method enforces the minimum height: the nested call ends here and the outer
    // one lays out the rows.
    if (m_ignoreNextSize) {
        m_ignoreNextSize = false;
        return;
    }
    if (d->height() < m_minHeight) {
        // Set before the resize, because the nested OnSize can arrive inside it.
        m_ignoreNextSize = true;
        d->resize(d->width(), m_minHeight);
    }
    BuildItems(false);
}
