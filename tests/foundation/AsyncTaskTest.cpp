/*
 * Tests the task pool and the HTTP download tasks that run on it, with a small loopback server
 * supplying good, broken, slow and stalled replies. Workers run the tasks, but the tests must keep
 * calling OnIdle, since finished tasks are handed back and deleted there. An owner ends its use of
 * a task with Release, or with Cancel while it runs, and must not touch it afterwards; counters
 * raised in constructors and lowered in destructors show when the pool has really deleted it. Each
 * test declares the server before the pool, so the pool is destroyed first.
 */
#include "foundation/task/AsyncTask.h"
#include "foundation/task/InternetDownload.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <atomic>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// A small HTTP/1.0 server on loopback with a fixed set of paths.
class TestServer {
public:
    // The port is left at 0, so the system picks a free one and getsockname reads it back for Url.
    // Listening starts before the thread does, so once the constructor returns a client can
    // connect even if accept has not been reached yet.
    TestServer()
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        listen(m_fd, 64);
        m_thread = std::thread([this] { Loop(); });
    }
    ~TestServer()
    {
        // The order matters. The flag comes first so that the long replies stop early, then the
        // shutdown wakes the blocked accept so that the join can return. The connection threads
        // are detached and use this object, so the destructor also waits until their count is 0.
        m_stop = true;
        shutdown(m_fd, SHUT_RDWR);
        close(m_fd);
        m_thread.join();
        while (m_serving.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    QString Url(const char* path) const { return u"http://127.0.0.1:%1%2"_s.arg(m_port).arg(QLatin1StringView(path)); }
    std::atomic<int> requests{0};
    std::string lastAgent;

private:
    void Loop()
    {
        while (!m_stop) {
            int c = accept(m_fd, nullptr, nullptr);
            if (c < 0) return;
            // Counted here and not in the new thread: once the accept thread is joined, every
            // connection that was taken is already in the count the destructor waits on.
            ++m_serving;
            std::thread([this, c] {
                Serve(c);
                --m_serving;
            }).detach();
        }
    }
    // MSG_NOSIGNAL keeps a client that has hung up, as after a cancelled download, from killing
    // the test process with SIGPIPE. The result is dropped on purpose.
    static void Send(int c, const std::string& s) { (void)!send(c, s.data(), s.size(), MSG_NOSIGNAL); }
    void Serve(int c)
    {
        std::string req;
        char buf[4096];
        // A request may arrive in several pieces, so reading goes on up to the blank line that
        // ends the headers, or until the client closes.
        while (req.find("\r\n\r\n") == std::string::npos) {
            ssize_t r = read(c, buf, sizeof buf);
            if (r <= 0) break;
            req.append(buf, size_t(r));
        }
        ++requests;
        const size_t ua = req.find("User-Agent: ");
        // 12 is the length of "User-Agent: "; the value runs to the end of that line.
        if (ua != std::string::npos) lastAgent = req.substr(ua + 12, req.find("\r\n", ua) - ua - 12);
        // Skips the four characters of "GET " and takes the text up to the next space: "GET /ok
        // HTTP/1.1" gives "/ok".
        const std::string path = req.substr(4, req.find(' ', 4) - 4);
        if (path == "/ok") {
            Send(c, "HTTP/1.0 200 OK\r\nContent-Length: 11\r\n\r\nhello world");
        } else if (path == "/cp1251") {
            Send(c, "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\n\xcf\xf0\xe8");
        } else if (path == "/notmod") {
            Send(c, "HTTP/1.0 304 Not Modified\r\nContent-Length: 0\r\n\r\n");
        } else if (path == "/empty") {
            Send(c, "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n");
        } else if (path == "/nolen") {
            Send(c, "HTTP/1.0 200 OK\r\n\r\nno length here");
        } else if (path == "/short") {
            // Announces 100 bytes, sends 10 and closes, so the client sees the stream end too
            // early.
            Send(c, "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nonly ten b");
        } else if (path == "/big") {
            std::string body(300000, 'x');
            Send(c, "HTTP/1.0 200 OK\r\nContent-Length: 300000\r\n\r\n" + body);
        } else if (path == "/slow") {
            Send(c, "HTTP/1.0 200 OK\r\nContent-Length: 1000000\r\n\r\n");
            // At most 200 chunks of 100 bytes over about 10 seconds: 20,000 of the announced
            // 1,000,000 bytes. The download is therefore still running whenever a test cancels it.
            for (int k = 0; k < 200 && !m_stop; ++k) {
                Send(c, std::string(100, 'y'));
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        } else if (path == "/stall") {  // the headers, then nothing until the server stops
            Send(c, "HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\n");
            for (int k = 0; k < 2000 && !m_stop; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } else if (path == "/huge") {  // announces more than a memory target takes
            // The announced length is 256 MiB plus one byte, but at most 100,000 bytes are really
            // sent, over about half a second.
            Send(c, "HTTP/1.0 200 OK\r\nContent-Length: 268435457\r\n\r\n");
            for (int k = 0; k < 100 && !m_stop; ++k) {
                Send(c, std::string(1000, 'h'));
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        } else {
            Send(c, "HTTP/1.0 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found");
        }
        close(c);
    }
    int m_fd = -1;
    int m_port = 0;
    std::atomic<int> m_serving{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Runs the pool's idle step until the task has run (or the time is up).
bool runUntilDone(CAsyncTaskManager& m, CAsyncTaskBase* t, int ms = 10000)
{
    // Only the sleeps are counted, so the limit is approximate. The comparison with eFinished
    // relies on the order of the states and accepts later ones too. The task must not have been
    // released yet, as its state is read after the idle step that could delete it.
    for (int waited = 0; waited < ms; waited += 5) {
        m.OnIdle();
        if (t->GetState() >= CAsyncTaskBase::eFinished) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Sleeps in steps of 5 ms and asks CheckExit before each one, so a quit or cancellation ends it
// within about one step. With 0 ms it returns at once. The counter lives in the test and must
// outlive the task.
class SleepTask : public CAsyncTaskBase {
public:
    explicit SleepTask(std::atomic<int>* alive, int ms = 0) : m_alive(alive), m_ms(ms) { ++*m_alive; }
    ~SleepTask() override { --*m_alive; }
    void Perform() override
    {
        for (int k = 0; k < m_ms / 5 && !CheckExit(); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::atomic<bool> go{false};

private:
    std::atomic<int>* m_alive;
    int m_ms;
};

// Ignores every cancellation: sleeps, then writes its own fields, as a hung worker would.
class StubbornTask : public CAsyncTaskBase {
public:
    explicit StubbornTask(std::atomic<int>* alive) : m_alive(alive) { ++*m_alive; }
    ~StubbornTask() override { --*m_alive; }
    void Perform() override
    {
        // Longer than the two seconds the pool waits at shutdown, so the writes below happen after
        // the pool has given up on this task.
        std::this_thread::sleep_for(std::chrono::milliseconds(2600));
        m_result.assign(1000, 'r');
        SetErrorText(u"finished late"_s);
    }

private:
    std::atomic<int>* m_alive;
    std::string m_result;
};

// A plain download that also reports its own deletion through the counter, which a test can still
// read after it has given the task away.
class CountedDownload : public CAsyncInternetDownloadTaskData {
public:
    CountedDownload(const QString& url, std::atomic<int>* alive) : CAsyncInternetDownloadTaskData(url), m_alive(alive)
    {
        ++*m_alive;
    }
    ~CountedDownload() override { --*m_alive; }

private:
    std::atomic<int>* m_alive;
};

// A file that cannot be opened gives "<missing>", so that it is not mistaken for an empty one.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The file is closed when the function returns, so the bytes are on disk before a download starts.
// A failed ASSERT leaves only this helper; the calling test goes on, marked as failed.
void WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}
}  // namespace

TEST(AsyncTaskManager, ThirteenthTaskWaitsAndReleasedTasksAreDeleted)
{
    std::atomic<int> alive{0};
    CAsyncTaskManager m;
    std::vector<SleepTask*> tasks;
    // Twelve tasks occupy the twelve workers for about 300 ms each, so the thirteenth has to stay
    // new and waiting until one of them ends.
    for (int k = 0; k < 13; ++k) {
        tasks.push_back(new SleepTask(&alive, 300));
        m.AddTask(tasks.back());
    }
    EXPECT_EQ(m.GetWorkerCount(), 12);
    EXPECT_EQ(m.GetWaitingCount(), 1);
    EXPECT_EQ(tasks[12]->GetState(), CAsyncTaskBase::eNew);
    tasks[0]->Release();  // released while running: deleted when handed back
    ASSERT_TRUE(runUntilDone(m, tasks[12]));
    EXPECT_EQ(m.GetWaitingCount(), 0);
    for (int k = 1; k < 13; ++k) {
        ASSERT_TRUE(runUntilDone(m, tasks[size_t(k)]));
        EXPECT_EQ(tasks[size_t(k)]->GetState(), CAsyncTaskBase::eFinished);
        EXPECT_TRUE(tasks[size_t(k)]->GetErrorText().isEmpty());
    }
    // Deletion happens in an idle step after task 0 has ended, which may come later than the end
    // of the others; hence up to 50 more steps.
    for (int k = 0; k < 50 && alive.load() != 12; ++k) {
        m.OnIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(alive.load(), 12);  // task 0 is gone, the others wait for their owners
    for (int k = 1; k < 13; ++k) tasks[size_t(k)]->Release();
    m.OnIdle();  // released after collection: deleted at the next idle step
    EXPECT_EQ(alive.load(), 0);
    EXPECT_EQ(m.GetCollectedCount(), 0);
}

TEST(AsyncTaskManager, IdleWorkersRetireAndCleanupEndsEverything)
{
    std::atomic<int> alive{0};
    CAsyncTaskManager m;
    // Set before the first task is added, so the worker started for it already uses the short
    // timeout. The loop below then gives it about 3 seconds to retire.
    m.m_idleTimeoutMs = 50;
    auto* t = new SleepTask(&alive, 10);
    m.AddTask(t);
    ASSERT_TRUE(runUntilDone(m, t));
    t->Release();
    for (int k = 0; k < 300 && m.GetWorkerCount() > 0; ++k) {
        m.OnIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(m.GetWorkerCount(), 0);
    EXPECT_EQ(alive.load(), 0);

    // This task would sleep for 100 seconds and is never released by the test. Cleanup therefore
    // has to both interrupt it and delete it.
    auto* longTask = new SleepTask(&alive, 100000);
    m.AddTask(longTask);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    m.Cleanup();  // the worker quits: the task sees CheckExit and ends
    EXPECT_EQ(m.GetWorkerCount(), 0);
    EXPECT_EQ(alive.load(), 0);
}

TEST(InternetDownload, StatusAndLengthRules)
{
    TestServer server;
    CAsyncTaskManager m;
    struct Case {
        const char* path;
        const char16_t* error;  // %1 is the URL
    } cases[] = {
        {"/ok", u""},
        {"/notmod", u""},
        {"/empty", u""},
        {"/missing", u"HTTP запрос %1, завершился неудачно: 404"},
        {"/nolen", u"Невозможно запросить размер объекта %1, 0"},
        {"/short", u"Преждевременное окончание потока данных, %1"},
    };
    for (const Case& c : cases) {
        auto* t = new CAsyncInternetDownloadTaskData(server.Url(c.path));
        m.AddTask(t);
        ASSERT_TRUE(runUntilDone(m, t)) << c.path;
        EXPECT_EQ(t->GetState(), CAsyncTaskBase::eFinished) << c.path;
        // A failed download also ends as eFinished; only the error text tells the outcome. For the
        // rows without an error, arg leaves the empty text empty. A 304 reply and an empty body
        // count as success, a reply without a length does not.
        EXPECT_EQ(t->GetErrorText(), QString::fromUtf16(c.error).arg(server.Url(c.path))) << c.path;
        if (QByteArray(c.path) == "/ok") {
            EXPECT_EQ(t->GetData(), "hello world");
            // Progress runs to 1000 for a complete body, here 11 of 11 bytes. An empty body leaves
            // it at 0.
            EXPECT_EQ(t->GetProgress(), 1000);
        }
        if (QByteArray(c.path) == "/empty") EXPECT_EQ(t->GetProgress(), 0);
        t->Release();
    }
    EXPECT_EQ(server.lastAgent, "Gis Velta Internet Engine");

    auto* s = new CAsyncInternetDownloadTaskString(server.Url("/cp1251"));
    m.AddTask(s);
    ASSERT_TRUE(runUntilDone(m, s));
    // The three bytes CF F0 E8 are read as Windows-1251.
    EXPECT_EQ(s->GetString(), u"При"_s);
    s->Release();

    // Nothing is expected to listen on port 1, so the connection is refused. The reason that
    // follows the comma varies, so only the start of the text is compared.
    auto* refused = new CAsyncInternetDownloadTaskData(u"http://127.0.0.1:1/x"_s);
    m.AddTask(refused);
    ASSERT_TRUE(runUntilDone(m, refused));
    EXPECT_TRUE(refused->GetErrorText().startsWith(u"Невозможно открыть URL http://127.0.0.1:1/x, "_s));
    refused->Release();
}

TEST(InternetDownload, FileTargetsAndCancellation)
{
    TestServer server;
    CAsyncTaskManager m;
    QTemporaryDir dir;
    const QString ok = dir.filePath(u"ok.bin"_s);
    auto* f = new CAsyncInternetDownloadTaskFile(ok, server.Url("/big"), 1000);
    m.AddTask(f);
    ASSERT_TRUE(runUntilDone(m, f));
    EXPECT_TRUE(f->GetErrorText().isEmpty());
    EXPECT_EQ(QFile(ok).size(), 300000);
    f->Release();

    const QString failed = dir.filePath(u"missing.bin"_s);
    auto* g = new CAsyncInternetDownloadTaskFile(failed, server.Url("/missing"));
    m.AddTask(g);
    ASSERT_TRUE(runUntilDone(m, g));
    EXPECT_FALSE(g->GetErrorText().isEmpty());
    EXPECT_FALSE(QFile::exists(failed));
    g->Release();

    const QString slow = dir.filePath(u"slow.bin"_s);
    auto* h = new CAsyncInternetDownloadTaskFile(slow, server.Url("/slow"));
    m.AddTask(h);
    // One chunk of /slow is a tenth of a thousandth of the announced size, so progress stays 0 for
    // the first chunks. Waiting for it to move makes sure that the cancellation hits a transfer
    // under way.
    for (int k = 0; k < 200 && h->GetProgress() == 0; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(h->GetState(), CAsyncTaskBase::eRunning);
    // From here on only the file is watched, because an idle step may delete the task.
    h->Cancel();  // the owner gives it up; the pool deletes it
    for (int k = 0; k < 300 && m.GetCollectedCount() + 1 > 0 && QFile::exists(slow); ++k) {
        m.OnIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(QFile::exists(slow));
    // The parent folders do not exist, so the target cannot be created although the server would
    // answer with success.
    const QString badTarget = dir.filePath(u"no/such/dir.bin"_s);
    auto* b = new CAsyncInternetDownloadTaskFile(badTarget, server.Url("/ok"));
    m.AddTask(b);
    ASSERT_TRUE(runUntilDone(m, b));
    EXPECT_TRUE(b->GetErrorText().startsWith(u"Невозможно создать файл "_s + badTarget));
    b->Release();
}

TEST(InternetDownload, ExistingFileSurvivesFailureAndNotModified)
{
    TestServer server;
    CAsyncTaskManager m;
    QTemporaryDir dir;
    const QString target = dir.filePath(u"update.xml"_s);
    // 5011 bytes, far more than the 11 of "hello world". A download that wrote over the old file
    // without truncating it would leave a tail and fail the comparison.
    const QByteArray old = "<old>" + QByteArray(5000, 'o') + "</old>";
    struct Case {
        const char* path;
        bool replaced;
    } cases[] = {{"/short", false}, {"/missing", false}, {"/notmod", false}, {"/ok", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Written anew for each row, so that no row depends on what the one before left behind.
        WriteAll(target, old);
        auto* t = new CAsyncInternetDownloadTaskFile(target, server.Url(c.path));
        m.AddTask(t);
        ASSERT_TRUE(runUntilDone(m, t));
        EXPECT_EQ(t->GetState(), CAsyncTaskBase::eFinished);
        EXPECT_EQ(t->GetErrorText().isEmpty(), QByteArray(c.path) != "/short" && QByteArray(c.path) != "/missing");
        // /notmod succeeds without a body, so it has to keep the old file just as the two failures
        // do.
        EXPECT_EQ(ReadAll(target), c.replaced ? QByteArray("hello world") : old);
        // Nothing but the target is left in the folder.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
                  QStringList{u"update.xml"_s});
        t->Release();
    }

    // A download cancelled while it runs leaves the old file as well.
    WriteAll(target, old);
    auto* slow = new CAsyncInternetDownloadTaskFile(target, server.Url("/slow"));
    m.AddTask(slow);
    for (int k = 0; k < 200 && slow->GetProgress() == 0; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    slow->Cancel();
    // The partial data lies in a second file in this folder while the download runs. The loop
    // gives the pool about a second to end the task and remove it.
    for (int k = 0; k < 100 && QDir(dir.path()).entryList(QDir::Hidden | QDir::Files).size() > 1; ++k) {
        m.OnIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(ReadAll(target), old);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Hidden | QDir::Files), QStringList{u"update.xml"_s});
}

TEST(InternetDownload, MemoryTargetsHaveASizeCap)
{
    TestServer server;
    CAsyncTaskManager m;
    struct Case {
        const char* path;
        int64_t maxSize;
        int64_t announced;
    } cases[] = {{"/big", 1000, 300000}, {"/huge", 0, 268435457}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        for (bool asString : {false, true}) {
            // The two task types are only related through their base, so one branch is cast to it
            // to give the conditional a common type.
            CAsyncInternetDownloaderTaskBase* t =
                asString ? static_cast<CAsyncInternetDownloaderTaskBase*>(
                               new CAsyncInternetDownloadTaskString(server.Url(c.path), 0, c.maxSize))
                         : new CAsyncInternetDownloadTaskData(server.Url(c.path), 0, c.maxSize);
            m.AddTask(t);
            ASSERT_TRUE(runUntilDone(m, t, 3000));
            EXPECT_EQ(t->GetState(), CAsyncTaskBase::eFinished);
            // A maximum of 0 stands for the constant kMaxDownloadSize, which the /huge row exceeds
            // by its announced length alone.
            const int64_t cap = c.maxSize ? c.maxSize : kMaxDownloadSize;
            EXPECT_EQ(t->GetErrorText(), u"Размер объекта %1 (%2 байт) больше допустимого (%3 байт)"_s.arg(
                                             server.Url(c.path)).arg(c.announced).arg(cap));
            EXPECT_EQ(t->GetProgress(), 0);  // failed before any byte was taken
            if (asString) EXPECT_TRUE(static_cast<CAsyncInternetDownloadTaskString*>(t)->GetString().isEmpty());
            else EXPECT_TRUE(static_cast<CAsyncInternetDownloadTaskData*>(t)->GetData().isEmpty());
            t->Release();
        }
    }
    // A cap above the constant is the constant; a body within the cap arrives whole.
    auto* fits = new CAsyncInternetDownloadTaskData(server.Url("/big"), 0, 300000);
    m.AddTask(fits);
    ASSERT_TRUE(runUntilDone(m, fits));
    EXPECT_TRUE(fits->GetErrorText().isEmpty());
    EXPECT_EQ(fits->GetData().size(), 300000);
    fits->Release();
}

TEST(InternetDownload, StalledDownloadStopsPromptlyOnCancel)
{
    TestServer server;
    CAsyncTaskManager m;
    std::atomic<int> alive{0};
    auto* t = new CountedDownload(server.Url("/stall"), &alive);
    m.AddTask(t);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // headers in, no data
    EXPECT_EQ(t->GetState(), CAsyncTaskBase::eRunning);
    const auto start = std::chrono::steady_clock::now();
    t->Cancel();
    while (alive.load() > 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
        m.OnIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(alive.load(), 0);
    // /stall would hold the connection for about 10 seconds, so ending within 500 ms shows that
    // Cancel interrupts a read that is waiting for data. The 5 seconds above only keep a failing
    // run from hanging.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

TEST(AsyncTaskManager, ShutdownAbandonsWhatDoesNotEndWithinTwoSeconds)
{
    TestServer server;
    std::atomic<int> downloads{0};
    std::atomic<int> stubborn{0};
    // Held by pointer so that the pool can be destroyed in the middle of the test, while the
    // server and the counters live on for the abandoned task.
    auto m = std::make_unique<CAsyncTaskManager>();
    auto* stalled = new CountedDownload(server.Url("/stall"), &downloads);
    m->AddTask(stalled);
    m->AddTask(new StubbornTask(&stubborn));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(stalled->GetState(), CAsyncTaskBase::eRunning);
    const auto start = std::chrono::steady_clock::now();
    m->Cleanup();
    m.reset();
    const auto took = std::chrono::steady_clock::now() - start;
    // Two seconds of waiting plus 300 ms of slack. The stubborn task had about 2600 - 200 = 2400
    // ms left when Cleanup began, so it is still asleep at this point.
    EXPECT_LT(took, std::chrono::milliseconds(2300));
    EXPECT_EQ(downloads.load(), 0);  // woken by the quit: ended and deleted in time
    EXPECT_EQ(stubborn.load(), 1);   // still running alone, with its task
    // The abandoned task finishes on its own thread after the pool is gone and deletes itself;
    // the sanitizer pass sees any touch of freed memory.
    for (int k = 0; k < 400 && stubborn.load() > 0; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The wait above also keeps the counter on this stack frame alive until the task's destructor
    // has lowered it.
    EXPECT_EQ(stubborn.load(), 0);
}
