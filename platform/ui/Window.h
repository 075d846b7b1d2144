// The window base: a QWidget with a Windows-shaped message interface. Messages keep their
// integer codes and pointer-sized parameters and arrive at the virtual WindowProc on the GUI
// thread; PostMessage queues, SendMessage calls (blocking when sent from another thread).
#pragma once
#include "platform/ui/WinUser.h"

#include <QPointer>
#include <QWidget>
#include <map>

class QTimer;

namespace plat {

class CWnd {
public:
    CWnd();
    explicit CWnd(QWidget* widget);
    virtual ~CWnd();
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    // The widget this window stands for (null when none or when it was deleted).
    QWidget* GetSafeHwnd() const { return m_widget.data(); }
    void Attach(QWidget* widget);
    QWidget* Detach();
    // The window attached to the widget, or to its nearest ancestor that has one.
    static CWnd* FromWidget(const QWidget* widget);
    static CWnd* FromWidgetOrAncestor(const QWidget* widget);

    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    bool PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    // SendMessage that waits at most timeoutMs when called from another thread; false on
    // time-out (the call may still run later; its answer is then dropped).
    bool SendMessageTimeout(UINT message, WPARAM wParam, LPARAM lParam, UINT timeoutMs, LRESULT* result = nullptr);

    // Timers by id: WM_TIMER with wParam = id every elapse milliseconds. Setting an existing
    // id restarts it. Ticks that fall while a busy operation lets events through are skipped.
    uintptr_t SetTimer(uintptr_t id, UINT elapseMs);
    bool KillTimer(uintptr_t id);

    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

    // Control id of a widget (its objectName), 0 when none.
    static int GetDlgCtrlID(const QWidget* widget);

protected:
    virtual void OnTimer(uintptr_t id) {}
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam) { return FALSE; }
    virtual BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) { return FALSE; }
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) { return 0; }

private:
    friend class WndPeer;
    QPointer<QWidget> m_widget;
    class WndPeer* m_peer = nullptr;
    std::map<uintptr_t, QTimer*> m_timers;
};

// The same on a widget: to its window (or the nearest ancestor's); 0 / false when none.
LRESULT SendMessage(QWidget* target, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
bool PostMessage(QWidget* target, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

}  // namespace plat
