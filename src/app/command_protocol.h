// Decoding of the UWM_ORVA_MSG command protocol (code in wParam, argument in lParam).
// No Windows calls: what a command does is decided here, the main window carries it out.
#pragma once
#include "wire/policy_wire.h"
#include <cstdint>
#include <optional>

enum class OrvaAction {
    None,
    StartMonitoring,     // 1 with argument 2
    Quit,                // 2
    SetRunning,          // 3 (bool)
    TabSelected,         // 5
    SetTweetDeck,        // 6
    SetReserved2,        // 7
    SetReserved3,        // 8
    SetiTunes,           // 9
    SetSongbird,         // 10
    SetRunWithoutFirefox,// 11
    StartIdleTracking,   // 12 with argument 1
    StopIdleTracking,    // 12 otherwise
    SetStartDelay,       // 13
    SetPeriodic,         // 14
    SetFourQuaters,      // 15
    SetReleaseDelay,     // 16
    LoadSettings,        // 17
    SetEventLogging,     // 200
    ShowTrayIcon,        // 300, 1
    OpenWatchList,       // 300, 2
    HideTrayIcon,        // 300, 0
    OpenSettings,        // 300, 3
    AskLedgerName,       // 400 with 0 or 1 (value: the half); answered, changes nothing
    Plan,                // 401 with 0: answered with the plan's serial, changes nothing
};

struct OrvaCommand {
    OrvaAction action;
    int32_t value; // the field's new value: 0/1 for the switches, the argument for counts
};

OrvaCommand DecodeOrvaCommand(uint32_t code, int32_t argument);

// The option an action would change that the administrator's policy may set: while the
// policy sets it, the action changes nothing (nor has any side effect of its own).
std::optional<wire::policy::Setting> PolicySettingOf(OrvaAction action);
