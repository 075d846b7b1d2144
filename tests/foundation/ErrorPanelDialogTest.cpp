// The errors panel: collecting log lines within its text limit, the count, Clear, AutoShow.
#include "core/GisMain.h"
#include "core/settings/UISettings.h"
#include "foundation/dialogs/ErrorPanelDialog.h"
#include "foundation/resource/ResourceModule.h"
#include "platform/ui/Window.h"

#include "common/UiDriver.h"
#include "common/EngineUiFixture.h"

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Stands in for the application's main window and keeps the parameters of each panel message.
// Other messages are swallowed with 0.
struct MainWindow : plat::CWnd {
    std::vector<std::pair<WPARAM, LPARAM>> got;
    using plat::CWnd::CWnd;
    LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override
    {
        if (m == CGisError::kMainWindowMessage)
            got.emplace_back(w, l);
        return 0;
    }
};

// The length includes the CR LF, so line(u'a', 10) is eight letters and two control characters.
// This lets the cases below add up to the limit directly; a length under 2 makes no sense here.
QString line(QChar c, int length)
{
    return QString(length - 2, c) + u"\r\n"_s;
}

struct ErrorPanel : uitest::EngineUiFixture {
    QWidget host;

    void SetUp() override
    {
        EngineUiFixture::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it has to be
        // checked before gis is used.
        if (HasFatalFailure()) return;
        ASSERT_NE(gis->GetUISettings(), nullptr);
        host.resize(640, 240);
        host.show();
    }
    void TearDown() override
    {
        // Detached before the engine goes down, because a panel local to the test body is already
        // gone by now and must not get reports made during teardown.
        CGisError::SetErrorPanel(nullptr);
        EngineUiFixture::TearDown();
    }
    // The edit control gives line breaks back as a single line feed, while the log text holds CR
    // LF. Comparisons therefore convert the expected text first.
    QString shown(CErrorPanelDialog& p) { return uitest::Ctl<QPlainTextEdit>(p.GetDialog(), 11287)->toPlainText(); }
    QString countText(CErrorPanelDialog& p) { return uitest::Ctl<QLabel>(p.GetDialog(), 11289)->text(); }
};

}  // namespace

TEST_F(ErrorPanel, ReportedErrorsAndWarningsAreAppendedAndCounted)
{
    CErrorPanelDialog panel;
    ASSERT_TRUE(panel.Create(&host));
    QDialog* d = panel.GetDialog();
    EXPECT_EQ(d->parentWidget(), &host);
    EXPECT_TRUE(d->isVisible());
    EXPECT_FALSE(panel.HasError());
    const QString format = u"Сообщений: %i"_s;
    EXPECT_EQ(countText(panel), plat::Format(format, 0));

    // From here on reports reach the panel through CGisError, as in the program; several later
    // tests call OnError directly.
    CGisError::SetErrorPanel(&panel);
    EXPECT_EQ(CGisError::GetErrorPanel(), static_cast<CAbstractErrorPanel*>(&panel));
    CGisError::Error(101, u"CX::Y, %ls", u"файл"_s);
    CGisError::Info(u"plain lines reach no panel");
    CGisError::Error(2, u"second");
    EXPECT_TRUE(panel.HasError());
    EXPECT_EQ(panel.GetErrorCount(), 2);
    const QString text = panel.GetLogText();
    EXPECT_TRUE(text.endsWith(u"Error 2 (Internal error), second\r\n"_s)) << text.toStdString();
    // The Info line between the two errors adds neither text nor count.
    EXPECT_EQ(text.count(u"\r\n"_s), 2);
    EXPECT_TRUE(text.contains(u"CX::Y, файл\r\n"_s));
    EXPECT_EQ(shown(panel), QString(text).replace(u"\r\n"_s, u"\n"_s));
    EXPECT_EQ(countText(panel), plat::Format(format, 2));
}

TEST_F(ErrorPanel, OldLinesLeaveWholeToKeepTheTextLimit)
{
    // The limit is 8192 characters, and whole lines leave from the front until the text fits. In
    // the second case 12000 becomes 9000 and then 6000, which leaves the third and fourth lines.
    struct Case {
        const char* name;
        std::vector<QString> lines;  // fed in order
        QString expected;            // text afterwards
    } cases[] = {
        // 8190 characters, then 40: the first line (4000) goes, the text is 4190 + 40.
        {"drops one line", {line(u'a', 4000), line(u'b', 4190), line(u'c', 40)}, line(u'b', 4190) + line(u'c', 40)},
        // The fourth line makes 12000: one drop leaves 9000, still too long, so a second goes.
        {"drops as many as needed",
         {line(u'a', 3000), line(u'b', 3000), line(u'c', 1000), line(u'd', 5000)},
         line(u'c', 1000) + line(u'd', 5000)},
        // The line feed and further control characters after the dropped carriage return go too.
        {"control characters after the return",
         {u"xx\r\n\x01\x02"_s + QString(8190, u'y'), u"z"_s},
         QString(8190, u'y') + u"z"_s},
        // Exactly 8192 stays.
        {"at the limit", {line(u'a', 4096), line(u'b', 4096)}, line(u'a', 4096) + line(u'b', 4096)},
        // Without a carriage return nothing can be dropped.
        {"no carriage return", {QString(9000, u'q')}, QString(9000, u'q')},
    };
    for (const Case& c : cases) {
        // A new panel for each case, so text and count start empty.
        CErrorPanelDialog panel;
        ASSERT_TRUE(panel.Create(&host));
        // The error object is null throughout, so the panel has to work from the line alone.
        for (const QString& l : c.lines)
            panel.OnError(nullptr, l);
        EXPECT_EQ(panel.GetLogText(), c.expected) << c.name;
        EXPECT_EQ(panel.GetErrorCount(), int(c.lines.size())) << c.name << ": counts lines received, not shown";
        EXPECT_EQ(shown(panel), QString(c.expected).replace(u"\r\n"_s, u"\n"_s)) << c.name;
    }
}

TEST_F(ErrorPanel, ClearEmptiesTextAndCountAndHidesTheBar)
{
    // Declared before its wrapper and the panel, so it outlives both.
    QWidget mainWidget;
    MainWindow main(&mainWidget);
    CErrorPanelDialog panel;
    ASSERT_TRUE(panel.Create(&host));
    panel.OnError(nullptr, line(u'a', 10));
    panel.OnError(nullptr, line(u'b', 10));

    // No main window: nothing is sent.
    QTest::mouseClick(uitest::Ctl<QPushButton>(panel.GetDialog(), 11290), Qt::LeftButton);
    EXPECT_FALSE(panel.HasError());
    EXPECT_EQ(panel.GetErrorCount(), 0);
    EXPECT_TRUE(shown(panel).isEmpty());
    EXPECT_EQ(countText(panel), u"Сообщений: 0"_s);
    EXPECT_TRUE(main.got.empty());

    // With a main window set, clearing also sends it one message with both parameters zero. The
    // first clear went through the button, this one calls the handler directly.
    gis->SetMainWindow(&mainWidget);
    panel.OnError(nullptr, line(u'c', 10));
    EXPECT_EQ(countText(panel), u"Сообщений: 1"_s);
    panel.OnClear();
    ASSERT_EQ(main.got.size(), 1u);
    EXPECT_EQ(main.got[0], std::make_pair(WPARAM(0), LPARAM(0)));
    EXPECT_EQ(panel.GetErrorCount(), 0);
    // mainWidget is a local, so the engine must let go of it before the test returns.
    gis->SetMainWindow(nullptr);
}

TEST_F(ErrorPanel, AutoShowFollowsTheCheckBox)
{
    CUISettings* ui = gis->GetUISettings();
    for (bool initial : {true, false}) {
        // Set before Create, because the check box takes its initial state from the setting there.
        ui->AutoShow = initial;
        CErrorPanelDialog panel;
        ASSERT_TRUE(panel.Create(&host));
        auto* check = uitest::Ctl<QCheckBox>(panel.GetDialog(), 11288);
        EXPECT_EQ(check->isChecked(), initial);
        // Each click has to reach the setting at once, without any closing or applying step. The
        // second click proves the way back.
        QTest::mouseClick(check, Qt::LeftButton);
        EXPECT_EQ(ui->AutoShow, !initial);
        QTest::mouseClick(check, Qt::LeftButton);
        EXPECT_EQ(ui->AutoShow, initial);
    }
}

TEST_F(ErrorPanel, EscapeLeavesThePanelOpen)
{
    CErrorPanelDialog panel;
    ASSERT_TRUE(panel.Create(&host));
    QDialog* d = panel.GetDialog();
    auto* edit = uitest::Ctl<QPlainTextEdit>(d, 11287);
    edit->setFocus();
    // QDialog closes on Escape by default. The key goes to the edit and to the dialog itself,
    // since it may arrive through either.
    QTest::keyClick(edit, Qt::Key_Escape);
    QTest::keyClick(d, Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_TRUE(d->isVisible());
}

TEST_F(ErrorPanel, LinesFromAnotherThreadReachTheControlsOnTheGuiThread)
{
    CErrorPanelDialog panel;
    ASSERT_TRUE(panel.Create(&host));
    // 50 lines of 20 characters make 1000, well under the limit, so no line is dropped and each
    // leaves one line break in the control.
    std::thread worker([&] {
        for (int i = 0; i < 50; ++i)
            panel.OnError(nullptr, line(u'w', 20));
    });
    worker.join();
    // The count is already complete after the join, before the event loop has run.
    EXPECT_EQ(panel.GetErrorCount(), 50);
    // Runs the GUI thread's event loop so that the controls catch up with the collected text.
    uitest::Spin(50);
    EXPECT_EQ(countText(panel), u"Сообщений: 50"_s);
    EXPECT_EQ(shown(panel).count(u'\n'), 50);
}
