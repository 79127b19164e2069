#include "release/smart_release.h"
#include "release/release_ledger_backoff_feed.h"
#include "framework/handle.h"
#include "framework/thread.h"
#include "release/process_facts.h"
#include "release/system_calls.h"
#include "release/trim_backoff.h"
#include "settings/settings_store.h"
#include "util/file_time.h"
#include <algorithm>
#include <atomic>

namespace {

constexpr wchar_t kFirefoxExe[] = L"firefox.exe";

// The ledger carries the role as the walk reads it.
static_assert(wire::kRoleNotRead == uint8_t(ProcessRole::None) &&
                  wire::kRoleUnknown == uint8_t(ProcessRole::Unknown) &&
                  wire::kRoleMain == uint8_t(ProcessRole::Main) &&
                  wire::kRoleTab == uint8_t(ProcessRole::Content) &&
                  wire::kRoleOther == uint8_t(ProcessRole::Other),
              "ledger role codes");

// The back-off table and the recent trims: read and written by the releases (one at a time,
// under the release operations' lock), the back-off also by the ledger's follow-ups on the
// main thread, so they have a lock of their own (never held while anything else is awaited).
class Backoffs {
public:
    // What the table says of the process now; decided: this release has decided it already.
    struct Recalled {
        bool decided = false;
        BackoffState backoff;
        bool trimmedMomentsAgo = false;
    };
    // A plan reads the table and the recent trims as they are and keeps what it decided
    // apart, so that what it does leaves no trace on the releases.
    Recalled Recall(const BackoffKey& key, uint64_t release, uint64_t nowMs, bool plan) {
        const CriticalSectionLock guard(m_lock);
        Recalled recalled;
        recalled.decided = (plan ? m_planned : m_recent).DecidedIn(key, release);
        if (recalled.decided)
            return recalled;
        if (!plan)
            m_table.ForgetExpired(nowMs);
        recalled.backoff = m_table.StateOf(key, nowMs);
        recalled.trimmedMomentsAgo = m_recent.TrimmedMomentsAgo(key, nowMs);
        return recalled;
    }
    void Note(const BackoffKey& key, uint64_t release, bool trimmed, uint64_t nowMs, bool plan) {
        const CriticalSectionLock guard(m_lock);
        (plan ? m_planned : m_recent).Note(key, release, trimmed, nowMs);
    }
    void OnFollowUp(const LedgerFollowUp& followUp) {
        const SmartSettings smart = CurrentSmartSettings();
        if (!smart.smart)
            return;
        const uint64_t takenBack =
            followUp.takenBackBytes > 0 ? static_cast<uint64_t>(followUp.takenBackBytes) : 0;
        const CriticalSectionLock guard(m_lock);
        m_table.OnFollowUp({followUp.processId, followUp.creationTime},
                           {followUp.givenUpBytes, takenBack, followUp.sinceTrimMs},
                           g_releaseApi.GetTickCount64(),
                           static_cast<uint32_t>(smart.takebackPercent),
                           static_cast<uint32_t>(smart.backoffMinutes));
    }

private:
    CriticalSection m_lock;
    TrimBackoffTable m_table;
    RecentTrims m_recent;
    RecentTrims m_planned; // what the plans decided, each plan a release of its own
};

Backoffs& TheBackoffs() {
    static Backoffs backoffs;
    return backoffs;
}

void OnLedgerFollowUp(const LedgerFollowUp& followUp) {
    TheBackoffs().OnFollowUp(followUp);
}

// The follow-ups feed the back-off from smart mode's first release on.
void ObserveFollowUps() {
    static std::atomic<bool> observed{false};
    if (!observed.exchange(true))
        SetLedgerFollowUpObserver(&OnLedgerFollowUp);
}

bool IsFirefoxProcess(DWORD processId) {
    if (processId == 0)
        return false;
    const UniqueHandle process(g_releaseApi.OpenProcess(kNameQueryAccess, FALSE, processId));
    if (!process)
        return false;
    wchar_t name[kProcessNameChars];
    QueryProcessBaseName(process.Get(), name);
    return ProcessNameEquals(name, kFirefoxExe);
}

// This program's executable's base name, as the process list names it.
const std::wstring& OwnExecutableName() {
    static const std::wstring name = [] {
        std::wstring path(MAX_PATH, L'\0');
        for (;;) {
            const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
            if (length < path.size()) {
                path.resize(length);
                break;
            }
            path.resize(path.size() * 2);
        }
        return std::wstring(BaseNameOfPath(path.c_str()));
    }();
    return name;
}

// The end of a back-off (monotonic milliseconds) as the ledger's time.
uint64_t LedgerTimeOf(uint64_t untilMs, uint64_t nowMs) {
    constexpr uint64_t kUnitsPerMs = 10000;
    return FileTimeNow() + (untilMs > nowMs ? untilMs - nowMs : 0) * kUnitsPerMs;
}

// The pause rule found by the release under way on this thread, read by its first operation:
// a release is paused or not as a whole, and pause-while costs a list of the processes.
struct FoundPause {
    uint64_t release = 0; // ReleaseCauseScope::Id; 0: none read
    PauseFacts facts;
    wire::LedgerPause rule = wire::kPauseNone;
    PauseProgram program;
};
thread_local FoundPause t_pause;
thread_local SmartRelease* t_operation = nullptr;

// The rules in the table's order, each read only when the ones before it do not hold.
FoundPause ReadPause(const SmartSettings& smart, uint64_t release) {
    FoundPause found;
    found.release = release;
    found.facts.pauseFullscreen = smart.pauseFullscreen;
    found.facts.pauseWhileRunning =
        FindRunningProgramOf(ProgramNames(smart.pauseWhile), found.program);
    if (!found.facts.pauseWhileRunning && smart.smart && smart.pauseFullscreen)
        found.facts.fullScreenInFront = FindFullScreenProgram(found.program);
    found.rule = DecidePause(smart.smart, found.facts);
    return found;
}

} // namespace

SmartRelease::SmartRelease() : m_outer(t_operation) {
    t_operation = this;
    const SmartSettings smart = CurrentSmartSettings();
    m_on = smart.smart;
    m_neverTrim = ProgramNames(smart.neverTrim);
    // The user may name Tarnwell itself: its own trims then stop as any listed program's.
    m_selfOnNeverTrimList = !m_neverTrim.Empty() && m_neverTrim.Holds(OwnExecutableName().c_str());
    const ReleaseCauseScope* const scope = ReleaseCauseScope::Current();
    m_planning = scope && scope->Planning();
    const uint64_t release = scope ? scope->Id() : 0;
    if (release == 0 || t_pause.release != release)
        t_pause = ReadPause(smart, release);
    m_pauseFacts = t_pause.facts;
    m_pause = t_pause.rule;
    NoteLedgerPause(m_pause, t_pause.program.processId, t_pause.program.name.c_str());
    if (!m_on)
        return;
    ObserveFollowUps();
    if (Paused())
        return;
    m_pressure = ReadMemoryPressure(static_cast<uint32_t>(smart.loadPercent));
    NoteLedgerPressure(m_pressure.memoryLoad, m_pressure.memoryLoad != 0,
                       m_pressure.lowMemorySignalled, m_pressure.Present());
    if (!m_pressure.Present())
        return;
    m_foregroundProcess = ForegroundProcessId();
    m_firefoxInForeground = IsFirefoxProcess(m_foregroundProcess);
}

SmartRelease::~SmartRelease() {
    t_operation = m_outer;
}

SmartRelease::Visit SmartRelease::Decide(const VisitedProcess& process, TrimTarget target,
                                         LedgerVerdict& verdict) const {
    verdict = {};
    TrimFacts facts;
    facts.smartMode = m_on;
    facts.onNeverTrimList = !m_neverTrim.Empty() && m_neverTrim.Holds(process.name);
    facts.pause = m_pauseFacts;
    facts.pressure = m_pressure;
    facts.target = target;
    TrimDecision decision;
    if (!m_on) {
        // Without smart mode nothing is recalled: releases trim what they meet, as always.
        (void)DecidedWithoutProcessFacts(facts, decision);
        verdict.reason = static_cast<uint8_t>(decision.skip);
        return decision.Trims() ? Visit::Trim : Visit::Skip;
    }
    const BackoffKey key{process.id, ProcessCreationTimeOf(process)};
    const ReleaseCauseScope* const scope = ReleaseCauseScope::Current();
    const uint64_t release = scope ? scope->Id() : 0;
    const uint64_t nowMs = g_releaseApi.GetTickCount64();
    const Backoffs::Recalled recalled = TheBackoffs().Recall(key, release, nowMs, m_planning);
    if (recalled.decided)
        return Visit::Repeat;
    const bool firefox = target == TrimTarget::Firefox;
    bool factsRead = false;
    if (!DecidedWithoutProcessFacts(facts, decision)) {
        facts.ownsForeground = process.id == m_foregroundProcess;
        facts.firefoxInForeground = m_firefoxInForeground;
        facts.backoff = recalled.backoff;
        facts.trimmedMomentsAgo = recalled.trimmedMomentsAgo;
        if (firefox) {
            const ProcessFacts read = ReadProcessFacts(process.handle, process.id, true);
            facts.role = read.role;
            facts.priorityClass = read.priorityClass;
            factsRead = true;
        }
        decision = DecideTrim(facts);
    }
    TheBackoffs().Note(key, release, decision.Trims(), nowMs, m_planning);

    verdict.role = factsRead ? static_cast<uint8_t>(facts.role) : uint8_t(wire::kRoleNotRead);
    verdict.priorityClass = facts.priorityClass;
    verdict.reason = static_cast<uint8_t>(decision.skip);
    if (decision.skip == wire::kReasonBackingOff) {
        verdict.takenBackPercent = decision.takenBackPercent;
        verdict.backOffUntil = LedgerTimeOf(decision.backoffUntilMs, nowMs);
    }
    return decision.Trims() ? Visit::Trim : Visit::Skip;
}

bool SmartRelease::MaySendTo(HWND window) const {
    if (m_planning || Paused())
        return false;
    if (m_neverTrim.Empty())
        return true;
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    if (owner == 0)
        return true; // no window any more: a send reaches nothing
    for (const auto& [id, allowed] : m_owners)
        if (id == owner)
            return allowed;
    const bool allowed = !OwnerIsOnNeverTrimList(owner);
    m_owners.emplace_back(owner, allowed);
    return allowed;
}

// The owner is named from the process list, never by opening it: the list names every
// process, whoever runs it, so an owner that refuses to be opened (elevated, protected) or is
// ending is named all the same, where asking the process itself failed open. An owner the list
// does not hold started after it was read: it is read once more. Not there either, the owner
// has ended, and its windows with it, so a send reaches nothing of it. A list that cannot be
// read at all refuses every send: a nudge is worth less than the user's word.
bool SmartRelease::OwnerIsOnNeverTrimList(DWORD owner) const {
    const auto find = [&] {
        const auto at = std::lower_bound(
            m_listedOwners.begin(), m_listedOwners.end(), owner,
            [](const ListedOwner& listed, DWORD id) { return listed.id < id; });
        return at != m_listedOwners.end() && at->id == owner ? &*at : nullptr;
    };
    if (!m_ownersRead && !ReadListedOwners())
        return true;
    if (const ListedOwner* listed = find())
        return listed->onNeverTrimList;
    if (!ReadListedOwners())
        return true;
    const ListedOwner* listed = find();
    return listed && listed->onNeverTrimList;
}

bool SmartRelease::ReadListedOwners() const {
    m_ownersRead = true;
    std::vector<ListedProcess> processes;
    if (!g_releaseApi.ListProcesses(processes))
        return false;
    m_listedOwners.clear();
    m_listedOwners.reserve(processes.size());
    for (const ListedProcess& process : processes)
        m_listedOwners.push_back({process.id, m_neverTrim.Holds(process.name.c_str())});
    std::sort(m_listedOwners.begin(), m_listedOwners.end(),
              [](const ListedOwner& a, const ListedOwner& b) { return a.id < b.id; });
    return true;
}

bool MaySendTo(HWND window) {
    return !t_operation || t_operation->MaySendTo(window);
}

bool MayTrimSelf() {
    return !t_operation || t_operation->MayTrimSelf();
}

TrimTarget GlobalPassTarget(const VisitedProcess& process) noexcept {
    return process.name && ProcessNameEquals(process.name, kFirefoxExe) ? TrimTarget::Firefox
                                                                         : TrimTarget::Global;
}
