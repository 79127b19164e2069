// Start and stop of monitoring, the exit sequences and the six worker threads.
#pragma once
#include "framework/thread.h"
#include <atomic>
#include <memory>

// The six wake-up events, built at start-up in this order.
extern CEvent* g_EventSignal_DirWatch;
extern CEvent* g_EventSignal_Periodic;
extern CEvent* g_EventSignal_FourQuaters;
extern CEvent* g_EventSignal_StartDelay;
extern CEvent* g_EventSignal_TABWait;
extern CEvent* g_EventSignal_ExitWatch;
// Builds the six events (static initialisation of the program).
void CreateWorkerEvents();

extern std::unique_ptr<CWinThread> g_pDirWatchThread, g_pPeriodicThread, g_pFourQuatersThread,
    g_pStartDelayThread, g_pTabWaitThread, g_pExitWatchThread;
// Run flags: set by CreateWorkerThreads, cleared by the stop; polled by the workers.
extern std::atomic<uint8_t> g_bDirWatchRun, g_bPeriodicRun, g_bFourQuatersRun,
    g_bStartDelayRun, g_bTabWaitRun, g_bExitWatchRun;
// Window events and commands 5 and 12 act only while set.
extern std::atomic<uint8_t> g_bWatchingActive;
// A tab selection is waiting for worker 5 to arm m_TimerID_1.
extern std::atomic<uint8_t> g_bTabSelectedPending;
// Held by the directory watcher while it handles one change batch.
extern CRITICAL_SECTION g_csWatch;

void StartMonitoring();
void StopMonitoring();
[[noreturn]] void StopAndExit();
[[noreturn]] void QuitNow();
// Loads the settings; ends the program (QuitNow) when the stored running byte is 0.
void ReloadSettingsOrExit();

void CreateWorkerThreads();
void ResumeWorkerThreads();
void StopWorkerThreads();
void SuspendWorkerThread(int n);
void EndWorkerThread(int n);
void SignalWorkerEvents();
void CloseWorkerEvents();

UINT DirWatchThreadProc(CWinThread& thread);
UINT PeriodicThreadProc(CWinThread& thread);
UINT FourQuatersThreadProc(CWinThread& thread);
UINT StartDelayThreadProc(CWinThread& thread);
UINT TabWaitThreadProc(CWinThread& thread);
UINT ExitWatchThreadProc(CWinThread& thread);
