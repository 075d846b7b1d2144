// The assembled program in a scratch home: the application object started as main() starts it
// (engine, composition root, main frame, start-up step), driven as a user drives it.
#pragma once
#include "app/ChildFrame.h"
#include "app/GisApp.h"
#include "app/MainFrame.h"
#include "core/GisMain.h"
#include "foundation/error/GisError.h"
#include "platform/ui/WinUser.h"
#include "platform/ui/Commands.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace e2e {

// Processes events for the given time.
inline void Spin(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Runs action once on the next modal window of class T, as soon as it is shown.
template <class T>
void WhenModal(std::function<void(T*)> action)
{
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, action] {
        auto* w = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!w || !w->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        action(w);
    });
    timer->start();
}

// The button of a message box with that text, pressed as a user would.
inline void Press(QMessageBox* box, const QString& text)
{
    for (QAbstractButton* b : box->buttons())
        if (b->text().remove(u'&') == text) {
            b->click();
            return;
        }
    ADD_FAILURE() << "no button " << text.toStdString() << " in \"" << box->text().toStdString() << '"';
    box->reject();
}

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        QDir().mkpath(m_home.path() + QStringLiteral("/data"));
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_home.path() + QStringLiteral("/data")));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.path() + QStringLiteral("/config")));
        CGisError::SetConsoleDescriptor(-1);
    }
    void TearDown() override { stop(); }

    // The program as main() starts it, with these arguments after the program path.
    CMainFrame* start(QStringList args = {})
    {
        args.prepend(QStringLiteral("velta"));
        m_app = std::make_unique<CGisApp>(args);
        if (!m_app->InitInstance()) {
            ADD_FAILURE() << "start-up failed";
            return nullptr;
        }
        EXPECT_TRUE(QTest::qWaitForWindowExposed(m_app->m_pMainWnd));
        // Keys reach the shortcuts of the active window only.
        m_app->m_pMainWnd->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(m_app->m_pMainWnd));
        Spin(50);
        return m_app->m_pMainWnd;
    }
    void stop()
    {
        m_app.reset();
        QApplication::processEvents();
    }
    CMainFrame* frame() const { return m_app ? m_app->m_pMainWnd : nullptr; }
    CGisMain* gis() const { return m_app ? m_app->m_pGisMain : nullptr; }
    // A menu command or toolbar button, through the frame's routing as the menu sends it.
    void command(UINT id) { frame()->WindowProc(WM_COMMAND, id, 0); }
    bool enabled(UINT id)
    {
        plat::CCmdUI ui(id);
        frame()->GetDispatcher()->Update(ui);
        return ui.m_enabled;
    }
    QString folder() const { return m_home.path(); }
    // The program window active again (the offscreen platform leaves no window active after a
    // modal dialog closed) and the keyboard focus in w.
    void focus(QWidget* w)
    {
        frame()->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(frame()));
        if (w) w->setFocus();
        Spin(10);
    }

    QTemporaryDir m_home;
    std::unique_ptr<CGisApp> m_app;
};

}  // namespace e2e
