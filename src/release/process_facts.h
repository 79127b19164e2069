// What smart mode reads before it decides: once per release, the memory pressure and which
// process owns the foreground window; for each process of a target, a Firefox process's role
// (from its command line), its priority class and when it started. Each process with the
// least rights that answer it, and everything through g_releaseApi, so that tests can give
// made-up processes and a made-up machine any of them.
#pragma once
#include "release/process_role.h"
#include "release/process_walk.h"
#include "release/trim_policy.h"
#include <windows.h>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Answers the priority class, the start time and, from Windows 8.1 on, the command line.
constexpr DWORD kFactsQueryAccess = PROCESS_QUERY_LIMITED_INFORMATION;
// Reads the command line from the process's own memory where that query is not to be had
// (older Windows; Wine, which does not implement it).
constexpr DWORD kCommandLineReadAccess = PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ;

struct ProcessFacts {
    ProcessRole role = ProcessRole::None; // None unless read as a Firefox process
    uint32_t priorityClass = 0;           // as GetPriorityClass answers; 0: not read
    uint64_t creationTime = 0;            // 100 ns units since 1601, UTC; 0: not read
};

// `process` is open with at least kFactsQueryAccess and stays open meanwhile (so that `id`
// still names it); `firefox`: read its role too (Unknown when the command line cannot be read).
[[nodiscard]] ProcessFacts ReadProcessFacts(HANDLE process, DWORD id, bool firefox);

// The reading behind g_releaseApi.ReadCommandLine. The command-line query on `process` first;
// where it fails, a handle with kCommandLineReadAccess is opened on `id` and the text is read
// from the process parameters its environment block points to, in the layout of the
// process's own width (a 32-bit program reads a 64-bit process with the 64-bit calls of
// ntdll, looked up at run time). False when nothing works: a 64-bit process read from a
// 32-bit program where those calls are missing (Wine), a process that refuses the rights.
bool ReadProcessCommandLine(HANDLE process, DWORD id, std::wstring& commandLine);

// When the visited process was created: as the walk listed it, else asked of the process (0
// when neither tells). With its id, the one name of the process for the ledger's follow-ups
// and smart mode's back-off alike.
[[nodiscard]] uint64_t ProcessCreationTimeOf(const VisitedProcess& process);

// The process whose window is in the foreground; 0 when none is. Once per release.
[[nodiscard]] DWORD ForegroundProcessId();

// The system's low-memory resource notification, created on first use and kept for the
// process's life (the scheduling thread waits on it in smart mode); null when the system
// refuses it.
[[nodiscard]] HANDLE LowMemoryNotification();
// Once per release: the memory load (0 when it cannot be read) against smart-load, and
// whether the low-memory notification is signalled now.
[[nodiscard]] MemoryPressure ReadMemoryPressure(uint32_t loadThreshold);

// One of smart mode's lists of program names (settings/smart_settings.h), read once per
// release operation and matched against executables' base names without regard to case, as
// Windows compares file names.
class ProgramNames {
public:
    ProgramNames() = default;
    explicit ProgramNames(std::wstring_view listText);
    [[nodiscard]] bool Empty() const noexcept { return m_names.empty(); }
    [[nodiscard]] bool Holds(const wchar_t* name) const;

private:
    std::vector<std::wstring> m_names;
};

// The program a pause rule found: its process id and executable's base name.
struct PauseProgram {
    DWORD processId = 0;
    std::wstring name;
};
// pause-while: the first process of this session whose name is on the list, from the
// process list alone (nothing is opened); false when none runs or the list cannot be read.
bool FindRunningProgramOf(const ProgramNames& list, PauseProgram& found);
// pause-fullscreen: the program whose full-screen window is in front (release/pause_facts.h);
// false when none is.
bool FindFullScreenProgram(PauseProgram& found);
