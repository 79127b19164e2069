// The command message with 30,000 random (code, argument) pairs and then every code
// with extreme arguments: the program stays alive and answers 1 to each. Idle tracking
// started over and over keeps one tracker thread. Messages that any program may send to its
// windows besides: garbage in the watch list's private message, and a close of the hidden
// frame that owns the main window.
//
// Code 2 (quit) is left out of the random stream. The commands that start or stop
// monitoring or open windows (1/2, 300/1, 300/2, 12/1) cost from a tenth of a second to
// seconds each (workers end and start, a window is shown or destroyed), so the stream
// keeps them, but at most kHeavyBudget times each; further draws of them get another
// argument. A fake Firefox runs throughout, so clearing run-without-Firefox (11/0) never
// lets the exit watcher end the program, and every delay in the file is far away, so no
// timer action (which reloads the file and may end the program) runs mid-test.
#include "robust_support.h"
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>

using namespace harness;
using namespace robust;

namespace {

// Enough draws that every known code meets each small and each edge argument dozens of
// times, in every state the heavy commands leave behind, and that each heavy command uses
// up its budget (the rarest, 300 with 1, is drawn about 34 times): more draws only repeat
// what these see, at a wineserver round trip each.
constexpr int kRandomCommands = 30000;
constexpr int kHeavyBudget = 25;

struct Pair {
    WPARAM code;
    LPARAM argument;
};

bool IsHeavy(const Pair& p) {
    return (p.code == kCodeStart && p.argument == kStartArgument) ||
           (p.code == kCodeTray && (p.argument == kShowTrayIcon || p.argument == kOpenWatchList)) ||
           (p.code == kCodeIdleTracking && p.argument == 1);
}

// Codes mostly among the known ones and their neighbours, arguments mostly small or at
// the edges (where the decoding decides), the rest anything a 32-bit value can hold.
class PairSource {
public:
    explicit PairSource(uint32_t seed) : m_random(seed) {}
    Pair Next() {
        for (;;) {
            Pair p{Code(), Argument()};
            if (p.code == kCodeQuit)
                continue;
            if (IsHeavy(p) && ++m_heavy[{p.code, p.argument}] > kHeavyBudget)
                p.argument += 1000;
            return p;
        }
    }

private:
    WPARAM Code() {
        const uint32_t pick = m_random() % 100;
        if (pick < 70)
            return m_random() % 19; // 0 to 18
        if (pick < 80) {
            static const WPARAM edges[] = {199, 200, 201, 299, 300, 301, 1000, 0xFFFFFFFF};
            return edges[m_random() % 8];
        }
        return static_cast<WPARAM>(static_cast<uint32_t>(m_random()));
    }
    LPARAM Argument() {
        const uint32_t pick = m_random() % 100;
        if (pick < 50)
            return static_cast<LPARAM>(static_cast<int>(m_random() % 7) - 2); // -2 to 4
        if (pick < 70) {
            static const LPARAM edges[] = {INT_MIN, INT_MIN + 1, -1, 0, 1, 2, INT_MAX - 1,
                                           INT_MAX, 1000, 100000};
            return edges[m_random() % 10];
        }
        return static_cast<LPARAM>(static_cast<int32_t>(m_random()));
    }

    std::mt19937 m_random;
    std::map<std::pair<WPARAM, LPARAM>, int> m_heavy;
};

class CommandProtocolRobustTest : public RobustTest {
protected:
    void SetUp() override {
        firefox = FakeTarget::Start(fakes, L"firefox.exe", L"--hidden");
        ASSERT_TRUE(firefox.Ready());
    }
    FakeTarget firefox;
};

} // namespace

TEST_F(CommandProtocolRobustTest, EveryOneOf30000RandomCommandsIsAnswered) {
    ASSERT_NO_FATAL_FAILURE(StartTarnwell());
    PairSource source(0x7A3B9C1Du);
    int heavy = 0;
    const unsigned long long started = NowMs();
    for (int i = 0; i < kRandomCommands; ++i) {
        const Pair p = source.Next();
        heavy += IsHeavy(p);
        const auto answer = Command(p.code, p.argument);
        ASSERT_EQ(answer, std::optional<LRESULT>(1))
            << "command " << i << ": code " << p.code << ", argument " << p.argument
            << (tarnwell.IsRunning() ? " (still running)" : " (the program has ended)");
    }
    std::printf("%d commands (%d that start, stop or open) in %.1f s\n", kRandomCommands, heavy,
                (NowMs() - started) / 1000.0);
    EXPECT_TRUE(tarnwell.IsRunning());
    EXPECT_EQ(Command(kCodeAskRunning, 0), std::optional<LRESULT>(1));
}

TEST_F(CommandProtocolRobustTest, ExtremeArgumentsForEveryCodeAreAnsweredAndStoredAsGiven) {
    ASSERT_NO_FATAL_FAILURE(StartTarnwell());
    std::vector<WPARAM> codes;
    for (WPARAM code = 1; code <= 17; ++code)
        if (code != kCodeQuit)
            codes.push_back(code);
    codes.push_back(kCodeEventLogging);
    codes.push_back(kCodeTray);
    for (WPARAM code : codes)
        for (LPARAM argument : {LPARAM(-1), LPARAM(INT_MIN), LPARAM(INT_MAX)})
            ASSERT_EQ(Command(code, argument), std::optional<LRESULT>(1))
                << "code " << code << ", argument " << argument;
    EXPECT_TRUE(tarnwell.IsRunning());

    // Code 17 above reloaded the file; set the fields again and let a stop save them.
    for (WPARAM code = 6; code <= 11; ++code)
        ASSERT_EQ(Command(code, INT_MIN), std::optional<LRESULT>(1));
    for (WPARAM code = kCodeStartDelay; code <= kCodeReleaseDelay; ++code)
        ASSERT_EQ(Command(code, INT_MIN), std::optional<LRESULT>(1));
    ASSERT_EQ(Command(kCodeTray, kShowTrayIcon), std::optional<LRESULT>(1)); // stops and saves
    const auto saved = folder->ReadSettings();
    ASSERT_TRUE(saved && saved->size() == kSettingsFileSize);
    for (size_t offset : {1, 2, 3, 4, 5, 6})
        EXPECT_EQ((*saved)[offset], 1) << "byte " << offset;
    for (size_t offset : {8, 16, 20, 24}) {
        int32_t value = 0;
        std::memcpy(&value, saved->data() + offset, 4);
        EXPECT_EQ(value, INT_MIN) << "field at " << offset;
    }
    EXPECT_EQ((*saved)[41], 0);

    // A start from that file: the start delay of INT_MIN counts as none (half a second),
    // and the periodic interval of INT_MIN minutes, which wraps to 0 seconds, counts as one
    // minute. The program must go on answering through its start delay's release.
    std::vector<uint8_t> running = *saved;
    running[41] = 1;
    ASSERT_TRUE(folder->WriteSettings(running));
    ASSERT_EQ(Command(kCodeStart, kStartArgument), std::optional<LRESULT>(1));
    for (int i = 0; i < 20; ++i) {
        PumpFor(250);
        ASSERT_EQ(Command(kCodeAskRunning, 0), std::optional<LRESULT>(1)) << "round " << i;
    }
    EXPECT_TRUE(tarnwell.IsRunning());

    // Quit with an extreme argument: the one command that does not answer.
    ::PostMessageW(window, OrvaCommandMessage(), kCodeQuit, INT_MIN);
    ASSERT_TRUE(tarnwell.WaitForExit());
    EXPECT_EQ(tarnwell.ExitCode(), std::optional<DWORD>(0));
}

TEST_F(CommandProtocolRobustTest, ForeignWatchEntryMessagesWithGarbageAreHarmless) {
    Settings settings;
    settings.startDelayMinutes = 0; // the watcher reads changes half a second after the start
    ASSERT_NO_FATAL_FAILURE(StartTarnwell(settings));
    ASSERT_EQ(Command(kCodeTray, kOpenWatchList), std::optional<LRESULT>(1));
    HWND watchList = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (watchList = FindWatchList()) != nullptr; }));

    // The number of the program's own private message for the watcher's lines: any program
    // can send it, with anything in its parameters.
    constexpr UINT kWatchEntryMessage = WM_APP + 1002;
    for (LPARAM garbage : {LPARAM(1), LPARAM(0), LPARAM(-1), LPARAM(0x12345678), LPARAM(INT_MAX),
                           LPARAM(INT_MIN), LPARAM(0x10000)}) {
        DWORD_PTR answer = 0;
        ::SendMessageTimeoutW(window, kWatchEntryMessage, garbage, garbage, SMTO_NORMAL, 5000,
                              &answer);
        ::PostMessageW(window, kWatchEntryMessage, 7, garbage);
        ASSERT_EQ(Command(kCodeAskRunning, 0), std::optional<LRESULT>(1))
            << "after lParam " << garbage
            << (tarnwell.IsRunning() ? " (still running)" : " (the program has ended)");
    }

    // The watcher's own lines still reach the list.
    const std::wstring name = L"C:\\twforeign-" + std::to_wstring(::GetCurrentProcessId()) + L".tmp";
    bool listed = false;
    ASSERT_TRUE(WaitUntil(
        [&] {
            HANDLE file = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file != INVALID_HANDLE_VALUE)
                ::CloseHandle(file);
            ::DeleteFileW(name.c_str());
            PumpFor(100);
            for (const std::wstring& line : WatchListLines(watchList, 20))
                listed = listed || line == name;
            return listed;
        },
        30000, 10));
    EXPECT_TRUE(tarnwell.IsRunning());
}

TEST_F(CommandProtocolRobustTest, ClosingTheHiddenFrameEndsTheProgramInTheOrderlyWay) {
    ASSERT_NO_FATAL_FAILURE(StartTarnwell({}, kTraceEventLog));
    // The main window's owner: a frame that is never shown but that any program can close.
    HWND frame = ::GetWindow(window, GW_OWNER);
    ASSERT_NE(frame, nullptr);
    ASSERT_NE(frame, window);
    ASSERT_TRUE(::PostMessageW(frame, WM_CLOSE, 0, 0));
    ASSERT_TRUE(tarnwell.WaitForExit())
        << (FindInstanceWindow() ? "still running with its window"
                                 : "still running without its window");
    EXPECT_EQ(tarnwell.ExitCode(), std::optional<DWORD>(0));
    EXPECT_EQ(StoredRunning(), 0) << "the orderly exit saves running = 0";
    const std::vector<std::wstring> texts = EventLogStrings(tarnwell.Trace());
    EXPECT_EQ(std::count(texts.begin(), texts.end(), L"Requirement: [ Stop ORVA ]"), 1);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), L"Requirement: [ ORVA Dtor ]"), 0);
}

// Idle tracking switched on again and again (code 12 with 1), then off and on in turn: the
// tracker is one thread at most, and no start leaves a thread handle behind. Counted once
// settled; the exit watcher's polls open a process handle now and then, hence the slack.
TEST_F(CommandProtocolRobustTest, RepeatedIdleTrackingStartsKeepOneTrackerThread) {
    ASSERT_NO_FATAL_FAILURE(StartTarnwell());
    const auto settledCounts = [&] {
        PumpFor(1000);
        return std::make_pair(ThreadCount(tarnwell.Pid()), HandleCount(tarnwell.Pid()));
    };
    ASSERT_EQ(Command(kCodeIdleTracking, 1), std::optional<LRESULT>(1));
    const auto one = settledCounts();
    ASSERT_GT(one.first, 0);
    ASSERT_GT(one.second, 0);

    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(Command(kCodeIdleTracking, 1), std::optional<LRESULT>(1)) << i;
    const auto repeated = settledCounts();
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(Command(kCodeIdleTracking, 0), std::optional<LRESULT>(1)) << i;
        ASSERT_EQ(Command(kCodeIdleTracking, 1), std::optional<LRESULT>(1)) << i;
    }
    const auto mixed = settledCounts();
    std::printf("threads/handles: %d/%d after one start, %d/%d after 100 more, %d/%d after 50 "
                "stops and starts\n",
                one.first, one.second, repeated.first, repeated.second, mixed.first,
                mixed.second);
    EXPECT_LE(repeated.first, one.first + 1);
    EXPECT_LE(repeated.second, one.second + 3);
    EXPECT_LE(mixed.first, one.first + 1);
    EXPECT_LE(mixed.second, one.second + 3);
    EXPECT_TRUE(tarnwell.IsRunning());
}
