#include "ui/additional_targets_dlg.h"
#include "release/release_ops.h"
#include "res/resource.h"
#include "settings/settings_file.h"
#include "settings/settings_store.h"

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
    using namespace wire::record;
    // A missing file reads as a zero record: all four boxes unchecked. One that is there but
    // cannot be read shows the choices in force rather than four unchecked boxes, which an
    // OK would store.
    SettingsRecord record;
    if (ReadSettingsFile(record) == SettingsFileRead::Failed)
        record = CollectSettingsRecord();
    m_bTweetDeck = record.bytes[kTweetDeck];
    m_biTunes = record.bytes[kiTunes];
    m_bSongbird = record.bytes[kSongbird];
    m_bGlobalProcesses = record.bytes[kGlobalProcesses];
    UpdateData(FALSE);
}

bool CAdditionalTargetsDlg::SaveTargetChoices() {
    using namespace wire::record;
    SettingsRecord record = CollectSettingsRecord();
    record.bytes[kTweetDeck] = m_bTweetDeck ? 1 : 0;
    record.bytes[kiTunes] = m_biTunes ? 1 : 0;
    record.bytes[kSongbird] = m_bSongbird ? 1 : 0;
    record.bytes[kGlobalProcesses] = m_bGlobalProcesses ? 1 : 0;
    if (!WriteSettingsFile(record))
        return false;
    // Every later save from memory (a stop, an exit) would otherwise write the old four back.
    SetTweetDeckEnabled(m_bTweetDeck != 0);
    SetiTunesEnabled(m_biTunes != 0);
    SetSongbirdEnabled(m_bSongbird != 0);
    SetGlobalProcessesEnabled(m_bGlobalProcesses != 0);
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
