// The administrator's policy as tarnwellctl names it: which policy value sets a field or a
// command, where a value comes from, and why a change is refused. tarnwellctl reads the policy
// with Tarnwell's own code (settings/policy_registry.h) and takes it as Tarnwell does
// (settings/settings_policy.h). No Windows calls.
#pragma once
#include "ctl_fields.h"
#include "settings/settings_policy.h"
#include <string>
#include <vector>

namespace ctl {

// The option of wire::policy::kOptions that sets a field (a byte of gZpo.dat or a smart mode
// key), or wire::policy::kOptionCount when no policy can.
size_t PolicyOptionOf(const Field& field);
// The option whose command code is code (200: event logging), or kOptionCount.
size_t PolicyOptionOfCode(uint32_t code);

// "set by your administrator's policy, HKLM\Software\Policies\Tarnwell\PeriodicMinutes = 10".
std::wstring PolicySourceText(const SettingsPolicy& policy, size_t option);
// The message of a change that the policy refuses: what, by which value, and that nothing
// changed.
std::wstring PolicyRefusal(const std::wstring& what, const SettingsPolicy& policy, size_t option);

// status's part on the policy: every option it sets with its value and hive, then every value
// it ignores; "none" when there is no value at all.
std::vector<std::wstring> DescribePolicyValues(const PolicyDecision& decision);

} // namespace ctl
