// The running program as the layers below the application shell see it: the handle of its
// hidden main window (owner of the timers, receiver of the control messages), the way to ask
// it for the orderly exit, whether the tray icon is shown, and the program's title text.
// The shell fills it in; everything else only reads it. No layer below app/ includes app/.
#pragma once
#include <windows.h>

// The main window, once it exists (its initialisation); null before.
void AttachMainWindow(HWND window) noexcept;
[[nodiscard]] HWND MainWindowHandle() noexcept;

// Posted by the exit watcher when no Firefox is left and running without it is off: the end
// the program decides on its own, which the shell may hold (while the settings window is
// open), unlike the exit message a companion sends. Carries nothing.
constexpr UINT WM_ORVA_FIREFOX_GONE = WM_APP + 1005;
// Posts it to the main window. Posted, never sent: the main thread may be waiting for the
// caller at that moment. False when there is no main window yet.
bool PostFirefoxGone() noexcept;

// Whether the tray icon is shown. Written by the tray icon's owner on the main thread; read
// by the timer actions and the directory watcher, which release the tray-only targets only
// while it is.
[[nodiscard]] bool TrayIconShown() noexcept;
void SetTrayIconShown(bool shown) noexcept;

// "Tarnwell Version Beta 5.2b": the tray icon's tip and the About box. Main thread.
extern wchar_t g_szTitle[260];
