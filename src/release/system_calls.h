// The few system calls whose effect cannot be observed under Wine, routed through a
// table that tests may replace.
#pragma once
#include <windows.h>

struct ReleaseApi {
    BOOL(WINAPI* EmptyWorkingSet)(HANDLE process);
};
extern ReleaseApi g_releaseApi;
