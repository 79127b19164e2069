#include "ui_test_support.h"
#include "app/orva_app.h"
#include "framework/dialog.h"
#include <gtest/gtest.h>

namespace {
constexpr wchar_t kMainClass[] = L"TarnwellUiTestMain";
constexpr UINT kTickMs = 20;
constexpr DWORD kScriptDeadlineMs = 30000;
TimerScript* g_pScript = nullptr;

HWND CreateHiddenWindow() {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = ::DefWindowProcW;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kMainClass;
    ::RegisterClassW(&windowClass);
    return ::CreateWindowExW(0, kMainClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                             windowClass.hInstance, nullptr);
}

BOOL CALLBACK FindMenuOfThread(HWND hwnd, LPARAM found) {
    wchar_t name[16]{};
    ::GetClassNameW(hwnd, name, 16);
    if (::lstrcmpW(name, L"#32768") == 0 && ::IsWindowVisible(hwnd) &&
        ::GetWindowThreadProcessId(hwnd, nullptr) == ::GetCurrentThreadId()) {
        *reinterpret_cast<HWND*>(found) = hwnd;
        return FALSE;
    }
    return TRUE;
}
} // namespace

TestMainWindow::TestMainWindow() {
    SubclassWindow(CreateHiddenWindow());
    theApp.m_pMainWnd = this;
    theApp.m_nThreadId = ::GetCurrentThreadId();
}

TestMainWindow::~TestMainWindow() {
    theApp.m_pMainWnd = nullptr;
    HWND hwnd = m_hWnd;
    if (hwnd)
        ::DestroyWindow(hwnd);
}

const MessageMap* TestMainWindow::GetMessageMap() const {
    static const MessageMapEntry entries[] = {
        OnMessage<TestMainWindow, &TestMainWindow::OnInitMenuPopup>(WM_INITMENUPOPUP),
        OnMessage<TestMainWindow, &TestMainWindow::OnEnterIdle>(WM_ENTERIDLE),
    };
    static const MessageMap map = MakeMessageMap<TestMainWindow>(CWnd::GetMessageMap(), entries);
    return &map;
}

bool TestMainWindow::OnWndMsg(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    if (msg == WM_COMMAND)
        commands.push_back(LOWORD(wParam));
    return CWnd::OnWndMsg(msg, wParam, lParam, result);
}

LRESULT TestMainWindow::OnInitMenuPopup(WPARAM popup, LPARAM) {
    m_popup = reinterpret_cast<HMENU>(popup);
    return Default();
}

LRESULT TestMainWindow::OnEnterIdle(WPARAM reason, LPARAM) {
    // Idle comes again and again while the menu waits; report each menu once.
    if (reason == MSGF_MENU && m_popup && onMenuIdle) {
        HMENU popup = m_popup;
        m_popup = nullptr;
        onMenuIdle(popup);
    }
    return Default();
}

bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs) {
    const DWORD start = ::GetTickCount();
    while (!done()) {
        if (::GetTickCount() - start > timeoutMs)
            return false;
        MSG msg;
        if (!::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
            continue;
        }
        HWND root = msg.hwnd ? ::GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
        auto* dialog = dynamic_cast<CDialog*>(CWnd::FromHandlePermanent(root));
        if (dialog && dialog->PreTranslateMessage(&msg))
            continue;
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    return true;
}

TimerScript::TimerScript(std::vector<std::function<bool()>> steps)
    : m_steps(std::move(steps)), m_previous(g_pScript) {
    g_pScript = this;
    m_start = ::GetTickCount();
    m_timer = ::SetTimer(nullptr, 0, kTickMs, &TimerScript::Tick);
}

TimerScript::~TimerScript() {
    ::KillTimer(nullptr, m_timer);
    g_pScript = m_previous;
}

void CALLBACK TimerScript::Tick(HWND, UINT, UINT_PTR, DWORD) {
    if (g_pScript)
        g_pScript->RunNext();
}

void TimerScript::RunNext() {
    if (Finished())
        return;
    if (::GetTickCount() - m_start > kScriptDeadlineMs) {
        ADD_FAILURE() << "script step " << m_next << " did not complete in time";
        m_next = m_steps.size();
        ::EndMenu();
        if (HWND active = ::GetActiveWindow())
            ::PostMessageW(active, WM_COMMAND, IDCANCEL, 0);
        return;
    }
    if (m_busy)
        return;
    m_busy = true;
    if (m_steps[m_next]())
        ++m_next;
    m_busy = false;
}

HWND FindOpenMenuWindow() {
    HWND found = nullptr;
    ::EnumWindows(&FindMenuOfThread, reinterpret_cast<LPARAM>(&found));
    return found;
}

bool ChooseMenuItem(int index) {
    HWND menu = FindOpenMenuWindow();
    if (!menu)
        return false;
    for (int i = 0; i <= index; ++i)
        ::PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
    ::PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
    return true;
}

RECT ChildRectInParent(HWND child) {
    RECT rect{};
    ::GetWindowRect(child, &rect);
    ::MapWindowPoints(nullptr, ::GetParent(child), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}
