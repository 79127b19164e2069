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
// would show a reader an empty file, and a kill right then would leave one.)
bool WriteWhole(const std::wstring& path, const SettingsRecord& record) {
    UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return false;
    DWORD written = 0;
    return ::WriteFile(file.Get(), record.bytes.data(), kSettingsRecordSize, &written, nullptr) &&
           written == kSettingsRecordSize && ::SetEndOfFile(file.Get());
}
} // namespace

std::wstring SettingsFilePath() { return std::wstring(GetModuleDirectory()) + L"\\gZpo.dat"; }

bool ReadSettingsFile(SettingsRecord& record) {
    record = SettingsRecord{};
    UniqueHandle file = OpenForRead(SettingsFilePath());
    if (!file)
        return false;
    uint8_t buffer[kSettingsRecordSize];
    DWORD read = 0;
    if (!::ReadFile(file.Get(), buffer, sizeof buffer, &read, nullptr))
        read = 0;
    record = SettingsRecord::FromBytes(buffer, read);
    return true;
}

bool WriteSettingsFile(const SettingsRecord& record) {
    const std::wstring path = SettingsFilePath();
    // Readers (our own reloads, companions) must never meet an empty or short file: write a
    // sibling and swap it in. The name carries our process id so two writers do not collide.
    // The swap is refused while another program has the file open without delete sharing
    // (a C runtime's fopen, for one); the record is then written in place.
    const std::wstring temporary = path + L"." + std::to_wstring(::GetCurrentProcessId()) + L".tmp";
    if (WriteWhole(temporary, record) &&
        ::MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING))
        return true;
    ::DeleteFileW(temporary.c_str());
    return WriteWhole(path, record);
}

void LoadSettings() {
    SettingsRecord record;
    ReadSettingsFile(record);
    ApplySettingsRecord(record);
}

bool SaveSettings() {
    WriteSettingsFile(CollectSettingsRecord());
    return true;
}
