#include "robust_support.h"
#include <cstdio>

namespace robust {

using namespace harness;

namespace {
// Called for each child window; returning FALSE stops the walk at the first ListBox, compared
// without regard to case, and stores it through found.
BOOL CALLBACK FindListBoxChild(HWND child, LPARAM found) {
    wchar_t className[32] = L"";
    ::GetClassNameW(child, className, 32);
    if (::lstrcmpiW(className, L"ListBox") != 0)
        return TRUE;
    *reinterpret_cast<HWND*>(found) = child;
    return FALSE;
}

// The system's handle table (SystemHandleInformation, class 16), as Windows and Wine fill it.
struct SystemHandleEntry {
    ULONG ownerPid;
    UCHAR objectType;
    UCHAR flags;
    USHORT handle;
    PVOID object;
    ACCESS_MASK access;
};
struct SystemHandleTable {
    ULONG count;
    // The table holds count entries, laid out from here onward in the same buffer.
    SystemHandleEntry entries[1];
};

int HandlesInSystemTable(DWORD pid) {
    using QueryFn = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
    // Resolved at run time from ntdll; without it the count is -1.
    const auto query = reinterpret_cast<QueryFn>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
    if (!query)
        return -1;
    constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004);
    // Starts at 1 MiB and doubles for as long as the call reports that the buffer is too small.
    std::vector<char> buffer(1 << 20);
    LONG status;
    ULONG needed = 0;
    while ((status = query(16, buffer.data(), static_cast<ULONG>(buffer.size()), &needed)) ==
           kInfoLengthMismatch)
        buffer.resize(buffer.size() * 2);
    if (status != 0)
        return -1;
    const auto* table = reinterpret_cast<const SystemHandleTable*>(buffer.data());
    int count = 0;
    for (ULONG i = 0; i < table->count; ++i)
        count += table->entries[i].ownerPid == pid;
    return count;
}
} // namespace

int HandleCount(DWORD pid) {
    const UniqueHandle process(::OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid));
    DWORD count = 0;
    // A zero count is treated as no answer and goes to the table scan, which also gives -1 on
    // failure.
    if (process && ::GetProcessHandleCount(process.Get(), &count) && count > 0)
        return static_cast<int>(count);
    // Wine 8 answers 0 for every process; its system handle table is complete.
    return HandlesInSystemTable(pid);
}

DriveRootChurn::DriveRootChurn(const std::wstring& stem, DWORD pauseMs) {
    // The thread uses this, so it must be joined before the object dies, which the destructor's
    // Stop does.
    m_thread = std::thread([this, stem, pauseMs] {
        const std::wstring prefix = L"C:\\twrobust-" + std::to_wstring(::GetCurrentProcessId()) + L"-";
        for (unsigned i = 0; !m_stop; ++i) {
            // Names cycle through 16 slots and carry this process's id, e.g. pid 1234 with stem
            // ".tmp" gives C:\twrobust-1234-0.tmp up to -15.tmp, and then repeats.
            const std::wstring name = prefix + std::to_wstring(i % 16) + stem;
            HANDLE file = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file != INVALID_HANDLE_VALUE)
                ::CloseHandle(file);
            ::DeleteFileW(name.c_str());
            // Each attempt is counted, even when the create failed.
            ++m_changes;
            ::Sleep(pauseMs);
        }
    });
}

void DriveRootChurn::Stop() {
    m_stop = true;
    // A second Stop finds the thread no longer joinable; m_stop is never reset, so the churn
    // cannot restart.
    if (m_thread.joinable())
        m_thread.join();
}

HWND FindWatchList() { return ::FindWindowW(nullptr, L"Rodo Zodedud Ez Orizar ?"); }

std::vector<std::wstring> WatchListLines(HWND watchList, size_t last) {
    std::vector<std::wstring> lines;
    HWND list = nullptr;
    ::EnumChildWindows(watchList, &FindListBoxChild, reinterpret_cast<LPARAM>(&list));
    if (!list)
        return lines;
    DWORD_PTR count = 0;
    // Every message has a 5 s time-out, so a hung program gives a short or empty list instead of
    // blocking.
    if (!::SendMessageTimeoutW(list, LB_GETCOUNT, 0, 0, SMTO_NORMAL, 5000, &count))
        return lines;
    if (count == DWORD_PTR(LB_ERR))
        return lines;
    // Only the last `last` items are read, e.g. count 10 and last 3 give indices 7 to 9; the
    // SIZE_MAX default starts at 0.
    for (DWORD_PTR i = count > last ? count - last : 0; i < count; ++i) {
        DWORD_PTR length = 0;
        if (!::SendMessageTimeoutW(list, LB_GETTEXTLEN, i, 0, SMTO_NORMAL, 5000, &length) ||
            length == DWORD_PTR(LB_ERR))
            break;
        // One extra slot for the terminator that LB_GETTEXT writes.
        std::wstring text(length + 1, L'\0');
        DWORD_PTR copied = 0;
        if (!::SendMessageTimeoutW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(&text[0]),
                                   SMTO_NORMAL, 5000, &copied) ||
            copied == DWORD_PTR(LB_ERR))
            break;
        // Trimming to the copied length drops the terminator.
        text.resize(copied);
        lines.push_back(text);
    }
    return lines;
}

TraceFollower::TraceFollower(DWORD pid) {
    wchar_t unixPath[1024] = {};
    const DWORD n = ::GetEnvironmentVariableW(L"TARNWELL_TRACE_LOG", unixPath, 1024);
    // A missing or too long variable leaves m_path empty, and NewLines then always returns
    // nothing.
    if (n == 0 || n >= 1024)
        return;
    // Wine's drive Z: is the Unix root.
    m_path = L"Z:" + std::wstring(unixPath);
    for (wchar_t& c : m_path)
        if (c == L'/')
            c = L'\\';
    char prefix[16];
    // At least four lowercase hex digits, e.g. pid 0x130 gives "0130:".
    std::snprintf(prefix, sizeof prefix, "%04lx:", static_cast<unsigned long>(pid));
    m_prefix = prefix;
    WIN32_FILE_ATTRIBUTE_DATA data;
    // Starting at the file's current size skips earlier output; a file that does not exist yet is
    // read from 0.
    if (::GetFileAttributesExW(m_path.c_str(), GetFileExInfoStandard, &data))
        m_offset = (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::vector<std::string> TraceFollower::NewLines() {
    std::vector<std::string> lines;
    if (m_path.empty())
        return lines;
    // The file is reopened on every call with full sharing, so the writer can keep writing.
    const UniqueHandle file(::CreateFileW(m_path.c_str(), GENERIC_READ,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return lines;
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(m_offset);
    ::SetFilePointerEx(file.Get(), at, nullptr, FILE_BEGIN);
    // The unfinished line left by the last call is joined to the new text.
    std::string text = std::move(m_partial);
    char chunk[65536];
    DWORD got = 0;
    while (::ReadFile(file.Get(), chunk, sizeof chunk, &got, nullptr) && got > 0) {
        text.append(chunk, got);
        m_offset += got;
    }
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        // With +timestamp each line begins "seconds.milliseconds:".
        size_t at = start;
        const size_t colon = text.find(':', start);
        // A '.' before the first colon of the line marks a timestamp, e.g. in "12.345:0130:Call
        // ..." reading moves on to "0130:".
        if (colon < end && text.find('.', start) < colon)
            at = colon + 1;
        if (text.compare(at, m_prefix.size(), m_prefix) == 0)
            lines.push_back(text.substr(at + m_prefix.size(), end - at - m_prefix.size()));
    }
    m_partial = text.substr(start); // a line still being written
    return lines;
}

size_t TraceFollower::Count(const std::vector<std::string>& parts) {
    // Count takes the new lines itself, so each line is counted once; lines taken by a direct
    // NewLines call are missed here, and empty parts count every line.
    for (const std::string& line : NewLines()) {
        bool all = true;
        for (const std::string& part : parts)
            all = all && line.find(part) != std::string::npos;
        m_count += all;
    }
    return m_count;
}

void RobustTest::TearDown() {
    // Runs whether or not the test passed, giving the program 15 s to exit before it is
    // terminated.
    EndTarnwell(tarnwell, 15000);
}

void RobustTest::StartTarnwell(const Settings& settings, const std::wstring& wineDebug) {
    folder.emplace(SettingsBytes(settings));
    // A failed ASSERT leaves only this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(folder->Valid());
    LaunchOptions options;
    options.wineDebug = wineDebug;
    window = folder->StartMonitoringInstance(tarnwell, options);
    ASSERT_TRUE(tarnwell.Valid()) << "error " << tarnwell.StartError();
    ASSERT_NE(window, nullptr) << "no instance window, or no running byte stored";
}

std::optional<LRESULT> RobustTest::Command(WPARAM code, LPARAM argument, DWORD timeoutMs) const {
    return SendOrvaCommand(window, code, argument, timeoutMs);
}

int RobustTest::StoredRunning() const {
    const auto bytes = folder->ReadSettings();
    // -1 when the file is missing or shorter than 42 bytes; byte 41 is the running flag that
    // SettingsBytes writes.
    return bytes && bytes->size() >= 42 ? (*bytes)[41] : -1;
}

} // namespace robust
