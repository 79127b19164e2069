#include "app/orva_dlg.h"
#include "app/command_protocol.h"
#include "app/orva_app.h"
#include "release/memory_priority.h"
#include "release/release_ledger.h"
#include "release/release_ledger_follow_up.h"
#include "release/release_ledger_publish.h"
#include "release/release_ops.h"
#include "release/window_search.h"
#include "res/resource.h"
#include "runtime/main_window.h"
#include "runtime/watch_lines.h"
#include "runtime/worker_signals.h"
#include "schedule/low_memory_watch.h"
#include "schedule/monitoring.h"
#include "schedule/recovery_timers.h"
#include "settings/settings_file.h"
#include "settings/settings_store.h"
#include "settings/smart_settings_file.h"
#include "ui/additional_targets_dlg.h"
#include "ui/settings_dlg.h"
#include "ui/tray_icon.h"
#include "ui/watch_list_dlg.h"
#include "util/event_log.h"
#include "watch/idle_tracker.h"
#include <shellapi.h>

COrvaDlg* g_pMainDlg = nullptr;
const wchar_t kUpdatePageUrl[] = L"https://tarnwell.github.io/updates/";

namespace {
constexpr COLORREF kTransparentColour = RGB(1, 1, 1);
// Sent by Explorer to every top-level window when the taskbar is created again.
const UINT g_uTaskbarCreatedMsg = ::RegisterWindowMessageW(L"TaskbarCreated");

// An elevated instance would otherwise drop the control messages of a normal companion.
void AllowControlMessages(HWND hwnd) {
    using ChangeFilterFn = BOOL(WINAPI*)(HWND, UINT, DWORD, void*);
    auto change = reinterpret_cast<ChangeFilterFn>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "ChangeWindowMessageFilterEx")));
    if (!change)
        return;
    constexpr DWORD kAllow = 1; // MSGFLT_ALLOW
    for (UINT message : {UWM_ORVA_MSG, UWM_ORVA_EXIT, g_uTaskbarCreatedMsg})
        change(hwnd, message, kAllow, nullptr);
}

// The settings window's OK and Apply, once the file holds the choices: each option that
// differs from what Tarnwell holds takes the way of its command code, and so has the side
// effects the code has (the exit watcher woken, the idle tracker started or removed, ...).
// Firefox and Global Processes have no code: only a load sets them, through these setters;
// smart mode's values take the setters a load of their file ends in.
void ApplyChosenSettings(const Settings& chosen, const SmartSettings& smart, bool eventLogging) {
    const Settings held = CurrentSettings();
    const auto run = [](uint32_t code, int32_t argument) {
        g_pMainDlg->RunOrvaCommand(DecodeOrvaCommand(code, argument));
    };
    if (chosen.firefoxEnabled != held.firefoxEnabled)
        SetFirefoxEnabled(chosen.firefoxEnabled);
    if (chosen.tweetDeckEnabled != held.tweetDeckEnabled)
        run(wire::kCodeTweetDeck, chosen.tweetDeckEnabled);
    if (chosen.iTunesEnabled != held.iTunesEnabled)
        run(wire::kCodeiTunes, chosen.iTunesEnabled);
    if (chosen.songbirdEnabled != held.songbirdEnabled)
        run(wire::kCodeSongbird, chosen.songbirdEnabled);
    if (chosen.globalProcessesEnabled != held.globalProcessesEnabled)
        SetGlobalProcessesEnabled(chosen.globalProcessesEnabled);
    if (chosen.runWithoutFirefox != held.runWithoutFirefox)
        run(wire::kCodeRunWithoutFirefox, chosen.runWithoutFirefox);
    if (chosen.startDelayMinutes != held.startDelayMinutes)
        run(wire::kCodeStartDelay, chosen.startDelayMinutes);
    if (chosen.ReleaseDelayWholeMinutes() != held.ReleaseDelayWholeMinutes())
        run(wire::kCodeReleaseDelay, chosen.ReleaseDelayWholeMinutes());
    if (chosen.periodicMinutes != held.periodicMinutes)
        run(wire::kCodePeriodic, chosen.periodicMinutes);
    if (chosen.fourQuatersMinutes != held.fourQuatersMinutes)
        run(wire::kCodeFourQuaters, chosen.fourQuatersMinutes);
    if (chosen.idleTracking != held.idleTracking)
        run(wire::kCodeIdleTracking, chosen.idleTracking ? wire::kIdleTrackingOn : 0);
    if (eventLogging != (g_bEventLogging != 0))
        run(wire::kCodeEventLogging, eventLogging ? wire::kEventLoggingOn : 0);
    // The values before the switch: a release on another thread that sees smart mode on must
    // also see the values it was switched on with.
    const SmartSettings heldSmart = CurrentSmartSettings();
    if (smart.loadPercent != heldSmart.loadPercent)
        SetSmartLoadPercent(smart.loadPercent);
    if (smart.takebackPercent != heldSmart.takebackPercent)
        SetSmartTakebackPercent(smart.takebackPercent);
    if (smart.backoffMinutes != heldSmart.backoffMinutes)
        SetSmartBackoffMinutes(smart.backoffMinutes);
    if (smart.memoryPriority != heldSmart.memoryPriority)
        SetSmartMemoryPriority(smart.memoryPriority);
    if (smart.pauseFullscreen != heldSmart.pauseFullscreen)
        SetSmartPauseFullscreen(smart.pauseFullscreen);
    for (size_t i = 0; i < wire::smart::kListKeyCount; ++i) {
        const auto key = static_cast<wire::smart::ListKey>(i);
        if (SmartList(smart, key) != SmartList(heldSmart, key))
            SetSmartList(key, SmartList(smart, key));
    }
    if (smart.smart != heldSmart.smart)
        SetSmartMode(smart.smart);
}
} // namespace

COrvaDlg::COrvaDlg(CWnd* parent) : CDecoratedDialog(IDD_ORVA_DIALOG, parent) {
    m_hIcon = ::LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(IDR_MAINFRAME));
    m_bVisible = false;
    m_brush.Reset(::CreateSolidBrush(kTransparentColour));
    LogEvent(L"Requirement: [ ORVA Ctor ]");
}

const MessageMap* COrvaDlg::GetMessageMap() const {
    static const MessageMapEntry entries[] = {
        OnMessage<COrvaDlg, &COrvaDlg::OnPaint>(WM_PAINT),
        OnMessage<COrvaDlg, &COrvaDlg::OnQueryDragIcon>(WM_QUERYDRAGICON),
        OnMessage<COrvaDlg, &COrvaDlg::OnCtlColor>(WM_CTLCOLORMSGBOX),
        OnMessage<COrvaDlg, &COrvaDlg::OnCtlColor>(WM_CTLCOLOREDIT),
        OnMessage<COrvaDlg, &COrvaDlg::OnCtlColor>(WM_CTLCOLORLISTBOX),
        OnMessage<COrvaDlg, &COrvaDlg::OnCtlColor>(WM_CTLCOLORBTN),
        OnMessage<COrvaDlg, &COrvaDlg::OnCtlColor>(WM_CTLCOLORDLG),
        OnMessage<COrvaDlg, &COrvaDlg::OnCtlColor>(WM_CTLCOLORSCROLLBAR),
        OnMessage<COrvaDlg, &COrvaDlg::OnCtlColor>(WM_CTLCOLORSTATIC),
        OnMessage<COrvaDlg, &COrvaDlg::OnTimerMessage>(WM_TIMER),
        OnMessage<COrvaDlg, &COrvaDlg::OnWindowPosChanging>(WM_WINDOWPOSCHANGING),
        OnMessage<COrvaDlg, &COrvaDlg::OnTrayNotify>(WM_TRAYNOTIFY),
        OnMessage<COrvaDlg, &COrvaDlg::OnQueryEndSession>(WM_QUERYENDSESSION),
        OnMessage<COrvaDlg, &COrvaDlg::OnEndSession>(WM_ENDSESSION),
        OnCommand<COrvaDlg, &COrvaDlg::OnWatchList>(ID_WATCH_LIST),
        OnCommand<COrvaDlg, &COrvaDlg::OnStartRecovery>(ID_START_RECOVERY),
        OnCommand<COrvaDlg, &COrvaDlg::OnStopRecovery>(ID_STOP_RECOVERY),
        OnCommand<COrvaDlg, &COrvaDlg::OnActivateLogging>(ID_ACTIVATE_LOGGING),
        OnCommand<COrvaDlg, &COrvaDlg::OnDeactivateLogging>(ID_DEACTIVATE_LOGGING),
        OnCommand<COrvaDlg, &COrvaDlg::OnSelectTargets>(ID_SELECT_TARGETS),
        OnCommand<COrvaDlg, &COrvaDlg::OnOpenSettings>(ID_OPEN_SETTINGS),
        OnCommand<COrvaDlg, &COrvaDlg::OnRemoveFromTray>(ID_REMOVE_FROM_TRAY),
        OnCommand<COrvaDlg, &COrvaDlg::OnUpdates>(ID_UPDATES),
        OnCommand<COrvaDlg, &COrvaDlg::OnAbout>(ID_ABOUT),
        OnRegisteredMessage<COrvaDlg, &COrvaDlg::OnOrvaMsg>(&UWM_ORVA_MSG),
        OnRegisteredMessage<COrvaDlg, &COrvaDlg::OnOrvaExit>(&UWM_ORVA_EXIT),
        OnRegisteredMessage<COrvaDlg, &COrvaDlg::OnTaskbarCreated>(&g_uTaskbarCreatedMsg),
        OnMessage<COrvaDlg, &COrvaDlg::OnWatchEntry>(WM_ORVA_WATCH_ENTRY),
        OnMessage<COrvaDlg, &COrvaDlg::OnLedgerWakeUp>(WM_ORVA_LEDGER),
        OnMessage<COrvaDlg, &COrvaDlg::OnLowMemory>(WM_ORVA_LOW_MEMORY),
        OnMessage<COrvaDlg, &COrvaDlg::OnFirefoxGone>(WM_ORVA_FIREFOX_GONE),
        OnMessage<COrvaDlg, &COrvaDlg::OnSettingsClosed>(WM_ORVA_SETTINGS_CLOSED),
    };
    static const MessageMap map = MakeMessageMap<COrvaDlg>(CDecoratedDialog::GetMessageMap(), entries);
    return &map;
}

BOOL COrvaDlg::OnInitDialog() {
    CDecoratedDialog::OnInitDialog();
    SetWindowPos(nullptr, -100, -100, 0, 0, SWP_NOZORDER);
    ModifyStyleEx(WS_EX_APPWINDOW, 0);
    SetTransparentColor(kTransparentColour, TRUE);
    SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));
    ::CoInitialize(nullptr);
    g_pMainDlg = this;
    PublishReleaseLedger();
    AttachMainWindow(m_hWnd);
    AllowControlMessages(m_hWnd);
    StartMonitoring();
    return TRUE;
}

BOOL COrvaDlg::PreTranslateMessage(MSG* msg) {
    // Neither key may end the invisible dialog.
    if (msg->message == WM_KEYDOWN && (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE))
        msg->wParam = 0;
    return CDecoratedDialog::PreTranslateMessage(msg);
}

LRESULT COrvaDlg::OnPaint(WPARAM, LPARAM) {
    if (!IsIconic())
        return Default();
    PAINTSTRUCT paint;
    HDC dc = ::BeginPaint(m_hWnd, &paint);
    SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    RECT client;
    GetClientRect(&client);
    const int x = (client.right - ::GetSystemMetrics(SM_CXICON) + 1) / 2;
    const int y = (client.bottom - ::GetSystemMetrics(SM_CYICON) + 1) / 2;
    ::DrawIcon(dc, x, y, m_hIcon);
    ::EndPaint(m_hWnd, &paint);
    return 0;
}

LRESULT COrvaDlg::OnQueryDragIcon(WPARAM, LPARAM) { return reinterpret_cast<LRESULT>(m_hIcon); }

LRESULT COrvaDlg::OnCtlColor(WPARAM dc, LPARAM) {
    const UINT kind = CurrentMessage().message - WM_CTLCOLORMSGBOX;
    if (kind == CTLCOLOR_DLG)
        return reinterpret_cast<LRESULT>(m_brush.Get());
    if (kind != CTLCOLOR_BTN && kind != CTLCOLOR_STATIC)
        ::SetBkColor(reinterpret_cast<HDC>(dc), kTransparentColour);
    return Default();
}

LRESULT COrvaDlg::OnTimerMessage(WPARAM id, LPARAM) {
    if (id == kLedgerFollowUpTimerId) {
        TakeDueLedgerFollowUps(m_hWnd, ::GetTickCount());
    } else if (id == kMemoryPriorityTimerId) {
        ::KillTimer(m_hWnd, kMemoryPriorityTimerId);
        SetMemoryPrioritiesAfterTabSwitch();
    } else
        OnTimer(id);
    return Default();
}

LRESULT COrvaDlg::OnWindowPosChanging(WPARAM, LPARAM lParam) {
    auto* position = reinterpret_cast<WINDOWPOS*>(lParam);
    if (!m_bVisible)
        position->flags &= ~SWP_SHOWWINDOW;
    return Default();
}

LRESULT COrvaDlg::OnTrayNotify(WPARAM, LPARAM lParam) {
    if (lParam == WM_RBUTTONDOWN)
        ShowTrayMenu(*this);
    return 0;
}

// Logoff, shutdown and an installer's Restart Manager (ENDSESSION_CLOSEAPP) alike: nothing
// here needs the user's say, so the session may end.
LRESULT COrvaDlg::OnQueryEndSession(WPARAM, LPARAM) { return TRUE; }

// Once this returns the system may end the process at any moment: the orderly exit saves
// the settings and logs the stop first. An end that was called off changes nothing.
LRESULT COrvaDlg::OnEndSession(WPARAM ending, LPARAM) {
    if (ending)
        StopAndExit();
    return 0;
}

LRESULT COrvaDlg::OnTaskbarCreated(WPARAM, LPARAM) {
    if (CTrayIcon* icon = CurrentTrayIcon())
        icon->Readd();
    return 0;
}

LRESULT COrvaDlg::OnWatchEntry(WPARAM, LPARAM) {
    // On the main thread, where the watch list is created and destroyed, so the object
    // cannot go away while the lines are added. Lines for a list closed meanwhile go.
    for (const std::wstring& entry : TakeWatchEntries())
        if (g_pWatchListDlg)
            g_pWatchListDlg->AddEntry(entry.c_str());
    return 0;
}

LRESULT COrvaDlg::OnLedgerWakeUp(WPARAM, LPARAM) {
    TakeDueLedgerFollowUps(m_hWnd, ::GetTickCount());
    ShowLatestReleaseInTrayTip();
    if (g_pSettingsDlg)
        g_pSettingsDlg->ShowLatestRelease();
    return 0;
}

LRESULT COrvaDlg::OnLowMemory(WPARAM, LPARAM) {
    OnLowMemoryRequest();
    return 0;
}

LRESULT COrvaDlg::OnFirefoxGone(WPARAM, LPARAM) {
    EndWithoutFirefox();
    return 0;
}

LRESULT COrvaDlg::OnSettingsClosed(WPARAM, LPARAM) {
    ApplyHeldEnds();
    return 0;
}

void COrvaDlg::OnWatchList() {
    if (!g_trayMenu.m_bRecoveryStarted) {
        AfxMessageBox(L"You Must 1st Laumch Tarnwell", MB_OK);
        return;
    }
    g_trayMenu.m_bWatchListOpen = 1;
    OpenWatchListModal(this);
}

void COrvaDlg::OnStartRecovery() {
    g_bWatchingActive = 1;
    g_trayMenu.m_bRecoveryStarted = 1;
    StartMonitoring();
}

void COrvaDlg::OnStopRecovery() {
    g_trayMenu.m_bRecoveryStarted = 0;
    StopMonitoring();
}

// The menu greys both items while a policy sets logging; a command that comes all the same
// changes nothing.
void COrvaDlg::OnActivateLogging() {
    if (!IsSetByPolicy(wire::policy::Setting::EventLogging))
        g_bEventLogging = 1;
}

void COrvaDlg::OnDeactivateLogging() {
    if (!IsSetByPolicy(wire::policy::Setting::EventLogging))
        g_bEventLogging = 0;
}

void COrvaDlg::OnSelectTargets() {
    CAdditionalTargetsDlg dialog(nullptr);
    dialog.DoModal();
}

void COrvaDlg::OnOpenSettings() { OpenSettingsWindow(this, &ApplyChosenSettings); }

void COrvaDlg::OnRemoveFromTray() {
    CloseFirefoxWindows();
    StopAndExit();
}

void COrvaDlg::OnUpdates() {
    ::ShellExecuteW(nullptr, L"open", kUpdatePageUrl, L"", L"", SW_SHOWDEFAULT);
}

void COrvaDlg::OnAbout() { AfxMessageBox(g_szTitle, MB_OK); }

LRESULT COrvaDlg::OnOrvaExit(WPARAM, LPARAM) { StopAndExit(); }

LRESULT COrvaDlg::OnOrvaMsg(WPARAM code, LPARAM argument) {
    const OrvaCommand command =
        DecodeOrvaCommand(static_cast<uint32_t>(code), static_cast<int32_t>(argument));
    // Every code is answered with 1 but these requests, whose answer is what they ask for.
    if (command.action == OrvaAction::AskLedgerName)
        return PublishedLedgerSecretHalf(command.value);
    if (command.action == OrvaAction::Plan)
        return OnPlan();
    RunOrvaCommand(command);
    return 1;
}

// A plan nobody could read is not made: the companion reads it from the published ledger.
LRESULT COrvaDlg::OnPlan() {
    if (PublishedLedgerSecretHalf(wire::kLedgerSecretLow) == wire::kLedgerNotPublished)
        return wire::kPlanNotMade;
    return PlanNextRelease();
}

void COrvaDlg::RunOrvaCommand(const OrvaCommand& command) {
    if (const auto setting = PolicySettingOf(command.action); setting && IsSetByPolicy(*setting))
        return;
    switch (command.action) {
    case OrvaAction::None:
        break;
    case OrvaAction::StartMonitoring:
        StartMonitoring();
        break;
    case OrvaAction::Quit:
        QuitNow();
    case OrvaAction::SetRunning:
        SetRunning(static_cast<uint8_t>(command.value));
        break;
    case OrvaAction::TabSelected: {
        const Settings settings = CurrentSettings();
        if (settings.running && settings.firefoxEnabled && g_bWatchingActive)
            SignalTabSelected();
        break;
    }
    case OrvaAction::SetTweetDeck:
        SetTweetDeckEnabled(command.value != 0);
        break;
    case OrvaAction::SetReserved2:
        SetReserved2(command.value != 0);
        break;
    case OrvaAction::SetReserved3:
        SetReserved3(command.value != 0);
        break;
    case OrvaAction::SetiTunes:
        SetiTunesEnabled(command.value != 0);
        break;
    case OrvaAction::SetSongbird:
        SetSongbirdEnabled(command.value != 0);
        break;
    case OrvaAction::SetRunWithoutFirefox:
        SetRunWithoutFirefox(command.value != 0);
        break;
    case OrvaAction::StartIdleTracking:
        SetIdleTracking(true);
        ::Sleep(100);
        if (g_bWatchingActive)
            IdleTrackerStart();
        break;
    case OrvaAction::StopIdleTracking:
        IdleTrackerTerm();
        // Off for good, not only until the next start: the field is what the window, the
        // file and the start delay's action read.
        SetIdleTracking(false);
        break;
    case OrvaAction::SetStartDelay:
        SetStartDelayMinutes(command.value);
        break;
    case OrvaAction::SetPeriodic:
        SetPeriodicMinutes(command.value);
        break;
    case OrvaAction::SetFourQuaters:
        SetFourQuatersMinutes(command.value);
        break;
    case OrvaAction::SetReleaseDelay:
        SetReleaseDelayMinutes(command.value);
        break;
    case OrvaAction::LoadSettings:
        LoadSettings();
        LoadSmartSettings();
        // Last: an open settings window shows what the files now say beneath a policy gone.
        ReloadPolicy();
        break;
    case OrvaAction::SetEventLogging:
        g_bEventLogging = static_cast<BYTE>(command.value);
        break;
    case OrvaAction::ShowTrayIcon:
        ShowTrayIcon(this, WM_TRAYNOTIFY, theApp.m_hTrayIcons);
        StopMonitoring();
        break;
    case OrvaAction::OpenWatchList:
        OpenWatchListModeless(this, g_pDesktopWnd);
        break;
    case OrvaAction::HideTrayIcon:
        RemoveTrayIcon();
        break;
    case OrvaAction::OpenSettings:
        OnOpenSettings();
        break;
    case OrvaAction::AskLedgerName: // answered by OnOrvaMsg
    case OrvaAction::Plan:
        break;
    }
}
