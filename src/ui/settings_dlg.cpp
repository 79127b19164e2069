#include "ui/settings_dlg.h"
#include "framework/app.h"
#include "release/release_ledger.h"
#include "res/resource.h"
#include "settings/settings_file.h"
#include "settings/settings_record.h"
#include "util/event_log.h"
#include "wire/orva_wire.h"
#include <commctrl.h>
#include <new>
#include <optional>
#include <string>

CSettingsDlg* g_pSettingsDlg = nullptr;

namespace {

struct SwitchControl {
    int id;
    bool Settings::*field;
};

constexpr SwitchControl kSwitches[] = {
    {IDC_SETTINGS_FIREFOX, &Settings::firefoxEnabled},
    {IDC_SETTINGS_TWEETDECK, &Settings::tweetDeckEnabled},
    {IDC_SETTINGS_ITUNES, &Settings::iTunesEnabled},
    {IDC_SETTINGS_SONGBIRD, &Settings::songbirdEnabled},
    {IDC_SETTINGS_GLOBAL, &Settings::globalProcessesEnabled},
    {IDC_SETTINGS_WITHOUT_FIREFOX, &Settings::runWithoutFirefox},
    {IDC_SETTINGS_IDLE, &Settings::idleTracking},
};

struct MinuteControl {
    int edit; // its up-down is edit + 1, its range line edit + 2
    wire::MinuteRange range;
    const wchar_t* name; // as a message names it
    int32_t (*get)(const Settings&);
    void (*set)(Settings&, int32_t);
};

constexpr MinuteControl kMinuteCounts[] = {
    {IDC_SETTINGS_START_DELAY, wire::kStartDelayRange, L"The start delay",
     [](const Settings& s) { return s.startDelayMinutes; },
     [](Settings& s, int32_t minutes) { s.startDelayMinutes = minutes; }},
    {IDC_SETTINGS_RELEASE_DELAY, wire::kReleaseDelayRange, L"The release delay",
     [](const Settings& s) { return s.ReleaseDelayWholeMinutes(); },
     [](Settings& s, int32_t minutes) { s.releaseDelayMinutes = static_cast<float>(minutes); }},
    {IDC_SETTINGS_PERIODIC, wire::kPeriodicRange, L"The PeriodicRAM interval",
     [](const Settings& s) { return s.periodicMinutes; },
     [](Settings& s, int32_t minutes) { s.periodicMinutes = minutes; }},
    {IDC_SETTINGS_FOURQUATERS, wire::kFourQuatersRange, L"The FourQuatersRAM interval",
     [](const Settings& s) { return s.fourQuatersMinutes; },
     [](Settings& s, int32_t minutes) { s.fourQuatersMinutes = minutes; }},
};

// Room for any int32 a companion may have stored, so that it shows as it is.
constexpr WPARAM kMinuteChars = 11;

bool IsOptionChange(int id, int notification) {
    if (notification == EN_CHANGE) {
        for (const MinuteControl& count : kMinuteCounts)
            if (id == count.edit)
                return true;
        return false;
    }
    if (notification != BN_CLICKED)
        return false;
    for (const SwitchControl& control : kSwitches)
        if (id == control.id)
            return true;
    return id == IDC_SETTINGS_LOGGING;
}

// A whole number of minutes within range, surrounding blanks allowed; nothing otherwise.
std::optional<int32_t> MinutesIn(const std::wstring& text, wire::MinuteRange range) {
    const size_t first = text.find_first_not_of(L' ');
    const size_t last = text.find_last_not_of(L' ');
    if (first == std::wstring::npos)
        return std::nullopt;
    size_t at = first;
    const bool negative = text[at] == L'-';
    if (negative || text[at] == L'+')
        ++at;
    if (at > last)
        return std::nullopt;
    int64_t value = 0;
    for (; at <= last; ++at) {
        if (text[at] < L'0' || text[at] > L'9' || value > range.maxValue)
            return std::nullopt;
        value = value * 10 + (text[at] - L'0');
    }
    if (negative)
        value = -value;
    if (value < range.minValue || value > range.maxValue)
        return std::nullopt;
    return static_cast<int32_t>(value);
}

std::wstring RangeText(wire::MinuteRange range) {
    return std::to_wstring(range.minValue) + L" to " + std::to_wstring(range.maxValue);
}

} // namespace

CSettingsDlg::CSettingsDlg(SettingsApplier apply) noexcept
    : CDialog(IDD_SETTINGS, nullptr), m_apply(apply) {}

const MessageMap* CSettingsDlg::GetMessageMap() const {
    static const MessageMapEntry entries[] = {
        OnCommand<CSettingsDlg, &CSettingsDlg::OnApply>(IDC_SETTINGS_APPLY),
        OnMessage<CSettingsDlg, &CSettingsDlg::OnDestroy>(WM_DESTROY),
    };
    static const MessageMap map = MakeMessageMap<CSettingsDlg>(CDialog::GetMessageMap(), entries);
    return &map;
}

bool CSettingsDlg::OnWndMsg(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    // Any change of an option makes Apply available. A map entry takes one id; this takes the
    // notifications of all the options.
    if (msg == WM_COMMAND && !m_bShowing && IsOptionChange(LOWORD(wParam), HIWORD(wParam)))
        EnableApply(true);
    return CDialog::OnWndMsg(msg, wParam, lParam, result);
}

BOOL CSettingsDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    // Its own icon, for the taskbar button and Alt+Tab: the window may be opened from the
    // Start menu, and the user must find it again among the others.
    const HICON icon = ::LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(IDR_MAINFRAME));
    SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    for (const MinuteControl& count : kMinuteCounts) {
        ::SendDlgItemMessageW(m_hWnd, count.edit + 1, UDM_SETRANGE32, count.range.minValue,
                              count.range.maxValue);
        ::SendDlgItemMessageW(m_hWnd, count.edit, EM_LIMITTEXT, kMinuteChars, 0);
        ::SetDlgItemTextW(m_hWnd, count.edit + 2,
                          (L"minutes (" + RangeText(count.range) + L")").c_str());
    }
    ShowChoices(CurrentSettings(), g_bEventLogging != 0);
    ShowLatestRelease();
    // Its owner, the hidden main window, is off the screen.
    CenterWindow();
    return TRUE;
}

void CSettingsDlg::ShowChoices(const Settings& settings, bool eventLogging) {
    m_bShowing = true;
    for (const SwitchControl& control : kSwitches)
        ::CheckDlgButton(m_hWnd, control.id, settings.*control.field ? BST_CHECKED : BST_UNCHECKED);
    ::CheckDlgButton(m_hWnd, IDC_SETTINGS_LOGGING, eventLogging ? BST_CHECKED : BST_UNCHECKED);
    // As Tarnwell holds them, also outside their ranges: an OK then says which to correct.
    for (const MinuteControl& count : kMinuteCounts)
        ::SetDlgItemInt(m_hWnd, count.edit, static_cast<UINT>(count.get(settings)), TRUE);
    m_bShowing = false;
}

void CSettingsDlg::ShowLatestRelease() {
    const std::wstring release = LatestReleaseText();
    ::SetDlgItemTextW(m_hWnd, IDC_SETTINGS_LAST_RELEASE,
                      release.empty() ? L"No release yet" : (L"Last release: " + release).c_str());
}

void CSettingsDlg::BringToFront() noexcept {
    ShowWindow(IsIconic() ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow();
}

void CSettingsDlg::EnableApply(bool enable) noexcept {
    HWND apply = GetDlgItem(IDC_SETTINGS_APPLY);
    // A disabled button keeps no focus: the keyboard would be left with nowhere to go.
    if (!enable && ::GetFocus() == apply)
        SendMessage(WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(IDOK)), TRUE);
    ::EnableWindow(apply, enable);
}

bool CSettingsDlg::ReadChoices(Settings& chosen) {
    for (const MinuteControl& count : kMinuteCounts) {
        wchar_t text[kMinuteChars + 2]{};
        ::GetDlgItemTextW(m_hWnd, count.edit, text, static_cast<int>(std::size(text)));
        const std::optional<int32_t> minutes = MinutesIn(text, count.range);
        if (!minutes) {
            const std::wstring message = std::wstring(count.name) +
                                         L" must be a whole number of minutes from " +
                                         RangeText(count.range) + L".";
            AfxMessageBox(m_hWnd, message.c_str(), MB_OK | MB_ICONEXCLAMATION);
            // An exit sequence may have closed the window under the box.
            if (IsWindow())
                SendMessage(WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(count.edit)), TRUE);
            return false;
        }
        count.set(chosen, *minutes);
    }
    for (const SwitchControl& control : kSwitches)
        chosen.*control.field = ::IsDlgButtonChecked(m_hWnd, control.id) == BST_CHECKED;
    return true;
}

bool CSettingsDlg::SaveChoices(const Settings& chosen) {
    SettingsRecord record;
    const SettingsFileRead read = ReadSettingsFile(record);
    // No file: what a save of Tarnwell's own writes. A zero record would also say "not
    // running", which ends Tarnwell at its next timed release.
    if (read == SettingsFileRead::Missing)
        record = CollectSettingsRecord();
    // A file that cannot be read is not written blind: the bytes the window does not set
    // would be lost.
    if (read != SettingsFileRead::Failed) {
        PutUserSettings(chosen, record);
        if (WriteSettingsFile(record))
            return true;
    }
    const std::wstring message = L"Tarnwell cannot write its settings file\n" + SettingsFilePath() +
                                 L"\n\nAnother program may have it open. Nothing was changed.";
    AfxMessageBox(m_hWnd, message.c_str(), MB_OK | MB_ICONERROR);
    return false;
}

bool CSettingsDlg::ApplyChoices() {
    Settings chosen = CurrentSettings();
    if (!ReadChoices(chosen) || !SaveChoices(chosen))
        return false;
    m_apply(chosen, ::IsDlgButtonChecked(m_hWnd, IDC_SETTINGS_LOGGING) == BST_CHECKED);
    EnableApply(false);
    return true;
}

void CSettingsDlg::OnOK() {
    if (ApplyChoices())
        EndDialog(IDOK);
}

void CSettingsDlg::OnApply() {
    ApplyChoices();
}

LRESULT CSettingsDlg::OnDestroy(WPARAM, LPARAM) {
    // At once, not when the object goes: an opening meanwhile makes a new window.
    if (g_pSettingsDlg == this)
        g_pSettingsDlg = nullptr;
    return Default();
}

void CSettingsDlg::PostNcDestroy() {
    CDialog::PostNcDestroy();
    if (m_bOwnedByWindow)
        delete this;
}

void OpenSettingsWindow(CWnd* owner, SettingsApplier apply) {
    if (g_pSettingsDlg) {
        g_pSettingsDlg->BringToFront();
        return;
    }
    auto* dialog = new (std::nothrow) CSettingsDlg(apply);
    if (!dialog)
        return;
    if (!dialog->Create(IDD_SETTINGS, owner)) {
        // A window that failed half-way was destroyed without taking the object along.
        delete dialog;
        return;
    }
    dialog->m_bOwnedByWindow = true;
    g_pSettingsDlg = dialog;
    dialog->BringToFront();
}

void DestroySettingsWindow() {
    if (g_pSettingsDlg)
        g_pSettingsDlg->DestroyWindow();
}
