// What the release ledger's test programs share: the ledger as a test reads it back, the
// fixture that replaces EmptyWorkingSet and the working-set readings (a fake working set
// drops on each trim and grows back when a test says so), and smart mode's desktop with
// made-up facts.
#pragma once
#include "release_test_support.h"
#include "release/release_ledger.h"
#include "release/release_ledger_follow_up.h"
#include "release/release_ops.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ledger_test {

using namespace release_test;
using harness::FakeTarget;

constexpr uint64_t kMB = 1024 * 1024;

inline std::unique_ptr<wire::ReleaseLedger> Ledger() {
    auto ledger = std::make_unique<wire::ReleaseLedger>();
    CopyReleaseLedger(*ledger);
    return ledger;
}

inline uint32_t Serial() {
    return Ledger()->header.releasesSinceStart;
}

inline const wire::LedgerRelease& Release(const wire::ReleaseLedger& ledger, uint32_t serial) {
    return ledger.releases[(serial - 1) % wire::kLedgerReleases];
}

inline std::wstring Name(const wire::LedgerProcess& process) {
    return std::wstring(process.name,
                        process.name + std::char_traits<char16_t>::length(process.name));
}

inline bool Has(const wire::LedgerProcess& process, uint32_t flags) {
    return (process.flags & flags) == flags;
}

// A follow-up is taken once it is due; this is well past it.
inline DWORD AMinuteOn() {
    return static_cast<DWORD>(TrimRecorder::Now()) + wire::kLedgerFollowUpMs + 1000;
}

class ReleaseLedgerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // No follow-up of an earlier test is left to be taken by this one.
        TakeDueLedgerFollowUps(nullptr, AMinuteOn());
    }
    SettingsScope m_settings;
    TrimRecorder m_trims;
    harness::TempDir m_dir;
};

// What smart mode reads of each process and of the machine, made up: a test can neither make
// Wine's memory load high nor hand the foreground to a window at will. The command lines and
// priority classes are made up too, so that each row decides from exactly the facts it names;
// reading them from the processes themselves is the integration tests' part.
struct MadeUpProcess {
    std::wstring commandLine;
    DWORD priorityClass;
};
inline std::map<DWORD, MadeUpProcess> g_madeUp;
inline DWORD g_foreground = 0;
inline DWORD g_memoryLoad = 0;

inline bool ReadMadeUpCommandLine(HANDLE, DWORD id, std::wstring& commandLine) {
    const auto it = g_madeUp.find(id);
    if (it == g_madeUp.end())
        return false;
    commandLine = it->second.commandLine;
    return true;
}
inline DWORD WINAPI MadeUpPriorityClass(HANDLE process) {
    const auto it = g_madeUp.find(::GetProcessId(process));
    return it == g_madeUp.end() ? NORMAL_PRIORITY_CLASS : it->second.priorityClass;
}
inline DWORD MadeUpForeground() { return g_foreground; }
inline BOOL WINAPI MadeUpMemoryStatus(MEMORYSTATUSEX* status) {
    status->dwMemoryLoad = g_memoryLoad;
    return TRUE;
}

inline std::wstring ChildCommandLine(const wchar_t* type) {
    return std::wstring(L"\"C:\\Program Files\\Mozilla Firefox\\firefox.exe\" -contentproc "
                        L"-childID 3 -isForBrowser -prefsLen 31000 -prefMapSize 244000 "
                        L"-parentBuildID 20261130 -appDir \"C:\\Program Files\\Mozilla "
                        L"Firefox\\browser\" 4120 12 ") +
           type;
}

// Today's Firefox on a desktop whose memory smart mode may find short: the browser (whose
// window the fake shows), content processes in each priority class Firefox gives them, and
// two helpers.
class SmartReleaseTest : public ReleaseLedgerTest {
protected:
    enum Process { kMain, kBackgroundTab, kActiveTab, kMediaTab, kGpu, kUtility, kProcesses };
    void SetUp() override {
        ReleaseLedgerTest::SetUp();
        m_saved = g_releaseApi;
        g_releaseApi.ReadCommandLine = &ReadMadeUpCommandLine;
        g_releaseApi.GetPriorityClass = &MadeUpPriorityClass;
        g_releaseApi.ForegroundProcessId = &MadeUpForeground;
        g_releaseApi.GlobalMemoryStatusEx = &MadeUpMemoryStatus;
        SmartSettings smart;
        smart.smart = true;
        // Memory priorities have tests of their own (MemoryPriorityTest): here a release
        // decides its trims whatever this system answers to a priority.
        smart.memoryPriority = false;
        StoreSmartSettings(smart);
        const std::pair<const wchar_t*, DWORD> children[] = {
            {L"tab", IDLE_PRIORITY_CLASS},         {L"tab", NORMAL_PRIORITY_CLASS},
            {L"tab", BELOW_NORMAL_PRIORITY_CLASS}, {L"gpu", NORMAL_PRIORITY_CLASS},
            {L"utility", NORMAL_PRIORITY_CLASS}};
        m_fakes.push_back(FakeTarget::Start(m_dir, L"firefox.exe"));
        g_madeUp[m_fakes.back().Pid()] = {L"\"C:\\Program Files\\Mozilla Firefox\\firefox.exe\"",
                                          NORMAL_PRIORITY_CLASS};
        for (const auto& [type, priorityClass] : children) {
            // Firefox's children have no window of the browser's.
            m_fakes.push_back(FakeTarget::Start(m_dir, L"firefox.exe", L"--title Plain --hidden"));
            g_madeUp[m_fakes.back().Pid()] = {ChildCommandLine(type), priorityClass};
        }
        for (const FakeTarget& fake : m_fakes)
            ASSERT_TRUE(fake.Ready());
        for (int i = 0; i < kProcesses; ++i) {
            m_trims.SetWorkingSet(Pid(i), 100 * kMB);
            m_trims.SetTrimmedTo(Pid(i), 10 * kMB);
        }
    }
    void TearDown() override {
        g_releaseApi = m_saved;
        StoreSmartSettings(SmartSettings{});
        g_madeUp.clear();
        g_foreground = 0;
    }
    DWORD Pid(int process) const { return m_fakes[process].Pid(); }
    // The line of process in release, or null when it has none.
    const wire::LedgerProcess* LineOf(const wire::LedgerRelease& release, int process) const {
        for (uint32_t i = 0; i < release.processCount; ++i)
            if (release.processes[i].processId == Pid(process))
                return &release.processes[i];
        return nullptr;
    }
    // A minute passes: the follow-ups of the trims before it are taken.
    void AMinutePasses() {
        m_trims.AdvanceClock(wire::kLedgerFollowUpMs + 1000);
        TakeDueLedgerFollowUps(nullptr, static_cast<DWORD>(TrimRecorder::Now()));
    }
    // The line of process in the latest release.
    const wire::LedgerProcess* LatestLineOf(int process) {
        m_latest = Ledger();
        return LineOf(Release(*m_latest, Serial()), process);
    }
    int NudgesOfTheBrowsersWindow() const {
        const std::vector<UINT> messages = m_fakes[kMain].Messages("main");
        return static_cast<int>(std::count(messages.begin(), messages.end(), WM_CANCELMODE));
    }

    ReleaseApi m_saved{};
    std::vector<FakeTarget> m_fakes;
    std::unique_ptr<wire::ReleaseLedger> m_latest;
};

constexpr uint8_t kTrimmed = 0; // a line with no reason: the process was trimmed

} // namespace ledger_test
