// Shared pieces of the file, process and module tests: a scratch folder and the helper child.
#pragma once
#include "platform/proc/Process.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <poll.h>
#include <unistd.h>

namespace plattest {

inline QString ChildPath() { return QStringLiteral(VELTA_BUILD_DIR "/tests/helpers/plat_test_child"); }
inline QString TestModulePath() { return QStringLiteral(VELTA_BUILD_DIR "/tests/helpers/plat_test_module.so"); }

// Starts the helper with piped stdin and stdout.
inline bool StartChild(plat::Process& p, const QStringList& args)
{
    plat::ProcessOptions o;
    o.stdinMode = plat::StdStream::Pipe;
    o.stdoutMode = plat::StdStream::Pipe;
    o.stderrMode = plat::StdStream::Inherit;
    return p.Start(QStringList{ChildPath()} + args, o);
}

// One line from the child's stdout (without the line feed), waiting at most timeoutMs.
inline QByteArray ReadLine(plat::Process& p, int timeoutMs = 10000)
{
    QByteArray line;
    char c;
    while (true) {
        pollfd fd{p.StdoutFd(), POLLIN, 0};
        if (::poll(&fd, 1, timeoutMs) <= 0)
            return line;
        if (::read(p.StdoutFd(), &c, 1) != 1 || c == '\n')
            return line;
        line += c;
    }
}

}  // namespace plattest
