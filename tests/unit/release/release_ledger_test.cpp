// Recording each release, driven through the release operations: its cause, the readings
// around every target trim, the global pass's line, the bounds, the tray tip, and what smart
// mode decided of each process.
#include "release_ledger_test_support.h"
#include "release/memory_priority.h"
#include "release/release_ledger_text.h"
#include "schedule/firefox_watch.h"
#include "runtime/main_window.h"
#include "schedule/recovery_timers.h"
#include "util/file_time.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <set>
#include <string>

using namespace ledger_test;

namespace {
DWORD g_listedPid = 0;

bool ListFirefoxFortyTimes(std::vector<ListedProcess>& processes) {
    processes.assign(40, ListedProcess{g_listedPid, L"firefox.exe"});
    return true;
}
} // namespace

TEST_F(ReleaseLedgerTest, EachReleaseIsEnteredWithItsCauseAndTheReadingsAroundEveryTargetTrim) {
    FakeTarget firefox = FakeTarget::Start(m_dir, L"firefox.exe");
    FakeTarget second = FakeTarget::Start(m_dir, L"firefox.exe", L"--title Plain --hidden");
    FakeTarget tweetDeck = FakeTarget::Start(m_dir, L"TweetDeck.exe", L"--hidden");
    ASSERT_TRUE(firefox.Ready() && second.Ready() && tweetDeck.Ready());
    m_trims.SetWorkingSet(firefox.Pid(), 800 * kMB, 1000);
    m_trims.SetTrimmedTo(firefox.Pid(), 100 * kMB);
    m_trims.SetWorkingSet(second.Pid(), 12 * kMB + 4096, 20);
    m_trims.SetTrimmedTo(second.Pid(), 4 * kMB);
    m_trims.SetWorkingSet(tweetDeck.Pid(), 300 * kMB, 7);
    m_trims.SetTrimmedTo(tweetDeck.Pid(), 50 * kMB);
    const uint32_t before = Serial();

    const uint64_t start = FileTimeNow();
    {
        const ReleaseCauseScope cause(wire::kCauseTabSwitch);
        ReleaseFirefoxMemory();
        ReleaseTweetDeckMemory();
    }
    const uint64_t end = FileTimeNow();
    {
        // Nothing to trim: no entry.
        const ReleaseCauseScope cause(wire::kCauseCaptureEnd);
        ReleaseSongbirdMemory();
    }

    const auto ledger = Ledger();
    ASSERT_EQ(ledger->header.releasesSinceStart, before + 1) << "one release for both operations";
    const wire::LedgerRelease& release = Release(*ledger, before + 1);
    EXPECT_EQ(release.serial, before + 1);
    EXPECT_EQ(release.cause, wire::kCauseTabSwitch);
    EXPECT_GE(release.time, start);
    EXPECT_LE(release.time, end);
    // Both Firefox processes, and TweetDeck once for its thirteen trims; never the program.
    ASSERT_EQ(release.processCount, 3u);
    EXPECT_EQ(release.notRecorded, 0u);
    const wire::LedgerProcess* p = release.processes;
    EXPECT_EQ(std::set<DWORD>({p[0].processId, p[1].processId}),
              std::set<DWORD>({firefox.Pid(), second.Pid()}));
    EXPECT_EQ(p[2].processId, tweetDeck.Pid());
    EXPECT_EQ(Name(p[2]), L"TweetDeck.exe");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Name(p[i]), i < 2 ? L"firefox.exe" : L"TweetDeck.exe");
        EXPECT_TRUE(Has(p[i], wire::kReadBefore | wire::kReadAfter | wire::kLaterPending)) << i;
        EXPECT_FALSE(Has(p[i], wire::kTrimFailed)) << i;
    }
    const wire::LedgerProcess& first = p[0].processId == firefox.Pid() ? p[0] : p[1];
    EXPECT_EQ(first.workingSetBefore, 800 * kMB);
    EXPECT_EQ(first.workingSetAfter, 100 * kMB);
    EXPECT_EQ(first.pageFaultsBefore, 1000u);
    EXPECT_EQ(p[2].workingSetBefore, 300 * kMB);
    EXPECT_EQ(p[2].workingSetAfter, 50 * kMB);

    // 812 MB + 4 KB before, 154 MB after: cut to whole megabytes, not rounded up.
    EXPECT_EQ(FormatLedgerTip(release, 14, 2),
              L"Tarnwell: 14:02 tab switch, firefox.exe \u00D72, TweetDeck.exe, "
              L"1112 MB \u2192 154 MB");
    const std::wstring latestTip = LatestReleaseTip();
    EXPECT_EQ(latestTip.substr(0, 10), L"Tarnwell: ");
    EXPECT_EQ(latestTip.substr(15), L" tab switch, firefox.exe \u00D72, TweetDeck.exe, "
                                    L"1112 MB \u2192 154 MB");

    // The global pass meets the program itself: that is a self-trim, not entered.
    SetGlobalProcessesEnabled(true);
    m_trims.Clear();
    ReleaseGlobalProcessesMemory();
    const auto global = Ledger();
    const wire::LedgerRelease& everyOne = Release(*global, before + 2);
    EXPECT_EQ(everyOne.cause, wire::kCauseOther);
    EXPECT_EQ(everyOne.processCount, 0u) << "the pass is one line of its release";
    EXPECT_GE(everyOne.globalTrimmed, 3u);
    EXPECT_EQ(everyOne.globalTrimmed,
              uint32_t(m_trims.HandleCount() - m_trims.CountFor(::GetCurrentProcessId())));
    SetGlobalProcessesEnabled(false);

    // A trim the system refuses is entered as such.
    m_trims.FailFor(second.Pid());
    BoxWatcher boxes;
    {
        const ReleaseCauseScope cause(wire::kCauseStart);
        ReleaseFirefoxMemory();
    }
    const auto failed = Ledger();
    const wire::LedgerRelease& refused = Release(*failed, before + 3);
    EXPECT_EQ(refused.cause, wire::kCauseStart);
    ASSERT_EQ(refused.processCount, 2u);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(Has(refused.processes[i], wire::kTrimFailed),
                  refused.processes[i].processId == second.Pid());
    EXPECT_EQ(boxes.Texts(), std::vector<std::wstring>{L"Memory Release Failed"});
}

TEST_F(ReleaseLedgerTest, TheLedgerStaysWithinItsBoundsWhateverTheRunLength) {
    FakeTarget firefox = FakeTarget::Start(m_dir, L"firefox.exe", L"--hidden");
    ASSERT_TRUE(firefox.Ready());
    m_trims.SetWorkingSet(firefox.Pid(), 40 * kMB);
    m_trims.SetTrimmedTo(firefox.Pid(), 40 * kMB);
    const wire::LedgerTotals totals = Ledger()->header.totals;

    // One release that trims forty processes: a desktop listing Firefox forty times.
    g_listedPid = firefox.Pid();
    const ReleaseApi saved = g_releaseApi;
    g_releaseApi.ListProcesses = &ListFirefoxFortyTimes;
    ReleaseFirefoxMemory();
    g_releaseApi.ListProcesses = saved.ListProcesses;
    const uint32_t big = Serial();
    auto ledger = Ledger();
    const wire::LedgerRelease& crowded = Release(*ledger, big);
    EXPECT_EQ(crowded.cause, wire::kCauseOther) << "no caller named a cause";
    EXPECT_EQ(crowded.processCount, wire::kLedgerProcessesPerRelease);
    EXPECT_EQ(crowded.notRecorded, 40u - wire::kLedgerProcessesPerRelease);
    EXPECT_EQ(ledger->header.totals.processesTrimmed - totals.processesTrimmed, 40u);
    EXPECT_EQ(ledger->header.totals.processesNotRecorded - totals.processesNotRecorded, 8u);
    EXPECT_EQ(FormatLedgerTip(crowded, 23, 59),
              L"Tarnwell: 23:59 other, firefox.exe \u00D732 +8 more, 1280 MB \u2192 1280 MB");

    // Only the latest releases are kept, in a ring.
    for (uint32_t i = 0; i < wire::kLedgerReleases + 3; ++i) {
        const ReleaseCauseScope cause(wire::kCauseAfterStart, 15);
        ReleaseFirefoxMemory();
    }
    ledger = Ledger();
    const uint32_t latest = ledger->header.releasesSinceStart;
    EXPECT_EQ(latest, big + wire::kLedgerReleases + 3);
    std::set<uint32_t> kept;
    for (const wire::LedgerRelease& release : ledger->releases)
        kept.insert(release.serial);
    EXPECT_EQ(kept.size(), wire::kLedgerReleases);
    EXPECT_EQ(*kept.begin(), latest - wire::kLedgerReleases + 1);
    EXPECT_EQ(LedgerCauseText(Release(*ledger, latest)), L"15 s after start");

    // However long the names, the tip keeps to the 127 characters the shell shows.
    wire::LedgerRelease many{};
    many.cause = wire::kCauseFileChange;
    many.processCount = wire::kLedgerProcessesPerRelease;
    many.notRecorded = 3;
    for (uint32_t i = 0; i < many.processCount; ++i) {
        const std::u16string name = u"a-rather-long-process-name-number-" +
                                    std::u16string(1, char16_t(u'A' + i % 26)) + u".exe";
        std::copy(name.begin(), name.end(), many.processes[i].name);
        many.processes[i].flags = wire::kReadBefore | wire::kReadAfter;
        many.processes[i].workingSetBefore = 2 * kMB;
        many.processes[i].workingSetAfter = kMB / 2;
    }
    const std::wstring tip = FormatLedgerTip(many, 8, 0);
    EXPECT_LE(tip.size(), 127u);
    EXPECT_EQ(tip.substr(0, 29), L"Tarnwell: 08:00 file change, ");
    EXPECT_EQ(tip.substr(29), L"a-rather-long-process-name-number-A.exe \u00D72 +33 more, "
                              L"64 MB \u2192 16 MB");

    // A release that left everything alone says why; a reason a newer build wrote, by its
    // number rather than as nothing.
    wire::LedgerRelease skipped{};
    skipped.cause = wire::kCausePeriodic;
    skipped.processCount = 2;
    skipped.processes[0].decision = skipped.processes[1].decision = wire::kDecisionSkipped;
    skipped.processes[0].reason = wire::kReasonMedia;
    skipped.processes[1].reason = wire::kReasonEnd;
    EXPECT_EQ(FormatLedgerTip(skipped, 8, 0),
              L"Tarnwell: 08:00 PeriodicRAM, nothing trimmed: media, reason " +
                  std::to_wstring(int(wire::kReasonEnd)));
}

namespace {
DWORD g_firefoxPid = 0;
DWORD g_otherPid = 0;

// Forty processes of other programs listed ahead of Firefox, as on a busy desktop.
bool ListOthersThenFirefox(std::vector<ListedProcess>& processes) {
    processes.assign(40, ListedProcess{g_otherPid, L"RuntimeBroker.exe"});
    processes.push_back(ListedProcess{g_firefoxPid, L"firefox.exe"});
    return true;
}
} // namespace

TEST_F(ReleaseLedgerTest, TheGlobalPassIsOneLineAndNeverCrowdsOutTheTargets) {
    FakeTarget firefox = FakeTarget::Start(m_dir, L"firefox.exe", L"--hidden");
    FakeTarget other = StartFakeAs(m_dir, L"RuntimeBroker.exe", L"--hidden");
    ASSERT_TRUE(firefox.Ready() && other.Ready());
    m_trims.SetWorkingSet(firefox.Pid(), 200 * kMB);
    m_trims.SetTrimmedTo(firefox.Pid(), 50 * kMB);
    m_trims.SetWorkingSet(other.Pid(), 10 * kMB);
    m_trims.SetTrimmedTo(other.Pid(), 10 * kMB);
    g_firefoxPid = firefox.Pid();
    g_otherPid = other.Pid();
    const ReleaseApi saved = g_releaseApi;
    g_releaseApi.ListProcesses = &ListOthersThenFirefox;
    SetGlobalProcessesEnabled(true);
    const uint32_t first = Serial() + 1;
    {
        const ReleaseCauseScope cause(wire::kCausePeriodic);
        ReleaseFirefoxMemory();
    }
    // Firefox is trimmed again by a global pass alone, before its minute is out: that trim's
    // reading is its follow-up, though the pass records no line of its own for it.
    m_trims.SetWorkingSet(firefox.Pid(), 120 * kMB);
    {
        const ReleaseCauseScope cause(wire::kCauseFourQuaters);
        ReleaseGlobalProcessesMemory();
    }
    g_releaseApi.ListProcesses = saved.ListProcesses;

    const auto ledger = Ledger();
    const wire::LedgerRelease& periodic = Release(*ledger, first);
    ASSERT_EQ(periodic.processCount, 1u) << "the pass ran first and still left room";
    EXPECT_EQ(periodic.processes[0].processId, firefox.Pid());
    EXPECT_EQ(periodic.notRecorded, 0u);
    EXPECT_EQ(periodic.globalTrimmed, 41u) << "Firefox too is a process the pass opens";
    EXPECT_EQ(periodic.globalMeasured, 41u);
    EXPECT_EQ(periodic.globalBefore, 400 * kMB + 200 * kMB);
    EXPECT_EQ(periodic.globalAfter, 400 * kMB + 50 * kMB);
    EXPECT_EQ(FormatLedgerTip(periodic, 10, 0),
              L"Tarnwell: 10:00 PeriodicRAM, firefox.exe, Global Processes \u00D741, "
              L"650 MB \u2192 500 MB");
    const wire::LedgerProcess& followed = periodic.processes[0];
    EXPECT_TRUE(Has(followed, wire::kReadLater));
    EXPECT_FALSE(Has(followed, wire::kLaterPending));
    EXPECT_EQ(followed.workingSetLater, 120 * kMB);
    const wire::LedgerRelease& global = Release(*ledger, first + 1);
    EXPECT_EQ(global.processCount, 0u);
    EXPECT_EQ(global.globalTrimmed, 41u);
}

TEST_F(SmartReleaseTest, EachFirefoxProcessIsTrimmedOnlyWhenMemoryIsShortAndItIsNotInUse) {
    struct Row {
        const char* name;
        DWORD memoryLoad;
        bool lowMemorySignalled;
        bool firefoxInFront;
        uint8_t expected[kProcesses]; // kTrimmed or the reason
        int nudges;
    };
    using namespace wire;
    const Row rows[] = {
        {"plenty", 50, false, false, {}, 0},
        {"short, Firefox behind", 85, false, false,
         {kTrimmed, kTrimmed, kReasonActiveTab, kReasonMedia, kReasonHelper, kReasonHelper}, 1},
        {"short, Firefox in front", 85, false, true,
         {kReasonForeground, kTrimmed, kReasonActiveTab, kReasonMedia, kReasonHelper,
          kReasonHelper},
         0},
        {"the system says short", 20, true, false,
         {kTrimmed, kTrimmed, kReasonActiveTab, kReasonMedia, kReasonHelper, kReasonHelper}, 1},
    };
    const harness::LowMemorySignal notification;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        g_memoryLoad = row.memoryLoad;
        g_foreground = row.firefoxInFront ? Pid(kMain) : 0;
        row.lowMemorySignalled ? notification.Set() : notification.Reset();
        m_trims.AdvanceClock(wire::kLedgerFollowUpMs);
        m_trims.Clear();
        const int nudgesBefore = NudgesOfTheBrowsersWindow();
        {
            const ReleaseCauseScope cause(wire::kCausePeriodic);
            ReleaseFirefoxMemory();
        }
        const auto ledger = Ledger();
        const wire::LedgerRelease& release = Release(*ledger, Serial());
        EXPECT_TRUE(release.flags & wire::kReleaseSmart);
        EXPECT_EQ(release.memoryLoad, row.memoryLoad);
        EXPECT_EQ((release.flags & wire::kReleaseLowMemory) != 0, row.lowMemorySignalled);
        const bool plenty = row.memoryLoad < 80 && !row.lowMemorySignalled;
        EXPECT_EQ((release.flags & wire::kReleaseNoPressure) != 0, plenty);
        int trimmed = 0;
        for (int process = 0; process < kProcesses; ++process) {
            const wire::LedgerProcess* line = LineOf(release, process);
            if (plenty) {
                EXPECT_EQ(line, nullptr) << "nothing is looked at while memory is plentiful";
                EXPECT_EQ(m_trims.CountFor(Pid(process)), 0);
                continue;
            }
            ASSERT_NE(line, nullptr) << process;
            const uint8_t expected = row.expected[process];
            EXPECT_EQ(line->reason, expected) << process;
            EXPECT_EQ(line->decision,
                      expected == kTrimmed ? wire::kDecisionTrimmed : wire::kDecisionSkipped)
                << process;
            EXPECT_EQ(m_trims.CountFor(Pid(process)), expected == kTrimmed ? 1 : 0) << process;
            EXPECT_EQ(line->role, process == kMain               ? wire::kRoleMain
                                  : process == kGpu              ? wire::kRoleGpu
                                  : process == kUtility          ? wire::kRoleUtility
                                                                 : wire::kRoleTab)
                << process;
            trimmed += expected == kTrimmed;
        }
        EXPECT_EQ(m_trims.SelfCount(), trimmed ? 1 : 0) << "the program trims itself once";
        // A nudge is sent with a short time-out: on a loaded machine the fake may log it after
        // the release has returned. Settled here, it cannot be counted in the next row.
        EXPECT_TRUE(harness::WaitUntil(
            [&] { return NudgesOfTheBrowsersWindow() - nudgesBefore == row.nudges; }))
            << "one search and one series of nudges per release, none while Firefox is in front";
        const std::wstring tip = FormatLedgerTip(release, 9, 0);
        if (plenty)
            EXPECT_EQ(tip, L"Tarnwell: 09:00 PeriodicRAM, nothing trimmed: no memory pressure "
                           L"(load 50 %)");
        else
            EXPECT_NE(tip.find(trimmed > 1 ? L"firefox.exe \u00D7" + std::to_wstring(trimmed)
                                          : std::wstring(L"firefox.exe, ")),
                      std::wstring::npos)
                << tip;
    }
}

TEST_F(SmartReleaseTest, WhatComesStraightBackIsLeftAloneAndOtherTargetsInFrontAreNeverTrimmed) {
    g_memoryLoad = 90;
    {
        const ReleaseCauseScope cause(wire::kCausePeriodic);
        ReleaseFirefoxMemory();
    }
    // Within the minute the background tab takes back 85 of the 90 MB it gave up; the
    // browser takes back 20 of its 90.
    m_trims.SetWorkingSet(Pid(kBackgroundTab), 95 * kMB);
    m_trims.SetWorkingSet(Pid(kMain), 30 * kMB);
    AMinutePasses();
    const uint64_t nowTime = FileTimeNow();
    m_trims.Clear();
    {
        const ReleaseCauseScope cause(wire::kCauseFourQuaters);
        ReleaseFirefoxMemory();
    }
    auto ledger = Ledger();
    const wire::LedgerRelease& next = Release(*ledger, Serial());
    const wire::LedgerProcess* tab = LineOf(next, kBackgroundTab);
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->reason, wire::kReasonBackingOff);
    EXPECT_EQ(tab->takenBackPercent, 94);
    constexpr uint64_t kMinute = 600000000ull;
    EXPECT_GT(tab->backOffUntil, nowTime + 4 * kMinute) << "five minutes the first time";
    EXPECT_LT(tab->backOffUntil, nowTime + 6 * kMinute);
    EXPECT_EQ(m_trims.CountFor(Pid(kBackgroundTab)), 0);
    EXPECT_EQ(m_trims.CountFor(Pid(kMain)), 1) << "it kept most of it off";

    // A TweetDeck in front is never trimmed, nor sent anything; one behind is.
    FakeTarget front = FakeTarget::Start(m_dir, L"TweetDeck.exe");
    FakeTarget behind = FakeTarget::Start(m_dir, L"TweetDeck.exe", L"--hidden");
    ASSERT_TRUE(front.Ready() && behind.Ready());
    g_foreground = front.Pid();
    m_trims.Clear();
    {
        const ReleaseCauseScope cause(wire::kCauseCaptureEnd);
        ReleaseTweetDeckMemory();
    }
    EXPECT_EQ(m_trims.CountFor(front.Pid()), 0);
    EXPECT_EQ(m_trims.CountFor(behind.Pid()), 13);
    ledger = Ledger();
    const wire::LedgerRelease& tweetDeck = Release(*ledger, Serial());
    ASSERT_EQ(tweetDeck.processCount, 2u);
    for (const wire::LedgerProcess& line : {tweetDeck.processes[0], tweetDeck.processes[1]})
        EXPECT_EQ(line.reason, line.processId == front.Pid() ? uint8_t(wire::kReasonForeground)
                                                            : kTrimmed);

    // The global pass leaves the process in front alone, and Firefox's by Firefox's rules.
    SetGlobalProcessesEnabled(true);
    AMinutePasses();
    m_trims.Clear();
    {
        const ReleaseCauseScope cause(wire::kCausePeriodic);
        ReleaseGlobalProcessesMemory();
    }
    SetGlobalProcessesEnabled(false);
    EXPECT_EQ(m_trims.CountFor(front.Pid()), 0);
    EXPECT_EQ(m_trims.CountFor(Pid(kActiveTab)), 0);
    EXPECT_EQ(m_trims.CountFor(Pid(kGpu)), 0);
    EXPECT_EQ(m_trims.CountFor(behind.Pid()), 1);
    ledger = Ledger();
    EXPECT_GE(Release(*ledger, Serial()).globalSkipped, 6u)
        << "in front, active tab, media, two helpers; the tab backing off";
}

// Releases that meet: PeriodicRAM with Global Processes on (the global pass, Firefox's walk,
// the global pass again), FourQuatersRAM milliseconds later, a low-memory release beside a
// timed one. Each process is trimmed once, and no reading taken moments after a trim judges
// the back-off.
TEST_F(SmartReleaseTest, ReleasesThatMeetTrimEachProcessOnceAndTheBackOffOutlastsThem) {
    g_memoryLoad = 90;
    SetGlobalProcessesEnabled(true);
    const auto periodicWithTheIcon = [] {
        const ReleaseCauseScope cause(wire::kCausePeriodic);
        ReleaseFirefoxMemory();
        ReleaseGlobalProcessesMemory();
    };
    const auto fourQuaters = [] {
        const ReleaseCauseScope cause(wire::kCauseFourQuaters);
        ReleaseFirefoxMemory();
    };
    const int nudgesBefore = NudgesOfTheBrowsersWindow();
    periodicWithTheIcon();
    EXPECT_EQ(m_trims.CountFor(Pid(kBackgroundTab)), 1);
    EXPECT_EQ(m_trims.CountFor(Pid(kMain)), 1);
    EXPECT_TRUE(harness::WaitUntil([&] { return NudgesOfTheBrowsersWindow() == nudgesBefore + 1; }))
        << "Firefox's walk still nudges the browser it trimmed";
    auto ledger = Ledger();
    const wire::LedgerRelease& periodic = Release(*ledger, Serial());
    ASSERT_NE(LineOf(periodic, kBackgroundTab), nullptr);
    EXPECT_EQ(LineOf(periodic, kBackgroundTab)->reason, kTrimmed);
    EXPECT_EQ(periodic.processCount, uint32_t(kProcesses)) << "one line for each firefox.exe";

    fourQuaters();
    EXPECT_EQ(m_trims.CountFor(Pid(kBackgroundTab)), 1);
    const wire::LedgerProcess* again = LatestLineOf(kBackgroundTab);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->reason, wire::kReasonTrimmedMomentsAgo);
    EXPECT_EQ(LatestLineOf(kMain)->reason, wire::kReasonTrimmedMomentsAgo);

    // Within the minute the tab takes back 85 of the 90 MB: five minutes off.
    m_trims.SetWorkingSet(Pid(kBackgroundTab), 95 * kMB);
    AMinutePasses();
    fourQuaters();
    ASSERT_NE(LatestLineOf(kBackgroundTab), nullptr);
    EXPECT_EQ(LatestLineOf(kBackgroundTab)->reason, wire::kReasonBackingOff);

    // Once it is over, a timed release trims it and a low-memory release meets that one.
    m_trims.AdvanceClock(5 * 60 * 1000 + 1000);
    periodicWithTheIcon();
    {
        const ReleaseCauseScope cause(wire::kCauseLowMemory);
        ReleaseFirefoxMemory();
        ReleaseTweetDeckMemory();
        ReleaseGlobalProcessesMemory();
    }
    EXPECT_EQ(m_trims.CountFor(Pid(kBackgroundTab)), 2);
    // It takes it all back again: the back-off doubles.
    m_trims.SetWorkingSet(Pid(kBackgroundTab), 95 * kMB);
    AMinutePasses();
    const uint64_t nowTime = FileTimeNow();
    fourQuaters();
    const wire::LedgerProcess* doubled = LatestLineOf(kBackgroundTab);
    ASSERT_NE(doubled, nullptr);
    EXPECT_EQ(doubled->reason, wire::kReasonBackingOff);
    constexpr uint64_t kMinute = 600000000ull;
    EXPECT_GT(doubled->backOffUntil, nowTime + 9 * kMinute) << "ten minutes the second time";
    EXPECT_LT(doubled->backOffUntil, nowTime + 11 * kMinute);
    EXPECT_EQ(m_trims.CountFor(Pid(kBackgroundTab)), 2);
}

namespace {
// The foreground window made up: a full-screen window of process g_fullScreenOwner, or an
// ordinary one when it is 0.
DWORD g_fullScreenOwner = 0;
void MadeUpForegroundWindow(ForegroundWindowFacts& facts, DWORD& processId) {
    facts = {};
    facts.present = true;
    facts.className = L"GameWindow";
    facts.monitor = {0, 0, 1024, 768};
    facts.window = g_fullScreenOwner ? facts.monitor : ScreenRect{20, 20, 800, 600};
    facts.notificationState = kStateAcceptsNotifications;
    processId = g_fullScreenOwner;
}
} // namespace

// A pause holds for the whole release: nothing is trimmed or sent, every process is entered
// as left alone for it (none is opened for that), and the release names the program that
// holds it. pause-while holds with smart mode off too, the full-screen pause in smart mode
// with its switch on only.
TEST_F(SmartReleaseTest, APauseLeavesEveryProcessAloneAndNamesTheProgramThatHoldsIt) {
    using namespace wire;
    FakeTarget game = StartFakeAs(m_dir, L"Game.exe", L"--hidden");
    ASSERT_TRUE(game.Ready());
    g_releaseApi.ReadForegroundWindow = &MadeUpForegroundWindow;
    g_memoryLoad = 90;
    struct Row {
        const char* name;
        bool smart;
        bool fullScreen;
        bool pauseFullscreen;
        const wchar_t* pauseWhile;
        uint32_t pause; // kPauseNone: the release decides as without a pause
    };
    const Row rows[] = {
        {"a full-screen program in front", true, true, true, L"", kPauseFullscreen},
        {"pause-while names a running program", true, false, true, L"notepad.exe; GAME.EXE",
         kPauseWhile},
        {"pause-while before the full-screen pause", true, true, true, L"game.exe", kPauseWhile},
        {"pause-while with smart mode off", false, false, true, L"game.exe", kPauseWhile},
        {"full screen with smart mode off", false, true, true, L"", kPauseNone},
        {"pause-fullscreen off", true, true, false, L"", kPauseNone},
        {"pause-while names no running program", true, false, true, L"other.exe", kPauseNone},
    };
    const uint8_t decided[kProcesses] = {kTrimmed,       kTrimmed,      kReasonActiveTab,
                                         kReasonMedia,   kReasonHelper, kReasonHelper};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SmartSettings smart;
        smart.smart = row.smart;
        smart.memoryPriority = false; // memory priorities neither trim nor send
        smart.pauseFullscreen = row.pauseFullscreen;
        StoreSmartSettings(smart);
        SetSmartList(smart::kPauseWhile, row.pauseWhile);
        g_fullScreenOwner = row.fullScreen ? game.Pid() : 0;
        m_trims.AdvanceClock(kLedgerFollowUpMs);
        m_trims.Clear();
        const int nudgesBefore = NudgesOfTheBrowsersWindow();
        {
            const ReleaseCauseScope cause(kCausePeriodic);
            ReleaseFirefoxMemory();
            SetGlobalProcessesEnabled(true);
            ReleaseGlobalProcessesMemory();
            SetGlobalProcessesEnabled(false);
        }
        m_latest = Ledger();
        const LedgerRelease& release = Release(*m_latest, Serial());
        const bool paused = row.pause != kPauseNone;
        EXPECT_EQ((release.flags & kReleasePaused) != 0, paused);
        EXPECT_EQ(release.pause, row.pause);
        if (paused) {
            EXPECT_TRUE(m_trims.Order().empty()) << "not even itself";
            EXPECT_EQ(release.pauseProcessId, game.Pid());
            EXPECT_EQ(std::u16string(release.pauseProgram), u"Game.exe") << "as Windows names it";
            EXPECT_EQ(release.globalTrimmed, 0u);
            EXPECT_GT(release.globalSkipped, 0u);
            const std::wstring expected =
                row.pause == kPauseFullscreen
                    ? L"Tarnwell: 09:00 PeriodicRAM, nothing trimmed: paused: a full-screen "
                      L"program in front (Game.exe)"
                    : L"Tarnwell: 09:00 PeriodicRAM, nothing trimmed: paused: Game.exe is running";
            EXPECT_EQ(FormatLedgerTip(release, 9, 0), expected);
        }
        for (int process = 0; process < kProcesses; ++process) {
            const LedgerProcess* line = LineOf(release, process);
            ASSERT_NE(line, nullptr) << process;
            const uint8_t expected =
                paused ? uint8_t(row.pause == kPauseWhile ? kReasonPausedWhile
                                                          : kReasonPausedFullscreen)
                       : (row.smart ? decided[process] : kTrimmed);
            EXPECT_EQ(line->reason, expected) << process;
            // Without smart mode the global pass trims Firefox's processes again.
            EXPECT_EQ(m_trims.CountFor(Pid(process)), expected != kTrimmed ? 0 : row.smart ? 1 : 2)
                << process;
            if (paused) {
                EXPECT_EQ(line->role, kRoleNotRead) << "nothing read of it: " << process;
            }
        }
        EXPECT_TRUE(harness::WaitUntil([&] {
            // Without smart mode each firefox.exe's trim searches and nudges.
            return NudgesOfTheBrowsersWindow() - nudgesBefore ==
                   (paused ? 0 : row.smart ? 1 : kProcesses);
        }));
    }
    g_fullScreenOwner = 0;
}

// A plan decides each process as the next timed release would, from everything that release
// reads, and trims, sends and changes nothing: no reading, no handle kept, nothing counted in
// the totals, nothing noted as trimmed moments ago. The release after it decides as it said.
TEST_F(SmartReleaseTest, APlanSaysWhatTheNextReleaseDoesAndChangesNothing) {
    using namespace wire;
    g_memoryLoad = 90;
    SetRunning(1);
    SetFirefoxEnabled(true);
    const uint8_t decided[kProcesses] = {kTrimmed,     kTrimmed,      kReasonActiveTab,
                                         kReasonMedia, kReasonHelper, kReasonHelper};
    const int nudgesBefore = NudgesOfTheBrowsersWindow();
    const auto before = Ledger();
    const uint32_t serial = PlanNextRelease();
    ASSERT_EQ(serial, before->header.plansSinceStart + 1) << "plans are numbered apart";
    EXPECT_TRUE(m_trims.Order().empty());
    auto after = Ledger();
    const LedgerRelease& plan = after->plan;
    EXPECT_EQ(plan.serial, serial);
    EXPECT_EQ(after->header.releasesSinceStart, before->header.releasesSinceStart);
    EXPECT_EQ(plan.cause, kCausePlan);
    EXPECT_TRUE(plan.flags & kReleasePlan);
    EXPECT_TRUE(plan.flags & kReleaseSmart);
    EXPECT_EQ(plan.memoryLoad, 90u);
    for (int process = 0; process < kProcesses; ++process) {
        const LedgerProcess* line = LineOf(plan, process);
        ASSERT_NE(line, nullptr) << process;
        EXPECT_EQ(line->reason, decided[process]) << process;
        EXPECT_EQ(line->flags, 0u) << "no reading, nothing awaited: " << process;
    }
    EXPECT_EQ(std::memcmp(&before->header.totals, &after->header.totals, sizeof(LedgerTotals)), 0);
    EXPECT_EQ(after->header.processesSkipped, before->header.processesSkipped);
    EXPECT_EQ(FormatLedgerTip(plan, 9, 0),
              L"Tarnwell: 09:00 plan, would trim firefox.exe \u00D72, would skip 4");
    harness::PumpFor(300);
    EXPECT_EQ(NudgesOfTheBrowsersWindow(), nudgesBefore) << "a plan sends nothing";

    {
        const ReleaseCauseScope cause(kCausePeriodic);
        ReleaseFirefoxMemory();
        EXPECT_EQ(PlanNextRelease(), kPlanNotMade) << "asked from inside a release";
    }
    const auto released = Ledger();
    const LedgerRelease& release = Release(*released, Serial());
    EXPECT_EQ(release.cause, kCausePeriodic);
    for (int process = 0; process < kProcesses; ++process) {
        ASSERT_NE(LineOf(release, process), nullptr) << process;
        EXPECT_EQ(LineOf(release, process)->reason, decided[process]) << process;
        EXPECT_EQ(m_trims.CountFor(Pid(process)), decided[process] == kTrimmed ? 1 : 0) << process;
    }
    // Right after the release, a plan reads what it trimmed.
    const uint32_t next = PlanNextRelease();
    EXPECT_EQ(next, serial + 1);
    const auto planned = Ledger();
    const LedgerRelease& again = planned->plan;
    ASSERT_NE(LineOf(again, kBackgroundTab), nullptr);
    EXPECT_EQ(LineOf(again, kBackgroundTab)->reason, kReasonTrimmedMomentsAgo);
}

// A companion asking for a plan every minute: the plans keep to a slot of their own, so every
// release stays in the ledger, the tray tip and the settings window's line keep naming the
// latest release, and the main window is not woken for a plan (a release still wakes it).
TEST_F(SmartReleaseTest, PlansKeepOutOfTheReleasesTheTipAndTheMainWindow) {
    using namespace wire;
    g_memoryLoad = 90;
    SetRunning(1);
    SetFirefoxEnabled(true);
    TestWindow window(L"TestHost", L"main window");
    AttachMainWindow(window.Get());
    const auto wakeUps = [&] {
        // The main thread's look at the ledger lets the next entry wake it again.
        TakeDueLedgerFollowUps(window.Get(), static_cast<DWORD>(TrimRecorder::Now()));
        int count = 0;
        MSG msg;
        while (::PeekMessageW(&msg, window.Get(), WM_ORVA_LEDGER, WM_ORVA_LEDGER, PM_REMOVE))
            ++count;
        return count;
    };
    wakeUps();
    {
        const ReleaseCauseScope cause(kCausePeriodic);
        ReleaseFirefoxMemory();
    }
    EXPECT_EQ(wakeUps(), 1) << "a release wakes the main window";
    const uint32_t released = Serial();
    const std::wstring tip = LatestReleaseTip();
    const std::wstring line = LatestReleaseText();
    const uint32_t plans = Ledger()->header.plansSinceStart;
    for (uint32_t i = 0; i < kLedgerReleases + 1; ++i)
        ASSERT_EQ(PlanNextRelease(), plans + i + 1);
    EXPECT_EQ(wakeUps(), 0) << "a plan changes nothing the main window shows";
    EXPECT_EQ(LatestReleaseTip(), tip);
    EXPECT_EQ(LatestReleaseText(), line);
    const auto ledger = Ledger();
    EXPECT_EQ(ledger->header.releasesSinceStart, released);
    EXPECT_EQ(ledger->header.plansSinceStart, plans + kLedgerReleases + 1);
    EXPECT_EQ(Release(*ledger, released).serial, released) << "pushed out by plans";
    EXPECT_EQ(Release(*ledger, released).cause, kCausePeriodic);
    for (const LedgerRelease& kept : ledger->releases)
        EXPECT_FALSE(kept.flags & kReleasePlan) << "a plan among the releases: " << kept.serial;
    EXPECT_EQ(ledger->plan.serial, ledger->header.plansSinceStart);
    EXPECT_TRUE(ledger->plan.flags & kReleasePlan);
    AttachMainWindow(nullptr);
}

// ---------------------------------------------------------------- memory priorities

namespace {
// Every SetProcessInformation call the priorities make, with the process it reached.
struct PriorityCall {
    DWORD pid;
    ULONG priority;
    bool operator==(const PriorityCall& o) const { return pid == o.pid && priority == o.priority; }
};
void PrintTo(const PriorityCall& call, std::ostream* os) {
    *os << "{pid " << call.pid << ", priority " << call.priority << "}";
}
std::vector<PriorityCall> g_priorityCalls;
std::set<DWORD> g_deniedPids;

BOOL WINAPI RecordPriority(HANDLE process, ULONG infoClass, void* information, DWORD bytes) {
    EXPECT_EQ(infoClass, 0u) << "ProcessMemoryPriority";
    EXPECT_EQ(bytes, sizeof(ULONG));
    const DWORD pid = ::GetProcessId(process);
    g_priorityCalls.push_back({pid, *static_cast<ULONG*>(information)});
    if (g_deniedPids.count(pid)) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return TRUE;
}

// Wine's answer.
BOOL WINAPI RefuseAsUnsupported(HANDLE process, ULONG, void* information, DWORD) {
    g_priorityCalls.push_back({::GetProcessId(process), *static_cast<ULONG*>(information)});
    ::SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
}

// The walk meets processes in the order the system lists them: compared in pid order.
std::vector<PriorityCall> Sorted(std::vector<PriorityCall> calls) {
    std::sort(calls.begin(), calls.end(), [](const PriorityCall& a, const PriorityCall& b) {
        return a.pid != b.pid ? a.pid < b.pid : a.priority < b.priority;
    });
    return calls;
}

const std::wstring kNotAvailable = L"Action: [ Memory Priority Not Available ]";
} // namespace

// Smart mode with the key on and a system that takes memory priorities (a recording
// stand-in), and the settings store's observer the scheduler registers.
class MemoryPriorityTest : public SmartReleaseTest {
protected:
    void SetUp() override {
        SmartReleaseTest::SetUp();
        g_releaseApi.SetProcessInformation = &RecordPriority;
        SmartSettings smart = CurrentSmartSettings();
        smart.memoryPriority = true;
        StoreSmartSettings(smart);
        SetRunning(1);
        SetFirefoxEnabled(true);
        ObserveWatchedSettings();
        g_memoryLoad = 50;
    }
    void TearDown() override {
        g_releaseApi.SetProcessInformation = &RecordPriority;
        g_deniedPids.clear();
        RestoreMemoryPriorities();
        SetSettingChangeObserver(nullptr);
        g_priorityCalls.clear();
        SmartReleaseTest::TearDown();
    }
    // The calls made on the fakes (not Tarnwell's question to itself), then forgotten.
    std::vector<PriorityCall> TakeCalls() {
        std::vector<PriorityCall> calls;
        for (const PriorityCall& call : g_priorityCalls)
            if (call.pid != ::GetCurrentProcessId())
                calls.push_back(call);
        g_priorityCalls.clear();
        return Sorted(calls);
    }
    void SetClass(int process, DWORD priorityClass) { g_madeUp[Pid(process)].priorityClass = priorityClass; }
    // The priority lines of the latest entry, as the calls they stand for.
    std::vector<PriorityCall> LatestPriorityLines() { return PriorityLinesOf(Serial()); }
    std::vector<PriorityCall> PriorityLinesOf(uint32_t serial) {
        m_latest = Ledger();
        return PriorityLinesIn(Release(*m_latest, serial));
    }
    std::vector<PriorityCall> LatestPlansPriorityLines() {
        m_latest = Ledger();
        return PriorityLinesIn(m_latest->plan);
    }
    std::vector<PriorityCall> PriorityLinesIn(const wire::LedgerRelease& release) {
        std::vector<PriorityCall> lines;
        for (uint32_t i = 0; i < release.processCount; ++i) {
            const wire::LedgerProcess& line = release.processes[i];
            if (line.decision != wire::kDecisionPriorityLowered &&
                line.decision != wire::kDecisionPriorityRestored)
                continue;
            EXPECT_EQ(line.decision == wire::kDecisionPriorityLowered, line.memoryPriority == 2);
            EXPECT_EQ(line.role, wire::kRoleTab);
            EXPECT_EQ(Name(line), L"firefox.exe");
            lines.push_back({line.processId, line.memoryPriority});
        }
        return Sorted(lines);
    }
};

// Each step changes what Firefox says of its tabs or what the user switched, runs what
// Tarnwell runs then, and reads the calls made and the lines entered.
TEST_F(MemoryPriorityTest, BackgroundTabsAreLoweredOnceAndEveryWayOutPutsThemBack) {
    enum Action {
        kRelease,
        kReleaseUnderPressure,
        kTabSwitchPass,
        kKeyOff,
        kSmartOff,
        kFirefoxOff,       // the settings window or a command: code 4 with 0
        kFirefoxOffLoaded, // gZpo.dat reloaded with Firefox's byte 0
        kNotRunning,       // code 3 with 0
        kNeverTrimPass,    // firefox.exe put on the never-trim list, then a pass
        kRestore
    };
    struct Step {
        const char* what;
        std::vector<std::pair<int, DWORD>> classes; // priority classes set before the action
        Action action;
        std::vector<std::pair<int, ULONG>> calls; // expected, in walk order; also the lines
        size_t loweredAfter;
        wire::LedgerCause cause;
    };
    constexpr DWORD kIdle = IDLE_PRIORITY_CLASS, kNormal = NORMAL_PRIORITY_CLASS;
    const Step steps[] = {
        {"a release without pressure lowers the background tab", {}, kRelease,
         {{kBackgroundTab, 2}}, 1, wire::kCausePeriodic},
        {"never twice", {}, kReleaseUnderPressure, {}, 1, wire::kCausePeriodic},
        {"a tab switch: one tab to the front, another behind", {{kBackgroundTab, kNormal}, {kActiveTab, kIdle}},
         kTabSwitchPass, {{kBackgroundTab, 5}, {kActiveTab, 2}}, 1, wire::kCauseMemoryPriority},
        {"nothing to change enters nothing", {}, kTabSwitchPass, {}, 1, wire::kCauseMemoryPriority},
        {"a class that cannot be read any more", {{kActiveTab, 0}}, kTabSwitchPass,
         {{kActiveTab, 5}}, 0, wire::kCauseMemoryPriority},
        {"the helpers, the browser and media are never lowered", {{kGpu, kIdle}, {kMain, kIdle}, {kActiveTab, kIdle}},
         kRelease, {{kActiveTab, 2}}, 1, wire::kCausePeriodic},
        {"the key switched off", {{kBackgroundTab, kIdle}}, kKeyOff, {{kActiveTab, 5}}, 0,
         wire::kCauseMemoryPriority},
        {"with the key back on", {}, kTabSwitchPass, {{kBackgroundTab, 2}, {kActiveTab, 2}}, 2,
         wire::kCauseMemoryPriority},
        {"smart mode switched off", {}, kSmartOff, {{kBackgroundTab, 5}, {kActiveTab, 5}}, 0,
         wire::kCauseMemoryPriority},
        {"with smart mode back on", {}, kRelease, {{kBackgroundTab, 2}, {kActiveTab, 2}}, 2,
         wire::kCausePeriodic},
        {"Firefox no longer a target", {}, kFirefoxOff, {{kBackgroundTab, 5}, {kActiveTab, 5}}, 0,
         wire::kCauseMemoryPriority},
        {"with Firefox a target again", {}, kTabSwitchPass, {{kBackgroundTab, 2}, {kActiveTab, 2}},
         2, wire::kCauseMemoryPriority},
        {"Firefox no longer a target in a reloaded gZpo.dat", {}, kFirefoxOffLoaded,
         {{kBackgroundTab, 5}, {kActiveTab, 5}}, 0, wire::kCauseMemoryPriority},
        {"with Firefox back in the file", {}, kRelease, {{kBackgroundTab, 2}, {kActiveTab, 2}}, 2,
         wire::kCausePeriodic},
        {"monitoring no longer running", {}, kNotRunning, {{kBackgroundTab, 5}, {kActiveTab, 5}},
         0, wire::kCauseMemoryPriority},
        {"running again", {}, kTabSwitchPass, {{kBackgroundTab, 2}, {kActiveTab, 2}}, 2,
         wire::kCauseMemoryPriority},
        {"firefox.exe put on the never-trim list", {}, kNeverTrimPass,
         {{kBackgroundTab, 5}, {kActiveTab, 5}}, 0, wire::kCauseMemoryPriority},
        {"off the list again", {}, kTabSwitchPass, {{kBackgroundTab, 2}, {kActiveTab, 2}}, 2,
         wire::kCauseMemoryPriority},
        {"a stop or an end", {}, kRestore, {{kBackgroundTab, 5}, {kActiveTab, 5}}, 0,
         wire::kCauseMemoryPriority},
    };
    TakeCalls();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        for (const auto& [process, priorityClass] : step.classes)
            SetClass(process, priorityClass);
        const uint32_t serialBefore = Serial();
        const uint32_t trimmedBefore = Ledger()->header.totals.processesTrimmed;
        const uint32_t skippedBefore = Ledger()->header.processesSkipped;
        m_trims.Clear();
        switch (step.action) {
        case kRelease:
        case kReleaseUnderPressure: {
            g_memoryLoad = step.action == kRelease ? 50 : 90;
            const ReleaseCauseScope cause(wire::kCausePeriodic);
            ReleaseFirefoxMemory();
            break;
        }
        case kTabSwitchPass:
            SetMemoryPrioritiesAfterTabSwitch();
            break;
        case kKeyOff:
            SetSmartMemoryPriority(false);
            break;
        case kSmartOff:
            SetSmartMode(false);
            break;
        case kFirefoxOff:
            SetFirefoxEnabled(false);
            break;
        case kFirefoxOffLoaded: {
            Settings loaded = CurrentSettings();
            loaded.firefoxEnabled = false;
            StoreSettings(loaded);
            break;
        }
        case kNotRunning:
            SetRunning(0);
            break;
        case kNeverTrimPass:
            SetSmartList(wire::smart::kNeverTrim, L"FIREFOX.EXE");
            SetMemoryPrioritiesAfterTabSwitch();
            SetSmartList(wire::smart::kNeverTrim, L"");
            break;
        case kRestore:
            RestoreMemoryPriorities();
            break;
        }
        std::vector<PriorityCall> expected;
        for (const auto& [process, priority] : step.calls)
            expected.push_back({Pid(process), priority});
        expected = Sorted(expected);
        EXPECT_EQ(TakeCalls(), expected);
        EXPECT_EQ(LoweredMemoryPriorityCount(), step.loweredAfter);
        if (step.action == kKeyOff)
            SetSmartMemoryPriority(true);
        if (step.action == kSmartOff)
            SetSmartMode(true);
        if (step.action == kFirefoxOff || step.action == kFirefoxOffLoaded ||
            step.action == kNotRunning) {
            // The pass after a tab switch the hook saw before runs after: it lowers nothing.
            SetMemoryPrioritiesAfterTabSwitch();
            EXPECT_EQ(TakeCalls(), std::vector<PriorityCall>{});
            EXPECT_EQ(LoweredMemoryPriorityCount(), 0u);
            SetFirefoxEnabled(true);
            SetRunning(1);
        }
        // A release is entered with or without its priorities, which are an entry of their
        // own just before it; a pass is entered only when it changed something.
        const bool release = step.action == kRelease || step.action == kReleaseUnderPressure;
        ASSERT_EQ(Serial() - serialBefore, (release ? 1u : 0u) + (expected.empty() ? 0u : 1u));
        if (step.action != kReleaseUnderPressure) {
            EXPECT_EQ(Ledger()->header.totals.processesTrimmed, trimmedBefore) << "no trims";
            EXPECT_EQ(Ledger()->header.processesSkipped, skippedBefore) << "nothing left alone";
        }
        if (release) {
            EXPECT_EQ(Release(*Ledger(), Serial()).cause, step.cause);
            EXPECT_EQ(LatestPriorityLines(), std::vector<PriorityCall>{});
        }
        if (expected.empty())
            continue;
        EXPECT_EQ(Release(*Ledger(), serialBefore + 1).cause, wire::kCauseMemoryPriority);
        EXPECT_EQ(PriorityLinesOf(serialBefore + 1), expected);
    }
    // A release that trimmed under pressure counts only its trims; one of priorities alone
    // says what it set.
    wire::LedgerRelease release{};
    release.cause = wire::kCauseMemoryPriority;
    release.processCount = 2;
    release.processes[0].decision = wire::kDecisionPriorityLowered;
    release.processes[1].decision = wire::kDecisionPriorityRestored;
    EXPECT_EQ(FormatLedgerTip(release, 9, 5), L"Tarnwell: 09:05 memory priority, 1 lowered, 1 restored");
    release.cause = wire::kCausePeriodic;
    release.flags = wire::kReleaseSmart | wire::kReleaseNoPressure | wire::kReleaseLoadRead;
    release.memoryLoad = 43;
    EXPECT_EQ(FormatLedgerTip(release, 9, 5),
              L"Tarnwell: 09:05 PeriodicRAM, nothing trimmed: no memory pressure (load 43 %), "
              L"memory priority: 1 lowered, 1 restored");
    release.flags = wire::kReleaseSmart;
    release.processCount = 3;
    release.processes[2].decision = wire::kDecisionTrimmed;
    std::memcpy(release.processes[2].name, u"firefox.exe", sizeof u"firefox.exe");
    EXPECT_EQ(FormatLedgerTip(release, 9, 5),
              L"Tarnwell: 09:05 PeriodicRAM, firefox.exe, working sets not read");
}

TEST_F(MemoryPriorityTest, EndedRefusedAndOtherTargetsProcessesAreLeftAsTheyAre) {
    SetClass(kActiveTab, IDLE_PRIORITY_CLASS);
    // A refusal is that process's alone: no line, no word of a system that cannot.
    g_deniedPids = {Pid(kBackgroundTab)};
    {
        const ReleaseCauseScope cause(wire::kCausePeriodic);
        ReleaseFirefoxMemory();
    }
    EXPECT_EQ(TakeCalls(), Sorted({{Pid(kBackgroundTab), 2}, {Pid(kActiveTab), 2}}));
    EXPECT_EQ(PriorityLinesOf(Serial() - 1), (std::vector<PriorityCall>{{Pid(kActiveTab), 2}}));
    EXPECT_FALSE(MemoryPriorityRefused());
    EXPECT_EQ(Ledger()->header.flags & wire::kLedgerNoMemoryPriority, 0u);
    g_deniedPids.clear();

    // Another target in the idle class, and the global pass, are never lowered.
    FakeTarget tweetDeck = FakeTarget::Start(m_dir, L"TweetDeck.exe", L"--hidden");
    ASSERT_TRUE(tweetDeck.Ready());
    g_madeUp[tweetDeck.Pid()] = {L"TweetDeck.exe", IDLE_PRIORITY_CLASS};
    g_memoryLoad = 90;
    SetGlobalProcessesEnabled(true);
    AMinutePasses();
    {
        const ReleaseCauseScope cause(wire::kCauseLowMemory);
        ReleaseTweetDeckMemory();
        ReleaseGlobalProcessesMemory();
    }
    SetGlobalProcessesEnabled(false);
    EXPECT_EQ(TakeCalls(), std::vector<PriorityCall>{});
    EXPECT_EQ(m_trims.CountFor(tweetDeck.Pid()), 13);

    // A plan (code 401) only says what it would do.
    SetClass(kActiveTab, NORMAL_PRIORITY_CLASS);
    ASSERT_NE(PlanNextRelease(), wire::kPlanNotMade);
    EXPECT_EQ(TakeCalls(), std::vector<PriorityCall>{});
    EXPECT_EQ(LatestPlansPriorityLines(), Sorted({{Pid(kBackgroundTab), 2}, {Pid(kActiveTab), 5}}));
    EXPECT_EQ(LoweredMemoryPriorityCount(), 1u);

    // A lowered process that ended is forgotten, never restored: no id it held can reach a
    // process that took that id since.
    m_fakes[kActiveTab].Proc().Terminate();
    ASSERT_TRUE(m_fakes[kActiveTab].Proc().WaitForExit());
    const uint32_t serial = Serial();
    RestoreMemoryPriorities();
    EXPECT_EQ(TakeCalls(), std::vector<PriorityCall>{});
    EXPECT_EQ(Serial(), serial);
    EXPECT_EQ(LoweredMemoryPriorityCount(), 0u);
}

// Many background tabs: the release's places are its trims' and skips', each trim with its
// readings and a follow-up; the priorities are an entry of their own, which counts those
// beyond its places.
TEST_F(MemoryPriorityTest, AReleasesPrioritiesNeverTakeThePlacesOfItsTrims) {
    std::vector<FakeTarget> tabs;
    for (uint32_t i = 0; i < wire::kLedgerProcessesPerRelease; ++i) {
        tabs.push_back(FakeTarget::Start(m_dir, L"firefox.exe", L"--title Plain --hidden"));
        ASSERT_TRUE(tabs.back().Ready());
        g_madeUp[tabs.back().Pid()] = {ChildCommandLine(L"tab"), IDLE_PRIORITY_CLASS};
        m_trims.SetWorkingSet(tabs.back().Pid(), 100 * kMB);
        m_trims.SetTrimmedTo(tabs.back().Pid(), 10 * kMB);
    }
    g_memoryLoad = 90;
    const uint32_t serialBefore = Serial();
    {
        const ReleaseCauseScope cause(wire::kCausePeriodic);
        ReleaseFirefoxMemory();
    }
    const uint32_t lowered = wire::kLedgerProcessesPerRelease + 1; // the fixture's background tab
    EXPECT_EQ(LoweredMemoryPriorityCount(), lowered);
    ASSERT_EQ(Serial(), serialBefore + 2);
    const auto ledger = Ledger();
    const wire::LedgerRelease& priorities = Release(*ledger, serialBefore + 1);
    EXPECT_EQ(priorities.cause, wire::kCauseMemoryPriority);
    EXPECT_EQ(priorities.processCount, wire::kLedgerProcessesPerRelease);
    EXPECT_EQ(priorities.causeNumber, lowered - wire::kLedgerProcessesPerRelease) << "counted";
    EXPECT_EQ(priorities.notRecorded + priorities.skippedNotRecorded, 0u);
    const wire::LedgerRelease& release = Release(*ledger, Serial());
    EXPECT_EQ(release.cause, wire::kCausePeriodic);
    ASSERT_EQ(release.processCount, wire::kLedgerProcessesPerRelease);
    uint32_t trims = 0;
    for (uint32_t i = 0; i < release.processCount; ++i) {
        const wire::LedgerProcess& line = release.processes[i];
        ASSERT_TRUE(line.decision == wire::kDecisionTrimmed || line.decision == wire::kDecisionSkipped)
            << "line " << i;
        if (line.decision != wire::kDecisionTrimmed)
            continue;
        ++trims;
        EXPECT_TRUE(Has(line, wire::kReadBefore | wire::kReadAfter)) << "line " << i;
        EXPECT_FALSE(Has(line, wire::kNotFollowed)) << "line " << i;
    }
    EXPECT_GT(trims, 0u);
    // Every tab, the fixture's and these, was visited: on a line or counted beyond them.
    EXPECT_EQ(release.processCount + release.notRecorded + release.skippedNotRecorded,
              kProcesses + wire::kLedgerProcessesPerRelease);
    for (FakeTarget& tab : tabs)
        g_madeUp.erase(tab.Pid());
    RestoreMemoryPriorities();
}

// A restore the system refuses (access denied for a moment, a process being torn down) is
// kept, with its handle, and each later way out tries it again until it takes.
TEST_F(MemoryPriorityTest, ARefusedRestoreIsTriedAgainUntilItTakes) {
    const struct {
        const char* what;
        void (*again)();
    } ways[] = {{"the next pass", &SetMemoryPrioritiesAfterTabSwitch},
                {"a stop or an end", &RestoreMemoryPriorities}};
    const std::vector<PriorityCall> restore{{Pid(kBackgroundTab), 5}};
    for (const auto& way : ways) {
        SCOPED_TRACE(way.what);
        SetClass(kBackgroundTab, IDLE_PRIORITY_CLASS);
        SetMemoryPrioritiesAfterTabSwitch();
        ASSERT_EQ(LoweredMemoryPriorityCount(), 1u);
        TakeCalls();
        SetClass(kBackgroundTab, NORMAL_PRIORITY_CLASS);
        g_deniedPids = {Pid(kBackgroundTab)};
        const uint32_t serial = Serial();
        SetMemoryPrioritiesAfterTabSwitch();
        EXPECT_EQ(TakeCalls(), restore);
        EXPECT_EQ(Serial(), serial) << "nothing was restored, nothing is entered";
        EXPECT_EQ(LoweredMemoryPriorityCount(), 1u);
        g_deniedPids.clear();
        way.again();
        EXPECT_EQ(TakeCalls(), restore);
        EXPECT_EQ(LatestPriorityLines(), restore);
        EXPECT_EQ(LoweredMemoryPriorityCount(), 0u);
    }
}

// Windows 7 lacks the call, Wine refuses it: said once, and every release trims as with the
// key off.
TEST_F(MemoryPriorityTest, ASystemWithoutMemoryPrioritiesIsSaidOnceAndTrimsAsBefore) {
    using SetFn = decltype(ReleaseApi::SetProcessInformation);
    const struct {
        const char* what;
        SetFn call;
    } systems[] = {{"the call is missing", nullptr}, {"refused as unsupported", &RefuseAsUnsupported}};
    g_memoryLoad = 90;
    for (const auto& system : systems) {
        SCOPED_TRACE(system.what);
        const EventLogRecorder log;
        g_releaseApi.SetProcessInformation = system.call;
        std::vector<std::map<DWORD, int>> trims;
        for (int release = 0; release < 3; ++release) {
            AMinutePasses();
            m_trims.Clear();
            {
                const ReleaseCauseScope cause(wire::kCausePeriodic);
                ReleaseFirefoxMemory();
            }
            SetMemoryPrioritiesAfterTabSwitch();
            std::map<DWORD, int> counts;
            for (int process = 0; process < kProcesses; ++process)
                counts[Pid(process)] = m_trims.CountFor(Pid(process));
            trims.push_back(counts);
            EXPECT_EQ(LatestPriorityLines(), std::vector<PriorityCall>{});
        }
        EXPECT_EQ(TakeCalls(), std::vector<PriorityCall>{}) << "asked of Tarnwell itself only";
        EXPECT_EQ(log.CountOf(kNotAvailable), 1u);
        EXPECT_TRUE(MemoryPriorityRefused());
        EXPECT_NE(Ledger()->header.flags & wire::kLedgerNoMemoryPriority, 0u);
        EXPECT_EQ(LoweredMemoryPriorityCount(), 0u);
        // The same trims as with the key off.
        SetSmartMemoryPriority(false);
        AMinutePasses();
        m_trims.Clear();
        {
            const ReleaseCauseScope cause(wire::kCausePeriodic);
            ReleaseFirefoxMemory();
        }
        SetSmartMemoryPriority(true);
        for (int process = 0; process < kProcesses; ++process)
            EXPECT_EQ(trims.back()[Pid(process)], m_trims.CountFor(Pid(process))) << process;
    }
    // A system that takes them again (here: another call) clears the word.
    g_releaseApi.SetProcessInformation = &RecordPriority;
    SetMemoryPrioritiesAfterTabSwitch();
    EXPECT_FALSE(MemoryPriorityRefused());
    EXPECT_EQ(Ledger()->header.flags & wire::kLedgerNoMemoryPriority, 0u);
}
