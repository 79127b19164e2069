// The twelve one-shot timer slots of the main window, the one way to arm them, and the
// actions of the four that are used. Every timer fires on the main thread as WM_TIMER.
#pragma once
#include "schedule/timer_elapse.h"
#include <windows.h>
#include <atomic>
#include <cstdint>

// What a slot holds: 0 free, 1 blocked (after a stop, until the next start), else the id of
// its armed timer. Written by ArmTimer (any thread), the actions, start and stop (main
// thread).
[[nodiscard]] std::atomic<uint32_t>& TimerSlotValue(TimerSlot slot) noexcept;
void SetAllTimerSlots(uint32_t value);

// Seconds to milliseconds in every elapse.
extern std::atomic<int32_t> g_nMillisecondsPerSecond;

// Elapse in milliseconds for the slot and value, with g_nMillisecondsPerSecond.
int64_t ComputeTimerElapse(TimerSlot slot, double value);
// Arms the slot's timer on the main window unless the slot is taken. Any thread. When the
// system refuses a timer, says so in a message box on the calling thread.
void ArmTimer(TimerSlot slot, double value);
// The start's arming of the release-delay timer: its release is entered in the ledger as the
// one after the start, the later ones of that timer as tab switches.
void ArmStartReleaseDelay(double minutes);
// The main window's WM_TIMER: runs the action of the id, on the main thread.
void OnTimer(UINT_PTR id);
// The main window's WM_ORVA_LOW_MEMORY (schedule/low_memory_watch.h): when the scheduling
// thread has asked for it and smart mode is on, the steps of "PeriodicRAM" after the reload,
// as a release of cause "low memory".
void OnLowMemoryRequest();
// Main thread, code wire::kCodePlan: walks the targets as the next "PeriodicRAM" would run
// them (with the settings held now; the files are not read again), deciding each process as
// that release would, and enters it in the ledger as a plan (kCausePlan), trimming, sending
// and changing nothing. Its serial, or wire::kPlanNotMade when a release of this thread is
// under way (the plan was asked from inside its wait) and cannot be planned beside.
uint32_t PlanNextRelease();
