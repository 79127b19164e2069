// The few system calls whose effect or answer cannot be set up under Wine, routed through
// a table that tests may replace.
#pragma once
#include "release/pause_facts.h"
#include <windows.h>
#include <psapi.h>
#include <cstdint>
#include <string>
#include <vector>

// A session id that was not listed: the process is not told apart by its session.
constexpr DWORD kUnlistedSession = 0xFFFFFFFF;

// One running process as the system lists it: its id, its executable's base name, the
// session it runs in and when it was created (0 when not listed).
struct ListedProcess {
    DWORD id;
    std::wstring name;
    DWORD sessionId = kUnlistedSession;
    uint64_t creationTime = 0; // 100 ns since 1601, UTC
};

struct ReleaseApi {
    BOOL(WINAPI* EmptyWorkingSet)(HANDLE process);
    // Every running process, in the order the system lists them; false when the list cannot
    // be read. A desktop with more processes than a test machine can start.
    bool (*ListProcesses)(std::vector<ListedProcess>& processes);
    // Processes that refuse one right and grant another, and more of them than a test can
    // start.
    HANDLE(WINAPI* OpenProcess)(DWORD access, BOOL inherit, DWORD id);
    // Null where the system lacks it (before Vista).
    BOOL(WINAPI* QueryFullProcessImageNameW)(HANDLE process, DWORD flags, LPWSTR path,
                                             PDWORD size);
    // The ledger's readings: under Wine a working set never shrinks when it is emptied,
    // and the page-fault count stays 0.
    BOOL(WINAPI* GetProcessMemoryInfo)(HANDLE process, PROCESS_MEMORY_COUNTERS* counters,
                                       DWORD bytes);
    // What smart mode reads of a target's processes (release/process_facts.h): a test cannot
    // give the processes it starts every command line, priority class and start time it
    // needs, nor hand the foreground to their windows at will.
    // The command line the process was started with (ReadProcessCommandLine); false when it
    // cannot be read.
    bool (*ReadCommandLine)(HANDLE process, DWORD id, std::wstring& commandLine);
    DWORD(WINAPI* GetPriorityClass)(HANDLE process);
    BOOL(WINAPI* GetProcessTimes)(HANDLE process, FILETIME* creation, FILETIME* exit,
                                  FILETIME* kernel, FILETIME* user);
    // The id of the process whose window is in the foreground; 0 when none is.
    DWORD (*ForegroundProcessId)();
    // The foreground window as the full-screen pause reads it, and its process's id (0 when
    // no window is in front): a test cannot make a program's window full screen in front.
    void (*ReadForegroundWindow)(ForegroundWindowFacts& facts, DWORD& processId);
    // Under Wine the memory load is the Linux machine's, and a test cannot make it high.
    BOOL(WINAPI* GlobalMemoryStatusEx)(MEMORYSTATUSEX* status);
    // The clock of the ledger's follow-ups and of smart mode's back-off and recent trims (its
    // low 32 bits are GetTickCount): a test cannot wait the minutes they measure.
    ULONGLONG(WINAPI* GetTickCount64)();
    // SetProcessInformation, looked up: Windows 7 lacks it, Wine has it but refuses the
    // memory priority (ERROR_INVALID_FUNCTION), and only Windows 8 and later set one; null
    // where missing. A test cannot see a memory priority change on any of them.
    BOOL(WINAPI* SetProcessInformation)(HANDLE process, ULONG infoClass, void* information,
                                        DWORD bytes);
};
extern ReleaseApi g_releaseApi;

// A function looked up rather than linked, so that the program still starts on systems (and
// under Wine) that lack it; null then. The module must already be loaded.
template <class Fn> Fn LookUp(const wchar_t* module, const char* name) {
    const HMODULE loaded = ::GetModuleHandleW(module);
    return loaded ? reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(loaded, name)))
                  : nullptr;
}
