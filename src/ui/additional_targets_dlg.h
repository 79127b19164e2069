// "Tarnwell Additional Targets": the user picks TweetDeck, iTunes, Songbird and
// Global Processes; the choices live in the settings file.
#pragma once
#include "framework/dialog.h"
#include <array>

class CAdditionalTargetsDlg : public CDialog {
public:
    explicit CAdditionalTargetsDlg(CWnd* parent = nullptr);

    // Record bytes 1, 4, 5 and 42 into the members and the check boxes; the store's four
    // flags when the file is there but cannot be read. A choice the administrator's policy
    // makes shows as the policy makes it, its box greyed.
    void LoadTargetChoices();
    // A full record: every field but the four choices from the settings store (the user's
    // own values); of the choices, the user's own value as it was loaded, or the box where
    // the user changed it. A choice the policy makes now keeps the user's own value. Once it
    // is written, the store takes the four choices too. False when nothing was written.
    bool SaveTargetChoices();
    // A choice whose policy came, went or changed since the boxes were shown shows what is in
    // force now, greyed or not; the others keep what the user may have clicked.
    void ShowPolicy();

    BOOL m_bTweetDeck = FALSE;
    BOOL m_biTunes = FALSE;
    BOOL m_bSongbird = FALSE;
    BOOL m_bGlobalProcesses = FALSE;

protected:
    const MessageMap* GetMessageMap() const override;
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    void OnOK() override;

private:
    LRESULT OnDestroy(WPARAM, LPARAM);

    // Per choice, in the order of the dialog's boxes: what the box showed, the user's own value
    // beneath it (they differ only while the policy makes the choice) and the policy's state
    // (set and value) as shown.
    struct ShownChoice {
        bool shown = false;
        bool own = false;
        bool byPolicy = false;
    };
    std::array<ShownChoice, 4> m_shown{};
};

// The targets dialog while it is open (one at a time: it is modal on the main thread), so
// that a reload of the policy can show it; null otherwise.
extern CAdditionalTargetsDlg* g_pTargetsDlg;
