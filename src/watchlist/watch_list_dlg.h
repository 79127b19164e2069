// "Rodo Zodedud Ez Orizar ?": the window that lists the watcher's changes.
#pragma once
#include "ui/decorated_dialog.h"
#include <atomic>

class CWatchListBox : public CWnd {
protected:
    const MessageMap* GetMessageMap() const override;
    LRESULT OnRButtonDown(WPARAM flags, LPARAM point);
};

class CWatchListDlg : public CDecoratedDialog {
public:
    explicit CWatchListDlg(CWnd* parent);
    ~CWatchListDlg() override;

    // Appends one line unless the listing is paused. Any thread: the list box is driven
    // with SendMessageW, so the change happens on the window's thread.
    void AddEntry(const wchar_t* text);

    CWnd* m_pParent = nullptr;
    bool m_bInitialized = false;
    HICON m_hIcon = nullptr;
    CWnd* m_pOwner = nullptr;
    CWatchListBox m_lstWatch;
    CGrippie m_grip;

protected:
    const MessageMap* GetMessageMap() const override;
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    void PostNcDestroy() override;

private:
    void Unregister();
    LRESULT OnCtlColor(WPARAM, LPARAM);
    LRESULT OnPaint(WPARAM, LPARAM);
    LRESULT OnMove(WPARAM, LPARAM);
    LRESULT OnSize(WPARAM, LPARAM);
    LRESULT OnCreate(WPARAM, LPARAM);
    LRESULT OnWindowPosChanging(WPARAM, LPARAM);
    LRESULT OnClose(WPARAM, LPARAM);
    LRESULT OnEraseBkgnd(WPARAM, LPARAM);
};

// The one watch list, or null. Set and cleared on the main thread only.
extern CWatchListDlg* g_pWatchListDlg;
extern CWatchListBox* g_pWatchListBox;
// Belongs to the process: survives the window and applies to the next one.
extern std::atomic<uint8_t> g_bListingPaused;

// The two openings. Each does nothing while a watch list exists. The modal one returns
// when the window has closed; the modeless one returns at once.
void OpenWatchListModal(CWnd* owner);
void OpenWatchListModeless(CWnd* owner, CWnd* parent);
// Closes and deletes the watch list if one exists (the stop and exit sequences). Safe while
// the list runs modally: the run then ends and its opener frees the object.
void DestroyWatchList();
