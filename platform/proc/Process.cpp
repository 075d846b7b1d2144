/*
 * Runs a child program through posix_spawn and follows it to its end. Start sets up the standard
 * streams and keeps the parent's pipe ends, which the read functions and CloseStdin then use.
 * Wait, IsRunning and Terminate all learn of the child's end through Reap, which records the exit
 * state once. Start can be called again after that has happened.
 */
#include "platform/proc/Process.h"

#include "platform/file/File.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace plat {

namespace {

QString ErrnoText(int err)
{
    char buf[256];
    return QString::fromLocal8Bit(strerror_r(err, buf, sizeof buf));
}

// Resetting to -1 makes a second call do nothing, so the cleanup paths may overlap.
void CloseFd(int& fd)
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

}  // namespace

// A maxBytes of 0 means no limit. On a read error the bytes gathered so far are returned.
QByteArray ReadFdToEnd(int fd, size_t maxBytes)
{
    QByteArray out;
    if (fd < 0)
        return out;
    char buf[8192];
    for (;;) {
        size_t want = sizeof buf;
        if (maxBytes > 0) {
            if (size_t(out.size()) >= maxBytes)
                break;
            // With maxBytes 10000 and a full first read of 8192, the next read asks for at most
            // 1808.
            want = std::min(want, maxBytes - size_t(out.size()));
        }
        const ssize_t n = ::read(fd, buf, want);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (n == 0)
            break;
        out.append(buf, qsizetype(n));
    }
    return out;
}

// Only descriptors are closed here; a child still running is neither killed nor waited for.
Process::~Process()
{
    ClosePipes();
    CloseFd(m_pidfd);
}

void Process::ClosePipes()
{
    CloseFd(m_stdin);
    CloseFd(m_stdout);
    CloseFd(m_stderr);
}

bool Process::Start(const QStringList& argv, const ProcessOptions& options)
{
    m_error.clear();
    // m_exited changes only when Reap sees the end, so a finished child still counts as running
    // here until Wait, IsRunning or Terminate is called.
    if (m_pid > 0 && !m_exited) {
        m_error = QStringLiteral("a process is already running");
        return false;
    }
    ClosePipes();
    CloseFd(m_pidfd);
    m_pid = -1;
    m_exited = m_terminated = false;
    m_exitCode = 0;
    m_signal = 0;
    if (argv.isEmpty() || argv[0].isEmpty()) {
        m_error = QStringLiteral("no program given");
        return false;
    }

    std::vector<QByteArray> args;
    args.reserve(size_t(argv.size()));
    for (const QString& a : argv)
        args.push_back(a.toUtf8());
    // These pointers refer to the buffers in args, which must stay alive and unchanged until the
    // spawn call returns.
    std::vector<char*> cargv;
    for (QByteArray& a : args)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);

    int parentEnds[3] = {-1, -1, -1};
    int childEnds[3] = {-1, -1, -1};
    bool ok = true;
    const StdStream modes[3] = {options.stdinMode, options.stdoutMode, options.stderrMode};
    const int given[3] = {options.stdinFd, options.stdoutFd, options.stderrFd};
    for (int i = 0; i < 3 && ok; ++i) {
        switch (modes[i]) {
        case StdStream::Null:
            posix_spawn_file_actions_addopen(&fa, i, "/dev/null", i == 0 ? O_RDONLY : O_WRONLY, 0);
            break;
        case StdStream::Inherit: break;
        case StdStream::Pipe: {
            int p[2];
            // Close-on-exec keeps both original ends out of the new program; the dup2 copy at 0, 1
            // or 2 lacks the flag and stays open. A leaked write end of stdin would keep the child
            // from ever seeing end of input.
            if (pipe2(p, O_CLOEXEC) != 0) {
                m_error = QStringLiteral("pipe: ") + ErrnoText(errno);
                ok = false;
                break;
            }
            // Stdin flows towards the child, so the parent keeps the write end; for the other two
            // it keeps the read end.
            parentEnds[i] = i == 0 ? p[1] : p[0];
            childEnds[i] = i == 0 ? p[0] : p[1];
            posix_spawn_file_actions_adddup2(&fa, childEnds[i], i);
            break;
        }
        case StdStream::Fd:
            if (given[i] < 0) {
                m_error = QStringLiteral("no descriptor given for a standard stream");
                ok = false;
                break;
            }
            // The descriptor remains the caller's; Start does not close it.
            posix_spawn_file_actions_adddup2(&fa, given[i], i);
            break;
        }
    }
    // dup2 onto itself clears close-on-exec, so the child keeps these.
    for (int fd : options.inheritFds)
        posix_spawn_file_actions_adddup2(&fa, fd, fd);
    QByteArray folder;
    if (!options.workingFolder.isEmpty()) {
        folder = EncodePath(options.workingFolder);
        // The folder changes before the program is executed, so a relative program path containing
        // "/" is resolved from the working folder.
        posix_spawn_file_actions_addchdir_np(&fa, folder.constData());
    }

    // Own process group (Terminate ends what the child started), default signals, empty mask.
    sigset_t all, none;
    sigfillset(&all);
    // The disposition of SIGKILL and SIGSTOP cannot be changed, so they are left out of the set.
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    // Group 0 means a new group numbered like the child's pid; it takes effect only with the
    // SETPGROUP flag below.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, (options.ownProcessGroup ? POSIX_SPAWN_SETPGROUP : 0) | POSIX_SPAWN_SETSIGDEF |
                                        POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    if (ok) {
        // A name without "/" is looked up through PATH. Both calls return the error number instead
        // of setting errno.
        const bool search = !args[0].contains('/');
        const int r = search ? posix_spawnp(&pid, args[0].constData(), &fa, &attr, cargv.data(), environ)
                             : posix_spawn(&pid, args[0].constData(), &fa, &attr, cargv.data(), environ);
        if (r != 0) {
            m_error = argv[0] + QStringLiteral(": ") + ErrnoText(r);
            ok = false;
        }
    }
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    // The parent must drop the child's ends on success too: while it held a write end, reading the
    // child's output would never reach the end.
    for (int i = 0; i < 3; ++i)
        CloseFd(childEnds[i]);
    if (!ok) {
        for (int i = 0; i < 3; ++i)
            CloseFd(parentEnds[i]);
        return false;
    }
    m_pid = pid;
    m_stdin = parentEnds[0];
    m_stdout = parentEnds[1];
    m_stderr = parentEnds[2];
    // If the kernel offers no pidfd this is -1, and Wait falls back to sleeping or a blocking
    // waitpid.
    m_pidfd = int(syscall(SYS_pidfd_open, pid, 0));
    return true;
}

// Returns true once the child is gone. waitpid hands out a status only once, so m_exited guards
// the stored result against later calls.
bool Process::Reap(bool block)
{
    if (m_exited)
        return true;
    if (m_pid <= 0)
        return false;
    int status = 0;
    pid_t r;
    do {
        r = waitpid(m_pid, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0)
        return false;
    if (r < 0) {
        // Someone else reaped it: it is gone, its status unknown.
        m_exited = true;
        m_exitCode = m_terminated ? m_terminateCode : uint32_t(-1);
        return true;
    }
    m_exited = true;
    CloseFd(m_pidfd);
    if (WIFEXITED(status)) {
        m_exitCode = uint32_t(WEXITSTATUS(status));
    } else if (WIFSIGNALED(status)) {
        m_signal = WTERMSIG(status);
        // A signal death follows the shell's convention, such as 128 + 11 = 139 for SIGSEGV,
        // unless Terminate chose the code.
        m_exitCode = m_terminated ? m_terminateCode : uint32_t(128 + m_signal);
    }
    return true;
}

// A negative timeout waits without limit; 0 checks once. The exit is tested before cancel and
// deadline, so a child that has already ended is reported as Exited even when time is up.
WaitResult Process::Wait(int timeoutMs, const std::function<bool()>& cancel)
{
    if (m_pid <= 0)
        return WaitResult::Failed;
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    for (;;) {
        if (Reap(false))
            return WaitResult::Exited;
        if (cancel && cancel())
            return WaitResult::Cancelled;
        int slice = 50;
        if (timeoutMs >= 0) {
            const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
            if (spent >= timeoutMs)
                return WaitResult::TimedOut;
            // With a timeout of 120 and 100 ms spent, the slice shrinks from 50 to 20.
            slice = int(std::min<long long>(slice, timeoutMs - spent));
        }
        if (!cancel && timeoutMs < 0 && m_pidfd < 0)
            return Reap(true) ? WaitResult::Exited : WaitResult::Failed;
        if (m_pidfd >= 0) {
            // The pidfd becomes readable when the child ends, waking poll early. The poll result
            // is not needed, as the loop asks Reap again.
            pollfd p{m_pidfd, POLLIN, 0};
            ::poll(&p, 1, (!cancel && timeoutMs < 0) ? -1 : slice);
        } else {
            // Nothing interrupts this sleep when the child ends, hence the shorter step of at most
            // 10 ms.
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(slice, 10)));
        }
    }
}

bool Process::IsRunning() { return m_pid > 0 && !Reap(false); }

bool Process::Terminate(uint32_t exitCode)
{
    if (m_pid <= 0)
        return false;
    if (Reap(false))
        return true;  // ended already; its own exit code stands
    // Set before the kill so that Reap reports the chosen code for the signal death. A child that
    // exits normally just before the signal keeps its own code.
    m_terminated = true;
    m_terminateCode = exitCode;
    ::kill(-m_pid, SIGKILL);
    ::kill(m_pid, SIGKILL);
    return Reap(true);
}

// Signals end of input to a child that reads its piped stdin to the end.
void Process::CloseStdin() { CloseFd(m_stdin); }

// Without a limit this blocks until every write end is closed, including copies inherited by the
// child's own children. Without a pipe the result is empty.
QByteArray Process::ReadAllStdout(size_t maxBytes) { return ReadFdToEnd(m_stdout, maxBytes); }
QByteArray Process::ReadAllStderr(size_t maxBytes) { return ReadFdToEnd(m_stderr, maxBytes); }

}  // namespace plat
