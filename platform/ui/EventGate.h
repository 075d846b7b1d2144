// Letting events through while a long operation runs on the GUI thread: paint events, Qt's
// posted events and timers run, the input meant for one widget (a Cancel button) passes, and
// all other user input and posted window messages wait, in order, until the gate is released.
// Nothing is discarded.
#pragma once
#include <QEvent>
#include <QObject>

class QWidget;

namespace plat {

// True while PumpEventsGated runs.
bool IsEventGateActive();
// Processes the pending events once under the gate.
void PumpEventsGated(QWidget* allowed);
// Keeps an event (owned) for its receiver until ReleaseDeferredEvents.
void DeferEvent(QObject* receiver, QEvent* event);
// Posts every kept event again, in the order it arrived.
void ReleaseDeferredEvents();
int DeferredEventCount();

}  // namespace plat
