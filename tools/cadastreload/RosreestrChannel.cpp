/*
 * Moves whole records between two processes over a Unix-domain SOCK_SEQPACKET socket. One end
 * listens and accepts, the other connects, and from then on both use the same send and receive
 * calls on a plain descriptor that the caller owns and closes. Blocking calls cut short by a
 * signal are repeated here, so EINTR does not reach the caller as a failure. The console
 * descriptor is the only state the functions share.
 */
#include "tools/cadastreload/RosreestrChannel.h"

#include <QByteArray>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace rosreestr {

namespace {

int g_consoleFd = STDOUT_FILENO;

bool fillAddress(const QString& path, sockaddr_un& addr)
{
    const QByteArray bytes = path.toUtf8();
    std::memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    // The path must leave room for its terminating zero: with Linux's 108-byte sun_path, 107 bytes
    // pass and 108 are refused. An empty path is refused too, because a leading zero byte would
    // select the abstract namespace instead of a file.
    if (bytes.isEmpty() || size_t(bytes.size()) >= sizeof(addr.sun_path)) return false;
    std::memcpy(addr.sun_path, bytes.constData(), size_t(bytes.size()));
    return true;
}

// Waits for the descriptor to become readable; false on time-out.
bool waitReadable(int fd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        const int r = poll(&p, 1, timeoutMs);
        // A hang-up also counts as readable, so the following receive reports the closed peer.
        if (r > 0) return true;
        if (r == 0) return false;
        if (errno != EINTR) return true;  // let the read report the error
    }
}

}  // namespace

int ListenChannel(const QString& path, QString* error)
{
    sockaddr_un addr;
    if (!fillAddress(path, addr)) {
        if (error) *error = QStringLiteral("channel path too long: ") + path;
        return -1;
    }
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd, 1) != 0) {
        // The text is taken before close, which may change errno.
        if (error) *error = QString::fromLocal8Bit(std::strerror(errno));
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

int AcceptChannel(int listenFd, int timeoutMs, pid_t* peerPid)
{
    if (listenFd < 0 || !waitReadable(listenFd, timeoutMs)) return -1;
    int fd;
    do fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    ucred cred{};
    socklen_t len = sizeof(cred);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
        close(fd);
        return -1;
    }
    if (peerPid) *peerPid = cred.pid;
    return fd;
}

int ConnectChannel(const QString& path, ConnectResult* result)
{
    struct stat st;
    const QByteArray bytes = path.toUtf8();
    // A missing socket file is told apart from a socket that does not accept, so that the caller
    // can report the two cases differently.
    if (stat(bytes.constData(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
        *result = ConnectResult::NoChannel;
        return -1;
    }
    sockaddr_un addr;
    const int fd = fillAddress(path, addr) ? socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0) : -1;
    if (fd < 0) {
        *result = ConnectResult::ConnectFailed;
        return -1;
    }
    int r;
    do r = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    while (r != 0 && errno == EINTR);
    if (r != 0) {
        close(fd);
        *result = ConnectResult::ConnectFailed;
        return -1;
    }
    *result = ConnectResult::Connected;
    return fd;
}

bool SendRecord(int fd, const void* data, size_t size)
{
    if (fd < 0) return false;
    ssize_t n;
    do n = send(fd, data, size, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n >= 0 && size_t(n) == size;
}

ReceiveResult ReceiveRecord(int fd, void* buffer, size_t capacity, size_t* size, int timeoutMs)
{
    *size = 0;
    if (fd < 0) return ReceiveResult::Failed;
    if (timeoutMs >= 0 && !waitReadable(fd, timeoutMs)) return ReceiveResult::TimedOut;
    ssize_t n;
    // MSG_TRUNC makes recv return the record's real length: a 40-byte record read into 16 bytes
    // gives 40, with 16 bytes stored. A negative timeoutMs skips the poll above, and this call
    // then blocks without limit.
    do n = recv(fd, buffer, capacity, MSG_TRUNC);
    while (n < 0 && errno == EINTR);
    if (n == 0) return ReceiveResult::Closed;  // SOCK_SEQPACKET has no empty records from us
    if (n < 0) return errno == ECONNRESET ? ReceiveResult::Closed : ReceiveResult::Failed;
    *size = size_t(n);
    return ReceiveResult::Record;
}

GoAheadResult WaitGoAhead(int fd, size_t* badSize)
{
    unsigned char record[16];
    size_t size = 0;
    // No time-out is passed, so this waits until a record arrives or the connection ends; a failed
    // read is reported as Closed as well.
    switch (ReceiveRecord(fd, record, sizeof(record), &size)) {
    case ReceiveResult::Record:
        if (size == 1 && record[0] == kGoAheadByte) return GoAheadResult::Ok;
        *badSize = size;
        return GoAheadResult::Bad;
    case ReceiveResult::Closed:
    case ReceiveResult::Failed:
    case ReceiveResult::TimedOut:
        break;
    }
    return GoAheadResult::Closed;
}

void CloseChannel(int& fd)
{
    if (fd >= 0) close(fd);
    // The reset makes a second call harmless and keeps a reused descriptor number from being
    // closed by mistake.
    fd = -1;
}

void Print(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    const char* p = bytes.constData();
    size_t left = size_t(bytes.size());
    while (left > 0) {
        const ssize_t n = write(g_consoleFd, p, left);
        if (n < 0 && errno == EINTR) continue;
        // The rest of the text is dropped when the console cannot be written; the caller is not
        // told.
        if (n <= 0) return;
        p += n;
        left -= size_t(n);
    }
}

void SetConsoleFd(int fd) { g_consoleFd = fd; }

}  // namespace rosreestr
