// The settings files beside the executable ("gZpo.dat" and "tarnwell-smart.ini"): read with an
// answer that tells a missing file from one that cannot be read now, and replaced in one
// durable step.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// What a read of a settings file found.
enum class SettingsFileRead {
    Read,    // the file's bytes
    Missing, // no file, which means the settings' defaults
    Failed,  // a file that is there but cannot be read now (another program holds it
             // without sharing, a delete is pending, a folder has its name): what was read
             // says nothing about the settings
};

// One attempt: up to maxBytes from the start of the file into bytes (empty unless Read).
SettingsFileRead ReadFileStart(const std::wstring& path, size_t maxBytes, std::string& bytes);
// Calls attempt until it returns true, up to five times within about 100 ms: another program
// may hold the file for a moment, or rewrite it in place.
void RetryReadBriefly(const std::function<bool()>& attempt);

// Replaces the file with the bytes in one step (a temporary sibling "<name>.<pid>.tmp", flushed
// to the disk, then moved over the file with write-through), so a reader never meets a short
// file; writes in place (over the old bytes, then cut) when the move is refused.
bool ReplaceFileDurably(const std::wstring& path, const void* data, size_t size);
// Deletes the temporary siblings ("<name>.*<pid>.tmp") left by writers that were killed
// between writing and moving; those of running processes are left alone.
void RemoveStaleTemporaries(const std::wstring& path);
