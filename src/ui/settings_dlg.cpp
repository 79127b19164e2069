#include "ui/settings_dlg.h"
#include "framework/app.h"
#include "release/release_ledger_text.h"
#include "res/resource.h"
#include "runtime/main_window.h"
#include "settings/settings_file.h"
#include "settings/settings_policy.h"
#include "settings/settings_record.h"
#include "settings/smart_settings_file.h"
#include "util/event_log.h"
#include "util/module_directory.h"
#include "wire/orva_wire.h"
#include <commctrl.h>
#include <new>
#include <optional>
#include <string>

CSettingsDlg* g_pSettingsDlg = nullptr;

namespace {

using wire::policy::OptionOf;
using wire::policy::Setting;

struct SwitchControl {
    int id;
    bool Settings::*field;
    size_t option; // the policy option that may set it
};

constexpr SwitchControl kSwitches[] = {
    {IDC_SETTINGS_FIREFOX, &Settings::firefoxEnabled, OptionOf(Setting::Firefox)},
    {IDC_SETTINGS_TWEETDECK, &Settings::tweetDeckEnabled, OptionOf(Setting::TweetDeck)},
    {IDC_SETTINGS_ITUNES, &Settings::iTunesEnabled, OptionOf(Setting::iTunes)},
    {IDC_SETTINGS_SONGBIRD, &Settings::songbirdEnabled, OptionOf(Setting::Songbird)},
    {IDC_SETTINGS_GLOBAL, &Settings::globalProcessesEnabled, OptionOf(Setting::GlobalProcesses)},
    {IDC_SETTINGS_WITHOUT_FIREFOX, &Settings::runWithoutFirefox,
     OptionOf(Setting::RunWithoutFirefox)},
    {IDC_SETTINGS_IDLE, &Settings::idleTracking, OptionOf(Setting::IdleTracking)},
};
// Event logging: no file keeps it, and no field of Settings holds it.
constexpr size_t kLoggingOption = OptionOf(Setting::EventLogging);

// Smart mode's switches: its own, then those that act only in smart mode.
struct SmartSwitchControl {
    int id;
    wire::smart::Key key;
    size_t option; // the policy option that may set it
};

template <wire::smart::Key key> constexpr SmartSwitchControl SmartSwitch(int id) {
    return {id, key, OptionOf(Setting::SmartKey, key)};
}

constexpr SmartSwitchControl kSmartSwitches[] = {
    SmartSwitch<wire::smart::kSmart>(IDC_SETTINGS_SMART),
    SmartSwitch<wire::smart::kPriority>(IDC_SETTINGS_SMART_PRIORITY),
    SmartSwitch<wire::smart::kPauseFullscreen>(IDC_SETTINGS_PAUSE_FULLSCREEN),
};

// Smart mode's lists of program names, one edit each.
struct ListControl {
    int edit;
    wire::smart::ListKey key;
    const wchar_t* name; // as a message names it
    size_t option;       // the policy option that may set it
};

constexpr ListControl kLists[] = {
    {IDC_SETTINGS_NEVER_TRIM, wire::smart::kNeverTrim, L"Never trim",
     OptionOf(Setting::SmartList, wire::smart::kNeverTrim)},
    {IDC_SETTINGS_PAUSE_WHILE, wire::smart::kPauseWhile, L"Pause while",
     OptionOf(Setting::SmartList, wire::smart::kPauseWhile)},
};

struct CountControl {
    int edit; // its up-down is edit + 1, its range line edit + 2
    wire::MinuteRange range;
    const char* unit;    // after the number: "minutes", "%" (blanks before it are left out)
    const wchar_t* name; // as a message names it
    int32_t (*get)(const SettingsChoices&);
    void (*set)(SettingsChoices&, int32_t);
    size_t option; // the policy option that may set it
    bool smart;    // smart mode's: five controls from its label (edit - 1) to its line (edit + 3),
                   // editable only while smart mode's switch is on
};

template <wire::smart::Key key> constexpr CountControl SmartCount(int edit, const wchar_t* name) {
    constexpr const wire::smart::KeyFacts& facts = wire::smart::kKeys[key];
    return {edit,
            {facts.minValue, facts.maxValue},
            facts.unit,
            name,
            [](const SettingsChoices& c) { return SmartValue(c.smart, key); },
            [](SettingsChoices& c, int32_t value) { SetSmartValue(c.smart, key, value); },
            OptionOf(Setting::SmartKey, key),
            true};
}

constexpr CountControl kCounts[] = {
    {IDC_SETTINGS_START_DELAY, wire::kStartDelayRange, "minutes", L"The start delay",
     [](const SettingsChoices& c) { return c.settings.startDelayMinutes; },
     [](SettingsChoices& c, int32_t minutes) { c.settings.startDelayMinutes = minutes; },
     OptionOf(Setting::StartDelay), false},
    {IDC_SETTINGS_RELEASE_DELAY, wire::kReleaseDelayRange, "minutes", L"The release delay",
     [](const SettingsChoices& c) { return c.settings.ReleaseDelayWholeMinutes(); },
     [](SettingsChoices& c, int32_t minutes) {
         c.settings.releaseDelayMinutes = static_cast<float>(minutes);
     },
     OptionOf(Setting::ReleaseDelay), false},
    {IDC_SETTINGS_PERIODIC, wire::kPeriodicRange, "minutes", L"The PeriodicRAM interval",
     [](const SettingsChoices& c) { return c.settings.periodicMinutes; },
     [](SettingsChoices& c, int32_t minutes) { c.settings.periodicMinutes = minutes; },
     OptionOf(Setting::Periodic), false},
    {IDC_SETTINGS_FOURQUATERS, wire::kFourQuatersRange, "minutes", L"The FourQuatersRAM interval",
     [](const SettingsChoices& c) { return c.settings.fourQuatersMinutes; },
     [](SettingsChoices& c, int32_t minutes) { c.settings.fourQuatersMinutes = minutes; },
     OptionOf(Setting::FourQuaters), false},
    SmartCount<wire::smart::kLoad>(IDC_SETTINGS_SMART_LOAD, L"The memory load"),
    SmartCount<wire::smart::kTakeback>(IDC_SETTINGS_SMART_TAKEBACK, L"The takeback"),
    SmartCount<wire::smart::kBackoff>(IDC_SETTINGS_SMART_BACKOFF, L"The longest back-off"),
};

// What a count's range line says while the policy sets it.
constexpr wchar_t kSetByAdministrator[] = L"Set by your administrator";

// Room for any int32 a companion may have stored, so that it shows as it is.
constexpr WPARAM kCountChars = 11;

bool IsOptionChange(int id, int notification) {
    if (notification == EN_CHANGE) {
        for (const CountControl& count : kCounts)
            if (id == count.edit)
                return true;
        for (const ListControl& list : kLists)
            if (id == list.edit)
                return true;
        return false;
    }
    if (notification != BN_CLICKED)
        return false;
    for (const SwitchControl& control : kSwitches)
        if (id == control.id)
            return true;
    for (const SmartSwitchControl& control : kSmartSwitches)
        if (id == control.id)
            return true;
    return id == IDC_SETTINGS_LOGGING;
}

std::wstring TextOf(HWND control) {
    std::wstring text(static_cast<size_t>(::GetWindowTextLengthW(control)) + 1, L'\0');
    text.resize(
        static_cast<size_t>(::GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
    return text;
}

// A whole number within range, surrounding blanks allowed; nothing otherwise.
std::optional<int32_t> CountIn(const std::wstring& text, wire::MinuteRange range) {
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

std::wstring UnitText(const CountControl& count) {
    std::wstring unit;
    for (const char* at = count.unit; *at; ++at)
        if (*at != ' ' || !unit.empty())
            unit += static_cast<wchar_t>(*at);
    return unit;
}

// "minutes (1 to 35791)".
std::wstring RangeLineText(const CountControl& count) {
    return UnitText(count) + L" (" + RangeText(count.range) + L")";
}

std::wstring Trimmed(const std::wstring& text) {
    const size_t first = text.find_first_not_of(L' ');
    return first == std::wstring::npos
               ? L""
               : text.substr(first, text.find_last_not_of(L' ') - first + 1);
}

// "a whole number of minutes", "a whole percent".
std::wstring WholeCountText(const CountControl& count) {
    const std::wstring unit = UnitText(count);
    return unit == L"%" ? L"a whole percent" : L"a whole number of " + unit;
}

} // namespace

CSettingsDlg::CSettingsDlg(SettingsApplier apply) noexcept
    : CDialog(IDD_SETTINGS, nullptr), m_apply(apply) {}

const MessageMap* CSettingsDlg::GetMessageMap() const {
    static const MessageMapEntry entries[] = {
        OnCommand<CSettingsDlg, &CSettingsDlg::OnApply>(IDC_SETTINGS_APPLY),
        OnCommand<CSettingsDlg, &CSettingsDlg::OnSmartSwitch>(IDC_SETTINGS_SMART),
        OnMessage<CSettingsDlg, &CSettingsDlg::OnDestroy>(WM_DESTROY),
        OnMessage<CSettingsDlg, &CSettingsDlg::OnNotify>(WM_NOTIFY),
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
    for (const CountControl& count : kCounts) {
        ::SendDlgItemMessageW(m_hWnd, count.edit + 1, UDM_SETRANGE32, count.range.minValue,
                              count.range.maxValue);
        ::SendDlgItemMessageW(m_hWnd, count.edit, EM_LIMITTEXT, kCountChars, 0);
    }
    ShowHeldChoices();
    ShowLatestRelease();
    // Another copy of Tarnwell in another folder has settings of its own.
    ::SetDlgItemTextW(
        m_hWnd, IDC_SETTINGS_FOLDER,
        (L"Settings of the Tarnwell in " + std::wstring(GetModuleDirectory())).c_str());
    CollectPages();
    ShowPage(0);
    // Its owner, the hidden main window, is off the screen.
    CenterWindow();
    return TRUE;
}

void CSettingsDlg::CollectPages() {
    static const wchar_t* const kPageNames[kPageCount] = {L"Programs", L"Timing", L"Smart mode"};
    // Each page's first control, in the order of the pages and of the resource script.
    static constexpr int kPageFirsts[kPageCount] = {
        IDC_SETTINGS_PAGE_PROGRAMS, IDC_SETTINGS_PAGE_TIMING, IDC_SETTINGS_PAGE_SMART};
    const HWND tabs = GetDlgItem(IDC_SETTINGS_TABS);
    for (int page = 0; page < kPageCount; ++page) {
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = const_cast<wchar_t*>(kPageNames[page]);
        ::SendMessageW(tabs, TCM_INSERTITEMW, page, reinterpret_cast<LPARAM>(&item));
    }
    int page = 0;
    for (HWND child = GetDlgItem(IDC_SETTINGS_PAGE_PROGRAMS); child && child != tabs;
         child = ::GetWindow(child, GW_HWNDNEXT)) {
        if (page + 1 < kPageCount && child == GetDlgItem(kPageFirsts[page + 1]))
            ++page;
        m_pages[page].push_back(child);
    }
}

void CSettingsDlg::ShowPage(int page) {
    if (page < 0 || page >= kPageCount)
        return;
    const HWND tabs = GetDlgItem(IDC_SETTINGS_TABS);
    ::SendMessageW(tabs, TCM_SETCURSEL, page, 0);
    const HWND focus = ::GetFocus();
    // One repaint of the whole page once every control is in place: hiding and showing them
    // one by one leaves pieces of the other page where the tab control clips its siblings.
    SendMessage(WM_SETREDRAW, FALSE, 0);
    for (int other = 0; other < kPageCount; ++other)
        if (other != page)
            for (HWND control : m_pages[other]) {
                // A hidden control keeps the focus it had, and the keyboard would be lost.
                if (control == focus)
                    SendMessage(WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(tabs), TRUE);
                ::ShowWindow(control, SW_HIDE);
            }
    for (HWND control : m_pages[page])
        ::ShowWindow(control, SW_SHOW);
    SendMessage(WM_SETREDRAW, TRUE, 0);
    ::RedrawWindow(m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

void CSettingsDlg::ShowPageOf(HWND control) {
    for (int page = 0; page < kPageCount; ++page)
        for (HWND member : m_pages[page])
            if (member == control)
                ShowPage(page);
}

LRESULT CSettingsDlg::OnNotify(WPARAM, LPARAM header) {
    const auto* notify = reinterpret_cast<const NMHDR*>(header);
    if (notify->idFrom == IDC_SETTINGS_TABS && notify->code == TCN_SELCHANGE)
        ShowPage(static_cast<int>(::SendMessageW(notify->hwndFrom, TCM_GETCURSEL, 0, 0)));
    return 0;
}

BOOL CSettingsDlg::PreTranslateMessage(MSG* msg) {
    if (msg->message == WM_KEYDOWN && ::GetKeyState(VK_CONTROL) < 0 &&
        (msg->wParam == VK_TAB || msg->wParam == VK_NEXT || msg->wParam == VK_PRIOR)) {
        const bool back =
            msg->wParam == VK_PRIOR || (msg->wParam == VK_TAB && ::GetKeyState(VK_SHIFT) < 0);
        const int current =
            static_cast<int>(::SendMessageW(GetDlgItem(IDC_SETTINGS_TABS), TCM_GETCURSEL, 0, 0));
        ShowPage((current + (back ? kPageCount - 1 : 1)) % kPageCount);
        return TRUE;
    }
    return CDialog::PreTranslateMessage(msg);
}

void CSettingsDlg::ShowHeldChoices() {
    m_shown = {CurrentSettings(), CurrentSmartSettings()};
    m_bShownLogging = g_bEventLogging != 0;
    m_policy = CurrentPolicy();
    ShowChoices(m_shown, m_bShownLogging);
}

void CSettingsDlg::ShowChoices(const SettingsChoices& choices, bool eventLogging) {
    m_bShowing = true;
    for (const SwitchControl& control : kSwitches)
        ::CheckDlgButton(m_hWnd, control.id,
                         choices.settings.*control.field ? BST_CHECKED : BST_UNCHECKED);
    ::CheckDlgButton(m_hWnd, IDC_SETTINGS_LOGGING, eventLogging ? BST_CHECKED : BST_UNCHECKED);
    for (const SmartSwitchControl& control : kSmartSwitches)
        ::CheckDlgButton(m_hWnd, control.id,
                         SmartValue(choices.smart, control.key) ? BST_CHECKED : BST_UNCHECKED);
    // As Tarnwell holds them, also outside their ranges: an OK then says which to correct.
    for (const CountControl& count : kCounts)
        ::SetDlgItemInt(m_hWnd, count.edit, static_cast<UINT>(count.get(choices)), TRUE);
    for (const ListControl& list : kLists)
        ::SetDlgItemTextW(m_hWnd, list.edit, SmartList(choices.smart, list.key).c_str());
    EnableOptions();
    m_bShowing = false;
}

void CSettingsDlg::ShowPolicy() {
    const SettingsPolicy policy = CurrentPolicy();
    const SettingsChoices held = {CurrentSettings(), CurrentSmartSettings()};
    // An option the policy took or gave back shows what is in force now, and the user's
    // changes start from that; the other options keep what the user may have typed.
    const auto moved = [&](size_t option) {
        return policy.values[option] != m_policy.values[option];
    };
    m_bShowing = true;
    for (const SwitchControl& control : kSwitches)
        if (moved(control.option)) {
            m_shown.settings.*control.field = held.settings.*control.field;
            ::CheckDlgButton(m_hWnd, control.id,
                             held.settings.*control.field ? BST_CHECKED : BST_UNCHECKED);
        }
    if (moved(kLoggingOption)) {
        m_bShownLogging = g_bEventLogging != 0;
        ::CheckDlgButton(m_hWnd, IDC_SETTINGS_LOGGING,
                         m_bShownLogging ? BST_CHECKED : BST_UNCHECKED);
    }
    for (const SmartSwitchControl& control : kSmartSwitches)
        if (moved(control.option)) {
            const int32_t value = SmartValue(held.smart, control.key);
            SetSmartValue(m_shown.smart, control.key, value);
            ::CheckDlgButton(m_hWnd, control.id, value ? BST_CHECKED : BST_UNCHECKED);
        }
    for (const CountControl& count : kCounts)
        if (moved(count.option)) {
            count.set(m_shown, count.get(held));
            ::SetDlgItemInt(m_hWnd, count.edit, static_cast<UINT>(count.get(held)), TRUE);
        }
    for (const ListControl& list : kLists)
        if (moved(list.option)) {
            SetSmartList(m_shown.smart, list.key, SmartList(held.smart, list.key));
            ::SetDlgItemTextW(m_hWnd, list.edit, SmartList(held.smart, list.key).c_str());
        }
    m_policy = policy;
    EnableOptions();
    m_bShowing = false;
}

void CSettingsDlg::ShowLatestRelease() {
    const std::wstring release = LatestReleaseText();
    ::SetDlgItemTextW(m_hWnd, IDC_SETTINGS_LAST_RELEASE,
                      release.empty() ? L"No release yet" : (L"Last release: " + release).c_str());
}

void CSettingsDlg::ShowHeldEnd(const std::wstring& text) {
    ::SetDlgItemTextW(m_hWnd, IDC_SETTINGS_HELD_END, text.c_str());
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

namespace {
// A control's name as its label shows it: "S&mart mode: trim only what helps" is "Smart mode".
std::wstring NameOf(HWND label) {
    wchar_t text[128]{};
    ::GetWindowTextW(label, text, static_cast<int>(std::size(text)));
    std::wstring name;
    for (const wchar_t* at = text; *at && *at != L':'; ++at)
        if (*at != L'&')
            name += *at;
    return name;
}

// The line beside the buttons: which options the policy sets, or how many when their names
// would not fit its two lines.
std::wstring PolicyNote(const std::vector<std::wstring>& names) {
    if (names.empty())
        return L"";
    std::wstring list;
    for (const std::wstring& name : names)
        list += (list.empty() ? L"" : L", ") + name;
    // About two lines of the line beside the buttons, after "Set by your administrator: ".
    constexpr size_t kNoteChars = 40;
    if (list.size() > kNoteChars)
        list = L"the " + std::to_wstring(names.size()) + L" options shown greyed";
    return std::wstring(kSetByAdministrator) + L": " + list + L".";
}
} // namespace

void CSettingsDlg::EnableOptions() {
    std::vector<std::wstring> byPolicyNames;
    // Whether the policy sets the option; its name, as its label shows it, goes on the note.
    const auto byPolicy = [&](size_t option, HWND label) {
        const bool set = m_policy.IsSet(option);
        if (set)
            byPolicyNames.push_back(NameOf(label));
        return set;
    };
    for (const SwitchControl& control : kSwitches)
        ::EnableWindow(GetDlgItem(control.id), !byPolicy(control.option, GetDlgItem(control.id)));
    const HWND logging = GetDlgItem(IDC_SETTINGS_LOGGING);
    ::EnableWindow(logging, !byPolicy(kLoggingOption, logging));
    for (const ListControl& list : kLists) {
        const HWND edit = GetDlgItem(list.edit);
        ::EnableWindow(edit, !byPolicy(list.option, ::GetWindow(edit, GW_HWNDPREV)));
    }
    // The switches that act only in smart mode, with their lines (id + 1), and its values are
    // greyed while its switch is off.
    const bool smartOn = ::IsDlgButtonChecked(m_hWnd, IDC_SETTINGS_SMART) == BST_CHECKED;
    for (const SmartSwitchControl& control : kSmartSwitches) {
        const bool always = control.key == wire::smart::kSmart;
        const bool set = byPolicy(control.option, GetDlgItem(control.id));
        ::EnableWindow(GetDlgItem(control.id), !set && (always || smartOn));
        if (!always)
            ::EnableWindow(GetDlgItem(control.id + 1), smartOn);
    }
    for (const CountControl& count : kCounts) {
        const bool set =
            byPolicy(count.option, ::GetWindow(GetDlgItem(count.edit), GW_HWNDPREV));
        const bool editable = !set && (!count.smart || smartOn);
        // The label and the line below stay readable unless smart mode is off.
        for (int id = count.edit - (count.smart ? 1 : 0); id <= count.edit + (count.smart ? 3 : 2);
             ++id)
            ::EnableWindow(GetDlgItem(id), id == count.edit || id == count.edit + 1
                                               ? editable
                                               : !count.smart || smartOn);
        ::SetDlgItemTextW(m_hWnd, count.edit + 2,
                          set ? kSetByAdministrator : RangeLineText(count).c_str());
    }
    ::SetDlgItemTextW(m_hWnd, IDC_SETTINGS_POLICY, PolicyNote(byPolicyNames).c_str());
}

void CSettingsDlg::OnSmartSwitch() {
    EnableOptions();
}

bool CSettingsDlg::ReadChoices(SettingsChoices& chosen) {
    chosen = m_shown;
    // What the policy sets stays as shown: nothing of it is the user's to change.
    for (const CountControl& count : kCounts) {
        if (m_policy.IsSet(count.option))
            continue;
        wchar_t text[kCountChars + 2]{};
        ::GetDlgItemTextW(m_hWnd, count.edit, text, static_cast<int>(std::size(text)));
        // A count the user left as shown keeps its value, also one outside the range offered
        // here that Tarnwell takes (0 minutes, a negative start delay).
        if (Trimmed(text) == std::to_wstring(count.get(m_shown)))
            continue;
        const std::optional<int32_t> value = CountIn(text, count.range);
        if (!value) {
            const std::wstring message = std::wstring(count.name) + L" must be " +
                                         WholeCountText(count) + L" from " +
                                         RangeText(count.range) + L".";
            AfxMessageBox(m_hWnd, message.c_str(), MB_OK | MB_ICONEXCLAMATION);
            // An exit sequence may have closed the window under the box.
            if (!IsWindow())
                return false;
            // A disabled field (smart mode's, typed into before the switch went off) takes no
            // focus: its switch, which makes it editable again, does.
            HWND field = GetDlgItem(count.edit);
            if (!::IsWindowEnabled(field))
                field = GetDlgItem(IDC_SETTINGS_SMART);
            ShowPageOf(field);
            SendMessage(WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(field), TRUE);
            return false;
        }
        count.set(chosen, *value);
    }
    for (const ListControl& list : kLists) {
        const std::wstring text = TextOf(GetDlgItem(list.edit));
        // A list the user left as shown is not checked again; one the policy sets stays.
        if (m_policy.IsSet(list.option) || text == SmartList(m_shown.smart, list.key))
            continue;
        if (const std::wstring why = DescribeProgramListProblem(text); !why.empty()) {
            const std::wstring message = std::wstring(list.name) +
                                         L" takes names of programs, separated by commas: " + why +
                                         L".";
            AfxMessageBox(m_hWnd, message.c_str(), MB_OK | MB_ICONEXCLAMATION);
            if (!IsWindow())
                return false;
            const HWND field = GetDlgItem(list.edit);
            ShowPageOf(field);
            SendMessage(WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(field), TRUE);
            return false;
        }
        SetSmartList(chosen.smart, list.key, text);
    }
    for (const SwitchControl& control : kSwitches)
        if (!m_policy.IsSet(control.option))
            chosen.settings.*control.field =
                ::IsDlgButtonChecked(m_hWnd, control.id) == BST_CHECKED;
    for (const SmartSwitchControl& control : kSmartSwitches)
        if (!m_policy.IsSet(control.option))
            SetSmartValue(chosen.smart, control.key,
                          ::IsDlgButtonChecked(m_hWnd, control.id) == BST_CHECKED ? 1 : 0);
    return true;
}

namespace {
void ReportUnwritten(HWND owner, const std::wstring& path, const wchar_t* outcome) {
    const std::wstring message = L"Tarnwell cannot write its settings file\n" + path +
                                 L"\n\nAnother program may have it open. " + outcome;
    AfxMessageBox(owner, message.c_str(), MB_OK | MB_ICONERROR);
}
} // namespace

// The smart file goes first, and only when a smart value changed: a refusal there (a text
// file, the likelier of the two to be open in another program) then costs nothing to undo.
// gZpo.dat is read before either is written, so one held without sharing stops everything;
// only a gZpo.dat that reads but refuses the write needs the smart file put back, which was
// writable a moment before. Nothing of this waits for messages, so no timed reload of the
// files runs in between.
bool CSettingsDlg::SaveChoices(const SettingsChoices& chosen) {
    static constexpr wchar_t kNothingChanged[] = L"Nothing was changed.";
    SettingsRecord stored;
    const SettingsFileRead read = ReadSettingsFile(stored);
    // A file that cannot be read is not written blind: the bytes the window does not set
    // would be lost.
    if (read == SettingsFileRead::Failed) {
        ReportUnwritten(m_hWnd, SettingsFilePath(), kNothingChanged);
        return false;
    }
    // No file: what a save of Tarnwell's own writes. A zero record would also say "not
    // running", which ends Tarnwell at its next timed release.
    const SettingsRecord base =
        read == SettingsFileRead::Missing ? CollectSettingsRecord() : stored;
    // Only what the user changed here: everything else stays as the file has it now, also
    // what another program wrote while the window was open.
    SettingsRecord record = base;
    PutUserChanges(m_shown.settings, chosen.settings, record);

    SmartSettingsFileUndo undo;
    if (chosen.smart != m_shown.smart &&
        !WriteSmartSettingsChanges(m_shown.smart, chosen.smart, undo)) {
        ReportUnwritten(m_hWnd, SmartSettingsFilePath(), kNothingChanged);
        return false;
    }
    if (record.bytes == base.bytes || WriteSettingsFile(record))
        return true;
    if (UndoSmartSettingsWrite(undo)) {
        ReportUnwritten(m_hWnd, SettingsFilePath(), kNothingChanged);
    } else {
        const std::wstring outcome = L"Tarnwell's settings were not changed, but\n" +
                                     SmartSettingsFilePath() +
                                     L"\nkeeps smart mode's new values: they take effect at the "
                                     L"next reload.";
        ReportUnwritten(m_hWnd, SettingsFilePath(), outcome.c_str());
    }
    return false;
}

bool CSettingsDlg::ApplyChoices() {
    SettingsChoices chosen;
    if (!ReadChoices(chosen) || !SaveChoices(chosen))
        return false;
    // The user's changes over what Tarnwell holds now, which may have moved since the window
    // showed it: nothing the user left alone is put back.
    const bool logging = m_policy.IsSet(kLoggingOption)
                             ? m_bShownLogging
                             : ::IsDlgButtonChecked(m_hWnd, IDC_SETTINGS_LOGGING) == BST_CHECKED;
    m_apply(WithUserChanges(CurrentSettings(), m_shown.settings, chosen.settings),
            WithSmartChanges(CurrentSmartSettings(), m_shown.smart, chosen.smart),
            logging != m_bShownLogging ? logging : g_bEventLogging != 0);
    ShowHeldChoices();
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
    if (g_pSettingsDlg == this) {
        g_pSettingsDlg = nullptr;
        // Posted: an end it held must not run inside the window's own destruction.
        if (const HWND main = MainWindowHandle())
            ::PostMessageW(main, WM_ORVA_SETTINGS_CLOSED, 0, 0);
    }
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
