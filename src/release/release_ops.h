// The release operations: empty the working sets of a target's processes and of the
// program itself, and nudge the target's windows. A reported trim that fails shows
// "Memory Release Failed" in a modal box; while one is shown, by any thread, a further
// failure is written to the event log instead (with logging on).
#pragma once
#include <windows.h>
#include <atomic>

bool IsFirefoxRunning();
void ReleaseFirefoxMemory();
void ReleaseFirefoxMemoryOnFileChange();
void ReleasePluginContainerMemory();
void ReleaseGlobalProcessesMemory();
void ReleaseSongbirdMemory();
void ReleaseTweetDeckMemory();
void ReleaseiTunesMemory();
void ReleaseiTunesHelperMemory();
void ReleaseSelectedTargets();
void EnableDebugPrivilege();

// Sends WM_CANCELMODE, WM_ENDSESSION and WM_ENTERIDLE, each bounded by 100 ms.
void NudgeWindow(HWND hwnd);

// The second gate of ReleaseSelectedTargets besides g_bRunning; cleared by the stop and
// exit sequences.
extern std::atomic<bool> g_bReleaseSelectedTargets;

// What confirming the additional-targets dialog runs once the choices are stored: opens the
// gate and releases the enabled targets at once (while monitoring runs).
void ReleaseConfirmedTargets();
