// The updater: its start without a script, a script without packages, the wait for a live
// process, the all-or-nothing installation into scratch program folders (packages made by
// Python's zipfile), the clean-up at the close and the console form's exit codes.
#include "UpdaterCore.h"
#include "UpdaterDlg.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

// Entries as name=text; a name ending "*" gets mode 0755, "@" makes a link to the text.
void makeZip(const QString& path, const QStringList& entries)
{
    // Each entry is split at its first "=", so the text may hold more of them. ZIP keeps the Unix
    // mode in the upper 16 bits of the external attributes, and create_system 3 marks them as Unix
    // ones. "bin/tool*=#!/bin/sh" becomes the name bin/tool, mode 0100755 and the text #!/bin/sh.
    QString py = u"import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w')\nfor e in sys.argv[2:]:\n"
                 u"  n,t=e.split('=',1)\n  m=0o100644\n  if n.endswith('*'): n=n[:-1]; m=0o100755\n"
                 u"  if n.endswith('@'): n=n[:-1]; m=0o120777\n"
                 u"  i=zipfile.ZipInfo(n); i.external_attr=m<<16; i.create_system=3\n  z.writestr(i,t)\nz.close()\n"_s;
    QStringList args{u"-c"_s, py, path};
    args += entries;
    ASSERT_EQ(QProcess::execute(u"/usr/bin/python3"_s, args), 0);
}

// Creates missing parent folders first, then replaces the old bytes. A failed ASSERT returns from
// this helper only; the calling test goes on with the failure recorded.
void write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

QByteArray read(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every entry under the folder with its kind, mode and bytes.
std::map<QString, QByteArray> snapshot(const QString& folder)
{
    std::map<QString, QByteArray> out;
    // Hidden shows leftovers with a dot name and System lists dangling links, so these count in
    // the comparisons too.
    for (QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                         QDirIterator::Subdirectories);
         it.hasNext();) {
        const QString p = it.next();
        // lstat describes a link itself; stat would report its target, and a link could pass for a
        // plain file.
        struct stat st {};
        ::lstat(QFile::encodeName(p).constData(), &st);
        // The key is the path after the folder's prefix, which must end in a slash to give keys
        // such as bin/tool. The value is the octal mode and the bytes, for example
        // 100755:#!/bin/sh; anything but a plain file has nothing after the colon.
        out[p.mid(folder.size())] = QByteArray::number(st.st_mode, 8) + ':' + (S_ISREG(st.st_mode) ? read(p) : QByteArray());
    }
    return out;
}

class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Both paths keep their trailing slash, since the tests append names directly and
        // snapshot() cuts the prefix by length.
        m_program = m_dir.path() + u"/program/"_s;
        m_download = m_dir.path() + u"/tmp/Velta0000ABCD/"_s;
        QDir().mkpath(m_program);
        QDir().mkpath(m_download);
    }
    // A script naming the packages (file names) for the scratch program folder.
    QString script(const QStringList& packages, const QByteArray& extra = {})
    {
        QByteArray xml = "<?xml version=\"1.0\"?><Root>" + extra;
        for (const QString& p : packages) xml += "<Distribution><DownloadURL>" + p.toUtf8() + "</DownloadURL></Distribution>";
        xml += "<ProgramFolder>" + m_program.toUtf8() + "</ProgramFolder></Root>";
        const QString path = m_download + u"installScript.xml"_s;
        write(path, xml);
        return path;
    }
    QTemporaryDir m_dir;
    QString m_program, m_download;
};

TEST_F(UpdaterTest, WithoutArgumentsOrPackagesNothingIsInstalled)
{
    write(m_download + u"keep.zip"_s, "x");
    {
        // The inner scope destroys the dialog before the files are looked at, so a clean-up at its
        // close would be seen.
        CUpdaterDlg dlg({});
        dlg.OnInitDialog();
        EXPECT_EQ(dlg.GetState(), CUpdaterDlg::STATE_NOTHING);
        EXPECT_EQ(dlg.GetLogText(), u"---=== Утилита обновления ГИС \"Вельта\" ===---\r\n\r\nДанная программа предназначена для "
                                    u"обновления ГИС \"Вельта\" и запускается автоматически. Запуск вручную не предусмотрен."_s);
        EXPECT_EQ(dlg.findChild<QWidget*>(u"1"_s)->property("text").toString(), u"Закрыть"_s);
    }
    EXPECT_TRUE(QFile::exists(m_download + u"keep.zip"_s));

    QFile::remove(m_download + u"keep.zip"_s);
    // A Distribution without DownloadURL and an unknown element must both count as no package; the
    // state is then finished, unlike the start without a script.
    const QString path = script({}, "<Distribution><InstallFlags/></Distribution><Other/>");
    {
        CUpdaterDlg dlg({path});
        dlg.OnInitDialog();
        EXPECT_EQ(dlg.GetState(), CUpdaterDlg::STATE_FINISHED);
        EXPECT_TRUE(dlg.GetLogText().endsWith(u"Не обнаружено пакетов для установки."_s));
        EXPECT_FALSE(QFile::exists(path));
    }
    EXPECT_FALSE(QFileInfo::exists(m_download));
}

TEST_F(UpdaterTest, WaitsForALiveProcessThenInstallsAndCleansUp)
{
    makeZip(m_download + u"a.zip"_s, {u"bin/tool*=#!/bin/sh"_s, u"share/readme.txt=text"_s});
    const QString path = script({u"a.zip"_s});
    QProcess sleeper;
    sleeper.start(u"/bin/sleep"_s, {u"30"_s});
    ASSERT_TRUE(sleeper.waitForStarted());
    {
        CUpdaterDlg dlg({path, QString::number(sleeper.processId())});
        dlg.OnInitDialog();
        EXPECT_EQ(dlg.GetState(), CUpdaterDlg::STATE_WAITING);
        // The tick is called by hand, so the test needs no event loop and decides when the process
        // is looked at again.
        dlg.OnTimer();
        EXPECT_EQ(dlg.GetState(), CUpdaterDlg::STATE_WAITING);
        EXPECT_FALSE(QFile::exists(m_program + u"bin/tool"_s));
        sleeper.kill();
        // A killed child keeps its process id until its parent collects it, so this must come
        // before the next tick.
        ASSERT_TRUE(sleeper.waitForFinished());
        dlg.OnTimer();
        EXPECT_EQ(dlg.GetState(), CUpdaterDlg::STATE_FINISHED);
        EXPECT_TRUE(dlg.Installed());
        EXPECT_TRUE(dlg.GetLogText().contains(u"Ожидание завершено.\r\nНачато обновление ГИС \"Вельта\".\r\nУстановка пакета 1 из 1: a.zip... OK"_s))
            << dlg.GetLogText().toStdString();
    }
    const auto tree = snapshot(m_program);
    EXPECT_EQ(tree.at(u"bin/tool"_s), "100755:#!/bin/sh");
    EXPECT_EQ(tree.at(u"share/readme.txt"_s), "100644:text");
    EXPECT_EQ(tree.size(), 4u);  // the two folders and the two files, no staging
    EXPECT_FALSE(QFileInfo::exists(m_download));
}

TEST_F(UpdaterTest, AllOrNothingInScratchProgramFolders)
{
    struct Row {
        const char* what;
        QStringList second;  // the second package's entries
        bool damage;         // its bytes changed after it was made
        bool folderInPlace;  // the program folder holds a folder where a file goes
        bool installs;
    } rows[] = {
        {"two packages", {u"bin/velta*=new program"_s, u"lib/new.so=lib"_s}, false, false, true},
        {"damaged second", {u"bin/velta*=new program"_s}, true, false, false},
        {"escaping entry", {u"../evil=x"_s}, false, false, false},
        {"absolute entry", {u"/tmp/evil=x"_s}, false, false, false},
        {"link entry", {u"bin/link@=/etc/passwd"_s}, false, false, false},
        {"folder in a file's place", {u"data/conf=x"_s}, false, true, false},
    };
    for (const Row& r : rows) {
        QDir(m_program).removeRecursively();
        write(m_program + u"bin/velta"_s, "old program");
        ::chmod(QFile::encodeName(m_program + u"bin/velta"_s).constData(), 0755);
        write(m_program + u"share/old.txt"_s, "old");
        if (r.folderInPlace) QDir().mkpath(m_program + u"data/conf/inner"_s);
        QDir().mkpath(m_download);
        // The first package is good in every row and replaces old.txt, so a failure in the second
        // shows whether the first one's changes are held back.
        makeZip(m_download + u"first.zip"_s, {u"share/old.txt=replaced"_s, u"share/added.txt=added"_s});
        makeZip(m_download + u"second.zip"_s, r.second);
        if (r.damage) {
            QByteArray bytes = read(m_download + u"second.zip"_s);
            // Python stores the text uncompressed here, so it can be found in the archive.
            // Changing one letter to give "New program" keeps the length and offsets and breaks
            // only the match with the recorded CRC.
            const qsizetype at = bytes.indexOf("new program");
            ASSERT_GT(at, 0);
            bytes[at] = 'N';
            write(m_download + u"second.zip"_s, bytes);
        }
        const auto before = snapshot(m_program);
        SUpdaterScript s;
        ASSERT_TRUE(ReadInstallScript(script({u"first.zip"_s, u"second.zip"_s}), s));
        QStringList lines;
        // The first callback starts a log line and the second adds to the last one, so a package's
        // line and its OK end up in one entry. The second must not come before the first, as
        // last() needs a non-empty list.
        const bool ok = InstallPackages(s, [&](const QString& t) { lines << t; }, [&](const QString& t) { lines.last() += t; });
        EXPECT_EQ(ok, r.installs) << r.what;
        const auto after = snapshot(m_program);
        if (!r.installs) {
            EXPECT_EQ(after, before) << r.what;
            EXPECT_EQ(lines.last(), u"Обновление не установлено, программа осталась без изменений."_s) << r.what;
            EXPECT_TRUE(lines.join(u'\n').contains(u"Ошибка"_s)) << r.what;
            continue;
        }
        EXPECT_EQ(after.at(u"bin/velta"_s), "100755:new program");
        EXPECT_EQ(after.at(u"lib/new.so"_s), "100644:lib");
        EXPECT_EQ(after.at(u"share/old.txt"_s), "100644:replaced");
        EXPECT_EQ(after.at(u"share/added.txt"_s), "100644:added");
        // Three folders (bin, lib, share) and four files (velta, new.so, old.txt, added.txt) make
        // seven.
        EXPECT_EQ(after.size(), 7u) << "no staging or old files left";
        EXPECT_EQ(lines.value(0), u"Установка пакета 1 из 2: first.zip... OK"_s);
        EXPECT_EQ(lines.value(1), u"Установка пакета 2 из 2: second.zip... OK"_s);
    }
}

TEST_F(UpdaterTest, ConsoleFormExitCodes)
{
    const QString updater = QStringLiteral(VELTA_BIN_DIR "/updater");
    makeZip(m_download + u"a.zip"_s, {u"file.txt=one"_s});
    // Exit code 0 stands for an installation and also for a script without packages, 1 for a
    // package that is missing, 2 for a script file that does not exist.
    struct Row {
        QStringList packages;
        bool script;
        int code;
    } rows[] = {{{u"a.zip"_s}, true, 0}, {{u"missing.zip"_s}, true, 1}, {{}, true, 0}, {{}, false, 2}};
    for (const Row& r : rows) {
        // A run may take the download folder with it, so each row makes it again; a.zip is needed
        // by the first row alone.
        QDir().mkpath(m_download);
        const QString path = r.script ? script(r.packages) : m_download + u"none.xml"_s;
        QProcess p;
        // A process id that names no process: no wait.
        p.start(updater, {u"--console"_s, path, QString::number(0x7FFFFFF0)});
        ASSERT_TRUE(p.waitForFinished(20000));
        EXPECT_EQ(p.exitCode(), r.code) << r.packages.join(u',').toStdString() << p.readAllStandardOutput().toStdString();
    }
    EXPECT_EQ(read(m_program + u"file.txt"_s), "one");
}

}  // namespace
