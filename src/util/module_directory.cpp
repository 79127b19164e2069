#include "util/module_directory.h"
#include <windows.h>

namespace {
wchar_t g_moduleDirectory[521];
MEMORY_BASIC_INFORMATION g_moduleInfo;
} // namespace

std::wstring DirectoryOfPath(const std::wstring& path) {
    const size_t separator = path.find_last_of(L"\\/");
    return separator == std::wstring::npos ? std::wstring() : path.substr(0, separator);
}

const wchar_t* GetModuleDirectory() {
    // The allocation base of our own static data is the module that holds this code, also
    // when the executable was loaded by another program.
    if (!::VirtualQuery(&g_moduleInfo, &g_moduleInfo, sizeof(g_moduleInfo)))
        return g_moduleDirectory;
    wchar_t path[521]{};
    const DWORD length =
        ::GetModuleFileNameW(static_cast<HMODULE>(g_moduleInfo.AllocationBase), path, 520);
    if (length == 0 || length >= 520)
        return g_moduleDirectory;
    const std::wstring directory = DirectoryOfPath(path);
    directory.copy(g_moduleDirectory, 520);
    g_moduleDirectory[directory.size() < 520 ? directory.size() : 520] = L'\0';
    return g_moduleDirectory;
}
