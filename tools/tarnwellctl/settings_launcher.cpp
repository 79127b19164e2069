// tarnwell-settings: what the Start menu's "Tarnwell Settings" runs. A windowed program, so
// no console comes up: it starts the tarnwell.exe beside it unless Tarnwell runs (with the
// tray icon shown and monitoring on, as `tarnwellctl launch` does) and asks it to open its
// settings window (code 300 with 3). What goes wrong is said in a message box.
#include "win_files.h"
#include "win_launch.h"

namespace {

constexpr DWORD kTimeoutMs = 30000;
constexpr wchar_t kCaption[] = L"Tarnwell Settings";

std::wstring ProgramBesideUs() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    return path.substr(0, path.find_last_of(L"\\/") + 1) + L"tarnwell.exe";
}

int Report(int code, const std::wstring& error) {
    ::MessageBoxW(nullptr, (L"The settings window could not be opened.\n\n" + error).c_str(),
                  kCaption, MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
    return code;
}

int OpenSettings() {
    using namespace ctl;
    Instance instance;
    const Launched launched = FindOrStartTarnwell(ProgramBesideUs(), kTimeoutMs, &instance);
    if (launched.code != kExitOk)
        return Report(launched.code, launched.error);
    // Started by us, it would run without its icon: nothing would show it is there once the
    // window closes. One that runs already keeps its icon and its monitoring as they are.
    if (launched.startedHere)
        if (const std::wstring error = ShowTrayAndRun(instance, kTimeoutMs); !error.empty())
            return Report(kExitFailed, error);
    // The user ran us, so the foreground is ours to hand on; Tarnwell may not take it itself.
    ::AllowSetForegroundWindow(instance.ProcessId());
    const OrvaMessage open{wire::kCodeTray, wire::kTrayOpenSettings};
    const Instance::Answer answer = instance.Send(open, kTimeoutMs);
    if (answer.outcome == Instance::Outcome::Answered && answer.value == 1)
        return kExitOk;
    return Report(kExitFailed, answer.outcome == Instance::Outcome::Ended
                                   ? L"Tarnwell ended while opening its settings window."
                                   : L"Tarnwell did not answer within " +
                                         std::to_wstring(kTimeoutMs / 1000) + L" s.");
}

} // namespace

// The command line is accepted and ignored, as tarnwell.exe's is.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    return OpenSettings();
}
