// The busy indicator on the GUI thread: delay, nesting, elapsed time, Cancel during a long loop
// and the input that waits meanwhile.
#include "foundation/busy/BusyIndicator.h"
#include "foundation/resource/GRString.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Runs a busy indicator over a shown main window and checks its delay, nesting depth, texts and
// Cancel handling. A test opens an operation, calls work() to spend time and then reads the
// indicator's state. The loop in work() runs no events itself, so timers and clicks get through
// during its progress calls. SetUp shows the window before handing it over; if exposure fails, the
// fatal assertion skips the test body.
struct Busy : ::testing::Test {
    QWidget main;
    CBusyIndicator busy;
    void SetUp() override
    {
        main.resize(640, 480);
        main.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
        busy.SetMainWindow(&main);
    }
    // Works for ms milliseconds, reporting progress; false when cancelled.
    bool work(int ms, bool auto1 = false)
    {
        QElapsedTimer t;
        t.start();
        int i = 0;
        while (t.elapsed() < ms) {
            // OperationProgress gets a count that restarts at 1 with each work() call;
            // OperationProgressAuto1 gets none and relies on the count the indicator keeps.
            if (!(auto1 ? busy.OperationProgressAuto1() : busy.OperationProgress(++i)))
                return false;
            QThread::msleep(2);
        }
        return true;
    }
};

// Keeps message codes in order of arrival, so a test can see whether a posted message is still
// held back.
struct Recorder : plat::CWnd {
    std::vector<UINT> got;
    LRESULT WindowProc(UINT m, WPARAM, LPARAM) override
    {
        got.push_back(m);
        return 0;
    }
};

}  // namespace

TEST(BusyElapsed, Formats)
{
    // The unit follows the size of the milliseconds: 12340 gives tenths of a second, 125000 whole
    // seconds, 1500000 / 60000 = 25 minutes, 7200000 / 3600000 = 2 hours.
    EXPECT_EQ(CBusyIndicator::FormatElapsed(12340), u"12.3"_qs);
    EXPECT_EQ(CBusyIndicator::FormatElapsed(125000), u"125"_qs);
    EXPECT_EQ(CBusyIndicator::FormatElapsed(1500000), u"25m"_qs);
    EXPECT_EQ(CBusyIndicator::FormatElapsed(7200000), u"2h"_qs);
}

TEST_F(Busy, ShortOperationShowsNothing)
{
    busy.EndOperation();  // without a begin: nothing
    EXPECT_EQ(busy.GetDepth(), 0);
    busy.BeginOperation(u"Короткая", u"%d", false);
    // 150 ms ends before the panel's delay is over; the nesting test works 450 ms and finds it
    // shown.
    EXPECT_TRUE(work(150));
    EXPECT_FALSE(busy.IsShown());
    busy.EndOperation();
    EXPECT_EQ(busy.GetDepth(), 0);
}

TEST_F(Busy, NestingKeepsOuterTextsAndOnlyOutermostEndCloses)
{
    busy.BeginOperation(u"Загрузка слоя", u"Объектов: %d", false);
    EXPECT_TRUE(work(450));
    ASSERT_TRUE(busy.IsShown());
    ASSERT_TRUE(busy.GetPanel());
    EXPECT_EQ(busy.GetPanel()->parentWidget(), &main);
    // For a 640 by 480 window the centre is (319, 239), so the panel starts at (169, 189).
    EXPECT_EQ(busy.GetPanel()->geometry(), QRect(main.rect().center() - QPoint(150, 50), QSize(300, 100)));
    EXPECT_FALSE(busy.GetCancelButton());
    // The inner operation brings its own texts, yet the outer caption and pattern stay in use, so
    // 7 appears in the outer wording.
    busy.BeginOperation(u"Внутренняя", u"%d шагов", true);
    EXPECT_EQ(busy.GetDepth(), 2);
    busy.OperationProgress(7);
    EXPECT_EQ(busy.GetCaption(), u"Загрузка слоя"_qs);
    EXPECT_EQ(busy.GetProgressText(), u"Объектов: 7"_qs);
    // Automatic progress is not shown for a nested operation.
    EXPECT_TRUE(work(300, true));
    EXPECT_EQ(busy.GetLastProgress(), 7);
    busy.EndOperation();
    EXPECT_TRUE(busy.IsShown());
    busy.EndOperation();
    EXPECT_FALSE(busy.IsShown());
    EXPECT_EQ(busy.GetDepth(), 0);
}

TEST_F(Busy, AutoProgressAtMostEvery250ms)
{
    busy.BeginOperation(u"Счёт", u"%d");
    busy.OperationProgress(5);  // before the panel appears: not drawn
    const int posts = busy.GetProgressPostCount();
    for (int i = 0; i < 1000; ++i)
        EXPECT_TRUE(busy.OperationProgressAuto1());
    EXPECT_EQ(busy.GetProgressPostCount(), posts);  // within 100 ms: nothing posted
    EXPECT_EQ(busy.GetLastProgress(), -1);
    EXPECT_TRUE(work(650, true));
    EXPECT_TRUE(busy.IsShown());
    // The thousand unposted calls still advanced the automatic count, so a later post carries a
    // number above 1000.
    EXPECT_GT(busy.GetLastProgress(), 1000);
    EXPECT_LE(busy.GetProgressPostCount() - posts, 3);  // at 250, 500 ms
    busy.EndOperation();
}

TEST_F(Busy, CancelDuringLongLoopOtherInputWaits)
{
    auto* other = new QPushButton(u"other"_qs, &main);
    other->setGeometry(5, 5, 80, 24);
    other->show();
    int otherClicks = 0;
    QObject::connect(other, &QPushButton::clicked, [&] { ++otherClicks; });
    Recorder window;

    busy.BeginOperation(u"Долгая операция", nullptr, true, 0, &main);
    QTimer::singleShot(300, [&] {
        QTest::mouseClick(other, Qt::LeftButton);  // waits until the operation ends
        window.PostMessage(WM_USER + 5, 0, 0);     // likewise
    });
    QTimer::singleShot(600, [&] {
        ASSERT_TRUE(busy.GetCancelButton());
        QTest::mouseClick(busy.GetCancelButton(), Qt::LeftButton);
    });
    QElapsedTimer t;
    t.start();
    // Would take 5000 ms, but the Cancel click at 600 ms makes a progress call answer false; the
    // 2000 ms limit below leaves slack.
    const bool finished = work(5000);
    EXPECT_FALSE(finished);
    EXPECT_LT(t.elapsed(), 2000);
    EXPECT_TRUE(busy.IsCancelled());
    EXPECT_FALSE(busy.OperationProgress(1));
    EXPECT_EQ(otherClicks, 0);
    EXPECT_TRUE(window.got.empty());

    // Ending releases the held click and message; the checks want exactly one of each, neither
    // lost nor doubled.
    busy.EndOperation();
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_EQ(otherClicks, 1);
    EXPECT_EQ(window.got, (std::vector<UINT>{WM_USER + 5}));

    // A new operation starts uncancelled.
    busy.BeginOperation(u"Снова", nullptr, true);
    EXPECT_FALSE(busy.IsCancelled());
    busy.EndOperation();
}

TEST_F(Busy, IdleClosesAnOperationLeftOpenAndMessagesBegin)
{
    SBusyBeginRecord rec{u"Через сообщение", nullptr, 1, 0, &main};
    // Code 3 begins an operation from the record passed by address; the direct begin after it
    // makes the depth 2.
    busy.SendMessage(WM_BUSY_INDICATOR, 3, LPARAM(&rec));
    busy.BeginOperation(u"вложенная");
    EXPECT_EQ(busy.GetDepth(), 2);
    EXPECT_TRUE(work(450));
    EXPECT_TRUE(busy.IsShown());
    EXPECT_TRUE(busy.GetCancelButton());
    // Closes both open levels at once, with no EndOperation for either.
    busy.OnIdle();
    EXPECT_EQ(busy.GetDepth(), 0);
    EXPECT_FALSE(busy.IsShown());
}
