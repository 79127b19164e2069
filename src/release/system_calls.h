// The few system calls whose effect or answer cannot be set up under Wine, routed through
// a table that tests may replace.
#pragma once
#include <windows.h>

struct ReleaseApi {
    BOOL(WINAPI* EmptyWorkingSet)(HANDLE process);
    // A desktop with more processes than a test machine can start.
    BOOL(WINAPI* EnumProcesses)(DWORD* ids, DWORD bytes, DWORD* bytesReturned);
};
extern ReleaseApi g_releaseApi;
