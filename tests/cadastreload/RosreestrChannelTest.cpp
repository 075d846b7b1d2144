// The worker's end of the channel against an engine stand-in on a thread of the test.
#include "CadastreTestUtil.h"
#include "tools/cadastreload/RosreestrChannel.h"
#include "tools/cadastreload/RosreestrIO.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace cadastretest;
using rosreestr::kChannelBufferSize;

namespace {

constexpr int S = kChannelBufferSize;

// Runs `engine` on the accepted connection while the test body plays the worker; the worker's
// console goes to a file.
class ChannelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_path = m_dir.filePath(QStringLiteral("GisVeltaPipe1"));
        m_listen = rosreestr::ListenChannel(m_path);
        ASSERT_GE(m_listen, 0);
        newConsole();
    }
    void TearDown() override
    {
        if (m_engine.joinable()) m_engine.join();
        rosreestr::SetConsoleFd(STDOUT_FILENO);
        rosreestr::CloseChannel(m_listen);
    }
    void startEngine(std::function<void(int)> engine)
    {
        m_engine = std::thread([this, engine] {
            pid_t pid = 0;
            int fd = rosreestr::AcceptChannel(m_listen, 10000, &pid);
            m_peerPid = pid;
            if (fd < 0) return;
            engine(fd);
            rosreestr::CloseChannel(fd);
        });
    }
    void joinEngine()
    {
        if (m_engine.joinable()) m_engine.join();
    }
    void newConsole()
    {
        m_console = std::make_unique<QTemporaryFile>();
        ASSERT_TRUE(m_console->open());
        rosreestr::SetConsoleFd(m_console->handle());
    }
    QString console()
    {
        QFile f(m_console->fileName());
        f.open(QIODevice::ReadOnly);
        return QString::fromUtf8(f.readAll());
    }

    QTemporaryDir m_dir;
    QString m_path;
    int m_listen = -1;
    std::unique_ptr<QTemporaryFile> m_console;
    std::thread m_engine;
    pid_t m_peerPid = 0;
};

QByteArray pattern(qsizetype n)
{
    QByteArray b(n, Qt::Uninitialized);
    for (qsizetype i = 0; i < n; ++i) b[i] = char((i * 7 + i / 251) & 0xFF);
    return b;
}

// No record arrives for a while (the end of the connection does not count): the worker waits
// for its go-ahead.
bool quiet(int fd)
{
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 30) == 0) return true;
    char c;
    return recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

}  // namespace

TEST_F(ChannelTest, SendSplitsAMessageIntoChunksOfAtMostS)
{
    struct Row {
        qsizetype length;
        std::vector<size_t> records;
    };
    const Row rows[] = {
        {0, {8}},
        {S - 8, {size_t(S)}},
        {S - 6, {size_t(S), 2}},
        {3 * S + 5, {size_t(S), size_t(S), size_t(S), 13}},
    };
    std::vector<std::vector<size_t>> seen;
    std::vector<QByteArray> bytes;
    bool early = false;
    startEngine([&](int fd) {
        QByteArray buf(S + 16, '\0');
        for (;;) {
            if (!quiet(fd)) early = true;  // a record before its go-ahead
            if (!rosreestr::SendGoAhead(fd)) return;
            size_t n = 0;
            if (rosreestr::ReceiveRecord(fd, buf.data(), size_t(buf.size()), &n, 10000) != rosreestr::ReceiveResult::Record)
                return;
            if (n >= 8 && (seen.empty() || bytes.back().size() >= 8 + int32At(bytes.back(), 0) - 8)) {
                seen.push_back({});
                bytes.push_back({});
            }
            seen.back().push_back(n);
            bytes.back().append(buf.constData(), qsizetype(n));
        }
    });
    CRosreestrIO io;
    ASSERT_EQ(io.InitClient(QStringLiteral("GisVeltaEvRead1"), QStringLiteral("GisVeltaEvWrite2"), m_path), QString());
    for (const Row& r : rows) {
        const QByteArray payload = pattern(r.length);
        EXPECT_TRUE(io.Send(7, payload.constData(), payload.size()));
    }
    io.Close();
    joinEngine();
    EXPECT_EQ(m_peerPid, getpid());
    EXPECT_FALSE(early);
    ASSERT_EQ(seen.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].length);
        EXPECT_EQ(seen[i], rows[i].records);
        ASSERT_GE(bytes[i].size(), 8);
        EXPECT_EQ(int32At(bytes[i], 0), rows[i].length + 8);
        EXPECT_EQ(int32At(bytes[i], 4), 7);
        EXPECT_EQ(bytes[i].mid(8), pattern(rows[i].length));
    }
    EXPECT_EQ(console(), QStringLiteral("Connection OK\nPipe info: out buf size 32768, in buf size 32768\n"));
}

// Each way the engine can fail the worker in the middle of a message of 2S bytes: the line, no
// further record, no death by SIGPIPE, and a channel that sends nothing more.
TEST_F(ChannelTest, AFailedTurnEndsTheMessageWithItsLine)
{
    enum Mode { BadRecord, ClosedAfterHeader, ReaderGoneBeforeHeader, ReaderGoneBeforePart1 };
    struct Row {
        Mode mode;
        const char* line;
        size_t recordsBefore;
    };
    const Row rows[] = {
        {BadRecord, "Bad go-ahead record (3 bytes)\n", 1},
        {ClosedAfterHeader, "Channel closed\n", 1},
        {ReaderGoneBeforeHeader, "WriteFile failed\n", 0},
        {ReaderGoneBeforePart1, "WriteFile failed, part 1\n", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        size_t records = 0;
        bool afterFailure = false;
        startEngine([&](int fd) {
            QByteArray buf(S + 16, '\0');
            size_t n = 0;
            if (row.mode == ReaderGoneBeforeHeader) shutdown(fd, SHUT_RD);
            rosreestr::SendGoAhead(fd);
            if (row.mode == ReaderGoneBeforeHeader) return;
            if (rosreestr::ReceiveRecord(fd, buf.data(), size_t(buf.size()), &n, 10000) == rosreestr::ReceiveResult::Record)
                ++records;
            switch (row.mode) {
            case BadRecord: {
                const char three[3] = {1, 1, 1};
                rosreestr::SendRecord(fd, three, 3);
                break;
            }
            case ClosedAfterHeader: return;
            case ReaderGoneBeforePart1:
                shutdown(fd, SHUT_RD);
                rosreestr::SendGoAhead(fd);
                return;
            default: break;
            }
            // Nothing more may come before the worker closes its end.
            if (rosreestr::ReceiveRecord(fd, buf.data(), size_t(buf.size()), &n, 10000) == rosreestr::ReceiveResult::Record)
                afterFailure = true;
        });
        CRosreestrIO io;
        ASSERT_EQ(io.InitClient(QStringLiteral("r"), QStringLiteral("w"), m_path), QString());
        newConsole();
        const QByteArray payload = pattern(2 * S);
        EXPECT_FALSE(io.Send(1, payload.constData(), payload.size()));
        EXPECT_TRUE(io.HasFailed());
        EXPECT_FALSE(io.Send(0, nullptr, 0));
        io.Close();
        joinEngine();
        EXPECT_EQ(records, row.recordsBefore);
        EXPECT_FALSE(afterFailure);
        EXPECT_EQ(console(), QString::fromLatin1(row.line));
    }
}

// The engine's end of the transport: waits that time out, records too large for the buffer,
// the end of the connection, and the peer's process id.
TEST_F(ChannelTest, EngineEndPrimitives)
{
    pid_t pid = 0;
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(rosreestr::AcceptChannel(m_listen, 150, &pid), -1);
    EXPECT_GE(timer.elapsed(), 140);
    QString error;
    EXPECT_EQ(rosreestr::ListenChannel(QString(200, u'x'), &error), -1);
    EXPECT_FALSE(error.isEmpty());

    rosreestr::ConnectResult result;
    int worker = rosreestr::ConnectChannel(m_path, &result);
    ASSERT_EQ(result, rosreestr::ConnectResult::Connected);
    int engine = rosreestr::AcceptChannel(m_listen, 5000, &pid);
    ASSERT_GE(engine, 0);
    EXPECT_EQ(pid, getpid());

    char buf[16];
    size_t n = 0;
    EXPECT_EQ(rosreestr::ReceiveRecord(engine, buf, sizeof(buf), &n, 50), rosreestr::ReceiveResult::TimedOut);
    const QByteArray big(S, 'a');
    ASSERT_TRUE(rosreestr::SendRecord(worker, big.constData(), size_t(big.size())));
    EXPECT_EQ(rosreestr::ReceiveRecord(engine, buf, sizeof(buf), &n, 1000), rosreestr::ReceiveResult::Record);
    EXPECT_EQ(n, size_t(S));  // the whole length, though only 16 bytes were kept
    // A record arrives whole or not at all, with its true length (which the engine bounds by S).
    const QByteArray tooBig(4 * S, 'b');
    if (rosreestr::SendRecord(worker, tooBig.constData(), size_t(tooBig.size()))) {
        EXPECT_EQ(rosreestr::ReceiveRecord(engine, buf, sizeof(buf), &n, 1000), rosreestr::ReceiveResult::Record);
        EXPECT_EQ(n, size_t(tooBig.size()));
    }
    rosreestr::CloseChannel(worker);
    for (;;) {  // what was queued, then the end
        const rosreestr::ReceiveResult r = rosreestr::ReceiveRecord(engine, buf, sizeof(buf), &n, 1000);
        if (r != rosreestr::ReceiveResult::Record) {
            EXPECT_EQ(r, rosreestr::ReceiveResult::Closed);
            break;
        }
    }
    EXPECT_FALSE(rosreestr::SendGoAhead(engine));  // the worker is gone: false, no SIGPIPE
    rosreestr::CloseChannel(engine);
}
