// "Rodo Zodedud Ez Orizar ?": the window that lists the watcher's changes.
//
// Ownership: a modal run's object belongs to its opener, which deletes it once DoModal has
// returned (the window is gone by then). A modeless object belongs to its window from the
// moment Create succeeds, and deletes itself in PostNcDestroy. g_pWatchListDlg only points at
// the object while it is registered; it never owns it. A modeless list is never destroyed
// under one of its own running loops (the user dragging it, a menu of it open): a stop then
// hides it, ends the menu and lets the window close once the loop has returned.
#pragma once
#include "ui/decorated_dialog.h"
#include <atomic>
#include <cstdint>

class CWatchListBox : public CWnd {
protected:
    const MessageMap* GetMessageMap() const override;
    // The context menu: clear, pause, continue.
    LRESULT OnRButtonDown(WPARAM flags, LPARAM point);
};

class CWatchListDlg : public CDecoratedDialog {
public:
    explicit CWatchListDlg(CWnd* parent);
    ~CWatchListDlg() override;

    // Appends one line unless the listing is paused or the list box does not exist. Main
    // thread only: the watcher's lines reach it through WM_ORVA_WATCH_ENTRY.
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
    friend class CWatchListBox;
    friend void OpenWatchListModeless(CWnd* owner, CWnd* parent);
    friend void DestroyWatchList();

    // g_pWatchListDlg null, m_pParent null, the tray's "open" flag cleared.
    void Unregister();
    LRESULT OnCtlColor(WPARAM, LPARAM);
    LRESULT OnPaint(WPARAM, LPARAM);
    LRESULT OnMove(WPARAM, LPARAM);
    LRESULT OnSize(WPARAM, LPARAM);
    LRESULT OnCreate(WPARAM, LPARAM);
    LRESULT OnWindowPosChanging(WPARAM, LPARAM);
    LRESULT OnClose(WPARAM, LPARAM);
    LRESULT OnEraseBkgnd(WPARAM, LPARAM);
    LRESULT OnEnterLoop(WPARAM, LPARAM);
    LRESULT OnExitLoop(WPARAM, LPARAM);
    void EnterModalLoop() noexcept { ++m_nRunningLoops; }
    void ExitModalLoop();

    // Set once a modeless window exists: from then on the window deletes the object.
    bool m_bDeleteWithWindow = false;
    // Loops running inside this window's or its list's handlers, and a close waiting for them.
    int m_nRunningLoops = 0;
    bool m_bCloseWhenLoopsEnd = false;
};

// The one watch list, or null. Set and cleared on the main thread only.
extern CWatchListDlg* g_pWatchListDlg;
// The list box of the most recently constructed watch list; null once that one is deleted.
extern CWatchListBox* g_pWatchListBox;
// Belongs to the process: survives the window and applies to the next one.
extern std::atomic<uint8_t> g_bListingPaused;

// The two openings. Each does nothing while a watch list exists. The modal one returns
// when the window has closed and frees the object; the modeless one returns at once.
void OpenWatchListModal(CWnd* owner);
void OpenWatchListModeless(CWnd* owner, CWnd* parent);
// Closes and deletes the watch list if one exists (the stop and exit sequences). Safe while
// the list runs modally: the window goes at once, the run ends and its opener frees the object.
void DestroyWatchList();
