// Smart mode as a release operation meets it: what it reads once per operation (the memory
// pressure, which it also notes in the ledger, and the foreground window's owner), and for
// each process it visits the decision of release/trim_policy.h with what the ledger records
// of it. With smart mode off every process is trimmed, exactly as without it.
#pragma once
#include "release/process_walk.h"
#include "release/release_ledger.h"
#include "release/trim_policy.h"
#include <windows.h>

class SmartRelease {
public:
    // Reads smart mode's settings; when it is on, the pressure and the foreground.
    SmartRelease();
    SmartRelease(const SmartRelease&) = delete;
    SmartRelease& operator=(const SmartRelease&) = delete;

    [[nodiscard]] bool On() const noexcept { return m_on; }
    // Whether the operation may trim anything: smart mode off, or memory short.
    [[nodiscard]] bool MayTrim() const noexcept { return !m_on || m_pressure.Present(); }
    // A window of Firefox is in the foreground: the user is working in it.
    [[nodiscard]] bool FirefoxInForeground() const noexcept { return m_firefoxInForeground; }

    enum class Visit {
        Trim,
        Skip,   // entered in the ledger as left alone, with verdict's reason
        Repeat, // this release has decided it already: neither trimmed nor entered again
    };
    // What to do with the visited process of target (a firefox.exe met by the global pass is
    // Firefox). verdict receives what the ledger records of it, trimmed or skipped.
    [[nodiscard]] Visit Decide(const VisitedProcess& process, TrimTarget target,
                               LedgerVerdict& verdict) const;

private:
    bool m_on = false;
    MemoryPressure m_pressure;
    DWORD m_foregroundProcess = 0;
    bool m_firefoxInForeground = false;
};

// The target a process of the global pass is decided as: Firefox's processes keep Firefox's
// rules whichever release meets them.
[[nodiscard]] TrimTarget GlobalPassTarget(const VisitedProcess& process) noexcept;
