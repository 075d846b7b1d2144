/*
 * Turns messages into records of limited size and back, with the receiver setting the pace. The
 * sender waits for a go-ahead before each record; the receiver grants the first one when the
 * connection is accepted and another after each record it has taken in. The go-ahead that follows
 * a message's last record therefore admits the header of the next message. Either side starts with
 * its own Init call or with AdoptConnection, which set up the chunk buffer that Send and Receive
 * rely on.
 */
#include "tools/cadastreload/RosreestrIO.h"

#include "platform/file/TempFiles.h"
#include "platform/text/Format.h"
#include "tools/cadastreload/RosreestrChannel.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <thread>

#include <QFile>
#include <QFileInfo>
#include <poll.h>
#include <time.h>
#include <unistd.h>

using namespace rosreestr;

void CRosreestrIO::Close()
{
    m_buffer = QByteArray();
    m_bufferSize = 0;
    CloseChannel(m_pipe);
    CloseChannel(m_listen);
    // Only InitServer sets this path, so a client end never removes the engine's socket file.
    if (!m_socketPath.isEmpty()) {
        QFile::remove(m_socketPath);
        m_socketPath.clear();
    }
}

QString CRosreestrIO::InitClient(const QString& readEventName, const QString& writeEventName, const QString& pipeName)
{
    Close();
    m_failed = false;
    QString error;
    for (int step = 1; step <= 10; ++step) {
        ConnectResult result;
        m_pipe = ConnectChannel(pipeName, &result);
        if (result == ConnectResult::Connected) {
            error.clear();
            break;
        }
        error = result == ConnectResult::NoChannel ? QStringLiteral("Wait channel error")
                                                   : QStringLiteral("Open channel error");
        Print(plat::Format(u"Step %d, %s %s\n", step, error, pipeName));
        // The last step returns without sleeping, so ten failed steps sleep nine times, about 900
        // ms. The buffer size is still 0 then, which makes Send refuse.
        if (step == 10) return error;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    Print(QStringLiteral("Connection OK\n"));
    // A record is at most S bytes either way.
    Print(plat::Format(u"Pipe info: out buf size %d, in buf size %d\n", kChannelBufferSize, kChannelBufferSize));
    m_bufferSize = kChannelBufferSize;
    m_buffer = QByteArray(m_bufferSize, '\0');
    m_readEvent = readEventName;
    m_writeEvent = writeEventName;
    return QString();
}

namespace {

// Writes the bytes lowest first whatever the machine's own order: 40008 (0x9C48) becomes 48 9C 00
// 00.
void putInt32(char* p, int32_t v)
{
    const uint32_t u = uint32_t(v);
    p[0] = char(u & 0xFF);
    p[1] = char((u >> 8) & 0xFF);
    p[2] = char((u >> 16) & 0xFF);
    p[3] = char((u >> 24) & 0xFF);
}

}  // namespace

// Only the first record carries the 8-byte header. A payload of 40000 bytes goes out as a record
// of 8 + 32760 bytes and one of 7240, using two go-aheads; an empty payload is a single 8-byte
// record, and its pointer is not read.
bool CRosreestrIO::Send(int32_t code, const void* payload, int64_t length)
{
    if (m_failed || m_pipe < 0 || m_bufferSize <= kMessageHeaderSize || length < 0) return false;
    auto waitTurn = [this] {
        size_t badSize = 0;
        switch (WaitGoAhead(m_pipe, &badSize)) {
        case GoAheadResult::Ok:
            return true;
        case GoAheadResult::Closed:
            Print(QStringLiteral("Channel closed\n"));
            break;
        case GoAheadResult::Bad:
            Print(plat::Format(u"Bad go-ahead record (%d bytes)\n", int64_t(badSize)));
            break;
        }
        // The failure is kept until the channel is set up again, because the peer can no longer
        // tell where a message starts.
        m_failed = true;
        return false;
    };
    if (!waitTurn()) return false;
    // The total length is an int32 on the wire.
    if (length > int64_t(std::numeric_limits<int32_t>::max()) - kMessageHeaderSize) {
        Print(QStringLiteral("WriteFile failed\n"));
        m_failed = true;
        return false;
    }
    const auto* bytes = static_cast<const char*>(payload);
    const int64_t first = std::min<int64_t>(length, m_bufferSize - kMessageHeaderSize);
    char* buf = m_buffer.data();
    putInt32(buf, int32_t(length + kMessageHeaderSize));
    putInt32(buf + 4, code);
    if (first > 0) std::memcpy(buf + kMessageHeaderSize, bytes, size_t(first));
    if (!SendRecord(m_pipe, buf, size_t(kMessageHeaderSize + first))) {
        Print(QStringLiteral("WriteFile failed\n"));
        m_failed = true;
        return false;
    }
    int64_t done = first;
    for (int part = 1; done < length; ++part) {
        if (!waitTurn()) return false;
        const int64_t chunk = std::min<int64_t>(length - done, m_bufferSize);
        // Later chunks go straight from the caller's memory, which must stay unchanged until Send
        // returns.
        if (!SendRecord(m_pipe, bytes + done, size_t(chunk))) {
            Print(plat::Format(u"WriteFile failed, part %d\n", part));
            m_failed = true;
            return false;
        }
        done += chunk;
    }
    return true;
}

// ---- Engine end ----------------------------------------------------------------------------

namespace {

// Milliseconds of the monotonic clock cut to 32 bits; the value turns negative after just under 25
// days, so it serves for names and not for ordering.
int32_t tickCount()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int32_t(uint32_t(int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000));
}

int32_t getInt32(const char* p)
{
    uint32_t u = 0;
    // The uchar cast stops a byte of 0x80 or above from being sign-extended over the higher bytes.
    for (int i = 0; i < 4; ++i) u |= uint32_t(uchar(p[i])) << (8 * i);
    return int32_t(u);
}

}  // namespace

QString CRosreestrIO::InitServer(QString* readEventName, QString* writeEventName, QString* pipeName)
{
    Close();
    m_failed = false;
    const QString failed = QStringLiteral("CRosreestrIO::InitServer, CreateNamedPipe failed");
    m_readEvent = plat::Format(u"GisVeltaEvRead%d", tickCount());
    m_writeEvent = plat::Format(u"GisVeltaEvWrite%d", tickCount());
    const QString folder = plat::GetPrivateTempFolder();
    if (folder.isEmpty()) return failed;
    // Two runs within one tick get different names.
    int32_t tick = tickCount();
    QString path = folder + plat::Format(u"GisVeltaPipe%d", tick);
    // If all the names tried are taken, bind fails on the existing file and the call ends with the
    // error text.
    for (int i = 0; QFileInfo::exists(path) && i < 1000; ++i) path = folder + plat::Format(u"GisVeltaPipe%d", ++tick);
    m_listen = ListenChannel(path);
    if (m_listen < 0) return failed;
    // Remembered only once the socket is ours, so that Close does not delete a file another run
    // created.
    m_socketPath = path;
    m_bufferSize = kChannelBufferSize;
    m_buffer = QByteArray(m_bufferSize, '\0');
    if (readEventName) *readEventName = m_readEvent;
    if (writeEventName) *writeEventName = m_writeEvent;
    if (pipeName) *pipeName = path;
    return QString();
}

QString CRosreestrIO::IsConnected(pid_t workerPid, const std::function<QString()>& slice)
{
    for (;;) {
        // Ten accepts of up to 100 ms make up one slice; cancelling ends the slice early, and it
        // is then up to the callback to give the error that ends the wait.
        for (int poll = 0; poll < 10 && m_pipe < 0; ++poll) {
            if (m_cancelled && m_cancelled()) break;
            pid_t peer = -1;
            int fd = AcceptChannel(m_listen, 100, &peer);
            if (fd < 0) continue;
            if (peer != workerPid) {
                CloseChannel(fd);
                continue;
            }
            m_pipe = fd;
        }
        if (m_pipe >= 0) break;
        if (slice) {
            const QString error = slice();
            if (!error.isEmpty()) return error;
        }
    }
    // Only the worker's own connection is served; nobody else may connect later.
    CloseChannel(m_listen);
    // The worker's first Send blocks until this arrives.
    SendGoAhead(m_pipe);
    return QString();
}

// Sends no go-ahead itself, so a peer waiting in Send stays blocked until it gets one. The
// descriptor must not be the one already held, because Close would close it first.
void CRosreestrIO::AdoptConnection(int fd)
{
    Close();
    m_failed = false;
    m_pipe = fd;
    m_bufferSize = kChannelBufferSize;
    m_buffer = QByteArray(m_bufferSize, '\0');
}

int CRosreestrIO::Receive(int32_t* code, QByteArray* payload)
{
    if (m_pipe < 0 || m_bufferSize < kMessageHeaderSize) return 2;
    auto cancelled = [this] { return m_cancelled && m_cancelled(); };
    // One chunk, waiting in 100 ms polls: -1 nothing (time-out, cancel or closed), 0 failure,
    // else the chunk's size.
    auto readChunk = [&](int polls) -> int64_t {
        for (int i = 0; polls < 0 || i < polls; ++i) {
            if (cancelled()) return -1;
            size_t size = 0;
            switch (ReceiveRecord(m_pipe, m_buffer.data(), size_t(m_bufferSize), &size, 100)) {
            case ReceiveResult::Record:
                // A record larger than the buffer has lost its tail, so it counts as a failure.
                return size > size_t(m_bufferSize) ? 0 : int64_t(size);
            case ReceiveResult::TimedOut:
                continue;
            case ReceiveResult::Closed:
                // A closed channel is "nothing arrived": the caller reads the exit code.
                if (polls > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100 * (polls - i)));
                return -1;
            case ReceiveResult::Failed:
                return 0;
            }
        }
        return -1;
    };
    const int64_t first = readChunk(10);
    // No record was taken and no go-ahead was sent, so the caller may simply call again.
    if (first < 0) return 1;
    if (first < kMessageHeaderSize) return 2;
    const int32_t total = getInt32(m_buffer.constData());
    *code = getInt32(m_buffer.constData() + 4);
    payload->clear();
    if (total > kMessageHeaderSize) {
        // Checked before the resize, so that a wrong length in the header cannot cause a huge
        // allocation.
        if (int64_t(total) > kMaxMessageSize) return 3;
        const int64_t length = int64_t(total) - kMessageHeaderSize;
        payload->resize(qsizetype(length));
        // Bytes beyond the announced length are ignored, here and in the later chunks, so the
        // copies stay inside the payload.
        int64_t have = std::min<int64_t>(length, first - kMessageHeaderSize);
        std::memcpy(payload->data(), m_buffer.constData() + kMessageHeaderSize, size_t(have));
        while (have < length) {
            SendGoAhead(m_pipe);
            // Waits without a poll limit once a message has begun. Cancelling or a closed channel
            // is a failure at this point and not "nothing", because part of the message has
            // already been consumed.
            const int64_t n = readChunk(-1);
            if (n <= 0) return 2;
            const int64_t take = std::min<int64_t>(n, length - have);
            std::memcpy(payload->data() + have, m_buffer.constData(), size_t(take));
            have += take;
        }
    }
    // Releases the sender for its next message; for the 40000-byte payload this is the second
    // go-ahead sent by this call.
    SendGoAhead(m_pipe);
    return 0;
}
