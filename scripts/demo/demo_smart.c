/* What the demonstration's smart-mode part does on the Windows side, where a script cannot:
 *
 *   demo_smart foreground         the fake Firefox's window takes the foreground (the fake's
 *                                 command 7); exit code 0 when it holds it
 *   demo_smart low-memory set     signal Windows' low-memory resource notification, as the
 *                                 system does when memory runs short; under Wine any program
 *                                 may, on Windows none can
 *   demo_smart low-memory reset   and clear it again
 *
 * Exit code 0 done, 1 failed, 2 usage error.
 */
#include <windows.h>
#include <stdio.h>
#include <string.h>

static int TakeForeground(void) {
    HWND window = FindWindowW(L"MozillaUIWindowClass", NULL);
    if (!window) {
        fprintf(stderr, "demo_smart: no Firefox window\n");
        return 1;
    }
    DWORD_PTR answer = 0;
    if (!SendMessageTimeoutW(window, RegisterWindowMessageW(L"TarnwellFake.Command"), 7, 0,
                             SMTO_NORMAL, 10000, &answer) ||
        answer != 1) {
        fprintf(stderr, "demo_smart: the Firefox window did not take the foreground\n");
        return 1;
    }
    printf("the Firefox window is in the foreground\n");
    return 0;
}

static int SetLowMemory(int set) {
    /* Every program gets the one notification of the session. */
    HANDLE notification = CreateMemoryResourceNotification(LowMemoryResourceNotification);
    const BOOL done = notification && (set ? SetEvent(notification) : ResetEvent(notification));
    if (notification)
        CloseHandle(notification);
    if (!done) {
        fprintf(stderr, "demo_smart: the low-memory notification cannot be %s (error %lu)\n",
                set ? "set" : "reset", GetLastError());
        return 1;
    }
    printf("low-memory notification %s\n", set ? "signalled" : "cleared");
    return 0;
}

int main(int argc, char **argv) {
    if (argc == 2 && !strcmp(argv[1], "foreground"))
        return TakeForeground();
    if (argc == 3 && !strcmp(argv[1], "low-memory") &&
        (!strcmp(argv[2], "set") || !strcmp(argv[2], "reset")))
        return SetLowMemory(!strcmp(argv[2], "set"));
    fprintf(stderr, "usage: demo_smart foreground | demo_smart low-memory set|reset\n");
    return 2;
}
