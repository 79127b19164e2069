// The walk over the running processes that every release operation makes: list the ids,
// open each process, name it by its executable and hand the matching ones to a visitor.
#pragma once
#include <windows.h>
#include <type_traits>

// All process rights of the pre-Vista definition; the same value on every system.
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

// Writes the base name of the process's executable into name (kProcessNameChars long):
// from its first module, or from its image path when the modules cannot be read (a 32-bit
// caller looking at a 64-bit process). Leaves "<unknown>" when neither works.
void ReadProcessBaseName(HANDLE process, wchar_t* name);

// One process as the walk visits it. The handle is open for the visit only.
struct VisitedProcess {
    HANDLE handle;
    DWORD id;
    // Its executable's base name; only when the walk asked for one (else empty).
    const wchar_t* name;
};

// Called for each visited process; returns false to end the walk.
using ProcessVisitFn = bool (*)(void* context, const VisitedProcess& process);

// Visits the processes named targetName (every process that opens when it is null) in
// the order the system lists them. The handle is closed after each visit. Returns false,
// visiting nothing, when the process list cannot be read.
bool WalkProcessesWith(const wchar_t* targetName, ProcessVisitFn visit, void* context);

// The same with any callable taking a const VisitedProcess&: returning bool (false ends the
// walk), or void to visit every match.
template <class Visitor> bool WalkProcesses(const wchar_t* targetName, Visitor&& visitor) {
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
        &visitor);
}
