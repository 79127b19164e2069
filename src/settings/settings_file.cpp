#include "settings/settings_file.h"
#include "framework/handle.h"
#include "util/module_directory.h"
#include <windows.h>

namespace {
// Opens by the wide path: a folder name outside the ANSI code page must not lose the file.
UniqueHandle OpenForRead(const std::wstring& path) {
    return UniqueHandle(::CreateFileW(path.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Overwrites the first 48 bytes and only then cuts what follows: the file is never empty or
// short on the way, so a reader meets the old record or the new one. (Truncating on open
// would show a reader an empty file, and a kill right then would leave one.) The bytes
// reach the disk before it returns: a power loss after a swap must not find the sibling's
// data still in the cache, which leaves a zero-filled file behind.
bool WriteWhole(const std::wstring& path, const SettingsRecord& record) {
    UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return false;
    DWORD written = 0;
    return ::WriteFile(file.Get(), record.bytes.data(), kSettingsRecordSize, &written, nullptr) &&
           written == kSettingsRecordSize && ::SetEndOfFile(file.Get()) &&
           ::FlushFileBuffers(file.Get());
}

constexpr int kReadAttempts = 5;
constexpr DWORD kReadRetryPauseMs = 25;

bool IsMissing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}
// Whether a process with this id may still be running: only a definite "no such process"
// or an ended process counts as gone (another user's process refuses access but lives).
bool ProcessMayBeRunning(DWORD pid) {
    UniqueHandle process(::OpenProcess(SYNCHRONIZE, FALSE, pid));
    if (!process)
        return ::GetLastError() != ERROR_INVALID_PARAMETER;
    return ::WaitForSingleObject(process.Get(), 0) == WAIT_TIMEOUT;
}

// The writer's process id in a sibling named "gZpo.dat.<anything><digits>.tmp", or 0.
DWORD WriterOf(const wchar_t* name, size_t prefixLength) {
    const size_t length = ::wcslen(name);
    if (length < prefixLength + 5 || ::_wcsicmp(name + length - 4, L".tmp") != 0)
        return 0;
    size_t begin = length - 4;
    while (begin > prefixLength && name[begin - 1] >= L'0' && name[begin - 1] <= L'9')
        --begin;
    if (begin == length - 4 || length - 4 - begin > 10)
        return 0;
    unsigned long long pid = 0;
    for (size_t i = begin; i < length - 4; ++i)
        pid = pid * 10 + static_cast<unsigned>(name[i] - L'0');
    return pid <= 0xFFFFFFFFull ? static_cast<DWORD>(pid) : 0;
}
} // namespace

void RemoveStaleSettingsTemporaries() {
    const std::wstring path = SettingsFilePath();
    const std::wstring folder = path.substr(0, path.find_last_of(L'\\') + 1);
    const std::wstring prefix = std::wstring(wire::kSettingsFileName) + L".";
    WIN32_FIND_DATAW data;
    HANDLE find = ::FindFirstFileW((path + L".*.tmp").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return;
    do {
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            continue;
        const DWORD pid = WriterOf(data.cFileName, prefix.size());
        if (pid != 0 && pid != ::GetCurrentProcessId() && !ProcessMayBeRunning(pid))
            ::DeleteFileW((folder + data.cFileName).c_str());
    } while (::FindNextFileW(find, &data));
    ::FindClose(find);
}

std::wstring SettingsFilePath() {
    return std::wstring(GetModuleDirectory()) + L"\\" + wire::kSettingsFileName;
}

SettingsFileRead ReadSettingsFileOnce(SettingsRecord& record, size_t* bytesRead) {
    record = SettingsRecord{};
    if (bytesRead)
        *bytesRead = 0;
    UniqueHandle file = OpenForRead(SettingsFilePath());
    if (!file)
        return IsMissing(::GetLastError()) ? SettingsFileRead::Missing : SettingsFileRead::Failed;
    uint8_t buffer[kSettingsRecordSize];
    DWORD read = 0;
    if (!::ReadFile(file.Get(), buffer, sizeof buffer, &read, nullptr))
        return SettingsFileRead::Failed;
    record = SettingsRecord::FromBytes(buffer, read);
    if (bytesRead)
        *bytesRead = read;
    return SettingsFileRead::Read;
}

SettingsFileRead ReadSettingsFile(SettingsRecord& record) {
    size_t bytes = 0;
    SettingsFileRead result = ReadSettingsFileOnce(record, &bytes);
    // A short read is most likely a writer caught between truncating and writing: zeros
    // taken from it would say "not running" and end the program.
    for (int attempt = 1; attempt < kReadAttempts &&
                          (result == SettingsFileRead::Failed ||
                           (result == SettingsFileRead::Read && bytes < kSettingsRecordSize));
         ++attempt) {
        ::Sleep(kReadRetryPauseMs);
        result = ReadSettingsFileOnce(record, &bytes);
    }
    return result;
}

bool WriteSettingsFile(const SettingsRecord& record) {
    const std::wstring path = SettingsFilePath();
    // Readers (our own reloads, companions) must never meet an empty or short file: write a
    // sibling and swap it in. The name carries our process id so two writers do not collide.
    // The swap is refused while another program has the file open without delete sharing
    // (a C runtime's fopen, for one); the record is then written in place.
    const std::wstring temporary = path + L"." + std::to_wstring(::GetCurrentProcessId()) + L".tmp";
    // A writer killed between writing its sibling and the swap leaves the sibling behind:
    // the first save of each run clears those of writers that are gone.
    static const bool swept = (RemoveStaleSettingsTemporaries(), true);
    (void)swept;
    if (WriteWhole(temporary, record) &&
        ::MoveFileExW(temporary.c_str(), path.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    ::DeleteFileW(temporary.c_str());
    return WriteWhole(path, record);
}

SettingsFileRead LoadSettings() {
    SettingsRecord record;
    const SettingsFileRead result = ReadSettingsFile(record);
    // A file that cannot be read now says nothing about the settings: taken as zeros, it
    // would wipe them all at the next save.
    if (result != SettingsFileRead::Failed)
        ApplySettingsRecord(record);
    return result;
}

bool SaveSettings() {
    WriteSettingsFile(CollectSettingsRecord());
    return true;
}
