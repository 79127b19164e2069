/*
 * Reads and writes the settings file alongside a Tarnwell that may touch it at the same moment,
 * and holds the path helpers the requests need. A read opens with full sharing and collects the
 * file in 4 KiB pieces up to a size cap. A write goes to a temporary sibling that is flushed and
 * then moved over the target, retrying while the file is briefly held. Path helpers build sibling
 * paths beside an executable, make paths absolute and compare two spellings by file identity.
 * ErrorText turns the DWORD codes these return into one line of text.
 */
#include "win_files.h"
#include "framework/handle.h"
#include "wire/orva_wire.h"

namespace ctl {

namespace {
// Larger than any settings file; a bigger one is the wrong file.
constexpr DWORD kMaxFileSize = 1u << 20;
} // namespace

FileContents ReadWholeFile(const std::wstring& path) {
    FileContents contents;
    // Full sharing, delete included, lets Tarnwell move a new file over this one while it is being
    // read.
    UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        contents.error = ::GetLastError();
        // Only "not found" counts as Missing, so a caller can tell a file that was never written
        // from one it could not open.
        contents.status =
            contents.error == ERROR_FILE_NOT_FOUND || contents.error == ERROR_PATH_NOT_FOUND
                ? FileContents::Status::Missing
                : FileContents::Status::Failed;
        return contents;
    }
    uint8_t buffer[4096];
    for (;;) {
        DWORD read = 0;
        if (!::ReadFile(file.Get(), buffer, sizeof buffer, &read, nullptr)) {
            // Status stays Failed here, and bytes may already hold part of the file, so callers
            // must check status before using them.
            contents.error = ::GetLastError();
            return contents;
        }
        if (read == 0)
            break;
        contents.bytes.insert(contents.bytes.end(), buffer, buffer + read);
        // The size is checked after each whole piece, so bytes can hold up to 4096 bytes past the
        // cap before the read gives up.
        if (contents.bytes.size() > kMaxFileSize) {
            contents.error = ERROR_FILE_TOO_LARGE;
            return contents;
        }
    }
    // An empty file ends here as Read with no bytes.
    contents.status = FileContents::Status::Read;
    return contents;
}

bool ReplaceFile(const std::wstring& path, const std::vector<uint8_t>& bytes, DWORD* error) {
    // The process id in the name keeps two tarnwellctl runs from writing the same temporary file.
    const std::wstring temporary =
        path + L".tarnwellctl-" + std::to_wstring(::GetCurrentProcessId()) + L".tmp";
    auto fail = [&](DWORD code) {
        ::DeleteFileW(temporary.c_str());
        if (error)
            *error = code;
        return false;
    };
    {
        // Sharing 0 keeps others out while the file is written, and the enclosing block closes the
        // handle before the move.
        UniqueHandle file(::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file)
            return fail(::GetLastError());
        DWORD written = 0;
        if (!::WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                         nullptr) ||
            written != bytes.size())
            return fail(::GetLastError());
        // Flushing before the move means the rename never exposes a file whose bytes are not yet
        // on disk.
        if (!::FlushFileBuffers(file.Get()))
            return fail(::GetLastError());
    }
    // Tarnwell holds the file open only for the moment of a read or a write; a replace that
    // meets one of those is tried again shortly.
    DWORD last = 0;
    // Up to 20 tries 50 ms apart wait about one second for a read or write by Tarnwell to let go
    // of the file.
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (::MoveFileExW(temporary.c_str(), path.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return true;
        last = ::GetLastError();
        // Any other error cannot clear by waiting, so the loop stops at once.
        if (last != ERROR_SHARING_VIOLATION && last != ERROR_ACCESS_DENIED &&
            last != ERROR_LOCK_VIOLATION)
            break;
        ::Sleep(50);
    }
    // Every failure path removes the temporary file, so path is left as it was.
    return fail(last);
}

std::wstring FullPath(const std::wstring& path) {
    // With no buffer, the call returns the length needed including the terminator: with current
    // folder C:\t, "a.txt" gives 11.
    const DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0)
        return path;
    std::wstring full(size, L'\0');
    const DWORD written = ::GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    // The second call returns the length without the terminator (10 above); a length that no
    // longer fits means the folder changed between the calls, and the path is returned as given.
    if (written == 0 || written >= size)
        return path;
    full.resize(written);
    return full;
}

namespace {
std::wstring BesideExe(const std::wstring& exePath, const wchar_t* name) {
    const size_t slash = exePath.find_last_of(L"\\/");
    // Splits at the last slash of either kind: "C:\T\tarnwell.exe" gives the folder "C:\T", and a
    // bare name uses ".".
    const std::wstring folder = slash == std::wstring::npos ? L"." : exePath.substr(0, slash);
    return folder + L"\\" + name;
}
} // namespace

std::wstring SettingsPathFor(const std::wstring& exePath) {
    return BesideExe(exePath, wire::kSettingsFileName);
}

std::wstring SmartSettingsPathFor(const std::wstring& exePath) {
    return BesideExe(exePath, wire::kSmartSettingsFileName);
}

namespace {
// The volume and file index of an existing file; false when it cannot be asked.
bool FileIdentity(const std::wstring& path, BY_HANDLE_FILE_INFORMATION& info) {
    // Access 0 is enough to read the file information and still opens a file that others hold
    // open.
    const UniqueHandle file(::CreateFileW(path.c_str(), 0,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, 0, nullptr));
    return file && ::GetFileInformationByHandle(file.Get(), &info);
}
} // namespace

bool IsSamePath(const std::wstring& a, const std::wstring& b) {
    // TRUE makes the ordinal comparison ignore case, matching how file names compare on Windows.
    if (::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                               static_cast<int>(b.size()), TRUE) == CSTR_EQUAL)
        return true;
    // A short name, a link or another spelling of the same file.
    BY_HANDLE_FILE_INFORMATION first{}, second{};
    // Equal volume serial and file index mean the same file; this needs both paths to open, so two
    // different spellings of a missing file compare unequal.
    return FileIdentity(a, first) && FileIdentity(b, second) &&
           first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh &&
           first.nFileIndexLow == second.nFileIndexLow;
}

bool IsExistingFile(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    // Any failure to read the attributes counts as absent, and a folder is never taken as a file.
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring ErrorText(DWORD error) {
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    UniqueLocalMemory owner(buffer);
    // The buffer is handed to owner first, so it is released whichever way the function returns.
    std::wstring text = length ? std::wstring(buffer, length) : L"";
    // System messages end in a period and a line break; stripping them lets the code be appended
    // on the same line.
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                             text.back() == L'.'))
        text.pop_back();
    // Code 2 gives "The system cannot find the file specified (2)"; a code the system has no text
    // for gives "error (n)".
    return (text.empty() ? L"error" : text) + L" (" + std::to_wstring(error) + L")";
}

} // namespace ctl
