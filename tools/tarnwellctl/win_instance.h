// The running Tarnwell as another program sees it: its window of class "orva", its
// process, and the two registered messages.
#pragma once
#include "ctl_command_line.h"
#include "framework/handle.h"
#include <windows.h>
#include <string>

namespace ctl {

class Instance {
public:
    // The running instance, or an empty one when no "orva" window exists.
    static Instance Find();

    [[nodiscard]] explicit operator bool() const noexcept { return m_window != nullptr; }
    [[nodiscard]] HWND Window() const noexcept { return m_window; }
    [[nodiscard]] DWORD ProcessId() const noexcept { return m_pid; }
    // Full path of its executable; empty (and *error set) when it cannot be read.
    [[nodiscard]] std::wstring ImagePath(DWORD* error) const;
    [[nodiscard]] bool HasEnded() const;
    // When its process was created (100 ns since 1601, UTC); 0 (and *error set) when it
    // cannot be asked. With the id it names the process for good: ids are reused, this pair
    // is not.
    [[nodiscard]] uint64_t CreationTime(DWORD* error) const;
    // True once the process has ended (or, without a process handle, its window has gone).
    bool WaitForEnd(DWORD timeoutMs) const;

    // Hung: the window has not taken a message for several seconds (Windows' own test, as
    // for "Not Responding"); told only when the send was asked to give up on such a window.
    enum class Outcome { Answered, NoAnswer, Ended, Hung };
    struct Answer {
        Outcome outcome;
        LRESULT value;
    };
    enum class IfHung { Wait, GiveUp };
    Answer Send(const OrvaMessage& message, DWORD timeoutMs, IfHung ifHung = IfHung::Wait) const;
    // For the two requests that never answer: code 2 and the exit message end the process
    // inside their handlers.
    bool PostCommand(const OrvaMessage& message) const;
    bool PostExit() const;

private:
    HWND m_window = nullptr;
    DWORD m_pid = 0;
    UniqueHandle m_process; // held from the search on, so a reused process id cannot fool us
};

} // namespace ctl
