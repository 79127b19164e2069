// The dialog base of the main window and the watch list (drag anywhere, a transparent
// colour through layered windows looked up at run time) and the size grip.
#pragma once
#include "framework/dialog.h"

using SetLayeredWindowAttributesFn = BOOL(WINAPI*)(HWND, COLORREF, BYTE, DWORD);
// Looked up at every construction of a decorated dialog; null when the system lacks it.
extern SetLayeredWindowAttributesFn g_pfnSetLayeredWindowAttributes;

class CDecoratedDialog : public CDialog {
public:
    CDecoratedDialog(UINT templateId, CWnd* parent);
    ~CDecoratedDialog() override = default;

    void SetDragAnywhere(BOOL drag) noexcept { m_bDragAnywhere = drag; }
    BOOL SetTransparentColor(COLORREF key, BOOL on);

    BOOL m_bDragAnywhere = TRUE;

protected:
    const MessageMap* GetMessageMap() const override;
    BOOL OnInitDialog() override;
    LRESULT OnLButtonDown(WPARAM flags, LPARAM point);
};

class CGrippie : public CWnd {
public:
    CGrippie() = default;
    // Creates the grip as a child in the parent's bottom-right corner; nothing without a parent.
    void Create(CWnd* parent);
    // Moves the grip to the parent's current bottom-right corner.
    void Reposition();
    virtual BOOL OnSetCursor(HWND hwnd, UINT hitTest, UINT mouseMessage);

    CWnd* m_pParent = nullptr;

protected:
    const MessageMap* GetMessageMap() const override;
    bool OnWndMsg(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

private:
    LRESULT HandleSetCursor(WPARAM, LPARAM);
};
