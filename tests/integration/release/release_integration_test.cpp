// The Firefox release that tarnwell.exe makes 15 s after its start, seen from outside: the
// messages the fake Firefox's windows receive, and the trims and sends in Wine's relay
// trace of the program (EmptyWorkingSet does nothing under Wine).
#include "harness.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>

using namespace harness;

namespace {

// Firefox enabled, not run without it, and every other timer far away: the only release
// is the one of the start timer (15 s with a release delay of 0).
std::vector<uint8_t> SettingsBytes() {
    std::vector<uint8_t> bytes(kSettingsFileSize, 0);
    bytes[0] = 1;
    const int32_t farAway = 1000;
    std::memcpy(&bytes[8], &farAway, 4);  // start delay
    std::memcpy(&bytes[20], &farAway, 4); // PeriodicRAM
    std::memcpy(&bytes[24], &farAway, 4); // FourQuatersRAM
    bytes[41] = 1;
    return bytes;
}

std::vector<FakeLogEntry> SentTo(const FakeTarget& fake, const std::string& role) {
    std::vector<FakeLogEntry> entries;
    for (const auto& e : fake.Log()) {
        if (e.what == "msg" && e.role == role && e.sent && e.msg != WM_WINDOWPOSCHANGED &&
            e.msg != WM_NCCALCSIZE)
            entries.push_back(e);
    }
    return entries;
}

std::vector<UINT> MessagesOf(const std::vector<FakeLogEntry>& entries) {
    std::vector<UINT> messages;
    for (const auto& e : entries)
        messages.push_back(e.msg);
    return messages;
}

class ReleaseIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TraceAvailable())
            GTEST_SKIP() << "needs Wine's trace of the child (run under scripts/wine-run)";
    }
    void TearDown() override { EndTarnwell(m_tarnwell); }
    void StartTarnwell() {
        m_folder.emplace(SettingsBytes());
        ASSERT_TRUE(m_folder->Valid());
        LaunchOptions options;
        options.wineDebug = kTraceRelay;
        m_started = NowMs();
        m_tarnwell = m_folder->Start(options);
        ASSERT_TRUE(m_tarnwell.Valid());
        ASSERT_NE(WaitForInstanceWindow(), nullptr);
    }
    // SendMessageTimeoutW calls of the program to one of the fake's windows.
    std::vector<RelayCall> SendsTo(const FakeTarget& fake) const {
        std::vector<RelayCall> sends;
        for (const auto& call : RelayCalls(m_tarnwell.Trace(), "SendMessageTimeoutW")) {
            for (const char* role : {"main", "frame", "content", "placeholder"}) {
                const auto hwnd =
                    static_cast<uint32_t>(reinterpret_cast<uintptr_t>(fake.Window(role)));
                if (!call.args.empty() && call.args[0] == hwnd)
                    sends.push_back(call);
            }
        }
        return sends;
    }

    TempDir m_fakes;
    std::optional<TarnwellFolder> m_folder;
    Process m_tarnwell;
    unsigned long long m_started = 0;
};

} // namespace

TEST_F(ReleaseIntegrationTest, TimedReleaseTrimsFirefoxAndNudgesItsWindowsInOrder) {
    FakeTarget firefox = FakeTarget::Start(m_fakes, L"firefox.exe");
    FakeTarget tweetDeck = FakeTarget::Start(m_fakes, L"TweetDeck.exe", L"--hidden");
    ASSERT_TRUE(firefox.Ready() && tweetDeck.Ready());
    StartTarnwell();

    ASSERT_TRUE(WaitUntil([&] { return MessagesOf(SentTo(firefox, "main")).size() >= 3; }, 60000))
        << "no release reached the Firefox window";
    PumpFor(500);
    std::printf("[ info ] main window nudged %llu ms after the start\n",
                SentTo(firefox, "main")[0].ms - m_started);

    const auto placeholder = SentTo(firefox, "placeholder");
    const auto frame = SentTo(firefox, "frame");
    const auto main = SentTo(firefox, "main");
    EXPECT_EQ(MessagesOf(placeholder), (std::vector<UINT>{WM_KILLFOCUS, WM_DESTROY}));
    EXPECT_EQ(MessagesOf(frame), (std::vector<UINT>{WM_CANCELMODE, WM_ENDSESSION, WM_ENTERIDLE}));
    EXPECT_EQ(MessagesOf(main), (std::vector<UINT>{WM_CANCELMODE, WM_ENDSESSION, WM_ENTERIDLE}));
    EXPECT_TRUE(SentTo(firefox, "content").empty());
    for (const auto* entries : {&placeholder, &frame, &main}) {
        for (const auto& e : *entries)
            EXPECT_EQ(e.wParam | e.lParam, 0u) << e.text;
    }
    ASSERT_TRUE(placeholder.size() == 2 && frame.size() == 3 && !main.empty());
    EXPECT_LE(placeholder[1].ms, frame[0].ms);
    EXPECT_LE(frame[2].ms, main[0].ms);

    // Each message with the normal flags and a time-out of 100 ms.
    const auto sends = SendsTo(firefox);
    EXPECT_EQ(sends.size(), 8u);
    for (const auto& call : sends) {
        ASSERT_GE(call.args.size(), 6u);
        EXPECT_EQ(call.args[4], static_cast<uint32_t>(SMTO_NORMAL));
        EXPECT_EQ(call.args[5], 100u);
    }

    // Firefox once, then the program itself; nothing else.
    const auto pids = TrimmedPids(m_tarnwell.Trace(), m_tarnwell.Pid());
    EXPECT_EQ(pids, (std::vector<DWORD>{firefox.Pid(), m_tarnwell.Pid()}));
    EXPECT_TRUE(firefox.Proc().IsRunning());
}

// A Firefox that sleeps 5 s in its window procedure: every message is given up after its
// 100 ms, and the release goes through all of them while the fake still sleeps in the first.
TEST_F(ReleaseIntegrationTest, HungFirefoxWindowCostsEachMessageItsTimeOut) {
    FakeTarget firefox = FakeTarget::Start(m_fakes, L"firefox.exe", L"--hang-ms 5000");
    ASSERT_TRUE(firefox.Ready());
    StartTarnwell();

    ASSERT_TRUE(WaitUntil(
        [&] {
            const auto sends = SendsTo(firefox);
            return sends.size() == 8 &&
                   std::all_of(sends.begin(), sends.end(),
                               [](const RelayCall& c) { return c.retval.has_value(); });
        },
        60000))
        << SendsTo(firefox).size() << " sends seen";
    // Only the first reached the fake; the rest timed out (result 0) while it slept.
    const auto sends = SendsTo(firefox);
    const auto failed = std::count_if(sends.begin(), sends.end(),
                                      [](const RelayCall& c) { return c.retval == 0u; });
    EXPECT_EQ(failed, 8) << "the first times out too";
    int hangs = 0, received = 0;
    for (const auto& e : firefox.Log()) {
        hangs += e.what == "hang";
        received += e.what == "msg" && e.sent;
    }
    EXPECT_EQ(hangs, 1);
    EXPECT_EQ(received, 1);
    EXPECT_EQ(TrimmedPids(m_tarnwell.Trace(), m_tarnwell.Pid()),
              (std::vector<DWORD>{firefox.Pid(), m_tarnwell.Pid()}));
}
