/*
 * Links tarnwellctl's fields and command codes to the options of wire::policy::kOptions, and turns
 * an option the policy sets into the text that status, get and a refused change print.
 * PolicyOptionOf and PolicyOptionOfCode return kOptionCount when nothing matches, and callers test
 * that result before using it. DescribePolicyValues builds one aligned line for each option the
 * policy sets, then one line for each problem the decision carries.
 */
#include "ctl_policy.h"

namespace ctl {

namespace {
std::wstring Widened(const char* text) {
    // Widens one char to one wchar_t of the same value, with no code-page conversion.
    return std::wstring(text, text + std::char_traits<char>::length(text));
}
} // namespace

size_t PolicyOptionOf(const Field& field) {
    // A list key is checked before a smart key, and both before the byte offset, so a smart mode
    // key never resolves through its offset. A negative key means the field has none.
    if (field.listKey >= 0)
        return wire::policy::OptionOf(wire::policy::Setting::SmartList,
                                      static_cast<uint8_t>(field.listKey));
    if (field.smartKey >= 0)
        return wire::policy::OptionOf(wire::policy::Setting::SmartKey,
                                      static_cast<uint8_t>(field.smartKey));
    return PolicyOptionAtRecordOffset(field.offset);
}

size_t PolicyOptionOfCode(uint32_t code) {
    // A code of 0 matches nothing because the loop condition stops at once, so an option whose
    // code is 0 is never returned here.
    for (size_t option = 0; code && option < wire::policy::kOptionCount; ++option)
        if (wire::policy::kOptions[option].code == code)
            return option;
    return wire::policy::kOptionCount;
}

std::wstring PolicySourceText(const SettingsPolicy& policy, size_t option) {
    return L"set by your administrator's policy, " +
           PolicyValuePath(policy.values[option].scope, option) + L" = " +
           PolicyValueText(policy, option);
}

std::wstring PolicyRefusal(const std::wstring& what, const SettingsPolicy& policy, size_t option) {
    return what + L" is " + PolicySourceText(policy, option) +
           L": nothing changed (the policy's value holds until the administrator removes it)";
}

std::vector<std::wstring> DescribePolicyValues(const PolicyDecision& decision) {
    std::vector<std::wstring> lines;
    for (size_t option = 0; option < wire::policy::kOptionCount; ++option) {
        if (!decision.policy.IsSet(option))
            continue;
        const std::wstring name = Widened(wire::policy::kOptions[option].valueName);
        std::wstring line = L"  " + name;
        // Pads the name to 24 columns and the value to 8, always leaving at least one space. For
        // example, a 14-character name gets 10 spaces, and a 30-character name gets 1.
        line += name.size() < 24 ? std::wstring(24 - name.size(), L' ') : L" ";
        std::wstring value = PolicyValueText(decision.policy, option);
        if (wire::policy::kOptions[option].type == wire::policy::kRegSz)
            value = L"\"" + value + L"\"";
        line += value + (value.size() < 8 ? std::wstring(8 - value.size(), L' ') : L" ");
        // Any scope other than Machine prints as HKCU.
        line += decision.policy.values[option].scope == PolicyScope::Machine ? L"HKLM" : L"HKCU";
        lines.push_back(line);
    }
    for (const PolicyProblem& problem : decision.problems)
        lines.push_back(L"  " + DescribePolicyProblem(problem));
    return lines;
}

} // namespace ctl
