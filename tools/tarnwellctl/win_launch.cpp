// launch PATH: what a Startup shortcut runs. Starts Tarnwell unless it runs, then shows
// the tray icon in the way that keeps monitoring on.
#include "ctl_run.h"
#include "win_console.h"
#include "win_files.h"
#include "win_instance.h"

namespace ctl {

namespace {

int Fail(int code, const std::wstring& message) {
    WriteErr(L"tarnwellctl: " + message + L"\n");
    return code;
}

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
    std::wstring commandLine = L"\"" + path + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          folder.c_str(), &startup, &info)) {
        started.error = ::GetLastError();
        return started;
    }
    UniqueHandle thread(info.hThread);
    started.process.Reset(info.hProcess);
    started.pid = info.dwProcessId;
    return started;
}

} // namespace

int RunLaunch(const Request& request) {
    const std::wstring path = FullPath(request.launchPath);
    Instance instance = Instance::Find();
    bool startedHere = false;
    if (!instance) {
        if (!IsExistingFile(path))
            return Fail(kExitFailed, L"no program at " + path);
        Started started = StartProgram(path);
        if (!started.process)
            return Fail(kExitFailed, L"cannot start " + path + L": " + ErrorText(started.error));
        startedHere = true;
        const ULONGLONG deadline = ::GetTickCount64() + request.timeoutMs;
        // Its window appears once start-up is through; until then watch that it still lives.
        while (!(instance = Instance::Find())) {
            if (::WaitForSingleObject(started.process.Get(), 50) == WAIT_OBJECT_0) {
                instance = Instance::Find();
                if (instance)
                    break;
                DWORD exitCode = 0;
                ::GetExitCodeProcess(started.process.Get(), &exitCode);
                return Fail(kExitFailed,
                            L"Tarnwell ended right after its start (exit code " +
                                std::to_wstring(exitCode) +
                                L").\nWithout a Firefox process it ends unless its settings "
                                L"say to run without Firefox:\n  tarnwellctl set without-firefox "
                                L"on --persist --exe \"" +
                                path + L"\"");
            }
            if (::GetTickCount64() >= deadline)
                return Fail(kExitFailed, L"Tarnwell (process " + std::to_wstring(started.pid) +
                                             L") showed no window within " +
                                             std::to_wstring(request.timeoutMs / 1000) + L" s");
        }
    }
    for (const OrvaMessage& message : ShowTrayMessages()) {
        const Instance::Answer answer = instance.Send(message, request.timeoutMs);
        if (answer.outcome != Instance::Outcome::Answered || answer.value != 1)
            return Fail(kExitFailed,
                        answer.outcome == Instance::Outcome::Ended
                            ? std::wstring(L"Tarnwell ended while its tray icon was being shown")
                            : L"Tarnwell did not answer code " + std::to_wstring(message.code) +
                                  L" with " + std::to_wstring(message.argument));
    }
    WriteOut(std::wstring(startedHere ? L"started Tarnwell" : L"Tarnwell was running") +
             L" (process " + std::to_wstring(instance.ProcessId()) +
             L"): tray icon shown, monitoring on\n");
    return kExitOk;
}

} // namespace ctl
