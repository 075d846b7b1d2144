// Idle work: the handler runs when the GUI event loop is about to sleep, with a count that
// grows while it asks for more (returns true) and starts at 0 again after it returned false.
// It does not run inside modal loops (dialogs, message boxes, open menus) nor while a busy
// operation lets events through.
#pragma once
#include <functional>

namespace plat {

using IdleHandler = std::function<bool(long count)>;

// Replaces the handler; an empty one ends idle work.
void SetIdleHandler(IdleHandler handler);

// Marks a modal loop of our own (message boxes, DoModal) for the idle check.
void EnterModalLoop();
void LeaveModalLoop();
bool InModalLoop();

class ModalLoopScope {
public:
    ModalLoopScope() { EnterModalLoop(); }
    ~ModalLoopScope() { LeaveModalLoop(); }
    ModalLoopScope(const ModalLoopScope&) = delete;
    ModalLoopScope& operator=(const ModalLoopScope&) = delete;
};

}  // namespace plat
