// The elapse rules of the recovery timers. No Windows calls, so these also build natively.
#pragma once
#include <cstdint>

// The twelve one-shot timer slots of the main window. A slot's number is part of what the
// outside sees: its timer id is 500 + the number. Four slots have an action; nothing arms
// the others.
enum class TimerSlot : int {
    ReleaseDelay = 1, // 501: releases Firefox after a start and after a tab selection (minutes)
    Unused2,
    Unused3,
    Unused4,
    Unused5,
    Unused6,
    Unused7,
    Periodic = 8,     // 508: "PeriodicRAM" (seconds)
    FourQuaters = 9,  // 509: "FourQuatersRAM" (seconds)
    StartDelay = 10,  // 510: the start delay, after which watching begins (seconds)
    Unused11,
    Unused12,
};
constexpr int kTimerSlotCount = 12;
constexpr unsigned kTimerIdBase = 500;
constexpr unsigned TimerId(TimerSlot slot) { return kTimerIdBase + static_cast<unsigned>(slot); }
constexpr int SlotNumber(TimerSlot slot) { return static_cast<int>(slot); }

// Elapse in milliseconds for the slot and value (minutes for ReleaseDelay, seconds for the
// others), in double precision with factor millisecondsPerSecond, truncated toward zero.
// ReleaseDelay turns a value of 0 or less into 15 seconds.
int64_t ComputeTimerElapse(TimerSlot slot, double value, int32_t millisecondsPerSecond);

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
