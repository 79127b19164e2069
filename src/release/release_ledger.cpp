// Records each release: the drafts of the releases under way, on their threads' stacks, and
// the store they go into when their scope ends.
#include "release/release_ledger.h"
#include "release/process_facts.h"
#include "release/release_ledger_store.h"
#include "release/system_calls.h"
#include "runtime/main_window.h"
#include "util/file_time.h"
#include <algorithm>
#include <atomic>
#include <cwchar>
#include <utility>

namespace ledger_store {

// Zero-initialised, so it stays in .bss (src/CMakeLists.txt keeps this file out of the
// per-variable data sections that would put its 87 KB of zeros into the program file).
ReleaseLedger g_privateLedger;

// GetTickCount, through the table tests replace.
DWORD Tick() {
    return static_cast<DWORD>(g_releaseApi.GetTickCount64());
}

LedgerReading ReadProcess(HANDLE process) {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof(counters);
    if (!g_releaseApi.GetProcessMemoryInfo(process, &counters, sizeof(counters)))
        return {};
    return {true, counters.WorkingSetSize, counters.PageFaultCount};
}

void Ledger::Initialise() noexcept {
    CriticalSectionLock guard(m_lock);
    wire::LedgerHeader& header = m_ledger.header;
    header.magic = wire::kLedgerMagic;
    header.version = wire::kLedgerVersion;
    header.headerBytes = sizeof(wire::LedgerHeader);
    header.writerProcessId = ::GetCurrentProcessId();
    header.writerCreationTime = ProcessCreationTime(::GetCurrentProcess());
    header.releaseCapacity = wire::kLedgerReleases;
    header.processCapacity = wire::kLedgerProcessesPerRelease;
    header.releaseBytes = sizeof(LedgerRelease);
    header.startTime = FileTimeNow();
}

uint32_t Ledger::Commit(const LedgerRelease& draft, Kept* kept) {
    CriticalSectionLock guard(m_lock);
    if (draft.flags & wire::kReleasePlan) {
        // Nothing was trimmed: nothing to count, no handle kept. Published before the plan's
        // serial is answered, so the companion that asked finds it.
        m_ledger.plan = draft;
        m_ledger.plan.serial = ++m_ledger.header.plansSinceStart;
        Mirror(kPlanSlot);
        return m_ledger.plan.serial;
    }
    wire::LedgerTotals& totals = m_ledger.header.totals;
    const uint32_t serial = ++m_ledger.header.releasesSinceStart;
    LedgerRelease& slot = SlotOf(serial);
    slot = draft;
    slot.serial = serial;
    totals.processesTrimmed += draft.notRecorded + draft.globalTrimmed;
    m_ledger.header.processesSkipped += draft.globalSkipped + draft.skippedNotRecorded;
    totals.processesNotRecorded += draft.notRecorded;
    totals.processesMeasured += draft.globalMeasured;
    totals.givenUpBytes += int64_t(draft.globalBefore - draft.globalAfter);
    for (uint32_t i = 0; i < draft.processCount; ++i) {
        LedgerProcess& record = slot.processes[i];
        if (record.decision == wire::kDecisionSkipped) {
            ++m_ledger.header.processesSkipped;
            continue;
        }
        if (record.decision != wire::kDecisionTrimmed)
            continue; // a memory priority: neither trimmed nor left alone
        ++totals.processesTrimmed;
        const uint32_t both = wire::kReadBefore | wire::kReadAfter;
        if ((record.flags & both) == both) {
            ++totals.processesMeasured;
            totals.givenUpBytes += int64_t(record.workingSetBefore - record.workingSetAfter);
        }
        // Taken at a second trim within this release.
        if ((record.flags & wire::kReadAfter) && (record.flags & wire::kReadLater))
            AddFollowUpToTotals(record.workingSetAfter, record.pageFaultsAfter,
                                record.workingSetLater, record.pageFaultsLater);
        if (kept[i].handle) {
            Await(record, serial, i, kept[i]);
            kept[i].handle = nullptr;
        }
    }
    Mirror(SlotMask(1) << SlotIndex(serial));
    return serial;
}

void Ledger::SetHeaderFlags(uint32_t flags, bool set) noexcept {
    CriticalSectionLock guard(m_lock);
    uint32_t& held = m_ledger.header.flags;
    const uint32_t before = held;
    held = set ? held | flags : held & ~flags;
    if (held != before)
        Mirror(0);
}

Ledger& TheLedger() {
    static Ledger ledger;
    return ledger;
}

std::atomic<bool> g_bLedgerWakePosted{false};

void WakeMainWindow() {
    if (g_bLedgerWakePosted.exchange(true))
        return;
    const HWND window = MainWindowHandle();
    if (!window || !::PostMessageW(window, WM_ORVA_LEDGER, 0, 0))
        g_bLedgerWakePosted = false;
}

} // namespace ledger_store

using namespace ledger_store;

namespace {

thread_local ReleaseCauseScope* t_scope = nullptr;
std::atomic<uint64_t> g_lastScopeId{0};

// Keeps the end of a text that does not fit: of a path, the file name says the most.
void CopyTail(char16_t* to, size_t chars, const wchar_t* from) {
    const size_t length = std::wcslen(from);
    const wchar_t* start = length < chars ? from : from + (length - (chars - 2));
    size_t i = 0;
    if (start != from)
        to[i++] = u'\x2026';
    for (; *start && i + 1 < chars; ++start)
        to[i++] = static_cast<char16_t>(*start);
    to[i] = u'\0';
}

void CopyName(char16_t* to, const wchar_t* from) {
    size_t i = 0;
    for (; from[i] && i + 1 < wire::kLedgerNameChars; ++i)
        to[i] = static_cast<char16_t>(from[i]);
    to[i] = u'\0';
}

} // namespace

ReleaseCauseScope::ReleaseCauseScope(wire::LedgerCause cause, uint32_t number,
                                     const wchar_t* detail) noexcept
    : m_outer(t_scope), m_id(++g_lastScopeId), m_draft{}, m_kept{} {
    m_draft.cause = cause;
    if (cause == wire::kCausePlan)
        m_draft.flags |= wire::kReleasePlan;
    m_draft.causeNumber = number;
    m_draft.time = FileTimeNow();
    if (detail)
        CopyTail(m_draft.detail, wire::kLedgerDetailChars, detail);
    t_scope = this;
}

ReleaseCauseScope::~ReleaseCauseScope() {
    t_scope = m_outer;
    Enter();
}

uint32_t ReleaseCauseScope::Enter() noexcept {
    if (std::exchange(m_entered, true))
        return 0;
    const bool anything = m_draft.processCount + m_draft.notRecorded + m_draft.globalTrimmed +
                              m_draft.globalSkipped + m_draft.skippedNotRecorded >
                          0;
    // A release that found no pressure or a pause says so though it visited nothing; a plan
    // says what a release would do, nothing included.
    constexpr uint32_t kEnteredAnyway =
        wire::kReleaseNoPressure | wire::kReleasePaused | wire::kReleasePlan;
    if (!anything && !(m_draft.flags & kEnteredAnyway))
        return 0;
    const uint32_t serial = TheLedger().Commit(m_draft, m_kept);
    for (Kept& kept : m_kept)
        if (kept.handle)
            ::CloseHandle(std::exchange(kept.handle, nullptr));
    // The main window wakes for the tray tip and the follow-ups: a plan changes neither.
    if (!Planning())
        WakeMainWindow();
    return serial;
}

ReleaseCauseScope* ReleaseCauseScope::Current() noexcept {
    return t_scope;
}

namespace {
void ApplyVerdict(LedgerProcess& record, const LedgerVerdict& verdict) {
    record.role = verdict.role;
    record.priorityClass = verdict.priorityClass;
    record.decision = verdict.reason == wire::kReasonNone ? wire::kDecisionTrimmed
                                                          : wire::kDecisionSkipped;
    record.reason = verdict.reason;
    record.takenBackPercent = verdict.takenBackPercent;
    record.backOffUntil = verdict.backOffUntil;
}

// The next line of the draft for process, or null when the release has no room left.
LedgerProcess* NewRecord(wire::LedgerRelease& draft, const VisitedProcess& process) {
    if (draft.processCount >= wire::kLedgerProcessesPerRelease)
        return nullptr;
    LedgerProcess& record = draft.processes[draft.processCount++];
    record.processId = process.id;
    if (process.name && *process.name) {
        CopyName(record.name, process.name);
    } else {
        // A visit without a listed name: ask the process itself.
        wchar_t name[kProcessNameChars];
        QueryProcessBaseName(process.handle, name);
        CopyName(record.name, name);
    }
    return &record;
}
} // namespace

LedgerTrim::LedgerTrim(const VisitedProcess& process, LedgerTrimKind kind,
                       const LedgerVerdict& verdict) noexcept
    : m_scope(t_scope), m_process(process), m_kind(kind) {
    if (!m_scope)
        return;
    m_before = ReadProcess(process.handle);
    // This reading is also the follow-up of the process's last trim, when one is awaited,
    // whether or not this trim is recorded.
    m_scope->TakeFollowUpsAt(process.id, m_before);
    wire::LedgerRelease& draft = m_scope->m_draft;
    if (kind == LedgerTrimKind::GlobalPass)
        return;
    LedgerProcess* record = NewRecord(draft, process);
    if (!record)
        return;
    m_index = static_cast<int>(record - draft.processes);
    ApplyVerdict(*record, verdict);
    record->decision = wire::kDecisionTrimmed;
    record->reason = wire::kReasonNone;
    m_scope->m_kept[m_index].creationTime = ProcessCreationTimeOf(process);
    if (m_before.ok) {
        record->workingSetBefore = m_before.workingSet;
        record->pageFaultsBefore = m_before.pageFaults;
        record->flags |= wire::kReadBefore;
    }
}

void LedgerTrim::Finish(bool trimmed) noexcept {
    if (!m_scope)
        return;
    wire::LedgerRelease& draft = m_scope->m_draft;
    if (m_kind == LedgerTrimKind::GlobalPass) {
        ++draft.globalTrimmed;
        const LedgerReading after = ReadProcess(m_process.handle);
        if (m_before.ok && after.ok) {
            ++draft.globalMeasured;
            draft.globalBefore += m_before.workingSet;
            draft.globalAfter += after.workingSet;
        }
        return;
    }
    if (m_index < 0) {
        ++draft.notRecorded;
        return;
    }
    LedgerProcess& record = draft.processes[m_index];
    const LedgerReading after = ReadProcess(m_process.handle);
    ReleaseCauseScope::Kept& kept = m_scope->m_kept[m_index];
    kept.trimTick = Tick();
    if (after.ok) {
        record.workingSetAfter = after.workingSet;
        record.pageFaultsAfter = after.pageFaults;
        record.flags |= wire::kReadAfter;
    }
    if (!trimmed)
        record.flags |= wire::kTrimFailed;
    kept.handle = KeepForFollowUp(m_process);
    if (!kept.handle)
        record.flags |= wire::kNotFollowed;
}

namespace {
// A line for a process the release decided without trimming it (a skip, or what a plan would
// do); the global pass counts it in its own line, and a line beyond the release's places in
// its overflow.
void RecordVerdictLine(wire::LedgerRelease& draft, const VisitedProcess& process,
                       LedgerTrimKind kind, const LedgerVerdict& verdict,
                       uint32_t wire::LedgerRelease::*globalCount,
                       uint32_t wire::LedgerRelease::*notRecorded) noexcept {
    if (kind == LedgerTrimKind::GlobalPass) {
        ++(draft.*globalCount);
        return;
    }
    if (LedgerProcess* record = NewRecord(draft, process))
        ApplyVerdict(*record, verdict);
    else
        ++(draft.*notRecorded);
}
} // namespace

void RecordLedgerSkip(const VisitedProcess& process, LedgerTrimKind kind,
                      const LedgerVerdict& verdict) noexcept {
    if (ReleaseCauseScope* const scope = t_scope)
        RecordVerdictLine(scope->m_draft, process, kind, verdict,
                          &wire::LedgerRelease::globalSkipped,
                          &wire::LedgerRelease::skippedNotRecorded);
}

void RecordLedgerPlanned(const VisitedProcess& process, LedgerTrimKind kind,
                         const LedgerVerdict& verdict) noexcept {
    if (ReleaseCauseScope* const scope = t_scope)
        RecordVerdictLine(scope->m_draft, process, kind, verdict,
                          &wire::LedgerRelease::globalTrimmed, &wire::LedgerRelease::notRecorded);
}

void NoteLedgerPause(uint32_t rule, DWORD processId, const wchar_t* program) noexcept {
    ReleaseCauseScope* const scope = t_scope;
    if (!scope || rule == wire::kPauseNone)
        return;
    wire::LedgerRelease& draft = scope->m_draft;
    if (draft.flags & wire::kReleasePaused)
        return;
    draft.flags |= wire::kReleasePaused;
    draft.pause = rule;
    draft.pauseProcessId = processId;
    CopyName(draft.pauseProgram, program ? program : L"");
}

void RecordLedgerPriority(const VisitedProcess& process, const LedgerVerdict& verdict,
                          uint8_t decision, uint8_t memoryPriority) noexcept {
    ReleaseCauseScope* const scope = t_scope;
    if (!scope)
        return;
    LedgerProcess* record = NewRecord(scope->m_draft, process);
    if (!record) {
        if (scope->m_draft.cause == wire::kCauseMemoryPriority)
            ++scope->m_draft.causeNumber;
        return;
    }
    record->role = verdict.role;
    record->priorityClass = verdict.priorityClass;
    record->decision = decision;
    record->memoryPriority = memoryPriority;
}

void NoteLedgerNoMemoryPriority(bool refused) noexcept {
    TheLedger().SetHeaderFlags(wire::kLedgerNoMemoryPriority, refused);
}

void NoteLedgerPressure(uint32_t memoryLoad, bool loadRead, bool lowMemory,
                        bool underPressure) noexcept {
    ReleaseCauseScope* const scope = t_scope;
    if (!scope)
        return;
    wire::LedgerRelease& draft = scope->m_draft;
    // What the first operation of the release found holds for the release.
    if (draft.flags & wire::kReleaseSmart)
        return;
    draft.flags |= wire::kReleaseSmart;
    if (loadRead) {
        draft.flags |= wire::kReleaseLoadRead;
        draft.memoryLoad = memoryLoad;
    }
    if (lowMemory)
        draft.flags |= wire::kReleaseLowMemory;
    if (!underPressure)
        draft.flags |= wire::kReleaseNoPressure;
}

void CopyReleaseLedger(wire::ReleaseLedger& copy) {
    TheLedger().Copy(copy);
}

bool LatestLedgerRelease(wire::LedgerRelease& release) {
    return TheLedger().Latest(release);
}
