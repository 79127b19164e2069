/*
 * Gives dialogs drag-anywhere moving and optional colour-key transparency, and supplies a size
 * grip child. Each CDecoratedDialog construction looks up SetLayeredWindowAttributes into the
 * shared global, which SetTransparentColor checks before touching the window's extended style.
 * When m_bDragAnywhere is set, a left press on the client area is posted back as a caption press.
 * CGrippie creates a SCROLLBAR size-grip child in its parent's bottom-right corner, keeps its own
 * size when Reposition moves it, and shows the diagonal resize cursor.
 */
#include "ui/decorated_dialog.h"

SetLayeredWindowAttributesFn g_pfnSetLayeredWindowAttributes = nullptr;

namespace {
// Used after layering is removed, so that the window, its children and its frame all repaint.
constexpr UINT kRedrawAll = RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_FRAME;
constexpr DWORD kGripStyle = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | SBS_SIZEGRIP;
} // namespace

CDecoratedDialog::CDecoratedDialog(UINT templateId, CWnd* parent) : CDialog(templateId, parent) {
    m_bDragAnywhere = TRUE;
    // Looked up, not imported, so the program still starts where layered windows are missing.
    g_pfnSetLayeredWindowAttributes = reinterpret_cast<SetLayeredWindowAttributesFn>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"USER32.DLL"),
                                                 "SetLayeredWindowAttributes")));
}

const MessageMap* CDecoratedDialog::GetMessageMap() const {
    static const MessageMapEntry entries[] = {
        OnMessage<CDecoratedDialog, &CDecoratedDialog::OnLButtonDown>(WM_LBUTTONDOWN),
    };
    static const MessageMap map = MakeMessageMap<CDecoratedDialog>(CDialog::GetMessageMap(), entries);
    return &map;
}

BOOL CDecoratedDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    return TRUE;
}

// With no looked-up function nothing changes and FALSE is returned. Otherwise TRUE is returned,
// whatever the calls inside report.
BOOL CDecoratedDialog::SetTransparentColor(COLORREF key, BOOL on) {
    if (!g_pfnSetLayeredWindowAttributes)
        return FALSE;
    const LONG style = ::GetWindowLongW(m_hWnd, GWL_EXSTYLE);
    if (on) {
        ::SetWindowLongW(m_hWnd, GWL_EXSTYLE, style | WS_EX_LAYERED);
        // With LWA_COLORKEY the alpha argument is ignored: only pixels of the key colour become
        // transparent.
        g_pfnSetLayeredWindowAttributes(m_hWnd, key, 0, LWA_COLORKEY);
    } else {
        ::SetWindowLongW(m_hWnd, GWL_EXSTYLE, style & ~WS_EX_LAYERED);
        ::RedrawWindow(m_hWnd, nullptr, nullptr, kRedrawAll);
    }
    return TRUE;
}

LRESULT CDecoratedDialog::OnLButtonDown(WPARAM, LPARAM point) {
    // A press on the client area counts as a press on the caption: the user drags the window.
    if (m_bDragAnywhere)
        PostMessage(WM_NCLBUTTONDOWN, HTCAPTION, point);
    return Default();
}

void CGrippie::Create(CWnd* parent) {
    m_pParent = parent;
    if (!parent)
        return;
    RECT client;
    parent->GetClientRect(&client);
    // The grip takes the system's size-box dimensions, anchored at the corner, so it can be
    // seen and grabbed.
    const int width = ::GetSystemMetrics(SM_CXVSCROLL), height = ::GetSystemMetrics(SM_CYHSCROLL);
    // Example: a 300x200 client area with 17-pixel scroll-bar metrics puts the grip at (283, 183),
    // 17 by 17. The hook calls bracket the creation.
    HookWindowCreate(this);
    ::CreateWindowExW(0, L"SCROLLBAR", nullptr, kGripStyle, client.right - width,
                      client.bottom - height, width, height, parent->m_hWnd, nullptr,
                      ::GetModuleHandleW(nullptr), nullptr);
    EndHookWindowCreate();
}

// The width and height come from the grip's own window rectangle, so only its position follows the
// parent, and SWP_SHOWWINDOW also shows it.
void CGrippie::Reposition() {
    if (!m_pParent || !IsWindow())
        return;
    RECT client;
    m_pParent->GetClientRect(&client);
    RECT grip;
    GetWindowRect(&grip);
    const int width = grip.right - grip.left, height = grip.bottom - grip.top;
    SetWindowPos(nullptr, client.right - width, client.bottom - height, width, height,
                 SWP_NOZORDER | SWP_SHOWWINDOW);
}

const MessageMap* CGrippie::GetMessageMap() const {
    static const MessageMapEntry entries[] = {
        OnMessage<CGrippie, &CGrippie::HandleSetCursor>(WM_SETCURSOR),
    };
    static const MessageMap map = MakeMessageMap<CGrippie>(CWnd::GetMessageMap(), entries);
    return &map;
}

// For WM_SETCURSOR, wParam is the window under the cursor, and lParam carries the hit-test code in
// its low word and the mouse message in its high word.
LRESULT CGrippie::HandleSetCursor(WPARAM hwnd, LPARAM lParam) {
    return OnSetCursor(reinterpret_cast<HWND>(hwnd), LOWORD(lParam), HIWORD(lParam));
}

// Returning TRUE stops further cursor handling. A hit elsewhere, or on another window, gets the
// default handling.
BOOL CGrippie::OnSetCursor(HWND hwnd, UINT hitTest, UINT) {
    if (hwnd == m_hWnd && hitTest == HTCLIENT) {
        ::SetCursor(::LoadCursorW(nullptr, IDC_SIZENWSE));
        return TRUE;
    }
    return static_cast<BOOL>(Default());
}

// These four messages set the cursor again before normal dispatch. Every message, these included,
// still goes on to CWnd::OnWndMsg.
bool CGrippie::OnWndMsg(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    switch (msg) {
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_MOUSEHOVER:
    case WM_WINDOWPOSCHANGING:
        ::SetCursor(::LoadCursorW(nullptr, IDC_SIZENWSE));
        break;
    default:
        break;
    }
    return CWnd::OnWndMsg(msg, wParam, lParam, result);
}
