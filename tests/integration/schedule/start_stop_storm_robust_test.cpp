// 60 starts and stops through the command message while files come and go in the drive
// root (each one a change the directory watcher handles, with a release) and the watch
// list is open: every command is answered (no deadlock), the program lives on, its threads
// and handles stay bounded, and no window-event hook is left behind.
//
// The count is what the leak checks need, not more: threads and handles are read at the
// same moment of every cycle, and the least of five cycles early on is compared with the
// least of the last five, so a worker on its way out does not count as a leak: the least
// counts of two such windows differ by a handle or two. A thread a cycle, or a handle every
// seventh cycle, then shows over the fifty cycles between them. The stops fall at a
// random moment of the watcher's work in each cycle; the tests below stop inside a release
// pass on purpose, which no number of random cycles would reach reliably.
//
// A stop leaves a pending timer to fire, and its reload then ends the program (running = 0
// in the file), so no cycle stops before its start delay (half a second) has passed: the
// relay trace marks it, since the start delay's action wakes the periodic worker, which
// then arms its timer (508) once.
//
// Hooks are counted by what reaches them: Wine's relay trace shows each call of a
// window-event procedure ("Call winevent hook proc ... (hhook=...,event=800c"), so a title
// change raised by a fake Firefox reaches exactly one hook while monitoring, none after a
// stop, however many starts came before, with or without stops between them.
#include "robust_support.h"
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>

using namespace harness;
using namespace robust;

namespace {

// TARNWELL_STORM_CYCLES overrides it for a quick try.
const int kCycles = [] {
    const char* text = std::getenv("TARNWELL_STORM_CYCLES");
    return text && std::atoi(text) > 20 ? std::atoi(text) : 60;
}();
// Cycles [kEarlyFrom, kEarlyFrom + kWindow) and the last kWindow.
constexpr int kEarlyFrom = 5, kWindow = 5;

struct Counts {
    int threads = -1;
    int handles = -1;
};

class StartStopStormRobustTest : public RobustTest {
protected:
    Counts CountsNow() const { return {ThreadCount(tarnwell.Pid()), HandleCount(tarnwell.Pid())}; }

    // The least of each count over cycles [from, from + kWindow) (1-based).
    static Counts LeastOf(const std::vector<Counts>& perCycle, int from) {
        Counts least{INT_MAX, INT_MAX};
        for (int cycle = from; cycle < from + kWindow; ++cycle) {
            least.threads = std::min(least.threads, perCycle[cycle - 1].threads);
            least.handles = std::min(least.handles, perCycle[cycle - 1].handles);
        }
        return least;
    }

    // Raises `events` title changes in the fake Firefox and returns the calls of a
    // window-event procedure they caused: waited for until `expected` came (a loaded machine
    // may take seconds), then for a while more, so that one too many shows as well; `hooks`
    // receives the hook handles they came through.
    size_t HookCallsFor(const FakeTarget& firefox, int events, size_t expected,
                        std::set<std::string>* hooks) {
        TraceFollower trace(tarnwell.Pid());
        for (int i = 0; i < events; ++i) {
            EXPECT_EQ(firefox.Command(FakeCommand::RaiseNameChange), std::optional<LRESULT>(1));
            PumpFor(100);
        }
        size_t calls = 0;
        const auto count = [&] {
            for (const std::string& line : trace.NewLines()) {
                if (line.find("Call winevent hook proc") == std::string::npos ||
                    line.find("event=800c") == std::string::npos)
                    continue;
                ++calls;
                const size_t at = line.find("hhook=");
                if (at != std::string::npos)
                    hooks->insert(line.substr(at + 6, 8));
            }
            return calls >= expected;
        };
        WaitUntil(count, 20000, 50);
        PumpFor(1500);
        count();
        return calls;
    }

    // Firefox releases so far: each one nudges the fake's main window once.
    static size_t Releases(const FakeTarget& firefox) {
        const std::vector<UINT> sent = firefox.Messages("main");
        return std::count(sent.begin(), sent.end(), UINT(WM_ENTERIDLE));
    }
};

} // namespace

TEST_F(StartStopStormRobustTest, CyclesWhileChangesFlowIntoAnOpenWatchList) {
    FakeTarget firefox = FakeTarget::Start(fakes, L"firefox.exe", L"--hidden");
    ASSERT_TRUE(firefox.Ready());
    Settings settings;
    settings.startDelayMinutes = 0; // watching begins half a second after each start
    ASSERT_NO_FATAL_FAILURE(StartTarnwell(settings, kTraceRelay));
    if (!TraceAvailable())
        GTEST_SKIP() << "needs Wine's relay trace of the child (run under scripts/wine-run)";
    TraceFollower trace(tarnwell.Pid());
    const std::vector<std::string> periodicArmed = {"Call user32.SetTimer(", ",000001fc,"};
    ASSERT_TRUE(WaitUntil([&] { return trace.Count(periodicArmed) >= 1; }, 30000, 50));
    // Stopped first, so that every cycle below starts a stopped program.
    ASSERT_EQ(Command(kCodeTray, kShowTrayIcon), std::optional<LRESULT>(1));

    // Drive-root journal files: each change is listed and releases Firefox on the watcher.
    DriveRootChurn churn(L".sqlite-journal");
    std::mt19937 random(4242);
    std::vector<Counts> perCycle;
    int listsSeen = 0;
    const unsigned long long started = NowMs();
    unsigned long long startMs = 0, openMs = 0, delayMs = 0, stopMs = 0, slowestStopMs = 0;
    int stopsPastWorkerTimeout = 0;
    for (int cycle = 1; cycle <= kCycles; ++cycle) {
        const size_t delaysPassed = trace.Count(periodicArmed);
        unsigned long long t = NowMs();
        ASSERT_EQ(Command(kCodeStart, kStartArgument), std::optional<LRESULT>(1)) << cycle;
        startMs += NowMs() - t;
        t = NowMs();
        ASSERT_EQ(Command(kCodeTray, kOpenWatchList), std::optional<LRESULT>(1)) << cycle;
        openMs += NowMs() - t;
        listsSeen += FindWatchList() != nullptr;
        t = NowMs();
        ASSERT_TRUE(WaitUntil([&] { return trace.Count(periodicArmed) > delaysPassed; }, 30000, 20))
            << "the start delay did not pass in cycle " << cycle;
        delayMs += NowMs() - t;
        // The watcher now reads changes; stop at some moment of that, mostly after the
        // start delay's own release pass (see the disabled test below for a stop within it).
        PumpFor(300 + random() % 400);
        perCycle.push_back(CountsNow());
        t = NowMs();
        ASSERT_EQ(Command(kCodeTray, kShowTrayIcon), std::optional<LRESULT>(1)) << cycle;
        stopMs += NowMs() - t;
        slowestStopMs = std::max(slowestStopMs, NowMs() - t);
        stopsPastWorkerTimeout += NowMs() - t >= 9500;
        ASSERT_TRUE(tarnwell.IsRunning()) << "ended in cycle " << cycle;
    }
    std::printf("mean per cycle: start %llu ms, open %llu ms, start delay %llu ms, stop %llu ms "
                "(slowest stop %llu ms; %d stops waited out a worker's 10 s end time-out)\n",
                startMs / kCycles, openMs / kCycles, delayMs / kCycles, stopMs / kCycles,
                slowestStopMs, stopsPastWorkerTimeout);
    churn.Stop();
    std::printf("%d cycles in %.1f s, %lld drive-root changes, watch list seen open %d times\n",
                kCycles, (NowMs() - started) / 1000.0, churn.Changes(), listsSeen);
    const Counts early = LeastOf(perCycle, kEarlyFrom);
    const Counts late = LeastOf(perCycle, kCycles - kWindow + 1);
    std::printf("least threads: %d in cycles %d-%d, %d in the last %d; handles: %d and %d\n",
                early.threads, kEarlyFrom, kEarlyFrom + kWindow - 1, late.threads, kWindow,
                early.handles, late.handles);
    EXPECT_EQ(listsSeen, kCycles);
    ASSERT_GT(early.threads, 0);
    ASSERT_GT(early.handles, 0);
    const auto counts = [&] {
        std::string text = "threads/handles per cycle:";
        for (const Counts& c : perCycle)
            text += " " + std::to_string(c.threads) + "/" + std::to_string(c.handles);
        return text;
    };
    EXPECT_LE(late.threads, early.threads + 1) << counts();
    EXPECT_LE(late.handles, early.handles + 8) << counts();

    // Stopped: no hook is left to receive a title change.
    std::set<std::string> hooks;
    EXPECT_EQ(HookCallsFor(firefox, 3, 0, &hooks), 0u) << "a hook outlived its stop";
    // Monitoring again: exactly one hook receives each change.
    ASSERT_EQ(Command(kCodeStart, kStartArgument), std::optional<LRESULT>(1));
    const size_t calls = HookCallsFor(firefox, 3, 3, &hooks);
    EXPECT_EQ(calls, 3u);
    EXPECT_EQ(hooks.size(), 1u);
    std::printf("after the storm: %zu hook calls for 3 title changes, through %zu hook(s)\n", calls,
                hooks.size());
    EXPECT_TRUE(tarnwell.IsRunning());
}

// Starts one after another with no stop between them (a companion that sends its start
// again, the tray's Start): each replaces the hooks of the one before, so a title change
// reaches one hook procedure, which pauses once and leads to one release after the release
// delay, and the stop leaves no hook behind.
TEST_F(StartStopStormRobustTest, FiftyStartsInARowLeaveOneHookPairThatTheStopRemoves) {
    FakeTarget firefox = FakeTarget::Start(fakes, L"firefox.exe", L"--hidden");
    ASSERT_TRUE(firefox.Ready());
    Settings settings;
    settings.releaseDelayMinutes = 0; // a tab selection is released 15 s later
    ASSERT_NO_FATAL_FAILURE(StartTarnwell(settings, kTraceRelay));
    if (!TraceAvailable())
        GTEST_SKIP() << "needs Wine's relay trace of the child (run under scripts/wine-run)";
    for (int start = 1; start <= 50; ++start)
        ASSERT_EQ(Command(kCodeStart, kStartArgument), std::optional<LRESULT>(1)) << start;
    // Every start arms the release delay (15 s) afresh: the last one's release comes first.
    const unsigned long long lastStart = NowMs();
    const size_t releasesAtLastStart = Releases(firefox);
    ASSERT_TRUE(WaitUntil(
        [&] { return NowMs() >= lastStart + 15000 && Releases(firefox) > releasesAtLastStart; },
        60000));
    PumpFor(3000);
    const size_t releasesBefore = Releases(firefox);

    std::set<std::string> hooks;
    EXPECT_EQ(HookCallsFor(firefox, 1, 1, &hooks), 1u) << "a hook of an earlier start still runs";
    EXPECT_EQ(hooks.size(), 1u);
    ASSERT_TRUE(WaitUntil([&] { return Releases(firefox) > releasesBefore; }, 60000))
        << "the title change led to no release";
    PumpFor(3000);
    EXPECT_EQ(Releases(firefox), releasesBefore + 1);

    ASSERT_EQ(Command(kCodeTray, kShowTrayIcon), std::optional<LRESULT>(1)); // stop
    EXPECT_EQ(HookCallsFor(firefox, 3, 0, &hooks), 0u) << "a hook outlived its stop";
    EXPECT_TRUE(tarnwell.IsRunning());
}

// A stop that arrives while the main thread runs a release pass (a timer action waiting in
// SendMessageTimeoutW, which handles sent messages meanwhile) runs inside that pass, and
// waits for the directory watcher, which may be waiting for the release lock that the
// interrupted pass holds on this same thread: the watcher must give up that wait at once,
// or the stop takes the workers' whole end time-out.
TEST_F(StartStopStormRobustTest, AStopDuringAReleasePassEndsTheWatcherAtOnce) {
    // Hung targets make the start delay's release pass last about two seconds.
    std::vector<FakeTarget> firefoxes;
    for (int i = 0; i < 2; ++i) {
        firefoxes.push_back(FakeTarget::Start(fakes, L"firefox.exe", L"--hidden --hang-ms 5000"));
        ASSERT_TRUE(firefoxes.back().Ready());
    }
    Settings settings;
    settings.startDelayMinutes = 0;
    ASSERT_NO_FATAL_FAILURE(StartTarnwell(settings, kTraceRelay));
    if (!TraceAvailable())
        GTEST_SKIP() << "needs Wine's relay trace of the child (run under scripts/wine-run)";
    TraceFollower trace(tarnwell.Pid());
    const std::vector<std::string> periodicArmed = {"Call user32.SetTimer(", ",000001fc,"};
    // The watcher has a journal change to handle the moment it wakes.
    DriveRootChurn churn(L".sqlite-journal");
    ASSERT_TRUE(WaitUntil([&] { return trace.Count(periodicArmed) >= 1; }, 30000, 20));
    PumpFor(300); // inside the pass, which waits on the hung windows
    const unsigned long long sent = NowMs();
    ASSERT_EQ(Command(kCodeTray, kShowTrayIcon, 60000), std::optional<LRESULT>(1));
    const unsigned long long stopMs = NowMs() - sent;
    churn.Stop();
    std::printf("stop during the pass: %llu ms\n", stopMs);
    // The fault costs the workers' whole end time-out (10 s); a loaded machine adds seconds
    // to a stop that saves the file with write-through.
    EXPECT_LT(stopMs, 8000u) << "the stop waited for a watcher blocked on the pass's lock";
}
