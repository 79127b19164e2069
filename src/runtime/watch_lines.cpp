#include "runtime/watch_lines.h"
#include "runtime/main_window.h"
#include <atomic>

namespace {
std::atomic<bool> g_bWatchListOpen{false};
}

void SetWatchListOpen(bool open) noexcept { g_bWatchListOpen = open; }
bool WatchListOpen() noexcept { return g_bWatchListOpen; }

void HandOverWatchLine(const std::wstring& line) {
    const HWND mainWindow = MainWindowHandle();
    if (!WatchListOpen() || !mainWindow)
        return;
    // Sent: the text lives until the main thread has listed it.
    ::SendMessageW(mainWindow, WM_ORVA_WATCH_ENTRY, 0, reinterpret_cast<LPARAM>(line.c_str()));
}
