// The engine's full start-up and shutdown, run by a probe program from a scratch program folder
// (its own "mapcore.ini", resource module and data folder), and in this process.
#include "core/GisMain.h"
#include "core/settings/GisSettings.h"
#include "core/settings/UISettings.h"
#include "core/startup/CrashLog.h"
#include "foundation/base/GrowBuffer.h"
#include "foundation/resource/ResourceModule.h"
#include "foundation/version/VersionInfo.h"
#include "model/store/VectorCache.h"
#include "model/store/VectorLoader.h"
#include "platform/text/Format.h"
#include "render/styles/StyleCatalog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

using namespace Qt::StringLiterals;

namespace {

QString binDir() { return QStringLiteral(VELTA_BIN_DIR) + u'/'; }

// A hard link where the file system allows it, else a copy.
bool linkOrCopy(const QString& from, const QString& to)
{
    // Neither way replaces a target that is already there: link fails on it and QFile::copy
    // refuses it, so the result is false. A caller that swaps a file has to remove the old one
    // first. A hard link also shares its contents with the build's own file, so a linked file must
    // be replaced and not written into.
    if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0) return true;
    return QFile::copy(from, to);
}

// Takes the bytes as UTF-16 in the machine's byte order, two bytes to a unit, so an odd last byte
// is dropped. A file that can't be opened gives an empty string, which the callers then see as a
// failed text comparison.
QString readLog(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QString();
    const QByteArray b = f.readAll();
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(b.constData()), b.size() / 2);
}

// The one log file a process left in the folder.
QString leftLog(const QString& folder)
{
    // With no log or with several the result is empty, so logs of earlier runs must be deleted
    // before the run under test. The folder has to end in a slash, as the file name is simply
    // appended.
    const QStringList logs = QDir(folder).entryList({u"Velta*.log"_s}, QDir::Files);
    return logs.size() == 1 ? readLog(folder + logs[0]) : QString();
}

// ASSERT_TRUE returns from this helper only: the failure is recorded, but the calling test goes
// on. The file is closed, and so flushed, when f goes out of scope, before a probe can start and
// read it.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(bytes);
}

// Sets access and modification time alike, in whole seconds. The upgrade test uses it to make one
// file clearly newer than the other without waiting.
void setMTime(const QString& path, time_t t)
{
    utimbuf b{t, t};
    ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &b), 0);
}

// What one call of run() observed. The exit code belongs to the process that run() started, while
// lines and values can also come from a process which that one restarted.
struct SRun {
    int exitCode = -1;
    QString out;    // standard output and error
    QString lines;  // the probe's lines, of every process that ran
    std::map<QString, QString> values;
};

// Gives each test a fresh scratch tree with the probe, the engine library and the resource module
// side by side in the program folder. The environment set in run() points the data and runtime
// folders into the same tree, so tests share no settings, logs or locks with each other or with
// the user's account.
class StartupProbeTest : public ::testing::Test {
protected:
    // The X's are replaced by random characters. Lying below the build folder, the tree is
    // normally on the same file system as the build's files, which a hard link requires.
    QTemporaryDir scratch{QStringLiteral(VELTA_BUILD_DIR) + u"/tests/startupXXXXXX"_s};
    QString program, xdg, runtime;

    void SetUp() override
    {
        ASSERT_TRUE(scratch.isValid());
        program = scratch.path() + u"/program/"_s;
        xdg = scratch.path() + u"/xdg/"_s;
        runtime = scratch.path() + u"/run/"_s;
        // The three paths end in a slash because file names are appended to them directly. The
        // runtime folder then gets mode 0700, since the XDG rules want it open to its owner only.
        for (const QString& d : {program, xdg, runtime}) ASSERT_TRUE(QDir().mkpath(d));
        ::chmod(QFile::encodeName(runtime).constData(), 0700);
        ASSERT_TRUE(linkOrCopy(binDir() + u"libmapcore.so"_s, program + u"libmapcore.so"_s));
        ASSERT_TRUE(linkOrCopy(binDir() + u"lookpack.so"_s, program + u"lookpack.so"_s));
        ASSERT_TRUE(linkOrCopy(QStringLiteral(VELTA_BUILD_DIR "/tests/startup/velta_startup_probe"),
                               program + u"velta_startup_probe"_s));
    }
    // Where the engine puts its data when the ini names no DataPath. SetUp does not create it: the
    // engine does, and one test relies on it staying absent.
    QString dataFolder() const { return xdg + u"Gis Velta Demo/"_s; }

    // doneLines: how many finished start-ups to wait for in the output file (a restart ends
    // after the program that started it).
    SRun run(const QStringList& args = {}, const std::map<QString, QString>& env = {}, int doneLines = 0)
    {
        const QString outFile = scratch.path() + u"/probe.out"_s;
        // The polling below counts finished start-ups in this file, so lines left by an earlier
        // run would end the wait too soon.
        QFile::remove(outFile);
        QProcess p;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(u"XDG_DATA_HOME"_s, xdg);
        e.insert(u"XDG_RUNTIME_DIR"_s, runtime);
        e.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        e.insert(u"PROBE_OUT"_s, outFile);
        // The caller's variables go in last and so override the defaults above.
        for (const auto& [k, v] : env) e.insert(k, v);
        p.setProcessEnvironment(e);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(program + u"velta_startup_probe"_s, args);
        SRun r;
        // A probe that hangs for 60 seconds is killed. That is no normal exit, so exitCode becomes
        // -1 and the callers' checks fail instead of the test run blocking.
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished();
        }
        // A restarted program writes to the same output after this one ended.
        r.out = QString::fromUtf8(p.readAll());
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        QString lines;
        // Looks at the output file every 50 ms until enough start-ups are done. With doneLines 0
        // the first look is enough. After a bit more than 30 seconds the loop gives up without an
        // error, and the caller notices from the missing values.
        for (int waited = 0;; waited += 50) {
            QFile f(outFile);
            lines = f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
            if (lines.count(u"probe: done="_s) >= doneLines || waited > 30000) break;
            ::usleep(50000);
        }
        r.lines = lines;
        for (const QString& line : lines.split(u'\n')) {
            if (!line.startsWith(u"probe: "_s)) continue;
            // "probe: " has 7 characters. For "probe: data=/x/" eq is 11, so the key is the 4
            // characters "data" and the value is "/x/". Only the first equals sign splits, so a
            // value may contain others. emplace keeps the first value of a repeated key, so
            // repeats have to be counted in lines and not in values.
            const qsizetype eq = line.indexOf(u'=');
            r.values.emplace(line.mid(7, eq - 7), line.mid(eq + 1));
        }
        return r;
    }
    void writeIni(const QByteArray& text) { writeFile(program + u"mapcore.ini"_s, text); }
};

}  // namespace

// Without an ini the program folder is the probe's own folder and the data folder follows
// XDG_DATA_HOME. The program path is compared in canonical form, as the reported one has symbolic
// links resolved.
TEST_F(StartupProbeTest, DefaultsWithoutIni)
{
    const SRun r = run();
    ASSERT_EQ(r.exitCode, 0) << r.out.toStdString();
    EXPECT_EQ(r.values.at(u"program"_s), QDir(program).canonicalPath() + u'/');
    EXPECT_EQ(r.values.at(u"env"_s), r.values.at(u"program"_s));
    EXPECT_EQ(r.values.at(u"data"_s), dataFolder());
    EXPECT_TRUE(r.values.at(u"log"_s).startsWith(dataFolder() + u"Velta"_s));
    EXPECT_EQ(r.values.at(u"watcher"_s), u"on"_s);
    EXPECT_EQ(r.values.count(u"done"_s), 1u);
    // Shutdown wrote the settings and deleted the log.
    EXPECT_TRUE(QFileInfo::exists(dataFolder() + u"Settings.xml"_s));
    EXPECT_TRUE(QFileInfo::exists(dataFolder() + u"UISettings.xml"_s));
    EXPECT_TRUE(QDir(dataFolder()).entryList({u"Velta*.log"_s}).isEmpty());
}

// The blanks around the value are trimmed, the variable is replaced and a closing slash is added,
// so "   ${PROBE_DATA}/custom  " becomes ".../elsewhere/custom/".
TEST_F(StartupProbeTest, DataPathWithVariableAndBlanks)
{
    writeIni("[Main]\r\nDataPath =   ${PROBE_DATA}/custom  \r\n");
    const SRun r = run({}, {{u"PROBE_DATA"_s, scratch.path() + u"/elsewhere"_s}});
    // Creates the missing parent between the two runs. The second run can then make "custom"
    // itself and store its settings there, which is why only its exit code is checked.
    QDir().mkpath(scratch.path() + u"/elsewhere"_s);
    const SRun again = run({}, {{u"PROBE_DATA"_s, scratch.path() + u"/elsewhere"_s}});
    // The first run has no parent folder: one level is created, so it is not there yet.
    EXPECT_EQ(r.values.at(u"data"_s), scratch.path() + u"/elsewhere/custom/"_s);
    ASSERT_EQ(again.exitCode, 0) << again.out.toStdString();
    EXPECT_EQ(again.values.at(u"data"_s), scratch.path() + u"/elsewhere/custom/"_s);
    EXPECT_TRUE(QFileInfo::exists(scratch.path() + u"/elsewhere/custom/Settings.xml"_s));
    // With a DataPath in the ini the default folder must not even be created.
    EXPECT_FALSE(QFileInfo::exists(dataFolder()));
}

// A missing or mismatched lookpack.so must stop the start-up with exit code 1 and one exact
// message, both in the log and on the console.
TEST_F(StartupProbeTest, ResourceModuleRefused)
{
    struct SCase {
        const char* name;
        QString module;  // what lookpack.so becomes; empty: missing
        QString message;
    };
    const QString other = QStringLiteral(VELTA_BUILD_DIR "/tests/plugins/TestPluginOtherVersion.so");
    const QString path = QDir(program).canonicalPath() + u"/lookpack.so"_s;
    // The second case puts a plugin with a build number one higher in the module's place. The
    // message gives the version found first and the expected one after it. Its text is compared
    // letter by letter, so it can't be changed here or in the engine alone.
    const SCase cases[] = {
        {"missing", QString(), u"  Error 2 (Internal error), CGisMain::CGisMain, cannot get version of "_s + path},
        {"other build", other,
         plat::Format(u"  Error 2 (Internal error), CGisMain::CGisMain, invalid resource DLL version (%u.%u.%u, "
                      u"requrired: %u.%u.%u)",
                      unsigned(VELTA_VERSION_MAJOR), unsigned(VELTA_VERSION_MINOR), unsigned(VELTA_VERSION_BUILD + 1),
                      unsigned(VELTA_VERSION_MAJOR), unsigned(VELTA_VERSION_MINOR), unsigned(VELTA_VERSION_BUILD))},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The old module must go before another can be linked in its place. Old logs must go too,
        // because a failed start leaves its log behind and leftLog accepts only a single one.
        QFile::remove(program + u"lookpack.so"_s);
        for (const QString& f : QDir(dataFolder()).entryList({u"Velta*.log"_s})) QFile::remove(dataFolder() + f);
        if (!c.module.isEmpty()) ASSERT_TRUE(linkOrCopy(c.module, program + u"lookpack.so"_s));
        const SRun r = run();
        EXPECT_EQ(r.exitCode, 1) << r.out.toStdString();
        EXPECT_EQ(r.values.count(u"program"_s), 0u) << "the engine never finished its start-up";
        const QString log = leftLog(dataFolder());
        // Only the end is compared, since the line begins with a date that differs from run to
        // run. The closing line break also proves that nothing was logged after the error.
        EXPECT_TRUE(log.endsWith(c.message + u"\r\n"_s)) << log.toStdString();
        // The console copy has the same line without its date.
        EXPECT_TRUE(r.out.contains(c.message.mid(2))) << r.out.toStdString();
    }
}

// The same ending is expected for a crash in a worker thread and in the main thread: one log line
// with code and address, a console copy and exit code 1.
TEST_F(StartupProbeTest, CrashIsLoggedAndEndsTheProcess)
{
    struct SCase {
        const char* mode;
        const char16_t* text;
    };
    // The thread text stops after "0x" because the number that follows differs between runs.
    for (const SCase& c : {SCase{"crash-thread", u"Unhandled exception in the thread 0x"},
                           SCase{"crash-main", u"Unhandled exception in the main thread, terminating. Code: 0xC0000005"}}) {
        SCOPED_TRACE(c.mode);
        for (const QString& f : QDir(dataFolder()).entryList({u"Velta*.log"_s})) QFile::remove(dataFolder() + f);
        const SRun r = run({QString::fromLatin1(c.mode)});
        // The value 1 also shows that the process ended by a regular exit: one killed by a signal
        // would come back from run() as -1.
        EXPECT_EQ(r.exitCode, 1) << r.out.toStdString();
        EXPECT_EQ(r.values.count(u"done"_s), 0u);
        const QString log = leftLog(dataFolder());
        // The log ends with a line break, so its last section is empty and the one before it is
        // the last full line: "a\r\nb\r\n" splits into "a", "b" and "", and -2 picks "b".
        const QString line = log.section(u"\r\n"_s, -2, -2);
        EXPECT_TRUE(line.contains(u"  Error 2 (Internal error), "_s + QString::fromUtf16(c.text))) << log.toStdString();
        EXPECT_TRUE(line.contains(u"Code: 0xC0000005, address: 0x"_s)) << line.toStdString();
        // The first 11 characters are cut off because the console copy has no date, so this number
        // depends on the width of the date in the log.
        EXPECT_TRUE(r.out.contains(line.mid(11))) << r.out.toStdString();
    }
}

// The process started here copies the files, starts the program again and ends. The checks
// therefore cover the files as well as what the second process reports.
TEST_F(StartupProbeTest, UpgradeCopiesNewerFilesAndRestartsWithTheArguments)
{
    const QString upgrade = scratch.path() + u"/upgrade/"_s;
    writeFile(upgrade + u"Sub/a.txt"_s, "new a");
    writeFile(upgrade + u"Sub/b.dat"_s, "not matched");
    writeFile(upgrade + u"top.txt"_s, "new top");
    writeFile(program + u"top.txt"_s, "old top");
    const time_t now = ::time(nullptr);
    // The times are set by hand, as two files written in quick succession may be too close to
    // compare. The upgrade's top.txt is 90 seconds newer and must replace the old one.
    setMTime(program + u"top.txt"_s, now - 100);
    setMTime(upgrade + u"top.txt"_s, now - 10);
    // The keys are read in order from File0 up to the first empty one. File2 is empty, so File3 is
    // not reached and never.txt stays behind although it exists. "Sub\*.txt" takes a.txt but not
    // b.dat.
    writeIni(QByteArray("[Upgrade]\nEnableUpgradeOnStartup=1\nUpgradePath=") + QFile::encodeName(upgrade) +
             "\nFile0=Sub\\*.txt\nFile1=top.txt\nFile2=\nFile3=never.txt\n");
    writeFile(upgrade + u"never.txt"_s, "after the empty key");

    // Waits for one finished start-up, since the process started here ends before the restarted
    // one has written its lines. The argument with a blank in it shows that the arguments are not
    // split again on the way.
    const SRun r = run({u"tick"_s, u"two words"_s}, {}, 1);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(QFile(program + u"Sub/a.txt"_s).exists(), true);
    EXPECT_FALSE(QFile::exists(program + u"Sub/b.dat"_s));
    EXPECT_FALSE(QFile::exists(program + u"never.txt"_s));
    // The replaced file is kept beside the new one with ".bak" added to its name.
    QFile top(program + u"top.txt"_s), bak(program + u"top.txt.bak"_s);
    ASSERT_TRUE(top.open(QIODevice::ReadOnly) && bak.open(QIODevice::ReadOnly));
    EXPECT_EQ(top.readAll(), "new top");
    EXPECT_EQ(bak.readAll(), "old top");
    // Only the restarted process finished its start-up; it got the same arguments.
    EXPECT_EQ(r.lines.count(u"probe: program="_s), 1) << r.out.toStdString();
    EXPECT_EQ(r.values.at(u"args"_s), u"tick|two words"_s);
    EXPECT_EQ(r.values.count(u"done"_s), 1u);

    // A second start finds everything up to date.
    const SRun second = run();
    // No wait is asked for here, so the probe's line is only sure to be there if the started
    // process itself completed its start-up without another restart.
    EXPECT_EQ(second.lines.count(u"probe: program="_s), 1);
    EXPECT_EQ(second.values.at(u"args"_s), QString());
}

TEST_F(StartupProbeTest, UpgradeOnlyInTheFirstProcessAndOnlyWhenEnabled)
{
    const QString upgrade = scratch.path() + u"/upgrade/"_s;
    writeFile(upgrade + u"x.txt"_s, "x");
    // Off by default.
    writeIni(QByteArray("[Upgrade]\nUpgradePath=") + QFile::encodeName(upgrade) + "\nFile0=x.txt\n");
    EXPECT_EQ(run().exitCode, 0);
    EXPECT_FALSE(QFile::exists(program + u"x.txt"_s));
    // Enabled, but another engine process holds the lock.
    writeIni(QByteArray("[Upgrade]\nEnableUpgradeOnStartup=1\nUpgradePath=") + QFile::encodeName(upgrade) +
             "\nFile0=x.txt\n");
    // The two processes share the runtime folder but not the data folder, so the lock has to work
    // between engines with different data. The first must still be running when the second starts,
    // hence the long tick time.
    QProcess first;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(u"XDG_DATA_HOME"_s, scratch.path() + u"/xdg2/"_s);
    e.insert(u"XDG_RUNTIME_DIR"_s, runtime);
    e.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    e.insert(u"PROBE_TICK_MS"_s, u"4000"_s);
    first.setProcessEnvironment(e);
    // With x.txt in place the first process would copy it and the last check could not tell who
    // did. It is put back only after the first output shows that this process is up.
    QFile::rename(upgrade + u"x.txt"_s, upgrade + u"x.hold"_s);  // the first one copies nothing
    first.start(program + u"velta_startup_probe"_s, {u"tick"_s});
    ASSERT_TRUE(first.waitForReadyRead(30000));
    QFile::rename(upgrade + u"x.hold"_s, upgrade + u"x.txt"_s);
    const SRun r = run();
    // Lets the first process end before the scratch folder is deleted under it.
    first.waitForFinished(30000);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_FALSE(QFile::exists(program + u"x.txt"_s)) << "a second process never copies";
}

// The patterns are relative to the program's "Data" folder, with a backslash as separator, and a
// subfolder is kept in the target. The first ini has no CopyUserFiles, so copying is on by
// default.
TEST_F(StartupProbeTest, UserFilesAreCopiedIntoTheDataFolder)
{
    writeFile(program + u"Data/rosreestr/template.xml"_s, "<RosreestrTemplate/>");
    writeFile(program + u"Data/readme.txt"_s, "text");
    writeIni("[UserFiles]\nFile0=rosreestr\\*.xml\nFile1=readme.txt\n");
    ASSERT_EQ(run().exitCode, 0);
    EXPECT_TRUE(QFile::exists(dataFolder() + u"rosreestr/template.xml"_s));
    EXPECT_TRUE(QFile::exists(dataFolder() + u"readme.txt"_s));
    // Switched off: nothing more is copied.
    writeFile(program + u"Data/more.txt"_s, "more");
    writeIni("[UserFiles]\nCopyUserFiles=0\nFile0=more.txt\n");
    ASSERT_EQ(run().exitCode, 0);
    EXPECT_FALSE(QFile::exists(dataFolder() + u"more.txt"_s));
}

// The program tree as the build lays it out: the engine's ini names the standard catalog in
// "Data", so a first start copies it, reads its styles and logs nothing.
TEST_F(StartupProbeTest, ShippedDataGivesAFirstStartTheStandardCatalog)
{
    ASSERT_TRUE(linkOrCopy(binDir() + u"mapcore.ini"_s, program + u"mapcore.ini"_s));
    // Without the folder the catalog cannot be read, and that is logged.
    const SRun bare = run();
    // A missing catalog is no reason to refuse the start: the engine logs it and runs with no
    // styles.
    ASSERT_EQ(bare.exitCode, 0) << bare.out.toStdString();
    EXPECT_TRUE(bare.values.at(u"logged"_s).contains(u"CStyleCatalog::ReadFromFile"_s));
    EXPECT_EQ(bare.values.at(u"catalog"_s), u"0,0,0"_s);

    const QString shipped = binDir() + u"Data/StyleCatalog.dat"_s;
    CStyleCatalog expected;
    // A null result means success. The counts must be above zero, or the comparison below could
    // also pass with an empty catalog.
    ASSERT_EQ(expected.ReadFromFile(shipped), nullptr);
    EXPECT_EQ(expected.GetBadElementCount(), 0);
    ASSERT_GT(expected.GetSymbolCount(), 0);
    ASSERT_GT(expected.GetLineCount(), 0);
    ASSERT_GT(expected.GetFillCount(), 0);
    EXPECT_EQ(expected.m_guid, __GetStandardLibraryGuid());
    EXPECT_EQ(expected.m_name, u"Стандартная библиотека"_s);
    ASSERT_TRUE(QDir().mkpath(program + u"Data"_s));
    ASSERT_TRUE(linkOrCopy(shipped, program + u"Data/StyleCatalog.dat"_s));
    // Drops any catalog the bare run left in the data folder, so that the next start has to copy
    // the shipped one.
    QFile::remove(dataFolder() + u"StyleCatalog.dat"_s);

    const SRun r = run();
    ASSERT_EQ(r.exitCode, 0) << r.out.toStdString();
    EXPECT_EQ(r.values.at(u"logged"_s), QString());
    EXPECT_EQ(r.values.at(u"catalog"_s), u"%1,%2,%3"_s.arg(expected.GetSymbolCount())
                                              .arg(expected.GetLineCount())
                                              .arg(expected.GetFillCount()));
    // Equal bytes show that the file was copied as it is and not written anew from the loaded
    // styles.
    QFile copied(dataFolder() + u"StyleCatalog.dat"_s), source(shipped);
    ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    EXPECT_EQ(copied.readAll(), source.readAll());
}
