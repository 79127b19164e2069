// What the follow-ups tell smart mode's back-off table.
#pragma once
#include <windows.h>
#include <cstdint>

// What a follow-up reading showed of a trimmed process: what it gave up at its trim (before
// minus after) and how much of it it had taken back by the reading (later minus after).
struct LedgerFollowUp {
    DWORD processId = 0;
    uint64_t creationTime = 0; // with the id, names the process for good (0: not listed)
    uint64_t givenUpBytes = 0;
    int64_t takenBackBytes = 0;
    DWORD sinceTrimMs = 0;
};
// Told of each follow-up with both readings, under the ledger's lock (it must not call the
// ledger). One observer; null removes it.
using LedgerFollowUpObserver = void (*)(const LedgerFollowUp& followUp);
void SetLedgerFollowUpObserver(LedgerFollowUpObserver observer);
