// The engine's reader of the cadastral worker's channel: any records, split from the input by a
// two-byte length before each, are read as messages, and every object message's payload goes
// through the object record decoder, whose result must encode to the same record.
#include "tools/cadastreload/RosreestrIO.h"
#include "tools/cadastreload/RosreestrObject.h"

#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 0x20000) return 0;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return 0;
    const int big = 1 << 22;
    setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    size_t at = 0;
    while (at + 2 <= size) {
        size_t n = size_t(data[at]) | (size_t(data[at + 1]) << 8);
        at += 2;
        if (n > size - at) n = size - at;
        if (n == 0) n = 1;  // records are never empty
        if (at + n > size) break;
        if (send(fds[1], data + at, n, MSG_NOSIGNAL | MSG_DONTWAIT) < 0) break;
        at += n;
    }
    close(fds[1]);
    CRosreestrIO io;
    io.AdoptConnection(fds[0]);
    // Everything was sent before reading: nothing left to read means the end.
    io.SetCancelCheck([fd = fds[0]] {
        int pending = 0;
        return ioctl(fd, FIONREAD, &pending) != 0 || pending == 0;
    });
    for (int i = 0; i < 1000; ++i) {
        int32_t code = -1;
        QByteArray payload;
        const int r = io.Receive(&code, &payload);
        if (r == 1 || r == 3) break;
        if (r != 0 || code != 1) continue;
        SRosreestrObject object;
        if (!object.Deserialize(payload.constData(), payload.size())) continue;
        // A record is read to its size; what it holds encodes to its own first bytes.
        const QByteArray again = object.Serialize();
        if (again.isEmpty() || again.size() > payload.size() || payload.left(again.size()) != again) std::abort();
    }
    return 0;
}
