#include "runtime/watch_lines.h"
#include "runtime/main_window.h"
#include <atomic>
#include <iterator>
#include <utility>

namespace {
std::atomic<bool> g_bWatchListOpen{false};

// The process's queue and whether a wake-up for it is on its way; both under the lock.
SRWLOCK g_watchQueueLock = SRWLOCK_INIT;
WatchEntryQueue g_watchQueue;
bool g_bWakePending = false;

class WatchQueueLock {
public:
    WatchQueueLock() noexcept { ::AcquireSRWLockExclusive(&g_watchQueueLock); }
    ~WatchQueueLock() { ::ReleaseSRWLockExclusive(&g_watchQueueLock); }
    WatchQueueLock(const WatchQueueLock&) = delete;
    WatchQueueLock& operator=(const WatchQueueLock&) = delete;
};
} // namespace

void WatchEntryQueue::Push(std::wstring entry) {
    if (m_capacity == 0)
        return;
    if (m_entries.size() >= m_capacity)
        m_entries.pop_front();
    m_entries.push_back(std::move(entry));
}

std::vector<std::wstring> WatchEntryQueue::TakeAll() {
    std::vector<std::wstring> taken(std::make_move_iterator(m_entries.begin()),
                                    std::make_move_iterator(m_entries.end()));
    m_entries.clear();
    return taken;
}

void SetWatchListOpen(bool open) noexcept { g_bWatchListOpen = open; }
bool WatchListOpen() noexcept { return g_bWatchListOpen; }

void HandOverWatchLine(std::wstring line) {
    const HWND mainWindow = MainWindowHandle();
    if (!WatchListOpen() || !mainWindow)
        return;
    bool wake;
    {
        WatchQueueLock lock;
        g_watchQueue.Push(std::move(line));
        wake = !std::exchange(g_bWakePending, true);
    }
    // One wake-up drains every line queued before it is handled.
    if (!wake || ::PostMessageW(mainWindow, WM_ORVA_WATCH_ENTRY, 0, 0))
        return;
    // Not posted (a full message queue): the next line tries again.
    WatchQueueLock lock;
    g_bWakePending = false;
}

std::vector<std::wstring> TakeWatchEntries() {
    WatchQueueLock lock;
    g_bWakePending = false;
    return g_watchQueue.TakeAll();
}
