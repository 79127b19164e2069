/* The demonstration's own stand-in for tarnwellctl, used when this tree has no
 * tools/tarnwellctl or it does not build. It knows only what the demonstration needs:
 *
 *   demo_ctl tray show    show the tray icon (code 300 with 1) and, because that also
 *                         stops monitoring, start it again (code 1 with 2)
 *   demo_ctl quit         end Tarnwell at once (code 2) and wait until it has ended
 *
 * Exit code 0 done, 1 Tarnwell is not running or did not answer, 2 usage error.
 */
#include <windows.h>
#include <stdio.h>
#include <string.h>

static const wchar_t kCommandMessage[] = L"UWM_ORVA_MSG-6FDBF489-1D15-4b5f-A649-CE4A18E8DD43";

static int Send(HWND window, UINT message, WPARAM code, LPARAM argument) {
    DWORD_PTR answer = 0;
    return SendMessageTimeoutW(window, message, code, argument, SMTO_NORMAL, 10000, &answer) &&
           answer == 1;
}

int main(int argc, char **argv) {
    const int show = argc == 3 && !strcmp(argv[1], "tray") && !strcmp(argv[2], "show");
    const int quit = argc == 2 && !strcmp(argv[1], "quit");
    if (!show && !quit) {
        fprintf(stderr, "usage: demo_ctl tray show | demo_ctl quit\n");
        return 2;
    }
    HWND window = FindWindowW(L"orva", NULL);
    if (!window) {
        fprintf(stderr, "demo_ctl: Tarnwell is not running\n");
        return 1;
    }
    const UINT message = RegisterWindowMessageW(kCommandMessage);
    if (show) {
        if (!Send(window, message, 300, 1) || !Send(window, message, 1, 2)) {
            fprintf(stderr, "demo_ctl: Tarnwell did not answer\n");
            return 1;
        }
        printf("tray icon shown, monitoring restarted\n");
        return 0;
    }
    /* Code 2 ends the process inside the handler, so no answer ever comes: post it. */
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!PostMessageW(window, message, 2, 0)) {
        fprintf(stderr, "demo_ctl: Tarnwell did not take the message\n");
        return 1;
    }
    const DWORD waited = process ? WaitForSingleObject(process, 10000) : WAIT_FAILED;
    if (process)
        CloseHandle(process);
    if (waited != WAIT_OBJECT_0) {
        fprintf(stderr, "demo_ctl: Tarnwell has not ended within 10 s\n");
        return 1;
    }
    printf("Tarnwell has quit\n");
    return 0;
}
