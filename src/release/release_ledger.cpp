#include "release/release_ledger.h"
#include "framework/handle.h"
#include "framework/thread.h"
#include "release/process_facts.h"
#include "release/system_calls.h"
#include "runtime/main_window.h"
#include "util/event_log.h"
#include "util/file_time.h"
#include <ntsecapi.h>
#include <sddl.h>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

using wire::LedgerProcess;
using wire::LedgerRelease;
using wire::ReleaseLedger;

// A follow-up may be taken this much before it is due, so that the readings of one release
// are taken together rather than one timer apiece.
constexpr DWORD kFollowUpEarlyMs = 250;
constexpr DWORD kFollowUpAccess = PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | SYNCHRONIZE;
constexpr size_t kTipChars = 127;

thread_local ReleaseCauseScope* t_scope = nullptr;
std::atomic<uint64_t> g_lastScopeId{0};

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

void SetLater(LedgerProcess& record, const LedgerReading& reading, DWORD sinceTrimMs) {
    record.workingSetLater = reading.workingSet;
    record.pageFaultsLater = reading.pageFaults;
    record.laterMs = sinceTrimMs;
    record.flags |= wire::kReadLater;
}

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

std::atomic<LedgerFollowUpObserver> g_followUpObserver{nullptr};

// Tells the observer what a follow-up showed, when both readings around the trim and the
// follow-up itself were taken.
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

// The ledger itself. Static storage is zero and takes memory only for the pages touched.
ReleaseLedger g_privateLedger;

// Slots of a write, as a mask over kLedgerReleases.
using SlotMask = uint32_t;
static_assert(wire::kLedgerReleases <= 32, "a slot mask holds every slot");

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
    void Commit(const LedgerRelease& draft, Kept* kept);
    void ResolveAtNextTrim(DWORD processId, const LedgerReading& reading, DWORD now);
    void TakeDue(DWORD now);
    bool NextDueIn(DWORD now, DWORD& dueInMs);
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

// Others may read the published ledger, nobody may write it or change who may: the entry
// for the owner's rights takes the place of the owner's implicit right to rewrite the list.
constexpr wchar_t kPublishedLedgerSddl[] = L"D:P(A;;GR;;;OW)(A;;GR;;;AU)(A;;GR;;;SY)";

// The secret of the mapping's name: drawn from the system's random source, neither half
// below kLedgerLeastSecretHalf. 0 when the source fails.
uint64_t DrawNameSecret() noexcept {
    for (int tries = 0; tries < 4; ++tries) {
        uint64_t secret = 0;
        if (!::RtlGenRandom(&secret, sizeof(secret)))
            return 0;
        if (uint32_t(secret) >= wire::kLedgerLeastSecretHalf &&
            uint32_t(secret >> 32) >= wire::kLedgerLeastSecretHalf)
            return secret;
    }
    return 0;
}

// The published mapping under this process's own name, or null when it cannot be had. A
// mapping of that name that is already there was made by another program: it may be of any
// size, hold anything and be rewritten at any time, so it is never used.
ReleaseLedger* Ledger::MapPublished() noexcept {
    m_nameSecret = DrawNameSecret();
    if (m_nameSecret == 0)
        return nullptr;
    wchar_t name[wire::kLedgerMappingNameChars];
    wire::LedgerMappingName(m_ledger.header.writerProcessId, m_ledger.header.writerCreationTime,
                            m_nameSecret, name);
    PSECURITY_DESCRIPTOR rawDescriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(
            kPublishedLedgerSddl, SDDL_REVISION_1, &rawDescriptor, nullptr))
        return nullptr;
    const UniqueLocalMemory descriptor(rawDescriptor);
    SECURITY_ATTRIBUTES security{sizeof(security), rawDescriptor, FALSE};
    m_mapping.Reset(::CreateFileMappingW(INVALID_HANDLE_VALUE, &security, PAGE_READWRITE, 0,
                                         sizeof(ReleaseLedger), name));
    if (m_mapping && ::GetLastError() == ERROR_ALREADY_EXISTS)
        m_mapping.Reset();
    if (!m_mapping)
        return nullptr;
    auto* view = static_cast<ReleaseLedger*>(
        ::MapViewOfFile(m_mapping.Get(), FILE_MAP_WRITE, 0, 0, sizeof(ReleaseLedger)));
    if (!view)
        m_mapping.Reset();
    return view;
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

void Ledger::Mirror(SlotMask touched) noexcept {
    if (!m_view)
        return;
    uint32_t& sequence = m_view->header.sequence;
    __atomic_store_n(&sequence, ++m_viewSequence, __ATOMIC_RELAXED);
    std::atomic_thread_fence(std::memory_order_release);
    // The count a reader watches keeps its odd value through the copy.
    wire::LedgerHeader header = m_ledger.header;
    header.sequence = m_viewSequence;
    m_view->header = header;
    for (uint32_t slot = 0; slot < wire::kLedgerReleases; ++slot)
        if (touched & (SlotMask(1) << slot))
            m_view->releases[slot] = m_ledger.releases[slot];
    __atomic_store_n(&sequence, ++m_viewSequence, __ATOMIC_RELEASE);
}

void Ledger::Publish() noexcept {
    CriticalSectionLock guard(m_lock);
    if (m_view)
        return;
    m_view = MapPublished();
    if (!m_view) {
        if (g_bEventLogging)
            LogEvent(L"Action: [ Release Ledger Kept Private ]");
        return;
    }
    // A fresh mapping reads as zeros: only what is used is copied, so untouched pages stay
    // unmapped.
    const uint32_t used = std::min(m_ledger.header.releasesSinceStart, wire::kLedgerReleases);
    Mirror(used == 32 ? ~SlotMask(0) : (SlotMask(1) << used) - 1);
}

void Ledger::Commit(const LedgerRelease& draft, Kept* kept) {
    CriticalSectionLock guard(m_lock);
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

Ledger& TheLedger() {
    static Ledger ledger;
    return ledger;
}

// Wakes the main window once for any number of entries; cleared when it looks.
std::atomic<bool> g_bLedgerWakePosted{false};

void WakeMainWindow() {
    if (g_bLedgerWakePosted.exchange(true))
        return;
    const HWND window = MainWindowHandle();
    if (!window || !::PostMessageW(window, WM_ORVA_LEDGER, 0, 0))
        g_bLedgerWakePosted = false;
}

std::wstring SizeText(uint64_t bytes) {
    constexpr uint64_t kMiB = 1024 * 1024;
    // Cut, never rounded up.
    if (bytes >= kMiB)
        return std::to_wstring(bytes / kMiB) + L" MB";
    return std::to_wstring(bytes / 1024) + L" KB";
}

struct NameGroup {
    std::wstring name;
    uint32_t count;
};

std::wstring GroupText(const NameGroup& group) {
    return group.count > 1 ? group.name + L" \u00D7" + std::to_wstring(group.count) : group.name;
}

uint32_t RecordedCount(const LedgerRelease& release) {
    return std::min<uint32_t>(release.processCount, wire::kLedgerProcessesPerRelease);
}

bool IsSkipped(const LedgerProcess& process) {
    return process.decision == wire::kDecisionSkipped;
}

uint32_t SkippedCount(const LedgerRelease& release) {
    uint32_t skipped = release.globalSkipped + release.skippedNotRecorded;
    for (uint32_t i = 0; i < RecordedCount(release); ++i)
        skipped += IsSkipped(release.processes[i]);
    return skipped;
}

uint32_t TrimmedCount(const LedgerRelease& release) {
    uint32_t trimmed = release.globalTrimmed + release.notRecorded;
    for (uint32_t i = 0; i < RecordedCount(release); ++i)
        trimmed += !IsSkipped(release.processes[i]);
    return trimmed;
}

// Why a release that trimmed nothing left everything alone: "no memory pressure (load 43 %)",
// or the reasons of its processes in the order first met ("foreground, active tab").
std::wstring NothingTrimmedText(const LedgerRelease& release) {
    if (release.flags & wire::kReleaseNoPressure)
        return (release.flags & wire::kReleaseLoadRead)
                   ? L"no memory pressure (load " + std::to_wstring(release.memoryLoad) + L" %)"
                   : std::wstring(L"no memory pressure");
    std::vector<uint8_t> reasons;
    for (uint32_t i = 0; i < RecordedCount(release); ++i) {
        const uint8_t reason = release.processes[i].reason;
        if (std::find(reasons.begin(), reasons.end(), reason) == reasons.end())
            reasons.push_back(reason);
    }
    std::wstring text;
    for (uint8_t reason : reasons)
        text += (text.empty() ? L"" : L", ") + wire::LedgerReasonText(reason);
    return text.empty() ? std::wstring(L"everything in use") : text;
}

std::wstring NameOf(const LedgerProcess& process) {
    const char16_t* name = process.name;
    return std::wstring(name, std::find(name, name + wire::kLedgerNameChars, u'\0'));
}

// The recorded processes by name, then the global pass as a group of its own, which gives
// way first when the tip runs out of room.
std::vector<NameGroup> GroupByName(const LedgerRelease& release) {
    std::vector<NameGroup> groups;
    for (uint32_t i = 0; i < RecordedCount(release); ++i) {
        if (IsSkipped(release.processes[i]))
            continue;
        const std::wstring name = NameOf(release.processes[i]);
        auto it = std::find_if(groups.begin(), groups.end(),
                               [&](const NameGroup& g) { return g.name == name; });
        if (it == groups.end())
            groups.push_back({name, 1});
        else
            ++it->count;
    }
    if (release.globalTrimmed)
        groups.push_back({L"Global Processes", release.globalTrimmed});
    return groups;
}

// "812 MB → 143 MB" over the processes read before and after; says what was not read.
std::wstring FiguresText(const LedgerRelease& release) {
    uint64_t before = release.globalBefore, after = release.globalAfter;
    uint32_t measured = release.globalMeasured;
    for (uint32_t i = 0; i < RecordedCount(release); ++i) {
        const LedgerProcess& p = release.processes[i];
        if (!IsSkipped(p) && (p.flags & wire::kReadBefore) && (p.flags & wire::kReadAfter)) {
            before += p.workingSetBefore;
            after += p.workingSetAfter;
            ++measured;
        }
    }
    if (measured == 0)
        return L"working sets not read";
    std::wstring text = SizeText(before) + L" \u2192 " + SizeText(after);
    const uint32_t trimmed = TrimmedCount(release) - release.notRecorded;
    if (measured < trimmed)
        text += L" (" + std::to_wstring(trimmed - measured) + L" not read)";
    return text;
}

} // namespace

ReleaseCauseScope::ReleaseCauseScope(wire::LedgerCause cause, uint32_t number,
                                     const wchar_t* detail) noexcept
    : m_outer(t_scope), m_id(++g_lastScopeId), m_draft{}, m_kept{} {
    m_draft.cause = cause;
    m_draft.causeNumber = number;
    m_draft.time = FileTimeNow();
    if (detail)
        CopyTail(m_draft.detail, wire::kLedgerDetailChars, detail);
    t_scope = this;
}

ReleaseCauseScope::~ReleaseCauseScope() {
    t_scope = m_outer;
    const bool anything = m_draft.processCount + m_draft.notRecorded + m_draft.globalTrimmed +
                              m_draft.globalSkipped + m_draft.skippedNotRecorded >
                          0;
    if (!anything && !(m_draft.flags & wire::kReleaseNoPressure))
        return;
    TheLedger().Commit(m_draft, m_kept);
    for (Kept& kept : m_kept)
        if (kept.handle)
            ::CloseHandle(std::exchange(kept.handle, nullptr));
    WakeMainWindow();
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

void RecordLedgerSkip(const VisitedProcess& process, LedgerTrimKind kind,
                      const LedgerVerdict& verdict) noexcept {
    ReleaseCauseScope* const scope = t_scope;
    if (!scope)
        return;
    wire::LedgerRelease& draft = scope->m_draft;
    if (kind == LedgerTrimKind::GlobalPass) {
        ++draft.globalSkipped;
        return;
    }
    if (LedgerProcess* record = NewRecord(draft, process))
        ApplyVerdict(*record, verdict);
    else
        ++draft.skippedNotRecorded;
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

void SetLedgerFollowUpObserver(LedgerFollowUpObserver observer) {
    g_followUpObserver = observer;
}

void PublishReleaseLedger() {
    TheLedger().Publish();
}

uint32_t PublishedLedgerSecretHalf(int32_t half) {
    return TheLedger().NameSecretHalf(half);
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

void CopyReleaseLedger(wire::ReleaseLedger& copy) {
    TheLedger().Copy(copy);
}

bool LatestLedgerRelease(wire::LedgerRelease& release) {
    return TheLedger().Latest(release);
}

std::wstring LedgerCauseText(const wire::LedgerRelease& release) {
    if (release.cause != wire::kCauseAfterStart)
        return wire::LedgerCauseName(release.cause);
    const uint32_t seconds = release.causeNumber;
    return seconds % 60 == 0 && seconds > 0 ? std::to_wstring(seconds / 60) + L" min after start"
                                            : std::to_wstring(seconds) + L" s after start";
}

namespace {
// The release as one line, at most kTipChars: head, the time and the cause, the processes'
// names (giving way from the last, counted in "+N more", until the line fits) and the figures.
std::wstring FormatLedgerLine(const wchar_t* head, const wire::LedgerRelease& release, int hour,
                              int minute) {
    wchar_t clock[8];
    std::swprintf(clock, 8, L"%02d:%02d", hour, minute);
    const std::wstring start =
        head + std::wstring(clock) + L" " + LedgerCauseText(release) + L", ";
    if (TrimmedCount(release) == 0)
        return (start + L"nothing trimmed: " + NothingTrimmedText(release)).substr(0, kTipChars);
    const uint32_t skipped = SkippedCount(release);
    const std::wstring figures =
        L", " + FiguresText(release) +
        (skipped ? L", " + std::to_wstring(skipped) + L" left alone" : std::wstring());
    std::vector<NameGroup> groups = GroupByName(release);
    for (;;) {
        uint32_t shown = 0;
        std::wstring names;
        for (const NameGroup& group : groups) {
            names += (names.empty() ? L"" : L", ") + GroupText(group);
            shown += group.count;
        }
        const uint32_t more = TrimmedCount(release) - shown;
        if (more)
            names += (names.empty() ? L"" : L" ") + (L"+" + std::to_wstring(more) + L" more");
        const std::wstring line = start + names + figures;
        if (line.size() <= kTipChars || groups.empty())
            return line.substr(0, kTipChars);
        groups.pop_back();
    }
}

// The latest release in local time, or empty before the first.
std::wstring LatestReleaseLine(const wchar_t* head) {
    wire::LedgerRelease release;
    if (!LatestLedgerRelease(release))
        return L"";
    FILETIME utc{static_cast<DWORD>(release.time), static_cast<DWORD>(release.time >> 32)};
    FILETIME local;
    SYSTEMTIME time{};
    if (!::FileTimeToLocalFileTime(&utc, &local) || !::FileTimeToSystemTime(&local, &time))
        return L"";
    return FormatLedgerLine(head, release, time.wHour, time.wMinute);
}
} // namespace

std::wstring FormatLedgerTip(const wire::LedgerRelease& release, int hour, int minute) {
    return FormatLedgerLine(L"Tarnwell: ", release, hour, minute);
}

std::wstring LatestReleaseTip() { return LatestReleaseLine(L"Tarnwell: "); }

std::wstring LatestReleaseText() { return LatestReleaseLine(L""); }
