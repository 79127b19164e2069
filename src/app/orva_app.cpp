#include "app/orva_app.h"
#include "app/orva_dlg.h"
#include "res/resource.h"
#include "schedule/monitoring.h"
#include <commctrl.h>
#include <ole2.h>

namespace {
constexpr wchar_t kFrameClass[] = L"TarnwellFrame";

// Any program can close the frame. Left to the default, that destroys the main window
// with it, outside its modal run: the process would live on without its window, holding
// the single-instance mutex, unreachable, its watcher still releasing. So the close goes to
// the main window, whose modal run then ends and the orderly exit runs.
LRESULT CALLBACK HiddenFrameProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_CLOSE)
        return ::DefWindowProcW(hwnd, message, wParam, lParam);
    if (const COrvaDlg* main = g_pMainDlg; main && main->m_hWnd)
        ::PostMessageW(main->m_hWnd, WM_CLOSE, 0, 0);
    return 0;
}

// The hidden frame that owns the main window. It is never shown.
HWND CreateHiddenFrame(HINSTANCE instance) {
    WNDCLASSW frameClass{};
    frameClass.lpfnWndProc = &HiddenFrameProc;
    frameClass.hInstance = instance;
    frameClass.lpszClassName = kFrameClass;
    ::RegisterClassW(&frameClass);
    return ::CreateWindowExW(0, kFrameClass, L"", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                             CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                             instance, nullptr);
}

// The main window's class: the system dialog class under the name "orva".
bool RegisterOrvaClass(HINSTANCE instance, const wchar_t* name) {
    WNDCLASSW dialogClass{};
    if (!::GetClassInfoW(instance, L"#32770", &dialogClass))
        return false;
    dialogClass.lpszClassName = name;
    dialogClass.hInstance = instance;
    if (::RegisterClassW(&dialogClass))
        return true;
    return ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}
} // namespace

BOOL COrvaApp::InitInstance() {
    HINSTANCE instance = AfxGetResourceHandle();
    ::InitCommonControls();
    if (FAILED(::OleInitialize(nullptr))) {
        AfxMessageBox(L"Initializing OLE Failed", MB_OK);
        return FALSE;
    }
    if (!RegisterOrvaClass(instance, m_szWindowClass))
        return FALSE;
    for (HICON& icon : m_hTrayIcons)
        icon = ::LoadIconW(instance, MAKEINTRESOURCEW(IDR_MAINFRAME));

    HWND frame = CreateHiddenFrame(instance);
    CWnd frameWnd(frame);
    COrvaDlg dialog(&frameWnd);
    m_pMainWnd = &dialog;
    if (dialog.DoModal() == -1)
        AfxMessageBox(L"VUZ Dialog could not be created!", MB_OK);
    if (frame)
        ::DestroyWindow(frame);
    // However the run ended (a close of the window, a quit posted to the thread, a dialog
    // that could not be created), the program ends the orderly way.
    StopAndExit();
}
