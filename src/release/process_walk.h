// The walk over the running processes that every release operation makes: one list of the
// processes with their names (one question to the system, however many run, and
// no process opened for it), and the matching ones opened with the rights the visitor needs.
#pragma once
#include <windows.h>
#include <cstdint>
#include <type_traits>

// What a trim needs (EmptyWorkingSet) and what names a process by its image; the global
// pass opens every process with it, the other walks only the processes of their target.
constexpr DWORD kTrimAccess = PROCESS_SET_QUOTA | PROCESS_QUERY_INFORMATION;
// The least right that answers the image-name query.
constexpr DWORD kNameQueryAccess = PROCESS_QUERY_LIMITED_INFORMATION;
constexpr DWORD kProcessNameChars = 260;
constexpr wchar_t kUnknownProcessName[] = L"<unknown>";

// Whole-string comparison with ASCII letters folded; other characters must be equal.
bool ProcessNameEquals(const wchar_t* name, const wchar_t* target);
// The text after the last '\\' or '/' of a full path (the whole text when it has none).
const wchar_t* BaseNameOfPath(const wchar_t* path);

// Writes the base name of the process's executable into name (kProcessNameChars long) with
// one image-name query (a handle with kNameQueryAccess is enough); leaves "<unknown>" when
// the query fails or the system lacks it.
void QueryProcessBaseName(HANDLE process, wchar_t* name);

// One process as the walk visits it. The handle is open for the visit only.
struct VisitedProcess {
    // Opened with the walk's visit rights.
    HANDLE handle;
    DWORD id;
    // Its executable's base name as the system lists it.
    const wchar_t* name;
    // When it was created, as the system lists it (0 when not listed): with the id, what
    // names the process for good.
    uint64_t creationTime = 0;
};

// The handle a visitor gets.
struct WalkRights {
    // Rights it is opened with, for a matching process only; a process that refuses them
    // is not visited.
    DWORD visitAccess = kTrimAccess;
    // False: no process is opened, each listed match is visited with a null handle (a release
    // that a pause holds only counts what it leaves alone).
    bool open = true;
};

struct ListedProcess;
// A process of another session than this program's (another user's, through fast user
// switching or a terminal server); one whose session was not listed is not.
[[nodiscard]] bool IsOfAnotherSession(const ListedProcess& listed);

// Called for each visited process; returns false to end the walk.
using ProcessVisitFn = bool (*)(void* context, const VisitedProcess& process);

// Visits the processes named targetName (every process that opens with the visit rights when
// it is null) in the order the system lists them. The handle is closed after each visit.
// A named target's process of another session (another user's, through fast user switching
// or a terminal server) is never visited: it is not this user's program. Returns false,
// visiting nothing, when the process list cannot be read.
bool WalkProcessesWith(const wchar_t* targetName, ProcessVisitFn visit, void* context,
                       const WalkRights& rights = {});

// The same with any callable taking a const VisitedProcess&: returning bool (false ends the
// walk), or void to visit every match.
template <class Visitor>
bool WalkProcesses(const wchar_t* targetName, Visitor&& visitor, const WalkRights& rights = {}) {
    return WalkProcessesWith(
        targetName,
        [](void* context, const VisitedProcess& process) -> bool {
            auto& visit = *static_cast<std::remove_reference_t<Visitor>*>(context);
            if constexpr (std::is_same_v<decltype(visit(process)), bool>)
                return visit(process);
            else {
                visit(process);
                return true;
            }
        },
        &visitor, rights);
}
