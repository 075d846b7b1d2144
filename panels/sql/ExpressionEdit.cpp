#include "panels/sql/ExpressionEdit.h"

#include "core/GisMain.h"
#include "foundation/resource/ResourceLists.h"
#include "foundation/resource/ResourceModule.h"
#include "foundation/xml/XmlNode.h"
#include "layers/VectorGeoLayer.h"

#include <QEvent>
#include <QMouseEvent>
#include <QTreeWidget>
#include <new>

namespace {

constexpr unsigned kFunctionListId = 10163;
constexpr unsigned kFunctionColumnsId = 10189;
constexpr int kButtonWidth = 20;
constexpr int kButtonGap = 4;

const CResourceModule* EngineResources()
{
    if (CResourceModule* m = CGisMain::GetResourceInstance()) return m;
    return CResourceModule::GetDefault();
}

}  // namespace

bool (*CExpressionEdit::sm_runToolDialog)(CExpressionEdit* edit, QString* text) = nullptr;

CExpressionEdit::CToolWindow::CToolWindow(CExpressionEdit* edit, QWidget* parent)
    : QPushButton(QStringLiteral(">"), parent), m_edit(edit)
{
}

void CExpressionEdit::CToolWindow::mousePressEvent(QMouseEvent* e)
{
    QPushButton::mousePressEvent(e);
    if (e->button() == Qt::LeftButton && m_edit) m_edit->CreateToolDialog();
}

CExpressionEdit::CExpressionEdit(QWidget* parent) : QLineEdit(parent) {}

void CExpressionEdit::SetLayers(CVectorGeoLayer* layer)
{
    m_layers.clear();
    if (layer) m_layers.Add(layer);
}

void CExpressionEdit::SetLayers(const CGeoLayersArray& layers) { m_layers = layers; }

void CExpressionEdit::CreateToolDialog()
{
    if (!sm_runToolDialog) return;
    QString text;
    if (sm_runToolDialog(this, &text)) setText(text);
}

bool CExpressionEdit::event(QEvent* e)
{
    const bool result = QLineEdit::event(e);
    if (e->type() == QEvent::Resize) {
        if (m_toolWindow) {
            const QRect r = geometry();
            m_toolWindow->setGeometry(r.right() + 1 + kButtonGap, r.top(), kButtonWidth, r.height());
        }
    } else if (m_toolWindowPending && parentWidget()) {
        CreateToolWindow();
    }
    SyncToolWindow();
    return result;
}

void CExpressionEdit::CreateToolWindow()
{
    m_toolWindowPending = false;
    const QRect r = geometry();
    auto* button = new CToolWindow(this, parentWidget());
    button->setObjectName(QStringLiteral("0"));
    button->setFont(font());
    button->setFocusPolicy(Qt::TabFocus);
    setGeometry(r.x(), r.y(), r.width() - kButtonWidth - kButtonGap, r.height());
    button->setGeometry(r.x() + r.width() - kButtonWidth, r.y(), kButtonWidth, r.height());
    m_toolWindow = button;
    // The edit may go first; the button then must not call back into it.
    connect(this, &QObject::destroyed, button, [button] { delete button; });
    button->show();
}

void CExpressionEdit::SyncToolWindow()
{
    if (!m_toolWindow) return;
    if (m_toolWindow->isHidden() != isHidden()) m_toolWindow->setVisible(!isHidden());
    if (m_toolWindow->isEnabled() != isEnabled()) m_toolWindow->setEnabled(isEnabled());
}

QString CExpressionEdit::FillFunctionList(QTreeWidget* list)
{
    try {
        const CResourceModule* module = EngineResources();
        XNode root;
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
            header->setFlags(Qt::ItemIsEnabled);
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
