// Worker 1: watches the system drive for changes, lists them and releases targets.
#pragma once
#include <cstddef>
#include <deque>
#include <string>
#include <vector>

// The longest entry text, in characters.
constexpr size_t kMaxWatchEntryChars = 260;
// The notification buffer of one read.
constexpr size_t kWatchBufferBytes = 512;

// The drive root followed by the first record's name, at most kMaxWatchEntryChars
// characters. buffer holds bytes bytes of change records; a record that claims more name
// than the buffer holds is cut at the buffer's end. An empty batch gives the bare root.
std::wstring FormWatchEntry(const std::wstring& root, const void* buffer, size_t bytes);

// What a change entry asks for.
struct WatchEntryRules {
    bool releaseFirefox;    // "sqlite-journal", or "Cache" with Firefox enabled
    int trayTarget;         // 0 none, 1 Songbird, 2 TweetDeck, 3 iTunes (first that applies)
};
WatchEntryRules ClassifyWatchEntry(const std::wstring& entry, bool firefoxEnabled,
                                   bool songbirdEnabled, bool tweetDeckEnabled,
                                   bool iTunesEnabled);

// The watcher's lines on their way to the watch list, which lives on the main thread. The
// watcher only queues a line and wakes the main window with a message that carries nothing
// (any program can send that message, so none of its parameters may be trusted); the main
// thread takes the lines and lists them. Bounded: while the main thread does not drain it
// (held up in a long release pass, or blocked) the oldest lines give way to the newest, as
// the list shows the latest changes.
constexpr size_t kMaxQueuedWatchEntries = 256;

// A FIFO of at most `capacity` lines. Not locked: see QueueWatchEntry.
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

// Any thread: queues the line in the process's queue, under its lock, and wakes the main
// window unless a wake-up is on its way already.
void QueueWatchEntry(std::wstring entry);
// Main thread: the queued lines, oldest first.
std::vector<std::wstring> TakeWatchEntries();
