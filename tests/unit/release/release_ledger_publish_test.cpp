// The published copy: named by a secret only this process hands out, readable and not
// writable by others, and never being written while the system is asked for readings.
#include "release_ledger_test_support.h"
#include "release/release_ledger_publish.h"
#include "util/file_time.h"
#include <gtest/gtest.h>
#include <cstring>
#include <vector>

using namespace ledger_test;

namespace {
// The copy this process publishes, as another program maps it.
const wire::ReleaseLedger* g_published = nullptr;
int g_readingsWhileBusy = 0;
decltype(ReleaseApi::GetProcessMemoryInfo) g_innerRead = nullptr;

BOOL WINAPI ReadNotingThePublishedCount(HANDLE process, PROCESS_MEMORY_COUNTERS* counters,
                                        DWORD bytes) {
    if (__atomic_load_n(&g_published->header.sequence, __ATOMIC_ACQUIRE) & 1)
        ++g_readingsWhileBusy;
    return g_innerRead(process, counters, bytes);
}
} // namespace

TEST_F(ReleaseLedgerTest, ThePublishedCopyIsWholeAndNeverBeingWrittenWhileTheSystemIsAsked) {
    // Nothing is named before the mapping is this process's own.
    EXPECT_EQ(PublishedLedgerSecretHalf(wire::kLedgerSecretLow), wire::kLedgerNotPublished);
    PublishReleaseLedger();
    const uint64_t created = ProcessCreationTime(::GetCurrentProcess());
    ASSERT_NE(created, 0u);
    const uint32_t low = PublishedLedgerSecretHalf(wire::kLedgerSecretLow);
    const uint32_t high = PublishedLedgerSecretHalf(wire::kLedgerSecretHigh);
    EXPECT_GE(low, wire::kLedgerLeastSecretHalf);
    EXPECT_GE(high, wire::kLedgerLeastSecretHalf);
    wchar_t name[wire::kLedgerMappingNameChars];
    wire::LedgerMappingName(::GetCurrentProcessId(), created, (uint64_t(high) << 32) | low, name);
    // Readable by others; nobody may write it, this process through its name included.
    EXPECT_EQ(::OpenFileMappingW(FILE_MAP_WRITE, FALSE, name), nullptr);
    const harness::UniqueHandle mapping(::OpenFileMappingW(FILE_MAP_READ, FALSE, name));
    ASSERT_TRUE(mapping);
    const auto* view = static_cast<const wire::ReleaseLedger*>(
        ::MapViewOfFile(mapping.Get(), FILE_MAP_READ, 0, 0, sizeof(wire::ReleaseLedger)));
    ASSERT_NE(view, nullptr);

    // Many follow-ups due at once: each of them is read before the copy is written.
    std::vector<FakeTarget> targets;
    for (int i = 0; i < 6; ++i) {
        targets.push_back(FakeTarget::Start(m_dir, L"firefox.exe", L"--hidden"));
        ASSERT_TRUE(targets.back().Ready());
        m_trims.SetWorkingSet(targets.back().Pid(), 30 * kMB);
    }
    g_published = view;
    g_readingsWhileBusy = 0;
    g_innerRead = g_releaseApi.GetProcessMemoryInfo;
    g_releaseApi.GetProcessMemoryInfo = &ReadNotingThePublishedCount;
    for (int i = 0; i < 3; ++i) {
        const ReleaseCauseScope cause(wire::kCausePeriodic);
        ReleaseFirefoxMemory();
    }
    TakeDueLedgerFollowUps(nullptr, AMinuteOn());
    g_releaseApi.GetProcessMemoryInfo = g_innerRead;
    EXPECT_EQ(g_readingsWhileBusy, 0);

    const auto ledger = Ledger();
    EXPECT_EQ(view->header.sequence % 2, 0u);
    EXPECT_EQ(std::memcmp(&view->header.totals, &ledger->header.totals, sizeof(wire::LedgerTotals)),
              0);
    EXPECT_EQ(view->header.writerProcessId, ::GetCurrentProcessId());
    const uint32_t latest = ledger->header.releasesSinceStart;
    EXPECT_EQ(view->header.releasesSinceStart, latest);
    EXPECT_EQ(std::memcmp(&Release(*view, latest), &Release(*ledger, latest),
                          sizeof(wire::LedgerRelease)),
              0);

    // A plan is in the copy, in its own slot, by the time its serial is answered (code 401).
    {
        ReleaseCauseScope plan(wire::kCausePlan);
        ReleaseFirefoxMemory();
        const uint32_t serial = plan.Enter();
        ASSERT_NE(serial, 0u);
        EXPECT_EQ(view->header.plansSinceStart, serial);
        EXPECT_EQ(view->plan.serial, serial);
        EXPECT_EQ(std::memcmp(&view->plan, &Ledger()->plan, sizeof(wire::LedgerRelease)), 0);
        EXPECT_EQ(view->header.releasesSinceStart, latest);
    }
    ::UnmapViewOfFile(view);
}
