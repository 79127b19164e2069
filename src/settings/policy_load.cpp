#include "settings/policy_load.h"
#include "settings/policy_registry.h"
#include "settings/settings_store.h"
#include "util/event_log.h"
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {
constexpr wchar_t kLogStep[] = L"Action: [ Policy ] ";
// Distinct bad values named in a run; past this many no new one is, so that a policy that
// keeps changing cannot fill the event log.
constexpr size_t kMaxNamedProblems = 256;

// The bad values already named: the hive, the value's name, its type, its size and a hash of
// its bytes (a few dozen bytes each, whatever the value's size). The same value is named once
// however often it is read; another bad value of the same name is named again.
std::set<std::string> g_namedProblems;
// The user's logging switch while the policy holds it; nothing while it does not.
std::optional<BYTE> g_userLogging;

// FNV-1a, 64 bits: two distinct bad values of one name and size that hash alike (about one
// in 2^64) would only have the second go unnamed.
uint64_t HashOf(const std::vector<uint8_t>& bytes) {
    uint64_t hash = 14695981039346656037ull;
    for (const uint8_t byte : bytes)
        hash = (hash ^ byte) * 1099511628211ull;
    return hash;
}

std::string ProblemKey(const PolicyProblem& problem) {
    const RawPolicyValue& value = problem.value;
    return std::to_string(static_cast<int>(problem.scope)) + ":" + std::to_string(problem.option) +
           ":" + std::to_string(value.type) + ":" +
           std::to_string(value.sizeUnread ? value.sizeUnread : value.data.size()) + ":" +
           std::to_string(HashOf(value.data));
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
