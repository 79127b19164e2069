// "Tarnwell Additional Targets": the user picks TweetDeck, iTunes, Songbird and
// Global Processes; the choices live in the settings file.
#pragma once
#include "framework/dialog.h"

class CAdditionalTargetsDlg : public CDialog {
public:
    explicit CAdditionalTargetsDlg(CWnd* parent = nullptr);

    // Record bytes 1, 4, 5 and 42 into the members and the check boxes; the store's four
    // flags when the file is there but cannot be read. A choice the administrator's policy
    // makes shows as the policy makes it, its box greyed.
    void LoadTargetChoices();
    // A full record: the four choices, every other field from the settings store (the user's
    // own values). Once it is written, the store takes the four choices too. A choice the
    // policy makes keeps the user's own value in both. False when nothing was written.
    bool SaveTargetChoices();

    BOOL m_bTweetDeck = FALSE;
    BOOL m_biTunes = FALSE;
    BOOL m_bSongbird = FALSE;
    BOOL m_bGlobalProcesses = FALSE;

protected:
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
};
