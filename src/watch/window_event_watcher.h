// The desktop-wide window-event hook: Firefox tab switches, the iTunes slider and the
// end of mouse captures in target windows.
#pragma once
#include <windows.h>
#include <atomic>

// Set by InstallWindowEventHook; cleared after UnhookWinEvent by the stop and exit.
extern std::atomic<HWINEVENTHOOK> g_hWinEventHook;

void InstallWindowEventHook();
void CALLBACK WinEventProc(HWINEVENTHOOK hook, DWORD event, HWND hwnd, LONG idObject,
                           LONG idChild, DWORD eventThread, DWORD eventTime);
// Releases iTunes, TweetDeck or Songbird by the class of hwnd. Main thread and tracker.
void CaptureEndCheck(HWND hwnd);
// Removes the hook if one is installed.
void RemoveWindowEventHook();
