// COrvaDlg: the hidden main window. It owns the timers and receives the tray icon's
// notifications, the tray commands and the two registered control messages.
#pragma once
#include "framework/handle.h"
#include "ui/decorated_dialog.h"

// Posted by the directory watcher when it has queued lines for the watch list. Its
// parameters carry nothing: any program can send it, and all it does is drain the queue.
constexpr UINT WM_ORVA_WATCH_ENTRY = WM_APP + 1002;

class COrvaDlg : public CDecoratedDialog {
public:
    explicit COrvaDlg(CWnd* parent);
    // Ends the program through the orderly exit sequence; never returns.
    ~COrvaDlg() override;

    BOOL PreTranslateMessage(MSG* msg) override;

    bool m_bVisible = false;
    UniqueGdiObject m_brush;
    HICON m_hIcon = nullptr;

protected:
    const MessageMap* GetMessageMap() const override;
    BOOL OnInitDialog() override;

private:
    LRESULT OnPaint(WPARAM, LPARAM);
    LRESULT OnQueryDragIcon(WPARAM, LPARAM);
    LRESULT OnCtlColor(WPARAM, LPARAM);
    LRESULT OnTimerMessage(WPARAM, LPARAM);
    LRESULT OnWindowPosChanging(WPARAM, LPARAM);
    LRESULT OnTrayNotify(WPARAM, LPARAM);
    LRESULT OnQueryEndSession(WPARAM, LPARAM);
    LRESULT OnEndSession(WPARAM ending, LPARAM);
    LRESULT OnTaskbarCreated(WPARAM, LPARAM);
    LRESULT OnWatchEntry(WPARAM, LPARAM);
    LRESULT OnOrvaMsg(WPARAM code, LPARAM argument);
    LRESULT OnOrvaExit(WPARAM, LPARAM);
    void OnWatchList();
    void OnStartRecovery();
    void OnStopRecovery();
    void OnActivateLogging();
    void OnDeactivateLogging();
    void OnSelectTargets();
    void OnRemoveFromTray();
    void OnUpdates();
    void OnAbout();
};

extern COrvaDlg* g_pMainDlg;
extern wchar_t g_szTitle[260];

// The product's update page, opened by "Tarnwell Updates".
extern const wchar_t kUpdatePageUrl[];
