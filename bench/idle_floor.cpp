// The floor of the idle benchmark: only the duty an idle monitor cannot avoid. Three
// threads wake every 100 ms (the workers that keep the timers armed), and one walks the
// processes every 700 ms up to the first "firefox.exe", naming each by its first module
// as the program does (the exit watch). Runs until ended.
//   idle_floor --idle    instead: a process without windows that only sleeps (most of the
//                        other processes of the benchmark's desktop)
#include <windows.h>
#include <psapi.h>
#include <cwchar>

namespace {

HANDLE g_never = nullptr; // never set: the waits below only time out

DWORD WINAPI Waker(void*) {
    for (;;)
        ::WaitForSingleObject(g_never, 100);
}

bool IsFirefox(DWORD pid) {
    HANDLE process = ::OpenProcess(0x1F0FFF, FALSE, pid);
    if (!process)
        return false;
    wchar_t name[MAX_PATH] = L"";
    HMODULE module = nullptr;
    DWORD needed = 0;
    if (::EnumProcessModules(process, &module, sizeof module, &needed))
        ::GetModuleBaseNameW(process, module, name, MAX_PATH);
    ::CloseHandle(process);
    return ::_wcsicmp(name, L"firefox.exe") == 0;
}

DWORD WINAPI Walker(void*) {
    for (;;) {
        DWORD ids[1024];
        DWORD bytes = 0;
        if (::EnumProcesses(ids, sizeof ids, &bytes))
            for (DWORD i = 0; i < bytes / sizeof(DWORD); ++i)
                if (ids[i] && IsFirefox(ids[i]))
                    break;
        ::WaitForSingleObject(g_never, 700);
    }
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLine, int) {
    if (std::wcsstr(commandLine, L"--idle")) {
        ::Sleep(INFINITE);
        return 0;
    }
    g_never = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    for (int i = 0; i < 3; ++i)
        ::CloseHandle(::CreateThread(nullptr, 0, &Waker, nullptr, 0, nullptr));
    ::CloseHandle(::CreateThread(nullptr, 0, &Walker, nullptr, 0, nullptr));
    ::WaitForSingleObject(g_never, INFINITE);
    return 0;
}
