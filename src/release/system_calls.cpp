#include "release/system_calls.h"
#include "framework/handle.h"
#include <psapi.h>
#include <tlhelp32.h>

namespace {
using QueryImageNameFn = decltype(ReleaseApi::QueryFullProcessImageNameW);

// Looked up rather than linked: the program still starts on systems older than Vista.
QueryImageNameFn LookUpQueryImageName() {
    const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    return kernel ? reinterpret_cast<QueryImageNameFn>(reinterpret_cast<void*>(
                        ::GetProcAddress(kernel, "QueryFullProcessImageNameW")))
                  : nullptr;
}
// One snapshot of the process list: ids and names in one question to the system, however
// many processes run, without opening any of them.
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
} // namespace

ReleaseApi g_releaseApi = {&::EmptyWorkingSet, &ListFromSnapshot, &::OpenProcess,
                           LookUpQueryImageName(), &::GetProcessMemoryInfo};
