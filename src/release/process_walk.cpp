#include "release/process_walk.h"
#include "framework/handle.h"
#include "release/system_calls.h"
#include <psapi.h>
#include <cwchar>
#include <vector>

namespace {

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
    const auto query = g_releaseApi.QueryFullProcessImageNameW;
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

bool ListInto(DWORD* ids, DWORD capacity, DWORD& count) {
    DWORD bytes = 0;
    if (!g_releaseApi.EnumProcesses(ids, capacity * sizeof(DWORD), &bytes))
        return false;
    count = bytes / sizeof(DWORD);
    return true;
}

// The ids of all running processes, in `first` while they fit (no allocation on an
// ordinary desktop), else in `more`. The system answers with as many ids as the buffer
// holds, so a full buffer may have left some out: grow it until the answer is shorter.
const DWORD* ListProcessIds(DWORD (&first)[kWalkFirstProcessIds], std::vector<DWORD>& more,
                            DWORD& count) {
    if (!ListInto(first, kWalkFirstProcessIds, count))
        return nullptr;
    if (count < kWalkFirstProcessIds)
        return first;
    for (size_t capacity = 2 * kWalkFirstProcessIds; capacity <= kWalkMostProcessIds;
         capacity *= 2) {
        more.resize(capacity);
        if (!ListInto(more.data(), static_cast<DWORD>(capacity), count))
            return nullptr;
        if (count < capacity)
            return more.data();
    }
    // More than any system runs: take what the largest list held.
    return more.data();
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

namespace {

HANDLE Open(DWORD access, DWORD id) {
    return g_releaseApi.OpenProcess(access, FALSE, id);
}

bool HasImageNameQuery() {
    return g_releaseApi.QueryFullProcessImageNameW != nullptr;
}

// Opens and names one process: whether it matched, and the handle to visit it with (null
// when it does not open with the visit rights), closed with the object.
class ProcessVisit {
public:
    ProcessVisit(DWORD id, const wchar_t* targetName, const WalkRights& rights, wchar_t* name)
        : m_id(id) {
        name[0] = L'\0';
        if (!targetName)
            OpenEvery(rights);
        else if (HasImageNameQuery())
            OpenNamed(targetName, rights, name);
        else
            OpenNamedAsBefore(targetName, name);
    }
    [[nodiscard]] bool Matched() const { return m_matched; }
    [[nodiscard]] HANDLE Handle() const { return m_visited.Get(); }

private:
    void OpenEvery(const WalkRights& rights) {
        const DWORD access = rights.visitAccess ? rights.visitAccess
                             : HasImageNameQuery() ? kNameQueryAccess
                                                   : kReleaseProcessAccess;
        m_visited.Reset(Open(access, m_id));
        m_matched = static_cast<bool>(m_visited);
    }
    void OpenNamed(const wchar_t* targetName, const WalkRights& rights, wchar_t* name) {
        UniqueHandle naming(Open(kNameQueryAccess, m_id));
        if (!naming)
            return;
        QueryProcessBaseName(naming.Get(), name);
        if (!ProcessNameEquals(name, targetName))
            return;
        m_matched = true;
        // Opened while the naming handle still holds the process, so that its id cannot
        // have passed to another one meanwhile.
        m_visited.Reset(rights.visitAccess ? Open(rights.visitAccess, m_id) : naming.Detach());
    }
    // All rights: whatever the visitor needs is among them.
    void OpenNamedAsBefore(const wchar_t* targetName, wchar_t* name) {
        m_visited.Reset(Open(kReleaseProcessAccess, m_id));
        if (!m_visited)
            return;
        ReadProcessBaseName(m_visited.Get(), name);
        m_matched = ProcessNameEquals(name, targetName);
    }

    const DWORD m_id;
    bool m_matched = false;
    UniqueHandle m_visited;
};

} // namespace

void QueryProcessBaseName(HANDLE process, wchar_t* name) {
    SetUnknown(name);
    if (!ReadNameFromImagePath(process, name))
        SetUnknown(name);
}

bool WalkProcessesWith(const wchar_t* targetName, ProcessVisitFn visit, void* context,
                       const WalkRights& rights) {
    DWORD listed[kWalkFirstProcessIds];
    std::vector<DWORD> more;
    DWORD count = 0;
    const DWORD* ids = ListProcessIds(listed, more, count);
    if (!ids)
        return false;
    wchar_t name[kProcessNameChars];
    for (DWORD i = 0; i < count; ++i) {
        if (ids[i] == 0)
            continue;
        const ProcessVisit process(ids[i], targetName, rights, name);
        if (!process.Matched() || (!process.Handle() && !rights.visitUnopened))
            continue;
        if (!visit(context, VisitedProcess{process.Handle(), ids[i], name}))
            break;
    }
    return true;
}
