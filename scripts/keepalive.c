/* Holds the Wine session open while tests run.
 *
 * The first Windows program of a session starts wineserver's helpers
 * (explorer.exe for the virtual desktop, services, ...). Whoever starts them
 * lends them its stdout/stderr, and ctest waits for those pipes to close, so
 * a test that happens to be first would hang ctest. wine-env.sh starts this
 * program with all stdio on /dev/null before anything else, and it owns a
 * hidden window so the desktop process stays up for the whole run.
 *
 * Argument: a file to create once the window exists (the script waits for it,
 * because the desktop process is started by the first window of the session).
 * It ends when its window gets WM_CLOSE or when the named event
 * "TarnwellKeepAlive.Quit" is signalled; the scripts normally just end it by PID.
 */
#include <windows.h>

static LRESULT CALLBACK KeepAliveProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE prev, LPWSTR cmdLine, int show) {
    (void)prev;
    (void)show;
    WNDCLASSW wc = {0};
    wc.lpfnWndProc = KeepAliveProc;
    wc.hInstance = instance;
    wc.lpszClassName = L"TarnwellKeepAlive";
    if (!RegisterClassW(&wc))
        return 1;
    if (!CreateWindowExW(WS_EX_TOOLWINDOW, L"TarnwellKeepAlive", L"TarnwellKeepAlive", WS_POPUP, 0,
                         0, 0, 0, NULL, NULL, instance, NULL))
        return 1;
    if (cmdLine && *cmdLine == L'"') {
        ++cmdLine;
        WCHAR* end = cmdLine + lstrlenW(cmdLine);
        if (end > cmdLine && end[-1] == L'"')
            end[-1] = 0;
    }
    if (cmdLine && *cmdLine) {
        HANDLE ready = CreateFileW(cmdLine, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, NULL);
        if (ready != INVALID_HANDLE_VALUE)
            CloseHandle(ready);
    }
    HANDLE quit = CreateEventW(NULL, TRUE, FALSE, L"TarnwellKeepAlive.Quit");
    for (;;) {
        DWORD r = MsgWaitForMultipleObjects(quit ? 1 : 0, &quit, FALSE, INFINITE, QS_ALLINPUT);
        if (quit && r == WAIT_OBJECT_0)
            break;
        MSG msg;
        while (PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT)
                return 0;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    return 0;
}
