// tarnwell-settings: what the Start menu's "Tarnwell Settings" runs. A windowed program, so
// no console comes up: it starts the tarnwell.exe beside it unless Tarnwell runs (with the
// tray icon shown and monitoring on, as `tarnwellctl launch` does) and asks it to open its
// settings window (code 300 with 3). What goes wrong is said in a message box.
#include "win_files.h"
#include "win_launch.h"
#include "util/module_directory.h"

namespace {

constexpr DWORD kTimeoutMs = 30000;
constexpr wchar_t kCaption[] = L"Tarnwell Settings";

int Report(int code, const std::wstring& error) {
    ::MessageBoxW(nullptr, (L"The settings window could not be opened.\n\n" + error).c_str(),
                  kCaption, MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
    return code;
}

int OpenSettings() {
    using namespace ctl;
    const std::wstring folder = GetModuleDirectory();
    if (folder.empty())
        return Report(kExitFailed, L"The folder of tarnwell-settings.exe cannot be told.");
    Instance instance;
    const Launched launched =
        FindOrStartTarnwell(folder + L"\\tarnwell.exe", kTimeoutMs, &instance);
    if (launched.code != kExitOk)
        return Report(launched.code, launched.error);
    // Started by us, it would run without its icon: nothing would show it is there once the
    // window closes. One that runs already keeps its icon and its monitoring as they are.
    std::vector<OrvaMessage> messages;
    if (launched.startedHere)
        messages = ShowTrayMessages();
    messages.push_back({wire::kCodeTray, wire::kTrayOpenSettings});
    // The user ran us, so the foreground is ours to hand on; Tarnwell may not take it itself.
    ::AllowSetForegroundWindow(instance.ProcessId());
    // Nothing shows while we wait, and the user is waiting for a window: a Tarnwell that does
    // not respond is told at once, as its own single-instance check does, not after the
    // time-out.
    if (const std::wstring error =
            SendEach(instance, messages, kTimeoutMs, L"", Instance::IfHung::GiveUp);
        !error.empty())
        return Report(kExitFailed, error + L".");
    return kExitOk;
}

} // namespace

// The command line is accepted and ignored, as tarnwell.exe's is.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    return OpenSettings();
}
