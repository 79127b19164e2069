// The decision for each process a release visits: trim it, or skip it and say why. A pure
// function of what the release reads once (the pause rules, memory pressure, the foreground
// window) and of what it reads of each process (its name on the never-trim list, its target,
// role, priority class, back-off); no Windows calls. With smart mode off only the lists
// apply (never-trim, pause-while); with them empty it always trims, the program's behaviour
// without smart mode.
#pragma once
#include "release/process_role.h"
#include "wire/orva_wire.h"
#include <cstdint>

// Priority classes as GetPriorityClass answers them. Firefox's priority manager puts a
// content process that hosts only background tabs in the idle class, one playing media (or
// holding a wake lock) in below normal, the active tab's in normal (above normal for a short
// boost); it leaves the other processes alone.
constexpr uint32_t kIdlePriorityClass = 0x40;
constexpr uint32_t kBelowNormalPriorityClass = 0x4000;
constexpr uint32_t kNormalPriorityClass = 0x20;
constexpr uint32_t kAboveNormalPriorityClass = 0x8000;
constexpr uint32_t kHighPriorityClass = 0x80;
constexpr uint32_t kRealtimePriorityClass = 0x100;

// What the process is. A firefox.exe is Firefox whichever release visits it (the global pass
// too); Global is any other process of the global pass.
enum class TrimTarget : uint8_t {
    Firefox,
    PluginContainer,
    TweetDeck,
    iTunes,
    iTunesHelper,
    Songbird,
    Global,
};

// Why a process was not trimmed: the ledger's reason codes, which are the one list of them
// (wire::LedgerReason, named by wire::LedgerReasonName), so that a decision travels as it is.
using SkipReason = wire::LedgerReason;

// Read once per release.
struct MemoryPressure {
    uint32_t memoryLoad = 0;         // percent in use, as GlobalMemoryStatusEx answers
    uint32_t loadThreshold = 80;     // smart-load
    bool lowMemorySignalled = false; // the system's low-memory resource notification
    // Memory is short: the load has reached the threshold, or the system says so.
    [[nodiscard]] bool Present() const noexcept {
        return memoryLoad >= loadThreshold || lowMemorySignalled;
    }
};

// What the back-off table says of the process now (TrimBackoffTable::StateOf).
struct BackoffState {
    bool active = false;
    uint64_t untilMs = 0;          // in the caller's monotonic milliseconds
    uint32_t takenBackPercent = 0; // what its last follow-up showed
};

// The rules that pause a whole release, as the release finds them once.
struct PauseFacts {
    bool pauseWhileRunning = false; // a program of the pause-while list runs in this session
    bool fullScreenInFront = false; // the foreground window is a full-screen program's
    bool pauseFullscreen = true;    // the pause-fullscreen switch; it acts in smart mode only
};

struct TrimFacts {
    bool smartMode = false;
    bool onNeverTrimList = false; // its executable's name is on the never-trim list
    PauseFacts pause;
    MemoryPressure pressure;
    TrimTarget target = TrimTarget::Firefox;
    ProcessRole role = ProcessRole::Unknown; // read for Firefox only; None counts as Unknown
    uint32_t priorityClass = 0;              // 0: could not be read
    bool ownsForeground = false;             // it owns the foreground window
    bool firefoxInForeground = false;        // a window of any firefox.exe is in the foreground
    BackoffState backoff;
    bool trimmedMomentsAgo = false; // an earlier release trimmed it within the interval
};

struct TrimDecision {
    SkipReason skip = wire::kReasonNone;
    uint32_t memoryLoad = 0;       // NoPressure: the load read
    uint32_t takenBackPercent = 0; // BackingOff: what it took back
    uint64_t backoffUntilMs = 0;   // BackingOff: when it ends
    [[nodiscard]] bool Trims() const noexcept { return skip == wire::kReasonNone; }
};

// When several reasons hold, the one the user learns most from wins: first the user's own
// word on the process (the never-trim list; the release line says when a pause held too),
// then what holds for the whole release (a pause, no pressure), then what the process is
// doing now (it is in front of the user; what Firefox says of it), and last what it did
// before (backing off).
//   its name on the never-trim list (any mode)       NeverTrim
//   a program of pause-while runs (any mode)         PausedWhile
//   smart mode, pause-fullscreen on, a full-screen
//     program in front                               PausedFullscreen
//   smart mode off                                   trim
//   no pressure                                      NoPressure
//   owns the foreground window                       Foreground
//   Firefox gpu, rdd, socket, utility, other         Helper
//   Firefox content, normal class or above           ActiveTab
//   Firefox content, below normal                    Media
//   Firefox main, unknown role, content whose class
//     is unreadable or not one Firefox sets, while a
//     window of Firefox is in the foreground         Foreground
//   backing off                                      BackingOff
//   trimmed moments ago by an earlier release        TrimmedMomentsAgo
//   anything else (an idle-class content process)   trim
// Firefox's other process types (media plug-ins, the fork server, VR, types added later) are
// treated as helpers: each serves a feature in use, and Firefox does not mark their idleness.
[[nodiscard]] TrimDecision DecideTrim(const TrimFacts& facts) noexcept;

// The rows down to no pressure read nothing of the process but its name: true, with the
// decision, when they settle it, so that a release reads no more of a process than it needs.
// DecideTrim gives the same decision then.
[[nodiscard]] bool DecidedWithoutProcessFacts(const TrimFacts& facts,
                                              TrimDecision& decision) noexcept;

// The rule that pauses the whole release, in the table's order; kPauseNone when none does.
[[nodiscard]] wire::LedgerPause DecidePause(bool smartMode, const PauseFacts& pause) noexcept;
