// The idle tracker: a low-level mouse hook on a thread of its own that hands left-button
// presses on a Firefox tab strip to CaptureEndCheck.
#pragma once
#include <windows.h>
#include <atomic>

extern std::atomic<HHOOK> g_hIdleHook;
extern std::atomic<DWORD> g_dwIdleLastTick;

HANDLE IdleTrackerStart();
DWORD WINAPI IdleTrackerThreadProc(LPVOID libraryName);
LRESULT CALLBACK IdleMouseHookProc(int nCode, WPARAM wParam, LPARAM lParam);

extern "C" {
// Exported under these plain names.
__declspec(dllexport) DWORD IdleTrackerGetLastTickCount();
__declspec(dllexport) void IdleTrackerTerm();
}

// Pure test: is a press at this point a press on the tab strip of a window with this class
// and rectangle? clientX/clientY in the window's client coordinates.
bool IsTabStripClick(const wchar_t* className, int clientX, int clientY, int screenX,
                     long windowRight);
