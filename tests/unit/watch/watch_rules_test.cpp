// The decisions of the watchers, apart from the window and file-system queries.
#include "settings/data_directory.h"
#include "watch/idle_tracker.h"
#include "watch/window_event_watcher.h"
#include "runtime/watch_lines.h"
#include "watch/dir_watcher.h"
#include <gtest/gtest.h>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One FILE_NOTIFY_INFORMATION record as the system lays it out, name not terminated.
std::vector<unsigned char> NotifyRecord(const std::wstring& name, uint32_t claimedBytes) {
    // The buffer is sized from the real name, while FileNameLength can claim any byte count. The
    // header's three 32-bit fields are NextEntryOffset, Action and FileNameLength, in that order.
    // An offset of 0 marks the last record, and Action 1 is FILE_ACTION_ADDED.
    std::vector<unsigned char> buffer(12 + name.size() * sizeof(wchar_t));
    const uint32_t fields[3] = {0, 1, claimedBytes};
    std::memcpy(buffer.data(), fields, sizeof fields);
    std::memcpy(buffer.data() + 12, name.data(), name.size() * sizeof(wchar_t));
    return buffer;
}

std::vector<unsigned char> NotifyRecord(const std::wstring& name) {
    // Claims the true byte length of the name, for example 6 bytes for L"abc".
    return NotifyRecord(name, static_cast<uint32_t>(name.size() * sizeof(wchar_t)));
}

} // namespace

// The frame class counts with any title, and the UI class only with a non-empty one. Class names
// compare exactly, case included.
TEST(TabSwitchWindow, FrameAlwaysCountsTitledUiWindowOnly) {
    EXPECT_TRUE(IsTabSwitchWindow(L"MozillaWindowClass", L""));
    EXPECT_TRUE(IsTabSwitchWindow(L"MozillaWindowClass", L"Page 2"));
    EXPECT_TRUE(IsTabSwitchWindow(L"MozillaUIWindowClass", L"Test Page - Mozilla Firefox"));
    EXPECT_FALSE(IsTabSwitchWindow(L"MozillaUIWindowClass", L""));
    EXPECT_FALSE(IsTabSwitchWindow(L"mozillawindowclass", L"Page"));
    EXPECT_FALSE(IsTabSwitchWindow(L"MozillaContentWindowClass", L"Page"));
}

// The first rule whose class matches decides the result. For the frame class, that rule's release
// is returned ahead of any later rule. A matching rule that is turned off gives None rather than
// letting a later rule decide.
TEST(CaptureEndRules, FirstMatchingClassDecidesEvenWithoutRelease) {
    const CaptureEndGates all{true, true, true, true, true};
    EXPECT_EQ(SelectCaptureEndRelease(L"iTunes", all), CaptureEndRelease::iTunes);
    EXPECT_EQ(SelectCaptureEndRelease(L"ApolloRuntimeContentWindow", all),
              CaptureEndRelease::TweetDeck);
    // Firefox's frame shares the Songbird class.
    EXPECT_EQ(SelectCaptureEndRelease(L"MozillaWindowClass", all), CaptureEndRelease::Songbird);
    // Matching is exact, so a class that only begins with a rule's class, such as the slider
    // class, gives None.
    EXPECT_EQ(SelectCaptureEndRelease(L"MozillaUIWindowClass", all), CaptureEndRelease::None);
    EXPECT_EQ(SelectCaptureEndRelease(L"iTunesSlider", all), CaptureEndRelease::None);

    CaptureEndGates noiTunes = all;
    noiTunes.iTunesEnabled = false;
    EXPECT_EQ(SelectCaptureEndRelease(L"iTunes", noiTunes), CaptureEndRelease::None);
}

// The first gate field is running and the second is watching active. With running off, no rule
// releases.
TEST(CaptureEndRules, GatesPerRule) {
    CaptureEndGates notRunning{false, true, true, true, true};
    EXPECT_EQ(SelectCaptureEndRelease(L"iTunes", notRunning), CaptureEndRelease::None);
    EXPECT_EQ(SelectCaptureEndRelease(L"MozillaWindowClass", notRunning), CaptureEndRelease::None);

    // Watching not yet active: only the iTunes rule ignores it.
    const CaptureEndGates idle{true, false, true, true, true};
    EXPECT_EQ(SelectCaptureEndRelease(L"iTunes", idle), CaptureEndRelease::iTunes);
    EXPECT_EQ(SelectCaptureEndRelease(L"ApolloRuntimeContentWindow", idle), CaptureEndRelease::None);
    EXPECT_EQ(SelectCaptureEndRelease(L"MozillaWindowClass", idle), CaptureEndRelease::None);

    const CaptureEndGates noneEnabled{true, true, false, false, false};
    EXPECT_EQ(SelectCaptureEndRelease(L"ApolloRuntimeContentWindow", noneEnabled),
              CaptureEndRelease::None);
    EXPECT_EQ(SelectCaptureEndRelease(L"MozillaWindowClass", noneEnabled), CaptureEndRelease::None);
}

// Only hit-test value 13 is accepted, and 12 is refused. The third argument must lie from 89 to
// 113 inclusive. The fourth must be below the right edge minus 64: with a right edge of 800, 735
// passes and 736 fails. The class must match exactly, so a trailing blank fails.
TEST(TabStripClick, Boundaries) {
    const wchar_t* ui = L"MozillaUIWindowClass";
    const long right = 800;
    EXPECT_TRUE(IsTabStripClick(ui, 13, 89, 100, right));
    EXPECT_TRUE(IsTabStripClick(ui, 13, 113, 735, right));
    EXPECT_FALSE(IsTabStripClick(ui, 13, 88, 100, right));
    EXPECT_FALSE(IsTabStripClick(ui, 13, 114, 100, right));
    EXPECT_FALSE(IsTabStripClick(ui, 12, 100, 100, right));
    EXPECT_FALSE(IsTabStripClick(ui, 13, 100, 736, right)); // right edge - 64
    EXPECT_FALSE(IsTabStripClick(L"MozillaWindowClass", 13, 100, 100, right));
    EXPECT_FALSE(IsTabStripClick(L"MozillaUIWindowClass ", 13, 100, 100, right));
}

TEST(WatchEntry, RootAndFirstRecordName) {
    const auto record = NotifyRecord(L"places.sqlite-journal");
    EXPECT_EQ(FormWatchEntry(L"C:\\", record.data(), record.size()), L"C:\\places.sqlite-journal");
    // Only the first record counts.
    auto two = record;
    // Points the first record's NextEntryOffset at the appended record, so the batch really holds
    // two records.
    const uint32_t next = static_cast<uint32_t>(record.size());
    std::memcpy(two.data(), &next, sizeof next);
    const auto second = NotifyRecord(L"other");
    two.insert(two.end(), second.begin(), second.end());
    EXPECT_EQ(FormWatchEntry(L"C:\\", two.data(), two.size()), L"C:\\places.sqlite-journal");
}

// A zeroed buffer reads as one record with a zero-length name, which leaves the bare root. A zero
// size or a null buffer gives the root as well.
TEST(WatchEntry, EmptyOrFailedBatchGivesBareRoot) {
    const std::vector<unsigned char> zeroed(kWatchBufferBytes, 0);
    EXPECT_EQ(FormWatchEntry(L"C:\\", zeroed.data(), zeroed.size()), L"C:\\");
    EXPECT_EQ(FormWatchEntry(L"C:\\", zeroed.data(), 0), L"C:\\");
    EXPECT_EQ(FormWatchEntry(L"C:\\", nullptr, 0), L"C:\\");
}

// Names from 0 to 300 characters are tried. The entry is the 3-character root plus the name, cut
// to kMaxWatchEntryChars in all. The cut keeps the name's leading characters, and the streamed
// count names the length that failed.
TEST(WatchEntry, EveryNameLengthFitsAndNeverOverruns) {
    for (size_t chars = 0; chars <= 300; ++chars) {
        std::wstring name;
        for (size_t i = 0; i < chars; ++i)
            name += static_cast<wchar_t>(L'a' + i % 26);
        const auto record = NotifyRecord(name);
        const std::wstring entry = FormWatchEntry(L"C:\\", record.data(), record.size());
        const size_t expected = std::min<size_t>(3 + chars, kMaxWatchEntryChars);
        ASSERT_EQ(entry.size(), expected) << chars;
        EXPECT_EQ(entry.substr(3), name.substr(0, expected - 3));
    }
}

// A record claims 4000 bytes but holds only 12 name bytes, so the name ends at the buffer's end:
// all 24 bytes give "abcdef", while 12 + 4 bytes give two characters, "ab". A claim of 5 bytes
// keeps 2 whole characters.
TEST(WatchEntry, NameLengthBeyondTheBufferIsCutAtItsEnd) {
    // A record claiming more than the batch holds (a 512-byte buffer filled to the end).
    const auto record = NotifyRecord(L"abcdef", 4000);
    EXPECT_EQ(FormWatchEntry(L"C:\\", record.data(), record.size()), L"C:\\abcdef");
    EXPECT_EQ(FormWatchEntry(L"C:\\", record.data(), 12 + 4), L"C:\\ab");
    // An odd byte count drops the half character.
    const auto odd = NotifyRecord(L"abc", 5);
    EXPECT_EQ(FormWatchEntry(L"C:\\", odd.data(), odd.size()), L"C:\\ab");
}

// The name is copied as it stands, not used as a format string, so percent sequences pass through
// unchanged.
TEST(WatchEntry, PercentSignsStayLiteral) {
    const auto record = NotifyRecord(L"100% %s %n %%d.txt");
    EXPECT_EQ(FormWatchEntry(L"C:\\", record.data(), record.size()), L"C:\\100% %s %n %%d.txt");
}

// The journal suffix releases whatever the flags say. The cache folder counts only with the first
// flag set. Both patterns compare case-sensitively.
TEST(WatchEntryRules, FirefoxPatterns) {
    EXPECT_TRUE(ClassifyWatchEntry(L"C:\\x.sqlite-journal", false, false, false, false).releaseFirefox);
    EXPECT_TRUE(ClassifyWatchEntry(L"C:\\Cache\\x", true, false, false, false).releaseFirefox);
    EXPECT_FALSE(ClassifyWatchEntry(L"C:\\Cache\\x", false, false, false, false).releaseFirefox);
    EXPECT_FALSE(ClassifyWatchEntry(L"C:\\cache\\x", true, false, false, false).releaseFirefox);
    EXPECT_FALSE(ClassifyWatchEntry(L"C:\\x.SQLITE-JOURNAL", true, false, false, false).releaseFirefox);
}

// With all three program names in one path, the flags after the first one enable targets 1, 2 and
// 3, and the earliest enabled target wins. A name matches anywhere in the path, as "Songbird2"
// shows, but only in its exact case.
TEST(WatchEntryRules, TrayTargetsInPrecedence) {
    const std::wstring both = L"C:\\Songbird iTunes TweetDeck";
    EXPECT_EQ(ClassifyWatchEntry(both, true, true, true, true).trayTarget, 1);
    EXPECT_EQ(ClassifyWatchEntry(both, true, false, true, true).trayTarget, 2);
    EXPECT_EQ(ClassifyWatchEntry(both, true, false, false, true).trayTarget, 3);
    EXPECT_EQ(ClassifyWatchEntry(both, true, false, false, false).trayTarget, 0);
    EXPECT_EQ(ClassifyWatchEntry(L"C:\\Songbird2\\x", false, true, false, false).trayTarget, 1);
    EXPECT_EQ(ClassifyWatchEntry(L"C:\\itunes", false, false, false, true).trayTarget, 0);
    // Both kinds at once.
    const auto rules = ClassifyWatchEntry(L"C:\\iTunes.sqlite-journal", false, false, false, true);
    EXPECT_TRUE(rules.releaseFirefox);
    EXPECT_EQ(rules.trayTarget, 3);
}

// With a bound of 3, pushing five entries keeps the newest three in order. TakeAll then empties
// the queue.
TEST(WatchEntryQueue, KeepsTheOrderAndDropsTheOldestPastItsBound) {
    WatchEntryQueue queue(3);
    for (const wchar_t* line : {L"C:\\a", L"C:\\b", L"C:\\c", L"C:\\d", L"C:\\e"})
        queue.Push(line);
    EXPECT_EQ(queue.TakeAll(), (std::vector<std::wstring>{L"C:\\c", L"C:\\d", L"C:\\e"}));
    EXPECT_TRUE(queue.TakeAll().empty());
    // A main thread held for long meets no more than the bound.
    WatchEntryQueue process;
    // Ten times the default bound are pushed, and only the newest kMaxQueuedWatchEntries remain,
    // ending with the last one pushed.
    for (size_t i = 0; i < 10 * kMaxQueuedWatchEntries; ++i)
        process.Push(L"C:\\" + std::to_wstring(i));
    const std::vector<std::wstring> taken = process.TakeAll();
    ASSERT_EQ(taken.size(), kMaxQueuedWatchEntries);
    EXPECT_EQ(taken.back(), L"C:\\" + std::to_wstring(10 * kMaxQueuedWatchEntries - 1));
}

// Appends "\ZABRIX" and then "\options.txt" to the base. The report is its fixed prefix followed
// by the marker path.
TEST(ZABRIXPaths, FormedFromTheBase) {
    ZABRIXPaths paths;
    ASSERT_TRUE(FormZABRIXPaths(L"C:\\users\\Public\\Documents", paths));
    EXPECT_STREQ(paths.directory, L"C:\\users\\Public\\Documents\\ZABRIX");
    EXPECT_STREQ(paths.marker, L"C:\\users\\Public\\Documents\\ZABRIX\\options.txt");
    EXPECT_STREQ(paths.report,
                 L"Method: [CreateZABRIXDirectory] == C:\\users\\Public\\Documents\\ZABRIX\\options.txt");
}

// The prefix is 35 characters and the tail is 19, so the longest base is kZABRIXPathChars − 55. At
// exactly that length the report fills every character but the terminator, while one character
// more, or a 259-character base, makes FormZABRIXPaths fail instead of cutting a path short.
TEST(ZABRIXPaths, LongBaseEndsWithoutAPathRatherThanACutOne) {
    const std::wstring prefix = L"Method: [CreateZABRIXDirectory] == ";
    const std::wstring tail = L"\\ZABRIX\\options.txt";
    // The report is the longest text; it must leave room for the terminator.
    const size_t longestBase = kZABRIXPathChars - 1 - prefix.size() - tail.size();
    ZABRIXPaths paths;
    const std::wstring fits = L"C:\\" + std::wstring(longestBase - 3, L'd');
    ASSERT_TRUE(FormZABRIXPaths(fits.c_str(), paths));
    EXPECT_EQ(std::wstring(paths.report).size(), kZABRIXPathChars - 1);
    const std::wstring tooLong = fits + L"d";
    EXPECT_FALSE(FormZABRIXPaths(tooLong.c_str(), paths));
    EXPECT_FALSE(FormZABRIXPaths(std::wstring(259, L'x').c_str(), paths));
}
