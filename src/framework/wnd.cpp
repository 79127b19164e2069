#include "framework/wnd.h"
#include <algorithm>

namespace {
// The property under which a subclassed window keeps its object.
constexpr wchar_t kObjectProperty[] = L"Tarnwell.CWnd";

thread_local CWnd* t_pendingCreate = nullptr;
thread_local HHOOK t_createHook = nullptr;

bool Matches(const MessageMapEntry& e, UINT message, WPARAM wParam) {
    if (e.registered)
        return *e.registered != 0 && *e.registered == message;
    if (e.message != message)
        return false;
    // A command entry takes menu (0), accelerator (1) and button-click (BN_CLICKED = 0) codes;
    // a WM_COMMAND entry without an id takes every command.
    return message != WM_COMMAND || e.commandId == 0 ||
           (LOWORD(wParam) == e.commandId && HIWORD(wParam) <= 1);
}

LRESULT CALLBACK CreateHookProc(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_CREATEWND && t_pendingCreate) {
        CWnd* wnd = t_pendingCreate;
        t_pendingCreate = nullptr;
        wnd->SubclassWindow(reinterpret_cast<HWND>(wParam));
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}
} // namespace

const MessageMapEntry* FindMessageEntry(const MessageMap* map, UINT message, WPARAM wParam) {
    for (; map; map = map->base)
        for (const MessageMapEntry* e = map->first; e != map->last; ++e)
            if (Matches(*e, message, wParam))
                return e;
    return nullptr;
}

CWnd::~CWnd() {
    // An object going away before its window must not leave the window calling into it.
    if (m_pfnSuper && m_hWnd && ::IsWindow(m_hWnd))
        Detach();
}

CWnd* CWnd::FromHandlePermanent(HWND hwnd) noexcept {
    return hwnd ? static_cast<CWnd*>(::GetPropW(hwnd, kObjectProperty)) : nullptr;
}

bool CWnd::SubclassWindow(HWND hwnd) noexcept {
    if (!hwnd || m_pfnSuper)
        return false;
    ::SetPropW(hwnd, kObjectProperty, this);
    m_hWnd = hwnd;
    m_pfnSuper = reinterpret_cast<WNDPROC>(
        ::SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CWnd::WindowProc)));
    return true;
}

void CWnd::Detach() noexcept {
    if (m_pfnSuper)
        ::SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
    ::RemovePropW(m_hWnd, kObjectProperty);
    m_pfnSuper = nullptr;
    m_hWnd = nullptr;
}

void CWnd::HookWindowCreate(CWnd* wnd) noexcept {
    t_pendingCreate = wnd;
    if (!t_createHook)
        t_createHook = ::SetWindowsHookExW(WH_CBT, CreateHookProc, nullptr, ::GetCurrentThreadId());
}

void CWnd::EndHookWindowCreate() noexcept {
    t_pendingCreate = nullptr;
    if (t_createHook) {
        ::UnhookWindowsHookEx(t_createHook);
        t_createHook = nullptr;
    }
}

BOOL CWnd::ModifyStyleEx(DWORD remove, DWORD add, UINT flags) noexcept {
    const LONG_PTR style = ::GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE);
    const LONG_PTR changed = (style & ~static_cast<LONG_PTR>(remove)) | add;
    if (changed == style)
        return FALSE;
    ::SetWindowLongPtrW(m_hWnd, GWL_EXSTYLE, changed);
    if (flags)
        ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0,
                       SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | flags);
    return TRUE;
}

void CWnd::CenterWindow(HWND alternateOwner) noexcept {
    HWND center = alternateOwner == ::GetDesktopWindow() ? nullptr : alternateOwner;
    POINT cursor{};
    ::GetCursorPos(&cursor);
    const HMONITOR monitor = center ? ::MonitorFromWindow(center, MONITOR_DEFAULTTONEAREST)
                                    : ::MonitorFromPoint(cursor, MONITOR_DEFAULTTONEAREST);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    // The work area, not the screen: the taskbar may cover the part of the screen a window
    // centred on it would take. Each monitor has its own.
    if (!::GetMonitorInfoW(monitor, &info))
        ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &info.rcWork, 0);
    const RECT& work = info.rcWork;
    RECT area = work, rect{};
    if (center)
        ::GetWindowRect(center, &area);
    ::GetWindowRect(m_hWnd, &rect);
    const int width = rect.right - rect.left, height = rect.bottom - rect.top;
    int x = area.left + ((area.right - area.left) - width) / 2;
    int y = area.top + ((area.bottom - area.top) - height) / 2;
    x = std::max<int>(work.left, std::min<int>(x, work.right - width));
    y = std::max<int>(work.top, std::min<int>(y, work.bottom - height));
    ::SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

const MessageMap* CWnd::GetMessageMap() const { return nullptr; }

bool CWnd::OnWndMsg(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    const MessageMapEntry* entry = FindMessageEntry(GetMessageMap(), msg, wParam);
    if (!entry)
        return false;
    *result = entry->handler(*this, wParam, lParam);
    return true;
}

LRESULT CWnd::Default() { return DefWindowProc(m_current.message, m_current.wParam, m_current.lParam); }

LRESULT CWnd::DefWindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    return m_pfnSuper ? ::CallWindowProcW(m_pfnSuper, m_hWnd, msg, wParam, lParam)
                      : ::DefWindowProcW(m_hWnd, msg, wParam, lParam);
}

LRESULT CALLBACK CWnd::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    CWnd* wnd = FromHandlePermanent(hwnd);
    return wnd ? wnd->HandleMessage(msg, wParam, lParam) : ::DefWindowProcW(hwnd, msg, wParam, lParam);
}

LRESULT CWnd::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    const MSG saved = m_current;
    m_current.hwnd = m_hWnd;
    m_current.message = msg;
    m_current.wParam = wParam;
    m_current.lParam = lParam;
    ++m_nesting;
    LRESULT result = 0;
    if (!OnWndMsg(msg, wParam, lParam, &result))
        result = DefWindowProc(msg, wParam, lParam);
    m_current = saved;
    if (msg == WM_NCDESTROY) {
        Detach();
        m_bDestroyed = true;
    }
    // A window destroyed from inside one of its own handlers (a nested loop, a sent
    // message) is finished only when the outermost handler has returned, since
    // PostNcDestroy may delete the object those handlers still run on.
    if (--m_nesting == 0 && m_bDestroyed) {
        m_bDestroyed = false;
        PostNcDestroy(); // may delete this
    }
    return result;
}
