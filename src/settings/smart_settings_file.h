// The smart settings file "tarnwell-smart.ini" beside the executable: loaded into the store
// whenever "gZpo.dat" is (at the start, command code 17, before each timed release), and
// written the same durable way, one key's line at a time.
#pragma once
#include "settings/durable_file.h"
#include "settings/smart_settings.h"
#include <string>

// Full path of the smart settings file.
std::wstring SmartSettingsFilePath();

// Reads at most wire::kSmartFileMaxBytes + 1 bytes (one more tells a file larger than what is
// read), again after a short pause while the file cannot be read now.
SettingsFileRead ReadSmartSettingsFile(std::string& text);

// Loads the file into the store: a missing file gives every default; a file that cannot be
// read now leaves the store as it is (Failed). While logging is on, names each line that
// cannot be used once per run ("Action: [ Smart Settings ] line 3 ..."), and the values taken
// whenever a load changes them. Main thread.
SettingsFileRead LoadSmartSettings();

// Writes the settings into the file, rewriting only the lines of the keys whose value changes
// (or appending them); every other byte stays. False, with nothing written, when the file
// cannot be read now, is larger than Tarnwell reads, or cannot be written. The store is left
// as it is, so a caller can keep it as it was when the file cannot take the new values.
bool WriteSmartSettingsFile(const SmartSettings& settings);
// Writes what the store holds.
bool SaveSmartSettings();
