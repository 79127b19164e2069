// The application object and the process-wide objects built at start-up.
#pragma once
#include "framework/app.h"
#include <atomic>

class COrvaApp : public CWinApp {
public:
    COrvaApp() noexcept = default;
    BOOL InitInstance() override;

    const wchar_t* const m_szWindowClass = L"orva";
    // The tray menu's state. Set and cleared by the commands, start, stop and the watch
    // list on the main thread; read when the menu opens.
    std::atomic<uint8_t> m_bWatchListOpen{0};
    std::atomic<uint8_t> m_bRecoveryStarted{0};
    std::atomic<uint8_t> m_bEventLoggingOn{0};
    HICON m_hTrayIcons[3]{};
};

extern COrvaApp theApp;

// Registered message ids, set at start-up before anything reads them.
extern UINT g_uSingleInstanceMsg;
extern UINT UWM_ORVA_MSG;
extern UINT UWM_ORVA_EXIT;
// The desktop window: parent of the watch list opened by command code 300.
extern CWnd* g_pDesktopWnd;

constexpr wchar_t kSingleInstanceMessageName[] = L"orva-SingleInstance-UWM_ORVA01";
constexpr wchar_t kSingleInstanceMutexName[] = L"orva-SingleInstance";
constexpr wchar_t kOrvaMessageName[] = L"UWM_ORVA_MSG-6FDBF489-1D15-4b5f-A649-CE4A18E8DD43";
constexpr wchar_t kOrvaExitMessageName[] = L"UWM_ORVA_EXIT-AD2CF92B-A2F6-4828-B520-8ADDBCF85C1E";
