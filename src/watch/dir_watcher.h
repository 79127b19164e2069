// Worker 1: watches the system drive for changes, lists them and releases targets.
#pragma once
#include "framework/thread.h"
#include <cstddef>
#include <string>

// Worker 1's procedure: waits until the start delay has passed (its event), then reads the
// drive's changes until it is stopped.
UINT DirWatchThreadProc(CWinThread& thread);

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
