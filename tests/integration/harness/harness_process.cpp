/*
 * Starts and supervises child processes for the tests and reads Wine debug traces. Process::Start
 * launches a child suspended with its own standard handles, adds it to a job that kills every
 * child when the test process ends, optionally runs a hook, and then resumes it. A Process
 * terminates its child when it is destroyed or assigned over. When a child starts with a Wine
 * debug setting, Start records the trace log's size, and TraceOf later reads from that offset,
 * keeping only that child's lines. RunUnixShell uses Wine to run a shell script and reads the exit
 * status the script writes to a file.
 */
#include "harness.h"
#include <tlhelp32.h>

#include <atomic>
#include <cwctype>

namespace harness {

namespace {

// Windows form of a Unix path under Wine (drive Z: maps the Unix root).
std::wstring WinePathOf(const std::wstring& unixPath) {
    // For example, "/tmp/a.log" becomes "Z:\tmp\a.log".
    std::wstring path = L"Z:" + unixPath;
    for (auto& c : path) {
        if (c == L'/')
            c = L'\\';
    }
    return path;
}

std::wstring TraceLogPath() {
    wchar_t buffer[1024] = {};
    // The variable holds a Unix path. A result of 1024 or more means the value did not fit the
    // buffer, which is treated like an unset variable.
    const DWORD n = GetEnvironmentVariableW(L"TARNWELL_TRACE_LOG", buffer, 1024);
    if (n == 0 || n >= 1024)
        return {};
    return WinePathOf(buffer);
}

unsigned long long FileSize(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    // A missing file gives 0, so a trace read later starts from the beginning.
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return 0;
    return (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// Reads from offset to the current end of the file, and returns an empty string if the file cannot
// be opened. The share modes allow reading while the writer still has the file open.
std::string ReadFrom(const std::wstring& path, unsigned long long offset) {
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    std::string text;
    if (!file)
        return text;
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    SetFilePointerEx(file.Get(), at, nullptr, FILE_BEGIN);
    char chunk[65536];
    DWORD got = 0;
    while (ReadFile(file.Get(), chunk, sizeof(chunk), &got, nullptr) && got > 0)
        text.append(chunk, got);
    return text;
}

// Environment block of this process with WINEDEBUG replaced.
std::vector<wchar_t> EnvironmentWith(const std::wstring& wineDebug) {
    std::vector<wchar_t> block;
    wchar_t* env = GetEnvironmentStringsW();
    // The block is a run of NAME=value strings, each ending in a null and the whole block ending
    // in an extra null. Every WINEDEBUG entry, in any letter case, is dropped before the new one
    // is added.
    for (const wchar_t* p = env; *p; p += wcslen(p) + 1) {
        if (_wcsnicmp(p, L"WINEDEBUG=", 10) != 0)
            block.insert(block.end(), p, p + wcslen(p) + 1);
    }
    FreeEnvironmentStringsW(env);
    // +pid makes Wine prefix each trace line with the process id, which TraceOf filters on.
    const std::wstring entry = L"WINEDEBUG=" + wineDebug + L",+pid";
    block.insert(block.end(), entry.c_str(), entry.c_str() + entry.size() + 1);
    block.push_back(L'\0');
    return block;
}

// Reads hex digits from pos, and succeeds only when there is at least one digit and a colon
// follows; pos is left on the colon. For example, "002a:0031:x" gives value 42 and pos 4. The OR
// with 0x20 lowercases letters before the subtraction.
bool ParseHex(const std::string& s, size_t& pos, unsigned& value) {
    const size_t start = pos;
    value = 0;
    while (pos < s.size() && isxdigit(static_cast<unsigned char>(s[pos]))) {
        const char c = s[pos];
        value = value * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
        ++pos;
    }
    return pos > start && pos < s.size() && s[pos] == ':';
}

UniqueHandle OpenInheritable(const std::wstring& path, DWORD access, DWORD disposition) {
    // The inheritable flag, together with bInheritHandles TRUE in CreateProcessW, lets the child
    // receive these handles as its standard handles.
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    return UniqueHandle(CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    &inherit, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Every process the tests start belongs to one job that ends them all when this
// process ends, however it ends: a test killed at ctest's time-out must not leave a
// Tarnwell behind holding the single-instance mutex for the tests after it.
HANDLE ChildrenJob() {
    static const HANDLE job = [] {
        // Created once on first use and never closed, so the job handle closes only when this
        // process ends. If creation fails, null is returned and children are started outside any
        // job.
        HANDLE created = CreateJobObjectW(nullptr, nullptr);
        if (created) {
            JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
            limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
            SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits,
                                    sizeof(limits));
        }
        return created;
    }();
    return job;
}

} // namespace

// The snapshot covers threads of every process, so each entry is matched against pid. The result
// is -1 if no snapshot can be taken, and 0 for a pid with no threads.
int ThreadCount(DWORD pid) {
    const UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (!snapshot)
        return -1;
    int count = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot.Get(), &entry); more;
         more = Thread32Next(snapshot.Get(), &entry))
        count += entry.th32OwnerProcessID == pid;
    return count;
}

bool TraceAvailable() {
    return IsRunningUnderWine() && !TraceLogPath().empty();
}

Process Process::Start(const std::wstring& exePath, const LaunchOptions& options) {
    Process p;
    // The executable path is quoted so that spaces in it do not split the command line.
    std::wstring commandLine = L"\"" + exePath + L"\"";
    if (!options.args.empty())
        commandLine += L" " + options.args;
    std::wstring workingDir = options.workingDir;
    if (workingDir.empty())
        workingDir = exePath.substr(0, exePath.find_last_of(L"\\/"));

    // Explicit standard handles: a child must never share the test's own
    // output, or a child outliving the test would hold ctest's pipe open.
    UniqueHandle input = OpenInheritable(L"NUL", GENERIC_READ, OPEN_EXISTING);
    // With no outputPath, output goes to NUL. Standard error follows standard output unless
    // errorPath is given.
    UniqueHandle output = options.outputPath.empty()
                              ? OpenInheritable(L"NUL", GENERIC_WRITE, OPEN_EXISTING)
                              : OpenInheritable(options.outputPath, GENERIC_WRITE, CREATE_ALWAYS);
    UniqueHandle error = options.errorPath.empty()
                             ? UniqueHandle()
                             : OpenInheritable(options.errorPath, GENERIC_WRITE, CREATE_ALWAYS);
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = input.Get();
    si.hStdOutput = output.Get();
    si.hStdError = error ? error.Get() : output.Get();

    std::vector<wchar_t> environment;
    if (!options.wineDebug.empty()) {
        environment = EnvironmentWith(options.wineDebug);
        // The trace size is read before the child starts, so Trace later reads only lines written
        // from this start onward.
        p.traced_ = true;
        p.traceOffset_ = TraceLogSize();
    }
    PROCESS_INFORMATION pi = {};
    // CreateProcessW may write into the command-line buffer, hence the non-const data pointer.
    if (!CreateProcessW(
            nullptr, commandLine.data(), nullptr, nullptr, TRUE,
            CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED,
            environment.empty() ? nullptr : environment.data(), workingDir.c_str(), &si, &pi)) {
        p.startError_ = GetLastError();
        return p;
    }
    // Suspended until it is in the job, so that whatever it starts is in the job too.
    if (HANDLE job = ChildrenJob())
        AssignProcessToJobObject(job, pi.hProcess);
    // The hook sees the process while its first thread has not run yet.
    if (options.beforeResume)
        options.beforeResume(pi.hProcess, pi.dwProcessId);
    ResumeThread(pi.hThread);
    // The local UniqueHandles for the standard handles close when Start returns; the child keeps
    // its own inherited copies.
    CloseHandle(pi.hThread);
    p.process_.Reset(pi.hProcess);
    p.pid_ = pi.dwProcessId;
    return p;
}

Process& Process::operator=(Process&& o) noexcept {
    if (this != &o) {
        // The child held so far is killed before this object takes over another one. Moving the
        // handle releases it from o, so o's destructor cannot terminate the process it gave up.
        Terminate();
        process_ = std::move(o.process_);
        pid_ = o.pid_;
        startError_ = o.startError_;
        traced_ = o.traced_;
        traceOffset_ = o.traceOffset_;
    }
    return *this;
}

Process::~Process() {
    Terminate();
}

// A zero-timeout wait; with no handle, the answer is false.
bool Process::IsRunning() const {
    return process_ && WaitForSingleObject(process_.Get(), 0) == WAIT_TIMEOUT;
}

bool Process::WaitForExit(DWORD timeoutMs) const {
    return process_ && WaitForSingleObject(process_.Get(), timeoutMs) == WAIT_OBJECT_0;
}

// nullopt while the process runs, when no process was started, or when the code cannot be read.
std::optional<DWORD> Process::ExitCode() const {
    DWORD code = 0;
    if (!process_ || IsRunning() || !GetExitCodeProcess(process_.Get(), &code))
        return std::nullopt;
    return code;
}

// Waits up to 10 s after killing, so the process is normally gone before the next step.
void Process::Terminate() {
    if (IsRunning()) {
        TerminateProcess(process_.Get(), 1);
        WaitForSingleObject(process_.Get(), 10000);
    }
}

// Empty unless the process was started with a Wine debug setting.
std::vector<std::string> Process::Trace() const {
    if (!traced_)
        return {};
    return TraceOf(pid_, traceOffset_);
}

unsigned long long TraceLogSize() {
    const std::wstring path = TraceLogPath();
    return path.empty() ? 0 : FileSize(path);
}

// Empty unless running under Wine with the trace log variable set. A line such as
// "0020:0024:trace:..." for pid 0x20 yields "0024:trace:...". Lines of other processes, lines
// without a hex thread id and a final line without a newline are skipped.
std::vector<std::string> TraceOf(DWORD pid, unsigned long long traceOffset) {
    std::vector<std::string> lines;
    if (!TraceAvailable())
        return lines;
    const std::string text = ReadFrom(TraceLogPath(), traceOffset);
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        if (end == std::string::npos)
            break; // still being written
        std::string line = text.substr(start, end - start);
        start = end + 1;
        // "pid:tid:..." with +pid; keep "tid:..." of that process only.
        size_t pos = 0;
        unsigned linePid = 0, tid = 0;
        if (!ParseHex(line, pos, linePid) || linePid != pid)
            continue;
        const size_t tidStart = ++pos;
        if (!ParseHex(line, pos, tid))
            continue;
        lines.push_back(line.substr(tidStart));
    }
    return lines;
}

std::optional<int> RunUnixShell(const std::string& command, std::string* output, DWORD timeoutMs) {
    if (!IsRunningUnderWine())
        return std::nullopt;
    static std::atomic<unsigned> counter{0};
    // The process id, a counter and a tick value keep the file names of concurrent calls apart.
    const std::string base = "/tmp/tarnwell-unix-" + std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(++counter) + "-" +
                             std::to_string(GetTickCount64() % 1000000);
    // The command's output and errors go to the .out file. Its exit status is written to .tmp and
    // then renamed to .rc, so the .rc file appears only once it is complete.
    const std::string script = "{\n" + command + "\n} >'" + base + ".out' 2>&1 </dev/null\n" +
                               "echo $? >'" + base + ".tmp' && mv '" + base + ".tmp' '" + base +
                               ".rc'\n";
    const std::wstring scriptPath = WinePathOf(FromUtf8(base + ".sh"));
    const std::wstring rcPath = WinePathOf(FromUtf8(base + ".rc"));
    const std::wstring outPath = WinePathOf(FromUtf8(base + ".out"));
    if (!WriteFileBytes(scriptPath, std::vector<uint8_t>(script.begin(), script.end())))
        return std::nullopt;
    // Wine starts a Unix program given by its Unix path; the handle it gives
    // back cannot be waited on, hence the status file.
    LaunchOptions options;
    options.workingDir = L"Z:\\tmp";
    options.args = FromUtf8(base + ".sh");
    Process::Start(L"/bin/sh", options);
    std::optional<int> status;
    // Returns nullopt when the script cannot be written or .rc does not appear in time, and -1
    // when .rc exists but cannot be read. For example, the command "exit 3" leaves "3" in .rc and
    // gives 3.
    if (WaitUntil([&] { return FileExists(rcPath); }, timeoutMs)) {
        const auto rc = ReadFileBytes(rcPath);
        status = rc ? atoi(std::string(rc->begin(), rc->end()).c_str()) : -1;
        if (output) {
            const auto out = ReadFileBytes(outPath);
            *output = out ? std::string(out->begin(), out->end()) : std::string();
        }
    }
    // All three files are deleted whether or not the wait succeeded.
    DeleteFileW(scriptPath.c_str());
    DeleteFileW(rcPath.c_str());
    DeleteFileW(outPath.c_str());
    return status;
}

} // namespace harness
