// The scheduler of the real tarnwell.exe, driven from outside: when the program ends by
// itself, what a stop leaves pending, the settings file read at every action, and many
// starts and stops in a row.
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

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

class SchedulingTest : public ::testing::Test {
protected:
    // Starts the program in its own folder and waits until its start has stored running = 1.
    void StartTarnwell(const std::optional<std::vector<uint8_t>>& settings, bool traced) {
        m_folder.emplace(settings);
        ASSERT_TRUE(m_folder->Valid());
        LaunchOptions options;
        if (traced)
            options.wineDebug = kTraceEventLog;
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
    StartTarnwell(std::nullopt, false);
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
    StartTarnwell(SettingsBytes(values), false);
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
    StartTarnwell(SettingsBytes(values), false);
    WaitUntilMonitoring();
    ASSERT_EQ(SendOrvaCommand(m_window, kCodeStart, 2), 1);
    ASSERT_EQ(SendOrvaCommand(m_window, kCodeShowTrayIcon, 1), 1);
    ASSERT_EQ(StoredRunning(*m_folder), 0);
    PumpFor(1500);
    ASSERT_TRUE(m_tarnwell.IsRunning());

    firefox.Proc().Terminate();
    ExpectEndedWithCodeZero();
}

TEST_F(SchedulingTest, PeriodOfZeroMinutesRepeatsThePeriodicRelease) {
    RequireTrace();
    SettingsValues values = Scheduled();
    values.periodicMinutes = 0;
    StartTarnwell(SettingsBytes(values), true);
    WaitUntilMonitoring();
    EXPECT_TRUE(WaitUntil([&] { return CountTexts(m_tarnwell, kPeriodicText) >= 20; }, 60000))
        << CountTexts(m_tarnwell, kPeriodicText) << " periodic releases";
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
        StartTarnwell(SettingsBytes(values), true);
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
    SettingsValues values = Scheduled();
    values.periodicMinutes = 0;
    StartTarnwell(SettingsBytes(values), true);
    WaitUntilMonitoring();
    ASSERT_TRUE(WaitUntil([&] { return CountTexts(m_tarnwell, kPeriodicText) >= 3; }, 60000));
    values.running = 0;
    ASSERT_TRUE(ReplaceSettings(*m_folder, SettingsBytes(values)));
    ExpectEndedWithCodeZero();
    EXPECT_EQ(CountTexts(m_tarnwell, kDtorText), 1);
}

TEST_F(SchedulingTest, StoredRunningByteOfOneKeepsItGoingWithTheOtherFields) {
    RequireTrace();
    SettingsValues values = Scheduled();
    values.periodicMinutes = 0;
    StartTarnwell(SettingsBytes(values), true);
    WaitUntilMonitoring();
    ASSERT_TRUE(WaitUntil([&] { return CountTexts(m_tarnwell, kPeriodicText) >= 3; }, 60000));

    // The next action loads 1000 minutes, and its worker re-arms with that.
    values.periodicMinutes = 1000;
    ASSERT_TRUE(ReplaceSettings(*m_folder, SettingsBytes(values)));
    int settled = -1;
    EXPECT_TRUE(WaitUntil(
        [&] {
            const int before = CountTexts(m_tarnwell, kPeriodicText);
            PumpFor(1500);
            settled = CountTexts(m_tarnwell, kPeriodicText);
            return settled == before;
        },
        60000))
        << "the periodic release went on at 0 minutes";
    EXPECT_TRUE(m_tarnwell.IsRunning());
    EXPECT_EQ(CountTexts(m_tarnwell, kDtorText), 0);
    Quit();
    ExpectEndedWithCodeZero();
}

TEST_F(SchedulingTest, ExitMessageEndsWithCodeZeroAndStoresNotRunning) {
    StartTarnwell(SettingsBytes(Scheduled()), false);
    WaitUntilMonitoring();
    const unsigned long long posted = NowMs();
    ASSERT_TRUE(PostMessageW(m_window, OrvaExitMessage(), 0, 0));
    ExpectEndedWithCodeZero();
    std::printf("[ info ] ended %llu ms after the exit message\n", NowMs() - posted);
    EXPECT_EQ(StoredRunning(*m_folder), 0);
}

TEST_F(SchedulingTest, HundredStartsAndStopsKeepTheThreadCountBounded) {
    SettingsValues values = Scheduled();
    // No timer may fire while cycling: a pending one would end a stopped program.
    values.startDelayMinutes = 1000;
    values.releaseDelayMinutes = 1000;
    StartTarnwell(SettingsBytes(values), false);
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
