#include "release/process_walk.h"
#include "framework/handle.h"
#include "release/system_calls.h"
#include <algorithm>
#include <cwchar>
#include <vector>

namespace {

wchar_t FoldAscii(wchar_t c) {
    return (c >= L'A' && c <= L'Z') ? wchar_t(c - L'A' + L'a') : c;
}

void SetUnknown(wchar_t* name) {
    ::wcscpy(name, kUnknownProcessName);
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

namespace {

HANDLE Open(DWORD access, DWORD id) {
    return g_releaseApi.OpenProcess(access, FALSE, id);
}

// Opens one listed process for its visit: whether it is visited, and the handle to visit
// it with, closed with the object. A process that does not open with the visit rights is
// not visited.
class ProcessVisit {
public:
    ProcessVisit(DWORD id, const wchar_t* name, bool byName, const WalkRights& rights)
        : m_visited(Open(rights.visitAccess, id)) {
        // The id may have gone to another process since the list was taken: where the handle
        // can say so, the name must still be the one listed.
        m_matched = m_visited && (!byName || StillNamed(name));
    }
    [[nodiscard]] bool Matched() const { return m_matched; }
    [[nodiscard]] HANDLE Handle() const { return m_visited.Get(); }

private:
    bool StillNamed(const wchar_t* name) const {
        wchar_t now[kProcessNameChars];
        QueryProcessBaseName(m_visited.Get(), now);
        return ProcessNameEquals(now, kUnknownProcessName) || ProcessNameEquals(now, name);
    }

    bool m_matched = false;
    UniqueHandle m_visited;
};

// The listed name into the walk's buffer, cut to what the buffer holds.
const wchar_t* CopyName(const std::wstring& listed, wchar_t (&name)[kProcessNameChars]) {
    const size_t length = std::min<size_t>(listed.size(), kProcessNameChars - 1);
    std::copy_n(listed.c_str(), length, name);
    name[length] = L'\0';
    return name;
}

// The session this program runs in; kUnlistedSession when it cannot be told.
DWORD OwnSession() {
    static const DWORD session = [] {
        DWORD own = kUnlistedSession;
        return ::ProcessIdToSessionId(::GetCurrentProcessId(), &own) ? own : kUnlistedSession;
    }();
    return session;
}

} // namespace

bool IsOfAnotherSession(const ListedProcess& listed) {
    return listed.sessionId != kUnlistedSession && OwnSession() != kUnlistedSession &&
           listed.sessionId != OwnSession();
}

void QueryProcessBaseName(HANDLE process, wchar_t* name) {
    SetUnknown(name);
    if (!ReadNameFromImagePath(process, name))
        SetUnknown(name);
}

bool WalkProcessesWith(const wchar_t* targetName, ProcessVisitFn visit, void* context,
                       const WalkRights& rights) {
    std::vector<ListedProcess> processes;
    if (!g_releaseApi.ListProcesses(processes))
        return false;
    wchar_t name[kProcessNameChars];
    for (const ListedProcess& listed : processes) {
        if (listed.id == 0)
            continue;
        CopyName(listed.name, name);
        if (targetName && (!ProcessNameEquals(name, targetName) || IsOfAnotherSession(listed)))
            continue;
        if (!rights.open) {
            if (!visit(context, VisitedProcess{nullptr, listed.id, name, listed.creationTime}))
                break;
            continue;
        }
        const ProcessVisit process(listed.id, name, targetName != nullptr, rights);
        if (!process.Matched())
            continue;
        if (!visit(context, VisitedProcess{process.Handle(), listed.id, name, listed.creationTime}))
            break;
    }
    return true;
}
