// What Tarnwell and the programs that drive it agree on: the names by which they find each
// other, the command codes of the command message, the layout of the settings record, the
// smart settings file's keys and ranges, and the layout of the release ledger it publishes.
// tarnwell.exe and tarnwellctl both include this header; nothing here may change without
// breaking a companion in the field. No Windows types, so it also builds natively.
//
// The test harness and the fuzz oracle keep their own copies of these facts on purpose:
// they are the check that this header still says what companions expect.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace wire {

// ---- finding the running instance
constexpr wchar_t kInstanceClass[] = L"orva"; // class of the hidden main window
constexpr wchar_t kSingleInstanceMutexName[] = L"orva-SingleInstance";
constexpr wchar_t kSingleInstanceMessageName[] = L"orva-SingleInstance-UWM_ORVA01";

// ---- the two registered messages
// Command message: code in wParam, argument in lParam; answered with 1.
constexpr wchar_t kCommandMessageName[] = L"UWM_ORVA_MSG-6FDBF489-1D15-4b5f-A649-CE4A18E8DD43";
// Orderly exit: no parameters, no answer (the process ends about a second later).
constexpr wchar_t kExitMessageName[] = L"UWM_ORVA_EXIT-AD2CF92B-A2F6-4828-B520-8ADDBCF85C1E";

// Codes of the command message. Every code not listed is answered and changes nothing.
enum Code : uint32_t {
    kCodeStart = 1,              // with kStartArgument only
    kCodeQuit = 2,               // ends at once; never answers
    kCodeRunning = 3,            // bool: the running flag in memory
    kCodeAskRunning = 4,         // changes nothing
    kCodeTabSelected = 5,
    kCodeTweetDeck = 6,          // bool
    kCodeReserved2 = 7,          // bool
    kCodeReserved3 = 8,          // bool
    kCodeiTunes = 9,             // bool
    kCodeSongbird = 10,          // bool
    kCodeRunWithoutFirefox = 11, // bool
    kCodeIdleTracking = 12,      // kIdleTrackingOn starts the tracker, anything else removes its hook
    kCodeStartDelay = 13,        // minutes
    kCodePeriodic = 14,          // minutes
    kCodeFourQuaters = 15,       // minutes
    kCodeReleaseDelay = 16,      // minutes
    kCodeReloadSettings = 17,
    kCodeEventLogging = 200,     // kEventLoggingOn switches on, anything else off
    kCodeTray = 300,             // kTrayHide, kTrayShow (also stops monitoring), kTrayOpenWatchList,
                                 // kTrayOpenSettings
    kCodeLedgerName = 400,       // kLedgerSecretLow or kLedgerSecretHigh: answers that half of the
                                 // secret in the release ledger's name (LedgerMappingName), or
                                 // kLedgerNotPublished; any other argument is answered with 1
    kCodePlan = 401,             // kPlanArgument: walks the targets as the next release would,
                                 // trimming, sending and changing nothing, enters that in the
                                 // release ledger's plan (ReleaseLedger::plan, cause kCausePlan)
                                 // and answers its serial (plans are numbered apart from the
                                 // releases), or kPlanNotMade; any other argument is answered
                                 // with 1
};
constexpr int32_t kStartArgument = 2;
constexpr int32_t kIdleTrackingOn = 1;
constexpr int32_t kEventLoggingOn = 1;
constexpr int32_t kTrayHide = 0;
constexpr int32_t kTrayShow = 1;
constexpr int32_t kTrayOpenWatchList = 2;
constexpr int32_t kTrayOpenSettings = 3; // the settings window, or the open one to the front
constexpr int32_t kPlanArgument = 0;
// Code kCodePlan's answer when no plan was entered: no ledger is published (code
// kCodeLedgerName answers kLedgerNotPublished then), or a release of the main thread was under
// way and could not wait (asking again later helps). Serials start at 1; an older Tarnwell
// answers 1 to a code it does not know, so a reader checks the plan's cause.
constexpr uint32_t kPlanNotMade = 0;

// The minute counts that Tarnwell's settings window and tarnwellctl accept (the record itself
// holds any int32). Windows timers take at most 0x7FFFFFFF ms: that many whole minutes is
// the longest a count can ask for without the system cutting it short. A period of 0 would
// mean one minute anyway, so the two periods start at 1.
constexpr int32_t kMaxMinutes = 35791;
struct MinuteRange {
    int32_t minValue;
    int32_t maxValue;
};
constexpr MinuteRange kStartDelayRange{0, kMaxMinutes};
constexpr MinuteRange kReleaseDelayRange{0, kMaxMinutes};
constexpr MinuteRange kPeriodicRange{1, kMaxMinutes};
constexpr MinuteRange kFourQuatersRange{1, kMaxMinutes};

// ---- the settings file beside tarnwell.exe: one 48-byte record, integers little-endian,
// switches one byte each (any non-zero byte counts as on; written as 0 or 1). Bytes not listed
// are written as 0.
constexpr wchar_t kSettingsFileName[] = L"gZpo.dat";
constexpr size_t kRecordSize = 48;
namespace record {
constexpr size_t kFirefox = 0;           // switch
constexpr size_t kTweetDeck = 1;         // switch
constexpr size_t kReserved2 = 2;         // switch, kept
constexpr size_t kReserved3 = 3;         // switch, kept
constexpr size_t kiTunes = 4;            // switch
constexpr size_t kSongbird = 5;          // switch
constexpr size_t kRunWithoutFirefox = 6; // switch
constexpr size_t kStartDelay = 8;        // int32 minutes
constexpr size_t kIdleTracking = 12;     // switch
constexpr size_t kReleaseDelay = 16;     // int32 minutes
constexpr size_t kPeriodic = 20;         // int32 minutes
constexpr size_t kFourQuaters = 24;      // int32 minutes
constexpr size_t kReserved28 = 28;       // switch, kept
constexpr size_t kReserved32 = 32;       // IEEE 754 double, kept bit for bit
constexpr size_t kReserved40 = 40;       // raw byte, kept
constexpr size_t kRunning = 41;          // raw byte: written by Tarnwell, never loaded; 0 ends it
constexpr size_t kGlobalProcesses = 42;  // switch
} // namespace record

// ---- smart mode's settings: a text file of their own beside tarnwell.exe (the record above
// stays 48 bytes). UTF-8 (a byte-order mark allowed) or UTF-16 with its byte-order mark (either
// order), lines ending in LF, CRLF or CR; a write keeps the file's encoding and line ends. One
// "key = value" a line; keys and values in any case, blanks around them ignored; blank lines
// and lines whose first non-blank character is ';' or '#' are comments. Only the first line
// of a key counts. A line that cannot be used (no '=', an unknown key, a value that cannot be
// read or is out of range, a key's later line) leaves the key at its default (or at what its
// first line says), is named once in the event log, and is kept as it is when a value is
// written. A missing file means every default. Tarnwell reads at most the first
// kSmartFileMaxBytes; companions write no file larger than that.
// Tarnwell reads the file when it starts, at command code 17 and before each timed release.
constexpr wchar_t kSmartSettingsFileName[] = L"tarnwell-smart.ini";
constexpr size_t kSmartFileMaxBytes = 65536;
namespace smart {
enum Key : uint8_t { kSmart, kLoad, kTakeback, kBackoff, kPriority, kPauseFullscreen };
constexpr size_t kKeyCount = 6;
struct KeyFacts {
    const char* name;
    bool isSwitch; // "on" or "off" (held as 1 or 0); else a whole number
    int32_t minValue, maxValue, defaultValue;
    const char* unit; // after a number: "%" or " minutes"
};
// In the order of Key. The settings window, tarnwellctl and the README show these ranges.
constexpr KeyFacts kKeys[kKeyCount] = {
    // smart mode itself
    {"smart", true, 0, 1, 0, ""},
    // the memory load, in percent, at which smart mode trims
    {"smart-load", false, 1, 100, 80, "%"},
    // the percentage of what a process gave up that, taken back within the minute, makes
    // Tarnwell back off it
    {"smart-takeback", false, 1, 100, 75, "%"},
    // the longest back-off, in minutes; a back-off starts at kBackoffStartMinutes and doubles
    {"smart-backoff", false, 5, 1440, 60, " minutes"},
    // in smart mode, a background tab's process (idle class) gets a low memory priority, and
    // its normal one back when it leaves that class
    {"smart-priority", true, 0, 1, 1, ""},
    // in smart mode, no release trims while a full-screen program is in front
    {"pause-fullscreen", true, 0, 1, 1, ""},
};

// Smart mode's lists: program names ("game.exe, obs64.exe"), separated by commas (or
// semicolons), blanks around a name ignored, compared without regard to case; empty by
// default. They hold with smart mode off too. A name is an executable's base name: no path,
// none of \ / : * ? " < > |, at most kListNameChars characters; at most kListNames names
// and kListChars characters in all.
enum ListKey : uint8_t { kNeverTrim, kPauseWhile };
constexpr size_t kListKeyCount = 2;
constexpr size_t kListNames = 32;
constexpr size_t kListNameChars = 64;
constexpr size_t kListChars = 1024;
struct ListKeyFacts {
    const char* name;
};
// In the order of ListKey.
constexpr ListKeyFacts kListKeys[kListKeyCount] = {
    // programs that no release of any target and no global pass ever trims or sends to
    {"never-trim"},
    // while any of these runs in the user's session, no release trims
    {"pause-while"},
};
constexpr int32_t kBackoffStartMinutes = 5;
static_assert(kKeys[kBackoff].minValue == kBackoffStartMinutes, "a back-off starts at its least");
} // namespace smart

// ---- the release ledger: what the recent releases trimmed (and, in smart mode, what they
// left alone and why), published read-only in a named file mapping while Tarnwell runs
// (absent otherwise). Fixed layout, integers little-endian, texts UTF-16 and NUL-terminated.
// Tarnwell writes it under a sequence count: odd while it writes, even when done. A reader
// copies the whole ledger and keeps the copy only when the count was even and the same
// before and after; it never waits for Tarnwell, nor Tarnwell for it. A layout change takes a
// new version, never a new meaning for an old field.
//
// Each Tarnwell publishes under a name of its own (LedgerMappingName): its process id and
// creation time, so a mapping that outlives its writer (a reader still holds it) is never
// taken for a live one, and a secret of 64 random bits drawn as it publishes, which it
// hands out (code kCodeLedgerName) only once the mapping of that name is its own. No other
// program can make that mapping first, since nobody knows the name before Tarnwell has
// taken it; and while Tarnwell runs the name stays with its mapping. Should the name be
// taken all the same, Tarnwell keeps its ledger private and answers kLedgerNotPublished.
// A reader finds the running Tarnwell's window, asks it for both halves, opens the
// mapping, and after copying it checks that the same Tarnwell still runs (once it has
// ended, anyone who asked may make a mapping of that name) and that the header names it.
constexpr wchar_t kLedgerMappingPrefix[] = L"Local\\orva-ReleaseLedger-";
constexpr size_t kLedgerMappingNameChars = 80; // room for the longest name, NUL included
constexpr int32_t kLedgerSecretLow = 0;
constexpr int32_t kLedgerSecretHigh = 1;
// Code kCodeLedgerName's answer when no ledger is published. Neither half of a secret is 0
// or 1, so that a Tarnwell that does not know the code (it answers 1) is told apart too.
constexpr uint32_t kLedgerNotPublished = 0;
constexpr uint32_t kLedgerLeastSecretHalf = 2;
constexpr uint32_t kLedgerMagic = 0x474C5754; // "TWLG"
// The layout's version. Readers take only the version they were built for, so it changes
// whenever a reader of the old layout would misread the new one: a field added, moved,
// widened or given a new meaning (a reserved field put to use included), or a change of
// sizeof of any struct below or of kLedgerReleases, kLedgerProcessesPerRelease,
// kLedgerNameChars or kLedgerDetailChars. A new code of an existing field (a skip reason, a
// cause, a role, a flag bit that readers may ignore) keeps the version: the bytes mean what
// they meant, and a reader that does not know the code shows it by number ("reason 9";
// readers built before that rule show an unknown reason as nothing). Codes are appended,
// never reused or renumbered.
constexpr uint16_t kLedgerVersion = 5;
constexpr uint32_t kLedgerReleases = 16;           // the most recent releases kept
constexpr uint32_t kLedgerProcessesPerRelease = 32; // processes kept per release
constexpr uint32_t kLedgerNameChars = 40;          // process names, NUL included
constexpr uint32_t kLedgerDetailChars = 120;       // a file change's path, NUL included
// The follow-up reading is taken this long after the trim, or at the process's next trim
// when that comes sooner.
constexpr uint32_t kLedgerFollowUpMs = 60000;

// "Local\orva-ReleaseLedger-<process id>-<creation time>-<secret>", both in 16 hex digits,
// into name (kLedgerMappingNameChars); creationTime as LedgerRelease::time.
inline void LedgerMappingName(uint32_t processId, uint64_t creationTime, uint64_t secret,
                              wchar_t (&name)[kLedgerMappingNameChars]) {
    size_t at = 0;
    for (const wchar_t* p = kLedgerMappingPrefix; *p; ++p)
        name[at++] = *p;
    wchar_t digits[10];
    size_t count = 0;
    do {
        digits[count++] = static_cast<wchar_t>(L'0' + processId % 10);
        processId /= 10;
    } while (processId);
    while (count)
        name[at++] = digits[--count];
    const auto appendHex = [&](uint64_t number) {
        name[at++] = L'-';
        for (int shift = 60; shift >= 0; shift -= 4)
            name[at++] = L"0123456789ABCDEF"[(number >> shift) & 0xF];
    };
    appendHex(creationTime);
    appendHex(secret);
    name[at] = L'\0';
}

// What made a release.
enum LedgerCause : uint16_t {
    kCauseOther = 0,             // a release no caller named
    kCauseStart = 1,             // the start delay of 0: half a second after a start
    kCauseAfterStart = 2,        // the first release-delay timer after a start; causeNumber: its seconds
    kCauseStartDelay = 3,        // the start delay of minutes; causeNumber: the minutes
    kCausePeriodic = 4,          // "PeriodicRAM"
    kCauseFourQuaters = 5,       // "FourQuatersRAM"
    kCauseTabSwitch = 6,         // the release delay after a tab switch
    kCauseFileChange = 7,        // a change on the system drive; detail: its path
    kCauseiTunesSlider = 8,      // the iTunes position slider moved
    kCauseCaptureEnd = 9,        // a mouse capture ended in a target's window
    kCauseTargetsConfirmed = 10, // the additional-targets dialog was confirmed
    kCauseLowMemory = 11,        // the system's low-memory notification (smart mode)
    kCausePlan = 12,             // tarnwellctl plan (kReleasePlan): what a release would do
    kCauseMemoryPriority = 13,   // smart mode set memory priorities: the pass of a Firefox
                                 // release (an entry of its own, just before the release's),
                                 // after a tab switch, when it, the key, Firefox or running was
                                 // switched off, at a stop; causeNumber: the priorities set
                                 // beyond processes[] (readers before it show none)
};

// The name of each cause, as the ledger's readers print it ("other" for a code they do
// not know). kCauseAfterStart reads "15 s after start" (its seconds) where a text has room.
constexpr const wchar_t* LedgerCauseName(uint16_t cause) {
    switch (cause) {
    case kCauseStart: return L"start";
    case kCauseAfterStart: return L"after start";
    case kCauseStartDelay: return L"start delay";
    case kCausePeriodic: return L"PeriodicRAM";
    case kCauseFourQuaters: return L"FourQuatersRAM";
    case kCauseTabSwitch: return L"tab switch";
    case kCauseFileChange: return L"file change";
    case kCauseiTunesSlider: return L"iTunes slider";
    case kCauseCaptureEnd: return L"capture end";
    case kCauseTargetsConfirmed: return L"targets confirmed";
    case kCauseLowMemory: return L"low memory";
    case kCausePlan: return L"plan";
    case kCauseMemoryPriority: return L"memory priority";
    default: return L"other";
    }
}

// LedgerProcess::flags. A reading whose bit is clear failed or was not taken: its fields
// are 0 and mean nothing.
enum LedgerProcessFlag : uint32_t {
    kReadBefore = 1u << 0,     // workingSetBefore, pageFaultsBefore
    kReadAfter = 1u << 1,      // workingSetAfter, pageFaultsAfter
    kReadLater = 1u << 2,      // workingSetLater, pageFaultsLater, laterMs
    kLaterPending = 1u << 3,   // the follow-up reading is still to come
    kProcessEnded = 1u << 4,   // the process ended before its follow-up reading
    kTrimFailed = 1u << 5,     // the system refused to empty the working set
    kNotFollowed = 1u << 6,    // no follow-up: too many processes were awaiting theirs
};

// LedgerProcess::role: what a Firefox process does, as its command line says (smart mode
// reads it; kRoleNotRead for every process otherwise).
enum LedgerRole : uint8_t {
    kRoleNotRead = 0,
    kRoleUnknown = 1, // its command line could not be read
    kRoleMain = 2,    // the browser's own process
    kRoleTab = 3,     // a content process
    kRoleGpu = 4,
    kRoleRdd = 5,     // media decoding
    kRoleSocket = 6,  // networking
    kRoleUtility = 7,
    kRoleOther = 8,   // another kind of child process
};

constexpr const wchar_t* LedgerRoleName(uint8_t role) {
    switch (role) {
    case kRoleMain: return L"main";
    case kRoleTab: return L"tab";
    case kRoleGpu: return L"gpu";
    case kRoleRdd: return L"rdd";
    case kRoleSocket: return L"socket";
    case kRoleUtility: return L"utility";
    case kRoleOther: return L"other";
    case kRoleUnknown: return L"unknown";
    default: return L"";
    }
}

// LedgerProcess::decision.
// In a plan (kReleasePlan) each says what the release would do: "would trim", "would skip".
enum LedgerDecision : uint8_t {
    kDecisionTrimmed = 0,
    kDecisionSkipped = 1, // left alone for LedgerProcess::reason; no trim, no readings after
    // Smart mode set the process's memory priority to LedgerProcess::memoryPriority: lowered
    // (a background tab) or restored (it left the idle class, or Tarnwell lets go). No trim,
    // no readings.
    kDecisionPriorityLowered = 2,
    kDecisionPriorityRestored = 3,
};

// The memory priorities Tarnwell sets (SetProcessInformation, ProcessMemoryPriority).
constexpr uint8_t kMemoryPriorityNormal = 5;

// Why a process was skipped. This is the one list of skip reasons: smart mode's decision
// (release/trim_policy.h) answers these codes and the ledger's readers name them, so a new
// reason is a code before kReasonEnd and its name in LedgerReasonName, and nothing else.
// Codes are never reused or renumbered (see the version rule above kLedgerVersion).
enum LedgerReason : uint8_t {
    kReasonNone = 0,
    kReasonNoPressure = 1, // memory was not short (LedgerRelease::memoryLoad)
    kReasonForeground = 2, // it owns the foreground window, or Firefox's main process while
                           // a window of Firefox is in the foreground
    kReasonActiveTab = 3,  // a content process in the normal priority class or above
    kReasonMedia = 4,      // a content process in the below-normal class: media, a wake lock
    kReasonHelper = 5,     // gpu, rdd, socket, utility
    kReasonBackingOff = 6, // took back takenBackPercent % within the minute after its last
                           // trim; left alone until backOffUntil
    // An earlier release trimmed it moments ago: releases that meet (two timers at once, a
    // low-memory release beside a timed one) trim a process once.
    kReasonTrimmedMomentsAgo = 7,
    kReasonNeverTrim = 8,         // its name is on the never-trim list
    kReasonPausedFullscreen = 9,  // a full-screen program is in front (LedgerRelease::pause)
    kReasonPausedWhile = 10,      // a program on the pause-while list runs (LedgerRelease::pause)
    kReasonEnd // one past the last code; never written
};

// The reason's name, or "" for kReasonNone and a code this program does not know.
constexpr const wchar_t* LedgerReasonName(uint8_t reason) {
    switch (reason) {
    case kReasonNoPressure: return L"no memory pressure";
    case kReasonForeground: return L"foreground";
    case kReasonActiveTab: return L"active tab";
    case kReasonMedia: return L"media";
    case kReasonHelper: return L"helper process";
    case kReasonBackingOff: return L"backing off";
    case kReasonTrimmedMomentsAgo: return L"trimmed moments ago";
    case kReasonNeverTrim: return L"on the never-trim list";
    case kReasonPausedFullscreen: return L"paused: a full-screen program in front";
    case kReasonPausedWhile: return L"paused: a program on the pause-while list is running";
    default: return L"";
    }
}

// The reason as readers show it: its name, or "reason 9" for a code a newer Tarnwell wrote
// that this reader does not know, so that a skip is never shown without a reason.
inline std::wstring LedgerReasonText(uint8_t reason) {
    const wchar_t* const name = LedgerReasonName(reason);
    return *name ? std::wstring(name) : L"reason " + std::to_wstring(reason);
}

// Every code from the first to the last has a name of its own, none is named twice, and
// none is named beyond the list: a code added without its name, or a name without its code,
// does not build.
constexpr bool SameLedgerText(const wchar_t* a, const wchar_t* b) {
    while (*a && *a == *b)
        ++a, ++b;
    return *a == *b;
}
constexpr bool LedgerReasonsNamedOnce() {
    if (*LedgerReasonName(kReasonNone) || *LedgerReasonName(kReasonEnd))
        return false;
    for (int reason = kReasonNone + 1; reason < kReasonEnd; ++reason) {
        if (!*LedgerReasonName(uint8_t(reason)))
            return false;
        for (int other = kReasonNone + 1; other < reason; ++other)
            if (SameLedgerText(LedgerReasonName(uint8_t(reason)), LedgerReasonName(uint8_t(other))))
                return false;
    }
    for (int reason = kReasonEnd; reason <= 0xFF; ++reason)
        if (*LedgerReasonName(uint8_t(reason)))
            return false;
    return true;
}
static_assert(LedgerReasonsNamedOnce(), "every skip reason, and only those, has one name");

struct LedgerProcess {
    uint32_t processId;
    uint32_t flags;
    uint64_t workingSetBefore; // bytes, as the system reports them
    uint64_t workingSetAfter;
    uint64_t workingSetLater;
    uint32_t pageFaultsBefore; // the process's page-fault count since it started
    uint32_t pageFaultsAfter;
    uint32_t pageFaultsLater;
    uint32_t laterMs;          // when the follow-up reading was taken, after the trim
    char16_t name[kLedgerNameChars]; // the executable's base name, cut to fit
    uint8_t role;              // LedgerRole
    uint8_t decision;          // LedgerDecision
    uint8_t reason;            // LedgerReason, for a process skipped
    uint8_t memoryPriority;    // kDecisionPriorityLowered/Restored: the priority set (1-5); else 0
    uint32_t priorityClass;    // as the system reported it when smart mode read it; 0: not read
    uint64_t backOffUntil;     // kReasonBackingOff: as LedgerRelease::time
    uint32_t takenBackPercent; // kReasonBackingOff: of what it gave up (999: 999 % or more)
    uint32_t reserved1;        // 0
};

// LedgerRelease::flags.
enum LedgerReleaseFlag : uint32_t {
    kReleaseSmart = 1u << 0,      // smart mode decided what to trim
    kReleaseLoadRead = 1u << 1,   // memoryLoad holds the system's memory load
    kReleaseLowMemory = 1u << 2,  // the system's low-memory notification was signalled
    kReleaseNoPressure = 1u << 3, // smart mode found memory plentiful and trimmed nothing
    kReleasePlan = 1u << 4,       // a plan: nothing was trimmed, sent or changed
    kReleasePaused = 1u << 5,     // a pause rule held: nothing was trimmed or sent (pause)
};

// LedgerRelease::pause: the rule that paused a release (kReleasePaused), or in a plan the one
// that would have.
enum LedgerPause : uint32_t {
    kPauseNone = 0,
    kPauseFullscreen = 1, // pauseProgram: the full-screen program in front
    kPauseWhile = 2,      // pauseProgram: the program of the pause-while list that runs
};

struct LedgerRelease {
    uint32_t serial;           // 1 for the first release since the start; 0: slot unused
    uint16_t cause;            // LedgerCause
    uint16_t processCount;     // entries used in processes[]
    uint32_t notRecorded;      // target processes trimmed beyond processes[]
    uint32_t causeNumber;      // see LedgerCause
    uint64_t time;             // when the release began: 100 ns units since 1601, UTC
    char16_t detail[kLedgerDetailChars];
    uint32_t flags;            // LedgerReleaseFlag
    uint32_t memoryLoad;       // percent of physical memory in use, when kReleaseLoadRead
    // The global pass ("every process Tarnwell may open") in one line, so that it never
    // crowds out the targets the user chose: how many processes it trimmed, and the sums of
    // the working sets of those read before and after their trims.
    uint32_t globalTrimmed;
    uint32_t globalMeasured;
    uint64_t globalBefore;
    uint64_t globalAfter;
    uint32_t globalSkipped;    // processes the global pass left alone in smart mode
    uint32_t skippedNotRecorded; // target processes left alone beyond processes[]
    uint32_t pause;              // LedgerPause
    uint32_t pauseProcessId;     // the program pauseProgram names
    char16_t pauseProgram[kLedgerNameChars]; // its executable's base name, cut to fit
    LedgerProcess processes[kLedgerProcessesPerRelease];
};

// The pause rule as readers show it: "paused: a full-screen program in front (game.exe)",
// "paused: game.exe is running"; "paused" for a rule this reader does not know; empty when
// none held. A process skipped for a pause reads the same.
inline std::wstring LedgerPauseText(const LedgerRelease& release) {
    if (!(release.flags & kReleasePaused))
        return L"";
    std::wstring program;
    for (size_t i = 0; i < kLedgerNameChars && release.pauseProgram[i]; ++i)
        program += static_cast<wchar_t>(release.pauseProgram[i]);
    if (program.empty())
        program = L"a program";
    switch (release.pause) {
    case kPauseFullscreen: return L"paused: a full-screen program in front (" + program + L")";
    case kPauseWhile: return L"paused: " + program + L" is running";
    default: return L"paused";
    }
}

// Sums over every release since the start, the ones no longer kept included.
struct LedgerTotals {
    int64_t givenUpBytes;      // before - after, of the processes with both readings
    int64_t takenBackBytes;    // later - after, of the processes with both readings
    uint64_t pageFaultsLater;  // later - after, of the same processes
    uint32_t processesTrimmed; // recorded, not recorded and the global pass's included
    uint32_t processesNotRecorded;
    uint32_t processesMeasured;   // with before and after
    uint32_t processesFollowedUp; // with after and later
};

struct LedgerHeader {
    uint32_t magic;            // kLedgerMagic
    uint16_t version;          // kLedgerVersion
    uint16_t headerBytes;      // sizeof(LedgerHeader)
    uint32_t sequence;         // odd while Tarnwell writes
    uint32_t writerProcessId;  // Tarnwell's process id
    uint32_t releaseCapacity;  // kLedgerReleases
    uint32_t processCapacity;  // kLedgerProcessesPerRelease
    uint32_t releaseBytes;     // sizeof(LedgerRelease)
    uint32_t releasesSinceStart; // the serial of the latest release; 0 before the first
    uint64_t startTime;        // when Tarnwell started, as LedgerRelease::time
    LedgerTotals totals;
    uint64_t writerCreationTime; // the writer process's creation time, as the system keeps it
    uint32_t processesSkipped;   // since the start, by smart mode (recorded or not)
    uint32_t flags;              // LedgerHeaderFlag
    // The serial of the latest plan (ReleaseLedger::plan); 0 before the first. Plans are
    // numbered apart and take no slot of the releases: a companion that asks for a plan every
    // minute never pushes a release out.
    uint32_t plansSinceStart;
    uint32_t reserved;           // 0
};

// LedgerHeader::flags.
enum LedgerHeaderFlag : uint32_t {
    // Smart mode would set memory priorities, but this system cannot (before Windows 8, Wine):
    // it goes on without them.
    kLedgerNoMemoryPriority = 1u << 0,
};

// The mapping holds one of these; releases[(serial - 1) % kLedgerReleases] is the slot of
// a release.
struct ReleaseLedger {
    LedgerHeader header;
    LedgerRelease releases[kLedgerReleases];
    // The latest plan (kReleasePlan, serial header.plansSinceStart); all zero before the first.
    LedgerRelease plan;
};

static_assert(sizeof(LedgerProcess) == 152, "ledger layout");
static_assert(offsetof(LedgerProcess, workingSetBefore) == 8, "ledger layout");
static_assert(offsetof(LedgerProcess, pageFaultsBefore) == 32, "ledger layout");
static_assert(offsetof(LedgerProcess, name) == 48, "ledger layout");
static_assert(offsetof(LedgerProcess, role) == 128, "ledger layout");
static_assert(offsetof(LedgerProcess, backOffUntil) == 136, "ledger layout");
static_assert(offsetof(LedgerProcess, takenBackPercent) == 144, "ledger layout");
static_assert(offsetof(LedgerRelease, time) == 16, "ledger layout");
static_assert(offsetof(LedgerRelease, detail) == 24, "ledger layout");
static_assert(offsetof(LedgerRelease, flags) == 264, "ledger layout");
static_assert(offsetof(LedgerRelease, globalBefore) == 280, "ledger layout");
static_assert(offsetof(LedgerRelease, pause) == 304, "ledger layout");
static_assert(offsetof(LedgerRelease, pauseProgram) == 312, "ledger layout");
static_assert(offsetof(LedgerRelease, processes) == 392, "ledger layout");
static_assert(sizeof(LedgerRelease) == 392 + 32 * 152, "ledger layout");
static_assert(sizeof(LedgerTotals) == 40, "ledger layout");
static_assert(offsetof(LedgerHeader, startTime) == 32, "ledger layout");
static_assert(offsetof(LedgerHeader, writerCreationTime) == 80, "ledger layout");
static_assert(offsetof(LedgerHeader, plansSinceStart) == 96, "ledger layout");
static_assert(sizeof(LedgerHeader) == 104, "ledger layout");
static_assert(offsetof(ReleaseLedger, releases) == 104, "ledger layout");
static_assert(offsetof(ReleaseLedger, plan) == 104 + 16 * 5256, "ledger layout");
static_assert(sizeof(ReleaseLedger) == 104 + 17 * 5256, "ledger layout"); // 89,456 bytes

} // namespace wire
