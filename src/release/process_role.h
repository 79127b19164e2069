// What a Firefox process does, told from its command line. Firefox starts its child processes
// from firefox.exe with "-contentproc" right after the program path and their type as the
// last argument; the browser itself has no "-contentproc" there. No Windows calls: the
// command line is untrusted text from another process.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The numbers are fixed: they are meant to travel as they are (the ledger's role codes).
enum class ProcessRole : uint8_t {
    None = 0,    // not a Firefox process: no role is read
    Unknown = 1, // a firefox.exe whose command line could not be read
    Main = 2,    // the browser: the windows the user sees
    Content = 3, // "tab": one site group's pages
    Gpu = 4,     // "gpu": compositing and drawing
    Rdd = 5,     // "rdd": media decoding
    Socket = 6,  // "socket": the network
    Utility = 7, // "utility": audio output, sandboxed helpers
    Other = 8,   // any other type ("gmplugin", "forkserver", "vr", words Firefox adds later)
};

// The arguments as a Windows program's C runtime splits them (CommandLineToArgvW's rules):
// the program path ends at the first blank outside quotes and takes no backslash escapes;
// in the other arguments 2n backslashes before a quote give n and the quote opens or closes
// a quoted part, 2n + 1 give n and a literal quote, and "" inside a quoted part is a literal
// quote that closes it.
[[nodiscard]] std::vector<std::wstring> SplitCommandLine(std::wstring_view commandLine);

// The role of a firefox.exe started with this command line. An empty command line (one that
// could not be read) is Unknown.
[[nodiscard]] ProcessRole ProcessRoleOfCommandLine(std::wstring_view commandLine);

// "main", "tab", "gpu", "rdd", "socket", "utility", "other", "unknown"; "" for None.
[[nodiscard]] const wchar_t* ProcessRoleName(ProcessRole role) noexcept;
