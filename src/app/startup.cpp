// The program's start: objects built before InitInstance, in this order, and the entry
// point. Kept out of the library the tests link, so only the executable guards the instance.
#include "app/orva_app.h"
#include "schedule/monitoring.h"
#include <cstdlib>

namespace {
HWND g_hRunningInstance = nullptr;

BOOL CALLBACK FindRunningInstance(HWND hwnd, LPARAM) {
    DWORD_PTR answer = 0;
    // An instance that answers with the message's own id is the one we look for; windows
    // that hang or answer anything else are skipped.
    if (::SendMessageTimeoutW(hwnd, g_uSingleInstanceMsg, 0, 0, SMTO_BLOCK | SMTO_ABORTIFHUNG,
                              500, &answer) &&
        answer == g_uSingleInstanceMsg) {
        g_hRunningInstance = hwnd;
        return FALSE;
    }
    return TRUE;
}

// Returns in the first instance only; a second start ends here with exit code 0.
bool GuardSingleInstance() {
    // Left open on purpose: the mutex marks the running instance for as long as it lives.
    ::CreateMutexW(nullptr, FALSE, kSingleInstanceMutexName);
    const DWORD error = ::GetLastError();
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_ACCESS_DENIED)
        return true;
    ::EnumWindows(&FindRunningInstance, 0);
    if (g_hRunningInstance) {
        ::SetForegroundWindow(g_hRunningInstance);
        ::ShowWindow(g_hRunningInstance, ::IsZoomed(g_hRunningInstance) ? SW_MAXIMIZE : SW_RESTORE);
    }
    std::exit(0);
}
} // namespace

UINT g_uSingleInstanceMsg = ::RegisterWindowMessageW(kSingleInstanceMessageName);
static const bool g_bFirstInstance = GuardSingleInstance();
COrvaApp theApp;
UINT UWM_ORVA_MSG = ::RegisterWindowMessageW(kOrvaMessageName);
UINT UWM_ORVA_EXIT = ::RegisterWindowMessageW(kOrvaExitMessageName);
// Lives as long as the process, like every object of the start.
CWnd* g_pDesktopWnd = new CWnd(::GetDesktopWindow());
static const bool g_bWorkerEventsCreated = (CreateWorkerEvents(), true);

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    // The command line is accepted and ignored.
    return RunApplication(instance);
}
