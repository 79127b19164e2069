#include "watch/idle_tracker.h"
#include "framework/app.h"
#include "framework/handle.h"
#include "framework/thread.h"
#include "release/window_search.h"
#include "watch/window_event_watcher.h"
#include <cwchar>

std::atomic<HHOOK> g_hIdleHook{nullptr};
std::atomic<DWORD> g_dwIdleLastTick{0};

namespace {

constexpr wchar_t kMozillaUIClass[] = L"MozillaUIWindowClass";
constexpr int kClassNameChars = 1024;

// The tracker thread's id while it runs (0 otherwise), so that IdleTrackerTerm can end it.
std::atomic<DWORD> g_trackerThreadId{0};
// The one tracker thread. Only IdleTrackerStart (main thread) touches it.
UniqueHandle g_trackerThread;

// How long a start waits for a tracker that was told to end and has not yet (it may be
// running a release for a click), in steps of the second number.
constexpr DWORD kEndingTrackerWaitMs = 2000;
constexpr DWORD kEndingTrackerPollMs = 10;

bool IsRunning(HANDLE thread) { return ::WaitForSingleObject(thread, 0) == WAIT_TIMEOUT; }

// True when the tracker has ended, or ends now because a term took its hook away. One that
// holds its hook, or is about to install it, goes on. Sent messages are answered while
// waiting: a release run from the hook may be reading this thread's window titles.
bool HasEnded(HANDLE thread) {
    for (DWORD waited = 0;; waited += kEndingTrackerPollMs) {
        if (!IsRunning(thread))
            return true;
        if (g_hIdleHook || waited >= kEndingTrackerWaitMs)
            return false;
        WaitPumpingSentMessages(thread, kEndingTrackerPollMs);
    }
}

// Only the hook procedure's thread reads and writes it.
RECT g_rcIdleWindow;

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
    if (g_trackerThread && !HasEnded(g_trackerThread.Get())) {
        // A second thread would find the hook in place and only record its start.
        g_dwIdleLastTick = ::GetTickCount();
        return g_trackerThread.Get();
    }
    g_trackerThread.Reset(::CreateThread(nullptr, 0, &IdleTrackerThreadProc, nullptr, 0, nullptr));
    return g_trackerThread.Get();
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
    g_trackerThreadId = ::GetCurrentThreadId();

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
    g_trackerThreadId = 0;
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
    // The tracker would otherwise wait for the life of the process.
    if (DWORD threadId = g_trackerThreadId)
        ::PostThreadMessageW(threadId, WM_QUIT, 0, 0);
}
