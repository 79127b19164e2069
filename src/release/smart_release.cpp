#include "release/smart_release.h"
#include "release/release_ledger_backoff_feed.h"
#include "framework/handle.h"
#include "framework/thread.h"
#include "release/process_facts.h"
#include "release/system_calls.h"
#include "release/trim_backoff.h"
#include "settings/settings_store.h"
#include "util/file_time.h"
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
    Recalled Recall(const BackoffKey& key, uint64_t release, uint64_t nowMs) {
        const CriticalSectionLock guard(m_lock);
        Recalled recalled;
        recalled.decided = m_recent.DecidedIn(key, release);
        if (recalled.decided)
            return recalled;
        m_table.ForgetExpired(nowMs);
        recalled.backoff = m_table.StateOf(key, nowMs);
        recalled.trimmedMomentsAgo = m_recent.TrimmedMomentsAgo(key, nowMs);
        return recalled;
    }
    void Note(const BackoffKey& key, uint64_t release, bool trimmed, uint64_t nowMs) {
        const CriticalSectionLock guard(m_lock);
        m_recent.Note(key, release, trimmed, nowMs);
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

// The end of a back-off (monotonic milliseconds) as the ledger's time.
uint64_t LedgerTimeOf(uint64_t untilMs, uint64_t nowMs) {
    constexpr uint64_t kUnitsPerMs = 10000;
    return FileTimeNow() + (untilMs > nowMs ? untilMs - nowMs : 0) * kUnitsPerMs;
}

} // namespace

SmartRelease::SmartRelease() {
    const SmartSettings smart = CurrentSmartSettings();
    m_on = smart.smart;
    if (!m_on)
        return;
    ObserveFollowUps();
    m_pressure = ReadMemoryPressure(static_cast<uint32_t>(smart.loadPercent));
    NoteLedgerPressure(m_pressure.memoryLoad, m_pressure.memoryLoad != 0,
                       m_pressure.lowMemorySignalled, m_pressure.Present());
    if (!m_pressure.Present())
        return;
    m_foregroundProcess = ForegroundProcessId();
    m_firefoxInForeground = IsFirefoxProcess(m_foregroundProcess);
}

SmartRelease::Visit SmartRelease::Decide(const VisitedProcess& process, TrimTarget target,
                                         LedgerVerdict& verdict) const {
    verdict = {};
    if (!m_on)
        return Visit::Trim;
    const BackoffKey key{process.id, ProcessCreationTimeOf(process)};
    const ReleaseCauseScope* const scope = ReleaseCauseScope::Current();
    const uint64_t release = scope ? scope->Id() : 0;
    const uint64_t nowMs = g_releaseApi.GetTickCount64();
    const Backoffs::Recalled recalled = TheBackoffs().Recall(key, release, nowMs);
    if (recalled.decided)
        return Visit::Repeat;
    TrimFacts facts;
    facts.smartMode = true;
    facts.pressure = m_pressure;
    facts.target = target;
    facts.ownsForeground = process.id == m_foregroundProcess;
    facts.firefoxInForeground = m_firefoxInForeground;
    facts.backoff = recalled.backoff;
    facts.trimmedMomentsAgo = recalled.trimmedMomentsAgo;
    const bool firefox = target == TrimTarget::Firefox;
    if (firefox) {
        const ProcessFacts read = ReadProcessFacts(process.handle, process.id, true);
        facts.role = read.role;
        facts.priorityClass = read.priorityClass;
    }
    const TrimDecision decision = DecideTrim(facts);
    TheBackoffs().Note(key, release, decision.Trims(), nowMs);

    verdict.role = firefox ? static_cast<uint8_t>(facts.role) : uint8_t(wire::kRoleNotRead);
    verdict.priorityClass = facts.priorityClass;
    verdict.reason = static_cast<uint8_t>(decision.skip);
    if (decision.skip == wire::kReasonBackingOff) {
        verdict.takenBackPercent = decision.takenBackPercent;
        verdict.backOffUntil = LedgerTimeOf(decision.backoffUntilMs, nowMs);
    }
    return decision.Trims() ? Visit::Trim : Visit::Skip;
}

TrimTarget GlobalPassTarget(const VisitedProcess& process) noexcept {
    return process.name && ProcessNameEquals(process.name, kFirefoxExe) ? TrimTarget::Firefox
                                                                         : TrimTarget::Global;
}
