// Activity watching seen from outside: the fakes raise the window events that Wine does
// not, files come and go in the drive root, and the exports are called from this program
// and from another one.
#include "harness.h"
#include <gtest/gtest.h>
#include <shlobj.h>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

using namespace harness;

namespace {

constexpr int kCodeStart = 1, kCodeRunning = 3, kCodeTweetDeck = 6, kCodeiTunes = 9,
              kCodeSongbird = 10, kCodeTray = 300;

// Firefox as given, run without Firefox (so no test depends on the exit watch), and the
// periodic releases far away so that every release seen here comes from an event.
std::vector<uint8_t> SettingsBytes(bool firefox) {
    std::vector<uint8_t> bytes(kSettingsFileSize, 0);
    bytes[0] = firefox ? 1 : 0;
    bytes[6] = 1;
    const int32_t farAway = 1000;
    std::memcpy(&bytes[20], &farAway, 4);
    std::memcpy(&bytes[24], &farAway, 4);
    return bytes;
}

size_t CountOf(const std::vector<UINT>& messages, UINT message) {
    return static_cast<size_t>(std::count(messages.begin(), messages.end(), message));
}

class WatchIntegrationTest : public ::testing::Test {
protected:
    void TearDown() override { EndTarnwell(tarnwell); }

    // Starts tarnwell.exe and waits for its window and for the start delay (half a second
    // with the delay 0) after which the watchers are active.
    void StartTarnwell(bool firefoxEnabled, const wchar_t* wineDebug = L"") {
        folder.emplace(SettingsBytes(firefoxEnabled));
        ASSERT_TRUE(folder->Valid());
        LaunchOptions options;
        options.wineDebug = wineDebug;
        tarnwell = folder->Start(options);
        ASSERT_TRUE(tarnwell.Valid());
        window = WaitForInstanceWindow();
        ASSERT_NE(window, nullptr);
        if (std::wstring(wineDebug).find(L"relay") != std::wstring::npos)
            ASSERT_TRUE(WaitForStartDelay(0));
        else
            PumpFor(1500);
    }

    // The periodic worker arms its timer (508) once the start delay's action has run; that
    // action releases the enabled targets itself, so the tests look past it.
    size_t StartDelaysPassed() const {
        size_t armed = 0;
        for (const auto& call : RelayCalls(tarnwell.Trace(), "SetTimer"))
            armed += call.args.size() > 1 && call.args[1] == 508;
        return armed;
    }
    bool WaitForStartDelay(size_t before) const {
        return WaitUntil([&] { return StartDelaysPassed() > before; }, 20000) &&
               (PumpFor(500), true);
    }

    // Trims of the process seen in Wine's relay trace (EmptyWorkingSet itself does nothing
    // under Wine); needs the start with kTraceRelay.
    size_t TrimsOf(DWORD pid) const {
        const auto pids = TrimmedPids(tarnwell.Trace(), tarnwell.Pid());
        return static_cast<size_t>(std::count(pids.begin(), pids.end(), pid));
    }

    FakeTarget StartFake(const wchar_t* name, const std::wstring& args = L"") {
        FakeTarget fake = FakeTarget::Start(fakes, name, args);
        EXPECT_TRUE(fake.Ready()) << ToUtf8(fake.LogPath());
        return fake;
    }

    void Command(WPARAM code, LPARAM argument) {
        EXPECT_EQ(SendOrvaCommand(window, code, argument, 20000), 1) << code;
    }

    // A file in the drive root, created and deleted, as a database commit does.
    void Touch(const std::wstring& stem) {
        const std::wstring name =
            L"C:\\twi" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++n) + stem;
        HANDLE file = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE)
            ::CloseHandle(file);
        ::DeleteFileW(name.c_str());
    }

    // Touches files until done holds (a change between two reads is not reported).
    bool TouchUntil(const std::wstring& stem, const std::function<bool()>& done) {
        return WaitUntil(
            [&] {
                if (done())
                    return true;
                Touch(stem);
                return false;
            },
            20000, 150);
    }

    TempDir fakes;
    std::optional<TarnwellFolder> folder;
    Process tarnwell;
    HWND window = nullptr;
    int n = 0;
};

} // namespace

TEST_F(WatchIntegrationTest, TabSwitchesLeadToOneReleaseAfterTheDelay) {
    FakeTarget firefox = StartFake(L"firefox.exe", L"--popup");
    StartTarnwell(true);
    auto cancels = [&] { return CountOf(firefox.Messages("frame"), WM_CANCELMODE); };
    // The start releases twice: when the start delay has passed, and 15 s after the start
    // on the timer that tab switches arm.
    ASSERT_TRUE(WaitUntil([&] { return cancels() > 0; }, 60000));
    const size_t perRelease = WaitUntilSteady(cancels);
    ASSERT_TRUE(WaitUntil([&] { return cancels() >= 2 * perRelease; }, 60000));
    const size_t started = WaitUntilSteady(cancels);

    // A title change of an untitled pop-up is no tab switch.
    EXPECT_EQ(firefox.Command(FakeCommand::RaiseNameChange, kRolePopup), 1);
    ASSERT_TRUE(firefox.WaitForLine("event namechange role=popup"));
    PumpFor(18000);
    EXPECT_EQ(cancels(), started);

    // Many switches in a row: one release, after the delay.
    const unsigned long long switched = NowMs();
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(firefox.Command(FakeCommand::RaiseNameChange), 1);
    ASSERT_TRUE(WaitUntil([&] { return cancels() > started; }, 60000));
    const auto log = firefox.Log();
    const auto release = std::find_if(log.rbegin(), log.rend(), [](const FakeLogEntry& e) {
        return e.what == "msg" && e.role == "frame" && e.msg == WM_CANCELMODE;
    });
    ASSERT_NE(release, log.rend());
    EXPECT_GT(release->ms, switched + 10000) << "released before the delay";
    PumpFor(5000);
    EXPECT_EQ(cancels(), started + perRelease);
}

TEST_F(WatchIntegrationTest, iTunesSliderReleasesAtOnceAlsoWithRunningCleared) {
    if (!TraceAvailable())
        GTEST_SKIP() << "needs Wine's relay trace to see the trims";
    FakeTarget itunes = StartFake(L"iTunes.exe");
    StartTarnwell(true, kTraceRelay);
    auto nudges = [&] { return TrimsOf(itunes.Pid()); };

    EXPECT_EQ(itunes.Command(FakeCommand::RaiseValueChange), 1);
    PumpFor(2000);
    EXPECT_EQ(nudges(), 0u) << "iTunes is not enabled";

    Command(kCodeiTunes, 1);
    EXPECT_EQ(itunes.Command(FakeCommand::RaiseValueChange), 1);
    ASSERT_TRUE(WaitUntil([&] { return nudges() > 0; }, 20000));
    const size_t first = nudges();

    Command(kCodeRunning, 0);
    EXPECT_EQ(itunes.Command(FakeCommand::RaiseValueChange), 1);
    EXPECT_TRUE(WaitUntil([&] { return nudges() > first; }, 20000));
}

TEST_F(WatchIntegrationTest, CaptureEndsFollowTheClassRules) {
    if (!TraceAvailable())
        GTEST_SKIP() << "needs Wine's relay trace to see the trims";
    FakeTarget tweetdeck = StartFake(L"TweetDeck.exe");
    FakeTarget songbird = StartFake(L"songbird.exe");
    FakeTarget firefox = StartFake(L"firefox.exe");
    FakeTarget itunes = StartFake(L"iTunes.exe");
    StartTarnwell(true, kTraceRelay);
    Command(kCodeTweetDeck, 1);
    Command(kCodeSongbird, 1);

    EXPECT_EQ(tweetdeck.Command(FakeCommand::RaiseCaptureEnd), 1);
    EXPECT_TRUE(WaitUntil(
        [&] { return CountOf(tweetdeck.Messages("main"), WM_CANCELMODE) > 0; }, kDefaultWaitMs));

    // Firefox's frame has the Songbird class: a Songbird release follows.
    EXPECT_EQ(firefox.Command(FakeCommand::RaiseCaptureEnd, kRoleFrame), 1);
    EXPECT_TRUE(WaitUntil([&] { return TrimsOf(songbird.Pid()) > 0; }, kDefaultWaitMs));

    // iTunes disabled: its rule matches and releases nothing.
    EXPECT_EQ(itunes.Command(FakeCommand::RaiseCaptureEnd), 1);
    ASSERT_TRUE(itunes.WaitForLine("event captureend"));
    PumpFor(2000);
    EXPECT_EQ(TrimsOf(itunes.Pid()), 0u);
}

TEST_F(WatchIntegrationTest, JournalInTheDriveRootReleasesFirefoxAndPluginHost) {
    if (!TraceAvailable())
        GTEST_SKIP() << "needs Wine's relay trace to see the trims";
    FakeTarget firefox = StartFake(L"firefox.exe");
    FakeTarget plugin = StartFake(L"plugin-container.exe");
    StartTarnwell(false, kTraceRelay);
    auto pluginTrimmed = [&] {
        const auto pids = TrimmedPids(tarnwell.Trace(), tarnwell.Pid());
        return std::find(pids.begin(), pids.end(), plugin.Pid()) != pids.end();
    };
    // Within the start's 15 s, so the only Firefox release is the file change's.
    EXPECT_TRUE(TouchUntil(L".sqlite-journal", [&] {
        return pluginTrimmed() && CountOf(firefox.Messages("frame"), WM_CANCELMODE) > 0;
    }));
}

TEST_F(WatchIntegrationTest, TrayTargetPathsOnlyWithTheIconShown) {
    if (!TraceAvailable())
        GTEST_SKIP() << "needs Wine's relay trace to see the trims";
    FakeTarget songbird = StartFake(L"songbird.exe");
    FakeTarget itunes = StartFake(L"iTunes.exe");
    StartTarnwell(true, kTraceRelay);
    Command(kCodeSongbird, 1);
    Command(kCodeiTunes, 1);
    auto songbirdNudges = [&] { return TrimsOf(songbird.Pid()); };
    auto iTunesNudges = [&] { return TrimsOf(itunes.Pid()); };

    for (int i = 0; i < 20; ++i) {
        Touch(L"-Songbird-iTunes");
        PumpFor(100);
    }
    EXPECT_EQ(songbirdNudges() + iTunesNudges(), 0u);

    const size_t started = StartDelaysPassed();
    Command(kCodeTray, 1); // shows the icon and stops monitoring
    Command(kCodeStart, 2);
    ASSERT_TRUE(WaitForStartDelay(started));
    const size_t songbirdBefore = songbirdNudges(), iTunesBefore = iTunesNudges();
    EXPECT_TRUE(
        TouchUntil(L"-Songbird-iTunes", [&] { return songbirdNudges() > songbirdBefore; }));
    EXPECT_EQ(iTunesNudges(), iTunesBefore);
}

TEST_F(WatchIntegrationTest, StopWhileChangesFlowIntoAnOpenWatchList) {
    StartTarnwell(true);
    Command(kCodeTray, 2); // opens the watch list
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        int i = 0;
        while (!stop) {
            const std::wstring name = L"C:\\twflow-" + std::to_wstring(i++ % 8) + L".sqlite-journal";
            HANDLE file = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file != INVALID_HANDLE_VALUE)
                ::CloseHandle(file);
            ::DeleteFileW(name.c_str());
            ::Sleep(1);
        }
    });
    PumpFor(1500);
    // Stops monitoring (and shows the icon): answered, so the main thread is not stuck.
    const auto stopped = SendOrvaCommand(window, kCodeTray, 1, 20000);
    const auto after = SendOrvaCommand(window, kCodeStart, 2, 20000);
    stop = true;
    writer.join();
    EXPECT_EQ(stopped, 1);
    EXPECT_EQ(after, 1);
    EXPECT_TRUE(tarnwell.IsRunning());
}

namespace {

// The data directory, cleared before and after.
class ExportsTest : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t base[MAX_PATH];
        ASSERT_TRUE(SUCCEEDED(::SHGetFolderPathW(nullptr, CSIDL_COMMON_DOCUMENTS, nullptr,
                                                 SHGFP_TYPE_DEFAULT, base)));
        directory = std::wstring(base) + L"\\ZABRIX";
        marker = directory + L"\\options.txt";
        Clear();
        // Loaded as another program loads it: no start-up code of the executable runs.
        module = ::LoadLibraryW(TarnwellExePath().c_str());
        ASSERT_NE(module, nullptr);
    }
    void TearDown() override { Clear(); }
    void Clear() const {
        ::DeleteFileW(marker.c_str());
        ::RemoveDirectoryW(directory.c_str());
        ::DeleteFileW(directory.c_str());
    }
    template <class Fn>
    Fn Export(const char* name) const {
        return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
    }
    std::wstring directory, marker;
    HMODULE module = nullptr;
};

} // namespace

TEST_F(ExportsTest, CallableFromAnotherProgram) {
    auto create = Export<void (*)()>("CreateZABRIXDirectory");
    auto exists = Export<bool (*)()>("DoesZABRIXDirectoryExists");
    auto lastTick = Export<DWORD (*)()>("IdleTrackerGetLastTickCount");
    auto term = Export<void (*)()>("IdleTrackerTerm");
    ASSERT_TRUE(create && exists && lastTick && term);

    EXPECT_FALSE(exists());
    create();
    EXPECT_TRUE(::GetFileAttributesW(directory.c_str()) & FILE_ATTRIBUTE_DIRECTORY);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(::GetFileAttributesExW(marker.c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(data.nFileSizeLow, 0u);
    EXPECT_TRUE(exists());
    create(); // again: nothing changes
    EXPECT_TRUE(exists());

    // Another program's copy logs as the running program does, its logging switch being on
    // from the start: the path, then the marker that exists by now.
    if (TraceAvailable()) {
        LaunchOptions options;
        options.args = L"--call-export \"" + TarnwellExePath() + L"\"";
        options.wineDebug = kTraceEventLog;
        Process other = Process::Start(FakesDir() + L"\\fake_target.exe", options);
        ASSERT_TRUE(other.Valid());
        ASSERT_TRUE(other.WaitForExit());
        EXPECT_EQ(other.ExitCode(), std::optional<DWORD>(0)) << "the export was not called";
        const std::vector<std::wstring> texts = EventLogStrings(other.Trace());
        const std::wstring expected[] = {
            L"Method: [CreateZABRIXDirectory] == " + marker,
            L"Method: [ CreateZABRIXDirectory ] Problem Creating ( options.txt ) "};
        EXPECT_EQ(texts, std::vector<std::wstring>(std::begin(expected), std::end(expected)));
    }
    ::DeleteFileW(marker.c_str());
    EXPECT_TRUE(exists());

    // This copy's tracker never started here.
    EXPECT_EQ(lastTick(), 0u);
    term();
}

TEST_F(ExportsTest, APlainFileNamedZABRIXCountsAsExisting) {
    auto exists = Export<bool (*)()>("DoesZABRIXDirectoryExists");
    ASSERT_TRUE(exists);
    HANDLE file = ::CreateFileW(directory.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    ::CloseHandle(file);
    EXPECT_TRUE(exists());
}
