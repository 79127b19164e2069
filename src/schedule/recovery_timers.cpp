#include "schedule/recovery_timers.h"
#include "framework/app.h"
#include "framework/thread.h"
#include "release/release_ledger.h"
#include "release/release_ops.h"
#include "runtime/main_window.h"
#include "runtime/worker_signals.h"
#include "schedule/low_memory_watch.h"
#include "schedule/monitoring.h"
#include "schedule/worker_threads.h"
#include "settings/settings_store.h"
#include "util/event_log.h"
#include "watch/idle_tracker.h"
#include <algorithm>
#include <cwchar>
#include <utility>

std::atomic<int32_t> g_nMillisecondsPerSecond{1000};

namespace {
// Slot n at index n - 1.
std::atomic<uint32_t> g_timerSlots[kTimerSlotCount];
// The elapse of the release-delay timer a start armed, until it fires; 0 once it has (the
// timer then serves tab switches). Main thread.
int64_t g_startReleaseDelayMs = 0;
} // namespace

std::atomic<uint32_t>& TimerSlotValue(TimerSlot slot) noexcept {
    return g_timerSlots[SlotNumber(slot) - 1];
}

void SetAllTimerSlots(uint32_t value) {
    for (std::atomic<uint32_t>& slot : g_timerSlots)
        slot = value;
}

namespace {
// One box per slot at a time: a refused timer is asked for again every 100 ms.
std::atomic<bool> g_timerBoxShown[kTimerSlotCount];

DWORD WINAPI ShowRefusedTimerBox(void* slotNumber) {
    const int number = static_cast<int>(reinterpret_cast<INT_PTR>(slotNumber));
    wchar_t text[64];
    std::swprintf(text, 64, L"Unable to get timer. m_TimerID_%d", number);
    AfxMessageBox(text, MB_OK);
    g_timerBoxShown[number - 1] = false;
    return 0;
}

// On the main thread the box waits for the user there, as every box of the program does.
// A worker must not: workers 2-6 share one thread, and a box there would hold the periodic
// arming, the tab worker and the exit watcher until the user came back. Its box gets a
// thread of its own, and the worker goes on (it asks for the timer again later).
void ReportRefusedTimer(TimerSlot slot) {
    const int number = SlotNumber(slot);
    void* const parameter = reinterpret_cast<void*>(static_cast<INT_PTR>(number));
    if (!CWinThread::Current()) {
        ShowRefusedTimerBox(parameter);
        return;
    }
    if (g_timerBoxShown[number - 1].exchange(true))
        return;
    const UniqueHandle thread(
        ::CreateThread(nullptr, 0, &ShowRefusedTimerBox, parameter, 0, nullptr));
    if (!thread)
        g_timerBoxShown[number - 1] = false;
}
} // namespace

int64_t ComputeTimerElapse(TimerSlot slot, double value) {
    return ComputeTimerElapse(slot, value, g_nMillisecondsPerSecond);
}

void ArmTimer(TimerSlot slot, double value) {
    std::atomic<uint32_t>& state = TimerSlotValue(slot);
    if (state != 0)
        return;
    // Without the main window SetTimer would make a thread timer nobody receives.
    const HWND window = MainWindowHandle();
    if (!window)
        return;
    const UINT_PTR id = ::SetTimer(window, TimerId(slot),
                                   TimerElapseForSystem(ComputeTimerElapse(slot, value)), nullptr);
    // Compare-and-set: a stop that blocked the slot meanwhile keeps it blocked.
    uint32_t expected = 0;
    state.compare_exchange_strong(expected, static_cast<uint32_t>(id));
    if (id == 0)
        ReportRefusedTimer(slot);
}

void ArmStartReleaseDelay(double minutes) {
    g_startReleaseDelayMs = ComputeTimerElapse(TimerSlot::ReleaseDelay, minutes);
    ArmTimer(TimerSlot::ReleaseDelay, minutes);
}

namespace {
// Each timer fires once per arming: its action takes it down and frees the slot first, and
// wakes the worker that keeps it armed, which arms it again at once (the release below may
// take a while).
void BeginAction(TimerSlot slot) {
    ::KillTimer(MainWindowHandle(), TimerId(slot));
    TimerSlotValue(slot) = 0;
    if (slot == TimerSlot::Periodic)
        WakeWorker(Worker::Periodic);
    else if (slot == TimerSlot::FourQuaters)
        WakeWorker(Worker::FourQuaters);
}

// Actions 508, 509 and 510 after the reload: the other targets and the global pass only
// while the tray icon is shown. The low-memory release is one of every enabled target,
// whatever the tray shows: it answers the system, not a timer of its own.
enum class OtherTargets { WhileTrayIconShown, Always };
void RunCommonReleaseSteps(OtherTargets others = OtherTargets::WhileTrayIconShown) {
    const Settings settings = CurrentSettings();
    if (settings.running && settings.firefoxEnabled)
        ReleaseFirefoxMemory();
    if (!settings.running || (others == OtherTargets::WhileTrayIconShown && !TrayIconShown()))
        return;
    if (settings.songbirdEnabled)
        ReleaseSongbirdMemory();
    if (settings.tweetDeckEnabled)
        ReleaseTweetDeckMemory();
    if (settings.iTunesEnabled)
        ReleaseiTunesMemory();
    if (settings.globalProcessesEnabled)
        ReleaseGlobalProcessesMemory();
}

void OnReleaseDelayElapsed() {
    const int64_t afterStartMs = std::exchange(g_startReleaseDelayMs, 0);
    const ReleaseCauseScope cause(afterStartMs ? wire::kCauseAfterStart : wire::kCauseTabSwitch,
                                  static_cast<uint32_t>(afterStartMs / 1000));
    if (!ReloadSettingsOrExit())
        return;
    // Firefox goes whatever the target switches say: this timer exists for it.
    ReleaseFirefoxMemory();
    if (CurrentSettings().globalProcessesEnabled)
        ReleaseGlobalProcessesMemory();
    if (g_bEventLogging)
        LogEvent(L"Action: g_EventSignal_TABWait [ Tab Selected ]");
}

void OnPeriodicElapsed() {
    const ReleaseCauseScope cause(wire::kCausePeriodic);
    if (!ReloadSettingsOrExit())
        return;
    RunCommonReleaseSteps();
    if (g_bEventLogging)
        LogEvent(L"Requirement: [ PeriodicRAM ]");
}

void OnLowMemoryRelease() {
    const ReleaseCauseScope cause(wire::kCauseLowMemory);
    if (!ReloadSettingsOrExit())
        return;
    // The reload may have switched smart mode off: its releases trim everything, which is
    // no answer to the system's notification.
    if (CurrentSmartSettings().smart)
        RunCommonReleaseSteps(OtherTargets::Always);
}

void OnFourQuatersElapsed() {
    const ReleaseCauseScope cause(wire::kCauseFourQuaters);
    if (!ReloadSettingsOrExit())
        return;
    RunCommonReleaseSteps();
    if (g_bEventLogging)
        LogEvent(L"Requirement: [ FourQuatersRAM ]");
}

void OnStartDelayElapsed() {
    // A start delay of 0 (half a second) makes this the release of the start itself.
    const int32_t minutes = CurrentSettings().startDelayMinutes;
    const ReleaseCauseScope cause(minutes > 0 ? wire::kCauseStartDelay : wire::kCauseStart,
                                  static_cast<uint32_t>(std::max(minutes, 0)));
    if (!ReloadSettingsOrExit())
        return;
    if (!CurrentSettings().idleTracking)
        IdleTrackerTerm();
    g_bWatchingActive = 1;
    SignalWorkerEvents();
    RunCommonReleaseSteps();
}
} // namespace

uint32_t PlanNextRelease() {
    if (ReleaseCauseScope::Current())
        return wire::kPlanNotMade;
    ReleaseCauseScope plan(wire::kCausePlan);
    // The Firefox release's memory priorities go in as a dry run (release_ops.cpp).
    RunCommonReleaseSteps();
    return plan.Enter();
}

void OnTimer(UINT_PTR id) {
    if (id <= kTimerIdBase || id > kTimerIdBase + kTimerSlotCount)
        return;
    const auto slot = static_cast<TimerSlot>(id - kTimerIdBase);
    switch (slot) {
    case TimerSlot::ReleaseDelay:
        BeginAction(slot);
        OnReleaseDelayElapsed();
        break;
    case TimerSlot::Periodic:
        BeginAction(slot);
        OnPeriodicElapsed();
        break;
    case TimerSlot::FourQuaters:
        BeginAction(slot);
        OnFourQuatersElapsed();
        break;
    case TimerSlot::StartDelay:
        BeginAction(slot);
        OnStartDelayElapsed();
        break;
    default: // nothing arms the other slots
        break;
    }
}

void OnLowMemoryRequest() {
    // A request left from before a stop is not acted on: worker 2's run flag is clear then.
    if (TakeLowMemoryRequest() && CurrentSmartSettings().smart && g_bPeriodicRun)
        OnLowMemoryRelease();
}
