/*
 * Drives an update from a small log window: OnInitDialog loads the script, then either installs at
 * once or waits for the process whose id was passed. While waiting, OnTimer polls that process
 * through a pidfd and starts install() once it has ended. The state set by setState governs both
 * the button and whether a tick does anything. Log text is gathered in m_log and shown again in
 * full after each change, and Finish does the cleanup for every way of closing.
 */
#include "UpdaterDlg.h"

#include <QCoreApplication>
#include <QFile>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimerEvent>
#include <QVBoxLayout>
#include <cerrno>
#include <cstdio>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

CUpdaterDlg::CUpdaterDlg(const QStringList& arguments, QWidget* parent) : QDialog(parent), m_arguments(arguments)
{
    setObjectName(QString::number(IDD));
    setWindowTitle(u"Обновление ГИС \"Вельта\""_s);
    auto* layout = new QVBoxLayout(this);
    m_edit = new QPlainTextEdit(this);
    m_edit->setObjectName(QString::number(IDC_LOG));
    m_edit->setReadOnly(true);
    QFont f = m_edit->font();
    // pointSizeF() is -1 for a font sized in pixels, so such a font is left alone; 8 pt becomes 10
    // pt.
    if (f.pointSizeF() > 0) f.setPointSizeF(f.pointSizeF() * 10 / 8);
    m_edit->setFont(f);
    m_button = new QPushButton(u"Отменить"_s, this);
    m_button->setObjectName(QString::number(IDC_BUTTON));
    m_button->setDefault(true);
    layout->addWidget(m_edit);
    layout->addWidget(m_button, 0, Qt::AlignRight);
    resize(560, 360);
    connect(m_button, &QPushButton::clicked, this, [this] {
        Finish();
        done(0);
    });
    m_button->setFocus();
}

CUpdaterDlg::~CUpdaterDlg()
{
    Finish();
    if (m_pidfd >= 0) ::close(m_pidfd);
}

void CUpdaterDlg::log(const QString& text)
{
    // The break goes before a new line, not after it, so append() can still add to the last one.
    if (!m_log.isEmpty()) m_log += u"\r\n"_s;
    m_log += text;
    if (m_echo) {
        std::fputs(text.toUtf8().constData(), stdout);
        // A trailing space marks a line whose ending append() will supply, so the console line
        // stays open.
        if (!text.endsWith(u' ')) std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    QString shown = m_log;
    m_edit->setPlainText(shown.replace(u"\r\n"_s, u"\n"_s));
    m_edit->verticalScrollBar()->setValue(m_edit->verticalScrollBar()->maximum());
}

void CUpdaterDlg::append(const QString& text)
{
    m_log += text;
    if (m_echo) {
        std::fputs((text + u'\n').toUtf8().constData(), stdout);
        std::fflush(stdout);
    }
    QString shown = m_log;
    m_edit->setPlainText(shown.replace(u"\r\n"_s, u"\n"_s));
}

void CUpdaterDlg::setState(int state)
{
    m_state = state;
    m_button->setText(state == STATE_WAITING ? u"Отменить"_s : u"Закрыть"_s);
    m_button->setEnabled(state != STATE_INSTALLING);
}

bool CUpdaterDlg::parentRunning()
{
    if (m_pidfd < 0) return false;
    pollfd p{m_pidfd, POLLIN, 0};
    // A pidfd becomes readable when its process ends; with a zero timeout, 0 means it still runs.
    if (::poll(&p, 1, 0) == 0) return true;
    ::close(m_pidfd);
    m_pidfd = -1;
    return false;
}

void CUpdaterDlg::OnInitDialog()
{
    log(u"---=== Утилита обновления ГИС \"Вельта\" ===---\r\n"_s);
    if (m_arguments.isEmpty() || !ReadInstallScript(m_arguments[0], m_script)) {
        log(u"Данная программа предназначена для обновления ГИС \"Вельта\" и запускается автоматически. Запуск "
            u"вручную не предусмотрен."_s);
        setState(STATE_NOTHING);
        return;
    }
    m_loaded = true;
    m_scriptPath = m_arguments[0];
    // From here on only the parsed copy in m_script is used; the path is kept for RemoveDownloads.
    QFile::remove(m_scriptPath);
    if (m_script.programFolder.isEmpty()) m_script.programFolder = QCoreApplication::applicationDirPath() + u'/';
    if (m_script.packages.empty()) {
        log(u"Не обнаружено пакетов для установки."_s);
        setState(STATE_FINISHED);
        return;
    }
    bool ok = false;
    const long pid = m_arguments.size() > 1 ? m_arguments[1].toLong(&ok) : 0;
    if (ok && pid > 0) {
        // Unlike a bare pid, the descriptor cannot come to mean another process if the number is
        // reused. If the process is already gone the call fails, m_pidfd stays -1 and no wait
        // takes place.
        const long fd = ::syscall(SYS_pidfd_open, pid_t(pid), 0);
        if (fd >= 0) m_pidfd = int(fd);
    }
    if (parentRunning()) {
        log(u"Ожидание, пока завершится родительский процесс..."_s);
        setState(STATE_WAITING);
    }
    // Started before install(), which is what stops it.
    m_timer = startTimer(300);
    if (m_state != STATE_WAITING) install();
}

void CUpdaterDlg::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_timer) OnTimer();
}

void CUpdaterDlg::OnTimer()
{
    if (m_state != STATE_WAITING || parentRunning()) return;
    log(u"Ожидание завершено."_s);
    install();
}

void CUpdaterDlg::install()
{
    log(u"Начато обновление ГИС \"Вельта\"."_s);
    setState(STATE_INSTALLING);
    m_installed = InstallPackages(m_script, [this](const QString& t) { log(t); }, [this](const QString& t) { append(t); });
    m_error = !m_installed;
    if (m_installed) log(u"Обновление завершено. Нажмите \"Закрыть\" для выхода из программы."_s);
    setState(STATE_FINISHED);
    if (m_timer) killTimer(m_timer);
    m_timer = 0;
}

void CUpdaterDlg::Finish()
{
    // The button, reject(), main and the destructor can all get here; only the first call removes
    // anything.
    if (m_finished) return;
    m_finished = true;
    if (m_loaded) RemoveDownloads(m_script, m_scriptPath);
}

void CUpdaterDlg::reject()
{
    // The window's close (Esc never gets here): as the button.
    Finish();
    done(0);
}

void CUpdaterDlg::keyPressEvent(QKeyEvent* event)
{
    // Keys reaching the dialog: QDialog would reject on Esc and click the default button on Enter.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) return;
    QDialog::keyPressEvent(event);
}
