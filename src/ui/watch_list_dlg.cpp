#include "ui/watch_list_dlg.h"
#include "framework/app.h"
#include "framework/handle.h"
#include "res/resource.h"
#include "runtime/watch_lines.h"
#include "ui/tray_icon.h"
#include <objbase.h>
#include <algorithm>
#include <memory>
#include <new>

CWatchListDlg* g_pWatchListDlg = nullptr;
CWatchListBox* g_pWatchListBox = nullptr;
std::atomic<uint8_t> g_bListingPaused{0};

namespace {
// The one place that (un)registers a list, so the watcher's hint follows it.
void RegisterWatchList(CWatchListDlg* dialog) {
    g_pWatchListDlg = dialog;
    SetWatchListOpen(dialog != nullptr);
}

constexpr COLORREF kMarginColour = RGB(0, 255, 0);
constexpr COLORREF kControlBackground = RGB(1, 1, 1);
constexpr int kMargin = 10;
constexpr UINT kContextMenuFlags = TPM_RIGHTBUTTON | TPM_NONOTIFY | TPM_RETURNCMD;

HWND MainWindowHandle() {
    CWnd* mainWnd = AfxGetMainWnd();
    return mainWnd ? mainWnd->m_hWnd : nullptr;
}
} // namespace

const MessageMap* CWatchListBox::GetMessageMap() const {
    static const MessageMapEntry entries[] = {
        OnMessage<CWatchListBox, &CWatchListBox::OnRButtonDown>(WM_RBUTTONDOWN),
    };
    static const MessageMap map = MakeMessageMap<CWatchListBox>(CWnd::GetMessageMap(), entries);
    return &map;
}

LRESULT CWatchListBox::OnRButtonDown(WPARAM, LPARAM) {
    auto* dialog = dynamic_cast<CWatchListDlg*>(FromHandlePermanent(::GetParent(m_hWnd)));
    UniqueMenu bar(::LoadMenuW(AfxGetResourceHandle(), MAKEINTRESOURCEW(IDR_WATCHLISTMENU)));
    UINT chosen = 0;
    if (bar && ::GetSubMenu(bar.Get(), 0)) {
        UniqueMenu popup(::GetSubMenu(bar.Get(), 0));
        ::RemoveMenu(bar.Get(), 0, MF_BYPOSITION);
        POINT cursor{};
        ::GetCursorPos(&cursor);
        SetForegroundWindow();
        if (dialog)
            dialog->EnterModalLoop();
        chosen = static_cast<UINT>(::TrackPopupMenu(popup.Get(), kContextMenuFlags, cursor.x,
                                                    cursor.y, 0, MainWindowHandle(), nullptr));
        if (dialog)
            dialog->ExitModalLoop();
    }
    switch (chosen) {
    case ID_CLEAR_LIST:
        if (g_pWatchListBox && g_pWatchListBox->SendMessage(LB_GETCOUNT) != 0)
            g_pWatchListBox->SendMessage(LB_RESETCONTENT);
        break;
    case ID_PAUSE_LISTING:
        g_bListingPaused = 1;
        break;
    case ID_CONTINUE_LISTING:
        g_bListingPaused = 0;
        break;
    default:
        break;
    }
    const LRESULT result = Default();
    bar.Reset();
    return result;
}

CWatchListDlg::CWatchListDlg(CWnd* parent) : CDecoratedDialog(IDD_WATCHLIST, parent) {
    m_hIcon = ::LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(IDR_MAINFRAME));
    m_pParent = parent;
    g_pWatchListBox = &m_lstWatch;
    m_bInitialized = false;
}

CWatchListDlg::~CWatchListDlg() {
    // A list opened while this one was being torn down keeps its registration and its flag.
    if (!g_pWatchListDlg || g_pWatchListDlg == this) {
        RegisterWatchList(nullptr);
        g_trayMenu.m_bWatchListOpen = 0;
    }
    if (g_pWatchListBox == &m_lstWatch)
        g_pWatchListBox = nullptr;
}

void CWatchListDlg::Unregister() {
    if (g_pWatchListDlg == this)
        RegisterWatchList(nullptr);
    m_pParent = nullptr;
    g_trayMenu.m_bWatchListOpen = 0;
}

void CWatchListDlg::AddEntry(const wchar_t* text) {
    if (!m_lstWatch.IsWindow() || g_bListingPaused)
        return;
    m_lstWatch.SendMessage(LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    const LRESULT count = m_lstWatch.SendMessage(LB_GETCOUNT);
    m_lstWatch.SendMessage(LB_SETTOPINDEX, static_cast<WPARAM>(count - 1));
}

const MessageMap* CWatchListDlg::GetMessageMap() const {
    static const MessageMapEntry entries[] = {
        OnMessage<CWatchListDlg, &CWatchListDlg::OnCtlColor>(WM_CTLCOLORMSGBOX),
        OnMessage<CWatchListDlg, &CWatchListDlg::OnCtlColor>(WM_CTLCOLOREDIT),
        OnMessage<CWatchListDlg, &CWatchListDlg::OnCtlColor>(WM_CTLCOLORLISTBOX),
        OnMessage<CWatchListDlg, &CWatchListDlg::OnCtlColor>(WM_CTLCOLORBTN),
        OnMessage<CWatchListDlg, &CWatchListDlg::OnCtlColor>(WM_CTLCOLORDLG),
        OnMessage<CWatchListDlg, &CWatchListDlg::OnCtlColor>(WM_CTLCOLORSCROLLBAR),
        OnMessage<CWatchListDlg, &CWatchListDlg::OnCtlColor>(WM_CTLCOLORSTATIC),
        OnMessage<CWatchListDlg, &CWatchListDlg::OnPaint>(WM_PAINT),
        OnMessage<CWatchListDlg, &CWatchListDlg::OnMove>(WM_MOVE),
        OnMessage<CWatchListDlg, &CWatchListDlg::OnSize>(WM_SIZE),
        OnMessage<CWatchListDlg, &CWatchListDlg::OnCreate>(WM_CREATE),
        OnMessage<CWatchListDlg, &CWatchListDlg::OnWindowPosChanging>(WM_WINDOWPOSCHANGING),
        OnMessage<CWatchListDlg, &CWatchListDlg::OnClose>(WM_CLOSE),
        OnMessage<CWatchListDlg, &CWatchListDlg::OnEraseBkgnd>(WM_ERASEBKGND),
        OnMessage<CWatchListDlg, &CWatchListDlg::OnEnterLoop>(WM_ENTERSIZEMOVE),
        OnMessage<CWatchListDlg, &CWatchListDlg::OnExitLoop>(WM_EXITSIZEMOVE),
        OnMessage<CWatchListDlg, &CWatchListDlg::OnEnterLoop>(WM_ENTERMENULOOP),
        OnMessage<CWatchListDlg, &CWatchListDlg::OnExitLoop>(WM_EXITMENULOOP),
    };
    static const MessageMap map =
        MakeMessageMap<CWatchListDlg>(CDecoratedDialog::GetMessageMap(), entries);
    return &map;
}

void CWatchListDlg::DoDataExchange(CDataExchange* dx) {
    CDecoratedDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_LIST_WATCH, m_lstWatch);
}

LRESULT CWatchListDlg::OnCreate(WPARAM, LPARAM) {
    if (Default() == -1)
        return -1;
    m_grip.Create(this);
    return 0;
}

BOOL CWatchListDlg::OnInitDialog() {
    CDecoratedDialog::OnInitDialog();
    ModifyStyleEx(0, WS_EX_TOOLWINDOW, SWP_FRAMECHANGED);
    SetDragAnywhere(TRUE);
    SetWindowPos(HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    ::CoInitialize(nullptr);
    m_bInitialized = true;
    ShowWindow(SW_SHOWNORMAL);
    // No position is remembered: every opening starts in the middle of the screen.
    CenterWindow(::GetDesktopWindow());
    g_trayMenu.m_bWatchListOpen = 1;
    return TRUE;
}

LRESULT CWatchListDlg::OnWindowPosChanging(WPARAM, LPARAM lParam) {
    // The template is visible; the dialog manager would show it before it is placed.
    if (!m_bInitialized)
        reinterpret_cast<WINDOWPOS*>(lParam)->flags &= ~SWP_SHOWWINDOW;
    return Default();
}

LRESULT CWatchListDlg::OnSize(WPARAM, LPARAM size) {
    const LRESULT result = Default();
    m_grip.Reposition();
    // The list box is not bound yet at the first WM_SIZE, which comes before the controls.
    if (HWND list = GetDlgItem(IDC_LIST_WATCH)) {
        const int width = std::max(0, static_cast<int>(LOWORD(size)) - 2 * kMargin);
        const int height = std::max(0, static_cast<int>(HIWORD(size)) - 2 * kMargin);
        ::SetWindowPos(list, nullptr, kMargin, kMargin, width, height,
                       SWP_NOZORDER | SWP_NOACTIVATE);
    }
    return result;
}

LRESULT CWatchListDlg::OnMove(WPARAM, LPARAM) {
    const LRESULT result = Default();
    m_grip.Reposition();
    // Pushes the window back inside the desktop when it was dragged partly off the screen.
    SendMessage(DM_REPOSITION);
    return result;
}

LRESULT CWatchListDlg::OnEraseBkgnd(WPARAM dcParam, LPARAM) {
    HDC dc = reinterpret_cast<HDC>(dcParam);
    RECT client{};
    GetClientRect(&client);
    UniqueGdiObject brush(::CreateSolidBrush(kMarginColour));
    HGDIOBJ previous = ::SelectObject(dc, brush.Get());
    const BOOL painted = ::PatBlt(dc, client.left, client.top, client.right - client.left,
                                  client.bottom - client.top, PATCOPY);
    ::SelectObject(dc, previous);
    return painted;
}

LRESULT CWatchListDlg::OnPaint(WPARAM, LPARAM) {
    PAINTSTRUCT paint;
    HDC dc = ::BeginPaint(m_hWnd, &paint);
    if (IsIconic()) {
        SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc));
        RECT client{};
        GetClientRect(&client);
        const int x = (client.right - ::GetSystemMetrics(SM_CXICON) + 1) / 2;
        const int y = (client.bottom - ::GetSystemMetrics(SM_CYICON) + 1) / 2;
        ::DrawIcon(dc, x, y, m_hIcon);
        ::EndPaint(m_hWnd, &paint);
        return 0;
    }
    ::EndPaint(m_hWnd, &paint);
    m_grip.Reposition();
    return 0;
}

LRESULT CWatchListDlg::OnCtlColor(WPARAM dc, LPARAM) {
    const UINT kind = CurrentMessage().message - WM_CTLCOLORMSGBOX;
    if (kind != CTLCOLOR_BTN && kind != CTLCOLOR_DLG && kind != CTLCOLOR_STATIC)
        ::SetBkColor(reinterpret_cast<HDC>(dc), kControlBackground);
    return Default();
}

LRESULT CWatchListDlg::OnClose(WPARAM, LPARAM) {
    if (m_pParent)
        Unregister();
    return Default();
}

LRESULT CWatchListDlg::OnEnterLoop(WPARAM, LPARAM) {
    EnterModalLoop();
    return Default();
}

LRESULT CWatchListDlg::OnExitLoop(WPARAM, LPARAM) {
    ExitModalLoop();
    return Default();
}

void CWatchListDlg::ExitModalLoop() {
    // Posted, so the close runs from the message loop once the ending loop has returned.
    if (--m_nRunningLoops == 0 && m_bCloseWhenLoopsEnd)
        PostMessage(WM_CLOSE);
}

void CWatchListDlg::PostNcDestroy() {
    if (m_pParent)
        Unregister();
    CDecoratedDialog::PostNcDestroy();
    if (m_bDeleteWithWindow)
        delete this;
}

void OpenWatchListModal(CWnd* owner) {
    if (g_pWatchListDlg)
        return;
    std::unique_ptr<CWatchListDlg> dialog(new (std::nothrow) CWatchListDlg(owner));
    if (!dialog)
        return;
    dialog->m_pOwner = owner;
    RegisterWatchList(dialog.get());
    dialog->DoModal();
    // The window is gone; the run's object is ours to free, whoever ended the run.
}

void OpenWatchListModeless(CWnd* owner, CWnd* parent) {
    if (g_pWatchListDlg)
        return;
    auto* dialog = new (std::nothrow) CWatchListDlg(owner);
    if (!dialog)
        return;
    dialog->m_pOwner = owner;
    RegisterWatchList(dialog);
    if (!dialog->Create(IDD_WATCHLIST, parent)) {
        // A window that failed half-way was destroyed without taking the object along.
        delete dialog;
        return;
    }
    dialog->m_bDeleteWithWindow = true;
    dialog->ShowWindow(SW_SHOW);
}

void DestroyWatchList() {
    CWatchListDlg* dialog = g_pWatchListDlg;
    if (!dialog)
        return;
    // Unregistered first: a watcher line arriving while the window goes finds no list.
    dialog->Unregister();
    if (dialog->m_nRunningLoops > 0) {
        // A stop sent to us inside a loop of the list's own (a drag, its menu): the window
        // must outlive that loop's handler. Hidden now, it closes once the loop has returned.
        dialog->ShowWindow(SW_HIDE);
        ::EndMenu();
        if (dialog->IsModal())
            dialog->EndDialog(IDCANCEL);
        else
            dialog->m_bCloseWhenLoopsEnd = true;
        return;
    }
    // Some handler inside a modal run called us: the run stops when that handler returns,
    // and its opener deletes the object then. A modeless list deletes itself here.
    if (dialog->IsModal())
        dialog->EndDialog(IDCANCEL);
    dialog->DestroyWindow();
}
