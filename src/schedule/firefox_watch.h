// What the exit watcher waits for instead of walking the processes again and again: the
// Firefox processes one walk found, opened for waiting only, and an event that every change
// of run-without-Firefox sets.
#pragma once
#include "framework/handle.h"
#include "framework/thread.h"
#include <vector>

class FirefoxProcesses {
public:
    // One walk: a handle to wait on for each Firefox process that opens for it (SYNCHRONIZE
    // and the limited query right); the ones that do not are only counted. Only the
    // processes a release could trim are found. Forgets what an earlier walk found.
    void Find();
    void Clear();
    // Drops the handles of the processes that have ended; true while a process that was
    // found may still run (one that could not be opened for waiting always may).
    bool AnyLeft();
    // A process to wait on (the first found that still runs, usually the browser itself,
    // whose end its other processes follow), or null when none was opened for waiting.
    [[nodiscard]] HANDLE Waitable() const;
    // Some Firefox process could not be opened for waiting: only a walk tells of its end.
    [[nodiscard]] bool AnyUnwaitable() const { return m_unwaitable > 0; }

private:
    std::vector<UniqueHandle> m_waitable;
    size_t m_unwaitable = 0;
};

// One walk: whether a Firefox process that the exit watcher would wait for runs now.
[[nodiscard]] bool AnyFirefoxToWatch();

// Set at each change of run-without-Firefox (command 11, a load of the settings file, a
// start's load); the exit watcher resets it before it reads the setting.
[[nodiscard]] CEvent& RunWithoutFirefoxChanged();
// Makes the settings store report the changes the workers wait for. Idempotent.
void ObserveWatchedSettings();
