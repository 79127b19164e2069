#include "watch/idle_tracker.h"
#include "framework/app.h"
#include "release/window_search.h"
#include "watch/window_event_watcher.h"
#include <cwchar>

std::atomic<HHOOK> g_hIdleHook{nullptr};
std::atomic<DWORD> g_dwIdleLastTick{0};

namespace {

constexpr wchar_t kMozillaUIClass[] = L"MozillaUIWindowClass";
constexpr int kClassNameChars = 1024;

// The threads parked in their message wait, so that IdleTrackerTerm can end them. Every
// start adds one; a handful is plenty, and a thread that finds no free slot still works,
// it just stays parked as before.
constexpr int kMaxTrackerThreads = 16;
std::atomic<DWORD> g_trackerThreadIds[kMaxTrackerThreads];

// Only the hook procedure's thread reads and writes it.
RECT g_rcIdleWindow;

int RegisterTrackerThread(DWORD threadId) {
    for (int i = 0; i < kMaxTrackerThreads; ++i) {
        DWORD expected = 0;
        if (g_trackerThreadIds[i].compare_exchange_strong(expected, threadId))
            return i;
    }
    return -1;
}

void UnregisterTrackerThread(int slot) {
    if (slot >= 0)
        g_trackerThreadIds[slot] = 0;
}

void RemoveIdleHook() {
    if (HHOOK hook = g_hIdleHook.exchange(nullptr))
        ::UnhookWindowsHookEx(hook);
}

void OnLeftButtonDown(const MSLLHOOKSTRUCT& record) {
    const POINT screen = record.pt;
    HWND candidate = GetMozillaUIAncestor(::WindowFromPoint(screen));
    if (!candidate)
        return;
    g_rcIdleWindow = RECT{};
    ::GetWindowRect(candidate, &g_rcIdleWindow);
    POINT client = screen;
    ::ScreenToClient(candidate, &client);
    wchar_t className[kClassNameChars];
    if (::GetClassNameW(candidate, className, kClassNameChars) <= 0)
        return;
    if (!IsTabStripClick(className, client.x, client.y, screen.x, g_rcIdleWindow.right))
        return;
    // Run here rather than handed to another thread: only a "MozillaUIWindowClass" window
    // gets this far, and no capture-end rule releases for that class, so the check is a
    // class-name read and the hook stays fast.
    CaptureEndCheck(candidate);
}

} // namespace

bool IsTabStripClick(const wchar_t* className, int clientX, int clientY, int screenX,
                     long windowRight) {
    return std::wcscmp(className, kMozillaUIClass) == 0 && clientX > 12 &&
           screenX < windowRight - 64 && clientY > 88 && clientY < 114;
}

HANDLE IdleTrackerStart() {
    return ::CreateThread(nullptr, 0, &IdleTrackerThreadProc, nullptr, 0, nullptr);
}

DWORD WINAPI IdleTrackerThreadProc(LPVOID libraryName) {
    HMODULE module = ::GetModuleHandleW(nullptr);
    if (!module)
        module = ::LoadLibraryW(static_cast<const wchar_t*>(libraryName));
    if (!module) {
        AfxMessageBox(L"Problem with GetModuleHandle and LoadLibraryW");
        return 1;
    }
    // The queue must exist before the id is published, or a WM_QUIT posted to it is lost.
    MSG msg;
    ::PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    const int slot = RegisterTrackerThread(::GetCurrentThreadId());

    HHOOK installed = nullptr;
    if (!g_hIdleHook) {
        HHOOK hook = ::SetWindowsHookExW(WH_MOUSE_LL, &IdleMouseHookProc, module, 0);
        HHOOK none = nullptr;
        // Two threads starting together must not both install one.
        if (hook && g_hIdleHook.compare_exchange_strong(none, hook))
            installed = hook;
        else if (hook)
            ::UnhookWindowsHookEx(hook);
    }
    g_dwIdleLastTick = ::GetTickCount();

    if (g_hIdleHook) {
        // The low-level hook is called on this thread while it waits here.
        if (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
            RemoveIdleHook();
        } else if (installed && g_hIdleHook.compare_exchange_strong(installed, nullptr)) {
            // Told to quit while a hook of ours is still in place (it was installed after
            // the term that posted the quit): it must not outlive the thread that runs it.
            ::UnhookWindowsHookEx(installed);
        }
    }
    UnregisterTrackerThread(slot);
    return 0;
}

LRESULT CALLBACK IdleMouseHookProc(int nCode, WPARAM wParam, LPARAM lParam) {
    if (nCode == HC_ACTION && wParam == WM_LBUTTONDOWN)
        OnLeftButtonDown(*reinterpret_cast<const MSLLHOOKSTRUCT*>(lParam));
    return ::CallNextHookEx(nullptr, nCode, wParam, lParam);
}

DWORD IdleTrackerGetLastTickCount() { return g_dwIdleLastTick; }

void IdleTrackerTerm() {
    HHOOK hook = g_hIdleHook.exchange(nullptr);
    if (!hook)
        return;
    ::UnhookWindowsHookEx(hook);
    // The parked threads would otherwise wait for the life of the process, one per start.
    for (auto& id : g_trackerThreadIds) {
        if (DWORD threadId = id)
            ::PostThreadMessageW(threadId, WM_QUIT, 0, 0);
    }
}
