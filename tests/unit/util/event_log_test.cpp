// Event-log entries as the event log receives them.
#include "util/event_log.h"
#include "util/module_directory.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {
// Entry holds one report call as the fake receives it; text keeps only the first insertion string,
// or is empty when the call passes none.
struct Entry {
    std::wstring source;
    WORD type, category;
    DWORD id;
    WORD count;
    std::wstring text;
};
// g_entries, g_lastSource and g_openSources are shared by the fakes and the fixture; SetUp resets
// only g_entries and g_refuseRegistration, so g_openSources must come back to 0 after each
// LogEvent.
std::vector<Entry> g_entries;
std::wstring g_lastSource;
int g_openSources = 0;
bool g_refuseRegistration = false;

// Registration is refused, returning nullptr, when a test asks for it or when a server name is
// given, so only the local log is accepted; otherwise the source is remembered for the next report
// and a fixed non-null handle is returned.
HANDLE WINAPI FakeRegister(LPCWSTR server, LPCWSTR source) {
    if (g_refuseRegistration || server)
        return nullptr;
    g_lastSource = source;
    ++g_openSources;
    return reinterpret_cast<HANDLE>(0x1234);
}
BOOL WINAPI FakeReport(HANDLE, WORD type, WORD category, DWORD id, PSID, WORD count, DWORD,
                       LPCWSTR* strings, LPVOID) {
    // strings is read only when count is nonzero, so a call without insertion strings records an
    // empty text.
    g_entries.push_back({g_lastSource, type, category, id, count, count ? strings[0] : L""});
    return TRUE;
}
BOOL WINAPI FakeDeregister(HANDLE) {
    --g_openSources;
    return TRUE;
}

class EventLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved = g_eventLogApi;
        // SetUp swaps the global API table for the fakes and TearDown puts the saved table back,
        // so other tests see the table as it was.
        g_eventLogApi = {&FakeRegister, &FakeReport, &FakeDeregister};
        g_entries.clear();
        g_refuseRegistration = false;
    }
    void TearDown() override { g_eventLogApi = saved; }
    EventLogApi saved{};
};
} // namespace

TEST_F(EventLogTest, OneInformationEntryPerTextUnderSourceOrva) {
    LogEvent(L"Requirement: [ Start ORVA ]");
    LogEvent(L"Requirement: [ Stop ORVA ]");
    ASSERT_EQ(g_entries.size(), 2u);
    EXPECT_EQ(g_entries[0].source, L"ORVA");
    EXPECT_EQ(g_entries[0].type, EVENTLOG_INFORMATION_TYPE);
    EXPECT_EQ(g_entries[0].category, 0);
    EXPECT_EQ(g_entries[0].id, 0u);
    EXPECT_EQ(g_entries[0].count, 1);
    EXPECT_EQ(g_entries[0].text, L"Requirement: [ Start ORVA ]");
    EXPECT_EQ(g_entries[1].text, L"Requirement: [ Stop ORVA ]");
    // Registration and deregistration must pair within each LogEvent call.
    EXPECT_EQ(g_openSources, 0) << "no handle may outlive a call";
}

TEST_F(EventLogTest, RunTimeTextIsWrittenVerbatimAndCutAt255) {
    // Text passed as an argument to "%s" must arrive unchanged, so its '%' conversions show
    // whether it was formatted a second time.
    const std::wstring withPercent = L"Method: [CreateZABRIXDirectory] == C:\\100% sure\\%s%n%d\\options.txt";
    LogEvent(L"%s", withPercent.c_str());
    std::wstring longText(300, L'x');
    longText.replace(0, 8, L"Method: ");
    LogEvent(L"%s", longText.c_str());
    ASSERT_EQ(g_entries.size(), 2u);
    EXPECT_EQ(g_entries[0].text, withPercent);
    // 300 characters go in and only the first 255 are logged.
    EXPECT_EQ(g_entries[1].text, longText.substr(0, 255));
}

TEST_F(EventLogTest, UnregisteredSourceWritesNothingAndDoesNotFail) {
    g_refuseRegistration = true;
    LogEvent(L"Requirement: [ ORVA Dtor ]");
    // With registration refused, LogEvent reports nothing and returns normally.
    EXPECT_TRUE(g_entries.empty());
}

TEST(ModuleDirectory, SplitsAtTheLastSeparatorOfEitherKind) {
    EXPECT_EQ(DirectoryOfPath(L"C:\\Apps\\Tool\\prog.exe"), L"C:\\Apps\\Tool");
    EXPECT_EQ(DirectoryOfPath(L"C:/Apps/Tool/prog.exe"), L"C:/Apps/Tool");
    EXPECT_EQ(DirectoryOfPath(L"C:\\Apps/Tool\\sub/prog.exe"), L"C:\\Apps/Tool\\sub");
    // A path with no separator gives an empty directory.
    EXPECT_EQ(DirectoryOfPath(L"prog.exe"), L"");
}

TEST(ModuleDirectory, IsTheDirectoryOfThisExecutable) {
    wchar_t exe[MAX_PATH];
    ::GetModuleFileNameW(nullptr, exe, MAX_PATH);
    EXPECT_EQ(std::wstring(GetModuleDirectory()), DirectoryOfPath(exe));
}
