// Line log of the fake target: one line per event, written with a single
// WriteFile so a test can read the file while the fake runs.
//
// Line format (times are milliseconds of QueryPerformanceCounter, the clock
// the harness's NowMs() reads, so they compare across processes):
//   <ms> start pid=<n> name=<role set> arch=<x86|x64>
//   <ms> window <role> hwnd=0x<hex> class=<class> title=<title>
//   <ms> ready
//   <ms> <role> msg=0x<hex> <NAME> wp=0x<hex> lp=0x<hex> sent=<0|1>
//        (sent=1: sent from another thread or process, not nested in one of
//        our own messages; what Tarnwell sends shows as sent=1)
//   <ms> event <namechange|captureend|valuechange> role=<role>
//   <ms> command <code> lp=<n>
//   <ms> title <text>
//   <ms> hang <ms>
//   <ms> exit
#pragma once

#include <windows.h>

#include <string>

namespace fake {

class Log {
public:
    Log() = default;
    ~Log();
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    bool Open(const std::wstring& path);
    // Writes "<ms> <text>\n" in UTF-8; a no-op without a log file.
    void Line(const std::wstring& text);

private:
    HANDLE file_ = INVALID_HANDLE_VALUE;
};

// Milliseconds on the QueryPerformanceCounter clock.
unsigned long long NowMs();

// Symbolic name of a window message ("WM_KILLFOCUS"; registered messages by
// their registered name; "?" when unknown).
std::wstring MessageName(UINT msg);

std::wstring Hex(unsigned long long value);

} // namespace fake
