// The text of the smart settings file "tarnwell-smart.ini" (its rules are in wire/orva_wire.h):
// read into SmartSettings with a report of every line that cannot be used, and edited one
// key's line at a time so that every other byte of the file stays as it was. No Windows
// calls: tarnwellctl builds it too, and it is fuzzed natively.
#pragma once
#include "settings/smart_settings.h"
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

enum class SmartLineProblem : uint8_t {
    NotKeyValue, // no '='
    UnknownKey,
    NotOnOff,  // the switch's value
    NotNumber, // not a whole number
    OutOfRange,
    Repeated, // a later line of a key: the first one counts
    TooLarge, // the file goes on past wire::kSmartFileMaxBytes; the rest is not read
    // A list key's value (the list is then empty, its default):
    NotProgramList, // a name no program has: a path, a character no file name holds, too long
    TooLongList,    // more names or characters than a list holds (wire::smart::kListNames)
    NotText,        // in a file read as UTF-8, bytes that are not UTF-8 (an "ANSI" file)
};

struct SmartSettingsProblem {
    SmartLineProblem kind = SmartLineProblem::NotKeyValue;
    size_t lineNumber = 0; // from 1; TooLarge: the first line not read whole
    std::string line; // without its line end, as UTF-8 when the file is UTF-16 (TooLarge: empty)
    wire::smart::Key key = wire::smart::kSmart; // NotOnOff, NotNumber, OutOfRange, Repeated
    // A list key's line (the three list problems, Repeated): which list; key is then unused.
    bool isList = false;
    wire::smart::ListKey listKey = wire::smart::kNeverTrim;
    size_t firstLine = 0; // Repeated: the key's line that counts
};

// Where the line that counts for a key lies: its number from 1 (0: the key is not in the
// file) and the bytes of its text in the file, line end and byte-order mark excluded.
struct SmartKeyPlace {
    size_t lineNumber = 0;
    size_t begin = 0, end = 0;
};

constexpr size_t kMaxSmartProblems = 16;

struct SmartSettingsText {
    SmartSettings values; // as Tarnwell takes them
    SmartKeyPlace places[wire::smart::kKeyCount];
    SmartKeyPlace listPlaces[wire::smart::kListKeyCount];
    std::vector<SmartSettingsProblem> problems; // in line order, at most kMaxSmartProblems
    size_t moreProblems = 0;                    // lines past those that cannot be used either
};

// Reads at most the first wire::kSmartFileMaxBytes of text.
[[nodiscard]] SmartSettingsText ParseSmartSettingsText(std::string_view text);

// "smart-load = 90", "smart = on".
[[nodiscard]] std::string SmartSettingLine(wire::smart::Key key, int32_t value);
// "never-trim = game.exe, obs64.exe", "pause-while =" (an empty list): the list as
// ProgramListText gives it, in UTF-8.
[[nodiscard]] std::string SmartListLine(wire::smart::ListKey key, std::wstring_view names);
// "smart = on, smart-load = 80, ..., never-trim = game.exe, obs64.exe, pause-while =", in
// UTF-8.
[[nodiscard]] std::string DescribeSmartSettings(const SmartSettings& settings);

// The text with the key's line that counts replaced by SmartSettingLine (its line end kept),
// or, when the key has no line, with that line appended (in the file's encoding and line
// ends; an empty file first gets a few comment lines that name the keys). Every other byte
// stays. A value
// out of range writes the key's default. For a text no longer than wire::kSmartFileMaxBytes:
// an edit beyond that would not be read.
[[nodiscard]] std::string WithSmartSetting(std::string_view text, wire::smart::Key key,
                                           int32_t value);
// The same for a list, written as SmartListLine gives it (a text that is no list writes the
// list empty); names beyond ASCII in the file's encoding.
[[nodiscard]] std::string WithSmartList(std::string_view text, wire::smart::ListKey key,
                                        std::wstring_view names);
// The same for each key whose value in settings differs from what the text gives: a line
// that cannot be used stays as it is while its key's value does not change.
[[nodiscard]] std::string WithSmartSettings(std::string_view text, const SmartSettings& settings);

// `line 3 "smart-load = 250": out of range 1-100, using 80`, `line 4 "never-trim = C:\x.exe":
// not a list of program names ("C:\x.exe" is a path, ...), using none`: the line shown cut to 60
// characters, bytes that are not UTF-8 and control characters as U+FFFD.
[[nodiscard]] std::wstring DescribeSmartSettingsProblem(const SmartSettingsProblem& problem);
// `and 5 more lines it cannot use`, for moreProblems.
[[nodiscard]] std::wstring DescribeMoreSmartSettingsProblems(size_t count);
