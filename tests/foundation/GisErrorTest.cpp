/*
 * Checks error reporting by comparing what arrives at each receiver: the UTF-16 log file, the
 * UTF-8 console descriptor, the attached panel and the main window callback. The fixture points
 * the log at a temporary directory and the console at a pipe, so both can be read back byte by
 * byte. CGisError keeps its state statically, so each fixture test starts with Init and ends by
 * detaching the receivers and calling Release. Errors share one object that the next report
 * overwrites, and several tests depend on that.
 */
#include "foundation/error/GisError.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Copies code and text at the time of the call, because the shared error object is overwritten by
// later reports. The pointer serves only to compare identity.
struct RecordingPanel : CAbstractErrorPanel {
    struct Call {
        CGisError* error;
        int code;
        QString text;
        QString line;
    };
    std::vector<Call> calls;
    void OnError(CGisError* error, const QString& line) override
    {
        calls.push_back({error, error->m_code, error->m_text, line});
    }
};

// The callback is a plain function without a context argument, so its results go into a global
// that SetUp clears. A null line is recorded as an empty string.
std::vector<QString> g_notified;
void recordNotify(CGisError*, const QString* line) { g_notified.push_back(line ? *line : QString()); }

// Reads everything written to the pipe so far.
QByteArray drain(int fd)
{
    // Relies on the read end being non-blocking: once the pipe is empty, read returns -1 and the
    // loop ends. On a blocking pipe it would hang, as the write end stays open.
    QByteArray out;
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, qsizetype(n));
    }
    return out;
}

class GisErrorTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    int pipeFd[2] = {-1, -1};

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_EQ(::pipe2(pipeFd, O_NONBLOCK | O_CLOEXEC), 0);
        // The descriptor is replaced before Init, so nothing from the test goes to the real
        // standard output.
        CGisError::SetConsoleDescriptor(pipeFd[1]);
        ASSERT_TRUE(CGisError::Init(dir.path() + u'/'));
        g_notified.clear();
    }
    void TearDown() override
    {
        CGisError::SetErrorPanel(nullptr);
        CGisError::SetMainWindowNotify(nullptr);
        CGisError::Release();
        // The console goes back to standard output before the pipe is closed, so no later report
        // writes to a closed descriptor number.
        CGisError::SetConsoleDescriptor(STDOUT_FILENO);
        ::close(pipeFd[0]);
        ::close(pipeFd[1]);
    }
    QByteArray logBytes() const
    {
        // Opened anew on each call to see what has been written so far. A file that cannot be
        // opened gives an empty array.
        QFile f(CGisError::GetLogFileName());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QStringList logLines() const
    {
        const QByteArray b = logBytes();
        QString s = QString::fromUtf16(reinterpret_cast<const char16_t*>(b.constData()), b.size() / 2);
        // Each line ends in CR LF, so the split leaves one empty element at the end, which is
        // checked and removed. An empty log gives an empty list.
        QStringList lines = s.split(u"\r\n"_s);
        EXPECT_TRUE(lines.last().isEmpty()) << "log does not end in CR LF";
        lines.removeLast();
        return lines;
    }
};

// The stamp is 25 characters: ten for the date, a space, twelve for the time with milliseconds,
// and two spaces.
const QRegularExpression kStamp(u"^(\\d{4})\\.(\\d\\d)\\.(\\d\\d) (\\d\\d):(\\d\\d):(\\d\\d)\\.(\\d{3})  "_s);

// The line without its time stamp; fails when the stamp is malformed.
QString body(const QString& line)
{
    auto m = kStamp.match(line);
    EXPECT_TRUE(m.hasMatch()) << line.toStdString();
    return m.hasMatch() ? line.mid(m.capturedLength()) : QString();
}

}  // namespace

TEST(GisErrorCodes, TableOfCodesAndTexts)
{
    const struct {
        int code;
        const char16_t* text;
    } cases[] = {
        {0, u"OK"}, {1, u"Out of memory"}, {2, u"Internal error"}, {3, u"Invalid param"},
        {4, u"Invalid data"}, {5, u"Invalid data size"}, {6, u"Cancelled by user"}, {7, u"Unimplemented"},
        {8, u"Oracle error"}, {100, u"Invalid file"}, {101, u"Cannot open file"}, {102, u"Cannot write file"},
        {103, u"Cannot read file"}, {104, u"Cannot create file"}, {200, u"Table not found"}, {201, u"SQL error"},
        {202, u"Expression error"}, {204, u"External error"}, {1000, u"Invalid version"},
        {1001, u"Unsupported storage"}, {1002, u"Invalid projection"}, {1003, u"Invalid color format"},
        {1004, u"Invalid raster format"},
        // Gaps and out-of-range values.
        {9, u"Unknown error"}, {-1, u"Unknown error"}, {5000, u"Unknown error"}, {105, u"Unknown error"},
        {203, u"Unknown error"}, {99, u"Unknown error"}, {1005, u"Unknown error"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CGisError::DescribeErrorCode(c.code), QString::fromUtf16(c.text)) << c.code;
}

TEST_F(GisErrorTest, LogFileNameAndLifetime)
{
    // The name holds the process id, so processes sharing a directory do not write to the same
    // file.
    const QString name = CGisError::GetLogFileName();
    EXPECT_EQ(name, dir.path() + u"/Velta"_s + QString::number(::getpid()) + u".log"_s);
    ASSERT_TRUE(QFile::exists(name));
    EXPECT_EQ(QFileInfo(name).size(), 0);

    CGisError::Error(2, u"x");
    EXPECT_GT(QFileInfo(name).size(), 0);
    // A new start replaces the left-over file of the same process id.
    ASSERT_TRUE(CGisError::Init(dir.path() + u'/'));
    EXPECT_EQ(QFileInfo(name).size(), 0);
    // Release deletes the file. TearDown calls it a second time, so it has to bear being repeated.
    CGisError::Release();
    EXPECT_FALSE(QFile::exists(name));
}

TEST_F(GisErrorTest, ExactBytesOfErrorWarningAndPlainLines)
{
    // The date is taken before and after the reports, so the test also passes when midnight falls
    // between them.
    const QString before = QDateTime::currentDateTime().toString(u"yyyy.MM.dd"_s);
    CGisError* e = CGisError::Error(101, u"CFile::Open, cannot open %s (%ls)", u"a.txt", u"файл"_s);
    ASSERT_EQ(e, CGisError::GetGisError());
    EXPECT_EQ(e->m_code, 101);
    EXPECT_EQ(e->m_text, u"CFile::Open, cannot open a.txt (файл)"_s);
    // Logs the same object again; only the leading word changes from Error to Warning.
    CGisError::LogError(e, CGisError::eWarning);
    CGisError::Info(u"plain %i", 42);
    CGisError::Cancelled();
    const QString after = QDateTime::currentDateTime().toString(u"yyyy.MM.dd"_s);

    const QByteArray bytes = logBytes();
    ASSERT_GE(bytes.size(), 2);
    EXPECT_NE(bytes.left(2), QByteArray("\xFF\xFE", 2)) << "no byte-order mark";

    const QString tails[] = {
        u"Error 101 (Cannot open file), CFile::Open, cannot open a.txt (файл)"_s,
        u"Warning 101 (Cannot open file), CFile::Open, cannot open a.txt (файл)"_s,
        u"plain 42"_s,
        u"Cancelled"_s,
    };
    // Rebuild the whole file from the stamps it holds and compare byte for byte.
    QByteArray expected;
    const QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
    qsizetype pos = 0;
    for (const QString& tail : tails) {
        // 25 is the fixed length of the stamp. The times cannot be predicted, so they are taken
        // from the file and only the rest is compared with known text.
        const QString stamp = text.mid(pos, 25);
        ASSERT_TRUE(kStamp.match(stamp).hasMatch()) << stamp.toStdString();
        const QString date = stamp.left(10);
        EXPECT_TRUE(date == before || date == after) << date.toStdString();
        const QString line = stamp + tail + u"\r\n"_s;
        expected.append(reinterpret_cast<const char*>(line.utf16()), line.size() * 2);
        pos += line.size();
    }
    EXPECT_EQ(bytes, expected);

    // Console copies: the same lines without the date, as UTF-8.
    QByteArray console = drain(pipeFd[0]);
    QByteArray expectedConsole;
    // Skips the ten characters of the date and the space after it, which leaves the time at the
    // start of the console line.
    for (const QString& line : logLines()) expectedConsole += line.mid(11).toUtf8() + "\r\n";
    EXPECT_EQ(console, expectedConsole);
}

TEST_F(GisErrorTest, PanelAndMainWindowSeeErrorsAndWarningsOnly)
{
    RecordingPanel panel;
    CGisError::SetErrorPanel(&panel);
    CGisError::SetMainWindowNotify(&recordNotify);

    CGisError* e = CGisError::Error(4, u"A::B, bad");
    CGisError::Info(u"info");
    CGisError::Cancelled();
    // Writes nothing but overwrites the shared object that e points to. The two LogError calls
    // below therefore report code 6 and "quiet", not the first error.
    CGisError::ErrorNoLog(6, u"quiet");
    CGisError::LogError(e, CGisError::ePlain);
    CGisError::LogError(e, CGisError::eWarning);

    ASSERT_EQ(panel.calls.size(), 2u);
    EXPECT_EQ(panel.calls[0].error, e);
    EXPECT_EQ(panel.calls[0].code, 4);
    EXPECT_EQ(body(panel.calls[0].line), u"Error 4 (Invalid data), A::B, bad\r\n"_s);
    // LogError leaves the object as it was (ErrorNoLog set it last).
    EXPECT_EQ(panel.calls[1].code, 6);
    EXPECT_EQ(body(panel.calls[1].line), u"Warning 6 (Cancelled by user), quiet\r\n"_s);
    ASSERT_EQ(g_notified.size(), 2u);
    EXPECT_EQ(g_notified[0], panel.calls[0].line);

    // The panel's line is the log's line.
    const QStringList lines = logLines();
    // Error, Info, Cancelled and the two LogError calls make five lines. The plain one is at index
    // 3 and has neither the leading word nor the code.
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[0] + u"\r\n"_s, panel.calls[0].line);
    EXPECT_EQ(body(lines[3]), u"quiet"_s);

    // Detached: nothing more arrives.
    CGisError::SetErrorPanel(nullptr);
    CGisError::SetMainWindowNotify(nullptr);
    CGisError::Error(2, u"after");
    EXPECT_EQ(panel.calls.size(), 2u);
    EXPECT_EQ(g_notified.size(), 2u);
}

TEST_F(GisErrorTest, ErrorNoLogAndResetWriteNothing)
{
    RecordingPanel panel;
    CGisError::SetErrorPanel(&panel);
    CGisError* e = CGisError::ErrorNoLog(6, u"stopped %i", 3);
    EXPECT_EQ(e->m_code, 6);
    EXPECT_EQ(e->m_text, u"stopped 3"_s);
    CGisError::ResetError();
    EXPECT_EQ(e->m_code, 0);
    EXPECT_TRUE(e->m_text.isEmpty());
    EXPECT_TRUE(logBytes().isEmpty());
    EXPECT_TRUE(drain(pipeFd[0]).isEmpty());
    EXPECT_TRUE(panel.calls.empty());
}

TEST_F(GisErrorTest, OuterErrorReplacesInner)
{
    // 1 << 40 is 1099511627776, which needs the 64-bit format.
    auto inner = [] { return CGisError::Error(103, u"CReader::Read, short read at %I64d", int64_t(1) << 40); };
    auto outer = [&]() -> CGisError* {
        if (CGisError* e = inner()) return CGisError::Error(4, u"CLayer::Open, cannot open layer %ls", u"roads"_s);
        return nullptr;
    };
    // The object holds only the outer error in the end, but the log keeps both lines, inner first,
    // so the cause is not lost.
    CGisError* e = outer();
    ASSERT_EQ(e, CGisError::GetGisError());
    EXPECT_EQ(e->m_code, 4);
    EXPECT_EQ(e->m_text, u"CLayer::Open, cannot open layer roads"_s);
    const QStringList lines = logLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(body(lines[0]), u"Error 103 (Cannot read file), CReader::Read, short read at 1099511627776"_s);
    EXPECT_EQ(body(lines[1]), u"Error 4 (Invalid data), CLayer::Open, cannot open layer roads"_s);
}

TEST_F(GisErrorTest, OutOfMemoryUsesItsOwnObject)
{
    RecordingPanel panel;
    CGisError::SetErrorPanel(&panel);
    CGisError::Error(2, u"before");
    CGisError* oom = CGisError::OutOfMemory();
    // The separate object leaves the previous error's code and text intact.
    EXPECT_NE(oom, CGisError::GetGisError());
    EXPECT_EQ(oom->m_code, 1);
    EXPECT_TRUE(oom->m_text.isEmpty());
    EXPECT_EQ(CGisError::GetGisError()->m_code, 2);
    EXPECT_EQ(CGisError::GetGisError()->m_text, u"before"_s);
    ASSERT_EQ(panel.calls.size(), 2u);
    EXPECT_EQ(panel.calls[1].error, oom);
    const QStringList lines = logLines();
    ASSERT_EQ(lines.size(), 2);
    // With an empty text the line still ends in the comma and space that normally precede it.
    EXPECT_EQ(body(lines[1]), u"Error 1 (Out of memory), "_s);
}

TEST_F(GisErrorTest, OverlongTextIsCutKeepingTheLineWhole)
{
    const QString text = QString(5000, u'ж');
    CGisError* e = CGisError::Error(2, u"%ls", text);
    EXPECT_EQ(e->m_text.size(), 5000);  // the object keeps all of it
    const QByteArray bytes = logBytes();
    // One place of kMaxLine is not written, and each character takes two bytes. The CR LF counts
    // towards the limit, so the cut takes text and leaves the line ending.
    EXPECT_EQ(bytes.size(), (CGisError::kMaxLine - 1) * 2);
    EXPECT_TRUE(bytes.endsWith(QByteArray("\r\0\n\0", 4)));
    const QByteArray console = drain(pipeFd[0]);
    EXPECT_LE(console.size(), CGisError::kMaxConsole - 1);
    EXPECT_TRUE(console.endsWith("\r\n"));
    // The letter takes two bytes in UTF-8, so a cut at an arbitrary byte could leave half of it
    // before the CR LF.
    EXPECT_TRUE(QString::fromUtf8(console).endsWith(u"жж\r\n"_s)) << "a cut keeps whole characters";
}

TEST_F(GisErrorTest, WithoutLogFileReportsStillReachPanelAndConsole)
{
    // SetUp has already opened a log, so it is released before Init runs with "-", which means no
    // log file. The directory must be empty at the end.
    CGisError::Release();
    ASSERT_TRUE(CGisError::Init(u"-"_s));
    RecordingPanel panel;
    CGisError::SetErrorPanel(&panel);
    CGisError::Error(100, u"no file");
    EXPECT_EQ(panel.calls.size(), 1u);
    EXPECT_TRUE(drain(pipeFd[0]).endsWith("Error 100 (Invalid file), no file\r\n"));
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

TEST_F(GisErrorTest, TwoThreadsKeepLinesWhole)
{
    // The 800 lines stay out of the pipe, which nobody drains in this test.
    CGisError::SetConsoleDescriptor(-1);
    constexpr int kPerThread = 400;
    auto work = [](int id) {
        // Length and letter follow from the line number and the thread, so a line that is torn or
        // mixed with another fails the comparison below.
        for (int i = 0; i < kPerThread; ++i)
            CGisError::Error(2, u"thread %i line %i %ls", id, i, QString(60 + i % 50, QChar(u'a' + id)));
    };
    std::thread a(work, 0), b(work, 1);
    a.join();
    b.join();
    const QStringList lines = logLines();
    ASSERT_EQ(lines.size(), 2 * kPerThread);
    const QRegularExpression form(u"^Error 2 \\(Internal error\\), thread (\\d) line (\\d+) ([ab]+)$"_s);
    int next[2] = {0, 0};
    for (const QString& line : lines) {
        auto m = form.match(body(line));
        ASSERT_TRUE(m.hasMatch()) << line.toStdString();
        const int id = m.captured(1).toInt();
        const int i = m.captured(2).toInt();
        // The threads may interleave in any way, but each one's own lines have to appear in order
        // and without gaps.
        EXPECT_EQ(i, next[id]++);
        EXPECT_EQ(m.captured(3), QString(60 + i % 50, QChar(u'a' + id)));
    }
}

TEST_F(GisErrorTest, PanelMayReportAgainInsideTheLock)
{
    // Reports a second error from within the panel's callback, on the same thread, so a lock that
    // cannot be taken twice would hang here. The nested report has code 2 and calls the panel
    // again, where the code check ends the recursion.
    struct Reentrant : CAbstractErrorPanel {
        int depth = 0;
        void OnError(CGisError* e, const QString&) override
        {
            if (e->m_code == 7 && depth++ == 0) CGisError::Error(2, u"from panel");
        }
    } panel;
    CGisError::SetErrorPanel(&panel);
    CGisError::Error(7, u"outer");
    const QStringList lines = logLines();
    ASSERT_EQ(lines.size(), 2);
    // The outer line comes first, so a line is in the log before the panel hears of it.
    EXPECT_EQ(body(lines[0]), u"Error 7 (Unimplemented), outer"_s);
    EXPECT_EQ(body(lines[1]), u"Error 2 (Internal error), from panel"_s);
}

TEST_F(GisErrorTest, ClosedConsolePipeDoesNotEndTheProcess)
{
    ::close(pipeFd[0]);
    // With no reader left, a write to the pipe raises SIGPIPE, which ends a process by default.
    // The replacement descriptor gives TearDown something valid to close.
    pipeFd[0] = ::open("/dev/null", O_RDONLY);
    CGisError::Error(2, u"nobody reads this");
    CGisError::Info(u"nor this");
    // Both reports still reach the log although the console has failed.
    EXPECT_EQ(logLines().size(), 2);
}
