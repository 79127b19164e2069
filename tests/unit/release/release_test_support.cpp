#include "release_test_support.h"
#include "framework/app.h"
#include "release/release_ops.h"
#include "release/window_search.h"
#include "settings/settings_store.h"
#include <algorithm>
#include <map>

namespace release_test {

namespace {

// A made-up reading for one process. Read reports bytes as the working set, and a successful
// Record moves bytes down to trimmedTo, which stays 0 unless SetTrimmedTo was called.
struct WorkingSet {
    uint64_t bytes = 0;
    uint32_t pageFaults = 0;
    uint64_t trimmedTo = 0;
};

struct TrimLog {
    std::mutex mutex;
    std::vector<DWORD> order; // 0 for the pseudo handle
    std::set<DWORD> failing;
    bool failAll = false;
    std::map<DWORD, WorkingSet> workingSets;
};
TrimLog& Trims() {
    static TrimLog log;
    return log;
}

// Milliseconds that Clock adds to the real tick count. It is atomic because engine threads read it
// while the test thread advances it.
std::atomic<uint64_t> g_clockAdvancedMs{0};

std::mutex g_windowMutex;
// Messages recorded per window handle by TestWindowProc. A handle gets an entry on its first
// recorded message.
std::map<HWND, std::vector<UINT>> g_received;

// Only these six messages are logged, so a window's own traffic from creation, painting or
// activation never shows up in Received.
bool IsEngineMessage(UINT msg) {
    switch (msg) {
    case WM_CANCELMODE:
    case WM_ENDSESSION:
    case WM_ENTERIDLE:
    case WM_KILLFOCUS:
    case WM_DESTROY:
    case WM_CLOSE:
        return true;
    default:
        return false;
    }
}

// Records a logged message before any handling, so WM_CLOSE and WM_DESTROY are still logged even
// though they are then swallowed; every other message goes on to the default procedure.
LRESULT CALLBACK TestWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (IsEngineMessage(msg)) {
        std::lock_guard<std::mutex> lock(g_windowMutex);
        g_received[hwnd].push_back(msg);
    }
    // A close or destroy request is only recorded: the test owns the window's life.
    if (msg == WM_CLOSE || msg == WM_DESTROY)
        return 0;
    return ::DefWindowProcW(hwnd, msg, wParam, lParam);
}

} // namespace

// Saves the whole table first so the destructor can restore it, then resets the shared log: trims,
// failure switches and readings left by an earlier recorder would otherwise carry into this test.
// Only three entries of g_releaseApi are replaced; the others keep what the saved table held.
TrimRecorder::TrimRecorder() : m_saved(g_releaseApi) {
    Clear();
    FailAll(false);
    {
        std::lock_guard<std::mutex> lock(Trims().mutex);
        Trims().workingSets.clear();
    }
    g_releaseApi.EmptyWorkingSet = &TrimRecorder::Record;
    g_releaseApi.GetProcessMemoryInfo = &TrimRecorder::Read;
    // The offset is zeroed before Clock is installed, so the engine never reads a clock still
    // advanced by an earlier test.
    g_clockAdvancedMs = 0;
    g_releaseApi.GetTickCount64 = &TrimRecorder::Clock;
}

// The real tick count plus the test's advance, so time still moves on its own and AdvanceClock
// only adds to it. After AdvanceClock(300000), for example, the engine sees five minutes more than
// the system reports.
ULONGLONG WINAPI TrimRecorder::Clock() {
    return ::GetTickCount64() + g_clockAdvancedMs.load();
}

// Reads through the table, so a test compares against the same time the engine reads from
// g_releaseApi.
ULONGLONG TrimRecorder::Now() {
    return g_releaseApi.GetTickCount64();
}

void TrimRecorder::AdvanceClock(uint64_t ms) {
    g_clockAdvancedMs += ms;
}

// Only the table is restored. The shared log keeps its contents until the next recorder's
// constructor clears it.
TrimRecorder::~TrimRecorder() {
    g_releaseApi = m_saved;
}

BOOL WINAPI TrimRecorder::Record(HANDLE process) {
    const DWORD pid = process == ::GetCurrentProcess() ? 0 : ::GetProcessId(process);
    TrimLog& log = Trims();
    std::lock_guard<std::mutex> lock(log.mutex);
    log.order.push_back(pid);
    if (log.failAll || log.failing.count(pid))
        return FALSE;
    if (auto it = log.workingSets.find(pid); it != log.workingSets.end())
        it->second.bytes = it->second.trimmedTo;
    return TRUE;
}

BOOL WINAPI TrimRecorder::Read(HANDLE process, PROCESS_MEMORY_COUNTERS* counters, DWORD bytes) {
    const DWORD pid = process == ::GetCurrentProcess() ? 0 : ::GetProcessId(process);
    TrimLog& log = Trims();
    std::lock_guard<std::mutex> lock(log.mutex);
    const auto it = log.workingSets.find(pid);
    if (it == log.workingSets.end() || bytes < sizeof(PROCESS_MEMORY_COUNTERS))
        return FALSE;
    *counters = PROCESS_MEMORY_COUNTERS{};
    counters->cb = sizeof(PROCESS_MEMORY_COUNTERS);
    counters->WorkingSetSize = static_cast<SIZE_T>(it->second.bytes);
    counters->PageFaultCount = it->second.pageFaults;
    return TRUE;
}

void TrimRecorder::SetWorkingSet(DWORD pid, uint64_t bytes, uint32_t pageFaults) {
    std::lock_guard<std::mutex> lock(Trims().mutex);
    // operator[] creates the entry when pid has none, which makes Read succeed for it from now on.
    // An existing trimmedTo is kept.
    WorkingSet& set = Trims().workingSets[pid];
    set.bytes = bytes;
    set.pageFaults = pageFaults;
}

void TrimRecorder::SetTrimmedTo(DWORD pid, uint64_t bytes) {
    std::lock_guard<std::mutex> lock(Trims().mutex);
    // This also creates an entry with bytes 0 when pid has none, so Read then succeeds with an
    // empty working set. Call SetWorkingSet as well to give the process a size.
    Trims().workingSets[pid].trimmedTo = bytes;
}

void TrimRecorder::FailReadingsFor(DWORD pid) {
    std::lock_guard<std::mutex> lock(Trims().mutex);
    // Erasing drops the trimmed size with the reading, so a later SetWorkingSet starts again from
    // trimmedTo 0.
    Trims().workingSets.erase(pid);
}

int TrimRecorder::CountFor(DWORD pid) const {
    // Counts on a copy taken under the lock, so the engine can keep trimming while the test
    // counts.
    const auto order = Order();
    return static_cast<int>(std::count(order.begin(), order.end(), pid));
}

int TrimRecorder::SelfCount() const {
    return CountFor(0);
}

int TrimRecorder::HandleCount() const {
    // Counts every logged attempt that is not 0. The two counts come from separate copies of the
    // log, so they agree only if no trim lands between them.
    return static_cast<int>(Order().size()) - SelfCount();
}

std::vector<DWORD> TrimRecorder::Order() const {
    std::lock_guard<std::mutex> lock(Trims().mutex);
    return Trims().order;
}

void TrimRecorder::Clear() {
    std::lock_guard<std::mutex> lock(Trims().mutex);
    // Only the order is cleared; failure switches and readings stay as set.
    Trims().order.clear();
}

void TrimRecorder::FailFor(DWORD pid) {
    std::lock_guard<std::mutex> lock(Trims().mutex);
    // Failures add up over calls, and only FailAll(false) or a new recorder removes them.
    Trims().failing.insert(pid);
}

void TrimRecorder::FailAll(bool fail) {
    std::lock_guard<std::mutex> lock(Trims().mutex);
    Trims().failAll = fail;
    // Turning failAll off also empties the per-process list, so FailAll(false) ends every failure
    // at once.
    if (!fail)
        Trims().failing.clear();
}

// The thread starts in the member initializer. m_thread is declared after every member Run uses,
// so those members are built before Run starts.
BoxWatcher::BoxWatcher() : m_thread([this] { Run(); }) {}

BoxWatcher::~BoxWatcher() {
    // Releasing the hold first lets Run press OK on boxes that were held, during the wait below.
    m_hold = false;
    // Let a box that is still open be answered before stopping.
    for (int i = 0; i < 500 && m_open > 0; ++i)
        ::Sleep(10);
    // The stop comes only after the wait, and join then waits for Run to finish its current pass.
    m_stop = true;
    m_thread.join();
}

std::vector<std::wstring> BoxWatcher::Texts() const {
    // Returns a copy under the lock, because Run appends from its own thread.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_texts;
}

namespace {
// EnumWindows callback that keeps visible top-level windows of this process in the standard dialog
// class, which message boxes use. Returning TRUE keeps the enumeration going over every window.
BOOL CALLBACK CollectBox(HWND hwnd, LPARAM param) {
    DWORD pid = 0;
    ::GetWindowThreadProcessId(hwnd, &pid);
    wchar_t cls[64] = L"";
    ::GetClassNameW(hwnd, cls, 64);
    if (pid == ::GetCurrentProcessId() && std::wstring(cls) == L"#32770" && ::IsWindowVisible(hwnd))
        reinterpret_cast<std::vector<HWND>*>(param)->push_back(hwnd);
    return TRUE;
}
} // namespace

// Polls every 10 ms. m_open counts every visible dialog of this process on the last pass, whatever
// its caption, but only boxes captioned with the application's name have their text recorded and
// are answered.
void BoxWatcher::Run() {
    while (!m_stop) {
        std::vector<HWND> boxes;
        ::EnumWindows(&CollectBox, reinterpret_cast<LPARAM>(&boxes));
        m_open = static_cast<int>(boxes.size());
        // Only this thread writes m_mostOpen, so the separate compare and store cannot lose a
        // larger value.
        if (m_open > m_mostOpen)
            m_mostOpen = m_open.load();
        for (HWND box : boxes) {
            wchar_t caption[256] = L"";
            ::GetWindowTextW(box, caption, 256);
            // A dialog with any other caption still counts in m_open, but it is neither recorded
            // nor answered.
            if (AfxGetAppName() != caption)
                continue;
            std::lock_guard<std::mutex> lock(m_mutex);
            // A box stays open over several passes, so m_seen keeps each handle's text from being
            // recorded more than once.
            if (!m_seen.count(box)) {
                m_seen.insert(box);
                wchar_t text[256] = L"";
                ::GetDlgItemTextW(box, 0xFFFF, text, 256);
                // The text is cut to 255 characters by the buffer.
                m_texts.push_back(text);
            }
            // OK is posted on every pass while the box stays open and the watcher is not held.
            // Posting rather than sending keeps this thread from blocking on the thread that shows
            // the box.
            if (!m_hold)
                ::PostMessageW(box, WM_COMMAND, IDOK, 0);
        }
        ::Sleep(10);
    }
}

namespace {
struct LoggedTexts {
    std::mutex mutex;
    std::vector<std::wstring> texts;
};
LoggedTexts& Logged() {
    static LoggedTexts logged;
    return logged;
}
HANDLE WINAPI RegisterSource(LPCWSTR, LPCWSTR) { return reinterpret_cast<HANDLE>(0x1234); }
// Keeps only the first insertion string of each report and ignores type, category, id and raw
// data. A report with no strings is accepted but not recorded, so Count counts only reports that
// carry text.
BOOL WINAPI Report(HANDLE, WORD, WORD, DWORD, PSID, WORD count, DWORD, LPCWSTR* strings,
                   LPVOID) {
    std::lock_guard<std::mutex> lock(Logged().mutex);
    if (count)
        Logged().texts.push_back(strings[0]);
    return TRUE;
}
BOOL WINAPI DeregisterSource(HANDLE) { return TRUE; }
} // namespace

EventLogRecorder::EventLogRecorder() : m_saved(g_eventLogApi), m_logging(g_bEventLogging) {
    {
        std::lock_guard<std::mutex> lock(Logged().mutex);
        Logged().texts.clear();
    }
    g_eventLogApi = {&RegisterSource, &Report, &DeregisterSource};
    g_bEventLogging = 1;
}

EventLogRecorder::~EventLogRecorder() {
    // Both the table and the switch go back to their saved values.
    g_eventLogApi = m_saved;
    g_bEventLogging = m_logging;
}

size_t EventLogRecorder::Count() const {
    std::lock_guard<std::mutex> lock(Logged().mutex);
    return Logged().texts.size();
}

size_t EventLogRecorder::CountOf(const std::wstring& text) const {
    std::lock_guard<std::mutex> lock(Logged().mutex);
    // Counts exact, whole-text matches; a longer text that merely contains the wanted one is not
    // counted.
    return static_cast<size_t>(std::count(Logged().texts.begin(), Logged().texts.end(), text));
}

// Makes a popup when parent is null and a child of parent otherwise, 10 by 10 pixels at the
// origin, with the recording procedure. Only the procedure, instance and class name are set; every
// other class field is zero.
TestWindow::TestWindow(const wchar_t* className, const wchar_t* title, HWND parent) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &TestWindowProc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = className;
    ::RegisterClassExW(&wc); // a second registration of the same class fails harmlessly
    // m_hwnd stays null if creation fails. The class must exist here, either from this
    // registration or from an earlier one.
    m_hwnd = ::CreateWindowExW(0, className, title, parent ? WS_CHILD : WS_POPUP, 0, 0, 10, 10,
                               parent, nullptr, ::GetModuleHandleW(nullptr), nullptr);
}

TestWindow::~TestWindow() {
    {
        std::lock_guard<std::mutex> lock(g_windowMutex);
        g_received.erase(m_hwnd);
    }
    ::DestroyWindow(m_hwnd);
}

std::vector<UINT> TestWindow::Received() const {
    std::lock_guard<std::mutex> lock(g_windowMutex);
    auto it = g_received.find(m_hwnd);
    // Returns a copy, so the caller can read it while engine threads keep sending. A window that
    // received none of the six logged messages gives an empty list.
    return it == g_received.end() ? std::vector<UINT>{} : it->second;
}

void TestWindow::BringToTop() const {
    ::SetWindowPos(m_hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

// The fake is copied once per directory and name and reused afterwards, since the existence check
// skips the copy when the file is already there.
harness::FakeTarget StartFakeAs(const harness::TempDir& dir, const std::wstring& exeName,
                                const std::wstring& args, const std::wstring& sourceDir) {
    const std::wstring copy = dir.File(exeName);
    if (!harness::FileExists(copy))
        ::CopyFileW((sourceDir + L"\\fake_target.exe").c_str(), copy.c_str(), FALSE);
    return harness::FakeTarget::Start(dir, exeName, args, dir.Path());
}

// Saves the whole settings as they were, then switches off running without the browser, the global
// processes and the release of selected targets. It also clears the stored frame window, so a test
// starts with none of these.
SettingsScope::SettingsScope() : m_saved(CurrentSettings()) {
    SetRunWithoutFirefox(false);
    SetGlobalProcessesEnabled(false);
    g_bReleaseSelectedTargets = false;
    g_hFirefoxFrameWnd = nullptr;
}

SettingsScope::~SettingsScope() {
    // The saved settings go back, and g_bReleaseSelectedTargets is reset on its own;
    // g_hFirefoxFrameWnd keeps whatever the test set.
    StoreSettings(m_saved);
    g_bReleaseSelectedTargets = false;
}

} // namespace release_test
