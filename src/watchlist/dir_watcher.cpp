#include "watchlist/dir_watcher.h"
#include "app/orva_dlg.h"
#include "framework/handle.h"
#include "release/release_ops.h"
#include "schedule/monitoring.h"
#include "settings/settings_store.h"
#include "ui/tray_icon.h"
#include "watchlist/watch_list_dlg.h"
#include <shlobj.h>
#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

namespace {

constexpr DWORD kNotifyFilter = 0x17F; // every FILE_NOTIFY_CHANGE_* but _STREAM_*
constexpr int kTrayTargetSongbird = 1, kTrayTargetTweetDeck = 2, kTrayTargetiTunes = 3;

// FILE_NOTIFY_INFORMATION: three 32-bit fields, then the name (not terminated).
constexpr size_t kRecordNameOffset = 12;
constexpr size_t kRecordNameLengthOffset = 8;

class CriticalSectionLock {
public:
    explicit CriticalSectionLock(CRITICAL_SECTION& section) noexcept : m_section(section) {
        ::EnterCriticalSection(&m_section);
    }
    ~CriticalSectionLock() { ::LeaveCriticalSection(&m_section); }
    CriticalSectionLock(const CriticalSectionLock&) = delete;
    CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

private:
    CRITICAL_SECTION& m_section;
};

UniqueHandle OpenDriveRoot(const std::wstring& root) {
    return UniqueHandle(::CreateFileW(root.c_str(), FILE_LIST_DIRECTORY,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr));
}

bool IsWatchListOpen() {
    // The main thread sets and clears the pointer; here it is only a hint whether the line
    // is worth queuing, and the main thread tests it again before it touches the list.
    return __atomic_load_n(&g_pWatchListDlg, __ATOMIC_RELAXED) != nullptr;
}

// The list lives on the main thread and is created and destroyed there: the entry goes
// there through the queue, never straight to the list object from this thread.
void ListEntry(const std::wstring& entry) {
    if (!IsWatchListOpen() || !g_pMainDlg)
        return;
    QueueWatchEntry(entry);
}

// The queue and whether a wake-up for it is on its way; both under the lock.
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
        const WatchEntryRules rules = ClassifyWatchEntry(
            entry, g_bFirefoxEnabled, g_bSongbirdEnabled, g_bTweetDeckEnabled, g_biTunesEnabled);
        if (rules.releaseFirefox) {
            ListEntry(entry);
            ReleaseFirefoxMemoryOnFileChange();
            ReleasePluginContainerMemory();
        }
        if (g_pTrayIcon.load())
            RunTrayTargetRelease(rules.trayTarget);
        std::memset(buffer, 0, kWatchBufferBytes);
    }
    ListEntry(entry);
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

void QueueWatchEntry(std::wstring entry) {
    bool wake;
    {
        WatchQueueLock lock;
        g_watchQueue.Push(std::move(entry));
        wake = !std::exchange(g_bWakePending, true);
    }
    // One wake-up drains every line queued before it is handled.
    if (!wake)
        return;
    const COrvaDlg* main = g_pMainDlg;
    if (main && main->m_hWnd && ::PostMessageW(main->m_hWnd, WM_ORVA_WATCH_ENTRY, 0, 0))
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
