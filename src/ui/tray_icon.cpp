#include "ui/tray_icon.h"

std::atomic<CTrayIcon*> g_pTrayIcon{nullptr};

// Not built yet: the tray icon and its menu come with the user interface.
CTrayIcon::CTrayIcon(CWnd*, UINT, const wchar_t*, HICON* icons) : m_phIcons(icons) {}
CTrayIcon::~CTrayIcon() = default;
void CTrayIcon::Readd() {}
void ApplyTrayMenuState(HMENU, bool, bool, bool) {}
void ShowTrayMenu(CWnd&) {}
