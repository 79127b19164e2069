// The objects that the executable builds at start-up, built here for in-process tests.
// Tests get no instance guard: they are not the program.
#include "app/orva_app.h"
#include "schedule/monitoring.h"

UINT g_uSingleInstanceMsg = ::RegisterWindowMessageW(kSingleInstanceMessageName);
COrvaApp theApp;
UINT UWM_ORVA_MSG = ::RegisterWindowMessageW(kOrvaMessageName);
UINT UWM_ORVA_EXIT = ::RegisterWindowMessageW(kOrvaExitMessageName);
CWnd* g_pDesktopWnd = new CWnd(::GetDesktopWindow());
static const bool g_bWorkerEventsCreated = (CreateWorkerEvents(), true);
