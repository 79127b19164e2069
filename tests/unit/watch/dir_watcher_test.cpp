// Worker 1 in-process against real changes in the drive root (the one place Wine reports
// them reliably), with EmptyWorkingSet recorded and the fake targets running.
#include "../release/release_test_support.h"
#include "runtime/main_window.h"
#include "runtime/watch_lines.h"
#include "runtime/worker_signals.h"
#include "settings/settings_store.h"
#include "watch/dir_watcher.h"
#include <gtest/gtest.h>
#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using harness::WaitUntil;

namespace {

// Stands in for the main window: records the entries the watcher queues for it.
std::vector<std::wstring> g_entries;

// Entries queued by the watcher are drained here on this thread, so g_entries grows only while the
// test dispatches messages; the waits below rely on WaitUntil and PumpFor doing so.
LRESULT CALLBACK EntryWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_ORVA_WATCH_ENTRY) {
        for (std::wstring& entry : TakeWatchEntries())
            g_entries.push_back(std::move(entry));
        return 0;
    }
    return ::DefWindowProcW(hwnd, msg, wParam, lParam);
}

HWND CreateEntryWindow() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &EntryWindowProc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"TarnwellWatchEntrySink";
    ::RegisterClassW(&wc);
    // HWND_MESSAGE makes a message-only window, which receives the posted notices without being
    // shown.
    return ::CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             wc.hInstance, nullptr);
}

class DirWatcherTest : public ::testing::Test {
protected:
    // The sink window is attached once for the whole suite; SetUp checks that it exists.
    static void SetUpTestSuite() { AttachMainWindow(CreateEntryWindow()); }

    // Each test starts from the same state: leftover entries are drained, every target is
    // disabled, the list is open so entries are sent, and the icon is hidden. The run flag is set
    // and the start event cleared, so a new watcher waits until StartWatcher signals it.
    void SetUp() override {
        ASSERT_NE(MainWindowHandle(), nullptr);
        TakeWatchEntries();
        g_entries.clear();
        SetFirefoxEnabled(false);
        SetSongbirdEnabled(false);
        SetTweetDeckEnabled(false);
        SetiTunesEnabled(false);
        SetRunWithoutFirefox(true);
        SetWatchListOpen(true);
        SetTrayIconShown(false);
        g_bDirWatchRun = 1;
        g_EventSignal_DirWatch->ResetEvent();
    }

    void TearDown() override {
        StopWatcher();
        SetWatchListOpen(false);
        SetTrayIconShown(false);
        for (const auto& name : made)
            ::DeleteFileW(name.c_str());
    }

    void StartWatcher() {
        watcher = CWinThread::Begin(&DirWatchThreadProc, nullptr);
        ASSERT_TRUE(watcher);
        // The event is set only after the thread exists; a test that omits it leaves the watcher
        // parked before its start delay.
        g_EventSignal_DirWatch->SetEvent();
    }

    // True when the thread ended within the (generous) time.
    bool StopWatcher() {
        // The run flag is cleared before RequestStop, and the pointer is reset afterwards, so a
        // second call from TearDown returns true at once.
        if (!watcher)
            return true;
        g_bDirWatchRun = 0;
        watcher->RequestStop();
        const bool ended = watcher->WaitForExit(20000);
        watcher.reset();
        return ended;
    }

    // A file in the drive root, created and deleted at once, as a database commit does.
    std::wstring Touch(const std::wstring& stem) {
        // The process id and counter keep names unique across repeated touches and concurrent
        // runs, and the stem comes last so entries can be matched with find.
        const std::wstring name = L"C:\\tw" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(++counter) + stem;
        HANDLE file = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE)
            ::CloseHandle(file);
        // The name is recorded before it is deleted, so TearDown removes any file whose deletion
        // failed here.
        made.push_back(name);
        ::DeleteFileW(name.c_str());
        return name;
    }

    // Touches files with this stem until the watcher lists one of them anew (a change that
    // falls between two reads is not reported). The entry's name, or empty.
    std::wstring TouchUntilListed(const std::wstring& stem) {
        std::wstring listed;
        // Only entries that arrive after this point count, so an entry left by an earlier touch
        // with the same stem cannot satisfy the wait.
        const size_t seen = g_entries.size();
        WaitUntil(
            [&] {
                for (size_t i = seen; i < g_entries.size(); ++i) {
                    const std::wstring& entry = g_entries[i];
                    if (entry.find(stem) != std::wstring::npos) {
                        listed = entry;
                        return true;
                    }
                }
                // The file is touched again on every 100 ms poll until an entry shows up, or for
                // 20 s.
                Touch(stem);
                return false;
            },
            20000, 100);
        return listed;
    }

    // Only exact matches are counted, which lets tests tell one listing of an entry from two.
    size_t CountListed(const std::wstring& name) const {
        size_t n = 0;
        for (const auto& entry : g_entries)
            n += entry == name;
        return n;
    }

    std::unique_ptr<CWinThread> watcher;
    std::vector<std::wstring> made;
    int counter = 0;
    harness::TempDir dir;
};

} // namespace

TEST_F(DirWatcherTest, JournalReleasesFirefoxAndPluginHostAndIsListedTwice) {
    release_test::SettingsScope settings;
    release_test::TrimRecorder trims;
    auto firefox = release_test::StartFakeAs(dir, L"firefox.exe");
    auto plugin = release_test::StartFakeAs(dir, L"plugin-container.exe");
    ASSERT_TRUE(firefox.Ready() && plugin.Ready());
    SetRunWithoutFirefox(true);
    SetFirefoxEnabled(false); // the journal counts without it

    StartWatcher();
    const std::wstring entry = TouchUntilListed(L".sqlite-journal");
    ASSERT_FALSE(entry.empty());
    EXPECT_TRUE(WaitUntil([&] { return trims.CountFor(firefox.Pid()) > 0; }, 10000));
    EXPECT_TRUE(WaitUntil([&] { return trims.CountFor(plugin.Pid()) > 0; }, 10000));
    // A journal change is expected to put the same entry in the list twice.
    EXPECT_TRUE(WaitUntil([&] { return CountListed(entry) == 2; }, 10000));
    EXPECT_TRUE(firefox.WaitForLine("WM_CANCELMODE", 10000));
    EXPECT_TRUE(StopWatcher());
}

// "Cache" with Firefox disabled, and lower-case "cache" with it enabled, are each listed once and
// release nothing. Only "Cache" with Firefox enabled trims plugin-container.
TEST_F(DirWatcherTest, CacheOnlyWithFirefoxEnabledAndNeverLowerCase) {
    release_test::SettingsScope settings;
    release_test::TrimRecorder trims;
    auto plugin = release_test::StartFakeAs(dir, L"plugin-container.exe");
    ASSERT_TRUE(plugin.Ready());
    SetRunWithoutFirefox(true);
    StartWatcher();

    SetFirefoxEnabled(false);
    const std::wstring disabled = TouchUntilListed(L"Cache");
    ASSERT_FALSE(disabled.empty());
    SetFirefoxEnabled(true);
    const std::wstring lower = TouchUntilListed(L"cache");
    ASSERT_FALSE(lower.empty());
    EXPECT_EQ(trims.CountFor(plugin.Pid()), 0);
    EXPECT_EQ(CountListed(disabled), 1u);
    EXPECT_EQ(CountListed(lower), 1u);

    const std::wstring enabled = TouchUntilListed(L"Cache");
    ASSERT_FALSE(enabled.empty());
    EXPECT_TRUE(WaitUntil([&] { return trims.CountFor(plugin.Pid()) > 0; }, 10000));
}

// Without the tray icon, neither Songbird nor iTunes is trimmed. With the icon shown and both
// enabled, only Songbird is trimmed. Once Songbird is disabled, iTunes is trimmed instead.
TEST_F(DirWatcherTest, TrayTargetsOnlyWithTheIconAndInPrecedence) {
    release_test::SettingsScope settings;
    release_test::TrimRecorder trims;
    auto songbird = release_test::StartFakeAs(dir, L"songbird.exe");
    auto itunes = release_test::StartFakeAs(dir, L"iTunes.exe");
    ASSERT_TRUE(songbird.Ready() && itunes.Ready());
    SetSongbirdEnabled(true);
    SetiTunesEnabled(true);
    StartWatcher();

    // No icon: nothing.
    ASSERT_FALSE(TouchUntilListed(L"Songbird-iTunes").empty());
    EXPECT_EQ(trims.CountFor(songbird.Pid()) + trims.CountFor(itunes.Pid()), 0);

    SetTrayIconShown(true);
    ASSERT_FALSE(TouchUntilListed(L"Songbird-iTunes").empty());
    EXPECT_TRUE(WaitUntil([&] { return trims.CountFor(songbird.Pid()) > 0; }, 10000));
    EXPECT_EQ(trims.CountFor(itunes.Pid()), 0);

    SetSongbirdEnabled(false);
    trims.Clear();
    ASSERT_FALSE(TouchUntilListed(L"Songbird-iTunes").empty());
    EXPECT_TRUE(WaitUntil([&] { return trims.CountFor(itunes.Pid()) > 0; }, 10000));
    EXPECT_EQ(trims.CountFor(songbird.Pid()), 0);
}

// With the list closed, twenty journal touches over about a second must send no entry.
TEST_F(DirWatcherTest, ClosedListGetsNothingSent) {
    SetWatchListOpen(false);
    StartWatcher();
    for (int i = 0; i < 20; ++i) {
        Touch(L".sqlite-journal");
        harness::PumpFor(50);
    }
    EXPECT_TRUE(g_entries.empty());
}

// The start event is never set here, so the stop must reach a watcher still waiting before its
// start delay.
TEST_F(DirWatcherTest, StopEndsAWatcherParkedBeforeTheStartDelay) {
    watcher = CWinThread::Begin(&DirWatchThreadProc, nullptr);
    ASSERT_TRUE(watcher);
    harness::PumpFor(200);
    EXPECT_TRUE(StopWatcher());
}

TEST_F(DirWatcherTest, StopEndsAWatcherBlockedInAQuietRead) {
    StartWatcher();
    ASSERT_FALSE(TouchUntilListed(L".quiet").empty());
    harness::PumpFor(300); // now waiting for the next change
    EXPECT_TRUE(StopWatcher());
}

// A writer thread cycles eight journal names without pause, so releases keep running while the
// watcher is asked to stop. The writer is stopped only after the watcher has ended.
TEST_F(DirWatcherTest, StopWhileChangesFlowAndTheMainThreadIsBusy) {
    release_test::SettingsScope settings;
    SetRunWithoutFirefox(true);
    SetFirefoxEnabled(true);
    StartWatcher();
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        int n = 0;
        while (!stop) {
            const std::wstring name = L"C:\\twflow" + std::to_wstring(::GetCurrentProcessId()) +
                                      L"-" + std::to_wstring(n++ % 8) + L".sqlite-journal";
            HANDLE file = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file != INVALID_HANDLE_VALUE)
                ::CloseHandle(file);
            ::DeleteFileW(name.c_str());
            ::Sleep(1);
        }
    });
    ASSERT_TRUE(WaitUntil([&] { return g_entries.size() >= 6; }, 20000));
    // The watcher is most likely inside a release (or about to be) when asked to stop,
    // with lines waiting for this thread.
    EXPECT_TRUE(StopWatcher());
    stop = true;
    writer.join();
}
