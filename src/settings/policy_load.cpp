#include "settings/policy_load.h"
#include "settings/policy_registry.h"
#include "settings/settings_store.h"
#include "util/event_log.h"
#include <optional>
#include <set>

namespace {
constexpr wchar_t kLogStep[] = L"Action: [ Policy ] ";
// Distinct bad values named in a run; past this many no new one is, so that a policy that
// keeps changing cannot fill the event log.
constexpr size_t kMaxNamedProblems = 256;

// The bad values already named: the hive, the value's name, its type and its bytes. The
// same value is named once however often it is read; another bad value of the same name is
// named again.
std::set<std::string> g_namedProblems;
// The user's logging switch while the policy holds it; nothing while it does not.
std::optional<BYTE> g_userLogging;

std::string ProblemKey(const PolicyProblem& problem) {
    std::string key = std::to_string(static_cast<int>(problem.scope)) + ":" +
                      std::to_string(problem.option) + ":" +
                      std::to_string(problem.value.type) + ":";
    key.append(problem.value.data.begin(), problem.value.data.end());
    return key;
}

void Log(const std::wstring& text) {
    LogEvent(L"%s", (kLogStep + text).c_str());
}

void ApplyLoggingPolicy(const SettingsPolicy& policy) {
    const size_t option = wire::policy::OptionOf(wire::policy::Setting::EventLogging);
    if (policy.IsSet(option)) {
        if (!g_userLogging)
            g_userLogging = g_bEventLogging.load();
        g_bEventLogging = policy.values[option].number ? 1 : 0;
    } else if (g_userLogging) {
        g_bEventLogging = *g_userLogging;
        g_userLogging.reset();
    }
}
} // namespace

bool LoadPolicy() {
    const PolicyDecision decision = ReadPolicy();
    const SettingsPolicy before = CurrentPolicy();
    StorePolicy(decision.policy);
    ApplyLoggingPolicy(decision.policy);
    if (g_bEventLogging) {
        for (const PolicyProblem& problem : decision.problems)
            if (g_namedProblems.size() < kMaxNamedProblems &&
                g_namedProblems.insert(ProblemKey(problem)).second)
                Log(DescribePolicyProblem(problem));
        for (const std::wstring& line : DescribePolicyChanges(before, decision.policy))
            Log(line);
    }
    return decision.policy != before;
}
