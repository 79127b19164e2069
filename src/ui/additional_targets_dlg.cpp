#include "ui/additional_targets_dlg.h"
#include "release/release_ops.h"
#include "res/resource.h"
#include "settings/settings_file.h"
#include "settings/settings_store.h"
#include <iterator>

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

CAdditionalTargetsDlg* g_pTargetsDlg = nullptr;

CAdditionalTargetsDlg::CAdditionalTargetsDlg(CWnd* parent)
    : CDialog(IDD_ADDITIONAL_TARGETS, parent) {}

const MessageMap* CAdditionalTargetsDlg::GetMessageMap() const {
    static const MessageMapEntry entries[] = {
        OnMessage<CAdditionalTargetsDlg, &CAdditionalTargetsDlg::OnDestroy>(WM_DESTROY),
    };
    static const MessageMap map =
        MakeMessageMap<CAdditionalTargetsDlg>(CDialog::GetMessageMap(), entries);
    return &map;
}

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
    g_pTargetsDlg = this;
    return TRUE;
}

LRESULT CAdditionalTargetsDlg::OnDestroy(WPARAM, LPARAM) {
    if (g_pTargetsDlg == this)
        g_pTargetsDlg = nullptr;
    return Default();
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
    for (size_t i = 0; i < std::size(kChoices); ++i) {
        const TargetChoice& choice = kChoices[i];
        const bool byPolicy = IsSetByPolicy(choice.setting);
        const bool own = record.bytes[choice.offset] != 0;
        m_shown[i] = {byPolicy ? inForce.bytes[choice.offset] != 0 : own, own, byPolicy};
        this->*choice.member = m_shown[i].shown;
        ::EnableWindow(GetDlgItem(choice.box), !byPolicy);
    }
    UpdateData(FALSE);
}

void CAdditionalTargetsDlg::ShowPolicy() {
    const SettingsRecord inForce = EncodeSettingsRecord(CurrentSettings());
    const SettingsRecord own = CollectSettingsRecord();
    for (size_t i = 0; i < std::size(kChoices); ++i) {
        const TargetChoice& choice = kChoices[i];
        const bool byPolicy = IsSetByPolicy(choice.setting);
        // A box the policy neither makes nor made holds the user's click, if any.
        if (!byPolicy && !m_shown[i].byPolicy)
            continue;
        m_shown[i] = {inForce.bytes[choice.offset] != 0, own.bytes[choice.offset] != 0, byPolicy};
        this->*choice.member = m_shown[i].shown;
        ::CheckDlgButton(m_hWnd, choice.box, m_shown[i].shown ? BST_CHECKED : BST_UNCHECKED);
        ::EnableWindow(GetDlgItem(choice.box), !byPolicy);
    }
}

bool CAdditionalTargetsDlg::SaveTargetChoices() {
    SettingsRecord record = CollectSettingsRecord();
    bool chosen[std::size(kChoices)] = {};
    for (size_t i = 0; i < std::size(kChoices); ++i) {
        const TargetChoice& choice = kChoices[i];
        const bool box = this->*choice.member != 0;
        // A box left as shown gives the user's own value as loaded, never the policy's that
        // it may have shown greyed (a policy gone while the dialog was open).
        chosen[i] = box != m_shown[i].shown ? box : m_shown[i].own;
        if (!IsSetByPolicy(choice.setting))
            record.bytes[choice.offset] = chosen[i] ? 1 : 0;
    }
    if (!WriteSettingsFile(record))
        return false;
    // Every later save from memory (a stop, an exit) would otherwise write the old four back.
    // The setters leave alone what the policy sets.
    for (size_t i = 0; i < std::size(kChoices); ++i)
        kChoices[i].set(chosen[i]);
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
