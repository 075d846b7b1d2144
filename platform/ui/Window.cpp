/*
 * Carries Windows-style messages to a C++ window object that stands beside a QWidget. Each window
 * owns a helper QObject, and posted events, calls from other threads and timer ticks reach
 * WindowProc in that helper's thread; WindowProc then sorts them to the handlers. The widget
 * points back to its window through a dynamic property, so a message aimed at a widget can climb
 * its parents to the nearest window. While the event gate is active, posted messages are put off
 * and timer ticks are dropped.
 */
#include "platform/ui/Window.h"

#include "platform/ui/EventGate.h"

#include <QCoreApplication>
#include <QMutex>
#include <QWaitCondition>
#include <memory>
#include <QThread>
#include <QTimer>

namespace plat {

namespace {

const char* const kWndProperty = "plat_cwnd";

// The number is registered with Qt on the first call and stays the same for the life of the
// process.
int messageEventType()
{
    static const int type = QEvent::registerEventType();
    return type;
}

class MessageEvent : public QEvent {
public:
    MessageEvent(UINT m, WPARAM w, LPARAM l) : QEvent(QEvent::Type(messageEventType())), message(m), wParam(w), lParam(l) {}
    MessageEvent* clone() const override { return new MessageEvent(message, wParam, lParam); }
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

}  // namespace

// Lives on the GUI thread and receives the posted messages of one window.
class WndPeer : public QObject {
public:
    explicit WndPeer(CWnd* owner) : m_owner(owner)
    {
        // Qt runs an object's events in the thread it belongs to, so a window created on a worker
        // thread still gets its messages on the GUI thread. Without an application object the peer
        // stays where it was made.
        if (QCoreApplication::instance() && thread() != QCoreApplication::instance()->thread())
            moveToThread(QCoreApplication::instance()->thread());
    }
    bool event(QEvent* e) override
    {
        if (e->type() != messageEventType())
            return QObject::event(e);
        auto* m = static_cast<MessageEvent*>(e);
        if (IsEventGateActive()) {
            // Qt deletes the delivered event once event() returns, so the deferred one must be a
            // copy.
            DeferEvent(this, m->clone());
            return true;
        }
        m_owner->WindowProc(m->message, m->wParam, m->lParam);
        return true;
    }
    CWnd* m_owner;
};

CWnd::CWnd() : m_peer(new WndPeer(this)) {}

CWnd::CWnd(QWidget* widget) : CWnd() { Attach(widget); }

CWnd::~CWnd()
{
    for (auto& [id, t] : m_timers)
        delete t;
    m_timers.clear();
    Detach();
    delete m_peer;
}

void CWnd::Attach(QWidget* widget)
{
    // The old widget must lose its back pointer before the new one is taken.
    Detach();
    m_widget = widget;
    if (widget)
        widget->setProperty(kWndProperty, QVariant::fromValue(quintptr(this)));
}

QWidget* CWnd::Detach()
{
    QWidget* w = m_widget.data();
    // If another CWnd has attached to the same widget since, the property names that one and must
    // stay.
    if (w && FromWidget(w) == this)
        w->setProperty(kWndProperty, QVariant());
    m_widget = nullptr;
    return w;
}

CWnd* CWnd::FromWidget(const QWidget* widget)
{
    if (!widget)
        return nullptr;
    const QVariant v = widget->property(kWndProperty);
    return v.isValid() ? reinterpret_cast<CWnd*>(v.value<quintptr>()) : nullptr;
}

CWnd* CWnd::FromWidgetOrAncestor(const QWidget* widget)
{
    for (; widget; widget = widget->parentWidget())
        if (CWnd* w = FromWidget(widget))
            return w;
    return nullptr;
}

int CWnd::GetDlgCtrlID(const QWidget* widget)
{
    if (!widget)
        return 0;
    bool ok = false;
    const int id = widget->objectName().toInt(&ok);
    return ok ? id : 0;
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    // A blocking queued call to the thread it is made from would deadlock, so here the call is
    // direct.
    if (QThread::currentThread() == m_peer->thread())
        return WindowProc(message, wParam, lParam);
    LRESULT result = 0;
    // Capturing locals by reference works because the caller stays blocked until the lambda has
    // run.
    QMetaObject::invokeMethod(
        m_peer, [&] { result = WindowProc(message, wParam, lParam); }, Qt::BlockingQueuedConnection);
    return result;
}

bool CWnd::SendMessageTimeout(UINT message, WPARAM wParam, LPARAM lParam, UINT timeoutMs, LRESULT* result)
{
    if (QThread::currentThread() == m_peer->thread()) {
        const LRESULT r = WindowProc(message, wParam, lParam);
        if (result)
            *result = r;
        return true;
    }
    // The reply is shared: a caller that gave up must not be written to.
    struct Reply {
        QMutex mutex;
        QWaitCondition done;
        bool finished = false;
        LRESULT value = 0;
    };
    auto reply = std::make_shared<Reply>();
    QMetaObject::invokeMethod(
        m_peer,
        [this, reply, message, wParam, lParam] {
            // The handler runs outside the lock, so a waiting caller can time out while it is
            // still busy.
            const LRESULT r = WindowProc(message, wParam, lParam);
            QMutexLocker lock(&reply->mutex);
            reply->value = r;
            reply->finished = true;
            reply->done.wakeAll();
        },
        Qt::QueuedConnection);
    QMutexLocker lock(&reply->mutex);
    // The answer may already be in; waiting then would miss the wake-up and run to the time-out.
    if (!reply->finished)
        reply->done.wait(&reply->mutex, QDeadlineTimer(qint64(timeoutMs)));
    if (!reply->finished)
        return false;
    if (result)
        *result = reply->value;
    return true;
}

bool CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    QCoreApplication::postEvent(m_peer, new MessageEvent(message, wParam, lParam));
    return true;
}

uintptr_t CWnd::SetTimer(uintptr_t id, UINT elapseMs)
{
    // A new id gets a null slot here. A known id keeps its timer and connection and is only
    // started again with the new interval.
    QTimer*& t = m_timers[id];
    if (!t) {
        t = new QTimer(m_peer);
        QObject::connect(t, &QTimer::timeout, m_peer, [this, id] {
            if (!IsEventGateActive())
                WindowProc(WM_TIMER, WPARAM(id), 0);
        });
    }
    t->start(int(elapseMs));
    return id;
}

bool CWnd::KillTimer(uintptr_t id)
{
    auto it = m_timers.find(id);
    if (it == m_timers.end())
        return false;
    it->second->stop();
    // KillTimer may be called from OnTimer, inside this timer's own signal, so the deletion waits
    // for the event loop.
    it->second->deleteLater();
    m_timers.erase(it);
    return true;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_TIMER:
        OnTimer(uintptr_t(wParam));
        return 0;
    case WM_COMMAND:
        if (OnCommand(wParam, lParam))
            return 0;
        break;
    case WM_NOTIFY: {
        LRESULT r = 0;
        // A non-zero return claims the message and r becomes the result; otherwise it goes on to
        // DefWindowProc.
        if (OnNotify(wParam, lParam, &r))
            return r;
        break;
    }
    default:
        break;
    }
    return DefWindowProc(message, wParam, lParam);
}

LRESULT SendMessage(QWidget* target, UINT message, WPARAM wParam, LPARAM lParam)
{
    CWnd* w = CWnd::FromWidgetOrAncestor(target);
    return w ? w->SendMessage(message, wParam, lParam) : 0;
}

bool PostMessage(QWidget* target, UINT message, WPARAM wParam, LPARAM lParam)
{
    CWnd* w = CWnd::FromWidgetOrAncestor(target);
    return w && w->PostMessage(message, wParam, lParam);
}

}  // namespace plat
