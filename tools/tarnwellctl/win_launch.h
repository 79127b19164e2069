// Finding the running Tarnwell or starting one, and showing its tray icon: what `launch`
// does, and what the settings launcher does before it opens the settings window.
#pragma once
#include "win_instance.h"
#include <string>

namespace ctl {

struct Launched {
    int code = kExitOk;       // ExitCode
    std::wstring error;       // what went wrong (lines without the program's name)
    bool startedHere = false; // path was started, rather than found running
};

// The running Tarnwell into *instance, or else path started and waited for until its window
// shows (timeoutMs).
Launched FindOrStartTarnwell(const std::wstring& path, DWORD timeoutMs, Instance* instance);

// Shows the tray icon with monitoring kept on (ShowTrayMessages). Empty when Tarnwell
// answered each message, else what went wrong.
std::wstring ShowTrayAndRun(const Instance& instance, DWORD timeoutMs);

} // namespace ctl
