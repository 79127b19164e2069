/*
 * Writes the fake target's log. A Log holds one append-only file handle, opened by Open and closed
 * by the destructor. Line stamps each text with NowMs, converts it to UTF-8 and writes it with a
 * single WriteFile. NowMs reads the QueryPerformanceCounter clock in milliseconds. Hex and
 * MessageName format numbers and window messages for those lines.
 */
#include "fake_log.h"

#include <cwchar>
#include <string>

namespace fake {

Log::~Log() {
    if (file_ != INVALID_HANDLE_VALUE)
        CloseHandle(file_);
}

// OPEN_ALWAYS opens the file if it exists and creates it otherwise. Asking only for
// FILE_APPEND_DATA makes every write land at the end, so earlier lines are kept.
bool Log::Open(const std::wstring& path) {
    // Readers open the file while we write: share everything, append only.
    file_ = CreateFileW(path.c_str(), FILE_APPEND_DATA,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    return file_ != INVALID_HANDLE_VALUE;
}

void Log::Line(const std::wstring& text) {
    if (file_ == INVALID_HANDLE_VALUE)
        return;
    // The stamp, text and newline are joined before writing, so each line goes out in one
    // WriteFile rather than in pieces.
    std::wstring line = std::to_wstring(NowMs()) + L" " + text + L"\n";
    // The first call passes no buffer and returns the UTF-8 byte count. The second call fills a
    // string of exactly that size.
    int bytes = WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()),
                                    nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), utf8.data(), bytes,
                        nullptr, nullptr);
    DWORD written = 0;
    WriteFile(file_, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
}

unsigned long long NowMs() {
    // The frequency is queried once, on the first call, and then reused.
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    // Multiplying before dividing keeps the milliseconds. For example, counter 25,000,000 at
    // frequency 10,000,000 gives 25,000,000,000 / 10,000,000 = 2500.
    return static_cast<unsigned long long>(now.QuadPart) * 1000ULL /
           static_cast<unsigned long long>(frequency.QuadPart);
}

std::wstring Hex(unsigned long long value) {
    wchar_t buffer[32];
    swprintf(buffer, 32, L"0x%llx", value);
    return buffer;
}

namespace {

struct NamedMessage {
    UINT msg;
    const wchar_t* name;
};

// The macro turns the message's name into a wide literal, so FAKE_MSG(WM_NULL) becomes {WM_NULL,
// L"WM_NULL"}.
#define FAKE_MSG(m)                                                                                \
    { m, L## #m }
const NamedMessage kMessages[] = {
    FAKE_MSG(WM_NULL),
    FAKE_MSG(WM_CREATE),
    FAKE_MSG(WM_DESTROY),
    FAKE_MSG(WM_MOVE),
    FAKE_MSG(WM_SIZE),
    FAKE_MSG(WM_ACTIVATE),
    FAKE_MSG(WM_SETFOCUS),
    FAKE_MSG(WM_KILLFOCUS),
    FAKE_MSG(WM_ENABLE),
    FAKE_MSG(WM_SETTEXT),
    FAKE_MSG(WM_GETTEXT),
    FAKE_MSG(WM_GETTEXTLENGTH),
    FAKE_MSG(WM_PAINT),
    FAKE_MSG(WM_CLOSE),
    FAKE_MSG(WM_QUERYENDSESSION),
    FAKE_MSG(WM_QUIT),
    FAKE_MSG(WM_ERASEBKGND),
    FAKE_MSG(WM_SYSCOLORCHANGE),
    FAKE_MSG(WM_ENDSESSION),
    FAKE_MSG(WM_SHOWWINDOW),
    FAKE_MSG(WM_SETTINGCHANGE),
    FAKE_MSG(WM_ACTIVATEAPP),
    FAKE_MSG(WM_CANCELMODE),
    FAKE_MSG(WM_SETCURSOR),
    FAKE_MSG(WM_MOUSEACTIVATE),
    FAKE_MSG(WM_CHILDACTIVATE),
    FAKE_MSG(WM_GETMINMAXINFO),
    FAKE_MSG(WM_WINDOWPOSCHANGING),
    FAKE_MSG(WM_WINDOWPOSCHANGED),
    FAKE_MSG(WM_COPYDATA),
    FAKE_MSG(WM_NOTIFY),
    FAKE_MSG(WM_GETICON),
    FAKE_MSG(WM_SETICON),
    FAKE_MSG(WM_NCCREATE),
    FAKE_MSG(WM_NCDESTROY),
    FAKE_MSG(WM_NCCALCSIZE),
    FAKE_MSG(WM_NCHITTEST),
    FAKE_MSG(WM_NCPAINT),
    FAKE_MSG(WM_NCACTIVATE),
    FAKE_MSG(WM_GETOBJECT),
    FAKE_MSG(WM_SYNCPAINT),
    FAKE_MSG(WM_STYLECHANGING),
    FAKE_MSG(WM_STYLECHANGED),
    FAKE_MSG(WM_NCMOUSEMOVE),
    FAKE_MSG(WM_NCLBUTTONDOWN),
    FAKE_MSG(WM_KEYDOWN),
    FAKE_MSG(WM_KEYUP),
    FAKE_MSG(WM_CHAR),
    FAKE_MSG(WM_COMMAND),
    FAKE_MSG(WM_SYSCOMMAND),
    FAKE_MSG(WM_TIMER),
    FAKE_MSG(WM_ENTERIDLE),
    FAKE_MSG(WM_MOUSEMOVE),
    FAKE_MSG(WM_LBUTTONDOWN),
    FAKE_MSG(WM_LBUTTONUP),
    FAKE_MSG(WM_RBUTTONDOWN),
    FAKE_MSG(WM_RBUTTONUP),
    FAKE_MSG(WM_MOUSEWHEEL),
    FAKE_MSG(WM_PARENTNOTIFY),
    FAKE_MSG(WM_CAPTURECHANGED),
    FAKE_MSG(WM_IME_SETCONTEXT),
    FAKE_MSG(WM_IME_NOTIFY),
    FAKE_MSG(WM_MOUSELEAVE),
    FAKE_MSG(WM_DISPLAYCHANGE),
    FAKE_MSG(WM_DEVICECHANGE),
    FAKE_MSG(WM_PRINTCLIENT),
    FAKE_MSG(WM_THEMECHANGED),
    FAKE_MSG(WM_DWMNCRENDERINGCHANGED),
};
#undef FAKE_MSG

} // namespace

std::wstring MessageName(UINT msg) {
    // The fixed table is searched before the numeric ranges, so a listed message always gets its
    // symbolic name.
    for (const auto& m : kMessages) {
        if (m.msg == msg)
            return m.name;
    }
    // RegisterWindowMessageW returns numbers in this range. When no name is found, the line says
    // "registered".
    if (msg >= 0xC000 && msg <= 0xFFFF) {
        // Registered messages share the atom table of clipboard formats.
        wchar_t name[256] = {};
        if (GetClipboardFormatNameW(msg, name, 256) > 0)
            return name;
        return L"registered";
    }
    // For example, WM_APP + 1 logs as "WM_APP+1".
    if (msg >= WM_APP && msg < 0xC000)
        return L"WM_APP+" + std::to_wstring(msg - WM_APP);
    // For example, WM_USER + 5 logs as "WM_USER+5".
    if (msg >= WM_USER && msg < WM_APP)
        return L"WM_USER+" + std::to_wstring(msg - WM_USER);
    return L"?";
}

} // namespace fake
