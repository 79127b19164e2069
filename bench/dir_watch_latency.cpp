// From a file change in the drive root to the trim it causes, through the directory
// watcher (worker 1) running in this process, against the floor: the same change seen by
// a bare overlapped ReadDirectoryChangesW on the same root. Median over 100 changes each.
#include "harness.h"
#include "release/system_calls.h"
#include "schedule/monitoring.h"
#include "watch/dir_watcher.h"
#include "schedule/worker_threads.h"
#include "settings/settings_store.h"
#include <windows.h>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Changes per measurement. The watcher loop below takes at most three times as many tries to
// collect this many samples.
constexpr int kChanges = 100;
// Pid of the fake plug-in host. RecordTrim stamps only trims of this process.
std::atomic<DWORD> g_watchedPid{0};
// Zero means no trim seen yet. MeasureWatcherToTrim clears it before each change and polls until
// it is set.
std::atomic<double> g_trimMs{0};

// Milliseconds with sub-millisecond resolution (the floor is well below one).
double NowMs() {
    LARGE_INTEGER now, frequency;
    ::QueryPerformanceCounter(&now);
    ::QueryPerformanceFrequency(&frequency);
    // Only differences of two calls are used. For example, 25,000,000 ticks at 10,000,000 per
    // second give 2500 ms.
    return 1000.0 * static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// Installed as g_releaseApi.EmptyWorkingSet in wmain, so a trim records a time and empties
// nothing. Calls on this process's own handle are ignored.
BOOL WINAPI RecordTrim(HANDLE process) {
    if (process != ::GetCurrentProcess() && ::GetProcessId(process) == g_watchedPid)
        g_trimMs = NowMs();
    return TRUE;
}

// Creates and deletes one of 16 files in the root, chosen by n % 16, so each call raises a
// creation and a deletion. For example, n = 21 uses twbench-5.sqlite-journal.
void TouchJournal(int n) {
    const std::wstring name = L"C:\\twbench-" + std::to_wstring(n % 16) + L".sqlite-journal";
    HANDLE file = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE)
        ::CloseHandle(file);
    ::DeleteFileW(name.c_str());
}

// Takes a copy and returns the upper middle on even counts: with four values it returns index 2.
// An empty list gives 0.
double Median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Floor: one overlapped read on C:\ per change, the time until it completes.
std::vector<double> MeasureBareNotification() {
    std::vector<double> samples;
    // A directory handle needs backup semantics. The overlapped flag lets each read be waited on
    // with a timeout.
    HANDLE root = ::CreateFileW(L"C:\\", FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    HANDLE done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // DWORD alignment, as the FILE_NOTIFY_INFORMATION records written here need.
    alignas(DWORD) BYTE buffer[512];
    for (int i = 0; i < kChanges; ++i) {
        // A new OVERLAPPED for each read. The manual-reset event is cleared first so an earlier
        // completion does not end this wait.
        OVERLAPPED overlapped{};
        overlapped.hEvent = done;
        ::ResetEvent(done);
        ::ReadDirectoryChangesW(root, buffer, sizeof buffer, TRUE, 0x17F, nullptr, &overlapped,
                                nullptr);
        // Taken after the read is issued, so the sample spans the change to its completion only.
        const double start = NowMs();
        TouchJournal(i);
        if (::WaitForSingleObject(done, 5000) == WAIT_OBJECT_0)
            samples.push_back(NowMs() - start);
        else
            ::CancelIo(root);
        // Waits for the completed or cancelled read before the stack OVERLAPPED and buffer are
        // reused.
        DWORD bytes;
        ::GetOverlappedResult(root, &overlapped, &bytes, TRUE);
        ::Sleep(30);
    }
    ::CloseHandle(done);
    ::CloseHandle(root);
    return samples;
}

std::vector<double> MeasureWatcherToTrim(int& missed) {
    std::vector<double> samples;
    missed = 0;
    // With Firefox enabled and run-without-Firefox set, the watcher's run flag is raised before
    // its thread starts. The 300 ms pause precedes the first change.
    SetRunWithoutFirefox(true);
    SetFirefoxEnabled(true);
    g_bDirWatchRun = 1;
    auto watcher = CWinThread::Begin(&DirWatchThreadProc, nullptr);
    g_EventSignal_DirWatch->SetEvent();
    ::Sleep(300);
    for (int i = 0; samples.size() < static_cast<size_t>(kChanges) && i < 3 * kChanges; ++i) {
        g_trimMs = 0;
        const double start = NowMs();
        TouchJournal(i);
        // A sample is the time from just before the file is touched to the trim's stamp.
        if (harness::WaitUntil([] { return g_trimMs != 0; }, 3000, 1))
            samples.push_back(g_trimMs - start);
        else
            ++missed; // fell between two reads: the watcher samples, by design
        // Let the watcher finish the batch and open its next read.
        ::Sleep(60);
    }
    // The run flag is cleared before the stop request.
    g_bDirWatchRun = 0;
    watcher->RequestStop();
    watcher->WaitForExit(10000);
    return samples;
}

} // namespace

int wmain() {
    harness::TempDir dir;
    const std::wstring copy = dir.File(L"plugin-container.exe");
    ::CopyFileW((harness::FakesDir() + L"\\fake_target.exe").c_str(), copy.c_str(), FALSE);
    harness::FakeTarget plugin = harness::FakeTarget::Start(dir, L"plugin-container.exe", L"",
                                                            dir.Path());
    if (!plugin.Ready()) {
        std::printf("the fake plug-in host did not start\n");
        return 1;
    }
    g_watchedPid = plugin.Pid();
    const ReleaseApi saved = g_releaseApi;
    g_releaseApi.EmptyWorkingSet = &RecordTrim;

    // The floor is measured before the watcher thread exists, so only the bare read sees these
    // changes.
    const auto floor = MeasureBareNotification();
    int missed = 0;
    const auto watched = MeasureWatcherToTrim(missed);
    g_releaseApi = saved;

    // A floor median of 0, for example with no floor samples, prints a ratio of 0 rather than
    // dividing by it.
    const double floorMs = Median(floor), watchedMs = Median(watched);
    std::printf("file change to trim, median of %zu changes (%d fell between reads)\n",
                watched.size(), missed);
    std::printf("  bare notification (floor): %8.3f ms (%zu samples)\n", floorMs, floor.size());
    std::printf("  watcher to trim:           %8.2f ms, max %.2f ms\n", watchedMs,
                watched.empty() ? 0.0 : *std::max_element(watched.begin(), watched.end()));
    std::printf("  ratio to the floor:        %8.2f (goal: at most 50 ms)\n",
                floorMs > 0 ? watchedMs / floorMs : 0.0);
    plugin.Command(harness::FakeCommand::Exit);
    return 0;
}
