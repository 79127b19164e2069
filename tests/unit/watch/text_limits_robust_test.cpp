// Texts at and past their limits, with '%' signs in them: the watch entry (at most 260
// characters, never read past the change buffer), the event-log text (cut at 255, never
// used as a format) and window titles of thousands of characters in the searches (read
// into 1,024 characters).
#include "release/window_search.h"
#include "util/event_log.h"
#include "watch/dir_watcher.h"
#include <gtest/gtest.h>
#include <windows.h>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A name of `length` characters full of conversions a formatter would act on.
std::wstring PercentName(size_t length) {
    static const wchar_t pattern[] = L"%s%n%d%%x%ls%08X%.*s%-9c%p ab%";
    const size_t patternLength = std::wcslen(pattern);
    std::wstring name;
    for (size_t i = 0; i < length; ++i)
        name += pattern[i % patternLength];
    return name;
}

// Memory whose last usable byte is followed by a page that faults on any access, so a
// read past the end stops the test instead of going unnoticed.
class GuardedBuffer {
public:
    explicit GuardedBuffer(size_t bytes) : m_bytes(bytes) {
        ::GetSystemInfo(&m_info);
        const size_t page = m_info.dwPageSize;
        m_pages = (bytes + page - 1) / page + 1;
        m_base = static_cast<uint8_t*>(
            ::VirtualAlloc(nullptr, m_pages * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old = 0;
        ::VirtualProtect(m_base + (m_pages - 1) * page, page, PAGE_NOACCESS, &old);
    }
    ~GuardedBuffer() { ::VirtualFree(m_base, 0, MEM_RELEASE); }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;
    // The usable bytes end exactly at the guard page.
    uint8_t* Data() const { return m_base + (m_pages - 1) * m_info.dwPageSize - m_bytes; }

private:
    SYSTEM_INFO m_info{};
    size_t m_bytes;
    size_t m_pages = 0;
    uint8_t* m_base = nullptr;
};

// One FILE_NOTIFY_INFORMATION record claiming claimedBytes of name, in a buffer of
// bufferBytes that ends at a guard page; the name is written as far as the buffer holds.
void PutRecord(uint8_t* buffer, size_t bufferBytes, const std::wstring& name,
               uint32_t claimedBytes) {
    std::memset(buffer, 0, bufferBytes);
    const uint32_t next = 0, action = FILE_ACTION_ADDED;
    std::memcpy(buffer, &next, 4);
    std::memcpy(buffer + 4, &action, 4);
    std::memcpy(buffer + 8, &claimedBytes, 4);
    const size_t room = bufferBytes - 12;
    std::memcpy(buffer + 12, name.data(), std::min(room, name.size() * sizeof(wchar_t)));
}

// --------------------------------------------------------------------- event log capture
std::vector<std::wstring> g_logged;
HANDLE WINAPI CaptureRegister(LPCWSTR, LPCWSTR) { return reinterpret_cast<HANDLE>(0x4321); }
BOOL WINAPI CaptureReport(HANDLE, WORD, WORD, DWORD, PSID, WORD count, DWORD, LPCWSTR* strings,
                          LPVOID) {
    g_logged.push_back(count ? strings[0] : L"");
    return TRUE;
}
BOOL WINAPI CaptureDeregister(HANDLE) { return TRUE; }

class LogCapture {
public:
    LogCapture() : m_saved(g_eventLogApi) {
        g_eventLogApi = {&CaptureRegister, &CaptureReport, &CaptureDeregister};
        g_logged.clear();
    }
    ~LogCapture() { g_eventLogApi = m_saved; }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

private:
    EventLogApi m_saved;
};

// --------------------------------------------------------------------- long window titles
LRESULT CALLBACK PlainProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return ::DefWindowProcW(hwnd, msg, wParam, lParam);
}

HWND MakeWindow(const wchar_t* className, const std::wstring& title) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &PlainProc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = className;
    ::RegisterClassW(&wc); // a second registration fails harmlessly
    return ::CreateWindowExW(0, className, title.c_str(), WS_POPUP, 0, 0, 10, 10, nullptr,
                             nullptr, wc.hInstance, nullptr);
}

class WindowGuard {
public:
    explicit WindowGuard(HWND hwnd) : m_hwnd(hwnd) {}
    ~WindowGuard() {
        if (m_hwnd)
            ::DestroyWindow(m_hwnd);
    }
    WindowGuard(const WindowGuard&) = delete;
    WindowGuard& operator=(const WindowGuard&) = delete;
    HWND Get() const { return m_hwnd; }

private:
    HWND m_hwnd;
};

// A title of `length` characters of '%' conversions with `word` starting at `at`.
std::wstring TitleWithWordAt(size_t length, const std::wstring& word, size_t at) {
    std::wstring title = PercentName(length);
    title.replace(at, word.size(), word);
    return title.substr(0, length);
}

} // namespace

TEST(WatchEntryLimits, NamesOfEveryLengthAreCutAt260CharactersAndNeverReadPastTheBuffer) {
    const std::wstring root = L"C:\\";
    // The real read buffer (512 bytes) and one far larger than a read ever returns, so
    // that names longer than 260 characters arrive whole.
    for (size_t bufferBytes : {size_t(512), size_t(70000)}) {
        GuardedBuffer guarded(bufferBytes);
        uint8_t* buffer = guarded.Data();
        const size_t maxChars = (bufferBytes - 12) / sizeof(wchar_t);
        // Up to the longest relative path a change record can name (32,767 characters).
        for (size_t length = 0; length <= 32767; length += (length < 600 ? 1 : 997)) {
            const std::wstring name = PercentName(length);
            PutRecord(buffer, bufferBytes, name, static_cast<uint32_t>(length * 2));
            const std::wstring entry = FormWatchEntry(root, buffer, bufferBytes);
            const size_t present = std::min(length, maxChars);
            const std::wstring expected = (root + name.substr(0, present)).substr(0, 260);
            ASSERT_EQ(entry, expected) << "buffer " << bufferBytes << ", name " << length;
        }
    }
}

TEST(WatchEntryLimits, RecordsClaimingMoreThanTheBufferHoldsAreCutAtItsEnd) {
    const std::wstring root = L"C:\\";
    for (size_t bufferBytes : {size_t(12), size_t(13), size_t(14), size_t(100), size_t(512)}) {
        GuardedBuffer guarded(bufferBytes);
        for (uint32_t claimed : {0u, 1u, 2u, 3u, 511u, 512u, 513u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
            const std::wstring name = PercentName(400);
            PutRecord(guarded.Data(), bufferBytes, name, claimed);
            const std::wstring entry = FormWatchEntry(root, guarded.Data(), bufferBytes);
            const size_t chars = std::min<size_t>(claimed, bufferBytes - 12) / 2;
            EXPECT_EQ(entry, (root + name.substr(0, chars)).substr(0, 260))
                << "buffer " << bufferBytes << ", claimed " << claimed;
        }
    }
    // Fewer bytes than a record header: the bare root, nothing read.
    for (size_t bufferBytes = 1; bufferBytes < 12; ++bufferBytes) {
        GuardedBuffer guarded(bufferBytes);
        std::memset(guarded.Data(), 0xFF, bufferBytes);
        EXPECT_EQ(FormWatchEntry(root, guarded.Data(), bufferBytes), root);
    }
}

TEST(EventLogLimits, RunTimeTextsOfEveryLengthAreWrittenVerbatimAndCutAt255) {
    LogCapture capture;
    for (size_t length = 0; length <= 1200; ++length) {
        const std::wstring text = PercentName(length);
        LogEvent(L"%s", text.c_str());
        ASSERT_EQ(g_logged.size(), 1u);
        ASSERT_EQ(g_logged.back(), text.substr(0, 255)) << "length " << length;
        g_logged.clear();
    }
}

TEST(EventLogLimits, AFormatThatExpandsPastTheLimitIsCutNotOverrun) {
    LogCapture capture;
    const std::wstring part = PercentName(200);
    // Three arguments, 600 characters together: the result still ends at 255.
    LogEvent(L"%s|%s|%s", part.c_str(), part.c_str(), part.c_str());
    ASSERT_EQ(g_logged.size(), 1u);
    EXPECT_EQ(g_logged[0], (part + L"|" + part + L"|" + part).substr(0, 255));
}

TEST(WindowTitleLimits, TitleWordsCountOnlyWithinTheFirst1023Characters) {
    struct Case {
        size_t length, at;
        bool found;
    };
    // 1023 characters are read: a word that ends at or before that is seen, one that
    // starts before and ends after it is not, nor one further on.
    const std::wstring word = L"Firefox";
    const Case cases[] = {{1000, 0, true},      {1500, 1016, true}, {1500, 1017, false},
                          {5000, 1020, false},  {5000, 4000, false}, {1023, 1016, true},
                          {32000, 10, true}};
    for (const Case& c : cases) {
        const WindowGuard window(MakeWindow(L"MozillaUIWindowClass", TitleWithWordAt(c.length, word, c.at)));
        ASSERT_TRUE(window.Get());
        EXPECT_EQ(FindFirefoxMainWindow() == window.Get(), c.found)
            << "title of " << c.length << " with the word at " << c.at;
    }
}

TEST(WindowTitleLimits, LongTitlesFullOfConversionsMatchNothingElse) {
    const std::wstring title = PercentName(4000);
    const WindowGuard tweetDeck(MakeWindow(L"ApolloRuntimeContentWindow", title));
    const WindowGuard songbird(MakeWindow(L"MozillaUIWindowClass", title));
    const WindowGuard iTunes(MakeWindow(L"iTunes", title));
    ASSERT_TRUE(tweetDeck.Get() && songbird.Get() && iTunes.Get());
    EXPECT_NE(FindTweetDeckWindow(), tweetDeck.Get());
    EXPECT_NE(FindSongbirdWindow(), songbird.Get());
    EXPECT_NE(FindiTunesWindow(), iTunes.Get());
    EXPECT_NE(FindFirefoxMainWindow(), songbird.Get());
    // The class names also hold the search words, but a longer class never equals one.
    const std::wstring longClass = L"iTunes" + PercentName(200);
    const WindowGuard longClassWindow(MakeWindow(longClass.c_str(), L"iTunes"));
    ASSERT_TRUE(longClassWindow.Get());
    EXPECT_NE(FindiTunesWindow(), longClassWindow.Get());
}
