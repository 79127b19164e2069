/*
 * Finds a running Tarnwell through Instance::Find, or starts the program at the given path from
 * its own folder and polls until a window appears, the process ends or a deadline passes. Every
 * failure comes back as a Launched with kExitFailed and a sentence for the user. SendEach sends
 * messages one at a time and stops at the first one that is not answered with 1. It turns that
 * outcome into text, and returns empty text when every message got 1.
 */
#include "win_launch.h"
#include "win_files.h"

namespace ctl {

namespace {

// Result of one start attempt: on success process and pid are set, and on failure process stays
// empty and error holds GetLastError.
struct Started {
    UniqueHandle process;
    DWORD pid = 0;
    DWORD error = 0;
};

Started StartProgram(const std::wstring& path) {
    Started started;
    const size_t slash = path.find_last_of(L"\\/");
    // Its settings file lies beside it; start it there so relative paths agree too.
    const std::wstring folder = slash == std::wstring::npos ? L"." : path.substr(0, slash);
    // The path is quoted so that a path with spaces stays one argument; CreateProcessW may write
    // into this buffer, so it must be a mutable string.
    std::wstring commandLine = L"\"" + path + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          folder.c_str(), &startup, &info)) {
        started.error = ::GetLastError();
        return started;
    }
    // Only the process handle is kept. The thread handle goes into a UniqueHandle that is dropped
    // on return.
    UniqueHandle thread(info.hThread);
    started.process.Reset(info.hProcess);
    started.pid = info.dwProcessId;
    return started;
}

Launched Failed(std::wstring error) {
    Launched launched;
    launched.code = kExitFailed;
    launched.error = std::move(error);
    return launched;
}

} // namespace

Launched FindOrStartTarnwell(const std::wstring& path, DWORD timeoutMs, Instance* instance) {
    // Already running: the default Launched (kExitOk, startedHere false) is returned with
    // *instance set.
    if ((*instance = Instance::Find()))
        return {};
    if (!IsExistingFile(path))
        return Failed(L"no program at " + path);
    Started started = StartProgram(path);
    if (!started.process)
        return Failed(L"cannot start " + path + L": " + ErrorText(started.error));
    // For example, timeoutMs 10000 at tick 5000 gives a deadline of 15000.
    const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
    // Its window appears once start-up is through; until then watch that it still lives.
    while (!(*instance = Instance::Find())) {
        // The 50 ms wait doubles as the polling interval. WAIT_OBJECT_0 means the started process
        // has exited.
        if (::WaitForSingleObject(started.process.Get(), 50) == WAIT_OBJECT_0) {
            // One more look after the exit, so that an instance that can still be found is used
            // instead of reporting the exit.
            if ((*instance = Instance::Find()))
                break;
            DWORD exitCode = 0;
            ::GetExitCodeProcess(started.process.Get(), &exitCode);
            return Failed(L"Tarnwell ended right after its start (exit code " +
                          std::to_wstring(exitCode) +
                          L").\nWithout a Firefox process it ends unless its settings say to run "
                          L"without Firefox:\n  tarnwellctl set without-firefox on --persist "
                          L"--exe \"" +
                          path + L"\"");
        }
        // Checked after each wait, so the deadline can be overrun by about one 50 ms wait; seconds
        // are truncated, so 2500 ms reads "2 s".
        if (::GetTickCount64() >= deadline)
            return Failed(L"Tarnwell (process " + std::to_wstring(started.pid) +
                          L") showed no window within " + std::to_wstring(timeoutMs / 1000) +
                          L" s");
    }
    // startedHere is true only on this path, where this call's own start produced the window.
    Launched launched;
    launched.startedHere = true;
    return launched;
}

std::wstring CodeText(const OrvaMessage& message) {
    return L"code " + std::to_wstring(message.code) + L" with " + std::to_wstring(message.argument);
}

std::wstring SendEach(const Instance& instance, const std::vector<OrvaMessage>& messages,
                      DWORD timeoutMs, const wchar_t* noAnswerHint, Instance::IfHung ifHung) {
    for (const OrvaMessage& message : messages) {
        const Instance::Answer answer = instance.Send(message, timeoutMs, ifHung);
        switch (answer.outcome) {
        case Instance::Outcome::Answered:
            // Any value other than 1 stops the loop, so the messages after it are never sent.
            if (answer.value != 1)
                return L"Tarnwell answered " + std::to_wstring(answer.value) + L" to " +
                       CodeText(message) + L" instead of 1";
            break;
        case Instance::Outcome::Ended:
            return L"Tarnwell ended while handling " + CodeText(message);
        case Instance::Outcome::NoAnswer:
            // noAnswerHint is appended as it stands, so it must bring its own leading separator.
            return L"Tarnwell did not answer " + CodeText(message) + L" within " +
                   std::to_wstring(timeoutMs / 1000) + L" s" + noAnswerHint;
        case Instance::Outcome::Hung:
            return L"Tarnwell (process " + std::to_wstring(instance.ProcessId()) +
                   L") is not responding: its window has taken no message for several "
                   L"seconds.\nWait until it responds, or end it in the Task Manager and try "
                   L"again";
        }
    }
    // Also returned for an empty list.
    return L"";
}

} // namespace ctl
