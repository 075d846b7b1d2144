// The channel between the engine and the cadastral worker: the message layout and codes shared by
// both ends, and the transport below them. One Unix-domain SOCK_SEQPACKET connection stands in for
// the pipe and its two events: each chunk is one record of at most kChannelBufferSize bytes (its
// arrival is the read event), and the engine's go-ahead is a one-byte record (the write event).
#pragma once
#include <QString>

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace rosreestr {

// S: the largest record either end sends, and the worker's chunk size.
inline constexpr int32_t kChannelBufferSize = 0x8000;
// Every message starts with int32 total length (header included) and int32 code, little-endian.
inline constexpr int32_t kMessageHeaderSize = 8;

enum MessageCode : int32_t {
    kMsgFinished = 0,  // the document was processed completely; no payload
    kMsgObject = 1,    // one object record
    kMsgError = 4,     // int32 n, then n UTF-16 code units of the error text
};

// The go-ahead record the engine sends when the worker may write its next chunk.
inline constexpr unsigned char kGoAheadByte = 0x01;

// Engine end: a listening socket at `path` (the caller keeps it in a folder only this user can
// enter). -1 with `error` set on failure.
int ListenChannel(const QString& path, QString* error = nullptr);
// Waits up to timeoutMs (< 0: no limit) for the one connection and accepts it; the peer's process
// id (SO_PEERCRED) goes to `peerPid`. -1 on time-out or failure.
int AcceptChannel(int listenFd, int timeoutMs, pid_t* peerPid);

// Worker end: connects to the socket at `path`.
enum class ConnectResult { Connected, NoChannel, ConnectFailed };
int ConnectChannel(const QString& path, ConnectResult* result);

// Sends one record whole (MSG_NOSIGNAL: a closed peer gives false, never SIGPIPE).
bool SendRecord(int fd, const void* data, size_t size);
inline bool SendGoAhead(int fd) { return SendRecord(fd, &kGoAheadByte, 1); }

// Receives one record into `buffer`; `size` gets the record's full length, which exceeds
// `capacity` when the record did not fit (the rest is dropped).
enum class ReceiveResult { Record, Closed, TimedOut, Failed };
ReceiveResult ReceiveRecord(int fd, void* buffer, size_t capacity, size_t* size, int timeoutMs = -1);

// The worker's wait for the go-ahead. On Bad, `badSize` holds the length of the record received.
enum class GoAheadResult { Ok, Closed, Bad };
GoAheadResult WaitGoAhead(int fd, size_t* badSize);

void CloseChannel(int& fd);

// The worker's console: every line goes out at once, UTF-8. Tests may point it elsewhere.
void Print(const QString& text);
void SetConsoleFd(int fd);

}  // namespace rosreestr
