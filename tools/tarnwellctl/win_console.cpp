/*
 * Writes wide text to standard output or standard error, choosing for each handle between a
 * console write and UTF-8 bytes for redirected streams.
 */
#include "win_console.h"
#include <windows.h>

namespace ctl {

namespace {
void WriteTo(DWORD which, const std::wstring& text) {
    const HANDLE stream = ::GetStdHandle(which);
    // A stream that is not set writes nothing, and empty text is skipped so the conversion below
    // never sees zero characters.
    if (stream == nullptr || stream == INVALID_HANDLE_VALUE || text.empty())
        return;
    DWORD mode = 0;
    DWORD written = 0;
    // GetConsoleMode succeeds only on a console handle, which takes UTF-16 as it is; files and
    // pipes fall through to the UTF-8 path.
    if (::GetConsoleMode(stream, &mode)) {
        ::WriteConsoleW(stream, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        return;
    }
    // A path outside the ANSI code page must survive a redirect to a file.
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    // The first conversion only measures the result; zero means the text could not be converted,
    // and then nothing is written.
    if (size <= 0)
        return;
    std::string utf8(static_cast<size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), size,
                          nullptr, nullptr);
    ::WriteFile(stream, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
}
} // namespace

void WriteOut(const std::wstring& text) {
    WriteTo(STD_OUTPUT_HANDLE, text);
}
void WriteErr(const std::wstring& text) {
    WriteTo(STD_ERROR_HANDLE, text);
}

} // namespace ctl
