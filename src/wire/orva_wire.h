// What Tarnwell and the programs that drive it agree on: the names by which they find each
// other, the command codes of the command message, the layout of the settings record and
// that of the release ledger it publishes.
// tarnwell.exe and tarnwellctl both include this header; nothing here may change without
// breaking a companion in the field. No Windows types, so it also builds natively.
//
// The test harness and the fuzz oracle keep their own copies of these facts on purpose:
// they are the check that this header still says what companions expect.
#pragma once
#include <cstddef>
#include <cstdint>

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
    kCodeTray = 300,             // kTrayHide, kTrayShow (also stops monitoring), kTrayOpenWatchList
};
constexpr int32_t kStartArgument = 2;
constexpr int32_t kIdleTrackingOn = 1;
constexpr int32_t kEventLoggingOn = 1;
constexpr int32_t kTrayHide = 0;
constexpr int32_t kTrayShow = 1;
constexpr int32_t kTrayOpenWatchList = 2;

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

// ---- the release ledger: what the recent releases trimmed, published read-only in a named
// file mapping while Tarnwell runs (absent otherwise). Fixed layout, integers little-endian,
// texts UTF-16 and NUL-terminated. Tarnwell writes it under a sequence count: odd while it
// writes, even when done. A reader copies the whole ledger and keeps the copy only when the
// count was even and the same before and after; it never waits for Tarnwell, nor Tarnwell
// for it. A layout change takes a new version, never a new meaning for an old field.
constexpr wchar_t kLedgerMappingName[] = L"Local\\orva-ReleaseLedger";
constexpr uint32_t kLedgerMagic = 0x474C5754; // "TWLG"
constexpr uint16_t kLedgerVersion = 1;
constexpr uint32_t kLedgerReleases = 16;           // the most recent releases kept
constexpr uint32_t kLedgerProcessesPerRelease = 32; // processes kept per release
constexpr uint32_t kLedgerNameChars = 40;          // process names, NUL included
constexpr uint32_t kLedgerDetailChars = 120;       // a file change's path, NUL included
// The follow-up reading is taken this long after the trim, or at the process's next trim
// when that comes sooner.
constexpr uint32_t kLedgerFollowUpMs = 60000;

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
};

struct LedgerRelease {
    uint32_t serial;           // 1 for the first release since the start; 0: slot unused
    uint16_t cause;            // LedgerCause
    uint16_t processCount;     // entries used in processes[]
    uint32_t notRecorded;      // processes trimmed beyond processes[]
    uint32_t causeNumber;      // see LedgerCause
    uint64_t time;             // when the release began: 100 ns units since 1601, UTC
    char16_t detail[kLedgerDetailChars];
    LedgerProcess processes[kLedgerProcessesPerRelease];
};

// Sums over every release since the start, the ones no longer kept included.
struct LedgerTotals {
    int64_t givenUpBytes;      // before - after, of the processes with both readings
    int64_t takenBackBytes;    // later - after, of the processes with both readings
    uint64_t pageFaultsLater;  // later - after, of the same processes
    uint32_t processesTrimmed; // recorded, not recorded included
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
};

// The mapping holds one of these; releases[(serial - 1) % kLedgerReleases] is the slot of
// a release.
struct ReleaseLedger {
    LedgerHeader header;
    LedgerRelease releases[kLedgerReleases];
};

static_assert(sizeof(LedgerProcess) == 128, "ledger layout");
static_assert(offsetof(LedgerProcess, workingSetBefore) == 8, "ledger layout");
static_assert(offsetof(LedgerProcess, pageFaultsBefore) == 32, "ledger layout");
static_assert(offsetof(LedgerProcess, name) == 48, "ledger layout");
static_assert(offsetof(LedgerRelease, time) == 16, "ledger layout");
static_assert(offsetof(LedgerRelease, detail) == 24, "ledger layout");
static_assert(offsetof(LedgerRelease, processes) == 264, "ledger layout");
static_assert(sizeof(LedgerRelease) == 264 + 32 * 128, "ledger layout");
static_assert(sizeof(LedgerTotals) == 40, "ledger layout");
static_assert(offsetof(LedgerHeader, startTime) == 32, "ledger layout");
static_assert(sizeof(LedgerHeader) == 80, "ledger layout");
static_assert(sizeof(ReleaseLedger) == 80 + 16 * 4360, "ledger layout"); // 69,840 bytes

} // namespace wire
