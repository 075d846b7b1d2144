/*
 * Runs the event loop while user input is held back, except for one allowed widget and its
 * children. PumpEventsGated raises a depth counter that switches an application-wide filter on;
 * the filter discards pointer moves and drags, queues copies of clicks, keys and window closes,
 * and lets other events through. The pump does not empty the queue: ReleaseDeferredEvents has to
 * be called once the outermost pump has returned.
 */
#include "platform/ui/EventGate.h"

#include <QApplication>
#include <QPointer>
#include <QSinglePointEvent>
#include <QWidget>
#include <QWindow>
#include <deque>
#include <memory>

namespace plat {

namespace {

struct Deferred {
    QPointer<QObject> receiver;
    std::unique_ptr<QEvent> event;
};

std::deque<Deferred> g_deferred;
int g_gateDepth = 0;
QPointer<QWidget> g_allowed;

bool isDeferredInput(QEvent::Type t)
{
    switch (t) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
        return true;
    default:
        return false;
    }
}

// Pointer moves carry no action of their own; they are let go, not kept.
bool isDroppedInput(QEvent::Type t)
{
    return t == QEvent::MouseMove || t == QEvent::TabletMove || t == QEvent::ShortcutOverride ||
           t == QEvent::DragEnter || t == QEvent::DragMove || t == QEvent::Drop;
}

// A separate window, such as a child dialog, is not inside, because isAncestorOf stops at window
// borders. With no allowed widget, or one deleted meanwhile, nothing is inside.
bool insideAllowed(const QWidget* w)
{
    return g_allowed && w && (w == g_allowed || g_allowed->isAncestorOf(w));
}

// The widget an event that arrives at a top-level window is meant for.
const QWidget* targetOf(QObject* receiver, QEvent* e)
{
    if (auto* w = qobject_cast<QWidget*>(receiver))
        return w;
    auto* win = qobject_cast<QWindow*>(receiver);
    if (!win)
        return nullptr;
    QWidget* top = nullptr;
    for (QWidget* tl : QApplication::topLevelWidgets())
        if (tl->windowHandle() == win) {
            top = tl;
            break;
        }
    if (!top)
        return nullptr;
    if (e->isSinglePointEvent()) {
        const QPointF p = static_cast<QSinglePointEvent*>(e)->position();
        QWidget* c = top->childAt(p.toPoint());
        return c ? c : top;
    }
    if (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease || e->type() == QEvent::ShortcutOverride)
        return top->focusWidget() ? top->focusWidget() : top;
    return top;
}

class GateFilter : public QObject {
public:
    bool eventFilter(QObject* receiver, QEvent* e) override
    {
        if (!g_gateDepth)
            return false;
        const QEvent::Type t = e->type();
        const bool windowClose = t == QEvent::Close && qobject_cast<QWindow*>(receiver) && e->spontaneous();
        if (!windowClose && !isDeferredInput(t) && !isDroppedInput(t))
            return false;
        // Shortcuts are held even for the allowed widget. Other input may be seen first at the
        // QWindow, so targetOf works out the widget it is meant for.
        if (t != QEvent::Shortcut && insideAllowed(targetOf(receiver, e)))
            return false;
        if (isDroppedInput(t)) {
            e->ignore();
            return true;
        }
        DeferEvent(receiver, e->clone());
        return true;
    }
};

}  // namespace

bool IsEventGateActive() { return g_gateDepth > 0; }

void PumpEventsGated(QWidget* allowed)
{
    static GateFilter* filter = nullptr;
    if (!filter) {
        filter = new GateFilter;
        // An application event filter works only if it lives in the application's thread,
        // whichever thread created it.
        filter->moveToThread(QCoreApplication::instance()->thread());
        QCoreApplication::instance()->installEventFilter(filter);
    }
    // Saved so that a nested pump can allow another widget and then give back the outer one.
    const QPointer<QWidget> saved = g_allowed;
    g_allowed = allowed;
    ++g_gateDepth;
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    --g_gateDepth;
    g_allowed = saved;
}

void DeferEvent(QObject* receiver, QEvent* event)
{
    // Takes ownership of the event; the guarded pointer allows the receiver to be deleted while
    // the event waits.
    g_deferred.push_back(Deferred{receiver, std::unique_ptr<QEvent>(event)});
}

void ReleaseDeferredEvents()
{
    if (g_gateDepth)
        return;
    // Events are posted in arrival order, and those whose receiver is gone are deleted with this
    // list. postEvent takes ownership, hence release().
    std::deque<Deferred> list;
    list.swap(g_deferred);
    for (Deferred& d : list)
        if (d.receiver)
            QCoreApplication::postEvent(d.receiver, d.event.release());
}

int DeferredEventCount() { return int(g_deferred.size()); }

}  // namespace plat
