// "Tarnwell Settings": every option a user chooses, in one window.
//
// Modeless, on the main thread: the timers, the tray and the command message go on while it
// is open, and a command that opens it is answered at once. One at a time: opening it again
// brings the open one to the front. Its object belongs to its window from the moment Create
// succeeds and deletes itself in PostNcDestroy; g_pSettingsDlg only points at it while the
// window lives.
//
// OK and Apply check every value first (a value out of range is refused with a message that
// names the range, and the field gets the focus), then write the settings file, and only when
// that succeeded hand the choices to the applier, which puts them into what Tarnwell holds.
#pragma once
#include "framework/dialog.h"
#include "settings/settings_store.h"

// Puts the chosen options into what Tarnwell holds, each with the side effects its command
// code has. eventLogging is the switch of the event log, which the settings file does not keep.
using SettingsApplier = void (*)(const Settings& chosen, bool eventLogging);

class CSettingsDlg : public CDialog {
public:
    explicit CSettingsDlg(SettingsApplier apply) noexcept;

    // Shows the window (restored if it was minimised) and makes it the foreground window.
    void BringToFront() noexcept;
    // The last release line, again from the release ledger.
    void ShowLatestRelease();

protected:
    const MessageMap* GetMessageMap() const override;
    bool OnWndMsg(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    void PostNcDestroy() override;

private:
    friend void OpenSettingsWindow(CWnd* owner, SettingsApplier apply);

    void OnApply();
    LRESULT OnDestroy(WPARAM, LPARAM);
    void ShowChoices(const Settings& settings, bool eventLogging);
    // The choices over what Tarnwell holds now; false (after telling the user, with the
    // focus on the field) when a minute count is out of its range.
    bool ReadChoices(Settings& chosen);
    // The choices into the settings file, keeping every byte they do not set; false (after
    // telling the user) when the file cannot be read or written.
    bool SaveChoices(const Settings& chosen);
    // OK's and Apply's work: check, save, apply. False when nothing was applied.
    bool ApplyChoices();
    void EnableApply(bool enable) noexcept;

    const SettingsApplier m_apply;
    bool m_bShowing = false;       // the controls are being filled: their changes are ours
    bool m_bOwnedByWindow = false; // set once the window exists: it deletes the object
};

// The open settings window, or null. Main thread.
extern CSettingsDlg* g_pSettingsDlg;

// Opens the settings window owned by owner, or brings the open one to the front.
void OpenSettingsWindow(CWnd* owner, SettingsApplier apply);
// Closes it if it is open (the stop and exit sequences). Safe from inside one of its own
// handlers: the window goes at once, the object once that handler has returned.
void DestroySettingsWindow();
