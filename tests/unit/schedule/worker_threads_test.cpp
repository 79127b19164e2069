/*
 * Tests that drive the whole worker set through the calls that start and stop monitoring.
 * CreateWorkerThreads makes the threads, which do nothing until ResumeWorkerThreads.
 * StopWorkerThreads ends workers one to five, while the exit watcher keeps running. Each test
 * reads the timer slots to see which timers were armed: 508 for the periodic timer, 509 for the
 * four-quarters timer and 510 for the start delay. After a stop or restart, KillAllTimers followed
 * by a pump shows whether any worker armed its timer again.
 */
#include "scheduler_fixture.h"
#include <cstdio>

namespace {
using WorkerSetTest = SchedulerTest;

// These are the workers StopWorkerThreads ends and clears. The exit watcher is left out because it
// goes on after a stop.
constexpr Worker kWorkersOneToFive[] = {Worker::DirWatch, Worker::Periodic, Worker::FourQuaters,
                                        Worker::StartDelay, Worker::TabWait};

// What StartMonitoring does with the workers.
void StartWorkers() {
    CreateWorkerThreads();
    g_EventSignal_ExitWatch->SetEvent();
    // Every slot is freed before the resume. A nonzero slot holds a worker back from arming its
    // timer.
    SetAllTimerSlots(0);
    ResumeWorkerThreads();
}

TEST_F(WorkerSetTest, WorkersOneToFiveRunOnlyOnceResumedAndEndWhenStopped) {
    CreateWorkerThreads();
    for (Worker worker : kWorkersOneToFive)
        ASSERT_TRUE(WorkerThread(worker));
    ASSERT_TRUE(WorkerThread(Worker::ExitWatch));
    // Creation already sets the start-delay event, so worker 4 would arm 510 as soon as it ran. A
    // zero slot after 300 ms shows it has not run yet.
    EXPECT_TRUE(IsSet(g_EventSignal_StartDelay));
    PumpFor(300);
    EXPECT_EQ(TimerSlotValue(TimerSlot::StartDelay).load(), 0u) << "worker 4 ran before it was resumed";

    ResumeWorkerThreads();
    EXPECT_TRUE(PumpUntil([] { return TimerSlotValue(TimerSlot::StartDelay) == 510; }, kGenerousMs));

    g_bWatchingActive = 1;
    // The handle is kept so that, after the stop, the test can show the same exit-watcher thread
    // still runs and no new one was made.
    HANDLE exitWatcher = WorkerThread(Worker::ExitWatch)->Handle();
    StopWorkerThreads();
    for (Worker worker : kWorkersOneToFive)
        EXPECT_FALSE(WorkerThread(worker));
    EXPECT_EQ(g_bWatchingActive.load(), 0);
    EXPECT_EQ(g_bPeriodicRun.load(), 0);
    ASSERT_TRUE(WorkerThread(Worker::ExitWatch));
    EXPECT_EQ(WorkerThread(Worker::ExitWatch)->Handle(), exitWatcher);
    EXPECT_TRUE(IsRunning(*WorkerThread(Worker::ExitWatch))) << "the exit watcher goes on after a stop";
    EXPECT_EQ(UnfinishedWorkerCount(), 0u);
}

TEST_F(WorkerSetTest, StoppedWorkersArmNoTimers) {
    StartWorkers();
    SignalWorkerEvents();
    ASSERT_TRUE(PumpUntil([] { return TimerSlotValue(TimerSlot::Periodic) == 508 && TimerSlotValue(TimerSlot::FourQuaters) == 509; }, kGenerousMs));
    StopWorkerThreads();
    // The timers are taken down only after the stop. Any worker still alive would arm 508 or 509
    // again within the 400 ms pump.
    KillAllTimers();
    PumpFor(400);
    EXPECT_EQ(TimerSlotValue(TimerSlot::Periodic).load(), 0u);
    EXPECT_EQ(TimerSlotValue(TimerSlot::FourQuaters).load(), 0u);
    EXPECT_EQ(TimerSlotValue(TimerSlot::StartDelay).load(), 0u);
}

TEST_F(WorkerSetTest, SecondStartKeepsAwakeWorkersGoing) {
    StartWorkers();
    SignalWorkerEvents();
    ASSERT_TRUE(PumpUntil([] { return TimerSlotValue(TimerSlot::Periodic) == 508; }, kGenerousMs));

    // This second start comes while the first set is awake. The timers are killed before the
    // resume, so any slot filled again comes from the new set.
    CreateWorkerThreads();
    KillAllTimers();
    ResumeWorkerThreads();
    // No start delay has passed for the new set, yet the periodic timer is kept armed.
    EXPECT_TRUE(PumpUntil([] { return TimerSlotValue(TimerSlot::Periodic) == 508 && TimerSlotValue(TimerSlot::FourQuaters) == 509; }, kGenerousMs));
}

TEST_F(WorkerSetTest, StartAfterStopWaitsForTheStartDelayAgain) {
    StartWorkers();
    SignalWorkerEvents();
    ASSERT_TRUE(PumpUntil([] { return TimerSlotValue(TimerSlot::Periodic) == 508; }, kGenerousMs));
    StopWorkerThreads();

    // A three-minute delay keeps the new set's start-delay action from waking workers 2 and 3
    // within the 400 ms pump. Zero slots therefore show that they wait for it.
    SetStartDelayMinutes(3);
    StartWorkers();
    KillAllTimers();
    PumpFor(400);
    EXPECT_EQ(TimerSlotValue(TimerSlot::Periodic).load(), 0u);
    EXPECT_EQ(TimerSlotValue(TimerSlot::FourQuaters).load(), 0u);
}

TEST_F(WorkerSetTest, RepeatedStartsAndStopsLeaveNoThreadsBehind) {
    StartWorkers();
    StopWorkerThreads();
    const int before = CountOwnThreads();
    for (int cycle = 0; cycle < 40; ++cycle) {
        StartWorkers();
        SignalWorkerEvents();
        // A second start while running.
        StartWorkers();
        StopWorkerThreads();
    }
    PumpFor(200);
    const int after = CountOwnThreads();
    std::printf("[ info ] threads of this process after one cycle %d, after 40 more %d\n", before,
                after);
    // The count after one cycle is the baseline. Leaking threads in each of the 40 cycles would
    // far exceed the two extra threads allowed here.
    EXPECT_LE(after, before + 2);
    EXPECT_EQ(UnfinishedWorkerCount(), 0u);
}
} // namespace
