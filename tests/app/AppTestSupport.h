// A scratch home for the main frame: a bare engine with its settings in a fresh data folder,
// the frame created and started as the program does, and a restart keeping the data folder.
#pragma once
#include "app/MainFrame.h"
#include "app/GisStatusBar.h"
#include "app/SizingControlBar.h"
#include "core/GisMain.h"
#include "core/settings/GisSettings.h"
#include "core/settings/UISettings.h"
#include "foundation/dialogs/ErrorPanelDialog.h"
#include "platform/ui/MessageBox.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace apptest {

inline QString pluginPath(const char* name)
{
    return QStringLiteral(VELTA_BUILD_DIR "/tests/plugins/") + QString::fromUtf8(name) + QStringLiteral(".so");
}

inline void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

class AppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        QDir().mkpath(m_home.path() + QStringLiteral("/data"));
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_home.path() + QStringLiteral("/data")));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.path() + QStringLiteral("/config")));
        CGisError::SetConsoleDescriptor(-1);
        CMainFrame::Hooks() = CMainFrame::SHooks();
        CMainFrame::Hooks().postQuit = [this] { ++m_quitPosts; };
    }
    void TearDown() override
    {
        stop();
        plat::SetMessageBoxHook({});
        CMainFrame::Hooks() = CMainFrame::SHooks();
    }

    // The engine (once per start) with its settings, before the frame.
    void startEngine()
    {
        m_gis = std::make_unique<CGisMain>(CGisMain::EStartup::Bare);
        m_gis->CreateSettings();
        m_gis->LoadResourceModule();
    }
    // Frame creation and the start-up step with the arguments after the program path.
    CMainFrame* startFrame(QStringList args = {})
    {
        m_frame = std::make_unique<CMainFrame>(m_gis.get());
        EXPECT_EQ(m_frame->OnCreate(), 0);
        args.prepend(QStringLiteral("velta"));
        m_frame->OnStartup(args);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(m_frame.get()));
        QApplication::processEvents();
        return m_frame.get();
    }
    CMainFrame* start(QStringList args = {})
    {
        startEngine();
        return startFrame(std::move(args));
    }
    void stop()
    {
        m_frame.reset();
        m_gis.reset();
    }
    // The close the program runs, then a new process: engine and frame again.
    CMainFrame* restart()
    {
        EXPECT_TRUE(m_frame->OnClose());
        stop();
        return start();
    }
    QString dataFile(const QString& name) const { return CGisMain::GetApplicationDataPath() + name; }

    QTemporaryDir m_home;
    std::unique_ptr<CGisMain> m_gis;
    std::unique_ptr<CMainFrame> m_frame;
    int m_quitPosts = 0;
};

}  // namespace apptest
