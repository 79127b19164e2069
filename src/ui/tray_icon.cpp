#include "ui/tray_icon.h"
#include "framework/app.h"
#include "framework/handle.h"
#include "release/release_ledger_text.h"
#include "res/resource.h"
#include "runtime/main_window.h"
#include "settings/settings_store.h"
#include "util/event_log.h"
#include <memory>

TrayMenuFlags g_trayMenu;

namespace {
// Null while no icon is shown.
std::unique_ptr<CTrayIcon> g_pTrayIcon;
} // namespace

namespace {
constexpr UINT kIconFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
constexpr UINT kTrackPopupFlags = TPM_RIGHTBUTTON | TPM_LEFTALIGN | TPM_TOPALIGN;

// Items that start each opening available and unchecked. 32778 starts checked instead, and
// 32776 is left as loaded: the rules below always set both.
constexpr UINT kResetItems[] = {ID_START_RECOVERY,   ID_WATCH_LIST, ID_ACTIVATE_LOGGING,
                                ID_SELECT_TARGETS,   ID_OPEN_SETTINGS, ID_REMOVE_FROM_TRAY,
                                ID_UPDATES,          ID_ABOUT};

// MF_DISABLED alone keeps the item's normal look and its check mark; it only cannot be chosen.
void SetItemState(HMENU menu, UINT id, bool available, bool checked) {
    ::EnableMenuItem(menu, id, MF_BYCOMMAND | (available ? MF_ENABLED : MF_DISABLED));
    ::CheckMenuItem(menu, id, MF_BYCOMMAND | (checked ? MF_CHECKED : MF_UNCHECKED));
}
} // namespace

CTrayIcon::CTrayIcon(CWnd* owner, UINT callbackMessage, const wchar_t*, HICON* icons) {
    if (LOBYTE(LOWORD(::GetVersion())) < 4) {
        m_bEnabled = FALSE;
        return;
    }
    m_bEnabled = TRUE;
    m_nid.cbSize = kNotifyIconDataSize;
    m_nid.hWnd = owner ? owner->m_hWnd : nullptr;
    m_nid.uID = 0;
    m_nid.uFlags = kIconFlags;
    m_nid.uCallbackMessage = callbackMessage;
    ::lstrcpynW(m_nid.szTip, g_szTitle, ARRAYSIZE(m_nid.szTip));
    m_phIcons = icons;
    m_nid.hIcon = icons ? icons[0] : nullptr;
    ::Shell_NotifyIconW(NIM_ADD, &m_nid);
}

CTrayIcon::~CTrayIcon() {
    if (!m_bEnabled)
        return;
    m_nid.uFlags = kIconFlags;
    ::Shell_NotifyIconW(NIM_DELETE, &m_nid);
}

void CTrayIcon::Readd() {
    if (!m_bEnabled)
        return;
    m_nid.uFlags = kIconFlags;
    // A broadcast can also reach us while the icon is still there (a second taskbar, a
    // companion's test): then the add is refused and refreshing it is enough.
    if (!::Shell_NotifyIconW(NIM_ADD, &m_nid))
        ::Shell_NotifyIconW(NIM_MODIFY, &m_nid);
}

void CTrayIcon::SetTip(const wchar_t* tip) {
    if (!m_bEnabled)
        return;
    ::lstrcpynW(m_nid.szTip, tip, ARRAYSIZE(m_nid.szTip));
    m_nid.uFlags = NIF_TIP;
    ::Shell_NotifyIconW(NIM_MODIFY, &m_nid);
    m_nid.uFlags = kIconFlags;
}

void ShowTrayIcon(CWnd* owner, UINT callbackMessage, HICON* icons) {
    // The earlier icon goes first: the new one is added under the same owner and id.
    RemoveTrayIcon();
    g_pTrayIcon = std::make_unique<CTrayIcon>(owner, callbackMessage, nullptr, icons);
    SetTrayIconShown(true);
    ShowLatestReleaseInTrayTip();
}

void ShowLatestReleaseInTrayTip() {
    if (!g_pTrayIcon)
        return;
    const std::wstring tip = LatestReleaseTip();
    if (!tip.empty())
        g_pTrayIcon->SetTip(tip.c_str());
}

void RemoveTrayIcon() {
    SetTrayIconShown(false);
    g_pTrayIcon.reset();
}

CTrayIcon* CurrentTrayIcon() { return g_pTrayIcon.get(); }

void ApplyTrayMenuState(HMENU popup, bool watchListOpen, bool recoveryStarted,
                        bool eventLoggingOn, TrayMenuPolicy policy) {
    for (UINT id : kResetItems)
        SetItemState(popup, id, true, false);
    SetItemState(popup, ID_STOP_RECOVERY, true, true);

    SetItemState(popup, ID_WATCH_LIST, !watchListOpen, watchListOpen);
    SetItemState(popup, ID_START_RECOVERY, !recoveryStarted, recoveryStarted);
    SetItemState(popup, ID_STOP_RECOVERY, recoveryStarted, !recoveryStarted);
    SetItemState(popup, ID_ACTIVATE_LOGGING, !eventLoggingOn, eventLoggingOn);
    SetItemState(popup, ID_DEACTIVATE_LOGGING, eventLoggingOn, !eventLoggingOn);
    const auto grey = [popup](UINT id) { ::EnableMenuItem(popup, id, MF_BYCOMMAND | MF_GRAYED); };
    if (policy.eventLogging) {
        grey(ID_ACTIVATE_LOGGING);
        grey(ID_DEACTIVATE_LOGGING);
    }
    if (policy.targets)
        grey(ID_SELECT_TARGETS);
}

namespace {
TrayMenuPolicy PolicyInForce() {
    using wire::policy::Setting;
    TrayMenuPolicy policy;
    policy.eventLogging = IsSetByPolicy(Setting::EventLogging);
    policy.targets = IsSetByPolicy(Setting::TweetDeck) && IsSetByPolicy(Setting::iTunes) &&
                     IsSetByPolicy(Setting::Songbird) && IsSetByPolicy(Setting::GlobalProcesses);
    return policy;
}
} // namespace

void ShowTrayMenu(CWnd& owner) {
    UniqueMenu bar(::LoadMenuW(AfxGetResourceHandle(), MAKEINTRESOURCEW(IDR_TRAYMENU)));
    if (!bar || !::GetSubMenu(bar.Get(), 0))
        return;
    // The pop-up leaves the bar so that each menu is destroyed once, by its own owner.
    UniqueMenu popup(::GetSubMenu(bar.Get(), 0));
    ::RemoveMenu(bar.Get(), 0, MF_BYPOSITION);

    POINT cursor{};
    ::GetCursorPos(&cursor);
    // Without the foreground the menu would stay open when the user clicks elsewhere.
    owner.SetForegroundWindow();
    ApplyTrayMenuState(popup.Get(), g_trayMenu.m_bWatchListOpen != 0,
                       g_trayMenu.m_bRecoveryStarted != 0, g_bEventLogging != 0, PolicyInForce());

    CWnd* mainWnd = AfxGetMainWnd();
    HWND menuOwner = mainWnd ? mainWnd->m_hWnd : nullptr;
    ::TrackPopupMenu(popup.Get(), kTrackPopupFlags, cursor.x, cursor.y, 0, menuOwner, nullptr);
    // A tray menu opened from a background program closes at once the next time unless its
    // owner gets a message after the menu ends.
    if (menuOwner)
        ::PostMessageW(menuOwner, WM_NULL, 0, 0);
}
