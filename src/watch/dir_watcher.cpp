#include "watch/dir_watcher.h"
#include "framework/handle.h"
#include "release/release_ledger.h"
#include "release/release_ops.h"
#include "runtime/main_window.h"
#include "runtime/watch_lines.h"
#include "runtime/worker_signals.h"
#include "settings/settings_store.h"
#include <shlobj.h>
#include <algorithm>
#include <cstring>

namespace {

constexpr DWORD kNotifyFilter = 0x17F; // every FILE_NOTIFY_CHANGE_* but _STREAM_*
constexpr int kTrayTargetSongbird = 1, kTrayTargetTweetDeck = 2, kTrayTargetiTunes = 3;

// FILE_NOTIFY_INFORMATION: three 32-bit fields, then the name (not terminated).
constexpr size_t kRecordNameOffset = 12;
constexpr size_t kRecordNameLengthOffset = 8;

// g_csWatch: held while one change is handled. Only this watcher enters it, and a stop waits
// for the watcher to end, so no stopped watcher can hold it.
CriticalSection g_csWatch;

UniqueHandle OpenDriveRoot(const std::wstring& root) {
    return UniqueHandle(::CreateFileW(root.c_str(), FILE_LIST_DIRECTORY,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr));
}

void RunTrayTargetRelease(int target) {
    switch (target) {
    case kTrayTargetSongbird:
        ReleaseSongbirdMemory();
        break;
    case kTrayTargetTweetDeck:
        ReleaseTweetDeckMemory();
        break;
    case kTrayTargetiTunes:
        ReleaseiTunesMemory();
        break;
    default:
        break;
    }
}

void HandleWatchEntry(const std::wstring& entry, BYTE* buffer) {
    {
        CriticalSectionLock lock(g_csWatch);
        const ReleaseCauseScope cause(wire::kCauseFileChange, 0, entry.c_str());
        const Settings settings = CurrentSettings();
        const WatchEntryRules rules =
            ClassifyWatchEntry(entry, settings.firefoxEnabled, settings.songbirdEnabled,
                               settings.tweetDeckEnabled, settings.iTunesEnabled);
        if (rules.releaseFirefox) {
            HandOverWatchLine(entry);
            ReleaseFirefoxMemoryOnFileChange();
            ReleasePluginContainerMemory();
        }
        if (TrayIconShown())
            RunTrayTargetRelease(rules.trayTarget);
        std::memset(buffer, 0, kWatchBufferBytes);
    }
    HandOverWatchLine(entry);
}

// One batch of changes into buffer. Overlapped, so that a stop ends the wait at once; the
// read is cancelled and finished before the buffer may go away. False when asked to stop.
bool ReadChanges(const CWinThread& thread, HANDLE directory, HANDLE readDone, BYTE* buffer,
                 DWORD& bytes) {
    bytes = 0;
    OVERLAPPED overlapped{};
    overlapped.hEvent = readDone;
    ::ResetEvent(readDone);
    if (!::ReadDirectoryChangesW(directory, buffer, kWatchBufferBytes, TRUE, kNotifyFilter,
                                 nullptr, &overlapped, nullptr))
        return !thread.StopRequested(); // a failed read is an empty batch
    const HANDLE waits[2] = {readDone, thread.StopEvent()};
    if (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
        ::CancelIo(directory);
        ::GetOverlappedResult(directory, &overlapped, &bytes, TRUE);
        return false;
    }
    if (!::GetOverlappedResult(directory, &overlapped, &bytes, FALSE))
        bytes = 0;
    return true;
}

// Parked until the start delay has passed (SignalWorkerEvents) or monitoring stops. True
// when woken with a directory to read.
bool WaitUntilWoken(const CWinThread& thread, bool haveDirectory) {
    const HANDLE wake = g_EventSignal_DirWatch ? g_EventSignal_DirWatch->Handle() : nullptr;
    while (g_bDirWatchRun) {
        const DWORD result = thread.WaitFor(wake);
        if (result == WAIT_OBJECT_0 + 1)
            return false;
        if (result != WAIT_OBJECT_0)
            continue;
        g_EventSignal_DirWatch->ResetEvent();
        // Without a directory there is nothing to read: back to waiting.
        if (haveDirectory)
            return true;
    }
    return false;
}

} // namespace

std::wstring FormWatchEntry(const std::wstring& root, const void* buffer, size_t bytes) {
    std::wstring entry = root.substr(0, kMaxWatchEntryChars);
    if (!buffer || bytes < kRecordNameOffset)
        return entry;
    const auto* record = static_cast<const unsigned char*>(buffer);
    uint32_t nameBytes = 0;
    std::memcpy(&nameBytes, record + kRecordNameLengthOffset, sizeof nameBytes);
    size_t nameChars = std::min<size_t>(nameBytes, bytes - kRecordNameOffset) / sizeof(wchar_t);
    nameChars = std::min(nameChars, kMaxWatchEntryChars - entry.size());
    const size_t start = entry.size();
    entry.resize(start + nameChars);
    std::memcpy(&entry[start], record + kRecordNameOffset, nameChars * sizeof(wchar_t));
    return entry;
}

WatchEntryRules ClassifyWatchEntry(const std::wstring& entry, bool firefoxEnabled,
                                   bool songbirdEnabled, bool tweetDeckEnabled,
                                   bool iTunesEnabled) {
    auto holds = [&entry](const wchar_t* pattern) {
        return entry.find(pattern) != std::wstring::npos;
    };
    WatchEntryRules rules{false, 0};
    rules.releaseFirefox = holds(L"sqlite-journal") || (firefoxEnabled && holds(L"Cache"));
    if (songbirdEnabled && holds(L"Songbird"))
        rules.trayTarget = kTrayTargetSongbird;
    else if (tweetDeckEnabled && holds(L"TweetDeck"))
        rules.trayTarget = kTrayTargetTweetDeck;
    else if (iTunesEnabled && holds(L"iTunes"))
        rules.trayTarget = kTrayTargetiTunes;
    return rules;
}

UINT DirWatchThreadProc(CWinThread& thread) {
    wchar_t systemDirectory[MAX_PATH];
    if (::GetSystemDirectoryW(systemDirectory, MAX_PATH) == 0)
        return 0;
    const std::wstring root{systemDirectory[0], L':', L'\\'};

    wchar_t appData[MAX_PATH];
    UniqueHandle directory;
    if (SUCCEEDED(::SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_DEFAULT,
                                     appData))) {
        directory = OpenDriveRoot(root);
        if (!directory)
            return 0;
    }
    if (!WaitUntilWoken(thread, directory.IsValid()))
        return 0;

    UniqueHandle readDone(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!readDone)
        return 0;
    alignas(DWORD) BYTE buffer[kWatchBufferBytes] = {};
    for (;;) {
        DWORD bytes = 0;
        if (!ReadChanges(thread, directory.Get(), readDone.Get(), buffer, bytes))
            return 0;
        HandleWatchEntry(FormWatchEntry(root, buffer, bytes), buffer);
        // Bounds the rate of batches; the stop does not wait for it.
        if (::WaitForSingleObject(thread.StopEvent(), 10) == WAIT_OBJECT_0)
            return 0;
        // Reopened for every batch: what changed in between is not reported (sampling).
        directory.Reset();
        directory = OpenDriveRoot(root);
        if (!directory)
            return 0;
    }
}
