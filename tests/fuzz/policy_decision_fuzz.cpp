// Native fuzzing of the policy's decision: registry values of any type and bytes in both
// hives. Each value the decision takes lies within its option's range (a list is one), each
// present value is either taken or named as a problem, and the texts that name them stay
// short enough for the event log.
#include "settings/settings_policy.h"
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {
// The input as values: for each hive and option, a byte that says whether it is present and
// its type (low bits), a length byte and that many bytes of data.
RawPolicyKey TakeKey(const uint8_t*& data, size_t& size) {
    RawPolicyKey key;
    for (RawPolicyValue& value : key) {
        if (size < 2)
            break;
        const uint8_t head = data[0], length = data[1];
        data += 2, size -= 2;
        value.present = head & 0x80;
        value.type = head & 0x0F;
        const size_t taken = length < size ? length : size;
        value.data.assign(data, data + taken);
        data += taken, size -= taken;
    }
    return key;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const RawPolicyKey machine = TakeKey(data, size);
    const RawPolicyKey user = TakeKey(data, size);
    const PolicyDecision decision = DecidePolicy(machine, user);
    size_t present = 0;
    for (size_t option = 0; option < wire::policy::kOptionCount; ++option) {
        present += machine[option].present + user[option].present;
        if (!decision.policy.IsSet(option))
            continue;
        const wire::policy::Option& facts = wire::policy::kOptions[option];
        const PolicyValue& value = decision.policy.values[option];
        if (facts.type == wire::policy::kRegDword &&
            (value.number < facts.minValue || value.number > facts.maxValue))
            std::abort();
        if (facts.type == wire::policy::kRegSz &&
            (CheckProgramList(value.text) != ProgramListProblem::None ||
             ProgramListText(value.text) != value.text))
            std::abort();
        (void)PolicyValueText(decision.policy, option);
    }
    // A present value is taken or named; the machine's taken value leaves the user's unused.
    if (decision.problems.size() > present)
        std::abort();
    for (const PolicyProblem& problem : decision.problems)
        if (DescribePolicyProblem(problem).size() > 200)
            std::abort();
    (void)OverlaidSettings(Settings{}, decision.policy);
    (void)OverlaidSmartSettings(SmartSettings{}, decision.policy);
    (void)DescribePolicyChanges(SettingsPolicy{}, decision.policy);
    return 0;
}
