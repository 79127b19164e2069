// The release ledger's store and what the files that record, publish and follow up its
// releases share: for release/ only (other folders use release_ledger.h and its
// neighbours). One ledger, one lock; each file adds its own part of the class's work.
#pragma once
#include "framework/handle.h"
#include "framework/thread.h"
#include "release/release_ledger.h"
#include "release/release_ledger_backoff_feed.h"
#include "release/release_ledger_follow_up.h"
#include <windows.h>
#include <atomic>
#include <cstdint>
#include <cstring>

namespace ledger_store {

using wire::LedgerProcess;
using wire::LedgerRelease;
using wire::ReleaseLedger;

// GetTickCount, through the table tests replace.
DWORD Tick();
// The process's working set and page-fault count, through the table tests replace.
LedgerReading ReadProcess(HANDLE process);

// The follow-ups (release_ledger_follow_up.cpp).
struct PendingFollowUp {
    uint32_t serial = 0; // 0: free
    uint32_t index = 0;
    DWORD processId = 0;
    HANDLE handle = nullptr;
    DWORD trimTick = 0;
    uint64_t creationTime = 0;
    // The readings around the trim, for the totals and the observer once the release is no
    // longer kept.
    bool afterRead = false;
    uint64_t workingSetAfter = 0;
    uint32_t pageFaultsAfter = 0;
    bool beforeRead = false;
    uint64_t workingSetBefore = 0;
};

// A handle of our own for the follow-up of a trim just made, or null.
HANDLE KeepForFollowUp(const VisitedProcess& process);
// Enters a follow-up reading taken sinceTrimMs after the trim.
void SetLater(LedgerProcess& record, const LedgerReading& reading, DWORD sinceTrimMs);

// The back-off feed (release_ledger_backoff_feed.cpp): tells the observer what a follow-up
// showed, when both readings around the trim and the follow-up itself were taken.
void ObserveFollowUp(DWORD processId, uint64_t creationTime, bool beforeRead,
                     uint64_t workingSetBefore, bool afterRead, uint64_t workingSetAfter,
                     const LedgerReading& later, DWORD sinceTrimMs);

// The ledger itself, in release_ledger.cpp. Static storage is zero and takes memory only for
// the pages touched.
extern ReleaseLedger g_privateLedger;

// Slots of a write, as a mask over kLedgerReleases and the plan's slot after them.
using SlotMask = uint32_t;
static_assert(wire::kLedgerReleases < 32, "a slot mask holds every slot and the plan's");
constexpr SlotMask kPlanSlot = SlotMask(1) << wire::kLedgerReleases;

// The ledger and the follow-ups awaited. Writers (the threads that release, the main thread's
// follow-ups) hold the lock, briefly and never while they wait for anything else or call
// the system. The ledger stays private to the process: what other programs see is a copy in
// the published mapping, written after each change and never read back, so whatever another
// program does to that mapping cannot reach what Tarnwell shows or counts.
class Ledger {
public:
    Ledger() noexcept { Initialise(); }
    Ledger(const Ledger&) = delete;
    Ledger& operator=(const Ledger&) = delete;
    // Lives until the process ends (ExitProcess): the view and the mapping are never undone.

    void Publish() noexcept;
    uint32_t NameSecretHalf(int32_t half) {
        CriticalSectionLock guard(m_lock);
        if (!m_view)
            return wire::kLedgerNotPublished;
        return static_cast<uint32_t>(half == wire::kLedgerSecretHigh ? m_nameSecret >> 32
                                                                     : m_nameSecret);
    }

    using Kept = ReleaseCauseScope::Kept;
    // The release's serial; a plan's (the plan's own numbering) for a plan, which takes the
    // plan's slot and no release's.
    uint32_t Commit(const LedgerRelease& draft, Kept* kept);
    void ResolveAtNextTrim(DWORD processId, const LedgerReading& reading, DWORD now);
    void TakeDue(DWORD now);
    bool NextDueIn(DWORD now, DWORD& dueInMs);
    // Sets or clears header flags, published at once.
    void SetHeaderFlags(uint32_t flags, bool set) noexcept;
    void Copy(ReleaseLedger& copy) {
        CriticalSectionLock guard(m_lock);
        std::memcpy(&copy, &m_ledger, sizeof(copy));
    }
    bool Latest(LedgerRelease& release) {
        CriticalSectionLock guard(m_lock);
        const uint32_t serial = m_ledger.header.releasesSinceStart;
        if (serial == 0)
            return false;
        release = SlotOf(serial);
        return true;
    }

private:
    ReleaseLedger* MapPublished() noexcept;
    void Initialise() noexcept;
    static uint32_t SlotIndex(uint32_t serial) { return (serial - 1) % wire::kLedgerReleases; }
    LedgerRelease& SlotOf(uint32_t serial) { return m_ledger.releases[SlotIndex(serial)]; }
    // The record a follow-up belongs to, while its release is still kept.
    LedgerProcess* RecordOf(const PendingFollowUp& pending) {
        LedgerRelease& slot = SlotOf(pending.serial);
        return slot.serial == pending.serial ? &slot.processes[pending.index] : nullptr;
    }
    void Await(LedgerProcess& record, uint32_t serial, uint32_t index, const Kept& kept);
    // Returns the follow-up's handle, which the caller closes after the write.
    HANDLE Resolve(PendingFollowUp& pending, const LedgerReading& reading, bool ended, DWORD now,
                   SlotMask& touched);
    void AddFollowUpToTotals(uint64_t workingSetAfter, uint32_t pageFaultsAfter,
                             uint64_t workingSetLater, uint32_t pageFaultsLater);
    // Copies the header and the touched slots into the published mapping, under its count.
    void Mirror(SlotMask touched) noexcept;

    CriticalSection m_lock;
    ReleaseLedger& m_ledger = g_privateLedger;
    PendingFollowUp m_pending[kLedgerPendingFollowUps];
    UniqueHandle m_mapping;
    ReleaseLedger* m_view = nullptr;
    // The published count, kept here: the mapping's own is never read back.
    uint32_t m_viewSequence = 0;
    uint64_t m_nameSecret = 0;
};

Ledger& TheLedger();

// Set when WM_ORVA_LEDGER is posted, cleared when the main thread looks at the ledger: one
// message for any number of entries.
extern std::atomic<bool> g_bLedgerWakePosted;
// Posts WM_ORVA_LEDGER to the main window unless one is already on its way.
void WakeMainWindow();

} // namespace ledger_store
