#include "schedule/monitoring.h"
#include "release/release_ops.h"
#include "runtime/worker_signals.h"
#include "schedule/recovery_timers.h"
#include "schedule/worker_threads.h"
#include "settings/settings_file.h"
#include "settings/settings_store.h"
#include "settings/smart_settings_file.h"
#include "ui/settings_dlg.h"
#include "ui/tray_icon.h"
#include "ui/watch_list_dlg.h"
#include "util/event_log.h"
#include "watch/idle_tracker.h"
#include "watch/window_event_watcher.h"
#include <objbase.h>
#include <utility>

namespace {
constexpr DWORD kExitPauseMs = 300;

// Set by a start whose load found the settings file unreadable: the store does not hold the
// file's values (at the first start only its defaults), so the start's save is owed to the
// next reload that succeeds. Main thread only.
bool g_bStartSaveOwed = false;

// The saves of the stop and exit sequences. While a start's save is owed, what the store
// holds must not replace the file: it is loaded first, and nothing is saved while it still
// cannot be read.
void SaveStoppedSettings() {
    if (std::exchange(g_bStartSaveOwed, false) && LoadSettings() == SettingsFileRead::Failed)
        return;
    SaveSettings();
}
} // namespace

void StartMonitoring() {
    g_bStartSaveOwed = LoadSettings() == SettingsFileRead::Failed;
    LoadSmartSettings();
    SetRunning(1);
    if (!g_bStartSaveOwed)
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
    ArmStartReleaseDelay(CurrentSettings().ReleaseDelayWholeMinutes());
}

void StopMonitoring() {
    if (g_pWatchListDlg)
        g_trayMenu.m_bWatchListOpen = 0;
    DestroyWatchList();
    DestroySettingsWindow();
    // Pending timers are left to fire: their reload finds running = 0 and ends the program.
    SetAllTimerSlots(1);
    StopWorkerThreads();
    RemoveWindowEventHook();
    g_bReleaseSelectedTargets = false;
    SetRunning(0);
    g_trayMenu.m_bRecoveryStarted = 0;
    SaveStoppedSettings();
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
    DestroySettingsWindow();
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
    SaveStoppedSettings();
    if (g_bEventLogging)
        LogEvent(L"Requirement: [ Stop ORVA ]");
    ::ExitProcess(0);
}

void ReloadSettingsOrExit() {
    // The two files are independent: the smart one is read whatever becomes of the record.
    LoadSmartSettings();
    SettingsRecord record;
    // A file that cannot be read now (held by another program, say) is no order to stop:
    // the store keeps its values and the next action tries again.
    if (ReadSettingsFile(record) == SettingsFileRead::Failed)
        return;
    ApplySettingsRecord(record);
    if (std::exchange(g_bStartSaveOwed, false)) {
        // The start's own save, late: the file's running byte is still the one from before
        // that start, not an order to stop.
        SaveSettings();
        return;
    }
    // A missing or short file reads as zeros, which also means "not running".
    if (record.RunningByte() == 0)
        QuitNow();
}
