#include "watch/window_event_watcher.h"

std::atomic<HWINEVENTHOOK> g_hWinEventHook{nullptr};

// Not built yet: the window-event hook comes with activity watching.
void InstallWindowEventHook() {}
void CALLBACK WinEventProc(HWINEVENTHOOK, DWORD, HWND, LONG, LONG, DWORD, DWORD) {}
void CaptureEndCheck(HWND) {}
void RemoveWindowEventHook() {}
