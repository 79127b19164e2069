#include "ui/additional_targets_dlg.h"
#include "release/release_ops.h"
#include "res/resource.h"
#include "settings/settings_file.h"
#include "settings/settings_store.h"

namespace {
using wire::policy::Setting;

// The four choices: each one's box, byte of the record, member and setter.
struct TargetChoice {
    int box;
    size_t offset;
    Setting setting;
    BOOL CAdditionalTargetsDlg::*member;
    bool (*set)(bool);
};
const TargetChoice kChoices[] = {
    {IDC_CHECK_TWEETDECK, wire::record::kTweetDeck, Setting::TweetDeck,
     &CAdditionalTargetsDlg::m_bTweetDeck, &SetTweetDeckEnabled},
    {IDC_CHECK_ITUNES, wire::record::kiTunes, Setting::iTunes, &CAdditionalTargetsDlg::m_biTunes,
     &SetiTunesEnabled},
    {IDC_CHECK_SONGBIRD, wire::record::kSongbird, Setting::Songbird,
     &CAdditionalTargetsDlg::m_bSongbird, &SetSongbirdEnabled},
    {IDC_CHECK_GLOBAL, wire::record::kGlobalProcesses, Setting::GlobalProcesses,
     &CAdditionalTargetsDlg::m_bGlobalProcesses, &SetGlobalProcessesEnabled},
};
} // namespace

CAdditionalTargetsDlg::CAdditionalTargetsDlg(CWnd* parent)
    : CDialog(IDD_ADDITIONAL_TARGETS, parent) {}

void CAdditionalTargetsDlg::DoDataExchange(CDataExchange* dx) {
    CDialog::DoDataExchange(dx);
    DDX_Check(dx, IDC_CHECK_TWEETDECK, m_bTweetDeck);
    DDX_Check(dx, IDC_CHECK_ITUNES, m_biTunes);
    DDX_Check(dx, IDC_CHECK_SONGBIRD, m_bSongbird);
    DDX_Check(dx, IDC_CHECK_GLOBAL, m_bGlobalProcesses);
}

BOOL CAdditionalTargetsDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    // Its owner is the hidden main window, off the screen: left where the template puts it,
    // the dialog would open in the corner of the screen.
    CenterWindow();
    LoadTargetChoices();
    return TRUE;
}

void CAdditionalTargetsDlg::LoadTargetChoices() {
    // A missing file reads as a zero record: all four boxes unchecked. One that is there but
    // cannot be read shows the choices in force rather than four unchecked boxes, which an
    // OK would store.
    SettingsRecord record;
    if (ReadSettingsFile(record) == SettingsFileRead::Failed)
        record = CollectSettingsRecord();
    // What the policy sets, as it sets it: the record holds the user's own values.
    const SettingsRecord inForce = EncodeSettingsRecord(CurrentSettings());
    for (const TargetChoice& choice : kChoices) {
        const bool byPolicy = IsSetByPolicy(choice.setting);
        this->*choice.member = (byPolicy ? inForce : record).bytes[choice.offset];
        ::EnableWindow(GetDlgItem(choice.box), !byPolicy);
    }
    UpdateData(FALSE);
}

bool CAdditionalTargetsDlg::SaveTargetChoices() {
    SettingsRecord record = CollectSettingsRecord();
    for (const TargetChoice& choice : kChoices)
        if (!IsSetByPolicy(choice.setting))
            record.bytes[choice.offset] = this->*choice.member ? 1 : 0;
    if (!WriteSettingsFile(record))
        return false;
    // Every later save from memory (a stop, an exit) would otherwise write the old four back.
    // The setters leave alone what the policy sets.
    for (const TargetChoice& choice : kChoices)
        choice.set(this->*choice.member != 0);
    return true;
}

void CAdditionalTargetsDlg::OnOK() {
    UpdateData(TRUE);
    SaveTargetChoices();
    // Shows what the file really holds now, also when it could not be written.
    LoadTargetChoices();
    // Confirming is the user's "do it now": the targets now enabled are released at once.
    ReleaseConfirmedTargets();
    CDialog::OnOK();
}
