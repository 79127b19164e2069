// Searches for the target programs' windows. Each returns what it finds (null for nothing);
// a desktop-wide search visits every window below the desktop, child windows included.
#pragma once
#include <windows.h>
#include <atomic>

// The Firefox frame window last found. Remembered because the file-change release nudges
// the last one known when its own search finds none. Written by CollectFirefoxContentWindows
// and cleared by the timed Firefox release, on whatever thread runs them.
extern std::atomic<HWND> g_hFirefoxFrameWnd;

// The first Firefox main window; when one is found, its content windows are collected.
HWND FindFirefoxMainWindow();
// The same among the top-level windows of the given processes (the browser's own process,
// as smart mode knows it), in the desktop's order: the system picks out the windows of the
// class, and only those are read, not every window of the desktop.
HWND FindFirefoxMainWindowOf(const DWORD* processIds, size_t count);
// Below a Firefox main window: remembers its frame window (its first child, when that is a
// "MozillaWindowClass" window; otherwise the frame stays as it was) and dismisses the Flash
// placeholders in every content window. Returns the frame it found, or null.
HWND CollectFirefoxContentWindows(HWND mainWindow);
void DismissFlashPlaceholders(HWND contentWindow);
HWND FindTweetDeckWindow();
HWND FindSongbirdWindow();
HWND FindiTunesWindow();
// Asks every Firefox main window to close, one after the other (1 s each at most).
void CloseFirefoxWindows();
HWND GetMozillaUIAncestor(HWND hwnd);

// Pure tests on class and title, shared by the searches.
bool IsFirefoxMainWindow(const wchar_t* className, const wchar_t* title);
bool IsTweetDeckWindow(const wchar_t* className, const wchar_t* title);
bool IsSongbirdWindow(const wchar_t* className, const wchar_t* title);
bool IsiTunesWindow(const wchar_t* className, const wchar_t* title);
