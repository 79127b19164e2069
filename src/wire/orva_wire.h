// What Tarnwell and the programs that drive it agree on: the names by which they find each
// other, the command codes of the command message and the layout of the settings record.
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

} // namespace wire
