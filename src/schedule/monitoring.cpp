#include "schedule/monitoring.h"
#include "release/memory_priority.h"
#include "release/release_ops.h"
#include "schedule/firefox_watch.h"
#include "runtime/main_window.h"
#include "runtime/worker_signals.h"
#include "schedule/recovery_timers.h"
#include "schedule/worker_threads.h"
#include "settings/policy_load.h"
#include "settings/settings_file.h"
#include "settings/settings_store.h"
#include "settings/smart_settings_file.h"
#include "ui/additional_targets_dlg.h"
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

// The program's own ends that the open settings window holds. Main thread only.
struct HeldEnds {
    bool notRunning = false; // a reload found running = 0
    bool noFirefox = false;  // the exit watcher found no Firefox
};
HeldEnds g_heldEnds;

// The open window's line about them.
void ShowHeldEnds() {
    if (!g_pSettingsDlg)
        return;
    std::wstring why;
    if (g_heldEnds.notRunning)
        why = L"its settings file says it is not running";
    if (g_heldEnds.noFirefox)
        why += std::wstring(why.empty() ? L"" : L"; ") +
               L"no Firefox is left, and it does not run without Firefox";
    g_pSettingsDlg->ShowHeldEnd(
        why.empty() ? L"" : L"Tarnwell ends when this window closes: " + why + L".");
}

// Holds an end while the settings window is open: true when held.
bool HoldEnd(bool HeldEnds::*end) {
    if (!g_pSettingsDlg)
        return false;
    g_heldEnds.*end = true;
    ShowHeldEnds();
    return true;
}

// The saves of the stop and exit sequences. While a start's save is owed, what the store
// holds must not replace the file: it is loaded first, and nothing is saved while it still
// cannot be read.
void SaveStoppedSettings() {
    if (std::exchange(g_bStartSaveOwed, false) && LoadSettings() == SettingsFileRead::Failed)
        return;
    SaveSettings();
}
} // namespace

void ReloadPolicy() {
    if (!LoadPolicy())
        return;
    if (g_pSettingsDlg)
        g_pSettingsDlg->ShowPolicy();
    if (g_pTargetsDlg)
        g_pTargetsDlg->ShowPolicy();
}

void StartMonitoring() {
    // First: event logging may be the policy's, and the start logs by it.
    ReloadPolicy();
    g_bStartSaveOwed = LoadSettings() == SettingsFileRead::Failed;
    LoadSmartSettings();
    SetRunning(1);
    // The file says running again (or will, once it can be read): a held "not running" end
    // no longer stands, and the open window must not say it does.
    g_heldEnds.notRunning = false;
    ShowHeldEnds();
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
    // Once nothing releases any more: no pass after a tab switch, no worker's release.
    ::KillTimer(MainWindowHandle(), kMemoryPriorityTimerId);
    RestoreMemoryPriorities();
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
    // A memory priority outlives Tarnwell: nothing puts it back once the process has ended.
    ::KillTimer(MainWindowHandle(), kMemoryPriorityTimerId);
    RestoreMemoryPriorities();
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

bool ReloadSettingsOrExit() {
    // The policy and the two files are independent: each is read whatever becomes of the
    // others. The policy last, as code 17 reads it: an open window that re-shows an option
    // whose policy has gone shows the user's value of this reload, not of the one before.
    LoadSmartSettings();
    SettingsRecord record;
    // A file that cannot be read now (held by another program, say) is no order to stop:
    // the store keeps its values and the next action tries again.
    const bool read = ReadSettingsFile(record) != SettingsFileRead::Failed;
    if (read)
        ApplySettingsRecord(record);
    ReloadPolicy();
    if (!read)
        return true;
    if (std::exchange(g_bStartSaveOwed, false)) {
        // The start's own save, late: the file's running byte is still the one from before
        // that start, not an order to stop.
        SaveSettings();
        return true;
    }
    // A missing or short file reads as zeros, which also means "not running".
    if (record.RunningByte() != 0)
        return true;
    if (!HoldEnd(&HeldEnds::notRunning))
        QuitNow();
    return false;
}

void EndWithoutFirefox() {
    if (!HoldEnd(&HeldEnds::noFirefox))
        StopAndExit();
}

void ApplyHeldEnds() {
    // Opened again before this came: still held, and the new window says so.
    if (g_pSettingsDlg) {
        ShowHeldEnds();
        return;
    }
    const HeldEnds held = std::exchange(g_heldEnds, {});
    if (held.notRunning)
        (void)ReloadSettingsOrExit();
    if (!held.noFirefox)
        return;
    // Here rather than on the watcher's thread, so that the end comes before anything posted
    // after the window closed: the user may have chosen to run without Firefox meanwhile.
    if (!CurrentSettings().runWithoutFirefox && !AnyFirefoxToWatch())
        StopAndExit();
    WakeWorker(Worker::ExitWatch);
}
