/*
 * Shows a small panel over a window while long work keeps its thread from returning to the event
 * loop. BeginOperation and EndOperation nest through m_depth, and just the outermost pair sends
 * the messages that WindowProc turns into begin() and end(). In between, the work must keep
 * calling OperationProgress, OperationProgressAuto1 or IsCancelled: these drive tick(), which
 * shows the panel after a delay, repaints it and pumps events. A click on the cancel button merely
 * sets m_cancelled, which the work learns from the result of those calls.
 */
#include "foundation/busy/BusyIndicator.h"

#include "foundation/resource/GRString.h"
#include "platform/text/Format.h"
#include "platform/time/Time.h"
#include "platform/ui/EventGate.h"

#include <QApplication>
#include <QPainter>
#include <QPushButton>
#include <QStyleOption>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {
constexpr uint32_t kShowDelayMs = 250;
constexpr uint32_t kPumpIntervalMs = 100;
constexpr uint32_t kAutoProgressMs = 250;
}  // namespace

// The 300 x 100 panel drawn over the target window.
class CBusyPanel : public QWidget {
public:
    CBusyPanel(CBusyIndicator* owner, QWidget* parent) : QWidget(parent), m_owner(owner)
    {
        // paintEvent fills the whole rectangle, so Qt need not erase the background first.
        setAttribute(Qt::WA_OpaquePaintEvent);
        resize(300, 100);
        if (owner->m_cancelAllowed) {
            m_cancel = new QPushButton(u"Отмена"_s, this);
            m_cancel->setGeometry(230, 68, 60, 22);
            // Clicking the button must not take the keyboard focus from the window being worked
            // on.
            m_cancel->setFocusPolicy(Qt::NoFocus);
            QObject::connect(m_cancel, &QPushButton::clicked, this, [this] {
                if (m_owner)
                    m_owner->m_cancelled = true;
            });
        }
    }
    // Stays null when the operation may not be cancelled; the progress text then uses the button's
    // space too.
    QPushButton* m_cancel = nullptr;
    // Set to null by end(), since deleteLater leaves the panel alive for a while; painting and the
    // click handler test it for that reason.
    CBusyIndicator* m_owner;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const QColor face = palette().color(QPalette::Button);
        p.fillRect(rect(), face);
        // Raised edge.
        p.setPen(palette().color(QPalette::Light));
        p.drawLine(0, 0, 299, 0);
        p.drawLine(0, 0, 0, 99);
        p.setPen(palette().color(QPalette::Dark));
        p.drawLine(299, 0, 299, 99);
        p.drawLine(0, 99, 299, 99);
        if (!m_owner)
            return;
        p.setPen(palette().color(QPalette::ButtonText));
        const QRect captionRect(QPoint(10, 10), QPoint(237, 37));
        p.drawText(captionRect, Qt::TextWordWrap, elided(p, m_owner->m_caption, captionRect));
        // The mark: seven circles, one gap, a turn every 4 seconds.
        const double a0 = double(plat::GetTickCount()) * M_PI / 2000.0;
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(palette().color(QPalette::Highlight));
        p.setPen(Qt::NoPen);
        // The circles sit 45 degrees apart, so seven of the eight places are filled and the empty
        // one makes the turning visible.
        for (int i = 0; i < 7; ++i) {
            const double a = a0 + i * M_PI / 4;
            p.drawEllipse(QPointF(269 + 16 * std::cos(a), 31 + 16 * std::sin(a)), 5, 5);
        }
        p.setPen(palette().color(QPalette::ButtonText));
        p.drawText(QRect(QPoint(248, 10), QPoint(289, 51)), Qt::AlignCenter,
                   CBusyIndicator::FormatElapsed(plat::GetTickCount() - m_owner->m_startTick));
        const QString progress = m_owner->GetProgressText();
        if (!progress.isEmpty()) {
            const QRect pr(QPoint(10, 72), QPoint(m_cancel ? 229 : 289, 85));
            p.drawText(pr, Qt::TextWordWrap, elided(p, progress, pr));
        }
    }

private:
    static QString elided(QPainter& p, const QString& text, const QRect& r)
    {
        // Estimates the room of the wrapped text as one long line: a rectangle 228 wide and 28
        // high with a 14-pixel font holds 2 lines, so the text is cut at 456 pixels.
        const int lines = std::max(1, r.height() / std::max(1, p.fontMetrics().height()));
        return p.fontMetrics().elidedText(text, Qt::ElideRight, r.width() * lines);
    }
};

CBusyIndicator::CBusyIndicator() = default;

CBusyIndicator::~CBusyIndicator()
{
    FinalizeThread();
}

QWidget* CBusyIndicator::GetPanel() const { return m_panel.data(); }
QPushButton* CBusyIndicator::GetCancelButton() const { return m_panel ? m_panel->m_cancel : nullptr; }

QString CBusyIndicator::GetProgressText() const
{
    // A negative m_progress means that no value has been accepted since begin().
    if (m_progressFormat.isEmpty() || m_progress < 0)
        return QString();
    return plat::Format(m_progressFormat, m_progress);
}

QString CBusyIndicator::FormatElapsed(uint32_t ms)
{
    // The unit changes to keep the text short enough for the ring: 45300 ms gives "45.3", 250 s
    // gives "250", 1500 s gives "25m" and 7200 s gives "2h".
    const double t = ms / 1000.0;
    if (t < 100)
        return plat::Format(u"%1.1lf", t);
    if (t < 1000)
        return plat::Format(u"%1.0lf", t);
    if (t < 6000)
        return plat::Format(u"%1.0lfm", t / 60);
    return plat::Format(u"%1.0lfh", t / 3600);
}

void CBusyIndicator::BeginOperation(const char16_t* caption, const char16_t* progressFormat, bool cancelAllowed,
                                    unsigned value, QWidget* target)
{
    // A nested operation keeps the outer caption, target and step count; its own arguments are
    // ignored.
    if (m_depth > 0) {
        ++m_depth;
        return;
    }
    m_lastProgressTick = plat::GetTickCount();
    m_steps = 0;
    // The record lives on this stack frame, so the message has to be handled before SendMessage
    // returns.
    SBusyBeginRecord rec{caption, progressFormat, cancelAllowed ? 1 : 0, value, target};
    SendMessage(WM_BUSY_INDICATOR, 3, LPARAM(&rec));
}

void CBusyIndicator::BeginOperation(unsigned captionId, unsigned progressId, bool cancelAllowed, unsigned value,
                                    QWidget* target)
{
    // The number travels in the pointer argument; a progressId of 0 becomes null, meaning no
    // progress text.
    BeginOperation(MAKEINTRESOURCEW(captionId), progressId ? MAKEINTRESOURCEW(progressId) : nullptr, cancelAllowed,
                   value, target);
}

void CBusyIndicator::BeginOperationUS(const uint16_t* caption, const uint16_t* progressFormat, bool cancelAllowed,
                                      unsigned value, QWidget* target)
{
    BeginOperation(reinterpret_cast<const char16_t*>(caption), reinterpret_cast<const char16_t*>(progressFormat),
                   cancelAllowed, value, target);
}

LRESULT CBusyIndicator::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != WM_BUSY_INDICATOR)
        return plat::CWnd::WindowProc(message, wParam, lParam);
    switch (wParam) {
    case 3:
        if (lParam)
            begin(*reinterpret_cast<const SBusyBeginRecord*>(lParam));
        break;
    case 4:
        // Progress that arrives before the panel appears is not drawn.
        if (m_shown)
            m_progress = int(lParam);
        // Counts the dropped values as well.
        ++m_progressPosts;
        break;
    case 5:
        end();
        break;
    default:
        break;
    }
    return 0;
}

void CBusyIndicator::begin(const SBusyBeginRecord& rec)
{
    if (++m_depth != 1)
        return;
    m_caption = CGRString(rec.caption);
    m_progressFormat = CGRString(rec.progressFormat);
    m_cancelAllowed = rec.cancelAllowed != 0;
    m_target = rec.target ? rec.target : m_mainWindow.data();
    // A cancel outlives end() and is cleared here, so the work can still ask about it after the
    // operation has closed.
    m_cancelled = false;
    m_startTick = plat::GetTickCount();
    m_lastPumpTick = m_startTick;
    m_progress = -1;
    m_shown = false;
    if (m_target)
        m_centre = m_target->rect().center();
}

void CBusyIndicator::end()
{
    // Closes the operation whatever the nesting depth was.
    m_depth = 0;
    if (m_panel) {
        m_panel->m_owner = nullptr;
        m_panel->hide();
        m_panel->deleteLater();
        m_panel = nullptr;
    }
    // Repaints the part of the target that the panel covered, using the same centre and size as
    // show().
    if (m_shown && m_target)
        m_target->update(QRect(m_centre - QPoint(150, 50), QSize(300, 100)));
    m_shown = false;
    m_target = nullptr;
    plat::ReleaseDeferredEvents();
}

void CBusyIndicator::EndOperation()
{
    if (m_depth == 0)
        return;
    if (m_depth >= 2) {
        --m_depth;
        return;
    }
    SendMessage(WM_BUSY_INDICATOR, 5, 0);
}

void CBusyIndicator::OnIdle()
{
    // Reaching idle with an operation still open ends it, including all nested levels.
    if (m_depth > 0)
        SendMessage(WM_BUSY_INDICATOR, 5, 0);
}

void CBusyIndicator::show()
{
    // Without a target m_shown stays false, so progress values continue to be dropped.
    if (!m_target)
        return;
    m_panel = new CBusyPanel(this, m_target);
    m_panel->move(m_centre - QPoint(150, 50));
    m_panel->raise();
    m_panel->show();
    m_shown = true;
}

void CBusyIndicator::tick()
{
    if (m_depth == 0 || m_pumping)
        return;
    tick(plat::GetTickCount());
}

void CBusyIndicator::tick(uint32_t now)
{
    if (m_depth == 0 || m_pumping)
        return;
    // The delay is tested only on a pump, so with frequent calls the pumps come at about 100, 200
    // and 300 ms and the panel appears at 300, not 250.
    if (now - m_lastPumpTick < kPumpIntervalMs)
        return;
    m_lastPumpTick = now;
    if (!m_shown && now - m_startTick > kShowDelayMs)
        show();
    // Handlers run by the pump may call back into this object; the flag turns such calls into
    // no-ops instead of nested pumps.
    m_pumping = true;
    if (m_panel)
        m_panel->repaint();
    plat::PumpEventsGated(m_panel ? static_cast<QWidget*>(m_panel->m_cancel) : nullptr);
    m_pumping = false;
}

bool CBusyIndicator::OperationProgress(int value)
{
    if (m_cancelled)
        return false;
    // The value is stored before tick() so that a repaint made there already shows it.
    WindowProc(WM_BUSY_INDICATOR, 4, LPARAM(value));
    tick();
    return !m_cancelled;
}

bool CBusyIndicator::OperationProgressAuto1()
{
    ++m_steps;
    const uint32_t now = plat::GetTickCount();
    // Steps of nested operations are counted but not posted; the total appears once the depth is
    // back to 1.
    if (m_depth == 1 && now - m_lastProgressTick >= kAutoProgressMs) {
        m_lastProgressTick = now;
        WindowProc(WM_BUSY_INDICATOR, 4, LPARAM(m_steps));
    }
    tick(now);
    return !m_cancelled;
}

bool CBusyIndicator::IsCancelled()
{
    // Polling for a cancel also keeps the panel alive, as the click can only arrive while events
    // are pumped.
    tick();
    return m_cancelled;
}

void CBusyIndicator::NoFreeze()
{
    if (m_pumping)
        return;
    m_pumping = true;
    if (m_panel)
        m_panel->repaint();
    // Pumps at once, without the interval test and without passing the cancel button to the gate.
    plat::PumpEventsGated(nullptr);
    m_pumping = false;
    // With no operation open, no end() will follow to release the deferred events, so it is done
    // here.
    if (m_depth == 0)
        plat::ReleaseDeferredEvents();
}

void CBusyIndicator::FinalizeThread()
{
    if (m_depth > 0)
        end();
}
