// The administrator's policy (wire/policy_wire.h) as Tarnwell takes it: the values found under
// the machine's and the user's key decided into one policy, and that policy laid over the
// user's own settings. No Windows calls: the registry is read by settings/policy_registry.h,
// and tarnwellctl builds this file too, so that it takes a policy exactly as Tarnwell does.
#pragma once
#include "settings/settings_store.h"
#include "settings/smart_settings.h"
#include "wire/policy_wire.h"
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class PolicyScope : uint8_t {
    None,    // not set: the user's value holds
    Machine, // HKEY_LOCAL_MACHINE
    User,    // HKEY_CURRENT_USER
};

// One option as the policy sets it.
struct PolicyValue {
    PolicyScope scope = PolicyScope::None;
    int32_t number = 0; // kRegDword: within the option's range
    std::wstring text;  // kRegSz: the list as ProgramListText gives it
    bool operator==(const PolicyValue& o) const {
        return scope == o.scope && number == o.number && text == o.text;
    }
    bool operator!=(const PolicyValue& o) const { return !(*this == o); }
};

// Every option, in the order of wire::policy::kOptions.
struct SettingsPolicy {
    std::array<PolicyValue, wire::policy::kOptionCount> values;

    [[nodiscard]] bool IsSet(size_t option) const {
        return option < values.size() && values[option].scope != PolicyScope::None;
    }
    [[nodiscard]] bool IsSet(wire::policy::Setting setting, uint8_t key = 0) const {
        return IsSet(wire::policy::OptionOf(setting, key));
    }
    // Whether the policy sets any option at all.
    [[nodiscard]] bool Any() const;
    bool operator==(const SettingsPolicy& o) const { return values == o.values; }
    bool operator!=(const SettingsPolicy& o) const { return !(*this == o); }
};

// The longest registry value the policy reads, in bytes: a REG_SZ of four times the
// characters a list holds and its terminator, room enough for the blanks and repeated names
// an administrator may type. Anything longer is no list (and no DWORD): it is refused unread,
// so that a value of megabytes costs neither its memory nor a pass over its names.
constexpr size_t kMaxPolicyValueBytes = (4 * wire::smart::kListChars + 1) * 2;

// A registry value as found: present or not, its type and its bytes.
struct RawPolicyValue {
    bool present = false;
    uint32_t type = 0;
    std::vector<uint8_t> data;
    uint32_t sizeUnread = 0; // longer than kMaxPolicyValueBytes: its size, and data is empty
};
// One key's values, in the order of wire::policy::kOptions.
using RawPolicyKey = std::array<RawPolicyValue, wire::policy::kOptionCount>;

enum class PolicyProblemKind : uint8_t {
    WrongType,  // not the option's registry type (or a REG_DWORD not of 4 bytes)
    OutOfRange, // a number outside the option's range
    NotAList,   // a text that is no list of program names (CheckProgramList)
    TooLong,    // a text longer than kMaxPolicyValueBytes, refused before it is split
};

// A value the decision ignored.
struct PolicyProblem {
    PolicyScope scope = PolicyScope::None;
    size_t option = 0;
    PolicyProblemKind kind = PolicyProblemKind::WrongType;
    RawPolicyValue value;
};

struct PolicyDecision {
    SettingsPolicy policy;
    std::vector<PolicyProblem> problems; // machine's first, then the user's, each in option order
};

// Each option's value from the machine's key when it holds a usable one, else from the
// user's; a value of the wrong type or out of range is a problem and counts as not there.
[[nodiscard]] PolicyDecision DecidePolicy(const RawPolicyKey& machine, const RawPolicyKey& user);

// "HKLM\Software\Policies\Tarnwell\PeriodicMinutes".
[[nodiscard]] std::wstring PolicyValuePath(PolicyScope scope, size_t option);
// "PeriodicMinutes = 0 in HKLM\...: out of range 1-35791, ignored"; at most about 200
// characters, so that the event log's line keeps its end.
[[nodiscard]] std::wstring DescribePolicyProblem(const PolicyProblem& problem);
// A line for each option whose policy differs between before and after:
// "HKLM\...\PeriodicMinutes = 10 is in force", "PeriodicMinutes is no longer set: the user's
// value holds".
[[nodiscard]] std::vector<std::wstring> DescribePolicyChanges(const SettingsPolicy& before,
                                                              const SettingsPolicy& after);
// An option's value as the policy sets it: "on"/"off" for a switch, the number, the list.
[[nodiscard]] std::wstring PolicyValueText(const SettingsPolicy& policy, size_t option);

// The user's own settings with every option the policy sets as it sets it.
[[nodiscard]] Settings OverlaidSettings(Settings user, const SettingsPolicy& policy);
[[nodiscard]] SmartSettings OverlaidSmartSettings(SmartSettings user, const SettingsPolicy& policy);

// The policy's numbers as the store holds them: bit n of set for kOptions[n], its number in
// numbers[n]. The store's readers overlay from these, without a SettingsPolicy to build.
using PolicyNumberArray = int32_t[wire::policy::kOptionCount];
[[nodiscard]] Settings OverlaidSettings(Settings user, uint32_t set,
                                        const PolicyNumberArray& numbers);
// Smart mode's values alone; the lists are the caller's to lay over.
[[nodiscard]] SmartSettings OverlaidSmartValues(SmartSettings user, uint32_t set,
                                                const PolicyNumberArray& numbers);

// The option that sets the byte of gZpo.dat at offset (a field's first byte), or
// wire::policy::kOptionCount when none does.
[[nodiscard]] size_t PolicyOptionAtRecordOffset(size_t offset);
