#include "settings/settings_store.h"
#include "app/orva_app.h"
#include "release/release_ops.h"
#include "harness.h"
#include "runtime/main_window.h"
#include "schedule/low_memory_watch.h"
#include "scheduler_fixture.h"
#include <cstdio>
#include <memory>
#include <vector>

namespace {
class WorkerLoopTest : public SchedulerTest {
protected:
    void TearDown() override {
        if (m_thread) {
            m_thread->RequestStop();
            m_thread->WaitForExit(kGenerousMs);
        }
        SchedulerTest::TearDown();
    }
    CWinThread& Run(CWinThread::Procedure procedure) {
        m_thread = CWinThread::Begin(procedure, nullptr);
        EXPECT_TRUE(m_thread);
        return *m_thread;
    }
    // A stop as StopWorkerThreads makes it: the run flag, then the stop request.
    bool Stop(std::atomic<uint8_t>& run) {
        run = 0;
        m_thread->RequestStop();
        return m_thread->WaitForExit(kGenerousMs);
    }
    // What every action does first: the timer down, the slot free, and the worker that
    // keeps it armed woken.
    static void FreeSlot(TimerSlot slot) {
        ::KillTimer(Window().Handle(), TimerId(slot));
        TimerSlotValue(slot) = 0;
        if (slot == TimerSlot::Periodic)
            g_EventSignal_Periodic->SetEvent();
    }
    std::unique_ptr<CWinThread> m_thread;
};

TEST_F(WorkerLoopTest, PeriodicWorkerArmsOnceWokenAndAgainAfterTheActionFreesTheSlot) {
    Run(PeriodicThreadProc);
    PumpFor(300);
    EXPECT_EQ(TimerSlotValue(TimerSlot::Periodic).load(), 0u) << "armed before it was woken";

    g_EventSignal_Periodic->SetEvent();
    ASSERT_TRUE(PumpUntil([] { return TimerSlotValue(TimerSlot::Periodic) == 508; }, kGenerousMs));
    EXPECT_FALSE(IsSet(g_EventSignal_Periodic)) << "a wake-up resets the event";

    FreeSlot(TimerSlot::Periodic);
    const DWORD freed = ::GetTickCount();
    ASSERT_TRUE(PumpUntil([] { return TimerSlotValue(TimerSlot::Periodic) == 508; }, kGenerousMs));
    std::printf("[ info ] slot 8 re-armed %lu ms after it was freed\n",
                static_cast<unsigned long>(::GetTickCount() - freed));

    ASSERT_TRUE(Stop(g_bPeriodicRun));
    FreeSlot(TimerSlot::Periodic);
    PumpFor(300);
    EXPECT_EQ(TimerSlotValue(TimerSlot::Periodic).load(), 0u) << "a stopped worker armed its timer";
}

TEST_F(WorkerLoopTest, WokenWithItsRunFlagClearArmsNothing) {
    g_bFourQuatersRun = 0;
    Run(FourQuatersThreadProc);
    g_EventSignal_FourQuaters->SetEvent();
    EXPECT_TRUE(PumpUntil([] { return !IsSet(g_EventSignal_FourQuaters); }, kGenerousMs));
    PumpFor(300);
    EXPECT_EQ(TimerSlotValue(TimerSlot::FourQuaters).load(), 0u);
    EXPECT_TRUE(Stop(g_bFourQuatersRun));
}

TEST_F(WorkerLoopTest, BlockedSlotsHoldUntilTheNextStartFreesThem) {
    SetAllTimerSlots(1);
    Run(FourQuatersThreadProc);
    g_EventSignal_FourQuaters->SetEvent();
    PumpFor(400);
    EXPECT_EQ(TimerSlotValue(TimerSlot::FourQuaters).load(), 1u);
    EXPECT_EQ(Window().TimerCount(509), 0);
    SetAllTimerSlots(0);
    EXPECT_TRUE(PumpUntil([] { return TimerSlotValue(TimerSlot::FourQuaters) == 509; }, kGenerousMs));
    EXPECT_TRUE(Stop(g_bFourQuatersRun));
}

TEST_F(WorkerLoopTest, StartDelayWorkerArmsHalfASecondForANegativeDelayAndEnds) {
    SetStartDelayMinutes(-5);
    g_EventSignal_StartDelay->SetEvent();
    CWinThread& thread = Run(StartDelayThreadProc);
    EXPECT_TRUE(PumpUntil([] { return Window().TimerCount(510) > 0; }, kGenerousMs));
    EXPECT_TRUE(thread.WaitForExit(kGenerousMs)) << "it arms once and ends";
    EXPECT_EQ(g_bStartDelayRun.load(), 0);
}

TEST_F(WorkerLoopTest, StartDelayWorkerWithItsFlagClearEndsWithoutWaiting) {
    g_bStartDelayRun = 0;
    g_EventSignal_StartDelay->SetEvent();
    CWinThread& thread = Run(StartDelayThreadProc);
    EXPECT_TRUE(thread.WaitForExit(kGenerousMs));
    EXPECT_EQ(TimerSlotValue(TimerSlot::StartDelay).load(), 0u);
    EXPECT_TRUE(IsSet(g_EventSignal_StartDelay)) << "the event was not consumed";
}

TEST_F(WorkerLoopTest, TabWorkerArmsTheReleaseDelayOnlyWhileRunning) {
    SetRunning(1);
    Run(TabWaitThreadProc);
    g_bTabSelectedPending = 1;
    g_EventSignal_TABWait->SetEvent();
    ASSERT_TRUE(PumpUntil([] { return TimerSlotValue(TimerSlot::ReleaseDelay) == 501; }, kGenerousMs));
    EXPECT_EQ(g_bTabSelectedPending.load(), 0);

    FreeSlot(TimerSlot::ReleaseDelay);
    SetRunning(0);
    g_bTabSelectedPending = 1;
    PumpFor(400);
    EXPECT_EQ(TimerSlotValue(TimerSlot::ReleaseDelay).load(), 0u);
    EXPECT_EQ(g_bTabSelectedPending.load(), 1) << "the selection waits for running";
    EXPECT_TRUE(Stop(g_bTabWaitRun));
}

TEST_F(WorkerLoopTest, ExitWatcherKeepsPollingWhileRunWithoutFirefoxAndStopsAtOnce) {
    CWinThread& thread = Run(ExitWatchThreadProc);
    g_EventSignal_ExitWatch->SetEvent();
    PumpFor(1600);
    EXPECT_EQ(Window().MessageCount(WM_ORVA_FIREFOX_GONE), 0);
    EXPECT_TRUE(IsRunning(thread));
    EXPECT_TRUE(Stop(g_bExitWatchRun));
}

TEST_F(WorkerLoopTest, ExitWatcherAsksOnceFirefoxIsGoneAndAgainWhenWokenAgain) {
    if (IsFirefoxRunning())
        GTEST_SKIP() << "a firefox.exe runs on this desktop";
    SetRunWithoutFirefox(false);
    CWinThread& thread = Run(ExitWatchThreadProc);
    const auto asked = [](int times) {
        return PumpUntil([&] { return Window().MessageCount(WM_ORVA_FIREFOX_GONE) == times; },
                         kGenerousMs);
    };
    PumpFor(300);
    EXPECT_EQ(Window().MessageCount(WM_ORVA_FIREFOX_GONE), 0) << "posted before it was woken";
    g_EventSignal_ExitWatch->SetEvent();
    EXPECT_TRUE(asked(1));
    // The main thread held that end (the settings window was open) and, once the window has
    // closed, wakes the watcher for another look.
    g_EventSignal_ExitWatch->SetEvent();
    EXPECT_TRUE(asked(2));
    EXPECT_TRUE(IsRunning(thread));
    EXPECT_TRUE(Stop(g_bExitWatchRun));
}

TEST_F(WorkerLoopTest, ClearingRunWithoutFirefoxLaterEndsThePolling) {
    if (IsFirefoxRunning())
        GTEST_SKIP() << "a firefox.exe runs on this desktop";
    Run(ExitWatchThreadProc);
    g_EventSignal_ExitWatch->SetEvent();
    PumpFor(800);
    SetRunWithoutFirefox(false);
    EXPECT_TRUE(
        PumpUntil([] { return Window().MessageCount(WM_ORVA_FIREFOX_GONE) == 1; }, kGenerousMs));
}
} // namespace

namespace {
// The exit watcher waits on the Firefox processes instead of walking: on more of them than
// one wait can hold, through the setting changing under it, and by walking again while
// one of them cannot be waited on.
class ExitWatchWaitTest : public WorkerLoopTest {
protected:
    void Watch() {
        SetRunWithoutFirefox(false);
        Run(ExitWatchThreadProc);
        g_EventSignal_ExitWatch->SetEvent();
    }
    static bool ExitPosted() { return Window().MessageCount(WM_ORVA_FIREFOX_GONE) > 0; }
    FakeFirefoxDesktop m_desktop;
};

TEST_F(ExitWatchWaitTest, ManyFirefoxProcessesAreWaitedForWithoutWalkingUntilTheLastEnds) {
    std::vector<DWORD> firefox;
    for (int i = 0; i < 70; ++i)
        firefox.push_back(m_desktop.Start());
    Watch();
    PumpFor(1600);
    EXPECT_FALSE(ExitPosted());
    EXPECT_EQ(m_desktop.Walks(), 1) << "the processes found are waited on, not walked for";

    // The first ones found end first, as the browser's own process does.
    for (size_t i = 0; i + 1 < firefox.size(); ++i)
        m_desktop.End(firefox[i]);
    PumpFor(400);
    EXPECT_FALSE(ExitPosted()) << "one Firefox process still runs";
    m_desktop.End(firefox.back());
    EXPECT_TRUE(PumpUntil(&ExitPosted, kGenerousMs));
    EXPECT_EQ(Window().MessageCount(WM_ORVA_FIREFOX_GONE), 1);
}

TEST_F(ExitWatchWaitTest, AFirefoxStartedMeanwhileIsFoundWhenTheLastKnownOneEnds) {
    const DWORD first = m_desktop.Start();
    Watch();
    PumpFor(300);
    const DWORD second = m_desktop.Start();
    m_desktop.End(first);
    PumpFor(800);
    EXPECT_FALSE(ExitPosted());
    m_desktop.End(second);
    EXPECT_TRUE(PumpUntil(&ExitPosted, kGenerousMs));
}

TEST_F(ExitWatchWaitTest, RunWithoutFirefoxSetWhileWaitingHoldsTheExitUntilItIsCleared) {
    const DWORD firefox = m_desktop.Start();
    Watch();
    PumpFor(300);
    SetRunWithoutFirefox(true);
    m_desktop.End(firefox);
    PumpFor(1000);
    EXPECT_FALSE(ExitPosted());
    SetRunWithoutFirefox(false);
    EXPECT_TRUE(PumpUntil(&ExitPosted, kGenerousMs));
}

// Only a Firefox the program could trim keeps it running: one of another session, one that
// refuses every right (elevated, another user's) and an id that now names another program
// are not the user's browser.
TEST_F(ExitWatchWaitTest, OnlyAFirefoxOfThisSessionThatOpensKeepsTarnwellRunning) {
    using Kind = FakeFirefoxDesktop::Kind;
    for (Kind kind : {Kind::OtherSession, Kind::RefusesEveryRight, Kind::IdReused}) {
        SCOPED_TRACE(static_cast<int>(kind));
        Window().Clear();
        g_bExitWatchRun = 1;
        const DWORD firefox = m_desktop.Start(kind);
        Watch();
        EXPECT_TRUE(PumpUntil(&ExitPosted, kGenerousMs)) << "kept running by it";
        EXPECT_TRUE(Stop(g_bExitWatchRun));
        m_desktop.End(firefox);
    }
}

TEST_F(ExitWatchWaitTest, AFirefoxThatCannotBeWaitedOnIsWalkedForOnlyWhileItRuns) {
    const DWORD firefox = m_desktop.Start(true);
    Watch();
    PumpFor(1600);
    EXPECT_FALSE(ExitPosted()) << "a Firefox that refuses SYNCHRONIZE still runs";
    EXPECT_GE(m_desktop.Walks(), 2);
    m_desktop.End(firefox);
    EXPECT_TRUE(PumpUntil(&ExitPosted, kGenerousMs));
}
} // namespace

namespace {
// Worker 2 answers the system's low-memory notification in smart mode: one request to the
// main window, then a minute in which the notification is not waited on (here 1.2 s: 20 ms
// to the second), and nothing at all while smart mode is off or before the start delay's
// action has woken it.
class LowMemoryWatchTest : public WorkerLoopTest {
protected:
    static constexpr DWORD kHoldOffMs = kLowMemoryHoldOffSeconds * 20;
    // GetTickCount() moves in steps of up to 16 ms on Windows.
    static constexpr DWORD kTickGrainMs = 16;
    void SetUp() override {
        WorkerLoopTest::SetUp();
        g_nMillisecondsPerSecond = 20;
        (void)TakeLowMemoryRequest();
    }
    void TearDown() override {
        SetSmartMode(false);
        m_memory.Reset();
        WorkerLoopTest::TearDown();
        g_nMillisecondsPerSecond = 1000;
        (void)TakeLowMemoryRequest();
    }
    static int Requests() { return Window().MessageCount(WM_ORVA_LOW_MEMORY); }
    harness::LowMemorySignal m_memory;
};

TEST_F(LowMemoryWatchTest, OneRequestWhenSignalledThenNoneForAMinute) {
    SetSmartMode(true);
    Run(PeriodicThreadProc);
    ASSERT_TRUE(m_memory.Set());
    PumpFor(400);
    EXPECT_EQ(Requests(), 0) << "answered before the start delay's action woke worker 2";

    g_EventSignal_Periodic->SetEvent();
    ASSERT_TRUE(PumpUntil([] { return Requests() == 1; }, kGenerousMs));
    EXPECT_TRUE(TakeLowMemoryRequest());
    EXPECT_FALSE(TakeLowMemoryRequest()) << "one request, taken once";
    // The notification stays signalled while the condition lasts: the next request comes
    // once the hold-off is over, not before.
    ASSERT_TRUE(PumpUntil([] { return Requests() == 2; }, kGenerousMs));
    const std::vector<DWORD> posted = Window().PostTimes(WM_ORVA_LOW_MEMORY);
    EXPECT_GE(posted[1] - posted[0], kHoldOffMs - kTickGrainMs);

    ASSERT_TRUE(m_memory.Reset());
    PumpFor(300); // a request posted just before the reset
    const int requests = Requests();
    PumpFor(kHoldOffMs * 3);
    EXPECT_EQ(Requests(), requests) << "a request while memory is plentiful";
    EXPECT_TRUE(Stop(g_bPeriodicRun));
}

// A start makes the scheduling thread and its tasks anew and wakes worker 2 while the
// notification is still signalled: the minute still holds.
TEST_F(LowMemoryWatchTest, AStartKeepsTheHoldOffOfTheLastRequest) {
    SetSmartMode(true);
    ASSERT_TRUE(m_memory.Set());
    Run(PeriodicThreadProc);
    g_EventSignal_Periodic->SetEvent();
    ASSERT_TRUE(PumpUntil([] { return Requests() == 1; }, kGenerousMs));
    ASSERT_TRUE(Stop(g_bPeriodicRun));
    g_bPeriodicRun = 1;
    Run(PeriodicThreadProc);
    g_EventSignal_Periodic->SetEvent();
    ASSERT_TRUE(PumpUntil([] { return Requests() == 2; }, kGenerousMs));
    const std::vector<DWORD> posted = Window().PostTimes(WM_ORVA_LOW_MEMORY);
    EXPECT_GE(posted[1] - posted[0], kHoldOffMs - kTickGrainMs) << "the start cut the hold-off";
    EXPECT_TRUE(Stop(g_bPeriodicRun));
}

TEST_F(LowMemoryWatchTest, OnlySmartModeWaitsOnTheNotificationAndItsSwitchIsHeardAtOnce) {
    Run(PeriodicThreadProc);
    g_EventSignal_Periodic->SetEvent();
    ASSERT_TRUE(m_memory.Set());
    PumpFor(kHoldOffMs);
    EXPECT_EQ(Requests(), 0) << "answered with smart mode off";

    SetSmartMode(true);
    ASSERT_TRUE(PumpUntil([] { return Requests() == 1; }, kGenerousMs));
    ASSERT_TRUE(m_memory.Reset());
    PumpFor(kHoldOffMs * 2); // the hold-off ends; the notification is waited on again
    const int requests = Requests();
    SetSmartMode(false);
    // Signalled after the switch changed: the switch is read first.
    ASSERT_TRUE(m_memory.Set());
    PumpFor(kHoldOffMs * 2);
    EXPECT_EQ(Requests(), requests) << "answered after smart mode was switched off";
    EXPECT_TRUE(Stop(g_bPeriodicRun));
}
} // namespace
