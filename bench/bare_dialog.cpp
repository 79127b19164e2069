// The baseline of the footprint benchmark: the least a hidden Win32 dialog program with a
// message loop needs, built with the same toolchain and flags as tarnwell.exe. It runs
// until its window gets WM_CLOSE or the process is ended.
//   bare_dialog [--with-libraries [threads]]   also load the system libraries
//        tarnwell.exe links, start COM as its start-up must, and keep as many threads in
//        all as tarnwell.exe has (default 7: the main thread and six), the others waiting
#include <windows.h>
#include <objbase.h>
#include <cwchar>
#include <cstdlib>
#include <initializer_list>

namespace {

DWORD WINAPI Waiting(void*) {
    ::Sleep(INFINITE);
    return 0;
}

INT_PTR CALLBACK DialogProc(HWND hwnd, UINT msg, WPARAM, LPARAM) {
    if (msg == WM_CLOSE) {
        ::DestroyWindow(hwnd);
        ::PostQuitMessage(0);
        return TRUE;
    }
    return msg == WM_INITDIALOG;
}

// An in-memory template: popup, not visible, 5 x 5 units, no controls.
struct Template {
    DLGTEMPLATE header;
    WORD menu, windowClass, title;
};

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR commandLine, int) {
    if (const wchar_t* option = std::wcsstr(commandLine, L"--with-libraries")) {
        const int threads = std::wcstol(option + std::wcslen(L"--with-libraries"), nullptr, 10);
        for (const wchar_t* library : {L"psapi.dll", L"advapi32.dll", L"shell32.dll",
                                       L"shlwapi.dll", L"ole32.dll", L"comctl32.dll"})
            ::LoadLibraryW(library);
        ::CoInitialize(nullptr);
        for (int i = 1; i < (threads > 0 ? threads : 7); ++i)
            ::CloseHandle(::CreateThread(nullptr, 0, &Waiting, nullptr, 0, nullptr));
    }
    static Template dialog{};
    dialog.header.style = WS_POPUP;
    dialog.header.cx = 5;
    dialog.header.cy = 5;
    HWND hwnd = ::CreateDialogIndirectParamW(instance, &dialog.header, nullptr, &DialogProc, 0);
    if (!hwnd)
        return 1;
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (!::IsDialogMessageW(hwnd, &msg)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }
    return 0;
}
