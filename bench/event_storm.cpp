// How long the real tarnwell.exe takes to answer a message sent to its window while another
// process raises 2,000 name and value changes a second on windows of classes the program
// does not act on, and a Firefox window changes its title 20 times a second, against the
// same program with no storm. Name and value changes are kinds the window-event hooks ask
// for, so every one of them reaches the main thread, in the queue where sent messages wait
// too. During the storm every Firefox title change must still lead to a release within the
// release delay (15 s) plus slack: the fake Firefox logs each title change and each nudge
// of a release.
//
//   event_storm.exe [--tarnwell PATH]   measures another build of tarnwell.exe
#include "harness.h"
#include <windows.h>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kEventsPerSecond = 2000;
constexpr int kTitleChangesPerSecond = 20;
constexpr DWORD kStormMs = 15000;
constexpr DWORD kQuietSamples = 200;
constexpr DWORD kSamplePauseMs = 20;
constexpr DWORD kAnswerTimeoutMs = 10000;
constexpr WPARAM kAskCode = 4; // answered, changes nothing
constexpr unsigned long long kReleaseDelayMs = 15000; // release delay 0 minutes
constexpr unsigned long long kReleaseSlackMs = 5000;

LRESULT CALLBACK PlainWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return ::DefWindowProcW(hwnd, msg, wParam, lParam);
}

// Windows like those of a busy desktop: a clock, progress bars, a media player's position.
std::vector<HWND> CreateUnrelatedWindows() {
    std::vector<HWND> windows;
    for (const wchar_t* name : {L"TarnwellBenchClock", L"TarnwellBenchProgress",
                                L"TarnwellBenchPosition", L"TarnwellBenchStatus"}) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = &PlainWindowProc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = name;
        ::RegisterClassW(&wc);
        for (int i = 0; i < 4; ++i)
            windows.push_back(::CreateWindowExW(0, name, L"busy", WS_POPUP, 0, 0, 10, 10, nullptr,
                                                nullptr, wc.hInstance, nullptr));
    }
    return windows;
}

// The storm: a child process. Raises the events for kStormMs, asks the fake Firefox for a
// title change (with its name-change event) every 50 ms, then prints what it did.
int RunStorm(HWND firefox) {
    const std::vector<HWND> windows = CreateUnrelatedWindows();
    const UINT fakeCommand = ::RegisterWindowMessageW(L"TarnwellFake.Command");
    constexpr WPARAM kRaiseNameChange = 1;
    const unsigned long long start = harness::NowMs();
    long long raised = 0, titleChanges = 0;
    for (unsigned long long now; (now = harness::NowMs()) < start + kStormMs;) {
        if (static_cast<long long>(now - start) * kTitleChangesPerSecond / 1000 >= titleChanges) {
            DWORD_PTR answer = 0;
            titleChanges += ::SendMessageTimeoutW(firefox, fakeCommand, kRaiseNameChange, 0,
                                                  SMTO_NORMAL, 1000, &answer) != 0;
        }
        // Paced in 5 ms steps of 10 events.
        const unsigned long long due = start + raised * 1000 / kEventsPerSecond;
        if (now < due) {
            ::Sleep(1);
            continue;
        }
        for (int i = 0; i < 10; ++i, ++raised)
            ::NotifyWinEvent(raised % 2 ? EVENT_OBJECT_VALUECHANGE : EVENT_OBJECT_NAMECHANGE,
                             windows[raised % windows.size()], OBJID_CLIENT, CHILDID_SELF);
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            ::DispatchMessageW(&msg);
    }
    const double seconds = (harness::NowMs() - start) / 1000.0;
    std::printf("%lld name and value changes (%.0f/s) on %zu windows of unrelated classes, "
                "%lld Firefox title changes (%.1f/s)\n",
                raised, raised / seconds, windows.size(), titleChanges, titleChanges / seconds);
    return 0;
}

// One command message sent to the program's window: the time to its answer.
double AnswerMs(HWND window) {
    LARGE_INTEGER start, end, frequency;
    ::QueryPerformanceFrequency(&frequency);
    ::QueryPerformanceCounter(&start);
    DWORD_PTR answer = 0;
    ::SendMessageTimeoutW(window, harness::OrvaCommandMessage(), kAskCode, 0, SMTO_NORMAL,
                          kAnswerTimeoutMs, &answer);
    ::QueryPerformanceCounter(&end);
    return 1000.0 * static_cast<double>(end.QuadPart - start.QuadPart) /
           static_cast<double>(frequency.QuadPart);
}

double Percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

void PrintAnswers(const char* phase, const std::vector<double>& answers) {
    const auto timedOut = std::count_if(answers.begin(), answers.end(), [](double ms) {
        return ms >= kAnswerTimeoutMs;
    });
    std::printf("  %-22s median %9.2f ms, p90 %9.2f, max %9.2f (%zu answers, %ld timed out "
                "after %lu s)\n",
                phase, Percentile(answers, 0.5), Percentile(answers, 0.9),
                Percentile(answers, 1.0), answers.size(), static_cast<long>(timedOut),
                kAnswerTimeoutMs / 1000);
}

// Title changes the fake logged during the storm, and how many were followed by a release
// (a nudge of its main window) within the release delay plus slack.
void PrintReleases(const harness::FakeTarget& firefox) {
    std::vector<unsigned long long> changes, nudges;
    for (const harness::FakeLogEntry& e : firefox.Log()) {
        if (e.what == "event" && e.text.find("namechange") != std::string::npos)
            changes.push_back(e.ms);
        if (e.what == "msg" && e.role == "main" && e.msg == WM_ENTERIDLE && e.sent)
            nudges.push_back(e.ms);
    }
    size_t followed = 0;
    for (unsigned long long changed : changes) {
        const auto next = std::upper_bound(nudges.begin(), nudges.end(), changed);
        followed += next != nudges.end() && *next <= changed + kReleaseDelayMs + kReleaseSlackMs;
    }
    std::printf("  Firefox title changes followed by a release within %llu s + %llu s: %zu of "
                "%zu (goal: all); %zu releases in all\n",
                kReleaseDelayMs / 1000, kReleaseSlackMs / 1000, followed, changes.size(),
                nudges.size());
}

std::vector<double> MeasureQuiet(HWND window) {
    std::vector<double> answers;
    for (DWORD i = 0; i < kQuietSamples; ++i) {
        answers.push_back(AnswerMs(window));
        harness::PumpFor(kSamplePauseMs);
    }
    return answers;
}

std::vector<double> MeasureDuring(HWND window, const harness::Process& storm) {
    std::vector<double> answers;
    harness::PumpFor(1000); // the storm is under way
    while (storm.IsRunning()) {
        answers.push_back(AnswerMs(window));
        harness::PumpFor(kSamplePauseMs);
    }
    return answers;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc > 2 && std::wstring(argv[1]) == L"--storm")
        return RunStorm(reinterpret_cast<HWND>(static_cast<ULONG_PTR>(wcstoull(argv[2], nullptr, 16))));
    std::wstring exe = harness::TarnwellExePath();
    if (argc > 2 && std::wstring(argv[1]) == L"--tarnwell")
        exe = argv[2];

    harness::TempDir dir;
    harness::FakeTarget firefox = harness::FakeTarget::Start(dir, L"firefox.exe", L"--hidden");
    harness::SettingsValues settings;
    settings.releaseDelayMinutes = 0; // a tab selection is released 15 s later
    settings.running = 0;
    harness::TarnwellFolder folder(harness::SettingsBytes(settings), L"", exe);
    harness::Process tarnwell;
    const HWND window = firefox.Ready() && folder.Valid()
                            ? folder.StartMonitoringInstance(tarnwell)
                            : nullptr;
    if (!window) {
        std::printf("event_storm: no fake Firefox or no tarnwell.exe instance (%ls)\n",
                    exe.c_str());
        return 1;
    }
    const std::vector<double> quiet = MeasureQuiet(window);

    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    harness::LaunchOptions options;
    wchar_t firefoxWindow[32];
    std::swprintf(firefoxWindow, 32, L"%llx",
                  static_cast<unsigned long long>(
                      reinterpret_cast<ULONG_PTR>(firefox.Window("main"))));
    options.args = std::wstring(L"--storm ") + firefoxWindow;
    options.outputPath = dir.File(L"storm.out");
    harness::Process storm = harness::Process::Start(self, options);
    const std::vector<double> stormy = MeasureDuring(window, storm);
    // The last title changes are released one delay after the storm.
    harness::PumpFor(static_cast<DWORD>(kReleaseDelayMs + kReleaseSlackMs));

    std::printf("Answer to a command message sent to %ls\n", exe.c_str());
    PrintAnswers("no storm:", quiet);
    PrintAnswers("storm:", stormy);
    const double ratio = Percentile(stormy, 0.5) / std::max(Percentile(quiet, 0.5), 0.001);
    std::printf("  ratio of the medians, storm to none: %.2f (goal: <= 2)\n", ratio);
    for (const std::string& line : harness::ReadLines(options.outputPath))
        std::printf("  storm as raised: %s\n", line.c_str());
    PrintReleases(firefox);
    harness::EndTarnwell(tarnwell, 10000);
    return 0;
}
