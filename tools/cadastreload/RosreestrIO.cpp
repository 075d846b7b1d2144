#include "tools/cadastreload/RosreestrIO.h"

#include "platform/text/Format.h"
#include "tools/cadastreload/RosreestrChannel.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <thread>

using namespace rosreestr;

void CRosreestrIO::Close()
{
    m_buffer = QByteArray();
    m_bufferSize = 0;
    CloseChannel(m_pipe);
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

void putInt32(char* p, int32_t v)
{
    const uint32_t u = uint32_t(v);
    p[0] = char(u & 0xFF);
    p[1] = char((u >> 8) & 0xFF);
    p[2] = char((u >> 16) & 0xFF);
    p[3] = char((u >> 24) & 0xFF);
}

}  // namespace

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
        if (!SendRecord(m_pipe, bytes + done, size_t(chunk))) {
            Print(plat::Format(u"WriteFile failed, part %d\n", part));
            m_failed = true;
            return false;
        }
        done += chunk;
    }
    return true;
}
