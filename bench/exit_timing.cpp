// How soon tarnwell.exe ends by itself, against its orderly exit measured in the same run:
//   baseline: the exit message sent from outside, to the end of the process (the orderly
//             exit's own pauses);
//   (a) the last Firefox process ends, run-without-Firefox clear;
//   (b) run-without-Firefox is cleared by command 11 while no Firefox runs.
// What the exit watcher adds is each figure less the baseline. The desktop holds about 150
// other processes, as the idle benchmark's does, so a walk of the processes costs what it
// costs on a real desktop.
//
//   exit_timing [rounds]      default 5; medians are compared
#include "harness.h"
#include <windows.h>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kOtherProcesses = 150;
constexpr WPARAM kCodeRunWithoutFirefox = 11;

harness::SettingsValues Values(bool runWithoutFirefox) {
    harness::SettingsValues values;
    values.runWithoutFirefox = runWithoutFirefox;
    values.startDelayMinutes = 0;
    return values;
}

// Starts tarnwell.exe and waits until it monitors and has settled; null window on failure.
HWND StartSettled(const harness::TarnwellFolder& folder, harness::Process& process) {
    process = folder.Start();
    if (!process.Valid())
        return nullptr;
    const HWND window = harness::WaitForInstanceWindow();
    harness::PumpFor(3000);
    return process.IsRunning() ? window : nullptr;
}

// Milliseconds from `cause` (run at the moment measured) to the end of the process; -1 when
// it did not end within 30 s.
template <class Cause> double TimeToExit(harness::Process& process, Cause cause) {
    const unsigned long long start = harness::NowMs();
    cause();
    if (!process.WaitForExit(30000))
        return -1;
    return static_cast<double>(harness::NowMs() - start);
}

double OrderlyExit() {
    harness::TarnwellFolder folder(harness::SettingsBytes(Values(true)));
    harness::Process process;
    const HWND window = StartSettled(folder, process);
    if (!window)
        return -1;
    return TimeToExit(process,
                      [&] { ::PostMessageW(window, harness::OrvaExitMessage(), 0, 0); });
}

double AfterLastFirefox() {
    harness::LaunchOptions hidden;
    hidden.args = L"--hidden";
    harness::Process firefox =
        harness::Process::Start(harness::FakesDir() + L"\\firefox.exe", hidden);
    harness::PumpFor(1000);
    harness::TarnwellFolder folder(harness::SettingsBytes(Values(false)));
    harness::Process process;
    if (!StartSettled(folder, process))
        return -1;
    return TimeToExit(process, [&] {
        firefox.Terminate();
        firefox.WaitForExit(10000);
    });
}

double AfterRunWithoutFirefoxCleared() {
    harness::TarnwellFolder folder(harness::SettingsBytes(Values(true)));
    harness::Process process;
    const HWND window = StartSettled(folder, process);
    if (!window)
        return -1;
    return TimeToExit(process, [&] {
        ::PostMessageW(window, harness::OrvaCommandMessage(), kCodeRunWithoutFirefox, 0);
    });
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

void Print(const char* name, const std::vector<double>& values) {
    std::printf("  %s:", name);
    for (double v : values)
        std::printf(" %.0f", v);
    std::printf(" ms (median %.0f)\n", Median(values));
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    const int rounds = argc > 1 ? std::max(1, _wtoi(argv[1])) : 5;
    std::printf("exit timing (%d-bit): %d rounds, %d other processes\n",
                static_cast<int>(sizeof(void*) * 8), rounds, kOtherProcesses);
    std::vector<harness::Process> others;
    const std::wstring tarnwell = harness::TarnwellExePath();
    const std::wstring idle = tarnwell.substr(0, tarnwell.find_last_of(L'\\')) + L"\\idle_floor.exe";
    harness::LaunchOptions idleOptions;
    idleOptions.args = L"--idle";
    for (int i = 0; i < kOtherProcesses; ++i)
        others.push_back(harness::Process::Start(idle, idleOptions));
    harness::PumpFor(3000);

    std::vector<double> orderly, firefoxGone, cleared;
    for (int round = 0; round < rounds; ++round) {
        // Alternating, so that a drift of the machine touches all alike.
        orderly.push_back(OrderlyExit());
        firefoxGone.push_back(AfterLastFirefox());
        cleared.push_back(AfterRunWithoutFirefoxCleared());
    }
    for (harness::Process& p : others)
        p.Terminate();
    Print("orderly exit (baseline)", orderly);
    Print("(a) after the last Firefox ended", firefoxGone);
    Print("(b) after run-without-Firefox was cleared", cleared);
    const double base = Median(orderly);
    std::printf("RESULT exit (a) after the last Firefox: %.0f ms, orderly exit %.0f ms, the "
                "watcher's share %.0f ms (goal: no later than before, about 1100 ms in all)\n",
                Median(firefoxGone), base, Median(firefoxGone) - base);
    std::printf("RESULT exit (b) after run-without-Firefox cleared: %.0f ms, orderly exit %.0f "
                "ms, the watcher's share %.0f ms (goal: no later than before)\n",
                Median(cleared), base, Median(cleared) - base);
    const bool failed = std::any_of(firefoxGone.begin(), firefoxGone.end(), [](double v) { return v < 0; }) ||
                        std::any_of(cleared.begin(), cleared.end(), [](double v) { return v < 0; });
    return failed ? 1 : 0;
}
