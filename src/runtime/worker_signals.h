// The six workers by name, and what they share with the rest of the program: each worker's
// wake-up event and run flag, and the two flags through which the watchers and the command
// message hand a tab selection to the tab worker. The threads themselves are managed in
// schedule/worker_threads.h; the watchers (watch/) only set and read these signals.
#pragma once
#include "framework/thread.h"
#include <atomic>
#include <cstdint>

// The numbers are the workers' own (1 to 6), as the program's reports name them.
enum class Worker : int {
    DirWatch = 1,    // the directory watcher (watch/dir_watcher.h)
    Periodic = 2,    // keeps the PeriodicRAM timer armed
    FourQuaters = 3, // keeps the FourQuatersRAM timer armed
    StartDelay = 4,  // arms the start delay once per start
    TabWait = 5,     // arms the delayed Firefox release after a tab selection
    ExitWatch = 6,   // ends the program once Firefox has gone
};
constexpr int kWorkerCount = 6;
constexpr Worker kAllWorkers[kWorkerCount] = {Worker::DirWatch,   Worker::Periodic,
                                              Worker::FourQuaters, Worker::StartDelay,
                                              Worker::TabWait,    Worker::ExitWatch};

// The six wake-up events, built at start-up in the order above and kept for the process's
// life; closed only by the orderly exit. Set by the start, the timer actions, the
// window-event procedure and command code 5; waited on and reset by their workers.
extern CEvent* g_EventSignal_DirWatch;
extern CEvent* g_EventSignal_Periodic;
extern CEvent* g_EventSignal_FourQuaters;
extern CEvent* g_EventSignal_StartDelay;
extern CEvent* g_EventSignal_TABWait;
extern CEvent* g_EventSignal_ExitWatch;
void CreateWorkerEvents();
// Closes the six events; every later set, reset or wait on one does nothing.
void CloseWorkerEvents();
[[nodiscard]] CEvent* WorkerEvent(Worker worker) noexcept;
// Sets the worker's event when it exists.
void WakeWorker(Worker worker) noexcept;

// Run flags: set when a start creates the workers, cleared by the stop; polled by the
// workers (a worker whose flag is clear goes back to waiting or ends).
extern std::atomic<uint8_t> g_bDirWatchRun, g_bPeriodicRun, g_bFourQuatersRun,
    g_bStartDelayRun, g_bTabWaitRun, g_bExitWatchRun;
[[nodiscard]] std::atomic<uint8_t>& WorkerRunFlag(Worker worker) noexcept;

// Window events, command 5 and command 12 act only while set. Set by the start and the
// start delay's action; cleared when a stop ends the start-delay worker.
extern std::atomic<uint8_t> g_bWatchingActive;
// A tab selection is waiting for the tab worker to arm the delayed Firefox release.
extern std::atomic<uint8_t> g_bTabSelectedPending;
// A tab selection seen (window event or command 5): marks it pending, then wakes the tab
// worker, which tests the flag once woken.
void SignalTabSelected() noexcept;
