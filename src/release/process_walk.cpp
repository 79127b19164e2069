#include "release/process_walk.h"
#include "framework/handle.h"
#include <psapi.h>
#include <cwchar>

namespace {

using QueryFullProcessImageNameFn = BOOL(WINAPI*)(HANDLE, DWORD, LPWSTR, PDWORD);

// Looked up rather than linked: the program still starts on systems older than Vista,
// which lack it and where the module list works in every case anyway.
QueryFullProcessImageNameFn QueryImageNameFunction() {
    static const QueryFullProcessImageNameFn function = [] {
        HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
        return kernel ? reinterpret_cast<QueryFullProcessImageNameFn>(reinterpret_cast<void*>(
                            ::GetProcAddress(kernel, "QueryFullProcessImageNameW")))
                      : nullptr;
    }();
    return function;
}

wchar_t FoldAscii(wchar_t c) {
    return (c >= L'A' && c <= L'Z') ? wchar_t(c - L'A' + L'a') : c;
}

void SetUnknown(wchar_t* name) {
    ::wcscpy(name, kUnknownProcessName);
}

bool ReadNameFromFirstModule(HANDLE process, wchar_t* name) {
    HMODULE module = nullptr;
    DWORD needed = 0;
    if (!::EnumProcessModules(process, &module, sizeof(module), &needed))
        return false;
    return ::GetModuleBaseNameW(process, module, name, kProcessNameChars) != 0;
}

bool ReadNameFromImagePath(HANDLE process, wchar_t* name) {
    const QueryFullProcessImageNameFn query = QueryImageNameFunction();
    if (!query)
        return false;
    wchar_t path[1024];
    DWORD size = ARRAYSIZE(path);
    if (!query(process, 0, path, &size))
        return false;
    path[ARRAYSIZE(path) - 1] = L'\0';
    const wchar_t* base = BaseNameOfPath(path);
    if (!*base)
        return false;
    ::wcsncpy(name, base, kProcessNameChars - 1);
    name[kProcessNameChars - 1] = L'\0';
    return true;
}

} // namespace

bool ProcessNameEquals(const wchar_t* name, const wchar_t* target) {
    for (; *name && *target; ++name, ++target) {
        if (FoldAscii(*name) != FoldAscii(*target))
            return false;
    }
    return *name == *target;
}

const wchar_t* BaseNameOfPath(const wchar_t* path) {
    const wchar_t* base = path;
    for (const wchar_t* p = path; *p; ++p) {
        if (*p == L'\\' || *p == L'/')
            base = p + 1;
    }
    return base;
}

void ReadProcessBaseName(HANDLE process, wchar_t* name) {
    SetUnknown(name);
    if (ReadNameFromFirstModule(process, name))
        return;
    // A failed module read may leave part of a name behind.
    SetUnknown(name);
    if (!ReadNameFromImagePath(process, name))
        SetUnknown(name);
}

bool WalkProcessesWith(const wchar_t* targetName, ProcessVisitFn visit, void* context) {
    DWORD ids[kWalkMaxProcesses];
    DWORD bytes = 0;
    if (!::EnumProcesses(ids, sizeof(ids), &bytes))
        return false;
    const DWORD count = bytes / sizeof(DWORD);
    wchar_t name[kProcessNameChars];
    for (DWORD i = 0; i < count; ++i) {
        if (ids[i] == 0)
            continue;
        const UniqueHandle process(::OpenProcess(kReleaseProcessAccess, FALSE, ids[i]));
        if (!process)
            continue;
        if (targetName) {
            ReadProcessBaseName(process.Get(), name);
            if (!ProcessNameEquals(name, targetName))
                continue;
        }
        if (!visit(context, process.Get()))
            break;
    }
    return true;
}
