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

// "code 300 with 1", as a message names it.
std::wstring CodeText(const OrvaMessage& message);

// Sends each message in turn (timeoutMs each); Tarnwell answers 1 to all it handles. Empty
// when it did, else what went wrong; noAnswerHint follows the text of an unanswered message.
// With IfHung::GiveUp a Tarnwell that is not responding fails at once instead of after the
// time-out.
std::wstring SendEach(const Instance& instance, const std::vector<OrvaMessage>& messages,
                      DWORD timeoutMs, const wchar_t* noAnswerHint = L"",
                      Instance::IfHung ifHung = Instance::IfHung::Wait);

} // namespace ctl
