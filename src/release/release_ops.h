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
// Smart mode's memory priorities outside a release (release/memory_priority.h), each under
// the release operations' lock and entered as a release of cause "memory priority" when
// anything changed. After a tab switch (the main window's kMemoryPriorityTimerId), while
// running with Firefox enabled:
void SetMemoryPrioritiesAfterTabSwitch();
// Every priority Tarnwell lowered put back: smart mode or its key switched off, a stop, an end.
void RestoreMemoryPriorities();
void EnableDebugPrivilege();

// Sends WM_CANCELMODE, WM_ENDSESSION and WM_ENTERIDLE, each bounded by 100 ms.
void NudgeWindow(HWND hwnd);

// The second gate of ReleaseSelectedTargets besides g_bRunning; cleared by the stop and
// exit sequences.
extern std::atomic<bool> g_bReleaseSelectedTargets;

// What confirming the additional-targets dialog runs once the choices are stored: opens the
// gate and releases the enabled targets at once (while monitoring runs).
void ReleaseConfirmedTargets();
