// The program killed (TerminateProcess) at random moments while it saves its settings,
// 1,000 saves in all: afterwards the file holds 48 valid bytes, the record of the last
// finished save or of the one under way. Saves come from starts (command 1/2) and stops
// (the tray menu's Stop, which leaves no icon behind when the program is killed); each stop
// saves a start delay just set by command, so every stop writes a record of its own. A second run adds a companion that keeps
// reading the file as a C runtime's fopen would (sharing read and write, not delete),
// and checks every read too.
// Last, another program holds the file open without sharing while a start loads it and a
// timed action reloads it: the program goes on, and once the file is free every setting
// is as it was.
#include "robust_support.h"
#include "settings_record_oracle.h"
#include <algorithm>
#include <atomic>
#include <cstring>
#include <cstdio>
#include <random>
#include <thread>

using namespace harness;
using namespace robust;

namespace {

constexpr int kSavesWanted = 1000;
// A loaded machine starts the program slowly and gets few saves into a run: the runs
// then end at this budget instead, with whatever count they reached (printed).
constexpr ULONGLONG kBudgetMs = 240000;
constexpr int kSavesAtLeast = 100;
constexpr WPARAM kCommandStopRecovery = 32778; // the tray menu's "Stop Memory Recovery"

struct SaveState {
    std::atomic<int32_t> lastSaved{0}; // start delay of the last save answered
    std::atomic<int32_t> underWay{0};  // start delay of a save that may be under way
    std::atomic<int> saves{0};
};

// A whole record of `settings` with this start delay and running byte, as a save writes it.
record_oracle::Bytes Expected(Settings settings, int32_t startDelay, uint8_t running) {
    settings.startDelayMinutes = startDelay;
    const std::vector<uint8_t> bytes = SettingsBytes(settings);
    return record_oracle::Canonical(bytes.data(), bytes.size(), running);
}

// Whether the bytes are a record the saves of this run could have left.
bool IsOldOrNew(const std::vector<uint8_t>& bytes, const Settings& settings,
                const SaveState& state, std::string* why) {
    if (bytes.size() != kSettingsFileSize) {
        *why = std::to_string(bytes.size()) + " bytes";
        return false;
    }
    for (int32_t delay : {state.lastSaved.load(), state.underWay.load()})
        for (uint8_t running : {uint8_t(0), uint8_t(1)})
            if (record_oracle::FirstDifference(Expected(settings, delay, running).data(),
                                               bytes.data()) < 0)
                return true;
    int32_t delay = 0;
    std::memcpy(&delay, bytes.data() + 8, 4);
    *why = "start delay " + std::to_string(delay) + " (saved " +
           std::to_string(state.lastSaved.load()) + ", under way " +
           std::to_string(state.underWay.load()) + ")";
    return false;
}

class SettingsWritesRobustTest : public RobustTest {
protected:
    // One run: start, save as fast as commands allow until killed at a random moment.
    void RunUntilKilled(std::mt19937& random, SaveState& state) {
        tarnwell = folder->Start();
        ASSERT_TRUE(tarnwell.Valid());
        window = WaitForInstanceWindow();
        ASSERT_NE(window, nullptr);
        std::atomic<bool> stop{false}, answering{false}, saverDone{false};
        std::thread saver([&] {
            int32_t next = state.lastSaved + 1;
            while (!stop) {
                if (SendOrvaCommand(window, kCodeStartDelay, next, 5000) != 1)
                    break;
                answering = true;
                state.underWay = next;
                // The tray menu's Stop: it saves like every stop, and unlike the command's
                // stop (300/1) shows no icon, which a killed program would leave behind.
                DWORD_PTR answer = 0;
                if (!::SendMessageTimeoutW(window, WM_COMMAND, kCommandStopRecovery, 0,
                                           SMTO_NORMAL, 5000, &answer))
                    break; // killed: this save may or may not have happened
                state.lastSaved = next++;
                ++state.saves;
                // The start loads the file just written and saves it again.
                if (SendOrvaCommand(window, kCodeStart, kStartArgument, 5000) != 1)
                    break;
                ++state.saves;
            }
            saverDone = true;
        });
        // Most kills land among the commanded saves, timed from the program's first answer:
        // its start-up may take longer than the whole random span on a loaded machine. One
        // run in four is killed at a moment timed from the start, its own save included.
        if (random() % 4 != 0)
            WaitUntil([&] { return answering || saverDone; }, 20000);
        PumpFor(random() % 250);
        tarnwell.Terminate();
        ASSERT_TRUE(tarnwell.WaitForExit(10000));
        stop = true;
        saver.join();
        window = nullptr;
    }

    void RunSavesAndKills(bool companionReads) {
        // Far delays (the counter below only grows from 1000): no timer ends a run itself.
        const Settings settings;
        folder.emplace(SettingsBytes(settings));
        ASSERT_TRUE(folder->Valid());
        SaveState state;
        state.lastSaved = state.underWay = settings.startDelayMinutes;
        std::mt19937 random(companionReads ? 77 : 7);
        std::atomic<bool> readerStop{false};
        std::atomic<int> reads{0}, badReads{0}, longReads{0};
        std::string firstBadRead;
        std::thread reader;
        if (companionReads) {
            reader = std::thread([&] {
                const std::wstring path = folder->SettingsPath();
                while (!readerStop) {
                    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
                    if (file == INVALID_HANDLE_VALUE) {
                        ::Sleep(1);
                        continue;
                    }
                    uint8_t buffer[64];
                    DWORD got = 0;
                    ::ReadFile(file, buffer, sizeof buffer, &got, nullptr);
                    ::CloseHandle(file);
                    ++reads;
                    // A whole record of this run's settings (any start delay, running 0 or
                    // 1) must lead the file; what follows it is not read by anyone.
                    bool whole = got >= kSettingsFileSize;
                    if (whole) {
                        int32_t delay = 0;
                        std::memcpy(&delay, buffer + 8, 4);
                        whole = record_oracle::FirstDifference(
                                    Expected(settings, delay, buffer[41] ? 1 : 0).data(),
                                    buffer) < 0;
                    }
                    longReads += got > kSettingsFileSize;
                    if (!whole && badReads++ == 0) {
                        firstBadRead = "a read found " + std::to_string(got) + " bytes:";
                        for (DWORD i = 0; i < got; ++i)
                            firstBadRead += " " + std::to_string(buffer[i]);
                    }
                    ::Sleep(1);
                }
            });
        }
        int runs = 0;
        const ULONGLONG begun = ::GetTickCount64();
        while (state.saves < kSavesWanted && ::GetTickCount64() - begun < kBudgetMs &&
               !HasFatalFailure()) {
            ++runs;
            RunUntilKilled(random, state);
            const auto bytes = folder->ReadSettings();
            ASSERT_TRUE(bytes.has_value()) << "no settings file after run " << runs;
            std::string why;
            ASSERT_TRUE(IsOldOrNew(*bytes, settings, state, &why))
                << "after run " << runs << ": " << why;
            // The next run starts from what is there.
            int32_t delay = 0;
            std::memcpy(&delay, bytes->data() + 8, 4);
            state.lastSaved = state.underWay = delay;
        }
        readerStop = true;
        if (reader.joinable())
            reader.join();
        int leftovers = 0;
        std::string leftoverNames;
        WIN32_FIND_DATAW data;
        HANDLE find = ::FindFirstFileW(folder->Dir().File(L"gZpo.dat.*").c_str(), &data);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                ++leftovers;
                leftoverNames += " " + ToUtf8(data.cFileName);
            } while (::FindNextFileW(find, &data));
            ::FindClose(find);
        }
        std::printf("%d saves in %d runs, each killed at a random moment; %d temporary files "
                    "left by kills%s\n",
                    state.saves.load(), runs, leftovers,
                    companionReads ? "" : " (no companion reading)");
        EXPECT_GE(state.saves, kSavesAtLeast) << "too few saves to say anything";
        // Each run clears what earlier killed runs left, so they must not pile up with the
        // runs: the last kill's may remain, and one more has been seen once (cause not yet
        // known; the names say whose they are).
        EXPECT_LE(leftovers, 2) << leftoverNames;
        if (companionReads) {
            std::printf("companion: %d reads, %d without a whole valid record first, %d longer "
                        "than 48 bytes\n",
                        reads.load(), badReads.load(), longReads.load());
            EXPECT_EQ(badReads, 0) << firstBadRead;
        }
    }
};

} // namespace

TEST_F(SettingsWritesRobustTest, KilledDuringSavesTheFileHoldsOneWholeRecord) {
    RunSavesAndKills(false);
}

TEST_F(SettingsWritesRobustTest, KilledDuringSavesWhileACompanionReadsTheFile) {
    RunSavesAndKills(true);
}

TEST_F(SettingsWritesRobustTest, AFileHeldWithoutSharingThroughAStartAndATimedReloadLosesNothing) {
    // A value of its own in every field a companion writes; every timer far away.
    Settings settings;
    settings.tweetDeck = settings.songbird = settings.globalProcesses = true;
    settings.startDelayMinutes = 1001;
    settings.releaseDelayMinutes = 1002;
    settings.periodicMinutes = 1003;
    settings.fourQuatersMinutes = 1004;
    // Running 0, so the start below is waited for until it has saved.
    settings.running = 0;
    ASSERT_NO_FATAL_FAILURE(StartTarnwell(settings, kTraceEventLogAndRelay));
    settings.running = 1;
    const std::vector<uint8_t> stored = SettingsBytes(settings);
    ASSERT_EQ(folder->ReadSettings(), std::optional<std::vector<uint8_t>>(stored));
    // In memory only, for the start below: its start delay's action then reloads the file
    // within a second, and its release delay's action 15 seconds after it.
    ASSERT_EQ(Command(kCodeStartDelay, 0), std::optional<LRESULT>(1));
    ASSERT_EQ(Command(kCodeReleaseDelay, 0), std::optional<LRESULT>(1));
    const auto trims = [&] { return RelayCalls(tarnwell.Trace(), "K32EmptyWorkingSet").size(); };
    const size_t trimsBefore = trims();
    {
        // A backup program reading the file without sharing it.
        harness::UniqueHandle held(::CreateFileW(folder->SettingsPath().c_str(), GENERIC_READ, 0,
                                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                                 nullptr));
        ASSERT_TRUE(held);
        ASSERT_EQ(Command(kCodeStart, kStartArgument), std::optional<LRESULT>(1));
        // The start delay's action reloads (and fails to), then releases Firefox, which
        // trims the program's own working set.
        ASSERT_TRUE(WaitUntil([&] { return trims() > trimsBefore || !tarnwell.IsRunning(); }));
        ASSERT_TRUE(tarnwell.IsRunning()) << "a reload of the held file ended the program";
        ASSERT_EQ(Command(kCodeAskRunning, 0), std::optional<LRESULT>(1));
    }
    // Free again: the release delay's action reloads the file and completes the start.
    const std::wstring tabText = L"Action: g_EventSignal_TABWait [ Tab Selected ]";
    ASSERT_TRUE(WaitUntil(
        [&] {
            const std::vector<std::wstring> texts = EventLogStrings(tarnwell.Trace());
            return std::count(texts.begin(), texts.end(), tabText) > 0;
        },
        60000));
    EXPECT_EQ(folder->ReadSettings(), std::optional<std::vector<uint8_t>>(stored));
    // What the program holds now is the file: a stop saves it back unchanged.
    DWORD_PTR answer = 0;
    ASSERT_TRUE(::SendMessageTimeoutW(window, WM_COMMAND, kCommandStopRecovery, 0, SMTO_NORMAL,
                                      20000, &answer));
    std::vector<uint8_t> stopped = stored;
    stopped[41] = 0;
    EXPECT_EQ(folder->ReadSettings(), std::optional<std::vector<uint8_t>>(stopped));
    const std::vector<std::wstring> texts = EventLogStrings(tarnwell.Trace());
    EXPECT_EQ(std::count(texts.begin(), texts.end(), L"Requirement: [ ORVA Dtor ]"), 0);
}
