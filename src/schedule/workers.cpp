#include "schedule/monitoring.h"

// Not built yet: the worker loops come with the scheduler.
UINT PeriodicThreadProc(CWinThread&) { return 0; }
UINT FourQuatersThreadProc(CWinThread&) { return 0; }
UINT StartDelayThreadProc(CWinThread&) { return 0; }
UINT TabWaitThreadProc(CWinThread&) { return 0; }
UINT ExitWatchThreadProc(CWinThread&) { return 0; }
