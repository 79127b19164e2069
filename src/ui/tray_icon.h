// The notification-area icon and the state rules of its menu.
#pragma once
#include "framework/wnd.h"
#include <shellapi.h>
#include <atomic>
#include <cstdint>
#include <cstddef>

constexpr UINT WM_TRAYNOTIFY = WM_APP + 1001;

// The record layout with the 128-character tip and the balloon fields, without the GUID of
// the later layouts: every shell since the balloon tips accepts it.
constexpr DWORD kNotifyIconDataSize = offsetof(NOTIFYICONDATAW, guidItem);
#ifdef _WIN64
static_assert(kNotifyIconDataSize == 952, "64-bit layout: pointers and their padding grow it");
#else
static_assert(kNotifyIconDataSize == 936, "32-bit layout of the shell's version 5 record");
#endif

class CTrayIcon {
public:
    // The tip always comes from g_szTitle; text is ignored. icons is not owned; entry 0 is
    // shown. Before Windows major version 4 the object does nothing at all.
    CTrayIcon(CWnd* owner, UINT callbackMessage, const wchar_t* text, HICON* icons);
    // Removes the icon.
    virtual ~CTrayIcon();
    CTrayIcon(const CTrayIcon&) = delete;
    CTrayIcon& operator=(const CTrayIcon&) = delete;
    // Adds the icon again, after Explorer has restarted ("TaskbarCreated").
    void Readd();
    // Replaces the tip (cut to the 127 characters the shell shows).
    void SetTip(const wchar_t* tip);

    BOOL m_bEnabled = FALSE;
    NOTIFYICONDATAW m_nid{};
    HICON* m_phIcons = nullptr;
};

// The one tray icon, owned here. ShowTrayIcon replaces an icon already shown (so there is
// never more than one); RemoveTrayIcon removes it. Main thread. Other threads ask
// TrayIconShown() (runtime/main_window.h).
void ShowTrayIcon(CWnd* owner, UINT callbackMessage, HICON* icons);
void RemoveTrayIcon();
// The icon shown, or null.
[[nodiscard]] CTrayIcon* CurrentTrayIcon();
// Main thread, after a release: the icon's tip names the latest release and what it gave
// (the title until the first). Also done by ShowTrayIcon.
void ShowLatestReleaseInTrayTip();

// The tray menu's state, read each time the menu opens. Set and cleared on the main thread by
// the menu's commands, the start and stop of monitoring and the watch list window. Event
// logging has no flag of its own here: the menu shows g_bEventLogging, the one switch that the
// menu, code 200 and the settings window all set.
struct TrayMenuFlags {
    std::atomic<uint8_t> m_bWatchListOpen{0};
    std::atomic<uint8_t> m_bRecoveryStarted{0};
};
extern TrayMenuFlags g_trayMenu;

// The items of options the administrator's policy sets: greyed, unlike the state rules'
// items, so that the user sees that the choice is not theirs.
struct TrayMenuPolicy {
    bool eventLogging = false; // both logging items
    bool targets = false;      // the additional targets dialog: all four of its options
};
// Resets the items of the tray pop-up and applies the three state rules: the item of the
// state in force is checked and cannot be chosen (disabled, not greyed); then greys the items
// the policy holds.
void ApplyTrayMenuState(HMENU popup, bool watchListOpen, bool recoveryStarted, bool eventLoggingOn,
                        TrayMenuPolicy policy = {});
// The right-button press on the icon: menu 131, fresh each time, set from the two flags of
// g_trayMenu, the logging switch and the policy in force, and tracked at the cursor with the main window as owner.
// Returns when it closes.
void ShowTrayMenu(CWnd& owner);
