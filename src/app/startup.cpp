// The program's entry point and its single-instance guard. Kept out of the library the tests
// link: only the program guards the instance.
#include "app/orva_app.h"
#include "wire/orva_wire.h"
#include <cstdlib>

// The runtime's own handler for an exception nobody caught prints its demangled type to a
// standard error this windowed program does not have, and then aborts. Ours only aborts: the
// demangler it would drag in is a tenth of the executable.
namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
} // namespace __gnu_cxx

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
} // namespace

void GuardSingleInstance() {
    // Left open on purpose: the mutex marks the running instance for as long as it lives.
    ::CreateMutexW(nullptr, FALSE, wire::kSingleInstanceMutexName);
    const DWORD error = ::GetLastError();
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_ACCESS_DENIED)
        return;
    ::EnumWindows(&FindRunningInstance, 0);
    if (g_hRunningInstance) {
        ::SetForegroundWindow(g_hRunningInstance);
        ::ShowWindow(g_hRunningInstance, ::IsZoomed(g_hRunningInstance) ? SW_MAXIMIZE : SW_RESTORE);
    }
    std::exit(0);
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    // Before anything of the program runs; the objects built before this point have no
    // effect a second instance could disturb. The command line is accepted and ignored.
    GuardSingleInstance();
    return RunApplication(instance);
}
