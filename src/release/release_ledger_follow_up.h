// The follow-up of each trim: the reading about a minute later (or at the process's next
// trim, when that comes sooner), taken on the main thread.
#pragma once
#include <windows.h>
#include <cstddef>

// The main window's timer for the follow-up readings: outside the recovery slots (501-512)
// that companions know, and armed only while a follow-up is awaited.
constexpr UINT_PTR kLedgerFollowUpTimerId = 600;
// Follow-ups awaited at once; a process trimmed beyond that gets none (kNotFollowed).
constexpr size_t kLedgerPendingFollowUps = 64;

// Main thread, on WM_ORVA_LEDGER and on the follow-up timer: takes the follow-up readings
// that are due at nowTick (GetTickCount), then arms the timer for the next one, or kills it
// when none is awaited. window null: readings only (tests).
void TakeDueLedgerFollowUps(HWND window, DWORD nowTick);
