// The directory watcher's lines on their way to the watch list, which lives on the main
// thread and is created and destroyed there. The watcher only queues a line and wakes the
// main window with a message that carries nothing (any program can send that message, so
// none of its parameters may be trusted); the main thread takes the lines and lists them.
// Bounded: while the main thread does not drain it (held in a long release pass, or in a
// box) the oldest lines give way to the newest, as the list shows the latest changes.
#pragma once
#include <windows.h>
#include <cstddef>
#include <deque>
#include <string>
#include <vector>

// Posted to the main window when lines are waiting; its parameters are ignored.
constexpr UINT WM_ORVA_WATCH_ENTRY = WM_APP + 1002;
constexpr size_t kMaxQueuedWatchEntries = 256;

// A FIFO of at most `capacity` lines. Not locked: see HandOverWatchLine.
class WatchEntryQueue {
public:
    explicit WatchEntryQueue(size_t capacity = kMaxQueuedWatchEntries) : m_capacity(capacity) {}
    // Appends, dropping the oldest line when full.
    void Push(std::wstring entry);
    // Every line, oldest first; the queue is empty afterwards.
    std::vector<std::wstring> TakeAll();

private:
    size_t m_capacity;
    std::deque<std::wstring> m_entries;
};

// Whether a watch list is open: kept by the watch list window as it registers and
// unregisters. Only a hint for the watcher (no line is queued while it is clear); the main
// thread tests again before it touches the list.
void SetWatchListOpen(bool open) noexcept;
[[nodiscard]] bool WatchListOpen() noexcept;

// Any thread: queues the line (nothing while no list is open) and wakes the main window
// unless a wake-up is on its way already.
void HandOverWatchLine(std::wstring line);
// Main thread: the queued lines, oldest first.
std::vector<std::wstring> TakeWatchEntries();
