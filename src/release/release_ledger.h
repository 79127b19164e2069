// The release ledger: for each recent release, what caused it and, for every target process
// it trimmed, the working set and page-fault count the system reported just before and just
// after the trim and once more about a minute later (or at the process's next trim, when
// that comes sooner). Tarnwell's own self-trims are not entered.
//
// This header records releases and reads the ledger back. Its neighbours: the follow-ups
// (release_ledger_follow_up.h), the back-off feed (release_ledger_backoff_feed.h), the
// published copy (release_ledger_publish.h) and the texts (release_ledger_text.h).
//
// The ledger is private to the process. The program publishes a copy, read-only to other
// programs, in a file mapping named after the process and a secret it hands out on request
// (wire::LedgerMappingName, layout ReleaseLedger), and never reads that copy back. Memory
// is bounded whatever the run length: the ledger and its published copy
// (sizeof(wire::ReleaseLedger), 89,456 bytes each, only the pages used), the follow-ups
// awaited (kLedgerPendingFollowUps, each with one process handle kept open) and, per release
// under way, one draft on its thread's stack (about 5 KB, with up to
// kLedgerProcessesPerRelease handles kept until the release is entered).
#pragma once
#include "release/process_walk.h"
#include "wire/orva_wire.h"
#include <windows.h>
#include <cstdint>
#include <optional>

// Posted to the main window when a release was entered or a follow-up became due. It
// carries nothing: any program may send it, so the main thread only looks at the ledger.
constexpr UINT WM_ORVA_LEDGER = WM_APP + 1003;

// A process's working set and page-fault count as the system reported them.
struct LedgerReading {
    bool ok = false; // false: the reading failed and the figures mean nothing
    uint64_t workingSet = 0;
    uint32_t pageFaults = 0;
};

// A target's trim is a line of its own; the global pass's trims are summed in one line of
// their release (count and working sets), so that however many processes it reaches, the
// targets the user chose are always recorded.
enum class LedgerTrimKind { Target, GlobalPass };

// What smart mode made of one process, for its line in the ledger.
struct LedgerVerdict {
    uint8_t role = wire::kRoleNotRead;
    uint32_t priorityClass = 0;      // 0: not read
    uint8_t reason = wire::kReasonNone; // why it was skipped; kReasonNone for a trim
    uint32_t takenBackPercent = 0;   // kReasonBackingOff
    uint64_t backOffUntil = 0;       // kReasonBackingOff: 100 ns since 1601, UTC
};

// Names the cause of the releases this thread runs while the scope lives. What they trim
// is entered as one release when the scope ends (nothing when they trimmed nothing). Scopes
// nest: an inner one is a release of its own, as when a timer fires while a failure box of
// an outer release waits for the user. A scope of cause kCausePlan is a plan
// (kReleasePlan): its operations decide as a release would and enter what they would do,
// trimming, sending and changing nothing; it is always entered, in the plan's slot of its own
// (never among the releases), counts in no total and wakes nothing.
class ReleaseCauseScope {
public:
    explicit ReleaseCauseScope(wire::LedgerCause cause, uint32_t number = 0,
                               const wchar_t* detail = nullptr) noexcept;
    ~ReleaseCauseScope();
    ReleaseCauseScope(const ReleaseCauseScope&) = delete;
    ReleaseCauseScope& operator=(const ReleaseCauseScope&) = delete;

    // The innermost scope of the calling thread, or null.
    [[nodiscard]] static ReleaseCauseScope* Current() noexcept;
    // Tells this release from every other of the run.
    [[nodiscard]] uint64_t Id() const noexcept { return m_id; }
    [[nodiscard]] bool Planning() const noexcept {
        return (m_draft.flags & wire::kReleasePlan) != 0;
    }
    // Enters the release now rather than when the scope ends: its serial, or 0 when it had
    // nothing to enter. The scope enters nothing more.
    uint32_t Enter() noexcept;

    // Per recorded process: a handle kept for its follow-up, when it was trimmed, and when
    // it was created (with its id, what names it for good).
    struct Kept {
        HANDLE handle = nullptr;
        DWORD trimTick = 0;
        uint64_t creationTime = 0;
    };

private:
    friend class LedgerTrim;
    friend void NoteLedgerPressure(uint32_t, bool, bool, bool) noexcept;
    friend void RecordLedgerSkip(const VisitedProcess&, LedgerTrimKind, const LedgerVerdict&) noexcept;
    friend void RecordLedgerPlanned(const VisitedProcess&, LedgerTrimKind, const LedgerVerdict&) noexcept;
    friend void NoteLedgerPause(uint32_t, DWORD, const wchar_t*) noexcept;
    friend void RecordLedgerPriority(const VisitedProcess&, const LedgerVerdict&, uint8_t,
                                     uint8_t) noexcept;
    // A trim's reading before it is the follow-up of the process's last trim: within this
    // release, and in the ledger when one is awaited there.
    void TakeFollowUpsAt(DWORD processId, const LedgerReading& reading) noexcept;
    ReleaseCauseScope* const m_outer;
    const uint64_t m_id;
    bool m_entered = false;
    wire::LedgerRelease m_draft;
    Kept m_kept[wire::kLedgerProcessesPerRelease];
};

// What each release operation opens: it joins the caller's scope, or makes a release of
// cause "other" when the caller named none.
class JoinedReleaseScope {
public:
    JoinedReleaseScope() noexcept {
        if (!ReleaseCauseScope::Current())
            m_own.emplace(wire::kCauseOther);
    }

private:
    std::optional<ReleaseCauseScope> m_own;
};

// One trim of a process as the ledger sees it: constructed just before the trim (reads the
// process), finished just after it (reads it again). Targets beyond
// kLedgerProcessesPerRelease are only counted. Outside any scope it does nothing.
class LedgerTrim {
public:
    explicit LedgerTrim(const VisitedProcess& process, LedgerTrimKind kind = LedgerTrimKind::Target,
                        const LedgerVerdict& verdict = {}) noexcept;
    void Finish(bool trimmed) noexcept;
    LedgerTrim(const LedgerTrim&) = delete;
    LedgerTrim& operator=(const LedgerTrim&) = delete;

private:
    ReleaseCauseScope* const m_scope;
    const VisitedProcess m_process;
    const LedgerTrimKind m_kind;
    LedgerReading m_before;
    int m_index = -1; // in the draft, or -1 when not recorded
};

// A process smart mode left alone: a line of its own for a target's (no readings are taken),
// counted in its release's line for the global pass's. Outside any scope it does nothing.
void RecordLedgerSkip(const VisitedProcess& process, LedgerTrimKind kind,
                      const LedgerVerdict& verdict) noexcept;
// A plan's process that the release would trim: a line without readings for a target's,
// counted in its release's line for the global pass's. Outside any scope it does nothing.
void RecordLedgerPlanned(const VisitedProcess& process, LedgerTrimKind kind,
                         const LedgerVerdict& verdict) noexcept;
// The pause rule that holds for the release under way (wire::LedgerPause, not kPauseNone) and
// the program behind it; what the first operation of the release found holds for it.
void NoteLedgerPause(uint32_t rule, DWORD processId, const wchar_t* program) noexcept;
// A memory priority smart mode set (or, in a plan, would set): decision is
// kDecisionPriorityLowered or kDecisionPriorityRestored, a line of its own with the role and
// class of verdict and no readings; it counts as neither a trim nor a skip. Outside any scope
// it is not entered; beyond the room of an entry of cause kCauseMemoryPriority (where every
// pass enters them, apart from the trims) it is counted in causeNumber.
void RecordLedgerPriority(const VisitedProcess& process, const LedgerVerdict& verdict,
                          uint8_t decision, uint8_t memoryPriority) noexcept;
// Whether the system refuses memory priorities (the header's kLedgerNoMemoryPriority).
void NoteLedgerNoMemoryPriority(bool refused) noexcept;

// What smart mode found of the memory when the release under way began: the load (when it
// could be read), the low-memory notification, and whether that made it trim at all. A
// release without pressure is entered even though it trimmed nothing.
void NoteLedgerPressure(uint32_t memoryLoad, bool loadRead, bool lowMemory,
                        bool underPressure) noexcept;

// A consistent copy of the whole ledger.
void CopyReleaseLedger(wire::ReleaseLedger& copy);
// The latest release, when there has been one (never a plan).
bool LatestLedgerRelease(wire::LedgerRelease& release);
