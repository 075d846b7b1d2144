/*
 * Keeps reported log lines in a bounded text and shows them with a running count. OnError may
 * arrive on another thread: it changes text and count under m_lock, and showState later copies
 * them out and fills the controls on the GUI thread. OnInitDialog picks up the count format and
 * displays what was stored before the window existed, while OnClear empties the store and tells
 * the main window.
 */
#include "foundation/dialogs/ErrorPanelDialog.h"

#include "core/GisMain.h"
#include "core/settings/UISettings.h"
#include "platform/text/Format.h"
#include "platform/ui/Window.h"

#include <QCoreApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QThread>

namespace {

constexpr int IDC_ERROR_TEXT = 11287;
constexpr int IDC_AUTO_SHOW = 11288;
constexpr int IDC_COUNT = 11289;
constexpr int IDC_CLEAR = 11290;

CUISettings* uiSettings()
{
    CGisMain* gis = CGisMain::GetGisMain();
    return gis ? gis->GetUISettings() : nullptr;
}

// Without an application object there is no GUI thread to hand over to, so the calling thread
// counts as it.
bool onGuiThread()
{
    return !QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread();
}

}  // namespace

class CEscapeFilter : public QObject {
public:
    explicit CEscapeFilter(CErrorPanelDialog* panel) : m_panel(panel) {}
    // A true result stops the event here, so neither the focused control nor the dialog gets the
    // Escape press.
    bool eventFilter(QObject*, QEvent* e) override { return m_panel->PreTranslateMessage(e); }
    CErrorPanelDialog* m_panel;
};

// If the window grows by 100 by 40, Clear moves 100 right, the text grows by both amounts and the
// check box moves 40 down. The count has no row and stays put.
CResizeableDialog::CControlLayout CErrorPanelDialog::sm_controlsLayout[] = {
    {IDC_CLEAR, 256, 0, 256, 0, {}},
    {IDC_ERROR_TEXT, 0, 0, 256, 256, {}},
    {IDC_AUTO_SHOW, 0, 256, 0, 256, {}},
    {0, 0, 0, 0, 0, {}},
};

CErrorPanelDialog::CErrorPanelDialog() : CErrorPanelDialog(nullptr) {}

CErrorPanelDialog::CErrorPanelDialog(QWidget* parent) : CResizeableDialog(IDD, parent, sm_controlsLayout)
{
    init();
}

void CErrorPanelDialog::init()
{
    OnControl(IDC_CLEAR, plat::BN_CLICKED, [this] { OnClear(); });
    OnControl(IDC_AUTO_SHOW, plat::BN_CLICKED, [this] { OnAutoShow(); });
}

CErrorPanelDialog::~CErrorPanelDialog()
{
    // A panel that is still registered must not be called once it is gone.
    if (CGisError::GetErrorPanel() == static_cast<CAbstractErrorPanel*>(this))
        CGisError::SetErrorPanel(nullptr);
    // The window goes before the filter, which is installed on its widgets and calls back into
    // this object.
    DestroyWindow();
    delete m_filter;
}

bool CErrorPanelDialog::Create(QWidget* parent)
{
    return CResizeableDialog::Create(IDD, parent);
}

bool CErrorPanelDialog::HasError() const
{
    std::lock_guard lock(m_lock);
    return !m_logText.isEmpty();
}

int CErrorPanelDialog::GetErrorCount() const
{
    std::lock_guard lock(m_lock);
    return m_count;
}

QString CErrorPanelDialog::GetLogText() const
{
    std::lock_guard lock(m_lock);
    return m_logText;
}

// Reports come in with the log lock held and take m_lock second. Code holding m_lock must
// therefore not call a CGisError function that takes the log lock, or two threads could block each
// other.
void CErrorPanelDialog::OnError(CGisError*, const QString& line)
{
    {
        std::lock_guard lock(m_lock);
        m_logText += line;
        ++m_count;
        // Whole lines leave the front: through a carriage return and the control characters
        // after it. A text without a carriage return stays whole.
        while (m_logText.size() > kMaxText) {
            // For "ab", CR, LF, "cd", CR, LF the first CR is at 2, end stops at 4 and "cd", CR, LF
            // remains.
            const qsizetype cr = m_logText.indexOf(QChar(13));
            if (cr < 0)
                break;
            qsizetype end = cr + 1;
            while (end < m_logText.size() && m_logText.at(end).unicode() < 32)
                ++end;
            m_logText.remove(0, end);
        }
    }
    if (onGuiThread()) {
        showState();
    } else if (QDialog* d = GetDialog()) {
        // Widgets belong to the GUI thread: the controls follow there.
        QPointer<QDialog> guard(d);
        // From another thread this is queued, so the reporter does not wait, and showState shows
        // the text as it stands by then.
        QMetaObject::invokeMethod(d, [this, guard] {
            if (guard)
                showState();
        });
    }
}

void CErrorPanelDialog::showState()
{
    QString text;
    {
        std::lock_guard lock(m_lock);
        text = m_logText;
    }
    if (auto* edit = qobject_cast<QPlainTextEdit*>(GetDlgItem(IDC_ERROR_TEXT))) {
        plat::SetWindowText(edit, text);
        if (QScrollBar* bar = edit->verticalScrollBar())
            bar->setValue(bar->maximum());
    }
    DisplayErrorCount();
}

void CErrorPanelDialog::DisplayErrorCount()
{
    int count;
    QString format;
    {
        std::lock_guard lock(m_lock);
        count = m_count;
        format = m_countFormat;
    }
    if (GetDlgItem(IDC_COUNT))
        SetDlgItemText(IDC_COUNT, plat::Format(format, count));
}

void CErrorPanelDialog::OnClear()
{
    {
        std::lock_guard lock(m_lock);
        m_logText.clear();
        m_count = 0;
    }
    showState();
    CGisMain* gis = CGisMain::GetGisMain();
    if (QWidget* main = gis ? gis->GetMainWindow() : nullptr)
        plat::SendMessage(main, CGisError::kMainWindowMessage, 0, 0);
}

void CErrorPanelDialog::OnAutoShow()
{
    if (CUISettings* ui = uiSettings())
        ui->AutoShow = IsDlgButtonChecked(IDC_AUTO_SHOW) == plat::BST_CHECKED;
}

bool CErrorPanelDialog::PreTranslateMessage(QEvent* event)
{
    return event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape;
}

bool CErrorPanelDialog::OnInitDialog()
{
    CResizeableDialog::OnInitDialog();
    {
        std::lock_guard lock(m_lock);
        // The label's initial text is the format, so it must be read before showState overwrites
        // it with the finished count.
        m_countFormat = GetDlgItemText(IDC_COUNT);
    }
    if (QDialog* d = GetDialog()) {
        if (!m_filter)
            m_filter = new CEscapeFilter(this);
        d->installEventFilter(m_filter);
        for (QWidget* w : d->findChildren<QWidget*>())
            w->installEventFilter(m_filter);
    }
    showState();
    const CUISettings* ui = uiSettings();
    CheckDlgButton(IDC_AUTO_SHOW, !ui || ui->AutoShow ? plat::BST_CHECKED : plat::BST_UNCHECKED);
    return false;
}
