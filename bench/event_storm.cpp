// How late a timer runs on a thread that holds the window-event hooks while another process
// raises 2,000 window events a second, against the same timer with no storm. The events
// are the kinds a busy desktop raises most (location, focus, selection, state, reorder);
// none is one of the three the hooks ask for.
#include "harness.h"
#include "schedule/monitoring.h"
#include "schedule/worker_threads.h"
#include "watch/window_event_watcher.h"
#include <windows.h>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr UINT kTimerMs = 50;
constexpr int kTimerRounds = 60;
constexpr int kEventsPerSecond = 2000;

double NowMs() {
    LARGE_INTEGER now, frequency;
    ::QueryPerformanceCounter(&now);
    ::QueryPerformanceFrequency(&frequency);
    return 1000.0 * static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// The storm: runs in a child process until it is ended; prints how many it raised.
int RunStorm() {
    HWND window = ::CreateWindowExW(0, L"STATIC", L"storm", WS_POPUP, 0, 0, 10, 10, nullptr,
                                    nullptr, nullptr, nullptr);
    const DWORD kinds[] = {EVENT_OBJECT_LOCATIONCHANGE, EVENT_OBJECT_FOCUS,
                           EVENT_OBJECT_SELECTION, EVENT_OBJECT_STATECHANGE,
                           EVENT_OBJECT_REORDER};
    const double start = NowMs();
    long long raised = 0;
    for (;;) {
        // Paced in 5 ms steps: 10 events each.
        const double due = start + raised * 1000.0 / kEventsPerSecond;
        while (NowMs() < due)
            ::Sleep(1);
        for (int i = 0; i < 10; ++i, ++raised)
            ::NotifyWinEvent(kinds[raised % 5], window, OBJID_CLIENT, CHILDID_SELF);
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            ::DispatchMessageW(&msg);
    }
}

double g_armedAt = 0;
std::vector<double> g_late;

void CALLBACK OnTimer(HWND, UINT, UINT_PTR id, DWORD) {
    g_late.push_back(NowMs() - g_armedAt - kTimerMs);
    ::KillTimer(nullptr, id);
}

// One-shot timers in a row on this thread, serving its messages as the main window's loop
// does; how late each ran.
std::vector<double> MeasureTimers() {
    g_late.clear();
    for (int i = 0; i < kTimerRounds; ++i) {
        const size_t before = g_late.size();
        g_armedAt = NowMs();
        ::SetTimer(nullptr, 0, kTimerMs, &OnTimer);
        MSG msg;
        while (g_late.size() == before && ::GetMessageW(&msg, nullptr, 0, 0) > 0)
            ::DispatchMessageW(&msg);
    }
    return g_late;
}

long long g_seen = 0;
void CALLBACK CountEvent(HWINEVENTHOOK, DWORD, HWND, LONG, LONG, DWORD, DWORD) { ++g_seen; }

// The storm's real rate as a hook over every event receives it.
double MeasureStormRate() {
    HWINEVENTHOOK hook = ::SetWinEventHook(EVENT_MIN, EVENT_MAX, nullptr, &CountEvent, 0, 0,
                                           WINEVENT_OUTOFCONTEXT);
    g_seen = 0;
    const double start = NowMs();
    harness::PumpFor(1000);
    const double rate = g_seen * 1000.0 / (NowMs() - start);
    ::UnhookWinEvent(hook);
    return rate;
}

double Percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(p * (values.size() - 1))];
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc > 1 && std::wstring(argv[1]) == L"--storm")
        return RunStorm();

    InstallWindowEventHook();
    const auto quiet = MeasureTimers();

    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    harness::LaunchOptions options;
    options.args = L"--storm";
    harness::Process storm = harness::Process::Start(self, options);
    harness::PumpFor(500);
    const auto stormy = MeasureTimers();
    const double rate = MeasureStormRate();
    storm.Terminate();
    RemoveWindowEventHook();

    const double quietMedian = Percentile(quiet, 0.5), stormMedian = Percentile(stormy, 0.5);
    std::printf("%u ms one-shot timer, %d rounds each, window-event hooks installed\n", kTimerMs,
                kTimerRounds);
    std::printf("  no storm:            median %6.2f ms late, p90 %6.2f, max %6.2f\n",
                quietMedian, Percentile(quiet, 0.9), Percentile(quiet, 1.0));
    std::printf("  %d events/s:       median %6.2f ms late, p90 %6.2f, max %6.2f\n",
                kEventsPerSecond, stormMedian, Percentile(stormy, 0.9), Percentile(stormy, 1.0));
    std::printf("  storm as received:   %.0f events/s\n", rate);
    std::printf("  added by the storm:  median %+6.2f ms, max %+6.2f ms (goal: under 100 ms)\n",
                stormMedian - quietMedian, Percentile(stormy, 1.0) - Percentile(quiet, 1.0));
    return 0;
}
