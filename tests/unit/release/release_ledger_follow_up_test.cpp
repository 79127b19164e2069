// The follow-up of each trim: the reading a minute later or at the next trim, a process that
// ended meanwhile, and what the follow-ups feed smart mode's back-off.
#include "release_ledger_test_support.h"
#include "release/release_ledger_text.h"
#include "runtime/main_window.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace ledger_test;

TEST_F(ReleaseLedgerTest, FollowUpsComeAMinuteLaterOrAtTheNextTrimAndFailedReadingsAreMissing) {
    FakeTarget firefox = FakeTarget::Start(m_dir, L"firefox.exe", L"--hidden");
    FakeTarget plugin = FakeTarget::Start(m_dir, L"plugin-container.exe");
    ASSERT_TRUE(firefox.Ready() && plugin.Ready());
    const DWORD pid = firefox.Pid();
    m_trims.SetWorkingSet(pid, 800 * kMB, 1000);
    m_trims.SetTrimmedTo(pid, 100 * kMB);
    m_trims.SetWorkingSet(plugin.Pid(), 60 * kMB, 5);
    m_trims.SetTrimmedTo(plugin.Pid(), 10 * kMB);
    // The main thread is woken by a posted message that carries nothing, once for any
    // number of releases until it looks; the follow-up timer is armed only while one is due.
    TestWindow window(L"TestHost", L"main window");
    AttachMainWindow(window.Get());
    const auto wakeUps = [&] {
        int count = 0;
        MSG msg;
        while (::PeekMessageW(&msg, window.Get(), WM_ORVA_LEDGER, WM_ORVA_LEDGER, PM_REMOVE)) {
            EXPECT_EQ(msg.wParam | msg.lParam, 0u);
            ++count;
        }
        return count;
    };
    wakeUps();
    const wire::LedgerTotals totals = Ledger()->header.totals;
    const uint32_t first = Serial() + 1;

    {
        const ReleaseCauseScope cause(wire::kCausePeriodic);
        ReleaseFirefoxMemory();
    }
    {
        const ReleaseCauseScope cause(wire::kCauseFileChange, 0, L"C:\\places.sqlite-journal");
        ReleasePluginContainerMemory();
    }
    EXPECT_EQ(wakeUps(), 1);
    TakeDueLedgerFollowUps(window.Get(), ::GetTickCount());
    EXPECT_TRUE(Has(Release(*Ledger(), first).processes[0], wire::kLaterPending)) << "not due yet";
    EXPECT_TRUE(::KillTimer(window.Get(), kLedgerFollowUpTimerId)) << "armed while one is due";

    // A minute later Firefox has taken some back; the plug-in host has ended.
    m_trims.SetWorkingSet(pid, 300 * kMB, 1500);
    plugin.Proc().Terminate();
    ASSERT_TRUE(plugin.Proc().WaitForExit());
    TakeDueLedgerFollowUps(window.Get(), AMinuteOn());
    EXPECT_FALSE(::KillTimer(window.Get(), kLedgerFollowUpTimerId)) << "none left to wait for";
    auto ledger = Ledger();
    const wire::LedgerProcess& later = Release(*ledger, first).processes[0];
    EXPECT_TRUE(Has(later, wire::kReadLater));
    EXPECT_FALSE(Has(later, wire::kLaterPending));
    EXPECT_EQ(later.workingSetLater, 300 * kMB);
    EXPECT_EQ(later.pageFaultsLater - later.pageFaultsAfter, 500u);
    EXPECT_GE(later.laterMs, wire::kLedgerFollowUpMs);
    const wire::LedgerRelease& fileChange = Release(*ledger, first + 1);
    EXPECT_EQ(fileChange.cause, wire::kCauseFileChange);
    EXPECT_EQ(std::u16string(fileChange.detail), u"C:\\places.sqlite-journal");
    const wire::LedgerProcess& ended = fileChange.processes[0];
    EXPECT_TRUE(Has(ended, wire::kProcessEnded));
    EXPECT_FALSE(Has(ended, wire::kReadLater) || Has(ended, wire::kLaterPending));
    const wire::LedgerTotals& sums = ledger->header.totals;
    EXPECT_EQ(sums.processesTrimmed - totals.processesTrimmed, 2u);
    EXPECT_EQ(sums.processesMeasured - totals.processesMeasured, 2u);
    EXPECT_EQ(sums.givenUpBytes - totals.givenUpBytes, int64_t(750 * kMB));
    EXPECT_EQ(sums.processesFollowedUp - totals.processesFollowedUp, 1u);
    EXPECT_EQ(sums.takenBackBytes - totals.takenBackBytes, int64_t(200 * kMB));
    EXPECT_EQ(sums.pageFaultsLater - totals.pageFaultsLater, 500u);

    // Trimmed again before the minute is out: that trim's first reading is the follow-up.
    {
        const ReleaseCauseScope cause(wire::kCausePeriodic);
        ReleaseFirefoxMemory();
    }
    m_trims.SetWorkingSet(pid, 250 * kMB, 1700);
    {
        const ReleaseCauseScope cause(wire::kCauseFourQuaters);
        ReleaseFirefoxMemory();
    }
    ledger = Ledger();
    const wire::LedgerProcess& early = Release(*ledger, first + 2).processes[0];
    EXPECT_TRUE(Has(early, wire::kReadLater));
    EXPECT_EQ(early.workingSetLater, 250 * kMB);
    EXPECT_LT(early.laterMs, wire::kLedgerFollowUpMs);
    EXPECT_EQ(Release(*ledger, first + 3).processes[0].workingSetBefore, 250 * kMB);
    EXPECT_TRUE(Has(Release(*ledger, first + 3).processes[0], wire::kLaterPending));

    // Readings that fail are missing, never 0, and count in no total.
    m_trims.FailReadingsFor(pid);
    const wire::LedgerTotals beforeMissing = ledger->header.totals;
    {
        const ReleaseCauseScope cause(wire::kCauseiTunesSlider);
        ReleaseFirefoxMemory();
    }
    TakeDueLedgerFollowUps(window.Get(), AMinuteOn());
    ledger = Ledger();
    EXPECT_FALSE(Has(Release(*ledger, first + 3).processes[0], wire::kReadLater))
        << "its follow-up failed";
    const wire::LedgerRelease& missing = Release(*ledger, first + 4);
    ASSERT_EQ(missing.processCount, 1u);
    EXPECT_EQ(missing.processes[0].flags & (wire::kReadBefore | wire::kReadAfter), 0u);
    EXPECT_EQ(ledger->header.totals.processesMeasured, beforeMissing.processesMeasured);
    EXPECT_EQ(ledger->header.totals.givenUpBytes, beforeMissing.givenUpBytes);
    EXPECT_EQ(FormatLedgerTip(missing, 9, 5),
              L"Tarnwell: 09:05 iTunes slider, firefox.exe, working sets not read");
    EXPECT_GE(wakeUps(), 1);
    AttachMainWindow(nullptr);
}

namespace {
// A process that grants the rights of a trim but refuses SYNCHRONIZE: what a follow-up
// handle has when no narrower copy can be had.
HANDLE WINAPI OpenWithoutSynchronize(DWORD access, BOOL inherit, DWORD pid) {
    if (access & SYNCHRONIZE) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return ::OpenProcess(access, inherit, pid);
}
} // namespace

TEST_F(ReleaseLedgerTest, AFollowUpHandleWithoutSynchronizeStillTellsThatItsProcessEnded) {
    FakeTarget firefox = FakeTarget::Start(m_dir, L"firefox.exe", L"--hidden");
    ASSERT_TRUE(firefox.Ready());
    m_trims.SetWorkingSet(firefox.Pid(), 200 * kMB);
    m_trims.SetTrimmedTo(firefox.Pid(), 50 * kMB);
    const ReleaseApi saved = g_releaseApi;
    g_releaseApi.OpenProcess = &OpenWithoutSynchronize;
    const uint32_t serial = Serial() + 1;
    const wire::LedgerTotals totals = Ledger()->header.totals;
    {
        const ReleaseCauseScope cause(wire::kCausePeriodic);
        ReleaseFirefoxMemory();
    }
    g_releaseApi.OpenProcess = saved.OpenProcess;
    firefox.Proc().Terminate();
    ASSERT_TRUE(firefox.Proc().WaitForExit());
    TakeDueLedgerFollowUps(nullptr, AMinuteOn());

    const auto ledger = Ledger();
    const wire::LedgerProcess& record = Release(*ledger, serial).processes[0];
    EXPECT_TRUE(Has(record, wire::kProcessEnded));
    EXPECT_FALSE(Has(record, wire::kReadLater)) << "an ended process read as a live one";
    EXPECT_EQ(ledger->header.totals.processesFollowedUp, totals.processesFollowedUp);
    EXPECT_EQ(ledger->header.totals.takenBackBytes, totals.takenBackBytes);
}

namespace {
std::vector<DWORD> g_unlisted;
// The walk's fallback: the processes without their creation times.
bool ListWithoutCreationTimes(std::vector<ListedProcess>& processes) {
    processes.clear();
    for (DWORD pid : g_unlisted)
        processes.push_back(ListedProcess{pid, L"firefox.exe"});
    return true;
}
} // namespace

// What a follow-up shows backs the process off as long as it is the same process, whatever
// list the walk had, and is entered as computed; a few kilobytes back off nothing.
TEST_F(SmartReleaseTest, TheFollowUpBacksOffTheProcessItReadAndTheLedgerSaysWhatItShowed) {
    struct Row {
        const char* what;
        bool listedWithCreationTimes;
        uint64_t before, trimmedTo, later;
        uint8_t reason;
        uint32_t takenBackPercent;
    };
    const Row rows[] = {
        {"grew to four times what it kept", true, 100 * kMB, 10 * kMB, 310 * kMB,
         wire::kReasonBackingOff, 333},
        {"listed without creation times", false, 100 * kMB, 10 * kMB, 95 * kMB,
         wire::kReasonBackingOff, 94},
        {"gave up a few kilobytes", true, 10 * kMB + 8192, 10 * kMB, 10 * kMB + 8192, kTrimmed, 0},
    };
    g_memoryLoad = 90;
    for (const FakeTarget& fake : m_fakes)
        g_unlisted.push_back(fake.Pid());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        g_releaseApi.ListProcesses =
            row.listedWithCreationTimes ? m_saved.ListProcesses : &ListWithoutCreationTimes;
        m_trims.AdvanceClock(60 * 60 * 1000); // whatever an earlier row began is over
        m_trims.SetWorkingSet(Pid(kBackgroundTab), row.before);
        m_trims.SetTrimmedTo(Pid(kBackgroundTab), row.trimmedTo);
        {
            const ReleaseCauseScope cause(wire::kCausePeriodic);
            ReleaseFirefoxMemory();
        }
        m_trims.SetWorkingSet(Pid(kBackgroundTab), row.later);
        AMinutePasses();
        {
            const ReleaseCauseScope cause(wire::kCauseFourQuaters);
            ReleaseFirefoxMemory();
        }
        const wire::LedgerProcess* tab = LatestLineOf(kBackgroundTab);
        ASSERT_NE(tab, nullptr);
        EXPECT_EQ(tab->reason, row.reason);
        EXPECT_EQ(tab->takenBackPercent, row.takenBackPercent);
    }
    g_unlisted.clear();
}
