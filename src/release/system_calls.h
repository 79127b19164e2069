// The few system calls whose effect or answer cannot be set up under Wine, routed through
// a table that tests may replace.
#pragma once
#include <windows.h>

struct ReleaseApi {
    BOOL(WINAPI* EmptyWorkingSet)(HANDLE process);
    // A desktop with more processes than a test machine can start.
    BOOL(WINAPI* EnumProcesses)(DWORD* ids, DWORD bytes, DWORD* bytesReturned);
    // Processes that refuse one right and grant another, and more of them than a test can
    // start.
    HANDLE(WINAPI* OpenProcess)(DWORD access, BOOL inherit, DWORD id);
    // Null where the system lacks it (before Vista).
    BOOL(WINAPI* QueryFullProcessImageNameW)(HANDLE process, DWORD flags, LPWSTR path,
                                             PDWORD size);
};
extern ReleaseApi g_releaseApi;
