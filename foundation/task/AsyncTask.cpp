/*
 * Runs tasks on a bounded set of worker threads. AddTask gives a task to an idle or new worker or
 * queues it; the worker's thread runs BeginRun, Perform and EndRun, and a later ProcessWorkers
 * takes the task back, deleting it if released and else keeping it until it is. OnIdle must be
 * called regularly, since it starts queued tasks and clears finished ones. A worker and its thread
 * share one Shared block, whose mutex decides which side deletes the task. The manager's own lists
 * take no lock, so its calls belong on one thread.
 */
#include "foundation/task/AsyncTask.h"

#include "platform/time/Time.h"

#include <algorithm>
#include <chrono>

void CAsyncEvent::Set()
{
    std::lock_guard<std::mutex> l(m_mutex);
    m_set = true;
    m_cv.notify_all();
}

void CAsyncEvent::Reset()
{
    std::lock_guard<std::mutex> l(m_mutex);
    m_set = false;
}

// Returns at once when the event is already set, and false on timeout. Waiting does not clear the
// flag: it stays set for all waiters until Reset.
bool CAsyncEvent::Wait(uint32_t timeoutMs)
{
    std::unique_lock<std::mutex> l(m_mutex);
    return m_cv.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return m_set; });
}

bool CAsyncEvent::IsSet()
{
    std::lock_guard<std::mutex> l(m_mutex);
    return m_set;
}

// ---- task ----

void CAsyncTaskBase::Cancel()
{
    {
        // Cancelling also releases the task, so the manager may delete it from then on and the
        // caller has to let go of the pointer.
        std::lock_guard<std::mutex> l(m_lock);
        m_cancelRequested = true;
        m_released = true;
        m_state.store(eCancelled, std::memory_order_release);
        m_cancelTick = plat::GetTickCount();
        if (CAsyncWorkerThread* w = m_worker.load()) w->Touch();
    }
    // Called after m_lock is dropped, because that mutex is not recursive and the error-text
    // methods take it.
    WakePerform();
}

void CAsyncTaskBase::Release() { m_released = true; }

// Perform has to poll this to stop early. m_exitSeen records that the task was told to stop; a
// task that runs to its end without asking while its worker quits still counts as finished.
bool CAsyncTaskBase::CheckExit()
{
    if (m_cancelRequested.load() || (m_workerQuit && m_workerQuit->load())) {
        m_exitSeen = true;
        return true;
    }
    return false;
}

QString CAsyncTaskBase::GetErrorText() const
{
    std::lock_guard<std::mutex> l(m_lock);
    return m_errorText;
}

void CAsyncTaskBase::SetErrorText(const QString& text)
{
    std::lock_guard<std::mutex> l(m_lock);
    m_errorText = text;
}

bool CAsyncTaskBase::HasError() const
{
    std::lock_guard<std::mutex> l(m_lock);
    return !m_errorText.isEmpty();
}

void CAsyncTaskBase::BeginRun()
{
    std::lock_guard<std::mutex> l(m_lock);
    // Only a new task becomes running; one cancelled beforehand keeps eCancelled.
    int expected = eNew;
    m_state.compare_exchange_strong(expected, eRunning);
}

void CAsyncTaskBase::EndRun()
{
    {
        std::lock_guard<std::mutex> l(m_lock);
        int expected = eRunning;
        const bool stopped = m_exitSeen.load() || m_cancelRequested.load();
        // Expects eRunning, so a state already set by Cancel stays.
        m_state.compare_exchange_strong(expected, stopped ? eCancelled : eFinished, std::memory_order_acq_rel);
    }
    // Set after the final state is stored, so a waiter that wakes reads the result. Cancelled
    // tasks signal it too.
    if (m_finishedEvent) m_finishedEvent->Set();
}

// ---- worker ----

struct CAsyncWorkerThread::Shared {
    std::mutex mutex;
    std::condition_variable cv;
    bool wake = false;                 // auto-reset wake event
    std::atomic<int> state{eReady};
    std::atomic<bool> quit{false};
    std::atomic<uint32_t> lastActivity{0};
    CAsyncTaskBase* task = nullptr;    // guarded by mutex
    bool performing = false;           // guarded by mutex
    bool abandoned = false;            // guarded by mutex
    bool ended = false;                // guarded by mutex
    std::condition_variable endedCv;
};

CAsyncWorkerThread::CAsyncWorkerThread() : m_shared(std::make_shared<Shared>())
{
    m_shared->lastActivity = plat::GetTickCount();
}

bool CAsyncWorkerThread::Start()
{
    // The thread holds its own reference to Shared and never touches the worker object, so it can
    // go on after being detached and the worker deleted.
    std::shared_ptr<Shared> s = m_shared;
    try {
        m_thread = std::thread([s] {
            for (;;) {
                CAsyncTaskBase* task = nullptr;
                {
                    std::unique_lock<std::mutex> l(s->mutex);
                    s->cv.wait_for(l, std::chrono::milliseconds(1000), [&] { return s->wake || s->quit.load(); });
                    const bool woken = s->wake;
                    s->wake = false;
                    // A task given but not yet started stays in s->task; the worker's destructor
                    // deletes it.
                    if (s->quit.load()) break;
                    if (!woken || s->state.load() != eReady || !s->task) continue;
                    task = s->task;
                    // Set under the same mutex that Abandon takes: Abandon either finds the task
                    // not started and deletes it, or leaves it to this thread.
                    s->performing = true;
                }
                s->lastActivity = plat::GetTickCount();
                task->BeginRun();
                // Runs without the mutex. Perform must catch its own exceptions, as one that
                // leaves a std::thread function ends the process. A task cancelled in time skips
                // Perform, but EndRun still signals its event.
                if (!task->m_cancelRequested.load()) task->Perform();
                task->EndRun();
                s->lastActivity = plat::GetTickCount();
                std::unique_lock<std::mutex> l(s->mutex);
                s->performing = false;
                // Nobody is left to collect the task, so the thread deletes it, after unlocking so
                // that the destructor runs without the mutex.
                if (s->abandoned) {
                    s->task = nullptr;
                    l.unlock();
                    delete task;
                    break;
                }
                s->state = eTaskDone;
            }
            std::lock_guard<std::mutex> l(s->mutex);
            s->state = eEnded;
            s->ended = true;
            s->endedCv.notify_all();
        });
    } catch (...) {
        m_shared->state = eNotStarted;
        return false;
    }
    return true;
}

// Gives the thread 200 ms to end, then detaches it, since a std::thread destroyed while joinable
// ends the process. Once joined, a task still held is deleted here; after Abandon, a running one
// belongs to the thread.
CAsyncWorkerThread::~CAsyncWorkerThread()
{
    if (m_thread.joinable()) {
        Quit();
        bool ended;
        {
            std::unique_lock<std::mutex> l(m_shared->mutex);
            ended = m_shared->endedCv.wait_for(l, std::chrono::milliseconds(200), [&] { return m_shared->ended; });
        }
        if (!ended) {
            Abandon();
            return;
        }
        m_thread.join();
    }
    CAsyncTaskBase* t = nullptr;
    {
        std::lock_guard<std::mutex> l(m_shared->mutex);
        if (!m_shared->abandoned) {
            t = m_shared->task;
            m_shared->task = nullptr;
        }
    }
    delete t;
}

void CAsyncWorkerThread::Abandon()
{
    CAsyncTaskBase* toDelete = nullptr;
    {
        std::lock_guard<std::mutex> l(m_shared->mutex);
        m_shared->quit = true;
        m_shared->abandoned = true;
        if (!m_shared->performing) {
            toDelete = m_shared->task;
            m_shared->task = nullptr;
        } else if (m_shared->task) {
            // The worker object is about to go, and Cancel would otherwise call Touch on it.
            m_shared->task->m_worker = nullptr;
        }
        m_shared->cv.notify_all();
    }
    delete toDelete;
    if (m_thread.joinable()) m_thread.detach();
}

// On false the task is unchanged and still the caller's; on true the worker owns it.
bool CAsyncWorkerThread::GiveTask(CAsyncTaskBase* task)
{
    std::lock_guard<std::mutex> l(m_shared->mutex);
    if (m_shared->state.load() != eReady || m_shared->task || m_shared->quit.load()) return false;
    task->m_worker = this;
    // Points at the quit flag but shares ownership of the whole block, so CheckExit can read it
    // even after the worker is deleted.
    task->m_workerQuit = std::shared_ptr<const std::atomic<bool>>(m_shared, &m_shared->quit);
    m_shared->task = task;
    m_shared->lastActivity = plat::GetTickCount();
    m_shared->wake = true;
    m_shared->cv.notify_all();
    return true;
}

int CAsyncWorkerThread::GetState() const { return m_shared->state.load(); }
bool CAsyncWorkerThread::IsQuitting() const { return m_shared->quit.load(); }

void CAsyncWorkerThread::Quit()
{
    // Setting quit under the mutex keeps the thread from missing the notification between its test
    // and its wait. WakePerform runs with this mutex held, so it must not call worker methods that
    // lock it.
    std::lock_guard<std::mutex> l(m_shared->mutex);
    m_shared->quit = true;
    m_shared->cv.notify_all();
    // The thread deletes an abandoned task only after taking it out under this mutex.
    if (m_shared->task && m_shared->performing) m_shared->task->WakePerform();
}

uint32_t CAsyncWorkerThread::LastActivity() const { return m_shared->lastActivity.load(); }
void CAsyncWorkerThread::Touch() { m_shared->lastActivity = plat::GetTickCount(); }

CAsyncTaskBase* CAsyncWorkerThread::GetTask() const
{
    std::lock_guard<std::mutex> l(m_shared->mutex);
    return m_shared->task;
}

// Hands ownership back and makes the worker ready in one locked step. Null unless a task has
// finished.
CAsyncTaskBase* CAsyncWorkerThread::TakeTask()
{
    std::lock_guard<std::mutex> l(m_shared->mutex);
    if (m_shared->state.load() != eTaskDone) return nullptr;
    CAsyncTaskBase* t = m_shared->task;
    m_shared->task = nullptr;
    m_shared->state = eReady;
    if (t) t->m_worker = nullptr;
    return t;
}

// ---- manager ----

CAsyncTaskManager::CAsyncTaskManager() = default;

CAsyncTaskManager::~CAsyncTaskManager() { Cleanup(); }

bool CAsyncTaskManager::ProcessWorkers(CAsyncTaskBase* toPlace)
{
    bool placed = false;
    int activeSeen = 0;
    const uint32_t now = plat::GetTickCount();
    // Backwards, so that an erase does not shift the workers still to be visited.
    for (size_t k = m_workers.size(); k-- > 0;) {
        CAsyncWorkerThread* w = m_workers[k];
        const int ws = w->GetState();
        if (ws == CAsyncWorkerThread::eEnded || ws == CAsyncWorkerThread::eNotStarted) {
            delete w;
            m_workers.erase(m_workers.begin() + std::ptrdiff_t(k));
            continue;
        }
        if (ws == CAsyncWorkerThread::eTaskDone) {
            if (CAsyncTaskBase* t = w->TakeTask()) {
                if (t->IsReleased()) delete t;
                else m_collected.push_back(t);
            }
        }
        CAsyncTaskBase* running = w->GetTask();
        if (toPlace && !placed && !running && !w->IsQuitting() && w->GiveTask(toPlace)) {
            placed = true;
            continue;
        }
        if (!running && !w->IsQuitting()) {
            // With m_keptIdleWorkers at 2 and four workers idle past the timeout, the last two in
            // the list stay and the first two quit. Quit only asks; a later pass finds them ended
            // and deletes them.
            if (activeSeen >= m_keptIdleWorkers && now - w->LastActivity() > m_idleTimeoutMs) w->Quit();
            else ++activeSeen;
        } else if (running && running->IsCancelRequested() && now - running->m_cancelTick.load() > m_cancelTimeoutMs) {
            // Abandoning first detaches the thread, so the delete does not wait its 200 ms. The
            // stuck task no longer counts towards m_maxWorkers.
            w->Abandon();
            delete w;
            m_workers.erase(m_workers.begin() + std::ptrdiff_t(k));
        }
    }
    return placed;
}

bool CAsyncTaskManager::AddTaskInternal(CAsyncTaskBase* task)
{
    if (ProcessWorkers(task)) return true;
    if (int(m_workers.size()) >= m_maxWorkers) return false;
    auto* w = new CAsyncWorkerThread;
    if (!w->Start()) {
        delete w;
        return false;
    }
    m_workers.push_back(w);
    // A new worker starts out in eReady, so it takes the task even if its thread has not run yet.
    return w->GiveTask(task);
}

void CAsyncTaskManager::AddTask(CAsyncTaskBase* task)
{
    if (!task) return;
    // Takes ownership. While others wait, a new task joins the end of the queue, so it can't
    // overtake them.
    if (!m_waiting.empty() || !AddTaskInternal(task)) m_waiting.push_back(task);
}

void CAsyncTaskManager::OnIdle()
{
    for (size_t k = m_collected.size(); k-- > 0;) {
        if (m_collected[k]->IsReleased()) {
            delete m_collected[k];
            m_collected.erase(m_collected.begin() + std::ptrdiff_t(k));
        }
    }
    ProcessWorkers(nullptr);
    while (!m_waiting.empty()) {
        CAsyncTaskBase* t = m_waiting.front();
        // A task that is released but not cancelled still runs and is deleted afterwards.
        if (t->IsReleased() && t->IsCancelRequested()) {  // given up before it started
            m_waiting.erase(m_waiting.begin());
            delete t;
            continue;
        }
        if (!AddTaskInternal(t)) break;
        m_waiting.erase(m_waiting.begin());
    }
}

void CAsyncTaskManager::FreeAllWorkers()
{
    // All are asked first, so they wind down side by side within one shared 2000 ms limit.
    for (CAsyncWorkerThread* w : m_workers) w->Quit();
    const uint32_t start = plat::GetTickCount();
    // Unsigned subtraction survives a wrap of the tick count: from 0xFFFFFF00 to 0x100 gives 512
    // ms.
    while (!m_workers.empty() && plat::GetTickCount() - start < 2000) {
        for (size_t k = m_workers.size(); k-- > 0;) {
            if (m_workers[k]->GetState() == CAsyncWorkerThread::eEnded) {
                delete m_workers[k];
                m_workers.erase(m_workers.begin() + std::ptrdiff_t(k));
            }
        }
        if (!m_workers.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (CAsyncWorkerThread* w : m_workers) {
        w->Abandon();
        delete w;
    }
    m_workers.clear();
}

void CAsyncTaskManager::Cleanup()
{
    // Tasks still held by workers are deleted along with them or by their detached threads. After
    // this, pointers to unreleased tasks are invalid too.
    FreeAllWorkers();
    for (CAsyncTaskBase* t : m_collected) delete t;
    m_collected.clear();
    for (CAsyncTaskBase* t : m_waiting) delete t;
    m_waiting.clear();
}
