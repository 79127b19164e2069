/*
 * Binds dialog templates to CDialog objects and runs them. The creation hook lets the object
 * subclass the dialog before WM_INITDIALOG, which loads the controls with UpdateData(FALSE); IDOK
 * saves them with UpdateData(TRUE) before EndDialog. DoModal disables the owner, creates the
 * dialog modeless and runs RunModalLoop until EndDialog clears m_bContinueModal, then destroys the
 * window.
 */
#include "framework/dialog.h"
#include "framework/app.h"

void DDX_Check(CDataExchange* dx, int id, BOOL& value) {
    HWND dialog = dx->m_dialog.m_hWnd;
    if (dx->m_bSaveAndValidate)
        value = ::IsDlgButtonChecked(dialog, id) == BST_CHECKED;
    else
        ::CheckDlgButton(dialog, id, value ? BST_CHECKED : BST_UNCHECKED);
}

void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
    // Only the first exchange subclasses; later UpdateData calls find m_hWnd already set and leave
    // the binding as it is.
    if (!control.m_hWnd)
        control.SubclassWindow(dx->m_dialog.GetDlgItem(id));
}

const MessageMap* CDialog::GetMessageMap() const {
    static const MessageMapEntry entries[] = {
        OnMessage<CDialog, &CDialog::HandleInitDialog>(WM_INITDIALOG),
        OnCommand<CDialog, &CDialog::HandleOK>(IDOK),
        OnCommand<CDialog, &CDialog::HandleCancel>(IDCANCEL),
    };
    // Built once, on the first call, and chained to CWnd's map, so a message not found here falls
    // through to the base chain.
    static const MessageMap map = MakeMessageMap<CDialog>(CWnd::GetMessageMap(), entries);
    return &map;
}

LRESULT CDialog::HandleInitDialog(WPARAM, LPARAM) { return OnInitDialog(); }

BOOL CDialog::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK() {
    if (UpdateData(TRUE))
        EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

BOOL CDialog::UpdateData(BOOL saveAndValidate) {
    CDataExchange dx(*this, saveAndValidate != FALSE);
    DoDataExchange(&dx);
    return TRUE;
}

BOOL CDialog::PreTranslateMessage(MSG* msg) { return ::IsDialogMessageW(m_hWnd, msg); }

HWND CDialog::CreateFromTemplate(UINT templateId, HWND owner) {
    // Armed just before creation: the hook subclasses the first window this thread creates, the
    // dialog itself, so the object sees WM_INITDIALOG.
    HookWindowCreate(this);
    HWND hwnd = ::CreateDialogParamW(AfxGetResourceHandle(), MAKEINTRESOURCEW(templateId), owner,
                                     &CDialog::DialogProc, 0);
    EndHookWindowCreate();
    return hwnd;
}

BOOL CDialog::Create(UINT templateId, CWnd* parent) {
    m_bModal = false;
    return CreateFromTemplate(templateId, parent ? parent->m_hWnd : nullptr) != nullptr;
}

INT_PTR CDialog::DoModal() {
    HWND owner = m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr;
    // Without a parent, the main window owns the box, unless this dialog is the main window.
    if (!owner && AfxGetMainWnd() && AfxGetMainWnd() != this)
        owner = AfxGetMainWnd()->m_hWnd;
    // The owner is disabled for the run, as the dialog manager does for a modal box.
    const bool disableOwner = owner && ::IsWindowEnabled(owner);
    if (disableOwner)
        ::EnableWindow(owner, FALSE);

    m_bModal = true;
    m_bContinueModal = true;
    m_nModalResult = -1;
    if (!CreateFromTemplate(m_templateId, owner)) {
        if (disableOwner)
            ::EnableWindow(owner, TRUE);
        m_bModal = false;
        return -1;
    }
    // An EndDialog from OnInitDialog has already cleared the flag, so the window is never shown
    // and the loop returns at once with that result.
    if (m_bContinueModal)
        ShowWindow(SW_SHOWNORMAL);
    RunModalLoop(&m_bContinueModal);

    const INT_PTR result = m_nModalResult;
    // Enable the owner before the dialog goes, or activation leaves the application.
    if (disableOwner)
        ::EnableWindow(owner, TRUE);
    if (m_hWnd)
        DestroyWindow();
    m_bModal = false;
    return result;
}

void CDialog::EndDialog(int result) {
    if (m_bModal) {
        m_nModalResult = result;
        m_bContinueModal = false;
        // Wake the loop in case nothing else is queued.
        PostMessage(WM_NULL);
    } else {
        DestroyWindow();
    }
}

void RunModalLoop(const bool* running) {
    MSG msg;
    while (*running) {
        const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            ::PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        if (got < 0)
            return;
        // The root ancestor maps a control's message to its dialog, so keyboard navigation works
        // from any control; a window whose object is no CDialog is simply dispatched.
        HWND root = msg.hwnd ? ::GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
        auto* dialog = dynamic_cast<CDialog*>(CWnd::FromHandlePermanent(root));
        if (dialog && dialog->PreTranslateMessage(&msg))
            continue;
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
}
