// The settings file on disk: read whole, and replaced in one step.
#pragma once
#include <windows.h>
#include <cstdint>
#include <string>
#include <vector>

namespace ctl {

struct FileContents {
    enum class Status { Read, Missing, Failed } status = Status::Failed;
    std::vector<uint8_t> bytes;
    DWORD error = 0;
};

// The file at path, shared with a Tarnwell that may be replacing it at the same moment.
FileContents ReadWholeFile(const std::wstring& path);

// Writes a temporary sibling and moves it over path, so a reader (Tarnwell reloads before
// every timed release) meets either the old bytes or the new ones, never a short file.
// On failure nothing has changed at path; *error says why.
bool ReplaceFile(const std::wstring& path, const std::vector<uint8_t>& bytes, DWORD* error);

// The absolute form of a path given on the command line.
std::wstring FullPath(const std::wstring& path);
// "gZpo.dat" in the folder of the executable.
std::wstring SettingsPathFor(const std::wstring& exePath);
// "tarnwell-smart.ini" in the folder of the executable.
std::wstring SmartSettingsPathFor(const std::wstring& exePath);
bool IsSamePath(const std::wstring& a, const std::wstring& b);
bool IsExistingFile(const std::wstring& path);
// The system's text for an error code, on one line.
std::wstring ErrorText(DWORD error);

} // namespace ctl
