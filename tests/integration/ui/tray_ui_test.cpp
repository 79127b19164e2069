// The tray icon, its menu's commands and the watch list, through the real tarnwell.exe's
// message path: what the shell and a user's clicks send to the "orva" window.
#include "harness.h"
#include <gtest/gtest.h>
#include <shellapi.h>
#include <algorithm>
#include <cstddef>

using namespace harness;

namespace {
constexpr UINT kTrayNotify = WM_APP + 1001;
constexpr WPARAM kStart = 32777, kStop = 32778, kWatchList = 32782, kLoggingOn = 32775,
                 kLoggingOff = 32776;
constexpr wchar_t kWatchListTitle[] = L"Rodo Zodedud Ez Orizar ?";

// Runs without Firefox, with the periodic releases far away.
std::vector<uint8_t> QuietSettings() {
    std::vector<uint8_t> r(kSettingsFileSize, 0);
    r[0] = 1;
    r[6] = 1;
    r[20] = 100;
    r[24] = 100;
    r[41] = 1;
    return r;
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
    void SetUp() override {
        ASSERT_EQ(FindInstanceWindow(), nullptr) << "a Tarnwell instance is already running";
        folder.emplace(QuietSettings());
        ASSERT_TRUE(folder->Valid());
        LaunchOptions options;
        options.wineDebug = kTraceEventLog;
        process = folder->Start(options);
        window = WaitForInstanceWindow();
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override {
        if (process.Valid() && process.IsRunning()) {
            if (HWND hwnd = FindInstanceWindow())
                PostMessageW(hwnd, OrvaExitMessage(), 0, 0);
            if (!process.WaitForExit(10000))
                process.Terminate();
        }
    }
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

    // Start takes the menu's logging switch, which was never activated: logging goes off.
    PostMessageW(window, WM_COMMAND, kStart, 0);
    ASSERT_TRUE(WaitForRunningByte(1));
    EXPECT_TRUE(WaitForLogged(start, 2));
    PostMessageW(window, WM_COMMAND, kStop, 0);
    ASSERT_TRUE(WaitForRunningByte(0));

    PostMessageW(window, WM_COMMAND, kLoggingOn, 0);
    PostMessageW(window, WM_COMMAND, kStart, 0);
    ASSERT_TRUE(WaitForRunningByte(1));
    EXPECT_TRUE(WaitForLogged(start, 3));
    PostMessageW(window, WM_COMMAND, kStop, 0);
    ASSERT_TRUE(WaitForRunningByte(0));
    EXPECT_TRUE(WaitForLogged(stop, 2));

    PostMessageW(window, WM_COMMAND, kLoggingOff, 0);
    PostMessageW(window, WM_COMMAND, kStart, 0);
    ASSERT_TRUE(WaitForRunningByte(1));
    PostMessageW(window, WM_COMMAND, kStop, 0);
    ASSERT_TRUE(WaitForRunningByte(0));
    PumpFor(300);
    EXPECT_EQ(Logged(start), 3u) << "logging switched off: the last start is silent";
    EXPECT_EQ(Logged(stop), 2u) << "and so is the last stop";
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
    ASSERT_TRUE(SendWithTimeout(window, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0, kDefaultWaitMs));
    EXPECT_TRUE(ShellHasIcon(window));

    // One hide removes everything: no second icon was left behind by the replacement.
    ASSERT_EQ(SendOrvaCommand(window, 300, 0), 1);
    EXPECT_FALSE(ShellHasIcon(window));
    ASSERT_TRUE(SendWithTimeout(window, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0, kDefaultWaitMs));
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
