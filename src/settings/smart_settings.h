// Smart mode's switches, values and lists, as the store holds them and the smart settings
// file "tarnwell-smart.ini" gives them. Every value lies within its key's range
// (wire::smart::kKeys), every list is one (wire::smart::kListKeys). No Windows calls.
#pragma once
#include "wire/orva_wire.h"
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct SmartSettings {
    bool smart = wire::smart::kKeys[wire::smart::kSmart].defaultValue != 0;
    int32_t loadPercent = wire::smart::kKeys[wire::smart::kLoad].defaultValue;
    int32_t takebackPercent = wire::smart::kKeys[wire::smart::kTakeback].defaultValue;
    int32_t backoffMinutes = wire::smart::kKeys[wire::smart::kBackoff].defaultValue;
    bool memoryPriority = wire::smart::kKeys[wire::smart::kPriority].defaultValue != 0;
    bool pauseFullscreen = wire::smart::kKeys[wire::smart::kPauseFullscreen].defaultValue != 0;
    // The lists as ProgramListText gives them ("game.exe, obs64.exe"); empty: none.
    std::wstring neverTrim;
    std::wstring pauseWhile;

    bool operator==(const SmartSettings& o) const noexcept {
        return smart == o.smart && loadPercent == o.loadPercent &&
               takebackPercent == o.takebackPercent && backoffMinutes == o.backoffMinutes &&
               memoryPriority == o.memoryPriority && pauseFullscreen == o.pauseFullscreen &&
               neverTrim == o.neverTrim && pauseWhile == o.pauseWhile;
    }
    bool operator!=(const SmartSettings& o) const noexcept { return !(*this == o); }
};

// Whether a value lies within the key's range (a switch: 0 or 1).
[[nodiscard]] constexpr bool IsSmartValueInRange(wire::smart::Key key, int32_t value) noexcept {
    return value >= wire::smart::kKeys[key].minValue && value <= wire::smart::kKeys[key].maxValue;
}

// The value itself when in range, else the key's default.
[[nodiscard]] constexpr int32_t SmartValueOrDefault(wire::smart::Key key, int32_t value) noexcept {
    return IsSmartValueInRange(key, value) ? value : wire::smart::kKeys[key].defaultValue;
}

// One value by its key; a switch reads 1 or 0.
[[nodiscard]] constexpr int32_t SmartValue(const SmartSettings& settings,
                                           wire::smart::Key key) noexcept {
    switch (key) {
    case wire::smart::kSmart:
        return settings.smart ? 1 : 0;
    case wire::smart::kLoad:
        return settings.loadPercent;
    case wire::smart::kTakeback:
        return settings.takebackPercent;
    case wire::smart::kBackoff:
        return settings.backoffMinutes;
    case wire::smart::kPriority:
        return settings.memoryPriority ? 1 : 0;
    case wire::smart::kPauseFullscreen:
        return settings.pauseFullscreen ? 1 : 0;
    }
    return 0;
}

// Sets one value by its key; a value out of range sets the key's default.
constexpr void SetSmartValue(SmartSettings& settings, wire::smart::Key key,
                             int32_t value) noexcept {
    value = SmartValueOrDefault(key, value);
    switch (key) {
    case wire::smart::kSmart:
        settings.smart = value != 0;
        break;
    case wire::smart::kLoad:
        settings.loadPercent = value;
        break;
    case wire::smart::kTakeback:
        settings.takebackPercent = value;
        break;
    case wire::smart::kBackoff:
        settings.backoffMinutes = value;
        break;
    case wire::smart::kPriority:
        settings.memoryPriority = value != 0;
        break;
    case wire::smart::kPauseFullscreen:
        settings.pauseFullscreen = value != 0;
        break;
    }
}

// ---- the lists of program names (wire::smart::kListKeys)

enum class ProgramListProblem : uint8_t {
    None,
    NotProgramName, // a path, a character no file name may hold, or a name too long
    TooMany,        // more than wire::smart::kListNames names, or kListChars characters
};

// The names of a list's text, blanks around each dropped, empty ones skipped, in order.
[[nodiscard]] std::vector<std::wstring> ProgramListNames(std::wstring_view text);
// What keeps the text from being a list; ProgramListProblem::None when it is one.
[[nodiscard]] ProgramListProblem CheckProgramList(std::wstring_view text);
// What keeps the text from being a list, in a user's words: `"C:\Games\game.exe" is a path,
// not a program's name (game.exe)`, `"a*.exe" holds *, which no program's name holds`, `more
// than 32 names`; empty when it is one.
[[nodiscard]] std::wstring DescribeProgramListProblem(std::wstring_view text);
// The list as it is held and written: its names joined by ", ", a name given twice (in any
// case) kept once; empty when the text is not a list (CheckProgramList).
[[nodiscard]] std::wstring ProgramListText(std::wstring_view text);
// Whether one of the list's names is the name, compared without regard to case (ASCII
// letters; an executable's name as Windows gives it otherwise).
[[nodiscard]] bool ProgramListHolds(std::wstring_view list, std::wstring_view name);

[[nodiscard]] const std::wstring& SmartList(const SmartSettings& settings,
                                            wire::smart::ListKey key) noexcept;
// Sets one list as ProgramListText gives it: a text that is no list sets the list empty.
void SetSmartList(SmartSettings& settings, wire::smart::ListKey key, std::wstring_view text);

// base with each value that differs between from and to set as to has it: the values a user
// changed (from what was shown to what is chosen) over values that may have moved meanwhile.
[[nodiscard]] SmartSettings WithSmartChanges(SmartSettings base, const SmartSettings& from,
                                             const SmartSettings& to);
