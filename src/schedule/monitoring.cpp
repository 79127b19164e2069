#include "schedule/monitoring.h"
#include "settings/settings_file.h"
#include "settings/settings_store.h"
#include "watchlist/watch_list_dlg.h"
#include <cstdlib>

CEvent* g_EventSignal_DirWatch = nullptr;
CEvent* g_EventSignal_Periodic = nullptr;
CEvent* g_EventSignal_FourQuaters = nullptr;
CEvent* g_EventSignal_StartDelay = nullptr;
CEvent* g_EventSignal_TABWait = nullptr;
CEvent* g_EventSignal_ExitWatch = nullptr;

std::unique_ptr<CWinThread> g_pDirWatchThread, g_pPeriodicThread, g_pFourQuatersThread,
    g_pStartDelayThread, g_pTabWaitThread, g_pExitWatchThread;
std::atomic<uint8_t> g_bDirWatchRun{1}, g_bPeriodicRun{1}, g_bFourQuatersRun{1},
    g_bStartDelayRun{1}, g_bTabWaitRun{1}, g_bExitWatchRun{1};
std::atomic<uint8_t> g_bWatchingActive{0};
std::atomic<uint8_t> g_bTabSelectedPending{0};
CRITICAL_SECTION g_csWatch;

void CreateWorkerEvents() {
    // Built once and kept for the life of the process.
    g_EventSignal_DirWatch = new CEvent;
    g_EventSignal_Periodic = new CEvent;
    g_EventSignal_FourQuaters = new CEvent;
    g_EventSignal_StartDelay = new CEvent;
    g_EventSignal_TABWait = new CEvent;
    g_EventSignal_ExitWatch = new CEvent;
}

// Not built yet: the workers, the hooks and the timers join in with the scheduler.
void StartMonitoring() {
    LoadSettings();
    g_bRunning = 1;
    SaveSettings();
}
void StopMonitoring() {
    g_bRunning = 0;
    SaveSettings();
}
void StopAndExit() {
    g_bRunning = 0;
    SaveSettings();
    ::ExitProcess(0);
}
void QuitNow() {
    StopMonitoring();
    ::ExitProcess(0);
}
void ReloadSettingsOrExit() {
    SettingsRecord record;
    ReadSettingsFile(record);
    ApplySettingsRecord(record);
    if (record.RunningByte() == 0)
        QuitNow();
}
void CreateWorkerThreads() {}
void ResumeWorkerThreads() {}
void StopWorkerThreads() {}
void SuspendWorkerThread(int) {}
void EndWorkerThread(int) {}
void SignalWorkerEvents() {}
void CloseWorkerEvents() {}
