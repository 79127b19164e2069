// Integration-test harness: drives tarnwell.exe and the fake targets from
// outside, the way a companion program would. Plain Win32, so the tests run on
// Windows as well as under Wine; the few Wine-only helpers say so.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace harness {

// Generous: Wine on a loaded two-core machine can be slow to start a process.
constexpr DWORD kDefaultWaitMs = 30000;

// ---------------------------------------------------------------- locations
// Compiled in by the build (TARNWELL_EXE_PATH, TARNWELL_FAKES_DIR,
// TARNWELL_OTHER_FAKES_DIR): the built tarnwell.exe and the fake targets of
// this architecture and of the other one (a 32-bit test can start 64-bit fakes).
std::wstring TarnwellExePath();
std::wstring FakesDir();
std::wstring OtherArchFakesDir();
bool IsRunningUnderWine();

// ---------------------------------------------------------------- handles
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE h) noexcept : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    ~UniqueHandle() { Reset(); }
    UniqueHandle(UniqueHandle&& o) noexcept : h_(o.Release()) {}
    UniqueHandle& operator=(UniqueHandle&& o) noexcept;
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    [[nodiscard]] HANDLE Get() const noexcept { return h_; }
    [[nodiscard]] explicit operator bool() const noexcept { return h_ != nullptr; }
    HANDLE Release() noexcept;
    void Reset(HANDLE h = nullptr) noexcept;

private:
    HANDLE h_ = nullptr;
};

// ---------------------------------------------------------------- time
// Milliseconds of QueryPerformanceCounter: the clock of the fake targets' logs.
unsigned long long NowMs();
// Polls `done` every pollMs, pumping this thread's messages in between (so a
// test's own hooks and windows stay served), until it holds or timeoutMs pass.
bool WaitUntil(const std::function<bool()>& done, DWORD timeoutMs = kDefaultWaitMs,
               DWORD pollMs = 20);
// Pumps this thread's messages for ms milliseconds.
void PumpFor(DWORD ms);
// Pumps until `count` has not changed for `quietMs` (a burst of messages has ended, however
// slow the machine), at most `timeoutMs`; returns the last count.
size_t WaitUntilSteady(const std::function<size_t()>& count, DWORD quietMs = 1000,
                       DWORD timeoutMs = kDefaultWaitMs);

// ---------------------------------------------------------------- files
// A fresh, uniquely named folder, removed with its contents on destruction
// (kept when the environment variable TARNWELL_KEEP_TEMP is set).
// nameHint goes into the folder name (e.g. non-ANSI characters for path tests);
// parent defaults to %TEMP%.
class TempDir {
public:
    explicit TempDir(const std::wstring& nameHint = L"", const std::wstring& parent = L"");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    [[nodiscard]] const std::wstring& Path() const { return path_; }
    [[nodiscard]] std::wstring File(const std::wstring& name) const { return path_ + L"\\" + name; }

private:
    std::wstring path_;
};

bool FileExists(const std::wstring& path);
std::optional<std::vector<uint8_t>> ReadFileBytes(const std::wstring& path);
bool WriteFileBytes(const std::wstring& path, const std::vector<uint8_t>& bytes);
// Lines of a UTF-8 text file (shared read: the writer may still be running).
std::vector<std::string> ReadLines(const std::wstring& path);
std::string ToUtf8(const std::wstring& s);
std::wstring FromUtf8(const std::string& s);

// ---------------------------------------------------------------- processes
struct LaunchOptions {
    std::wstring args;       // appended to the quoted executable path
    std::wstring workingDir; // default: the executable's folder
    std::wstring outputPath; // the child's stdout and stderr handles; default NUL
    std::wstring errorPath;  // when set, stderr goes here instead of to outputPath
    // Under Wine: the child's WINEDEBUG (e.g. kTraceEventLog); "+pid" is
    // added so the child's lines can be told apart. Enables Process::Trace().
    std::wstring wineDebug;
    // Called with the new process before its first instruction runs: to prepare what it
    // will meet at its start (a named object taken first, say).
    std::function<void(HANDLE process, DWORD pid)> beforeResume;
};

constexpr const wchar_t* kTraceEventLog = L"-all,+eventlog";
constexpr const wchar_t* kTraceRelay = L"-all,+relay";
constexpr const wchar_t* kTraceEventLogAndRelay = L"-all,+eventlog,+relay";

// A started process. The destructor terminates it only if it still runs.
class Process {
public:
    Process() = default;
    static Process Start(const std::wstring& exePath, const LaunchOptions& options = {});
    Process(Process&&) noexcept = default;
    Process& operator=(Process&&) noexcept;
    ~Process();

    [[nodiscard]] bool Valid() const { return static_cast<bool>(process_); }
    [[nodiscard]] DWORD Pid() const { return pid_; }
    [[nodiscard]] HANDLE Handle() const { return process_.Get(); }
    [[nodiscard]] DWORD StartError() const { return startError_; }
    [[nodiscard]] bool IsRunning() const;
    // True when the process has ended within timeoutMs.
    bool WaitForExit(DWORD timeoutMs = kDefaultWaitMs) const;
    // The exit code, or nothing while it runs.
    [[nodiscard]] std::optional<DWORD> ExitCode() const;
    void Terminate();

    // Wine's debug lines of this process so far ("tid:class:channel:function ..."),
    // read from the test's own stderr file (TARNWELL_TRACE_LOG, set by
    // scripts/wine-run: under Wine every child writes its traces to the Unix
    // stderr it inherits from the test). Empty unless started with wineDebug.
    [[nodiscard]] std::vector<std::string> Trace() const;

private:
    UniqueHandle process_;
    DWORD pid_ = 0;
    DWORD startError_ = 0;
    bool traced_ = false;
    unsigned long long traceOffset_ = 0;
};

// Threads of process pid now (Toolhelp), or -1 when they cannot be listed.
int ThreadCount(DWORD pid);

// True when traces of started processes can be read (under wine-run).
bool TraceAvailable();
// How far the trace file has grown, and the lines ("tid:...") that process pid wrote
// after that point: for processes the harness did not start itself.
unsigned long long TraceLogSize();
std::vector<std::string> TraceOf(DWORD pid, unsigned long long traceOffset);

// ---------------------------------------------------------------- trace parsing
// Strings of ReportEventW calls ("trace:eventlog:ReportEventW L\"...\""), decoded.
// Wine splits a string at line breaks and cuts one line at about 290 characters.
std::vector<std::wstring> EventLogStrings(const std::vector<std::string>& trace);

// Relay lines ("Call KERNEL32.K32EmptyWorkingSet(00000030) ret=..." and the
// matching "Ret ... retval=..."), for the functions in the prefix's RelayInclude
// (K32EmptyWorkingSet, SetTimer, SendMessageTimeoutW, OpenProcess, FlushFileBuffers,
// MoveFileExW; wine-env.sh).
// Arguments keep their low 32 bits (64-bit callers print 64).
struct RelayCall {
    unsigned tid = 0;
    std::string module;   // as Wine prints it: "KERNEL32", "user32"
    std::string function; // "K32EmptyWorkingSet"
    std::vector<uint32_t> args;
    std::optional<uint32_t> retval; // missing when the call has not returned
};
std::vector<RelayCall> RelayCalls(const std::vector<std::string>& trace,
                                  const std::string& function = "");

// For every K32EmptyWorkingSet call, in order, the id of the process it
// trimmed: the pseudo handle of GetCurrentProcess() gives selfPid, other
// handles are resolved through the OpenProcess call that returned them (0 when
// unknown).
std::vector<DWORD> TrimmedPids(const std::vector<std::string>& trace, DWORD selfPid);

// ---------------------------------------------------------------- tarnwell.exe
constexpr size_t kSettingsFileSize = 48;
constexpr const wchar_t* kSettingsFileName = L"gZpo.dat";
constexpr const wchar_t* kSmartSettingsFileName = L"tarnwell-smart.ini";
// How a load of the smart settings file names what it took goes on after smart-backoff with
// the keys after it; at their defaults, this.
constexpr const wchar_t* kSmartLaterKeysAtDefaults =
    L", smart-priority = on, pause-fullscreen = on, never-trim =, pause-while =";

// A temporary folder holding a copy of tarnwell.exe and, when given, its
// settings file.
class TarnwellFolder {
public:
    explicit TarnwellFolder(const std::optional<std::vector<uint8_t>>& settings = std::nullopt,
                            const std::wstring& nameHint = L"",
                            const std::wstring& exeSource = TarnwellExePath());
    [[nodiscard]] bool Valid() const { return valid_; }
    [[nodiscard]] const TempDir& Dir() const { return dir_; }
    [[nodiscard]] std::wstring ExePath() const { return dir_.File(L"tarnwell.exe"); }
    [[nodiscard]] std::wstring SettingsPath() const { return dir_.File(kSettingsFileName); }
    [[nodiscard]] std::wstring SmartSettingsPath() const {
        return dir_.File(kSmartSettingsFileName);
    }
    [[nodiscard]] std::optional<std::vector<uint8_t>> ReadSettings() const;
    bool WriteSettings(const std::vector<uint8_t>& bytes) const;
    // Starts the copy; its stdout/stderr go to <folder>\tarnwell-<n>.out unless
    // the options name a file.
    Process Start(LaunchOptions options = {}) const;
    // Starts the copy and waits for its window and for its start's own save of the settings
    // file (running = 1, so the file given must say 0): only from then on can a test write
    // the file without the start overwriting it. The window, or null.
    HWND StartMonitoringInstance(Process& process, LaunchOptions options = {}) const;

private:
    TempDir dir_;
    bool valid_ = false;
};

// A settings record as a companion writes it. The defaults keep Tarnwell running without
// Firefox, with every timer far away (a timer action reloads the file and may end it).
struct SettingsValues {
    bool firefox = true;
    bool tweetDeck = false;
    bool iTunes = false;
    bool songbird = false;
    bool runWithoutFirefox = true;
    int32_t startDelayMinutes = 1000;
    int32_t releaseDelayMinutes = 1000;
    int32_t periodicMinutes = 1000;
    int32_t fourQuatersMinutes = 1000;
    bool globalProcesses = false;
    uint8_t running = 1;
};
std::vector<uint8_t> SettingsBytes(const SettingsValues& values = {});
// The little-endian 32-bit field at offset of a record.
int32_t Int32At(const std::vector<uint8_t>& record, size_t offset);

constexpr const wchar_t* kInstanceClass = L"orva";
constexpr const wchar_t* kOrvaCommandMessageName =
    L"UWM_ORVA_MSG-6FDBF489-1D15-4b5f-A649-CE4A18E8DD43";
constexpr const wchar_t* kOrvaExitMessageName =
    L"UWM_ORVA_EXIT-AD2CF92B-A2F6-4828-B520-8ADDBCF85C1E";

HWND FindInstanceWindow();
HWND WaitForInstanceWindow(DWORD timeoutMs = kDefaultWaitMs);
UINT OrvaCommandMessage();
UINT OrvaExitMessage();
// SendMessageTimeoutW (SMTO_NORMAL); the answer, or nothing on failure or time-out.
std::optional<LRESULT> SendWithTimeout(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam,
                                       DWORD timeoutMs = 5000);
std::optional<LRESULT> SendOrvaCommand(HWND hwnd, WPARAM code, LPARAM argument = 0,
                                       DWORD timeoutMs = 5000);
std::optional<LRESULT> SendOrvaExit(HWND hwnd, DWORD timeoutMs = 5000);
// Ends a running Tarnwell as another program would (its exit message to the instance
// window), and by force when it has not ended within waitMs.
void EndTarnwell(Process& tarnwell, DWORD waitMs = 10000);
// The same for the Tarnwell that runs now, whichever process of the test started it (a
// launcher, say). True when none runs any more.
bool EndRunningInstance(DWORD waitMs = 10000);

// The administrator's policy values Tarnwell reads: Software\Policies\Tarnwell under
// HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER (64-bit view). Under Wine both are writable (Wine
// runs as administrator); on Windows HKLM needs an elevated test. Both keys are removed when
// the object is made and again when it goes, whatever the test did, so that no policy of one
// test reaches another program of the prefix.
class PolicyValues {
public:
    enum Hive { Machine, User };
    PolicyValues() { RemoveAll(); }
    ~PolicyValues() { RemoveAll(); }
    PolicyValues(const PolicyValues&) = delete;
    PolicyValues& operator=(const PolicyValues&) = delete;
    bool SetDword(Hive hive, const wchar_t* name, DWORD value) const;
    bool SetText(Hive hive, const wchar_t* name, const std::wstring& text) const;
    bool Remove(Hive hive, const wchar_t* name) const;
    static void RemoveAll();
};

// ---------------------------------------------------------------- fake targets
enum class FakeCommand : WPARAM {
    RaiseNameChange = 1,
    RaiseCaptureEnd = 2,
    RaiseValueChange = 3,
    SetTitle = 4,
    Exit = 5,
    HangNext = 6,
    TakeForeground = 7, // answers 1 when the main window holds the foreground
};
// Role numbers for the commands' lParam (0: the command's default role).
enum FakeRole : LPARAM {
    kRoleDefault = 0,
    kRoleMain = 1,
    kRoleFrame = 2,
    kRoleContent = 3,
    kRolePlaceholder = 4,
    kRoleSlider = 5,
    kRolePopup = 6,
    kRoleContent2 = 7,
    kRoleHelper = 8,
};

// One line of a fake's log (see tests/fakes/fake_log.h for the format).
struct FakeLogEntry {
    unsigned long long ms = 0;
    std::string what; // "msg" for a window message, else the keyword: start,
                      // window, ready, event, command, title, hang, probe, exit
    std::string role; // window role of "msg" and "window" lines
    UINT msg = 0;
    std::string msgName;
    unsigned long long wParam = 0, lParam = 0;
    bool sent = false; // sent from another thread or process
    std::string text;  // the line after the time stamp
};
std::vector<FakeLogEntry> ParseFakeLog(const std::vector<std::string>& lines);

class FakeTarget {
public:
    FakeTarget() = default;
    // Starts <fakesDir>\<exeName> with "--log <dir>\<exeName>-<n>.log" and
    // args, and waits until it has logged "ready" (else Ready() is false).
    static FakeTarget Start(const TempDir& dir, const std::wstring& exeName,
                            const std::wstring& args = L"",
                            const std::wstring& fakesDir = FakesDir(),
                            DWORD readyTimeoutMs = kDefaultWaitMs);
    // Starts <fakesDir>\firefox.exe as Firefox starts its child processes: "-contentproc"
    // right after the program path, then the fake's "--log ..." and fakeArgs, then
    // childArgs, whose last word is the process type ("-childID 3 -isForBrowser ... 12 tab").
    static FakeTarget StartFirefoxChild(const TempDir& dir, const std::wstring& childArgs,
                                        const std::wstring& fakeArgs = L"",
                                        const std::wstring& fakesDir = FakesDir());
    [[nodiscard]] bool Ready() const { return ready_; }
    [[nodiscard]] Process& Proc() { return process_; }
    [[nodiscard]] const Process& Proc() const { return process_; }
    [[nodiscard]] DWORD Pid() const { return process_.Pid(); }
    [[nodiscard]] const std::wstring& LogPath() const { return logPath_; }
    [[nodiscard]] std::vector<std::string> LogLines() const { return ReadLines(logPath_); }
    [[nodiscard]] std::vector<FakeLogEntry> Log() const { return ParseFakeLog(LogLines()); }
    // Window of a role ("main", "frame", "content", "placeholder", "slider", ...).
    [[nodiscard]] HWND Window(const std::string& role) const;
    // Window messages the role received, in order; sentOnly keeps those
    // sent from another thread or process (what Tarnwell sends).
    [[nodiscard]] std::vector<UINT> Messages(const std::string& role, bool sentOnly = true) const;
    std::optional<LRESULT> Command(FakeCommand command, LPARAM lParam = 0,
                                   DWORD timeoutMs = 5000) const;
    // Retitles the main window (WM_COPYDATA), no window event.
    bool SetTitle(const std::wstring& title) const;
    // Waits until a log line contains `text`.
    bool WaitForLine(const std::string& text, DWORD timeoutMs = kDefaultWaitMs) const;

private:
    static FakeTarget Launch(const TempDir& dir, const std::wstring& exeName,
                             const std::wstring& leadingArgs, const std::wstring& args,
                             const std::wstring& fakesDir, DWORD readyTimeoutMs);
    Process process_;
    std::wstring logPath_;
    bool ready_ = false;
};

// ---------------------------------------------------------------- memory pressure
// The system's low-memory resource notification, signalled as if memory ran short. Wine
// never signals it itself, but any holder of it may set it, and every waiter wakes; on
// Windows the notification cannot be set. Reset on destruction: every program of the prefix
// shares it.
class LowMemorySignal {
public:
    LowMemorySignal();
    ~LowMemorySignal() { Reset(); }
    LowMemorySignal(const LowMemorySignal&) = delete;
    LowMemorySignal& operator=(const LowMemorySignal&) = delete;
    bool Set() const { return SetEvent(handle_.Get()) != FALSE; }
    bool Reset() const { return ResetEvent(handle_.Get()) != FALSE; }

private:
    UniqueHandle handle_;
};

// ---------------------------------------------------------------- Linux side (Wine only)
// Runs a /bin/sh command line on the Linux side (xdotool, import -window root,
// ...) and waits for it. Its output (stdout and stderr) lands in *output when
// given. The exit status, or nothing when not under Wine or on time-out.
std::optional<int> RunUnixShell(const std::string& command, std::string* output = nullptr,
                                DWORD timeoutMs = kDefaultWaitMs);

} // namespace harness
