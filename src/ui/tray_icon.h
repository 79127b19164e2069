// The notification-area icon and the state rules of its menu.
#pragma once
#include "framework/wnd.h"
#include <shellapi.h>
#include <atomic>

constexpr UINT WM_TRAYNOTIFY = WM_APP + 1001;

class CTrayIcon {
public:
    // The tip always comes from g_szTitle; text is ignored.
    CTrayIcon(CWnd* owner, UINT callbackMessage, const wchar_t* text, HICON* icons);
    virtual ~CTrayIcon();
    CTrayIcon(const CTrayIcon&) = delete;
    CTrayIcon& operator=(const CTrayIcon&) = delete;
    // Adds the icon again, after Explorer has restarted ("TaskbarCreated").
    void Readd();

    BOOL m_bEnabled = FALSE;
    NOTIFYICONDATAW m_nid{};
    HICON* m_phIcons = nullptr;
};

// The icon object, null while no icon is shown. Main thread writes; others test for null.
extern std::atomic<CTrayIcon*> g_pTrayIcon;

// Resets the items of the tray pop-up and applies the three state rules.
void ApplyTrayMenuState(HMENU popup, bool watchListOpen, bool recoveryStarted,
                        bool eventLoggingOn);
// Builds and shows the tray menu at the cursor (the right-button press on the icon).
void ShowTrayMenu(CWnd& owner);
