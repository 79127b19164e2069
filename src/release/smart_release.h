// Smart mode and the lists as a release operation meets them: what it reads once per
// operation (the never-trim list; the pause rules, once per release; the memory pressure,
// which it also notes in the ledger, and the foreground window's owner), and for each process
// it visits the decision of release/trim_policy.h with what the ledger records of it. With
// smart mode off and both lists empty every process is trimmed, exactly as without them.
#pragma once
#include "release/process_facts.h"
#include "release/process_walk.h"
#include "release/release_ledger.h"
#include "release/trim_policy.h"
#include <windows.h>
#include <vector>

class SmartRelease {
public:
    // Reads smart mode's settings and lists, and the pause rules unless the release under way
    // read them already; when smart mode is on and nothing pauses, the pressure and the
    // foreground. It is this thread's release operation (MaySendTo) while it lives.
    SmartRelease();
    ~SmartRelease();
    SmartRelease(const SmartRelease&) = delete;
    SmartRelease& operator=(const SmartRelease&) = delete;

    [[nodiscard]] bool On() const noexcept { return m_on; }
    // A pause rule holds: every process is left alone, and none is opened.
    [[nodiscard]] bool Paused() const noexcept { return m_pause != wire::kPauseNone; }
    // A plan (kCausePlan): what would be trimmed is only entered in the ledger.
    [[nodiscard]] bool Planning() const noexcept { return m_planning; }
    // Whether the operation walks its targets at all: smart mode off, a pause to enter for
    // each process, or memory short.
    [[nodiscard]] bool Walks() const noexcept {
        return !m_on || Paused() || m_pressure.Present();
    }
    // The rights of the operation's walks: none while paused, so that nothing is opened.
    [[nodiscard]] WalkRights Rights() const noexcept {
        WalkRights rights;
        rights.open = !Paused();
        return rights;
    }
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

    // Whether the operation may send to the window: not in a plan or a pause, and never to
    // a window of a program on the never-trim list.
    [[nodiscard]] bool MaySendTo(HWND window) const;
    // Whether the operation may trim Tarnwell itself: not in a plan or a pause, and not while
    // the never-trim list names Tarnwell's own executable.
    [[nodiscard]] bool MayTrimSelf() const noexcept {
        return !m_planning && !Paused() && !m_selfOnNeverTrimList;
    }

private:
    bool m_on = false;
    bool m_planning = false;
    ProgramNames m_neverTrim;
    bool m_selfOnNeverTrimList = false;
    PauseFacts m_pauseFacts;
    wire::LedgerPause m_pause = wire::kPauseNone;
    MemoryPressure m_pressure;
    DWORD m_foregroundProcess = 0;
    bool m_firefoxInForeground = false;
    SmartRelease* const m_outer;
    // Whether the process list names owner as a program of the never-trim list.
    [[nodiscard]] bool OwnerIsOnNeverTrimList(DWORD owner) const;
    [[nodiscard]] bool ReadListedOwners() const;
    // The owners MaySendTo has judged: a nudge sends three messages to one window.
    mutable std::vector<std::pair<DWORD, bool>> m_owners;
    // Every process of the process list by id, with whether the never-trim list names it:
    // read at the first send the operation judges while the list holds a name.
    struct ListedOwner {
        DWORD id;
        bool onNeverTrimList;
    };
    mutable std::vector<ListedOwner> m_listedOwners;
    mutable bool m_ownersRead = false;
};

// The target a process of the global pass is decided as: Firefox's processes keep Firefox's
// rules whichever release meets them.
[[nodiscard]] TrimTarget GlobalPassTarget(const VisitedProcess& process) noexcept;

// Whether the release operation under way on this thread may send to the window
// (SmartRelease::MaySendTo); true outside any.
[[nodiscard]] bool MaySendTo(HWND window);
// Whether the release operation under way on this thread may trim Tarnwell itself
// (SmartRelease::MayTrimSelf); true outside any.
[[nodiscard]] bool MayTrimSelf();
