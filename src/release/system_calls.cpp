#include "release/system_calls.h"
#include "framework/handle.h"
#include "release/process_facts.h"
#include <psapi.h>
#include <tlhelp32.h>
#include <winternl.h>
#include <algorithm>
#include <atomic>

namespace {
using QueryImageNameFn = decltype(ReleaseApi::QueryFullProcessImageNameW);
using SetProcessInformationFn = decltype(ReleaseApi::SetProcessInformation);
using QuerySystemFn = NTSTATUS(NTAPI*)(ULONG infoClass, PVOID buffer, ULONG bytes, PULONG needed);

// The Toolhelp snapshot of the process list: ids and names without opening any process.
bool ListFromSnapshot(std::vector<ListedProcess>& processes) {
    processes.clear();
    const UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot)
        return false;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot.Get(), &entry); more;
         more = ::Process32NextW(snapshot.Get(), &entry)) {
        entry.szExeFile[ARRAYSIZE(entry.szExeFile) - 1] = L'\0';
        DWORD session = kUnlistedSession;
        if (!::ProcessIdToSessionId(entry.th32ProcessID, &session))
            session = kUnlistedSession;
        processes.push_back({entry.th32ProcessID, entry.szExeFile, session, 0});
    }
    return true;
}

constexpr ULONG kProcessInformationClass = 5; // SystemProcessInformation
constexpr NTSTATUS kInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004L);
constexpr ULONG kMaxListBytes = 64u << 20;

// The size the last list needed, so that the next one is read in a single question: the
// snapshot asks again and again with a buffer that doubles from 4 KB, and under Wine each
// question gathers the whole list anew.
std::atomic<ULONG> g_listBytes{64u << 10};

void AppendListed(const void* list, ULONG bytes, std::vector<ListedProcess>& processes) {
    const auto* at = static_cast<const BYTE*>(list);
    const BYTE* const end = at + bytes;
    for (;;) {
        const auto* entry = reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(at);
        const USHORT chars =
            entry->ImageName.Buffer ? entry->ImageName.Length / sizeof(wchar_t) : 0;
        processes.push_back(
            {static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(entry->UniqueProcessId)),
             std::wstring(entry->ImageName.Buffer, chars), entry->SessionId,
             static_cast<uint64_t>(entry->CreateTime.QuadPart)});
        if (!entry->NextEntryOffset || entry->NextEntryOffset > static_cast<ULONG>(end - at))
            return;
        at += entry->NextEntryOffset;
    }
}

// The same list, read with the question the snapshot asks underneath, sized from the last
// answer; the snapshot where that question is not to be had.
bool ListFromSystem(std::vector<ListedProcess>& processes) {
    static const QuerySystemFn query =
        LookUp<QuerySystemFn>(L"ntdll.dll", "NtQuerySystemInformation");
    if (!query)
        return ListFromSnapshot(processes);
    processes.clear();
    ULONG bytes = g_listBytes.load(std::memory_order_relaxed);
    for (int attempt = 0; attempt < 4 && bytes <= kMaxListBytes; ++attempt) {
        // Pages of their own, given back after each list, so that the list's size never
        // stays in the heap between releases.
        const UniqueVirtualMemory buffer(
            ::VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        if (!buffer)
            break;
        ULONG needed = 0;
        const NTSTATUS status = query(kProcessInformationClass, buffer.Get(), bytes, &needed);
        if (status == kInfoLengthMismatch) {
            // The list may grow between the questions: ask with room to spare.
            bytes = needed > bytes ? needed + needed / 4 : bytes * 2;
            continue;
        }
        if (status < 0)
            break;
        // Room for a quarter more processes next time before a second question is needed.
        g_listBytes.store(std::max<ULONG>(needed + needed / 4, 16u << 10),
                          std::memory_order_relaxed);
        AppendListed(buffer.Get(), bytes, processes);
        return true;
    }
    return ListFromSnapshot(processes);
}

DWORD ForegroundOwner() {
    DWORD id = 0;
    if (const HWND window = ::GetForegroundWindow())
        ::GetWindowThreadProcessId(window, &id);
    return id;
}
ScreenRect ScreenRectOf(const RECT& rect) {
    return {rect.left, rect.top, rect.right, rect.bottom};
}

void ReadForeground(ForegroundWindowFacts& facts, DWORD& processId) {
    facts = {};
    processId = 0;
    // Vista's: looked up, so that the program still starts where the shell lacks it.
    using QueryStateFn = HRESULT(WINAPI*)(DWORD*);
    static const QueryStateFn queryState =
        LookUp<QueryStateFn>(L"shell32.dll", "SHQueryUserNotificationState");
    DWORD state = 0;
    if (queryState && SUCCEEDED(queryState(&state)))
        facts.notificationState = state;
    const HWND window = ::GetForegroundWindow();
    if (!window)
        return;
    ::GetWindowThreadProcessId(window, &processId);
    RECT rect{};
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    const HMONITOR onMonitor = ::MonitorFromWindow(window, MONITOR_DEFAULTTONULL);
    if (!::GetWindowRect(window, &rect) || !onMonitor || !::GetMonitorInfoW(onMonitor, &monitor))
        return;
    wchar_t className[256] = L"";
    ::GetClassNameW(window, className, ARRAYSIZE(className));
    const LONG style = ::GetWindowLongW(window, GWL_STYLE);
    facts.present = true;
    facts.window = ScreenRectOf(rect);
    facts.monitor = ScreenRectOf(monitor.rcMonitor);
    facts.className = className;
    facts.minimized = ::IsIconic(window) != FALSE;
    facts.captioned = (style & WS_CAPTION) == WS_CAPTION;
    facts.maximizedWithCaption =
        ::IsZoomed(window) && (style & WS_CAPTION) == WS_CAPTION;
}
} // namespace

// The image-name query came with Vista, SetProcessInformation with Windows 8: looked up.
ReleaseApi g_releaseApi = {&::EmptyWorkingSet,
                           &ListFromSystem,
                           &::OpenProcess,
                           LookUp<QueryImageNameFn>(L"kernel32.dll", "QueryFullProcessImageNameW"),
                           &::GetProcessMemoryInfo,
                           &ReadProcessCommandLine,
                           &::GetPriorityClass,
                           &::GetProcessTimes,
                           &ForegroundOwner,
                           &ReadForeground,
                           &::GlobalMemoryStatusEx,
                           &::GetTickCount64,
                           LookUp<SetProcessInformationFn>(L"kernel32.dll",
                                                           "SetProcessInformation")};
