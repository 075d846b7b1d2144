// The errors panel: the log lines of reported errors and warnings in a scrolling text, a count
// of lines since the last Clear, and the automatic-showing choice. A modeless child dialog that
// the main window keeps in its errors bar and registers as the error object's panel.
#pragma once
#include "foundation/dialogs/ResizeableDialog.h"
#include "foundation/error/GisError.h"

#include <QString>
#include <mutex>

class QEvent;

class CErrorPanelDialog : public CResizeableDialog, public CAbstractErrorPanel {
public:
    enum { IDD = 10174 };
    // Text beyond this many characters loses whole lines from its front.
    static constexpr int kMaxText = 8192;

    CErrorPanelDialog();
    explicit CErrorPanelDialog(QWidget* parent);
    ~CErrorPanelDialog() override;

    using CResizeableDialog::Create;
    virtual bool Create(QWidget* parent);

    // The panel part the main program registers with CGisError::SetErrorPanel.
    CAbstractErrorPanel* operator&() { return static_cast<CAbstractErrorPanel*>(this); }

    bool HasError() const;
    void OnError(CGisError* error, const QString& line) override;
    void DisplayErrorCount();
    void OnClear();
    void OnAutoShow();
    // Escape never closes the panel.
    bool PreTranslateMessage(QEvent* event);
    bool OnInitDialog() override;

    // For the main window and tests.
    int GetErrorCount() const;
    QString GetLogText() const;

    static CControlLayout sm_controlsLayout[];

private:
    void showState();
    void init();

    int m_count = 0;
    QString m_countFormat;
    QString m_logText;
    // OnError may come from another thread (inside the log lock); OnClear runs on the GUI thread.
    mutable std::recursive_mutex m_lock;
    class CEscapeFilter* m_filter = nullptr;
};
