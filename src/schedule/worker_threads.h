// The six workers: created with each start, ended by stops and the exit. Their events, run
// flags and names live in runtime/worker_signals.h; the directory watcher's procedure in
// watch/dir_watcher.h; workers 2-6 are tasks (schedule/worker_tasks.h) that share one
// scheduling thread. Everything here but the thread procedures runs on the main thread.
#pragma once
#include "framework/thread.h"
#include "runtime/worker_signals.h"
#include <cstddef>

// Workers 1-5 are created held (they have run no code) and resumed once by
// ResumeWorkerThreads; worker 6 runs at once. An earlier set is ended first; when it had
// been woken by the start delay, the new workers 1, 2, 3 and 5 are woken at once, so a
// second start changes nothing a companion can see. A worker that cannot be created is
// left out.
void CreateWorkerThreads();
void ResumeWorkerThreads();
// Ends workers 1-5 (the exit watcher goes on): clears their run flags, asks each to stop and
// waits for it while answering sent messages (a release on the directory watcher may be
// asking the main thread's windows for their titles).
void StopWorkerThreads();
// Nothing is suspended from outside: a worker parks by ending. SuspendWorkerThread asks the
// worker to stop (run flag cleared, stop event set); EndWorkerThread does that and waits for
// the end, then drops the object.
void SuspendWorkerThread(Worker worker);
void EndWorkerThread(Worker worker);
// The thread the worker runs on (for workers 2-6 the one they share), or null while the
// worker does not exist.
[[nodiscard]] CWinThread* WorkerThread(Worker worker);
// Wakes workers 1-5 (the start delay's action).
void SignalWorkerEvents();
// The number of worker objects kept because their thread did not end within the stop's
// time-out (a worker held in a message box, for example). Their objects live on.
size_t UnfinishedWorkerCount();

// Each runs one of workers 2-6 alone on the thread it is given, as the scheduling thread runs
// them together.
UINT PeriodicThreadProc(CWinThread& thread);
UINT FourQuatersThreadProc(CWinThread& thread);
UINT StartDelayThreadProc(CWinThread& thread);
UINT TabWaitThreadProc(CWinThread& thread);
UINT ExitWatchThreadProc(CWinThread& thread);
