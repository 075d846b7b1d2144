// Runs the engine's full start-up and shutdown and prints what it settled, one "probe: key=value"
// line each. The first argument picks extra work: "crash-thread" / "crash-main" crash there,
// "tick" runs the event loop for a while before shutting down.
#include "core/GisMain.h"
#include "foundation/error/GisError.h"
#include "render/styles/StyleCatalog.h"

#include <QApplication>
#include <QFile>
#include <QTimer>
#include <clocale>
#include <cstdio>
#include <thread>

namespace {

// Also appended to the file PROBE_OUT names: a program restarted after an upgrade writes there
// after the first one has ended.
void print(const char* key, const QString& value)
{
    const QByteArray line = "probe: " + QByteArray(key) + '=' + value.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
    const QString out = qEnvironmentVariable("PROBE_OUT");
    if (out.isEmpty()) return;
    QFile f(out);
    if (f.open(QIODevice::WriteOnly | QIODevice::Append)) f.write(line);
}

// The pointer is read at run time, so the compiler cannot drop the fault.
int* volatile g_null = nullptr;

[[gnu::noinline]] void crash() { *g_null = 1; }

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    auto* gis = new CGisMain;
    print("program", CGisMain::GetMapcorePath());
    print("data", CGisMain::GetApplicationDataPath());
    print("log", CGisError::GetLogFileName());
    print("env", qEnvironmentVariable("MAPCOREDLLPATH"));
    print("args", gis->GetStartArguments().join(u'|'));
    print("watcher", gis->IsWatcherRunning() ? QStringLiteral("on") : QStringLiteral("off"));
    if (const CStyleCatalog* c = gis->GetStandardStyleCatalog())
        print("catalog", QStringLiteral("%1,%2,%3").arg(c->GetSymbolCount()).arg(c->GetLineCount()).arg(c->GetFillCount()));
    // What start-up logged (shutdown deletes the log), lines joined by " | ".
    QFile log(CGisError::GetLogFileName());
    const QByteArray logged = log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    print("logged", QString::fromUtf16(reinterpret_cast<const char16_t*>(logged.constData()), logged.size() / 2)
                        .trimmed()
                        .replace(QStringLiteral("\r\n"), QStringLiteral(" | ")));
    if (mode == u"crash-thread") std::thread(crash).join();
    if (mode == u"crash-main") crash();
    if (mode == u"tick") {
        const int ms = qEnvironmentVariableIntValue("PROBE_TICK_MS");
        QTimer::singleShot(ms > 0 ? ms : 300, &app, &QCoreApplication::quit);
        app.exec();
    }
    delete gis;
    print("done", QStringLiteral("1"));
    return 0;
}
