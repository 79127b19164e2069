// One timed Firefox release (ReleaseFirefoxMemory) on a busy desktop, against a floor made
// in the same run of the calls the earlier design made: list the processes; open each one
// with full access and name it by its first module (EnumProcesses, OpenProcess 0x1F0FFF,
// EnumProcessModules, GetModuleBaseNameW), trimming the matches; read the class and title of
// every window once. The walk of the processes alone (the program's own, as every release
// and the exit watcher make it) is also set against the floor's process part, and the
// window search alone (FindFirefoxMainWindow, with the content windows it looks through) is
// timed, so what the rest of the pass costs can be told apart.
//
//   release_pass [rounds]      measure at about 50, 150 and 300 processes (default 25 rounds)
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
#include "release/process_walk.h"
#include "release/release_ops.h"
#include "release/window_search.h"
#include "settings/settings_store.h"
#include <windows.h>
#include <psapi.h>
#include <algorithm>
#include <cstdio>
#include <cwchar>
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
    // The fake targets plus hosts, up to about `processes` in all, about kWindowsWanted windows.
    bool Fill(int processes) {
        for (const wchar_t* name : kFakeNames) {
            harness::LaunchOptions options;
            options.args = L"--hidden";
            m_started.push_back(
                harness::Process::Start(harness::FakesDir() + L"\\" + name, options));
        }
        // Wait for the fakes' windows before counting what is there already.
        if (!harness::WaitUntil([] { return ::FindWindowW(L"MozillaUIWindowClass", nullptr); }))
            return false;
        harness::PumpFor(500);
        const int baseWindows = WindowCount();
        // Wine's taskbar keeps a button window for each top-level window.
        const int perHost = std::max(1, (kWindowsWanted - baseWindows) * (kChildrenPerTop + 1) /
                                            ((kChildrenPerTop + 2) * kWindowHosts));
        for (int i = 0; i < kWindowHosts; ++i)
            Start(L"--host " + std::to_wstring(perHost));
        const int idle = processes - ProcessCount();
        for (int i = 0; i < idle; ++i)
            Start(L"--idle");
        const int wanted = baseWindows + kWindowHosts * perHost;
        return harness::WaitUntil([&] { return WindowCount() >= wanted; }, 300000, 200);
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
    void Start(const std::wstring& args) {
        harness::LaunchOptions options;
        options.args = args;
        m_started.push_back(harness::Process::Start(OwnPath(), options));
    }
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

template <class Fn> void TimeInto(Sample& sample, Fn fn) {
    const double start = NowUs();
    fn();
    sample.values.push_back((NowUs() - start) / 1000.0);
}

struct Figures {
    int processes = 0;
    int windows = 0;
    int beforeFirefox = 0;
    Sample pass, floor, floorProcesses, floorWindows, walk, find;
    double PairedRatio() const {
        Sample ratios;
        for (size_t i = 0; i < pass.values.size(); ++i)
            ratios.values.push_back(pass.values[i] / floor.values[i]);
        return ratios.Median();
    }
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

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc >= 3 && std::wcscmp(argv[1], L"--host") == 0)
        return RunHost(_wtoi(argv[2]));
    if (argc >= 2 && std::wcscmp(argv[1], L"--idle") == 0)
        return RunIdle();
    const int rounds = argc >= 2 ? std::max(3, _wtoi(argv[1])) : 25;

    // As shipped: no global pass. Run-without-Firefox does not matter here, Firefox runs.
    SetGlobalProcessesEnabled(false);
    std::printf("ReleaseFirefoxMemory against the floor, %d rounds each, times in ms.\n"
                "ratio: of the medians; paired: median of the per-round ratios; min: of the "
                "fastest rounds.\n",
                rounds);
    std::printf("%9s %7s %7s | %8s %8s | %6s %6s %6s | %10s %8s | %6s %6s\n", "processes",
                "windows", "search", "pass", "floor", "ratio", "paired", "min", "floor:proc",
                "floor:win", "walk", "find");
    std::vector<Figures> all(std::size(kProcessCounts));
    for (size_t i = 0; i < all.size(); ++i) {
        Figures& f = all[i];
        if (!Measure(kProcessCounts[i], rounds, f))
            return 1;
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
    return 0;
}
