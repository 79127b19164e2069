// Runs tarnwellctl.exe as a user would and collects what it says.
#pragma once
#include "harness.h"
#include <string>
#include <vector>

namespace ctltest {

struct CtlRun {
    bool finished = false;
    // tarnwellctl's own once it ran; a tarnwellctl that never started (err says why) must
    // not pass for one that ended with 0.
    DWORD exitCode = 0xFFFFFFFF;
    std::string out; // stdout, UTF-8
    std::string err; // stderr, UTF-8
};

struct CtlOptions {
    // Under Wine: WINEDEBUG of tarnwellctl and so of a Tarnwell it starts ("+pid" added).
    std::wstring wineDebug;
    DWORD timeoutMs = harness::kDefaultWaitMs * 2;
};

// tarnwellctl.exe with a command line (already quoted where needed). This thread's
// messages are pumped while it runs, so a window of the test itself can answer it.
CtlRun RunCtl(const std::wstring& args, const CtlOptions& options = {});

std::wstring Quoted(const std::wstring& text);

} // namespace ctltest
