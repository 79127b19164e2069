// What tells that a full-screen program is in front, free of Windows calls: the foreground
// window's rectangle against its monitor's, its class, and what Windows itself says of the
// user's state (SHQueryUserNotificationState), so that the test is a table of rectangles and
// class names.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

struct ScreenRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// The user notification states as SHQueryUserNotificationState answers them (QUNS_*).
enum UserNotificationState : uint32_t {
    kStateNotRead = 0,
    kStateNotPresent = 1, // locked, the screen saver, another user in front
    kStateBusy = 2,       // a full-screen program or a presentation
    kStateFullScreenDirect3D = 3,
    kStatePresentationMode = 4,
    kStateAcceptsNotifications = 5,
    kStateQuietTime = 6,
    kStateApp = 7,
};

struct ForegroundWindowFacts {
    bool present = false;         // some window holds the foreground
    ScreenRect window;            // its rectangle, as GetWindowRect gives it
    ScreenRect monitor;           // the whole of its monitor (not the work area)
    std::wstring className;
    bool minimized = false;
    // It has a title bar (WS_CAPTION): such a window is full screen only when it is exactly
    // its monitor's size. One the user dragged or sized past the monitor's edges is an
    // ordinary window that happens to be large.
    bool captioned = false;
    // Maximized with a title bar: with the taskbar hidden automatically, an ordinary
    // maximized window covers its monitor too.
    bool maximizedWithCaption = false;
    uint32_t notificationState = kStateNotRead;
};

// The desktop's and the shell's own windows (Progman, WorkerW, the taskbars, the desktop
// window itself): they cover a monitor without being a program in front of the user.
[[nodiscard]] bool IsShellWindowClass(std::wstring_view className) noexcept;
// The window covers the whole monitor (it may reach past its edges); an empty monitor is
// covered by nothing.
[[nodiscard]] bool CoversMonitor(const ScreenRect& window, const ScreenRect& monitor) noexcept;
// A full-screen program is in front: Windows says so (busy, full-screen Direct3D, a
// presentation), or the foreground window, neither the shell's nor minimized nor an
// ordinary maximized window, covers its monitor: without a title bar, reaching past its edges
// or not; with one, exactly.
[[nodiscard]] bool IsFullScreenProgramInFront(const ForegroundWindowFacts& facts) noexcept;
