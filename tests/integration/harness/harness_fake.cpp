/*
 * Starts fake target programs that write a text log, and reads that log back for tests. Launch is
 * the one path to a running fake: it passes a unique log file on the command line, then pumps
 * messages until the fake writes a ready line or exits. ParseFakeLog splits each log line into a
 * time, a kind and, for messages, a window role, a message id and its parameters. Window,
 * Messages, Command and SetTitle all work from those parsed entries, the last two by looking up
 * the window with role main and sending to it.
 */
#include "harness.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace harness {

namespace {

// Returns 0 when the key is missing. Base 0 reads "0x10" as hex, "010" as octal and "16" as
// decimal.
unsigned long long ValueAfter(const std::string& text, const std::string& key) {
    const size_t at = text.find(key);
    if (at == std::string::npos)
        return 0;
    return strtoull(text.c_str() + at + key.size(), nullptr, 0);
}

} // namespace

// Each line starts with a time in ms and a first word. When the second word begins with msg=, the
// first word is the window role and the hex after msg= is the message id; for example, "120 main
// msg=10 NAME wp=0x1 sent=1" gives role main, msg 0x10, wParam 1 and sent true. Otherwise the
// first word is the kind, and for a window line the second word is its role. Lines with no time
// and first word are skipped.
std::vector<FakeLogEntry> ParseFakeLog(const std::vector<std::string>& lines) {
    std::vector<FakeLogEntry> entries;
    for (const auto& line : lines) {
        std::istringstream in(line);
        FakeLogEntry e;
        std::string first, second;
        if (!(in >> e.ms >> first))
            continue;
        const size_t textStart = line.find(' ');
        // The text keeps everything after the time, so a key search such as " wp=" still finds a
        // leading space.
        e.text = line.substr(textStart + 1);
        in >> second;
        if (second.rfind("msg=", 0) == 0) {
            e.what = "msg";
            e.role = first;
            e.msg = static_cast<UINT>(strtoul(second.c_str() + 4, nullptr, 16));
            in >> e.msgName;
            e.wParam = ValueAfter(e.text, " wp=");
            e.lParam = ValueAfter(e.text, " lp=");
            e.sent = e.text.find(" sent=1") != std::string::npos;
        } else {
            e.what = first;
            if (first == "window")
                e.role = second;
        }
        entries.push_back(e);
    }
    return entries;
}

FakeTarget FakeTarget::Start(const TempDir& dir, const std::wstring& exeName,
                             const std::wstring& args, const std::wstring& fakesDir,
                             DWORD readyTimeoutMs) {
    return Launch(dir, exeName, L"", args, fakesDir, readyTimeoutMs);
}

FakeTarget FakeTarget::StartFirefoxChild(const TempDir& dir, const std::wstring& childArgs,
                                         const std::wstring& fakeArgs,
                                         const std::wstring& fakesDir) {
    // The fake gets -contentproc, then its --log option, then fakeArgs before childArgs.
    return Launch(dir, L"firefox.exe", L"-contentproc",
                  fakeArgs.empty() ? childArgs : fakeArgs + L" " + childArgs, fakesDir,
                  kDefaultWaitMs);
}

FakeTarget FakeTarget::Launch(const TempDir& dir, const std::wstring& exeName,
                              const std::wstring& leadingArgs, const std::wstring& args,
                              const std::wstring& fakesDir, DWORD readyTimeoutMs) {
    // The counter makes log names unique when several fakes with the same executable share one
    // directory.
    static std::atomic<unsigned> counter{0};
    FakeTarget fake;
    fake.logPath_ = dir.File(exeName + L"-" + std::to_wstring(++counter) + L".log");
    LaunchOptions options;
    options.args = (leadingArgs.empty() ? L"" : leadingArgs + L" ") + L"--log \"" +
                   fake.logPath_ + L"\"";
    if (!args.empty())
        options.args += L" " + args;
    fake.process_ = Process::Start(fakesDir + L"\\" + exeName, options);
    if (!fake.process_.Valid())
        return fake;
    const unsigned long long started = NowMs();
    // The wait also ends early if the process exits, so a fake that dies does not cost the whole
    // timeout.
    fake.ready_ = WaitUntil(
        [&] {
            for (const auto& line : fake.LogLines()) {
                if (line.find(" ready") != std::string::npos)
                    return true;
            }
            return !fake.process_.IsRunning();
        },
        readyTimeoutMs);
    // A fake that wrote its ready line and then exited does not count as ready.
    fake.ready_ = fake.ready_ && fake.process_.IsRunning();
    if (!fake.ready_) {
        // The test only sees Ready() false: say why, for a failure seen once in many runs.
        const std::optional<DWORD> code = fake.process_.ExitCode();
        std::fprintf(stderr, "fake %ls not ready after %llu ms: %s %lu; its log:\n",
                     exeName.c_str(), NowMs() - started, code ? "exit code" : "still running",
                     static_cast<unsigned long>(code.value_or(0)));
        for (const auto& line : fake.LogLines())
            std::fprintf(stderr, "  %s\n", line.c_str());
    }
    return fake;
}

// Returns the first logged window with that role, taking its handle from the hwnd value; it
// returns null if none is logged.
HWND FakeTarget::Window(const std::string& role) const {
    for (const auto& e : Log()) {
        if (e.what == "window" && e.role == role)
            return reinterpret_cast<HWND>(static_cast<ULONG_PTR>(ValueAfter(e.text, " hwnd=")));
    }
    return nullptr;
}

std::vector<UINT> FakeTarget::Messages(const std::string& role, bool sentOnly) const {
    std::vector<UINT> messages;
    for (const auto& e : Log()) {
        // With sentOnly, only entries marked sent=1 are kept; otherwise every logged message for
        // the role is returned, in log order.
        if (e.what == "msg" && e.role == role && (e.sent || !sentOnly))
            messages.push_back(e.msg);
    }
    return messages;
}

std::optional<LRESULT> FakeTarget::Command(FakeCommand command, LPARAM lParam,
                                           DWORD timeoutMs) const {
    // RegisterWindowMessageW returns the same id in every process for the same name, so the fake
    // sees the id this process sends. The command travels in wParam.
    return SendWithTimeout(Window("main"), RegisterWindowMessageW(L"TarnwellFake.Command"),
                           static_cast<WPARAM>(command), lParam, timeoutMs);
}

bool FakeTarget::SetTitle(const std::wstring& title) const {
    COPYDATASTRUCT data = {};
    data.dwData = 4;
    // cbData counts bytes and leaves out the terminating null.
    data.cbData = static_cast<DWORD>(title.size() * sizeof(wchar_t));
    data.lpData = const_cast<wchar_t*>(title.data());
    const auto answer =
        SendWithTimeout(Window("main"), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), 5000);
    // Only an answer of exactly 1 counts as success; a timeout or any other reply gives false.
    return answer && *answer == 1;
}

// Rereads the log on each poll and matches the text anywhere in any complete line.
bool FakeTarget::WaitForLine(const std::string& text, DWORD timeoutMs) const {
    return WaitUntil(
        [&] {
            for (const auto& line : LogLines()) {
                if (line.find(text) != std::string::npos)
                    return true;
            }
            return false;
        },
        timeoutMs);
}

} // namespace harness
