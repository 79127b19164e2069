#include "release/release_ledger.h"
#include "framework/handle.h"
#include "release/system_calls.h"
#include "runtime/main_window.h"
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

struct Reading {
    bool ok = false;
    uint64_t workingSet = 0;
    uint32_t pageFaults = 0;
};

Reading ReadProcess(HANDLE process) {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof(counters);
    if (!g_releaseApi.GetProcessMemoryInfo(process, &counters, sizeof(counters)))
        return {};
    return {true, counters.WorkingSetSize, counters.PageFaultCount};
}

bool HasEnded(HANDLE process) {
    return ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
}

// A handle of our own for the follow-up: it also keeps the process's id from being given to
// another process meanwhile. Narrow rights where the walk's handle allows them.
HANDLE KeepForFollowUp(HANDLE process) {
    HANDLE kept = nullptr;
    const HANDLE self = ::GetCurrentProcess();
    if (::DuplicateHandle(self, process, self, &kept, kFollowUpAccess, FALSE, 0))
        return kept;
    if (::DuplicateHandle(self, process, self, &kept, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return kept;
    return nullptr;
}

uint64_t FileTimeNow() {
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    return (uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime;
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

void SetLater(LedgerProcess& record, const Reading& reading, DWORD sinceTrimMs) {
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
    // The reading after the trim, for the totals once the release is no longer kept.
    bool afterRead = false;
    uint64_t workingSetAfter = 0;
    uint32_t pageFaultsAfter = 0;
};

class CriticalSectionGuard {
public:
    explicit CriticalSectionGuard(CRITICAL_SECTION& section) noexcept : m_section(section) {
        ::EnterCriticalSection(&m_section);
    }
    ~CriticalSectionGuard() { ::LeaveCriticalSection(&m_section); }
    CriticalSectionGuard(const CriticalSectionGuard&) = delete;
    CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;

private:
    CRITICAL_SECTION& m_section;
};

// Where the ledger lives until it is published (and for good in tests and benchmarks).
// Static storage is zero and takes memory only for the pages touched.
ReleaseLedger g_privateLedger;

// The ledger and the follow-ups awaited. Writers (the threads that release, the main thread's
// follow-ups) hold the lock, briefly and never while they wait for anything else; readers in
// other processes never take it and go by the sequence count instead.
class Ledger {
public:
    // Private until the program publishes it: tests and benchmarks that link these objects
    // must not take the name from a Tarnwell running beside them.
    Ledger() noexcept {
        ::InitializeCriticalSection(&m_lock);
        Initialise();
    }
    Ledger(const Ledger&) = delete;
    Ledger& operator=(const Ledger&) = delete;
    // Lives until the process ends (ExitProcess): the view and the mapping are never undone.

    void Publish() noexcept;

    void Commit(const LedgerRelease& draft, HANDLE* kept, const DWORD* trimTicks);
    void ResolveAtNextTrim(DWORD processId, const Reading& reading, DWORD now);
    void TakeDue(DWORD now);
    bool NextDueIn(DWORD now, DWORD& dueInMs);
    void Copy(ReleaseLedger& copy) {
        CriticalSectionGuard guard(m_lock);
        std::memcpy(&copy, m_ledger, sizeof(copy));
    }
    bool Latest(LedgerRelease& release) {
        CriticalSectionGuard guard(m_lock);
        const uint32_t serial = m_ledger->header.releasesSinceStart;
        if (serial == 0)
            return false;
        release = SlotOf(serial);
        return true;
    }

private:
    ReleaseLedger* MapPublished() noexcept;
    void Initialise() noexcept;
    LedgerRelease& SlotOf(uint32_t serial) {
        return m_ledger->releases[(serial - 1) % wire::kLedgerReleases];
    }
    // The record a follow-up belongs to, while its release is still kept.
    LedgerProcess* RecordOf(const PendingFollowUp& pending) {
        LedgerRelease& slot = SlotOf(pending.serial);
        return slot.serial == pending.serial ? &slot.processes[pending.index] : nullptr;
    }
    void Await(LedgerProcess& record, uint32_t serial, uint32_t index, HANDLE handle,
               DWORD trimTick);
    void Resolve(PendingFollowUp& pending, const Reading& reading, bool ended, DWORD now);
    void AddFollowUpToTotals(uint64_t workingSetAfter, uint32_t pageFaultsAfter,
                             uint64_t workingSetLater, uint32_t pageFaultsLater);
    void BeginWrite() noexcept {
        uint32_t& sequence = m_ledger->header.sequence;
        __atomic_store_n(&sequence, sequence + 1, __ATOMIC_RELAXED);
        std::atomic_thread_fence(std::memory_order_release);
    }
    void EndWrite() noexcept {
        uint32_t& sequence = m_ledger->header.sequence;
        __atomic_store_n(&sequence, sequence + 1, __ATOMIC_RELEASE);
    }

    CRITICAL_SECTION m_lock;
    UniqueHandle m_mapping;
    ReleaseLedger* m_ledger = &g_privateLedger;
    PendingFollowUp m_pending[kLedgerPendingFollowUps];
};

bool IsAnotherLiveWriter(DWORD processId) {
    if (processId == 0 || processId == ::GetCurrentProcessId())
        return false;
    const UniqueHandle writer(::OpenProcess(SYNCHRONIZE, FALSE, processId));
    return writer && !HasEnded(writer.Get());
}

// The published ledger, or null when it cannot be had: another program holds a mapping of
// that name that is too small, or another live process publishes there. A mapping left
// over from an earlier run (a reader still holds it open) is taken over.
ReleaseLedger* Ledger::MapPublished() noexcept {
    m_mapping.Reset(::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                         sizeof(ReleaseLedger), wire::kLedgerMappingName));
    if (!m_mapping)
        return nullptr;
    auto* view = static_cast<ReleaseLedger*>(
        ::MapViewOfFile(m_mapping.Get(), FILE_MAP_WRITE, 0, 0, sizeof(ReleaseLedger)));
    if (!view) {
        m_mapping.Reset();
        return nullptr;
    }
    if (IsAnotherLiveWriter(view->header.writerProcessId)) {
        ::UnmapViewOfFile(view);
        m_mapping.Reset();
        return nullptr;
    }
    return view;
}

void Ledger::Initialise() noexcept {
    CriticalSectionGuard guard(m_lock);
    wire::LedgerHeader& header = m_ledger->header;
    header.magic = wire::kLedgerMagic;
    header.version = wire::kLedgerVersion;
    header.headerBytes = sizeof(wire::LedgerHeader);
    header.writerProcessId = ::GetCurrentProcessId();
    header.releaseCapacity = wire::kLedgerReleases;
    header.processCapacity = wire::kLedgerProcessesPerRelease;
    header.releaseBytes = sizeof(LedgerRelease);
    header.startTime = FileTimeNow();
}

void Ledger::Publish() noexcept {
    CriticalSectionGuard guard(m_lock);
    if (m_ledger != &g_privateLedger)
        return;
    ReleaseLedger* view = MapPublished();
    if (!view)
        return;
    m_ledger = view;
    // A writer that ended in the middle of a write left the count odd; a reader that
    // began a copy of what was there before must see the count move.
    if (m_ledger->header.sequence & 1)
        ++m_ledger->header.sequence;
    BeginWrite();
    // A fresh mapping reads as zeros; one left over from an earlier run is cleared first.
    // Only what is used is copied, so untouched pages stay unmapped.
    const uint32_t sequence = m_ledger->header.sequence;
    if (m_ledger->header.magic != 0)
        std::memset(m_ledger->releases, 0, sizeof(m_ledger->releases));
    // The count a reader watches keeps its odd value through the copy.
    wire::LedgerHeader header = g_privateLedger.header;
    header.sequence = sequence;
    m_ledger->header = header;
    const uint32_t used =
        std::min(g_privateLedger.header.releasesSinceStart, wire::kLedgerReleases);
    for (uint32_t i = 0; i < used; ++i)
        m_ledger->releases[i] = g_privateLedger.releases[i];
    EndWrite();
}

void Ledger::Commit(const LedgerRelease& draft, HANDLE* kept, const DWORD* trimTicks) {
    CriticalSectionGuard guard(m_lock);
    wire::LedgerTotals& totals = m_ledger->header.totals;
    BeginWrite();
    const uint32_t serial = ++m_ledger->header.releasesSinceStart;
    LedgerRelease& slot = SlotOf(serial);
    slot = draft;
    slot.serial = serial;
    totals.processesTrimmed += draft.processCount + draft.notRecorded;
    totals.processesNotRecorded += draft.notRecorded;
    for (uint32_t i = 0; i < draft.processCount; ++i) {
        LedgerProcess& record = slot.processes[i];
        const uint32_t both = wire::kReadBefore | wire::kReadAfter;
        if ((record.flags & both) == both) {
            ++totals.processesMeasured;
            totals.givenUpBytes += int64_t(record.workingSetBefore - record.workingSetAfter);
        }
        // Taken at a second trim within this release.
        if ((record.flags & wire::kReadAfter) && (record.flags & wire::kReadLater))
            AddFollowUpToTotals(record.workingSetAfter, record.pageFaultsAfter,
                                record.workingSetLater, record.pageFaultsLater);
        if (kept[i])
            Await(record, serial, i, std::exchange(kept[i], nullptr), trimTicks[i]);
    }
    EndWrite();
}

void Ledger::Await(LedgerProcess& record, uint32_t serial, uint32_t index, HANDLE handle,
                   DWORD trimTick) {
    for (PendingFollowUp& pending : m_pending) {
        if (pending.serial != 0)
            continue;
        pending = {serial,
                   index,
                   record.processId,
                   handle,
                   trimTick,
                   (record.flags & wire::kReadAfter) != 0,
                   record.workingSetAfter,
                   record.pageFaultsAfter};
        record.flags |= wire::kLaterPending;
        return;
    }
    ::CloseHandle(handle);
    record.flags |= wire::kNotFollowed;
}

void Ledger::AddFollowUpToTotals(uint64_t workingSetAfter, uint32_t pageFaultsAfter,
                                 uint64_t workingSetLater, uint32_t pageFaultsLater) {
    wire::LedgerTotals& totals = m_ledger->header.totals;
    ++totals.processesFollowedUp;
    totals.takenBackBytes += int64_t(workingSetLater - workingSetAfter);
    totals.pageFaultsLater += uint32_t(pageFaultsLater - pageFaultsAfter);
}

// Inside a write. The totals count it even when its release is no longer kept.
void Ledger::Resolve(PendingFollowUp& pending, const Reading& reading, bool ended, DWORD now) {
    if (LedgerProcess* record = RecordOf(pending)) {
        record->flags &= ~wire::kLaterPending;
        if (ended)
            record->flags |= wire::kProcessEnded;
        else if (reading.ok)
            SetLater(*record, reading, now - pending.trimTick);
    }
    if (!ended && reading.ok && pending.afterRead)
        AddFollowUpToTotals(pending.workingSetAfter, pending.pageFaultsAfter, reading.workingSet,
                            reading.pageFaults);
    ::CloseHandle(pending.handle);
    pending = {};
}

void Ledger::ResolveAtNextTrim(DWORD processId, const Reading& reading, DWORD now) {
    CriticalSectionGuard guard(m_lock);
    for (PendingFollowUp& pending : m_pending) {
        if (pending.serial == 0 || pending.processId != processId)
            continue;
        // While our handle is open the id cannot pass to another process; one that has
        // ended is not the process trimmed now.
        const bool ended = HasEnded(pending.handle);
        BeginWrite();
        Resolve(pending, ended ? Reading{} : reading, ended, now);
        EndWrite();
    }
}

void Ledger::TakeDue(DWORD now) {
    CriticalSectionGuard guard(m_lock);
    bool writing = false;
    for (PendingFollowUp& pending : m_pending) {
        if (pending.serial == 0 ||
            now - pending.trimTick + kFollowUpEarlyMs < wire::kLedgerFollowUpMs)
            continue;
        if (!writing) {
            BeginWrite();
            writing = true;
        }
        const bool ended = HasEnded(pending.handle);
        Resolve(pending, ended ? Reading{} : ReadProcess(pending.handle), ended, now);
    }
    if (writing)
        EndWrite();
}

bool Ledger::NextDueIn(DWORD now, DWORD& dueInMs) {
    CriticalSectionGuard guard(m_lock);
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

std::vector<NameGroup> GroupByName(const LedgerRelease& release) {
    std::vector<NameGroup> groups;
    for (uint32_t i = 0; i < release.processCount; ++i) {
        const std::wstring name(release.processes[i].name,
                                release.processes[i].name +
                                    std::char_traits<char16_t>::length(release.processes[i].name));
        auto it = std::find_if(groups.begin(), groups.end(),
                               [&](const NameGroup& g) { return g.name == name; });
        if (it == groups.end())
            groups.push_back({name, 1});
        else
            ++it->count;
    }
    return groups;
}

// "812 MB → 143 MB" over the processes read before and after; says what was not read.
std::wstring FiguresText(const LedgerRelease& release) {
    uint64_t before = 0, after = 0;
    uint32_t measured = 0;
    for (uint32_t i = 0; i < release.processCount; ++i) {
        const LedgerProcess& p = release.processes[i];
        if ((p.flags & wire::kReadBefore) && (p.flags & wire::kReadAfter)) {
            before += p.workingSetBefore;
            after += p.workingSetAfter;
            ++measured;
        }
    }
    if (measured == 0)
        return L"working sets not read";
    std::wstring text = SizeText(before) + L" \u2192 " + SizeText(after);
    if (measured < release.processCount)
        text += L" (" + std::to_wstring(release.processCount - measured) + L" not read)";
    return text;
}

} // namespace

ReleaseCauseScope::ReleaseCauseScope(wire::LedgerCause cause, uint32_t number,
                                     const wchar_t* detail) noexcept
    : m_outer(t_scope), m_draft{}, m_kept{}, m_trimTick{} {
    m_draft.cause = cause;
    m_draft.causeNumber = number;
    m_draft.time = FileTimeNow();
    if (detail)
        CopyTail(m_draft.detail, wire::kLedgerDetailChars, detail);
    t_scope = this;
}

ReleaseCauseScope::~ReleaseCauseScope() {
    t_scope = m_outer;
    if (m_draft.processCount + m_draft.notRecorded == 0)
        return;
    TheLedger().Commit(m_draft, m_kept, m_trimTick);
    for (HANDLE& kept : m_kept)
        if (kept)
            ::CloseHandle(std::exchange(kept, nullptr));
    WakeMainWindow();
}

ReleaseCauseScope* ReleaseCauseScope::Current() noexcept {
    return t_scope;
}

LedgerTrim::LedgerTrim(const VisitedProcess& process) noexcept
    : m_scope(t_scope), m_process(process) {
    if (!m_scope || m_scope->m_draft.processCount >= wire::kLedgerProcessesPerRelease)
        return;
    wire::LedgerRelease& draft = m_scope->m_draft;
    m_index = draft.processCount++;
    LedgerProcess& record = draft.processes[m_index];
    record.processId = process.id;
    if (process.name && *process.name) {
        CopyName(record.name, process.name);
    } else {
        // A visit without a listed name: ask the process itself.
        wchar_t name[kProcessNameChars];
        QueryProcessBaseName(process.handle, name);
        CopyName(record.name, name);
    }
    const Reading before = ReadProcess(process.handle);
    if (before.ok) {
        record.workingSetBefore = before.workingSet;
        record.pageFaultsBefore = before.pageFaults;
        record.flags |= wire::kReadBefore;
    }
    // This reading is also the follow-up of the process's last trim, when one is awaited.
    const DWORD now = ::GetTickCount();
    for (int i = 0; i < m_index; ++i) {
        LedgerProcess& earlier = draft.processes[i];
        if (earlier.processId != process.id || !m_scope->m_kept[i])
            continue;
        if (before.ok)
            SetLater(earlier, before, now - m_scope->m_trimTick[i]);
        ::CloseHandle(std::exchange(m_scope->m_kept[i], nullptr));
    }
    TheLedger().ResolveAtNextTrim(process.id, before, now);
}

void LedgerTrim::Finish(bool trimmed) noexcept {
    if (!m_scope)
        return;
    if (m_index < 0) {
        ++m_scope->m_draft.notRecorded;
        return;
    }
    LedgerProcess& record = m_scope->m_draft.processes[m_index];
    const Reading after = ReadProcess(m_process.handle);
    m_scope->m_trimTick[m_index] = ::GetTickCount();
    if (after.ok) {
        record.workingSetAfter = after.workingSet;
        record.pageFaultsAfter = after.pageFaults;
        record.flags |= wire::kReadAfter;
    }
    if (!trimmed)
        record.flags |= wire::kTrimFailed;
    m_scope->m_kept[m_index] = KeepForFollowUp(m_process.handle);
    if (!m_scope->m_kept[m_index])
        record.flags |= wire::kNotFollowed;
}

void PublishReleaseLedger() {
    TheLedger().Publish();
}

void TakeDueLedgerFollowUps(HWND window, DWORD nowTick) {
    g_bLedgerWakePosted = false;
    Ledger& ledger = TheLedger();
    ledger.TakeDue(nowTick);
    if (!window)
        return;
    DWORD dueInMs = 0;
    if (ledger.NextDueIn(::GetTickCount(), dueInMs))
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
    const std::wstring figures = L", " + FiguresText(release);
    std::vector<NameGroup> groups = GroupByName(release);
    for (;;) {
        uint32_t shown = 0;
        std::wstring names;
        for (const NameGroup& group : groups) {
            names += (names.empty() ? L"" : L", ") + GroupText(group);
            shown += group.count;
        }
        const uint32_t more = release.processCount - shown + release.notRecorded;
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
