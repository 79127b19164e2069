/*
 * Turns the raw values found under the machine's and the user's key into one policy, reports the
 * values it cannot use, and lays the policy over the user's settings. DecidePolicy runs each
 * present value through Take, which checks the registry type, the size, the range or the list
 * form. A refused value becomes a PolicyProblem carrying its raw bytes, and DescribePolicyProblem
 * later renders those bytes. A usable value fills its option unless the machine's key already did.
 * The overlay starts either from a SettingsPolicy or from the bit mask and number array the store
 * keeps (SetMaskOf), and kRecordFields ties each record option to its Settings field by member
 * pointer.
 */
#include "settings/settings_policy.h"
#include <array>
#include <iterator>

namespace {
using wire::policy::kOptionCount;
using wire::policy::kOptions;
using wire::policy::Setting;

// The options of gZpo.dat: where each lies and which field of Settings holds it.
struct RecordField {
    Setting setting;
    // The field's first byte in gZpo.dat; PolicyOptionAtRecordOffset matches offsets against this.
    size_t offset;
    // Switch rows have flag set and count null, count rows the reverse; only the ReleaseDelay row
    // has both null, and OverlaidSettings writes releaseDelayMinutes by name for it.
    bool Settings::*flag;     // a switch
    int32_t Settings::*count; // a count; neither: the release delay, held as a float
};
// The row order is free: every user walks the whole table and finds each row's option through
// kRecordFieldOptions by the same index.
constexpr RecordField kRecordFields[] = {
    {Setting::Firefox, wire::record::kFirefox, &Settings::firefoxEnabled, nullptr},
    {Setting::TweetDeck, wire::record::kTweetDeck, &Settings::tweetDeckEnabled, nullptr},
    {Setting::iTunes, wire::record::kiTunes, &Settings::iTunesEnabled, nullptr},
    {Setting::Songbird, wire::record::kSongbird, &Settings::songbirdEnabled, nullptr},
    {Setting::GlobalProcesses, wire::record::kGlobalProcesses, &Settings::globalProcessesEnabled,
     nullptr},
    {Setting::RunWithoutFirefox, wire::record::kRunWithoutFirefox, &Settings::runWithoutFirefox,
     nullptr},
    {Setting::IdleTracking, wire::record::kIdleTracking, &Settings::idleTracking, nullptr},
    {Setting::StartDelay, wire::record::kStartDelay, nullptr, &Settings::startDelayMinutes},
    {Setting::ReleaseDelay, wire::record::kReleaseDelay, nullptr, nullptr},
    {Setting::Periodic, wire::record::kPeriodic, nullptr, &Settings::periodicMinutes},
    {Setting::FourQuaters, wire::record::kFourQuaters, nullptr, &Settings::fourQuatersMinutes},
};

// Adding a plain setting to the wire list without a row here, or a row too many, stops the build.
static_assert(sizeof kRecordFields / sizeof kRecordFields[0] == wire::policy::kPlainSettingCount - 1,
              "every option of one setting but event logging lies in gZpo.dat");

// Each record field's option and each smart key's, found once rather than at every read of
// the settings in force.
constexpr std::array<size_t, std::size(kRecordFields)> kRecordFieldOptions = [] {
    // Entry n is the option of kRecordFields[n], so the overlay tests one mask bit per field
    // without searching kOptions.
    std::array<size_t, std::size(kRecordFields)> options{};
    for (size_t field = 0; field < options.size(); ++field)
        options[field] = wire::policy::OptionOf(kRecordFields[field].setting);
    return options;
}();
// Entry k is the option of smart key k, so OverlaidSmartValues can cast its index straight to
// wire::smart::Key.
constexpr std::array<size_t, wire::smart::kKeyCount> kSmartKeyOptions = [] {
    std::array<size_t, wire::smart::kKeyCount> options{};
    for (size_t key = 0; key < options.size(); ++key)
        options[key] = wire::policy::OptionOf(Setting::SmartKey, static_cast<uint8_t>(key));
    return options;
}();

// The mask and numbers of a SettingsPolicy, as the store holds them.
uint32_t SetMaskOf(const SettingsPolicy& policy, PolicyNumberArray& numbers) {
    // Bit n stands for option n, which holds only while there are at most 32 options, one per bit
    // of the uint32_t.
    uint32_t set = 0;
    for (size_t option = 0; option < kOptionCount; ++option) {
        // Every number is copied, set or not; readers look at numbers[n] only where bit n is set.
        numbers[option] = policy.values[option].number;
        if (policy.IsSet(option))
            set |= 1u << option;
    }
    return set;
}

// Each byte becomes one wchar_t of its unsigned value, so ASCII value names widen unchanged.
std::wstring Widened(const char* text) {
    std::wstring wide;
    while (*text)
        wide += static_cast<wchar_t>(static_cast<unsigned char>(*text++));
    return wide;
}

// A REG_SZ's text: UTF-16, up to its first NUL (the terminator, or one inside).
std::wstring TextOf(const std::vector<uint8_t>& data) {
    std::wstring text;
    // Bytes are read as little-endian pairs, and an odd last byte is dropped; for example 41 00 42
    // 00 00 00 gives L"AB".
    for (size_t at = 0; at + 1 < data.size(); at += 2) {
        const wchar_t c = static_cast<wchar_t>(data[at] | data[at + 1] << 8);
        if (c == L'\0')
            break;
        text += c;
    }
    return text;
}

// A REG_DWORD whose data is not exactly 4 bytes fails here, so Take calls it WrongType and
// FoundText shows its byte count instead of a number.
bool IsDword(const RawPolicyValue& value) {
    return value.type == wire::policy::kRegDword && value.data.size() == 4;
}

// Little-endian: the bytes 0A 00 00 00 give 10.
uint32_t DwordOf(const RawPolicyValue& value) {
    return uint32_t(value.data[0]) | uint32_t(value.data[1]) << 8 | uint32_t(value.data[2]) << 16 |
           uint32_t(value.data[3]) << 24;
}

// The value as the option takes it, or the problem that keeps it from being taken.
bool Take(const RawPolicyValue& raw, size_t option, PolicyValue& value, PolicyProblemKind& kind) {
    // An option is treated as a number when its type is REG_DWORD; otherwise it is a list, which
    // must be exactly REG_SZ, so a REG_EXPAND_SZ list is WrongType.
    const wire::policy::Option& facts = kOptions[option];
    if (facts.type == wire::policy::kRegDword) {
        if (!IsDword(raw)) {
            kind = PolicyProblemKind::WrongType;
            return false;
        }
        const uint32_t number = DwordOf(raw);
        // The bounds are compared as unsigned; with the range 1-35791, a 0 fails the low end and
        // 35792 fails the high end.
        if (number < static_cast<uint32_t>(facts.minValue) ||
            number > static_cast<uint32_t>(facts.maxValue)) {
            kind = PolicyProblemKind::OutOfRange;
            return false;
        }
        value.number = static_cast<int32_t>(number);
        return true;
    }
    if (raw.type != wire::policy::kRegSz) {
        kind = PolicyProblemKind::WrongType;
        return false;
    }
    // Either sign of an oversized value stops it here, before TextOf or CheckProgramList walks it.
    if (raw.sizeUnread || raw.data.size() > kMaxPolicyValueBytes) {
        kind = PolicyProblemKind::TooLong;
        return false;
    }
    const std::wstring text = TextOf(raw.data);
    if (CheckProgramList(text) != ProgramListProblem::None) {
        kind = PolicyProblemKind::NotAList;
        return false;
    }
    // What gets stored is ProgramListText's form, not the raw text, and that form is what
    // PolicyValue comparisons and DescribePolicyChanges see.
    value.text = ProgramListText(text);
    return true;
}

const wchar_t* TypeName(uint32_t type) {
    switch (type) {
    case 0: return L"REG_NONE";
    case 1: return L"REG_SZ";
    case 2: return L"REG_EXPAND_SZ";
    case 3: return L"REG_BINARY";
    case 4: return L"REG_DWORD";
    case 5: return L"REG_DWORD_BIG_ENDIAN";
    case 6: return L"REG_LINK";
    case 7: return L"REG_MULTI_SZ";
    case 11: return L"REG_QWORD";
    // For a code with no name, TypeText falls back to "type N", e.g. "type 12".
    default: return nullptr;
    }
}

std::wstring TypeText(uint32_t type) {
    const wchar_t* name = TypeName(type);
    return name ? name : L"type " + std::to_wstring(type);
}

// Cut to fit a line of the event log, with a mark that it was cut.
std::wstring Shortened(const std::wstring& text, size_t most) {
    // A 75-character text with most 60 keeps its first 60 characters and gains "...", 63
    // characters in all.
    return text.size() <= most ? text : text.substr(0, most) + L"...";
}

std::wstring Quoted(const std::wstring& text) {
    return L"\"" + Shortened(text, 60) + L"\"";
}

// What a problem found, as the event log shows it.
std::wstring FoundText(const PolicyProblem& problem) {
    const RawPolicyValue& value = problem.value;
    if (IsDword(value))
        return std::to_wstring(DwordOf(value));
    // REG_SZ and type 2 are shown as quoted text; a TooLong value never is, since its data may be
    // empty (sizeUnread) or very long.
    const bool text = value.type == wire::policy::kRegSz || value.type == 2;
    if (text && problem.kind != PolicyProblemKind::TooLong)
        return Quoted(TextOf(value.data));
    // For a value refused unread, the size shown is sizeUnread, so the line still gives its true
    // byte count.
    return L"a " + TypeText(value.type) + L" of " +
           std::to_wstring(value.sizeUnread ? value.sizeUnread : value.data.size()) + L" bytes";
}
} // namespace

bool SettingsPolicy::Any() const {
    for (size_t option = 0; option < values.size(); ++option)
        if (IsSet(option))
            return true;
    return false;
}

PolicyDecision DecidePolicy(const RawPolicyKey& machine, const RawPolicyKey& user) {
    PolicyDecision decision;
    // The machine's key goes first, so problems come out machine-first and a machine value wins
    // wherever both keys are usable.
    for (const auto& [key, scope] : {std::pair<const RawPolicyKey*, PolicyScope>{
                                         &machine, PolicyScope::Machine},
                                     {&user, PolicyScope::User}}) {
        for (size_t option = 0; option < kOptionCount; ++option) {
            const RawPolicyValue& raw = (*key)[option];
            if (!raw.present)
                continue;
            PolicyValue value;
            // This is only a starting value; Take overwrites kind whenever it returns false.
            PolicyProblemKind kind = PolicyProblemKind::WrongType;
            // A refused value never blocks the other key, so with HKLM PeriodicMinutes = 0 and
            // HKCU PeriodicMinutes = 10, the policy takes 10 from User and records one problem; a
            // bad user value is recorded even where the machine's value holds.
            if (!Take(raw, option, value, kind)) {
                decision.problems.push_back({scope, option, kind, raw});
                continue;
            }
            // The machine's key is read first: a usable value there is never replaced.
            if (decision.policy.IsSet(option))
                continue;
            // A scope other than None is what IsSet reads as set.
            value.scope = scope;
            decision.policy.values[option] = value;
        }
    }
    return decision;
}

std::wstring PolicyValuePath(PolicyScope scope, size_t option) {
    return std::wstring(scope == PolicyScope::Machine ? L"HKLM\\" : L"HKCU\\") +
           wire::policy::kKey + L"\\" + Widened(kOptions[option].valueName);
}

std::wstring DescribePolicyProblem(const PolicyProblem& problem) {
    const wire::policy::Option& facts = kOptions[problem.option];
    std::wstring text = PolicyValuePath(problem.scope, problem.option) + L" = " +
                        FoundText(problem) + L": ";
    switch (problem.kind) {
    case PolicyProblemKind::WrongType:
        text += L"not a " + TypeText(facts.type);
        break;
    case PolicyProblemKind::OutOfRange:
        text += L"out of range " + std::to_wstring(facts.minValue) + L"-" +
                std::to_wstring(facts.maxValue);
        break;
    case PolicyProblemKind::NotAList:
        text += L"not a list of program names";
        break;
    case PolicyProblemKind::TooLong:
        // kMaxPolicyValueBytes / 2 - 1 is 4 * kListChars: the byte bound halved into UTF-16
        // characters, less the terminator.
        text += L"longer than the " + std::to_wstring(kMaxPolicyValueBytes / 2 - 1) +
                L" characters a list's value may have";
        break;
    }
    return text + L", ignored";
}

std::wstring PolicyValueText(const SettingsPolicy& policy, size_t option) {
    // For an unset option this still gives the stored defaults (empty, "off" or "0"), so callers
    // check IsSet first.
    const PolicyValue& value = policy.values[option];
    if (kOptions[option].type == wire::policy::kRegSz)
        return value.text;
    if (wire::policy::IsSwitch(kOptions[option]))
        return value.number ? L"on" : L"off";
    return std::to_wstring(value.number);
}

std::vector<std::wstring> DescribePolicyChanges(const SettingsPolicy& before,
                                                const SettingsPolicy& after) {
    std::vector<std::wstring> lines;
    for (size_t option = 0; option < kOptionCount; ++option) {
        // Whole PolicyValues are compared, so the same number moving from HKLM to HKCU also yields
        // an "is in force" line with the new path.
        if (before.values[option] == after.values[option])
            continue;
        if (!after.IsSet(option)) {
            // Only the value name is given, since an unset option has no scope to build a path
            // from.
            lines.push_back(Widened(kOptions[option].valueName) +
                            L" is no longer set: the user's value holds");
            continue;
        }
        const std::wstring value = PolicyValueText(after, option);
        lines.push_back(PolicyValuePath(after.values[option].scope, option) + L" = " +
                        (kOptions[option].type == wire::policy::kRegSz ? Quoted(value) : value) +
                        L" is in force");
    }
    return lines;
}

// Only record fields are overlaid, so event logging is never touched here; the user's settings
// come in by value and the overlaid copy is returned.
Settings OverlaidSettings(Settings user, uint32_t set, const PolicyNumberArray& numbers) {
    for (size_t field = 0; field < std::size(kRecordFields); ++field) {
        const size_t option = kRecordFieldOptions[field];
        if (!(set >> option & 1))
            continue;
        const RecordField& facts = kRecordFields[field];
        // Any nonzero number turns a switch on.
        if (facts.flag)
            user.*facts.flag = numbers[option] != 0;
        else if (facts.count)
            user.*facts.count = numbers[option];
        else
            user.releaseDelayMinutes = static_cast<float>(numbers[option]);
    }
    return user;
}

// Only smart keys with their bit set are passed to SetSmartValue; the lists are not in the number
// array.
SmartSettings OverlaidSmartValues(SmartSettings user, uint32_t set,
                                  const PolicyNumberArray& numbers) {
    for (size_t key = 0; key < kSmartKeyOptions.size(); ++key)
        if (set >> kSmartKeyOptions[key] & 1)
            SetSmartValue(user, static_cast<wire::smart::Key>(key), numbers[kSmartKeyOptions[key]]);
    return user;
}

Settings OverlaidSettings(Settings user, const SettingsPolicy& policy) {
    PolicyNumberArray numbers{};
    const uint32_t set = SetMaskOf(policy, numbers);
    return OverlaidSettings(user, set, numbers);
}

SmartSettings OverlaidSmartSettings(SmartSettings user, const SettingsPolicy& policy) {
    PolicyNumberArray numbers{};
    // The numbers cover the smart keys; the lists follow from the policy's text, which SetMaskOf
    // does not carry.
    user = OverlaidSmartValues(user, SetMaskOf(policy, numbers), numbers);
    for (size_t key = 0; key < wire::smart::kListKeyCount; ++key) {
        const size_t option = wire::policy::OptionOf(Setting::SmartList, static_cast<uint8_t>(key));
        if (policy.IsSet(option))
            SetSmartList(user, static_cast<wire::smart::ListKey>(key), policy.values[option].text);
    }
    return user;
}

// A linear search of kRecordFields; a reserved byte, the running byte or an offset inside a field
// gives kOptionCount.
size_t PolicyOptionAtRecordOffset(size_t offset) {
    for (const RecordField& field : kRecordFields)
        if (field.offset == offset)
            return wire::policy::OptionOf(field.setting);
    return kOptionCount;
}
