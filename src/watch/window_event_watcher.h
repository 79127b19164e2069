// The desktop-wide window-event hook: Firefox tab switches, the iTunes slider and the
// end of mouse captures in target windows.
#pragma once
#include <windows.h>
#include <atomic>

// Set by InstallWindowEventHook; cleared after UnhookWinEvent by the stop and exit
// (RemoveWindowEventHook). The hook for the name and value changes.
extern std::atomic<HWINEVENTHOOK> g_hWinEventHook;
// Its companion for EVENT_SYSTEM_CAPTUREEND, installed and removed with it.
extern std::atomic<HWINEVENTHOOK> g_hCaptureEndHook;

// Main thread, from StartMonitoring. Out of context: the events arrive on this thread.
// Hooks of an earlier start are removed first, so at most one pair exists.
void InstallWindowEventHook();
void CALLBACK WinEventProc(HWINEVENTHOOK hook, DWORD event, HWND hwnd, LONG idObject,
                           LONG idChild, DWORD eventThread, DWORD eventTime);
// Releases iTunes, TweetDeck or Songbird by the class of hwnd. Main thread and tracker.
void CaptureEndCheck(HWND hwnd);
// Removes both hooks if installed and forgets their handles (the stop and exit sequences).
void RemoveWindowEventHook();

// The rules, apart from the window queries.
// A title change of this window is a Firefox tab switch.
bool IsTabSwitchWindow(const wchar_t* className, const wchar_t* title);

enum class CaptureEndRelease { None, iTunes, TweetDeck, Songbird };
struct CaptureEndGates {
    bool running;
    bool watchingActive;
    bool iTunesEnabled;
    bool tweetDeckEnabled;
    bool songbirdEnabled;
};
// Which release a capture end in a window of this class asks for: the first class rule
// that matches decides, whether or not its switches allow a release.
CaptureEndRelease SelectCaptureEndRelease(const wchar_t* className, const CaptureEndGates& gates);
