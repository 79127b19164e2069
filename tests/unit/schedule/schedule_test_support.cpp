/*
 * Provides the shared helpers of the schedule tests. MainWindowStandIn makes a hidden window on
 * first Get(), attaches it as the main window, and records each message its procedure sees once
 * its pointer is set, passing WM_TIMER ids to onTimer. PumpUntil dispatches this thread's queue so
 * those records fill. KillAllTimers resets timers, slots and records between tests.
 * FakeFirefoxDesktop swaps three entries of g_releaseApi for functions that serve made-up
 * processes from a mutex-guarded map, each an unsignaled event, so a walk, open, naming and wait
 * run without real processes.
 */
#include "schedule_test_support.h"
#include "app/orva_app.h"
#include "runtime/main_window.h"
#include "release/system_calls.h"
#include "schedule/recovery_timers.h"
#include <tlhelp32.h>
#include <algorithm>
#include <atomic>
#include <cwchar>
#include <map>
#include <mutex>

namespace {
constexpr wchar_t kStandInClass[] = L"TarnwellScheduleTestMain";
}

MainWindowStandIn& MainWindowStandIn::Get() {
    // Created once and never destroyed, so the window and the pointer in its user data stay valid
    // for the whole process.
    static MainWindowStandIn* standIn = new MainWindowStandIn;
    return *standIn;
}

MainWindowStandIn::MainWindowStandIn() {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = &WindowProc;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kStandInClass;
    ::RegisterClassW(&windowClass);
    m_hwnd = ::CreateWindowExW(0, kStandInClass, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                               windowClass.hInstance, nullptr);
    ::SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    AttachMainWindow(m_hwnd);
}

LRESULT CALLBACK MainWindowStandIn::WindowProc(HWND hwnd, UINT msg, WPARAM wParam,
                                               LPARAM lParam) {
    auto* self = reinterpret_cast<MainWindowStandIn*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self) {
        self->m_messages.push_back(msg);
        // Pushed in step with each message, so m_times[i] always belongs to m_messages[i].
        self->m_times.push_back(static_cast<DWORD>(::GetMessageTime()));
        if (msg == WM_TIMER) {
            self->m_timers.push_back(wParam);
            if (self->onTimer)
                self->onTimer(wParam);
            // Returning 0 ends WM_TIMER here; every other message, recorded or not, falls through
            // to default handling.
            return 0;
        }
    }
    return ::DefWindowProcW(hwnd, msg, wParam, lParam);
}

int MainWindowStandIn::TimerCount(UINT_PTR id) const {
    return static_cast<int>(std::count(m_timers.begin(), m_timers.end(), id));
}

int MainWindowStandIn::MessageCount(UINT message) const {
    return static_cast<int>(std::count(m_messages.begin(), m_messages.end(), message));
}

std::vector<DWORD> MainWindowStandIn::PostTimes(UINT message) const {
    std::vector<DWORD> times;
    for (size_t i = 0; i < m_messages.size(); ++i)
        if (m_messages[i] == message)
            times.push_back(m_times[i]);
    return times;
}

void MainWindowStandIn::Clear() {
    // onTimer is left as set; TearDown clears it separately.
    m_timers.clear();
    m_messages.clear();
    m_times.clear();
}

bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs) {
    const DWORD start = ::GetTickCount();
    for (;;) {
        MSG msg;
        // Draining before checking done() lets a condition set by a just-dispatched message end
        // the wait at once.
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            ::DispatchMessageW(&msg);
        if (done())
            return true;
        // Unsigned subtraction keeps the elapsed time right across a GetTickCount wrap. With
        // timeoutMs 0 the loop drains once, checks done() once and returns false.
        if (::GetTickCount() - start >= timeoutMs)
            return false;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

void PumpFor(DWORD milliseconds) {
    PumpUntil([] { return false; }, milliseconds);
}

int CountOwnThreads() {
    // The thread snapshot holds threads of every process, hence the owner filter; -1 tells a
    // failed snapshot apart from a count.
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return -1;
    int count = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(snapshot, &entry); more;
         more = ::Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == ::GetCurrentProcessId())
            ++count;
    ::CloseHandle(snapshot);
    return count;
}

void KillAllTimers() {
    HWND hwnd = MainWindowStandIn::Get().Handle();
    // Killing an id that is not armed just fails, so every slot's id can be killed blindly.
    for (int n = 1; n <= kTimerSlotCount; ++n)
        ::KillTimer(hwnd, kTimerIdBase + n);
    SetAllTimerSlots(0);
    // Drop WM_TIMER messages already queued.
    MSG msg;
    while (::PeekMessageW(&msg, hwnd, WM_TIMER, WM_TIMER, PM_REMOVE)) {
    }
    // Done last so the next test starts with empty records.
    MainWindowStandIn::Get().Clear();
}

namespace {
using Kind = FakeFirefoxDesktop::Kind;
struct FakeProcess {
    // Manual-reset and created unsignaled; End sets it, so any handle already opened on it reports
    // the process ended.
    HANDLE ended;
    Kind kind;
};
std::mutex g_desktopMutex;
std::map<DWORD, FakeProcess> g_fakeProcesses;
std::map<HANDLE, DWORD> g_openedFakes;
std::atomic<int> g_walks{0};
ReleaseApi g_savedApi;
// Each Start adds 4, so ids stay multiples of four and never repeat within the run, since nothing
// resets this counter.
DWORD g_nextFakePid = 0x7F000000;

bool ListFakes(std::vector<ListedProcess>& processes) {
    // Counted on every call, before the lock; Walks() reports it.
    ++g_walks;
    const std::lock_guard<std::mutex> lock(g_desktopMutex);
    processes.clear();
    DWORD ownSession = 0;
    ::ProcessIdToSessionId(::GetCurrentProcessId(), &ownSession);
    for (const auto& entry : g_fakeProcesses)
        processes.push_back({entry.first, L"firefox.exe",
                             entry.second.kind == Kind::OtherSession ? ownSession + 1 : ownSession,
                             0});
    return true;
}

HANDLE WINAPI OpenFake(DWORD access, BOOL, DWORD pid) {
    const std::lock_guard<std::mutex> lock(g_desktopMutex);
    const auto it = g_fakeProcesses.find(pid);
    // RefusesEveryRight fails any open; RefusesSynchronize fails only when SYNCHRONIZE is asked
    // for, so an open for naming or trimming succeeds.
    const bool refused = it != g_fakeProcesses.end() &&
                         (it->second.kind == Kind::RefusesEveryRight ||
                          ((access & SYNCHRONIZE) && it->second.kind == Kind::RefusesSynchronize));
    if (it == g_fakeProcesses.end() || refused) {
        ::SetLastError(it == g_fakeProcesses.end() ? ERROR_INVALID_PARAMETER : ERROR_ACCESS_DENIED);
        return nullptr;
    }
    // The caller gets its own duplicate of the event, so closing it leaves the map's handle open,
    // and the duplicate stays usable after End closes the original.
    HANDLE copy = nullptr;
    ::DuplicateHandle(::GetCurrentProcess(), it->second.ended, ::GetCurrentProcess(), &copy, 0,
                      FALSE, DUPLICATE_SAME_ACCESS);
    // Remembered so NameFake can map the handle back to its id.
    g_openedFakes[copy] = pid;
    return copy;
}

BOOL WINAPI NameFake(HANDLE process, DWORD, LPWSTR path, PDWORD size) {
    const std::lock_guard<std::mutex> lock(g_desktopMutex);
    const auto opened = g_openedFakes.find(process);
    if (opened == g_openedFakes.end())
        return FALSE;
    const auto fake = g_fakeProcesses.find(opened->second);
    // An ended process is gone from the map, so a handle opened before End still names the default
    // image.
    const bool reused = fake != g_fakeProcesses.end() && fake->second.kind == Kind::IdReused;
    const wchar_t* const image =
        reused ? L"C:\\Windows\\notepad.exe" : L"C:\\Program Files\\Mozilla Firefox\\firefox.exe";
    // *size counts the buffer in characters including the terminator and, on success, becomes the
    // length without it: a 44-character path needs *size of at least 45 and returns 44.
    if (*size <= ::wcslen(image))
        return FALSE;
    ::wcscpy(path, image);
    *size = static_cast<DWORD>(::wcslen(image));
    return TRUE;
}
} // namespace

FakeFirefoxDesktop::FakeFirefoxDesktop() {
    // The whole table is saved so the destructor puts back every entry, the three replaced here
    // included.
    g_savedApi = g_releaseApi;
    g_walks = 0;
    g_releaseApi.ListProcesses = &ListFakes;
    g_releaseApi.OpenProcess = &OpenFake;
    g_releaseApi.QueryFullProcessImageNameW = &NameFake;
}

FakeFirefoxDesktop::~FakeFirefoxDesktop() {
    g_releaseApi = g_savedApi;
    const std::lock_guard<std::mutex> lock(g_desktopMutex);
    for (auto& entry : g_fakeProcesses)
        ::CloseHandle(entry.second.ended);
    g_fakeProcesses.clear();
    // Handles the walk closed may have been reused since: forget them all.
    g_openedFakes.clear();
}

DWORD FakeFirefoxDesktop::Start(bool refusesSynchronize) {
    return Start(refusesSynchronize ? Kind::RefusesSynchronize : Kind::Plain);
}

DWORD FakeFirefoxDesktop::Start(Kind kind) {
    const std::lock_guard<std::mutex> lock(g_desktopMutex);
    const DWORD pid = g_nextFakePid += 4;
    g_fakeProcesses[pid] = {::CreateEventW(nullptr, TRUE, FALSE, nullptr), kind};
    return pid;
}

void FakeFirefoxDesktop::End(DWORD pid) {
    const std::lock_guard<std::mutex> lock(g_desktopMutex);
    const auto it = g_fakeProcesses.find(pid);
    // Unknown or already-ended ids are ignored, so End may be called twice.
    if (it == g_fakeProcesses.end())
        return;
    ::SetEvent(it->second.ended);
    ::CloseHandle(it->second.ended);
    g_fakeProcesses.erase(it);
}

int FakeFirefoxDesktop::Walks() const { return g_walks; }
