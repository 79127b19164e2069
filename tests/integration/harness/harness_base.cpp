/*
 * Shared helpers for the integration tests: fixed paths, Wine detection, an owning handle wrapper,
 * millisecond timing, message-pumping waits, self-deleting temporary directories, whole-file reads
 * and writes, and UTF-8 conversion. Every wait helper goes through PumpFor, so the test thread
 * keeps dispatching window messages while it polls a condition or a changing count. TempDir makes
 * a fresh directory for each test under the system temp path and removes it with RemoveTree when
 * destroyed. ReadLines builds on ReadFileBytes and returns only the lines whose line break has
 * already been written.
 */
#include "harness.h"

#include <atomic>

namespace harness {

// These three return path macros that are fixed when this file is compiled.
std::wstring TarnwellExePath() {
    return TARNWELL_EXE_PATH;
}
std::wstring FakesDir() {
    return TARNWELL_FAKES_DIR;
}
std::wstring OtherArchFakesDir() {
    return TARNWELL_OTHER_FAKES_DIR;
}

// Wine's ntdll exports wine_get_version and the Windows one does not, so finding that export tells
// the two apart.
bool IsRunningUnderWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The handle is a system memory resource notification object, which is signaled while available
// physical memory is low.
LowMemorySignal::LowMemorySignal()
    : handle_(CreateMemoryResourceNotification(LowMemoryResourceNotification)) {}

// Takes ownership of the other handle and closes the one held before; the other object is left
// empty.
UniqueHandle& UniqueHandle::operator=(UniqueHandle&& o) noexcept {
    if (this != &o)
        Reset(o.Release());
    return *this;
}

HANDLE UniqueHandle::Release() noexcept {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
}

// Closes the current handle first. INVALID_HANDLE_VALUE is stored as null, so a failed CreateFileW
// and a failed call that returns null both read as an empty handle.
void UniqueHandle::Reset(HANDLE h) noexcept {
    if (h_)
        CloseHandle(h_);
    h_ = h == INVALID_HANDLE_VALUE ? nullptr : h;
}

unsigned long long NowMs() {
    // The counter frequency is read once and kept. For example, frequency 10,000,000 and counter
    // 25,000,000 give 2500 ms.
    static const LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<unsigned long long>(now.QuadPart) * 1000ULL /
           static_cast<unsigned long long>(frequency.QuadPart);
}

// Drains this thread's message queue, then sleeps until new input arrives or the time left runs
// out. Windows owned by the test thread therefore keep answering sent messages while a test waits.
void PumpFor(DWORD ms) {
    const unsigned long long end = NowMs() + ms;
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        const unsigned long long now = NowMs();
        if (now >= end)
            return;
        // With no handles, this call works as a sleep that a posted or sent message wakes early;
        // for ms 200 with 50 already gone, it waits at most 150 ms.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
    }
}

// Checks done before looking at the deadline, so done runs at least once even when timeoutMs is 0,
// and a condition that is already true returns without pumping.
bool WaitUntil(const std::function<bool()>& done, DWORD timeoutMs, DWORD pollMs) {
    const unsigned long long end = NowMs() + timeoutMs;
    for (;;) {
        if (done())
            return true;
        if (NowMs() >= end)
            return false;
        PumpFor(pollMs);
    }
}

// Returns once the count has held still for quietMs, or at timeoutMs with the last value seen. For
// example, with quietMs 500 and counts 3, 3, 4 at 0, 50 and 100 ms, the quiet period restarts at
// 100 and 4 is returned near 600 ms if it holds.
size_t WaitUntilSteady(const std::function<size_t()>& count, DWORD quietMs, DWORD timeoutMs) {
    const unsigned long long end = NowMs() + timeoutMs;
    size_t last = count();
    unsigned long long changed = NowMs();
    while (NowMs() < end && NowMs() - changed < quietMs) {
        PumpFor(50);
        const size_t now = count();
        if (now != last) {
            last = now;
            changed = NowMs();
        }
    }
    return last;
}

namespace {

// GetTempPathW returns a path that ends in a separator; trailing separators are stripped so
// callers can append a backslash and a name. If the call fails, n is 0 and the result is empty.
std::wstring TempRoot() {
    wchar_t buffer[MAX_PATH + 1] = {};
    const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
    std::wstring path(buffer, n);
    while (!path.empty() && (path.back() == L'\\' || path.back() == L'/'))
        path.pop_back();
    return path;
}

// Deletes depth first, because RemoveDirectoryW only removes empty directories. Read-only files
// are reset to normal attributes first so that DeleteFileW can remove them.
void RemoveTree(const std::wstring& path) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = data.cFileName;
            if (name == L"." || name == L"..")
                continue;
            const std::wstring child = path + L"\\" + name;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(child);
            } else {
                SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(child.c_str());
            }
        } while (FindNextFileW(find, &data));
        FindClose(find);
    }
    RemoveDirectoryW(path.c_str());
}

} // namespace

// The name joins the process id, a per-process counter and a tick value, so concurrent test
// processes and directories kept from earlier runs do not collide. It retries with the next
// counter only when the name already exists; it returns on success and on any other error.
TempDir::TempDir(const std::wstring& nameHint, const std::wstring& parent) {
    static std::atomic<unsigned> counter{0};
    const std::wstring base = parent.empty() ? TempRoot() : parent;
    for (;;) {
        path_ = base + L"\\tarnwell-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                std::to_wstring(++counter) + L"-" + std::to_wstring(GetTickCount64() % 100000);
        if (!nameHint.empty())
            path_ += L"-" + nameHint;
        if (CreateDirectoryW(path_.c_str(), nullptr) || GetLastError() != ERROR_ALREADY_EXISTS)
            return;
    }
}

TempDir::~TempDir() {
    // Setting TARNWELL_KEEP_TEMP keeps the directory for inspection.
    if (GetEnvironmentVariableW(L"TARNWELL_KEEP_TEMP", nullptr, 0) == 0)
        RemoveTree(path_);
}

// Directories count as existing too.
bool FileExists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Returns nullopt when the file cannot be opened, and an empty vector for an empty file. The wide
// share modes let it read files another process still has open for writing.
std::optional<std::vector<uint8_t>> ReadFileBytes(const std::wstring& path) {
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return std::nullopt;
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    DWORD got = 0;
    // The loop stops at end of file, when ReadFile reports 0 bytes, or on a read error.
    while (ReadFile(file.Get(), chunk, sizeof(chunk), &got, nullptr) && got > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    return bytes;
}

// CREATE_ALWAYS truncates an existing file. Success needs one WriteFile call that writes every
// byte.
bool WriteFileBytes(const std::wstring& path, const std::vector<uint8_t>& bytes) {
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return false;
    DWORD written = 0;
    return WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                     nullptr) &&
           written == bytes.size();
}

std::vector<std::string> ReadLines(const std::wstring& path) {
    std::vector<std::string> lines;
    const auto bytes = ReadFileBytes(path);
    if (!bytes)
        return lines;
    std::string current;
    for (uint8_t b : *bytes) {
        if (b == '\n') {
            // A CR before the LF is dropped, so CRLF and LF files give the same lines.
            if (!current.empty() && current.back() == '\r')
                current.pop_back();
            lines.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(b));
        }
    }
    // A last line without its line break is still being written: leave it.
    return lines;
}

// The first call only measures the output size, and the second fills a string of that size; for
// example, L"é" gives 2 bytes.
std::string ToUtf8(const std::wstring& s) {
    if (s.empty())
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr,
                        nullptr);
    return out;
}

// Same two-pass sizing as ToUtf8, in the other direction.
std::wstring FromUtf8(const std::string& s) {
    if (s.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

} // namespace harness
