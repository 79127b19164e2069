// tarnwellctl against a stand-in "orva" window of the test itself, which records every
// message exactly as it arrives and can answer wrongly or not at all.
#include "ctl_runner.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <map>
#include <utility>

using namespace harness;
using namespace ctltest;

namespace {

struct Received {
    bool exit = false; // the exit message rather than a command
    WPARAM code = 0;
    int32_t argument = 0;
    bool operator==(const Received& o) const {
        return exit == o.exit && code == o.code && argument == o.argument;
    }
};

std::ostream& operator<<(std::ostream& os, const Received& r) {
    return r.exit ? os << "exit" : os << "(" << r.code << ", " << r.argument << ")";
}

std::vector<Received> g_received;
LRESULT g_answer = 1;
std::map<WPARAM, LRESULT> g_answerOf; // codes answered otherwise than g_answer
DWORD g_stallMs = 0;

LRESULT CALLBACK StandInProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == OrvaCommandMessage()) {
        g_received.push_back({false, wParam, static_cast<int32_t>(lParam)});
        if (g_stallMs)
            Sleep(g_stallMs);
        const auto other = g_answerOf.find(wParam);
        return other != g_answerOf.end() ? other->second : g_answer;
    }
    if (msg == OrvaExitMessage()) {
        g_received.push_back({true, 0, 0});
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

class CtlWireTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(FindInstanceWindow(), nullptr) << "a Tarnwell instance is already running";
        WNDCLASSW wc = {};
        wc.lpfnWndProc = StandInProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = kInstanceClass;
        RegisterClassW(&wc);
        // Top-level, as Tarnwell's own: a message-only window is not found by class.
        window = CreateWindowExW(0, kInstanceClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                 wc.hInstance, nullptr);
        ASSERT_TRUE(window);
        g_received.clear();
        g_answer = 1;
        g_answerOf.clear();
        g_stallMs = 0;
    }
    void TearDown() override {
        if (window)
            DestroyWindow(window);
    }
    std::vector<Received> Take() { return std::exchange(g_received, {}); }
    HWND window = nullptr;
};

std::string Text(const CtlRun& run) {
    return "stdout: " + run.out + "\nstderr: " + run.err;
}

} // namespace

TEST_F(CtlWireTest, EveryCommandSendsItsCodesInOrder) {
    const struct {
        const wchar_t* args;
        std::vector<Received> expected;
    } cases[] = {
        {L"start", {{false, 1, 2}}},
        {L"running off", {{false, 3, 0}}},
        {L"running on", {{false, 3, 1}}},
        {L"ping", {{false, 4, 0}}},
        {L"tab", {{false, 5, 0}}},
        {L"tweetdeck on", {{false, 6, 1}}},
        {L"reserved2 on", {{false, 7, 1}}},
        {L"reserved3 off", {{false, 8, 0}}},
        {L"itunes on", {{false, 9, 1}}},
        {L"songbird off", {{false, 10, 0}}},
        {L"without-firefox on", {{false, 11, 1}}},
        {L"idle on", {{false, 12, 1}}},
        {L"idle off", {{false, 12, 0}}},
        {L"start-delay 0", {{false, 13, 0}}},
        {L"periodic 35791", {{false, 14, 35791}}},
        {L"fourquaters 3", {{false, 15, 3}}},
        {L"release-delay 2", {{false, 16, 2}}},
        {L"reload", {{false, 17, 0}}},
        {L"log on", {{false, 200, 1}}},
        {L"log off", {{false, 200, 0}}},
        {L"tray show", {{false, 300, 1}, {false, 1, 2}}},
        {L"tray hide", {{false, 300, 0}}},
        {L"watchlist", {{false, 300, 2}}},
        {L"settings", {{false, 300, 3}}},
        {L"send 13 -5", {{false, 13, -5}}},
        {L"send 4294967295 -2147483648", {{false, 0xFFFFFFFFu, INT32_MIN}}},
        {L"set periodic 6", {{false, 14, 6}}},
    };
    for (const auto& c : cases) {
        const CtlRun run = RunCtl(c.args);
        EXPECT_EQ(run.exitCode, 0u) << ToUtf8(c.args) << "\n" << Text(run);
        EXPECT_EQ(Take(), c.expected) << ToUtf8(c.args) << "\n" << Text(run);
        EXPECT_EQ(FindInstanceWindow(), window) << "another window of the class answered";
    }
}

TEST_F(CtlWireTest, StatusNamesTheProcessBehindTheWindow) {
    const CtlRun status = RunCtl(L"status");
    EXPECT_EQ(status.exitCode, 0u) << Text(status);
    EXPECT_NE(status.out.find("Tarnwell is running: process " +
                              std::to_string(GetCurrentProcessId()) + ","),
              std::string::npos)
        << Text(status);
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    EXPECT_NE(status.out.find("program:  " + ToUtf8(self)), std::string::npos) << Text(status);
    // It only looks: the one thing it asks is the ledger's name (code 400), whose header says
    // whether the system takes memory priorities.
    for (const Received& received : Take())
        EXPECT_TRUE(!received.exit && received.code == 400 &&
                    (received.argument == 0 || received.argument == 1))
            << "status only looks; it sent code " << received.code << " with "
            << received.argument;
}

TEST_F(CtlWireTest, WrongAnswersSilenceAndNoEndAreFailures) {
    g_answer = 0;
    const CtlRun wrong = RunCtl(L"tray show");
    EXPECT_EQ(wrong.exitCode, 3u) << Text(wrong);
    EXPECT_NE(wrong.err.find("answered 0 to code 300 with 1 instead of 1"), std::string::npos)
        << Text(wrong);
    EXPECT_EQ(Take().size(), 1u) << "the restart is not sent after a failed first step";
    const CtlRun raw = RunCtl(L"send 99 1");
    EXPECT_EQ(raw.exitCode, 0u) << "send prints any answer";
    EXPECT_EQ(raw.out, "answer 0\n");
    Take();

    g_answer = 1;
    g_stallMs = 2500;
    const CtlRun silent = RunCtl(L"ping --timeout 1");
    EXPECT_EQ(silent.exitCode, 3u) << Text(silent);
    EXPECT_NE(silent.err.find("did not answer code 4 with 0 within 1 s"), std::string::npos)
        << Text(silent);
    g_stallMs = 0;
    PumpFor(500);
    Take();

    // The stand-in never ends: both ways of ending time out, after the request arrived.
    const CtlRun exit = RunCtl(L"exit --timeout 1");
    EXPECT_EQ(exit.exitCode, 3u) << Text(exit);
    EXPECT_NE(exit.err.find("did not end within 1 s; tarnwellctl quit ends it at once"),
              std::string::npos)
        << Text(exit);
    PumpFor(200);
    EXPECT_EQ(Take(), (std::vector<Received>{{true, 0, 0}}));
    const CtlRun quit = RunCtl(L"quit --timeout 1");
    EXPECT_EQ(quit.exitCode, 3u) << Text(quit);
    PumpFor(200);
    EXPECT_EQ(Take(), (std::vector<Received>{{false, 2, 0}}));
}

// Before it opens a mapping, ledger asks the instance for the name's secret (code 400): an
// instance that published none, or that does not know the request, is never read.
TEST_F(CtlWireTest, LedgerShowsNoMappingTheInstanceDoesNotName) {
    const struct {
        LRESULT answer;
        const char* says;
    } cases[] = {
        {0, "could not publish its release ledger"},
        {1, "does not say which release ledger is its own"},
    };
    for (const auto& c : cases) {
        g_answer = c.answer;
        const CtlRun run = RunCtl(L"ledger");
        EXPECT_EQ(run.exitCode, 3u) << Text(run);
        EXPECT_NE(run.err.find(c.says), std::string::npos) << Text(run);
        EXPECT_EQ(Take(), (std::vector<Received>{{false, 400, 0}}));
    }
}

// Code 401 answered 0 (no plan): an instance that publishes no ledger is told at once, as
// ledger tells it (asking again never helps); one whose ledger is published had a release
// under way, and plan asks again a few times before it says so.
TEST_F(CtlWireTest, PlanTellsAnUnpublishedLedgerFromAReleaseUnderWay) {
    const struct {
        LRESULT secretHalf; // code 400's answer
        const char* says;
        int plansAsked;     // 0: more than once
    } cases[] = {
        {0, "could not publish its release ledger", 1},
        {0x5eed, "made no plan: a release of its own was under way each of the", 0},
    };
    for (const auto& c : cases) {
        g_answerOf = {{401, 0}, {400, c.secretHalf}};
        const CtlRun run = RunCtl(L"plan");
        EXPECT_EQ(run.exitCode, 3u) << Text(run);
        EXPECT_NE(run.err.find(c.says), std::string::npos) << Text(run);
        const std::vector<Received> received = Take();
        const auto plans = std::count(received.begin(), received.end(), Received{false, 401, 0});
        if (c.plansAsked)
            EXPECT_EQ(plans, c.plansAsked) << Text(run);
        else
            EXPECT_GT(plans, 1) << Text(run);
        EXPECT_EQ(std::count(received.begin(), received.end(), Received{false, 400, 0}), 1)
            << "whether a ledger is published is asked once";
    }
}

// What the installer and the uninstaller run: only the Tarnwell of their folder is ended.
TEST_F(CtlWireTest, ExitAndQuitWithExeEndOnlyTheInstanceOfThatProgram) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::wstring other = L" --exe C:\\elsewhere\\tarnwell.exe";
    const std::wstring own = L" --timeout 1 --exe " + Quoted(self);
    const struct {
        std::wstring args;
        DWORD exitCode;
        std::vector<Received> expected;
    } cases[] = {
        {L"exit" + other, 1, {}},
        {L"quit" + other, 1, {}},
        // The stand-in never ends: the request arrived, and the wait timed out.
        {L"exit" + own, 3, {{true, 0, 0}}},
        {L"quit" + own, 3, {{false, 2, 0}}},
    };
    for (const auto& c : cases) {
        const CtlRun run = RunCtl(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << ToUtf8(c.args) << "\n" << Text(run);
        if (c.expected.empty()) {
            EXPECT_NE(run.err.find("left running"), std::string::npos) << Text(run);
        }
        PumpFor(200);
        EXPECT_EQ(Take(), c.expected) << ToUtf8(c.args);
    }
}
