#include "schedule/monitoring.h"
#include "release/release_ops.h"
#include "runtime/worker_signals.h"
#include "schedule/recovery_timers.h"
#include "schedule/worker_threads.h"
#include "settings/settings_file.h"
#include "settings/settings_store.h"
#include "ui/tray_icon.h"
#include "ui/watch_list_dlg.h"
#include "util/event_log.h"
#include "watch/idle_tracker.h"
#include "watch/window_event_watcher.h"
#include <objbase.h>

namespace {
constexpr DWORD kExitPauseMs = 300;
}

void StartMonitoring() {
    LoadSettings();
    SetRunning(1);
    SaveSettings();
    CreateWorkerThreads();
    WakeWorker(Worker::ExitWatch);
    InstallWindowEventHook();
    SetAllTimerSlots(0);
    ResumeWorkerThreads();
    g_bWatchingActive = 1;
    g_trayMenu.m_bRecoveryStarted = 1;
    if (g_bEventLogging)
        LogEvent(L"Requirement: [ Start ORVA ]");
    ArmTimer(TimerSlot::ReleaseDelay, CurrentSettings().ReleaseDelayWholeMinutes());
}

void StopMonitoring() {
    if (g_pWatchListDlg)
        g_trayMenu.m_bWatchListOpen = 0;
    DestroyWatchList();
    // Pending timers are left to fire: their reload finds running = 0 and ends the program.
    SetAllTimerSlots(1);
    StopWorkerThreads();
    RemoveWindowEventHook();
    g_bReleaseSelectedTargets = false;
    SetRunning(0);
    g_trayMenu.m_bRecoveryStarted = 0;
    SaveSettings();
    if (g_bEventLogging)
        LogEvent(L"Requirement: [ Stop ORVA ]");
}

void QuitNow() {
    StopMonitoring();
    RemoveTrayIcon();
    // Written whatever the logging switch says: companions look for it.
    LogEvent(L"Requirement: [ ORVA Dtor ]");
    ::CoUninitialize();
    ::ExitProcess(0);
}

void StopAndExit() {
    g_bReleaseSelectedTargets = false;
    ::Sleep(kExitPauseMs);
    IdleTrackerTerm();
    ::Sleep(kExitPauseMs);
    RemoveWindowEventHook();
    DestroyWatchList();
    RemoveTrayIcon();
    StopWorkerThreads();
    // The exit watcher ends before the events close, so no live thread waits on a closed
    // handle.
    g_bExitWatchRun = 0;
    EndWorkerThread(Worker::ExitWatch);
    CloseWorkerEvents();
    ::Sleep(kExitPauseMs);
    ::CoUninitialize();
    SetRunning(0);
    SaveSettings();
    if (g_bEventLogging)
        LogEvent(L"Requirement: [ Stop ORVA ]");
    ::ExitProcess(0);
}

void ReloadSettingsOrExit() {
    SettingsRecord record;
    ReadSettingsFile(record);
    ApplySettingsRecord(record);
    // A missing or short file reads as zeros, which also means "not running".
    if (record.RunningByte() == 0)
        QuitNow();
}
