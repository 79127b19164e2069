/*
 * Decides, from facts gathered elsewhere, whether a full-screen program holds the foreground.
 * IsFullScreenProgramInFront first trusts Windows' own notification state. Failing that, it needs
 * a present, unminimized window that is not the shell's and not an ordinary maximized one, and
 * that covers its monitor; CoversMonitor and IsShellWindowClass supply those tests.
 */
#include "release/pause_facts.h"

namespace {
// Progman and WorkerW draw the desktop (WorkerW also behind a slide show of wallpapers),
// #32769 is the desktop window itself, and the taskbars sit on top of everything.
constexpr std::wstring_view kShellClasses[] = {L"Progman",        L"WorkerW",
                                               L"#32769",         L"Shell_TrayWnd",
                                               L"Shell_SecondaryTrayWnd"};
} // namespace

bool IsShellWindowClass(std::wstring_view className) noexcept {
    // An exact, case-sensitive comparison against each of the five shell classes.
    for (const std::wstring_view shell : kShellClasses)
        if (className == shell)
            return true;
    return false;
}

bool CoversMonitor(const ScreenRect& window, const ScreenRect& monitor) noexcept {
    if (monitor.right <= monitor.left || monitor.bottom <= monitor.top)
        return false;
    return window.left <= monitor.left && window.top <= monitor.top &&
           window.right >= monitor.right && window.bottom >= monitor.bottom;
}

bool IsFullScreenProgramInFront(const ForegroundWindowFacts& facts) noexcept {
    switch (facts.notificationState) {
    case kStateBusy:
    case kStateFullScreenDirect3D:
    case kStatePresentationMode:
        return true;
    default:
        break;
    }
    const ScreenRect& w = facts.window;
    const ScreenRect& m = facts.monitor;
    // Equality alone would accept an empty monitor, and CoversMonitor rules that out. On a
    // 1920×1080 monitor at 0,0, a captioned window at −8,−8,1928,1088 fails, and the same window
    // without a caption passes.
    const bool covers = facts.captioned ? CoversMonitor(w, m) && w.left == m.left &&
                                              w.top == m.top && w.right == m.right &&
                                              w.bottom == m.bottom
                                        : CoversMonitor(w, m);
    return facts.present && !facts.minimized && !facts.maximizedWithCaption &&
           !IsShellWindowClass(facts.className) && covers;
}
