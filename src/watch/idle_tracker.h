// The idle tracker: a low-level mouse hook on a thread of its own that hands left-button
// presses on a Firefox tab strip to CaptureEndCheck.
#pragma once
#include <windows.h>
#include <atomic>

// The one installed hook, or null. Written by the tracker thread that installs it and by
// IdleTrackerTerm (any thread).
extern std::atomic<HHOOK> g_hIdleHook;
// GetTickCount when a tracker thread last started; 0 before the first start.
extern std::atomic<DWORD> g_dwIdleLastTick;

// Main thread. Starts the tracker thread unless it runs: then only the start's moment is
// recorded. A tracker that a term is ending is let end first and started afresh. Returns
// the thread's handle, which stays owned here (valid until a later start replaces it).
HANDLE IdleTrackerStart();
DWORD WINAPI IdleTrackerThreadProc(LPVOID libraryName);
LRESULT CALLBACK IdleMouseHookProc(int nCode, WPARAM wParam, LPARAM lParam);

extern "C" {
// Exported under these plain names. Another program that loads the executable gets a copy
// whose start-up never ran: both only read and write the two globals above there (which
// hold 0 and null in such a copy) and make no other call.
__declspec(dllexport) DWORD IdleTrackerGetLastTickCount();
// Removes the hook and ends the tracker thread parked for it.
__declspec(dllexport) void IdleTrackerTerm();
}

// Pure test: is a press at this point a press on the tab strip of a window with this class
// and rectangle? clientX/clientY in the window's client coordinates.
bool IsTabStripClick(const wchar_t* className, int clientX, int clientY, int screenX,
                     long windowRight);
