// CWinApp: the application object. Its constructor makes it the process's one
// application; wWinMain hands over to RunApplication, which calls InitInstance.
#pragma once
#include "framework/wnd.h"
#include <string>

class CWinApp {
public:
    CWinApp() noexcept;
    virtual ~CWinApp() = default;
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    virtual BOOL InitInstance() = 0;

    CWnd* m_pMainWnd = nullptr;
    DWORD m_nThreadId = 0; // the user-interface thread
};

CWinApp* AfxGetApp() noexcept;
// The application's main window when called on its user-interface thread, else null.
CWnd* AfxGetMainWnd() noexcept;
// The module that holds the program's resources (the executable).
HINSTANCE AfxGetResourceHandle() noexcept;
// The executable's base name without extension: the caption of every message box.
const std::wstring& AfxGetAppName();
// A message box captioned with the application name. Blocks the calling thread.
int AfxMessageBox(const wchar_t* text, UINT type = MB_OK);
// The same, modal to owner (a window of the calling thread, or null).
int AfxMessageBox(HWND owner, const wchar_t* text, UINT type);

// Runs InitInstance of the application object; the exit code for wWinMain.
int RunApplication(HINSTANCE instance);
