// velta-update: drives the update dialog's state machine without a window.
//   velta-update --site URL [--branch NAME] [--version X.Y.Z] [--plugin NAME=PATH]... [--show-current]
//                (--check | --download [--pick X.Y.Z] [--program-folder DIR])
#include "app/MainFrameSettings.h"
#include "app/UpdateDialog.h"
#include "core/GisMain.h"
#include "foundation/error/GisError.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <cstdio>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

void print(const QString& text)
{
    std::fputs(text.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
}

// Wants exactly three unsigned numbers: "1.2.3" passes, "1.2" and "1.2.x" do not. In the latter
// case v has already been overwritten, so callers must not use it after a false.
bool parseVersion(const QString& text, CVersionInfo& v)
{
    const QStringList parts = text.split(u'.');
    if (parts.size() != 3) return false;
    bool a = false, b = false, c = false;
    v = CVersionInfo(parts[0].toUInt(&a), parts[1].toUInt(&b), parts[2].toUInt(&c));
    return a && b && c;
}

int usage()
{
    std::fputs("usage: velta-update --site URL [--branch NAME] [--version X.Y.Z] [--plugin NAME=PATH]... "
               "[--show-current] (--check | --download [--pick X.Y.Z] [--program-folder DIR])\n",
               stderr);
    return 2;
}

// Frame ticks until the state leaves from.
void runWhile(CUpdateDialog& d, int from)
{
    // Returns at once if the state is already another one, which makes it harmless after a
    // download that did not start.
    while (d.GetState() == from) {
        d.OnIdleCheck();
        QThread::msleep(20);
        // No Qt event loop is run by this program, so queued events are delivered here, between
        // the ticks.
        QCoreApplication::processEvents();
    }
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    // Our arguments are read before Qt sees them ("--plugin" is one of Qt's own options).
    QStringList args;
    for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    // Qt is told of the program name alone, so it cannot take any of our options. QApplication
    // keeps a reference to this variable, which therefore has to outlive it.
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    SMainFrameOptions options;
    InitMainFrameSettings(&options);
    // The check is started explicitly by StartCheck below.
    options.checkForUpdates = false;
    CVersionInfo version, pick;
    bool versionSet = false, pickSet = false, check = false, download = false;
    std::vector<SUpdateModule> plugins;
    QString programFolder = QCoreApplication::applicationDirPath() + u'/';
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        // An option that needs a value matches only when another argument follows; as the last
        // argument it falls through to the usage text.
        const bool more = i + 1 < args.size();
        if (a == u"--site"_s && more) options.updateSite = args[++i];
        else if (a == u"--branch"_s && more) {
            options.useDefaultBranch = false;
            options.updateBranch = args[++i];
        } else if (a == u"--version"_s && more) {
            if (!parseVersion(args[++i], version)) return usage();
            versionSet = true;
        } else if (a == u"--plugin"_s && more) {
            const QString p = args[++i];
            const qsizetype eq = p.indexOf(u'=');
            // Refuses both a missing "=" (-1) and an empty name before it (0).
            if (eq <= 0) return usage();
            const QString path = p.mid(eq + 1);
            // "Foo=/opt/a/foo.so" gives the file "foo.so" and the name "Foo". Without a slash
            // lastIndexOf returns -1, and mid(0) keeps the whole path.
            plugins.push_back({path.mid(path.lastIndexOf(u'/') + 1), p.left(eq), false});
        } else if (a == u"--show-current"_s) options.showCurrentVersion = true;
        else if (a == u"--check"_s) check = true;
        else if (a == u"--download"_s) download = true;
        else if (a == u"--pick"_s && more) {
            if (!parseVersion(args[++i], pick)) return usage();
            pickSet = true;
        } else if (a == u"--program-folder"_s && more) {
            programFolder = args[++i];
            if (!programFolder.endsWith(u'/')) programFolder += u'/';
        } else return usage();
    }
    // The two flags are equal when both or neither were given, so this demands exactly one of
    // them.
    if (check == download || options.updateSite.isEmpty()) return usage();

    CGisError::SetConsoleDescriptor(-1);
    auto gis = std::make_unique<CGisMain>(CGisMain::EStartup::Bare);
    gis->CreateSettings();
    // The dialog works with pointers to gis and options. Both are declared earlier and so are
    // destroyed after it.
    CUpdateDialog dialog(nullptr, gis.get(), &options);
    dialog.m_saveSettings = false;
    dialog.m_extraModules = plugins;
    if (versionSet) {
        dialog.m_runningVersion = version;
        dialog.m_runningVersionSet = true;
    }
    const CVersionInfo running = versionSet ? version : *gis->GetGisVersion();
    // Prints the log from the given offset and returns its new length, so the next call shows just
    // what was added. The line break that joins old and new text is dropped, as it would print an
    // empty line; for the same reason empty text returns early.
    const auto printLog = [&dialog](qsizetype from) {
        QString text = dialog.GetLogText().mid(from);
        if (from > 0 && text.startsWith(u"\r\n"_s)) text.remove(0, 2);
        if (text.isEmpty()) return dialog.GetLogText().size();
        for (const QString& line : text.split(u"\r\n"_s)) print(line);
        return dialog.GetLogText().size();
    };

    dialog.StartCheck();
    runWhile(dialog, CUpdateDialog::STATE_CHECKING);
    qsizetype shown = printLog(0);
    const bool listed = dialog.GetState() == CUpdateDialog::STATE_LISTED;
    for (int index : dialog.GetListedVersions()) {
        const CVersionInfo v = dialog.VersionOf(index);
        QString line = u"version %1.%2.%3"_s.arg(v.m_major).arg(v.m_minor).arg(v.m_build);
        if (index == dialog.GetDefaultVersion()) line += u" default"_s;
        if (v == running) line += u" current"_s;
        // Neither the default nor the running version.
        if (index != dialog.GetDefaultVersion() && v != running) line += u" partial"_s;
        print(line);
    }
    // Finding no newer version counts as success too. It is recognised by the end of the log, so
    // this text must stay the same as the dialog's message.
    if (check) return listed || dialog.GetLogText().endsWith(u"> Нет доступной более новой версии."_s) ? 0 : 1;
    if (!listed) return 1;

    int chosen = dialog.GetDefaultVersion();
    if (pickSet) {
        // Stays -1 when the picked version is not in the list, which the check below turns into an
        // error.
        chosen = -1;
        for (int index : dialog.GetListedVersions())
            if (dialog.VersionOf(index) == pick) chosen = index;
    }
    if (chosen < 0) {
        print(u"! Версия для загрузки не найдена."_s);
        return 1;
    }
    // Answers yes in place of the user and must be set before the download starts.
    dialog.m_confirmPartial = [] { return true; };
    const bool started = dialog.DownloadVersion(chosen, dialog.VersionItemText(chosen));
    runWhile(dialog, CUpdateDialog::STATE_DOWNLOADING);
    shown = printLog(shown);
    // Leaving the downloading state is not yet success; only the ready state is.
    if (!started || dialog.GetState() != CUpdateDialog::STATE_READY) return 1;
    const QString script = dialog.WriteInstallScript(programFolder);
    if (script.isEmpty()) return 1;
    print(u"ready "_s + script);
    // The packages and the script stay for the updater.
    dialog.KeepDownloads();
    return 0;
}
