// One timed Firefox release (ReleaseFirefoxMemory) on a busy desktop, against a floor made
// in the same run of the calls the earlier design made: list the processes; open each one
// with full access and name it by its first module (EnumProcesses, OpenProcess 0x1F0FFF,
// EnumProcessModules, GetModuleBaseNameW), trimming the matches; read the class and title of
// every window once. The walk of the processes alone (the program's own, as every release
// and the exit watcher make it) is also set against the floor's process part, and the
// window search alone (FindFirefoxMainWindow, with the content windows it looks through) is
// timed, so what the rest of the pass costs can be told apart.
//
// Then today's Firefox: one main process and twelve children started as Firefox starts them
// (ten content processes, eight of them in the idle priority class and two in the normal
// one, a GPU and a utility process), last of about 160 processes, the browser's window
// lowered to the bottom of the z-order, memory short and no window of Firefox in front (the
// costlier case: the main process is trimmed and the window search runs). Smart mode's pass
// is set against the floor and against the same pass with smart mode off (which searches and
// nudges once per firefox.exe), and its parts are timed alone: the walk, the readings taken
// once per release, the facts read of each process, the trims with the ledger's readings,
// the window search (of the browser's own windows only) and the nudges. Memory is made short with smart-load 1, not through the
// test seam: every call of the pass is then the real one (the memory load and the low-memory
// notification are read as under real pressure, each process's command line from its own
// memory), and what makes the pass trim is only the comparison of the load with smart-load.
// (Where Wine's load, the Linux machine's, reads 0 %, the benchmark sets the low-memory
// notification instead, as any program of the prefix may.) The same smart pass is also timed
// with the never-trim list of ten names (none running; memory priority and the full-screen
// pause on, as by default), against the floor, a plan of it (code 401's work) against it, and
// with pause-while of ten names (none running: one more list of the processes) against the
// floor and the pass without it. The global pass in smart mode, without and with the ten
// names never trimmed, is set against its own floor, the earlier design's global pass (every
// process opened with full access, named by its first module and trimmed), timed in the same
// rounds. Each case's settings are stored before its timing starts.
//
//   release_pass [rounds]      measure at about 50, 150 and 300 processes, then today's
//                              Firefox (default 25 rounds)
//   release_pass [rounds] --today    today's Firefox only
//   release_pass --host N      (internal) a process that holds N hidden windows
//   release_pass --idle        (internal) a process without windows
//
// The desktop holds about 1,000 windows at every size, in the fake targets and a few
// window hosts; the other processes have no windows (as most processes of a system), which
// also keeps the number of display connections within what an X server allows. The fake
// Firefox is started first, so its window lies at the bottom of the z-order and the pass's
// search reads nearly every window, as the floor does.
#include "framework/handle.h"
#include "harness.h"
#include "release/process_facts.h"
#include "release/process_walk.h"
#include "release/release_ledger.h"
#include "release/release_ops.h"
#include "release/smart_release.h"
#include "release/system_calls.h"
#include "release/trim_backoff.h"
#include "release/window_search.h"
#include "schedule/recovery_timers.h"
#include "settings/settings_store.h"
#include <windows.h>
#include <psapi.h>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cwchar>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int kWindowsWanted = 1000;
constexpr int kChildrenPerTop = 9;
constexpr int kWindowHosts = 10;
const int kProcessCounts[] = {50, 150, 300};
const wchar_t* const kFakeNames[] = {L"firefox.exe", L"plugin-container.exe", L"TweetDeck.exe",
                                     L"iTunes.exe",  L"iTunesHelper.exe",     L"songbird.exe"};

double NowUs() {
    static const double perUs = [] {
        LARGE_INTEGER f;
        ::QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart) / 1e6;
    }();
    LARGE_INTEGER now;
    ::QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) / perUs;
}

// ------------------------------------------------------------------ host mode
LRESULT CALLBACK HostProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return ::DefWindowProcW(hwnd, msg, wParam, lParam);
}

int RunHost(int windows) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &HostProc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"BenchHostTop";
    ::RegisterClassW(&wc);
    wc.lpszClassName = L"BenchHostChild";
    ::RegisterClassW(&wc);
    HWND top = nullptr;
    for (int i = 0; i < windows; ++i) {
        const std::wstring title = L"Bench window " + std::to_wstring(i);
        if (i % (kChildrenPerTop + 1) == 0) {
            top = ::CreateWindowExW(0, L"BenchHostTop", title.c_str(), WS_POPUP, 0, 0, 50, 50,
                                    nullptr, nullptr, wc.hInstance, nullptr);
        } else {
            ::CreateWindowExW(0, L"BenchHostChild", title.c_str(), WS_CHILD, 0, 0, 10, 10, top,
                              nullptr, wc.hInstance, nullptr);
        }
    }
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0)
        ::DispatchMessageW(&msg);
    return 0;
}

int RunIdle() {
    ::Sleep(INFINITE);
    return 0;
}

// ------------------------------------------------------------------ the floor
BOOL CALLBACK ReadNamesProc(HWND hwnd, LPARAM) {
    wchar_t className[1024];
    wchar_t title[1024];
    className[0] = title[0] = L'\0';
    ::GetClassNameW(hwnd, className, 1024);
    ::GetWindowTextW(hwnd, title, 1024);
    return TRUE;
}

void FloorProcesses() {
    DWORD ids[1024];
    DWORD bytes = 0;
    if (!::EnumProcesses(ids, sizeof(ids), &bytes))
        return;
    for (DWORD i = 0; i < bytes / sizeof(DWORD); ++i) {
        if (ids[i] == 0)
            continue;
        const UniqueHandle process(::OpenProcess(0x1F0FFF, FALSE, ids[i]));
        if (!process)
            continue;
        wchar_t name[260] = L"<unknown>";
        HMODULE module = nullptr;
        DWORD needed = 0;
        if (::EnumProcessModules(process.Get(), &module, sizeof(module), &needed))
            ::GetModuleBaseNameW(process.Get(), module, name, 260);
        if (::_wcsicmp(name, L"firefox.exe") == 0)
            ::EmptyWorkingSet(process.Get());
    }
}

void FloorWindows() {
    ::EnumChildWindows(::GetDesktopWindow(), &ReadNamesProc, 0);
}

// The program's walk naming every process, visiting the Firefox ones.
void Walk() {
    WalkProcesses(L"firefox.exe", [](const VisitedProcess&) {});
}

void Floor() {
    FloorProcesses();
    FloorWindows();
}

// The global pass as the earlier design made it: every process opened with full access,
// named by its first module and trimmed.
void FloorGlobalPass() {
    DWORD ids[1024];
    DWORD bytes = 0;
    if (!::EnumProcesses(ids, sizeof(ids), &bytes))
        return;
    for (DWORD i = 0; i < bytes / sizeof(DWORD); ++i) {
        if (ids[i] == 0)
            continue;
        const UniqueHandle process(::OpenProcess(0x1F0FFF, FALSE, ids[i]));
        if (!process)
            continue;
        wchar_t name[260] = L"<unknown>";
        HMODULE module = nullptr;
        DWORD needed = 0;
        if (::EnumProcessModules(process.Get(), &module, sizeof(module), &needed))
            ::GetModuleBaseNameW(process.Get(), module, name, 260);
        ::EmptyWorkingSet(process.Get());
    }
}

// ------------------------------------------------------------------ the desktop
int ProcessCount() {
    DWORD ids[1024];
    DWORD bytes = 0;
    return ::EnumProcesses(ids, sizeof(ids), &bytes) ? static_cast<int>(bytes / sizeof(DWORD)) : 0;
}

struct FirefoxPosition {
    int visited = 0;
    int found = -1;
};

BOOL CALLBACK FirefoxPositionProc(HWND hwnd, LPARAM param) {
    auto* position = reinterpret_cast<FirefoxPosition*>(param);
    wchar_t className[64] = L"";
    ::GetClassNameW(hwnd, className, 64);
    if (position->found < 0 && std::wcscmp(className, L"MozillaUIWindowClass") == 0)
        position->found = position->visited;
    ++position->visited;
    return TRUE;
}

// How many windows the search for the Firefox window reads before it.
int WindowsBeforeFirefox() {
    FirefoxPosition position;
    ::EnumChildWindows(::GetDesktopWindow(), &FirefoxPositionProc,
                       reinterpret_cast<LPARAM>(&position));
    return position.found;
}

BOOL CALLBACK CountProc(HWND, LPARAM count) {
    ++*reinterpret_cast<int*>(count);
    return TRUE;
}

int WindowCount() {
    int count = 0;
    ::EnumChildWindows(::GetDesktopWindow(), &CountProc, reinterpret_cast<LPARAM>(&count));
    return count;
}

std::wstring OwnPath() {
    wchar_t path[MAX_PATH] = L"";
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}

class Desktop {
public:
    // The fake targets first, so that their windows lie at the bottom of the z-order, then the
    // others.
    bool Fill(int processes) {
        for (const wchar_t* name : kFakeNames)
            Start(harness::FakesDir() + L"\\" + name, L"--hidden");
        // Wait for the fakes' windows before counting what is there already.
        if (!harness::WaitUntil([] { return ::FindWindowW(L"MozillaUIWindowClass", nullptr); }))
            return false;
        return FillOthers(processes);
    }
    // Window hosts and processes without windows, up to about `processes` in all and about
    // kWindowsWanted windows with those already there.
    bool FillOthers(int processes) {
        harness::PumpFor(500);
        const int baseWindows = WindowCount();
        // Wine's taskbar keeps a button window for each top-level window.
        const int perHost = std::max(1, (kWindowsWanted - baseWindows) * (kChildrenPerTop + 1) /
                                            ((kChildrenPerTop + 2) * kWindowHosts));
        for (int i = 0; i < kWindowHosts; ++i)
            Start(OwnPath(), L"--host " + std::to_wstring(perHost));
        const int idle = processes - ProcessCount();
        for (int i = 0; i < idle; ++i)
            Start(OwnPath(), L"--idle");
        const int wanted = baseWindows + kWindowHosts * perHost;
        return harness::WaitUntil([&] { return WindowCount() >= wanted; }, 300000, 200);
    }
    // The process id, 0 when it could not be started.
    DWORD Start(const std::wstring& exe, const std::wstring& args) {
        harness::LaunchOptions options;
        options.args = args;
        m_started.push_back(harness::Process::Start(exe, options));
        return m_started.back().Pid();
    }
    void Clear() {
        for (auto& process : m_started)
            ::TerminateProcess(process.Handle(), 0);
        for (auto& process : m_started)
            process.WaitForExit(10000);
        m_started.clear();
        harness::PumpFor(500);
    }
    ~Desktop() { Clear(); }

private:
    std::vector<harness::Process> m_started;
};

struct Sample {
    std::vector<double> values;
    double Median() const {
        std::vector<double> v = values;
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }
    double Min() const { return *std::min_element(values.begin(), values.end()); }
};

// The median of the per-round ratios of a to b, measured in the same rounds.
double PairedRatio(const Sample& a, const Sample& b) {
    Sample ratios;
    for (size_t i = 0; i < a.values.size(); ++i)
        ratios.values.push_back(a.values[i] / b.values[i]);
    return ratios.Median();
}

template <class Fn> void TimeInto(Sample& sample, Fn fn) {
    const double start = NowUs();
    fn();
    sample.values.push_back((NowUs() - start) / 1000.0);
}

// What a case stores and arranges (its settings, the clock) is done before the timing starts.
template <class Setup, class Fn> void TimeAfter(Sample& sample, Setup setup, Fn fn) {
    setup();
    TimeInto(sample, fn);
}

struct Figures {
    int processes = 0;
    int windows = 0;
    int beforeFirefox = 0;
    Sample pass, floor, floorProcesses, floorWindows, walk, find;
    double PairedRatio() const { return ::PairedRatio(pass, floor); }
};

bool Measure(int processes, int rounds, Figures& figures) {
    Desktop desktop;
    if (!desktop.Fill(processes)) {
        std::printf("could not fill the desktop for %d processes\n", processes);
        return false;
    }
    figures.processes = ProcessCount();
    figures.windows = WindowCount();
    figures.beforeFirefox = WindowsBeforeFirefox();
    for (int i = 0; i < 2; ++i) {
        Floor();
        ReleaseFirefoxMemory();
    }
    for (int i = 0; i < rounds; ++i) {
        // Alternate which one goes first, so drift of a shared machine hits both alike.
        if (i % 2) {
            TimeInto(figures.floor, &Floor);
            TimeInto(figures.pass, &ReleaseFirefoxMemory);
        } else {
            TimeInto(figures.pass, &ReleaseFirefoxMemory);
            TimeInto(figures.floor, &Floor);
        }
    }
    for (int i = 0; i < rounds; ++i) {
        TimeInto(figures.floorProcesses, &FloorProcesses);
        TimeInto(figures.floorWindows, &FloorWindows);
        TimeInto(figures.walk, &Walk);
        TimeInto(figures.find, [] { FindFirefoxMainWindow(); });
    }
    return true;
}

// One release among about 50, 150 and 300 processes with one Firefox process.
bool MeasureSizes(int rounds) {
    std::printf("%9s %7s %7s | %8s %8s | %6s %6s %6s | %10s %8s | %6s %6s\n", "processes",
                "windows", "search", "pass", "floor", "ratio", "paired", "min", "floor:proc",
                "floor:win", "walk", "find");
    std::vector<Figures> all(std::size(kProcessCounts));
    for (size_t i = 0; i < all.size(); ++i) {
        Figures& f = all[i];
        if (!Measure(kProcessCounts[i], rounds, f))
            return false;
        std::printf("%9d %7d %7d | %8.1f %8.1f | %6.3f %6.3f %6.3f | %10.1f %8.1f | %6.1f %6.1f\n",
                    f.processes, f.windows, f.beforeFirefox + 1, f.pass.Median(), f.floor.Median(),
                    f.pass.Median() / f.floor.Median(), f.PairedRatio(),
                    f.pass.Min() / f.floor.Min(), f.floorProcesses.Median(),
                    f.floorWindows.Median(), f.walk.Median(), f.find.Median());
        std::fflush(stdout);
    }
    // Linear growth: each added process should cost about the same at every size.
    for (size_t i = 1; i < all.size(); ++i) {
        const double added = all[i].processes - all[i - 1].processes;
        std::printf("%d -> %d processes: per added process pass %.2f ms, floor %.2f ms, walk "
                    "%.3f ms (medians)\n",
                    all[i - 1].processes, all[i].processes,
                    (all[i].pass.Median() - all[i - 1].pass.Median()) / added,
                    (all[i].floor.Median() - all[i - 1].floor.Median()) / added,
                    (all[i].walk.Median() - all[i - 1].walk.Median()) / added);
    }
    std::printf("ratio at about 150 processes: %.3f (paired %.3f, minima %.3f; goal <= 0.20)\n",
                all[1].pass.Median() / all[1].floor.Median(), all[1].PairedRatio(),
                all[1].pass.Min() / all[1].floor.Min());
    std::printf("ratio of the walk to the floor's process part at about 150 processes: %.3f "
                "(%.1f ms / %.1f ms)\n",
                all[1].walk.Median() / all[1].floorProcesses.Median(), all[1].walk.Median(),
                all[1].floorProcesses.Median());
    return true;
}

// ------------------------------------------------------------------ today's Firefox
// The processes of today's Firefox and what smart mode makes of each under memory pressure
// while no window of Firefox is in front.
struct FirefoxProcess {
    const wchar_t* type;     // the child's process type, its last argument; null: the main process
    const wchar_t* priority; // the fake's --priority, as Firefox's priority manager sets it;
                             // null: the class it starts in (normal)
    int count;
    uint8_t reason; // wire::kReasonNone: trimmed
};
const FirefoxProcess kTodaysFirefox[] = {
    {nullptr, nullptr, 1, wire::kReasonNone},       // the browser
    {L"tab", L"idle", 8, wire::kReasonNone},        // background tabs only
    {L"tab", L"normal", 2, wire::kReasonActiveTab}, // the tab in view of each of two windows
    {L"gpu", nullptr, 1, wire::kReasonHelper},      // Firefox leaves the helpers' class alone
    {L"utility", nullptr, 1, wire::kReasonHelper},
};

struct StartedFirefox {
    DWORD pid;
    uint8_t reason;
};

// A child's command line as Firefox writes it, the fake's --priority among its words.
std::wstring ChildArguments(const FirefoxProcess& child, int number) {
    const std::wstring n = std::to_wstring(number);
    std::wstring args = L"-contentproc";
    if (child.priority)
        args += std::wstring(L" --priority ") + child.priority;
    if (std::wcscmp(child.type, L"tab") == 0)
        args += L" -childID " + n + L" -isForBrowser";
    return args +
           L" -prefsLen 31000 -prefMapSize 244000 -parentBuildID 20261130 -appDir "
           L"\"C:\\Program Files\\Mozilla Firefox\\browser\" 4120 " +
           n + L" " + child.type;
}

// Top-level windows of a class and title.
int CountTopLevel(const wchar_t* className, const wchar_t* title) {
    int count = 0;
    for (HWND w = ::FindWindowExW(nullptr, nullptr, className, title); w;
         w = ::FindWindowExW(nullptr, w, className, title))
        ++count;
    return count;
}

// Starts today's Firefox, main process first; the children show their start with their one
// hidden window, made once their priority class is set.
bool StartTodaysFirefox(Desktop& desktop, std::vector<StartedFirefox>& started) {
    int children = 0;
    for (const FirefoxProcess& kind : kTodaysFirefox) {
        for (int i = 0; i < kind.count; ++i) {
            const std::wstring exe = harness::FakesDir() + L"\\firefox.exe";
            const DWORD pid = kind.type ? desktop.Start(exe, ChildArguments(kind, ++children))
                                        : desktop.Start(exe, L"--hidden");
            if (!pid)
                return false;
            started.push_back({pid, kind.reason});
        }
    }
    return harness::WaitUntil(
        [&] {
            return ::FindWindowW(L"MozillaUIWindowClass", nullptr) &&
                   CountTopLevel(L"TarnwellFakeHidden", L"firefox") == children;
        },
        120000, 100);
}

// Where the started processes stand in the list the walk reads: first and last place, from 1.
std::pair<int, int> PlacesInProcessList(const std::vector<StartedFirefox>& started) {
    std::vector<ListedProcess> listed;
    if (!g_releaseApi.ListProcesses(listed))
        return {0, 0};
    int first = 0, last = 0;
    for (size_t i = 0; i < listed.size(); ++i) {
        const bool ours = std::any_of(started.begin(), started.end(), [&](const StartedFirefox& s) {
            return s.pid == listed[i].id;
        });
        if (ours) {
            first = first ? first : int(i) + 1;
            last = int(i) + 1;
        }
    }
    return {first, last};
}

// Smart mode leaves a process alone that a release trimmed moments before: on this clock
// each smart pass comes as long after the last as makes it trim again, so the pass timed is
// the one that trims.
std::atomic<uint64_t> g_clockAdvancedMs{0};
ULONGLONG WINAPI AdvancedClock() {
    return ::GetTickCount64() + g_clockAdvancedMs.load();
}
void ComeBackLater() {
    g_releaseApi.GetTickCount64 = &AdvancedClock;
    g_clockAdvancedMs += RecentTrims::kNotAgainWithinMs;
}

void PlanOnce() {
    (void)PlanNextRelease();
}

// Runs one pass (a plan of one) and checks in the ledger what it did (would do) to each
// started process: smart mode's decisions, or with smart mode off a trim of each. Empty when
// all is as expected.
std::string CheckedPass(const std::vector<StartedFirefox>& started, bool smart,
                        uint32_t& memoryLoad, void (*pass)() = &ReleaseFirefoxMemory) {
    ComeBackLater();
    pass();
    // A plan keeps to the ledger's plan slot, out of the releases.
    const auto ledger = std::make_unique<wire::ReleaseLedger>();
    CopyReleaseLedger(*ledger);
    const uint32_t serial = ledger->header.releasesSinceStart;
    const wire::LedgerRelease& release =
        pass == &PlanOnce ? ledger->plan
                          : ledger->releases[(serial - 1) % wire::kLedgerReleases];
    if (release.serial == 0 || (pass != &PlanOnce && serial == 0))
        return "the pass entered nothing in the ledger";
    if (smart &&
        (!(release.flags & wire::kReleaseSmart) || (release.flags & wire::kReleaseNoPressure)))
        return "the pass found no memory pressure (memory load " +
               std::to_string(release.memoryLoad) + " %)";
    if (smart)
        memoryLoad = release.memoryLoad;
    for (const StartedFirefox& process : started) {
        const wire::LedgerProcess* line = nullptr;
        for (uint32_t i = 0; i < release.processCount; ++i)
            if (release.processes[i].processId == process.pid)
                line = &release.processes[i];
        const uint8_t reason = smart ? process.reason : uint8_t(wire::kReasonNone);
        const uint8_t decision =
            reason == wire::kReasonNone ? wire::kDecisionTrimmed : wire::kDecisionSkipped;
        if (!line || line->decision != decision || line->reason != reason)
            return "process " + std::to_string(process.pid) + ": " +
                   (line ? "decision " + std::to_string(line->decision) + ", reason " +
                               std::to_string(line->reason)
                         : std::string("no line")) +
                   ", expected reason " + std::to_string(reason);
    }
    return "";
}

// Ten programs never to trim, none of them running: what each visited process is matched
// against.
constexpr wchar_t kTenNames[] = L"obs64.exe, game.exe, vlc.exe, steam.exe, discord.exe, "
                                L"spotify.exe, teams.exe, zoom.exe, code.exe, blender.exe";

// lists: the never-trim list of ten names; pauseWhile: the pause-while list of the same ten
// (memory priority and the full-screen pause are on by default in every case).
void UseSmartMode(bool on, bool lists = false, bool pauseWhile = false) {
    SmartSettings smart;
    smart.smart = on;
    smart.loadPercent = 1;
    smart.memoryPriority = true;
    smart.pauseFullscreen = true;
    if (lists)
        SetSmartList(smart, wire::smart::kNeverTrim, kTenNames);
    if (pauseWhile)
        SetSmartList(smart, wire::smart::kPauseWhile, kTenNames);
    StoreSmartSettings(smart);
}

struct TodaysFigures {
    int processes = 0, windows = 0, beforeFirefox = 0;
    std::pair<int, int> places;
    uint32_t memoryLoad = 0;
    bool lowMemorySet = false; // memory short by the notification, not by smart-load
    int trimmed = 0;
    Sample smart, off, floor;
    // Smart mode's pass with the never-trim list of ten names; a plan of the smart pass; the
    // smart pass with pause-while of ten names, none running (one more process list).
    Sample lists, plan, pauseWhile;
    // The global pass in smart mode, without and with the ten names never trimmed, and its
    // floor (the earlier design's global pass).
    Sample global, globalLists, globalFloor;
    // Smart mode's pass in parts: the walk alone; what it reads once per release; the walk
    // reading each process's facts; the walk trimming the processes it trims, with the
    // ledger's readings around each trim; the window search; the nudges of the two windows.
    Sample walk, once, factsWalk, trimsWalk, search, nudges;
};

bool MeasureTodaysFirefox(int rounds, TodaysFigures& figures) {
    Desktop desktop;
    std::vector<StartedFirefox> started;
    if (!desktop.FillOthers(kProcessCounts[1]) || !StartTodaysFirefox(desktop, started)) {
        std::printf("could not start today's Firefox among %d processes\n", kProcessCounts[1]);
        return false;
    }
    // Started last, the browser's window lies at the top of the z-order: lowered, the search
    // reads nearly every window before it, as the floor does.
    const HWND mainWindow = ::FindWindowW(L"MozillaUIWindowClass", nullptr);
    ::SetWindowPos(mainWindow, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    harness::PumpFor(500);
    figures.processes = ProcessCount();
    figures.windows = WindowCount();
    figures.beforeFirefox = WindowsBeforeFirefox();
    figures.places = PlacesInProcessList(started);

    // No smart-load is reached by a load of 0 %; the notification then says memory is short.
    std::optional<harness::LowMemorySignal> notification;
    MEMORYSTATUSEX memory{};
    memory.dwLength = sizeof memory;
    if (::GlobalMemoryStatusEx(&memory) && memory.dwMemoryLoad == 0) {
        notification.emplace();
        figures.lowMemorySet = notification->Set();
    }
    for (const bool smart : {true, false}) {
        UseSmartMode(smart);
        const std::string problem = CheckedPass(started, smart, figures.memoryLoad);
        if (!problem.empty()) {
            std::printf("today's Firefox, smart mode %s: %s\n", smart ? "on" : "off",
                        problem.c_str());
            return false;
        }
        Floor();
    }
    // The lists change no decision here, and the plan decides as the pass.
    UseSmartMode(true, true);
    std::string checked = CheckedPass(started, true, figures.memoryLoad);
    UseSmartMode(true, false, true);
    if (checked.empty())
        checked = CheckedPass(started, true, figures.memoryLoad);
    UseSmartMode(true);
    if (checked.empty())
        checked = CheckedPass(started, true, figures.memoryLoad, &PlanOnce);
    if (!checked.empty()) {
        std::printf("today's Firefox, the list or the plan: %s\n", checked.c_str());
        return false;
    }
    std::vector<DWORD> trimmable;
    for (const StartedFirefox& process : started)
        if (process.reason == wire::kReasonNone)
            trimmable.push_back(process.pid);
    figures.trimmed = int(trimmable.size());

    // Each case's settings are stored, and the clock moved on, before its timing starts.
    using Setup = void (*)();
    const Setup smart = [] {
        UseSmartMode(true);
        ComeBackLater();
    };
    const Setup lists = [] {
        UseSmartMode(true, true);
        ComeBackLater();
    };
    const Setup pauseWhile = [] {
        UseSmartMode(true, false, true);
        ComeBackLater();
    };
    const Setup off = [] { UseSmartMode(false); };
    const Setup nothing = [] {};
    const struct {
        Sample& sample;
        Setup setup;
        void (*pass)();
    } cases[] = {
        {figures.smart, smart, &ReleaseFirefoxMemory},
        {figures.off, off, &ReleaseFirefoxMemory},
        {figures.floor, nothing, &Floor},
        {figures.lists, lists, &ReleaseFirefoxMemory},
        {figures.plan, smart, &PlanOnce}, // the plan of the smart pass, as code 401 asks for it
        {figures.pauseWhile, pauseWhile, &ReleaseFirefoxMemory},
        {figures.global, smart, &ReleaseGlobalProcessesMemory},
        {figures.globalLists, lists, &ReleaseGlobalProcessesMemory},
        {figures.globalFloor, nothing, &FloorGlobalPass},
    };
    constexpr int kCases = int(sizeof cases / sizeof cases[0]);
    for (int i = 0; i < rounds; ++i)
        // Each case goes first, second and last in turn.
        for (int j = 0; j < kCases; ++j) {
            const auto& c = cases[(i + j) % kCases];
            TimeAfter(c.sample, c.setup, c.pass);
        }
    UseSmartMode(true);
    for (int i = 0; i < rounds; ++i) {
        TimeInto(figures.walk, &Walk);
        TimeInto(figures.once, [] { const SmartRelease smart; });
        TimeInto(figures.factsWalk, [] {
            WalkProcesses(L"firefox.exe", [](const VisitedProcess& visited) {
                (void)ReadProcessFacts(visited.handle, visited.id, true);
            });
        });
        TimeInto(figures.trimsWalk, [&trimmable] {
            const ReleaseCauseScope cause(wire::kCauseOther);
            WalkProcesses(L"firefox.exe", [&trimmable](const VisitedProcess& visited) {
                if (std::find(trimmable.begin(), trimmable.end(), visited.id) == trimmable.end())
                    return;
                LedgerTrim entry(visited);
                entry.Finish(g_releaseApi.EmptyWorkingSet(visited.handle) != FALSE);
            });
        });
        // Smart mode searches only the windows of the browser's own process.
        TimeInto(figures.search, [&started] {
            (void)FindFirefoxMainWindowOf(&started.front().pid, 1);
        });
        TimeInto(figures.nudges, [mainWindow] {
            NudgeWindow(g_hFirefoxFrameWnd);
            NudgeWindow(mainWindow);
        });
    }
    // The timed passes decided as the first did: nothing came to back off meanwhile.
    const std::string problem = CheckedPass(started, true, figures.memoryLoad);
    if (!problem.empty()) {
        std::printf("today's Firefox, smart mode on, after the timed passes: %s\n",
                    problem.c_str());
        return false;
    }
    UseSmartMode(false);
    return true;
}

void ReportTodaysFirefox(const TodaysFigures& f) {
    const int processes =
        std::accumulate(std::begin(kTodaysFirefox), std::end(kTodaysFirefox), 0,
                        [](int n, const FirefoxProcess& p) { return n + p.count; });
    std::printf("\nToday's Firefox: %d firefox.exe (the main process; 8 content processes in the "
                "idle class, 2 in the normal class; gpu; utility) at places %d-%d of %d in the "
                "process list; %d windows, the browser's window read after %d of them; memory "
                "load %u %% against smart-load 1%s; no window of Firefox in front.\n",
                processes, f.places.first, f.places.second, f.processes, f.windows, f.beforeFirefox,
                f.memoryLoad,
                f.lowMemorySet ? ", the low-memory notification set by the benchmark" : "");
    std::printf("Checked in the ledger: smart mode trims the main process and the 8 background "
                "tabs and leaves the 2 active tabs and the 2 helpers alone; with smart mode off "
                "the pass trims all %d.\n",
                processes);
    std::printf("%26s %8s %8s %8s %8s %8s\n", "", "smart", "off", "floor", "lists", "plan");
    std::printf("%26s %8.1f %8.1f %8.1f %8.1f %8.1f\n", "median (ms)", f.smart.Median(),
                f.off.Median(), f.floor.Median(), f.lists.Median(), f.plan.Median());
    std::printf("%26s %8.1f %8.1f %8.1f %8.1f %8.1f\n", "fastest (ms)", f.smart.Min(), f.off.Min(),
                f.floor.Min(), f.lists.Min(), f.plan.Min());
    std::printf("ratio of smart mode's pass to the floor, today's Firefox: %.3f (paired %.3f, "
                "minima %.3f; goal <= 0.10)\n",
                f.smart.Median() / f.floor.Median(), PairedRatio(f.smart, f.floor),
                f.smart.Min() / f.floor.Min());
    std::printf("ratio of smart mode's pass to the same pass with smart mode off, today's "
                "Firefox: %.3f (paired %.3f, minima %.3f)\n",
                f.smart.Median() / f.off.Median(), PairedRatio(f.smart, f.off),
                f.smart.Min() / f.off.Min());
    std::printf("ratio of the pass with smart mode off to the floor, today's Firefox: %.3f "
                "(paired %.3f)\n",
                f.off.Median() / f.floor.Median(), PairedRatio(f.off, f.floor));
    std::printf("ratio of smart mode's pass with memory priority on and ten names never trimmed "
                "to the floor, today's Firefox: %.3f (paired %.3f, minima %.3f; goal <= 0.10); "
                "to the pass without the list: %.3f (paired %.3f)\n",
                f.lists.Median() / f.floor.Median(), PairedRatio(f.lists, f.floor),
                f.lists.Min() / f.floor.Min(), f.lists.Median() / f.smart.Median(),
                PairedRatio(f.lists, f.smart));
    std::printf("ratio of a plan (code 401) to the smart pass it describes, today's Firefox: "
                "%.3f (paired %.3f, minima %.3f; goal <= 1)\n",
                f.plan.Median() / f.smart.Median(), PairedRatio(f.plan, f.smart),
                f.plan.Min() / f.smart.Min());
    std::printf("ratio of smart mode's pass with pause-while of ten names (none running) to the "
                "floor, today's Firefox: %.3f (paired %.3f, minima %.3f); to the pass without "
                "it: %.3f (paired %.3f)\n",
                f.pauseWhile.Median() / f.floor.Median(), PairedRatio(f.pauseWhile, f.floor),
                f.pauseWhile.Min() / f.floor.Min(), f.pauseWhile.Median() / f.smart.Median(),
                PairedRatio(f.pauseWhile, f.smart));
    std::printf("%26s %8s %8s %8s\n", "global pass", "smart", "10 names", "floor");
    std::printf("%26s %8.1f %8.1f %8.1f\n", "median (ms)", f.global.Median(),
                f.globalLists.Median(), f.globalFloor.Median());
    std::printf("%26s %8.1f %8.1f %8.1f\n", "fastest (ms)", f.global.Min(), f.globalLists.Min(),
                f.globalFloor.Min());
    std::printf("ratio of the global pass in smart mode with ten names never trimmed to its floor "
                "(every process opened with full access, named and trimmed): %.3f (paired %.3f, "
                "minima %.3f); to the global pass without the list: %.3f (paired %.3f); the "
                "global pass without the list to its floor: %.3f (paired %.3f)\n",
                f.globalLists.Median() / f.globalFloor.Median(),
                PairedRatio(f.globalLists, f.globalFloor),
                f.globalLists.Min() / f.globalFloor.Min(),
                f.globalLists.Median() / f.global.Median(), PairedRatio(f.globalLists, f.global),
                f.global.Median() / f.globalFloor.Median(), PairedRatio(f.global, f.globalFloor));
    // Where smart mode's pass goes: each part timed alone, by its median and by its fastest
    // round (on a shared machine the fastest rounds are the ones nothing else disturbed).
    struct Part {
        const char* name;
        double median, fastest;
    };
    const auto withoutWalk = [&f](const Sample& sample) {
        return Part{nullptr, sample.Median() - f.walk.Median(), sample.Min() - f.walk.Min()};
    };
    const Part facts = withoutWalk(f.factsWalk), trims = withoutWalk(f.trimsWalk);
    const Part parts[] = {
        {"walk (names every process, opens the firefox.exe)", f.walk.Median(), f.walk.Min()},
        {"readings once per release (pressure, foreground)", f.once.Median(), f.once.Min()},
        {"facts of each firefox.exe (command line, class)", facts.median, facts.fastest},
        {"trims with the ledger's readings", trims.median, trims.fastest},
        {"window search (the browser's own windows)", f.search.Median(), f.search.Min()},
        {"nudges (frame and main window)", f.nudges.Median(), f.nudges.Min()},
    };
    std::printf("Where smart mode's pass goes, each part timed alone (ms; share of the floor):\n");
    std::printf("  %-52s %8s %8s | %8s %8s\n", "", "median", "of floor", "fastest", "of floor");
    const auto print = [&f](const char* name, double median, double fastest) {
        std::printf("  %-52s %8.2f %8.3f | %8.2f %8.3f\n", name, median, median / f.floor.Median(),
                    fastest, fastest / f.floor.Min());
    };
    double medians = 0, fastest = 0;
    for (const Part& part : parts) {
        print(part.name, part.median, part.fastest);
        medians += part.median;
        fastest += part.fastest;
    }
    print("the parts together", medians, fastest);
    print("the whole pass", f.smart.Median(), f.smart.Min());
    std::printf("  facts per process %.3f ms (%d processes), trim with readings %.3f ms (%d "
                "trimmed); medians\n",
                facts.median / processes, processes, trims.median / f.trimmed, f.trimmed);
    // One line for bench/run.sh's list of figures.
    std::printf("parts of smart mode's pass in the fastest rounds, against the floor's fastest "
                "%.1f ms: walk %.3f, once %.3f, facts %.3f, trims %.3f, search %.3f, nudges %.3f\n",
                f.floor.Min(), parts[0].fastest / f.floor.Min(), parts[1].fastest / f.floor.Min(),
                parts[2].fastest / f.floor.Min(), parts[3].fastest / f.floor.Min(),
                parts[4].fastest / f.floor.Min(), parts[5].fastest / f.floor.Min());
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc >= 3 && std::wcscmp(argv[1], L"--host") == 0)
        return RunHost(_wtoi(argv[2]));
    if (argc >= 2 && std::wcscmp(argv[1], L"--idle") == 0)
        return RunIdle();
    const int rounds = argc >= 2 ? std::max(3, _wtoi(argv[1])) : 25;
    const bool todayOnly = argc >= 3 && std::wcscmp(argv[2], L"--today") == 0;

    // As shipped: no global pass. Run-without-Firefox does not matter here, Firefox runs.
    // Running, with Firefox enabled: what a plan walks.
    SetGlobalProcessesEnabled(false);
    SetRunning(1);
    SetFirefoxEnabled(true);
    std::printf("ReleaseFirefoxMemory against the floor, %d rounds each, times in ms.\n"
                "ratio: of the medians; paired: median of the per-round ratios; min: of the "
                "fastest rounds.\n",
                rounds);
    if (!todayOnly && !MeasureSizes(rounds))
        return 1;
    TodaysFigures today;
    if (!MeasureTodaysFirefox(rounds, today))
        return 1;
    ReportTodaysFirefox(today);
    return 0;
}
