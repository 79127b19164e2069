// Follows up each trim: the reading about a minute later (or at the process's next trim),
// the handles kept meanwhile, the totals it adds to, and the main window's timer for it.
#include "release/release_ledger_follow_up.h"
#include "release/release_ledger_store.h"
#include "release/system_calls.h"
#include <algorithm>
#include <utility>

namespace ledger_store {
namespace {

// A follow-up may be taken this much before it is due, so that the readings of one release
// are taken together rather than one timer apiece.
constexpr DWORD kFollowUpEarlyMs = 250;
constexpr DWORD kFollowUpAccess = PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | SYNCHRONIZE;

// A handle kept with the walk's rights only (its copy with SYNCHRONIZE was refused) cannot
// be waited on: the exit code tells instead. A process that cannot be asked either is taken
// as running, and its reading then fails, which shows as missing rather than as 0.
bool HasEnded(HANDLE process) {
    switch (::WaitForSingleObject(process, 0)) {
    case WAIT_OBJECT_0:
        return true;
    case WAIT_TIMEOUT:
        return false;
    default: {
        DWORD code = 0;
        return ::GetExitCodeProcess(process, &code) && code != STILL_ACTIVE;
    }
    }
}

} // namespace

// A handle of our own for the follow-up: it also keeps the process's id from being given to
// another process meanwhile. Opened while the walk's handle holds the id, so it is the same
// process; with the walk's rights when the narrower ones are refused.
HANDLE KeepForFollowUp(const VisitedProcess& process) {
    if (HANDLE kept = g_releaseApi.OpenProcess(kFollowUpAccess, FALSE, process.id))
        return kept;
    HANDLE kept = nullptr;
    const HANDLE self = ::GetCurrentProcess();
    if (::DuplicateHandle(self, process.handle, self, &kept, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return kept;
    return nullptr;
}

void SetLater(LedgerProcess& record, const LedgerReading& reading, DWORD sinceTrimMs) {
    record.workingSetLater = reading.workingSet;
    record.pageFaultsLater = reading.pageFaults;
    record.laterMs = sinceTrimMs;
    record.flags |= wire::kReadLater;
}

void Ledger::Await(LedgerProcess& record, uint32_t serial, uint32_t index, const Kept& kept) {
    for (PendingFollowUp& pending : m_pending) {
        if (pending.serial != 0)
            continue;
        pending = {serial,
                   index,
                   record.processId,
                   kept.handle,
                   kept.trimTick,
                   kept.creationTime,
                   (record.flags & wire::kReadAfter) != 0,
                   record.workingSetAfter,
                   record.pageFaultsAfter,
                   (record.flags & wire::kReadBefore) != 0,
                   record.workingSetBefore};
        record.flags |= wire::kLaterPending;
        return;
    }
    ::CloseHandle(kept.handle);
    record.flags |= wire::kNotFollowed;
}

void Ledger::AddFollowUpToTotals(uint64_t workingSetAfter, uint32_t pageFaultsAfter,
                                 uint64_t workingSetLater, uint32_t pageFaultsLater) {
    wire::LedgerTotals& totals = m_ledger.header.totals;
    ++totals.processesFollowedUp;
    totals.takenBackBytes += int64_t(workingSetLater - workingSetAfter);
    totals.pageFaultsLater += uint32_t(pageFaultsLater - pageFaultsAfter);
}

// The totals count it even when its release is no longer kept.
HANDLE Ledger::Resolve(PendingFollowUp& pending, const LedgerReading& reading, bool ended,
                       DWORD now, SlotMask& touched) {
    if (LedgerProcess* record = RecordOf(pending)) {
        record->flags &= ~wire::kLaterPending;
        if (ended)
            record->flags |= wire::kProcessEnded;
        else if (reading.ok)
            SetLater(*record, reading, now - pending.trimTick);
        touched |= SlotMask(1) << SlotIndex(pending.serial);
    }
    if (!ended && reading.ok && pending.afterRead)
        AddFollowUpToTotals(pending.workingSetAfter, pending.pageFaultsAfter, reading.workingSet,
                            reading.pageFaults);
    if (!ended)
        ObserveFollowUp(pending.processId, pending.creationTime, pending.beforeRead,
                        pending.workingSetBefore, pending.afterRead, pending.workingSetAfter,
                        reading, now - pending.trimTick);
    const HANDLE handle = pending.handle;
    pending = {};
    return handle;
}

void Ledger::ResolveAtNextTrim(DWORD processId, const LedgerReading& reading, DWORD now) {
    CriticalSectionLock guard(m_lock);
    SlotMask touched = 0;
    for (PendingFollowUp& pending : m_pending) {
        if (pending.serial == 0 || pending.processId != processId)
            continue;
        // While our handle is open the id cannot pass to another process; one that has
        // ended is not the process trimmed now.
        const bool ended = HasEnded(pending.handle);
        ::CloseHandle(Resolve(pending, ended ? LedgerReading{} : reading, ended, now, touched));
    }
    if (touched)
        Mirror(touched);
}

void Ledger::TakeDue(DWORD now) {
    CriticalSectionLock guard(m_lock);
    // The readings first, then one write: a reader of the mapping must never find it being
    // written while the system is asked about dozens of processes.
    LedgerReading readings[kLedgerPendingFollowUps];
    bool ended[kLedgerPendingFollowUps] = {};
    bool due[kLedgerPendingFollowUps] = {};
    for (size_t i = 0; i < kLedgerPendingFollowUps; ++i) {
        const PendingFollowUp& pending = m_pending[i];
        if (pending.serial == 0 ||
            now - pending.trimTick + kFollowUpEarlyMs < wire::kLedgerFollowUpMs)
            continue;
        due[i] = true;
        ended[i] = HasEnded(pending.handle);
        if (!ended[i])
            readings[i] = ReadProcess(pending.handle);
    }
    SlotMask touched = 0;
    HANDLE toClose[kLedgerPendingFollowUps] = {};
    for (size_t i = 0; i < kLedgerPendingFollowUps; ++i)
        if (due[i])
            toClose[i] = Resolve(m_pending[i], readings[i], ended[i], now, touched);
    if (touched)
        Mirror(touched);
    for (HANDLE handle : toClose)
        if (handle)
            ::CloseHandle(handle);
}

bool Ledger::NextDueIn(DWORD now, DWORD& dueInMs) {
    CriticalSectionLock guard(m_lock);
    bool any = false;
    for (const PendingFollowUp& pending : m_pending) {
        if (pending.serial == 0)
            continue;
        const DWORD waited = now - pending.trimTick;
        const DWORD left = waited >= wire::kLedgerFollowUpMs ? 0 : wire::kLedgerFollowUpMs - waited;
        dueInMs = any ? std::min(dueInMs, left) : left;
        any = true;
    }
    return any;
}

} // namespace ledger_store

using namespace ledger_store;

void ReleaseCauseScope::TakeFollowUpsAt(DWORD processId, const LedgerReading& reading) noexcept {
    const DWORD now = Tick();
    for (uint32_t i = 0; i < m_draft.processCount; ++i) {
        LedgerProcess& earlier = m_draft.processes[i];
        Kept& kept = m_kept[i];
        if (earlier.processId != processId || !kept.handle)
            continue;
        if (reading.ok)
            SetLater(earlier, reading, now - kept.trimTick);
        ObserveFollowUp(processId, kept.creationTime, (earlier.flags & wire::kReadBefore) != 0,
                        earlier.workingSetBefore, (earlier.flags & wire::kReadAfter) != 0,
                        earlier.workingSetAfter, reading, now - kept.trimTick);
        ::CloseHandle(std::exchange(kept.handle, nullptr));
    }
    TheLedger().ResolveAtNextTrim(processId, reading, now);
}

void TakeDueLedgerFollowUps(HWND window, DWORD nowTick) {
    g_bLedgerWakePosted = false;
    Ledger& ledger = TheLedger();
    ledger.TakeDue(nowTick);
    if (!window)
        return;
    DWORD dueInMs = 0;
    if (ledger.NextDueIn(Tick(), dueInMs))
        ::SetTimer(window, kLedgerFollowUpTimerId, std::max<DWORD>(dueInMs, USER_TIMER_MINIMUM),
                   nullptr);
    else
        ::KillTimer(window, kLedgerFollowUpTimerId);
}
