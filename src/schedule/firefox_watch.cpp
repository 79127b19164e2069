#include "schedule/firefox_watch.h"
#include "schedule/low_memory_watch.h"
#include "release/process_walk.h"
#include "release/release_ops.h"
#include "release/system_calls.h"
#include "runtime/worker_signals.h"
#include "settings/settings_store.h"
#include <algorithm>

namespace {
constexpr wchar_t kFirefoxExe[] = L"firefox.exe";

// What the watcher keeps of a process to wait on it: the least that waits and names it.
constexpr DWORD kWaitAccess = SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION;

// A handle to wait on, opened while the walk's handle (whose name the walk confirmed) keeps
// the id from passing to another process; null when the process refuses it.
HANDLE OpenForWaiting(DWORD processId) {
    return g_releaseApi.OpenProcess(kWaitAccess, FALSE, processId);
}

bool HasEnded(const UniqueHandle& process) {
    return ::WaitForSingleObject(process.Get(), 0) == WAIT_OBJECT_0;
}

void OnWatchedSettingChanged(WatchedSetting changed) {
    switch (changed) {
    case WatchedSetting::RunWithoutFirefox:
        RunWithoutFirefoxChanged().SetEvent();
        break;
    case WatchedSetting::Running:
        // A selection seen while not running waits for running; the tab worker arms it once
        // woken.
        if (CurrentSettings().running && g_bTabSelectedPending)
            WakeWorker(Worker::TabWait);
        break;
    case WatchedSetting::SmartMode:
        // Worker 2 waits on the low-memory notification only while smart mode is on.
        SmartModeChanged().SetEvent();
        if (!CurrentSmartSettings().smart)
            RestoreMemoryPriorities();
        break;
    case WatchedSetting::MemoryPriority:
        // Switched off: what Tarnwell lowered is put back now, not at the next release,
        // which may be long in coming (or never come, without memory pressure or a tab switch).
        if (!CurrentSmartSettings().memoryPriority)
            RestoreMemoryPriorities();
        break;
    }
}
} // namespace

void FirefoxProcesses::Find() {
    Clear();
    // The same Firefox processes a release trims: one that refuses the rights of a trim
    // (elevated, another user's) or runs in another session does not count.
    WalkProcesses(kFirefoxExe, [this](const VisitedProcess& process) {
        if (HANDLE waitable = OpenForWaiting(process.id))
            m_waitable.emplace_back(waitable);
        else
            ++m_unwaitable;
    });
}

bool AnyFirefoxToWatch() {
    FirefoxProcesses firefox;
    firefox.Find();
    return firefox.AnyLeft();
}

void FirefoxProcesses::Clear() {
    m_waitable.clear();
    m_unwaitable = 0;
}

bool FirefoxProcesses::AnyLeft() {
    m_waitable.erase(std::remove_if(m_waitable.begin(), m_waitable.end(), &HasEnded),
                     m_waitable.end());
    return !m_waitable.empty() || m_unwaitable > 0;
}

HANDLE FirefoxProcesses::Waitable() const {
    return m_waitable.empty() ? nullptr : m_waitable.front().Get();
}

CEvent& RunWithoutFirefoxChanged() {
    static CEvent changed;
    return changed;
}

void ObserveWatchedSettings() {
    SetSettingChangeObserver(&OnWatchedSettingChanged);
}
