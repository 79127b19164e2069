// Start and stop of monitoring, the exit sequences and the six worker threads.
#pragma once
#include "framework/thread.h"
#include <atomic>
#include <memory>

// The six wake-up events, built at start-up in this order and kept for the process's life.
// Set by the start, the timer actions, the window-event procedure and command code 5;
// waited on and reset by their workers.
extern CEvent* g_EventSignal_DirWatch;
extern CEvent* g_EventSignal_Periodic;
extern CEvent* g_EventSignal_FourQuaters;
extern CEvent* g_EventSignal_StartDelay;
extern CEvent* g_EventSignal_TABWait;
extern CEvent* g_EventSignal_ExitWatch;
// Builds the six events (static initialisation of the program).
void CreateWorkerEvents();

// The worker objects; null while a worker does not exist. Main thread only.
extern std::unique_ptr<CWinThread> g_pDirWatchThread, g_pPeriodicThread, g_pFourQuatersThread,
    g_pStartDelayThread, g_pTabWaitThread, g_pExitWatchThread;
// Run flags: set by CreateWorkerThreads, cleared by the stop; polled by the workers.
extern std::atomic<uint8_t> g_bDirWatchRun, g_bPeriodicRun, g_bFourQuatersRun,
    g_bStartDelayRun, g_bTabWaitRun, g_bExitWatchRun;
// Window events and commands 5 and 12 act only while set.
extern std::atomic<uint8_t> g_bWatchingActive;
// A tab selection is waiting for worker 5 to arm m_TimerID_1.
extern std::atomic<uint8_t> g_bTabSelectedPending;
// Held by the directory watcher while it handles one change batch. A stop waits for the
// watcher to end, so no stopped watcher can hold it.
extern CRITICAL_SECTION g_csWatch;

// Main thread. A start while monitoring ends the earlier workers and lets the new ones go on
// where they were (see CreateWorkerThreads).
void StartMonitoring();
void StopMonitoring();
[[noreturn]] void StopAndExit();
[[noreturn]] void QuitNow();
// Loads the settings; ends the program (QuitNow) when the stored running byte is 0. A file
// that cannot be read changes nothing. After a start that could not read the file, the
// first reload that succeeds saves in its stead (running = 1) and does not end the program.
void ReloadSettingsOrExit();

// Workers 1-5 are created suspended (they have run no code) and resumed once by
// ResumeWorkerThreads; worker 6 runs at once. An earlier set is ended first; when it had
// been woken by the start delay, the new workers 1, 2, 3 and 5 are woken at once, so a
// second start changes nothing a companion can see. A worker that cannot be created is
// left out.
void CreateWorkerThreads();
void ResumeWorkerThreads();
// Ends workers 1-5 (worker 6 goes on): clears their run flags, asks each to stop and waits
// for it while answering sent messages (the directory watcher sends to the main window).
void StopWorkerThreads();
// Nothing is suspended from outside: a worker parks by ending. SuspendWorkerThread(n) asks
// worker n to stop (run flag cleared, stop event set); EndWorkerThread(n) does that and
// waits for the end, then drops the object. n outside 1..6 does nothing.
void SuspendWorkerThread(int n);
void EndWorkerThread(int n);
// Wakes workers 1-5 (the start delay's action).
void SignalWorkerEvents();
// Closes the six events; every later set, reset or wait on one does nothing.
void CloseWorkerEvents();
// The number of worker objects kept because their thread did not end within the stop's
// time-out (a worker held in a message box, for example). Their objects live on.
size_t UnfinishedWorkerCount();

UINT DirWatchThreadProc(CWinThread& thread);
UINT PeriodicThreadProc(CWinThread& thread);
UINT FourQuatersThreadProc(CWinThread& thread);
UINT StartDelayThreadProc(CWinThread& thread);
UINT TabWaitThreadProc(CWinThread& thread);
UINT ExitWatchThreadProc(CWinThread& thread);
