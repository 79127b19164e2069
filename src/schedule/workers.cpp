// The loops of workers 2-6 (worker 1 is the directory watcher). Each sleeps on its own
// manual-reset event and acts while its run flag is set; every pause also waits on the
// thread's stop event, so a stop is noticed at once and the worker ends.
#include "release/release_ops.h"
#include "runtime/main_window.h"
#include "schedule/recovery_timers.h"
#include "schedule/worker_threads.h"
#include "settings/settings_store.h"

namespace {
constexpr DWORD kArmingPollMs = 100;
constexpr DWORD kExitWatchPollMs = 700;

// True when the thread was asked to stop during the pause.
bool PauseOrStop(const CWinThread& thread, DWORD milliseconds) {
    return ::WaitForSingleObject(thread.StopEvent(), milliseconds) == WAIT_OBJECT_0;
}

enum class Wake { Woken, NotWoken, Stop };

Wake WaitToBeWoken(const CWinThread& thread, Worker worker) {
    CEvent* event = WorkerEvent(worker);
    const DWORD result = thread.WaitFor(event ? event->Handle() : nullptr);
    if (result == WAIT_OBJECT_0) {
        event->ResetEvent();
        return Wake::Woken;
    }
    if (result == WAIT_OBJECT_0 + 1)
        return Wake::Stop;
    // A wait that fails at once (a closed event) must not turn the loop into a spin.
    return PauseOrStop(thread, kArmingPollMs) ? Wake::Stop : Wake::NotWoken;
}

// The periodic workers: once woken, arm their timer every poll. Arming an armed timer does
// nothing, so this re-arms it within one poll after its action has freed the slot.
UINT KeepTimerArmed(CWinThread& thread, Worker worker, TimerSlot slot,
                    int32_t (*minutes)(const Settings&)) {
    const std::atomic<uint8_t>& run = WorkerRunFlag(worker);
    for (;;) {
        const Wake wake = WaitToBeWoken(thread, worker);
        if (wake == Wake::Stop)
            return 0;
        if (wake == Wake::NotWoken || !run)
            continue;
        do {
            ArmTimer(slot, PeriodSeconds(minutes(CurrentSettings())));
            if (PauseOrStop(thread, kArmingPollMs))
                return 0;
        } while (run);
    }
}
} // namespace

UINT PeriodicThreadProc(CWinThread& thread) {
    return KeepTimerArmed(thread, Worker::Periodic, TimerSlot::Periodic,
                          [](const Settings& s) { return s.periodicMinutes; });
}

UINT FourQuatersThreadProc(CWinThread& thread) {
    return KeepTimerArmed(thread, Worker::FourQuaters, TimerSlot::FourQuaters,
                          [](const Settings& s) { return s.fourQuatersMinutes; });
}

UINT StartDelayThreadProc(CWinThread& thread) {
    if (!g_bStartDelayRun)
        return 0;
    do {
        const Wake wake = WaitToBeWoken(thread, Worker::StartDelay);
        if (wake == Wake::Stop)
            return 0;
        if (wake == Wake::Woken) {
            ArmTimer(TimerSlot::StartDelay,
                     StartDelaySeconds(CurrentSettings().startDelayMinutes));
            g_bStartDelayRun = 0;
        }
        if (PauseOrStop(thread, kArmingPollMs))
            return 0;
    } while (g_bStartDelayRun);
    return 0;
}

UINT TabWaitThreadProc(CWinThread& thread) {
    for (;;) {
        const Wake wake = WaitToBeWoken(thread, Worker::TabWait);
        if (wake == Wake::Stop)
            return 0;
        if (wake == Wake::NotWoken || !g_bTabWaitRun)
            continue;
        do {
            const Settings settings = CurrentSettings();
            if (settings.running && g_bTabSelectedPending) {
                ArmTimer(TimerSlot::ReleaseDelay, settings.ReleaseDelayWholeMinutes());
                g_bTabSelectedPending = 0;
            }
            if (PauseOrStop(thread, kArmingPollMs))
                return 0;
        } while (g_bTabWaitRun);
    }
}

UINT ExitWatchThreadProc(CWinThread& thread) {
    if (!g_bExitWatchRun)
        return 0;
    do {
        const Wake wake = WaitToBeWoken(thread, Worker::ExitWatch);
        if (wake == Wake::Stop)
            return 0;
        if (wake == Wake::NotWoken)
            continue;
        // The setting first: while it holds, the answer is known without a process walk.
        while (CurrentSettings().runWithoutFirefox || IsFirefoxRunning())
            if (PauseOrStop(thread, kExitWatchPollMs))
                return 0;
        g_bExitWatchRun = 0;
        PostExitRequest();
    } while (g_bExitWatchRun);
    return 0;
}
