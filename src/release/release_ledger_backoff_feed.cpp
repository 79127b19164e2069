// Feeds smart mode's back-off: each follow-up with both readings around its trim is told to
// the one observer, under the ledger's lock.
#include "release/release_ledger_backoff_feed.h"
#include "release/release_ledger_store.h"
#include <atomic>

namespace {
std::atomic<LedgerFollowUpObserver> g_followUpObserver{nullptr};
} // namespace

namespace ledger_store {

void ObserveFollowUp(DWORD processId, uint64_t creationTime, bool beforeRead,
                     uint64_t workingSetBefore, bool afterRead, uint64_t workingSetAfter,
                     const LedgerReading& later, DWORD sinceTrimMs) {
    const LedgerFollowUpObserver observer = g_followUpObserver.load();
    if (!observer || !beforeRead || !afterRead || !later.ok)
        return;
    LedgerFollowUp followUp;
    followUp.processId = processId;
    followUp.creationTime = creationTime;
    followUp.givenUpBytes =
        workingSetBefore > workingSetAfter ? workingSetBefore - workingSetAfter : 0;
    followUp.takenBackBytes = int64_t(later.workingSet - workingSetAfter);
    followUp.sinceTrimMs = sinceTrimMs;
    observer(followUp);
}

} // namespace ledger_store

void SetLedgerFollowUpObserver(LedgerFollowUpObserver observer) {
    g_followUpObserver = observer;
}
