// "Tarnwell Settings": every option a user chooses, in one window of three tabs (what Tarnwell
// trims and never trims, when, and smart mode), which fits the work area of an 800 x 600
// screen. It says which folder's settings it holds.
//
// Modeless, on the main thread: the timers, the tray and the command message go on while it
// is open, and a command that opens it is answered at once. One at a time: opening it again
// brings the open one to the front. Its object belongs to its window from the moment Create
// succeeds and deletes itself in PostNcDestroy; g_pSettingsDlg only points at it while the
// window lives.
//
// OK and Apply go by what the user changed here, from what the window showed: only those
// values are checked (one out of range is refused with a message that names the range, a list
// that is none with one that says what is wrong with it, and the field gets the focus), written
// into the settings files and, when that succeeded, handed to the applier, which puts them into
// what Tarnwell holds. Whatever else changed meanwhile (a companion, another program writing the
// files, the tray) stays as it is. After an Apply the window shows what Tarnwell holds then.
//
// An option the administrator's policy sets shows as the policy sets it, greyed (a count's
// range line says "Set by your administrator", and a line beside the buttons names the
// options set so); OK and Apply take nothing of it.
#pragma once
#include "framework/dialog.h"
#include "settings/settings_policy.h"
#include "settings/settings_store.h"
#include <string>
#include <vector>

// Puts the chosen options into what Tarnwell holds, each with the side effects its command
// code has, and smart mode's values through the store's setters. eventLogging is the switch of
// the event log, which the settings files do not keep.
using SettingsApplier = void (*)(const Settings& chosen, const SmartSettings& smart,
                                 bool eventLogging);

// What the window shows: the options of the settings file and smart mode's values.
struct SettingsChoices {
    Settings settings;
    SmartSettings smart;
};

class CSettingsDlg : public CDialog {
public:
    explicit CSettingsDlg(SettingsApplier apply) noexcept;

    // Shows the window (restored if it was minimised) and makes it the foreground window.
    void BringToFront() noexcept;
    // The last release line, again from the release ledger.
    void ShowLatestRelease();
    // The line that says why Tarnwell ends once the window closes; empty when it does not.
    void ShowHeldEnd(const std::wstring& text);
    // The policy in force changed (a reload): each option it took or gave back shows what
    // Tarnwell holds now, greyed or editable again; the others keep what the user typed.
    void ShowPolicy();
    // Ctrl+Tab and Ctrl+Page Down (and with Shift, Ctrl+Page Up) turn the pages, as in every
    // tabbed window of Windows.
    BOOL PreTranslateMessage(MSG* msg) override;

protected:
    const MessageMap* GetMessageMap() const override;
    bool OnWndMsg(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    void PostNcDestroy() override;

private:
    friend void OpenSettingsWindow(CWnd* owner, SettingsApplier apply);

    void OnApply();
    void OnSmartSwitch();
    LRESULT OnDestroy(WPARAM, LPARAM);
    LRESULT OnNotify(WPARAM, LPARAM header);
    // The pages are the dialog's own controls, shown and hidden together, so that every
    // control stays the dialog's child (its id, its notifications, its place in the tab order).
    void CollectPages();
    void ShowPage(int page);
    // Shows the page that holds control (a field to correct).
    void ShowPageOf(HWND control);
    // What Tarnwell holds now, shown and taken as what the user's changes start from.
    void ShowHeldChoices();
    void ShowChoices(const SettingsChoices& choices, bool eventLogging);
    // What the window holds now into chosen; false (after telling the user, with the focus on
    // the field) when a count the user changed is out of its range or a list is none.
    bool ReadChoices(SettingsChoices& chosen);
    // The choices into both settings files, keeping every byte they do not set, or (after
    // telling the user) false with both files as they were.
    bool SaveChoices(const SettingsChoices& chosen);
    // OK's and Apply's work: check, save, apply. False when nothing was applied.
    bool ApplyChoices();
    void EnableApply(bool enable) noexcept;
    // Each option's controls editable or greyed: greyed while the policy sets it, and smart
    // mode's values also while its switch is off.
    void EnableOptions();

    static constexpr int kPageCount = 3;
    std::vector<HWND> m_pages[kPageCount];
    const SettingsApplier m_apply;
    SettingsChoices m_shown; // as shown since opening or Apply
    SettingsPolicy m_policy; // the policy the window shows
    bool m_bShownLogging = false;
    bool m_bShowing = false;       // the controls are being filled: their changes are ours
    bool m_bOwnedByWindow = false; // set once the window exists: it deletes the object
};

// The open settings window, or null. Main thread.
extern CSettingsDlg* g_pSettingsDlg;

// Posted to the main window once the settings window has gone, whichever way it closed.
// Carries nothing.
constexpr UINT WM_ORVA_SETTINGS_CLOSED = WM_APP + 1006;

// Opens the settings window owned by owner, or brings the open one to the front.
void OpenSettingsWindow(CWnd* owner, SettingsApplier apply);
// Closes it if it is open (the stop and exit sequences). Safe from inside one of its own
// handlers: the window goes at once, the object once that handler has returned.
void DestroySettingsWindow();
