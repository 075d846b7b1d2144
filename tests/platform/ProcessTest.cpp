// Child processes: exit codes, time-out and cancel, termination, arguments, folders and streams.
#include "PlatformTestSupport.h"
#include "platform/file/File.h"

#include <QDir>
#include <QFile>
#include <atomic>
#include <thread>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace plat;

namespace {

// The script is one argument of its own, so its blanks and quotes reach the shell without further
// escaping.
QStringList Sh(const QString& script) { return {QStringLiteral("/bin/sh"), QStringLiteral("-c"), script}; }

// Uses the steady clock, which doesn't jump when the system time is set. Fractions of a
// millisecond are cut off.
int64_t MsSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
}

// No live (non-zombie) process is left in the group; orphans are reaped by someone else later.
bool GroupGone(int pgid)
{
    // Processes that were killed may take a moment to go, so the check is repeated up to 200 times
    // with 10 ms between, about two seconds plus the time for the scans.
    for (int tries = 0; tries < 200; ++tries) {
        bool live = false;
        QDir proc(QStringLiteral("/proc"));
        for (const QString& e : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile f(QStringLiteral("/proc/%1/stat").arg(e));
            // Some entries of /proc are not processes and have no stat file, and a process may end
            // between the listing and this call. Neither is an error.
            if (!f.open(QIODevice::ReadOnly))
                continue;
            const QByteArray st = f.readAll();
            // The program name stands in parentheses and may itself hold blanks or brackets, so
            // the split starts after the last closing one. From "12 (a b) S 1 10" the fields are
            // S, 1 and 10: state, parent and process group.
            const QList<QByteArray> fields = st.mid(st.lastIndexOf(')') + 2).split(' ');
            if (fields.size() > 2 && fields[2].toInt() == pgid && fields[0] != "Z")
                live = true;
        }
        if (!live)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace

TEST(Process, ExitCodes)
{
    // A child ended by a signal reports 128 plus the signal number, so SIGTERM (15) gives 143. 255
    // is the largest status a normal exit can pass on.
    const struct {
        QStringList argv;
        uint32_t code;
    } cases[] = {
        {Sh(QStringLiteral("exit 3")), 3},
        {Sh(QStringLiteral("exit 0")), 0},
        {{plattest::ChildPath(), QStringLiteral("exit"), QStringLiteral("255")}, 255},
        {Sh(QStringLiteral("kill -TERM $$")), 128 + SIGTERM},
    };
    for (const auto& c : cases) {
        Process p;
        ASSERT_TRUE(p.Start(c.argv)) << p.ErrorText().toStdString();
        // The limit is far longer than these children need; it turns a hang into a failed check
        // instead of blocking the run.
        EXPECT_EQ(p.Wait(20000), WaitResult::Exited);
        EXPECT_FALSE(p.IsRunning());
        EXPECT_EQ(p.ExitCode(), c.code) << c.argv.join(u' ').toStdString();
    }
}

TEST(Process, HangingChildTimesOutThenIsCancelledAndTerminated)
{
    // The command after sleep keeps the shell from replacing itself with sleep, so the group holds
    // two processes.
    Process p;
    // The shell starts a grandchild; terminating ends the whole group.
    ASSERT_TRUE(p.Start(Sh(QStringLiteral("sleep 100; exit 0"))));
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(p.Wait(150), WaitResult::TimedOut);
    // A little less than the 150 ms asked for, to allow for rounding in the time measurement.
    EXPECT_GE(MsSince(t0), 140);
    EXPECT_TRUE(p.IsRunning());

    std::atomic<int> asked{0};
    t0 = std::chrono::steady_clock::now();
    // With -1 there is no time limit, and the wait ends only through the callback or the child's
    // exit. The callback returns false three times and true on the fourth call. Cancelling ends
    // the wait but not the child, which is still running below.
    EXPECT_EQ(p.Wait(-1, [&] { return ++asked >= 4; }), WaitResult::Cancelled);
    EXPECT_EQ(asked.load(), 4);
    EXPECT_LT(MsSince(t0), 5000);
    EXPECT_TRUE(p.IsRunning());

    // The code given here is what ExitCode reports afterwards, in place of the 128 + 9 that the
    // signal would give. TermSignal still tells how the child ended.
    ASSERT_TRUE(p.Terminate(uint32_t(-1)));
    EXPECT_FALSE(p.IsRunning());
    EXPECT_EQ(p.ExitCode(), 0xFFFFFFFFu);
    EXPECT_EQ(p.TermSignal(), SIGKILL);
    // The child's process id serves as the group id, which is right for a child that leads its own
    // group.
    EXPECT_TRUE(GroupGone(p.Pid()));  // the shell's sleep went with it
}

TEST(Process, ProcessGroupOfTheChild)
{
    for (const bool own : {true, false}) {
        SCOPED_TRACE(own);
        ProcessOptions options;
        options.stdoutMode = StdStream::Pipe;
        options.ownProcessGroup = own;
        Process p;
        // In the script $$ is the shell's own id, and the fifth field of its stat line is its
        // process group. Cutting at blanks works here because the name sh has none.
        ASSERT_TRUE(p.Start(Sh(QStringLiteral("cut -d' ' -f5 /proc/$$/stat")), options));
        const int pgrp = p.ReadAllStdout().trimmed().toInt();
        EXPECT_EQ(p.Wait(20000), WaitResult::Exited);
        // A child with its own group leads it, so the group id equals its process id. Otherwise it
        // stays in the group of the test program.
        EXPECT_EQ(pgrp, own ? p.Pid() : int(getpgrp()));
    }
}

TEST(Process, ArgumentsArriveUnchanged)
{
    // No shell stands between Start and the child, so the variables, backquotes and redirections
    // must arrive as plain text. The empty argument must keep its place in the list too.
    const QStringList args{
        QStringLiteral("plain"),
        QStringLiteral("with spaces  inside"),
        QString(),
        QStringLiteral("\"double quoted\""),
        QStringLiteral("'single' quoted"),
        QStringLiteral("back\\slash\\\"mix"),
        QStringLiteral("$HOME `id` $(id) ; | & > *"),
        QStringLiteral("Путь к файлу.geoind"),
        QStringLiteral(" leading and trailing "),
    };
    Process p;
    ProcessOptions o;
    o.stdoutMode = StdStream::Pipe;
    ASSERT_TRUE(p.Start(QStringList{plattest::ChildPath(), QStringLiteral("args")} + args, o));
    // The output is read before waiting, because a child that fills the pipe would block on its
    // write and never exit.
    const QByteArray out = p.ReadAllStdout();
    ASSERT_EQ(p.Wait(20000), WaitResult::Exited);
    EXPECT_EQ(p.ExitCode(), 0u);
    // The helper ends each argument with a zero byte, so an empty argument stays visible. Nine
    // arguments give ten parts, the last of them empty.
    QStringList got;
    for (const QByteArray& part : out.split('\0'))
        got.append(QString::fromUtf8(part));
    got.removeLast();  // after the last terminator
    EXPECT_EQ(got, args);
}

TEST(Process, WorkingFolderStreamsAndInheritedDescriptors)
{
    QTemporaryDir dir;
    {
        Process p;
        ProcessOptions o;
        o.workingFolder = dir.path();
        o.stdoutMode = StdStream::Pipe;
        o.stderrMode = StdStream::Pipe;
        ASSERT_TRUE(p.Start(Sh(QStringLiteral("pwd; echo oops >&2; exit 1")), o));
        EXPECT_EQ(p.ReadAllStdout().trimmed(), dir.path().toUtf8());
        EXPECT_EQ(p.ReadAllStderr(2), "oo");  // bounded read of the error pipe
        EXPECT_EQ(p.Wait(20000), WaitResult::Exited);
        EXPECT_EQ(p.ExitCode(), 1u);
    }
    {
        // Standard input from a pipe, standard output into a file.
        File out;
        const QString outPath = dir.filePath(QStringLiteral("decoded.bmp"));
        ASSERT_EQ(out.Open(outPath, kFileWrite, kShareRead, FileCreate::CreateAlways), FileError::None);
        Process p;
        ProcessOptions o;
        o.stdinMode = StdStream::Pipe;
        o.stdoutMode = StdStream::Fd;
        o.stdoutFd = out.Fd();
        ASSERT_TRUE(p.Start({QStringLiteral("cat")}, o));
        ASSERT_EQ(::write(p.StdinFd(), "BM-bytes", 8), 8);
        // cat runs until its input ends, so the write end has to be closed before waiting;
        // otherwise the wait would run into its time limit.
        p.CloseStdin();
        EXPECT_EQ(p.Wait(20000), WaitResult::Exited);
        EXPECT_EQ(GetFileSize(outPath), 8);
    }
    {
        // Hidden streams: the child reads end-of-file at once and its output goes nowhere.
        Process p;
        // At end of file read returns a failure, which makes the shell go on to exit 7. If the
        // input stayed open without data, the child would hang instead.
        ASSERT_TRUE(p.Start(Sh(QStringLiteral("read x || exit 7"))));
        EXPECT_EQ(p.Wait(20000), WaitResult::Exited);
        EXPECT_EQ(p.ExitCode(), 7u);
    }
    {
        // A socketpair end is handed on under its own number; other descriptors are not.
        int sv[2];
        // Both ends are created close-on-exec, so a started program doesn't get them by default.
        // Listing one in inheritFds has to override that for the child.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        // The same descriptor is used in both rounds, with the inheriting one first. The second
        // round therefore also shows that the first start didn't leave it open to later children.
        for (int inherit : {1, 0}) {
            Process p;
            ProcessOptions o;
            o.stdoutMode = StdStream::Pipe;
            if (inherit)
                o.inheritFds.push_back(sv[1]);
            ASSERT_TRUE(p.Start({plattest::ChildPath(), QStringLiteral("fd"), QString::number(sv[1])}, o));
            EXPECT_EQ(p.ReadAllStdout(), inherit ? QByteArray("open\n") : QByteArray());
            EXPECT_EQ(p.Wait(20000), WaitResult::Exited);
        }
        ::close(sv[0]);
        ::close(sv[1]);
    }
}

TEST(Process, StartFailuresAreReported)
{
    // One object goes through three failed starts and then a successful one, so a failure must
    // leave it fit for another Start.
    Process p;
    EXPECT_FALSE(p.Start({QStringLiteral("/nonexistent/program")}));
    EXPECT_FALSE(p.ErrorText().isEmpty());
    EXPECT_FALSE(p.Start({}));
    ProcessOptions o;
    // The program itself exists; it is the working folder that makes Start fail, and Start reports
    // this itself rather than through an exit code.
    o.workingFolder = QStringLiteral("/nonexistent/folder");
    EXPECT_FALSE(p.Start({QStringLiteral("/bin/true")}, o));
    // With no child started there is nothing to wait for, so the result is Failed and not
    // TimedOut.
    EXPECT_EQ(p.Wait(10), WaitResult::Failed);
    // A program named without a folder is found through PATH.
    ASSERT_TRUE(p.Start({QStringLiteral("true")}));
    EXPECT_EQ(p.Wait(20000), WaitResult::Exited);
    EXPECT_EQ(p.ExitCode(), 0u);
}
