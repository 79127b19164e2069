// tarnwellctl: the companion command-line tool of Tarnwell.
#include "ctl_command_line.h"
#include "ctl_run.h"
#include "win_console.h"

int wmain(int argc, wchar_t** argv) {
    std::vector<std::wstring> args;
    // Starts at 1 because argv[0] is the program's own path, not one of the user's arguments.
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    const ctl::ParseResult parsed = ctl::ParseCommandLine(args);
    // A parse failure stops here with kExitUsage, so RunRequest only sees a parsed request; a note
    // is printed but the request still runs.
    if (!parsed.ok) {
        ctl::WriteErr(L"tarnwellctl: " + parsed.error +
                      L"\nRun \"tarnwellctl --help\" to see the commands.\n");
        return ctl::kExitUsage;
    }
    if (!parsed.note.empty())
        ctl::WriteErr(L"tarnwellctl: note: " + parsed.note + L"\n");
    return ctl::RunRequest(parsed.request);
}
