// A template and a document (one input, split at the first "|||") through the template reader,
// the choice of a template document and the interpreter, with committed objects sent over a
// channel whose other end discards them. Runs that pass 100000 steps are dropped.
#include "foundation/xml/XNodeEx.h"
#include "tools/cadastreload/RosreestrChannel.h"
#include "tools/cadastreload/RosreestrFile.h"
#include "tools/cadastreload/RosreestrIO.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <memory>
#include <thread>
#include <unistd.h>

namespace {

// Runs the interpreter against a channel whose far end is a detached thread that gives the
// go-ahead and drops what it receives. The channel is made on the first run and kept, so its
// folder holds one template and one document that each run overwrites. A run goes on only while
// each stage succeeds: split, template, document tree, chosen template document, execution.
struct Channel {
    QTemporaryDir dir;
    CRosreestrIO io;
    Channel()
    {
        const QString path = dir.filePath(QStringLiteral("GisVeltaPipe0"));
        // Listening begins before the thread and InitClient start, so the client can connect even
        // if the thread has not reached its accept yet.
        const int listenFd = rosreestr::ListenChannel(path);
        std::thread([listenFd] {
            pid_t pid;
            const int fd = rosreestr::AcceptChannel(listenFd, -1, &pid);
            static char buf[rosreestr::kChannelBufferSize + 16];
            size_t n;
            // Each record needs a go-ahead first, so the loop sends one before every receive; a
            // failed send or any result but Record ends the thread.
            do
                if (!rosreestr::SendGoAhead(fd)) return;
            while (rosreestr::ReceiveRecord(fd, buf, sizeof(buf), &n) == rosreestr::ReceiveResult::Record);
        }).detach();
        rosreestr::SetConsoleFd(open("/dev/null", O_WRONLY | O_CLOEXEC));
        io.InitClient(QStringLiteral("r"), QStringLiteral("w"), path);
    }
};

void writeFile(const QString& path, const char* data, size_t size)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(data, qint64(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Channel* channel = new Channel;
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype split = input.indexOf("|||");
    if (split < 0) return 0;
    const QString templPath = channel->dir.filePath(QStringLiteral("template.xml"));
    const QString docPath = channel->dir.filePath(QStringLiteral("doc.xml"));
    writeFile(templPath, input.constData(), size_t(split));
    // The 3 skips the separator: for "ab|||cd" split is 2, and the document gets 7 - 2 - 3 = 2
    // bytes.
    writeFile(docPath, input.constData() + split + 3, size - size_t(split) - 3);
    CRosreestrFile file;
    if (!file.ReadTemplate(templPath, &channel->io).isEmpty()) return 0;
    std::unique_ptr<XNodeEx> doc(XNodeEx::LoadFromFile(docPath, 0));
    if (!doc) return 0;
    doc->ParceNamespaces();
    XNodeEx* chosen = CRosreestrFile::FindTemplateDocument(file.TemplateTree(), doc.get());
    if (!chosen) return 0;
    file.SetStepLimit(100000);
    file.ExecuteTemplate(doc.get(), chosen, nullptr);
    return 0;
}
