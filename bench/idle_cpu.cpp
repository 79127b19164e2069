// CPU time of an idle tarnwell.exe among about 150 other processes, with the work it makes
// the Wine server do, over a stretch of monitoring in which nothing happens:
//   (a) run-without-Firefox set, no Firefox: against 0.1 % of one core;
//   (b) a Firefox running, run-without-Firefox clear: against 0.5 % of one core, and beside
//       idle_floor.exe run the same way (the duty of the earlier design: three threads
//       re-arming timers every 100 ms and a walk up to Firefox every 700 ms);
//   (c) as (b) with every timer far away, measured from the moment nothing at all is due
//       (the first release and its follow-up reading are over): the wake-ups of
//       each of the program's threads, counted as the context switches of its Linux thread
//       (a thread that sleeps in a wait and is never woken makes none);
//   (d) as (c) with smart mode on and memory plentiful (the default smart-load 80 against
//       Wine's load, the Linux machine's): the scheduling thread also waits on the system's
//       low-memory notification, which nothing signals. Its releases enter "no memory
//       pressure" in the ledger, which tarnwellctl shows after the phase;
//   (e) as (d) with every option of smart mode on: memory priority, the full-screen pause,
//       ten names never to trim and two to pause while they run (none of them running):
//       they are read when a release is due, and wake nothing.
// Times come from the Linux side (/proc/<pid>/stat utime + stime of the process found by
// its command line, and of this prefix's wineserver), since a Windows process's own view of
// another's times is incomplete under Wine. The server's share is its time in a phase less
// its time in an equally long phase with the same processes but without the measured one.
// Settings of (a) and (b): Firefox enabled, the program's default timers (PeriodicRAM 1 min,
// FourQuatersRAM 3 min), start delay 0, so the workers are awake and the timers fire.
//
//   idle_cpu [seconds]     length of each of the eight phases, default 300
#include "harness.h"
#include <windows.h>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The other processes: most without windows, as on any desktop (and because every Wine
// process with a window holds connections to the X server, which takes 256 clients at
// most), some with a hidden window of their own.
constexpr int kOtherProcesses = 150;
constexpr int kOthersWithWindows = 30;

// Unix-side counters of one moment, in clock ticks.
struct Sample {
    long long target = -1;     // the measured process (all its threads)
    long long server = -1;     // this prefix's wineserver
    long long ticksPerSecond = 100;
    std::map<std::string, long long> threads; // "tid name" -> ticks, of the measured process
    std::map<std::string, long long> switches; // "tid name" -> context switches
};

// A shell script for RunUnixShell: prints the target's ticks, the server's, the clock rate
// and one line per thread of the target. The target is the process whose command line
// holds `marker` (a folder name unique to this run).
std::string SampleScript(const std::string& marker) {
    return "m='" + marker + "'\n"
           "hz=$(getconf CLK_TCK)\n"
           "srv=$(printf 'server-%x-%x' $(stat -L -c '%d %i' \"$WINEPREFIX\"))\n"
           "tgt=; ws=\n"
           "for d in /proc/[0-9]*; do\n"
           "  case \"$(readlink $d/cwd 2>/dev/null)\" in */$srv) ws=${d#/proc/};; esac\n"
           "  if tr '\\0' ' ' <$d/cmdline 2>/dev/null | grep -qF -- \"$m\"; then tgt=${d#/proc/}; fi\n"
           "done\n"
           "ticks() { set -- $(sed 's/.*) //' /proc/$1/stat 2>/dev/null); echo $(( ${12:-0} + ${13:-0} )); }\n"
           "echo \"hz $hz\"\n"
           "[ -n \"$ws\" ] && echo \"server $(ticks $ws)\"\n"
           "if [ -n \"$tgt\" ]; then\n"
           "  echo \"target $(ticks $tgt)\"\n"
           "  for t in /proc/$tgt/task/*; do\n"
           "    s=$(sed 's/.*) //' $t/stat); set -- $s\n"
           "    n=$(tr ' ' _ <$t/comm); [ \"${t##*/}\" = \"$tgt\" ] && n=main-thread\n"
           "    c=$(awk '/^(non)?voluntary_ctxt_switches/{c+=$2} END{print c+0}' $t/status)\n"
           "    echo \"thread ${t##*/} $n $(( ${12} + ${13} )) $c\"\n"
           "  done\n"
           "fi\n";
}

Sample TakeSample(const std::wstring& marker) {
    Sample sample;
    std::string output;
    const auto status = harness::RunUnixShell(SampleScript(harness::ToUtf8(marker)), &output);
    if (!status || *status != 0)
        return sample;
    std::istringstream lines(output);
    std::string key;
    while (lines >> key) {
        if (key == "hz")
            lines >> sample.ticksPerSecond;
        else if (key == "server")
            lines >> sample.server;
        else if (key == "target")
            lines >> sample.target;
        else if (key == "thread") {
            std::string tid, name;
            long long ticks = 0, switches = 0;
            lines >> tid >> name >> ticks >> switches;
            sample.threads[tid + " " + name] = ticks;
            sample.switches[tid + " " + name] = switches;
        }
    }
    return sample;
}

struct Phase {
    double targetSeconds = 0; // CPU seconds of the measured process
    double serverSeconds = 0; // CPU seconds of the wineserver in the phase
    double wallSeconds = 0;
    std::vector<std::pair<long long, std::string>> busiestThreads; // ticks, "tid name"
    // Context switches in the phase of each thread that lived through it, "tid name".
    std::vector<std::pair<std::string, long long>> wakeUps;
};

// Waits `seconds` (answering this thread's messages) and measures what happened meanwhile.
Phase Measure(const std::wstring& marker, int seconds) {
    const Sample before = TakeSample(marker);
    const unsigned long long start = harness::NowMs();
    harness::PumpFor(static_cast<DWORD>(seconds) * 1000);
    const Sample after = TakeSample(marker);
    Phase phase;
    phase.wallSeconds = (harness::NowMs() - start) / 1000.0;
    const double hz = static_cast<double>(after.ticksPerSecond);
    if (before.target >= 0 && after.target >= 0)
        phase.targetSeconds = (after.target - before.target) / hz;
    if (before.server >= 0 && after.server >= 0)
        phase.serverSeconds = (after.server - before.server) / hz;
    for (const auto& [thread, ticks] : after.threads) {
        const auto it = before.threads.find(thread);
        const long long delta = ticks - (it == before.threads.end() ? 0 : it->second);
        if (delta > 0)
            phase.busiestThreads.emplace_back(delta, thread);
    }
    std::sort(phase.busiestThreads.rbegin(), phase.busiestThreads.rend());
    for (const auto& [thread, count] : after.switches) {
        const auto it = before.switches.find(thread);
        if (it != before.switches.end())
            phase.wakeUps.emplace_back(thread, count - it->second);
    }
    return phase;
}

// timersDue: the program's default periods; else periods far beyond any phase.
std::vector<uint8_t> Settings(bool runWithoutFirefox, bool timersDue = true) {
    std::vector<uint8_t> bytes(harness::kSettingsFileSize, 0);
    bytes[0] = 1;
    bytes[6] = runWithoutFirefox ? 1 : 0;
    const int32_t periodic = timersDue ? 1 : 30000, fourQuaters = timersDue ? 3 : 30000;
    std::memcpy(&bytes[20], &periodic, 4);
    std::memcpy(&bytes[24], &fourQuaters, 4);
    bytes[41] = 1;
    return bytes;
}

std::wstring LastComponent(const std::wstring& path) {
    return path.substr(path.find_last_of(L'\\') + 1);
}

std::wstring BinDir() {
    const std::wstring tarnwellPath = harness::TarnwellExePath();
    return tarnwellPath.substr(0, tarnwellPath.find_last_of(L'\\'));
}

// The line of `tarnwellctl ledger` that says why the running Tarnwell's latest release
// trimmed nothing, or what the tool said instead.
std::string LedgerNoPressureLine() {
    harness::TempDir dir;
    harness::LaunchOptions options;
    options.args = L"ledger";
    options.outputPath = dir.File(L"ledger.txt");
    harness::Process ctl = harness::Process::Start(BinDir() + L"\\tarnwellctl.exe", options);
    if (!ctl.Valid() || !ctl.WaitForExit(60000))
        return "tarnwellctl did not run";
    std::string last = "no release without memory pressure in the ledger";
    for (const std::string& line : harness::ReadLines(options.outputPath))
        if (line.find("no memory pressure") != std::string::npos)
            last = line.substr(line.find_first_not_of(' '));
    return last;
}

// Runs tarnwell.exe for one phase and measures it; with smart mode on, says what its ledger
// holds of its latest release after the phase.
// Smart mode's file with every option on (phase (e)).
const std::string kEverySmartOption =
    "smart = on\r\nsmart-priority = on\r\npause-fullscreen = on\r\n"
    "never-trim = obs64.exe, vlc.exe, steam.exe, discord.exe, spotify.exe, teams.exe, "
    "zoom.exe, code.exe, blender.exe, gimp.exe\r\npause-while = game.exe, obs64.exe\r\n";

Phase MeasureTarnwell(bool runWithoutFirefox, int seconds, bool timersDue = true,
                      bool smart = false, const std::string& smartFile = "smart = on\r\n") {
    harness::TarnwellFolder folder(Settings(runWithoutFirefox, timersDue));
    if (smart && !harness::WriteFileBytes(folder.SmartSettingsPath(),
                                          {smartFile.begin(), smartFile.end()}))
        return {};
    harness::Process process = folder.Start();
    if (!process.Valid() || !harness::WaitForInstanceWindow())
        return {};
    // Past the start delay; with nothing due, also past the first Firefox release (15 s
    // after the start) and the release ledger's follow-up reading of it (a minute later).
    harness::PumpFor(timersDue ? 3000 : 80000);
    const Phase phase = Measure(LastComponent(folder.Dir().Path()), seconds);
    if (!process.IsRunning())
        std::printf("  (tarnwell.exe ended during the phase)\n");
    else if (smart)
        std::printf("  smart mode's ledger: %s\n", LedgerNoPressureLine().c_str());
    harness::EndTarnwell(process);
    return phase;
}

Phase MeasureFloor(int seconds) {
    harness::TempDir folder;
    const std::wstring source = BinDir() + L"\\idle_floor.exe";
    const std::wstring exe = folder.File(L"idle_floor.exe");
    if (!::CopyFileW(source.c_str(), exe.c_str(), FALSE))
        return {};
    harness::Process process = harness::Process::Start(exe);
    if (!process.Valid())
        return {};
    harness::PumpFor(3000);
    const Phase phase = Measure(LastComponent(folder.Path()), seconds);
    process.Terminate();
    process.WaitForExit(10000);
    return phase;
}

void Report(const char* name, const Phase& phase, double serverBaseline) {
    const double share = std::max(0.0, phase.serverSeconds - serverBaseline);
    std::printf("  %s: %.2f s CPU in %.0f s; wineserver %.2f s (%.2f s over the baseline)\n", name,
                phase.targetSeconds, phase.wallSeconds, phase.serverSeconds, share);
    int shown = 0;
    for (const auto& [ticks, thread] : phase.busiestThreads) {
        if (shown++ == 5)
            break;
        std::printf("    thread %s: %lld ticks\n", thread.c_str(), ticks);
    }
}

long long TotalWakeUps(const Phase& phase) {
    long long total = 0;
    for (const auto& [thread, count] : phase.wakeUps)
        total += count;
    return total;
}

void ReportWakeUps(const Phase& phase) {
    for (const auto& [thread, count] : phase.wakeUps)
        std::printf("    thread %s: %lld context switches\n", thread.c_str(), count);
}

double Total(const Phase& phase, double serverBaseline) {
    return phase.targetSeconds + std::max(0.0, phase.serverSeconds - serverBaseline);
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    const int seconds = argc > 1 ? std::max(5, _wtoi(argv[1])) : 300;
    if (!harness::IsRunningUnderWine()) {
        std::printf("idle_cpu reads the Linux side of Wine processes; run it under Wine\n");
        return 1;
    }
    std::printf("idle CPU (%d-bit): phases of %d s with %d other processes\n",
                static_cast<int>(sizeof(void*) * 8), seconds, kOtherProcesses);

    const std::wstring binDir = BinDir();
    std::vector<harness::Process> others;
    for (int i = 0; i < kOtherProcesses; ++i) {
        harness::LaunchOptions options;
        const bool window = i % (kOtherProcesses / kOthersWithWindows) == 0;
        options.args = window ? L"--hidden" : L"--idle";
        others.push_back(harness::Process::Start(
            window ? harness::FakesDir() + L"\\fake_target.exe" : binDir + L"\\idle_floor.exe",
            options));
    }
    harness::PumpFor(5000);
    int running = 0;
    for (const harness::Process& p : others)
        running += p.IsRunning();
    std::printf("  %d other processes running (%d of them with a hidden window)\n", running,
                kOthersWithWindows);

    // (a) run without Firefox, no Firefox.
    const Phase baseA = Measure(L"no-such-process-marker", seconds);
    std::printf("  baseline without Firefox: wineserver %.2f s in %.0f s\n", baseA.serverSeconds,
                baseA.wallSeconds);
    const Phase a = MeasureTarnwell(true, seconds);
    Report("(a) tarnwell.exe", a, baseA.serverSeconds);
    const double percentA = 100.0 * Total(a, baseA.serverSeconds) / a.wallSeconds;

    // (b) with a Firefox started last, so that a walk up to it visits every process.
    harness::LaunchOptions hidden;
    hidden.args = L"--hidden";
    harness::Process firefox = harness::Process::Start(harness::FakesDir() + L"\\firefox.exe", hidden);
    harness::PumpFor(3000);
    const Phase baseB = Measure(L"no-such-process-marker", seconds);
    std::printf("  baseline with Firefox: wineserver %.2f s in %.0f s\n", baseB.serverSeconds,
                baseB.wallSeconds);
    const Phase floor = MeasureFloor(seconds);
    Report("(b) idle_floor.exe", floor, baseB.serverSeconds);
    const Phase b = MeasureTarnwell(false, seconds);
    Report("(b) tarnwell.exe", b, baseB.serverSeconds);
    ReportWakeUps(b);
    const Phase c = MeasureTarnwell(false, seconds, false);
    Report("(c) tarnwell.exe, nothing due", c, baseB.serverSeconds);
    ReportWakeUps(c);
    MEMORYSTATUSEX memory{};
    memory.dwLength = sizeof memory;
    const DWORD load = ::GlobalMemoryStatusEx(&memory) ? memory.dwMemoryLoad : 0;
    const Phase d = MeasureTarnwell(false, seconds, false, true);
    Report("(d) tarnwell.exe, smart mode on, nothing due", d, baseB.serverSeconds);
    ReportWakeUps(d);
    const Phase e = MeasureTarnwell(false, seconds, false, true, kEverySmartOption);
    Report("(e) tarnwell.exe, every smart mode option on, nothing due", e, baseB.serverSeconds);
    ReportWakeUps(e);

    firefox.Terminate();
    for (harness::Process& p : others)
        p.Terminate();

    std::printf("RESULT idle (a) run without Firefox: %.3f %% of one core (goal <= 0.1 %%)\n",
                percentA);
    const double floorTotal = Total(floor, baseB.serverSeconds);
    std::printf("RESULT idle (b) with Firefox: tarnwell.exe %.3f %% of one core (goal <= 0.5 %%); "
                "%.2f s / the earlier design's duty (idle_floor.exe) %.2f s = %.3f\n",
                100.0 * Total(b, baseB.serverSeconds) / b.wallSeconds,
                Total(b, baseB.serverSeconds), floorTotal,
                floorTotal > 0 ? Total(b, baseB.serverSeconds) / floorTotal : 0.0);
    std::printf("RESULT idle (c) nothing due: %lld wake-ups (context switches) of tarnwell.exe's "
                "%zu threads in %.0f s (goal: none); %.3f %% of one core\n",
                TotalWakeUps(c), c.wakeUps.size(), c.wallSeconds,
                100.0 * Total(c, baseB.serverSeconds) / c.wallSeconds);
    std::printf("RESULT idle (d) smart mode on, memory load %lu %% (smart-load 80), nothing due: "
                "%lld wake-ups (context switches) of tarnwell.exe's %zu threads in %.0f s (goal: "
                "none, as (c): %lld); %.3f %% of one core ((c): %.3f %%)\n",
                static_cast<unsigned long>(load), TotalWakeUps(d), d.wakeUps.size(), d.wallSeconds,
                TotalWakeUps(c), 100.0 * Total(d, baseB.serverSeconds) / d.wallSeconds,
                100.0 * Total(c, baseB.serverSeconds) / c.wallSeconds);
    std::printf("RESULT idle (e) every smart mode option on (memory priority, full-screen pause, "
                "never-trim, pause-while), nothing due: %lld wake-ups (context switches) of "
                "tarnwell.exe's %zu threads in %.0f s (goal: none, as (d): %lld); %.3f %% of one "
                "core ((d): %.3f %%)\n",
                TotalWakeUps(e), e.wakeUps.size(), e.wallSeconds, TotalWakeUps(d),
                100.0 * Total(e, baseB.serverSeconds) / e.wallSeconds,
                100.0 * Total(d, baseB.serverSeconds) / d.wallSeconds);
    return 0;
}
