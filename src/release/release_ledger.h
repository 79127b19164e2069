// The release ledger: for each recent release, what caused it and, for every target process
// it trimmed, the working set and page-fault count the system reported just before and just
// after the trim and once more about a minute later (or at the process's next trim, when
// that comes sooner). Tarnwell's own self-trims are not entered.
//
// The program publishes the ledger read-only to other programs in the named file mapping of
// wire/orva_wire.h (kLedgerMappingName, layout ReleaseLedger). Memory is bounded whatever
// the run length: the mapping (sizeof(wire::ReleaseLedger), 69,840 bytes), the follow-ups
// awaited (kLedgerPendingFollowUps, each with one process handle kept open) and, per
// release under way, one draft on its thread's stack (about 4.5 KB).
#pragma once
#include "release/process_walk.h"
#include "wire/orva_wire.h"
#include <windows.h>
#include <cstdint>
#include <optional>
#include <string>

// Posted to the main window when a release was entered or a follow-up became due. It
// carries nothing: any program may send it, so the main thread only looks at the ledger.
constexpr UINT WM_ORVA_LEDGER = WM_APP + 1003;
// The main window's timer for the follow-up readings: outside the recovery slots (501-512)
// that companions know, and armed only while a follow-up is awaited.
constexpr UINT_PTR kLedgerFollowUpTimerId = 600;
// Follow-ups awaited at once; a process trimmed beyond that gets none (kNotFollowed).
constexpr size_t kLedgerPendingFollowUps = 64;

// Names the cause of the releases this thread runs while the scope lives. What they trim
// is entered as one release when the scope ends (nothing when they trimmed nothing). Scopes
// nest: an inner one is a release of its own, as when a timer fires while a failure box of
// an outer release waits for the user.
class ReleaseCauseScope {
public:
    explicit ReleaseCauseScope(wire::LedgerCause cause, uint32_t number = 0,
                               const wchar_t* detail = nullptr) noexcept;
    ~ReleaseCauseScope();
    ReleaseCauseScope(const ReleaseCauseScope&) = delete;
    ReleaseCauseScope& operator=(const ReleaseCauseScope&) = delete;

    // The innermost scope of the calling thread, or null.
    [[nodiscard]] static ReleaseCauseScope* Current() noexcept;

private:
    friend class LedgerTrim;
    ReleaseCauseScope* const m_outer;
    wire::LedgerRelease m_draft;
    // Per recorded process: a handle kept for its follow-up, and when it was trimmed.
    HANDLE m_kept[wire::kLedgerProcessesPerRelease];
    DWORD m_trimTick[wire::kLedgerProcessesPerRelease];
};

// What each release operation opens: it joins the caller's scope, or makes a release of
// cause "other" when the caller named none.
class JoinedReleaseScope {
public:
    JoinedReleaseScope() noexcept {
        if (!ReleaseCauseScope::Current())
            m_own.emplace(wire::kCauseOther);
    }

private:
    std::optional<ReleaseCauseScope> m_own;
};

// One trim of a target process as the ledger sees it: constructed just before the trim
// (reads the process), finished just after it (reads it again). Processes beyond
// kLedgerProcessesPerRelease are only counted. Outside any scope it does nothing.
class LedgerTrim {
public:
    explicit LedgerTrim(const VisitedProcess& process) noexcept;
    void Finish(bool trimmed) noexcept;
    LedgerTrim(const LedgerTrim&) = delete;
    LedgerTrim& operator=(const LedgerTrim&) = delete;

private:
    ReleaseCauseScope* const m_scope;
    const VisitedProcess m_process;
    int m_index = -1; // in the draft, or -1 when not recorded
};

// Publishes the ledger in the named mapping, from the program's start on, so that
// companions find it (empty) before the first release. Main thread, once. Until then (and in
// programs that never call it: tests, benchmarks) the ledger is private to the process.
void PublishReleaseLedger();

// Main thread, on WM_ORVA_LEDGER and on the follow-up timer: takes the follow-up readings
// that are due at nowTick (GetTickCount), then arms the timer for the next one, or kills it
// when none is awaited. window null: readings only (tests).
void TakeDueLedgerFollowUps(HWND window, DWORD nowTick);

// A consistent copy of the whole ledger.
void CopyReleaseLedger(wire::ReleaseLedger& copy);
// The latest release, when there has been one.
bool LatestLedgerRelease(wire::LedgerRelease& release);

// The tray tip for a release at local time hour:minute, at most 127 characters:
// "Tarnwell: 14:02 tab switch, firefox.exe ×6, 812 MB → 143 MB".
std::wstring FormatLedgerTip(const wire::LedgerRelease& release, int hour, int minute);
// The tip for the latest release (in local time), or empty before the first.
std::wstring LatestReleaseTip();
// The same without the program's name, for a window that is Tarnwell's own:
// "14:02 tab switch, firefox.exe ×6, 812 MB → 143 MB".
std::wstring LatestReleaseText();
// The cause as the ledger's readers show it ("tab switch", "15 s after start").
std::wstring LedgerCauseText(const wire::LedgerRelease& release);
