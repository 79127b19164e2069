// COrvaDlg: the hidden main window. It owns the timers and receives the tray icon's
// notifications, the tray commands and the two registered control messages.
#pragma once
#include "app/command_protocol.h"
#include "framework/handle.h"
#include "ui/decorated_dialog.h"

class COrvaDlg : public CDecoratedDialog {
public:
    explicit COrvaDlg(CWnd* parent);

    BOOL PreTranslateMessage(MSG* msg) override;
    // What a command of the command message does (OnOrvaMsg); the settings window's choices
    // take the same way.
    void RunOrvaCommand(const OrvaCommand& command);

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
    LRESULT OnLedgerWakeUp(WPARAM, LPARAM);
    LRESULT OnLowMemory(WPARAM, LPARAM);
    LRESULT OnFirefoxGone(WPARAM, LPARAM);
    LRESULT OnSettingsClosed(WPARAM, LPARAM);
    LRESULT OnOrvaMsg(WPARAM code, LPARAM argument);
    LRESULT OnPlan();
    LRESULT OnOrvaExit(WPARAM, LPARAM);
    void OnWatchList();
    void OnStartRecovery();
    void OnStopRecovery();
    void OnActivateLogging();
    void OnDeactivateLogging();
    void OnSelectTargets();
    void OnOpenSettings();
    void OnRemoveFromTray();
    void OnUpdates();
    void OnAbout();
};

// The main window, set by its initialisation. Main thread; the layers below reach the window
// through runtime/main_window.h.
extern COrvaDlg* g_pMainDlg;

// The product's update page, opened by "Tarnwell Updates".
extern const wchar_t kUpdatePageUrl[];
