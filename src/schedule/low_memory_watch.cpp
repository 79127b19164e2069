#include "schedule/low_memory_watch.h"
#include "release/process_facts.h"
#include "runtime/main_window.h"
#include "runtime/worker_signals.h"
#include "schedule/recovery_timers.h"
#include "settings/settings_store.h"
#include <atomic>

namespace {
std::atomic<bool> g_lowMemoryRequested{false};
} // namespace

CEvent& SmartModeChanged() {
    static CEvent changed;
    return changed;
}

bool TakeLowMemoryRequest() noexcept { return g_lowMemoryRequested.exchange(false); }

void AnswerLowMemory::Begin() {
    m_begun = true;
    ReadSwitch();
}

void AnswerLowMemory::CollectWaits(std::vector<HANDLE>& waits) {
    if (!m_begun)
        return;
    waits.push_back(SmartModeChanged().Handle());
    // Only while smart mode is on, and never during the hold-off: the notification stays
    // signalled while memory is short, and a wait on it would return at once, again and again.
    if (m_smart && !m_holding)
        if (const HANDLE notification = LowMemoryNotification())
            waits.push_back(notification);
}

void AnswerLowMemory::OnSignal(size_t index) {
    if (index == 0)
        ReadSwitch();
    else
        AskForRelease();
}

void AnswerLowMemory::ReadSwitch() {
    // Before the read: a change after it sets the event again.
    SmartModeChanged().ResetEvent();
    m_smart = CurrentSmartSettings().smart;
}

void AnswerLowMemory::AskForRelease() {
    m_holding = true;
    m_holdEndTick = ::GetTickCount() +
                    static_cast<DWORD>(kLowMemoryHoldOffSeconds * g_nMillisecondsPerSecond.load());
    if (!g_bPeriodicRun)
        return;
    // The request before the message, which may be handled at once.
    g_lowMemoryRequested = true;
    if (const HWND window = MainWindowHandle())
        ::PostMessageW(window, WM_ORVA_LOW_MEMORY, 0, 0);
}
