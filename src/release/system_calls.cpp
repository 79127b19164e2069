#include "release/system_calls.h"
#include "framework/handle.h"
#include <psapi.h>
#include <tlhelp32.h>
#include <winternl.h>
#include <algorithm>
#include <atomic>

namespace {
using QueryImageNameFn = decltype(ReleaseApi::QueryFullProcessImageNameW);

// Looked up rather than linked: the program still starts on systems older than Vista.
QueryImageNameFn LookUpQueryImageName() {
    const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    return kernel ? reinterpret_cast<QueryImageNameFn>(reinterpret_cast<void*>(
                        ::GetProcAddress(kernel, "QueryFullProcessImageNameW")))
                  : nullptr;
}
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
        processes.push_back({entry.th32ProcessID, entry.szExeFile});
    }
    return true;
}

using QuerySystemFn = NTSTATUS(NTAPI*)(ULONG infoClass, PVOID buffer, ULONG bytes, PULONG needed);
constexpr ULONG kProcessInformationClass = 5; // SystemProcessInformation
constexpr NTSTATUS kInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004L);
constexpr ULONG kMaxListBytes = 64u << 20;

QuerySystemFn LookUpQuerySystem() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll ? reinterpret_cast<QuerySystemFn>(
                       reinterpret_cast<void*>(::GetProcAddress(ntdll, "NtQuerySystemInformation")))
                 : nullptr;
}

// The size the last list needed, so that the next one is read in a single question: the
// snapshot asks again and again with a buffer that doubles from 4 KB, and under Wine each
// question gathers the whole list anew.
std::atomic<ULONG> g_listBytes{64u << 10};

// Pages of their own, given back after each list, so that the list's size never stays in
// the heap between releases.
class ListBuffer {
public:
    explicit ListBuffer(ULONG bytes)
        : m_bytes(bytes),
          m_data(::VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)) {}
    ~ListBuffer() {
        if (m_data)
            ::VirtualFree(m_data, 0, MEM_RELEASE);
    }
    ListBuffer(const ListBuffer&) = delete;
    ListBuffer& operator=(const ListBuffer&) = delete;
    [[nodiscard]] void* Data() const { return m_data; }
    [[nodiscard]] ULONG Bytes() const { return m_bytes; }

private:
    ULONG m_bytes;
    void* m_data;
};

void AppendListed(const ListBuffer& buffer, std::vector<ListedProcess>& processes) {
    const auto* at = static_cast<const BYTE*>(buffer.Data());
    const BYTE* const end = at + buffer.Bytes();
    for (;;) {
        const auto* entry = reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(at);
        const USHORT chars =
            entry->ImageName.Buffer ? entry->ImageName.Length / sizeof(wchar_t) : 0;
        processes.push_back(
            {static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(entry->UniqueProcessId)),
             std::wstring(entry->ImageName.Buffer, chars)});
        if (!entry->NextEntryOffset || entry->NextEntryOffset > static_cast<ULONG>(end - at))
            return;
        at += entry->NextEntryOffset;
    }
}

// The same list, read with the question the snapshot asks underneath, sized from the last
// answer; the snapshot where that question is not to be had.
bool ListFromSystem(std::vector<ListedProcess>& processes) {
    static const QuerySystemFn query = LookUpQuerySystem();
    if (!query)
        return ListFromSnapshot(processes);
    processes.clear();
    ULONG bytes = g_listBytes.load(std::memory_order_relaxed);
    for (int attempt = 0; attempt < 4 && bytes <= kMaxListBytes; ++attempt) {
        const ListBuffer buffer(bytes);
        if (!buffer.Data())
            break;
        ULONG needed = 0;
        const NTSTATUS status = query(kProcessInformationClass, buffer.Data(), bytes, &needed);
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
        AppendListed(buffer, processes);
        return true;
    }
    return ListFromSnapshot(processes);
}
} // namespace

ReleaseApi g_releaseApi = {&::EmptyWorkingSet, &ListFromSystem, &::OpenProcess,
                           LookUpQueryImageName(), &::GetProcessMemoryInfo};
