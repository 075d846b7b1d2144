/*
 * Runs the encoder as a child process with three pipes: one feeds its standard input, one carries
 * its standard error back, and a short-lived one reports whether exec worked. Start forks and
 * hands the error pipe to a reader thread, Write pushes the image, and Finish closes the input,
 * reaps the child and joins the thread. Thread and owner share the error text without a lock, so
 * it may be read only after the join. A Start must be followed by a Finish, which the destructor
 * supplies if it was left out.
 */
#include "mapview/LayoutEncoder.h"

#include <QFile>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr qsizetype kErrorTextLimit = 255;

// A broken pipe must come back as EPIPE from write, not end the program.
void IgnoreSigpipe()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa {};
        sa.sa_handler = SIG_IGN;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGPIPE, &sa, nullptr);
    });
}

void CloseFd(int& fd)
{
    // Setting -1 afterwards keeps a second call from closing a number that may by then belong to
    // another open file.
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

CEncoderProcess::~CEncoderProcess()
{
    // Without this an unfinished child would stay a zombie, with its reader thread still running.
    if (m_pid > 0) Finish(nullptr);
    CloseFd(m_input);
    if (m_reader.joinable()) m_reader.join();
    CloseFd(m_errors);
}

bool CEncoderProcess::Start(const QString& program, const QStringList& arguments, int outputFd, QString* error)
{
    IgnoreSigpipe();
    // Everything the child needs is made before the fork.
    const QByteArray path = QFile::encodeName(program);
    std::vector<QByteArray> args{path};
    for (const QString& a : arguments) args.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    // These pointers refer into args, which must not grow or be destroyed before exec.
    for (QByteArray& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int in[2], err[2], status[2];
    if (::pipe2(in, O_CLOEXEC) != 0) {
        if (error) *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    if (::pipe2(err, O_CLOEXEC) != 0 || ::pipe2(status, O_CLOEXEC) != 0) {
        if (error) *error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(in[0]);
        ::close(in[1]);
        return false;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        struct sigaction sa {};
        // An ignored signal stays ignored across exec, so the encoder gets the default back.
        sa.sa_handler = SIG_DFL;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGPIPE, &sa, nullptr);
        if (::dup2(in[0], 0) < 0 || ::dup2(outputFd, 1) < 0 || ::dup2(err[1], 2) < 0) {
            const int e = errno;
            (void)!::write(status[1], &e, sizeof(e));
            ::_exit(127);
        }
        // Every other descriptor is closed except the status pipe, which closes on exec.
        const int keep = status[1];
        // With status[1] at 9 this closes 3 to 8, and the next call 10 and up.
        if (keep > 3) ::syscall(SYS_close_range, 3u, unsigned(keep - 1), 0u);
        ::syscall(SYS_close_range, unsigned(keep + 1), ~0u, 0u);
        ::execv(argv[0], argv.data());
        const int e = errno;
        (void)!::write(status[1], &e, sizeof(e));
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(err[1]);
    ::close(status[1]);
    if (pid < 0) {
        const int e = errno;
        ::close(in[1]);
        ::close(err[0]);
        ::close(status[0]);
        if (error) *error = QString::fromLocal8Bit(std::strerror(e));
        return false;
    }
    int childErrno = 0;
    ssize_t got;
    // End of file (0 bytes) means exec succeeded and closed the pipe; a whole int is the child's
    // errno, such as ENOENT for a missing program.
    do got = ::read(status[0], &childErrno, sizeof(childErrno));
    while (got < 0 && errno == EINTR);
    ::close(status[0]);
    if (got == ssize_t(sizeof(childErrno))) {
        int st = 0;
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
        ::close(in[1]);
        ::close(err[0]);
        if (error) *error = QString::fromLocal8Bit(std::strerror(childErrno));
        return false;
    }
    m_pid = pid;
    m_input = in[1];
    m_errors = err[0];
    m_errorText.clear();
    m_reader = std::thread([this] {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(m_errors, buffer, sizeof(buffer));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            // With 200 bytes kept and 100 read, 55 are appended; later output is still read, and
            // dropped, so the pipe cannot fill.
            const qsizetype room = kErrorTextLimit - m_errorText.size();
            if (room > 0) m_errorText.append(buffer, std::min<qsizetype>(room, n));
        }
    });
    return true;
}

bool CEncoderProcess::Write(const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0 && m_input >= 0) {
        const ssize_t n = ::write(m_input, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= size_t(n);
    }
    return size == 0;
}

int CEncoderProcess::Finish(QByteArray* errorText)
{
    // The order matters: closing the input gives the encoder its end of file, its exit closes the
    // error pipe, and that lets the reader end and be joined.
    CloseFd(m_input);
    int code = -1;
    if (m_pid > 0) {
        int st = 0;
        pid_t r;
        do r = ::waitpid(m_pid, &st, 0);
        while (r < 0 && errno == EINTR);
        // A child killed by a signal leaves -1, and so does a second Finish.
        if (r == m_pid && WIFEXITED(st)) code = WEXITSTATUS(st);
        m_pid = -1;
    }
    if (m_reader.joinable()) m_reader.join();
    CloseFd(m_errors);
    if (errorText) *errorText = m_errorText;
    return code;
}
