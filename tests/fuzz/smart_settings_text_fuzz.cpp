// libFuzzer target over the smart settings file's text: any content reads without a fault
// into values within their ranges, and setting one key changes that key's line alone (or
// appends one) and reads back as the value set.
#include "settings/smart_settings_text.h"
#include <cstdio>
#include <cstdlib>

namespace {
[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "smart settings text: %s\n", what);
    std::abort();
}

void Check(bool holds, const char* what) {
    if (!holds)
        Fail(what);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first two bytes choose the edit: the key and a value around its range.
    if (size < 2)
        return 0;
    const auto key = static_cast<wire::smart::Key>(data[0] % wire::smart::kKeyCount);
    const int32_t value = static_cast<int32_t>(data[1]) * 12 - 100;
    const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);

    const SmartSettingsText parsed = ParseSmartSettingsText(text);
    for (size_t k = 0; k < wire::smart::kKeyCount; ++k) {
        const auto which = static_cast<wire::smart::Key>(k);
        Check(IsSmartValueInRange(which, SmartValue(parsed.values, which)), "a value out of range");
        const SmartKeyPlace& place = parsed.places[k];
        Check(place.begin <= place.end && place.end <= text.size(),
              "a key's place outside the text");
    }
    Check(parsed.problems.size() <= kMaxSmartProblems, "too many problems kept");
    for (const SmartSettingsProblem& problem : parsed.problems)
        Check(!DescribeSmartSettingsProblem(problem).empty(), "a problem without a description");

    if (text.size() > wire::kSmartFileMaxBytes)
        return 0;
    const std::string edited = WithSmartSetting(text, key, value);
    const SmartKeyPlace place = parsed.places[key];
    if (place.lineNumber != 0) {
        Check(edited.compare(0, place.begin, text.substr(0, place.begin)) == 0 &&
                  edited.compare(edited.size() - (text.size() - place.end), std::string::npos,
                                 text.substr(place.end)) == 0,
              "a byte outside the key's line changed");
    } else {
        Check(edited.compare(0, text.size(), text) == 0, "an append changed the text before it");
    }
    if (edited.size() > wire::kSmartFileMaxBytes)
        return 0;
    const SmartSettingsText again = ParseSmartSettingsText(edited);
    for (size_t k = 0; k < wire::smart::kKeyCount; ++k) {
        const auto which = static_cast<wire::smart::Key>(k);
        const int32_t expected =
            which == key ? SmartValueOrDefault(key, value) : SmartValue(parsed.values, which);
        Check(SmartValue(again.values, which) == expected, "a value does not read back as set");
    }
    return 0;
}
