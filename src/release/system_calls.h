// The few system calls whose effect or answer cannot be set up under Wine, routed through
// a table that tests may replace.
#pragma once
#include <windows.h>
#include <psapi.h>

struct ReleaseApi {
    BOOL(WINAPI* EmptyWorkingSet)(HANDLE process);
    // A desktop with more processes than a test machine can start.
    BOOL(WINAPI* EnumProcesses)(DWORD* ids, DWORD bytes, DWORD* bytesReturned);
    // The ledger's readings: under Wine a working set never shrinks when it is emptied,
    // and the page-fault count stays 0.
    BOOL(WINAPI* GetProcessMemoryInfo)(HANDLE process, PROCESS_MEMORY_COUNTERS* counters,
                                       DWORD bytes);
};
extern ReleaseApi g_releaseApi;
