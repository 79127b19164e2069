// Searches for the target programs' windows. Each stores what it finds in its global.
// The globals are shared by every thread that runs a release (main, watcher, tracker).
#pragma once
#include <windows.h>
#include <atomic>

extern std::atomic<HWND> g_hFirefoxMainWnd;
extern std::atomic<HWND> g_hFirefoxFrameWnd;
extern std::atomic<HWND> g_hTweetDeckWnd;
extern std::atomic<HWND> g_hSongbirdWnd;
extern std::atomic<HWND> g_hiTunesWnd;

void FindFirefoxMainWindow();
void CollectFirefoxContentWindows();
void DismissFlashPlaceholders(HWND contentWindow);
void FindTweetDeckWindow();
void FindSongbirdWindow();
void FindiTunesWindow();
void CloseFirefoxWindows();
HWND GetMozillaUIAncestor(HWND hwnd);

// Pure tests on class and title, shared by the searches.
bool IsFirefoxMainWindow(const wchar_t* className, const wchar_t* title);
bool IsTweetDeckWindow(const wchar_t* className, const wchar_t* title);
bool IsSongbirdWindow(const wchar_t* className, const wchar_t* title);
bool IsiTunesWindow(const wchar_t* className, const wchar_t* title);
