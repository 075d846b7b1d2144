// The cadastral worker's whole run over a large document against python3 with ElementTree
// building the same object records (bench/cadastral_records.py), in one run.
// bench_cadastral [parcels]   (default 100000)
#include "cadastreload/CadastreTestUtil.h"
#include "tools/cadastreload/RosreestrChannel.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>

// Generates a parcel document, a template and two dictionaries in a temporary folder, then starts
// the worker on them and collects its messages over a channel served by a second thread. The
// payloads of code 1 are counted and hashed, and a Python script given the same document must
// print the same count and SHA-256. xmllint is timed on the document as well, as a measure of
// plain parsing. The exit code is 0 only if the worker finished with code 0, sent one record per
// parcel and agreed with Python.
extern char** environ;

using namespace cadastretest;

namespace {

// These codes go into both the dictionaries and the parcels, so each code used has an entry. The
// lengths 5 and 4 are repeated in writeDocument and in main and must change with the arrays.
const char* const kCategories[] = {"003001000000", "003002000000", "003003000000", "003004000000", "003005000000"};
const char* const kUses[] = {"141001000000", "141002000000", "142001000000", "143000000000"};

// Builds a schema with one enumeration value per code, documented by the prefix and a number from
// 1: the first category becomes "Категория 1". n must not exceed the array's length.
QByteArray dictionaryXsd(const char* const* codes, int n, const char* prefix)
{
    QByteArray x("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
                 "<xs:simpleType name=\"d\"><xs:restriction base=\"xs:string\">");
    for (int i = 0; i < n; ++i)
        x += QStringLiteral("<xs:enumeration value=\"%1\"><xs:annotation><xs:documentation>%2 %3</xs:documentation>"
                            "</xs:annotation></xs:enumeration>")
                 .arg(QLatin1String(codes[i]), QString::fromUtf8(prefix))
                 .arg(i + 1)
                 .toUtf8();
    return x + "</xs:restriction></xs:simpleType></xs:schema>";
}

// The names and default namespace here must match what writeDocument writes. The header declares
// UTF-16, hence writeUtf16 in main, and the dict paths correspond to the files main puts in the
// dict folder beside the template.
const char* const kTemplate = R"(<?xml version="1.0" encoding="UTF-16"?>
<RosreestrTemplate>
 <LayerStructure type="layerStructure"><Field name="КН"/><Field name="Категория"/><Field name="ВРИ"/><Field name="Адрес"/>
  <Field name="Площадь"/><Field name="Статус"/></LayerStructure>
 <KPT type="stream" defaultnamespace="urn:x-cadastre:kpt"><Parcels><Parcel>
  <_CW1001_ type="DefineValueObj" name="o"/>
  <_CW1001_ type="ValueFromAttr" name="cn" value="CadastralNumber"/>
  <_CW1001_ type="ObjAddAttr" object="o" attrName="КН" value="cn"/>
  <_CW1001_ type="ValueFromChild" name="cat" value="Category" dictName="dict\cat.xsd"/>
  <_CW1001_ type="ObjAddAttr" object="o" attrName="Категория" value="cat"/>
  <_CW1001_ type="CallFunc" name="use" childName="Utilization"/>
  <_CW1001_ type="ObjAddAttr" object="o" attrName="ВРИ" value="use"/>
  <_CW1001_ type="ValueFromChild" name="adr" value="Address"/>
  <_CW1001_ type="ObjAddAttr" object="o" attrName="Адрес" value="adr"/>
  <_CW1001_ type="ValueFromChild" name="area" value="Area" afterSt=" кв.м"/>
  <_CW1001_ type="ObjAddAttr" object="o" attrName="Площадь" value="area"/>
  <_CW1001_ type="ValueFromAttr" name="st" value="State"/>
  <_CW1001_ type="ObjAddAttr" object="o" attrName="Статус" value="st"/>
  <_CW1001_ type="CallFunc" name="contours" childName="Contours" object="o" createRegion="FF00A000"/>
  <_CW1001_ type="CallFunc" name="circles" object="o" createRegion="FF00A000" append="true"/>
  <_CW1001_ type="ObjCommit" object="o"/>
 </Parcel></Parcels></KPT>
 <Func type="func" name="use"><_CW1001_ type="ValueFromAttr" name="use" value="code" dictName="dict\use.xsd"/></Func>
 <Func type="func" name="contours">
  <Contour list="true"><Ordinate list="true"><_CW1001_ type="PushPointFromAttr" xAtr="X" yAtr="Y"/></Ordinate></Contour>
 </Func>
 <Func type="func" name="circles">
  <Circles list="true"><Ordinate list="true">
   <_CW1001_ type="DefineValueStr" name="isC" string="true"/>
   <_CW1001_ type="ValueFromAttr" name="rad" value="R"/>
   <_CW1001_ type="PushPointFromAttr" xAtr="X" yAtr="Y" isCircle="isC" radius="rad"/>
  </Ordinate></Circles>
 </Func>
</RosreestrTemplate>
)";

// Everything is computed from the index, so equal counts give equal files. Parcels are written one
// at a time, which keeps memory use independent of the count.
void writeDocument(const QString& path, int parcels)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<KPT xmlns=\"urn:x-cadastre:kpt\">\n<Parcels>\n");
    char buf[256];
    for (int i = 0; i < parcels; ++i) {
        // Parcel 12345 gets the number 77:45:0000123:12345 and State 05. The last part is the
        // index itself, which keeps the numbers distinct.
        QByteArray p = QStringLiteral("<Parcel CadastralNumber=\"77:%1:%2:%3\" State=\"0%4\">\n <Category>%5</Category>\n"
                                      " <Utilization code=\"%6\"/>\n <Address>г. Москва, ул. Тверская, д. %7, кв. %8</Address>\n"
                                      " <Area>%9</Area>\n <Contours><Contour>\n")
                           .arg(i % 100, 2, 10, QChar(u'0'))
                           .arg(i / 100, 7, 10, QChar(u'0'))
                           .arg(i)
                           .arg(1 + i % 7)
                           .arg(QLatin1String(kCategories[i % 5]))
                           .arg(QLatin1String(kUses[i % 4]))
                           .arg(1 + i % 300)
                           .arg(1 + i % 97)
                           .arg(QString::number(100 + (i * 37) % 5000) + QStringLiteral(".5"))
                           .toUtf8();
        // Parcels stand 300 to a row, 250 apart: i = 301 starts at 2000250, 400250. An outline
        // reaches less than 116 by 86 from its start, so neighbours do not overlap.
        const double x0 = 2000000.0 + (i % 300) * 250.0, y0 = 400000.0 + (i / 300) * 250.0;
        // The twelfth ordinate repeats the first to close the contour. For k = 5 the offsets are
        // 47.10 and 43.68.
        for (int k = 0; k < 12; ++k) {
            const double x = k == 11 ? x0 : x0 + (k % 4) * 31.25 + k * 3.17;
            const double y = k == 11 ? y0 : y0 + (k / 4) * 41.5 + (k % 3) * 1.09;
            std::snprintf(buf, sizeof(buf), "  <Ordinate X=\"%.2f\" Y=\"%.2f\" Num=\"%d\"/>\n", x, y, k + 1);
            p += buf;
        }
        p += " </Contour></Contours>\n";
        // Parcels 0, 10, 20 and so on also carry a circle, inside their own grid cell.
        if (i % 10 == 0) {
            std::snprintf(buf, sizeof(buf), " <Circles><Ordinate X=\"%.2f\" Y=\"%.2f\" R=\"%.1f\"/></Circles>\n", x0 + 60, y0 + 60, 2.5);
            p += buf;
        }
        p += "</Parcel>\n";
        f.write(p);
    }
    f.write("</Parcels>\n</KPT>\n");
}

}  // namespace

int main(int argc, char** argv)
{
    const int parcels = argc > 1 ? std::atoi(argv[1]) : 100000;
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("dict"));
    const QString templ = dir.filePath(QStringLiteral("template.xml")), doc = dir.filePath(QStringLiteral("kpt.xml"));
    const QString cat = dir.filePath(QStringLiteral("dict/cat.xsd")), use = dir.filePath(QStringLiteral("dict/use.xsd"));
    writeUtf16(templ, QString::fromUtf8(kTemplate));
    writeBytes(cat, dictionaryXsd(kCategories, 5, "Категория"));
    writeBytes(use, dictionaryXsd(kUses, 4, "Использование"));
    writeDocument(doc, parcels);

    // The worker, timed from its start to the end of its channel after code 0.
    const QString socket = dir.filePath(QStringLiteral("GisVeltaPipe1"));
    // Listening starts before the worker does, so the socket is there when it connects.
    const int listenFd = rosreestr::ListenChannel(socket);
    std::vector<Message> messages;
    bool broken = false;
    // The thread fills messages and broken without a lock; main reads them only after join. If no
    // connection is accepted, messages stays empty and the run ends as a mismatch.
    std::thread engine([&] {
        pid_t pid;
        int fd = rosreestr::AcceptChannel(listenFd, 60000, &pid);
        if (fd < 0) return;
        messages = serveMessages(fd, &broken, size_t(-1), false, 600000);
        rosreestr::CloseChannel(fd);
    });
    const QByteArray prog = QByteArray(VELTA_BIN_DIR) + "/cadastreload64";
    QByteArray a1("GisVeltaEvRead1"), a2("GisVeltaEvWrite2"), a3 = socket.toUtf8(), a4 = templ.toUtf8(), a5 = doc.toUtf8();
    // posix_spawn takes non-const strings and a null at the end; the byte arrays own the text and
    // must outlive the call.
    char* args[] = {const_cast<char*>(prog.constData()), a1.data(), a2.data(), a3.data(), a4.data(), a5.data(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    QElapsedTimer timer;
    timer.start();
    pid_t pid = -1;
    if (posix_spawn(&pid, prog.constData(), &fa, nullptr, args, environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", prog.constData());
        return 1;
    }
    // The time is taken before wait4, so the worker's exit after closing its channel is not
    // counted.
    engine.join();
    const double workerSeconds = double(timer.nsecsElapsed()) / 1e9;
    int status = 0;
    rusage ru{};
    // Reaps the worker and collects its resource use, including that of child processes it has
    // waited for.
    wait4(pid, &status, 0, &ru);
    int fd = listenFd;
    rosreestr::CloseChannel(fd);

    // Payloads are hashed in order of arrival with nothing between them, so a changed order fails
    // the comparison too.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    int records = 0;
    for (const Message& m : messages)
        if (m.code == 1) {
            hash.addData(m.payload);
            ++records;
        }
    const bool finished = !messages.empty() && messages.back().code == 0 && !broken;

    // The peer on the same files.
    QProcess py;
    timer.restart();
    // The script gets the document and dictionaries but not the template.
    py.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(VELTA_SOURCE_DIR "/bench/cadastral_records.py"), doc, cat, use});
    py.waitForFinished(-1);
    const double pythonSeconds = double(timer.nsecsElapsed()) / 1e9;
    const QByteArray pyOut = py.readAllStandardOutput().trimmed();
    // Compared as a whole with the script's trimmed output, so the wording and spacing must stay
    // the same on both sides.
    const QByteArray ours = "records " + QByteArray::number(records) + " sha256 " + hash.result().toHex();

    QProcess lint;
    timer.restart();
    lint.start(QStringLiteral("xmllint"), {QStringLiteral("--noout"), doc});
    // If xmllint is absent or fails, the line below says so, but the exit code is unaffected.
    const bool linted = lint.waitForFinished(-1) && lint.exitCode() == 0;
    const double lintSeconds = double(timer.nsecsElapsed()) / 1e9;

    // A ratio above 1 means the worker was faster. Linux gives ru_maxrss in KiB, hence the
    // division by 1024.
    std::printf("parcels %d worker %.2f s peak %.0f MiB python %.2f s ratio %.2f\n", parcels, workerSeconds,
                double(ru.ru_maxrss) / 1024.0, pythonSeconds, pythonSeconds / workerSeconds);
    std::printf("xmllint --noout %.2f s%s; document %.1f MiB; worker and preprocessor cpu %.2f s\n", lintSeconds,
                linted ? "" : " (failed)", double(QFileInfo(doc).size()) / (1024.0 * 1024.0),
                double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6);
    if (!finished || records != parcels || pyOut != ours) {
        std::printf("MISMATCH: worker finished=%d, %s; python %s\n", finished, ours.constData(), pyOut.constData());
        return 1;
    }
    std::printf("records match (%s)\n", ours.constData());
    return 0;
}
