/*
 * Runs the installed handler from the event dispatcher's aboutToBlock signal. One static state
 * holds the handler, its round count, and the flags and modal depth that decide whether a round
 * may run. A handler that asks for more gets a zero timer, which keeps the loop from going to
 * sleep for long.
 */
#include "platform/ui/Idle.h"

#include "platform/ui/EventGate.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QTimer>

namespace plat {

namespace {

struct IdleState {
    IdleHandler handler;
    long count = 0;
    bool running = false;
    bool connected = false;
    int modalDepth = 0;
};

IdleState& state()
{
    static IdleState s;
    return s;
}

void onAboutToBlock()
{
    IdleState& s = state();
    if (!s.handler || s.running || InModalLoop() || IsEventGateActive())
        return;
    // A handler that runs a nested event loop would come back here; this flag stops that.
    s.running = true;
    IdleHandler h = s.handler;  // the handler may replace itself
    const bool more = h(s.count);
    s.running = false;
    if (more) {
        ++s.count;
        // Wake the loop once more so that the next round runs.
        QTimer::singleShot(0, qApp, [] {});
    } else {
        s.count = 0;
    }
}

}  // namespace

void SetIdleHandler(IdleHandler handler)
{
    IdleState& s = state();
    s.handler = std::move(handler);
    s.count = 0;
    // Connects once. Without an application the handler is only stored, and a later call connects.
    if (!s.connected && QCoreApplication::instance()) {
        auto* d = QAbstractEventDispatcher::instance(QCoreApplication::instance()->thread());
        if (d) {
            QObject::connect(d, &QAbstractEventDispatcher::aboutToBlock, qApp, &onAboutToBlock);
            s.connected = true;
        }
    }
}

void EnterModalLoop() { ++state().modalDepth; }
void LeaveModalLoop() { --state().modalDepth; }

bool InModalLoop()
{
    if (state().modalDepth > 0)
        return true;
    return QApplication::activeModalWidget() != nullptr || QApplication::activePopupWidget() != nullptr;
}

}  // namespace plat
