// The process-wide objects built before InitInstance, in this order. The program and the
// tests link this same file; only the program guards against a second instance
// (GuardSingleInstance, first thing in wWinMain).
#include "app/orva_app.h"
#include "runtime/worker_signals.h"
#include "wire/orva_wire.h"

UINT g_uSingleInstanceMsg = ::RegisterWindowMessageW(wire::kSingleInstanceMessageName);
COrvaApp theApp;
UINT UWM_ORVA_MSG = ::RegisterWindowMessageW(wire::kCommandMessageName);
UINT UWM_ORVA_EXIT = ::RegisterWindowMessageW(wire::kExitMessageName);
// Lives as long as the process, like every object here.
CWnd* g_pDesktopWnd = new CWnd(::GetDesktopWindow());
static const bool g_bWorkerEventsCreated = (CreateWorkerEvents(), true);
