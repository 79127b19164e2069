/*
 * Splits a command line the way a Windows program's C runtime does and tells a Firefox process's
 * role from the result. ProcessRoleOfCommandLine calls SplitCommandLine, which reads the program
 * path with ReadProgramPath and each later argument with ReadArgument, resuming at the position
 * each returns. The last argument is then matched against the kTypes table.
 */
#include "release/process_role.h"

namespace {
bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// The program path: quotes only group, backslashes are plain characters.
size_t ReadProgramPath(std::wstring_view line, std::wstring& path) {
    size_t at = 0;
    bool quoted = false;
    for (; at < line.size(); ++at) {
        const wchar_t c = line[at];
        // A quote only toggles grouping and is never copied, so "C:\Program Files\x.exe" -a gives
        // C:\Program Files\x.exe and stops at the blank after the closing quote.
        if (c == L'"')
            quoted = !quoted;
        else if (IsBlank(c) && !quoted)
            break;
        else
            path += c;
    }
    return at;
}

// One argument after the program path, from at (on its first character); returns the
// position after it.
size_t ReadArgument(std::wstring_view line, size_t at, std::wstring& argument) {
    bool quoted = false;
    while (at < line.size()) {
        const wchar_t c = line[at];
        if (IsBlank(c) && !quoted)
            break;
        if (c == L'\\') {
            size_t backslashes = 0;
            while (at < line.size() && line[at] == L'\\') {
                ++backslashes;
                ++at;
            }
            // Three backslashes and a quote give one backslash and a literal quote. Two give one
            // backslash and leave the quote at `at`, so the next pass toggles quoting.
            if (at < line.size() && line[at] == L'"') {
                argument.append(backslashes / 2, L'\\');
                if (backslashes % 2) {
                    argument += L'"';
                    ++at;
                }
            } else {
                argument.append(backslashes, L'\\');
            }
            continue;
        }
        if (c == L'"') {
            // Inside a quoted part, "" appends one quote, skips the second, and the toggle below
            // then closes the quoted part.
            if (quoted && at + 1 < line.size() && line[at + 1] == L'"') {
                argument += L'"';
                ++at;
            }
            quoted = !quoted;
            ++at;
            continue;
        }
        argument += c;
        ++at;
    }
    return at;
}

struct TypeName {
    const wchar_t* word;
    ProcessRole role;
};
constexpr TypeName kTypes[] = {
    {L"tab", ProcessRole::Content},    {L"gpu", ProcessRole::Gpu},
    {L"rdd", ProcessRole::Rdd},        {L"socket", ProcessRole::Socket},
    {L"utility", ProcessRole::Utility},
};
} // namespace

std::vector<std::wstring> SplitCommandLine(std::wstring_view commandLine) {
    // Element 0 always exists, so an empty or all-blank line still yields one argument.
    std::vector<std::wstring> arguments(1);
    size_t at = ReadProgramPath(commandLine, arguments[0]);
    for (;;) {
        // Trailing blanks end the loop without adding an empty argument.
        while (at < commandLine.size() && IsBlank(commandLine[at]))
            ++at;
        if (at >= commandLine.size())
            return arguments;
        arguments.emplace_back();
        at = ReadArgument(commandLine, at, arguments.back());
    }
}

ProcessRole ProcessRoleOfCommandLine(std::wstring_view commandLine) {
    if (commandLine.empty())
        return ProcessRole::Unknown;
    const std::vector<std::wstring> arguments = SplitCommandLine(commandLine);
    // "firefox.exe -contentproc ... tab" passes this test and is matched below, while "firefox.exe
    // -url x" is Main.
    if (arguments.size() < 2 || arguments[1] != L"-contentproc")
        return ProcessRole::Main;
    // The comparison is exact and case-sensitive, against the last argument only.
    for (const TypeName& type : kTypes)
        if (arguments.back() == type.word)
            return type.role;
    return ProcessRole::Other;
}

const wchar_t* ProcessRoleName(ProcessRole role) noexcept {
    switch (role) {
    case ProcessRole::None: return L"";
    case ProcessRole::Unknown: return L"unknown";
    case ProcessRole::Main: return L"main";
    case ProcessRole::Content: return L"tab";
    case ProcessRole::Gpu: return L"gpu";
    case ProcessRole::Rdd: return L"rdd";
    case ProcessRole::Socket: return L"socket";
    case ProcessRole::Utility: return L"utility";
    case ProcessRole::Other: return L"other";
    }
    return L"unknown";
}
