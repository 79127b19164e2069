// The twelve one-shot timer slots of the main window and their actions.
#pragma once
#include "schedule/timer_elapse.h"
#include <windows.h>
#include <atomic>
#include <cstdint>

constexpr UINT kTimerIdBase = 500; // timer id = 500 + slot number
constexpr int kTimerSlotCount = 12;

// m_TimerID_1 ... m_TimerID_12: 0 free, 1 blocked (after a stop), else the armed id.
// Written by ArmTimer (any thread), the actions, start and stop (main thread).
extern std::atomic<uint32_t> m_TimerID_1, m_TimerID_2, m_TimerID_3, m_TimerID_4, m_TimerID_5,
    m_TimerID_6, m_TimerID_7, m_TimerID_8, m_TimerID_9, m_TimerID_10, m_TimerID_11, m_TimerID_12;
// The slot of timer number n (1..12), or null.
std::atomic<uint32_t>* TimerSlot(int n);
void SetAllTimerSlots(uint32_t value);

// Seconds to milliseconds in every elapse; set again by the main window's constructor.
extern std::atomic<int32_t> g_nMillisecondsPerSecond;

// Elapse in milliseconds for slot n and value (minutes for n = 1, seconds otherwise),
// computed in double precision and truncated toward zero, with g_nMillisecondsPerSecond.
int64_t ComputeTimerElapse(int n, double value);
// Arms timer 500 + n on the main window unless its slot is taken. Any thread. When the
// system refuses a timer, says so in a message box on the calling thread.
void ArmTimer(int n, double value);
// The main window's WM_TIMER action for the id, on the main thread.
void OnTimer(UINT_PTR id);
