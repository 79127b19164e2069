#include "schedule/low_memory_watch.h"
#include "release/process_facts.h"
#include "runtime/main_window.h"
#include "runtime/worker_signals.h"
#include "schedule/recovery_timers.h"
#include "settings/settings_store.h"
#include <atomic>

namespace {
std::atomic<bool> g_lowMemoryRequested{false};
// When the hold-off after the last request ends, in GetTickCount64 terms (which never wrap,
// however long the program has been stopped).
std::atomic<uint64_t> g_holdOffEndMs{0};

bool HoldingOff() {
    return ::GetTickCount64() < g_holdOffEndMs.load();
}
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
    if (m_smart && !HoldingOff())
        if (const HANDLE notification = LowMemoryNotification())
            waits.push_back(notification);
}

void AnswerLowMemory::OnSignal(size_t index) {
    if (index == 0)
        ReadSwitch();
    else
        AskForRelease();
}

bool AnswerLowMemory::HasDue() const {
    return HoldingOff();
}

// GetTickCount's part of it, as the workers' due moments are told.
DWORD AnswerLowMemory::DueTick() const {
    return static_cast<DWORD>(g_holdOffEndMs.load());
}

void AnswerLowMemory::ReadSwitch() {
    // Before the read: a change after it sets the event again.
    SmartModeChanged().ResetEvent();
    m_smart = CurrentSmartSettings().smart;
}

void AnswerLowMemory::AskForRelease() {
    g_holdOffEndMs =
        ::GetTickCount64() + static_cast<uint64_t>(kLowMemoryHoldOffSeconds) *
                                 static_cast<uint64_t>(g_nMillisecondsPerSecond.load());
    if (!g_bPeriodicRun)
        return;
    // The request before the message, which may be handled at once.
    g_lowMemoryRequested = true;
    if (const HWND window = MainWindowHandle())
        ::PostMessageW(window, WM_ORVA_LOW_MEMORY, 0, 0);
}
