// The settings data file "gZpo.dat" beside the executable.
#pragma once
#include "settings/settings_record.h"
#include <string>

// Full path of the settings file.
std::wstring SettingsFilePath();
// Reads up to 48 bytes; false (record left zero) when the file cannot be opened.
bool ReadSettingsFile(SettingsRecord& record);
// Replaces the file with the record in one step (a temporary file beside it, then a move),
// so a reader never meets a short file; writes in place when the replace is refused.
bool WriteSettingsFile(const SettingsRecord& record);
// Deletes the temporary siblings ("gZpo.dat.*<pid>.tmp") left by writers that were killed
// between writing and swapping; those of running processes are left alone.
void RemoveStaleSettingsTemporaries();

// Loads the file into the store (a missing file loads as zeros).
void LoadSettings();
// Writes the store to the file; true in every case, as callers expect.
bool SaveSettings();
