// Proves the rig itself: the fake targets build the window trees the searches
// expect and answer their control channel, Wine traces of a started process
// can be read back, and tarnwell.exe starts and ends.
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace harness;

namespace {

// One row of the desktop snapshot; parent comes from GetAncestor(GA_PARENT), so a top-level window
// reports the desktop window itself, which the Firefox test checks against GetDesktopWindow().
struct DesktopWindow {
    HWND hwnd;
    std::wstring cls, title;
    HWND parent;
    DWORD pid;
};

// EnumChildWindows callback: lParam carries the vector being filled, names longer than 255
// characters are cut by the 256-character buffers, and returning TRUE keeps the enumeration going.
BOOL CALLBACK Collect(HWND hwnd, LPARAM lParam) {
    wchar_t cls[256] = {}, title[256] = {};
    GetClassNameW(hwnd, cls, 256);
    GetWindowTextW(hwnd, title, 256);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    reinterpret_cast<std::vector<DesktopWindow>*>(lParam)->push_back(
        {hwnd, cls, title, GetAncestor(hwnd, GA_PARENT), pid});
    return TRUE;
}

// Every window below the desktop, children included, as the product's searches see them.
std::vector<DesktopWindow> DesktopWindowsOf(DWORD pid) {
    std::vector<DesktopWindow> all, mine;
    // EnumChildWindows on the desktop walks every descendant, not only top-level windows, so child
    // windows of all processes land in `all` before the pid filter keeps this process's ones.
    EnumChildWindows(GetDesktopWindow(), Collect, reinterpret_cast<LPARAM>(&all));
    std::copy_if(all.begin(), all.end(), std::back_inserter(mine),
                 [&](const DesktopWindow& w) { return w.pid == pid; });
    return mine;
}

// First window whose class matches exactly, or nullptr; the pointer points into `windows` and is
// valid only while that vector lives unchanged.
const DesktopWindow* ByClass(const std::vector<DesktopWindow>& windows, const wchar_t* cls) {
    for (const auto& w : windows) {
        if (w.cls == cls)
            return &w;
    }
    return nullptr;
}

std::wstring ClassOf(HWND hwnd) {
    wchar_t cls[256] = {};
    GetClassNameW(hwnd, cls, 256);
    return cls;
}

} // namespace

// Checks the chain main (top-level, MozillaUIWindowClass) → frame (MozillaWindowClass) → content →
// placeholder, then that the control channel raises events and records messages, and that the Exit
// command ends the fake with code 0.
TEST(FakeTargets, FirefoxHasTheWindowChainAndAnswersCommands) {
    TempDir dir;
    FakeTarget firefox = FakeTarget::Start(dir, L"firefox.exe");
    ASSERT_TRUE(firefox.Ready()) << "see " << ToUtf8(firefox.LogPath());

    const auto windows = DesktopWindowsOf(firefox.Pid());
    const DesktopWindow* main = ByClass(windows, L"MozillaUIWindowClass");
    const DesktopWindow* content = ByClass(windows, L"MozillaContentWindowClass");
    const DesktopWindow* placeholder = ByClass(windows, L"SWFlash_PlaceholderX");
    ASSERT_TRUE(main && content && placeholder);
    EXPECT_NE(main->title.find(L"Mozilla Firefox"), std::wstring::npos);
    EXPECT_EQ(main->parent, GetDesktopWindow());
    // GW_CHILD gives the first child in z-order, so this expects the frame to be main's topmost
    // child.
    const HWND frame = GetWindow(main->hwnd, GW_CHILD);
    EXPECT_EQ(ClassOf(frame), L"MozillaWindowClass");
    EXPECT_EQ(content->parent, frame);
    EXPECT_EQ(placeholder->parent, content->hwnd);
    EXPECT_EQ(placeholder->title, L"DummyWindowless");
    EXPECT_EQ(firefox.Window("placeholder"), placeholder->hwnd);

    EXPECT_EQ(firefox.Command(FakeCommand::RaiseNameChange), 1);
    EXPECT_TRUE(firefox.WaitForLine("event namechange role=frame"));
    // Sent from this test process, so the message counts as sent from another process and shows up
    // in Messages(), whose sentOnly defaults to true.
    EXPECT_TRUE(SendWithTimeout(placeholder->hwnd, WM_KILLFOCUS, 0, 0, 5000).has_value());
    EXPECT_TRUE(WaitUntil([&] {
        const auto got = firefox.Messages("placeholder");
        return std::find(got.begin(), got.end(), UINT{WM_KILLFOCUS}) != got.end();
    }));

    EXPECT_EQ(firefox.Command(FakeCommand::Exit), 1);
    ASSERT_TRUE(firefox.Proc().WaitForExit());
    EXPECT_EQ(firefox.Proc().ExitCode(), 0u);
}

// Three names in each of the two fake folders make six starts into one TempDir; their logs stay
// apart because each start gets its own numbered log name.
TEST(FakeTargets, EachNameBuildsItsOwnWindowsInBothArchitectures) {
    TempDir dir;
    struct Expected {
        const wchar_t* exe;
        const wchar_t* cls;
        const wchar_t* title;
    };
    const Expected all[] = {{L"TweetDeck.exe", L"ApolloRuntimeContentWindow", L"TweetDeck"},
                            {L"iTunes.exe", L"iTunes", L"iTunes"},
                            {L"songbird.exe", L"MozillaUIWindowClass", L"Songbird"}};
    for (const auto& fakes : {FakesDir(), OtherArchFakesDir()}) {
        for (const auto& e : all) {
            FakeTarget fake = FakeTarget::Start(dir, e.exe, L"--hidden", fakes);
            ASSERT_TRUE(fake.Ready()) << ToUtf8(fakes) << "\\" << ToUtf8(e.exe);
            const HWND main = fake.Window("main");
            wchar_t title[256] = {};
            GetWindowTextW(main, title, 256);
            EXPECT_EQ(ClassOf(main), e.cls);
            EXPECT_EQ(std::wstring(title), e.title);
        }
    }
    // The slider child and its parent are checked only for this architecture's iTunes fake.
    FakeTarget iTunes = FakeTarget::Start(dir, L"iTunes.exe", L"--hidden");
    ASSERT_TRUE(iTunes.Ready());
    EXPECT_EQ(ClassOf(iTunes.Window("slider")), L"iTunesSlider");
    EXPECT_EQ(GetAncestor(iTunes.Window("slider"), GA_PARENT), iTunes.Window("main"));
}

namespace {

// WINEVENT_OUTOFCONTEXT callbacks arrive on the hooking thread only while it pumps messages, which
// WaitUntil does between polls, so no locking is needed.
std::vector<std::pair<DWORD, HWND>> g_events; // filled by OnWinEvent on this thread

void CALLBACK OnWinEvent(HWINEVENTHOOK, DWORD event, HWND hwnd, LONG, LONG, DWORD, DWORD) {
    g_events.emplace_back(event, hwnd);
}

bool Seen(DWORD event, HWND hwnd) {
    return std::find(g_events.begin(), g_events.end(), std::make_pair(event, hwnd)) !=
           g_events.end();
}

} // namespace

TEST(FakeTargets, RaiseEventsOtherProcessesSeeAndHangWhenAsked) {
    TempDir dir;
    FakeTarget iTunes =
        FakeTarget::Start(dir, L"iTunes.exe", L"--hidden --hang-ms 400 --raise valuechange:300");
    ASSERT_TRUE(iTunes.Ready());
    g_events.clear();
    // The range runs from EVENT_SYSTEM_CAPTUREEND up to EVENT_OBJECT_VALUECHANGE and so covers
    // both awaited events; the hook is limited to the fake's pid, with thread 0 meaning all its
    // threads.
    HWINEVENTHOOK hook = SetWinEventHook(EVENT_SYSTEM_CAPTUREEND, EVENT_OBJECT_VALUECHANGE, nullptr,
                                         OnWinEvent, iTunes.Pid(), 0, WINEVENT_OUTOFCONTEXT);
    ASSERT_NE(hook, nullptr);
    const HWND main = iTunes.Window("main");
    const HWND slider = iTunes.Window("slider");
    EXPECT_EQ(iTunes.Command(FakeCommand::RaiseCaptureEnd), 1);
    EXPECT_TRUE(WaitUntil([&] {
        return Seen(EVENT_OBJECT_VALUECHANGE, slider) && Seen(EVENT_SYSTEM_CAPTUREEND, main);
    }));
    // The hook is removed before the hang part, so the hung fake cannot hold up event delivery to
    // this thread.
    UnhookWinEvent(hook);

    // A hung window: the sender's time-out expires, the fake logs the hang.
    EXPECT_FALSE(SendWithTimeout(main, WM_CANCELMODE, 0, 0, 100).has_value());
    // Starts with a space so that it matches the hang entry with its 400 ms rather than some other
    // text ending in "hang".
    EXPECT_TRUE(iTunes.WaitForLine(" hang 400"));
}

TEST(WineTraces, EventLogAndRelayLinesOfAChildAreReadBack) {
    if (!IsRunningUnderWine())
        GTEST_SKIP() << "Wine traces exist only under Wine";
    ASSERT_TRUE(TraceAvailable()) << "run the test through scripts/wine-run";
    TempDir dir;
    for (const auto& fakes : {FakesDir(), OtherArchFakesDir()}) {
        const std::wstring log = dir.File(L"probe.log");
        LaunchOptions options;
        // The log path is quoted because the temp folder path may contain spaces.
        options.args = L"--probe --hidden --log \"" + log + L"\"";
        options.wineDebug = kTraceEventLogAndRelay;
        Process probe = Process::Start(fakes + L"\\fake_target.exe", options);
        ASSERT_TRUE(probe.Valid());
        // The probe keeps running after it logs "probe done", so the test waits for that line
        // rather than for the process to exit.
        ASSERT_TRUE(WaitUntil([&] {
            const auto lines = ReadLines(log);
            return std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
                return l.find("probe done") != std::string::npos;
            });
        })) << ToUtf8(fakes);

        const auto trace = probe.Trace();
        const auto strings = EventLogStrings(trace);
        EXPECT_NE(std::find(strings.begin(), strings.end(), L"TarnwellFake probe"), strings.end());
        // The probe is expected to trim its own working set twice through the GetCurrentProcess()
        // pseudo handle, which TrimmedPids maps to its pid.
        EXPECT_EQ(TrimmedPids(trace, probe.Pid()), (std::vector<DWORD>{probe.Pid(), probe.Pid()}));
        const auto timers = RelayCalls(trace, "SetTimer");
        ASSERT_EQ(timers.size(), 1u);
        // For SetTimer(hwnd, id, elapse, proc), argument 1 is the timer id and argument 2 the
        // elapse time, here 60000 ms.
        EXPECT_EQ(timers[0].args.at(1), 999u);
        EXPECT_EQ(timers[0].args.at(2), 60000u);
        const auto sends = RelayCalls(trace, "SendMessageTimeoutW");
        ASSERT_EQ(sends.size(), 1u);
        // Argument 5 of SendMessageTimeoutW(hwnd, msg, wParam, lParam, flags, timeout, result) is
        // the time-out, here 100 ms.
        EXPECT_EQ(sends[0].args.at(5), 100u);
        EXPECT_EQ(sends[0].retval, 1u);
        probe.Terminate();
        // The same log path is reused by the next architecture's run, so deleting it keeps the
        // first run's "probe done" line from satisfying the second wait.
        DeleteFileW(log.c_str());
    }
}

TEST(WineTraces, UnixCommandsRunOnTheTestDisplay) {
    if (!IsRunningUnderWine())
        GTEST_SKIP() << "Linux commands exist only under Wine";
    std::string output;
    EXPECT_EQ(RunUnixShell("xdotool getdisplaygeometry", &output), 0);
    EXPECT_FALSE(output.empty());
}

TEST(Tarnwell, StartsInItsOwnFolderAndEnds) {
    TarnwellFolder folder;
    ASSERT_TRUE(folder.Valid()) << "no tarnwell.exe at " << ToUtf8(TarnwellExePath());
    Process tarnwell = folder.Start();
    ASSERT_TRUE(tarnwell.Valid()) << "CreateProcessW error " << tarnwell.StartError();
    HWND instance = nullptr;
    // Stops waiting when the window appears or the process has already ended, so a start that ends
    // on its own still reaches the exit-code check.
    ASSERT_TRUE(WaitUntil([&] {
        instance = FindInstanceWindow();
        return instance != nullptr || !tarnwell.IsRunning();
    }));
    if (instance) // a running instance ends on its exit message
        SendOrvaExit(instance);
    ASSERT_TRUE(tarnwell.WaitForExit());
    EXPECT_EQ(tarnwell.ExitCode(), 0u);
}
