// Worker 1: watches the system drive for changes, lists them and releases targets.
#pragma once
#include <string>

// The drive root followed by the first record's name, at most 260 characters.
std::wstring FormWatchEntry(const std::wstring& root, const void* buffer, size_t bytes);

// What a change entry asks for.
struct WatchEntryRules {
    bool releaseFirefox;    // "sqlite-journal", or "Cache" with Firefox enabled
    int trayTarget;         // 0 none, 1 Songbird, 2 TweetDeck, 3 iTunes (first that applies)
};
WatchEntryRules ClassifyWatchEntry(const std::wstring& entry, bool firefoxEnabled,
                                   bool songbirdEnabled, bool tweetDeckEnabled,
                                   bool iTunesEnabled);
