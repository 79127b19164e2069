// Smart mode's memory priorities as Tarnwell sets them: a Firefox content process in the
// idle class (a background tab) gets kMemoryPriorityBackgroundTab, and its normal priority
// back once it leaves that class, once its class cannot be read, or when Tarnwell lets go
// (smart mode or the smart-priority key off, a stop, every end). The decision is
// release/memory_priority_policy.h's; this is what carries it out and enters it in the
// ledger. Every function here runs under the release operations' lock (release_ops.h), in
// the caller's release scope.
//
// Tarnwell keeps a handle of each process it lowered (with the rights to set and to query
// it): while it is open the process id cannot pass to another process, so a restore never
// reaches a process Tarnwell did not lower, and the restores at the end need no walk.
#pragma once
#include <windows.h>
#include <cstddef>

// The main window's timer for the pass after a tab switch (the ledger's follow-ups use 600).
constexpr UINT_PTR kMemoryPriorityTimerId = 601;
// Firefox's priority manager moves a tab it sends to the background into the idle class
// only after a grace period of about a second (the tab brought to the front is raised at
// once), so the pass looks two seconds after the switch: late enough to see both, and a
// burst of switches re-arms the timer and gives one pass after the last.
constexpr UINT kMemoryPriorityAfterTabSwitchMs = 2000;

enum class PriorityRun {
    Apply, // set the priorities and enter each change
    Dry,   // enter what would change, change nothing (tarnwellctl plan)
};

// Walks Firefox's processes (opened with the right to set information only here, in smart
// mode with the key on) and lowers or restores each as decided; then the lowered processes
// the walk did not meet: those that ended are forgotten, the others restored when their
// class says so or cannot be read. With smart mode or the key off, restores every lowered one.
void SetFirefoxMemoryPriorities(PriorityRun run = PriorityRun::Apply);
// Gives every process Tarnwell lowered its normal priority back (each one's line in the
// ledger) and forgets them; one that has ended is only forgotten.
void RestoreLoweredMemoryPriorities(PriorityRun run = PriorityRun::Apply);

// Arms kMemoryPriorityTimerId on the main window, in smart mode with the key on where the
// system takes memory priorities. Main thread.
void ScheduleMemoryPriorityPass();

// How many processes Tarnwell holds lowered now.
[[nodiscard]] size_t LoweredMemoryPriorityCount();
// The system refused memory priorities as unsupported (or lacks the call): said once in the
// event log and the ledger's header, and nothing is lowered.
[[nodiscard]] bool MemoryPriorityRefused();
