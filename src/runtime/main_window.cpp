#include "runtime/main_window.h"
#include <atomic>

wchar_t g_szTitle[260] = L"Tarnwell Version Beta 5.2b";

namespace {
std::atomic<HWND> g_hMainWindow{nullptr};
std::atomic<UINT> g_uExitMessage{0};
std::atomic<bool> g_bTrayIconShown{false};
} // namespace

void AttachMainWindow(HWND window, UINT exitMessage) noexcept {
    g_uExitMessage = exitMessage;
    g_hMainWindow = window;
}

HWND MainWindowHandle() noexcept { return g_hMainWindow; }

bool PostExitRequest() noexcept {
    const HWND window = g_hMainWindow;
    return window && ::PostMessageW(window, g_uExitMessage, 0, 0);
}

bool TrayIconShown() noexcept { return g_bTrayIconShown; }
void SetTrayIconShown(bool shown) noexcept { g_bTrayIconShown = shown; }
