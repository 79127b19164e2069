// Creating, waking and ending the six workers. All of it runs on the main thread.
#include "schedule/worker_threads.h"
#include "watch/dir_watcher.h"
#include <algorithm>
#include <memory>
#include <vector>

namespace {
struct WorkerThreadEntry {
    Worker worker;
    CWinThread::Procedure procedure;
    std::unique_ptr<CWinThread> thread; // null while the worker does not exist
};

WorkerThreadEntry g_workers[kWorkerCount] = {
    {Worker::DirWatch, &DirWatchThreadProc, nullptr},
    {Worker::Periodic, &PeriodicThreadProc, nullptr},
    {Worker::FourQuaters, &FourQuatersThreadProc, nullptr},
    {Worker::StartDelay, &StartDelayThreadProc, nullptr},
    {Worker::TabWait, &TabWaitThreadProc, nullptr},
    {Worker::ExitWatch, &ExitWatchThreadProc, nullptr},
};

WorkerThreadEntry& Entry(Worker worker) { return g_workers[static_cast<int>(worker) - 1]; }

// Workers 1-5: the set a stop ends; the exit watcher goes on.
bool IsStoppedWithMonitoring(Worker worker) { return worker != Worker::ExitWatch; }

// Every wait of a worker includes its stop event, so ending takes milliseconds; the limit only
// guards against a worker held elsewhere (a message box of ArmTimer waits for the user).
constexpr DWORD kWorkerEndTimeoutMs = 10000;

// Objects of workers that outlived the time-out. A running thread still uses its object, so
// it is kept until the thread has ended.
std::vector<std::unique_ptr<CWinThread>> g_unfinishedWorkers;

// Whether the current workers 1-5 have been woken by the start delay.
bool g_bWorkerSetWoken = false;

void WaitForWorkerEnd(std::unique_ptr<CWinThread> thread) {
    if (thread && !thread->WaitForExit(kWorkerEndTimeoutMs))
        g_unfinishedWorkers.push_back(std::move(thread));
}

void ForgetEndedWorkers() {
    auto ended = [](const std::unique_ptr<CWinThread>& thread) {
        return ::WaitForSingleObject(thread->Handle(), 0) == WAIT_OBJECT_0;
    };
    g_unfinishedWorkers.erase(
        std::remove_if(g_unfinishedWorkers.begin(), g_unfinishedWorkers.end(), ended),
        g_unfinishedWorkers.end());
}

bool AnyWorker(bool includingExitWatch) {
    return std::any_of(std::begin(g_workers), std::end(g_workers), [&](const auto& entry) {
        return entry.thread && (includingExitWatch || IsStoppedWithMonitoring(entry.worker));
    });
}
} // namespace

CWinThread* WorkerThread(Worker worker) { return Entry(worker).thread.get(); }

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
    for (WorkerThreadEntry& entry : g_workers)
        entry.thread = CWinThread::Begin(entry.procedure, nullptr,
                                         IsStoppedWithMonitoring(entry.worker));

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
        if (entry.thread && IsStoppedWithMonitoring(entry.worker))
            entry.thread->Resume();
}

void StopWorkerThreads() {
    // The objects leave the table before the first wait: the waits answer sent messages,
    // and a start that arrives meanwhile must find an empty place for its own workers.
    std::vector<std::unique_ptr<CWinThread>> stopping;
    for (WorkerThreadEntry& entry : g_workers) {
        if (!entry.thread || !IsStoppedWithMonitoring(entry.worker))
            continue;
        WorkerRunFlag(entry.worker) = 0;
        if (entry.worker == Worker::StartDelay)
            g_bWatchingActive = 0;
        entry.thread->RequestStop();
        stopping.push_back(std::move(entry.thread));
    }
    g_bWorkerSetWoken = false;
    for (std::unique_ptr<CWinThread>& thread : stopping)
        WaitForWorkerEnd(std::move(thread));
    ForgetEndedWorkers();
}

void SuspendWorkerThread(Worker worker) {
    WorkerThreadEntry& entry = Entry(worker);
    if (!entry.thread)
        return;
    WorkerRunFlag(worker) = 0;
    entry.thread->RequestStop();
}

void EndWorkerThread(Worker worker) {
    WorkerThreadEntry& entry = Entry(worker);
    if (!entry.thread)
        return;
    SuspendWorkerThread(worker);
    WaitForWorkerEnd(std::move(entry.thread));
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
