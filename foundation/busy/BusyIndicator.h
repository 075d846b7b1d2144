// The busy indicator of long operations that run on the GUI thread: after 250 ms a panel with
// the caption, a rotating mark, the elapsed time, the progress text and optionally a Cancel
// button appears over the centre of the target window. The operation's progress calls repaint
// it and let events through at most every 100 ms: Cancel works, other input and posted window
// messages wait until the outermost operation ends. Operations nest; only the outermost shows.
#pragma once
#include "platform/ui/Window.h"

#include <QPointer>
#include <QString>
#include <cstdint>

class QPushButton;

// WM_USER+102: wParam 3 begin (lParam = SBusyBeginRecord*), 4 progress (lParam = value), 5 end.
constexpr UINT WM_BUSY_INDICATOR = WM_USER + 102;

struct SBusyBeginRecord {
    const char16_t* caption = nullptr;         // text, or a resource id (MAKEINTRESOURCEW)
    const char16_t* progressFormat = nullptr;  // the same; one integer conversion
    int cancelAllowed = 0;
    unsigned value = 0;
    QWidget* target = nullptr;
};

class CBusyPanel;

class CBusyIndicator : public plat::CWnd {
public:
    CBusyIndicator();
    ~CBusyIndicator() override;

    void SetMainWindow(QWidget* mainWindow) { m_mainWindow = mainWindow; }
    void BeginOperation(const char16_t* caption, const char16_t* progressFormat = nullptr, bool cancelAllowed = false,
                        unsigned value = 0, QWidget* target = nullptr);
    void BeginOperation(unsigned captionId, unsigned progressId = 0, bool cancelAllowed = false, unsigned value = 0,
                        QWidget* target = nullptr);
    void BeginOperationUS(const uint16_t* caption, const uint16_t* progressFormat = nullptr, bool cancelAllowed = false,
                          unsigned value = 0, QWidget* target = nullptr);
    // False at once when cancelled; otherwise shows the value and answers whether not cancelled.
    bool OperationProgress(int value);
    // Counts a step; shows the count at most every 250 ms and only for an outermost operation.
    bool OperationProgressAuto1();
    bool IsCancelled();
    void EndOperation();
    // Closes an operation left open (the idle pass calls it).
    void OnIdle();
    // Repaints and lets paint and timers run; input and window messages wait.
    void NoFreeze();
    void FinalizeThread();

    int GetDepth() const { return m_depth; }
    bool IsBusy() const { return m_depth > 0; }
    bool IsShown() const { return m_shown; }
    QWidget* GetPanel() const;
    QPushButton* GetCancelButton() const;
    QString GetCaption() const { return m_caption; }
    QString GetProgressText() const;
    int GetLastProgress() const { return m_progress; }
    int GetProgressPostCount() const { return m_progressPosts; }

    static QString FormatElapsed(uint32_t ms);
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    friend class CBusyPanel;
    void begin(const SBusyBeginRecord& rec);
    void end();
    void tick();
    void tick(uint32_t now);  // with the clock already read
    void show();

    QPointer<QWidget> m_mainWindow;
    int m_depth = 0;
    bool m_cancelled = false;
    uint32_t m_lastProgressTick = 0;
    uint32_t m_lastPumpTick = 0;
    uint32_t m_steps = 0;
    // State of the outermost operation.
    QString m_caption;
    QString m_progressFormat;
    bool m_cancelAllowed = false;
    QPointer<QWidget> m_target;
    QPoint m_centre;
    uint32_t m_startTick = 0;
    bool m_shown = false;
    int m_progress = -1;
    int m_progressPosts = 0;
    QPointer<CBusyPanel> m_panel;
    bool m_pumping = false;
};
