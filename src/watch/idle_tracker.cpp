#include "watch/idle_tracker.h"

std::atomic<HHOOK> g_hIdleHook{nullptr};
std::atomic<DWORD> g_dwIdleLastTick{0};

// Not built yet: the idle tracker comes with activity watching.
HANDLE IdleTrackerStart() { return nullptr; }
DWORD WINAPI IdleTrackerThreadProc(LPVOID) { return 0; }
LRESULT CALLBACK IdleMouseHookProc(int nCode, WPARAM wParam, LPARAM lParam) {
    return ::CallNextHookEx(nullptr, nCode, wParam, lParam);
}
DWORD IdleTrackerGetLastTickCount() { return g_dwIdleLastTick; }
void IdleTrackerTerm() {}
bool IsTabStripClick(const wchar_t*, int, int, int, long) { return false; }
