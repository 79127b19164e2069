// Smart mode's answer to the system running short of memory. Worker 2, on the scheduling
// thread, also waits on the system's low-memory resource notification (from its first
// wake-up, the start delay's action, while smart mode is on) and asks the main window for one
// release of the enabled targets; then it leaves the notification alone for a minute, since
// the notification stays signalled while the condition lasts. The release itself runs on the
// main thread, as every timer action does (OnLowMemoryRequest, schedule/recovery_timers.h).
#pragma once
#include "framework/thread.h"
#include "schedule/worker_tasks.h"
#include <windows.h>
#include <vector>

// Posted to the main window when the scheduling thread asks for a low-memory release. It
// carries nothing: any program may post it, so the main thread acts only on a request the
// scheduling thread has made (TakeLowMemoryRequest).
constexpr UINT WM_ORVA_LOW_MEMORY = WM_APP + 1004;

// Between two low-memory releases at least, in seconds of g_nMillisecondsPerSecond.
constexpr int kLowMemoryHoldOffSeconds = 60;

// Set at each change of smart mode's switch (the settings store reports it, see
// ObserveWatchedSettings); the watch resets it before it reads the switch.
[[nodiscard]] CEvent& SmartModeChanged();

// Main thread: true once for each request of the scheduling thread.
[[nodiscard]] bool TakeLowMemoryRequest() noexcept;

// Worker 2's second task. Waits on nothing before Begin(); then on SmartModeChanged() and,
// while smart mode is on and no hold-off runs, on the notification (LowMemoryNotification,
// release/process_facts.h). Holding off, it waits on the moment the hold-off ends (its due
// time) instead. The hold-off is the program's, not the task's: every start replaces the
// task and wakes it, and the notification is still signalled then.
class AnswerLowMemory final : public WorkerTask {
public:
    void Begin();
    void CollectWaits(std::vector<HANDLE>& waits) override;
    void OnSignal(size_t index) override;
    [[nodiscard]] bool HasDue() const override;
    [[nodiscard]] DWORD DueTick() const override;
    void OnDue() override {} // the hold-off's end only lets the next turn wait again
    [[nodiscard]] bool Finished() const override { return false; }

private:
    void ReadSwitch();
    void AskForRelease();
    bool m_begun = false;
    bool m_smart = false;
};
