// The administrator's policy: its values decided from the machine's and the user's key, laid
// over the user's own settings in the store, kept out of the saves, refused to the setters,
// read from the registry and named in the event log.
#include "../release/release_test_support.h"
#include "policy_test_support.h"
#include "settings/policy_load.h"
#include "settings/policy_registry.h"
#include "settings/settings_file.h"
#include "settings/settings_policy.h"
#include "settings/settings_store.h"
#include "util/event_log.h"
#include <gtest/gtest.h>
#include <windows.h>
#include <cstring>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {
using wire::policy::kOptionCount;

// Searches the policy table by registry value name. An unknown name fails the test but still
// returns 0, so the test keeps running, though on the first option.
size_t OptionNamed(const char* name) {
    for (size_t option = 0; option < kOptionCount; ++option)
        if (std::strcmp(wire::policy::kOptions[option].valueName, name) == 0)
            return option;
    ADD_FAILURE() << "no policy value " << name;
    return 0;
}

// Builds a policy in which only the named option is set. Every other value keeps the
// SettingsPolicy default, and the scope defaults to the machine's key.
SettingsPolicy PolicyOf(const char* name, int32_t number, const std::wstring& text = L"",
                        PolicyScope scope = PolicyScope::Machine) {
    SettingsPolicy policy;
    policy.values[OptionNamed(name)] = {scope, number, text};
    return policy;
}
// The longest text the templates let an administrator type into a list's box: the most
// names, each parted from the next by one comma. sep: what parts them in the text returned.
std::wstring LongestTemplateText(const std::wstring& sep = L",") {
    // Shares the text's characters evenly among the most names, after taking off one character for
    // each comma between two names.
    const size_t names = wire::smart::kListNames;
    const size_t nameChars = wire::policy::kListTextChars - (names - 1);
    std::wstring text;
    for (size_t i = 0; i < names; ++i) {
        std::wstring name = std::to_wstring(100 + i) + L".exe";
        // Pads each name at its front with 'p' until it reaches its share, giving one extra
        // character to the first names while any remainder lasts. For example, with 3 names and 33
        // characters: 31 go to the names, so the first is "pppp100.exe" (11 characters), the other
        // two are 10 characters each, and with 2 commas the total is 33.
        name.insert(0, nameChars / names + (i < nameChars % names ? 1 : 0) - name.size(), L'p');
        text += (i ? sep : L"") + name;
    }
    return text;
}
} // namespace

TEST(PolicyDecision, TakesTheMachinesUsableValueOverTheUsersAndNamesWhatItCannotUse) {
    const RawPolicyValue none;
    // Each row gives one option a raw value in the machine's key, the user's key, or both, along
    // with the scope, number, text and ordered problems the decision must give. The list rows show
    // the decision trimming names, splitting them at ';' and ',', keeping only the first of two
    // names that differ only in case, and joining what is left with ", ". The DWORD 0xFFFFFFFF
    // counts as out of range instead of as -1.
    const struct {
        const char* row;
        const char* name;
        RawPolicyValue machine, user;
        PolicyScope scope; // None: not set
        int32_t number;
        std::wstring text;
        std::vector<std::pair<PolicyScope, PolicyProblemKind>> problems;
    } rows[] = {
        {"machine over user", "PeriodicMinutes", Dword(9), Dword(7), PolicyScope::Machine, 9, L"", {}},
        {"user alone", "PeriodicMinutes", none, Dword(7), PolicyScope::User, 7, L"", {}},
        {"least and most", "StartDelayMinutes", Dword(0), none, PolicyScope::Machine, 0, L"", {}},
        {"most", "FourQuatersMinutes", none, Dword(35791), PolicyScope::User, 35791, L"", {}},
        {"machine's out of range leaves the user's", "PeriodicMinutes", Dword(0), Dword(7),
         PolicyScope::User, 7, L"", {{PolicyScope::Machine, PolicyProblemKind::OutOfRange}}},
        {"past the most", "SmartLoadPercent", none, Dword(101), PolicyScope::None, 0, L"",
         {{PolicyScope::User, PolicyProblemKind::OutOfRange}}},
        {"a DWORD read as unsigned", "StartDelayMinutes", Dword(0xFFFFFFFF), none,
         PolicyScope::None, 0, L"", {{PolicyScope::Machine, PolicyProblemKind::OutOfRange}}},
        {"a switch is 0 or 1", "SmartMode", Dword(2), Dword(1), PolicyScope::User, 1, L"",
         {{PolicyScope::Machine, PolicyProblemKind::OutOfRange}}},
        {"a number as text", "PeriodicMinutes", Text(L"10"), none, PolicyScope::None, 0, L"",
         {{PolicyScope::Machine, PolicyProblemKind::WrongType}}},
        {"a DWORD of two bytes", "PeriodicMinutes", {true, REG_DWORD, {5, 0}}, none,
         PolicyScope::None, 0, L"", {{PolicyScope::Machine, PolicyProblemKind::WrongType}}},
        {"a QWORD", "SmartMode", {true, REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}}, none,
         PolicyScope::None, 0, L"", {{PolicyScope::Machine, PolicyProblemKind::WrongType}}},
        {"both bad", "SmartBackoffMinutes", Dword(4), Dword(1441), PolicyScope::None, 0, L"",
         {{PolicyScope::Machine, PolicyProblemKind::OutOfRange},
          {PolicyScope::User, PolicyProblemKind::OutOfRange}}},
        {"a list, as the store holds it", "NeverTrimPrograms", Text(L" game.exe ;OBS64.exe,game.EXE"),
         none, PolicyScope::Machine, 0, L"game.exe, OBS64.exe", {}},
        {"an empty list is a list", "PauseWhilePrograms", Text(L""), Text(L"x.exe"),
         PolicyScope::Machine, 0, L"", {}},
        {"a list ends at its first NUL", "PauseWhilePrograms", none,
         Text(std::wstring(L"a.exe\0b/c", 9)), PolicyScope::User, 0, L"a.exe", {}},
        {"a path is no program name", "NeverTrimPrograms", Text(L"C:\\Games\\game.exe"),
         Text(L"game.exe"), PolicyScope::User, 0, L"game.exe",
         {{PolicyScope::Machine, PolicyProblemKind::NotAList}}},
        {"an expandable text", "NeverTrimPrograms", Text(L"game.exe", REG_EXPAND_SZ), none,
         PolicyScope::None, 0, L"", {{PolicyScope::Machine, PolicyProblemKind::WrongType}}},
        {"a number for a list", "NeverTrimPrograms", Dword(1), none, PolicyScope::None, 0, L"",
         {{PolicyScope::Machine, PolicyProblemKind::WrongType}}},
        {"a list's value too long to be read", "NeverTrimPrograms", {true, REG_SZ, {}, 3000000},
         Text(L"x.exe"), PolicyScope::User, 0, L"x.exe",
         {{PolicyScope::Machine, PolicyProblemKind::TooLong}}},
        {"a list past the bound is refused before it is split", "NeverTrimPrograms",
         Text(std::wstring(kMaxPolicyValueBytes / 2, L' ') + L"a.exe"), none, PolicyScope::None,
         0, L"", {{PolicyScope::Machine, PolicyProblemKind::TooLong}}},
        {"the longest text the templates take", "PauseWhilePrograms",
         Text(LongestTemplateText()), none, PolicyScope::Machine, 0, LongestTemplateText(L", "),
         {}},
    };
    for (const auto& row : rows) {
        const size_t option = OptionNamed(row.name);
        // Fresh, empty keys for each row, so only this row's values reach DecidePolicy.
        RawPolicyKey machine, user;
        machine[option] = row.machine;
        user[option] = row.user;
        const PolicyDecision decision = DecidePolicy(machine, user);
        EXPECT_EQ(decision.policy.values[option].scope, row.scope) << row.row;
        EXPECT_EQ(decision.policy.values[option].number, row.number) << row.row;
        EXPECT_EQ(decision.policy.values[option].text, row.text) << row.row;
        // A value set for one option must not set any other option.
        for (size_t other = 0; other < kOptionCount; ++other)
            EXPECT_TRUE(other == option || !decision.policy.IsSet(other)) << row.row;
        // An ASSERT here ends the whole test, so the index loop below never reads past either
        // vector.
        ASSERT_EQ(decision.problems.size(), row.problems.size()) << row.row;
        for (size_t i = 0; i < row.problems.size(); ++i) {
            EXPECT_EQ(decision.problems[i].scope, row.problems[i].first) << row.row;
            EXPECT_EQ(decision.problems[i].kind, row.problems[i].second) << row.row;
            EXPECT_EQ(decision.problems[i].option, option) << row.row;
        }
    }
}

TEST(PolicyDecision, ProblemsAndChangesReadAsTheEventLogShowsThem) {
    // The machine's problems are named before the user's. Within one hive, the order comes from
    // DecidePolicy, not from the order in which the values are set here.
    RawPolicyKey machine, user;
    machine[OptionNamed("PeriodicMinutes")] = Dword(0);
    machine[OptionNamed("PauseWhilePrograms")] = {true, REG_SZ, {}, 3000000};
    user[OptionNamed("SmartMode")] = Text(L"on");
    user[OptionNamed("NeverTrimPrograms")] = Text(L"C:\\x\\" + std::wstring(80, L'g'));
    user[OptionNamed("FirefoxEnabled")] = {true, REG_BINARY, {1}};
    const PolicyDecision decision = DecidePolicy(machine, user);
    std::vector<std::wstring> texts;
    for (const PolicyProblem& problem : decision.problems)
        texts.push_back(DescribePolicyProblem(problem));
    // The same hive path prefixes every message; only HKLM or HKCU before it tells the two keys
    // apart.
    const std::wstring key = L"\\Software\\Policies\\Tarnwell\\";
    // A DWORD is shown by its number and a string by its quoted text. Any other type, or a value
    // too long to read, is shown by its type and byte count. The 85-character path is cut to its
    // first 60 characters followed by "...".
    EXPECT_EQ(texts, (std::vector<std::wstring>{
                         L"HKLM" + key + L"PeriodicMinutes = 0: out of range 1-35791, ignored",
                         L"HKLM" + key + L"PauseWhilePrograms = a REG_SZ of 3000000 bytes: longer "
                                         L"than the 4096 characters a list's value may have, ignored",
                         L"HKCU" + key + L"FirefoxEnabled = a REG_BINARY of 1 bytes: not a "
                                         L"REG_DWORD, ignored",
                         L"HKCU" + key + L"SmartMode = \"on\": not a REG_DWORD, ignored",
                         L"HKCU" + key + L"NeverTrimPrograms = \"C:\\x\\" +
                             std::wstring(55, L'g') + L"...\": not a list of program names, ignored",
                     }));

    // The before policy sets PeriodicMinutes, and the after policy instead sets SmartMode from the
    // machine and a list from the user. So one option is dropped and two are added, and a switch
    // of 1 is written as "on".
    SettingsPolicy before = PolicyOf("PeriodicMinutes", 10);
    SettingsPolicy after = PolicyOf("NeverTrimPrograms", 0, L"game.exe", PolicyScope::User);
    after.values[OptionNamed("SmartMode")] = {PolicyScope::Machine, 1, L""};
    EXPECT_EQ(DescribePolicyChanges(before, after),
              (std::vector<std::wstring>{
                  L"PeriodicMinutes is no longer set: the user's value holds",
                  L"HKLM" + key + L"SmartMode = on is in force",
                  L"HKCU" + key + L"NeverTrimPrograms = \"game.exe\" is in force",
              }));
    // Two equal policies give no lines, so an unchanged reload can log nothing.
    EXPECT_TRUE(DescribePolicyChanges(after, after).empty());
}

namespace {
// One option of the store as a test drives it: the user's value set through its setter, and
// the value read back as in force and as the user's own. Values as text, numbers and lists
// alike.
struct StoreOption {
    const char* name;
    std::wstring user, policy; // the policy's: a number, or a list
    // Returns the setter's result, which is false when the store refuses the value.
    std::function<bool(const std::wstring&)> set;
    // Takes a Settings and SmartSettings pair, so the same reader serves both the values in force
    // and the user's own.
    std::function<std::wstring(const Settings&, const SmartSettings&)> read;
};

// std::stoi throws on text that is not a number, so this is used only for options whose values are
// numbers.
int32_t Number(const std::wstring& text) { return std::stoi(text); }
std::wstring AsText(int32_t number) { return std::to_wstring(number); }

// Adapts a typed setter to the text-driven rows. The parsed number is cast to the setter's own
// type, bool or integer.
template <class Value> std::function<bool(const std::wstring&)> Setter(bool (*set)(Value)) {
    return [set](const std::wstring& text) { return set(static_cast<Value>(Number(text))); };
}

std::vector<StoreOption> StoreOptions() {
    using S = const Settings&;
    using M = const SmartSettings&;
    // In every row the user's value differs from the policy's, so a read shows which of the two is
    // in force. ReleaseDelayMinutes is read back in whole minutes, the unit its row's values use.
    return {
        {"FirefoxEnabled", L"0", L"1", Setter(&SetFirefoxEnabled),
         [](S s, M) { return AsText(s.firefoxEnabled); }},
        {"TweetDeckEnabled", L"1", L"0", Setter(&SetTweetDeckEnabled),
         [](S s, M) { return AsText(s.tweetDeckEnabled); }},
        {"iTunesEnabled", L"1", L"0", Setter(&SetiTunesEnabled),
         [](S s, M) { return AsText(s.iTunesEnabled); }},
        {"SongbirdEnabled", L"0", L"1", Setter(&SetSongbirdEnabled),
         [](S s, M) { return AsText(s.songbirdEnabled); }},
        {"GlobalProcessesEnabled", L"1", L"0", Setter(&SetGlobalProcessesEnabled),
         [](S s, M) { return AsText(s.globalProcessesEnabled); }},
        {"RunWithoutFirefox", L"0", L"1", Setter(&SetRunWithoutFirefox),
         [](S s, M) { return AsText(s.runWithoutFirefox); }},
        {"IdleTracking", L"1", L"0", Setter(&SetIdleTracking),
         [](S s, M) { return AsText(s.idleTracking); }},
        {"StartDelayMinutes", L"4", L"35791", Setter(&SetStartDelayMinutes),
         [](S s, M) { return AsText(s.startDelayMinutes); }},
        {"ReleaseDelayMinutes", L"6", L"0", Setter(&SetReleaseDelayMinutes),
         [](S s, M) { return AsText(s.ReleaseDelayWholeMinutes()); }},
        {"PeriodicMinutes", L"5", L"10", Setter(&SetPeriodicMinutes),
         [](S s, M) { return AsText(s.periodicMinutes); }},
        {"FourQuatersMinutes", L"8", L"1", Setter(&SetFourQuatersMinutes),
         [](S s, M) { return AsText(s.fourQuatersMinutes); }},
        {"SmartMode", L"0", L"1", Setter(&SetSmartMode), [](S, M m) { return AsText(m.smart); }},
        {"SmartLoadPercent", L"90", L"50", Setter(&SetSmartLoadPercent),
         [](S, M m) { return AsText(m.loadPercent); }},
        {"SmartTakebackPercent", L"60", L"100", Setter(&SetSmartTakebackPercent),
         [](S, M m) { return AsText(m.takebackPercent); }},
        {"SmartBackoffMinutes", L"120", L"5", Setter(&SetSmartBackoffMinutes),
         [](S, M m) { return AsText(m.backoffMinutes); }},
        {"SmartMemoryPriority", L"0", L"1", Setter(&SetSmartMemoryPriority),
         [](S, M m) { return AsText(m.memoryPriority); }},
        {"PauseFullscreen", L"1", L"0", Setter(&SetSmartPauseFullscreen),
         [](S, M m) { return AsText(m.pauseFullscreen); }},
        {"NeverTrimPrograms", L"mine.exe", L"game.exe, obs64.exe",
         [](const std::wstring& t) { return SetSmartList(wire::smart::kNeverTrim, t); },
         [](S, M m) { return m.neverTrim; }},
        {"PauseWhilePrograms", L"mine.exe", L"",
         [](const std::wstring& t) { return SetSmartList(wire::smart::kPauseWhile, t); },
         [](S, M m) { return m.pauseWhile; }},
    };
}

SettingsPolicy PolicyFor(const StoreOption& option) {
    const size_t index = OptionNamed(option.name);
    // The policy's value goes into the text field for a string option and into the number field
    // for anything else, matching how DecidePolicy fills a SettingsPolicy.
    return wire::policy::kOptions[index].type == wire::policy::kRegSz
               ? PolicyOf(option.name, 0, option.policy)
               : PolicyOf(option.name, Number(option.policy));
}

// The observer lambdas capture nothing, so what they hear is kept here. Reset clears it between
// tests and between rows.
std::vector<WatchedSetting> g_heard;

class PolicyStoreTest : public ::testing::Test {
protected:
    // The store is shared by the whole process, so it is cleared before each test and again after
    // it. This stops one test's policy or values from reaching the next.
    void SetUp() override { Reset(); }
    void TearDown() override {
        // The observer is unhooked before Reset, so the stores below do not reach it once the test
        // has ended.
        SetSettingChangeObserver(nullptr);
        Reset();
    }
    static void Reset() {
        StorePolicy(SettingsPolicy{});
        StoreSettings(Settings{});
        StoreSmartSettings(SmartSettings{});
        g_heard.clear();
    }
    static std::wstring InForce(const StoreOption& option) {
        // The values as the program uses them, with the policy laid over the user's.
        return option.read(CurrentSettings(), CurrentSmartSettings());
    }
    static std::wstring Users(const StoreOption& option) {
        // The user's values beneath the policy, which are what a save writes.
        return option.read(CurrentUserSettings(), CurrentUserSmartSettings());
    }
};
} // namespace

TEST_F(PolicyStoreTest, EachOptionIsThePolicysWhileItSetsItAndTheUsersBeneathComesBackAfter) {
    const std::vector<StoreOption> options = StoreOptions();
    // Event logging is no field of the store (PolicyLoadTest); every other option has its row.
    ASSERT_EQ(options.size(), kOptionCount - 1);
    for (const StoreOption& option : options) {
        // Each option starts from the defaults, so one option's policy cannot leave anything
        // behind for the next.
        Reset();
        ASSERT_TRUE(option.set(option.user)) << option.name;
        // A snapshot of every option in force before the policy, used to prove that the policy
        // moves only its own option.
        std::vector<std::wstring> othersBefore;
        for (const StoreOption& other : options)
            othersBefore.push_back(InForce(other));

        StorePolicy(PolicyFor(option));
        // The option must report as held by policy when looked up by its setting and key.
        EXPECT_TRUE(IsSetByPolicy(wire::policy::kOptions[OptionNamed(option.name)].setting,
                                  wire::policy::kOptions[OptionNamed(option.name)].key))
            << option.name;
        EXPECT_EQ(InForce(option), option.policy) << option.name;
        EXPECT_EQ(Users(option), option.user) << option.name;
        // The setter changes nothing while the policy holds the option.
        EXPECT_FALSE(option.set(option.policy)) << option.name;
        EXPECT_EQ(Users(option), option.user) << option.name << ": refused";
        // Nothing else moved with it.
        for (size_t i = 0; i < options.size(); ++i) {
            // The names are compared as pointers, which works because both come from the same
            // table.
            if (options[i].name != option.name) {
                EXPECT_EQ(InForce(options[i]), othersBefore[i])
                    << option.name << " moved " << options[i].name;
            }
        }

        // Clearing the policy must bring the untouched user's value back into force, and the
        // setter must be accepted once more.
        StorePolicy(SettingsPolicy{});
        EXPECT_EQ(InForce(option), option.user) << option.name << ": the user's value is back";
        EXPECT_TRUE(option.set(option.policy)) << option.name;
        EXPECT_EQ(InForce(option), option.policy) << option.name;
    }
}

TEST_F(PolicyStoreTest, SavesWriteTheUsersValuesAndALoadChangesTheUsersBeneathThePolicy) {
    const std::wstring path = SettingsFilePath();
    ASSERT_TRUE(SetPeriodicMinutes(5));
    SmartSettings smart;
    smart.loadPercent = 90;
    smart.neverTrim = L"mine.exe";
    StoreSmartSettings(smart);
    // A mix of scopes: a number and a list from the machine, and a number from the user's policy
    // key.
    SettingsPolicy policy = PolicyOf("PeriodicMinutes", 10);
    policy.values[OptionNamed("SmartLoadPercent")] = {PolicyScope::User, 50, L""};
    policy.values[OptionNamed("NeverTrimPrograms")] = {PolicyScope::Machine, 0, L"game.exe"};
    StorePolicy(policy);

    ASSERT_TRUE(SaveSettings());
    SettingsRecord saved;
    ASSERT_EQ(ReadSettingsFile(saved), SettingsFileRead::Read);
    // The file holds the user's 5 even though 10 is in force.
    EXPECT_EQ(saved.bytes[wire::record::kPeriodic], 5) << "the user's own value, not the policy's";
    EXPECT_EQ(CurrentSettings().periodicMinutes, 10);

    // A load of the file takes the user's value beneath; the policy's stays in force.
    SettingsRecord record = CollectSettingsRecord();
    // Changing the collected record and applying it acts like a load of the file: it reaches only
    // the values beneath the policy.
    record.bytes[wire::record::kPeriodic] = 7;
    ApplySettingsRecord(record);
    EXPECT_EQ(CurrentSettings().periodicMinutes, 10);
    EXPECT_EQ(CurrentUserSettings().periodicMinutes, 7);
    // A smart setter of another key keeps the user's values of the keys the policy sets.
    ASSERT_TRUE(SetSmartBackoffMinutes(30));
    EXPECT_EQ(CurrentUserSmartSettings().loadPercent, 90);
    EXPECT_EQ(CurrentUserSmartSettings().neverTrim, L"mine.exe");
    EXPECT_EQ(CurrentSmartSettings().loadPercent, 50);
    EXPECT_EQ(CurrentSmartSettings().neverTrim, L"game.exe");
    EXPECT_EQ(CurrentSmartSettings().backoffMinutes, 30);

    // With the policy gone, the values loaded and kept beneath it come into force.
    StorePolicy(SettingsPolicy{});
    EXPECT_EQ(CurrentSettings().periodicMinutes, 7);
    EXPECT_EQ(CurrentSmartSettings().loadPercent, 90);
    ::DeleteFileW(path.c_str());
}

TEST_F(PolicyStoreTest, TheObserverHearsOfEachWatchedValueInForceThatThePolicyChanges) {
    SetSettingChangeObserver([](WatchedSetting changed) { g_heard.push_back(changed); });
    // The user's switch starts on, and the sound of that setter is cleared, so the rows hear only
    // the policy's effect.
    ASSERT_TRUE(SetRunWithoutFirefox(true));
    g_heard.clear();
    const auto userSmartOn = [] {
        SmartSettings on;
        on.smart = true;
        StoreSmartSettings(on);
    };
    const struct {
        const char* row;
        SettingsPolicy policy;
        std::function<void()> then; // a change of the user's values after the policy's
        std::vector<WatchedSetting> heard;
    } rows[] = {
        {"the user's value again: nothing changes", PolicyOf("RunWithoutFirefox", 1), {}, {}},
        {"off", PolicyOf("RunWithoutFirefox", 0), {}, {WatchedSetting::RunWithoutFirefox}},
        {"gone: the user's on again", SettingsPolicy{}, {}, {WatchedSetting::RunWithoutFirefox}},
        {"smart mode on", PolicyOf("SmartMode", 1), {}, {WatchedSetting::SmartMode}},
        {"the user's smart mode changes beneath", PolicyOf("SmartMode", 1), userSmartOn, {}},
        {"gone: the user's smart mode is on too", SettingsPolicy{}, {}, {}},
        {"smart mode off over the user's on", PolicyOf("SmartMode", 0), {}, {WatchedSetting::SmartMode}},
        {"memory priorities off: the user's smart mode is back", PolicyOf("SmartMemoryPriority", 0),
         {}, {WatchedSetting::SmartMode, WatchedSetting::MemoryPriority}},
    };
    // The rows run in order, and each starts from the store the previous row left. For example,
    // the "gone" rows compare the in-force value with the user's value beneath the policy that was
    // just cleared.
    for (const auto& row : rows) {
        g_heard.clear();
        StorePolicy(row.policy);
        if (row.then)
            row.then();
        EXPECT_EQ(g_heard, row.heard) << row.row;
    }
}

// A policy's list and the bit that says it is set move together: a reader on another thread,
// copying smart mode's values while the policy comes and goes, finds the user's list or the
// policy's, never the policy's bit with the text of the policy before (none).
TEST_F(PolicyStoreTest, AReaderOnAnotherThreadSeesAPolicysListOnlyWithItsText) {
    // The user's list and the policy's list differ, so any other text read would be a mix of the
    // two.
    ASSERT_TRUE(SetSmartList(wire::smart::kNeverTrim, L"mine.exe"));
    const SettingsPolicy policy = PolicyOf("NeverTrimPrograms", 0, L"game.exe");
    std::atomic<bool> stop{false};
    std::atomic<size_t> reads{0}, mixed{0};
    // Copies the list in force in a tight loop. The counters are atomic because the main thread
    // reads them after join.
    std::thread reader([&] {
        while (!stop) {
            const std::wstring list = CurrentSmartSettings().neverTrim;
            if (list != L"mine.exe" && list != L"game.exe")
                ++mixed;
            ++reads;
        }
    });
    // Waits for the first read, so the policy changes below overlap a running reader.
    while (reads == 0)
        std::this_thread::yield();
    // 5,000 set and clear pairs give the reader many moments in which to catch the list
    // mid-change.
    for (int change = 0; change < 5000; ++change) {
        StorePolicy(policy);
        StorePolicy(SettingsPolicy{});
    }
    // The reader is stopped and joined before its counters are checked.
    stop = true;
    reader.join();
    EXPECT_EQ(mixed, 0u) << "of " << reads << " reads";
}

namespace {
class PolicyLoadTest : public PolicyStoreTest {
protected:
    void TearDown() override {
        // The tests here switch the global event logging flag, so it is set back to on before the
        // store is reset.
        g_bEventLogging = 1;
        PolicyStoreTest::TearDown();
    }
    // Counts the event log's entries for one policy message, including the prefix every policy
    // entry carries.
    size_t Logged(const std::wstring& text) const { return log.CountOf(L"Action: [ Policy ] " + text); }
    // Set's first argument picks the machine's key when true and the user's when false, as the
    // logged HKLM and HKCU lines below show.
    ScratchPolicyKeys keys;
    release_test::EventLogRecorder log;
};
} // namespace

TEST_F(PolicyLoadTest, TheRegistrysValuesAreTakenMachineFirstAndTheirEndGivesTheUsersBack) {
    ASSERT_TRUE(SetPeriodicMinutes(5));
    // With no values in either key, LoadPolicy returns false, so its result tells whether the
    // policy changed.
    EXPECT_FALSE(LoadPolicy()) << "no key: nothing set, nothing changed";
    EXPECT_EQ(CurrentPolicy(), SettingsPolicy{});
    ASSERT_TRUE(keys.Set(false, "PeriodicMinutes", Dword(7)));
    ASSERT_TRUE(keys.Set(true, "PeriodicMinutes", Dword(9)));
    ASSERT_TRUE(keys.Set(false, "NeverTrimPrograms", Text(L"game.exe,obs64.exe")));
    EXPECT_TRUE(LoadPolicy());
    // A second read of the same values finds no change and returns false.
    EXPECT_FALSE(LoadPolicy()) << "read again: the same policy";
    EXPECT_EQ(CurrentSettings().periodicMinutes, 9);
    EXPECT_EQ(CurrentSmartSettings().neverTrim, L"game.exe, obs64.exe");
    // With the machine's value gone, the user's policy value 7 comes into force.
    keys.Remove(true, "PeriodicMinutes");
    EXPECT_TRUE(LoadPolicy());
    EXPECT_EQ(CurrentSettings().periodicMinutes, 7);
    keys.Remove(false, "PeriodicMinutes");
    keys.Remove(false, "NeverTrimPrograms");
    // With every value removed, the user's own 5 is in force again, and the list goes back to the
    // user's empty one.
    EXPECT_TRUE(LoadPolicy());
    EXPECT_EQ(CurrentSettings().periodicMinutes, 5);
    EXPECT_EQ(CurrentSmartSettings().neverTrim, L"");
    // Each change is logged exactly once, even though the policy was read several times.
    EXPECT_EQ(Logged(L"HKLM\\Software\\Policies\\Tarnwell\\PeriodicMinutes = 9 is in force"), 1u);
    EXPECT_EQ(Logged(L"HKCU\\Software\\Policies\\Tarnwell\\PeriodicMinutes = 7 is in force"), 1u);
    EXPECT_EQ(Logged(L"PeriodicMinutes is no longer set: the user's value holds"), 1u);
}

TEST_F(PolicyLoadTest, EachBadValueIsNamedOncePerDistinctValueWhileLoggingIsOn) {
    const std::wstring bad0 =
        L"HKCU\\Software\\Policies\\Tarnwell\\PeriodicMinutes = 0: out of range 1-35791, ignored";
    const std::wstring bad40000 = L"HKCU\\Software\\Policies\\Tarnwell\\PeriodicMinutes = "
                                  L"40000: out of range 1-35791, ignored";
    const std::wstring wrongType =
        L"HKLM\\Software\\Policies\\Tarnwell\\SmartMode = \"1\": not a REG_DWORD, ignored";
    ASSERT_TRUE(keys.Set(false, "PeriodicMinutes", Dword(0)));
    // With logging off, the bad value is ignored but not named. The count of 1 below shows that it
    // is still named once logging comes back on.
    g_bEventLogging = 0;
    LoadPolicy();
    EXPECT_EQ(log.Count(), 0u) << "logging is off";
    g_bEventLogging = 1;
    ASSERT_TRUE(keys.Set(true, "SmartMode", Text(L"1")));
    // Three reloads of the same bad values name each one only once.
    for (int reload = 0; reload < 3; ++reload)
        LoadPolicy();
    EXPECT_EQ(Logged(bad0), 1u);
    EXPECT_EQ(Logged(wrongType), 1u);
    // Both values are ignored, so the policy sets nothing.
    EXPECT_EQ(CurrentPolicy(), SettingsPolicy{}) << "a value ignored is not set";
    // Another bad value of the same name is named; going back to the first is not again.
    ASSERT_TRUE(keys.Set(false, "PeriodicMinutes", Dword(40000)));
    LoadPolicy();
    ASSERT_TRUE(keys.Set(false, "PeriodicMinutes", Dword(0)));
    LoadPolicy();
    EXPECT_EQ(Logged(bad40000), 1u);
    EXPECT_EQ(Logged(bad0), 1u);
    // bad0, the wrong type and bad40000 make three entries. Going back to 0 did not name it again.
    EXPECT_EQ(log.Count(), 3u);
}

// A list's value of a megabyte is refused by its size, never read; the user's hive's list
// holds, and the value is named once by its size.
TEST_F(PolicyLoadTest, AValueLongerThanAnyListIsRefusedUnread) {
    // 500,000 characters stored as a REG_SZ take 2 bytes each plus a 2-byte terminating NUL, which
    // is 1,000,002 bytes.
    ASSERT_TRUE(keys.Set(true, "NeverTrimPrograms", Text(std::wstring(500000, L'a'))));
    ASSERT_TRUE(keys.Set(false, "NeverTrimPrograms", Text(L"x.exe")));
    // ReadPolicy gives the decision without storing it, so its problems can be inspected directly.
    const PolicyDecision decision = ReadPolicy();
    ASSERT_EQ(decision.problems.size(), 1u);
    EXPECT_EQ(decision.problems[0].kind, PolicyProblemKind::TooLong);
    EXPECT_EQ(decision.problems[0].value.sizeUnread, 1000002u);
    EXPECT_TRUE(decision.problems[0].value.data.empty()) << "not read";
    // Two loads still name the refused value only once, and the user's key's list stays in force.
    for (int reload = 0; reload < 2; ++reload)
        LoadPolicy();
    EXPECT_EQ(CurrentSmartSettings().neverTrim, L"x.exe");
    EXPECT_EQ(Logged(L"HKLM\\Software\\Policies\\Tarnwell\\NeverTrimPrograms = a REG_SZ of "
                     L"1000002 bytes: longer than the 4096 characters a list's value may have, "
                     L"ignored"),
              1u);
}

TEST_F(PolicyLoadTest, EventLoggingIsThePolicysWhileItSetsItAndTheUsersSwitchAfter) {
    const struct {
        const char* row;
        BYTE user;   // the switch before the policy came
        DWORD policy;
    } rows[] = {{"on, policy off", 1, 0}, {"off, policy on", 0, 1}, {"on, policy on", 1, 1}};
    for (const auto& row : rows) {
        // The user's switch is set straight on the global before the policy is loaded.
        g_bEventLogging = row.user;
        ASSERT_TRUE(keys.Set(true, "EventLogging", Dword(row.policy)));
        LoadPolicy();
        EXPECT_EQ(g_bEventLogging.load(), row.policy) << row.row;
        // Event logging has no key in the store, so it is looked up by its setting alone.
        EXPECT_TRUE(IsSetByPolicy(wire::policy::Setting::EventLogging)) << row.row;
        LoadPolicy();
        EXPECT_EQ(g_bEventLogging.load(), row.policy) << row.row << ": read again";
        keys.Remove(true, "EventLogging");
        LoadPolicy();
        // Removing the machine's value must restore the switch the user had before the policy
        // came.
        EXPECT_EQ(g_bEventLogging.load(), row.user) << row.row << ": the user's switch is back";
    }
}
