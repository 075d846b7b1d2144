// cadastreload64: the cadastral import worker. The engine starts it once per XML document with
// the two event names, the channel's socket path, the template and the document; objects and
// the final message go back over the channel.
#include "platform/text/Format.h"
#include "tools/cadastreload/RosreestrChannel.h"
#include "tools/cadastreload/RosreestrFile.h"
#include "tools/cadastreload/RosreestrIO.h"

#include <QString>

#include <clocale>
#include <csignal>

using namespace rosreestr;

int main(int argc, char** argv)
{
    if (argc != 6) {
        Print(QStringLiteral("Invalid params.\nThe application does not support stand-alone work.\n"));
        return 0;
    }
    std::setlocale(LC_NUMERIC, "C");
    // A console the engine stopped reading must not end the run (the channel sends with
    // MSG_NOSIGNAL already).
    std::signal(SIGPIPE, SIG_IGN);
    const QString readEvent = QString::fromUtf8(argv[1]);
    const QString writeEvent = QString::fromUtf8(argv[2]);
    const QString pipe = QString::fromUtf8(argv[3]);
    Print(plat::Format(u"%s %s %s\n", readEvent, writeEvent, pipe));

    CRosreestrIO io;
    if (!io.InitClient(readEvent, writeEvent, pipe).isEmpty()) return 0;
    Print(QStringLiteral("InitClient OK\n"));

    CRosreestrFile file;
    QString error = file.ReadTemplate(QString::fromUtf8(argv[4]), &io);
    if (error.isEmpty()) {
        Print(QStringLiteral("Template read OK\n"));
        error = file.ProcessFile(QString::fromUtf8(argv[5]));
    }
    // After a failed send the engine gets nothing more, not even the final message.
    if (!io.HasFailed()) {
        if (!error.isEmpty()) {
            Print(plat::Format(u"%s\n", error));
            QByteArray payload(4 + 2 * error.size(), Qt::Uninitialized);
            const int32_t n = int32_t(error.size());
            for (int i = 0; i < 4; ++i) payload[i] = char((uint32_t(n) >> (8 * i)) & 0xFF);
            for (qsizetype i = 0; i < error.size(); ++i) {
                const char16_t u = error[i].unicode();
                payload[4 + 2 * i] = char(u & 0xFF);
                payload[5 + 2 * i] = char(u >> 8);
            }
            io.Send(kMsgError, payload.constData(), payload.size());
        } else {
            Print(QStringLiteral("Process OK\n"));
            io.Send(kMsgFinished, nullptr, 0);
        }
    }
    io.Close();
    return 0;
}
