/*
 * Builds engines in Bare start-up mode one after another and checks what they expose: the
 * current-instance pointer, data paths, identity numbers, the modified flag and the Oracle
 * commands. The fixture redirects the data folder through the environment before a test makes its
 * engine, so state on disk starts empty and lasts just for that test. Two engines may not exist at
 * once, so tests that need a second one close the first in a block. Errors pass through the static
 * CGisError, and the tests read them back as the last error, as a log file or as a message to the
 * main window.
 */
#include "core/GisMain.h"
#include "core/OracleBase.h"
#include "foundation/resource/GRString.h"
#include "platform/ui/Window.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Each engine lives in its own data folder (XDG_DATA_HOME points into a temporary folder).
class GisMainTest : public ::testing::Test {
protected:
    QTemporaryDir xdg;
    // A null array means the variable was not set at all, which TearDown must tell apart from a
    // variable set to an empty text.
    QByteArray oldXdg;
    void SetUp() override
    {
        ASSERT_TRUE(xdg.isValid());
        oldXdg = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(xdg.path()));
        CGisError::SetConsoleDescriptor(-1);
    }
    void TearDown() override
    {
        // qputenv with a null array would leave the variable present but empty, so an unset
        // variable has to be removed instead.
        if (oldXdg.isNull()) qunsetenv("XDG_DATA_HOME");
        else qputenv("XDG_DATA_HOME", oldXdg);
        CGisError::SetConsoleDescriptor(STDOUT_FILENO);
    }
    // Ends with a slash, so tests append file and folder names directly.
    QString dataFolder() const { return xdg.path() + u"/Gis Velta Demo/"_s; }
};

}  // namespace

TEST_F(GisMainTest, InstanceFoldersAndCounter)
{
    EXPECT_EQ(CGisMain::GetGisMain(), nullptr);
    {
        CGisMain gis(CGisMain::EStartup::Bare);
        EXPECT_EQ(CGisMain::GetGisMain(), &gis);
        EXPECT_EQ(CGisMain::GetApplicationDataPath(), dataFolder());
        EXPECT_TRUE(QDir(dataFolder()).exists());
        EXPECT_EQ(CGisMain::GetPluginsDataPath(), dataFolder() + u"Plugins/"_s);
        // canonicalPath resolves symbolic links and returns no trailing slash, hence the slash
        // added before comparing.
        EXPECT_EQ(CGisMain::GetMapcorePath(), QDir(QStringLiteral(VELTA_BIN_DIR)).canonicalPath() + u'/');
        EXPECT_EQ(CGisMain::GetOSGeo4WPath(), CGisMain::GetMapcorePath() + u"OSGeo4W/bin/"_s);
        EXPECT_NE(CGisMain::GetMapcoreInstance(), nullptr);
        EXPECT_TRUE(*gis.GetGisVersion() == CVersionInfo(VELTA_VERSION_MAJOR, VELTA_VERSION_MINOR, VELTA_VERSION_BUILD));

        // The call returns the present number and then moves on. The count belongs to the engine
        // object, as the second engine below starts from 1 again.
        EXPECT_EQ(gis.GetInternalUID(), 1);
        EXPECT_EQ(gis.GetInternalUID(), 2);
        EXPECT_EQ(gis.GetInternalUID(), 3);
        EXPECT_FALSE(gis.IsAnyLayerModified());
        // No layer is open here, so the flag is held by the engine itself and does not come from
        // looking through layers.
        gis.OnAnyLayerModify();
        EXPECT_TRUE(gis.IsAnyLayerModified());
        EXPECT_EQ(gis.GetMainWindow(), nullptr);
#if defined(__x86_64__)
        EXPECT_TRUE(CGisMain::CPUHasSSE2());  // every x86-64 processor has it
#endif
    }
    EXPECT_EQ(CGisMain::GetGisMain(), nullptr);
    CGisMain again(CGisMain::EStartup::Bare);
    EXPECT_EQ(again.GetInternalUID(), 1) << "a new engine counts from 1";
}

TEST_F(GisMainTest, ProgramIdAndCreatorName)
{
    // Declared outside the blocks, because the number must outlive the engine that made it to be
    // compared with the next one.
    uint64_t first;
    {
        CGisMain gis(CGisMain::EStartup::Bare);
        first = CGisMain::GetProgId();
        // The upper 32 bits hold the user id and the lower 32 the installation number. User 1000
        // (0x3E8) with number 0xABCD gives 0x000003E80000ABCD.
        EXPECT_EQ(uint32_t(first >> 32), uint32_t(getuid()));
        EXPECT_NE(uint32_t(first), 0u);

        const passwd* pw = getpwuid(geteuid());
        ASSERT_NE(pw, nullptr);
        EXPECT_EQ(QString::fromUtf16(gis.GetCreatorInfo()), QString::fromLocal8Bit(pw->pw_name));
        // The name buffer holds at least 256 UTF-16 units and its last one is the terminator.
        EXPECT_EQ(gis.GetCreatorInfo()[255], u'\0');
    }
    // The installation number is kept in the data folder.
    QFile f(dataFolder() + u"Installation.id"_s);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The file stores the number as hexadecimal text. A failed parse yields 0, and the number was
    // shown above to be nonzero, so an unreadable file cannot pass.
    EXPECT_EQ(f.readAll().trimmed().toUInt(nullptr, 16), uint32_t(first));
    f.close();
    {
        CGisMain gis(CGisMain::EStartup::Bare);
        EXPECT_EQ(CGisMain::GetProgId(), first);
    }
    // A damaged file gets a fresh number, written back.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("garbage");
    // Closing flushes the text to disk before the next engine reads it. Its first letter is no
    // hexadecimal digit, so it parses to no number.
    f.close();
    CGisMain gis(CGisMain::EStartup::Bare);
    const uint32_t fresh = CGisMain::GetInstallationNumber();
    EXPECT_NE(fresh, 0u);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll().trimmed().toUInt(nullptr, 16), fresh);
}

TEST_F(GisMainTest, SecondEngineEndsTheProcess)
{
    // The fast style forks at the statement, so the child process inherits the live engine and the
    // second constructor finds it.
    GTEST_FLAG_SET(death_test_style, "fast");
    const QString logDir = xdg.path() + u"/log/"_s;
    QDir().mkpath(logDir);
    CGisMain gis(CGisMain::EStartup::Bare);
    // The block runs in the child alone. The log is opened there too, so the parent later finds
    // exactly one log file and its own engine is untouched.
    EXPECT_EXIT(
        {
            CGisError::Init(logDir);
            CGisMain second(CGisMain::EStartup::Bare);
        },
        ::testing::ExitedWithCode(1), "");
    // The child's log survives it (it never reached Release).
    const QStringList logs = QDir(logDir).entryList({u"Velta*.log"_s}, QDir::Files);
    ASSERT_EQ(logs.size(), 1);
    QFile f(logDir + logs[0]);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray b = f.readAll();
    // The log is UTF-16, so the byte count is halved to get the number of code units.
    const QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(b.constData()), b.size() / 2);
    EXPECT_TRUE(text.endsWith(u"  Error 2 (Internal error), CGisMain::CGisMain, there is already an instance of CGisMain!\r\n"_s))
        << text.toStdString();
}

TEST_F(GisMainTest, OracleCommandsSayThisBuildHasNoOracle)
{
    CGisMain gis(CGisMain::EStartup::Bare);
    // Leaves a known last error with code 8, so the test can tell whether OracleInit makes a
    // report of its own or hands back this one.
    CGisError::ErrorNoLog(8, u"earlier");
    QStringList shown;
    int icons = 0;
    // Close each message box as it opens, remembering its text.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown << box->text();
            icons += box->icon() == QMessageBox::Critical;
            EXPECT_TRUE(box->windowTitle().isEmpty());
            box->done(QMessageBox::Ok);
        }
    });
    // Must run before the first command: a message box blocks the caller in its own event loop,
    // where this timer still fires and closes it.
    closer.start(10);

    // A non-null marker that is not dereferenced here; it proves that the call itself writes null
    // into the pointer.
    COracleBase* base = reinterpret_cast<COracleBase*>(1);
    CGisError* e = gis.OracleInit(&base);
    EXPECT_EQ(base, nullptr);
    EXPECT_EQ(e, CGisError::GetGisError()) << "a failure without a new report";
    EXPECT_EQ(e->m_code, 8);
    gis.OracleSettings();
    gis.OracleOpenLayer();
    gis.OracleUploadLayer();
    EXPECT_EQ(gis.OracleGetBase(), nullptr);
    // One box each from OracleInit, OracleSettings, OracleOpenLayer and OracleUploadLayer;
    // OracleGetBase returns null without showing one.
    ASSERT_EQ(shown.size(), 4);
    for (const QString& s : shown) EXPECT_EQ(s, u"Данная сборка ГИС не поддерживает работу с БД Oracle."_s);
    EXPECT_EQ(icons, 4);

    gis.OracleReleaseQueue();
    gis.OracleReleaseQueue();
    // Taking the requests returns their number and resets it, so two queued requests read as 2 and
    // then 0.
    EXPECT_EQ(gis.TakeOracleReleaseRequests(), 2);
    EXPECT_EQ(gis.TakeOracleReleaseRequests(), 0);
}

TEST_F(GisMainTest, ErrorsAreAnnouncedToTheMainWindow)
{
    struct MainWindow : plat::CWnd {
        struct Msg {
            UINT message;
            CGisError* error;
            QString line;
        };
        std::vector<Msg> got;
        explicit MainWindow(QWidget* w) : CWnd(w) {}
        LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
        {
            if (message == CGisError::kMainWindowMessage)
                got.push_back({message, reinterpret_cast<CGisError*>(wParam), *reinterpret_cast<const QString*>(lParam)});
            return 0;
        }
    };
    QWidget widget;
    // Declared before the engine, so it is destroyed after it and the engine does not outlive its
    // main window.
    MainWindow wnd(&widget);
    CGisMain gis(CGisMain::EStartup::Bare);
    CGisError::Error(2, u"before the main window");
    EXPECT_TRUE(wnd.got.empty()) << "no main window yet: nothing is sent";
    gis.SetMainWindow(&widget);
    CGisError* e = CGisError::Error(101, u"CX::Y, %ls", u"файл"_s);
    CGisError::Info(u"plain");
    // One message for two reports: the error is sent, the plain information is not.
    ASSERT_EQ(wnd.got.size(), 1u);
    EXPECT_EQ(wnd.got[0].message, 1128u);
    EXPECT_EQ(wnd.got[0].error, e);
    EXPECT_TRUE(wnd.got[0].line.endsWith(u"  Error 101 (Cannot open file), CX::Y, файл\r\n"_s));
    gis.SetMainWindow(nullptr);
    CGisError::Error(2, u"after");
    EXPECT_EQ(wnd.got.size(), 1u);
}
