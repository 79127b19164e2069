// The tray icon, its menu's commands, the watch list and the settings window, through the
// real tarnwell.exe's message path: what the shell, a user's clicks and keys and the Start
// menu's launcher send to Tarnwell's windows.
#include "harness.h"
#include <gtest/gtest.h>
#include <commctrl.h>
#include <shellapi.h>
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <cwctype>
#include <functional>
#include <optional>
#include <string>

using namespace harness;

namespace {
constexpr UINT kTrayNotify = WM_APP + 1001;
constexpr WPARAM kStart = 32777, kStop = 32778, kWatchList = 32782, kLoggingOn = 32775,
                 kLoggingOff = 32776;
constexpr wchar_t kWatchListTitle[] = L"Rodo Zodedud Ez Orizar ?";

// Runs without Firefox, with every timer far away: a start delay or a release due soon after
// a start would fire after a test's stop, and its reload would end Tarnwell.
std::vector<uint8_t> QuietSettings() {
    return SettingsBytes();
}

// Whether the shell holds an icon for (window, id 0): modifying nothing succeeds only then.
bool ShellHasIcon(HWND hwnd) {
    NOTIFYICONDATAW probe{};
    probe.cbSize = offsetof(NOTIFYICONDATAW, guidItem);
    probe.hWnd = hwnd;
    return Shell_NotifyIconW(NIM_MODIFY, &probe) != FALSE;
}

struct WindowSearch {
    DWORD pid;
    const wchar_t* className; // or null
    const wchar_t* title;     // or null
    HWND found;
};

BOOL CALLBACK MatchWindow(HWND hwnd, LPARAM param) {
    auto* search = reinterpret_cast<WindowSearch*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    wchar_t text[128]{};
    if (pid != search->pid || !IsWindowVisible(hwnd))
        return TRUE;
    if (search->className && (GetClassNameW(hwnd, text, 128), wcscmp(text, search->className) != 0))
        return TRUE;
    if (search->title && (GetWindowTextW(hwnd, text, 128), wcscmp(text, search->title) != 0))
        return TRUE;
    search->found = hwnd;
    return FALSE;
}

HWND FindVisibleWindow(DWORD pid, const wchar_t* className, const wchar_t* title) {
    WindowSearch search{pid, className, title, nullptr};
    EnumWindows(&MatchWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

size_t CountOf(const std::vector<std::wstring>& texts, const std::wstring& text) {
    return static_cast<size_t>(std::count(texts.begin(), texts.end(), text));
}

class TrayUiTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartTarnwell(QuietSettings())); }
    // With a running byte of 0 in settings, returns once the start has saved the file.
    void StartTarnwell(const std::vector<uint8_t>& settings,
                       const wchar_t* wineDebug = kTraceEventLog) {
        ASSERT_EQ(FindInstanceWindow(), nullptr) << "a Tarnwell instance is already running";
        folder.emplace(settings);
        ASSERT_TRUE(folder->Valid());
        LaunchOptions options;
        options.wineDebug = wineDebug;
        window = folder->StartMonitoringInstance(process, options);
        ASSERT_NE(window, nullptr);
    }
    // Also a Tarnwell that the settings launcher started.
    void TearDown() override { EndRunningInstance(); }
    // Shows the icon (which stops monitoring) and starts monitoring again, so the program
    // does not end at its first timer.
    void ShowIconAndRun() {
        ASSERT_EQ(SendOrvaCommand(window, 300, 1), 1);
        ASSERT_EQ(SendOrvaCommand(window, 1, 2), 1);
    }
    uint8_t RunningByte() const {
        const auto bytes = folder->ReadSettings();
        return bytes && bytes->size() > 41 ? (*bytes)[41] : 0xFF;
    }
    bool WaitForRunningByte(uint8_t value) const {
        return WaitUntil([&] { return RunningByte() == value; }, 10000);
    }
    size_t Logged(const std::wstring& text) const {
        return CountOf(EventLogStrings(process.Trace()), text);
    }
    bool WaitForLogged(const std::wstring& text, size_t count) const {
        return WaitUntil([&] { return Logged(text) >= count; }, 10000);
    }
    HWND WaitForWindow(const wchar_t* className, const wchar_t* title) const {
        HWND found = nullptr;
        WaitUntil(
            [&] { return (found = FindVisibleWindow(process.Pid(), className, title)) != nullptr; },
            10000);
        return found;
    }

    std::optional<TarnwellFolder> folder;
    Process process;
    HWND window = nullptr;
};
} // namespace

TEST_F(TrayUiTest, MenuCommandsStartAndStopAndSwitchLogging) {
    const std::wstring start = L"Requirement: [ Start ORVA ]", stop = L"Requirement: [ Stop ORVA ]";
    ASSERT_TRUE(WaitForRunningByte(1)) << "monitoring runs from the start";
    ASSERT_TRUE(WaitForLogged(start, 1));
    PostMessageW(window, WM_COMMAND, kStop, 0);
    ASSERT_TRUE(WaitForRunningByte(0));
    EXPECT_TRUE(WaitForLogged(stop, 1)) << "logging is on at start";

    // Start leaves event logging as it is, whoever switched it last: the menu, or code 200
    // (tarnwellctl log, the settings window).
    const struct {
        const char* name;
        std::vector<WPARAM> menu; // chosen before the start
        int code200;              // sent before the start, or -1
        bool logs;
    } rows[] = {
        {"on since the start", {}, -1, true},
        {"menu off, then code 200 on", {kLoggingOff}, 1, true},
        {"menu on, then code 200 off", {kLoggingOn}, 0, false},
        {"menu off", {kLoggingOff}, -1, false},
        {"menu on", {kLoggingOn}, -1, true},
    };
    size_t starts = 1, stops = 1;
    for (const auto& row : rows) {
        // Sent, not posted: a sent message would overtake a posted one.
        for (WPARAM item : row.menu)
            ASSERT_TRUE(SendWithTimeout(window, WM_COMMAND, item, 0, kDefaultWaitMs));
        if (row.code200 >= 0) {
            ASSERT_EQ(SendOrvaCommand(window, 200, row.code200), 1);
        }
        PostMessageW(window, WM_COMMAND, kStart, 0);
        ASSERT_TRUE(WaitForRunningByte(1)) << row.name;
        PostMessageW(window, WM_COMMAND, kStop, 0);
        ASSERT_TRUE(WaitForRunningByte(0)) << row.name;
        starts += row.logs;
        stops += row.logs;
        PumpFor(300);
        EXPECT_EQ(Logged(start), starts) << row.name;
        EXPECT_EQ(Logged(stop), stops) << row.name;
    }
}

TEST_F(TrayUiTest, ShowingTheIconTwiceLeavesOneAndTaskbarCreatedBringsItBack) {
    EXPECT_FALSE(ShellHasIcon(window));
    ASSERT_EQ(SendOrvaCommand(window, 300, 1), 1);
    EXPECT_TRUE(ShellHasIcon(window));
    ASSERT_EQ(SendOrvaCommand(window, 300, 1), 1);
    EXPECT_TRUE(ShellHasIcon(window));

    // Explorer restarting forgets the icon; its broadcast makes the program add it again.
    NOTIFYICONDATAW lost{};
    lost.cbSize = offsetof(NOTIFYICONDATAW, guidItem);
    lost.hWnd = window;
    ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &lost));
    ASSERT_FALSE(ShellHasIcon(window));
    ASSERT_TRUE(
        SendWithTimeout(window, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0, kDefaultWaitMs));
    EXPECT_TRUE(ShellHasIcon(window));

    // One hide removes everything: no second icon was left behind by the replacement.
    ASSERT_EQ(SendOrvaCommand(window, 300, 0), 1);
    EXPECT_FALSE(ShellHasIcon(window));
    ASSERT_TRUE(
        SendWithTimeout(window, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0, kDefaultWaitMs));
    EXPECT_FALSE(ShellHasIcon(window)) << "no icon object, nothing to add again";
}

TEST_F(TrayUiTest, OnlyTheRightButtonPressOpensTheMenu) {
    ShowIconAndRun();
    for (LPARAM mouse :
         {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_MOUSEMOVE, WM_RBUTTONUP})
        PostMessageW(window, kTrayNotify, 0, mouse);
    ASSERT_EQ(SendOrvaCommand(window, 4), 1);
    PumpFor(500);
    EXPECT_EQ(FindVisibleWindow(process.Pid(), L"#32768", nullptr), nullptr);

    PostMessageW(window, kTrayNotify, 0, WM_RBUTTONDOWN);
    HWND menu = WaitForWindow(L"#32768", nullptr);
    ASSERT_NE(menu, nullptr);
    PostMessageW(menu, WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_TRUE(WaitUntil([&] { return !IsWindowVisible(menu); }, 10000));
    EXPECT_EQ(SendOrvaCommand(window, 4), 1);
}

TEST_F(TrayUiTest, WatchListOpensOnceAndClosesWithAStop) {
    ShowIconAndRun();
    PostMessageW(window, WM_COMMAND, kWatchList, 0);
    HWND modal = WaitForWindow(nullptr, kWatchListTitle);
    ASSERT_NE(modal, nullptr);
    EXPECT_TRUE(GetWindowLongW(modal, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
    EXPECT_TRUE(GetWindowLongW(modal, GWL_EXSTYLE) & WS_EX_TOPMOST);
    PostMessageW(window, WM_COMMAND, kWatchList, 0);
    ASSERT_EQ(SendOrvaCommand(window, 300, 2), 1);
    PumpFor(500);
    EXPECT_EQ(FindVisibleWindow(process.Pid(), nullptr, kWatchListTitle), modal)
        << "one list at a time";

    // A stop from the tray while the list runs modally ends the run and the window.
    PostMessageW(window, WM_COMMAND, kStop, 0);
    EXPECT_TRUE(WaitUntil([&] { return !IsWindow(modal); }, 10000));
    ASSERT_TRUE(WaitForRunningByte(0));
    EXPECT_EQ(SendOrvaCommand(window, 4), 1);

    // Stopped: the tray command refuses with a message box instead of opening the list.
    PostMessageW(window, WM_COMMAND, kWatchList, 0);
    HWND box = WaitForWindow(L"#32770", L"tarnwell");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(FindVisibleWindow(process.Pid(), nullptr, kWatchListTitle), nullptr);
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_TRUE(WaitUntil([&] { return !IsWindow(box); }, 10000));

    // The command message opens it without waiting, also again after the user closed it.
    ASSERT_EQ(SendOrvaCommand(window, 1, 2), 1);
    ASSERT_EQ(SendOrvaCommand(window, 300, 2), 1);
    HWND modeless = WaitForWindow(nullptr, kWatchListTitle);
    ASSERT_NE(modeless, nullptr);
    PostMessageW(modeless, WM_CLOSE, 0, 0);
    EXPECT_TRUE(WaitUntil([&] { return !IsWindow(modeless); }, 10000));
    ASSERT_EQ(SendOrvaCommand(window, 300, 2), 1);
    ASSERT_NE(WaitForWindow(nullptr, kWatchListTitle), nullptr);

    // The orderly exit takes an open list along.
    PostMessageW(window, OrvaExitMessage(), 0, 0);
    ASSERT_TRUE(process.WaitForExit());
    EXPECT_EQ(process.ExitCode(), 0u);
}

// ---------------------------------------------------------------- the settings window
namespace {
constexpr WPARAM kOpenSettings = 32785, kSelectTargets = 32771;
constexpr wchar_t kSettingsTitle[] = L"Tarnwell Settings";
constexpr wchar_t kPeriodic[] = L"&PeriodicRAM:";
constexpr wchar_t kFourQuaters[] = L"F&ourQuatersRAM:";
constexpr wchar_t kStartDelay[] = L"&Start delay:";
constexpr wchar_t kReleaseDelay[] = L"&Release delay:";
constexpr wchar_t kSmartSwitch[] = L"S&mart mode: trim only what helps";
constexpr wchar_t kLoad[] = L"Memory &load:";
constexpr wchar_t kTakeback[] = L"Ta&keback:";
constexpr wchar_t kBackoff[] = L"Longest &back-off:";
constexpr wchar_t kPriority[] = L"Lower background tabs' memory priorit&y";
constexpr wchar_t kPauseFullscreen[] = L"Pause while a program runs full s&creen";
constexpr wchar_t kNeverTrim[] = L"Ne&ver trim:";
constexpr wchar_t kPauseWhile[] = L"Pa&use while:";
// How a load of the smart file that changes what Tarnwell holds names what it took.
constexpr wchar_t kSmartTook[] = L"Action: [ Smart Settings ] smart = ";
// Why Tarnwell ends once the settings window closes.
constexpr wchar_t kNotRunning[] = L"its settings file says it is not running.";
constexpr wchar_t kNoFirefoxLeft[] = L"no Firefox is left, and it does not run without Firefox.";

// The bytes the window sets: the targets, run without Firefox, the delays and intervals, idle.
std::vector<uint8_t> UserBytes(const std::optional<std::vector<uint8_t>>& record) {
    std::vector<uint8_t> bytes;
    for (size_t offset :
         {0, 1, 4, 5, 6, 8, 9, 10, 11, 12, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 42})
        bytes.push_back(record && offset < record->size() ? (*record)[offset] : 0xEE);
    return bytes;
}

// A control's text, asked of the control itself (another process's edit keeps its own).
std::wstring TextOf(HWND control) {
    wchar_t text[256]{};
    SendMessageTimeoutW(control, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(text), SMTO_NORMAL, 5000,
                        nullptr);
    return text;
}

bool Send(HWND hwnd, UINT message, WPARAM wParam = 0, const wchar_t* text = nullptr) {
    return SendWithTimeout(hwnd, message, wParam, reinterpret_cast<LPARAM>(text), kDefaultWaitMs)
        .has_value();
}

// The control a label names: the next one in tab order, as a screen reader takes it.
HWND Field(HWND dialog, const wchar_t* label) {
    return GetWindow(FindWindowExW(dialog, nullptr, L"Static", label), GW_HWNDNEXT);
}

HWND Button(HWND dialog, const wchar_t* text) {
    return FindWindowExW(dialog, nullptr, L"Button", text);
}

// The text of the message box that owner's process shows, once it is up (empty if none).
std::wstring BoxText(DWORD pid, HWND owner, const wchar_t* caption, HWND* box) {
    WaitUntil(
        [&] {
            return (*box = FindVisibleWindow(pid, L"#32770", caption)) &&
                   GetWindow(*box, GW_OWNER) == owner;
        },
        10000);
    return *box ? TextOf(GetDlgItem(*box, 0xFFFF)) : L"";
}

bool Dismiss(HWND box) {
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    return WaitUntil([&] { return !IsWindow(box); }, 10000);
}

HWND FocusOf(HWND window) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    return GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info) ? info.hwndFocus
                                                                              : nullptr;
}

bool Gone(HWND hwnd) {
    return WaitUntil([&] { return !IsWindow(hwnd); }, 10000);
}

// tarnwellctl as a user runs it, with the Tarnwell that runs; its exit code.
DWORD RunCtl(const std::wstring& args) {
    LaunchOptions options;
    options.args = args;
    Process ctl = Process::Start(TARNWELLCTL_EXE_PATH, options);
    return ctl.WaitForExit() ? ctl.ExitCode().value_or(~0u) : ~0u;
}

void PutInt32(std::vector<uint8_t>& record, size_t offset, int32_t value) {
    std::memcpy(&record[offset], &value, sizeof value);
}

// The screen's size and, for the programs started from now on, its dots per inch (under Wine a
// program takes them from the registry when it starts; Windows only at the next logon), both
// put back on destruction.
class ScreenOf {
public:
    ScreenOf(DWORD width, DWORD height, DWORD dpi) {
        RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, nullptr, 0,
                        KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &m_key, nullptr);
        m_hadDpi = RegQueryValueExW(m_key, kDpi, nullptr, nullptr, Bytes(m_savedDpi), &m_size) == 0;
        RegSetValueExW(m_key, kDpi, 0, REG_DWORD, Bytes(dpi), sizeof dpi);
        DEVMODEW mode{};
        mode.dmSize = sizeof mode;
        mode.dmPelsWidth = width;
        mode.dmPelsHeight = height;
        mode.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT;
        changed = ChangeDisplaySettingsExW(nullptr, &mode, nullptr, CDS_FULLSCREEN, nullptr) == 0;
    }
    ~ScreenOf() {
        ChangeDisplaySettingsExW(nullptr, nullptr, nullptr, 0, nullptr);
        if (m_hadDpi)
            RegSetValueExW(m_key, kDpi, 0, REG_DWORD, Bytes(m_savedDpi), sizeof m_savedDpi);
        else
            RegDeleteValueW(m_key, kDpi);
        RegCloseKey(m_key);
    }
    ScreenOf(const ScreenOf&) = delete;
    bool changed = false;

private:
    static BYTE* Bytes(DWORD& value) { return reinterpret_cast<BYTE*>(&value); }
    static constexpr wchar_t kDpi[] = L"LogPixels";
    HKEY m_key = nullptr;
    DWORD m_savedDpi = 0, m_size = sizeof(DWORD);
    bool m_hadDpi = false;
};

bool Inside(const RECT& inner, const RECT& outer) {
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

class SettingsWindowTest : public TrayUiTest {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartQuietly()); }
    void StartQuietly(SettingsValues values = {}) {
        // Running without Firefox, watching at once, every timer far away; stored as not
        // running, so that the start's own save is over before a test writes the file.
        values.startDelayMinutes = 0;
        values.running = 0;
        ASSERT_NO_FATAL_FAILURE(StartTarnwell(SettingsBytes(values), kTraceEventLogAndRelay));
        // Once the start delay's action has woken the periodic worker, no timer is due for
        // long: a stop then ends nothing (a pending timer's reload would find running 0).
        ASSERT_TRUE(WaitUntil([&] { return Armed(0, 508, 1000 * 60000); }));
    }
    bool Armed(size_t from, uint32_t id, uint32_t elapse) const {
        const std::vector<RelayCall> calls = RelayCalls(process.Trace(), "SetTimer");
        return std::any_of(calls.begin() + std::min(from, calls.size()), calls.end(),
                           [&](const RelayCall& c) {
                               return c.args.size() >= 3 && c.args[1] == id && c.args[2] == elapse;
                           });
    }
    HWND OpenSettings() {
        EXPECT_EQ(SendOrvaCommand(window, 300, 3), 1);
        return WaitForWindow(L"#32770", kSettingsTitle);
    }
    // The store, as the tray's stop saves it.
    std::optional<std::vector<uint8_t>> HeldAfterAStop() {
        PostMessageW(window, WM_COMMAND, kStop, 0);
        return WaitForRunningByte(0) ? folder->ReadSettings() : std::nullopt;
    }
    // The window's line that Tarnwell ends once it closes, and why.
    static bool WaitForHeldEnd(HWND dialog, const wchar_t* why, DWORD timeoutMs = 10000) {
        const std::wstring text = L"Tarnwell ends when this window closes: " + std::wstring(why);
        return WaitUntil(
            [&] { return FindWindowExW(dialog, nullptr, L"Static", text.c_str()) != nullptr; },
            timeoutMs);
    }
    // Posts a reload after a change of the smart file and waits for what it logs: then
    // Tarnwell has also handled whatever was posted to it before (and has not ended there).
    bool HandledWhatCameBefore() {
        const std::string load = std::to_string(++m_smartLoad);
        return WriteSmartFile("smart-load = " + load + "\r\n", false) &&
               PostMessageW(window, OrvaCommandMessage(), 17, 0) &&
               WaitUntil(
                   [&] {
                       return Logged(kSmartTook +
                                     FromUtf8("off, smart-load = " + load +
                                              ", smart-takeback = 75, smart-backoff = 60") +
                                     kSmartLaterKeysAtDefaults) > 0;
                   },
                   10000);
    }
    std::wstring SmartPath() const { return folder->SmartSettingsPath(); }
    std::string SmartFile() const { // empty when there is none
        const auto bytes = ReadFileBytes(SmartPath()).value_or(std::vector<uint8_t>{});
        return {bytes.begin(), bytes.end()};
    }
    // The smart file as another program writes it; with reload, Tarnwell reads it at once.
    bool WriteSmartFile(const std::string& text, bool reload) {
        return WriteFileBytes(SmartPath(), {text.begin(), text.end()}) &&
               (!reload || SendOrvaCommand(window, 17) == 1);
    }
    int m_smartLoad = 40;
};
} // namespace

TEST_F(SettingsWindowTest, ApplyPutsTheValuesIntoTheFileAndWhatTarnwellHoldsAndTimersFollow) {
    // The start's save, with values of their own in the reserved fields and the unused bytes
    // (no save of Tarnwell's writes them): the window keeps every byte it does not set.
    std::vector<uint8_t> expected = folder->ReadSettings().value_or(std::vector<uint8_t>{});
    ASSERT_EQ(expected.size(), kSettingsFileSize);
    for (size_t offset : {2, 7, 13, 15, 28, 30, 32, 38, 39, 40, 43, 47})
        expected[offset] = static_cast<uint8_t>(0x5A + offset);
    ASSERT_TRUE(folder->WriteSettings(expected));

    const HWND dialog = OpenSettings();
    ASSERT_NE(dialog, nullptr);
    const HWND apply = Button(dialog, L"&Apply");
    EXPECT_FALSE(IsWindowEnabled(apply)) << "nothing has changed yet";
    for (const wchar_t* check : {L"&TweetDeck", L"&Global Processes", L"&Event logging"})
        ASSERT_TRUE(Send(Button(dialog, check), BM_CLICK)); // logging was on since the start
    ASSERT_TRUE(Send(Field(dialog, kPeriodic), WM_SETTEXT, 0, L"7"));
    ASSERT_TRUE(Send(Field(dialog, kReleaseDelay), WM_SETTEXT, 0, L"2"));
    // The up-down's arrow key in its edit, as a user steps the count.
    const HWND fourQuaters = Field(dialog, kFourQuaters);
    PostMessageW(fourQuaters, WM_KEYDOWN, VK_UP, 0);
    EXPECT_TRUE(WaitUntil([&] { return TextOf(fourQuaters) == L"1001"; }, 10000));
    EXPECT_TRUE(IsWindowEnabled(apply));

    ASSERT_TRUE(Send(apply, BM_CLICK));
    const int32_t minutes[][2] = {{16, 2}, {20, 7}, {24, 1001}};
    for (const auto& [offset, value] : minutes)
        std::memcpy(&expected[offset], &value, 4);
    expected[1] = expected[42] = 1;
    EXPECT_EQ(folder->ReadSettings(), expected);
    EXPECT_FALSE(IsWindowEnabled(apply)) << "applied: nothing left to apply";
    EXPECT_FALSE(ReadFileBytes(SmartPath())) << "no smart value changed: its file is not made";
    ASSERT_TRUE(IsWindow(dialog)) << "Apply keeps the window open";

    // What Tarnwell holds is what its stop saves; with event logging off, it logs no stop.
    const size_t stops = Logged(L"Requirement: [ Stop ORVA ]");
    EXPECT_EQ(UserBytes(HeldAfterAStop()), UserBytes(expected));
    PumpFor(300);
    EXPECT_EQ(Logged(L"Requirement: [ Stop ORVA ]"), stops);

    // Its timers follow: the next start arms them with the new minutes.
    const size_t before = RelayCalls(process.Trace(), "SetTimer").size();
    ASSERT_EQ(SendOrvaCommand(window, 1, 2), 1);
    EXPECT_TRUE(WaitUntil(
        [&] {
            return Armed(before, 501, 2 * 60000) && Armed(before, 508, 7 * 60000) &&
                   Armed(before, 509, 1001 * 60000);
        },
        10000));
}

TEST_F(SettingsWindowTest, EnterIsOkEscapeCancelAndTheCloseBoxChangeNothingAndExitsCloseIt) {
    const struct {
        const char* name;
        void (*end)(HWND dialog, HWND field);
        bool applies;
    } endings[] = {
        {"Enter", [](HWND, HWND field) { PostMessageW(field, WM_KEYDOWN, VK_RETURN, 0); }, true},
        {"Escape", [](HWND, HWND field) { PostMessageW(field, WM_KEYDOWN, VK_ESCAPE, 0); }, false},
        {"Cancel",
         [](HWND dialog, HWND) { PostMessageW(Button(dialog, L"Cancel"), BM_CLICK, 0, 0); }, false},
        {"close box", [](HWND dialog, HWND) { PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0); },
         false},
    };
    int32_t held = 1000, typed = 40;
    for (const auto& ending : endings) {
        const HWND dialog = OpenSettings();
        ASSERT_NE(dialog, nullptr) << ending.name;
        const HWND field = Field(dialog, kPeriodic);
        EXPECT_EQ(TextOf(field), std::to_wstring(held)) << ending.name << ": what Tarnwell holds";
        ASSERT_TRUE(Send(field, WM_SETTEXT, 0, std::to_wstring(++typed).c_str()));
        ending.end(dialog, field);
        EXPECT_TRUE(Gone(dialog)) << ending.name;
        held = ending.applies ? typed : held;
        EXPECT_EQ(Int32At(folder->ReadSettings().value_or(std::vector<uint8_t>{}), 20), held)
            << ending.name;
    }
    EXPECT_EQ(Int32At(HeldAfterAStop().value_or(std::vector<uint8_t>{}), 20), held);

    // Running without Firefox cleared with no Firefox running: the exit watcher, woken by the
    // change, asks for the orderly exit, which waits while the window is open and is decided
    // again when it closes, with what the user chose by then.
    for (const bool runAgainWithoutFirefox : {true, false}) {
        const HWND dialog = OpenSettings();
        const HWND withoutFirefox = Button(dialog, L"Run &without Firefox");
        ASSERT_TRUE(Send(withoutFirefox, BM_CLICK));
        ASSERT_TRUE(Send(Button(dialog, L"&Apply"), BM_CLICK));
        ASSERT_TRUE(WaitForHeldEnd(dialog, kNoFirefoxLeft));
        EXPECT_TRUE(process.IsRunning());
        if (runAgainWithoutFirefox) {
            ASSERT_TRUE(Send(withoutFirefox, BM_CLICK));
            PostMessageW(Button(dialog, L"OK"), BM_CLICK, 0, 0);
            ASSERT_TRUE(Gone(dialog));
            EXPECT_TRUE(HandledWhatCameBefore()) << "Tarnwell goes on";
        } else {
            PostMessageW(Button(dialog, L"Cancel"), BM_CLICK, 0, 0);
            ASSERT_TRUE(process.WaitForExit());
        }
    }
    EXPECT_EQ(process.ExitCode(), 0u);
    EXPECT_EQ(folder->ReadSettings().value_or(std::vector<uint8_t>(48, 1))[6], 0);
}

TEST_F(SettingsWindowTest, AWindowOpenedAfterAStopStaysAndTarnwellEndsWhenItCloses) {
    // The release 15 s after a start, armed before the stop: its reload will find the stop's
    // running = 0, and Firefox is there for it to release.
    EndTarnwell(process);
    const FakeTarget firefox = FakeTarget::Start(folder->Dir(), L"firefox.exe", L"--hidden");
    ASSERT_TRUE(firefox.Ready());
    SettingsValues values;
    values.releaseDelayMinutes = 0;
    ASSERT_NO_FATAL_FAILURE(StartQuietly(values));
    ASSERT_TRUE(Armed(0, 501, 15000));
    PostMessageW(window, WM_COMMAND, kStop, 0);
    ASSERT_TRUE(WaitForRunningByte(0));
    const auto firefoxTrims = [&] {
        const std::vector<DWORD> pids = TrimmedPids(process.Trace(), process.Pid());
        return std::count(pids.begin(), pids.end(), firefox.Pid());
    };
    const auto trimsAtStop = firefoxTrims();

    const HWND dialog = OpenSettings();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(Send(Field(dialog, kPeriodic), WM_SETTEXT, 0, L"42"));
    ASSERT_TRUE(WaitForHeldEnd(dialog, kNotRunning, 2 * kDefaultWaitMs));
    EXPECT_EQ(TextOf(Field(dialog, kPeriodic)), L"42") << "the user's edit is still there";
    EXPECT_TRUE(HandledWhatCameBefore()) << "Tarnwell goes on while the window is open";
    // Held, the end still counts: the timer whose reload found it releases nothing.
    EXPECT_EQ(firefoxTrims(), trimsAtStop) << "a stopped Tarnwell trimmed Firefox";

    // OK: the user's value first, then the end the file still asks for.
    PostMessageW(Button(dialog, L"OK"), BM_CLICK, 0, 0);
    ASSERT_TRUE(process.WaitForExit());
    EXPECT_EQ(process.ExitCode(), 0u);
    const std::vector<uint8_t> saved = folder->ReadSettings().value_or(std::vector<uint8_t>{});
    EXPECT_EQ(Int32At(saved, 20), 42);
    EXPECT_EQ(saved.size() > 41 ? saved[41] : 0xFF, 0);
}

TEST_F(SettingsWindowTest, OutOfRangeValuesAndAHeldFileAreRefusedAndNothingChanges) {
    const std::optional<std::vector<uint8_t>> stored = folder->ReadSettings();
    const std::string storedSmart = "# mine\r\nsmart-backoff = 30\r\n";
    const std::wstring tookStored = kSmartTook +
                                    std::wstring(L"off, smart-load = 80, "
                                                 L"smart-takeback = 75, "
                                                 L"smart-backoff = 30") +
                                    kSmartLaterKeysAtDefaults;
    ASSERT_TRUE(WriteSmartFile(storedSmart, true));
    ASSERT_TRUE(WaitForLogged(tookStored, 1));
    const HWND dialog = OpenSettings();
    ASSERT_NE(dialog, nullptr);
    // To be applied by none: with a smart value changed, both files are written, so a
    // gZpo.dat that refuses its write has the smart file put back.
    for (const wchar_t* check : {L"&TweetDeck", kSmartSwitch})
        ASSERT_TRUE(Send(Button(dialog, check), BM_CLICK));
    constexpr DWORD kNotHeld = ~0u;
    const std::wstring settingsPath = folder->SettingsPath(), smartPath = SmartPath();
    const struct {
        const wchar_t* label;
        const wchar_t* text;
        DWORD share; // how another program holds a file meanwhile
        const std::wstring* path;
        const wchar_t* says;
    } refusals[] = {
        {kPeriodic, L"0", kNotHeld, nullptr, L"from 1 to 35791"},
        {kStartDelay, L"35792", kNotHeld, nullptr, L"from 0 to 35791"},
        {kReleaseDelay, L"-1", kNotHeld, nullptr, L"from 0 to 35791"},
        {kFourQuaters, L"", kNotHeld, nullptr, L"from 1 to 35791"},
        {kLoad, L"101", kNotHeld, nullptr,
         L"The memory load must be a whole percent from 1 to 100."},
        {kBackoff, L"4", kNotHeld, nullptr, L"a whole number of minutes from 5 to 1440"},
        {kNeverTrim, L"game.exe, C:\\Games\\game.exe", kNotHeld, nullptr,
         L"Never trim takes names of programs, separated by commas: \"C:\\Games\\game.exe\" "
         L"is a path, not a program's name (game.exe)."},
        {kPauseWhile, L"a|b.exe", kNotHeld, nullptr, L"\"a|b.exe\" holds |"},
        {kPauseWhile,
         L"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,"
         L"32,33",
         kNotHeld, nullptr,
         L"Pause while takes names of programs, separated by commas: more "
         L"than 32 names."},
        // A backup program reading it without sharing, and one sharing it for reading only.
        {kPeriodic, L"5", 0, &settingsPath, L"gZpo.dat"},
        {kPeriodic, L"5", FILE_SHARE_READ, &settingsPath, L"Nothing was changed"},
        {kTakeback, L"50", 0, &smartPath, L"tarnwell-smart.ini\n\nAnother"},
    };
    for (const auto& r : refusals) {
        const std::string row = ToUtf8(r.label) + " " + ToUtf8(r.text);
        const HWND field = Field(dialog, r.label);
        const std::wstring before = TextOf(field);
        ASSERT_TRUE(Send(field, WM_SETTEXT, 0, r.text));
        harness::UniqueHandle held;
        if (r.path)
            held.Reset(CreateFileW(r.path->c_str(), GENERIC_READ, r.share, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
        PostMessageW(Button(dialog, L"OK"), BM_CLICK, 0, 0);
        HWND box = nullptr;
        const std::wstring says = BoxText(process.Pid(), dialog, L"tarnwell", &box);
        EXPECT_NE(says.find(r.says), std::wstring::npos) << row << ": " << ToUtf8(says);
        held.Reset();
        EXPECT_EQ(folder->ReadSettings(), stored) << row;
        EXPECT_EQ(SmartFile(), storedSmart) << row;
        ASSERT_TRUE(Dismiss(box)) << row;
        ASSERT_TRUE(IsWindow(dialog)) << row << ": the choices stay, to be corrected";
        if (r.share == kNotHeld) {
            EXPECT_TRUE(WaitUntil([&] { return FocusOf(dialog) == field; }, 10000)) << row;
        }
        ASSERT_TRUE(Send(field, WM_SETTEXT, 0, before.c_str()));
    }

    // Tarnwell still holds the smart file's values: its reload changes nothing, so it logs
    // nothing before the stop below.
    ASSERT_EQ(SendOrvaCommand(window, 17), 1);

    // A stop while the refusal's box waits (inside the OK) closes the window and the box.
    ASSERT_TRUE(Send(Field(dialog, kPeriodic), WM_SETTEXT, 0, L"0"));
    PostMessageW(Button(dialog, L"OK"), BM_CLICK, 0, 0);
    HWND box = nullptr;
    ASSERT_FALSE(BoxText(process.Pid(), dialog, L"tarnwell", &box).empty());
    EXPECT_EQ(UserBytes(HeldAfterAStop()), UserBytes(stored)) << "nothing was applied";
    ASSERT_TRUE(WaitForLogged(L"Requirement: [ Stop ORVA ]", 1));
    EXPECT_EQ(Logged(tookStored), 1u) << "nothing of smart mode was applied";
    EXPECT_TRUE(Gone(dialog) && Gone(box));
    EXPECT_EQ(SendOrvaCommand(window, 4), 1) << "Tarnwell goes on";
}

TEST_F(SettingsWindowTest, SmartModeShowsWhatTarnwellTookAndAppliesOnlyWhatTheUserChanged) {
    const std::string mine = "; my notes\r\nsmart-load = 85\r\n# keep\r\nsmart = off\r\n"
                             "pause-fullscreen = off\r\nnever-trim = Game.exe;game.exe\r\n";
    ASSERT_TRUE(WriteSmartFile(mine, true));
    const std::optional<std::vector<uint8_t>> stored = folder->ReadSettings();
    const HWND dialog = OpenSettings();
    ASSERT_NE(dialog, nullptr);
    const struct {
        const wchar_t* label;
        const wchar_t* shown;
        const wchar_t* range;
        const wchar_t* typed; // or null
    } values[] = {
        {kLoad, L"85", L"% (1 to 100)", L"90"},
        {kTakeback, L"75", L"% (1 to 100)", nullptr},
        {kBackoff, L"60", L"minutes (5 to 1440)", L"120"},
    };
    for (const auto& v : values) {
        const HWND field = Field(dialog, v.label);
        EXPECT_EQ(TextOf(field), v.shown) << ToUtf8(v.label);
        EXPECT_EQ(TextOf(GetWindow(GetWindow(field, GW_HWNDNEXT), GW_HWNDNEXT)), v.range);
        EXPECT_FALSE(IsWindowEnabled(field)) << ToUtf8(v.label) << ": smart mode is off";
    }
    // The switches that act only in smart mode go with it; the lists hold without it.
    const struct {
        const wchar_t* text;
        UINT shown;
        bool clicked;
    } switches[] = {{kPriority, BST_CHECKED, false}, {kPauseFullscreen, BST_UNCHECKED, true}};
    for (const auto& s : switches) {
        const HWND button = Button(dialog, s.text);
        EXPECT_EQ(SendWithTimeout(button, BM_GETCHECK, 0, 0), s.shown) << ToUtf8(s.text);
        EXPECT_FALSE(IsWindowEnabled(button)) << ToUtf8(s.text) << ": smart mode is off";
    }
    const struct {
        const wchar_t* label;
        const wchar_t* shown;
        const wchar_t* typed;
    } lists[] = {{kNeverTrim, L"Game.exe", L"Game.exe,obs64.exe"},
                 {kPauseWhile, L"", L"steam.exe"}};
    for (const auto& l : lists) {
        EXPECT_EQ(TextOf(Field(dialog, l.label)), l.shown) << ToUtf8(l.label);
        EXPECT_TRUE(IsWindowEnabled(Field(dialog, l.label))) << ToUtf8(l.label);
    }

    // Another program changes the file while the window is open: it keeps what it shows,
    // and what the other program wrote stays.
    ASSERT_TRUE(WriteSmartFile(mine + "smart-takeback = 60\r\n", false));
    ASSERT_TRUE(Send(Button(dialog, kSmartSwitch), BM_CLICK));
    for (const auto& v : values) {
        const HWND field = Field(dialog, v.label);
        EXPECT_TRUE(IsWindowEnabled(field)) << ToUtf8(v.label);
        if (v.typed) {
            ASSERT_TRUE(Send(field, WM_SETTEXT, 0, v.typed));
        }
    }
    for (const auto& s : switches) {
        EXPECT_TRUE(IsWindowEnabled(Button(dialog, s.text))) << ToUtf8(s.text);
        if (s.clicked) {
            ASSERT_TRUE(Send(Button(dialog, s.text), BM_CLICK));
        }
    }
    for (const auto& l : lists)
        ASSERT_TRUE(Send(Field(dialog, l.label), WM_SETTEXT, 0, l.typed));
    ASSERT_TRUE(Send(Button(dialog, L"&Apply"), BM_CLICK));
    EXPECT_EQ(SmartFile(),
              "; my notes\r\nsmart-load = 90\r\n# keep\r\nsmart = on\r\n"
              "pause-fullscreen = on\r\nnever-trim = Game.exe, obs64.exe\r\n"
              "smart-takeback = 60\r\nsmart-backoff = 120\r\npause-while = steam.exe\r\n");
    EXPECT_EQ(TextOf(Field(dialog, kNeverTrim)), L"Game.exe, obs64.exe") << "as Tarnwell holds it";
    EXPECT_EQ(folder->ReadSettings(), stored) << "no option of gZpo.dat changed";

    // What Tarnwell holds: a reload of a file that says the same changes nothing and logs
    // nothing; the next one, of a file that says otherwise, logs what it took.
    const std::wstring applied =
        kSmartTook + std::wstring(L"on, smart-load = 90, smart-takeback = 75, smart-backoff = 120, "
                                  L"smart-priority = on, pause-fullscreen = on, never-trim = "
                                  L"Game.exe, obs64.exe, pause-while = steam.exe");
    ASSERT_TRUE(
        WriteSmartFile("smart = on\nsmart-load = 90\nsmart-backoff = 120\n"
                       "never-trim = Game.exe;obs64.exe, GAME.EXE\npause-while = steam.exe\n",
                       true));
    ASSERT_TRUE(WriteSmartFile("", true));
    ASSERT_TRUE(WaitForLogged(kSmartTook +
                                  std::wstring(L"off, smart-load = 80, smart-takeback = "
                                               L"75, smart-backoff = 60") +
                                  kSmartLaterKeysAtDefaults,
                              1));
    EXPECT_EQ(Logged(applied), 0u) << "Tarnwell held the applied values before the reloads";
}

TEST_F(SettingsWindowTest, OkWritesOnlyTheUsersChangesOntoTheSettingsOfThatMoment) {
    const HWND dialog = OpenSettings();
    ASSERT_NE(dialog, nullptr);
    // While it is open, each way a setting changes from outside: tarnwellctl, the targets
    // dialog, another program that rewrites gZpo.dat and has it reloaded, the tray menu.
    ASSERT_EQ(RunCtl(L"periodic 5 --persist"), 0u);
    ASSERT_EQ(RunCtl(L"itunes on --persist"), 0u);
    ASSERT_EQ(RunCtl(L"pause-while steam.exe"), 0u);
    PostMessageW(window, WM_COMMAND, kSelectTargets, 0);
    const HWND targets = WaitForWindow(L"#32770", L"Tarnwell Additional Targets");
    ASSERT_NE(targets, nullptr);
    ASSERT_TRUE(Send(FindWindowExW(targets, nullptr, L"Button", L"Songbird"), BM_CLICK));
    PostMessageW(targets, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(Gone(targets));
    std::vector<uint8_t> expected = folder->ReadSettings().value_or(std::vector<uint8_t>{});
    ASSERT_EQ(expected.size(), kSettingsFileSize);
    EXPECT_EQ(Int32At(expected, 20), 5);
    EXPECT_EQ(expected[4] + expected[5], 2) << "iTunes and Songbird";
    PutInt32(expected, 8, 3);
    PutInt32(expected, 16, 4);
    ASSERT_TRUE(folder->WriteSettings(expected));
    ASSERT_EQ(SendOrvaCommand(window, 17), 1);
    PostMessageW(window, WM_COMMAND, kLoggingOff, 0);

    const std::string smart = SmartFile();
    ASSERT_NE(smart.find("\r\npause-while = steam.exe\r\n"), std::string::npos) << smart;

    // The user changes one count and one list, and OK writes those over all of them.
    ASSERT_TRUE(Send(Field(dialog, kFourQuaters), WM_SETTEXT, 0, L"7"));
    ASSERT_TRUE(Send(Field(dialog, kNeverTrim), WM_SETTEXT, 0, L"game.exe"));
    PostMessageW(Button(dialog, L"OK"), BM_CLICK, 0, 0);
    ASSERT_TRUE(Gone(dialog));
    PutInt32(expected, 24, 7);
    EXPECT_EQ(folder->ReadSettings(), expected);
    EXPECT_EQ(SmartFile(), smart + "never-trim = game.exe\r\n");
    const size_t stops = Logged(L"Requirement: [ Stop ORVA ]");
    EXPECT_EQ(UserBytes(HeldAfterAStop()), UserBytes(expected)) << "what Tarnwell holds";
    PumpFor(300);
    EXPECT_EQ(Logged(L"Requirement: [ Stop ORVA ]"), stops) << "event logging stays off";
}

TEST_F(SettingsWindowTest, UntouchedValuesNeitherBlockOkNorOverwriteAFileTarnwellCouldNotRead) {
    // Values Tarnwell takes that the window offers no way to enter: the zeros of a first
    // start, a negative start delay.
    SettingsValues accepted;
    accepted.startDelayMinutes = -5;
    accepted.releaseDelayMinutes = accepted.periodicMinutes = accepted.fourQuatersMinutes = 0;
    ASSERT_TRUE(folder->WriteSettings(SettingsBytes(accepted)));
    ASSERT_EQ(SendOrvaCommand(window, 17), 1);
    HWND dialog = OpenSettings();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(TextOf(Field(dialog, kStartDelay)), L"-5");
    PostMessageW(Button(dialog, L"OK"), BM_CLICK, 0, 0);
    EXPECT_TRUE(Gone(dialog)) << "nothing refused";
    EXPECT_EQ(folder->ReadSettings(), SettingsBytes(accepted));

    // A Tarnwell that could not read gZpo.dat at its start shows its built-in defaults; an OK
    // leaves the user's file as it is.
    EndTarnwell(process);
    SettingsValues mine;
    mine.iTunes = true;
    mine.periodicMinutes = 7;
    ASSERT_TRUE(folder->WriteSettings(SettingsBytes(mine)));
    {
        const harness::UniqueHandle held(CreateFileW(folder->SettingsPath().c_str(), GENERIC_READ,
                                                     0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(held);
        process = folder->Start();
        window = WaitForInstanceWindow();
        dialog = OpenSettings();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(TextOf(Field(dialog, kPeriodic)), L"1");
    }
    PostMessageW(Button(dialog, L"OK"), BM_CLICK, 0, 0);
    EXPECT_TRUE(Gone(dialog));
    EXPECT_EQ(UserBytes(folder->ReadSettings()), UserBytes(SettingsBytes(mine)));
}

TEST_F(SettingsWindowTest, TheWholeWindowLiesInTheWorkAreaOfCommonScreens) {
    const struct {
        DWORD width, height, dpi;
    } screens[] = {{800, 600, 96}, {1024, 768, 120}, {1280, 1024, 144}};
    LONG lastWidth = 0;
    for (const auto& screen : screens) {
        const std::string row = std::to_string(screen.width) + "x" + std::to_string(screen.height);
        EndTarnwell(process);
        ScreenOf size(screen.width, screen.height, screen.dpi);
        ASSERT_TRUE(size.changed) << row;
        ASSERT_NO_FATAL_FAILURE(StartQuietly());
        const HWND dialog = OpenSettings();
        ASSERT_NE(dialog, nullptr) << row;
        MONITORINFO monitor{};
        monitor.cbSize = sizeof monitor;
        ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(dialog, MONITOR_DEFAULTTONEAREST), &monitor));
        EXPECT_EQ(monitor.rcMonitor.right - monitor.rcMonitor.left,
                  static_cast<LONG>(screen.width));
        RECT window{}, client{};
        GetWindowRect(dialog, &window);
        EXPECT_TRUE(Inside(window, monitor.rcWork)) << row;
        // Nothing of either page is cut off by the window's edge.
        GetClientRect(dialog, &client);
        MapWindowPoints(dialog, nullptr, reinterpret_cast<POINT*>(&client), 2);
        for (HWND child = GetWindow(dialog, GW_CHILD); child;
             child = GetWindow(child, GW_HWNDNEXT)) {
            RECT rect{};
            GetWindowRect(child, &rect);
            EXPECT_TRUE(Inside(rect, client)) << row << " " << ToUtf8(TextOf(child));
        }
        // The dots per inch took effect: the window grows with them.
        if (IsRunningUnderWine()) {
            EXPECT_GT(window.right - window.left, lastWidth) << row;
        }
        lastWidth = window.right - window.left;
        EndTarnwell(process);
    }
}

TEST_F(TrayUiTest, SettingsOpenEachWayAsOneWindowThatComesToTheFront) {
    ShowIconAndRun();
    PostMessageW(window, WM_COMMAND, kOpenSettings, 0);
    const HWND dialog = WaitForWindow(L"#32770", kSettingsTitle);
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(WaitUntil([&] { return GetForegroundWindow() == dialog; }, 10000));

    // Three pages, each shown alone and tabbed from top to bottom (a row from left to right);
    // each mnemonic once in the window; each edit named by the label before it, with its
    // up-down and the range tarnwellctl takes after it.
    const HWND tabs = FindWindowExW(dialog, nullptr, WC_TABCONTROLW, nullptr);
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(SendWithTimeout(tabs, TCM_GETITEMCOUNT, 0, 0), 3);
    const struct {
        int page;
        const wchar_t* shown;
        const wchar_t* hidden;
    } pages[] = {{1, kPeriodic, kNeverTrim},
                 {2, kSmartSwitch, kPeriodic},
                 {0, kNeverTrim, kPauseFullscreen}};
    for (const auto& page : pages) {
        ASSERT_TRUE(SendWithTimeout(tabs, TCM_SETCURFOCUS, page.page, 0));
        const auto shown = [&](const wchar_t* text) {
            return IsWindowVisible(FindWindowExW(dialog, nullptr, nullptr, text)) != FALSE;
        };
        EXPECT_TRUE(shown(page.shown) && !shown(page.hidden)) << page.page;
        RECT last{-1, -1, -1, -1};
        for (HWND child = GetWindow(dialog, GW_CHILD); child != tabs;
             child = GetWindow(child, GW_HWNDNEXT)) {
            RECT rect{};
            GetWindowRect(child, &rect);
            if (IsWindowVisible(child) && (GetWindowLongW(child, GWL_STYLE) & WS_TABSTOP)) {
                EXPECT_TRUE(rect.top > last.top || (rect.top == last.top && rect.left > last.left));
                last = rect;
            }
        }
    }
    std::wstring mnemonics;
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        const std::wstring text = TextOf(child);
        if (const size_t amp = text.find(L'&');
            amp != std::wstring::npos && amp + 1 < text.size()) {
            EXPECT_EQ(mnemonics.find(towlower(text[amp + 1])), std::wstring::npos) << ToUtf8(text);
            mnemonics += towlower(text[amp + 1]);
        }
    }
    EXPECT_EQ(mnemonics.size(), 21u);
    // Which Tarnwell's settings these are: a copy in another folder has its own.
    EXPECT_NE(FindWindowExW(dialog, nullptr, L"Static",
                            (L"Settings of the Tarnwell in " + folder->Dir().Path()).c_str()),
              nullptr);
    const HWND spin = GetWindow(Field(dialog, kPeriodic), GW_HWNDNEXT);
    EXPECT_EQ(TextOf(GetWindow(spin, GW_HWNDNEXT)), L"minutes (1 to 35791)");
    EXPECT_NE(FindWindowExW(dialog, nullptr, L"Static", L"No release yet"), nullptr);

    // Opened again, by the command message and by the launcher, it is the same window,
    // brought to the front.
    const HWND other = CreateWindowExW(0, L"STATIC", L"other", WS_POPUP | WS_VISIBLE, 10, 10, 50,
                                       50, nullptr, nullptr, nullptr, nullptr);
    const auto bringsItBack = [&](const std::function<void()>& open) {
        SetForegroundWindow(other);
        EXPECT_TRUE(WaitUntil([&] { return GetForegroundWindow() == other; }, 10000));
        open();
        return WaitUntil([&] { return GetForegroundWindow() == dialog; }, 10000);
    };
    EXPECT_TRUE(bringsItBack([&] { EXPECT_EQ(SendOrvaCommand(window, 300, 3), 1); }));
    const std::wstring launcher = folder->Dir().File(L"tarnwell-settings.exe");
    ASSERT_TRUE(CopyFileW(TARNWELL_SETTINGS_EXE_PATH, launcher.c_str(), FALSE));
    const auto runLauncher = [&] {
        Process opener = Process::Start(launcher);
        EXPECT_TRUE(opener.WaitForExit());
        return opener.ExitCode();
    };
    EXPECT_TRUE(bringsItBack([&] { EXPECT_EQ(runLauncher(), 0u); }));
    DestroyWindow(other);
    EXPECT_EQ(FindVisibleWindow(process.Pid(), L"#32770", kSettingsTitle), dialog);

    // Without a Tarnwell, the launcher starts the one beside it, with its tray icon, first.
    EndTarnwell(process);
    EXPECT_FALSE(IsWindow(dialog)) << "the orderly exit closed it";
    EXPECT_EQ(runLauncher(), 0u);
    const HWND started = FindInstanceWindow();
    ASSERT_NE(started, nullptr);
    EXPECT_TRUE(ShellHasIcon(started));
    EXPECT_EQ(RunningByte(), 1) << "monitoring is on";
    DWORD pid = 0;
    GetWindowThreadProcessId(started, &pid);
    EXPECT_NE(FindVisibleWindow(pid, L"#32770", kSettingsTitle), nullptr);
}

TEST_F(TrayUiTest, TheLauncherSaysAtOnceInABoxThatAHungTarnwellDoesNotRespond) {
    // A Tarnwell whose window takes no messages: a window of its class that sleeps in its
    // window procedure, found as the launcher finds Tarnwell.
    EndTarnwell(process);
    const FakeTarget hung = FakeTarget::Start(folder->Dir(), L"fake_target.exe", L"--class orva");
    ASSERT_TRUE(hung.Ready());
    const HWND hungWindow = hung.Window("main");
    ASSERT_EQ(FindInstanceWindow(), hungWindow);
    ASSERT_EQ(hung.Command(FakeCommand::HangNext, 10 * 60000), 1);
    SendWithTimeout(hungWindow, WM_NULL, 0, 0, 100);
    ASSERT_TRUE(WaitUntil([&] { return IsHungAppWindow(hungWindow) != FALSE; }));

    const std::wstring launcher = folder->Dir().File(L"tarnwell-settings.exe");
    ASSERT_TRUE(CopyFileW(TARNWELL_SETTINGS_EXE_PATH, launcher.c_str(), FALSE));
    Process opener = Process::Start(launcher);
    HWND box = nullptr;
    // Waited for longer than the launcher's time-out, so that the text tells the two apart.
    WaitUntil([&] { return (box = FindVisibleWindow(opener.Pid(), L"#32770", kSettingsTitle)); },
              2 * kDefaultWaitMs);
    ASSERT_NE(box, nullptr);
    const std::wstring says = TextOf(GetDlgItem(box, 0xFFFF));
    EXPECT_NE(says.find(L"(process " + std::to_wstring(hung.Pid()) + L") is not responding"),
              std::wstring::npos)
        << ToUtf8(says);
    ASSERT_TRUE(Dismiss(box));
    ASSERT_TRUE(opener.WaitForExit());
    EXPECT_NE(opener.ExitCode(), 0u);
}

// An administrator's policy over both files, from both hives: the timers take its minutes
// (the machine's over the user's), the window shows its options greyed and takes nothing of
// them, commands and tarnwellctl change nothing of them, saves keep the user's own values, a
// value out of range is named once, and once the policy is gone (a reload) the user's values
// hold again, in the open window too.
TEST_F(SettingsWindowTest, APolicyIsInForceGreyedRefusedNeverSavedAndGivesTheUsersValuesBack) {
    const PolicyValues policy;
    const std::wstring key = L"\\Software\\Policies\\Tarnwell\\";
    ASSERT_TRUE(policy.SetDword(PolicyValues::User, L"PeriodicMinutes", 7));
    ASSERT_TRUE(policy.SetDword(PolicyValues::Machine, L"PeriodicMinutes", 9));
    ASSERT_TRUE(policy.SetDword(PolicyValues::User, L"FourQuatersMinutes", 5));
    ASSERT_TRUE(policy.SetDword(PolicyValues::Machine, L"SmartMode", 1));
    ASSERT_TRUE(policy.SetDword(PolicyValues::Machine, L"EventLogging", 1));
    ASSERT_TRUE(policy.SetDword(PolicyValues::User, L"SmartLoadPercent", 250));
    ASSERT_TRUE(policy.SetText(PolicyValues::Machine, L"NeverTrimPrograms", L"game.exe;OBS64.exe"));
    const std::wstring outOfRange =
        L"Action: [ Policy ] HKCU" + key + L"SmartLoadPercent = 250: out of range 1-100, ignored";

    // A start reads the policy: its minutes arm the timers.
    ASSERT_TRUE(HeldAfterAStop());
    size_t before = RelayCalls(process.Trace(), "SetTimer").size();
    ASSERT_EQ(SendOrvaCommand(window, 1, 2), 1);
    EXPECT_TRUE(WaitUntil(
        [&] { return Armed(before, 508, 9 * 60000) && Armed(before, 509, 5 * 60000); }, 10000));
    EXPECT_EQ(Logged(L"Action: [ Policy ] HKLM" + key + L"PeriodicMinutes = 9 is in force"), 1u);
    for (int reload = 0; reload < 3; ++reload)
        ASSERT_EQ(SendOrvaCommand(window, 17), 1);
    EXPECT_EQ(Logged(outOfRange), 1u) << "named once, however often it is read";

    // The window: the policy's options greyed, as the policy has them; OK takes the rest.
    HWND dialog = OpenSettings();
    ASSERT_NE(dialog, nullptr);
    const HWND periodic = Field(dialog, kPeriodic), fourQuaters = Field(dialog, kFourQuaters);
    EXPECT_FALSE(IsWindowEnabled(periodic));
    EXPECT_EQ(TextOf(periodic), L"9");
    EXPECT_FALSE(IsWindowEnabled(fourQuaters));
    EXPECT_EQ(TextOf(fourQuaters), L"5");
    EXPECT_EQ(TextOf(GetWindow(GetWindow(periodic, GW_HWNDNEXT), GW_HWNDNEXT)),
              L"Set by your administrator");
    const HWND smart = Button(dialog, kSmartSwitch), logging = Button(dialog, L"&Event logging");
    EXPECT_FALSE(IsWindowEnabled(smart));
    EXPECT_EQ(SendMessageW(smart, BM_GETCHECK, 0, 0), BST_CHECKED) << "the file says off";
    EXPECT_FALSE(IsWindowEnabled(logging));
    EXPECT_TRUE(IsWindowEnabled(Field(dialog, kLoad))) << "a value out of range sets nothing";
    EXPECT_TRUE(IsWindowEnabled(Field(dialog, kStartDelay)));
    EXPECT_FALSE(IsWindowEnabled(Field(dialog, kNeverTrim)));
    EXPECT_EQ(TextOf(Field(dialog, kNeverTrim)), L"game.exe, OBS64.exe");
    EXPECT_TRUE(IsWindowEnabled(Field(dialog, kPauseWhile)));
    const wchar_t note[] = L"Set by your administrator: the 5 options shown greyed.";
    EXPECT_NE(FindWindowExW(dialog, nullptr, L"Static", note), nullptr);
    ASSERT_TRUE(Send(Field(dialog, kReleaseDelay), WM_SETTEXT, 0, L"3"));
    PostMessageW(Button(dialog, L"OK"), BM_CLICK, 0, 0);
    ASSERT_TRUE(Gone(dialog));
    std::vector<uint8_t> saved = folder->ReadSettings().value_or(std::vector<uint8_t>{});
    EXPECT_EQ(Int32At(saved, 16), 3) << "the user's change";
    EXPECT_EQ(Int32At(saved, 20), 1000) << "the user's own PeriodicRAM, not the policy's";
    EXPECT_EQ(Int32At(saved, 24), 1000);
    EXPECT_FALSE(ReadFileBytes(SmartPath())) << "smart mode is the policy's: no file for it";

    // Commands and tarnwellctl change nothing the policy sets; a stop saves the user's values.
    ASSERT_EQ(SendOrvaCommand(window, 200, 0), 1);
    ASSERT_TRUE(SendWithTimeout(window, WM_COMMAND, kLoggingOff, 0, kDefaultWaitMs));
    EXPECT_EQ(RunCtl(L"set periodic 3"), 4u);
    EXPECT_EQ(RunCtl(L"log off"), 4u);
    EXPECT_EQ(RunCtl(L"never-trim mine.exe"), 4u);
    const size_t stops = Logged(L"Requirement: [ Stop ORVA ]");
    saved = HeldAfterAStop().value_or(std::vector<uint8_t>{});
    EXPECT_EQ(Int32At(saved, 20), 1000);
    EXPECT_EQ(Int32At(saved, 24), 1000);
    EXPECT_TRUE(WaitForLogged(L"Requirement: [ Stop ORVA ]", stops + 1)) << "logging stays on";
    ASSERT_EQ(SendOrvaCommand(window, 1, 2), 1);

    // The machine's value gone: the user's hive's is in force. Then no policy at all: the
    // user's values come back, in the open window at the reload and in the timers' next start.
    ASSERT_TRUE(policy.Remove(PolicyValues::Machine, L"PeriodicMinutes"));
    ASSERT_EQ(SendOrvaCommand(window, 17), 1);
    EXPECT_EQ(Logged(L"Action: [ Policy ] HKCU" + key + L"PeriodicMinutes = 7 is in force"), 1u);
    dialog = OpenSettings();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(TextOf(Field(dialog, kPeriodic)), L"7");
    PolicyValues::RemoveAll();
    ASSERT_EQ(SendOrvaCommand(window, 17), 1);
    EXPECT_EQ(Logged(L"Action: [ Policy ] PeriodicMinutes is no longer set: the user's value holds"),
              1u);
    EXPECT_TRUE(IsWindowEnabled(Field(dialog, kPeriodic)));
    EXPECT_EQ(TextOf(Field(dialog, kPeriodic)), L"1000");
    EXPECT_EQ(SendMessageW(Button(dialog, kSmartSwitch), BM_GETCHECK, 0, 0), BST_UNCHECKED);
    EXPECT_TRUE(IsWindowEnabled(Field(dialog, kNeverTrim)));
    EXPECT_EQ(TextOf(Field(dialog, kNeverTrim)), L"") << "the user's list: none";
    EXPECT_EQ(FindWindowExW(dialog, nullptr, L"Static", note), nullptr);
    ASSERT_TRUE(HeldAfterAStop());
    before = RelayCalls(process.Trace(), "SetTimer").size();
    ASSERT_EQ(SendOrvaCommand(window, 1, 2), 1);
    EXPECT_TRUE(WaitUntil(
        [&] {
            return Armed(before, 501, 3 * 60000) && Armed(before, 508, 1000 * 60000) &&
                   Armed(before, 509, 1000 * 60000);
        },
        10000));
}
