#include "settings/durable_file.h"
#include "framework/handle.h"
#include <windows.h>
#include <algorithm>

namespace {
constexpr int kReadAttempts = 5;
constexpr DWORD kReadRetryPauseMs = 25;

// Overwrites the file's first bytes and only then cuts what follows: the file is never empty
// or short on the way, so a reader meets the old contents or the new. (Truncating on open
// would show a reader an empty file, and a kill right then would leave one.) The bytes reach
// the disk before it returns: a power loss after a move must not find the sibling's data
// still in the cache, which leaves a zero-filled file behind.
bool WriteWhole(const std::wstring& path, const void* data, size_t size) {
    UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file || size > MAXDWORD)
        return false;
    DWORD written = 0;
    return ::WriteFile(file.Get(), data, static_cast<DWORD>(size), &written, nullptr) &&
           written == size && ::SetEndOfFile(file.Get()) && ::FlushFileBuffers(file.Get());
}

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

// The writer's process id in a sibling named "<file name>.<anything><digits>.tmp", or 0.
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

SettingsFileRead ReadFileStart(const std::wstring& path, size_t maxBytes, std::string& bytes) {
    bytes.clear();
    // Opened by the wide path: a folder name outside the ANSI code page must not lose the file.
    UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return IsMissing(::GetLastError()) ? SettingsFileRead::Missing : SettingsFileRead::Failed;
    // In small pieces: the files are small, and the most a file may hold is no measure of them.
    char piece[4096];
    while (bytes.size() < maxBytes) {
        DWORD read = 0;
        if (!::ReadFile(file.Get(), piece,
                        static_cast<DWORD>(std::min(sizeof piece, maxBytes - bytes.size())), &read,
                        nullptr)) {
            bytes.clear();
            return SettingsFileRead::Failed;
        }
        if (read == 0)
            break;
        bytes.append(piece, read);
    }
    return SettingsFileRead::Read;
}

void RetryReadBriefly(const std::function<bool()>& attempt) {
    for (int tried = 1; !attempt() && tried < kReadAttempts; ++tried)
        ::Sleep(kReadRetryPauseMs);
}

bool ReplaceFileDurably(const std::wstring& path, const void* data, size_t size) {
    // Readers (our own reloads, companions) must never meet an empty or short file: write a
    // sibling and move it over the file. The name carries our process id so two writers do
    // not collide. The move is refused while another program has the file open without
    // delete sharing (a C runtime's fopen, for one); the file is then written in place.
    const std::wstring temporary = path + L"." + std::to_wstring(::GetCurrentProcessId()) + L".tmp";
    if (WriteWhole(temporary, data, size) &&
        ::MoveFileExW(temporary.c_str(), path.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    ::DeleteFileW(temporary.c_str());
    return WriteWhole(path, data, size);
}

void RemoveStaleTemporaries(const std::wstring& path) {
    const size_t slash = path.find_last_of(L'\\') + 1;
    const std::wstring folder = path.substr(0, slash);
    const size_t prefixLength = path.size() - slash + 1; // "<file name>."
    WIN32_FIND_DATAW data;
    HANDLE find = ::FindFirstFileW((path + L".*.tmp").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return;
    do {
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            continue;
        const DWORD pid = WriterOf(data.cFileName, prefixLength);
        if (pid != 0 && pid != ::GetCurrentProcessId() && !ProcessMayBeRunning(pid))
            ::DeleteFileW((folder + data.cFileName).c_str());
    } while (::FindNextFileW(find, &data));
    ::FindClose(find);
}
