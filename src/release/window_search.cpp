#include "release/window_search.h"

std::atomic<HWND> g_hFirefoxMainWnd{nullptr};
std::atomic<HWND> g_hFirefoxFrameWnd{nullptr};
std::atomic<HWND> g_hTweetDeckWnd{nullptr};
std::atomic<HWND> g_hSongbirdWnd{nullptr};
std::atomic<HWND> g_hiTunesWnd{nullptr};

// Not built yet: the window searches come with the release engine.
void FindFirefoxMainWindow() {}
void CollectFirefoxContentWindows() {}
void DismissFlashPlaceholders(HWND) {}
void FindTweetDeckWindow() {}
void FindSongbirdWindow() {}
void FindiTunesWindow() {}
void CloseFirefoxWindows() {}
HWND GetMozillaUIAncestor(HWND hwnd) { return hwnd; }
