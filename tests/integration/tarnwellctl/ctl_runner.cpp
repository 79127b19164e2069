/*
 * Runs tarnwellctl.exe in a temporary folder of its own, with stdout and stderr sent to files
 * there; waits for it (terminating it on timeout) and returns its exit code and both outputs as
 * text.
 */
#include "ctl_runner.h"

namespace ctltest {

std::wstring Quoted(const std::wstring& text) {
    return L"\"" + text + L"\"";
}

CtlRun RunCtl(const std::wstring& args, const CtlOptions& options) {
    static unsigned counter = 0;
    // The counter gives each run a folder of its own: the first is ctlrun1, the next ctlrun2.
    const harness::TempDir dir(L"ctlrun" + std::to_wstring(++counter));
    harness::LaunchOptions launch;
    launch.args = args;
    launch.workingDir = dir.Path();
    launch.outputPath = dir.File(L"out.txt");
    launch.errorPath = dir.File(L"err.txt");
    launch.wineDebug = options.wineDebug;
    CtlRun run;
    {
        harness::Process process = harness::Process::Start(TARNWELLCTL_EXE_PATH, launch);
        if (!process.Valid()) {
            run.err = "CreateProcessW failed: " + std::to_string(process.StartError());
            return run;
        }
        // Pumping: a window of the test itself may be what tarnwellctl talks to.
        run.finished = harness::WaitUntil([&] { return !process.IsRunning(); },
                                          options.timeoutMs, 10);
        // A run past the timeout is terminated and keeps finished false.
        if (!run.finished)
            process.Terminate();
        // 99 stands in when no exit code can be read.
        run.exitCode = process.ExitCode().value_or(99);
    }
    // A missing output file reads as an empty string; bytes are taken as they are, with no
    // conversion.
    const auto text = [](const std::wstring& path) {
        const auto bytes = harness::ReadFileBytes(path);
        return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
    };
    run.out = text(launch.outputPath);
    run.err = text(launch.errorPath);
    return run;
}

} // namespace ctltest
