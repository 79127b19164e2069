#include "schedule/firefox_watch.h"
#include "release/process_walk.h"
#include "runtime/worker_signals.h"
#include "settings/settings_store.h"
#include <algorithm>

namespace {
constexpr wchar_t kFirefoxExe[] = L"firefox.exe";

// The walk closes its handle after the visit; the watcher keeps a copy.
HANDLE KeepCopy(HANDLE process) {
    HANDLE copy = nullptr;
    const HANDLE self = ::GetCurrentProcess();
    return ::DuplicateHandle(self, process, self, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS) ? copy
                                                                                           : nullptr;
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
        // Nothing of the scheduler's waits follows smart mode yet.
        break;
    }
}
} // namespace

void FirefoxProcesses::Find() {
    Clear();
    WalkProcesses(
        kFirefoxExe,
        [this](const VisitedProcess& process) {
            if (HANDLE copy = process.handle ? KeepCopy(process.handle) : nullptr)
                m_waitable.emplace_back(copy);
            else
                ++m_unwaitable;
        },
        WalkRights{SYNCHRONIZE, true});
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
