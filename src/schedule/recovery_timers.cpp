#include "schedule/recovery_timers.h"
#include "app/orva_dlg.h"
#include "framework/app.h"
#include "release/release_ops.h"
#include "schedule/monitoring.h"
#include "settings/settings_store.h"
#include "ui/tray_icon.h"
#include "util/event_log.h"
#include "watch/idle_tracker.h"
#include <cwchar>

std::atomic<uint32_t> m_TimerID_1{0}, m_TimerID_2{0}, m_TimerID_3{0}, m_TimerID_4{0},
    m_TimerID_5{0}, m_TimerID_6{0}, m_TimerID_7{0}, m_TimerID_8{0}, m_TimerID_9{0},
    m_TimerID_10{0}, m_TimerID_11{0}, m_TimerID_12{0};
std::atomic<int32_t> g_nMillisecondsPerSecond{1000};

std::atomic<uint32_t>* TimerSlot(int n) {
    static std::atomic<uint32_t>* const slots[kTimerSlotCount] = {
        &m_TimerID_1, &m_TimerID_2, &m_TimerID_3, &m_TimerID_4,  &m_TimerID_5,  &m_TimerID_6,
        &m_TimerID_7, &m_TimerID_8, &m_TimerID_9, &m_TimerID_10, &m_TimerID_11, &m_TimerID_12};
    return n >= 1 && n <= kTimerSlotCount ? slots[n - 1] : nullptr;
}

void SetAllTimerSlots(uint32_t value) {
    for (int n = 1; n <= kTimerSlotCount; ++n)
        *TimerSlot(n) = value;
}

int64_t ComputeTimerElapse(int n, double value) {
    return ComputeTimerElapse(n, value, g_nMillisecondsPerSecond);
}

namespace {
HWND MainWindow() {
    const COrvaDlg* main = g_pMainDlg;
    return main ? main->m_hWnd : nullptr;
}
} // namespace

void ArmTimer(int n, double value) {
    std::atomic<uint32_t>* slot = TimerSlot(n);
    if (!slot || *slot != 0)
        return;
    // Without the main window SetTimer would make a thread timer nobody receives.
    HWND window = MainWindow();
    if (!window)
        return;
    const UINT_PTR id = ::SetTimer(window, kTimerIdBase + n,
                                   TimerElapseForSystem(ComputeTimerElapse(n, value)), nullptr);
    // Compare-and-set: a stop that blocked the slot meanwhile keeps it blocked.
    uint32_t expected = 0;
    slot->compare_exchange_strong(expected, static_cast<uint32_t>(id));
    if (id == 0) {
        wchar_t text[64];
        std::swprintf(text, 64, L"Unable to get timer. m_TimerID_%d", n);
        AfxMessageBox(text, MB_OK);
    }
}

namespace {
// Each timer fires once per arming: its action takes it down and frees the slot first.
void BeginAction(UINT_PTR id) {
    ::KillTimer(MainWindow(), id);
    *TimerSlot(static_cast<int>(id - kTimerIdBase)) = 0;
}

// Actions 508, 509 and 510 after the reload.
void RunCommonReleaseSteps() {
    if (g_bRunning && g_bFirefoxEnabled)
        ReleaseFirefoxMemory();
    if (!g_bRunning || !g_pTrayIcon)
        return;
    if (g_bSongbirdEnabled)
        ReleaseSongbirdMemory();
    if (g_bTweetDeckEnabled)
        ReleaseTweetDeckMemory();
    if (g_biTunesEnabled)
        ReleaseiTunesMemory();
    if (g_bGlobalProcessesEnabled)
        ReleaseGlobalProcessesMemory();
}

void OnReleaseDelayElapsed() {
    ReloadSettingsOrExit();
    // Firefox goes whatever the target switches say: this timer exists for it.
    ReleaseFirefoxMemory();
    if (g_bGlobalProcessesEnabled)
        ReleaseGlobalProcessesMemory();
    if (g_bEventLogging)
        LogEvent(L"Action: g_EventSignal_TABWait [ Tab Selected ]");
}

void OnPeriodicElapsed() {
    ReloadSettingsOrExit();
    RunCommonReleaseSteps();
    if (g_bEventLogging)
        LogEvent(L"Requirement: [ PeriodicRAM ]");
    // Counts only while worker 2 waits; its polling re-arms the timer anyway.
    if (CEvent* event = g_EventSignal_Periodic)
        event->SetEvent();
}

void OnFourQuatersElapsed() {
    ReloadSettingsOrExit();
    RunCommonReleaseSteps();
    if (g_bEventLogging)
        LogEvent(L"Requirement: [ FourQuatersRAM ]");
    if (CEvent* event = g_EventSignal_FourQuaters)
        event->SetEvent();
}

void OnStartDelayElapsed() {
    ReloadSettingsOrExit();
    if (!g_bIdleTracking)
        IdleTrackerTerm();
    g_bWatchingActive = 1;
    SignalWorkerEvents();
    RunCommonReleaseSteps();
}
} // namespace

void OnTimer(UINT_PTR id) {
    switch (id) {
    case kTimerIdBase + kReleaseDelaySlot:
        BeginAction(id);
        OnReleaseDelayElapsed();
        break;
    case kTimerIdBase + kPeriodicSlot:
        BeginAction(id);
        OnPeriodicElapsed();
        break;
    case kTimerIdBase + kFourQuatersSlot:
        BeginAction(id);
        OnFourQuatersElapsed();
        break;
    case kTimerIdBase + kStartDelaySlot:
        BeginAction(id);
        OnStartDelayElapsed();
        break;
    default:
        break;
    }
}
