#include "schedule/recovery_timers.h"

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

// Not built yet: elapse rules, arming and the timer actions come with the recovery timers.
int64_t ComputeTimerElapse(int, double) { return 0; }
void ArmTimer(int, double) {}
void OnTimer(UINT_PTR) {}
