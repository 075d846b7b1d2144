// One end of the channel between the engine and the cadastral worker (fields in the order of the
// original layout: chunk buffer, its size, the two event names, the connection).
#pragma once
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <sys/types.h>

class CRosreestrIO {
public:
    CRosreestrIO() = default;
    ~CRosreestrIO() { Close(); }
    CRosreestrIO(const CRosreestrIO&) = delete;
    CRosreestrIO& operator=(const CRosreestrIO&) = delete;

    // Frees the buffer and closes the connection when it is open.
    void Close();

    // Worker end: connects to the engine's socket `pipeName` in up to 10 steps 100 ms apart,
    // printing each failed step. The event names only name the turns of the protocol here.
    // Empty text on success, else the last step's error.
    QString InitClient(const QString& readEventName, const QString& writeEventName, const QString& pipeName);

    // Worker end: one message, header chunk first, each chunk after its go-ahead. False (with the
    // console line) on the first wait or write that fails; the channel then counts as failed.
    bool Send(int32_t code, const void* payload, int64_t length);

    // Engine end: a listening socket "GisVeltaPipe%d" in the private temporary folder, the
    // event names as texts. Error text, empty on success.
    QString InitServer(QString* readEventName, QString* writeEventName, QString* pipeName);
    // Engine end: accepts the worker's connection (a peer whose pid is not `workerPid` is closed
    // and the wait goes on), then sends the first go-ahead. `slice` runs after every 1000 ms
    // without the connection and gives an error text to stop.
    QString IsConnected(pid_t workerPid, const std::function<QString()>& slice);
    // Engine end: one message. 0 read, 1 nothing within 1000 ms (or cancelled, or the channel
    // closed), 2 a failure, 3 a header longer than kMaxMessageSize. `cancelled` is asked between
    // 100 ms polls.
    int Receive(int32_t* code, QByteArray* payload);
    // Engine end over a connection made elsewhere (a socketpair end); the channel owns it.
    void AdoptConnection(int fd);
    void SetCancelCheck(std::function<bool()> cancelled) { m_cancelled = std::move(cancelled); }
    static constexpr int64_t kMaxMessageSize = int64_t(256) << 20;
    const QString& SocketPath() const { return m_socketPath; }

    // True once a Send failed: nothing more may be sent on this channel.
    bool HasFailed() const { return m_failed; }
    int Fd() const { return m_pipe; }

private:
    QByteArray m_buffer;
    int32_t m_bufferSize = 0;
    QString m_readEvent;
    QString m_writeEvent;
    int m_pipe = -1;
    bool m_failed = false;
    int m_listen = -1;
    QString m_socketPath;
    std::function<bool()> m_cancelled;
};
