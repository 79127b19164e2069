// The scheduler of the real tarnwell.exe, driven from outside: when the program ends by
// itself, what a stop leaves pending, the settings file read at every action, and many
// starts and stops in a row.
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>

using namespace harness;

namespace {

constexpr DWORD kCommandStopRecovery = 32778; // the tray menu's Stop
constexpr WPARAM kCodeStart = 1, kCodeQuit = 2, kCodeShowTrayIcon = 300;

// The companion's record with the start delay and the release delay of the starting
// values (0): the start's timers fire within seconds, the periodic ones far away.
SettingsValues Scheduled() {
    SettingsValues values;
    values.startDelayMinutes = 0;
    values.releaseDelayMinutes = 0;
    return values;
}

// As a companion would do it: the program rereads the file at any moment and must never
// meet a half-written one.
bool ReplaceSettings(const TarnwellFolder& folder, const std::vector<uint8_t>& bytes) {
    const std::wstring temporary = folder.SettingsPath() + L".companion";
    return WriteFileBytes(temporary, bytes) &&
           MoveFileExW(temporary.c_str(), folder.SettingsPath().c_str(),
                       MOVEFILE_REPLACE_EXISTING);
}

// The stored running byte, or -1 while the file is missing or short.
int StoredRunning(const TarnwellFolder& folder) {
    const auto bytes = folder.ReadSettings();
    return bytes && bytes->size() >= 42 ? (*bytes)[41] : -1;
}

int CountTexts(const Process& process, const std::wstring& text) {
    const auto strings = EventLogStrings(process.Trace());
    return static_cast<int>(std::count(strings.begin(), strings.end(), text));
}

const std::wstring kPeriodicText = L"Requirement: [ PeriodicRAM ]";
const std::wstring kDtorText = L"Requirement: [ ORVA Dtor ]";
const std::wstring kStopText = L"Requirement: [ Stop ORVA ]";
const std::wstring kFourQuatersText = L"Requirement: [ FourQuatersRAM ]";
const std::wstring kTabText = L"Action: g_EventSignal_TABWait [ Tab Selected ]";

class SchedulingTest : public ::testing::Test {
protected:
    // Starts the program in its own folder and waits until its start has stored running = 1.
    void StartTarnwell(const std::optional<std::vector<uint8_t>>& settings,
                       const wchar_t* wineDebug = L"") {
        m_folder.emplace(settings);
        ASSERT_TRUE(m_folder->Valid());
        LaunchOptions options;
        options.wineDebug = wineDebug;
        m_started = NowMs();
        m_tarnwell = m_folder->Start(options);
        ASSERT_TRUE(m_tarnwell.Valid()) << "error " << m_tarnwell.StartError();
    }
    void WaitUntilMonitoring() {
        m_window = WaitForInstanceWindow();
        ASSERT_NE(m_window, nullptr);
        ASSERT_TRUE(WaitUntil([&] { return StoredRunning(*m_folder) == 1; }));
    }
    void ExpectEndedWithCodeZero(DWORD timeoutMs = kDefaultWaitMs) {
        ASSERT_TRUE(m_tarnwell.WaitForExit(timeoutMs));
        EXPECT_EQ(m_tarnwell.ExitCode(), std::optional<DWORD>(0));
    }
    static void RequireTrace() {
        if (!TraceAvailable())
            GTEST_SKIP() << "needs Wine's trace of the child (run under scripts/wine-run)";
    }
    // Posted: the program ends inside the handler and never answers.
    void Quit() const { PostMessageW(m_window, OrvaCommandMessage(), kCodeQuit, 0); }
    unsigned long long SinceStartMs() const { return NowMs() - m_started; }

    std::optional<TarnwellFolder> m_folder;
    Process m_tarnwell;
    HWND m_window = nullptr;
    unsigned long long m_started = 0;
};

TEST_F(SchedulingTest, WithoutSettingsFileAndFirefoxTheProgramEndsRightAfterItsStart) {
    StartTarnwell(std::nullopt);
    ExpectEndedWithCodeZero();
    std::printf("[ info ] ended %llu ms after the start\n", SinceStartMs());
    const auto stored = m_folder->ReadSettings();
    ASSERT_TRUE(stored && stored->size() == kSettingsFileSize);
    EXPECT_EQ((*stored)[41], 0) << "running byte";
    EXPECT_EQ((*stored)[6], 0) << "run without Firefox, loaded from the missing file";
}

TEST_F(SchedulingTest, EndingTheLastFirefoxEndsTheProgram) {
    TempDir fakes;
    FakeTarget firefox = FakeTarget::Start(fakes, L"firefox.exe");
    ASSERT_TRUE(firefox.Ready());
    SettingsValues values = Scheduled();
    values.runWithoutFirefox = false;
    StartTarnwell(SettingsBytes(values));
    WaitUntilMonitoring();
    // Several polls of the exit watcher find Firefox.
    PumpFor(2000);
    ASSERT_TRUE(m_tarnwell.IsRunning());

    firefox.Proc().Terminate();
    ASSERT_TRUE(firefox.Proc().WaitForExit());
    const unsigned long long gone = NowMs();
    ExpectEndedWithCodeZero();
    std::printf("[ info ] ended %llu ms after the last Firefox\n", NowMs() - gone);
    EXPECT_EQ(StoredRunning(*m_folder), 0);
}

TEST_F(SchedulingTest, TheExitWatcherOutlivesASecondStartAndAStop) {
    TempDir fakes;
    FakeTarget firefox = FakeTarget::Start(fakes, L"firefox.exe");
    ASSERT_TRUE(firefox.Ready());
    SettingsValues values = Scheduled();
    values.runWithoutFirefox = false;
    // No timer pending: only the exit watcher can end the program here.
    values.startDelayMinutes = 1000;
    values.releaseDelayMinutes = 1000;
    StartTarnwell(SettingsBytes(values));
    WaitUntilMonitoring();
    ASSERT_EQ(SendOrvaCommand(m_window, kCodeStart, 2), 1);
    ASSERT_EQ(SendOrvaCommand(m_window, kCodeShowTrayIcon, 1), 1);
    ASSERT_EQ(StoredRunning(*m_folder), 0);
    PumpFor(1500);
    ASSERT_TRUE(m_tarnwell.IsRunning());

    firefox.Proc().Terminate();
    ExpectEndedWithCodeZero();
}

TEST_F(SchedulingTest, PeriodsOfZeroMinutesReleaseOnceAMinute) {
    RequireTrace();
    // What a start without a settings file saves: both periods 0.
    SettingsValues values = Scheduled();
    values.periodicMinutes = 0;
    values.fourQuatersMinutes = 0;
    StartTarnwell(SettingsBytes(values), kTraceEventLogAndRelay);
    WaitUntilMonitoring();
    const auto elapses = [&](uint32_t id) {
        std::vector<uint32_t> armed;
        for (const RelayCall& call : RelayCalls(m_tarnwell.Trace(), "SetTimer"))
            if (call.args.size() > 2 && call.args[1] == id)
                armed.push_back(call.args[2]);
        return armed;
    };
    // Both are armed once the start delay (half a second) has passed.
    ASSERT_TRUE(WaitUntil([&] { return !elapses(508).empty() && !elapses(509).empty(); }));
    PumpFor(3000);
    EXPECT_EQ(elapses(508), std::vector<uint32_t>{60000});
    EXPECT_EQ(elapses(509), std::vector<uint32_t>{60000});
    EXPECT_EQ(CountTexts(m_tarnwell, kPeriodicText), 0);
    EXPECT_EQ(CountTexts(m_tarnwell, kFourQuatersText), 0);
    EXPECT_TRUE(m_tarnwell.IsRunning());
    Quit();
    ExpectEndedWithCodeZero();
}

// After a stop the timer of the start (15 s) is still pending; its action rereads the file,
// finds running = 0 and ends the program.
class StopThenPendingTimer : public SchedulingTest {
protected:
    void Run(const std::function<void()>& stop) {
        RequireTrace();
        SettingsValues values = Scheduled();
        // Only the 15 s timer may be pending: the start delay's would end it first.
        values.startDelayMinutes = 1000;
        StartTarnwell(SettingsBytes(values), kTraceEventLog);
        WaitUntilMonitoring();
        stop();
        ASSERT_TRUE(WaitUntil([&] { return StoredRunning(*m_folder) == 0; }));
        PumpFor(1000);
        EXPECT_TRUE(m_tarnwell.IsRunning()) << "the stop itself ended the program";
        ExpectEndedWithCodeZero(90000);
        std::printf("[ info ] ended %llu ms after the start\n", SinceStartMs());
        EXPECT_EQ(CountTexts(m_tarnwell, kDtorText), 1);
        EXPECT_EQ(StoredRunning(*m_folder), 0);
    }
};

TEST_F(StopThenPendingTimer, StopByCommandCode) {
    Run([&] { EXPECT_EQ(SendOrvaCommand(m_window, kCodeShowTrayIcon, 1), 1); });
}

TEST_F(StopThenPendingTimer, StopFromTheTrayMenu) {
    Run([&] { PostMessageW(m_window, WM_COMMAND, kCommandStopRecovery, 0); });
}

TEST_F(SchedulingTest, StoredRunningByteOfZeroEndsTheProgramAtTheNextAction) {
    RequireTrace();
    // Running 0 in the file: WaitUntilMonitoring then waits for the start's own save,
    // which would overwrite a file replaced before it.
    SettingsValues values = Scheduled();
    values.running = 0;
    StartTarnwell(SettingsBytes(values), kTraceEventLog);
    WaitUntilMonitoring();
    // The start delay's action or, at the latest, the release delay's 15 s after the start.
    ASSERT_TRUE(ReplaceSettings(*m_folder, SettingsBytes(values)));
    ExpectEndedWithCodeZero();
    EXPECT_EQ(CountTexts(m_tarnwell, kDtorText), 1);
}

TEST_F(SchedulingTest, StoredRunningByteOfOneKeepsItGoingWithTheOtherFields) {
    RequireTrace();
    SettingsValues values = Scheduled();
    // The next action is the release delay's, 15 s after the start; running 0 in the file
    // lets WaitUntilMonitoring wait for the start's own save.
    values.startDelayMinutes = 1000;
    values.running = 0;
    StartTarnwell(SettingsBytes(values), kTraceEventLog);
    WaitUntilMonitoring();

    // Another party's record, running = 1 and a field of its own: the action loads it.
    values.running = 1;
    values.fourQuatersMinutes = 777;
    ASSERT_TRUE(ReplaceSettings(*m_folder, SettingsBytes(values)));
    ASSERT_TRUE(WaitUntil([&] { return CountTexts(m_tarnwell, kTabText) > 0; }, 60000));
    EXPECT_TRUE(m_tarnwell.IsRunning());
    EXPECT_EQ(CountTexts(m_tarnwell, kDtorText), 0);
    // A stop saves what the program holds.
    PostMessageW(m_window, WM_COMMAND, kCommandStopRecovery, 0);
    ASSERT_TRUE(WaitUntil([&] { return StoredRunning(*m_folder) == 0; }));
    EXPECT_EQ(Int32At(m_folder->ReadSettings().value_or(std::vector<uint8_t>{}), 24), 777);
    Quit();
    ExpectEndedWithCodeZero();
}

TEST_F(SchedulingTest, ExitMessageEndsWithCodeZeroAndStoresNotRunningDurably) {
    StartTarnwell(SettingsBytes(Scheduled()), kTraceRelay);
    WaitUntilMonitoring();
    const unsigned long long posted = NowMs();
    ASSERT_TRUE(PostMessageW(m_window, OrvaExitMessage(), 0, 0));
    ExpectEndedWithCodeZero();
    std::printf("[ info ] ended %llu ms after the exit message\n", NowMs() - posted);
    EXPECT_EQ(StoredRunning(*m_folder), 0);
    if (!TraceAvailable())
        return;
    // Each save (the start's and the exit's) flushes its temporary file to the disk before
    // it moves it over the settings file, and the move itself writes through: a power loss
    // right after a save cannot leave an empty or zero-filled file.
    std::map<unsigned, bool> flushed; // per thread, since its last move
    size_t moves = 0;
    for (const RelayCall& call : RelayCalls(m_tarnwell.Trace())) {
        if (call.function == "FlushFileBuffers") {
            flushed[call.tid] = !call.args.empty() && call.args[0] != 0 && call.retval.value_or(0);
        } else if (call.function == "MoveFileExW") {
            ++moves;
            EXPECT_TRUE(flushed[call.tid]) << "move " << moves << " of a file not flushed";
            ASSERT_GE(call.args.size(), 3u);
            EXPECT_EQ(call.args[2], uint32_t(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
                << "move " << moves;
            flushed[call.tid] = false;
        }
    }
    EXPECT_GE(moves, 2u);
}

// Until smart mode is switched on, neither the system's low-memory notification nor the main
// window's low-memory message (WM_APP + 1004, which any program may post) releases anything.
TEST_F(SchedulingTest, WithSmartModeOffLowMemoryReleasesNothing) {
    RequireTrace();
    constexpr UINT kLowMemoryMessage = WM_APP + 1004;
    TempDir fakes;
    FakeTarget firefox = FakeTarget::Start(fakes, L"firefox.exe", L"--hidden");
    ASSERT_TRUE(firefox.Ready());
    // The start delay's release half a second after the start (which wakes the periodic
    // worker, the one that would answer the notification), then no timer for 1000 minutes.
    SettingsValues values;
    values.startDelayMinutes = 0;
    StartTarnwell(SettingsBytes(values), kTraceRelay);
    WaitUntilMonitoring();
    const auto trims = [&] {
        return TrimmedPids(m_tarnwell.Trace(), m_tarnwell.Pid());
    };
    ASSERT_TRUE(WaitUntil([&] {
        const auto pids = trims();
        return std::count(pids.begin(), pids.end(), firefox.Pid()) == 1;
    })) << "the start delay's release";
    PumpFor(500);
    const size_t before = trims().size();

    LowMemorySignal memory;
    ASSERT_TRUE(memory.Set());
    ASSERT_TRUE(PostMessageW(m_window, kLowMemoryMessage, 0, 0));
    PumpFor(3000);
    EXPECT_EQ(trims().size(), before) << "a release without smart mode";
    EXPECT_TRUE(m_tarnwell.IsRunning());
    Quit();
    ExpectEndedWithCodeZero();
}

TEST_F(SchedulingTest, HundredStartsAndStopsKeepTheThreadCountBounded) {
    SettingsValues values = Scheduled();
    // No timer may fire while cycling: a pending one would end a stopped program.
    values.startDelayMinutes = 1000;
    values.releaseDelayMinutes = 1000;
    StartTarnwell(SettingsBytes(values));
    WaitUntilMonitoring();

    std::vector<int> monitoring, stopped;
    for (int cycle = 1; cycle <= 100; ++cycle) {
        const bool sample = cycle == 1 || cycle % 25 == 0;
        ASSERT_EQ(SendOrvaCommand(m_window, kCodeStart, 2), 1) << "cycle " << cycle;
        ASSERT_EQ(StoredRunning(*m_folder), 1) << "cycle " << cycle;
        if (sample)
            monitoring.push_back(ThreadCount(m_tarnwell.Pid()));
        if (cycle % 2) {
            ASSERT_EQ(SendOrvaCommand(m_window, kCodeShowTrayIcon, 1), 1) << "cycle " << cycle;
        } else {
            ASSERT_TRUE(PostMessageW(m_window, WM_COMMAND, kCommandStopRecovery, 0));
        }
        ASSERT_TRUE(WaitUntil([&] { return StoredRunning(*m_folder) == 0; }, 10000))
            << "cycle " << cycle;
        if (sample)
            stopped.push_back(ThreadCount(m_tarnwell.Pid()));
    }
    ASSERT_TRUE(m_tarnwell.IsRunning());
    auto print = [](const char* what, const std::vector<int>& counts) {
        std::printf("[ info ] threads of tarnwell.exe %s in cycles 1, 25, 50, 75, 100:", what);
        for (int count : counts)
            std::printf(" %d", count);
        std::printf("\n");
    };
    print("while monitoring", monitoring);
    print("after the stop", stopped);
    // One set of workers at a time, whatever came before.
    for (int count : monitoring)
        EXPECT_LE(count, monitoring.front() + 2);
    for (int count : stopped)
        EXPECT_LE(count, stopped.front() + 2);
    EXPECT_TRUE(SendOrvaCommand(m_window, 4).has_value()) << "the main window no longer answers";
    Quit();
    ExpectEndedWithCodeZero();
}

} // namespace
