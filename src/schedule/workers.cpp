// The loops of workers 2-6 (worker 1 is the directory watcher). Each sleeps on its own
// manual-reset event and acts while its run flag is set; every pause also waits on the
// thread's stop event, so a stop is noticed at once and the worker ends.
#include "app/orva_app.h"
#include "app/orva_dlg.h"
#include "release/release_ops.h"
#include "schedule/monitoring.h"
#include "schedule/recovery_timers.h"
#include "settings/settings_store.h"

namespace {
constexpr DWORD kArmingPollMs = 100;
constexpr DWORD kExitWatchPollMs = 700;

// True when the thread was asked to stop during the pause.
bool PauseOrStop(const CWinThread& thread, DWORD milliseconds) {
    return ::WaitForSingleObject(thread.StopEvent(), milliseconds) == WAIT_OBJECT_0;
}

enum class Wake { Woken, NotWoken, Stop };

Wake WaitToBeWoken(const CWinThread& thread, CEvent* event) {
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

// Workers 2 and 3: once woken, arm their timer every poll. Arming an armed timer does
// nothing, so this re-arms it within one poll after its action has freed the slot.
UINT KeepTimerArmed(CWinThread& thread, CEvent* event, const std::atomic<uint8_t>& run,
                    int slot, const std::atomic<int32_t>& minutes) {
    for (;;) {
        const Wake wake = WaitToBeWoken(thread, event);
        if (wake == Wake::Stop)
            return 0;
        if (wake == Wake::NotWoken || !run)
            continue;
        do {
            ArmTimer(slot, PeriodSeconds(minutes));
            if (PauseOrStop(thread, kArmingPollMs))
                return 0;
        } while (run);
    }
}
} // namespace

UINT PeriodicThreadProc(CWinThread& thread) {
    return KeepTimerArmed(thread, g_EventSignal_Periodic, g_bPeriodicRun, kPeriodicSlot,
                          g_nPeriodicMinutes);
}

UINT FourQuatersThreadProc(CWinThread& thread) {
    return KeepTimerArmed(thread, g_EventSignal_FourQuaters, g_bFourQuatersRun,
                          kFourQuatersSlot, g_nFourQuatersMinutes);
}

UINT StartDelayThreadProc(CWinThread& thread) {
    if (!g_bStartDelayRun)
        return 0;
    do {
        const Wake wake = WaitToBeWoken(thread, g_EventSignal_StartDelay);
        if (wake == Wake::Stop)
            return 0;
        if (wake == Wake::Woken) {
            ArmTimer(kStartDelaySlot, StartDelaySeconds(g_nStartDelayMinutes));
            g_bStartDelayRun = 0;
        }
        if (PauseOrStop(thread, kArmingPollMs))
            return 0;
    } while (g_bStartDelayRun);
    return 0;
}

UINT TabWaitThreadProc(CWinThread& thread) {
    for (;;) {
        const Wake wake = WaitToBeWoken(thread, g_EventSignal_TABWait);
        if (wake == Wake::Stop)
            return 0;
        if (wake == Wake::NotWoken || !g_bTabWaitRun)
            continue;
        do {
            if (g_bRunning && g_bTabSelectedPending) {
                ArmTimer(kReleaseDelaySlot, GetReleaseDelayMinutes());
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
    const auto* mainWindow = static_cast<const COrvaDlg*>(thread.Parameter());
    do {
        const Wake wake = WaitToBeWoken(thread, g_EventSignal_ExitWatch);
        if (wake == Wake::Stop)
            return 0;
        if (wake == Wake::NotWoken)
            continue;
        // The setting first: while it holds, the answer is known without a process walk.
        while (g_bRunWithoutFirefox || IsFirefoxRunning())
            if (PauseOrStop(thread, kExitWatchPollMs))
                return 0;
        g_bExitWatchRun = 0;
        // Posted, never sent: the main thread may be waiting for the workers right now.
        if (mainWindow && mainWindow->m_hWnd)
            ::PostMessageW(mainWindow->m_hWnd, UWM_ORVA_EXIT, 0, 0);
    } while (g_bExitWatchRun);
    return 0;
}
