// Targets that hang or vanish while a release pass runs: every message to them is
// abandoned within its time-out, the pass completes, and the main thread answers a command
// within a second of its end. The pass is the tab-selection timer's, 15 s after the start
// (its action ends by logging "Action: g_EventSignal_TABWait [ Tab Selected ]", which marks
// the end of the pass); Wine's relay trace shows each message sent and how it returned.
#include "robust_support.h"
#include <algorithm>
#include <cstdio>
#include <set>

using namespace harness;
using namespace robust;

namespace {

constexpr DWORD kHangMs = 5000;
constexpr uint32_t kLongestTimeoutMs = 1000; // WM_CLOSE; every other message has 100 ms
const std::wstring kPassEndText = L"Action: g_EventSignal_TABWait [ Tab Selected ]";

class HungTargetsRobustTest : public RobustTest {
protected:
    void StartHungFirefoxes(int count) {
        for (int i = 0; i < count; ++i) {
            targets.push_back(FakeTarget::Start(
                fakes, L"firefox.exe", L"--hidden --hang-ms " + std::to_wstring(kHangMs)));
            ASSERT_TRUE(targets.back().Ready());
        }
    }

    void StartTarnwellForOnePass() {
        Settings settings;
        settings.releaseDelayMinutes = 0; // the tab-selection timer: 15 s after the start
        ASSERT_NO_FATAL_FAILURE(StartTarnwell(settings, kTraceEventLogAndRelay));
    }

    size_t Trims() const { return RelayCalls(tarnwell.Trace(), "K32EmptyWorkingSet").size(); }

    bool PassEnded() const {
        const auto texts = EventLogStrings(tarnwell.Trace());
        return std::find(texts.begin(), texts.end(), kPassEndText) != texts.end();
    }

    // The pass's messages to the fakes' windows (low 32 bits of each handle).
    std::vector<RelayCall> MessagesToTargets(const std::set<uint32_t>& windows) const {
        std::vector<RelayCall> sent;
        for (const RelayCall& call : RelayCalls(tarnwell.Trace(), "SendMessageTimeoutW"))
            if (!call.args.empty() && windows.count(call.args[0]))
                sent.push_back(call);
        return sent;
    }

    std::set<uint32_t> TargetWindows() const {
        std::set<uint32_t> windows;
        for (const FakeTarget& target : targets)
            for (const char* role : {"main", "frame", "content", "placeholder"})
                if (HWND hwnd = target.Window(role))
                    windows.insert(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(hwnd)));
        return windows;
    }

    // Waits for the pass, sending a command every 200 ms meanwhile (each must be
    // answered, at worst after the pass); calls duringPass once the first trim is seen.
    void RunThroughThePass(const std::function<void()>& duringPass = {}) {
        ASSERT_TRUE(WaitUntil([&] { return Trims() > 0; }, 60000)) << "no pass began";
        passBegan = NowMs();
        if (duringPass)
            duringPass();
        unsigned long long slowest = 0;
        while (!PassEnded()) {
            ASSERT_LT(NowMs() - passBegan, 120000ull) << "the pass never ended";
            const unsigned long long sent = NowMs();
            ASSERT_EQ(Command(kCodeAskRunning, 0, 60000), std::optional<LRESULT>(1));
            slowest = std::max(slowest, NowMs() - sent);
            PumpFor(200);
        }
        passEnded = NowMs();
        // Soon after the pass's end the main thread is free again: a thread still waiting on
        // a hung window would take that window's whole hang (5 s), a loaded machine less.
        EXPECT_EQ(Command(kCodeAskRunning, 0, 3000), std::optional<LRESULT>(1));
        std::printf("pass: %.2f s; slowest answer during it %llu ms\n",
                    (passEnded - passBegan) / 1000.0, slowest);
    }

    void ExpectEveryMessageAbandonedInTime(const std::vector<RelayCall>& sent,
                                           bool allHung) const {
        ASSERT_FALSE(sent.empty()) << "no message reached the targets' windows";
        unsigned long long allowedMs = 0;
        size_t abandoned = 0;
        for (const RelayCall& call : sent) {
            ASSERT_GE(call.args.size(), 6u);
            EXPECT_LE(call.args[5], kLongestTimeoutMs) << "message " << call.args[1];
            EXPECT_TRUE(call.retval.has_value()) << "message " << call.args[1] << " never returned";
            if (allHung) {
                EXPECT_EQ(call.retval.value_or(1), 0u) << "a hung window answered";
            }
            abandoned += call.retval.value_or(1) == 0;
            allowedMs += call.args[5];
        }
        // Generous: each message may take its time-out and more; one kept until the target
        // answered would take the whole hang (5 s), and all of them together far longer.
        EXPECT_LT(passEnded - passBegan, allowedMs + 10000)
            << sent.size() << " messages, time-outs adding up to " << allowedMs << " ms";
        std::printf("%zu messages to the targets, %zu abandoned, time-outs adding up to %llu ms\n",
                    sent.size(), abandoned, allowedMs);
    }

    std::vector<FakeTarget> targets;
    unsigned long long passBegan = 0, passEnded = 0;
};

} // namespace

TEST_F(HungTargetsRobustTest, MessagesToWindowsThatHangFor5SecondsAreAbandoned) {
    ASSERT_NO_FATAL_FAILURE(StartHungFirefoxes(3));
    const std::set<uint32_t> windows = TargetWindows();
    ASSERT_NO_FATAL_FAILURE(StartTarnwellForOnePass());
    ASSERT_NO_FATAL_FAILURE(RunThroughThePass());
    ExpectEveryMessageAbandonedInTime(MessagesToTargets(windows), true);
    EXPECT_TRUE(tarnwell.IsRunning());
}

TEST_F(HungTargetsRobustTest, TargetsThatVanishDuringThePassDoNotStopIt) {
    ASSERT_NO_FATAL_FAILURE(StartHungFirefoxes(6));
    const std::set<uint32_t> windows = TargetWindows();
    ASSERT_NO_FATAL_FAILURE(StartTarnwellForOnePass());
    int vanished = 0;
    ASSERT_NO_FATAL_FAILURE(RunThroughThePass([&] {
        // Every other target ends abruptly, one each 300 ms, while the pass walks them and
        // waits on their windows.
        for (size_t i = targets.size(); i-- > 0;) {
            if (i % 2)
                continue;
            PumpFor(300);
            targets[i].Proc().Terminate();
            vanished += targets[i].Proc().WaitForExit(5000);
        }
    }));
    std::printf("%d targets ended during the pass\n", vanished);
    EXPECT_EQ(vanished, 3);
    ExpectEveryMessageAbandonedInTime(MessagesToTargets(windows), false);
    EXPECT_TRUE(tarnwell.IsRunning());
}
