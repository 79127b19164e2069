#include "framework/app.h"

namespace {
CWinApp* g_pApp = nullptr;
HINSTANCE g_hResource = nullptr;

// The module that holds this code: the executable, also when it is loaded by another program.
HINSTANCE OwnModule() noexcept {
    HMODULE module = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                             GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(&OwnModule), &module);
    return module;
}
} // namespace

CWinApp::CWinApp() noexcept { g_pApp = this; }

CWinApp* AfxGetApp() noexcept { return g_pApp; }

CWnd* AfxGetMainWnd() noexcept {
    if (!g_pApp || g_pApp->m_nThreadId != ::GetCurrentThreadId())
        return nullptr;
    return g_pApp->m_pMainWnd;
}

HINSTANCE AfxGetResourceHandle() noexcept {
    if (!g_hResource)
        g_hResource = OwnModule();
    return g_hResource;
}

const std::wstring& AfxGetAppName() {
    static const std::wstring name = [] {
        wchar_t path[MAX_PATH]{};
        ::GetModuleFileNameW(AfxGetResourceHandle(), path, MAX_PATH);
        std::wstring base = path;
        const size_t slash = base.find_last_of(L"\\/");
        if (slash != std::wstring::npos)
            base.erase(0, slash + 1);
        const size_t dot = base.find_last_of(L'.');
        if (dot != std::wstring::npos)
            base.erase(dot);
        return base;
    }();
    return name;
}

int AfxMessageBox(const wchar_t* text, UINT type) {
    CWnd* main = AfxGetMainWnd();
    return AfxMessageBox(main ? ::GetLastActivePopup(main->m_hWnd) : nullptr, text, type);
}

int AfxMessageBox(HWND owner, const wchar_t* text, UINT type) {
    // The main window is hidden: a box owned by it would still disable it, which is
    // what a modal box means here, but it must come to the front by itself.
    return ::MessageBoxW(owner, text, AfxGetAppName().c_str(), type | MB_SETFOREGROUND);
}

int RunApplication(HINSTANCE instance) {
    g_hResource = instance;
    if (!g_pApp)
        return 0;
    g_pApp->m_nThreadId = ::GetCurrentThreadId();
    g_pApp->InitInstance();
    return 0;
}
