// The updater's window (dialog 102): the log, one button, the 300 ms timer that waits for the
// main program and then installs the packages.
#pragma once
#include "UpdaterCore.h"

#include <QDialog>
#include <QString>
#include <QStringList>

class QPlainTextEdit;
class QPushButton;

class CUpdaterDlg : public QDialog {
public:
    enum { IDD = 102, IDC_LOG = 1000, IDC_BUTTON = 1 };
    enum EState { STATE_NOTHING = 0, STATE_WAITING = 1, STATE_INSTALLING = 2, STATE_FINISHED = 3 };

    // arguments: the script's path and the main program's process id, both optional.
    explicit CUpdaterDlg(const QStringList& arguments, QWidget* parent = nullptr);
    ~CUpdaterDlg() override;

    // The start: the script read and deleted, the wait or the installation.
    void OnInitDialog();
    void OnTimer();
    int GetState() const { return m_state; }
    const QString& GetLogText() const { return m_log; }
    bool Installed() const { return m_installed; }
    bool HadError() const { return m_error; }
    bool ScriptLoaded() const { return m_loaded; }
    // The close: packages and the download folder removed.
    void Finish();

    // Log lines also to standard output (the console form).
    bool m_echo = false;

protected:
    void reject() override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void log(const QString& text);
    void append(const QString& text);
    void setState(int state);
    void install();
    bool parentRunning();

    QStringList m_arguments;
    QString m_log;
    SUpdaterScript m_script;
    QString m_scriptPath;
    bool m_loaded = false;
    bool m_installed = false;
    bool m_error = false;
    bool m_finished = false;
    int m_state = STATE_NOTHING;
    int m_pidfd = -1;
    QPlainTextEdit* m_edit = nullptr;
    QPushButton* m_button = nullptr;
    int m_timer = 0;

    void timerEvent(QTimerEvent* event) override;
};
