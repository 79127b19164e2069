/*
 * Runs the ctl executable as a child process with stdin from NUL and stdout and stderr going to
 * files in a fresh temp folder, polls for its end up to a time-out, and returns its exit code and
 * both outputs as text. When a WINEDEBUG value is given, the child gets a copy of this environment
 * with that value plus "+pid". TraceLogSize and TraceOf read the shared Wine trace file named by
 * TARNWELL_TRACE_LOG: a caller takes the size before starting a process, then passes it as the
 * offset so only that process's later lines, filtered by their leading hex pid, are returned.
 */
#include "ctl_runner.h"
#include <cwchar>

namespace ctltest {

namespace {

// Inheritable because CreateProcessW is called with bInheritHandles TRUE; without that, the child
// could not use these handles as its standard handles.
harness::UniqueHandle OpenInheritable(const std::wstring& path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    return harness::UniqueHandle(CreateFileW(path.c_str(), access,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                             disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Any existing WINEDEBUG is dropped, matched case-insensitively as Windows environment names are;
// for example "-all,+eventlog" becomes "WINEDEBUG=-all,+eventlog,+pid", and the extra trailing
// null ends the block.
std::vector<wchar_t> EnvironmentWith(const std::wstring& wineDebug) {
    std::vector<wchar_t> block;
    wchar_t* env = GetEnvironmentStringsW();
    for (const wchar_t* p = env; *p; p += wcslen(p) + 1)
        if (_wcsnicmp(p, L"WINEDEBUG=", 10) != 0)
            block.insert(block.end(), p, p + wcslen(p) + 1);
    FreeEnvironmentStringsW(env);
    const std::wstring entry = L"WINEDEBUG=" + wineDebug + L",+pid";
    block.insert(block.end(), entry.c_str(), entry.c_str() + entry.size() + 1);
    block.push_back(L'\0');
    return block;
}

// Reads from offset to the end of the file; a missing file gives an empty string, and the wide
// sharing flags let a writer keep the file open.
std::string ReadText(const std::wstring& path, unsigned long long offset = 0) {
    harness::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    std::string text;
    if (!file)
        return text;
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    SetFilePointerEx(file.Get(), at, nullptr, FILE_BEGIN);
    char chunk[65536];
    DWORD got = 0;
    while (ReadFile(file.Get(), chunk, sizeof chunk, &got, nullptr) && got > 0)
        text.append(chunk, got);
    return text;
}

// TARNWELL_TRACE_LOG is a Unix path; Wine maps the Unix root to Z:.
std::wstring TraceLogPath() {
    wchar_t buffer[1024] = {};
    const DWORD n = GetEnvironmentVariableW(L"TARNWELL_TRACE_LOG", buffer, 1024);
    // A result of 1024 or more means the buffer was too small, which is treated the same as an
    // unset variable; for example "/tmp/t.log" becomes "Z:\tmp\t.log".
    if (n == 0 || n >= 1024)
        return {};
    std::wstring path = buffer;
    if (!path.empty() && path[0] == L'/')
        path = L"Z:" + path;
    for (wchar_t& c : path)
        if (c == L'/')
            c = L'\\';
    return path;
}

// Reads hex digits from pos and succeeds only if at least one digit is followed by ':', leaving
// pos on the colon; for example "002a:0031:..." gives 42 with pos at 4.
bool ParseHex(const std::string& s, size_t& pos, unsigned& value) {
    const size_t start = pos;
    value = 0;
    while (pos < s.size() && isxdigit(static_cast<unsigned char>(s[pos]))) {
        const char c = s[pos];
        // OR-ing with 0x20 lowercases 'A'..'F', so both cases map to 10..15.
        value = value * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
        ++pos;
    }
    return pos > start && pos < s.size() && s[pos] == ':';
}

} // namespace

std::wstring Quoted(const std::wstring& text) {
    return L"\"" + text + L"\"";
}

CtlRun RunCtl(const std::wstring& args, const CtlOptions& options) {
    // The counter gives each run its own folder; the TempDir is removed only at return, after both
    // output files have been read.
    static unsigned counter = 0;
    const harness::TempDir dir(L"ctlrun" + std::to_wstring(++counter));
    const std::wstring outPath = dir.File(L"out.txt"), errPath = dir.File(L"err.txt");
    CtlRun run;
    {
        harness::UniqueHandle input = OpenInheritable(L"NUL", GENERIC_READ, OPEN_EXISTING);
        harness::UniqueHandle out = OpenInheritable(outPath, GENERIC_WRITE, CREATE_ALWAYS);
        harness::UniqueHandle err = OpenInheritable(errPath, GENERIC_WRITE, CREATE_ALWAYS);
        STARTUPINFOW si = {};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = input.Get();
        si.hStdOutput = out.Get();
        si.hStdError = err.Get();
        std::vector<wchar_t> environment;
        if (!options.wineDebug.empty())
            environment = EnvironmentWith(options.wineDebug);
        std::wstring commandLine = Quoted(TARNWELLCTL_EXE_PATH) + L" " + args;
        PROCESS_INFORMATION pi = {};
        if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                            CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW,
                            environment.empty() ? nullptr : environment.data(), dir.Path().c_str(),
                            &si, &pi)) {
            run.err = "CreateProcessW failed: " + std::to_string(GetLastError());
            return run;
        }
        harness::UniqueHandle process(pi.hProcess), thread(pi.hThread);
        // Polls every 10 ms; on time-out the child is killed with code 99, which then becomes
        // exitCode, and finished stays false.
        run.finished = harness::WaitUntil(
            [&] { return WaitForSingleObject(process.Get(), 0) == WAIT_OBJECT_0; },
            options.timeoutMs, 10);
        if (!run.finished) {
            TerminateProcess(process.Get(), 99);
            WaitForSingleObject(process.Get(), 10000);
        }
        GetExitCodeProcess(process.Get(), &run.exitCode);
    }
    run.out = ReadText(outPath);
    run.err = ReadText(errPath);
    return run;
}

unsigned long long TraceLogSize() {
    WIN32_FILE_ATTRIBUTE_DATA data;
    const std::wstring path = TraceLogPath();
    if (path.empty() || !GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return 0;
    return (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::vector<std::string> TraceOf(DWORD pid, unsigned long long traceOffset) {
    std::vector<std::string> lines;
    const std::wstring path = TraceLogPath();
    if (path.empty())
        return lines;
    const std::string text = ReadText(path, traceOffset);
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        // A last line without a newline is skipped, and later lines are never reached.
        if (end == std::string::npos)
            break; // still being written
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        size_t pos = 0;
        unsigned linePid = 0, tid = 0;
        if (!ParseHex(line, pos, linePid) || linePid != pid)
            continue;
        // Skips the colon; what is kept begins at the tid, so lines read "tid:...", and a line
        // without a second hex field followed by a colon is dropped.
        const size_t tidStart = ++pos;
        if (ParseHex(line, pos, tid))
            lines.push_back(line.substr(tidStart));
    }
    return lines;
}

} // namespace ctltest
