#include "release/system_calls.h"

ReleaseApi g_releaseApi = {&::EmptyWorkingSet, &::EnumProcesses, &::GetProcessMemoryInfo};
