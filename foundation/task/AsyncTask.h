// Background tasks on a pool of at most 12 worker threads, collected on the UI thread at idle.
// Owners poll a task's state; after Release or Cancel the pool deletes it.
#pragma once
#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// A manual-reset event an owner may hand to a task to learn when it has run.
class CAsyncEvent {
public:
    void Set();
    void Reset();
    bool Wait(uint32_t timeoutMs);  // true when set
    bool IsSet();

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_set = false;
};

class CAsyncWorkerThread;

// A task's state turns 2 (or 3 when it ended on a cancellation or a quitting worker) only after
// the worker has left Perform, so its results are complete when an owner sees it. The error text
// is kept under the task's lock and may be read at any time. Cancel takes the same lock, so it
// never races with what a task does under it on its worker.
class CAsyncTaskBase {
public:
    enum EState { eNew = 0, eRunning = 1, eFinished = 2, eCancelled = 3 };

    CAsyncTaskBase() = default;
    virtual ~CAsyncTaskBase() = default;
    CAsyncTaskBase(const CAsyncTaskBase&) = delete;
    CAsyncTaskBase& operator=(const CAsyncTaskBase&) = delete;

    virtual void Cancel();
    virtual void Release();
    virtual void Perform() = 0;

    // True when cancellation was requested or the worker is quitting; the task then ends in state 3.
    bool CheckExit();

    int GetState() const { return m_state.load(std::memory_order_acquire); }
    QString GetErrorText() const;
    void SetFinishedEvent(std::shared_ptr<CAsyncEvent> event) { m_finishedEvent = std::move(event); }
    bool IsReleased() const { return m_released.load(); }
    bool IsCancelRequested() const { return m_cancelRequested.load(); }

protected:
    friend class CAsyncWorkerThread;
    friend class CAsyncTaskManager;

    void SetErrorText(const QString& text);
    bool HasError() const;
    // Called on the owner's thread after a cancellation or when the worker is told to quit: a task
    // that blocks in Perform wakes itself here. Never called while the task's lock is held.
    virtual void WakePerform() {}

    mutable std::mutex m_lock;  // the task's lock
    std::atomic<int> m_state{eNew};
    std::shared_ptr<CAsyncEvent> m_finishedEvent;
    std::atomic<bool> m_cancelRequested{false};
    std::atomic<bool> m_released{false};
    std::atomic<bool> m_exitSeen{false};  // CheckExit answered true
    std::atomic<CAsyncWorkerThread*> m_worker{nullptr};
    std::shared_ptr<const std::atomic<bool>> m_workerQuit;  // the running worker's quit flag
    std::atomic<uint32_t> m_cancelTick{0};

private:
    void BeginRun();
    void EndRun();
    QString m_errorText;  // under m_lock
};

class CAsyncWorkerThread {
public:
    enum EState { eReady = 0, eTaskDone = 1, eEnded = 2, eNotStarted = 3 };

    CAsyncWorkerThread();
    // Tells the thread to quit, waits up to 200 ms, then abandons it (it deletes its task itself).
    virtual ~CAsyncWorkerThread();

    bool Start();
    bool GiveTask(CAsyncTaskBase* task);
    int GetState() const;
    bool IsQuitting() const;
    // Tells the thread to quit and wakes the task it runs.
    void Quit();
    uint32_t LastActivity() const;
    void Touch();
    CAsyncTaskBase* GetTask() const;
    // Takes back a finished task (state 1 -> 0).
    CAsyncTaskBase* TakeTask();
    // Gives up a thread that does not end: it is left to finish alone and delete its task.
    void Abandon();

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
};

class CAsyncTaskManager {
public:
    CAsyncTaskManager();
    virtual ~CAsyncTaskManager();

    void AddTask(CAsyncTaskBase* task);
    void OnIdle();
    // Ends every worker and deletes every task the pool holds; at most 2000 ms in all.
    void Cleanup();
    // Tells every worker to quit (waking its task), waits for them for at most 2000 ms in all and
    // abandons those still running: such a thread finishes alone and deletes its task, which owns
    // everything it uses.
    void FreeAllWorkers();

    int GetWorkerCount() const { return int(m_workers.size()); }
    int GetWaitingCount() const { return int(m_waiting.size()); }
    int GetCollectedCount() const { return int(m_collected.size()); }

    int m_keptIdleWorkers = 0;
    int m_maxWorkers = 12;
    uint32_t m_idleTimeoutMs = 60000;
    uint32_t m_cancelTimeoutMs = 60000;

private:
    bool ProcessWorkers(CAsyncTaskBase* toPlace);
    bool AddTaskInternal(CAsyncTaskBase* task);

    std::vector<CAsyncWorkerThread*> m_workers;
    std::vector<CAsyncTaskBase*> m_collected;
    std::vector<CAsyncTaskBase*> m_waiting;
};
