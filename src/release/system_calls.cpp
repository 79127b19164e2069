#include "release/system_calls.h"
#include <psapi.h>

ReleaseApi g_releaseApi = {&::EmptyWorkingSet, &::EnumProcesses};
