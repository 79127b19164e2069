// libFuzzer target over the smart settings file's text: any content reads without a fault
// into values within their ranges and lists that are lists, writing back what was read
// changes nothing, and setting one key or list changes that key's line alone (or appends
// one) and reads back as set, every other value and list as it was.
#include "settings/smart_settings_text.h"
#include <algorithm>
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

// Bytes as a list's text, reaching beyond ASCII: Latin, Cyrillic, CJK and characters
// outside the Basic Multilingual Plane (two UTF-16 units each); control characters stay.
std::wstring ListText(std::string_view bytes) {
    std::wstring text;
    for (const char byte : bytes) {
        const auto b = static_cast<unsigned char>(byte);
        const char32_t c = b < 0x80   ? b
                           : b < 0xC0 ? 0xC0 + (b - 0x80)
                           : b < 0xE0 ? 0x400 + (b - 0xC0)
                           : b < 0xF0 ? 0x4E00 + (b - 0xE0)
                                      : 0x1F600 + (b - 0xF0);
        if (sizeof(wchar_t) == 2 && c > 0xFFFF) {
            text += static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
            text += static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            text += static_cast<wchar_t>(c);
        }
    }
    return text;
}

bool IsHeldList(const std::wstring& list) {
    return CheckProgramList(list) == ProgramListProblem::None && ProgramListText(list) == list;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first two bytes choose the edit: a key and a value around its range, or a list and
    // the length of its text, which the bytes after them give; the rest is the file.
    if (size < 2)
        return 0;
    constexpr size_t kEdits = wire::smart::kKeyCount + wire::smart::kListKeyCount;
    const size_t edit = data[0] % kEdits;
    const bool isList = edit >= wire::smart::kKeyCount;
    const auto key = static_cast<wire::smart::Key>(isList ? 0 : edit);
    const auto listKey =
        static_cast<wire::smart::ListKey>(isList ? edit - wire::smart::kKeyCount : 0);
    const int32_t value = static_cast<int32_t>(data[1]) * 12 - 100;
    const size_t listBytes = isList ? std::min<size_t>(data[1] % 96, size - 2) : 0;
    const std::wstring names = ListText({reinterpret_cast<const char*>(data + 2), listBytes});
    const std::string_view text(reinterpret_cast<const char*>(data + 2 + listBytes),
                                size - 2 - listBytes);

    const SmartSettingsText parsed = ParseSmartSettingsText(text);
    for (size_t k = 0; k < wire::smart::kKeyCount; ++k) {
        const auto which = static_cast<wire::smart::Key>(k);
        Check(IsSmartValueInRange(which, SmartValue(parsed.values, which)), "a value out of range");
        const SmartKeyPlace& place = parsed.places[k];
        Check(place.begin <= place.end && place.end <= text.size(),
              "a key's place outside the text");
    }
    for (size_t k = 0; k < wire::smart::kListKeyCount; ++k) {
        Check(IsHeldList(SmartList(parsed.values, static_cast<wire::smart::ListKey>(k))),
              "a list that is not one as held");
        const SmartKeyPlace& place = parsed.listPlaces[k];
        Check(place.begin <= place.end && place.end <= text.size(),
              "a list's place outside the text");
    }
    Check(parsed.problems.size() <= kMaxSmartProblems, "too many problems kept");
    for (const SmartSettingsProblem& problem : parsed.problems)
        Check(!DescribeSmartSettingsProblem(problem).empty(), "a problem without a description");
    Check((CheckProgramList(names) == ProgramListProblem::None) ==
              DescribeProgramListProblem(names).empty(),
          "a list's problem described as none, or none as one");

    if (text.size() > wire::kSmartFileMaxBytes)
        return 0;
    Check(WithSmartSettings(text, parsed.values) == text, "writing what was read changed the text");
    const std::string edited =
        isList ? WithSmartList(text, listKey, names) : WithSmartSetting(text, key, value);
    const SmartKeyPlace place = isList ? parsed.listPlaces[listKey] : parsed.places[key];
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
    SmartSettings expected = parsed.values;
    if (isList)
        SetSmartList(expected, listKey, names);
    else
        SetSmartValue(expected, key, SmartValueOrDefault(key, value));
    Check(ParseSmartSettingsText(edited).values == expected, "a value does not read back as set");
    return 0;
}
