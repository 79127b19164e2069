#include "release/memory_priority.h"
#include "framework/handle.h"
#include "release/memory_priority_policy.h"
#include "release/process_facts.h"
#include "release/process_walk.h"
#include "release/release_ledger.h"
#include "release/system_calls.h"
#include "runtime/main_window.h"
#include "settings/settings_store.h"
#include "util/event_log.h"
#include <atomic>
#include <vector>

namespace {

constexpr wchar_t kFirefoxExe[] = L"firefox.exe";
// PROCESS_INFORMATION_CLASS's ProcessMemoryPriority and its MEMORY_PRIORITY_INFORMATION,
// spelled out: older headers have neither.
constexpr ULONG kProcessMemoryPriority = 0;
struct MemoryPriorityInformation {
    ULONG memoryPriority;
};
// What a pass opens Firefox's processes with: their facts and the priority.
constexpr DWORD kPriorityAccess = kFactsQueryAccess | PROCESS_SET_INFORMATION;
// Far more background tabs than Firefox keeps processes for; one handle each.
constexpr size_t kMostLowered = 64;

enum class SetOutcome { Done, Refused, Unsupported };

SetOutcome SetMemoryPriority(HANDLE process, uint8_t priority) {
    const auto set = g_releaseApi.SetProcessInformation;
    if (!set)
        return SetOutcome::Unsupported;
    MemoryPriorityInformation information{priority};
    if (set(process, kProcessMemoryPriority, &information, sizeof information))
        return SetOutcome::Done;
    switch (::GetLastError()) {
    case ERROR_INVALID_FUNCTION: // Wine
    case ERROR_NOT_SUPPORTED:
    case ERROR_CALL_NOT_IMPLEMENTED:
    case ERROR_INVALID_PARAMETER: // a class the system does not know
        return SetOutcome::Unsupported;
    default: // access denied and the like: that process's alone
        return SetOutcome::Refused;
    }
}

struct Lowered {
    DWORD id = 0;
    UniqueHandle handle; // kPriorityAccess; keeps the id from passing to another process
    uint64_t creationTime = 0;
    bool met = false; // by the walk under way
    // Restored or ended: dropped after the pass. A restore the system refused keeps the
    // entry, and its handle, for the next pass, the stop or the exit to try again.
    bool gone = false;
};

std::atomic<bool> g_refused{false};

// Every member is used under the release operations' lock.
class Priorities {
public:
    void Pass(PriorityRun run) {
        const SmartSettings smart = CurrentSmartSettings();
        const Settings settings = CurrentSettings();
        if (!smart.smart || !smart.memoryPriority || !settings.running ||
            !settings.firefoxEnabled) {
            RestoreAll(run);
            return;
        }
        if (!Available())
            return;
        // The pass sees only Firefox's processes, so the list holds for all of them or none.
        m_onNeverTrimList = ProgramNames(smart.neverTrim).Holds(kFirefoxExe);
        for (Lowered& lowered : m_lowered)
            lowered.met = false;
        WalkProcesses(
            kFirefoxExe,
            [&](const VisitedProcess& process) {
                const ProcessFacts read = ReadProcessFacts(process.handle, process.id, true);
                Lowered* lowered = Find(process.id);
                if (lowered)
                    lowered->met = true;
                Carry(run, process, read.role, read.priorityClass, lowered);
            },
            WalkRights{kPriorityAccess});
        // Not met: ended, or it no longer opens for the walk; its own handle still answers.
        for (Lowered& lowered : m_lowered) {
            if (lowered.met || lowered.gone)
                continue;
            if (HasEnded(lowered)) {
                lowered.gone = run == PriorityRun::Apply;
                continue;
            }
            Carry(run, Visit(lowered), ProcessRole::Content,
                  g_releaseApi.GetPriorityClass(lowered.handle.Get()), &lowered);
        }
        DropGone();
    }

    void RestoreAll(PriorityRun run) {
        for (Lowered& lowered : m_lowered) {
            if (HasEnded(lowered))
                lowered.gone = run == PriorityRun::Apply;
            else
                Restore(run, Visit(lowered), ProcessRole::Content,
                        g_releaseApi.GetPriorityClass(lowered.handle.Get()), lowered);
        }
        DropGone();
    }

    [[nodiscard]] size_t Count() const noexcept { return m_lowered.size(); }

private:
    // What the system answered, and for which call: the table's entry is the call a pass
    // makes, and the answer of one says nothing of another.
    struct Answer {
        decltype(ReleaseApi::SetProcessInformation) call = nullptr;
        bool known = false;
        bool refused = false;
    };

    // Asked once of this process itself: setting its own priority to the normal one it has
    // changes nothing, and answers before any target is met.
    bool Available() {
        const auto call = g_releaseApi.SetProcessInformation;
        if (m_answer.known && m_answer.call == call)
            return !m_answer.refused;
        const bool refused = SetMemoryPriority(::GetCurrentProcess(),
                                               wire::kMemoryPriorityNormal) ==
                             SetOutcome::Unsupported;
        Note(call, refused);
        return !refused;
    }

    void Note(decltype(ReleaseApi::SetProcessInformation) call, bool refused) {
        const bool sayIt = refused && !(m_answer.known && m_answer.call == call && m_answer.refused);
        m_answer = {call, true, refused};
        g_refused = refused;
        NoteLedgerNoMemoryPriority(refused);
        if (sayIt && g_bEventLogging)
            LogEvent(L"Action: [ Memory Priority Not Available ]");
    }

    Lowered* Find(DWORD id) {
        for (Lowered& lowered : m_lowered)
            if (lowered.id == id && !lowered.gone)
                return &lowered;
        return nullptr;
    }

    static bool HasEnded(const Lowered& lowered) {
        DWORD code = 0;
        return ::GetExitCodeProcess(lowered.handle.Get(), &code) && code != STILL_ACTIVE;
    }

    static VisitedProcess Visit(const Lowered& lowered) {
        return {lowered.handle.Get(), lowered.id, kFirefoxExe, lowered.creationTime};
    }

    static LedgerVerdict Verdict(ProcessRole role, uint32_t priorityClass) {
        LedgerVerdict verdict;
        verdict.role = static_cast<uint8_t>(role);
        verdict.priorityClass = priorityClass;
        return verdict;
    }

    void Carry(PriorityRun run, const VisitedProcess& process, ProcessRole role,
               uint32_t priorityClass, Lowered* lowered) {
        PriorityFacts facts;
        facts.smartMode = true;
        facts.memoryPriority = true;
        facts.role = role;
        facts.priorityClass = priorityClass;
        facts.lowered = lowered != nullptr;
        facts.onNeverTrimList = m_onNeverTrimList;
        switch (DecideMemoryPriority(facts)) {
        case PriorityStep::Keep:
            break;
        case PriorityStep::Lower:
            Lower(run, process, role, priorityClass);
            break;
        case PriorityStep::Restore:
            Restore(run, process, role, priorityClass, *lowered);
            break;
        }
    }

    void Lower(PriorityRun run, const VisitedProcess& process, ProcessRole role,
               uint32_t priorityClass) {
        const LedgerVerdict verdict = Verdict(role, priorityClass);
        if (run == PriorityRun::Dry) {
            RecordLedgerPriority(process, verdict, wire::kDecisionPriorityLowered,
                                 kMemoryPriorityBackgroundTab);
            return;
        }
        if (m_answer.refused || m_lowered.size() >= kMostLowered)
            return;
        HANDLE kept = nullptr;
        if (!::DuplicateHandle(::GetCurrentProcess(), process.handle, ::GetCurrentProcess(), &kept,
                               0, FALSE, DUPLICATE_SAME_ACCESS))
            return;
        Lowered lowered;
        lowered.id = process.id;
        lowered.handle.Reset(kept);
        lowered.creationTime = ProcessCreationTimeOf(process);
        switch (SetMemoryPriority(kept, kMemoryPriorityBackgroundTab)) {
        case SetOutcome::Done:
            lowered.met = true;
            m_lowered.push_back(std::move(lowered));
            RecordLedgerPriority(process, verdict, wire::kDecisionPriorityLowered,
                                 kMemoryPriorityBackgroundTab);
            break;
        case SetOutcome::Unsupported:
            Note(g_releaseApi.SetProcessInformation, true);
            break;
        case SetOutcome::Refused:
            break;
        }
    }

    void Restore(PriorityRun run, const VisitedProcess& process, ProcessRole role,
                 uint32_t priorityClass, Lowered& lowered) {
        const LedgerVerdict verdict = Verdict(role, priorityClass);
        if (run == PriorityRun::Apply) {
            if (SetMemoryPriority(lowered.handle.Get(), wire::kMemoryPriorityNormal) !=
                SetOutcome::Done)
                return;
            lowered.gone = true;
        }
        RecordLedgerPriority(process, verdict, wire::kDecisionPriorityRestored,
                             wire::kMemoryPriorityNormal);
    }

    void DropGone() {
        std::vector<Lowered> kept;
        for (Lowered& lowered : m_lowered)
            if (!lowered.gone)
                kept.push_back(std::move(lowered));
        m_lowered.swap(kept);
    }

    std::vector<Lowered> m_lowered;
    Answer m_answer;
    bool m_onNeverTrimList = false; // of the pass under way
};

Priorities& ThePriorities() {
    static Priorities priorities;
    return priorities;
}

} // namespace

void SetFirefoxMemoryPriorities(PriorityRun run) { ThePriorities().Pass(run); }

void RestoreLoweredMemoryPriorities(PriorityRun run) { ThePriorities().RestoreAll(run); }

void ScheduleMemoryPriorityPass() {
    const SmartSettings smart = CurrentSmartSettings();
    if (!smart.smart || !smart.memoryPriority || g_refused)
        return;
    if (const HWND window = MainWindowHandle())
        ::SetTimer(window, kMemoryPriorityTimerId, kMemoryPriorityAfterTabSwitchMs, nullptr);
}

size_t LoweredMemoryPriorityCount() { return ThePriorities().Count(); }

bool MemoryPriorityRefused() { return g_refused; }
