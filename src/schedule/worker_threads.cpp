// Creating, waking and ending the six workers. All of it runs on the main thread.
#include "app/orva_dlg.h"
#include "schedule/monitoring.h"
#include <algorithm>
#include <vector>

std::unique_ptr<CWinThread> g_pDirWatchThread, g_pPeriodicThread, g_pFourQuatersThread,
    g_pStartDelayThread, g_pTabWaitThread, g_pExitWatchThread;
std::atomic<uint8_t> g_bDirWatchRun{1}, g_bPeriodicRun{1}, g_bFourQuatersRun{1},
    g_bStartDelayRun{1}, g_bTabWaitRun{1}, g_bExitWatchRun{1};

namespace {
struct Worker {
    std::unique_ptr<CWinThread>* thread;
    std::atomic<uint8_t>* run;
    CEvent** event;
    CWinThread::Procedure procedure;
};

constexpr int kWorkerCount = 6;
constexpr int kExitWatchWorker = 6;
const Worker kWorkers[kWorkerCount] = {
    {&g_pDirWatchThread, &g_bDirWatchRun, &g_EventSignal_DirWatch, &DirWatchThreadProc},
    {&g_pPeriodicThread, &g_bPeriodicRun, &g_EventSignal_Periodic, &PeriodicThreadProc},
    {&g_pFourQuatersThread, &g_bFourQuatersRun, &g_EventSignal_FourQuaters,
     &FourQuatersThreadProc},
    {&g_pStartDelayThread, &g_bStartDelayRun, &g_EventSignal_StartDelay,
     &StartDelayThreadProc},
    {&g_pTabWaitThread, &g_bTabWaitRun, &g_EventSignal_TABWait, &TabWaitThreadProc},
    {&g_pExitWatchThread, &g_bExitWatchRun, &g_EventSignal_ExitWatch, &ExitWatchThreadProc},
};

const Worker* FindWorker(int n) { return n >= 1 && n <= kWorkerCount ? &kWorkers[n - 1] : nullptr; }

// Every wait of a worker includes its stop event, so ending takes milliseconds; the limit only
// guards against a worker held elsewhere (a message box of ArmTimer waits for the user).
constexpr DWORD kWorkerEndTimeoutMs = 10000;

// Objects of workers that outlived the time-out. A running thread still uses its object, so
// it is kept until the thread has ended.
std::vector<std::unique_ptr<CWinThread>> g_unfinishedWorkers;

// Whether the current workers 1-5 have been woken by the start delay.
bool g_bWorkerSetWoken = false;

void SetEventIfAny(CEvent* event) {
    if (event)
        event->SetEvent();
}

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

bool AnyWorker(int last) {
    for (int n = 1; n <= last; ++n)
        if (*FindWorker(n)->thread)
            return true;
    return false;
}
} // namespace

void CreateWorkerThreads() {
    // A start while monitoring: the earlier workers 1-5 would only duplicate the new ones (and
    // list every change twice), and no later stop could reach them. They end here; when
    // they were already awake, the new ones are woken at once below, so the periodic releases,
    // tab selections and directory watching go on as if both sets ran side by side. The
    // earlier exit watcher polls exactly what the new one polls, so it ends as well.
    const bool wakeAtOnce = g_bWorkerSetWoken && AnyWorker(kExitWatchWorker - 1);
    // The waits answer sent messages, and a start sent meanwhile makes workers of its own:
    // end those too, so no object below replaces one whose thread still runs.
    do {
        StopWorkerThreads();
        EndWorkerThread(kExitWatchWorker);
    } while (AnyWorker(kExitWatchWorker));

    // Before any thread runs: the exit watcher returns at once when it finds its flag clear.
    for (const Worker& worker : kWorkers)
        *worker.run = 1;
    void* mainWindow = g_pMainDlg;
    for (int n = 1; n <= kWorkerCount; ++n) {
        const Worker& worker = *FindWorker(n);
        *worker.thread = CWinThread::Begin(worker.procedure, mainWindow, n != kExitWatchWorker);
    }

    // Worker 4 finds this set when it is resumed.
    SetEventIfAny(g_EventSignal_StartDelay);
    if (wakeAtOnce) {
        SetEventIfAny(g_EventSignal_DirWatch);
        SetEventIfAny(g_EventSignal_Periodic);
        SetEventIfAny(g_EventSignal_FourQuaters);
        SetEventIfAny(g_EventSignal_TABWait);
        g_bWorkerSetWoken = true;
    }
}

void ResumeWorkerThreads() {
    for (int n = 1; n < kExitWatchWorker; ++n)
        if (const std::unique_ptr<CWinThread>& thread = *FindWorker(n)->thread)
            thread->Resume();
}

void StopWorkerThreads() {
    // The objects leave the globals before the first wait: the waits answer sent messages,
    // and a start that arrives meanwhile must find an empty place for its own workers.
    std::unique_ptr<CWinThread> stopping[kExitWatchWorker - 1];
    for (int n = 1; n < kExitWatchWorker; ++n) {
        const Worker& worker = *FindWorker(n);
        if (!*worker.thread)
            continue;
        *worker.run = 0;
        if (n == 4)
            g_bWatchingActive = 0;
        stopping[n - 1] = std::move(*worker.thread);
        stopping[n - 1]->RequestStop();
    }
    g_bWorkerSetWoken = false;
    for (std::unique_ptr<CWinThread>& thread : stopping)
        WaitForWorkerEnd(std::move(thread));
    ForgetEndedWorkers();
}

void SuspendWorkerThread(int n) {
    const Worker* worker = FindWorker(n);
    if (!worker || !*worker->thread)
        return;
    *worker->run = 0;
    (*worker->thread)->RequestStop();
}

void EndWorkerThread(int n) {
    const Worker* worker = FindWorker(n);
    if (!worker || !*worker->thread)
        return;
    SuspendWorkerThread(n);
    WaitForWorkerEnd(std::move(*worker->thread));
}

void SignalWorkerEvents() {
    SetEventIfAny(g_EventSignal_DirWatch);
    SetEventIfAny(g_EventSignal_Periodic);
    SetEventIfAny(g_EventSignal_FourQuaters);
    SetEventIfAny(g_EventSignal_StartDelay);
    SetEventIfAny(g_EventSignal_TABWait);
    g_bWorkerSetWoken = true;
}

void CloseWorkerEvents() {
    for (const Worker& worker : kWorkers)
        if (CEvent* event = *worker.event)
            event->Close();
}

size_t UnfinishedWorkerCount() {
    ForgetEndedWorkers();
    return g_unfinishedWorkers.size();
}
