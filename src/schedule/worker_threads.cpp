// Creating, waking and ending the six workers. All of it runs on the main thread.
#include "schedule/worker_threads.h"
#include "schedule/worker_tasks.h"
#include "watch/dir_watcher.h"
#include <algorithm>
#include <iterator>
#include <memory>
#include <vector>

namespace {
// Workers 2-6 share one thread: they only wait and arm timers (the exit watcher walks the
// processes now and then, briefly), and one WaitForMultipleObjects serves them all. The
// directory watcher keeps a thread of its own: it runs releases, which can wait seconds on a
// hung target, and no timer may wait for that.
constexpr Worker kHostedWorkers[] = {Worker::Periodic, Worker::FourQuaters, Worker::StartDelay,
                                     Worker::TabWait, Worker::ExitWatch};
constexpr size_t kHostedCount = std::size(kHostedWorkers);

class SchedulingHost {
public:
    // Workers 2-5 held until released, the exit watcher running; null when the thread
    // cannot be created.
    static std::shared_ptr<SchedulingHost> Begin() {
        std::shared_ptr<SchedulingHost> host(new SchedulingHost);
        for (size_t i = 0; i < kHostedCount; ++i) {
            host->m_workers[i] = std::make_unique<HostedWorker>(
                kHostedWorkers[i], kHostedWorkers[i] != Worker::ExitWatch);
            host->m_pointers[i] = host->m_workers[i].get();
        }
        if (!host->m_changed.Handle())
            return nullptr;
        host->m_thread = CWinThread::Begin(&SchedulingHost::Run, host.get());
        return host->m_thread ? host : nullptr;
    }
    HostedWorker& Hosted(Worker worker) {
        for (auto& hosted : m_workers)
            if (hosted->worker == worker)
                return *hosted;
        return *m_workers[kHostedCount - 1];
    }
    void Release(Worker worker) {
        Hosted(worker).held = false;
        m_changed.SetEvent();
    }
    void Stop(Worker worker) {
        Hosted(worker).stopAsked = true;
        m_changed.SetEvent();
    }
    [[nodiscard]] CWinThread& Thread() const { return *m_thread; }
    // Every worker has been let go of, so the thread returns (or has returned).
    [[nodiscard]] bool AllEnded() const {
        for (const auto& hosted : m_workers)
            if (::WaitForSingleObject(hosted->ended.Handle(), 0) != WAIT_OBJECT_0)
                return false;
        return true;
    }

private:
    SchedulingHost() = default;
    static UINT Run(CWinThread& thread) {
        auto* host = static_cast<SchedulingHost*>(thread.Parameter());
        RunHostedWorkers(thread, host->m_pointers, kHostedCount, host->m_changed.Handle());
        return 0;
    }
    std::unique_ptr<HostedWorker> m_workers[kHostedCount];
    HostedWorker* m_pointers[kHostedCount] = {};
    CEvent m_changed{false, false};
    std::unique_ptr<CWinThread> m_thread;
};

// One worker as the start and stop see it: a thread of its own, or a place on the shared
// scheduling thread.
class WorkerRef {
public:
    virtual ~WorkerRef() = default;
    [[nodiscard]] virtual CWinThread* Thread() const = 0;
    virtual void Resume() = 0;
    virtual void RequestStop() = 0;
    // True once the worker has ended (and its thread, when nothing else runs on it).
    virtual bool WaitForEnd(DWORD timeoutMs) = 0;
    [[nodiscard]] virtual bool HasEnded() const = 0;
};

class OwnThread final : public WorkerRef {
public:
    explicit OwnThread(std::unique_ptr<CWinThread> thread) : m_thread(std::move(thread)) {}
    CWinThread* Thread() const override { return m_thread.get(); }
    void Resume() override { m_thread->Resume(); }
    void RequestStop() override { m_thread->RequestStop(); }
    bool WaitForEnd(DWORD timeoutMs) override { return m_thread->WaitForExit(timeoutMs); }
    bool HasEnded() const override {
        return ::WaitForSingleObject(m_thread->Handle(), 0) == WAIT_OBJECT_0;
    }

private:
    std::unique_ptr<CWinThread> m_thread;
};

class HostedRef final : public WorkerRef {
public:
    HostedRef(std::shared_ptr<SchedulingHost> host, Worker worker)
        : m_host(std::move(host)), m_worker(worker) {}
    CWinThread* Thread() const override { return &m_host->Thread(); }
    void Resume() override { m_host->Release(m_worker); }
    void RequestStop() override { m_host->Stop(m_worker); }
    bool WaitForEnd(DWORD timeoutMs) override {
        const DWORD start = ::GetTickCount();
        if (WaitPumpingSentMessages(Ended(), timeoutMs) != WAIT_OBJECT_0)
            return false;
        if (!m_host->AllEnded())
            return true;
        const DWORD spent = ::GetTickCount() - start;
        return m_host->Thread().WaitForExit(spent < timeoutMs ? timeoutMs - spent : 0);
    }
    bool HasEnded() const override {
        if (::WaitForSingleObject(Ended(), 0) != WAIT_OBJECT_0)
            return false;
        return !m_host->AllEnded() ||
               ::WaitForSingleObject(m_host->Thread().Handle(), 0) == WAIT_OBJECT_0;
    }

private:
    HANDLE Ended() const { return m_host->Hosted(m_worker).ended.Handle(); }
    std::shared_ptr<SchedulingHost> m_host;
    const Worker m_worker;
};

struct WorkerThreadEntry {
    Worker worker;
    std::unique_ptr<WorkerRef> ref; // null while the worker does not exist
};

WorkerThreadEntry g_workers[kWorkerCount] = {
    {Worker::DirWatch, nullptr},   {Worker::Periodic, nullptr}, {Worker::FourQuaters, nullptr},
    {Worker::StartDelay, nullptr}, {Worker::TabWait, nullptr},  {Worker::ExitWatch, nullptr},
};

WorkerThreadEntry& Entry(Worker worker) { return g_workers[static_cast<int>(worker) - 1]; }

// Workers 1-5: the set a stop ends; the exit watcher goes on.
bool IsStoppedWithMonitoring(Worker worker) { return worker != Worker::ExitWatch; }

// Every wait of a worker includes its stop event, so ending takes milliseconds; the limit only
// guards against a worker held elsewhere. One limit for all the workers a stop ends, not one
// each: the companions that asked for the stop wait for its answer.
constexpr DWORD kWorkerEndTimeoutMs = 10000;

// Workers that outlived the time-out. A running thread still uses its objects, so they are
// kept until it has ended.
std::vector<std::unique_ptr<WorkerRef>> g_unfinishedWorkers;

// Whether the current workers 1-5 have been woken by the start delay.
bool g_bWorkerSetWoken = false;

// The milliseconds left until deadline (a GetTickCount value), 0 once it has passed.
DWORD TimeLeft(DWORD deadline) {
    const LONG left = static_cast<LONG>(deadline - ::GetTickCount());
    return left > 0 ? static_cast<DWORD>(left) : 0;
}

void WaitForWorkerEnd(std::unique_ptr<WorkerRef> worker, DWORD deadline) {
    if (worker && !worker->WaitForEnd(TimeLeft(deadline)))
        g_unfinishedWorkers.push_back(std::move(worker));
}

void ForgetEndedWorkers() {
    auto ended = [](const std::unique_ptr<WorkerRef>& worker) { return worker->HasEnded(); };
    g_unfinishedWorkers.erase(
        std::remove_if(g_unfinishedWorkers.begin(), g_unfinishedWorkers.end(), ended),
        g_unfinishedWorkers.end());
}

bool AnyWorker(bool includingExitWatch) {
    return std::any_of(std::begin(g_workers), std::end(g_workers), [&](const auto& entry) {
        return entry.ref && (includingExitWatch || IsStoppedWithMonitoring(entry.worker));
    });
}
} // namespace

CWinThread* WorkerThread(Worker worker) {
    const WorkerThreadEntry& entry = Entry(worker);
    return entry.ref ? entry.ref->Thread() : nullptr;
}

void CreateWorkerThreads() {
    // A start while monitoring: the earlier workers 1-5 would only duplicate the new ones (and
    // list every change twice), and no later stop could reach them. They end here; when
    // they were already awake, the new ones are woken at once below, so the periodic releases,
    // tab selections and directory watching go on as if both sets ran side by side. The
    // earlier exit watcher polls exactly what the new one polls, so it ends as well.
    const bool wakeAtOnce = g_bWorkerSetWoken && AnyWorker(false);
    // The waits answer sent messages, and a start sent meanwhile makes workers of its own:
    // end those too, so no object below replaces one whose thread still runs.
    do {
        StopWorkerThreads();
        EndWorkerThread(Worker::ExitWatch);
    } while (AnyWorker(true));

    // Before any thread runs: the exit watcher returns at once when it finds its flag clear.
    for (Worker worker : kAllWorkers)
        WorkerRunFlag(worker) = 1;
    if (auto watcher = CWinThread::Begin(&DirWatchThreadProc, nullptr, true))
        Entry(Worker::DirWatch).ref = std::make_unique<OwnThread>(std::move(watcher));
    if (const std::shared_ptr<SchedulingHost> host = SchedulingHost::Begin())
        for (Worker worker : kHostedWorkers)
            Entry(worker).ref = std::make_unique<HostedRef>(host, worker);

    // The start-delay worker finds this set when it is resumed.
    WakeWorker(Worker::StartDelay);
    if (wakeAtOnce) {
        for (Worker worker : {Worker::DirWatch, Worker::Periodic, Worker::FourQuaters,
                              Worker::TabWait})
            WakeWorker(worker);
        g_bWorkerSetWoken = true;
    }
}

void ResumeWorkerThreads() {
    for (WorkerThreadEntry& entry : g_workers)
        if (entry.ref && IsStoppedWithMonitoring(entry.worker))
            entry.ref->Resume();
}

void StopWorkerThreads() {
    // The objects leave the table before the first wait: the waits answer sent messages,
    // and a start that arrives meanwhile must find an empty place for its own workers.
    std::vector<std::unique_ptr<WorkerRef>> stopping;
    for (WorkerThreadEntry& entry : g_workers) {
        if (!entry.ref || !IsStoppedWithMonitoring(entry.worker))
            continue;
        WorkerRunFlag(entry.worker) = 0;
        if (entry.worker == Worker::StartDelay)
            g_bWatchingActive = 0;
        entry.ref->RequestStop();
        stopping.push_back(std::move(entry.ref));
    }
    g_bWorkerSetWoken = false;
    const DWORD deadline = ::GetTickCount() + kWorkerEndTimeoutMs;
    for (std::unique_ptr<WorkerRef>& worker : stopping)
        WaitForWorkerEnd(std::move(worker), deadline);
    ForgetEndedWorkers();
}

void SuspendWorkerThread(Worker worker) {
    WorkerThreadEntry& entry = Entry(worker);
    if (!entry.ref)
        return;
    WorkerRunFlag(worker) = 0;
    entry.ref->RequestStop();
}

void EndWorkerThread(Worker worker) {
    WorkerThreadEntry& entry = Entry(worker);
    if (!entry.ref)
        return;
    SuspendWorkerThread(worker);
    WaitForWorkerEnd(std::move(entry.ref), ::GetTickCount() + kWorkerEndTimeoutMs);
}

void SignalWorkerEvents() {
    for (Worker worker : kAllWorkers)
        if (IsStoppedWithMonitoring(worker))
            WakeWorker(worker);
    g_bWorkerSetWoken = true;
}

size_t UnfinishedWorkerCount() {
    ForgetEndedWorkers();
    return g_unfinishedWorkers.size();
}
