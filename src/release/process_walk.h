// The walk over the running processes that every release operation makes: list the ids,
// open each process for the one question of its image name, and hand the matching ones,
// opened again with the rights the visitor needs, to a visitor.
#pragma once
#include <windows.h>
#include <type_traits>

// What every process is opened with to be named: the least right that answers the image-name
// query, granted by far more processes than any other (and nothing a security product
// frowns on).
constexpr DWORD kNameQueryAccess = PROCESS_QUERY_LIMITED_INFORMATION;
// What a trim needs (EmptyWorkingSet); the global pass opens every process with it.
constexpr DWORD kTrimAccess = PROCESS_SET_QUOTA | PROCESS_QUERY_INFORMATION;
// Systems without the image-name query (before Vista) lack the limited right as well: there
// every process is opened with all rights of the pre-Vista definition and named by its first
// module.
constexpr DWORD kReleaseProcessAccess = 0x1F0FFF;
// The id list of one walk: this many on the stack, and when the system runs more, a list
// that grows to hold them all (up to the second number).
constexpr DWORD kWalkFirstProcessIds = 1024;
constexpr DWORD kWalkMostProcessIds = 1 << 22;
constexpr DWORD kProcessNameChars = 260;
constexpr wchar_t kUnknownProcessName[] = L"<unknown>";

// Whole-string comparison with ASCII letters folded; other characters must be equal.
bool ProcessNameEquals(const wchar_t* name, const wchar_t* target);
// The text after the last '\\' or '/' of a full path (the whole text when it has none).
const wchar_t* BaseNameOfPath(const wchar_t* path);

// Writes the base name of the process's executable into name (kProcessNameChars long), as
// systems without the image-name query name it: from its first module, or from its image
// path when the modules cannot be read (a 32-bit caller looking at a 64-bit process).
// Leaves "<unknown>" when neither works.
void ReadProcessBaseName(HANDLE process, wchar_t* name);
// The same with one image-name query (a handle with kNameQueryAccess is enough); leaves
// "<unknown>" when the query fails or the system lacks it.
void QueryProcessBaseName(HANDLE process, wchar_t* name);

// One process as the walk visits it. The handle is open for the visit only.
struct VisitedProcess {
    // Opened with the walk's visit rights; null only for a walk that visits the processes it
    // could not open so (WalkRights::visitUnopened).
    HANDLE handle;
    DWORD id;
    // Its executable's base name; only when the walk asked for one (else empty).
    const wchar_t* name;
};

// The handle a visitor gets.
struct WalkRights {
    // Rights it is opened with, for a matching process only; 0 hands over the handle that
    // named the process.
    DWORD visitAccess = kTrimAccess;
    // A matching process that does not open with those rights is visited with a null handle
    // (else skipped).
    bool visitUnopened = false;
};

// Called for each visited process; returns false to end the walk.
using ProcessVisitFn = bool (*)(void* context, const VisitedProcess& process);

// Visits the processes named targetName (every process that opens with the visit rights when
// it is null) in the order the system lists them. The handle is closed after each visit.
// Returns false, visiting nothing, when the process list cannot be read.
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
