/*
 * Keeps the main window handle and tray-icon flag in atomics for any thread, and posts the
 * Firefox-gone message only once a window is attached.
 */
#include "runtime/main_window.h"
#include <atomic>

wchar_t g_szTitle[260] = L"Tarnwell Version Beta 5.2b";

namespace {
std::atomic<HWND> g_hMainWindow{nullptr};
std::atomic<bool> g_bTrayIconShown{false};
} // namespace

void AttachMainWindow(HWND window) noexcept {
    g_hMainWindow = window;
}

HWND MainWindowHandle() noexcept { return g_hMainWindow; }

bool PostFirefoxGone() noexcept {
    // One read, so the null test and the post see the same handle.
    const HWND window = g_hMainWindow;
    return window && ::PostMessageW(window, WM_ORVA_FIREFOX_GONE, 0, 0);
}

bool TrayIconShown() noexcept { return g_bTrayIconShown; }
void SetTrayIconShown(bool shown) noexcept { g_bTrayIconShown = shown; }
