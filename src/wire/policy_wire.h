// The administrator's policy settings: registry values under kKey, in HKEY_LOCAL_MACHINE
// (the machine's) and HKEY_CURRENT_USER (the user's), each setting one option a user can set
// otherwise. This is the one list of them: Tarnwell reads the values it names, tarnwellctl
// shows and honours them, the Group Policy templates (tarnwell.admx, en-US/tarnwell.adml) are
// generated from it, and the tests check all three against it. Administrators rely on the
// names and ranges: a name, once shipped, is never reused for another meaning.
//
// A value the policy sets wins over gZpo.dat and tarnwell-smart.ini, the machine's over the
// user's, and is never written into either file. A value of the wrong registry type or out of
// its range counts as not set (the user's value, or the other hive's, holds) and is named in
// the event log. No Windows types, so it also builds natively (the templates' generator).
#pragma once
#include "wire/orva_wire.h"
#include <cstddef>
#include <cstdint>

namespace wire {
namespace policy {

// Below HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER alike, in the 64-bit view of the registry
// (where Group Policy writes on 64-bit Windows; a 32-bit Tarnwell asks for that view).
constexpr wchar_t kKey[] = L"Software\\Policies\\Tarnwell";
constexpr char kKeyText[] = "Software\\Policies\\Tarnwell";

// The longest text the templates let an administrator type into a list's box. Tarnwell
// holds a list as its names joined by ", " and refuses one longer than smart::kListChars so
// held; a text of at most smart::kListNames names, each parted from the next by at least one
// character, grows by at most kListNames - 1 characters in that form, so a text of this
// length always fits. (More names are refused whatever the length: the help text says so.)
constexpr size_t kListTextChars = smart::kListChars - (smart::kListNames - 1);

// The registry types, as Windows numbers them.
constexpr uint32_t kRegSz = 1;
constexpr uint32_t kRegDword = 4;

// What a policy value sets. SmartKey and SmartList name their key in Option::key.
enum class Setting : uint8_t {
    Firefox,
    TweetDeck,
    iTunes,
    Songbird,
    GlobalProcesses,
    RunWithoutFirefox,
    IdleTracking,
    EventLogging,
    StartDelay,
    ReleaseDelay,
    Periodic,
    FourQuaters,
    SmartKey,  // key: wire::smart::Key
    SmartList, // key: wire::smart::ListKey
};
constexpr size_t kPlainSettingCount = 12; // Firefox to FourQuaters: one option each, no key

// Where the templates file a policy.
enum class Category : uint8_t { Programs, Timing, Smart };

struct Option {
    const char* valueName; // the registry value
    uint32_t type;         // kRegDword (a switch 0 or 1, or a count) or kRegSz (a list)
    Setting setting;
    uint8_t key;              // SmartKey, SmartList: which; 0 otherwise
    int32_t minValue, maxValue; // kRegDword: the values taken
    uint32_t code;            // the command code that sets it in a running Tarnwell; 0: none
    Category category;
    const char* displayName;  // the policy's name in the Group Policy editor
    const char* explain;      // its help text there
    const char* label;        // a count's or a list's box; "" for a switch
};

// In the order the templates show them. Every option of gZpo.dat a user chooses, event
// logging, and every key and list of smart mode has exactly one line (checked below).
constexpr Option kOptions[] = {
    {"FirefoxEnabled", kRegDword, Setting::Firefox, 0, 0, 1, 0, Category::Programs,
     "Release Firefox",
     "Enabled: Tarnwell empties the working sets of Firefox's processes. Disabled: it leaves "
     "Firefox alone. Not configured: the user decides.",
     ""},
    {"TweetDeckEnabled", kRegDword, Setting::TweetDeck, 0, 0, 1, kCodeTweetDeck,
     Category::Programs, "Release TweetDeck",
     "Enabled: Tarnwell also empties the working set of TweetDeck. Disabled: it never does. "
     "Not configured: the user decides.",
     ""},
    {"iTunesEnabled", kRegDword, Setting::iTunes, 0, 0, 1, kCodeiTunes, Category::Programs,
     "Release iTunes",
     "Enabled: Tarnwell also empties the working set of iTunes. Disabled: it never does. Not "
     "configured: the user decides.",
     ""},
    {"SongbirdEnabled", kRegDword, Setting::Songbird, 0, 0, 1, kCodeSongbird, Category::Programs,
     "Release Songbird",
     "Enabled: Tarnwell also empties the working set of Songbird. Disabled: it never does. Not "
     "configured: the user decides.",
     ""},
    {"GlobalProcessesEnabled", kRegDword, Setting::GlobalProcesses, 0, 0, 1, 0,
     Category::Programs, "Release every process (Global Processes)",
     "Enabled: each release also empties the working set of every process of the user's "
     "session that Tarnwell may open. Disabled: only the programs chosen above. Not "
     "configured: the user decides.",
     ""},
    {"RunWithoutFirefox", kRegDword, Setting::RunWithoutFirefox, 0, 0, 1, kCodeRunWithoutFirefox,
     Category::Timing, "Run without Firefox",
     "Enabled: Tarnwell goes on running when no Firefox process is left. Disabled: it ends with "
     "Firefox. Not configured: the user decides.",
     ""},
    {"IdleTracking", kRegDword, Setting::IdleTracking, 0, 0, 1, kCodeIdleTracking,
     Category::Timing, "Idle tracking",
     "Enabled: Tarnwell keeps its mouse hook on Firefox's tab strip once the start delay has "
     "passed. Disabled: it removes the hook. Not configured: the user decides.",
     ""},
    {"EventLogging", kRegDword, Setting::EventLogging, 0, 0, 1, kCodeEventLogging,
     Category::Timing, "Event logging",
     "Enabled: Tarnwell writes its starts, stops and timed releases to the Application event "
     "log (source ORVA). Disabled: only the entries it always writes. Not configured: the user "
     "switches it (on at every start).",
     ""},
    {"StartDelayMinutes", kRegDword, Setting::StartDelay, 0, kStartDelayRange.minValue,
     kStartDelayRange.maxValue, kCodeStartDelay, Category::Timing, "Start delay",
     "The minutes from a start of Tarnwell until it begins watching (0: half a second).",
     "Start delay (minutes):"},
    {"ReleaseDelayMinutes", kRegDword, Setting::ReleaseDelay, 0, kReleaseDelayRange.minValue,
     kReleaseDelayRange.maxValue, kCodeReleaseDelay, Category::Timing, "Release delay",
     "The minutes from a tab switch in Firefox to Firefox's release (0: 15 seconds).",
     "Release delay (minutes):"},
    {"PeriodicMinutes", kRegDword, Setting::Periodic, 0, kPeriodicRange.minValue,
     kPeriodicRange.maxValue, kCodePeriodic, Category::Timing, "PeriodicRAM interval",
     "How often, in minutes, the short periodic release (PeriodicRAM) runs.",
     "PeriodicRAM (minutes):"},
    {"FourQuatersMinutes", kRegDword, Setting::FourQuaters, 0, kFourQuatersRange.minValue,
     kFourQuatersRange.maxValue, kCodeFourQuaters, Category::Timing, "FourQuatersRAM interval",
     "How often, in minutes, the long periodic release (FourQuatersRAM) runs.",
     "FourQuatersRAM (minutes):"},
    {"SmartMode", kRegDword, Setting::SmartKey, smart::kSmart, 0, 1, 0, Category::Smart,
     "Smart mode",
     "Enabled: Tarnwell trims only what helps: Firefox's background tabs, and only when memory "
     "is short. Disabled: every release empties every process of the chosen programs. Not "
     "configured: the user decides.",
     ""},
    {"SmartLoadPercent", kRegDword, Setting::SmartKey, smart::kLoad,
     smart::kKeys[smart::kLoad].minValue, smart::kKeys[smart::kLoad].maxValue, 0,
     Category::Smart, "Smart mode: memory load",
     "The memory load, in percent, from which smart mode counts memory as short.",
     "Memory load (%):"},
    {"SmartTakebackPercent", kRegDword, Setting::SmartKey, smart::kTakeback,
     smart::kKeys[smart::kTakeback].minValue, smart::kKeys[smart::kTakeback].maxValue, 0,
     Category::Smart, "Smart mode: takeback",
     "Smart mode backs off a process that takes back this share, in percent, of what it gave "
     "up within the minute after a trim.",
     "Takeback (%):"},
    {"SmartBackoffMinutes", kRegDword, Setting::SmartKey, smart::kBackoff,
     smart::kKeys[smart::kBackoff].minValue, smart::kKeys[smart::kBackoff].maxValue, 0,
     Category::Smart, "Smart mode: longest back-off",
     "The longest back-off, in minutes. A back-off starts at 5 minutes and doubles each time "
     "the process comes straight back.",
     "Longest back-off (minutes):"},
    {"SmartMemoryPriority", kRegDword, Setting::SmartKey, smart::kPriority, 0, 1, 0,
     Category::Smart, "Smart mode: low memory priority for background tabs",
     "Enabled: in smart mode, the process of a background tab gets a low memory priority, and "
     "its normal one back when it leaves the background. Disabled: priorities stay as they are. "
     "Not configured: the user decides.",
     ""},
    {"PauseFullscreen", kRegDword, Setting::SmartKey, smart::kPauseFullscreen, 0, 1, 0,
     Category::Smart, "Smart mode: pause while a program is full screen",
     "Enabled: in smart mode, no release trims while a full-screen program is in front. "
     "Disabled: releases run as usual. Not configured: the user decides.",
     ""},
    {"NeverTrimPrograms", kRegSz, Setting::SmartList, smart::kNeverTrim, 0, 0, 0,
     Category::Smart, "Programs never trimmed",
     "Executable names, separated by commas (for example game.exe, obs64.exe), that no release "
     "ever trims. An empty list: none. A text that is no such list is ignored.",
     "Program names:"},
    {"PauseWhilePrograms", kRegSz, Setting::SmartList, smart::kPauseWhile, 0, 0, 0,
     Category::Smart, "Pause while these programs run",
     "Executable names, separated by commas (for example game.exe, obs64.exe): while any of "
     "them runs in the user's session, no release trims. An empty list: none. A text that is "
     "no such list is ignored.",
     "Program names:"},
};
constexpr size_t kOptionCount = sizeof kOptions / sizeof kOptions[0];

// Whether an option is a switch (0 off, 1 on): a policy of its own in the templates, without
// a box.
constexpr bool IsSwitch(const Option& option) {
    switch (option.setting) {
    case Setting::StartDelay:
    case Setting::ReleaseDelay:
    case Setting::Periodic:
    case Setting::FourQuaters:
    case Setting::SmartList:
        return false;
    case Setting::SmartKey:
        return smart::kKeys[option.key].isSwitch;
    default:
        return true;
    }
}

// The option that sets a setting (and key), or kOptionCount when none does.
constexpr size_t OptionOf(Setting setting, uint8_t key = 0) {
    for (size_t i = 0; i < kOptionCount; ++i)
        if (kOptions[i].setting == setting && kOptions[i].key == key)
            return i;
    return kOptionCount;
}

constexpr bool SamePolicyText(const char* a, const char* b) {
    while (*a && *a == *b)
        ++a, ++b;
    return *a == *b;
}

// A line per setting, key and list, each with the type and range the program takes; names
// used once. A new option of gZpo.dat, smart mode or the shell needs its line here, or the
// build stops.
constexpr bool OptionsAreWhole() {
    size_t count[kPlainSettingCount] = {};
    size_t keys[smart::kKeyCount] = {};
    size_t lists[smart::kListKeyCount] = {};
    for (size_t i = 0; i < kOptionCount; ++i) {
        const Option& option = kOptions[i];
        for (size_t other = 0; other < i; ++other)
            if (SamePolicyText(option.valueName, kOptions[other].valueName))
                return false;
        const bool dword = option.type == kRegDword;
        if (dword != (option.setting != Setting::SmartList))
            return false;
        if (dword && (option.minValue < 0 || option.minValue > option.maxValue))
            return false;
        if (IsSwitch(option) && (option.minValue != 0 || option.maxValue != 1 || *option.label))
            return false;
        if (!IsSwitch(option) && !*option.label)
            return false;
        if (option.setting == Setting::SmartKey) {
            const smart::KeyFacts& facts = smart::kKeys[option.key];
            if (option.key >= smart::kKeyCount || facts.minValue != option.minValue ||
                facts.maxValue != option.maxValue)
                return false;
            ++keys[option.key];
        } else if (option.setting == Setting::SmartList) {
            if (option.key >= smart::kListKeyCount)
                return false;
            ++lists[option.key];
        } else {
            if (option.key != 0 || static_cast<size_t>(option.setting) >= kPlainSettingCount)
                return false;
            ++count[static_cast<size_t>(option.setting)];
        }
    }
    for (size_t n : count)
        if (n != 1)
            return false;
    for (size_t n : keys)
        if (n != 1)
            return false;
    for (size_t n : lists)
        if (n != 1)
            return false;
    return true;
}
static_assert(OptionsAreWhole(), "one policy for each option, with the program's own range");
static_assert(kOptionCount <= 32, "a policy's options fit a 32-bit mask");

} // namespace policy
} // namespace wire
