/*
 * Sets up, drives and tears down the program under test. TarnwellFolder copies the executable into
 * its own directory with an optional settings record, then starts it with a fresh output file per
 * launch. StartMonitoringInstance also waits for the instance window and for the stored running
 * byte. SettingsBytes builds that fixed-size record and Int32At reads it. The free functions find
 * the instance window by class, exchange two registered messages with it under time-outs, and end
 * it politely before terminating it. PolicyValues sets, removes and wipes values under the
 * Tarnwell policy key in either hive.
 */
#include "harness.h"

#include <cstring>

#include <atomic>

namespace harness {

TarnwellFolder::TarnwellFolder(const std::optional<std::vector<uint8_t>>& settings,
                               const std::wstring& nameHint, const std::wstring& exeSource)
    : dir_(nameHint) {
    // The last argument FALSE lets the copy overwrite an existing executable; valid_ records
    // whether it succeeded.
    valid_ = CopyFileW(exeSource.c_str(), ExePath().c_str(), FALSE) != FALSE;
    // Settings are written only after a successful copy, so a failed copy is never hidden by a
    // successful write; with no settings nothing is written.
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
    // One counter shared by every folder and thread gives each default output file its own name,
    // e.g. tarnwell-1.out, then tarnwell-2.out.
    static std::atomic<unsigned> counter{0};
    if (options.outputPath.empty())
        options.outputPath = dir_.File(L"tarnwell-" + std::to_wstring(++counter) + L".out");
    return Process::Start(ExePath(), options);
}

HWND TarnwellFolder::StartMonitoringInstance(Process& process, LaunchOptions options) const {
    // The started process is handed back through the parameter even when the wait below fails, so
    // the caller can still end it.
    process = Start(std::move(options));
    HWND hwnd = WaitForInstanceWindow();
    // Byte 41 is where SettingsBytes puts the running flag; the record must also have its full
    // size, so a half-written file does not count.
    const bool saved = WaitUntil([&] {
        const auto r = ReadSettings();
        return r && r->size() == kSettingsFileSize && (*r)[41] == 1;
    });
    return saved ? hwnd : nullptr;
}

std::vector<uint8_t> SettingsBytes(const SettingsValues& v) {
    // Unset fields stay zero, as do the gaps between them.
    std::vector<uint8_t> r(kSettingsFileSize, 0);
    // Each 32-bit value is copied in host byte order, taking four bytes from offset on.
    const auto put = [&r](size_t offset, int32_t value) { std::memcpy(&r[offset], &value, 4); };
    r[0] = v.firefox;
    r[1] = v.tweetDeck;
    r[4] = v.iTunes;
    r[5] = v.songbird;
    r[6] = v.runWithoutFirefox;
    put(8, v.startDelayMinutes);
    put(16, v.releaseDelayMinutes);
    put(20, v.periodicMinutes);
    put(24, v.fourQuatersMinutes);
    r[41] = v.running;
    r[42] = v.globalProcesses;
    return r;
}

int32_t Int32At(const std::vector<uint8_t>& record, size_t offset) {
    int32_t value = 0;
    // A record too short for the value yields 0, e.g. a 10-byte record read at offset 8, since 8 +
    // 4 > 10.
    if (offset + 4 <= record.size())
        std::memcpy(&value, &record[offset], 4);
    return value;
}

HWND FindInstanceWindow() {
    return FindWindowW(kInstanceClass, nullptr);
}

HWND WaitForInstanceWindow(DWORD timeoutMs) {
    HWND hwnd = nullptr;
    // The lambda keeps the last handle it found, so a time-out returns null.
    WaitUntil([&] { return (hwnd = FindInstanceWindow()) != nullptr; }, timeoutMs);
    return hwnd;
}

UINT OrvaCommandMessage() {
    // RegisterWindowMessageW gives the same number for the same name in every process, so the
    // harness and the program agree on it.
    return RegisterWindowMessageW(kOrvaCommandMessageName);
}
UINT OrvaExitMessage() {
    return RegisterWindowMessageW(kOrvaExitMessageName);
}

std::optional<LRESULT> SendWithTimeout(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam,
                                       DWORD timeoutMs) {
    DWORD_PTR result = 0;
    // Gives nothing when the send fails or times out; otherwise it returns the window's answer.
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

void EndTarnwell(Process& tarnwell, DWORD waitMs) {
    if (!tarnwell.IsRunning())
        return;
    // The window is looked up by class, so this asks whichever instance owns it to exit; after
    // waitMs the given process is terminated.
    if (HWND window = FindInstanceWindow())
        SendOrvaExit(window);
    if (!tarnwell.WaitForExit(waitMs))
        tarnwell.Terminate();
}

bool EndRunningInstance(DWORD waitMs) {
    HWND window = FindInstanceWindow();
    if (!window)
        return true;
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    UniqueHandle process(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid));
    // A posted message cannot block on a hung window; if the process could not be opened, only
    // this post and the window wait below remain.
    PostMessageW(window, OrvaExitMessage(), 0, 0);
    if (process && WaitForSingleObject(process.Get(), waitMs) != WAIT_OBJECT_0) {
        TerminateProcess(process.Get(), 1);
        WaitForSingleObject(process.Get(), waitMs);
    }
    // The result is whether the window is gone, not whether the process ended.
    return WaitUntil([] { return FindInstanceWindow() == nullptr; }, waitMs);
}

namespace {
constexpr wchar_t kPolicyParent[] = L"Software\\Policies";
constexpr wchar_t kPolicyKey[] = L"Software\\Policies\\Tarnwell";

HKEY RootOf(PolicyValues::Hive hive) {
    return hive == PolicyValues::Machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

bool SetPolicyValue(PolicyValues::Hive hive, const wchar_t* name, DWORD type, const void* data,
                    DWORD size) {
    HKEY key = nullptr;
    // KEY_WOW64_64KEY makes a 32-bit harness use the 64-bit registry view; the key is created if
    // it is missing.
    if (RegCreateKeyExW(RootOf(hive), kPolicyKey, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    const bool set = RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size) ==
                     ERROR_SUCCESS;
    RegCloseKey(key);
    return set;
}
} // namespace

bool PolicyValues::SetDword(Hive hive, const wchar_t* name, DWORD value) const {
    return SetPolicyValue(hive, name, REG_DWORD, &value, sizeof value);
}

bool PolicyValues::SetText(Hive hive, const wchar_t* name, const std::wstring& text) const {
    // The size counts the terminating null, e.g. "abc" takes (3 + 1) * 2 = 8 bytes.
    return SetPolicyValue(hive, name, REG_SZ, text.c_str(),
                          static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

bool PolicyValues::Remove(Hive hive, const wchar_t* name) const {
    HKEY key = nullptr;
    // Fails when the key or the value is missing.
    if (RegOpenKeyExW(RootOf(hive), kPolicyKey, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &key) !=
        ERROR_SUCCESS)
        return false;
    const bool removed = RegDeleteValueW(key, name) == ERROR_SUCCESS;
    RegCloseKey(key);
    return removed;
}

void PolicyValues::RemoveAll() {
    for (Hive hive : {Machine, User}) {
        HKEY parent = nullptr;
        if (RegOpenKeyExW(RootOf(hive), kPolicyParent, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY,
                          &parent) != ERROR_SUCCESS)
            continue;
        // RegDeleteTreeW removes the key's subkeys and values, and RegDeleteKeyExW then removes
        // the key itself in the 64-bit view; a hive without the parent key is skipped.
        RegDeleteTreeW(parent, L"Tarnwell");
        RegDeleteKeyExW(parent, L"Tarnwell", KEY_WOW64_64KEY, 0);
        RegCloseKey(parent);
    }
}

} // namespace harness
