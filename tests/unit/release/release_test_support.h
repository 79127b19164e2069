// Helpers shared by the release engine's in-process tests: a recording stand-in for
// EmptyWorkingSet, a watcher that reads and closes the failure boxes, a recorder of the
// event log, windows made in this process that log what they are sent, and fake targets
// under any file name.
#pragma once
#include "settings/settings_store.h"
#include "harness.h"
#include "release/system_calls.h"
#include "util/event_log.h"
#include <windows.h>
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace release_test {

// Replaces g_releaseApi for its lifetime and records every trim. It also stands in for the
// working sets: a process given one reads as set (a failed call for the others), and a trim
// of it that succeeds drops it to its trimmed size.
class TrimRecorder {
public:
    TrimRecorder();
    ~TrimRecorder();
    TrimRecorder(const TrimRecorder&) = delete;
    TrimRecorder& operator=(const TrimRecorder&) = delete;

    // Trims of pid through a handle of its own (not the pseudo handle).
    int CountFor(DWORD pid) const;
    // Trims through GetCurrentProcess()'s pseudo handle.
    int SelfCount() const;
    // Trims through real handles, any process.
    int HandleCount() const;
    // Process ids in the order they were trimmed; 0 marks a self-trim.
    std::vector<DWORD> Order() const;
    void Clear();
    // The stand-in answers FALSE for these processes (for the pseudo handle with pid 0).
    void FailFor(DWORD pid);
    void FailAll(bool fail);
    void SetWorkingSet(DWORD pid, uint64_t bytes, uint32_t pageFaults = 0);
    void SetTrimmedTo(DWORD pid, uint64_t bytes);
    // Its readings fail from now on.
    void FailReadingsFor(DWORD pid);
    // Moves the clock of the ledger's follow-ups and of smart mode on (GetTickCount64 with
    // what the test has advanced it by): minutes pass without being waited for.
    void AdvanceClock(uint64_t ms);
    static ULONGLONG Now();

private:
    static BOOL WINAPI Record(HANDLE process);
    static BOOL WINAPI Read(HANDLE process, PROCESS_MEMORY_COUNTERS* counters, DWORD bytes);
    static ULONGLONG WINAPI Clock();
    ReleaseApi m_saved;
};

// Watches this process for message boxes captioned with its name, records their text and
// presses OK on them (unless held).
class BoxWatcher {
public:
    BoxWatcher();
    ~BoxWatcher();
    BoxWatcher(const BoxWatcher&) = delete;
    BoxWatcher& operator=(const BoxWatcher&) = delete;

    void Hold(bool hold) { m_hold = hold; }
    std::vector<std::wstring> Texts() const;
    int OpenCount() const { return m_open; }
    // The most boxes seen open at one time.
    int MostOpen() const { return m_mostOpen; }

private:
    void Run();
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_hold{false};
    std::atomic<int> m_open{0};
    std::atomic<int> m_mostOpen{0};
    mutable std::mutex m_mutex;
    std::vector<std::wstring> m_texts;
    std::set<HWND> m_seen;
    std::thread m_thread;
};

// Switches event logging on and replaces the event-log calls for its lifetime, keeping
// the texts written from any thread.
class EventLogRecorder {
public:
    EventLogRecorder();
    ~EventLogRecorder();
    EventLogRecorder(const EventLogRecorder&) = delete;
    EventLogRecorder& operator=(const EventLogRecorder&) = delete;
    size_t CountOf(const std::wstring& text) const;
    // All texts logged since it began.
    size_t Count() const;

private:
    EventLogApi m_saved;
    BYTE m_logging;
};

// A window of this process with any class name; logs the messages it receives.
class TestWindow {
public:
    TestWindow(const wchar_t* className, const wchar_t* title, HWND parent = nullptr);
    ~TestWindow();
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;
    HWND Get() const { return m_hwnd; }
    // Messages received since creation, in order, among the ones the engine sends.
    std::vector<UINT> Received() const;
    // Puts the window at the top of its siblings' z-order.
    void BringToTop() const;

private:
    HWND m_hwnd = nullptr;
};

// Starts the fake target copied under exeName into dir (FIREFOX.EXE, ...).
harness::FakeTarget StartFakeAs(const harness::TempDir& dir, const std::wstring& exeName,
                                const std::wstring& args = L"",
                                const std::wstring& sourceDir = harness::FakesDir());

// The engine's settings and gates as a test wants them, restored afterwards.
class SettingsScope {
public:
    SettingsScope();
    ~SettingsScope();
    SettingsScope(const SettingsScope&) = delete;
    SettingsScope& operator=(const SettingsScope&) = delete;

private:
    const Settings m_saved;
};

} // namespace release_test
