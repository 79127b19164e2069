// Common ground of the in-process scheduler tests: a clean set of slots, events and flags
// around each test, and no worker left behind.
#pragma once
#include "app/orva_dlg.h"
#include "schedule/monitoring.h"
#include "schedule/worker_threads.h"
#include "schedule/recovery_timers.h"
#include "schedule_test_support.h"
#include "settings/settings_store.h"
#include <gtest/gtest.h>

constexpr DWORD kGenerousMs = 10000;

class SchedulerTest : public ::testing::Test {
protected:
    void SetUp() override {
        MainWindowStandIn::Get();
        KillAllTimers();
        for (CEvent* event : {g_EventSignal_DirWatch, g_EventSignal_Periodic,
                              g_EventSignal_FourQuaters, g_EventSignal_StartDelay,
                              g_EventSignal_TABWait, g_EventSignal_ExitWatch})
            event->ResetEvent();
        for (auto* run : {&g_bDirWatchRun, &g_bPeriodicRun, &g_bFourQuatersRun, &g_bStartDelayRun,
                          &g_bTabWaitRun, &g_bExitWatchRun})
            *run = 1;
        SetRunning(0);
        g_bTabSelectedPending = 0;
        g_bWatchingActive = 0;
        // Long periods: nothing fires unless a test asks for it.
        SetPeriodicMinutes(1);
        SetFourQuatersMinutes(3);
        SetStartDelayMinutes(0);
        SetReleaseDelayMinutes(0);
        SetRunWithoutFirefox(true);
        // The directory watcher may see changes while a test runs; it must release nothing.
        SetFirefoxEnabled(false);
    }
    void TearDown() override {
        StopWorkerThreads();
        EndWorkerThread(Worker::ExitWatch);
        MainWindowStandIn::Get().onTimer = nullptr;
        KillAllTimers();
    }
    static MainWindowStandIn& Window() { return MainWindowStandIn::Get(); }
    static bool IsSet(CEvent* event) {
        return ::WaitForSingleObject(event->Handle(), 0) == WAIT_OBJECT_0;
    }
    static bool IsRunning(const CWinThread& thread) {
        return ::WaitForSingleObject(thread.Handle(), 0) == WAIT_TIMEOUT;
    }
};
