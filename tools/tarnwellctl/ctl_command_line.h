// What a tarnwellctl command line asks for. No Windows calls: the unit tests check every
// command's messages and every usage error here.
#pragma once
#include "ctl_fields.h"
#include <cstdint>
#include <string>
#include <vector>

namespace ctl {

enum ExitCode : int {
    kExitOk = 0,
    kExitNotRunning = 1, // Tarnwell is not running (nothing to talk to)
    kExitUsage = 2,      // the command line is wrong; nothing was sent or written
    kExitFailed = 3,     // no answer, no end in time, a file that cannot be read or written
    kExitPolicy = 4,     // the administrator's policy sets the option; nothing was changed
};

// One UWM_ORVA_MSG: command code in wParam, argument in lParam.
struct OrvaMessage {
    uint32_t code;
    int32_t argument;
    bool operator==(const OrvaMessage& o) const { return code == o.code && argument == o.argument; }
};

enum class Verb {
    Help,
    Commands, // messages that Tarnwell answers with 1
    Send,     // one raw message; its answer is printed
    Quit,     // code 2 posted, then wait for the process to end
    Exit,     // the exit message posted, then wait for the process to end
    Status,
    Get,
    Set,  // a field: in memory through its code; with persist also in the file
    Init, // a settings file with the starting values, unless one exists
    Launch,
    Ledger, // the release ledger Tarnwell publishes
    Plan,   // code 401: what the next release would do, read back from the ledger
};

struct Request {
    Verb verb = Verb::Help;
    std::vector<OrvaMessage> messages; // Commands, Send
    std::wstring done;                 // Commands: the confirmation line
    const Field* field = nullptr;      // Get, Set
    FieldValue value;                  // Set
    bool persist = false;              // Set
    bool json = false;                 // Ledger, Plan
    std::wstring exePath;              // --exe (Status, Get, Set, Init; Quit and Exit: only
                                       // the Tarnwell of that program)
    std::wstring launchPath;           // Launch
    uint32_t timeoutMs = 30000;        // --timeout
};

struct ParseResult {
    bool ok = false;
    Request request;
    std::wstring error; // one line saying what is wrong
    std::wstring note;  // ok: one line for stderr about what was taken, as it was taken
};

constexpr uint32_t kMaxTimeoutSeconds = 3600;

// The arguments after the program name.
ParseResult ParseCommandLine(const std::vector<std::wstring>& args);

// The messages that show the tray icon and keep it: code 300 with 1 also stops
// monitoring, after which Tarnwell's next timed release would end it.
std::vector<OrvaMessage> ShowTrayMessages();

std::wstring HelpText();

} // namespace ctl
