// Window messages, timers by id, idle work and the event gate.
#include "platform/ui/EventGate.h"
#include "platform/ui/Idle.h"
#include "platform/ui/Window.h"

#include "common/UiDriver.h"

#include <QDialog>
#include <QElapsedTimer>
#include <atomic>
#include <QEventLoop>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>
#include <vector>

using namespace plat;

namespace {

// Records each message with the thread it arrived on and answers with twice the WPARAM, so a
// sender can tell that its result came from this handler.
struct Recorder : CWnd {
    std::vector<std::tuple<UINT, WPARAM, LPARAM>> got;
    std::vector<QThread*> threads;
    LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override
    {
        got.emplace_back(m, w, l);
        threads.push_back(QThread::currentThread());
        // The counter is raised only for timer 7, since the earlier conditions cut the expression
        // short. On the third tick the timer is stopped from inside its own handler.
        if (m == WM_TIMER && w == 7 && ++ticks7 == 3)
            KillTimer(7);
        return LRESULT(w * 2);
    }
    int ticks7 = 0;
};

// Runs a real event loop for about the given time, so that timers fire and the loop gets a chance
// to go idle.
void runLoop(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace

TEST(WindowMessages, SendIsDirectPostIsQueuedInOrder)
{
    Recorder r;
    EXPECT_EQ(r.SendMessage(WM_USER + 105, 21, 0), 42);
    ASSERT_EQ(r.got.size(), 1u);
    r.PostMessage(WM_USER + 1, 1, -1);
    r.PostMessage(WM_USER + 2, 2, -2);
    EXPECT_EQ(r.got.size(), 1u);  // not yet
    // Delivers what is queued for this thread without running an event loop.
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(r.got.size(), 3u);
    EXPECT_EQ(r.got[1], std::make_tuple(WM_USER + 1, WPARAM(1), LPARAM(-1)));
    EXPECT_EQ(r.got[2], std::make_tuple(WM_USER + 2, WPARAM(2), LPARAM(-2)));
}

TEST(WindowMessages, FromWorkerThreadArriveOnGuiThread)
{
    Recorder r;
    LRESULT sent = 0;
    // The worker queues one message and then sends another. Both must be handled on the GUI
    // thread, while the worker stays blocked in the send.
    QThread* worker = QThread::create([&] {
        r.PostMessage(WM_USER + 103, 2, 0);
        sent = r.SendMessage(WM_USER + 103, 1, 0);  // blocks until the GUI thread answers
    });
    worker->start();
    QElapsedTimer t;
    t.start();
    // The GUI thread has to keep processing events here, otherwise the blocked send would get no
    // answer and the worker could not finish.
    while (!worker->isFinished() && t.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    worker->wait();
    delete worker;
    QCoreApplication::sendPostedEvents();
    // Written by the worker and read after wait has returned, so this plain variable needs no
    // lock.
    EXPECT_EQ(sent, 2);
    ASSERT_EQ(r.got.size(), 2u);
    for (QThread* th : r.threads)
        EXPECT_EQ(th, QCoreApplication::instance()->thread());
}

TEST(WindowMessages, SendWithTimeoutFromWorker)
{
    Recorder r;
    std::atomic<bool> answered{false}, stopped{false}, timedOut{false};
    LRESULT value = 0;
    QThread* worker = QThread::create([&] {
        answered = r.SendMessageTimeout(WM_USER + 103, 4, 0, 2000, &value);
        // Holds back the second send until the GUI thread has left its event loop below.
        while (!stopped)
            QThread::msleep(1);
        timedOut = !r.SendMessageTimeout(WM_USER + 103, 5, 0, 50, nullptr);  // nobody serves it in time
    });
    worker->start();
    QElapsedTimer t;
    t.start();
    while (!answered && t.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // From here the GUI thread sits in wait and processes no events, so the 50 ms of the second
    // send run out.
    stopped = true;
    worker->wait();
    delete worker;
    EXPECT_TRUE(answered);
    EXPECT_TRUE(timedOut);
    EXPECT_EQ(value, 8);
    QCoreApplication::sendPostedEvents();  // the late call still runs, its answer dropped
    // The answered message and the late one.
    EXPECT_EQ(r.got.size(), 2u);
}

TEST(WindowMessages, WidgetFindsItsWindowThroughAncestors)
{
    QWidget top;
    auto* child = new QPushButton(&top);
    Recorder r;
    r.Attach(&top);
    // The button has no window object of its own, so the search climbs to its parent, where the
    // recorder is attached.
    EXPECT_EQ(CWnd::FromWidgetOrAncestor(child), &r);
    EXPECT_EQ(plat::SendMessage(child, WM_COMMAND, 5, 0), 10);
    r.Detach();
    EXPECT_EQ(CWnd::FromWidget(&top), nullptr);
    // With the recorder detached no ancestor has a window object, so nothing handles the message
    // and the result is 0.
    EXPECT_EQ(plat::SendMessage(child, WM_COMMAND, 5, 0), 0);
}

TEST(WindowMessages, TimersById)
{
    Recorder r;
    r.SetTimer(7, 10);
    r.SetTimer(8, 10);
    EXPECT_TRUE(r.KillTimer(8));
    // The first call has already removed this id, so there is nothing left to stop.
    EXPECT_FALSE(r.KillTimer(8));
    // Leaves time for far more than three 10 ms ticks, so a count of three comes from the kill and
    // not from the loop ending early.
    runLoop(150);
    int t7 = 0, t8 = 0;
    for (auto& [m, w, l] : r.got) {
        EXPECT_EQ(m, WM_TIMER);
        t7 += w == 7;
        t8 += w == 8;
    }
    EXPECT_EQ(t7, 3);  // killed from its own third tick
    EXPECT_EQ(t8, 0);
}

TEST(IdleWork, RunsWhenLoopSleepsNotInsideModalLoops)
{
    std::vector<long> counts;
    int inModal = 0;
    // Returning true asks for another round with the next count, false ends the series: 0 and 1
    // ask for more, 2 stops.
    SetIdleHandler([&](long count) {
        counts.push_back(count);
        if (QApplication::activeModalWidget())
            ++inModal;
        return count < 2;  // three rounds: 0, 1, 2
    });
    runLoop(60);
    // A lower bound, because the loop may wake and go idle again, which can add further calls.
    ASSERT_GE(counts.size(), 3u);
    EXPECT_EQ(counts[0], 0);
    EXPECT_EQ(counts[1], 1);
    EXPECT_EQ(counts[2], 2);

    counts.clear();
    QDialog dlg;
    // Closes the dialog from inside its own modal loop, which leaves 80 ms in which idle work
    // could wrongly run.
    QTimer::singleShot(80, &dlg, &QDialog::accept);
    dlg.exec();
    EXPECT_EQ(inModal, 0);
    // The handler refers to local variables of this test, so it must be removed before they go out
    // of scope.
    SetIdleHandler({});
}

TEST(EventGate, DefersPostedMessagesAndForeignInputKeepsAllowedInput)
{
    Recorder r;
    QWidget top;
    auto* cancel = new QPushButton(QStringLiteral("cancel"), &top);
    auto* other = new QPushButton(QStringLiteral("other"), &top);
    other->move(0, 40);
    top.resize(200, 100);
    top.show();
    int cancelClicks = 0, otherClicks = 0;
    QObject::connect(cancel, &QPushButton::clicked, [&] { ++cancelClicks; });
    QObject::connect(other, &QPushButton::clicked, [&] { ++otherClicks; });

    r.PostMessage(WM_USER + 10, 1, 0);
    // Fires from within the pumping below, so both clicks happen while the gate is active.
    QTimer::singleShot(0, [&] {
        QTest::mouseClick(other, Qt::LeftButton);
        QTest::mouseClick(cancel, Qt::LeftButton);
    });
    // Cancel is the one widget whose input may pass. The click on the other button and the posted
    // message are held back in the meantime.
    for (int i = 0; i < 5; ++i)
        PumpEventsGated(cancel);
    EXPECT_EQ(cancelClicks, 1);
    EXPECT_EQ(otherClicks, 0);
    EXPECT_TRUE(r.got.empty());
    EXPECT_GT(DeferredEventCount(), 0);

    // Releasing makes the held events deliverable again; the two calls after it carry out the
    // delivery. The held click and message must then arrive once each, neither lost nor doubled.
    ReleaseDeferredEvents();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(otherClicks, 1);
    ASSERT_EQ(r.got.size(), 1u);
    EXPECT_EQ(std::get<0>(r.got[0]), WM_USER + 10);
}
