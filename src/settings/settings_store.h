// The settings store: the options that decide which programs are released and on which
// timers, and whether monitoring runs. One way in for each direction: readers, on any
// thread, take a consistent copy with CurrentSettings(); the commands, the file loads and
// the start and stop change it through the setters, on the main thread. The storage itself
// is private to the store. Smart mode's settings (the smart settings file) are held the same
// way, beside the record's fields.
#pragma once
#include "settings/smart_settings.h"
#include <cstdint>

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

// A consistent copy of every field.
[[nodiscard]] Settings CurrentSettings();
// Replaces every field at once (a load of the settings file).
void StoreSettings(const Settings& settings);

// One setter per field, for the commands and the start and stop. Switches store 1 or 0.
void SetFirefoxEnabled(bool value);
void SetTweetDeckEnabled(bool value);
void SetReserved2(bool value);
void SetReserved3(bool value);
void SetiTunesEnabled(bool value);
void SetSongbirdEnabled(bool value);
void SetRunWithoutFirefox(bool value);
void SetStartDelayMinutes(int32_t value);
void SetIdleTracking(bool value);
void SetReleaseDelayMinutes(int32_t minutes); // held as a float
void SetPeriodicMinutes(int32_t value);
void SetFourQuatersMinutes(int32_t value);
void SetReserved28(bool value);
// The reserved double moves as its bit pattern: a double returned or copied through the
// 32-bit build's x87 unit turns a signalling NaN quiet, and the record must keep another
// party's bytes as they were.
void SetReserved32Bits(uint64_t bits);
void SetReserved40(uint8_t value);
void SetRunning(uint8_t value);
void SetGlobalProcessesEnabled(bool value);

// Smart mode's settings: a consistent copy of them all, on any thread.
[[nodiscard]] SmartSettings CurrentSmartSettings();
// Replaces them all at once (a load of the smart settings file). As with each setter below, a
// value outside its key's range (wire::smart::kKeys) takes the key's default.
void StoreSmartSettings(const SmartSettings& settings);
void SetSmartMode(bool on);
void SetSmartLoadPercent(int32_t percent);
void SetSmartTakebackPercent(int32_t percent);
void SetSmartBackoffMinutes(int32_t minutes);
void SetSmartMemoryPriority(bool on);
void SetSmartPauseFullscreen(bool on);
// A text that is no list of program names (CheckProgramList) empties the list.
void SetSmartList(wire::smart::ListKey key, std::wstring_view names);
