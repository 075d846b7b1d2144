/*
 * Shows one of several numbered pane lists and lets the command route set the text and the enabled
 * state of its panes. SetConfiguration deletes the labels of the old list and makes new ones, so a
 * label pointer from GetPane is good only until the next switch. OnUpdateCmdUI asks the dispatcher
 * about the panes with an id, and clicks leave through m_onPaneClick. A prompt switches to the
 * prompt list and an empty text back to the list kept in m_saved.
 */
#include "app/GisStatusBar.h"

#include "app/AppResources.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>

namespace {

// The pane's command update: Enable and SetCheck both enable or disable the pane.
class CGisStatusCmdUI : public plat::CCmdUI {
public:
    using plat::CCmdUI::CCmdUI;
};

// Added to fixed panes only: a pane of width 18 becomes 26 pixels wide.
constexpr int kPadding = 8;

}  // namespace

CGisStatusBar::CGisStatusBar(QWidget* parent) : QStatusBar(parent)
{
    setObjectName(QStringLiteral("59393"));
    setSizeGripEnabled(false);
    setMinimumHeight(26);
}

uint32_t CGisStatusBar::GetItemID(int index) const
{
    return index >= 0 && index < int(m_panes.size()) ? m_panes[size_t(index)].id : 0;
}

int CGisStatusBar::CommandToIndex(uint32_t id) const
{
    // The first match wins; id 0 finds the first pane without a command.
    for (size_t i = 0; i < m_panes.size(); ++i)
        if (m_panes[i].id == id) return int(i);
    return -1;
}

QLabel* CGisStatusBar::GetPane(int index) const
{
    return index >= 0 && index < int(m_panes.size()) ? m_panes[size_t(index)].label : nullptr;
}

QString CGisStatusBar::GetPaneText(int index) const
{
    QLabel* l = GetPane(index);
    return l ? l->text() : QString();
}

void CGisStatusBar::SetPaneText(int index, const QString& text)
{
    if (QLabel* l = GetPane(index)) l->setText(text);
}

uint32_t CGisStatusBar::GetPaneStyle(int index) const
{
    return index >= 0 && index < int(m_panes.size()) ? m_panes[size_t(index)].style : 0;
}

bool CGisStatusBar::SetConfiguration(int number)
{
    // Asking for the list already shown rebuilds nothing.
    if (number == m_current) return true;
    auto it = m_configurations.find(number);
    if (it == m_configurations.end()) return false;
    for (SLive& p : m_panes) {
        removeWidget(p.label);
        delete p.label;
    }
    m_panes.clear();
    const QFontMetrics fm(font());
    for (const SPane& d : it->second) {
        auto* label = new QLabel(this);
        label->setObjectName(QString::number(d.id));
        label->installEventFilter(this);
        QString text = d.textId ? velta::String(d.textId) : QString();
        // Measured before an icon pane's text moves to the tool tip, so such a pane with width 0
        // is still as wide as its text.
        const int width = d.width ? d.width : fm.horizontalAdvance(text);
        const bool iconPane = !d.icon.isNull();
        if (iconPane) {
            label->setToolTip(text);
            text.clear();
            label->setAlignment(Qt::AlignCenter);
        }
        label->setText(text);
        if (d.style & SBPS_STRETCH) {
            label->setMinimumWidth(width);
            addPermanentWidget(label, 1);
        } else {
            label->setFixedWidth(width + kPadding);
            addPermanentWidget(label, 0);
        }
        label->setEnabled(!(d.style & SBPS_DISABLED));
        m_panes.push_back({d.id, d.style, label});
        // This suits a pane that starts with SBPS_DISABLED; refreshIcon puts in the normal picture
        // once the pane is enabled.
        if (iconPane && !d.iconDisabled.isNull()) label->setPixmap(d.iconDisabled.pixmap(16, 16));
    }
    // Must be set before the update pass, because refreshIcon looks up the pane's icons under
    // m_current.
    m_current = number;
    if (m_updateTarget) OnUpdateCmdUI(m_updateTarget);
    return true;
}

void CGisStatusBar::refreshIcon(int index)
{
    auto it = m_configurations.find(m_current);
    if (it == m_configurations.end() || index < 0 || index >= int(it->second.size())) return;
    // Live pane and definition share an index, since SetConfiguration adds the panes in the order
    // of the list.
    const SPane& d = it->second[size_t(index)];
    if (d.icon.isNull()) return;
    const bool disabled = m_panes[size_t(index)].style & SBPS_DISABLED;
    const QIcon& icon = disabled ? d.iconDisabled : d.icon;
    if (icon.isNull()) m_panes[size_t(index)].label->clear();
    else m_panes[size_t(index)].label->setPixmap(icon.pixmap(16, 16));
}

void CGisStatusBar::EnablePane(int index, bool enable)
{
    if (index < 0 || index >= int(m_panes.size())) return;
    SLive& p = m_panes[size_t(index)];
    const bool disabled = p.style & SBPS_DISABLED;
    // Equal values mean a change: disabled true and enable true asks to enable a disabled pane.
    // Otherwise the pane is already as wanted.
    if (disabled != enable) return;
    if (enable) p.style &= ~SBPS_DISABLED;
    else p.style |= SBPS_DISABLED;
    p.label->setEnabled(enable);
    refreshIcon(index);
}

void CGisStatusBar::SetIndicator(const QIcon& icon, const QString& text)
{
    const int index = CommandToIndex(117);
    QLabel* l = GetPane(index);
    // A list without this pane makes the call do nothing.
    if (!l) return;
    if (icon.isNull()) l->clear();
    else l->setPixmap(icon.pixmap(16, 16));
    l->setToolTip(text);
}

void CGisStatusBar::SetWindowText(const QString& text)
{
    if (!text.isEmpty() && m_prompt >= 0 && m_prompt != m_current) {
        const int was = m_current;
        // With prompt list 0 and list 1 showing, the first prompt saves 1 and switches to 0.
        // Further prompts find 0 current and leave m_saved alone, and the empty text restores 1.
        if (SetConfiguration(m_prompt)) m_saved = was;
    } else if (text.isEmpty() && m_saved >= 0 && m_saved != m_prompt) {
        SetConfiguration(m_saved);
        m_saved = -1;
    }
    SetPaneText(0, text);
}

void CGisStatusBar::OnUpdateCmdUI(plat::CommandDispatcher* dispatcher)
{
    for (int i = 0; i < int(m_panes.size()); ++i) {
        const uint32_t id = m_panes[size_t(i)].id;
        if (id == 0) continue;
        CGisStatusCmdUI ui(id);
        const bool handled = dispatcher && dispatcher->Update(ui);
        if (!handled) {
            if (i != 0) SetPaneText(i, QString());
            continue;
        }
        if (ui.m_enableChanged) EnablePane(i, ui.m_enabled);
        // Applied after the enable result, so the check decides when a handler set both.
        if (ui.m_checkChanged) EnablePane(i, ui.m_check != 0);
        if (ui.m_textChanged) SetPaneText(i, ui.m_text);
    }
}

bool CGisStatusBar::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        for (const SLive& p : m_panes)
            if (p.label == watched) {
                // The loop still uses m_panes here, so the handler must not switch the
                // configuration at once; the frame's handler only posts the command.
                if (p.id != 0 && m_onPaneClick) m_onPaneClick(p.id);
                return true;
            }
    }
    return QStatusBar::eventFilter(watched, event);
}
