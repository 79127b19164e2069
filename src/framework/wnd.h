// CWnd: a thin, non-owning wrapper of a window handle that can subclass the window and
// route its messages through a message map. Handlers that want the window's normal
// behaviour call Default().
#pragma once
#include "framework/message_map.h"
#include <windows.h>

class CWnd {
public:
    CWnd() noexcept = default;
    explicit CWnd(HWND hwnd) noexcept : m_hWnd(hwnd) {}
    virtual ~CWnd();
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    HWND m_hWnd = nullptr;

    [[nodiscard]] bool IsWindow() const noexcept { return m_hWnd && ::IsWindow(m_hWnd); }

    // The object that subclassed hwnd, or null.
    static CWnd* FromHandlePermanent(HWND hwnd) noexcept;

    // Routes the window's messages through this object until WM_NCDESTROY.
    bool SubclassWindow(HWND hwnd) noexcept;
    // Subclasses the next window that this thread creates (before WM_NCCREATE),
    // so the object sees WM_CREATE too. Call EndHookWindowCreate after creating.
    static void HookWindowCreate(CWnd* wnd) noexcept;
    static void EndHookWindowCreate() noexcept;

    BOOL DestroyWindow() noexcept { return m_hWnd ? ::DestroyWindow(m_hWnd) : FALSE; }
    BOOL ShowWindow(int cmd) noexcept { return ::ShowWindow(m_hWnd, cmd); }
    BOOL IsIconic() const noexcept { return ::IsIconic(m_hWnd); }
    BOOL SetWindowPos(HWND after, int x, int y, int cx, int cy, UINT flags) noexcept {
        return ::SetWindowPos(m_hWnd, after, x, y, cx, cy, flags);
    }
    BOOL GetClientRect(RECT* rect) const noexcept { return ::GetClientRect(m_hWnd, rect); }
    BOOL GetWindowRect(RECT* rect) const noexcept { return ::GetWindowRect(m_hWnd, rect); }
    LRESULT SendMessage(UINT msg, WPARAM w = 0, LPARAM l = 0) noexcept {
        return ::SendMessageW(m_hWnd, msg, w, l);
    }
    BOOL PostMessage(UINT msg, WPARAM w = 0, LPARAM l = 0) noexcept {
        return ::PostMessageW(m_hWnd, msg, w, l);
    }
    HWND GetDlgItem(int id) const noexcept { return ::GetDlgItem(m_hWnd, id); }
    BOOL SetForegroundWindow() noexcept { return ::SetForegroundWindow(m_hWnd); }
    // Adds and removes extended styles; with flags, also applies them with SetWindowPos.
    BOOL ModifyStyleEx(DWORD remove, DWORD add, UINT flags = 0) noexcept;
    // Centres the window over alternateOwner, or without one in the work area of the monitor
    // the cursor is on (where the user just clicked), and keeps it whole within the work
    // area of its monitor: a window larger than that area keeps its top left corner (the
    // caption, the system menu) inside.
    void CenterWindow(HWND alternateOwner = nullptr) noexcept;

protected:
    virtual const MessageMap* GetMessageMap() const;
    // Returns true with *result set when the map handled the message.
    virtual bool OnWndMsg(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result);
    // Called after the window is gone (WM_NCDESTROY); the object is detached by then.
    virtual void PostNcDestroy() {}

    LRESULT Default();
    LRESULT DefWindowProc(UINT msg, WPARAM wParam, LPARAM lParam);
    // The message being handled right now, for Default().
    [[nodiscard]] const MSG& CurrentMessage() const noexcept { return m_current; }

private:
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam);
    void Detach() noexcept;

    WNDPROC m_pfnSuper = nullptr;
    MSG m_current{};
    int m_nesting = 0;        // handlers of this window on the stack
    bool m_bDestroyed = false; // WM_NCDESTROY seen, PostNcDestroy still due
};
