// The settings store: the options that decide which programs are released and on which
// timers, and whether monitoring runs. One way in for each direction: readers, on any
// thread, take a consistent copy with CurrentSettings(); the commands, the file loads and
// the start and stop change it through the setters, on the main thread. The storage itself
// is private to the store. Smart mode's settings (the smart settings file) are held the same
// way, beside the record's fields.
//
// The administrator's policy (settings/settings_policy.h) lies over both: the store holds the
// user's own values (what the files say and the setters set) and the policy apart, readers get
// the values in force, with every option the policy sets as it sets it, and the saves take the
// user's own values (CurrentUserSettings), so that a policy never reaches the files and the
// user's value holds again once the policy is gone. A setter of an option the policy sets
// changes nothing and answers false; a load of a file still takes the user's value beneath.
#pragma once
#include "settings/smart_settings.h"
#include "wire/policy_wire.h"
#include <cstdint>

struct SettingsPolicy;

struct Settings {
    bool firefoxEnabled = true;         // Firefox is a release target
    bool tweetDeckEnabled = false;      // record byte 1, code 6
    bool reserved2 = false;             // kept and stored only, code 7
    bool reserved3 = false;             // kept and stored only, code 8
    bool iTunesEnabled = false;         // record byte 4, code 9
    bool songbirdEnabled = false;       // record byte 5, code 10
    bool runWithoutFirefox = true;      // go on when no Firefox runs, code 11
    int32_t startDelayMinutes = 0;      // code 13
    bool idleTracking = false;          // keep the idle hook after the start delay, code 12
    float releaseDelayMinutes = 0.0f;   // whole minutes as stored, code 16
    int32_t periodicMinutes = 1;        // "PeriodicRAM", code 14
    int32_t fourQuatersMinutes = 3;     // "FourQuatersRAM", code 15
    bool reserved28 = false;            // loaded and stored only
    uint64_t reserved32Bits = 0;        // a double, kept as its bit pattern (see below)
    uint8_t reserved40 = 0;             // raw byte
    uint8_t running = 0;                // stored, never loaded; code 3
    bool globalProcessesEnabled = false; // every process that opens is a release target

    // The release delay truncated toward zero, as every reader takes it.
    [[nodiscard]] int32_t ReleaseDelayWholeMinutes() const noexcept;
};

// The fields whose changes the scheduler waits for rather than polls. SmartMode: the switch
// of SmartSettings; MemoryPriority: its smart-priority key.
enum class WatchedSetting { RunWithoutFirefox, Running, SmartMode, MemoryPriority };
// Told of each change of a watched field (a setter or a load that changes its value), on the
// thread that made it, once the new value can be read. One observer; null removes it.
using SettingChangeObserver = void (*)(WatchedSetting changed);
void SetSettingChangeObserver(SettingChangeObserver observer);

// A consistent copy of every field, as in force: the policy's values over the user's.
[[nodiscard]] Settings CurrentSettings();
// The user's own values, beneath the policy: what a save writes into gZpo.dat.
[[nodiscard]] Settings CurrentUserSettings();
// Replaces every field of the user's at once (a load of the settings file).
void StoreSettings(const Settings& settings);

// One setter per field, for the commands and the start and stop. Switches store 1 or 0.
// Those of options a policy may set answer false, and change nothing, while it sets theirs.
bool SetFirefoxEnabled(bool value);
bool SetTweetDeckEnabled(bool value);
void SetReserved2(bool value);
void SetReserved3(bool value);
bool SetiTunesEnabled(bool value);
bool SetSongbirdEnabled(bool value);
bool SetRunWithoutFirefox(bool value);
bool SetStartDelayMinutes(int32_t value);
bool SetIdleTracking(bool value);
bool SetReleaseDelayMinutes(int32_t minutes); // held as a float
bool SetPeriodicMinutes(int32_t value);
bool SetFourQuatersMinutes(int32_t value);
void SetReserved28(bool value);
// The reserved double moves as its bit pattern: a double returned or copied through the
// 32-bit build's x87 unit turns a signalling NaN quiet, and the record must keep another
// party's bytes as they were.
void SetReserved32Bits(uint64_t bits);
void SetReserved40(uint8_t value);
void SetRunning(uint8_t value);
bool SetGlobalProcessesEnabled(bool value);

// Smart mode's settings: a consistent copy of them all, on any thread, as in force.
[[nodiscard]] SmartSettings CurrentSmartSettings();
// The user's own, beneath the policy: what the smart settings file holds.
[[nodiscard]] SmartSettings CurrentUserSmartSettings();
// Replaces the user's all at once (a load of the smart settings file). As with each setter
// below, a value outside its key's range (wire::smart::kKeys) takes the key's default.
void StoreSmartSettings(const SmartSettings& settings);
// Each answers false, and changes nothing, while a policy sets its key.
bool SetSmartMode(bool on);
bool SetSmartLoadPercent(int32_t percent);
bool SetSmartTakebackPercent(int32_t percent);
bool SetSmartBackoffMinutes(int32_t minutes);
bool SetSmartMemoryPriority(bool on);
bool SetSmartPauseFullscreen(bool on);
// A text that is no list of program names (CheckProgramList) empties the list.
bool SetSmartList(wire::smart::ListKey key, std::wstring_view names);

// The administrator's policy: replaced whole (a read of the registry), on the main thread;
// the observer hears of each watched field whose value in force it changes.
void StorePolicy(const SettingsPolicy& policy);
[[nodiscard]] SettingsPolicy CurrentPolicy();
// Whether the policy sets the option of that setting (and key) now.
[[nodiscard]] bool IsSetByPolicy(wire::policy::Setting setting, uint8_t key = 0);
