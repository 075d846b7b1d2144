// cadastreload64 run as the engine runs it, against an engine stand-in that speaks only the
// channel's transport.
#include "CadastreTestUtil.h"
#include "tools/cadastreload/RosreestrChannel.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace cadastretest;
using namespace Qt::StringLiterals;

namespace {

const QString kTemplate = QStringLiteral(
    "<RosreestrTemplate><LayerStructure type=\"layerStructure\"><Field name=\"КН\"/></LayerStructure>"
    "<Doc type=\"stream\"/></RosreestrTemplate>");

struct WorkerRun {
    QString console;
    int exitCode = -1;
    bool crashed = false;
    bool connected = false;
    bool broken = false;
    std::vector<Message> messages;
};

class WorkerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid() && m_tmp.isValid());
        m_socket = m_dir.filePath(QStringLiteral("GisVeltaPipe3"));
        m_templ = m_dir.filePath(QStringLiteral("template.xml"));
        m_doc = m_dir.filePath(QStringLiteral("doc.xml"));
        writeUtf16(m_templ, kTemplate);
        writeBytes(m_doc, "<?xml version=\"1.0\" encoding=\"utf-8\"?><Doc/>");
    }

    QString program() const { return QStringLiteral(VELTA_BIN_DIR "/cadastreload64"); }

    QString header() const
    {
        return QStringLiteral("GisVeltaEvRead1 GisVeltaEvWrite2 ") + m_socket +
               u"\nConnection OK\nPipe info: out buf size 32768, in buf size 32768\nInitClient OK\n"_s;
    }

    WorkerRun run(const QStringList& args, const QString& prog = QString())
    {
        WorkerRun r;
        const int listenFd = rosreestr::ListenChannel(m_socket);
        EXPECT_GE(listenFd, 0);
        std::thread engine;
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TMPDIR"), m_tmp.path());
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::SeparateChannels);
        p.start(prog.isEmpty() ? program() : prog, args);
        EXPECT_TRUE(p.waitForStarted());
        const qint64 pid = p.processId();
        engine = std::thread([&] {
            pid_t peer = 0;
            int fd = rosreestr::AcceptChannel(listenFd, args.size() == 5 ? 10000 : 500, &peer);
            if (fd < 0) return;
            r.connected = peer == pid;  // the peer is the worker we started
            r.messages = serveMessages(fd, &r.broken);
            rosreestr::CloseChannel(fd);
        });
        EXPECT_TRUE(p.waitForFinished(60000));
        engine.join();
        int fd = listenFd;
        rosreestr::CloseChannel(fd);
        QFile::remove(m_socket);
        r.console = QString::fromUtf8(p.readAllStandardOutput());
        r.exitCode = p.exitCode();
        r.crashed = p.exitStatus() != QProcess::NormalExit;
        return r;
    }

    WorkerRun runWorker(const QString& prog = QString())
    {
        return run({QStringLiteral("GisVeltaEvRead1"), QStringLiteral("GisVeltaEvWrite2"), m_socket, m_templ, m_doc}, prog);
    }

    // No file of the run is left under TMPDIR.
    QStringList leftFiles() const
    {
        QStringList files;
        QDirIterator it(m_tmp.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) files << it.next();
        return files;
    }

    // A copy of the worker in a folder of its own, with `prep` as its preprocessor (none when empty).
    QString workerCopy(const QByteArray& prep)
    {
        const QString folder = m_dir.filePath(QStringLiteral("alone"));
        QDir().mkpath(folder);
        const QString copy = folder + u"/cadastreload64"_s;
        QFile::remove(copy);
        EXPECT_TRUE(QFile::copy(program(), copy));
        const QString prepPath = folder + u"/cadastreprep"_s;
        QFile::remove(prepPath);
        if (!prep.isEmpty()) {
            writeBytes(prepPath, prep);
            QFile::setPermissions(prepPath, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        return copy;
    }

    QTemporaryDir m_dir;
    QTemporaryDir m_tmp;
    QString m_socket, m_templ, m_doc;
};

}  // namespace

TEST_F(WorkerTest, ACompleteRunEndsWithCodeZeroInOneRecord)
{
    const WorkerRun r = runWorker();
    EXPECT_EQ(r.console, header() + u"Template read OK\nProcess OK\n"_s);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.connected);
    EXPECT_FALSE(r.broken);
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0].code, 0);
    EXPECT_TRUE(r.messages[0].payload.isEmpty());
    EXPECT_EQ(r.messages[0].records, std::vector<size_t>{8});
    EXPECT_EQ(leftFiles(), QStringList());
}

TEST_F(WorkerTest, FailuresTravelAsCodeFourWithTheirText)
{
    enum Setup { MissingTemplate, NotXmlTemplate, WrongRoot, NoMatch, Malformed, MissingDocument, PrepMissing,
                 PrepWritesGarbage, PrepKilled };
    struct Row {
        Setup setup;
        QString text;
        bool templateRead;
    };
    const Row rows[] = {
        {MissingTemplate, QStringLiteral("Ошибка чтения шаблона"), false},
        {NotXmlTemplate, QStringLiteral("Ошибка чтения шаблона"), false},
        {WrongRoot, QStringLiteral("В шаблоне отсутствует секция \"RosreestrTemplate\""), false},
        {NoMatch, QStringLiteral("Документ этого типа не описан в шаблоне"), true},
        {Malformed, QStringLiteral("Аварийное завершение процесса"), true},
        {MissingDocument, QStringLiteral("Аварийное завершение процесса"), true},
        {PrepMissing, QStringLiteral("Аварийное завершение функции CreateProcess"), true},
        {PrepWritesGarbage, QStringLiteral("Не удалось распарсить XML-файл"), true},
        {PrepKilled, QStringLiteral("Аварийное завершение процесса"), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text.toStdString() + " " + std::to_string(row.setup));
        SetUp();
        QString prog;
        switch (row.setup) {
        case MissingTemplate: QFile::remove(m_templ); break;
        case NotXmlTemplate: writeBytes(m_templ, "plain words, no markup"); break;
        case WrongRoot: writeUtf16(m_templ, QStringLiteral("<Template><Doc type=\"stream\"/></Template>")); break;
        case NoMatch: writeBytes(m_doc, "<Other/>"); break;
        case Malformed: writeBytes(m_doc, "<Doc><a></Doc>"); break;
        case MissingDocument: QFile::remove(m_doc); break;
        case PrepMissing: prog = workerCopy({}); break;
        case PrepWritesGarbage: prog = workerCopy("#!/bin/sh\nprintf 'no markup' > \"$3\"\nexit 0\n"); break;
        case PrepKilled: prog = workerCopy("#!/bin/sh\nkill -9 $$\n"); break;
        }
        const WorkerRun r = runWorker(prog);
        EXPECT_EQ(r.console, header() + (row.templateRead ? u"Template read OK\n"_s : u""_s) + row.text + u'\n');
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_FALSE(r.crashed);
        EXPECT_FALSE(r.broken);
        ASSERT_EQ(r.messages.size(), 1u);
        EXPECT_EQ(r.messages[0].code, 4);
        EXPECT_EQ(errorText(r.messages[0]), row.text);
        EXPECT_EQ(r.messages[0].records, std::vector<size_t>{size_t(8 + 4 + 2 * row.text.size())});
        EXPECT_EQ(leftFiles(), QStringList());
    }
}

TEST_F(WorkerTest, AWrongArgumentCountRunsNothing)
{
    const QString text = QStringLiteral("Invalid params.\nThe application does not support stand-alone work.\n");
    const QStringList four{QStringLiteral("r"), QStringLiteral("w"), m_socket, m_templ};
    for (const QStringList& args : {four, four + QStringList{m_doc, m_doc}}) {
        const WorkerRun r = run(args);
        EXPECT_EQ(r.console, text);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_FALSE(r.connected);
        EXPECT_TRUE(r.messages.empty());
    }
}

TEST_F(WorkerTest, TenStepsWithoutAChannel)
{
    // A socket file that nobody listens on any more.
    const QString dead = m_dir.filePath(QStringLiteral("GisVeltaPipe9"));
    {
        int fd = rosreestr::ListenChannel(dead);
        ASSERT_GE(fd, 0);
        rosreestr::CloseChannel(fd);
    }
    struct Row {
        QString path;
        QString error;
    };
    const Row rows[] = {
        {m_dir.filePath(QStringLiteral("GisVeltaPipe404")), QStringLiteral("Wait channel error")},
        {m_templ, QStringLiteral("Wait channel error")},  // a file, not a socket
        {dead, QStringLiteral("Open channel error")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path.toStdString());
        QProcess p;
        QElapsedTimer timer;
        timer.start();
        p.start(program(), {QStringLiteral("r"), QStringLiteral("w"), row.path, m_templ, m_doc});
        ASSERT_TRUE(p.waitForFinished(30000));
        const qint64 ms = timer.elapsed();
        QString expected = QStringLiteral("r w ") + row.path + u'\n';
        for (int step = 1; step <= 10; ++step)
            expected += QStringLiteral("Step %1, %2 %3\n").arg(step).arg(row.error, row.path);
        EXPECT_EQ(QString::fromUtf8(p.readAllStandardOutput()), expected);
        EXPECT_EQ(p.exitCode(), 0);
        EXPECT_GE(ms, 850);  // nine pauses of 100 ms
    }
}
