/*
 * Gives each of the six workers a wake-up event and a run flag, found by Worker value through two
 * switches so callers need not name the globals. WakeWorker does nothing until CreateWorkerEvents
 * has run. CloseWorkerEvents closes the events but keeps the pointers, so later wakes still reach
 * the closed events.
 */
#include "runtime/worker_signals.h"

CEvent* g_EventSignal_DirWatch = nullptr;
CEvent* g_EventSignal_Periodic = nullptr;
CEvent* g_EventSignal_FourQuaters = nullptr;
CEvent* g_EventSignal_StartDelay = nullptr;
CEvent* g_EventSignal_TABWait = nullptr;
CEvent* g_EventSignal_ExitWatch = nullptr;

// Every run flag starts set, so a worker that polls before any stop keeps going.
std::atomic<uint8_t> g_bDirWatchRun{1}, g_bPeriodicRun{1}, g_bFourQuatersRun{1},
    g_bStartDelayRun{1}, g_bTabWaitRun{1}, g_bExitWatchRun{1};
std::atomic<uint8_t> g_bWatchingActive{0};
std::atomic<uint8_t> g_bTabSelectedPending{0};

namespace {
// Returns the global's address, so CreateWorkerEvents can fill the slot and WorkerEvent can read
// it.
CEvent** EventSlot(Worker worker) noexcept {
    switch (worker) {
    case Worker::DirWatch:
        return &g_EventSignal_DirWatch;
    case Worker::Periodic:
        return &g_EventSignal_Periodic;
    case Worker::FourQuaters:
        return &g_EventSignal_FourQuaters;
    case Worker::StartDelay:
        return &g_EventSignal_StartDelay;
    case Worker::TabWait:
        return &g_EventSignal_TABWait;
    case Worker::ExitWatch:
        // Goes on to the exit watcher's slot, as does any value outside the enum, such as
        // static_cast<Worker>(7).
        break;
    }
    return &g_EventSignal_ExitWatch;
}
} // namespace

void CreateWorkerEvents() {
    // Built once, in worker order, and kept for the life of the process.
    for (Worker worker : kAllWorkers)
        *EventSlot(worker) = new CEvent;
}

void CloseWorkerEvents() {
    for (Worker worker : kAllWorkers)
        if (CEvent* event = *EventSlot(worker))
            event->Close();
}

CEvent* WorkerEvent(Worker worker) noexcept { return *EventSlot(worker); }

void WakeWorker(Worker worker) noexcept {
    // Null until CreateWorkerEvents has run, so an early wake is dropped.
    if (CEvent* event = WorkerEvent(worker))
        event->SetEvent();
}

std::atomic<uint8_t>& WorkerRunFlag(Worker worker) noexcept {
    switch (worker) {
    case Worker::DirWatch:
        return g_bDirWatchRun;
    case Worker::Periodic:
        return g_bPeriodicRun;
    case Worker::FourQuaters:
        return g_bFourQuatersRun;
    case Worker::StartDelay:
        return g_bStartDelayRun;
    case Worker::TabWait:
        return g_bTabWaitRun;
    case Worker::ExitWatch:
        break;
    }
    return g_bExitWatchRun;
}

void SignalTabSelected() noexcept {
    // The tab worker tests the flag after it wakes, so it must be set before the event.
    g_bTabSelectedPending = 1;
    WakeWorker(Worker::TabWait);
}
