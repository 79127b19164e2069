// A stand-in for the hidden main window: timers are armed on it and its messages are
// recorded, so the scheduler can run in-process without the dialog.
#pragma once
#include <windows.h>
#include <functional>
#include <vector>

class MainWindowStandIn {
public:
    // The one stand-in of the process; it becomes the main window on first use.
    static MainWindowStandIn& Get();

    [[nodiscard]] HWND Handle() const { return m_hwnd; }
    // Timer ids of the WM_TIMER messages received since the last Clear().
    [[nodiscard]] const std::vector<UINT_PTR>& Timers() const { return m_timers; }
    [[nodiscard]] int TimerCount(UINT_PTR id) const;
    [[nodiscard]] int MessageCount(UINT message) const;
    // When each of them was posted (GetTickCount() terms), in the order received.
    [[nodiscard]] std::vector<DWORD> PostTimes(UINT message) const;
    void Clear();
    // What runs for each WM_TIMER after it is recorded (default: nothing).
    std::function<void(UINT_PTR)> onTimer;

private:
    MainWindowStandIn();
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    HWND m_hwnd = nullptr;
    std::vector<UINT_PTR> m_timers;
    std::vector<UINT> m_messages;
    std::vector<DWORD> m_times; // of m_messages
};

// Pumps this thread's messages until done() holds or timeoutMs pass.
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs);
void PumpFor(DWORD milliseconds);
// Threads of this process right now.
int CountOwnThreads();
// Kills every timer of the stand-in and frees all slots.
void KillAllTimers();

// A desktop of made-up Firefox processes, shown to the program's walk for its lifetime
// (the process calls of release/system_calls.h replaced). Each process is an event that
// is set when the process ends; the walk opens it like a process and names it
// "firefox.exe". Safe to use from the thread that runs the exit watcher.
class FakeFirefoxDesktop {
public:
    FakeFirefoxDesktop();
    ~FakeFirefoxDesktop();
    FakeFirefoxDesktop(const FakeFirefoxDesktop&) = delete;
    FakeFirefoxDesktop& operator=(const FakeFirefoxDesktop&) = delete;

    // What a made-up process is like besides its name.
    enum class Kind {
        Plain,
        RefusesSynchronize, // can be trimmed and named, not waited on
        RefusesEveryRight,  // elevated, or another user's: cannot be opened at all
        OtherSession,       // listed in a session other than this program's
        IdReused,           // listed as firefox.exe, but its id now names another program
    };
    // Starts a process; Start(true) is one that refuses SYNCHRONIZE.
    DWORD Start(bool refusesSynchronize = false);
    DWORD Start(Kind kind);
    void End(DWORD pid);
    // How often the process list has been read.
    [[nodiscard]] int Walks() const;
};
