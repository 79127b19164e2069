// The application object and the process-wide objects built before InitInstance.
#pragma once
#include "framework/app.h"
#include "wire/orva_wire.h"

class COrvaApp : public CWinApp {
public:
    COrvaApp() noexcept = default;
    // Prepares the framework, runs the hidden main window modally and, when its run ends,
    // the orderly exit. Returns only when the program could not be set up.
    BOOL InitInstance() override;

    const wchar_t* const m_szWindowClass = wire::kInstanceClass;
    HICON m_hTrayIcons[3]{};
};

// Built before InitInstance, in this order (app/process_objects.cpp), and kept until the
// process ends.
extern UINT g_uSingleInstanceMsg;
extern COrvaApp theApp;
extern UINT UWM_ORVA_MSG;
extern UINT UWM_ORVA_EXIT;
// The desktop window: parent of the watch list opened by command code 300.
extern CWnd* g_pDesktopWnd;

// The first instance goes on; a second start ends here with exit code 0 (wWinMain).
void GuardSingleInstance();
