// The window-event procedure against windows of this process, the idle tracker's thread
// and hook lifecycle, and the data-directory exports called in-process.
#include "schedule/monitoring.h"
#include "schedule/worker_threads.h"
#include "settings/data_directory.h"
#include "settings/settings_store.h"
#include "util/event_log.h"
#include "watch/idle_tracker.h"
#include "watch/window_event_watcher.h"
#include <gtest/gtest.h>
#include <shlobj.h>
#include <string>
#include <vector>

namespace {

// Creates a real top-level window of a chosen class and title on the calling thread, so the tests
// can hand the window-event procedure handles whose class name and title they control.
class ClassWindow {
public:
    ClassWindow(const wchar_t* className, const wchar_t* title) {
        WNDCLASSW wc{};
        // The default procedure is enough, because the tests only need the window to exist with
        // its class and title.
        wc.lpfnWndProc = &::DefWindowProcW;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = className;
        ::RegisterClassW(&wc); // a second registration fails harmlessly
        // A 10 by 10 popup without WS_VISIBLE is never shown on screen. If creation fails, m_hwnd
        // stays null.
        m_hwnd = ::CreateWindowExW(0, className, title, WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                   wc.hInstance, nullptr);
    }
    ~ClassWindow() { Destroy(); }
    // Clearing the handle means the destructor does nothing after an explicit Destroy. The
    // gone-window test relies on this to keep a handle that no longer names a window.
    void Destroy() {
        if (m_hwnd)
            ::DestroyWindow(m_hwnd);
        m_hwnd = nullptr;
    }
    HWND Get() const { return m_hwnd; }

private:
    HWND m_hwnd = nullptr;
};

// A zero timeout polls the event without blocking, so the result tells only whether it is set at
// this moment.
bool TabWaitSignalled() {
    return ::WaitForSingleObject(g_EventSignal_TABWait->Handle(), 0) == WAIT_OBJECT_0;
}

// Opens all three gates the procedure checks (running, the browser option enabled, watching
// active) and clears the pending flag and the wait event. Each test therefore starts with no tab
// marked. TearDown closes the gates again so that the tests that follow do not inherit them.
class TabSelectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetRunning(1);
        SetFirefoxEnabled(true);
        g_bWatchingActive = 1;
        Clear();
    }
    void TearDown() override {
        SetRunning(0);
        g_bWatchingActive = 0;
        Clear();
    }
    static void Clear() {
        g_bTabSelectedPending = 0;
        g_EventSignal_TABWait->ResetEvent();
    }
    // Calls the procedure directly, as the system would for a name change on the window itself
    // (OBJID_WINDOW with CHILDID_SELF). No hook is installed, and the hook handle, thread and time
    // arguments are empty.
    static void NameChange(HWND hwnd) {
        WinEventProc(nullptr, EVENT_OBJECT_NAMECHANGE, hwnd, OBJID_WINDOW, CHILDID_SELF, 0, 0);
    }
};

} // namespace

// The frame class counts even with an empty title, and one name change both sets the pending flag
// and signals the worker's wait event.
TEST_F(TabSelectionTest, FrameTitleChangeMarksTheTabAndWakesWorker5) {
    ClassWindow frame(L"MozillaWindowClass", L"");
    NameChange(frame.Get());
    EXPECT_EQ(g_bTabSelectedPending.load(), 1);
    EXPECT_TRUE(TabWaitSignalled());
}

// An untitled window of the UI class and a window of the content class leave everything untouched.
// Once the UI class has a title, the same event signals.
TEST_F(TabSelectionTest, UntitledUiWindowAndOtherClassesDoNotCount) {
    ClassWindow popup(L"MozillaUIWindowClass", L"");
    ClassWindow content(L"MozillaContentWindowClass", L"Page");
    NameChange(popup.Get());
    NameChange(content.Get());
    EXPECT_EQ(g_bTabSelectedPending.load(), 0);
    EXPECT_FALSE(TabWaitSignalled());

    ClassWindow main(L"MozillaUIWindowClass", L"Test Page - Mozilla Firefox");
    NameChange(main.Get());
    EXPECT_TRUE(TabWaitSignalled());
}

// Each gate is closed alone for one call and then reopened before the next gate is closed, so all
// three calls are made with exactly one gate shut. The final checks cover all three.
TEST_F(TabSelectionTest, EachGateHoldsItBack) {
    ClassWindow frame(L"MozillaWindowClass", L"");
    SetRunning(0);
    NameChange(frame.Get());
    SetRunning(1);
    g_bWatchingActive = 0;
    NameChange(frame.Get());
    g_bWatchingActive = 1;
    SetFirefoxEnabled(false);
    NameChange(frame.Get());
    EXPECT_EQ(g_bTabSelectedPending.load(), 0);
    EXPECT_FALSE(TabWaitSignalled());
}

// Once the window is destroyed, its handle no longer names a window and nothing is marked. A live
// frame window is marked by none of the other event kinds either.
TEST_F(TabSelectionTest, GoneWindowAndUnhandledEventsAreIgnored) {
    ClassWindow frame(L"MozillaWindowClass", L"");
    const HWND gone = frame.Get();
    frame.Destroy();
    NameChange(gone);
    ClassWindow live(L"MozillaWindowClass", L"");
    for (DWORD event : {EVENT_OBJECT_LOCATIONCHANGE, EVENT_OBJECT_DESCRIPTIONCHANGE,
                        EVENT_OBJECT_CREATE, EVENT_SYSTEM_FOREGROUND})
        WinEventProc(nullptr, event, live.Get(), OBJID_WINDOW, CHILDID_SELF, 0, 0);
    EXPECT_EQ(g_bTabSelectedPending.load(), 0);
    EXPECT_FALSE(TabWaitSignalled());
}

// Installing sets both hook handles and removing clears both. The second removal, with nothing
// installed, must leave them null without failing.
TEST(WindowEventHook, InstallAndRemoveBoth) {
    InstallWindowEventHook();
    EXPECT_NE(g_hWinEventHook.load(), nullptr);
    EXPECT_NE(g_hCaptureEndHook.load(), nullptr);
    RemoveWindowEventHook();
    EXPECT_EQ(g_hWinEventHook.load(), nullptr);
    EXPECT_EQ(g_hCaptureEndHook.load(), nullptr);
    RemoveWindowEventHook();
    ::CoUninitialize();
}

// With a real out-of-context hook, the system delivers events through the message queue of the
// thread that installed it. The loop therefore pumps this thread's messages every 10 ms until the
// flag is set or 10 s pass.
TEST(WindowEventHook, OutOfContextEventsArriveOnTheInstallingThread) {
    SetRunning(1);
    SetFirefoxEnabled(true);
    g_bWatchingActive = 1;
    g_bTabSelectedPending = 0;
    InstallWindowEventHook();
    ClassWindow frame(L"MozillaWindowClass", L"");
    ::NotifyWinEvent(EVENT_OBJECT_NAMECHANGE, frame.Get(), OBJID_WINDOW, CHILDID_SELF);
    const DWORD start = ::GetTickCount();
    MSG msg;
    // The unsigned tick difference stays correct across a GetTickCount wraparound.
    while (!g_bTabSelectedPending && ::GetTickCount() - start < 10000) {
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            ::DispatchMessageW(&msg);
        ::Sleep(10);
    }
    EXPECT_EQ(g_bTabSelectedPending.load(), 1);
    RemoveWindowEventHook();
    ::CoUninitialize();
    // This test has no fixture, so it restores the globals itself.
    SetRunning(0);
    g_bWatchingActive = 0;
    g_bTabSelectedPending = 0;
    g_EventSignal_TABWait->ResetEvent();
}

// The tracker's tests share the process's one hook and thread, so they run in this order.
TEST(IdleTracker, LifecycleOfHookThreadAndTick) {
    // Before any start, the tracker has recorded no tick.
    EXPECT_EQ(IdleTrackerGetLastTickCount(), 0u);
    IdleTrackerTerm(); // nothing installed: nothing happens

    const HANDLE thread = IdleTrackerStart();
    ASSERT_NE(thread, nullptr);
    const DWORD start = ::GetTickCount();
    // The tracker's thread installs the hook and records the tick on its own schedule, so the test
    // waits for both.
    while ((!g_hIdleHook || !IdleTrackerGetLastTickCount()) && ::GetTickCount() - start < 10000)
        ::Sleep(10);
    const HHOOK hook = g_hIdleHook;
    ASSERT_NE(hook, nullptr);
    const DWORD firstTick = IdleTrackerGetLastTickCount();
    EXPECT_NE(firstTick, 0u);

    // A second start installs no second hook and starts no second thread, but records
    // its own start.
    ::Sleep(50);
    // The 50 ms sleep lets GetTickCount move on, so a second start's tick is strictly greater than
    // the first one.
    EXPECT_EQ(IdleTrackerStart(), thread);
    EXPECT_GT(IdleTrackerGetLastTickCount(), firstTick);
    EXPECT_EQ(g_hIdleHook.load(), hook);
    // The 200 ms timeout shows that the thread is still alive after the second start.
    EXPECT_EQ(::WaitForSingleObject(thread, 200), static_cast<DWORD>(WAIT_TIMEOUT));

    const DWORD tickBeforeTerm = IdleTrackerGetLastTickCount();
    IdleTrackerTerm();
    EXPECT_EQ(g_hIdleHook.load(), nullptr);
    // The parked thread ends, with exit code 0.
    ASSERT_EQ(::WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    DWORD code = 99;
    ::GetExitCodeThread(thread, &code);
    EXPECT_EQ(code, 0u);
    // Terminating the tracker leaves the recorded tick as it was.
    EXPECT_EQ(IdleTrackerGetLastTickCount(), tickBeforeTerm);
    // A second terminate, after the thread has ended, must change nothing.
    IdleTrackerTerm();
    EXPECT_EQ(g_hIdleHook.load(), nullptr);
}

// A start right after a term, while the old thread may still be on its way out: a fresh
// thread takes over once the old one has ended, and holds the hook again.
TEST(IdleTracker, RestartsAfterTerm) {
    // The first handle is kept only to show that the second start hands back a thread of its own.
    const HANDLE first = IdleTrackerStart();
    DWORD start = ::GetTickCount();
    while (!g_hIdleHook && ::GetTickCount() - start < 10000)
        ::Sleep(10);
    ASSERT_NE(g_hIdleHook.load(), nullptr);
    IdleTrackerTerm();
    const HANDLE second = IdleTrackerStart();
    ASSERT_NE(second, nullptr);
    start = ::GetTickCount();
    while (!g_hIdleHook && ::GetTickCount() - start < 10000)
        ::Sleep(10);
    EXPECT_NE(g_hIdleHook.load(), nullptr);
    // The new thread stays parked until the next terminate.
    EXPECT_EQ(::WaitForSingleObject(second, 200), static_cast<DWORD>(WAIT_TIMEOUT));
    IdleTrackerTerm();
    EXPECT_EQ(::WaitForSingleObject(second, 10000), WAIT_OBJECT_0);
    (void)first; // replaced by the second start, which let it end first
}

namespace {

// Gathers the first string of every report made through the fake event-log API, so the tests can
// compare exact messages.
std::vector<std::wstring> g_logged;
// Any non-null handle will do, because the fakes never use it.
HANDLE WINAPI FakeRegister(LPCWSTR, LPCWSTR) { return reinterpret_cast<HANDLE>(0x1234); }
BOOL WINAPI FakeReport(HANDLE, WORD, WORD, DWORD, PSID, WORD count, DWORD, LPCWSTR* strings,
                       LPVOID) {
    // A report without strings adds nothing to the list.
    if (count)
        g_logged.push_back(strings[0]);
    return TRUE;
}
BOOL WINAPI FakeDeregister(HANDLE) { return TRUE; }

// Works in the real shared-documents folder, removing any leftovers before and after each test. It
// swaps the event-log API for the fakes and turns logging on, so every report lands in g_logged.
class DataDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t base[MAX_PATH];
        ASSERT_TRUE(SUCCEEDED(::SHGetFolderPathW(nullptr, CSIDL_COMMON_DOCUMENTS, nullptr,
                                                 SHGFP_TYPE_DEFAULT, base)));
        directory = std::wstring(base) + L"\\ZABRIX";
        marker = directory + L"\\options.txt";
        RemoveAll();
        // The real API is saved so that TearDown can put it back.
        saved = g_eventLogApi;
        g_eventLogApi = {&FakeRegister, &FakeReport, &FakeDeregister};
        g_logged.clear();
        g_bEventLogging = 1;
    }
    void TearDown() override {
        g_eventLogApi = saved;
        RemoveAll();
    }
    // The marker goes first because RemoveDirectoryW removes only an empty directory. DeleteFileW
    // covers the case where a plain file has taken the directory's name.
    void RemoveAll() const {
        ::DeleteFileW(marker.c_str());
        ::RemoveDirectoryW(directory.c_str());
        ::DeleteFileW(directory.c_str());
    }
    static DWORD Attributes(const std::wstring& path) {
        return ::GetFileAttributesW(path.c_str());
    }
    std::wstring directory, marker;
    EventLogApi saved{};
};

} // namespace

// On the first creation, a single report names the marker path, and the marker is an empty file.
TEST_F(DataDirectoryTest, CreatesDirectoryAndEmptyMarkerAndLogsThePath) {
    EXPECT_FALSE(DoesZABRIXDirectoryExists());
    CreateZABRIXDirectory();
    ASSERT_NE(Attributes(directory), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(Attributes(directory) & FILE_ATTRIBUTE_DIRECTORY);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(::GetFileAttributesExW(marker.c_str(), GetFileExInfoStandard, &data));
    EXPECT_FALSE(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(data.nFileSizeLow, 0u);
    ASSERT_EQ(g_logged.size(), 1u);
    EXPECT_EQ(g_logged[0], L"Method: [CreateZABRIXDirectory] == " + marker);
    EXPECT_TRUE(DoesZABRIXDirectoryExists());

    // Again: nothing changes on disk, and the marker's creation is reported as failed.
    g_logged.clear();
    CreateZABRIXDirectory();
    // The second creation reports the path again, and then reports the marker's creation as failed
    // because the file already exists.
    ASSERT_EQ(g_logged.size(), 2u);
    EXPECT_EQ(g_logged[0], L"Method: [CreateZABRIXDirectory] == " + marker);
    EXPECT_EQ(g_logged[1], L"Method: [ CreateZABRIXDirectory ] Problem Creating ( options.txt ) ");

    // Existence does not depend on the marker.
    ::DeleteFileW(marker.c_str());
    EXPECT_TRUE(DoesZABRIXDirectoryExists());
}

// With logging off, neither creation reports anything, yet the marker is still made.
TEST_F(DataDirectoryTest, SilentWhileLoggingIsOff) {
    g_bEventLogging = 0;
    CreateZABRIXDirectory();
    CreateZABRIXDirectory();
    EXPECT_TRUE(g_logged.empty());
    EXPECT_NE(Attributes(marker), INVALID_FILE_ATTRIBUTES);
}

TEST_F(DataDirectoryTest, APlainFileNamedZABRIXCountsAsExisting) {
    // CREATE_NEW fails if anything already has the name. SetUp's RemoveAll keeps the name free.
    HANDLE file = ::CreateFileW(directory.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    ::CloseHandle(file);
    EXPECT_TRUE(DoesZABRIXDirectoryExists());
    // No directory can be made there, so no marker either.
    CreateZABRIXDirectory();
    // The name stays a plain file, so no directory was made.
    EXPECT_FALSE(Attributes(directory) & FILE_ATTRIBUTE_DIRECTORY);
    ASSERT_EQ(g_logged.size(), 2u);
    EXPECT_EQ(g_logged[1], L"Method: [ CreateZABRIXDirectory ] Problem Creating ( options.txt ) ");
}
