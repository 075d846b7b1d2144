// The update check against a stand-in site on 127.0.0.1: the version walk and its list, the
// errors, the schedule, the background find, the downloads with their checks and "Прервать",
// and the hand-over to the updater.
#include "AppTestSupport.h"
#include "app/UpdateDialog.h"
#include "common/UiDriver.h"
#include "core/settings/GisSettings.h"
#include "foundation/xml/XmlNode.h"

#include <QComboBox>
#include <QCryptographicHash>
#include <QDateTime>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

using namespace apptest;
using namespace Qt::StringLiterals;

namespace {

// Ends the log both for a malformed information file and for a package whose file name or digest
// is refused.
const QString kBad = u"! Неверная структура файла downloadinfo.xml на сервере!"_s;

// The digest as lower-case hex, the form that the SHA256 element carries.
QString sha(const QByteArray& b) { return QString::fromLatin1(QCryptographicHash::hash(b, QCryptographicHash::Sha256).toHex()); }

class UpdateDialogTest : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        startEngine();
        // Downloads go into the scratch home, so tempEntries can tell whether the dialog left
        // something behind.
        m_gis->GetSettings()->TemporaryPath = m_home.path() + u"/tmp/"_s;
        InitMainFrameSettings(&m_options);
        m_site = m_home.path() + u"/site/"_s;
        // The folder carries the name of the default branch, which the dialog puts into the
        // address as /demo/downloadinfo.xml.
        QDir().mkpath(m_site + u"demo"_s);
        m_server.setProgram(u"/usr/bin/python3"_s);
        m_server.setArguments({QStringLiteral(VELTA_TEST_DATA "/update/standin_server.py"), m_site, u"120"_s});
        m_server.start();
        // The server prints its port as its first line. Waiting for that line gives the test the
        // port and also proves that the server is up before the first request.
        ASSERT_TRUE(m_server.waitForReadyRead(10000));
        const int port = m_server.readLine().trimmed().toInt();
        // toInt gives 0 for a line that is not a number, so a server that printed something else
        // stops the test here.
        ASSERT_GT(port, 0);
        m_options.updateSite = u"http://127.0.0.1:%1/"_s.arg(port);
        // The tick counter is static and outlives a dialog. A scheduled check starts on the fifth
        // tick from 0, so 100 keeps it out of the tests that start their checks themselves.
        CUpdateDialog::sm_idleTicks = 100;
    }
    void TearDown() override
    {
        // The dialog goes first: it holds plain pointers to the engine, which the base class takes
        // down, and may still have a request open to the server.
        m_dialog.reset();
        m_server.kill();
        m_server.waitForFinished(3000);
        AppTest::TearDown();
    }
    // Replaces the dialog of an earlier call, so pointers returned before are dead afterwards. The
    // version is pinned to 1.2 with the given build, and Tools.so is the one extra module, so a
    // version on the site counts as complete when its packages carry both Main and Tools.so.
    CUpdateDialog* dialog(uint32_t build = 300)
    {
        m_dialog = std::make_unique<CUpdateDialog>(nullptr, m_gis.get(), &m_options);
        m_dialog->m_runningVersion = CVersionInfo(1, 2, build);
        m_dialog->m_runningVersionSet = true;
        m_dialog->m_extraModules = {{u"Tools.so"_s, u"Инструменты"_s, true}};
        return m_dialog.get();
    }
    void site(const QString& name, const QByteArray& bytes) { writeFile(m_site + u"demo/"_s + name, bytes); }
    // Frame ticks until the state leaves from (at most 10 s).
    void tickWhile(int from)
    {
        QElapsedTimer t;
        t.start();
        // A timeout returns without a failure, so callers check the state afterwards. If the state
        // is not the given one to begin with, nothing is ticked.
        while (m_dialog->GetState() == from && t.elapsed() < 10000) {
            m_dialog->OnIdleCheck();
            // Network replies arrive through the event loop, so without this the state would never
            // move on.
            uitest::Spin(20);
        }
    }
    // Runs a check to its end: STATE_LISTED when there is something to offer, STATE_IDLE after an
    // error or when nothing is newer.
    void check()
    {
        m_dialog->StartCheck();
        tickWhile(CUpdateDialog::STATE_CHECKING);
    }
    // One line per request, in order. A missing log gives an empty list, so a test can delete the
    // file to start counting afresh.
    QStringList requests() const
    {
        QFile f(m_site + u"requests.log"_s);
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }
    QStringList tempEntries() const { return QDir(m_home.path() + u"/tmp"_s).entryList(QDir::AllEntries | QDir::NoDotAndDotDot); }
    static QByteArray versionXml(uint32_t build, const QByteArray& distributions)
    {
        return "<Version major=\"1\" minor=\"2\" build=\"" + QByteArray::number(build) + "\"><Distributions>" +
               distributions + "</Distributions></Version>";
    }
    // Builds one package element. The modules and extra are inserted as raw XML, which lets a test
    // add digests, sizes or install flags, or leave them out.
    static QByteArray package(const char* name, const char* file, const char* modules, const QByteArray& extra = {})
    {
        return QByteArray("<Distribution name=\"") + name + "\"><DownloadURL>" + file + "</DownloadURL><WhatIsNew>new " +
               name + "</WhatIsNew><Modules>" + modules + "</Modules>" + extra + "</Distribution>";
    }
    void info(const QByteArray& versions) { site(u"downloadinfo.xml"_s, "<?xml version=\"1.0\"?><Info><Versions>" + versions + "</Versions></Info>"); }

    // The dialog gets the address of this structure and writes the time of the last check back
    // into it. It is declared before m_dialog and so outlives it.
    SMainFrameOptions m_options;
    QString m_site;
    QProcess m_server;
    std::unique_ptr<CUpdateDialog> m_dialog;
    QStringList m_messages;
};

TEST_F(UpdateDialogTest, VersionsListedWithTheDefaultThroughTheDialog)
{
    // Build 500 has no Tools.so and is listed as partial. Build 400 has both modules, spread over
    // two packages and in another letter case, so it is complete and becomes the default. The walk
    // ends there: 350 is newer than the running 300 and complete, yet it is not listed.
    info(versionXml(500, package("Main", "main500.zip", "<Item>Main</Item>")) +
         versionXml(400, package("Main", "main400.zip", "<Item>main</Item>") + package("Tools", "tools.zip", "<Item>TOOLS.so</Item>")) +
         versionXml(350, package("Main", "main350.zip", "<Item>Main</Item><Item>Tools.so</Item>")));
    CUpdateDialog* d = dialog();
    QStringList items;
    int selected = -1;
    QString button1;
    QTimer frameTimer;
    // DoModal blocks the test, so a timer plays the frame and keeps the ticks coming from inside
    // the dialog's event loop.
    QObject::connect(&frameTimer, &QTimer::timeout, [d] { d->OnIdleCheck(); });
    frameTimer.start(20);
    // Has to be set up before DoModal, which returns only after this handler has pressed button 2.
    // The controls are read here, while the dialog is on the screen, and compared later.
    uitest::OnModal([&](QWidget* w) {
        uitest::Ctl<QPushButton>(w, 1)->click();
        QElapsedTimer t;
        t.start();
        while (d->GetState() != CUpdateDialog::STATE_LISTED && t.elapsed() < 10000) uitest::Spin(20);
        auto* list = uitest::Ctl<QComboBox>(w, 1010);
        for (int i = 0; i < list->count(); ++i) items << list->itemText(i);
        selected = list->currentIndex();
        button1 = uitest::Ctl<QPushButton>(w, 1)->text();
        EXPECT_TRUE(list->isVisible());
        EXPECT_TRUE(uitest::Ctl<QPlainTextEdit>(w, 1021)->toPlainText().contains(u"* Main: new Main"_s));
        uitest::Ctl<QPushButton>(w, 2)->click();
    });
    d->DoModal();
    frameTimer.stop();
    EXPECT_EQ(items, (QStringList{u"Версия 1.2 сборка 500 (не все плагины)"_s, u"Версия 1.2 сборка 400"_s}));
    // The complete version is preselected, not the newest one.
    EXPECT_EQ(selected, 1);
    EXPECT_EQ(button1, u"Скачать"_s);
    EXPECT_EQ(d->GetState(), CUpdateDialog::STATE_IDLE);
    EXPECT_NE(m_options.lastUpdateCheck, 0u);
    // A single request shows that listing the versions fetches no package.
    EXPECT_EQ(requests(), QStringList{u"/demo/downloadinfo.xml"_s});
}

// The site offers just the running build, 300. Without showCurrentVersion the check ends idle;
// with it the version is listed for reinstalling, but there is no default, hence -1.
TEST_F(UpdateDialogTest, TheRunningVersionWithAndWithoutShowCurrent)
{
    info(versionXml(300, package("Main", "main.zip", "<Item>Main</Item><Item>Tools.so</Item>")));
    for (bool show : {false, true}) {
        m_options.showCurrentVersion = show;
        CUpdateDialog* d = dialog();
        check();
        if (!show) {
            EXPECT_EQ(d->GetState(), CUpdateDialog::STATE_IDLE);
            EXPECT_TRUE(d->GetLogText().endsWith(u"> Нет доступной более новой версии."_s));
            continue;
        }
        ASSERT_EQ(d->GetState(), CUpdateDialog::STATE_LISTED);
        EXPECT_TRUE(d->GetLogText().contains(u"> Обнаружена версия 1.2 сборка 300 (ваша текущая версия)"_s));
        EXPECT_EQ(d->GetDefaultVersion(), -1);
        ASSERT_EQ(d->GetListedVersions().size(), 1u);
        const int v = d->GetListedVersions()[0];
        EXPECT_EQ(d->VersionItemText(v), u"Версия 1.2 сборка 300 (текущая версия, переустановить)"_s);
        int asked = 0;
        // Reinstalling the running version needs a confirmation too. Answering false makes
        // DownloadVersion return false and leaves the list as it was.
        d->m_confirmPartial = [&] { ++asked; return false; };
        EXPECT_FALSE(d->DownloadVersion(v, d->VersionItemText(v)));
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(d->GetState(), CUpdateDialog::STATE_LISTED);
    }
}

TEST_F(UpdateDialogTest, MalformedInfoMissingBranchAndRefusedBranches)
{
    // Well-formed XML, but without the Versions element that the walk needs.
    site(u"downloadinfo.xml"_s, "<Info><Other/></Info>");
    CUpdateDialog* d = dialog();
    check();
    EXPECT_EQ(d->GetState(), CUpdateDialog::STATE_IDLE);
    EXPECT_TRUE(d->GetLogText().endsWith(kBad));

    m_options.useDefaultBranch = false;
    // This branch has no folder on the site, so the server answers 404. The space must reach it
    // encoded, as the request log confirms.
    m_options.updateBranch = u"beta test"_s;
    d = dialog();
    check();
    EXPECT_EQ(d->GetState(), CUpdateDialog::STATE_IDLE);
    EXPECT_TRUE(d->GetLogText().contains(u"404"_s)) << d->GetLogText().toStdString();
    EXPECT_TRUE(d->GetLogText().endsWith(u"! Вы выбрали в настройках получение обновлений с ветки \"beta test\", убедитесь, что название написано верно."_s));
    // value(1) gives an empty string when there was no second request, so the check fails plainly
    // and does not index past the end. Request 0 was for the malformed file.
    EXPECT_EQ(requests().value(1), u"/beta%20test/downloadinfo.xml"_s);

    // A name with a slash or two dots could lead out of the site's folder. It is refused inside
    // StartCheck: the state is idle without a single tick, and the request count below stays at 2.
    for (const QString& branch : {u"a/b"_s, u".."_s, u"x..y"_s}) {
        m_options.updateBranch = branch;
        d = dialog();
        d->StartCheck();
        EXPECT_EQ(d->GetState(), CUpdateDialog::STATE_IDLE);
        EXPECT_TRUE(d->GetLogText().contains(u"с ветки \""_s + branch)) << branch.toStdString();
    }
    EXPECT_EQ(requests().size(), 2);

    // No site: nothing starts.
    m_options.updateSite.clear();
    // The default branch is switched back on, so the empty site is the one cause left for the
    // refusal.
    m_options.useDefaultBranch = true;
    d = dialog();
    d->StartCheck();
    EXPECT_EQ(d->GetState(), CUpdateDialog::STATE_IDLE);
    EXPECT_TRUE(d->GetLogText().contains(u"UpdateSite"_s));
    EXPECT_EQ(requests().size(), 2);
}

TEST_F(UpdateDialogTest, ScheduleStartsOnTheFifthTickAfterTheIntervalLessAnHour)
{
    info(versionXml(400, package("Main", "main.zip", "<Item>Main</Item><Item>Tools.so</Item>")));
    // Turns milliseconds since 1970 into 100-nanosecond units since 1601, the scale of
    // lastUpdateCheck. A minute is then 600000000 units.
    const uint64_t now = uint64_t(QDateTime::currentMSecsSinceEpoch()) * 10000 + 116444736000000000ull;
    const uint64_t minute = 600000000ull;
    // The interval of one day less an hour is 23 hours. A check 23.5 hours ago is due, one 22.5
    // hours ago is not, and one 48 hours ago is long due but switched off.
    struct Row {
        uint64_t ago;
        bool enabled;
        bool starts;
    } rows[] = {{23 * 60 * minute + 30 * minute, true, true}, {22 * 60 * minute + 30 * minute, true, false},
                {48 * 60 * minute, false, false}};
    for (const Row& r : rows) {
        m_options.checkIntervalDays = 1;
        m_options.checkForUpdates = r.enabled;
        m_options.lastUpdateCheck = now - r.ago;
        CUpdateDialog* d = dialog();
        // Reset for every row, since the static counter would otherwise carry on from the previous
        // dialog.
        CUpdateDialog::sm_idleTicks = 0;
        for (int i = 0; i < 4; ++i) d->OnIdleCheck();
        EXPECT_EQ(d->GetState(), CUpdateDialog::STATE_IDLE);
        // The fifth tick. In the first row it starts a check that is still running when the next
        // row replaces the dialog, so a dialog can be destroyed in that state.
        d->OnIdleCheck();
        EXPECT_EQ(d->GetState() == CUpdateDialog::STATE_CHECKING, r.starts) << r.ago;
        if (r.starts) EXPECT_TRUE(d->GetLogText().startsWith(u"Начата автоматическая проверка обновлений по расписанию."_s));
    }
}

TEST_F(UpdateDialogTest, BackgroundFindWaitsForModifiedLayers)
{
    info(versionXml(400, package("Main", "main.zip", "<Item>Main</Item><Item>Tools.so</Item>")));
    CUpdateDialog* d = dialog();
    check();
    ASSERT_EQ(d->GetState(), CUpdateDialog::STATE_LISTED);
    // Marks the project as modified. The version has been found, but the dialog must not interrupt
    // unsaved work.
    m_gis->OnAnyLayerModify();
    int shown = 0;
    QString title;
    for (int i = 0; i < 3; ++i) d->OnIdleCheck();
    m_gis->ResetModificationFlag();
    uitest::OnModal([&](QWidget* w) {
        ++shown;
        title = w->windowTitle();
        uitest::Ctl<QPushButton>(w, 2)->click();
    });
    EXPECT_EQ(shown, 0);
    // With the mark gone, one tick opens the dialog. The call returns after the handler has closed
    // it, so the result can be checked at once.
    d->OnIdleCheck();
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(title, u"Обнаружена новая версия"_s);
    EXPECT_EQ(d->GetState(), CUpdateDialog::STATE_IDLE);
}

TEST_F(UpdateDialogTest, PackagesCheckedAbortedAndHandedOver)
{
    const QByteArray a = "first package bytes", b = "second package", c = "third";
    site(u"a.zip"_s, a);
    site(u"b.zip"_s, b);
    site(u"c.zip"_s, c);
    // The optional checks of a package: its digest and its size in bytes. Without them a download
    // is accepted as it comes.
    const auto checks = [](const QString& digest, qint64 size) {
        return ("<SHA256>" + digest + "</SHA256><Size>" + QString::number(size) + "</Size>").toUtf8();
    };
    // The served a.zip is the same in all rows; what changes is the description. "short" promises
    // one byte more than the file has, "longer" just its first 3 bytes, "tampered" the right size
    // with another digest. These fail after the download. "escaping" names a path outside the
    // package folder and "bad digest" is not hex, so both are refused before anything is fetched
    // and the list stays.
    struct Row {
        const char* what;
        QByteArray packages;
        int state;        // after the run
        QString logEnd;   // the log's last line
        bool fetched;     // any package asked for
    } rows[] = {
        {"no checks", package("A", "a.zip", "<Item>Main</Item><Item>Tools.so</Item>") + package("C", "c.zip", "<Item>X</Item>"),
         CUpdateDialog::STATE_READY, {}, true},
        {"short", package("A", "a.zip", "<Item>Main</Item><Item>Tools.so</Item>", checks(sha(a + "x"), a.size() + 1)),
         CUpdateDialog::STATE_IDLE, u"! Загруженный файл a.zip поврежден или загружен не полностью."_s, true},
        {"longer", package("A", "a.zip", "<Item>Main</Item><Item>Tools.so</Item>", checks(sha(a.left(3)), 3)),
         CUpdateDialog::STATE_IDLE, u"! Загруженный файл a.zip поврежден или загружен не полностью."_s, true},
        {"tampered", package("A", "a.zip", "<Item>Main</Item><Item>Tools.so</Item>", checks(sha("other bytes here..."), a.size())),
         CUpdateDialog::STATE_IDLE, u"! Загруженный файл a.zip поврежден или загружен не полностью."_s, true},
        {"escaping", package("A", "../x", "<Item>Main</Item><Item>Tools.so</Item>"), CUpdateDialog::STATE_LISTED, kBad, false},
        {"bad digest", package("A", "a.zip", "<Item>Main</Item><Item>Tools.so</Item>", "<SHA256>zz</SHA256>"),
         CUpdateDialog::STATE_LISTED, kBad, false},
        {"checked", package("A", "a.zip", "<Item>Main</Item><Item>Tools.so</Item>", checks(sha(a), a.size())),
         CUpdateDialog::STATE_READY, {}, true},
    };
    for (const Row& r : rows) {
        // The log starts empty for every row, so the first request is downloadinfo.xml and any
        // further one is a package.
        QFile::remove(m_site + u"requests.log"_s);
        info(versionXml(400, r.packages));
        CUpdateDialog* d = dialog();
        check();
        ASSERT_EQ(d->GetState(), CUpdateDialog::STATE_LISTED) << r.what;
        const int v = d->GetDefaultVersion();
        d->DownloadVersion(v, d->VersionItemText(v));
        // Returns at once for the refused rows, whose state never became STATE_DOWNLOADING.
        tickWhile(CUpdateDialog::STATE_DOWNLOADING);
        EXPECT_EQ(d->GetState(), r.state) << r.what;
        if (!r.logEnd.isEmpty()) EXPECT_TRUE(d->GetLogText().endsWith(r.logEnd)) << r.what << d->GetLogText().toStdString();
        EXPECT_EQ(requests().size() > 1, r.fetched) << r.what;
        if (r.state == CUpdateDialog::STATE_READY) {
            EXPECT_TRUE(QFile::exists(d->GetDownloadFolder() + u"a.zip"_s));
            // A finished download keeps its packages on disk while the state is ready. Going back
            // to idle drops them, which the check for an empty temporary folder below then
            // confirms in every row.
            d->SetState(CUpdateDialog::STATE_IDLE);
        }
        EXPECT_TRUE(tempEntries().isEmpty()) << r.what << tempEntries().join(u',').toStdString();
    }

    // "Прервать" in the second of three packages: the first and the folder go, the list stays.
    info(versionXml(400, package("A", "a.zip", "<Item>Main</Item><Item>Tools.so</Item>") + package("S", "slow.zip", "<Item>Y</Item>") +
                             package("C", "c.zip", "<Item>Z</Item>")));
    {
        // The use attribute picks the packages directly, in any letter case: all three are
        // downloaded although the modules are listed in the third one alone.
        const QByteArray text = "<?xml version=\"1.0\"?><Info><Versions>" +
                                versionXml(400, "<Distribution use=\"true\" name=\"A\"><DownloadURL>a.zip</DownloadURL></Distribution>"
                                                "<Distribution use=\"TRUE\" name=\"S\"><DownloadURL>slow.zip</DownloadURL></Distribution>"
                                                "<Distribution use=\"true\" name=\"C\"><DownloadURL>c.zip</DownloadURL><Modules><Item>Main</Item><Item>Tools.so</Item></Modules></Distribution>") +
                                "</Versions></Info>";
        site(u"downloadinfo.xml"_s, text);
    }
    CUpdateDialog* d = dialog();
    check();
    ASSERT_EQ(d->GetState(), CUpdateDialog::STATE_LISTED);
    d->DownloadVersion(d->GetDefaultVersion(), u"x"_s);
    QElapsedTimer t;
    t.start();
    // tickWhile cannot be used here, because the state stays STATE_DOWNLOADING from one file to
    // the next; the log line is what shows that the second has begun.
    while (!d->GetLogText().contains(u"Загрузка файла 2 из 3, slow.zip:"_s) && t.elapsed() < 10000) {
        d->OnIdleCheck();
        uitest::Spin(20);
    }
    // Read before the cancel, which removes the folder. At this moment it already holds the
    // finished first package.
    const QString folder = d->GetDownloadFolder();
    ASSERT_TRUE(QFile::exists(folder + u"a.zip"_s));
    uitest::Spin(200);
    // During a download, cancelling stops the transfer and goes back to the list; it does not end
    // the dialog's work as it does in the listed state.
    d->OnCancel();
    EXPECT_EQ(d->GetState(), CUpdateDialog::STATE_LISTED);
    EXPECT_TRUE(d->GetLogText().endsWith(u"Прервано пользователем"_s));
    EXPECT_FALSE(d->GetListedVersions().empty());
    // Lets late network events run first, so that a transfer still writing would show up as a
    // leftover file.
    uitest::Spin(300);
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(tempEntries().isEmpty()) << tempEntries().join(u',').toStdString();
}

TEST_F(UpdateDialogTest, HandOverThroughAReplacedStarterAndItsFailure)
{
    const QByteArray a = "package";
    site(u"a.zip"_s, a);
    info(versionXml(400, package("A", "a.zip", "<Item>Main</Item><Item>Tools.so</Item>",
                                 "<InstallFlags><SilentInstall>true</SilentInstall></InstallFlags><SHA256>" + sha(a).toUtf8() + "</SHA256>")));
    const QString starter = m_home.path() + u"/starter.py"_s;
    const QString out = m_home.path() + u"/handed.txt"_s;
    writeFile(starter, ("#!/usr/bin/python3\nimport sys, xml.etree.ElementTree as E\nr = E.parse(sys.argv[1]).getroot()\n"
                        "d = r.find('Distribution')\nopen('" + out + "', 'w').write('|'.join([r.findtext('ProgramFolder'), "
                        "d.findtext('DownloadURL'), d.findtext('InstallFlags/SilentInstall'), d.findtext('SHA256'), sys.argv[2]]))\n").toUtf8());
    // The script is started directly through its first line, so it needs the owner's execute
    // permission.
    QFile::setPermissions(starter, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Without the hook the report of a failed start would open a real message box and block the
    // test.
    plat::SetMessageBoxHook([this](QWidget*, const QString& text, const QString&, UINT) {
        m_messages << text;
        return plat::IDOK;
    });
    for (bool works : {false, true}) {
        CUpdateDialog* d = dialog();
        // The first round points to a program that does not exist, so the start itself fails.
        d->m_updaterPath = works ? starter : m_home.path() + u"/none/updater"_s;
        d->m_programFolder = u"/opt/velta/"_s;
        check();
        d->DownloadVersion(d->GetDefaultVersion(), u"x"_s);
        tickWhile(CUpdateDialog::STATE_DOWNLOADING);
        ASSERT_EQ(d->GetState(), CUpdateDialog::STATE_READY);
        const QString folder = d->GetDownloadFolder();
        EXPECT_EQ(d->Install(), works);
        EXPECT_EQ(d->GetState(), CUpdateDialog::STATE_READY);
        if (!works) {
            EXPECT_EQ(m_messages.size(), 1);
            EXPECT_TRUE(d->GetLogText().contains(u"! Невозможно запустить программу обновления"_s));
            // After a failed start the packages still belong to the dialog, so going idle deletes
            // the folder.
            d->SetState(CUpdateDialog::STATE_IDLE);
            EXPECT_FALSE(QFileInfo::exists(folder));
            continue;
        }
        QElapsedTimer t;
        t.start();
        while (!QFile::exists(out) && t.elapsed() < 10000) uitest::Spin(20);
        // The file exists from the moment the script opens it. The short wait lets its contents be
        // written before they are read.
        uitest::Spin(100);
        QFile f(out);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // The second argument is the process id of the running program, here the test itself.
        EXPECT_EQ(QString::fromUtf8(f.readAll()),
                  u"/opt/velta/|a.zip|true|"_s + sha(a) + u'|' + QString::number(QCoreApplication::applicationPid()));
        // The packages are the updater's now.
        d->SetState(CUpdateDialog::STATE_IDLE);
        // The same step to idle as in the failed round, with the opposite result: after a
        // successful start the updater still needs these files, so the dialog must leave them
        // alone.
        EXPECT_TRUE(QFile::exists(folder + u"a.zip"_s));
        EXPECT_TRUE(QFile::exists(folder + u"installScript.xml"_s));
    }
}

TEST_F(UpdateDialogTest, ConsoleToolChecksAndDownloads)
{
    const QByteArray a = "package a";
    site(u"a.zip"_s, a);
    info(versionXml(500, package("A", "a.zip", "<Item>Main</Item>")) +
         versionXml(400, package("A", "a.zip", "<Item>Main</Item><Item>Tools.so</Item>", "<SHA256>" + sha(a).toUtf8() + "</SHA256>")));
    const auto run = [&](QStringList args, QString* out) {
        QProcess p;
        // The tool gets the running version and the plug-in as arguments, set to match the
        // fixture's dialog. The plug-in is given as name=path, and its file name, Tools.so, is
        // what the packages' modules are compared with.
        args = QStringList{u"--site"_s, m_options.updateSite, u"--version"_s, u"1.2.300"_s, u"--plugin"_s,
                           u"Инструменты=/opt/x/Tools.so"_s} + args;
        p.start(QStringLiteral(VELTA_BIN_DIR "/velta-update"), args);
        EXPECT_TRUE(p.waitForFinished(30000));
        *out = QString::fromUtf8(p.readAllStandardOutput());
        return p.exitCode();
    };
    QString out;
    EXPECT_EQ(run({u"--check"_s}, &out), 0);
    // The same choice as in the dialog: 500 lacks the plug-in and is partial, 400 is complete and
    // the default.
    EXPECT_TRUE(out.endsWith(u"version 1.2.500 partial\nversion 1.2.400 default\n"_s)) << out.toStdString();
    EXPECT_TRUE(out.contains(u"нет плагина Инструменты (Tools.so, не используется)"_s)) << out.toStdString();

    EXPECT_EQ(run({u"--download"_s, u"--program-folder"_s, u"/opt/velta"_s}, &out), 0);
    // The tool's last line is "ready " and the path of the install script. The prefix has six
    // characters, which mid(6) cuts off.
    const QString last = out.trimmed().section(u'\n', -1);
    ASSERT_TRUE(last.startsWith(u"ready "_s)) << out.toStdString();
    const QString script = last.mid(6);
    std::unique_ptr<_tagXMLNode> root(_tagXMLNode::LoadFromFile(script));
    ASSERT_TRUE(root);
    // The folder was given without a closing slash; the tool adds it.
    EXPECT_EQ(root->GetChildText(u"ProgramFolder"), u"/opt/velta/"_s);
    ASSERT_TRUE(root->GetChild(u"Distribution"));
    EXPECT_EQ(root->GetChild(u"Distribution")->GetChildText(u"SHA256"), sha(a));
    // size() is 0 for a missing file, so this also proves that the package lies next to the
    // script.
    EXPECT_EQ(QFile(QFileInfo(script).absolutePath() + u"/a.zip"_s).size(), a.size());
    // The tool leaves its download for the caller and has already ended, so the test removes the
    // folder itself.
    QDir(QFileInfo(script).absolutePath()).removeRecursively();

    // A refused branch: a logged error, nothing fetched.
    QFile::remove(m_site + u"requests.log"_s);
    // The branch is refused by the same rule as in the dialog. Scripts can tell this from a
    // successful check by the exit code 1.
    EXPECT_EQ(run({u"--branch"_s, u"../x"_s, u"--check"_s}, &out), 1);
    // The log was deleted just before the run, so an empty list means that not even
    // downloadinfo.xml was asked for.
    EXPECT_TRUE(requests().isEmpty());
}

}  // namespace
