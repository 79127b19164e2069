// Shared by the robustness tests of the real tarnwell.exe: settings that keep every timer
// far away, a count of a process's handles, a stream of drive-root changes,
// and a fixture that starts the program and always ends it.
#pragma once
#include "harness.h"
#include <gtest/gtest.h>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace robust {

constexpr WPARAM kCodeStart = 1, kCodeQuit = 2, kCodeRunning = 3, kCodeAskRunning = 4,
                 kCodeTabSelected = 5, kCodeRunWithoutFirefox = 11, kCodeIdleTracking = 12,
                 kCodeStartDelay = 13, kCodePeriodic = 14, kCodeFourQuaters = 15,
                 kCodeReleaseDelay = 16, kCodeLoadSettings = 17, kCodeEventLogging = 200,
                 kCodeTray = 300;
constexpr LPARAM kStartArgument = 2, kShowTrayIcon = 1, kOpenWatchList = 2, kHideTrayIcon = 0;

// A settings record with every timer far away: no timer action (which reloads the file
// and may end the program) runs while a test drives the program.
using Settings = harness::SettingsValues;

// Open handles of a process: GetProcessHandleCount, or under Wine (which answers 0 there)
// the entries of the system handle table that the process owns; -1 when neither works.
int HandleCount(DWORD pid);

// Creates and deletes files directly in C:\ (the changes Wine reports reliably) on a
// thread of its own until stopped, so the directory watcher always has work.
class DriveRootChurn {
public:
    explicit DriveRootChurn(const std::wstring& stem = L".tmp", DWORD pauseMs = 2);
    ~DriveRootChurn() { Stop(); }
    DriveRootChurn(const DriveRootChurn&) = delete;
    DriveRootChurn& operator=(const DriveRootChurn&) = delete;
    void Stop();
    [[nodiscard]] long long Changes() const { return m_changes; }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<long long> m_changes{0};
    std::thread m_thread;
};

// The watch list window of the program ("Rodo Zodedud Ez Orizar ?"), or null.
HWND FindWatchList();
// Its lines (the last `last` of them when given), read across the process boundary with
// LB_GETTEXT.
std::vector<std::wstring> WatchListLines(HWND watchList, size_t last = SIZE_MAX);

// Follows the Wine trace of one child (see harness::Process::Trace) from where it was when
// constructed, reading only what was added since the last call: a relay trace grows to
// tens of megabytes in a long test.
class TraceFollower {
public:
    explicit TraceFollower(DWORD pid);
    // Lines of the process added since the last call (without the "pid:" prefix).
    std::vector<std::string> NewLines();
    // Adds to `count` the new lines that contain every one of `parts`; returns the total.
    size_t Count(const std::vector<std::string>& parts);

private:
    std::wstring m_path;
    std::string m_prefix;
    unsigned long long m_offset = 0;
    std::string m_partial;
    size_t m_count = 0;
};

class RobustTest : public ::testing::Test {
protected:
    void TearDown() override;
    // Starts tarnwell.exe in a fresh folder with these settings and waits for its window
    // and for the running byte its start stores.
    void StartTarnwell(const Settings& settings = {}, const std::wstring& wineDebug = L"");
    // Sends one command; the answer or nothing (time-out, no window).
    std::optional<LRESULT> Command(WPARAM code, LPARAM argument, DWORD timeoutMs = 20000) const;
    [[nodiscard]] int StoredRunning() const;

    harness::TempDir fakes;
    std::optional<harness::TarnwellFolder> folder;
    harness::Process tarnwell;
    HWND window = nullptr;
};

} // namespace robust
