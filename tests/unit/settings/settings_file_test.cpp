// The settings files beside the executable, "gZpo.dat" and "tarnwell-smart.ini": load, save,
// and the one-step replace they share.
#include "../release/release_test_support.h"
#include "settings_test_support.h"
#include "settings/settings_file.h"
#include "settings/settings_store.h"
#include "settings/smart_settings_file.h"
#include "framework/handle.h"
#include "util/event_log.h"
#include <gtest/gtest.h>
#include <windows.h>
#include <tlhelp32.h>
#include <algorithm>
#include <vector>

namespace {
// Reads the file in 256-byte chunks until ReadFile fails or returns zero bytes. A file that cannot
// be opened gives an empty vector. The share flags let it read a file that another handle holds
// open for writing.
std::vector<uint8_t> ReadAll(const std::wstring& path) {
    UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr));
    std::vector<uint8_t> bytes;
    if (!file)
        return bytes;
    uint8_t buffer[256];
    DWORD read = 0;
    while (::ReadFile(file.Get(), buffer, sizeof buffer, &read, nullptr) && read)
        bytes.insert(bytes.end(), buffer, buffer + read);
    return bytes;
}

// Copies the string's chars as raw bytes without a terminator, so escapes such as "\xEF\xBB\xBF"
// reach the file unchanged.
std::vector<uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// CREATE_ALWAYS truncates any existing file, so the bytes given become its whole content. The
// ASSERTs return from this void helper at the first failure.
void WriteAll(const std::wstring& path, const std::vector<uint8_t>& bytes) {
    UniqueHandle file(
        ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    ASSERT_TRUE(file);
    DWORD written = 0;
    ASSERT_TRUE(
        ::WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
}

// The folder of this test program, where both settings files lie.
std::wstring ExecutableFolder() {
    wchar_t exe[MAX_PATH];
    ::GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring folder = exe;
    // Erasing from the last backslash drops it and the program's name, so "C:\t\run.exe" gives
    // "C:\t".
    return folder.erase(folder.find_last_of(L'\\'));
}

// Returns true when nothing matches "<path>.*.tmp". The pattern catches both "gZpo.dat.<pid>.tmp"
// and "gZpo.dat.tarnwellctl-<pid>.tmp".
bool OnlyOurFileInFolder(const std::wstring& path) {
    // No temporary sibling may be left behind.
    const std::wstring pattern = path + L".*.tmp";
    WIN32_FIND_DATAW data;
    HANDLE find = ::FindFirstFileW(pattern.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return true;
    ::FindClose(find);
    return false;
}

// The settings file is deleted before and after each test. Each test therefore starts from a
// missing file, and no test sees another's record.
class SettingsFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = SettingsFilePath();
        ::DeleteFileW(path.c_str());
    }
    void TearDown() override { ::DeleteFileW(path.c_str()); }
    std::wstring path;
};
} // namespace

TEST_F(SettingsFileTest, LivesBesideTheExecutable) {
    EXPECT_EQ(path, ExecutableFolder() + L"\\gZpo.dat");
}

TEST_F(SettingsFileTest, MissingFileLoadsEveryFieldAsZero) {
    // Every field is set to a nonzero value first, so the zeros read back prove that a missing
    // file overwrites the store rather than keeping it.
    SetFirefoxEnabled(true);
    SetRunWithoutFirefox(true);
    SetPeriodicMinutes(1);
    SetFourQuatersMinutes(3);
    LoadSettings();
    EXPECT_FALSE(CurrentSettings().firefoxEnabled);
    EXPECT_FALSE(CurrentSettings().runWithoutFirefox);
    EXPECT_EQ(CurrentSettings().periodicMinutes, 0);
    EXPECT_EQ(CurrentSettings().fourQuatersMinutes, 0);
    SettingsRecord record;
    EXPECT_EQ(ReadSettingsFile(record), SettingsFileRead::Missing);
    EXPECT_EQ(record.RunningByte(), 0);
}

TEST_F(SettingsFileTest, AFileHeldWithoutSharingIsAFailedReadNotAMissingFile) {
    // Forty-eight bytes of 1 make a whole record. Once the file can be opened, its running byte
    // reads as 1.
    std::vector<uint8_t> bytes(48, 1);
    WriteAll(path, bytes);
    // This handle allows no sharing, so the next open fails with a sharing error, not
    // file-not-found.
    UniqueHandle held(::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                                    nullptr));
    ASSERT_TRUE(held);
    SettingsRecord record;
    EXPECT_EQ(ReadSettingsFile(record), SettingsFileRead::Failed);
    EXPECT_EQ(record.RunningByte(), 0) << "nothing of the file is made up";
    SetPeriodicMinutes(5);
    EXPECT_EQ(LoadSettings(), SettingsFileRead::Failed);
    EXPECT_EQ(CurrentSettings().periodicMinutes, 5) << "the store keeps what it holds";
    held.Reset();
    EXPECT_EQ(ReadSettingsFile(record), SettingsFileRead::Read);
    EXPECT_EQ(record.RunningByte(), 1);
}

TEST_F(SettingsFileTest, SaveWritesExactly48BytesAndReplacesLongerFiles) {
    // None of the 100 bytes of 0xEE may survive past byte 48. Offset 41 holds the running byte and
    // offset 20 the periodic minutes.
    WriteAll(path, std::vector<uint8_t>(100, 0xEE));
    SetRunning(1);
    SetPeriodicMinutes(9);
    EXPECT_TRUE(SaveSettings());
    const std::vector<uint8_t> bytes = ReadAll(path);
    ASSERT_EQ(bytes.size(), 48u);
    EXPECT_EQ(bytes[41], 1);
    EXPECT_EQ(bytes[20], 9);
    EXPECT_TRUE(OnlyOurFileInFolder(path));
}

TEST_F(SettingsFileTest, ShortFileLoadsBytesPresentAndRestAsZero) {
    // The index-8 value of 4 comes back as the start delay, with its missing upper bytes taken as
    // zero. Offset 20 lies past the end of this ten-byte file, so the periodic minutes read 0,
    // replacing the 5 set just before.
    WriteAll(path, {1, 0, 0, 0, 1, 1, 1, 0, 4, 0});
    SetPeriodicMinutes(5);
    LoadSettings();
    EXPECT_TRUE(CurrentSettings().firefoxEnabled);
    EXPECT_TRUE(CurrentSettings().iTunesEnabled);
    EXPECT_TRUE(CurrentSettings().runWithoutFirefox);
    EXPECT_EQ(CurrentSettings().startDelayMinutes, 4);
    EXPECT_EQ(CurrentSettings().periodicMinutes, 0);
}

TEST_F(SettingsFileTest, SaveFallsBackToWritingInPlaceWhileTheFileIsHeldOpen) {
    WriteAll(path, std::vector<uint8_t>(48, 0));
    // A reader that does not allow deletion blocks the replace; the save must still land.
    UniqueHandle reader(::CreateFileW(path.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                      nullptr));
    ASSERT_TRUE(reader);
    SetRunning(1);
    SetFourQuatersMinutes(77);
    SaveSettings();
    reader.Reset();
    const std::vector<uint8_t> bytes = ReadAll(path);
    ASSERT_EQ(bytes.size(), 48u);
    EXPECT_EQ(bytes[24], 77);
    EXPECT_EQ(bytes[41], 1);
    EXPECT_TRUE(OnlyOurFileInFolder(path));
}

TEST_F(SettingsFileTest, RoundTripKeepsEveryStoredField) {
    std::vector<uint8_t> original(48, 0);
    // These 48 bytes are filled to show any field that is dropped or rewritten. Byte 41 is already
    // 1, and SetRunning(1) below matches it, so the saved bytes must equal these exactly.
    original = {1, 1, 1, 1, 1, 1, 1, 0, 0xFB, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 2, 0, 0, 0,
                14, 0, 0, 0, 15, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F,
                0x99, 1, 1, 0, 0, 0, 0, 0};
    WriteAll(path, original);
    LoadSettings();
    SetRunning(1);
    SaveSettings();
    EXPECT_EQ(ReadAll(path), original);
}

TEST_F(SettingsFileTest, StaleTemporariesOfEndedWritersAreSweptOthersKept) {
    // A pid that names no process (ids are multiples of four), and one of a live process.
    const DWORD gone = 0xFFFFFFF0u;
    // Any process other than the idle process (pid 0) and this one stands for a writer that is
    // still running.
    DWORD alive = 0;
    UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    ASSERT_TRUE(snapshot);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot.Get(), &entry); more && !alive;
         more = ::Process32NextW(snapshot.Get(), &entry))
        if (entry.th32ProcessID != 0 && entry.th32ProcessID != ::GetCurrentProcessId())
            alive = entry.th32ProcessID;
    ASSERT_NE(alive, 0u);
    const std::vector<uint8_t> record(48, 1);
    const std::wstring ours = path + L"." + std::to_wstring(::GetCurrentProcessId()) + L".tmp";
    const std::wstring ended = path + L"." + std::to_wstring(gone) + L".tmp";
    // This companion name uses another prefix but carries the same ended pid, so the sweep must
    // take it as well.
    const std::wstring endedCompanion = path + L".tarnwellctl-" + std::to_wstring(gone) + L".tmp";
    const std::wstring running = path + L"." + std::to_wstring(alive) + L".tmp";
    // No pid can be read from "backup", so this file names no writer at all.
    const std::wstring notAWriter = path + L".backup.tmp";
    for (const auto* file : {&ours, &ended, &endedCompanion, &running, &notAWriter})
        WriteAll(*file, record);

    // The sweep must remove only the two temporaries whose pid names no live process.
    RemoveStaleSettingsTemporaries();

    const auto exists = [](const std::wstring& file) {
        return ::GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES;
    };
    EXPECT_FALSE(exists(ended));
    EXPECT_FALSE(exists(endedCompanion));
    EXPECT_TRUE(exists(ours)) << "our own save may be under way";
    EXPECT_TRUE(exists(running)) << "a running writer's save may be under way";
    EXPECT_TRUE(exists(notAWriter));
    // The fixture deletes only the settings file, so the temporaries that were kept are removed
    // here.
    for (const auto* file : {&ours, &running, &notAWriter})
        ::DeleteFileW(file->c_str());
}

namespace {
// The ini is deleted before and after each test, and TearDown puts the default values back into
// the store. The recorder captures the event-log messages that each test counts.
class SmartSettingsFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = SmartSettingsFilePath();
        ::DeleteFileW(path.c_str());
    }
    void TearDown() override {
        ::DeleteFileW(path.c_str());
        StoreSmartSettings(SmartSettings{});
    }
    size_t Logged(const std::wstring& text) const { return log.CountOf(text); }
    std::wstring path;
    release_test::EventLogRecorder log;
};
} // namespace

TEST_F(SmartSettingsFileTest, MissingMeansDefaultsAndAFileThatCannotBeReadKeepsTheStore) {
    EXPECT_EQ(path, ExecutableFolder() + L"\\tarnwell-smart.ini");

    // Non-default values in the store show that a missing file puts back the defaults rather than
    // keeping them.
    StoreSmartSettings(Smart(true, 90, 50, 120));
    EXPECT_EQ(LoadSmartSettings(), SettingsFileRead::Missing);
    EXPECT_EQ(CurrentSmartSettings(), SmartSettings{});

    WriteAll(path, Bytes("smart = on\r\nsmart-load = 95\r\n"));
    UniqueHandle held(
        ::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held);
    StoreSmartSettings(Smart(false, 90, 50, 120));
    EXPECT_EQ(LoadSmartSettings(), SettingsFileRead::Failed);
    EXPECT_EQ(CurrentSmartSettings(), (Smart(false, 90, 50, 120)));
    SmartSettingsFileUndo undo;
    EXPECT_FALSE(WriteSmartSettingsChanges({}, Smart(true, 95, 75, 60), undo))
        << "nothing is written blind";
    held.Reset();
    // Once the handle is released, the file gives smart on and load 95. The absent keys take the
    // defaults, 75 for takeback and 60 for backoff.
    EXPECT_EQ(LoadSmartSettings(), SettingsFileRead::Read);
    EXPECT_EQ(CurrentSmartSettings(), (Smart(true, 95, 75, 60)));
}

TEST_F(SmartSettingsFileTest, ASaveRewritesTheChangedKeysLinesAndKeepsEveryOtherByte) {
    const std::string before = "\xEF\xBB\xBF; my settings\r\n"
                               "smart-load = 250\r\n"
                               "colour = blue\r\n"
                               "Smart = Off   \r\n"
                               "smart = on\r\n"
                               "\r\n"
                               "# end";
    // The loader gives 80 for the out-of-range smart-load, and that value is not changed here, so
    // its "250" line keeps its bytes. Only the "Smart = Off   " line is rewritten, and the later
    // "smart = on" stays as it was.
    WriteAll(path, Bytes(before));
    ASSERT_EQ(LoadSmartSettings(), SettingsFileRead::Read);
    const SmartSettings loaded = CurrentSmartSettings();
    SmartSettings chosen = loaded;
    chosen.smart = true;
    chosen.backoffMinutes = 240;
    SmartSettingsFileUndo undo;
    EXPECT_TRUE(WriteSmartSettingsChanges(loaded, chosen, undo));
    // The absent smart-backoff key is appended. A CRLF is first added after "# end", which had no
    // line end.
    EXPECT_EQ(ReadAll(path), Bytes("\xEF\xBB\xBF; my settings\r\n"
                                   "smart-load = 250\r\n"
                                   "colour = blue\r\n"
                                   "smart = on\r\n"
                                   "smart = on\r\n"
                                   "\r\n"
                                   "# end\r\n"
                                   "smart-backoff = 240\r\n"));
    EXPECT_TRUE(OnlyOurFileInFolder(path));

    // A list the user changed goes onto its line alone, over what another program wrote since,
    // with names beyond ASCII in the file's encoding.
    WriteAll(path, Bytes("\xEF\xBB\xBF; mine\r\nnever-trim = a.exe\r\npause-while = b.exe"));
    // The change is measured against loaded, not the file on disk. The ';' separator comes out as
    // ", ", and é is written as the UTF-8 bytes C3 A9.
    EXPECT_TRUE(
        WriteSmartSettingsChanges(loaded, WithLists(loaded, L"game.exe;jeu\u00E9.exe"), undo));
    EXPECT_EQ(ReadAll(path),
              Bytes("\xEF\xBB\xBF; mine\r\nnever-trim = game.exe, jeu\xC3\xA9.exe\r\n"
                    "pause-while = b.exe"));
    ASSERT_EQ(LoadSmartSettings(), SettingsFileRead::Read);
    EXPECT_EQ(CurrentSmartSettings(), WithLists({}, L"game.exe, jeu\u00E9.exe", L"b.exe"));

    // Nothing changes: nothing is written, and a missing file is not made for the defaults.
    ASSERT_TRUE(::DeleteFileW(path.c_str()));
    // The old values differ from the defaults, but a missing file already reads as the defaults,
    // so the call succeeds without making a file.
    EXPECT_TRUE(WriteSmartSettingsChanges(chosen, SmartSettings{}, undo));
    EXPECT_EQ(::GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);

    // A file larger than Tarnwell reads is not cut to what it read.
    const std::vector<uint8_t> large(wire::kSmartFileMaxBytes + 10, '#');
    WriteAll(path, large);
    EXPECT_FALSE(WriteSmartSettingsChanges({}, Smart(true, 80, 75, 60), undo));
    EXPECT_EQ(ReadAll(path), large);
    // Nor does a file that Tarnwell reads whole grow past that by an appended line.
    const std::vector<uint8_t> full(wire::kSmartFileMaxBytes, '#');
    WriteAll(path, full);
    // A file of exactly the limit is also refused, since the missing key would have to be
    // appended.
    EXPECT_FALSE(WriteSmartSettingsChanges({}, Smart(true, 80, 75, 60), undo));
    EXPECT_EQ(ReadAll(path), full);
}

// The settings window's integration tests see a file put back byte for byte; here, one that
// the write made goes again.
TEST_F(SmartSettingsFileTest, UndoingAWriteThatMadeTheFileRemovesIt) {
    SmartSettingsFileUndo undo;
    ASSERT_TRUE(WriteSmartSettingsChanges({}, Smart(true, 80, 75, 60), undo));
    EXPECT_TRUE(UndoSmartSettingsWrite(undo));
    EXPECT_EQ(::GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
    ASSERT_TRUE(WriteSmartSettingsChanges(Smart(false, 80, 75, 90), {}, undo));
    // Here the write goes to the defaults with no file present, so nothing is written and the undo
    // has nothing to take back.
    EXPECT_FALSE(undo.written) << "no file already means the defaults";
}

// The messages are counted on a shared recorder. The two loads in a row show that the same file
// logs nothing new the second time.
TEST_F(SmartSettingsFileTest, EachLineThatCannotBeUsedIsNamedOncePerRunWhileLoggingIsOn) {
    // Lines no other test of this run uses: each is named once per run.
    const std::wstring bad = L"Action: [ Smart Settings ] line 2 \"smart-load = 300\": out of "
                             L"range 1-100, using 80";
    const std::wstring took = L"Action: [ Smart Settings ] smart = on, smart-load = 80, "
                              L"smart-takeback = 75, smart-backoff = 60, smart-priority = on, "
                              L"pause-fullscreen = on, never-trim =, pause-while =";
    WriteAll(path, Bytes("smart = on\nsmart-load = 300\nsmart-takeback = 5x\n"));
    // With logging off, nothing is recorded, and the lines do not count as named, so they are
    // named once logging is on.
    g_bEventLogging = 0;
    LoadSmartSettings();
    EXPECT_EQ(log.Count(), 0u) << "logging is off";
    g_bEventLogging = 1;
    // Putting the defaults back makes the values taken differ from the store, so the summary in
    // took is logged once. The second load changes nothing and adds nothing.
    StoreSmartSettings(SmartSettings{});
    LoadSmartSettings();
    LoadSmartSettings();
    EXPECT_EQ(Logged(bad), 1u);
    EXPECT_EQ(Logged(L"Action: [ Smart Settings ] line 3 \"smart-takeback = 5x\": not a whole "
                     L"number, using 75"),
              1u);
    EXPECT_EQ(Logged(took), 1u) << "the values taken, when they change";
    // The same bad line elsewhere in the file is the same line; a new one is named.
    WriteAll(path, Bytes("; moved\nsmart = on\nsmart-load = 300\nsmart-backoff = 2\n"));
    LoadSmartSettings();
    EXPECT_EQ(Logged(bad), 1u);
    EXPECT_EQ(Logged(L"Action: [ Smart Settings ] line 4 \"smart-backoff = 2\": out of range "
                     L"5-1440, using 60"),
              1u);
    // The count is 4: the first three messages plus the new smart-backoff message. No new summary
    // is logged, since smart on, 80, 75 and 60 are what the first file gave.
    EXPECT_EQ(log.Count(), 4u);
    // A list that is none, and the list taken, named as the file has them.
    WriteAll(path, Bytes("never-trim = C:\\Games\\game.exe\npause-while = jeu\xC3\xA9.exe\n"));
    LoadSmartSettings();
    LoadSmartSettings();
    EXPECT_EQ(Logged(L"Action: [ Smart Settings ] line 1 \"never-trim = C:\\Games\\game.exe\": not "
                     L"a list of program names (\"C:\\Games\\game.exe\" is a path, not a "
                     L"program's name (game.exe)), using none"),
              1u);
    EXPECT_EQ(Logged(L"Action: [ Smart Settings ] smart = off, smart-load = 80, smart-takeback = "
                     L"75, smart-backoff = 60, smart-priority = on, pause-fullscreen = on, "
                     L"never-trim =, pause-while = jeu\u00E9.exe"),
              1u);
    // The count is 6: the path message and a summary changed by smart off and the pause-while
    // list.
    EXPECT_EQ(log.Count(), 6u);
}
