// The process walk: name comparison, naming a 64-bit process from the 32-bit build, a
// desktop with more processes than the first list holds, and what smart mode reads of
// Firefox's processes of either width.
#include "release_test_support.h"
#include "framework/handle.h"
#include "release/process_facts.h"
#include "release/process_walk.h"
#include "release/release_ops.h"
#include <gtest/gtest.h>
#include "release/system_calls.h"
#include <psapi.h>
#include <algorithm>
#include <cstdio>

TEST(ProcessWalk, NamesCompareWholeWithAsciiCaseFolded) {
    EXPECT_TRUE(ProcessNameEquals(L"firefox.exe", L"firefox.exe"));
    EXPECT_TRUE(ProcessNameEquals(L"FIREFOX.EXE", L"firefox.exe"));
    EXPECT_TRUE(ProcessNameEquals(L"tweetdeck.exe", L"TweetDeck.exe"));
    EXPECT_FALSE(ProcessNameEquals(L"firefox.exe.bak", L"firefox.exe"));
    EXPECT_FALSE(ProcessNameEquals(L"firefox.ex", L"firefox.exe"));
    EXPECT_FALSE(ProcessNameEquals(L"", L"firefox.exe"));
    EXPECT_FALSE(ProcessNameEquals(L"<unknown>", L"firefox.exe"));
    // Only ASCII letters are folded.
    EXPECT_FALSE(ProcessNameEquals(L"\u00C9t\u00E9.exe", L"\u00E9t\u00E9.exe"));
}

TEST(ProcessWalk, VisitsEveryMatchAndStopsWhenAsked) {
    harness::TempDir dir;
    harness::FakeTarget first = harness::FakeTarget::Start(dir, L"iTunesHelper.exe");
    harness::FakeTarget second = release_test::StartFakeAs(dir, L"ITUNESHELPER.exe");
    ASSERT_TRUE(first.Ready() && second.Ready());

    std::vector<DWORD> visited;
    EXPECT_TRUE(WalkProcesses(L"iTunesHelper.exe",
                              [&](const VisitedProcess& process) {
                                  // What the visitor is told is what the handle is.
                                  EXPECT_EQ(process.id, ::GetProcessId(process.handle));
                                  EXPECT_TRUE(ProcessNameEquals(process.name, L"iTunesHelper.exe"));
                                  visited.push_back(process.id);
                              }));
    std::sort(visited.begin(), visited.end());
    std::vector<DWORD> expected = {first.Pid(), second.Pid()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(visited, expected);

    int visits = 0;
    WalkProcesses(L"iTunesHelper.exe", [&](const VisitedProcess&) {
        ++visits;
        return false;
    });
    EXPECT_EQ(visits, 1);

    // Without a name every process that opens is visited, this one included.
    bool sawSelf = false;
    WalkProcesses(nullptr, [&](const VisitedProcess& process) {
        sawSelf = sawSelf || process.id == ::GetCurrentProcessId();
    });
    EXPECT_TRUE(sawSelf);
}

// A 32-bit program cannot list a 64-bit process's modules; the name must still be found,
// or a 64-bit Firefox would count as not running.
TEST(ProcessWalk, OtherArchitectureProcessesAreNamedToo) {
    harness::TempDir dir;
    harness::FakeTarget firefox =
        harness::FakeTarget::Start(dir, L"firefox.exe", L"--hidden", harness::OtherArchFakesDir());
    ASSERT_TRUE(firefox.Ready());
    const UniqueHandle process(::OpenProcess(kNameQueryAccess, FALSE, firefox.Pid()));
    ASSERT_TRUE(process);
    wchar_t name[kProcessNameChars];
    QueryProcessBaseName(process.Get(), name);
    EXPECT_STREQ(name, L"firefox.exe");
    EXPECT_TRUE(IsFirefoxRunning());

    release_test::SettingsScope settings;
    release_test::TrimRecorder trims;
    ReleaseFirefoxMemory();
    EXPECT_EQ(trims.CountFor(firefox.Pid()), 1);
}

namespace {
// The desktop the walk is shown instead of the real one.
std::vector<ListedProcess> g_listed;
bool ListTheDesktop(std::vector<ListedProcess>& processes) {
    processes = g_listed;
    return true;
}
} // namespace

// A terminal server or a build host runs thousands of processes: those listed after the
// first 1,024 must be found too, or a running Firefox counts as gone and the program ends.
TEST(ProcessWalk, ProcessesListedPastTheFirst1024AreVisited) {
    harness::TempDir dir;
    harness::FakeTarget firefox = harness::FakeTarget::Start(dir, L"firefox.exe", L"--hidden");
    harness::FakeTarget helper = harness::FakeTarget::Start(dir, L"iTunesHelper.exe");
    ASSERT_TRUE(firefox.Ready() && helper.Ready());
    // 2,500 processes, the real ones far down the list; no process has any of the other ids.
    g_listed.clear();
    for (DWORD i = 0; i < 2500; ++i)
        g_listed.push_back({0x7FFF0000 + 4 * i, L"other.exe"});
    g_listed[1100] = {firefox.Pid(), L"firefox.exe"};
    g_listed[2100] = {helper.Pid(), L"iTunesHelper.exe"};
    g_listed[2499] = {::GetCurrentProcessId(), L"release_process_walk_test.exe"};
    const ReleaseApi saved = g_releaseApi;
    g_releaseApi.ListProcesses = &ListTheDesktop;

    const bool firefoxRunning = IsFirefoxRunning();
    std::vector<DWORD> helpers;
    WalkProcesses(L"iTunesHelper.exe",
                  [&](const VisitedProcess& process) { helpers.push_back(process.id); });
    std::vector<DWORD> everyOne;
    WalkProcesses(nullptr,
                  [&](const VisitedProcess& process) { everyOne.push_back(process.id); });
    g_releaseApi = saved;

    EXPECT_TRUE(firefoxRunning);
    EXPECT_EQ(helpers, std::vector<DWORD>{helper.Pid()});
    EXPECT_EQ(everyOne,
              (std::vector<DWORD>{firefox.Pid(), helper.Pid(), ::GetCurrentProcessId()}));
}

namespace {
// Every OpenProcess of the walk, with the rights asked for.
std::vector<std::pair<DWORD, DWORD>> g_opened; // pid, access
HANDLE WINAPI RecordOpen(DWORD access, BOOL inherit, DWORD pid) {
    g_opened.emplace_back(pid, access);
    return ::OpenProcess(access, inherit, pid);
}
} // namespace

// Security software watches which programs open every process with which rights: a walk for
// a target opens only the target's processes, with the rights of a trim; a look for Firefox
// opens nothing; only the global pass opens every process, with those same rights.
TEST(ProcessWalk, EveryProcessIsOpenedWithTheLeastRightsItsVisitNeeds) {
    harness::TempDir dir;
    harness::FakeTarget helper = harness::FakeTarget::Start(dir, L"iTunesHelper.exe");
    ASSERT_TRUE(helper.Ready());
    const ReleaseApi saved = g_releaseApi;
    g_releaseApi.OpenProcess = &RecordOpen;
    g_opened.clear();
    std::vector<DWORD> visited;
    WalkProcesses(L"iTunesHelper.exe", [&](const VisitedProcess& process) {
        visited.push_back(process.id);
        // A trim needs these rights and nothing more.
        EXPECT_TRUE(g_releaseApi.EmptyWorkingSet(process.handle));
    });
    const auto named = g_opened;
    g_opened.clear();
    IsFirefoxRunning();
    const auto looked = g_opened;
    g_opened.clear();
    WalkProcesses(nullptr, [](const VisitedProcess&) {});
    const auto global = g_opened;
    g_releaseApi = saved;

    EXPECT_EQ(visited, std::vector<DWORD>{helper.Pid()});
    EXPECT_EQ(named, (std::vector<std::pair<DWORD, DWORD>>{{helper.Pid(), kTrimAccess}}))
        << "a process opened without being the target, or with other rights";
    EXPECT_TRUE(looked.empty()) << "a look for Firefox opened a process";
    EXPECT_GT(global.size(), 2u);
    for (const auto& [pid, access] : global)
        EXPECT_EQ(access, kTrimAccess) << "the global pass names nothing";
}

// The lists match names as Windows compares file names, beyond ASCII too; pause-while finds its
// program from the process list, and a paused walk visits its matches, opening none.
TEST(ProcessWalk, ThePausesAndTheListsOpenNoProcess) {
    const ProgramNames list(L"nothing.exe; SP\u00CFEL.EXE");
    EXPECT_TRUE(list.Holds(L"sp\u00EFel.exe"));
    EXPECT_FALSE(list.Holds(L"spiel.exe"));
    EXPECT_FALSE(list.Holds(L"sp\u00EFel.exe.bak"));
    EXPECT_FALSE(list.Holds(nullptr));
    EXPECT_TRUE(ProgramNames(L"").Empty());
    harness::TempDir dir;
    harness::FakeTarget game = release_test::StartFakeAs(dir, L"Sp\u00EFel.exe", L"--hidden");
    ASSERT_TRUE(game.Ready());
    const ReleaseApi saved = g_releaseApi;
    g_releaseApi.OpenProcess = &RecordOpen;
    g_opened.clear();
    PauseProgram found, notFound;
    const bool running = FindRunningProgramOf(list, found);
    const bool none = FindRunningProgramOf(ProgramNames(L"nothing.exe"), notFound);
    std::vector<DWORD> visited;
    WalkRights paused;
    paused.open = false;
    WalkProcesses(
        L"sp\u00EFel.exe",
        [&](const VisitedProcess& process) {
            EXPECT_EQ(process.handle, nullptr);
            visited.push_back(process.id);
        },
        paused);
    const auto opened = g_opened;
    g_releaseApi = saved;
    EXPECT_TRUE(running);
    EXPECT_EQ(found.processId, game.Pid());
    EXPECT_EQ(found.name, L"Sp\u00EFel.exe") << "as Windows names it";
    EXPECT_FALSE(none);
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(visited, std::vector<DWORD>{game.Pid()});
}

namespace {
// Firefox's processes as a test starts them: the fake under Firefox's own command lines.
struct FirefoxProcessCase {
    const wchar_t* childArgs; // null: the browser itself
    const wchar_t* priority;  // the fake's --priority
    ProcessRole role;
    DWORD priorityClass;
};
const FirefoxProcessCase kFirefoxProcesses[] = {
    {nullptr, L"normal", ProcessRole::Main, NORMAL_PRIORITY_CLASS},
    {L"-childID 3 -isForBrowser -prefsHandle 1984 -prefMapHandle 1980 -prefsLen 29000"
     L" -prefMapSize 244475 -parentBuildID 20240304104836 -appDir \"C:\\Program Files\\Mozilla"
     L" Firefox\\browser\" - 4528 \"\\\\.\\pipe\\gecko-crash-server-pipe.4528\" 12 tab",
     L"idle", ProcessRole::Content, IDLE_PRIORITY_CLASS},
    {L"-childID 4 -isForBrowser -prefsLen 29000 - 4528 13 tab", L"below", ProcessRole::Content,
     BELOW_NORMAL_PRIORITY_CLASS},
    {L"-prefsLen 29000 -parentBuildID 20240304104836 - 4528 4 gpu", L"above", ProcessRole::Gpu,
     ABOVE_NORMAL_PRIORITY_CLASS},
};
} // namespace

// What smart mode decides by: the role from the command line (the query of Windows 8.1 and
// later, else the process parameters in the process's memory, opened for that with the read
// right and nothing more) and the priority class, on a handle with the limited query right
// alone. Under Wine, whose ntdll lacks the command-line query and, for a 32-bit program, the
// 64-bit environment-block query, a 64-bit process read from the 32-bit build is Unknown.
TEST(ProcessWalk, FirefoxRolesAndPriorityClassesAreReadWithTheLeastRights) {
    harness::TempDir dir;
    const bool unreadableAcross = harness::IsRunningUnderWine() && sizeof(void*) == 4;
    for (const std::wstring& fakes : {harness::FakesDir(), harness::OtherArchFakesDir()}) {
        const bool across = fakes != harness::FakesDir();
        for (const FirefoxProcessCase& c : kFirefoxProcesses) {
            const std::wstring priority = std::wstring(L"--priority ") + c.priority;
            harness::FakeTarget fake =
                c.childArgs ? harness::FakeTarget::StartFirefoxChild(dir, c.childArgs, priority,
                                                                     fakes)
                            : harness::FakeTarget::Start(dir, L"firefox.exe",
                                                         L"--hidden " + priority, fakes);
            ASSERT_TRUE(fake.Ready());
            const UniqueHandle process(::OpenProcess(kFactsQueryAccess, FALSE, fake.Pid()));
            ASSERT_TRUE(process);
            const ReleaseApi saved = g_releaseApi;
            g_releaseApi.OpenProcess = &RecordOpen;
            g_opened.clear();
            const ProcessFacts facts = ReadProcessFacts(process.Get(), fake.Pid(), true);
            const auto opened = g_opened;
            g_releaseApi = saved;

            const ProcessRole expected =
                across && unreadableAcross ? ProcessRole::Unknown : c.role;
            const std::string what = std::string(across ? "other width, " : "same width, ") +
                                     harness::ToUtf8(ProcessRoleName(c.role)) + " " +
                                     harness::ToUtf8(c.priority);
            EXPECT_EQ(facts.role, expected) << what;
            EXPECT_EQ(facts.priorityClass, c.priorityClass) << what;
            EXPECT_NE(facts.creationTime, 0u) << what;
            // At most the one handle the fallback needs, with the read right added.
            for (const auto& [pid, access] : opened)
                EXPECT_EQ(std::make_pair(pid, access),
                          std::make_pair(fake.Pid(), kCommandLineReadAccess))
                    << what;
            EXPECT_LE(opened.size(), 1u) << what;
        }
    }
    std::printf("[ info ] roles of the other width's processes: %s\n",
                unreadableAcross ? "unknown (no 64-bit query in this ntdll)" : "read");
}

// Smart mode never trims the process in front of the user: the owner of the foreground window,
// a fake Firefox that took it (as the later releases' tests need), then one of the other width.
TEST(ProcessWalk, TheForegroundWindowsOwnerIsFound) {
    harness::TempDir dir;
    harness::FakeTarget firefox = harness::FakeTarget::Start(dir, L"firefox.exe", L"--foreground");
    ASSERT_TRUE(firefox.Ready());
    ASSERT_TRUE(firefox.WaitForLine("foreground 1"));
    EXPECT_EQ(ForegroundProcessId(), firefox.Pid());
    harness::FakeTarget other = harness::FakeTarget::Start(dir, L"TweetDeck.exe", L"",
                                                           harness::OtherArchFakesDir());
    ASSERT_TRUE(other.Ready());
    EXPECT_EQ(other.Command(harness::FakeCommand::TakeForeground), 1);
    EXPECT_EQ(ForegroundProcessId(), other.Pid());
}

namespace {
DWORD g_memoryLoad = 0;
BOOL WINAPI ReportLoad(MEMORYSTATUSEX* status) {
    status->dwMemoryLoad = g_memoryLoad;
    return status->dwLength == sizeof *status;
}
} // namespace

// Memory is short when its load reaches smart-load or when the system says so, whichever the
// load (under Wine the Linux machine's, which a test cannot raise).
TEST(ProcessWalk, MemoryPressureIsTheLoadAgainstItsThresholdOrTheSystemsNotification) {
    const ReleaseApi saved = g_releaseApi;
    g_releaseApi.GlobalMemoryStatusEx = &ReportLoad;
    g_memoryLoad = 79;
    const MemoryPressure plentiful = ReadMemoryPressure(80);
    g_memoryLoad = 80;
    const MemoryPressure loaded = ReadMemoryPressure(80);
    g_memoryLoad = 12;
    harness::LowMemorySignal signal;
    ASSERT_TRUE(signal.Set());
    const MemoryPressure signalled = ReadMemoryPressure(80);
    signal.Reset();
    g_releaseApi = saved;

    EXPECT_EQ(plentiful.memoryLoad, 79u);
    EXPECT_EQ(plentiful.loadThreshold, 80u);
    EXPECT_FALSE(plentiful.lowMemorySignalled);
    EXPECT_FALSE(plentiful.Present());
    EXPECT_TRUE(loaded.Present());
    EXPECT_EQ(signalled.memoryLoad, 12u);
    EXPECT_TRUE(signalled.lowMemorySignalled);
    EXPECT_TRUE(signalled.Present());
}
