// The settings data file "gZpo.dat" beside the executable.
#pragma once
#include "settings/durable_file.h"
#include "settings/settings_record.h"
#include <cstddef>
#include <string>

// Full path of the settings file.
std::wstring SettingsFilePath();

// A read (SettingsFileRead, settings/durable_file.h) gives the file's first 48 bytes, those a
// short file lacks as 0; a missing file gives a zero record, which is what a missing file
// means; a failed read leaves the record zero.
// One attempt; bytesRead receives how many bytes the file gave (fewer than 48: short).
SettingsFileRead ReadSettingsFileOnce(SettingsRecord& record, size_t* bytesRead = nullptr);
// Reads up to 48 bytes. A failed or short attempt is made again a few times within about
// 100 ms: another program may hold the file for a moment, or rewrite it in place. A file
// that stays short is taken as it is.
SettingsFileRead ReadSettingsFile(SettingsRecord& record);
// Replaces the file with the record in one step (ReplaceFileDurably).
bool WriteSettingsFile(const SettingsRecord& record);
// Deletes the temporary siblings ("gZpo.dat.*<pid>.tmp") left by writers that were killed
// between writing and swapping; those of running processes are left alone.
void RemoveStaleSettingsTemporaries();

// Loads the file into the store. A missing file loads as zeros; a file that cannot be read
// leaves the store as it is (Failed).
SettingsFileRead LoadSettings();
// Writes the store to the file; true in every case, as callers expect.
bool SaveSettings();
