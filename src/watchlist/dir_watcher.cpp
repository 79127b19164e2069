#include "watchlist/dir_watcher.h"
#include "schedule/monitoring.h"

// Not built yet: the directory watcher comes with activity watching.
std::wstring FormWatchEntry(const std::wstring& root, const void*, size_t) { return root; }
WatchEntryRules ClassifyWatchEntry(const std::wstring&, bool, bool, bool, bool) { return {false, 0}; }
UINT DirWatchThreadProc(CWinThread&) { return 0; }
