// The program as a companion sees it: one instance, an invisible "orva" window that
// answers the command protocol, and the exits.
#include "harness.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdio>

using namespace harness;

namespace {
// Running without Firefox, periodic timers far away; stored as not running, so that the
// start's own save can be waited for.
std::vector<uint8_t> QuietSettings() {
    SettingsValues values;
    values.startDelayMinutes = 0;
    values.releaseDelayMinutes = 0;
    values.periodicMinutes = 30;
    values.fourQuatersMinutes = 30;
    values.running = 0;
    return SettingsBytes(values);
}

bool Contains(const std::vector<std::wstring>& texts, const std::wstring& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Another instance of this prefix would make ours the second one.
        ASSERT_EQ(FindInstanceWindow(), nullptr) << "a Tarnwell instance is already running";
    }
    void TearDown() override {
        if (process.Valid() && process.IsRunning()) {
            if (HWND hwnd = FindInstanceWindow())
                SendOrvaCommand(hwnd, 2);
            if (!process.WaitForExit(10000))
                process.Terminate();
        }
    }
    HWND StartQuiet(const std::wstring& args = L"", const std::wstring& nameHint = L"") {
        folder.emplace(QuietSettings(), nameHint);
        LaunchOptions options;
        options.args = args;
        options.wineDebug = kTraceEventLog;
        return folder->StartMonitoringInstance(process, options);
    }
    std::optional<TarnwellFolder> folder;
    Process process;
};
} // namespace

TEST_F(MainWindowTest, SecondStartEndsAtOnceAndLeavesTheFirstRunning) {
    HWND hwnd = StartQuiet();
    ASSERT_TRUE(hwnd);
    Process second = folder->Start();
    ASSERT_TRUE(second.WaitForExit());
    EXPECT_EQ(second.ExitCode(), 0u);
    EXPECT_TRUE(process.IsRunning());
    EXPECT_EQ(FindInstanceWindow(), hwnd);
    EXPECT_EQ(SendOrvaCommand(hwnd, 4), 1);
}

TEST_F(MainWindowTest, WindowStaysInvisibleWithoutTaskbarButtonAndIgnoresEnterAndEscape) {
    HWND hwnd = StartQuiet(L"--show /maximize \"any thing\"");
    ASSERT_TRUE(hwnd);
    // The window can be found while it is still being initialised.
    const auto initialised = [&] {
        const LONG style = GetWindowLongW(hwnd, GWL_EXSTYLE);
        return !(style & WS_EX_APPWINDOW) && (style & WS_EX_LAYERED);
    };
    EXPECT_TRUE(WaitUntil(initialised, 10000));
    EXPECT_FALSE(IsWindowVisible(hwnd));

    ShowWindow(hwnd, SW_SHOWNORMAL);
    SetWindowPos(hwnd, HWND_TOP, 100, 100, 200, 200, SWP_SHOWWINDOW);
    PumpFor(200);
    EXPECT_FALSE(IsWindowVisible(hwnd));

    for (WPARAM key : {VK_RETURN, VK_ESCAPE}) {
        PostMessageW(hwnd, WM_KEYDOWN, key, 0);
        PostMessageW(hwnd, WM_KEYUP, key, 0);
    }
    PumpFor(500);
    EXPECT_TRUE(process.IsRunning());
    EXPECT_EQ(SendOrvaCommand(hwnd, 4), 1);
}

TEST_F(MainWindowTest, SettingCommandsChangeTheirFieldsAndUnknownCodesNothing) {
    HWND hwnd = StartQuiet();
    ASSERT_TRUE(hwnd);
    // Unknown codes first: they must leave every field as loaded.
    for (WPARAM code : {0u, 4u, 18u, 100u, 199u, 201u, 250u, 299u, 301u, 1000u, 0xFFFFu})
        EXPECT_EQ(SendOrvaCommand(hwnd, code, 1), 1) << code;
    EXPECT_EQ(SendOrvaCommand(hwnd, 1, 1), 1); // only argument 2 starts
    EXPECT_EQ(SendOrvaCommand(hwnd, 6, 5), 1);
    EXPECT_EQ(SendOrvaCommand(hwnd, 7, -1), 1);
    EXPECT_EQ(SendOrvaCommand(hwnd, 8, 0), 1);
    EXPECT_EQ(SendOrvaCommand(hwnd, 9, 1), 1);
    EXPECT_EQ(SendOrvaCommand(hwnd, 10, 1), 1);
    EXPECT_EQ(SendOrvaCommand(hwnd, 13, -5), 1);
    EXPECT_EQ(SendOrvaCommand(hwnd, 14, 7), 1);
    EXPECT_EQ(SendOrvaCommand(hwnd, 15, 9), 1);
    EXPECT_EQ(SendOrvaCommand(hwnd, 16, 2), 1);
    // Idle tracking on, then off: the hook goes, and so does the field, so what the window,
    // the file and the start delay's action read is what Tarnwell does.
    EXPECT_EQ(SendOrvaCommand(hwnd, 12, 1), 1);
    EXPECT_EQ(SendOrvaCommand(hwnd, 12, 0), 1);
    EXPECT_EQ(SendOrvaCommand(hwnd, 200, 1), 1);

    // The orderly exit saves the store: that is where in-memory changes become visible.
    // The exit never answers: the process ends inside the handler.
    ASSERT_TRUE(PostMessageW(hwnd, OrvaExitMessage(), 0, 0));
    ASSERT_TRUE(process.WaitForExit());
    EXPECT_EQ(process.ExitCode(), 0u);
    const auto saved = folder->ReadSettings();
    ASSERT_TRUE(saved);
    const std::vector<uint8_t>& r = *saved;
    ASSERT_EQ(r.size(), kSettingsFileSize);
    EXPECT_EQ(r[0], 1);
    EXPECT_EQ(r[1], 1);
    EXPECT_EQ(r[2], 1);
    EXPECT_EQ(r[3], 0);
    EXPECT_EQ(r[4], 1);
    EXPECT_EQ(r[5], 1);
    EXPECT_EQ(r[6], 1);
    EXPECT_EQ(Int32At(r, 8), -5);
    EXPECT_EQ(r[12], 0);
    EXPECT_EQ(Int32At(r, 16), 2);
    EXPECT_EQ(Int32At(r, 20), 7);
    EXPECT_EQ(Int32At(r, 24), 9);
    EXPECT_EQ(r[41], 0) << "the exit stores running = 0";
    const auto texts = EventLogStrings(process.Trace());
    EXPECT_TRUE(Contains(texts, L"Requirement: [ ORVA Ctor ]"));
    EXPECT_TRUE(Contains(texts, L"Requirement: [ Start ORVA ]"));
    EXPECT_TRUE(Contains(texts, L"Requirement: [ Stop ORVA ]"));
    EXPECT_FALSE(Contains(texts, L"Requirement: [ ORVA Dtor ]"));
}

TEST_F(MainWindowTest, ReloadTakesTheFileAndLoggingOffSilencesTheExit) {
    HWND hwnd = StartQuiet();
    ASSERT_TRUE(hwnd);
    std::vector<uint8_t> changed = QuietSettings();
    changed[41] = 1;
    changed[5] = 1;
    changed[24] = 11;
    ASSERT_TRUE(folder->WriteSettings(changed));
    EXPECT_EQ(SendOrvaCommand(hwnd, 17), 1);
    EXPECT_EQ(SendOrvaCommand(hwnd, 200, 2), 1); // only exactly 1 switches logging on
    // The exit never answers: the process ends inside the handler.
    ASSERT_TRUE(PostMessageW(hwnd, OrvaExitMessage(), 0, 0));
    ASSERT_TRUE(process.WaitForExit());
    const auto saved = folder->ReadSettings();
    ASSERT_TRUE(saved);
    EXPECT_EQ((*saved)[5], 1);
    EXPECT_EQ(Int32At(*saved, 24), 11);
    EXPECT_FALSE(Contains(EventLogStrings(process.Trace()), L"Requirement: [ Stop ORVA ]"));
}

// Logoff, shutdown and an installer's Restart Manager: the query is answered yes; an end
// of session that is called off changes nothing; one that goes ahead runs the orderly exit,
// so what was changed in memory reaches the file before the system ends the process.
TEST_F(MainWindowTest, EndOfSessionRunsTheOrderlyExitAndACalledOffOneNothing) {
    HWND hwnd = StartQuiet();
    ASSERT_TRUE(hwnd);
    EXPECT_EQ(SendOrvaCommand(hwnd, 14, 21), 1);
    EXPECT_EQ(SendOrvaCommand(hwnd, 200, 1), 1);
    for (LPARAM reason : {LPARAM(0), LPARAM(ENDSESSION_LOGOFF), LPARAM(ENDSESSION_CLOSEAPP)})
        EXPECT_EQ(SendWithTimeout(hwnd, WM_QUERYENDSESSION, 0, reason), 1) << reason;
    EXPECT_TRUE(SendWithTimeout(hwnd, WM_ENDSESSION, FALSE, ENDSESSION_CLOSEAPP).has_value());
    EXPECT_EQ(SendOrvaCommand(hwnd, 4), 1);
    EXPECT_TRUE(process.IsRunning());
    EXPECT_EQ(Int32At(*folder->ReadSettings(), 20), 30) << "a called-off end saved the store";

    const unsigned long long sent = NowMs();
    // No answer: the process ends inside the handler.
    SendWithTimeout(hwnd, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, 10000);
    ASSERT_TRUE(process.WaitForExit());
    std::printf("ended %llu ms after WM_ENDSESSION\n", NowMs() - sent);
    EXPECT_EQ(process.ExitCode(), 0u);
    const auto saved = folder->ReadSettings();
    ASSERT_TRUE(saved);
    EXPECT_EQ(Int32At(*saved, 20), 21);
    EXPECT_EQ((*saved)[41], 0) << "the exit stores running = 0";
    const auto texts = EventLogStrings(process.Trace());
    EXPECT_TRUE(Contains(texts, L"Requirement: [ Stop ORVA ]"));
    EXPECT_FALSE(Contains(texts, L"Requirement: [ ORVA Dtor ]"));
}

TEST_F(MainWindowTest, QuitCommandEndsAtOnceAndAlwaysLogsTheDestructor) {
    HWND hwnd = StartQuiet();
    ASSERT_TRUE(hwnd);
    EXPECT_EQ(SendOrvaCommand(hwnd, 200, 0), 1);
    SendOrvaCommand(hwnd, 2, 0, 2000); // no answer: the process is gone
    ASSERT_TRUE(process.WaitForExit());
    EXPECT_EQ(process.ExitCode(), 0u);
    EXPECT_TRUE(Contains(EventLogStrings(process.Trace()), L"Requirement: [ ORVA Dtor ]"));
    const auto saved = folder->ReadSettings();
    ASSERT_TRUE(saved);
    EXPECT_EQ((*saved)[41], 0);
}

TEST_F(MainWindowTest, FolderOutsideTheAnsiCodePageKeepsItsSettings) {
    // Greek, Cyrillic and CJK: no single ANSI code page holds them all.
    HWND hwnd = StartQuiet(L"", L"\u03a9\u0416\u6d4b\u8bd5");
    // The start loads the file and saves it with running = 1: a lost load would save zeros.
    ASSERT_TRUE(hwnd);
    const auto saved = folder->ReadSettings();
    EXPECT_EQ(Int32At(*saved, 20), 30);
    EXPECT_EQ((*saved)[6], 1);
    EXPECT_TRUE(process.IsRunning());
}
