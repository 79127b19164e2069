#include "settings/settings_file.h"
#include "util/module_directory.h"

void RemoveStaleSettingsTemporaries() { RemoveStaleTemporaries(SettingsFilePath()); }

std::wstring SettingsFilePath() {
    return std::wstring(GetModuleDirectory()) + L"\\" + wire::kSettingsFileName;
}

SettingsFileRead ReadSettingsFileOnce(SettingsRecord& record, size_t* bytesRead) {
    std::string bytes;
    const SettingsFileRead result = ReadFileStart(SettingsFilePath(), kSettingsRecordSize, bytes);
    record =
        SettingsRecord::FromBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    if (bytesRead)
        *bytesRead = bytes.size();
    return result;
}

SettingsFileRead ReadSettingsFile(SettingsRecord& record) {
    SettingsFileRead result = SettingsFileRead::Failed;
    // A short read is most likely a writer caught between truncating and writing: zeros
    // taken from it would say "not running" and end the program.
    RetryReadBriefly([&] {
        size_t bytes = 0;
        result = ReadSettingsFileOnce(record, &bytes);
        return result == SettingsFileRead::Missing ||
               (result == SettingsFileRead::Read && bytes == kSettingsRecordSize);
    });
    return result;
}

bool WriteSettingsFile(const SettingsRecord& record) {
    // A writer killed between writing its sibling and the move leaves the sibling behind:
    // the first save of each run clears those of writers that are gone.
    static const bool swept = (RemoveStaleSettingsTemporaries(), true);
    (void)swept;
    return ReplaceFileDurably(SettingsFilePath(), record.bytes.data(), record.bytes.size());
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
