#include "harness.h"

#include <atomic>

namespace harness {

TarnwellFolder::TarnwellFolder(const std::optional<std::vector<uint8_t>>& settings,
                               const std::wstring& nameHint, const std::wstring& exeSource)
    : dir_(nameHint) {
    valid_ = CopyFileW(exeSource.c_str(), ExePath().c_str(), FALSE) != FALSE;
    if (valid_ && settings)
        valid_ = WriteSettings(*settings);
}

std::optional<std::vector<uint8_t>> TarnwellFolder::ReadSettings() const {
    return ReadFileBytes(SettingsPath());
}

bool TarnwellFolder::WriteSettings(const std::vector<uint8_t>& bytes) const {
    return WriteFileBytes(SettingsPath(), bytes);
}

Process TarnwellFolder::Start(LaunchOptions options) const {
    static std::atomic<unsigned> counter{0};
    if (options.outputPath.empty())
        options.outputPath = dir_.File(L"tarnwell-" + std::to_wstring(++counter) + L".out");
    return Process::Start(ExePath(), options);
}

HWND FindInstanceWindow() {
    return FindWindowW(kInstanceClass, nullptr);
}

HWND WaitForInstanceWindow(DWORD timeoutMs) {
    HWND hwnd = nullptr;
    WaitUntil([&] { return (hwnd = FindInstanceWindow()) != nullptr; }, timeoutMs);
    return hwnd;
}

UINT OrvaCommandMessage() {
    return RegisterWindowMessageW(kOrvaCommandMessageName);
}
UINT OrvaExitMessage() {
    return RegisterWindowMessageW(kOrvaExitMessageName);
}

std::optional<LRESULT> SendWithTimeout(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam,
                                       DWORD timeoutMs) {
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(hwnd, msg, wParam, lParam, SMTO_NORMAL, timeoutMs, &result))
        return std::nullopt;
    return static_cast<LRESULT>(result);
}

std::optional<LRESULT> SendOrvaCommand(HWND hwnd, WPARAM code, LPARAM argument, DWORD timeoutMs) {
    return SendWithTimeout(hwnd, OrvaCommandMessage(), code, argument, timeoutMs);
}

std::optional<LRESULT> SendOrvaExit(HWND hwnd, DWORD timeoutMs) {
    return SendWithTimeout(hwnd, OrvaExitMessage(), 0, 0, timeoutMs);
}

} // namespace harness
