// The elapse rules of the recovery timers. No Windows calls, so these also build natively.
#pragma once
#include <cstdint>

// Slots with an action; the others (2-7, 11, 12) are never armed.
constexpr int kReleaseDelaySlot = 1; // 501, minutes
constexpr int kPeriodicSlot = 8;     // 508, seconds
constexpr int kFourQuatersSlot = 9;  // 509, seconds
constexpr int kStartDelaySlot = 10;  // 510, seconds

// Elapse in milliseconds for slot n and value (minutes for slot 1, seconds for the others),
// in double precision with factor millisecondsPerSecond, truncated toward zero. Slot 1
// turns a value of 0 or less into 15 seconds.
int64_t ComputeTimerElapse(int n, double value, int32_t millisecondsPerSecond);

// The elapse as SetTimer takes it. A negative elapse (a negative minute count) becomes a
// very large unsigned one, as the 32-bit hand-over always did, and the system then limits
// it to its maximum interval; so does anything beyond 32 bits.
uint32_t TimerElapseForSystem(int64_t elapseMs);

// What the periodic workers pass: the minute count times 60 in 32-bit arithmetic (wrapping,
// never undefined), as seconds; a count whose product is 0 (0 itself, and the few whose
// product wraps to 0) gives one minute.
constexpr double kShortestPeriodSeconds = 60.0;
double PeriodSeconds(int32_t minutes);
// What the start-delay worker passes: the minutes in seconds, or half a second for 0 or less.
double StartDelaySeconds(int32_t minutes);
