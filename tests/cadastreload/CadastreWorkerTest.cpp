// cadastreload64 run as the engine runs it, against an engine stand-in that speaks only the
// channel's transport.
#include "CadastreTestUtil.h"
#include "platform/proc/Process.h"
#include "tools/cadastreload/RosreestrChannel.h"

#include <QDir>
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

// The smallest template the tests need: one field and one stream entry whose name matches the root
// of the default document. The fixture writes it to disk, starts the real worker with it, and
// plays the engine on a thread that accepts the connection and collects messages. Tests then
// compare three things: the console text, the decoded messages and what remains in the temporary
// folder. Most variations come from rewriting the template or document before a run, or from
// swapping the preprocessor beside a copied worker.
const QString kTemplate = QStringLiteral(
    "<RosreestrTemplate><LayerStructure type=\"layerStructure\"><Field name=\"КН\"/></LayerStructure>"
    "<Doc type=\"stream\"/></RosreestrTemplate>");

// What one run left behind, seen from both ends. The engine thread fills connected, broken,
// messages and partial; the remaining fields come from the process after it ends. An exit code of
// -1 means it was never set.
struct WorkerRun {
    QString console;
    int exitCode = -1;
    bool crashed = false;
    bool connected = false;
    bool broken = false;
    std::vector<Message> messages;
    Message partial;
};

// Holds two separate folders, so that inputs and the socket in m_dir never show up when m_tmp is
// searched for leftovers.
class WorkerTest : public ::testing::Test {
protected:
    // Also called by hand inside a test loop, so it has to restore the template and document
    // completely: a row that deleted or overwrote one of them must not affect the next.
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

    // The console text expected from a worker that has connected: its first three arguments echoed
    // on one line, then the connection steps. Tests append what follows, so a change in these
    // lines breaks many of them at once.
    QString header() const
    {
        return QStringLiteral("GisVeltaEvRead1 GisVeltaEvWrite2 ") + m_socket +
               u"\nConnection OK\nPipe info: out buf size 32768, in buf size 32768\nInitClient OK\n"_s;
    }

    // Runs the worker to its end with the engine's side on a second thread. The two must run at
    // once, since the worker waits for go-aheads while this thread waits for the worker to finish.
    WorkerRun run(const QStringList& args, const QString& prog = QString())
    {
        WorkerRun r;
        // Listening starts before the process does, so the socket is already there when the worker
        // looks for it.
        const int listenFd = rosreestr::ListenChannel(m_socket);
        EXPECT_GE(listenFd, 0);
        std::thread engine;
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Points the worker's temporary files at m_tmp, which is what lets leftFiles find anything
        // it forgot to delete.
        env.insert(QStringLiteral("TMPDIR"), m_tmp.path());
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::SeparateChannels);
        p.start(prog.isEmpty() ? program() : prog, args);
        EXPECT_TRUE(p.waitForStarted());
        // Taken on this thread while the process object is still used by one thread alone; the
        // engine thread then needs nothing but the number.
        const qint64 pid = p.processId();
        engine = std::thread([&] {
            pid_t peer = 0;
            // Five arguments mean a proper start, so the worker gets 10 seconds to connect. With
            // any other count no connection is expected, and half a second is enough to notice
            // one.
            int fd = rosreestr::AcceptChannel(listenFd, args.size() == 5 ? 10000 : 500, &peer);
            if (fd < 0) return;
            r.connected = peer == pid;  // the peer is the worker we started
            // With the default m_stopAfter, the largest size_t, the refusal is never reached and
            // serving goes on until the worker closes its end.
            r.messages = serveMessages(fd, &r.broken, m_stopAfter, m_badRecord, 20000, &r.partial);
            rosreestr::CloseChannel(fd);
        });
        EXPECT_TRUE(p.waitForFinished(60000));
        // The thread writes into r and reads args by reference, so it must be joined before r is
        // read or this function returns.
        engine.join();
        int fd = listenFd;
        rosreestr::CloseChannel(fd);
        // Closing a Unix socket leaves its file in place; removing it gives the next run in the
        // same test a clean path.
        QFile::remove(m_socket);
        r.console = QString::fromUtf8(p.readAllStandardOutput());
        // The exit code means little after a crash, so crashed is recorded separately from
        // exitStatus.
        r.exitCode = p.exitCode();
        r.crashed = p.exitStatus() != QProcess::NormalExit;
        return r;
    }

    // The ordinary five-argument start. An empty prog selects the built worker; a path from
    // workerCopy selects one with a substitute preprocessor.
    WorkerRun runWorker(const QString& prog = QString())
    {
        return run({QStringLiteral("GisVeltaEvRead1"), QStringLiteral("GisVeltaEvWrite2"), m_socket, m_templ, m_doc}, prog);
    }

    // No file of the run is left under TMPDIR.
    QStringList leftFiles() const
    {
        QStringList files;
        // Hidden and system entries are included, so dot files and sockets count as leftovers too.
        // Empty folders do not, because the filter takes files alone.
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
        // QFile::copy refuses to overwrite, so a copy from an earlier row has to go first.
        QFile::remove(copy);
        EXPECT_TRUE(QFile::copy(program(), copy));
        const QString prepPath = folder + u"/cadastreprep"_s;
        // Removed even when prep is empty: that is how the missing-preprocessor case is made, also
        // after a row that had installed one.
        QFile::remove(prepPath);
        if (!prep.isEmpty()) {
            writeBytes(prepPath, prep);
            // A newly written file is not executable, and a script without the execute bit could
            // not be started.
            QFile::setPermissions(prepPath, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        return copy;
    }

    QTemporaryDir m_dir;
    QTemporaryDir m_tmp;
    size_t m_stopAfter = size_t(-1);
    bool m_badRecord = false;
    QString m_socket, m_templ, m_doc;
};

}  // namespace

// The document matches the template but holds nothing to convert, so the closing message is the
// whole conversation. Its record is 8 bytes: the total length and the code, 4 bytes each, with no
// payload.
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
    // The flag templateRead tells on which side of reading the template the failure falls, and so
    // whether that console line comes before the error text.
    struct Row {
        Setup setup;
        QString text;
        bool templateRead;
    };
    // Three rows share one text: a document the preprocessor rejects, a document that is absent,
    // and a preprocessor killed by a signal look the same to the engine. A preprocessor that
    // cannot be started and one that writes unreadable output have texts of their own.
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
        // Puts back the template and document that the previous row may have deleted or replaced.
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
        // The script's third argument is the output path, matching the number, input, output order
        // of the real program. It exits with 0, so the error can only come from reading what it
        // wrote.
        case PrepWritesGarbage: prog = workerCopy("#!/bin/sh\nprintf 'no markup' > \"$3\"\nexit 0\n"); break;
        // The shell sends the signal to itself, so the preprocessor ends by a signal instead of an
        // exit code.
        case PrepKilled: prog = workerCopy("#!/bin/sh\nkill -9 $$\n"); break;
        }
        const WorkerRun r = runWorker(prog);
        EXPECT_EQ(r.console, header() + (row.templateRead ? u"Template read OK\n"_s : u""_s) + row.text + u'\n');
        // A failed conversion still ends the process with 0; the code 4 message is what tells the
        // engine.
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_FALSE(r.crashed);
        EXPECT_FALSE(r.broken);
        ASSERT_EQ(r.messages.size(), 1u);
        EXPECT_EQ(r.messages[0].code, 4);
        EXPECT_EQ(errorText(r.messages[0]), row.text);
        // Eight bytes of header, four for the character count, then two per UTF-16 unit. A text of
        // 21 characters would thus make one record of 54 bytes.
        EXPECT_EQ(r.messages[0].records, std::vector<size_t>{size_t(8 + 4 + 2 * row.text.size())});
        EXPECT_EQ(leftFiles(), QStringList());
    }
}

// One argument too few and one too many. Both must end before the channel is touched, although the
// socket in the list is listening.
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
        // Binding creates the socket file and closing leaves it there, so the path exists but a
        // connection to it is refused.
        int fd = rosreestr::ListenChannel(dead);
        ASSERT_GE(fd, 0);
        rosreestr::CloseChannel(fd);
    }
    struct Row {
        QString path;
        QString error;
    };
    // A path that is absent or is not a socket counts as still waiting for the channel; a real
    // socket without a listener fails one stage later, when opened. Hence the two different texts.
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
        // The failing step is repeated ten times with the same text, and the run then ends with
        // exit code 0.
        for (int step = 1; step <= 10; ++step)
            expected += QStringLiteral("Step %1, %2 %3\n").arg(step).arg(row.error, row.path);
        EXPECT_EQ(QString::fromUtf8(p.readAllStandardOutput()), expected);
        EXPECT_EQ(p.exitCode(), 0);
        // Pauses fall between the ten steps, which makes nine, or 900 ms; the bound leaves 50 ms
        // for timer slack.
        EXPECT_GE(ms, 850);  // nine pauses of 100 ms
    }
}

namespace {

// Three kinds of document, told apart by namespace, by a root attribute and by a child's
// attribute.
const QString kKindsTemplate = QStringLiteral(R"(<?xml version="1.0" encoding="UTF-16"?>
<RosreestrTemplate>
 <LayerStructure type="layerStructure"><Field name="КН"/><Field name="Категория"/><Field name="Файл" source="true"/></LayerStructure>
 <Extract type="stream" defaultnamespace="urn:kpt:1">
  <Parcel>
   <_CW1001_ type="DefineValueObj" name="o"/>
   <_CW1001_ type="ValueFromAttr" name="cn" value="cad"/>
   <_CW1001_ type="ObjAddAttr" object="o" attrName="кн" value="cn"/>
   <_CW1001_ type="ValueFromAttr" name="cat" value="cat" dictName="dict\cat.xsd"/>
   <_CW1001_ type="ObjAddAttr" object="o" attrName="Категория" value="cat"/>
   <_CW1001_ type="CallFunc" name="contours" childName="Contours" object="o" createRegion="FF00FF00"/>
   <_CW1001_ type="CallFunc" name="circles" object="o" createRegion="FF00FF00" append="true"/>
   <_CW1001_ type="ObjCommit" object="o"/>
  </Parcel>
 </Extract>
 <Extract type="stream" atributeName="kind" atributeValue="lines">
  <Line>
   <_CW1001_ type="DefineValueObj" name="o"/>
   <_CW1001_ type="ValueFromAttr" name="id" value="id"/>
   <_CW1001_ type="ObjAddAttr" object="o" attrName="КН" value="id"/>
   <_CW1001_ type="CallFunc" name="contours" object="o" createPline="FF0000FF"/>
   <_CW1001_ type="ObjCommit" object="o"/>
  </Line>
 </Extract>
 <Extract type="stream" childName="Head" atributeName="v" atributeValue="2">
  <Note>
   <_CW1001_ type="DefineValueObj" name="o"/>
   <_CW1001_ type="ObjAddAttr" object="o" attrName="Категория" string="Примечание: "/>
   <_CW1001_ type="ValueFromChild" name="t" value="Text"/>
   <_CW1001_ type="ObjAddAttr" object="o" attrName="Категория" value="t" append="true"/>
   <_CW1001_ type="ObjCommit" object="o"/>
  </Note>
 </Extract>
 <Func type="func" name="contours">
  <Contour list="true"><Point list="true"><_CW1001_ type="PushPointFromAttr" xAtr="x" yAtr="y"/></Point></Contour>
 </Func>
 <Func type="func" name="circles">
  <Circle list="true"><P list="true">
   <_CW1001_ type="DefineValueStr" name="isC" string="true"/>
   <_CW1001_ type="ValueFromAttr" name="rad" value="r"/>
   <_CW1001_ type="PushPointFromAttr" xAtr="x" yAtr="y" isCircle="isC" radius="rad"/>
  </P></Circle>
 </Func>
</RosreestrTemplate>
)");

// A dictionary with a single entry, so one category code translates and any other code shows what
// happens without a match.
const QByteArray kCategories =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"><xs:simpleType>"
    "<xs:restriction><xs:enumeration value=\"003001000000\"><xs:annotation><xs:documentation>Земли сельскохозяйственного "
    "назначения</xs:documentation></xs:annotation></xs:enumeration></xs:restriction></xs:simpleType></xs:schema>";

// An expected object record without the decoder's ok flag, which expectObjects checks for itself.
struct ExpectedObject {
    std::vector<DecodedObject::Prim> prims;
    uint32_t color;
    std::vector<QString> attrs;
};

// Picks out the code 1 messages and compares them with the expected objects in order. Its ASSERT
// lines leave this helper but not the calling test, so callers must still check what they use
// afterwards.
void expectObjects(const std::vector<Message>& messages, const std::vector<ExpectedObject>& expected)
{
    std::vector<DecodedObject> got;
    for (const Message& m : messages)
        if (m.code == 1) got.push_back(decodeRecord(m.payload));
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(got[i].ok);
        EXPECT_EQ(got[i].color, expected[i].color);
        EXPECT_EQ(got[i].attrs, expected[i].attrs);
        ASSERT_EQ(got[i].prims.size(), expected[i].prims.size());
        for (size_t k = 0; k < got[i].prims.size(); ++k) {
            EXPECT_EQ(got[i].prims[k].type, expected[i].prims[k].type);
            EXPECT_EQ(got[i].prims[k].parts, expected[i].prims[k].parts);
            // Coordinates are compared exactly, which works because the test values, such as 6.5
            // and 7.25, have exact binary forms.
            EXPECT_EQ(got[i].prims[k].points, expected[i].prims[k].points);
        }
    }
}

// Builds a document of simple parcels numbered from 1. The number replaces both markers, so parcel
// 2 gets the id 77:01:2 and the points (0,0), (2,0), (0,0).
QString parcelsDocument(int count)
{
    QString d = QStringLiteral("<Extract xmlns=\"urn:kpt:1\" kind=\"lines\">");
    for (int i = 0; i < count; ++i)
        d += QStringLiteral("<Parcel cad=\"77:01:%1\" cat=\"003001000000\"><Contours><Contour><Point x=\"0\" y=\"0\"/>"
                            "<Point x=\"%1\" y=\"0\"/><Point x=\"0\" y=\"0\"/></Contour></Contours></Parcel>")
                 .arg(i + 1);
    return d + QStringLiteral("</Extract>");
}

}  // namespace

TEST_F(WorkerTest, DocumentsOfEachKindBecomeTheirObjects)
{
    QDir(m_dir.path()).mkpath(QStringLiteral("dict"));
    // The template names dict\cat.xsd with a backslash, while the file lies at dict/cat.xsd beside
    // the template; the lookup has to bridge the two.
    writeBytes(m_dir.filePath(QStringLiteral("dict/cat.xsd")), kCategories);
    writeUtf16(m_templ, kKindsTemplate);
    using P = DecodedObject::Prim;
    struct Row {
        const char* what;
        QByteArray document;
        std::vector<ExpectedObject> objects;
    };
    // The elements use a prefix although the template names a default namespace, so matching must
    // go by the namespace address. The root also has kind="lines", which would fit the second
    // entry.
    const QString withNamespace = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<k:Extract xmlns:k=\"urn:kpt:1\" kind=\"lines\">"
        "<k:Parcel cad=\"77:01:1\" cat=\"003001000000\"><k:Contours><k:Contour><k:Point x=\"0\" y=\"0\"/><k:Point x=\"10\" y=\"0\"/>"
        "<k:Point x=\"10\" y=\"10\"/><k:Point x=\"0\" y=\"0\"/></k:Contour></k:Contours>"
        "<k:Circle><k:P x=\"5\" y=\"5\" r=\"2\"/></k:Circle></k:Parcel>"
        "<k:Parcel cad=\"77:01:2\" cat=\"000\"><k:Contours><k:Contour><k:Point x=\"1\" y=\"1\"/><k:Point x=\"2\" y=\"1\"/>"
        "<k:Point x=\"1\" y=\"1\"/></k:Contour><k:Contour><k:Point x=\"5\" y=\"5\"/><k:Point x=\"6.5\" y=\"7.25\"/>"
        "</k:Contour><k:Contour><k:Point x=\"9\" y=\"9\"/></k:Contour></k:Contours></k:Parcel></k:Extract>");
    const QString lines = QStringLiteral(
        "<Extract kind=\"lines\"><Line id=\"L-1\"><Contour><Point x=\"0\" y=\"0\"/><Point x=\"3\" y=\"4\"/><Point x=\"0\" y=\"0\"/>"
        "</Contour></Line><Line id=\"Линия 2\"/></Extract>");
    QByteArray utf16("\xFF\xFE", 2);
    utf16.append(reinterpret_cast<const char*>(lines.utf16()), lines.size() * 2);
    // The second Head would match, but the first one has v="1" and decides, so this document is
    // expected to find no entry.
    const QByteArray cp1251 =
        "<?xml version=\"1.0\" encoding=\"windows-1251\"?><Extract><Head v=\"1\"/><Head v=\"2\"/></Extract>";
    const QByteArray cp1251b =
        "<?xml version=\"1.0\" encoding=\"windows-1251\"?><Extract kind=\"x\"><Head v=\"2\"/><Note><Text>\xD1\xEA\xE2\xE5\xF0"
        "</Text></Note><Note/></Extract>";
    // In the first parcel the closed four-point contour gives type 4, and the circle at (5,5) with
    // radius 2 gives its centre and the point (7,5). In the second, a contour of three points
    // whose ends meet and an open one of two become a single type 2 primitive with parts 3 and 2,
    // while the one-point contour vanishes. Code 000 is not in the dictionary and leaves an empty
    // attribute.
    const Row rows[] = {
        {"by namespace, UTF-8", withNamespace.toUtf8(),
         {{{P{4, {4}, {{0, 0}, {10, 0}, {10, 10}, {0, 0}}}, P{1, {}, {{5, 5}, {7, 5}}}},
           0xFF00FF00,
           {QStringLiteral("77:01:1"), QStringLiteral("Земли сельскохозяйственного назначения"), QString()}},
          {{P{2, {3, 2}, {{1, 1}, {2, 1}, {1, 1}, {5, 5}, {6.5, 7.25}}}}, 0xFF00FF00, {QStringLiteral("77:01:2"), QString(), QString()}}}},
        {"by a root attribute, UTF-16", utf16,
         {{{P{2, {3}, {{0, 0}, {3, 4}, {0, 0}}}}, 0xFF0000FF, {QStringLiteral("L-1"), QString(), QString()}},
          {{}, 0xFF0000FF, {QStringLiteral("Линия 2"), QString(), QString()}}}},
        {"by the first child's attribute only", cp1251, {}},
        {"by a child's attribute, windows-1251", cp1251b,
         {{{}, 0xFF808080, {QString(), QStringLiteral("Примечание: Сквер"), QString()}},
          {{}, 0xFF808080, {QString(), QStringLiteral("Примечание: "), QString()}}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        writeBytes(m_doc, r.document);
        const WorkerRun run = runWorker();
        // An empty list of objects stands for a document that fits no entry, so it also selects
        // the expected console line and closing code.
        const bool matched = !r.objects.empty();
        EXPECT_EQ(run.console, header() + u"Template read OK\n"_s +
                                   (matched ? u"Process OK\n"_s : u"Документ этого типа не описан в шаблоне\n"_s));
        expectObjects(run.messages, r.objects);
        // Needed before back() below, which must not be called on an empty vector; failed checks
        // inside expectObjects do not stop this test.
        ASSERT_FALSE(run.messages.empty());
        EXPECT_EQ(run.messages.back().code, matched ? 0 : 4);
        EXPECT_FALSE(run.broken);
        EXPECT_EQ(leftFiles(), QStringList());
    }
}

TEST_F(WorkerTest, TheNestingLimitEndsTheRunAfterTheObjectsBeforeIt)
{
    // The first ObjCommit runs before the function that calls itself without end; the second
    // stands after the call. Exactly one object message therefore shows that work before the limit
    // is delivered and nothing after it runs.
    writeUtf16(m_templ, QStringLiteral(
        "<RosreestrTemplate><LayerStructure type=\"layerStructure\"><Field name=\"a\"/></LayerStructure>"
        "<Doc type=\"stream\"><_CW1001_ type=\"DefineValueObj\" name=\"o\"/><_CW1001_ type=\"ObjCommit\" object=\"o\"/>"
        "<_CW1001_ type=\"CallFunc\" name=\"again\"/><_CW1001_ type=\"ObjCommit\" object=\"o\"/></Doc>"
        "<Func type=\"func\" name=\"again\"><_CW1001_ type=\"CallFunc\" name=\"again\"/></Func></RosreestrTemplate>"));
    const QString text = QStringLiteral("Превышена допустимая глубина вложенности шаблона (256)");
    const WorkerRun r = runWorker();
    EXPECT_EQ(r.console, header() + u"Template read OK\n"_s + text + u'\n');
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_EQ(r.messages.size(), 2u);
    EXPECT_EQ(r.messages[0].code, 1);
    EXPECT_EQ(r.messages[1].code, 4);
    EXPECT_EQ(errorText(r.messages[1]), text);
}

TEST_F(WorkerTest, ARefusedTurnStopsTheRun)
{
    writeUtf16(m_templ, kKindsTemplate);
    // Five parcels of one record each, then one of 3000 points (48 KB, two records).
    QString doc = parcelsDocument(5);
    QString big = QStringLiteral("<Parcel cad=\"big\"><Contours><Contour>");
    for (int i = 0; i < 3000; ++i) big += QStringLiteral("<Point x=\"%1\" y=\"1\"/>").arg(i);
    // Inserted before the closing root tag, so the large parcel comes last and inherits the root's
    // default namespace.
    doc.insert(doc.indexOf(u"</Extract>"), big + u"</Contour></Contours></Parcel>"_s);
    writeBytes(m_doc, doc.toUtf8());
    struct Row {
        bool bad;
        size_t records;  // records read before the refused turn
        size_t whole;    // messages complete by then
        QString line;
    };
    // Records and messages part ways at the sixth record: five small parcels take one each, and
    // the sixth record is merely the first piece of the large one. So 6 records give 5 complete
    // messages.
    const Row rows[] = {
        {false, 2, 2, QStringLiteral("Channel closed\n")},
        {true, 2, 2, QStringLiteral("Bad go-ahead record (2 bytes)\n")},
        {false, 6, 5, QStringLiteral("Channel closed\n")},  // in the middle of the large object
        {true, 6, 5, QStringLiteral("Bad go-ahead record (2 bytes)\n")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line.toStdString() + " after " + std::to_string(row.records));
        // Set before the run because the engine thread reads both members when it starts serving.
        m_stopAfter = row.records;
        m_badRecord = row.bad;
        const WorkerRun r = runWorker();
        EXPECT_EQ(r.console, header() + u"Template read OK\n"_s + row.line);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_FALSE(r.crashed);
        EXPECT_FALSE(r.broken);  // nothing after the refused turn
        ASSERT_EQ(r.messages.size(), row.whole);
        // No code 4 message may appear here: once its turn is refused, the worker can report the
        // failure on the console alone.
        for (const Message& m : r.messages) EXPECT_EQ(m.code, 1);
        EXPECT_EQ(decodeRecord(r.messages[1].payload).attrs[0], QStringLiteral("77:01:2"));
        if (row.whole < row.records) {
            // The unfinished message must consist of one completely filled record. The points
            // alone take 3000 times 16 bytes, or 48000, which is more than the 32768 that fit.
            EXPECT_EQ(r.partial.records, std::vector<size_t>{size_t(rosreestr::kChannelBufferSize)});
            EXPECT_EQ(int32At(r.partial.payload, 0), 1);  // the record begins: one primitive
        }
        EXPECT_EQ(leftFiles(), QStringList());
    }
}

TEST_F(WorkerTest, EndingTheWorkersGroupEndsThePreprocessor)
{
    // A preprocessor that hangs; the engine's cancel ends the worker's process group.
    const QString prog = workerCopy("#!/bin/sh\nexec sleep 60\n");
    const int listenFd = rosreestr::ListenChannel(m_socket);
    ASSERT_GE(listenFd, 0);
    plat::Process worker;
    // Started through plat::Process instead of the run helper, since this test needs to end the
    // whole group while the worker is still busy.
    ASSERT_TRUE(worker.Start({prog, QStringLiteral("r"), QStringLiteral("w"), m_socket, m_templ, m_doc}));
    pid_t peer = 0;
    int fd = rosreestr::AcceptChannel(listenFd, 10000, &peer);
    ASSERT_GE(fd, 0);
    // Plays the engine's first turn by hand; serveMessages would block here until the worker had
    // something to send.
    ASSERT_TRUE(rosreestr::SendGoAhead(fd));
    // Wait until the preprocessor runs in the worker's group.
    auto groupSize = [&] {
        int n = 0;
        for (const QString& e : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile f(QStringLiteral("/proc/%1/stat").arg(e));
            if (!f.open(QIODevice::ReadOnly)) continue;
            const QByteArray st = f.readAll();
            // The program name in the stat line may itself contain spaces or brackets, so
            // splitting starts after the last closing bracket. From there field 0 is the state and
            // field 2 the process group.
            const QList<QByteArray> fields = st.mid(st.lastIndexOf(')') + 2).split(' ');
            // The group is identified by the worker's own process id. Zombies are left out: they
            // have already ended but keep their entry until their parent collects them.
            if (fields.size() > 2 && fields[2].toInt() == worker.Pid() && fields[0] != "Z") ++n;
        }
        return n;
    };
    QElapsedTimer t;
    t.start();
    while (groupSize() < 2 && t.elapsed() < 10000) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Two means the worker and its preprocessor. Checking it first matters, because otherwise a
    // preprocessor that never started would let the final check pass.
    EXPECT_EQ(groupSize(), 2);
    ASSERT_TRUE(worker.Terminate());
    t.restart();
    while (groupSize() > 0 && t.elapsed() < 10000) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Both processes must be gone, well before the 60 seconds after which sleep would have ended
    // by itself.
    EXPECT_EQ(groupSize(), 0);
    rosreestr::CloseChannel(fd);
    int l = listenFd;
    rosreestr::CloseChannel(l);
}
