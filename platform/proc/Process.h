// Child processes started from an argument vector (never through a shell), with a working folder,
// standard streams hidden, inherited, piped or sent to a given descriptor, a wait with time-out
// and cancel check, the exit code and termination.
#pragma once
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <vector>

namespace plat {

enum class StdStream {
    Null,     // /dev/null: the child's stream is hidden
    Inherit,  // the engine's own stream
    Pipe,     // a pipe whose other end the engine holds (StdinFd / StdoutFd / StderrFd)
    Fd,       // a descriptor the caller gives (a file, a socket)
};

struct ProcessOptions {
    QString workingFolder;  // empty: the engine's current folder
    StdStream stdinMode = StdStream::Null;
    StdStream stdoutMode = StdStream::Null;
    StdStream stderrMode = StdStream::Null;
    int stdinFd = -1, stdoutFd = -1, stderrFd = -1;  // for StdStream::Fd
    // Further descriptors the child keeps under the same numbers (a socketpair end, ...).
    std::vector<int> inheritFds;
    // The child leads a process group of its own (Terminate then ends what it started). Off, it
    // stays in the caller's group, so that whoever ends the caller's group ends it too.
    bool ownProcessGroup = true;
};

enum class WaitResult { Exited, TimedOut, Cancelled, Failed };

class Process {
public:
    Process() = default;
    ~Process();  // closes the pipes; a running child is left running
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // argv[0] is the program: a path with "/" is used as it is; a bare name is looked up in PATH.
    // False with ErrorText() when the program cannot be started (missing, not executable, bad
    // working folder).
    bool Start(const QStringList& argv, const ProcessOptions& options = {});

    // Waits for the end. timeoutMs < 0 waits without limit. `cancel` is asked about every 50 ms;
    // true ends the wait with Cancelled (the child keeps running; call Terminate).
    WaitResult Wait(int timeoutMs = -1, const std::function<bool()>& cancel = {});
    bool IsRunning();

    // Ends the child and its process group (SIGKILL) and reaps it. ExitCode() then reports
    // `exitCode`, as a terminated Windows process does.
    bool Terminate(uint32_t exitCode = 1);

    int Pid() const { return m_pid; }
    bool HasExited() const { return m_exited; }
    // The exit status of a child that ended by itself; 128 + signal for one a signal ended.
    uint32_t ExitCode() const { return m_exitCode; }
    int TermSignal() const { return m_signal; }

    int StdinFd() const { return m_stdin; }
    int StdoutFd() const { return m_stdout; }
    int StderrFd() const { return m_stderr; }
    void CloseStdin();
    // Everything left in a pipe up to its end (blocking), at most maxBytes (0: no limit).
    QByteArray ReadAllStdout(size_t maxBytes = 0);
    QByteArray ReadAllStderr(size_t maxBytes = 0);

    const QString& ErrorText() const { return m_error; }

private:
    bool Reap(bool block);
    void ClosePipes();

    int m_pid = -1;
    int m_pidfd = -1;
    bool m_exited = false;
    bool m_terminated = false;
    uint32_t m_terminateCode = 0;
    uint32_t m_exitCode = 0;
    int m_signal = 0;
    int m_stdin = -1, m_stdout = -1, m_stderr = -1;
    QString m_error;
};

// Reads a descriptor to its end (or maxBytes).
QByteArray ReadFdToEnd(int fd, size_t maxBytes = 0);

}  // namespace plat
