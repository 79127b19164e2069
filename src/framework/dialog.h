// CDialog: a dialog from a resource template, run modally with our own message loop
// (so the dialog object sees each message before the dialog manager does) or created
// modeless. Controls are bound and check boxes exchanged through DoDataExchange.
#pragma once
#include "framework/wnd.h"

class CDialog;

class CDataExchange {
public:
    CDataExchange(CDialog& dialog, bool saveAndValidate) noexcept
        : m_dialog(dialog), m_bSaveAndValidate(saveAndValidate) {}
    CDialog& m_dialog;
    const bool m_bSaveAndValidate;
};

// Moves a check box's state into value (saving) or value into the check box (loading).
void DDX_Check(CDataExchange* dx, int id, BOOL& value);
// Binds control id to the object on first exchange, subclassing it.
void DDX_Control(CDataExchange* dx, int id, CWnd& control);

class CDialog : public CWnd {
public:
    CDialog(UINT templateId, CWnd* parent) noexcept : m_templateId(templateId), m_pParentWnd(parent) {}

    // Runs the dialog until EndDialog; returns its result, or -1 when it cannot be created.
    INT_PTR DoModal();
    // Creates the dialog modeless from the template; the window is destroyed by EndDialog.
    BOOL Create(UINT templateId, CWnd* parent);
    void EndDialog(int result);

    BOOL UpdateData(BOOL saveAndValidate = TRUE);
    virtual BOOL PreTranslateMessage(MSG* msg);

    [[nodiscard]] bool IsModal() const noexcept { return m_bModal; }

protected:
    const MessageMap* GetMessageMap() const override;
    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();
    virtual void DoDataExchange(CDataExchange*) {}

    const UINT m_templateId;
    CWnd* m_pParentWnd;

private:
    HWND CreateFromTemplate(UINT templateId, HWND owner);
    LRESULT HandleInitDialog(WPARAM, LPARAM);
    void HandleOK() { OnOK(); }
    void HandleCancel() { OnCancel(); }
    static INT_PTR CALLBACK DialogProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

    bool m_bModal = false;
    bool m_bContinueModal = false;
    INT_PTR m_nModalResult = -1;
};

// The message loop of modal dialogs: hands each message to the PreTranslateMessage of the
// dialog object that owns its top-level window, then dispatches it. Returns when *running
// turns false or WM_QUIT arrives (which is posted again for the outer loop).
void RunModalLoop(const bool* running);
