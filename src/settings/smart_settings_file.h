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

// What a write found in the file, so that it can be put back as it was.
struct SmartSettingsFileUndo {
    bool written = false; // false: the write left the file as it was
    bool existed = false; // false: the write made the file
    std::string text;     // the file's bytes before the write
};
// Writes the values that differ between from and to, as to has them, rewriting only their
// keys' lines (or appending them); every other byte stays, also a value another program wrote
// there since from was read. False, with nothing written (undo then says so), when the file
// cannot be read now, is or would grow larger than Tarnwell reads, or cannot be written. The
// store is left as it is, so a caller can keep it as it was when the file cannot take the
// new values.
bool WriteSmartSettingsChanges(const SmartSettings& from, const SmartSettings& to,
                               SmartSettingsFileUndo& undo);
// Puts the file back as the write that filled undo found it (removes the one it made).
// False when that cannot be done.
bool UndoSmartSettingsWrite(const SmartSettingsFileUndo& undo);
