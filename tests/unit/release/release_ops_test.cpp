// The release operations with EmptyWorkingSet replaced by a recorder, against the fake
// targets started under the targets' names.
#include "release_test_support.h"
#include "framework/handle.h"
#include "framework/thread.h"
#include "release/release_ledger.h"
#include "release/release_ops.h"
#include "release/window_search.h"
#include "settings/settings_store.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>

using namespace release_test;
using harness::FakeTarget;

namespace {

const std::vector<UINT> kNudge = {WM_CANCELMODE, WM_ENDSESSION, WM_ENTERIDLE};

std::vector<UINT> Repeat(const std::vector<UINT>& part, int times) {
    std::vector<UINT> all;
    for (int i = 0; i < times; ++i)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Messages from outside to a role, with their word parameters.
std::vector<harness::FakeLogEntry> SentTo(const FakeTarget& fake, const std::string& role) {
    std::vector<harness::FakeLogEntry> entries;
    for (const auto& e : fake.Log()) {
        if (e.what == "msg" && e.role == role && e.sent)
            entries.push_back(e);
    }
    return entries;
}

// Messages the engine sends itself, leaving out what SetWindowPos and the system add.
std::vector<UINT> EngineMessages(const FakeTarget& fake, const std::string& role) {
    std::vector<UINT> messages;
    for (UINT msg : fake.Messages(role)) {
        if (msg == WM_CANCELMODE || msg == WM_ENDSESSION || msg == WM_ENTERIDLE ||
            msg == WM_KILLFOCUS || msg == WM_DESTROY || msg == WM_CLOSE)
            messages.push_back(msg);
    }
    return messages;
}

// Runs op on a thread of its own; false when it has not ended within the wait.
bool RunsToTheEnd(void (*op)(), DWORD waitMs = 20000) {
    UniqueHandle done(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::thread thread([&done, op] {
        op();
        ::SetEvent(done.Get());
    });
    const bool ended = harness::WaitUntil(
        [&] { return ::WaitForSingleObject(done.Get(), 0) == WAIT_OBJECT_0; }, waitMs);
    if (ended)
        thread.join();
    else
        thread.detach();
    return ended;
}

class ReleaseOps : public ::testing::Test {
protected:
    SettingsScope m_settings;
    TrimRecorder m_trims;
    harness::TempDir m_dir;
};

} // namespace

TEST_F(ReleaseOps, FirefoxReleaseTrimsEveryFirefoxWhateverTheCaseAndNudgesItsWindows) {
    FakeTarget firefox = FakeTarget::Start(m_dir, L"firefox.exe");
    // Upper case, and titled so that its window is not a Firefox main window.
    FakeTarget upper = StartFakeAs(m_dir, L"FIREFOX.EXE", L"--title Plain --hidden");
    FakeTarget tweetDeck = FakeTarget::Start(m_dir, L"TweetDeck.exe", L"--hidden");
    ASSERT_TRUE(firefox.Ready() && upper.Ready() && tweetDeck.Ready());

    ReleaseFirefoxMemory();

    EXPECT_EQ(m_trims.CountFor(firefox.Pid()), 1);
    EXPECT_EQ(m_trims.CountFor(upper.Pid()), 1);
    EXPECT_EQ(m_trims.CountFor(tweetDeck.Pid()), 0);
    // Each process, then the program itself.
    const std::vector<DWORD> order = m_trims.Order();
    ASSERT_EQ(order.size(), 4u);
    EXPECT_NE(order[0], 0u);
    EXPECT_EQ(order[1], 0u);
    EXPECT_NE(order[2], 0u);
    EXPECT_EQ(order[3], 0u);

    // Both matches search and nudge, and both searches find the one Firefox window.
    EXPECT_EQ(EngineMessages(firefox, "placeholder"), Repeat({WM_KILLFOCUS, WM_DESTROY}, 2));
    EXPECT_EQ(EngineMessages(firefox, "frame"), Repeat(kNudge, 2));
    EXPECT_EQ(EngineMessages(firefox, "main"), Repeat(kNudge, 2));
    EXPECT_TRUE(EngineMessages(firefox, "content").empty());
    EXPECT_TRUE(EngineMessages(upper, "main").empty());
    for (const auto& role : {"frame", "main", "placeholder"}) {
        for (const auto& e : SentTo(firefox, role))
            EXPECT_EQ(e.wParam | e.lParam, 0u) << role << " " << e.msgName;
    }
    // Placeholders first (inside the search), then the frame, then the main window.
    const auto placeholder = SentTo(firefox, "placeholder");
    const auto frame = SentTo(firefox, "frame");
    const auto main = SentTo(firefox, "main");
    ASSERT_FALSE(placeholder.empty() || frame.empty() || main.empty());
    EXPECT_LE(placeholder[1].ms, frame[0].ms);
    EXPECT_LE(frame[2].ms, main[0].ms);
    EXPECT_TRUE(firefox.Proc().IsRunning());
}

TEST_F(ReleaseOps, FirefoxReleasesDoNothingWithoutFirefoxUnlessToldToRunWithoutIt) {
    FakeTarget tweetDeck = FakeTarget::Start(m_dir, L"TweetDeck.exe", L"--hidden");
    ASSERT_TRUE(tweetDeck.Ready());
    ASSERT_FALSE(IsFirefoxRunning());
    SetGlobalProcessesEnabled(true);

    ReleaseFirefoxMemory();
    ReleaseFirefoxMemoryOnFileChange();
    EXPECT_TRUE(m_trims.Order().empty()) << "not even the global pass";

    SetRunWithoutFirefox(true);
    ReleaseFirefoxMemory();
    EXPECT_EQ(m_trims.CountFor(tweetDeck.Pid()), 1);
    EXPECT_GE(m_trims.CountFor(::GetCurrentProcessId()), 1);
    EXPECT_EQ(m_trims.SelfCount(), m_trims.HandleCount());
}

TEST_F(ReleaseOps, GlobalPassTrimsEveryProcessItOpensAndNeverReports) {
    FakeTarget songbird = FakeTarget::Start(m_dir, L"songbird.exe", L"--hidden");
    FakeTarget helper = FakeTarget::Start(m_dir, L"iTunesHelper.exe");
    ASSERT_TRUE(songbird.Ready() && helper.Ready());
    BoxWatcher boxes;
    m_trims.FailAll(true);

    ReleaseGlobalProcessesMemory();

    EXPECT_EQ(m_trims.CountFor(songbird.Pid()), 1);
    EXPECT_EQ(m_trims.CountFor(helper.Pid()), 1);
    EXPECT_EQ(m_trims.CountFor(::GetCurrentProcessId()), 1);
    // Each opened process, then the program itself.
    const std::vector<DWORD> order = m_trims.Order();
    ASSERT_EQ(order.size() % 2, 0u);
    for (size_t i = 0; i < order.size(); i += 2) {
        EXPECT_NE(order[i], 0u);
        EXPECT_EQ(order[i + 1], 0u);
    }
    EXPECT_TRUE(boxes.Texts().empty());
}

TEST_F(ReleaseOps, FileChangeReleaseKeepsTheLastFrameWhenTheSearchFindsNone) {
    FakeTarget firefox = FakeTarget::Start(m_dir, L"firefox.exe", L"--frame-not-first");
    ASSERT_TRUE(firefox.Ready());
    TestWindow earlierFrame(L"TestHost", L"earlier frame");
    g_hFirefoxFrameWnd = earlierFrame.Get();

    ReleaseFirefoxMemoryOnFileChange();
    EXPECT_EQ(earlierFrame.Received(), kNudge);
    EXPECT_EQ(EngineMessages(firefox, "main"), kNudge);
    EXPECT_TRUE(EngineMessages(firefox, "frame").empty());
    // The process, then (after the nudges) the program itself.
    EXPECT_EQ(m_trims.Order(), (std::vector<DWORD>{firefox.Pid(), 0}));

    // The timed release forgets the frame first, so nothing of the earlier one is nudged.
    m_trims.Clear();
    ReleaseFirefoxMemory();
    EXPECT_EQ(earlierFrame.Received(), kNudge);
    EXPECT_EQ(g_hFirefoxFrameWnd.load(), nullptr);
    EXPECT_EQ(EngineMessages(firefox, "main"), Repeat(kNudge, 2));
}

TEST_F(ReleaseOps, TweetDeckGetsThirteenTrimsAroundItsMessages) {
    FakeTarget tweetDeck = FakeTarget::Start(m_dir, L"TweetDeck.exe");
    ASSERT_TRUE(tweetDeck.Ready());

    ReleaseTweetDeckMemory();

    std::vector<DWORD> expected(13, tweetDeck.Pid());
    expected.push_back(0);
    EXPECT_EQ(m_trims.Order(), expected);
    EXPECT_EQ(EngineMessages(tweetDeck, "main"),
              (std::vector<UINT>{WM_CANCELMODE, WM_ENDSESSION, WM_KILLFOCUS}));
}

TEST_F(ReleaseOps, SongbirdAndPluginContainerAreTrimmedWithTheProgram) {
    FakeTarget songbird = FakeTarget::Start(m_dir, L"songbird.exe");
    FakeTarget plugin = FakeTarget::Start(m_dir, L"plugin-container.exe");
    ASSERT_TRUE(songbird.Ready() && plugin.Ready());

    ReleaseSongbirdMemory();
    EXPECT_EQ(m_trims.Order(), (std::vector<DWORD>{songbird.Pid(), 0}));
    EXPECT_EQ(EngineMessages(songbird, "main"), std::vector<UINT>{WM_KILLFOCUS});
    EXPECT_TRUE(EngineMessages(songbird, "frame").empty());

    m_trims.Clear();
    ReleasePluginContainerMemory();
    EXPECT_EQ(m_trims.Order(), (std::vector<DWORD>{plugin.Pid(), 0}));
}

TEST_F(ReleaseOps, ITunesReleaseAlsoTrimsTheHelperEvenWithoutITunes) {
    FakeTarget helper = FakeTarget::Start(m_dir, L"iTunesHelper.exe");
    ASSERT_TRUE(helper.Ready());
    ReleaseiTunesMemory();
    EXPECT_EQ(m_trims.Order(), (std::vector<DWORD>{helper.Pid(), 0}));

    FakeTarget iTunes = FakeTarget::Start(m_dir, L"iTunes.exe");
    ASSERT_TRUE(iTunes.Ready());
    m_trims.Clear();
    ReleaseiTunesMemory();
    EXPECT_EQ(m_trims.Order(), (std::vector<DWORD>{iTunes.Pid(), 0, helper.Pid(), 0}));
    EXPECT_EQ(EngineMessages(iTunes, "main"), std::vector<UINT>{WM_KILLFOCUS});
    EXPECT_TRUE(EngineMessages(iTunes, "slider").empty());
}

TEST_F(ReleaseOps, OnlyReportedTrimsShowTheFailureBox) {
    FakeTarget plugin = FakeTarget::Start(m_dir, L"plugin-container.exe");
    FakeTarget songbird = FakeTarget::Start(m_dir, L"songbird.exe", L"--hidden");
    FakeTarget tweetDeck = FakeTarget::Start(m_dir, L"TweetDeck.exe", L"--hidden");
    FakeTarget iTunes = FakeTarget::Start(m_dir, L"iTunes.exe", L"--hidden");
    FakeTarget helper = FakeTarget::Start(m_dir, L"iTunesHelper.exe");
    FakeTarget firefox = FakeTarget::Start(m_dir, L"firefox.exe", L"--hidden");
    ASSERT_TRUE(plugin.Ready() && songbird.Ready() && tweetDeck.Ready() && iTunes.Ready() &&
                helper.Ready() && firefox.Ready());
    m_trims.FailAll(true);

    const struct {
        void (*op)();
        size_t boxes;
        const char* name;
    } cases[] = {
        {&ReleasePluginContainerMemory, 2, "plug-in container: process and self"},
        {&ReleaseSongbirdMemory, 1, "Songbird: self only"},
        {&ReleaseTweetDeckMemory, 1, "TweetDeck: self only"},
        {&ReleaseiTunesMemory, 2, "iTunes: self after iTunes and after the helper"},
        {&ReleaseFirefoxMemory, 2, "Firefox: process and self"},
        {&ReleaseFirefoxMemoryOnFileChange, 2, "Firefox on a file change: process and self"},
    };
    for (const auto& c : cases) {
        BoxWatcher boxes;
        ASSERT_TRUE(RunsToTheEnd(c.op)) << c.name;
        const auto texts = boxes.Texts();
        EXPECT_EQ(texts.size(), c.boxes) << c.name;
        for (const auto& text : texts)
            EXPECT_EQ(text, L"Memory Release Failed") << c.name;
    }
}

TEST_F(ReleaseOps, SelectedTargetsAreReleasedOnlyOnceConfirmedWhileRunning) {
    FakeTarget firefox = FakeTarget::Start(m_dir, L"firefox.exe", L"--hidden");
    FakeTarget tweetDeck = FakeTarget::Start(m_dir, L"TweetDeck.exe", L"--hidden");
    FakeTarget iTunes = FakeTarget::Start(m_dir, L"iTunes.exe", L"--hidden");
    FakeTarget songbird = FakeTarget::Start(m_dir, L"songbird.exe", L"--hidden");
    ASSERT_TRUE(firefox.Ready() && tweetDeck.Ready() && iTunes.Ready() && songbird.Ready());
    SetFirefoxEnabled(false);
    SetTweetDeckEnabled(true);
    SetiTunesEnabled(true);
    SetSongbirdEnabled(false);

    SetRunning(1);
    ReleaseSelectedTargets();
    EXPECT_TRUE(m_trims.Order().empty()) << "the gate is closed until a confirmation";

    SetRunning(0);
    ReleaseConfirmedTargets();
    EXPECT_TRUE(m_trims.Order().empty()) << "not while stopped";

    SetRunning(1);
    ReleaseConfirmedTargets();
    std::vector<DWORD> expected(13, tweetDeck.Pid());
    expected.push_back(0);
    expected.push_back(iTunes.Pid());
    expected.push_back(0);
    EXPECT_EQ(m_trims.Order(), expected);

    m_trims.Clear();
    SetFirefoxEnabled(true);
    SetTweetDeckEnabled(false);
    SetiTunesEnabled(false);
    SetSongbirdEnabled(true);
    ReleaseSelectedTargets();
    EXPECT_EQ(m_trims.Order(), (std::vector<DWORD>{firefox.Pid(), 0, songbird.Pid(), 0}));
}

// One release at a time, but a failure box must not keep other threads from releasing.
TEST_F(ReleaseOps, AFailureBoxLetsOtherThreadsRelease) {
    FakeTarget plugin = FakeTarget::Start(m_dir, L"plugin-container.exe");
    FakeTarget tweetDeck = FakeTarget::Start(m_dir, L"TweetDeck.exe", L"--hidden");
    ASSERT_TRUE(plugin.Ready() && tweetDeck.Ready());
    BoxWatcher boxes;
    boxes.Hold(true);
    m_trims.FailFor(plugin.Pid());

    std::thread reporting([] { ReleasePluginContainerMemory(); });
    ASSERT_TRUE(harness::WaitUntil([&] { return boxes.OpenCount() == 1; }));
    EXPECT_TRUE(RunsToTheEnd(&ReleaseTweetDeckMemory)) << "blocked behind the open box";
    EXPECT_EQ(m_trims.CountFor(tweetDeck.Pid()), 13);

    boxes.Hold(false);
    reporting.join();
    EXPECT_EQ(boxes.Texts(), std::vector<std::wstring>{L"Memory Release Failed"});
    EXPECT_EQ(m_trims.CountFor(plugin.Pid()), 1);
}

namespace {
std::atomic<bool> g_releaseOnTimer{false};
std::atomic<int> g_timerReleases{0};
void CALLBACK ReleaseOnTimer(HWND, UINT, UINT_PTR, DWORD) {
    if (!g_releaseOnTimer)
        return;
    ++g_timerReleases;
    ReleasePluginContainerMemory();
}
} // namespace

// A target whose trim keeps failing, released each period by a timer of the thread that
// shows the box: the box's own message loop runs that timer, so each period comes back
// while the box waits. One box at a time; the failures meanwhile go to the event log.
TEST_F(ReleaseOps, AFailureWhileTheBoxIsShownIsLoggedInsteadOfShownAgain) {
    FakeTarget plugin = FakeTarget::Start(m_dir, L"plugin-container.exe");
    ASSERT_TRUE(plugin.Ready());
    m_trims.FailAll(true);
    EventLogRecorder log;
    BoxWatcher boxes;
    boxes.Hold(true);
    g_timerReleases = 0;
    g_releaseOnTimer = true;
    std::thread periods([] {
        const UINT_PTR timer = ::SetTimer(nullptr, 0, 20, &ReleaseOnTimer);
        ReleasePluginContainerMemory();
        ::KillTimer(nullptr, timer);
    });
    const bool ran = harness::WaitUntil([] { return g_timerReleases >= 50; });
    g_releaseOnTimer = false;
    boxes.Hold(false);
    periods.join();
    const size_t logged = log.CountOf(L"Action: [ Memory Release Failed ]");
    std::printf("%d periods while the box was shown: %d box(es) open at most, %zu failures "
                "logged\n",
                g_timerReleases.load(), boxes.MostOpen(), logged);
    EXPECT_TRUE(ran);
    EXPECT_EQ(boxes.MostOpen(), 1);
    // Every period ran inside the first box's loop and failed twice (the target and the
    // program itself); the box of the pass that the first box interrupted came after it.
    EXPECT_EQ(logged, 2u * static_cast<size_t>(g_timerReleases.load()));
    EXPECT_EQ(boxes.Texts().size(), 2u);
}

// A release that waits for another must still answer the messages the other sends to this
// thread's windows: a window search reads their titles with WM_GETTEXT.
TEST_F(ReleaseOps, AReleaseWaitingForAnotherAnswersItsSentMessages) {
    FakeTarget firefox = FakeTarget::Start(m_dir, L"firefox.exe", L"--hang-ms 30000");
    FakeTarget second = StartFakeAs(m_dir, L"Firefox.exe", L"--hidden --title Plain");
    ASSERT_TRUE(firefox.Ready() && second.Ready());

    UniqueHandle go(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    UniqueHandle done(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::thread windowThread([&] {
        TestWindow window(L"TestHost", L"a window of this process");
        // Serve the searches until told to release, then release while the other holds on.
        const HANDLE goEvent = go.Get();
        while (::MsgWaitForMultipleObjects(1, &goEvent, FALSE, INFINITE, QS_ALLINPUT) !=
               WAIT_OBJECT_0) {
            MSG msg;
            while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
                ::DispatchMessageW(&msg);
        }
        ReleasePluginContainerMemory();
        ::SetEvent(done.Get());
    });
    std::thread firefoxRelease([] { ReleaseFirefoxMemory(); });

    // The first match's nudges are under way (each given up after its time-out) when the
    // window thread starts waiting; the second match's search then needs its window.
    ASSERT_TRUE(firefox.WaitForLine(" hang "));
    ::SetEvent(go.Get());
    const bool ended = ::WaitForSingleObject(done.Get(), 20000) == WAIT_OBJECT_0;
    EXPECT_TRUE(ended) << "deadlock between the two releases";
    if (!ended) {
        windowThread.detach();
        firefoxRelease.detach();
        return;
    }
    windowThread.join();
    firefoxRelease.join();
    EXPECT_EQ(m_trims.CountFor(firefox.Pid()), 1);
    EXPECT_EQ(m_trims.CountFor(second.Pid()), 1);
}

TEST_F(ReleaseOps, AHungTargetDoesNotHoldUpItsRelease) {
    // The fake's thread sleeps inside its window procedure, so it answers nothing at all:
    // neither our messages nor what SetWindowPos would wait for.
    for (const auto& [name, op] : {std::pair{L"TweetDeck.exe", &ReleaseTweetDeckMemory},
                                   std::pair{L"iTunes.exe", &ReleaseiTunesMemory},
                                   std::pair{L"songbird.exe", &ReleaseSongbirdMemory}}) {
        FakeTarget fake = FakeTarget::Start(m_dir, name);
        ASSERT_TRUE(fake.Ready());
        ASSERT_EQ(fake.Command(harness::FakeCommand::HangNext, 60000), 1);
        ::SendNotifyMessageW(fake.Window("main"), WM_NULL, 0, 0);
        ASSERT_TRUE(fake.WaitForLine(" hang "));
        EXPECT_TRUE(RunsToTheEnd(op, 15000)) << harness::ToUtf8(name);
        fake.Proc().Terminate();
    }
}

namespace {
// A stand-in for EmptyWorkingSet that holds the releasing thread inside the trim until
// let go, so that the release lock stays taken meanwhile.
struct HeldTrim {
    static inline HANDLE inside = nullptr;
    static inline HANDLE letGo = nullptr;
    static BOOL WINAPI Trim(HANDLE) {
        ::SetEvent(inside);
        ::WaitForSingleObject(letGo, 30000);
        return TRUE;
    }
};

UINT ReleaseOnWorker(CWinThread&) {
    ReleaseTweetDeckMemory();
    return 0;
}
} // namespace

// A stop may be asked by the very thread that holds the lock (the main thread answers a
// stop sent to it while its own pass waits on a target); a worker waiting for the lock
// must then end at once instead of waiting out the holder.
TEST_F(ReleaseOps, AWorkerAskedToStopGivesUpWaitingForTheLock) {
    FakeTarget plugin = FakeTarget::Start(m_dir, L"plugin-container.exe");
    FakeTarget tweetDeck = FakeTarget::Start(m_dir, L"TweetDeck.exe", L"--hidden");
    ASSERT_TRUE(plugin.Ready() && tweetDeck.Ready());
    UniqueHandle inside(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    UniqueHandle letGo(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    HeldTrim::inside = inside.Get();
    HeldTrim::letGo = letGo.Get();
    const ReleaseApi recording = g_releaseApi;
    g_releaseApi.EmptyWorkingSet = &HeldTrim::Trim;
    std::thread holder([] { ReleasePluginContainerMemory(); });
    ASSERT_EQ(::WaitForSingleObject(inside.Get(), 20000), WAIT_OBJECT_0);
    g_releaseApi = recording;

    // One worker is asked to stop while it waits, the other is left to wait its turn.
    auto stopped = CWinThread::Begin(&ReleaseOnWorker, nullptr);
    auto waiting = CWinThread::Begin(&ReleaseOnWorker, nullptr);
    ASSERT_TRUE(stopped && waiting);
    EXPECT_FALSE(stopped->WaitForExit(300)) << "the lock is held: the worker must wait";
    stopped->RequestStop();
    EXPECT_TRUE(stopped->WaitForExit(5000)) << "a worker asked to stop waited for the lock";
    EXPECT_EQ(m_trims.CountFor(tweetDeck.Pid()), 0) << "the stopped worker still released";

    ::SetEvent(letGo.Get());
    holder.join();
    EXPECT_TRUE(waiting->WaitForExit(20000));
    EXPECT_EQ(m_trims.CountFor(tweetDeck.Pid()), 13) << "the waiting worker's release is lost";
}

namespace {
// A never-trim list for the test's length (through the store's setter, as a load sets it).
class NeverTrimList {
public:
    explicit NeverTrimList(const wchar_t* names) {
        SetSmartList(wire::smart::kNeverTrim, names);
    }
    ~NeverTrimList() { StoreSmartSettings(SmartSettings{}); }
};

// What the latest release entered for the process: its reason, or -1 when it has no line.
int LatestReasonFor(DWORD pid) {
    wire::LedgerRelease release{};
    if (!LatestLedgerRelease(release))
        return -1;
    for (uint32_t i = 0; i < release.processCount; ++i)
        if (release.processes[i].processId == pid)
            return release.processes[i].decision == wire::kDecisionSkipped
                       ? release.processes[i].reason
                       : 0;
    return -1;
}

std::vector<UINT> EveryEngineMessage(const FakeTarget& fake) {
    std::vector<UINT> all;
    for (const char* role : {"main", "frame", "content", "placeholder", "slider"}) {
        const std::vector<UINT> some = EngineMessages(fake, role);
        all.insert(all.end(), some.begin(), some.end());
    }
    return all;
}
} // namespace

// Smart mode off: a program on the never-trim list, named in any case, is neither trimmed
// nor sent anything by its target's release, nor by the global pass, and the ledger says why;
// the list empty again, the releases trim as before.
TEST_F(ReleaseOps, NoReleaseTrimsOrSendsToAProgramOnTheNeverTrimList) {
    const struct {
        const wchar_t* exe;
        void (*op)();
    } targets[] = {
        {L"firefox.exe", &ReleaseFirefoxMemory},
        {L"firefox.exe", &ReleaseFirefoxMemoryOnFileChange},
        {L"TweetDeck.exe", &ReleaseTweetDeckMemory},
        {L"songbird.exe", &ReleaseSongbirdMemory},
        {L"iTunes.exe", &ReleaseiTunesMemory},
        {L"iTunesHelper.exe", &ReleaseiTunesHelperMemory},
        {L"plugin-container.exe", &ReleasePluginContainerMemory},
    };
    std::map<std::wstring, FakeTarget> fakes;
    for (const auto& target : targets)
        if (!fakes.count(target.exe))
            fakes.emplace(target.exe, FakeTarget::Start(m_dir, target.exe));
    FakeTarget other = StartFakeAs(m_dir, L"other.exe", L"--hidden");
    for (const auto& [exe, fake] : fakes)
        ASSERT_TRUE(fake.Ready()) << harness::ToUtf8(exe);
    ASSERT_TRUE(other.Ready());
    {
        const NeverTrimList list(L"FIREFOX.EXE; tweetdeck.exe, SongBird.exe, ITUNES.exe, "
                                 L"itunesHELPER.exe, Plugin-Container.EXE");
        for (const auto& target : targets) {
            m_trims.Clear();
            {
                const ReleaseCauseScope cause(wire::kCausePeriodic);
                target.op();
            }
            EXPECT_TRUE(m_trims.Order().empty()) << harness::ToUtf8(target.exe) << ": not even itself";
            EXPECT_EQ(LatestReasonFor(fakes.at(target.exe).Pid()), wire::kReasonNeverTrim)
                << harness::ToUtf8(target.exe);
        }
        SetGlobalProcessesEnabled(true);
        m_trims.Clear();
        {
            const ReleaseCauseScope cause(wire::kCausePeriodic);
            ReleaseGlobalProcessesMemory();
        }
        for (const auto& [exe, fake] : fakes)
            EXPECT_EQ(m_trims.CountFor(fake.Pid()), 0) << harness::ToUtf8(exe);
        EXPECT_EQ(m_trims.CountFor(other.Pid()), 1);
        wire::LedgerRelease global{};
        ASSERT_TRUE(LatestLedgerRelease(global));
        EXPECT_EQ(global.globalSkipped, fakes.size());
        EXPECT_GT(global.globalTrimmed, 0u);
        SetGlobalProcessesEnabled(false);
    }
    for (const auto& [exe, fake] : fakes)
        EXPECT_TRUE(EveryEngineMessage(fake).empty()) << harness::ToUtf8(exe);
    m_trims.Clear();
    ReleaseTweetDeckMemory();
    EXPECT_EQ(m_trims.CountFor(fakes.at(L"TweetDeck.exe").Pid()), 13) << "the list emptied";
}

// The user may name Tarnwell itself on the never-trim list (here the test program, in any
// case): no release then trims it, neither after a target's trim nor in the global pass,
// while the targets and the other processes are trimmed as before.
TEST_F(ReleaseOps, NamedOnTheNeverTrimListTarnwellNeverTrimsItself) {
    FakeTarget tweetDeck = FakeTarget::Start(m_dir, L"TweetDeck.exe", L"--hidden");
    FakeTarget other = StartFakeAs(m_dir, L"other.exe", L"--hidden");
    ASSERT_TRUE(tweetDeck.Ready() && other.Ready());
    wchar_t path[MAX_PATH] = L"";
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring self = std::wcsrchr(path, L'\\') + 1;
    std::transform(self.begin(), self.end(), self.begin(), ::towupper);
    const NeverTrimList list((L"other-program.exe, " + self).c_str());
    SetGlobalProcessesEnabled(true);
    ReleaseTweetDeckMemory();
    ReleaseGlobalProcessesMemory();
    SetGlobalProcessesEnabled(false);
    EXPECT_EQ(m_trims.SelfCount(), 0);
    EXPECT_EQ(m_trims.CountFor(::GetCurrentProcessId()), 0) << "the global pass met itself";
    EXPECT_EQ(m_trims.CountFor(tweetDeck.Pid()), 13 + 1);
    EXPECT_EQ(m_trims.CountFor(other.Pid()), 1);
}

namespace {
// Whether this process's token holds SeDebugPrivilege enabled; switches it as asked.
bool DebugPrivilegeEnabled(const bool* set = nullptr) {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY | TOKEN_ADJUST_PRIVILEGES, &raw))
        return false;
    const UniqueHandle token(raw);
    LUID debug{};
    if (!::LookupPrivilegeValueW(nullptr, L"SeDebugPrivilege", &debug))
        return false;
    if (set) {
        TOKEN_PRIVILEGES change{1, {{debug, *set ? DWORD(SE_PRIVILEGE_ENABLED) : 0}}};
        ::AdjustTokenPrivileges(token.Get(), FALSE, &change, sizeof(change), nullptr, nullptr);
    }
    std::vector<BYTE> buffer(4096);
    DWORD bytes = 0;
    if (!::GetTokenInformation(token.Get(), TokenPrivileges, buffer.data(), DWORD(buffer.size()), &bytes))
        return false;
    const auto* held = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
    for (DWORD i = 0; i < held->PrivilegeCount; ++i)
        if (held->Privileges[i].Luid.LowPart == debug.LowPart &&
            held->Privileges[i].Luid.HighPart == debug.HighPart)
            return (held->Privileges[i].Attributes & SE_PRIVILEGE_ENABLED) != 0;
    return false;
}
} // namespace

// A plan of the global pass changes nothing, Tarnwell's token included: the debug privilege
// stays as it was, where the pass itself enables it.
TEST_F(ReleaseOps, APlanOfTheGlobalPassLeavesTheTokenAsItIs) {
    const bool was = DebugPrivilegeEnabled();
    const bool off = false, on = true;
    EnableDebugPrivilege();
    if (!DebugPrivilegeEnabled())
        GTEST_SKIP() << "the account holds no debug privilege to enable";
    SetGlobalProcessesEnabled(true);
    DebugPrivilegeEnabled(&off);
    {
        const ReleaseCauseScope plan(wire::kCausePlan);
        ReleaseGlobalProcessesMemory();
    }
    EXPECT_FALSE(DebugPrivilegeEnabled()) << "a plan enabled the privilege";
    EXPECT_TRUE(m_trims.Order().empty());
    ReleaseGlobalProcessesMemory();
    EXPECT_TRUE(DebugPrivilegeEnabled()) << "the pass itself enables it";
    SetGlobalProcessesEnabled(false);
    DebugPrivilegeEnabled(was ? &on : &off);
}

namespace {
// A process that refuses every right to this program (elevated, protected, or ending).
DWORD g_refusedPid = 0;
decltype(ReleaseApi::OpenProcess) g_realOpenProcess = nullptr;
HANDLE WINAPI OpenRefusingOne(DWORD access, BOOL inherit, DWORD id) {
    if (id == g_refusedPid) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return g_realOpenProcess(access, inherit, id);
}
} // namespace

// Another program may use Firefox's window classes: the Firefox release trims Firefox and
// finds that program's window, but sends nothing to it while its name is on the list, even
// when the program refuses to be opened (its name comes from the process list).
TEST_F(ReleaseOps, AWindowOfAProgramOnTheNeverTrimListIsNeverNudged) {
    FakeTarget firefox = FakeTarget::Start(m_dir, L"firefox.exe", L"--title Plain --hidden");
    FakeTarget mail = StartFakeAs(m_dir, L"thunderbird.exe", L"--as firefox");
    ASSERT_TRUE(firefox.Ready() && mail.Ready());
    const struct {
        const char* name;
        bool refusesToBeOpened;
    } rows[] = {{"opens", false}, {"refuses to be opened", true}};
    g_realOpenProcess = g_releaseApi.OpenProcess;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        g_refusedPid = row.refusesToBeOpened ? mail.Pid() : 0;
        g_releaseApi.OpenProcess = &OpenRefusingOne;
        m_trims.Clear();
        {
            const NeverTrimList list(L"thunderbird.exe");
            ReleaseFirefoxMemory();
        }
        g_releaseApi.OpenProcess = g_realOpenProcess;
        EXPECT_EQ(m_trims.Order(), (std::vector<DWORD>{firefox.Pid(), 0}));
        // A nudge would have been sent before the release returned; the fake logs it soon.
        harness::PumpFor(500);
        EXPECT_TRUE(EveryEngineMessage(mail).empty());
    }
    ReleaseFirefoxMemory();
    EXPECT_TRUE(harness::WaitUntil([&] { return EngineMessages(mail, "main") == kNudge; }))
        << "without the list its window is nudged";
}
